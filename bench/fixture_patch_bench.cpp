// One colour refresh of the "Manage Fixtures" list: 500 rows of mixed profiles and modes over
// four universes, each read from the engine; every other iteration changes every row's colour,
// so both the read and the repaint of changed rows are measured.

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "fixtures/ui/patch/fixture_patch_sheet.h"
#include "model/patched_fixture_store.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"

#include <QApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace velumbra {
namespace {

// Patches the rows into an in-memory show, then alternates two engine pictures and times how long
// the list takes to follow. Time is kept twice: the benchmark's own figure, with the engine writes
// paused out, and a clock around the single refresh call, whose samples give the median and 99th
// percentile. The store is filled and saved before the view is built, and one view serves the
// whole run, so a refresh follows on from the one before it.
constexpr int kRows = 500;

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * p))];
}

void BM_PatchColorRefresh(benchmark::State& bm) {
    auto store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    auto defaults = UserDefaults::inMemory();
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    AppStateServices services;
    services.defaults = defaults.get();
    services.scheduler = scheduler;
    services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                std::make_shared<SIUDIInterface>());
    services.shows = std::make_shared<ShowService>();
    AppState state(*store, std::move(services));
    const std::pair<const char*, std::optional<std::string>> kinds[] = {
        {"lumora-par-7x10-rgb", std::nullopt}, {"lumora-par-7x10-rgb", "3ch"}, {"lumora-bar-8-rgb", "5ch"},
        {"vireo-spot-230", "10ch"},           {"generic-rgb-par", std::nullopt}};
    // Rows are 4 addresses apart, 125 to a universe: row 124 starts at 497 in universe 1, row 125
    // at 1 in universe 2.
    for (int i = 0; i < kRows; ++i) {
        const auto& [profile, mode] = kinds[i % 5];
        PatchedFixture fixture("f" + std::to_string(i), "F", profile, 1 + (i % 125) * 4, 1 + i / 125, true,
                               std::nullopt, mode);
        storePatchedFixture(*store, fixture);
    }
    store->save();
    FixturePatchView view(state);
    DMXEngine& engine = state.dmxStateManager().dmxEngine();
    std::vector<double> micros;
    int flip = 0;
    for (auto _ : bm) {
        bm.PauseTiming();
        // Gives 1, 0, 1 and so on: a ramp on odd iterations, zeros on even ones. The ramp wraps at
        // 256, so channels 256 and 512 are 0 in both.
        flip ^= 1;
        for (int u = 0; u < 4; ++u)
            for (int c = 1; c <= 512; ++c)
                engine.setChannelsImmediately({{c, std::uint8_t(flip ? c & 0xff : 0)}}, u);
        bm.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(view.refreshColors());
        // The elapsed time is computed before push_back runs, so growth of the vector is not in
        // the sample.
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    bm.counters["median_us"] = percentile(micros, 0.5);
    bm.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(BM_PatchColorRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.debug=false\ncom.velumbra.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
