// The console's hot paths: resolving every widget of a full 32 x 24 page against a rig of 500
// fixtures in 50 groups (what a redraw of the page costs), and one XY-pad drag step on a group
// of 100 moving heads (aim: under 0.05 ms). Each figure carries the machine's 1-minute load
// average (loadavg_1m). Run with --benchmark_repetitions=N to get the median.
#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/library/fixture_manager.h"
#include "platform/auth_client_local.h"
#include "platform/document_database_in_memory.h"
#include "platform/user_defaults.h"
#include "show/console/virtual_console_dispatcher.h"
#include "show/console/virtual_console_resolver.h"
#include "show/programs/model/scene_program_catalog.h"
#include "show/scenes/fixture_group.h"
#include "show/scenes/fixture_provider.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using namespace velumbra;

// Times the console's resolver and dispatcher against a rig held entirely by the benchmark that
// uses it. Rig is the fixture provider and also owns the DMX state, the fixture manager and the
// programs that its context points to. Each benchmark builds its Rig and widgets before the timed
// loop, passes rig.context to every call, and records the load average after the loop, so neither
// step is timed. The load starts at zero, and that value is reported if getloadavg writes nothing.
void recordLoad(benchmark::State& state) {
    double load[1] = {0};
    getloadavg(load, 1);
    state.counters["loadavg_1m"] = load[0];
}

// The context holds raw pointers into the rig, so it must not outlive it. Members are destroyed in
// reverse order: fixtureManager goes before the auth client, defaults, database and cache folder
// it was set up with, and has to stay declared below them.
class Rig : public FixtureProvider {
public:
    std::vector<PatchedFixturePtr> list;
    std::vector<FixtureGroupPtr> groups;
    const std::vector<PatchedFixturePtr>& fixtures() const override { return list; }
    // Reads through fixtureManager, which is null until the constructor body has created it.
    const std::map<std::string, FixtureProfile>& profiles() const override { return fixtureManager->profiles(); }
    const std::vector<FixtureGroupPtr>& fixtureGroups() const override { return groups; }

    QTemporaryDir cacheDir;
    DMXStateManager dmx{nullptr, nullptr, nullptr, std::make_shared<ManualClock>()};
    std::shared_ptr<InMemoryDocumentDatabase> db = std::make_shared<InMemoryDocumentDatabase>();
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<LocalAuthClient> auth = std::make_shared<LocalAuthClient>(*defaults);
    std::unique_ptr<FixtureManager> fixtureManager;
    SettableSceneProgramCatalog programs;
    float speed = 1.0f;
    VirtualConsoleContext context;

    // `fixtureCount` moving heads, 15 channels each, packed over the universes; groups of
    // fixtureCount / groupCount consecutive heads.
    Rig(int fixtureCount, int groupCount) {
        FixtureManager::Options options;
        options.store = {db, cacheDir.path()};
        options.auth = auth;
        options.defaults = defaults.get();
        fixtureManager = std::make_unique<FixtureManager>(std::move(options));
        for (int i = 0; i < fixtureCount; ++i) {
            // 34 heads of 15 channels fill 510 of a universe's 512: head 33 starts at 496 and ends
            // at 510, and head 34 starts again at 1. Universe numbers repeat after four, so head
            // 136 gets universe 1, address 1, just as head 0 does.
            const int universe = i / 34;
            list.push_back(std::make_shared<PatchedFixture>("head-" + std::to_string(i), "Head", "vireo-spot-230",
                                                            1 + (i % 34) * 15, 1 + universe % 4, true, std::nullopt,
                                                            "15ch"));
        }
        // With 500 heads in 50 groups this is 10, and group-3 holds head-30 to head-39. The
        // division drops a remainder, so heads left over would belong to no group; groupCount must
        // not be zero.
        const int perGroup = fixtureCount / groupCount;
        for (int g = 0; g < groupCount; ++g) {
            std::vector<std::string> members;
            for (int i = 0; i < perGroup; ++i)
                members.push_back("head-" + std::to_string(g * perGroup + i));
            groups.push_back(std::make_shared<FixtureGroup>("group-" + std::to_string(g), "Group", members, g));
        }
        std::vector<SceneConfig> configs(20);
        for (int i = 0; i < 20; ++i) {
            configs[i].id = "program-" + std::to_string(i);
            configs[i].name = "Program";
        }
        programs.setSceneConfigs(configs);
        context.dmxStateManager = &dmx;
        context.fixtureManager = fixtureManager.get();
        context.fixtures = this;
        context.scenePrograms = &programs;
        // Reads speed at each call through this, so a later change to the member reaches the
        // context without setting it again.
        context.speedMultiplier = [this] { return speed; };
    }
    // Shuts the DMX state down while every other member still exists.
    ~Rig() override { dmx.shutdown(); }
};

void BM_ResolveFullPage(benchmark::State& state) {
    Rig rig(500, 50);
    std::vector<VCWidget> widgets;
    const QUuid page = QUuid::createUuid();
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            // Counts 0 to 767 row by row. A row is 32 wide, a multiple of four, so each kind of
            // action below fills whole columns, 192 widgets apiece.
            const int i = y * 32 + x;
            VCWidgetAction action;
            // Some targets are missing on purpose of the ranges: only program-0 to program-19 and
            // group-0 to group-49 exist, so widget 20 asks for program-20 and widget 51 for
            // group-51, and the page covers failed lookups too. Sliders alternate, widget 2 taking
            // the scene speed and widget 6 the master intensity.
            switch (i % 4) {
            case 0: action = VCWidgetAction::button(VCButtonAction::activateScene("program-" + std::to_string(i % 25))); break;
            case 1: action = VCWidgetAction::button(VCButtonAction::cueGo()); break;
            case 2: action = VCWidgetAction::slider(i % 8 == 2 ? VCSliderTarget::sceneSpeed : VCSliderTarget::masterIntensity); break;
            default: action = VCWidgetAction::xyPad(VCXYTarget{"group-" + std::to_string(i % 55)}); break;
            }
            widgets.emplace_back(QUuid::createUuid(), page, VCWidgetType::button, action, x, y, 1, 1);
        }
    for (auto _ : state) {
        // One iteration is the whole page, so the reported time is for 768 widgets. DoNotOptimize
        // keeps the compiler from dropping results that nothing reads.
        for (const auto& widget : widgets)
            benchmark::DoNotOptimize(VirtualConsoleResolver::resolve(widget, rig.context));
    }
    state.counters["widgets"] = double(widgets.size());
    recordLoad(state);
}
BENCHMARK(BM_ResolveFullPage)->Unit(benchmark::kMicrosecond);

void BM_SetXYOn100FixtureGroup(benchmark::State& state) {
    Rig rig(100, 1);
    const VCWidget pad(QUuid::createUuid(), QUuid::createUuid(), VCWidgetType::xyPad,
                       VCWidgetAction::xyPad(VCXYTarget{"group-0"}), 0, 0, 3, 3);
    double x = 0;
    for (auto _ : state) {
        // Moves x by a thousandth and goes back to 0 once it has reached 1, while y runs the other
        // way, so two steps in a row never send the same position.
        x = x >= 1 ? 0 : x + 0.001;
        if (!VirtualConsoleDispatcher::setXY(pad, x, 1 - x, rig.context).ok())
            state.SkipWithError("setXY failed");
    }
    recordLoad(state);
}
BENCHMARK(BM_SetXYOn100FixtureGroup)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
