// Reading a large scene program (64 steps x 32 slots, every kind of slot value) from its JSON
// text, as the cloud sync and the bridge do: parsing plus decoding, and decoding alone.
#include "show/programs/model/scene_config_json.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

namespace {

using namespace velumbra;

// Builds one large scene program in memory, encodes it to JSON and times the way back to a
// SceneConfig. One benchmark parses the text and decodes it in every pass; the other parses once
// up front and times the decoding alone, so the difference between them is the cost of parsing.
// Encoding happens before either loop and is not measured.
SceneConfig largeProgram() {
    SceneConfig config;
    config.id = "bench";
    config.name = "Benchmark program";
    config.createdAt = 770000000;
    config.updatedAt = 770000100;
    for (int s = 0; s < 32; ++s)
        config.fixtures[fmt::format("slot-{:02}", s)] = SceneFixtureSlot(fmt::format("profile-{}", s % 4), "std", 4);
    for (int n = 0; n < 64; ++n) {
        SceneStep step(fmt::format("step-{}", n), fmt::format("Step {}", n), 500, 2000);
        // Steps 0, 8, 16 and so on up to 56 block, 8 of the 64; the others track.
        step.trackingMode = n % 8 == 0 ? StepTrackingMode::block : StepTrackingMode::track;
        for (int s = 0; s < 32; ++s) {
            // The factors keep the colours within a byte: red ends at 63 * 4 = 252 and green at 31
            // * 8 = 248.
            StepSlotValues values(RGBColor{std::uint8_t(n * 4), std::uint8_t(s * 8), 128}, float(s) / 32.0f,
                                  {{"pan", std::uint8_t(n)}, {"tilt", std::uint8_t(s)}, {"dimmerFine", 7}});
            // Even slots aim by coordinates and odd ones by preset name, so both forms of aim
            // occur 16 times in each step.
            if (s % 2 == 0)
                values.aim = AimTarget::coordinates(s / 32.0, n / 64.0, 2.5);
            else
                values.aim = AimTarget::preset("audience");
            values.features = std::map<std::string, FeatureValue>{{"zoom", FeatureValue::numeric(0.25f)},
                                                                  {"gobo", FeatureValue::semantic("dots")}};
            values.colorPaletteId = "builtin-color-amber";
            step.values[fmt::format("slot-{:02}", s)] = std::move(values);
        }
        config.steps.push_back(std::move(step));
    }
    return config;
}

void BM_SceneProgramParseAndDecode(benchmark::State& state) {
    const std::string text = SceneConfigJson::encode(largeProgram(), DateForm::iso8601).dump();
    for (auto _ : state)
        benchmark::DoNotOptimize(SceneConfigJson::decodeSceneConfig(Json::parse(text), DateForm::iso8601));
    state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_SceneProgramParseAndDecode)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_SceneProgramDecode(benchmark::State& state) {
    // Going through text gives the decoder a tree made by the parser, as in the other benchmark,
    // rather than the encoder's own.
    const Json json = Json::parse(SceneConfigJson::encode(largeProgram(), DateForm::iso8601).dump());
    for (auto _ : state)
        benchmark::DoNotOptimize(SceneConfigJson::decodeSceneConfig(json, DateForm::iso8601));
}
BENCHMARK(BM_SceneProgramDecode)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
