// Decoding a large profile library: 500 profiles of 40 channels each, as the profile
// library reads them at start-up.

#include "model/fixture_profile.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using velumbra::Json;

// Builds a synthetic library in memory and times two ways of turning it into a
// FixtureProfilesContainer: from a Json tree that is already parsed, and from the dumped text of
// the same tree. The gap between the two results is roughly the cost of parsing. Both benchmarks
// prepare their input before the timed loop, so generating it is not measured. The profile count
// 500 is written here and again in both SetItemsProcessed calls, so the three must change
// together.
Json makeLibrary() {
    const char* types[] = {"dimmer", "red",  "green", "blue",   "white",      "amber", "uv",    "strobe",
                           "pan",    "tilt", "gobo",  "custom", "colorWheel", "speed", "focus", "zoom"};
    Json profiles = Json::array();
    for (int p = 0; p < 500; ++p) {
        Json channels = Json::array();
        for (int c = 0; c < 40; ++c) {
            Json channel = {{"index", c},
                            {"type", types[c % 16]},
                            {"name", "Channel " + std::to_string(c + 1)},
                            {"defaultValue", c % 3 == 0 ? 0 : 128}};
            // Ten of the 40 channels (0, 4, ... 36) carry two ranges that meet at 127/128 and
            // cover 0 to 255.
            if (c % 4 == 0)
                channel["valueRanges"] = Json::array({{{"minValue", 0}, {"maxValue", 127}, {"meaning", "Open"}},
                                                      {{"minValue", 128}, {"maxValue", 255}, {"meaning", "Red"}}});
            // Channels 0, 5, ... 35 get head1Red to head8Red; the others have no semanticName key.
            if (c % 5 == 0)
                channel["semanticName"] = "head" + std::to_string(c / 5 + 1) + "Red";
            channels.push_back(std::move(channel));
        }
        profiles.push_back({{"id", "profile-" + std::to_string(p)},
                            {"name", "Fixture " + std::to_string(p)},
                            {"manufacturer", "Bench Works"},
                            {"channelCount", 40},
                            {"channels", std::move(channels)},
                            {"category", "movingHead"},
                            {"beamAngle", 15.5},
                            {"version", 2}});
    }
    return Json{{"profiles", std::move(profiles)}};
}

void BM_DecodeProfilesFromJson(benchmark::State& state) {
    const Json library = makeLibrary();
    for (auto _ : state) {
        // The tree is const and stays unchanged, so each pass decodes the same input into a new
        // container.
        auto container = library.get<velumbra::FixtureProfilesContainer>();
        benchmark::DoNotOptimize(container);
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_DecodeProfilesFromJson)->Unit(benchmark::kMillisecond);

void BM_ParseAndDecodeProfilesFromText(benchmark::State& state) {
    const std::string text = makeLibrary().dump();
    for (auto _ : state) {
        auto container = Json::parse(text).get<velumbra::FixtureProfilesContainer>();
        benchmark::DoNotOptimize(container);
    }
    state.SetItemsProcessed(state.iterations() * 500);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseAndDecodeProfilesFromText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
