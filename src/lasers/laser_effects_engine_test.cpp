#include "lasers/laser_effects_engine.h"

#include "dmx/engine/dmx_engine.h"
#include "lasers/laser_controller.h"
#include "lasers/laser_test_support.h"
#include "log_capture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace laser_effects_engine_test {

using testing::effectLaserProfile;
using testing::laserFixture;
using T = ChannelType;

// Offsets of effectLaserProfile().
enum Offset { pattern, red, green, blue, rotation, size };

class LaserEffectsEngineTest : public ::testing::Test {
protected:
    static constexpr double start = 10.0;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(start);
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>(clock);
    DMXEngine engine{4, clock};
    std::shared_ptr<LaserController> controller = std::make_shared<LaserController>();
    LaserEffectsEngine effects{scheduler};
    std::unique_ptr<PatchedFixture> fixture = laserFixture(1, 1);
    FixtureProfile profile = effectLaserProfile();

    void SetUp() override {
        controller->setDmxEngine(&engine);
        effects.setDmxEngine(&engine);
        effects.setLaserController(controller);
    }
    std::vector<LaserEffectTarget> targets() { return {{fixture.get(), profile}}; }
    int at(Offset offset, int base = 1, int universe = 0) const { return engine.getChannel(base + offset, universe); }
    std::vector<int> look(int base = 1, int universe = 0) const {
        std::vector<int> out;
        for (int o = pattern; o <= size; ++o)
            out.push_back(engine.getChannel(base + o, universe));
        return out;
    }
    // Moves to `ms` after the start, running every tick due on the way.
    void advanceTo(double ms) { scheduler->advance(start + ms / 1000.0 - clock->now()); }
};

