// The assistant's applier on a 200-fixture show (real application state, in-memory stores):
// program_scene of 16 new slots × 64 steps (binding included), modify_scene of 200 operations,
// the tool answer of a result with 50 warnings, 50 add_fixture_to_show calls in a row, enabling
// all 200 fixtures, and configure_virtual_console of 40 widgets on a crowded page; on a rig of
// 50 8-head bars and 150 pars: a per-head positional chase over all of it, a color_chase strip
// over 16 bars and one aim_fixture call. Median and p99 per call.

#include "assistant/actions/scene_chat_action_applier.h"
#include "cloud/sync/scene_config_sync_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_embedded.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/console/virtual_console_store.h"
#include "show/scenes/show_record_store.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace velumbra {
namespace {

// The order carries meaning. Slots take their profile by index modulo 4, and lookOf() uses the
// same remainder to choose values: 1 is the 8-head bar and gets per-head colours, 2 and 3 also get
// an aim. Reordering the list would send values to profiles they were not meant for.
constexpr const char* kProfiles[] = {"lumora-par-7x10-rgb", "lumora-bar-8-rgb", "vireo-spot-230", "vireo-wash-19"};

// Sorts its own copy and picks the sample at n * p rounded down, held to the last index. The 150
// samples of the add_fixture run give index 148 at 0.99, the second largest; with 100 samples or
// fewer p99 is simply the maximum.
double percentileAt(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * p))];
}

// Opens the inherited setCurrentShow to the benchmarks, so that one of them can put a show in
// place without a real show service.
struct BenchShows final : ShowService {
    void publish(std::optional<CurrentShow> show) { setCurrentShow(std::move(show)); }
};

// The applier works on a context taken from the state, and the state on the store and defaults
// above it, so the declaration order is also the safe order of destruction: applier first, store
// and defaults after the state.
struct ApplierBench {
    std::shared_ptr<BenchShows> shows = std::make_shared<BenchShows>();
    std::unique_ptr<LocalObjectStore> store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::unique_ptr<AppState> state;
    SceneChatActionApplier applier;

    // `barsFirst`: 50 bars then 150 pars instead of the four profiles in turn.
    explicit ApplierBench(bool barsFirst = false) {
        // 200 fixtures of 26 channels' room each, 19 to a universe.
        for (int f = 0; f < 200; ++f)
            storePatchedFixture(*store, PatchedFixture(fmt::format("fx-{}", f), fmt::format("Fixture {}", f + 1),
                                                       barsFirst ? kProfiles[f < 50 ? 1 : 0] : kProfiles[f % 4],
                                                       1 + (f % 19) * 26, 1 + f / 19));
        // The fixtures are saved before the state is built on the store. Addresses and universes
        // both count from 1 here: fixture 18 starts at 1 + 18 * 26 = 469, fixture 19 opens
        // universe 2 at address 1, and fixture 199 sits in universe 11 at 235.
        store->save();
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        services.engineClock = scheduler->sharedClock();
        services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                    std::make_shared<SIUDIInterface>());
        services.shows = shows;
        // One database serves both the state and the scene-program manager, so both see the same
        // documents.
        auto database = std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{});
        services.database = database;
        services.scenePrograms = std::make_shared<SceneConfigSyncManager>(database);
        state = std::make_unique<AppState>(*store, std::move(services));
        state->sceneConfigSyncManager().startSync("show", "user");
        // Assigned last, because the context exists only once the state does; until then the
        // member is a default-constructed applier.
        applier = SceneChatActionApplier(state->assistantContext());
    }
    // Runs what the last call queued, first Qt's events and then the scheduler's work, with the
    // manual clock left where it is. The benchmarks call it outside their measured part so that
    // one call's leftovers do not add to the next.
    void settle() {
        QCoreApplication::processEvents();
        scheduler->advance(0);
    }
};

