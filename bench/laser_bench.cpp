// One laser effects tick over 32 lasers, at its two costly moments: a crossfade (colour,
// rotation and size on every laser) and a step beginning (pattern too). The engine ticks
// through a manual scheduler, so each iteration is exactly one tick.
#include "dmx/engine/dmx_engine.h"
#include "lasers/laser_controller.h"
#include "lasers/laser_effects_engine.h"
#include "model/patched_fixture.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace velumbra;

constexpr int kLasers = 32;

FixtureProfile laserProfile() {
    std::vector<ChannelDefinition> channels;
    const ChannelType types[] = {ChannelType::laserPattern, ChannelType::laserRed,      ChannelType::laserGreen,
                                 ChannelType::laserBlue,    ChannelType::laserRotation, ChannelType::laserSize};
    for (std::size_t i = 0; i < std::size(types); ++i) {
        ChannelDefinition c;
        c.index = std::int64_t(i);
        c.type = types[i];
        channels.push_back(c);
    }
    return FixtureProfile("bench-laser", "Bench laser", "Bench", 6, channels, FixtureCategory::laser);
}

struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1.0);
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>(clock);
    DMXEngine engine{4, clock};
    std::shared_ptr<LaserController> controller = std::make_shared<LaserController>();
    LaserEffectsEngine effects{scheduler};
    std::vector<std::unique_ptr<PatchedFixture>> fixtures;

    Rig(const LaserEffect& effect) {
        controller->setDmxEngine(&engine);
        effects.setDmxEngine(&engine);
        effects.setLaserController(controller);
        const FixtureProfile profile = laserProfile();
        std::vector<LaserEffectTarget> targets;
        for (int i = 0; i < kLasers; ++i) {
            fixtures.push_back(std::make_unique<PatchedFixture>("l" + std::to_string(i), "Laser", profile.id,
                                                                1 + (i % 16) * 8, 1 + i / 16));
            targets.push_back({fixtures.back().get(), profile});
        }
        LaserSettings settings;
        settings.maxPowerPercent = 80;
        effects.play(effect, std::move(targets), settings);
    }
};

// Two full steps that spend all their time crossfading into each other.
void BM_EffectsTickCrossfade(benchmark::State& state) {
    const LaserEffect effect{"bench-fade", "Fade", LaserEffectCategory::ambient,
                             {LaserEffectStep::full("fan", 255, 0, 40, 0.2f, 0.3f, 0, 3'600'000),
                              LaserEffectStep::full("circle", 0, 255, 200, 0.8f, 0.9f, 0, 3'600'000)},
                             true, ""};
    Rig rig(effect);
    rig.scheduler->advance(LaserEffectsEngine::tickInterval);
    for (auto _ : state)
        rig.scheduler->advance(LaserEffectsEngine::tickInterval);
    state.SetItemsProcessed(state.iterations() * kLasers);
}
BENCHMARK(BM_EffectsTickCrossfade);

// Steps of no length: every tick ends one step and begins the next.
void BM_EffectsTickStepBegin(benchmark::State& state) {
    const LaserEffect effect{"bench-steps", "Steps", LaserEffectCategory::strobe,
                             {LaserEffectStep::full("fan", 255, 0, 40, 0.2f, 0.3f, 0, 0),
                              LaserEffectStep::full("circle", 0, 255, 200, 0.8f, 0.9f, 0, 0)},
                             true, ""};
    Rig rig(effect);
    for (auto _ : state)
        rig.scheduler->advance(LaserEffectsEngine::tickInterval);
    state.SetItemsProcessed(state.iterations() * kLasers);
}
BENCHMARK(BM_EffectsTickStepBegin);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The engine's per-write debug line would be the whole measurement.
    QLoggingCategory::setFilterRules("com.velumbra.*.debug=false");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
