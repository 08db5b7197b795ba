// Crossfades against the output thread's render: restarts and target changes never jump,
// a blackout ends a running fade, durations and universe counts are bounded.
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/lighting_action.h"
#include "dmx/engine/testing/profiles.h"
#include "dmx/engine/testing/recording_output_backend.h"
#include "model/patched_fixture.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace velumbra {
namespace {

using testing::LogCapture;
using testing::RecordingOutputBackend;

constexpr double kTick = DMXConstants::frameInterval;

// One engine with a fade running on universes 0 and 1: channels 1...3 from 0 towards
// 200 / 100 / 50 over 5 s, 2.5 s in (on stage: 100 / 50 / 25).
struct FadingRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(10.0);
    DMXEngine engine{2, clock};
    std::shared_ptr<RecordingOutputBackend> out0 = std::make_shared<RecordingOutputBackend>("u0");
    std::shared_ptr<RecordingOutputBackend> out1 = std::make_shared<RecordingOutputBackend>("u1");

    FadingRig() {
        engine.outputRegistry().setBackends({out0}, 0);
        engine.outputRegistry().setBackends({out1}, 1);
        engine.beginTransition(5.0, [](int, DMXUniverseBuffer& buffer) {
            buffer.writeChannelLocked(1, 200);
            buffer.writeChannelLocked(2, 100);
            buffer.writeChannelLocked(3, 50);
        });
        for (int i = 0; i < 110; ++i) {
            engine.tick();
            clock->advance(kTick);
        }
        clock->set(12.5);
        engine.tick();
    }

    // Every rendered value of a channel, in order.
    std::vector<int> rendered(int universe, int channel) const {
        std::vector<int> values;
        for (const auto& d : (universe == 0 ? out0 : out1)->deliveries())
            values.push_back(d.frame.channel(channel));
        return values;
    }
};

// The largest step between two renders; the renders before and after the operation are a
// tick apart, those interleaved with it at the same instant or 1 ms apart.
int largestStep(const std::vector<int>& values) {
    int largest = 0;
    for (std::size_t i = 1; i < values.size(); ++i)
        largest = std::max(largest, std::abs(values[i] - values[i - 1]));
    return largest;
}

TEST(DMXEngineCrossfade, RestartsAndTargetChangesMoveFromTheValueOnStageWithARenderAtEveryPoint) {
    using Op = std::function<void(DMXEngine&)>;
    // New targets 20 / 220 / 25 (u0) and 5 on u1 channel 3, then a 5 s restart: written the
    // way callers do it, one write at a time, and with the combined operation.
    const std::vector<std::vector<Op>> procedures = {
        {[](DMXEngine& e) { e.setTargetChannel(1, 20, 0); },
         [](DMXEngine& e) { e.setTargetChannel(2, 220, 0); },
         [](DMXEngine& e) {
             const std::uint8_t five[] = {5};
             e.setChannels(3, five, 1);
         },
         [](DMXEngine& e) { e.beginTransition(5.0); }},
        {[](DMXEngine& e) {
            e.beginTransition(5.0, [](int universe, DMXUniverseBuffer& buffer) {
                if (universe == 0) {
                    buffer.writeChannelLocked(1, 20);
                    buffer.writeChannelLocked(2, 220);
                } else {
                    buffer.writeChannelLocked(3, 5);
                }
            });
        }},
        // Only target changes during the running fade, no restart.
        {[](DMXEngine& e) { e.setTargetChannel(1, 20, 0); }, [](DMXEngine& e) { e.setChannel(2, 220, 0); }},
    };
    for (std::size_t p = 0; p < procedures.size(); ++p) {
        const auto& ops = procedures[p];
        for (std::size_t renderAt = 0; renderAt <= ops.size(); ++renderAt) {
            SCOPED_TRACE(::testing::Message() << "procedure " << p << ", render after step " << renderAt);
            FadingRig rig;
            for (std::size_t i = 0; i < ops.size(); ++i) {
                if (i == renderAt)
                    rig.engine.tick();
                ops[i](rig.engine);
                rig.clock->advance(0.001);
            }
            if (renderAt == ops.size())
                rig.engine.tick();
            for (int i = 0; i < 300; ++i) {
                rig.clock->advance(kTick);
                rig.engine.tick();
            }
            // Old fade: at most 200 * kTick / 5 a tick; new ones: 120 * kTick / 2.5 s at most
            // (the target change continues over the remaining time). Both under 2, plus one.
            EXPECT_LE(largestStep(rig.rendered(0, 1)), 3);
            EXPECT_LE(largestStep(rig.rendered(0, 2)), 3);
            EXPECT_LE(largestStep(rig.rendered(1, 3)), 3);
            // And every fade ends on its new target.
            EXPECT_EQ(rig.rendered(0, 1).back(), 20);
            EXPECT_EQ(rig.rendered(0, 2).back(), 220);
            EXPECT_EQ(rig.rendered(1, 3).back(), p == 2 ? 50 : 5);
        }
    }
}