// Builds varied but repeatable values for one slot in one step, shaped for the profile at slot %
// 4. Step 3, slot 1 gets eight head colours, with red from 27 to 34 and blue from 0 to 210, and
// intensity 0.4; step 3, slot 2 gets a single named colour, intensity 0.5 and an aim at x = 0.2.
SemanticSlotValues lookOf(int step, int slot) {
    SemanticSlotValues values;
    if (slot % 4 == 1) {
        std::vector<std::optional<ColorInput>> heads;
        // The red component wraps at 256 for larger steps: step 63, head 7 gives 574, stored as
        // 62.
        for (int h = 0; h < 8; ++h)
            heads.push_back(ColorInput::rgb(std::uint8_t(step * 9 + h), 40, std::uint8_t(h * 30)));
        values.perHeadColors = std::move(heads);
    } else {
        values.color = (step + slot) % 2 ? ColorInput::named("Warm Amber") : ColorInput::rgb(255, std::uint8_t(step), 0);
    }
    // Stays between 0.0 and 0.9, and is 0 whenever step + slot is a multiple of 10, so dark looks
    // are part of the mix.
    values.intensity = float((step + slot) % 10) / 10.0f;
    if (slot % 4 == 2 || slot % 4 == 3)
        values.aim = AimInput::coordinates(0.1 * (slot % 10), 0.5, 3.0);
    values.channels = std::map<std::string, std::uint8_t>{{"strobe", 0}};
    return values;
}

void BM_ProgramScene16x64(benchmark::State& bm) {
    ApplierBench bench;
    ProgramSceneInput input;
    input.name = "Big";
    // The fixture map is optional and must be created before the loop dereferences it.
    input.fixtures.emplace();
    for (int s = 0; s < 16; ++s)
        (*input.fixtures)[fmt::format("Slot {}", s)] = ProgramSceneFixture{kProfiles[s % 4], std::nullopt};
    // Every step names all 16 slots, which makes 64 * 16 = 1024 looks for one call to work
    // through.
    for (int i = 0; i < 64; ++i) {
        ProgramSceneStep step;
        for (int s = 0; s < 16; ++s)
            step.values[fmt::format("Slot {}", s)] = lookOf(i, s);
        input.steps.push_back(std::move(step));
    }
    const SceneEditAction action{SceneEditAction::ProgramScene{input}};
    std::vector<double> micros;
    for (auto _ : bm) {
        // Each call starts from an empty scene with the same id, so it programs from nothing and
        // does not edit the previous result.
        SceneConfig config;
        config.id = "BIG";
        const auto begin = std::chrono::steady_clock::now();
        auto result = bench.applier.apply(action, config);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        benchmark::DoNotOptimize(result);
        bm.PauseTiming();
        bench.settle();  // the binding saves run outside the measured call
        bm.ResumeTiming();
    }
    bm.counters["median_us"] = percentileAt(micros, 0.5);
    bm.counters["p99_us"] = percentileAt(micros, 0.99);
}
BENCHMARK(BM_ProgramScene16x64)->Unit(benchmark::kMillisecond);

void BM_ModifyScene200(benchmark::State& bm) {
    ApplierBench bench;
    SceneConfig base;
    base.id = "MOD";
    // Eight slots match the i % 8 used for the operations below, so every slot name they mention
    // exists.
    for (int s = 0; s < 8; ++s)
        base.fixtures[fmt::format("Slot {}", s)] = SceneFixtureSlot(kProfiles[s % 4], std::nullopt, 1);
    for (int i = 0; i < 32; ++i)
        base.steps.push_back(SceneStep(fmt::format("S{}", i), std::nullopt, 0, 1000));
    std::vector<SceneModifyOperation> ops;
    for (int i = 0; i < 200; ++i) {
        const auto slot = fmt::format("Slot {}", i % 8);
        // Gives 40 operations of each kind. A duplicate (remainder 3) comes directly before a
        // removal (remainder 4), so the step count goes from 32 to 33 and back, and the indices i
        // % 32 keep pointing at existing steps throughout the list.
        switch (i % 5) {
        case 0: ops.push_back({SceneModifyOperation::UpdateStep{i % 32, slot, lookOf(i, i % 8)}}); break;
        case 1: ops.push_back({SceneModifyOperation::SetTiming{i % 32, i * 10, 500, std::nullopt}}); break;
        case 2: ops.push_back({SceneModifyOperation::UpdateAllSteps{{{slot, lookOf(i, i % 8)}}}}); break;
        case 3: ops.push_back({SceneModifyOperation::DuplicateStep{i % 32}}); break;
        default: ops.push_back({SceneModifyOperation::RemoveStep{i % 32}}); break;
        }
    }
    const SceneEditAction action{SceneEditAction::ModifyScene{ops}};
    std::vector<double> micros;
    for (auto _ : bm) {
        // The copy is taken before the clock starts, so each call edits the same 32-step scene and
        // the cost of copying stays out of the sample.
        SceneConfig config = base;
        const auto begin = std::chrono::steady_clock::now();
        auto result = bench.applier.apply(action, config);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        benchmark::DoNotOptimize(result);
    }
    bm.counters["median_us"] = percentileAt(micros, 0.5);
    bm.counters["p99_us"] = percentileAt(micros, 0.99);
}
BENCHMARK(BM_ModifyScene200)->Unit(benchmark::kMicrosecond);