TEST_F(LaserEffectsEngineTest, TunnelPulseHoldsThenFadesTheSizeThenBeginsTheNextStep) {
    effects.play("tunnel-pulse", targets());
    EXPECT_TRUE(effects.isPlaying());
    EXPECT_EQ(effects.currentEffectId(), "tunnel-pulse");
    // tunnel centre 120, green, rotation 0.5 -> 127, size 0.3 -> 76, all at once.
    EXPECT_EQ(look(), (std::vector<int>{120, 0, 255, 0, 127, 76}));

    // Nothing is written during the hold: a value put there by someone else stays.
    engine.setChannel(1 + size, 1, 0);
    advanceTo(499);
    EXPECT_EQ(at(size), 1);
    EXPECT_NEAR(effects.playbackProgress(), 484.0 / 800.0, 1e-6);

    advanceTo(506);  // the first tick of the transition
    EXPECT_EQ(at(size), 79);
    advanceTo(792);
    EXPECT_EQ(at(size), 200);
    EXPECT_EQ((std::vector<int>{at(red), at(green), at(blue)}), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(effects.currentStepIndex(), 0);
    EXPECT_NEAR(effects.playbackProgress(), 0.99, 1e-6);

    advanceTo(814);  // the first tick at or after 800 ms
    EXPECT_EQ(effects.currentStepIndex(), 1);
    EXPECT_EQ(effects.playbackProgress(), 0.0f);
    EXPECT_EQ(at(size), 204);
}

TEST_F(LaserEffectsEngineTest, CrossfadeTableOfBeamSweepAndTheSparseSteps) {
    const auto& beam = LaserEffectsLibrary::beamSweep().steps;
    EXPECT_EQ(LaserEffectsEngine::crossfade(beam[0], beam[1], 0.5f),
              (LaserLook{std::nullopt, 127, 127, 0, 0.5f, 0.7f}));

    // Colour is faded only when either side has red; a side without rotation starts at 0.5.
    const auto pat = LaserEffectStep::pattern("circle", 1, 1);
    const auto colour = LaserEffectStep::color(200, 100, 0, 1, 1);
    EXPECT_EQ(LaserEffectsEngine::crossfade(pat, pat, 0.5f), LaserLook{});
    EXPECT_EQ(LaserEffectsEngine::crossfade(pat, colour, 0.5f), (LaserLook{std::nullopt, 100, 50, 0}));
    EXPECT_EQ(LaserEffectsEngine::crossfade(colour, pat, 0.5f), (LaserLook{std::nullopt, 200, 100, 0}));
    LaserEffectStep turning = pat;
    turning.rotation = 1.0f;
    EXPECT_EQ(LaserEffectsEngine::crossfade(pat, turning, 0.5f).rotation, 0.75f);
}

TEST_F(LaserEffectsEngineTest, BeamSweepKeepsItsNominalGridAcrossPasses) {
    // 19.25 s is on the 22 ms tick grid and 1250 ms into the first step of the fifth pass:
    // halfway through its crossfade only if no pass has grown.
    const auto second = laserFixture(300, 3);
    effects.play("beam-sweep", {{fixture.get(), profile}, {second.get(), profile}});
    advanceTo(19251);
    EXPECT_EQ(effects.currentStepIndex(), 0);
    EXPECT_EQ(look(), (std::vector<int>{100, 127, 127, 0, 127, 178}));
    EXPECT_EQ(look(300, 2), (std::vector<int>{100, 127, 127, 0, 127, 178}));
}

TEST_F(LaserEffectsEngineTest, ColorStrobeDoesNotDriftOverAHundredPasses) {
    effects.play("color-strobe", targets());
    advanceTo(100 * 300 - 1);
    EXPECT_EQ(effects.currentStepIndex(), 5);
    EXPECT_EQ((std::vector<int>{at(red), at(green), at(blue)}), (std::vector<int>{0, 0, 0}));
    advanceTo(100 * 300 + 22);  // the first tick after 30 s begins the first step again
    EXPECT_EQ(effects.currentStepIndex(), 0);
    EXPECT_EQ(at(red), 255);
    advanceTo(100 * 300 + 50 + 22);
    EXPECT_EQ(effects.currentStepIndex(), 1);
}

TEST_F(LaserEffectsEngineTest, ImpactFlashEndsDark) {
    effects.play(LaserEffectsLibrary::impactFlash(), targets());
    EXPECT_EQ(look(), (std::vector<int>{100, 255, 255, 255, 127, 255}));
    advanceTo(560);  // the dark last step begins at 550, which is on the tick grid
    EXPECT_EQ(effects.currentStepIndex(), 4);
    EXPECT_EQ((std::vector<int>{at(red), at(green), at(blue)}), (std::vector<int>{0, 0, 0}));
    advanceTo(1349);  // its transition would fade back to white; it has no successor
    EXPECT_TRUE(effects.isPlaying());
    EXPECT_EQ((std::vector<int>{at(red), at(green), at(blue)}), (std::vector<int>{0, 0, 0}));
    advanceTo(1364);  // the first tick at or after 1350 ms
    EXPECT_FALSE(effects.isPlaying());
    EXPECT_FALSE(effects.currentEffectId());
    // Dark, with the circle and size of the fourth step.
    EXPECT_EQ(look(), (std::vector<int>{20, 0, 0, 0, 127, 102}));
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(LaserEffectsEngineTest, BuildUpEndsOnItsLastLook) {
    effects.play("build-up", targets());
    advanceTo(2100);
    EXPECT_FALSE(effects.isPlaying());
    EXPECT_EQ(look(), (std::vector<int>{100, 255, 255, 255, 127, 255}));
}

TEST_F(LaserEffectsEngineTest, PatternChaseWritesOnlyPatterns) {
    engine.setChannel(1 + red, 9, 0);
    effects.play("pattern-chase", targets());
    EXPECT_EQ(look(), (std::vector<int>{20, 9, 0, 0, 0, 0}));
    advanceTo(440);  // mid-crossfade: nothing is written
    EXPECT_EQ(look(), (std::vector<int>{20, 9, 0, 0, 0, 0}));
    advanceTo(462);
    EXPECT_EQ(look(), (std::vector<int>{60, 9, 0, 0, 0, 0}));
}

TEST_F(LaserEffectsEngineTest, PowerScaleAndPlainColourChannels) {
    const auto rgb = testing::laserProfile({T::red, T::green, T::blue});
    LaserSettings half;
    half.maxPowerPercent = 50;
    effects.play("beam-sweep", {{fixture.get(), rgb}}, half);
    EXPECT_EQ((std::vector<int>{engine.getChannel(1, 0), engine.getChannel(2, 0), engine.getChannel(3, 0)}),
              (std::vector<int>{127, 0, 0}));

    // Without settings of its own the engine takes the fixture's, kept within 0...100 %.
    const auto hot = laserFixture(1, 1, 400.0f);
    effects.play("beam-sweep", {{hot.get(), rgb}});
    EXPECT_EQ(engine.getChannel(1, 0), 255);
}

TEST_F(LaserEffectsEngineTest, PauseKeepsTheLookAndResumeRestartsTheStep) {
    effects.play("tunnel-pulse", targets());
    advanceTo(660);  // 160 of the first transition's 300 ms: size 0.3 + 0.5 x 0.533
    const int faded = at(size);
    EXPECT_EQ(faded, 144);
    effects.pause();
    EXPECT_FALSE(effects.isPlaying());
    effects.stop();  // does nothing while paused
    EXPECT_EQ(effects.currentEffectId(), "tunnel-pulse");
    advanceTo(5000);
    EXPECT_EQ(at(size), faded);

    effects.resume();
    advanceTo(5000 + 500);
    EXPECT_EQ(at(size), faded);  // held for the step's whole hold again
    EXPECT_EQ(effects.currentStepIndex(), 0);
    advanceTo(5000 + 506);
    EXPECT_EQ(at(size), 79);  // the crossfade starts again from the step's own values

    // play after pause starts the new effect normally.
    effects.pause();
    effects.play("color-strobe", targets());
    EXPECT_TRUE(effects.isPlaying());
    EXPECT_EQ(effects.currentEffectId(), "color-strobe");
}

TEST_F(LaserEffectsEngineTest, EdgeCasesOfPlay) {
    testing::LogCapture log;
    effects.play("tunnel-pulse", targets());
    effects.play("no-such-effect", targets());
    EXPECT_EQ(effects.currentEffectId(), "tunnel-pulse");
    EXPECT_EQ(log.count("[LaserEffectsEngine] Effect not found: no-such-effect"), 1);
    EXPECT_EQ(log.count("[LaserEffectsEngine] Playing effect 'Tunnel Pulse' on 1 fixtures"), 1);

    // No steps: playing, and nothing else ever happens.
    effects.play(LaserEffect{"empty", "Empty", LaserEffectCategory::chase, {}, true, ""}, targets());
    advanceTo(1000);
    EXPECT_TRUE(effects.isPlaying());
    EXPECT_EQ(effects.playbackProgress(), 0.0f);

    // A step of 0 + 0 ms ends at the first tick.
    LaserEffect instant{"instant", "Instant", LaserEffectCategory::strobe,
                        {LaserEffectStep::color(1, 2, 3, 0, 0), LaserEffectStep::color(4, 5, 6, 1000, 0)}, false, ""};
    effects.play(instant, targets());
    EXPECT_EQ(at(red), 1);
    scheduler->runDue();
    EXPECT_EQ(effects.currentStepIndex(), 1);
    EXPECT_EQ(at(red), 4);
    EXPECT_EQ(effects.playbackProgress(), 0.0f);

    effects.stop();
    EXPECT_FALSE(effects.isPlaying());
    // Stopped by the plays of "empty" and "instant", then by this.
    EXPECT_EQ(log.count("[LaserEffectsEngine] Playback stopped"), 3);
}

TEST_F(LaserEffectsEngineTest, WithoutADmxEngineTheEffectRunsButWritesNothing) {
    effects.setDmxEngine(nullptr);
    effects.play("color-strobe", targets());
    advanceTo(66);
    EXPECT_EQ(effects.currentStepIndex(), 1);
    EXPECT_EQ(look(), (std::vector<int>{0, 0, 0, 0, 0, 0}));
}

TEST_F(LaserEffectsEngineTest, WithoutAControllerEngineColourIsSkipped) {
    controller->setDmxEngine(nullptr);
    effects.play("tunnel-pulse", targets());
    EXPECT_EQ(look(), (std::vector<int>{120, 0, 0, 0, 127, 76}));

    testing::LogCapture log;
    effects.applyValues(*fixture, profile, {std::string("star"), 1, 2, 3, 0.0f, 1.0f});
    EXPECT_EQ(log.count("[LaserController] DMX engine not configured"), 1);
    EXPECT_EQ(at(pattern), 120);

    controller->setDmxEngine(&engine);
    effects.applyValues(*fixture, profile, {std::string("star"), 1, 2, 3, 0.0f, 1.0f});
    EXPECT_EQ(look(), (std::vector<int>{180, 1, 2, 3, 0, 255}));
    effects.blackout(*fixture, profile);
    EXPECT_EQ(look(), (std::vector<int>{0, 0, 0, 0, 0, 255}));
}

}  // namespace
}  // namespace velumbra