// A fading lighting action (an assistant's or a remote command's) fades from the stage: its
// colour never shows before the crossfade, whether a fade was running or not.
TEST(DMXEngineCrossfade, AFadingLightingActionMovesFromTheValueOnStage) {
    PatchedFixture par("par", "par", "rgbd", 1, 0, true);
    const FixtureProfilesById profiles{{"rgbd", testing::rgbdPar()}};
    const LightingAction red{LightingActionType::setColor, {"all"}, RGBColor{255, 0, 0}, std::nullopt,
                             TransitionType::custom,       2000};
    for (const bool fading : {false, true}) {
        SCOPED_TRACE(fading ? "during a running fade" : "from a still stage");
        FadingRig rig;
        if (!fading)
            rig.engine.snapAll();
        rig.engine.tick();
        const int before = rig.rendered(0, 1).back();
        rig.engine.applyLightingAction(red, {&par}, profiles, {});
        rig.engine.tick();
        for (int i = 0; i < 100; ++i) {
            rig.clock->advance(kTick);
            rig.engine.tick();
        }
        const auto all = rig.rendered(0, 1);
        const std::vector<int> values(all.end() - 102, all.end());
        EXPECT_EQ(values[0], before);
        EXPECT_LE(largestStep(values), 4);  // 255 * kTick / 2 s, plus one
        EXPECT_EQ(values.back(), 255);
    }
}

// Held channels stop where the fade has them, frame after frame, while the rest of the fade
// (the same universe's other channels, the other universe) runs its course; a crossfade begun
// later takes them on from there.
TEST(DMXEngineCrossfade, HeldChannelsStandWhileTheRestOfTheFadeRunsOn) {
    FadingRig rig;
    DMXEngine::ChannelMask held;
    held.set(1);
    held.set(2);
    rig.engine.holdChannels(held, 0);
    const std::size_t from = rig.out0->deliveries().size();
    for (int i = 0; i < 200; ++i) {  // on past the fade's end at 15 s
        rig.clock->advance(kTick);
        rig.engine.tick();
    }
    const auto ch1 = rig.rendered(0, 1), ch2 = rig.rendered(0, 2);
    for (std::size_t i = from; i < ch1.size(); ++i)
        ASSERT_EQ((std::vector<int>{ch1[i], ch2[i]}), (std::vector<int>{100, 50})) << "frame " << i;
    EXPECT_EQ(rig.rendered(0, 3).back(), 50);
    EXPECT_EQ(rig.rendered(1, 1).back(), 200);
    EXPECT_FALSE(rig.engine.isFading());

    rig.engine.setTargetChannel(1, 200, 0);
    rig.engine.beginTransition(1.0);
    rig.clock->advance(0.5);
    rig.engine.tick();
    EXPECT_EQ(rig.rendered(0, 1).back(), 150);
    rig.clock->advance(0.5);
    rig.engine.tick();
    EXPECT_EQ(rig.rendered(0, 1).back(), 200);
    EXPECT_EQ(rig.rendered(0, 2).back(), 50);
}