void BM_ToolResultJson50Warnings(benchmark::State& bm) {
    // Only the serialising is measured, so no application state is built. The quotes in the
    // summary need escaping in JSON and the dashes are multi-byte characters, so the text is not
    // the easiest case for the writer.
    ActionResult result{true, "Created scene \"Big\" — 16 fixtures, 64 steps", "16 fixture slots, 64 steps", {}, {}, {}};
    for (int i = 0; i < 50; ++i)
        result.warnings.push_back(fmt::format("Step {}: missing values for Slot {} — these fixtures will inherit "
                                              "previous state, not blackout. Use intensity:0 for blackout",
                                              i + 1, i % 16));
    std::vector<double> micros;
    for (auto _ : bm) {
        const auto begin = std::chrono::steady_clock::now();
        auto text = result.toolResultJSON();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        benchmark::DoNotOptimize(text);
    }
    bm.counters["median_us"] = percentileAt(micros, 0.5);
    bm.counters["p99_us"] = percentileAt(micros, 0.99);
}
BENCHMARK(BM_ToolResultJson50Warnings)->Unit(benchmark::kMicrosecond);

// 50 fixtures patched and placed one after another on a stored layout (universes 1 to 4).
void BM_AddFixture50InARow(benchmark::State& bm) {
    std::vector<double> micros;
    std::int64_t added = 0;
    for (auto _ : bm) {
        // Added fixtures stay in the show, so each iteration needs a fresh one to start again from
        // 200. Building it is kept out of the library's time.
        bm.PauseTiming();
        ApplierBench bench;
        bench.state->stage().layoutCoordinator().createLayout("Bench");
        bm.ResumeTiming();
        // Fixture i goes to universe 1 + i % 4 at x = 0.02 * i: the sixth (i = 5) to universe 2 at
        // 0.1, the last to universe 2 at 0.98. The show grows with each call, so the later samples
        // of a round work on more fixtures than the first.
        for (int i = 0; i < 50; ++i) {
            SceneEditAction::AddFixtureToShow payload;
            payload.profileId = kProfiles[0];
            payload.universe = 1 + i % 4;
            payload.x = 0.02 * (i % 50);
            payload.y = 0.3;
            SceneConfig config;
            const auto begin = std::chrono::steady_clock::now();
            auto result = bench.applier.apply(SceneEditAction{payload}, config);
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
            // Counts successes, since a refused call could be quick and flatter the timing. Three
            // iterations of 50 give 150 when every call succeeds.
            added += result.success;
        }
    }
    bm.counters["added"] = double(added);
    bm.counters["median_us"] = percentileAt(micros, 0.5);
    bm.counters["p99_us"] = percentileAt(micros, 0.99);
}
// Iterations are fixed because each one builds a whole application state. The library's time per
// iteration spans 50 calls and the teardown of that state; the counters hold the figures for a
// single call.
BENCHMARK(BM_AddFixture50InARow)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every fixture of the 200 switched (alternately off and on).
void BM_EnableAll200(benchmark::State& bm) {
    ApplierBench bench;
    std::vector<double> micros;
    // Flipped after every call, so each call asks for the opposite of the one before; repeating
    // one value would leave nothing to switch.
    bool enabled = false;
    for (auto _ : bm) {
        SceneConfig config;
        const auto begin = std::chrono::steady_clock::now();
        auto result = bench.applier.apply(SceneEditAction{SceneEditAction::SetFixtureEnabled{std::nullopt, enabled}}, config);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        benchmark::DoNotOptimize(result);
        enabled = !enabled;
    }
    bm.counters["median_us"] = percentileAt(micros, 0.5);
    bm.counters["p99_us"] = percentileAt(micros, 0.99);
}
BENCHMARK(BM_EnableAll200)->Unit(benchmark::kMillisecond);

