// Resolving one scene-program slot (an aim preset and three features, no colour) onto 200
// moving heads, each at its own stage position, as a step application does: semantic
// resolution through the channel name resolver into channel bytes, and the semantic share of
// it alone. Run by hand:
// build/bench/semantic_bench

#include "fixtures/library/rich_profile_decoder.h"
#include "show/programs/semantic/semantic_scene_resolver.h"
#include "show/programs/semantic/slot_value_resolution.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <vector>

namespace {

using namespace velumbra;

constexpr int kFixtures = 200;

FixtureProfile seedWash() {
    QFile file(":/profiles/vireo-wash-19.json");
    file.open(QIODevice::ReadOnly);
    return RichProfileDecoder::decode(file.readAll().toStdString()).value().applyingMode(std::nullopt);
}

std::vector<FixturePosition> rig() {
    std::vector<FixturePosition> positions;
    for (int i = 0; i < kFixtures; ++i)
        positions.emplace_back((i % 20) / 19.0, (i / 20) / 9.0, (i % 4) * 90.0, 0, 4.0 + (i % 3), i % 5 != 0);
    return positions;
}

void slotResolution(benchmark::State& state, AimTarget aim) {
    const auto profile = seedWash();
    const auto positions = rig();
    StageConfiguration stage;
    stage.width = 14;
    stage.depth = 10;
    StepSlotValues values;
    values.aim = std::move(aim);
    values.features = std::map<std::string, FeatureValue>{{"zoom", FeatureValue::semantic("wide")},
                                                          {"strobe", FeatureValue::semantic("fast")},
                                                          {"speed", FeatureValue::numeric(0.3f)}};
    for (auto _ : state) {
        for (const auto& position : positions)
            benchmark::DoNotOptimize(resolveSlotValues(values, profile, &position, &stage));
    }
    state.SetItemsProcessed(state.iterations() * kFixtures);
    state.counters["fixtures"] = kFixtures;
}

// The semantic resolver's share alone: the aim and the three features as channel keys.
void semanticOnly(benchmark::State& state) {
    const auto profile = seedWash();
    const auto positions = rig();
    StageConfiguration stage;
    stage.width = 14;
    stage.depth = 10;
    const auto aim = AimTarget::preset("front-left");
    const auto wide = FeatureValue::semantic("wide");
    const auto fast = FeatureValue::semantic("fast");
    const auto level = FeatureValue::numeric(0.3f);
    for (auto _ : state) {
        for (const auto& position : positions) {
            benchmark::DoNotOptimize(SemanticSceneResolver::resolveAim(aim, position, profile, stage));
            benchmark::DoNotOptimize(SemanticSceneResolver::resolveFeature("zoom", wide, profile));
            benchmark::DoNotOptimize(SemanticSceneResolver::resolveFeature("strobe", fast, profile));
            benchmark::DoNotOptimize(SemanticSceneResolver::resolveFeature("speed", level, profile));
        }
    }
    state.SetItemsProcessed(state.iterations() * kFixtures);
}

}  // namespace

BENCHMARK(semanticOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(slotResolution, preset_front_left, AimTarget::preset("front-left"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(slotResolution, stage_words, AimTarget::preset("upstage right"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(slotResolution, coordinates, AimTarget::coordinates(0.3, 0.7, 1.0))->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