// Held where the last fade began (a paused step written again), every byte stays: a moment's
// course would already have the falling channel a byte down. Held where it stands, a running
// fade stops at the moment of the hold.
TEST(DMXEngineCrossfade, AFadeHeldWhereItBeganKeepsEveryByte) {
    struct Case {
        bool whereBegun;
        double heldAfter;
        std::vector<int> held;  // channels 1 (falling) and 2 (rising)
    };
    for (const Case& c : {Case{true, 0.001, {200, 100}}, Case{false, 2.0, {100, 150}}}) {
        SCOPED_TRACE(c.whereBegun ? "where it began" : "where it stands");
        FadingRig rig;
        rig.engine.snapAll();  // 200 / 100 on stage
        rig.engine.beginTransition(4.0, [](int universe, DMXUniverseBuffer& buffer) {
            if (universe != 0)
                return;
            buffer.writeChannelLocked(1, 0);
            buffer.writeChannelLocked(2, 200);
        });
        rig.clock->advance(c.heldAfter);
        DMXEngine::ChannelMask held;
        held.set(1);
        held.set(2);
        rig.engine.holdChannels(held, 0, c.whereBegun);
        rig.clock->advance(1.0);
        rig.engine.tick();
        EXPECT_EQ((std::vector<int>{rig.rendered(0, 1).back(), rig.rendered(0, 2).back()}), c.held);
    }
}

TEST(DMXEngineCrossfade, ABlackoutEndsARunningFadeAtItsTargetAndRestoreStartsNone) {
    for (const double fade : {5.0, DMXEngine::maxTransitionDuration}) {
        SCOPED_TRACE(fade);
        auto clock = std::make_shared<ManualClock>(10.0);
        DMXEngine engine(1, clock);
        auto out = std::make_shared<RecordingOutputBackend>("u0");
        engine.outputRegistry().setBackends({out}, 0);
        engine.beginTransition(fade, [](int, DMXUniverseBuffer& buffer) { buffer.writeChannelLocked(1, 200); });
        clock->advance(fade / 10);
        engine.tick();
        ASSERT_GT(out->deliveries().back().frame.channel(1), 0);
        ASSERT_LT(out->deliveries().back().frame.channel(1), 200);
        engine.blackout();
        engine.tick();
        EXPECT_EQ(out->deliveries().back().frame.channel(1), 0);
        clock->advance(1.0);
        engine.restoreFromBlackout();
        engine.tick();
        EXPECT_EQ(out->deliveries().back().frame.channel(1), 200);  // where the fade was going
        // No fade is left: a write shows at once.
        engine.setChannel(2, 7, 0);
        engine.tick();
        EXPECT_EQ(out->deliveries().back().frame.channel(2), 7);
        clock->advance(fade);
        engine.tick();
        EXPECT_EQ(out->deliveries().back().frame.channel(1), 200);
    }
}

TEST(DMXEngineCrossfade, NonFiniteDurationsAreRefusedAndHugeOnesCapped) {
    auto clock = std::make_shared<ManualClock>(1.0);
    DMXEngine engine(1, clock);
    LogCapture log;
    for (const double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::infinity()}) {
        engine.setTargetChannel(1, 10, 0);
        engine.beginTransition(bad);
        engine.setChannel(2, 99, 0);  // no fade runs: shows at once
        engine.tick();
        EXPECT_EQ(engine.getChannel(2, 0), 99);
        engine.setChannel(2, 0, 0);
    }
    EXPECT_EQ(log.count(QStringLiteral("[DMXEngine] crossfade refused: duration inf is not a number of seconds")), 1);

    engine.setTargetChannel(1, 255, 0);
    engine.beginTransition(1e300);
    EXPECT_EQ(log.count(QStringLiteral("[DMXEngine] crossfade of 1e+300 s shortened to 3600 s")), 1);
    clock->advance(DMXEngine::maxTransitionDuration);
    engine.tick();
    EXPECT_EQ(engine.getChannel(1, 0), 255);  // the fade completes
}

TEST(DMXEngineCrossfade, TheUniverseCountIsCappedWithALogLine) {
    LogCapture log;
    DMXEngine engine(100000);
    EXPECT_EQ(engine.universeCount(), DMXEngine::maxUniverseCount);
    engine.setUniverseCount(4);
    engine.setUniverseCount(1 << 30);
    EXPECT_EQ(engine.universeCount(), DMXEngine::maxUniverseCount);
    EXPECT_EQ(log.count(QStringLiteral("[DMXEngine] universe count 100000 capped at 4096")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[DMXEngine] universe count 1073741824 capped at 4096")), 1);
}

}  // namespace
}  // namespace velumbra