// 40 widgets without a position added to a page whose 12 × 8 cells hold 60 widgets already.
void BM_Console40OnACrowdedPage(benchmark::State& bm) {
    ApplierBench bench;
    // Published before the wait below, which has no time limit and ends only when the console
    // store reports that it is loaded.
    bench.shows->publish(CurrentShow{"show", "Bench", std::nullopt, true});
    VirtualConsoleStore& store = bench.state->virtualConsoleStore();
    while (!store.isLoaded())
        QCoreApplication::processEvents();
    const VCPage page = store.layout().firstPage();
    std::vector<VCWidget> crowd;
    // Stepping by 5 through the 96 cells never repeats within 60 widgets, because 5 and 96 share
    // no factor. Widget 3 is at cell 15, so column 3, row 1. The crowd is scattered and leaves 36
    // single cells free, fewer than the 40 widgets requested, so the search for room also meets a
    // full page.
    for (int i = 0; i < 60; ++i)
        crowd.emplace_back(QUuid::createUuid(), page.id, VCWidgetType::button,
                           VCWidgetAction::button(VCButtonAction::toggleBlackout()), (i * 5) % 12, (i * 5) / 12 % 8, 1, 1);
    store.persist(store.layout().pages, crowd);
    std::vector<VCWidgetSpec> specs(40);
    // Every third widget is a slider, 14 in all, and the other 26 are buttons. Only type and size
    // are set, which leaves finding a place to the applier.
    for (std::size_t i = 0; i < specs.size(); ++i) {
        specs[i].type = i % 3 == 0 ? "slider" : "button";
        specs[i].w = 1;
        specs[i].h = 1;
    }
    const SceneEditAction action{SceneEditAction::ConfigureVirtualConsole{false, specs}};
    std::vector<double> micros;
    for (auto _ : bm) {
        SceneConfig config;
        const auto begin = std::chrono::steady_clock::now();
        auto result = bench.applier.apply(action, config);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        benchmark::DoNotOptimize(result);
    }
    bm.counters["median_us"] = percentileAt(micros, 0.5);
    bm.counters["p99_us"] = percentileAt(micros, 0.99);
}
BENCHMARK(BM_Console40OnACrowdedPage)->Unit(benchmark::kMicrosecond);

// 50 bars and 150 pars spread over a stored layout in rows of 20.
ApplierBench& placedRig() {
    // Built on first use and shared by the three benchmarks below, as placing 200 fixtures for
    // each would be slow. It is held by a plain pointer and never deleted, so its destructors do
    // not run at exit, when the application object in main is already gone.
    static ApplierBench* bench = [] {
        auto* made = new ApplierBench(true);
        auto& layouts = made->state->stage().layoutCoordinator();
        layouts.createLayout("Bench");
        // Fixture 27 is the eighth in the second row, at x = 0.025 + 0.05 * 7 = 0.375 and y =
        // 0.18. The whole grid stays inside 0 to 1: the last fixture is at 0.975, 0.82.
        for (int f = 0; f < 200; ++f)
            layouts.setFixturePosition(FixturePosition(0.025 + 0.05 * (f % 20), 0.1 + 0.08 * (f / 20), 0, 0, 3.0, true),
                                       fmt::format("fx-{}", f));
        // Clears what the placing queued, so that it does not run during the first benchmark.
        made->settle();
        return made;
    }();
    return *bench;
}

