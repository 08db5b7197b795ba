// Placement clear of the standing rig: the collision pass against 500 neighbours, and the
// state's suggestion for a dropped profile over a rig of 1,000 placed fixtures.

#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/format.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/fixture_collision.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace velumbra;

// A 25 x 20 grid of default footprints on a 10 m x 8 m stage, the box dropped in its middle.
void BM_CollisionResolve500(benchmark::State& bench) {
    // Positions are fractions of the stage: columns 0.04 apart on 10 m and rows 0.05 apart on 8 m
    // both give 0.4 m. The first fixture is at (0.02, 0.025), the last at (0.98, 0.975).
    std::vector<FixtureCollision::Box> obstacles;
    for (int i = 0; i < 500; ++i)
        obstacles.push_back(FixtureCollision::Box::fromPhysicalSize(0.02 + 0.04 * (i % 25), 0.025 + 0.05 * (i / 25),
                                                                    std::nullopt, std::nullopt, std::nullopt, 3, 10, 8));
    // Lies on column 12 (0.02 + 12 * 0.04 = 0.5) and halfway between rows 9 and 10 (0.475 and
    // 0.525), 0.2 m from each.
    const auto box = FixtureCollision::Box::fromPhysicalSize(0.5, 0.5, std::nullopt, std::nullopt, std::nullopt, 3, 10, 8);
    for (auto _ : bench)
        benchmark::DoNotOptimize(FixtureCollision::resolve(box, obstacles, 0.01, 0, false, 24));
}
BENCHMARK(BM_CollisionResolve500)->Unit(benchmark::kMicrosecond);

// Patches and places the same 1,000 ids; the zero-padded format has to match in both loops, or a
// position would belong to no fixture.
void BM_SuggestedPlacement1000(benchmark::State& bench) {
    auto defaults = UserDefaults::inMemory();
    auto store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    AppStateServices services;
    services.defaults = defaults.get();
    services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                std::make_shared<SIUDIInterface>());
    AppState state(*store, std::move(services));
    for (int i = 0; i < 1000; ++i)
        storePatchedFixture(*store, PatchedFixture(fmt::format("f{:04}", i), fmt::format("Par {}", i),
                                                   "lumora-par-7x10-rgb", 1 + (i % 64) * 8, 1 + i / 64));
    store->save();
    // The state was created over an empty store, so it has to read the saved fixtures before the
    // layout is made for them.
    state.refreshFixtures();
    LayoutCoordinator& layouts = state.stage().layoutCoordinator();
    layouts.createLayout("Bench");
    // Edited as a copy and handed back once, so the 1,000 positions arrive as one layout change.
    StageLayout layout = layouts.activeLayout();
    for (int i = 0; i < 1000; ++i)
        layout.setPosition(FixturePosition(0.02 + 0.03 * (i % 32), 0.02 + 0.03 * (i / 32), 0, 0, 3, true),
                           fmt::format("f{:04}", i));
    layouts.setActiveLayout(layout);
    // Column 16 of row 16 stands at 0.02 + 16 * 0.03 = 0.5 both ways, so f0528 is already on the
    // proposed point.
    const FixturePosition proposed(0.5, 0.5, 0, 0, 3, true);
    for (auto _ : bench)
        benchmark::DoNotOptimize(state.stage().suggestedPlacement("lumora-par-7x10-rgb", proposed));
}
BENCHMARK(BM_SuggestedPlacement1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The benchmarks create no widgets, so the core application is enough.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
