// Encoding and decoding of the stored layout list ("stageLayouts"): 20 layouts, each with
// 300 fixture positions and 100 stage elements. Reports the stored size in bytes.
#include "stage/layout/layout_storage.h"
#include "stage/layout/stage_element_catalog.h"

#include <benchmark/benchmark.h>

namespace {

using namespace velumbra;

// Times turning a list of stage layouts into its stored form and back. sampleLayouts builds the
// input before either timed loop starts, with fresh UUID keys on each call; the encode case works
// on the list itself, the decode case on one encoding of such a list. Both report the encoded size
// as a counter next to the time.
std::vector<StageLayout> sampleLayouts() {
    std::vector<StageLayout> layouts;
    const auto types = allCases<StageElementType>();
    for (int l = 0; l < 20; ++l) {
        StageLayout layout(newUUIDString(), "Layout " + std::to_string(l), StageConfiguration::makeDefault());
        for (int f = 0; f < 300; ++f) {
            FixturePosition p(f / 300.0, (f % 17) / 17.0, f * 1.5, 10, 3.25, f % 3 != 0);
            // One position in five is mounted, 60 of the 300, so the mount fields occur both set
            // and left at their defaults. For example f = 45 gives "element-45" and an x offset of
            // 0.25 * 5 = 1.25.
            if (f % 5 == 0) {
                p.mountedOnElementId = "element-" + std::to_string(f % 100);
                p.mountOffset = Simd3{0.25f * float(f % 8), -0.1f, 0};
            }
            layout.fixturePositions.emplace(newUUIDString(), p);
        }
        for (int e = 0; e < 100; ++e) {
            auto element = StageElementCatalog::createElement(types[std::size_t(e) % types.size()],
                                                              {float(e) * 0.3f, 3, -float(e % 7)});
            element.rotation = float(e * 15 % 360);
            layout.stageElements.emplace(element.id, element);
        }
        layouts.push_back(std::move(layout));
    }
    return layouts;
}

void BM_EncodeStageLayouts(benchmark::State& state) {
    const auto layouts = sampleLayouts();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto json = LayoutStorage::encode(layouts);
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_EncodeStageLayouts)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DecodeStageLayouts(benchmark::State& state) {
    // Encoded once outside the loop, so that only decode is timed.
    const auto json = LayoutStorage::encode(sampleLayouts());
    for (auto _ : state)
        benchmark::DoNotOptimize(LayoutStorage::decode(json));
    state.counters["bytes"] = double(json.size());
}
BENCHMARK(BM_DecodeStageLayouts)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