void BM_PositionalChasePerHead(benchmark::State& bm) {
    ApplierBench& bench = placedRig();
    PositionalChaseInput input;
    // Makes every head a position of its own: the 50 bars alone bring 50 * 8 = 400, where whole
    // fixtures would bring 50.
    input.perHead = true;
    input.colors = {ColorInput::named("red"), ColorInput::named("blue")};
    const SceneEditAction action{SceneEditAction::ProgramPositionalChase{input}};
    std::vector<double> micros;
    std::size_t steps = 0;
    for (auto _ : bm) {
        SceneConfig config;
        config.id = "CHASE";
        const auto begin = std::chrono::steady_clock::now();
        auto result = bench.applier.apply(action, config);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        // apply() writes the chase into config, so the step count is read from there, after the
        // clock has stopped. The counter shows the last iteration and tells whether two timings
        // are for chases of equal length.
        steps = config.steps.size();
        benchmark::DoNotOptimize(result);
        // The rig is shared and lives on, so work left queued here would be paid for by a later
        // iteration or by the next benchmark.
        bm.PauseTiming();
        bench.settle();
        bm.ResumeTiming();
    }
    bm.counters["steps"] = double(steps);
    bm.counters["median_us"] = percentileAt(micros, 0.5);
    bm.counters["p99_us"] = percentileAt(micros, 0.99);
}
BENCHMARK(BM_PositionalChasePerHead)->Unit(benchmark::kMillisecond);

void BM_ColorChaseStrip16Bars(benchmark::State& bm) {
    ApplierBench& bench = placedRig();
    PresetSequenceInput input;
    // Fixture names count from 1 while the rig's indices count from 0, so "Fixture 1" to "Fixture
    // 16" are indices 0 to 15. The rig puts its bars first, so all of them are bars, with 16 * 8 =
    // 128 heads in the strip.
    for (int f = 0; f < 16; ++f)
        input.slotNames.push_back(fmt::format("Fixture {}", f + 1));
    input.preset = "color_chase";
    input.colors = {ColorInput::named("red"), ColorInput::named("green"), ColorInput::named("blue")};
    const SceneEditAction action{SceneEditAction::ApplyPreset{input}};
    std::vector<double> micros;
    std::size_t steps = 0;
    for (auto _ : bm) {
        SceneConfig config;
        config.id = "STRIP";
        const auto begin = std::chrono::steady_clock::now();
        auto result = bench.applier.apply(action, config);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        steps = config.steps.size();
        benchmark::DoNotOptimize(result);
        bm.PauseTiming();
        bench.settle();
        bm.ResumeTiming();
    }
    bm.counters["steps"] = double(steps);
    bm.counters["median_us"] = percentileAt(micros, 0.5);
    bm.counters["p99_us"] = percentileAt(micros, 0.99);
}
BENCHMARK(BM_ColorChaseStrip16Bars)->Unit(benchmark::kMicrosecond);

void BM_AimFixtureOnce(benchmark::State& bm) {
    ApplierBench& bench = placedRig();
    SceneConfig base;
    base.id = "AIM";
    base.steps.push_back(SceneStep("S", std::nullopt, 0, 1000));
    // The slot has to be in the scene before an aim can refer to it by name. It is added to base
    // once, outside the loop, with the spot profile, which none of the 200 patched fixtures has.
    bench.applier.apply(SceneEditAction{SceneEditAction::AddSlot{"Spot", kProfiles[2], std::nullopt}}, base);
    bench.settle();
    SceneEditAction::AimFixture payload;
    payload.slotName = "Spot";
    payload.target = "audience";
    const SceneEditAction action{payload};
    std::vector<double> micros;
    for (auto _ : bm) {
        // A fresh copy for each call, so every aim is worked out on the scene as it was set up and
        // not on one that is already aimed.
        SceneConfig config = base;
        const auto begin = std::chrono::steady_clock::now();
        auto result = bench.applier.apply(action, config);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        benchmark::DoNotOptimize(result);
    }
    bm.counters["median_us"] = percentileAt(micros, 0.5);
    bm.counters["p99_us"] = percentileAt(micros, 0.99);
}
BENCHMARK(BM_AimFixtureOnce)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    // Created ahead of the benchmarks, because settle() and the console wait both process its
    // events.
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.debug=false\ncom.velumbra.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
