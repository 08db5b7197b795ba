// Reading the stored show records: a scene's state map of 1,000 fixtures and a cue list of 500
// cues, decoded from their stored bytes as every read of the models does. Run with
// --benchmark_repetitions=N to get the median.
#include "show/scenes/cue_list.h"
#include "show/scenes/lighting_scene.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace velumbra;

void BM_DecodeSceneOf1000FixtureStates(benchmark::State& state) {
    FixtureSceneStates states;
    for (int i = 0; i < 1000; ++i) {
        std::optional<ChannelOverrides> overrides;
        if (i % 4 == 0)
            overrides = ChannelOverrides{{1, 255}, {7, std::uint8_t(i % 256)}};
        states["fixture-" + std::to_string(i)] =
            FixtureSceneState(RGBWColor(std::uint8_t(i), 128, 255, 0), float(i % 100) / 100.0f, overrides);
    }
    LightingScene scene("bench", "Bench", states, 500, false, 0);
    for (auto _ : state) {
        auto decoded = scene.fixtureStates();
        if (decoded.size() != 1000)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodeSceneOf1000FixtureStates)->Unit(benchmark::kMicrosecond);

void BM_DecodeCueListOf500Cues(benchmark::State& state) {
    std::vector<Cue> cues;
    for (int i = 0; i < 500; ++i)
        cues.push_back({"cue-" + std::to_string(i), double(i + 1), "Cue " + std::to_string(i + 1),
                        "program-" + std::to_string(i % 16), i % 3, 0.5 * (i % 5),
                        i % 2 ? std::optional<std::int64_t>(250 * i) : std::nullopt});
    CueList list("bench", "Bench", cues, false, CueListEndBehavior::holdLastScene);
    for (auto _ : state) {
        auto decoded = list.cues();
        if (decoded.size() != 500)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodeCueListOf500Cues)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
