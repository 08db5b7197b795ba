// One scene-program step as the application state writes it: 64 fixtures of 16 channels each
// through the playback's target writes into the DMX engine, then the commit (a snap, or the
// start of a crossfade). The state runs over an in-memory object store and document database.

#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_embedded.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace velumbra {
namespace {

constexpr int kFixtures = 64;
// Each universe is filled exactly: 32 fixtures of 16 channels take 32 * 16 = 512 slots. step()
// fixes the 32 itself, so a larger kChannels here would push the last fixtures of a universe past
// slot 512.
constexpr int kChannels = 16;

// Takes the samples by value, so the sort leaves the caller's vector in measuring order. The rank
// is n * p rounded down, with no interpolation: 4 samples at 0.5 give index 2, the upper of the
// two middle ones, and 100 samples at 0.99 give index 99, the largest. The clamp matters for p =
// 1, where the index would otherwise be n.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * p))];
}

struct Bench {
    std::unique_ptr<LocalObjectStore> store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    // Declared after the store and the defaults because it is built from a reference to one and a
    // raw pointer to the other; members are destroyed in reverse, so the state goes first.
    std::unique_ptr<AppState> state;
    // 64 fixtures of 16 channels: 32 per universe, two universes.
    std::vector<std::map<int, std::uint8_t>> values;

    Bench() {
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        // Engine time is the scheduler's manual clock, which this bench moves only through
        // advance() in runSteps.
        services.engineClock = scheduler->sharedClock();
        services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                    std::make_shared<SIUDIInterface>());
        services.shows = std::make_shared<ShowService>();
        services.database = std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{});
        state = std::make_unique<AppState>(*store, std::move(services));
        for (int f = 0; f < kFixtures; ++f) {
            // Each channel gets a fixed pattern reduced to a byte, so runs are repeatable: fixture
            // 63, channel 15 gives 441 + 195 = 636, which is stored as 124.
            std::map<int, std::uint8_t> channels;
            for (int c = 0; c < kChannels; ++c)
                channels[c] = std::uint8_t((f * 7 + c * 13) & 0xff);
            values.push_back(std::move(channels));
        }
    }

    // Start addresses count from 1 and universes from 0: fixture 33 lands on address 17 of
    // universe 1, and fixture 31 takes 497 to 512 of universe 0. The commit has to come last,
    // since it acts on the targets written before it.
    void step(double fade) {
        auto& playback = state->sceneConfigPlayback();
        for (int f = 0; f < kFixtures; ++f)
            playback.onApplyChannels("f", 1 + (f % 32) * kChannels, f / 32, values[std::size_t(f)], fade);
        playback.onCommitTransition(fade);
    }
};

void runSteps(benchmark::State& bm, double fade) {
    Bench bench;
    std::vector<double> micros;
    int sinceEvents = 0;
    for (auto _ : bm) {
        const auto begin = std::chrono::steady_clock::now();
        bench.step(fade);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        // The live-state pushes each commit queues run outside the measured step.
        if (++sinceEvents == 64) {
            // The step's sample is already stored by now; the pause keeps this upkeep out of the
            // library's own time as well.
            bm.PauseTiming();
            QCoreApplication::processEvents();
            bench.scheduler->advance(1.0);
            sinceEvents = 0;
            bm.ResumeTiming();
        }
    }
    bm.counters["median_us"] = percentile(micros, 0.5);
    bm.counters["p99_us"] = percentile(micros, 0.99);
}

void BM_StepSnap(benchmark::State& bm) { runSteps(bm, 0); }
BENCHMARK(BM_StepSnap)->Unit(benchmark::kMicrosecond);

void BM_StepCrossfade(benchmark::State& bm) { runSteps(bm, 0.5); }
BENCHMARK(BM_StepCrossfade)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    // Has to exist before the benchmarks run, since runSteps processes its events.
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.debug=false\ncom.velumbra.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
