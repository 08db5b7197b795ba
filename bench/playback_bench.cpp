// One scene-program step put on a rig of fixtures of 40 channels: 32 slots of 16 (512 fixtures
// over 43 universes) and 10 slots of 10 (100 fixtures; aim: under 0.5 ms), every slot with a
// colour, an intensity and raw channels. Measures applyStep (zero pass, slot pass, commit) into
// an owner that only counts, and the same step through the engine binding into a real engine's
// target frames. Each figure carries the machine's 1-minute load average (loadavg_1m).
// Run: build/bench/playback_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/testing/profiles.h"
#include "show/programs/playback/playback_engine_binding.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace velumbra {
namespace {

constexpr int kChannels = 40;

FixtureProfile wideProfile() {
    std::vector<ChannelDefinition> channels{
        velumbra::testing::channel(0, ChannelType::dimmer), velumbra::testing::channel(1, ChannelType::red),
        velumbra::testing::channel(2, ChannelType::green), velumbra::testing::channel(3, ChannelType::blue)};
    for (int i = 4; i < kChannels; ++i)
        channels.push_back(velumbra::testing::channel(i, ChannelType::custom, "aux" + std::to_string(i)));
    return velumbra::testing::profile("wide", std::move(channels));
}

struct Rig {
    std::vector<PatchedFixturePtr> fixtures;
    std::map<std::string, FixtureProfile> profiles{{"wide", wideProfile()}};
    SceneConfig config;
    SceneBinding binding;

    Rig(int slotCount, int fixturesPerSlot) {
        config.id = "bench";
        config.name = "Bench";
        binding.sceneConfigId = "bench";
        SceneStep step("s", std::nullopt, 0, 1000);
        for (int s = 0; s < slotCount; ++s) {
            const std::string slot = "slot" + std::to_string(s);
            config.fixtures[slot] = SceneFixtureSlot("wide", std::nullopt, fixturesPerSlot);
            for (int f = 0; f < fixturesPerSlot; ++f) {
                const int n = s * fixturesPerSlot + f;
                const std::string id = "f" + std::to_string(n);
                // 12 fixtures of 40 channels per universe.
                fixtures.push_back(std::make_shared<PatchedFixture>(id, id, "wide", 1 + (n % 12) * kChannels, 1 + n / 12));
                binding.slotBindings[slot].push_back(id);
            }
            step.values[slot] = StepSlotValues(RGBColor{std::uint8_t(s * 7), 128, 255}, 0.8f,
                                               {{"aux10", 10}, {"aux20", 20}, {"aux30", 30}});
        }
        config.steps = {step};
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * p))];
}

void run(benchmark::State& state, SceneConfigPlaybackCoordinator& playback, const Rig& rig) {
    playback.activate(rig.config, rig.binding, rig.fixtures, rig.profiles, {}, std::nullopt, {}, false, std::nullopt);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        playback.applyStep(rig.config, 0, 0.5);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    double load[1] = {0};
    getloadavg(load, 1);
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["fixtures"] = double(rig.fixtures.size());
    state.counters["loadavg_1m"] = load[0];
}

// Arguments: slots, fixtures per slot.
void BM_ApplyStep(benchmark::State& state) {
    const Rig rig(int(state.range(0)), int(state.range(1)));
    SceneConfigPlaybackCoordinator playback(std::make_shared<ManualDelayedTaskScheduler>());
    std::size_t written = 0;
    playback.onApplyChannels = [&](const std::string&, int, int, const std::map<int, std::uint8_t>& values, double) {
        written += values.size();
    };
    playback.onCommitTransition = [](double) {};
    run(state, playback, rig);
    benchmark::DoNotOptimize(written);
}
BENCHMARK(BM_ApplyStep)->Args({32, 16})->Args({10, 10})->Unit(benchmark::kMicrosecond);

void BM_ApplyStepIntoEngine(benchmark::State& state) {
    const Rig rig(int(state.range(0)), int(state.range(1)));
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    DMXEngine engine(int(rig.fixtures.size() / 12) + 1, scheduler->sharedClock());
    SceneConfigPlaybackCoordinator playback(scheduler);
    PlaybackEngineBinding::bindPlayback(playback, &engine, nullptr);
    run(state, playback, rig);
}
BENCHMARK(BM_ApplyStepIntoEngine)->Args({32, 16})->Args({10, 10})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The per-step info lines are what a production build writes only when asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.app.SceneConfigPlayback.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
