#include "dmx/engine/dmx_universe_buffer.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

struct Rendered {
    DMXFrame output;
    std::optional<DMXFrame> visualization;
};

Rendered render(DMXUniverseBuffer& buffer, double now, bool wantVisualization = false) {
    Rendered r;
    if (buffer.render(now, wantVisualization, r.output))
        r.visualization = r.output;
    return r;
}

TEST(DMXUniverseBuffer, WritesShowInTheNextRenderAndVisualisationOnlyWhenDirty) {
    DMXUniverseBuffer buffer;
    auto first = render(buffer, 0, true);
    EXPECT_EQ(first.output, DMXFrame());
    EXPECT_FALSE(first.visualization);  // nothing changed yet

    EXPECT_EQ(buffer.setChannel(10, 200), 0);
    auto second = render(buffer, 0.1, true);
    EXPECT_EQ(second.output.channel(10), 200);
    ASSERT_TRUE(second.visualization);
    EXPECT_EQ(second.visualization->channel(10), 200);
    EXPECT_FALSE(render(buffer, 0.2, true).visualization);

    // Not asking leaves the dirty flag for a later render.
    buffer.setChannel(10, 100);
    EXPECT_FALSE(render(buffer, 0.3, false).visualization);
    EXPECT_TRUE(render(buffer, 0.4, true).visualization);

    // An ignored channel still marks the buffer dirty.
    EXPECT_EQ(buffer.setChannel(0, 5), 0);
    EXPECT_TRUE(buffer.frameDataDirty);
}

TEST(DMXUniverseBuffer, CrossfadeInterpolatesAndCompletesExactly) {
    DMXUniverseBuffer buffer;
    {
        std::lock_guard guard(buffer.stateLock);
        buffer.targetFrame.setChannel(1, 255);
        buffer.targetFrame.setChannel(2, 77);
    }
    buffer.beginCrossfade(2.0, 10.0);
    EXPECT_EQ(render(buffer, 9.0).output.channel(1), 0);  // before the start: the start frame
    EXPECT_TRUE(buffer.transition.isActive);
    EXPECT_EQ(render(buffer, 11.0).output.channel(1), 127);
    EXPECT_EQ(buffer.transitionDuration, 2.0);
    const auto end = render(buffer, 12.5).output;
    EXPECT_EQ(end.channel(1), 255);
    EXPECT_EQ(end.channel(2), 77);
    EXPECT_EQ(buffer.transitionDuration, 0);
    EXPECT_FALSE(buffer.transition.isActive);

    // Idle again: writes reach the current frame at once.
    buffer.setChannel(1, 3);
    EXPECT_EQ(buffer.channel(1), 3);
}

TEST(DMXUniverseBuffer, WriteDuringACrossfadeContinuesFromTheValueOnStageAndEndsOnTheNewValue) {
    auto clock = std::make_shared<ManualClock>(0.0);
    DMXUniverseBuffer buffer(clock);
    {
        std::lock_guard guard(buffer.stateLock);
        buffer.targetFrame.setChannel(1, 255);
    }
    buffer.beginCrossfade(2.0, 0.0);
    EXPECT_EQ(render(buffer, 0.5).output.channel(1), 63);
    clock->set(0.5);
    // The old current value comes back although the target now differs.
    EXPECT_EQ(buffer.setChannel(1, 100), 63);
    EXPECT_EQ(render(buffer, 0.5).output.channel(1), 63);   // no jump
    EXPECT_EQ(render(buffer, 1.25).output.channel(1), 81);  // 63 + (100 - 63) * 0.5 over the remaining 1.5 s
    EXPECT_EQ(render(buffer, 2.0).output.channel(1), 100);
}

// A channel given a new target mid-fade, and the fade begun again over the time it has left (a
// step written again after a re-patch), leave every other channel's course exactly as it was:
// rounding the value on stage would otherwise drop them a little at each change.
TEST(DMXUniverseBuffer, ARetargetMidFadeLeavesTheOtherChannelsCourseExactly) {
    auto clock = std::make_shared<ManualClock>(0.0);
    DMXUniverseBuffer changed(clock), untouched(clock);
    for (DMXUniverseBuffer* buffer : {&changed, &untouched}) {
        {
            std::lock_guard guard(buffer->stateLock);
            buffer->targetFrame.setChannel(1, 251);
            buffer->targetFrame.setChannel(2, 13);
            buffer->targetFrame.setChannel(3, 200);
            buffer->transitionDuration = 4.0;
        }
        buffer->beginCrossfade(4.0, 0.0);
    }
    for (int frame = 1; frame <= 44 * 5; ++frame) {
        const double now = frame / 44.0;
        clock->set(now);
        if (frame == 66 || frame == 100) {
            std::lock_guard guard(changed.stateLock);
            // On the steady clock each write of a burst comes a moment after the one before.
            const auto write = [&](int channel, std::uint8_t value) {
                clock->set(clock->now() + 0.00005);
                changed.writeChannelLocked(channel, value);
            };
            write(3, frame == 66 ? 90 : 160);
            write(1, 0);  // a rest written and the step's value again
            write(2, 0);
            write(1, 251);
            write(2, 13);
            // The second time the fade's time left was read a moment before (a re-patch on the
            // steady clock): the same course going on.
            changed.beginCrossfadeLocked(4.0 - now + (frame == 100 ? 0.004 : 0.0), clock->now());
        }
        const DMXFrame a = render(changed, now).output, b = render(untouched, now).output;
        ASSERT_EQ(a.channel(1), b.channel(1)) << "frame " << frame;
        ASSERT_EQ(a.channel(2), b.channel(2)) << "frame " << frame;
        if (frame > 100 && frame < 44 * 4)
            EXPECT_NE(a.channel(3), b.channel(3)) << "frame " << frame;
    }
    EXPECT_EQ(render(changed, 5.0).output.channel(3), 160) << "the changed channel ends on its new target";
    EXPECT_FALSE(changed.transition.isActive);
}

TEST(DMXUniverseBuffer, SnapAndRestartedCrossfade) {
    DMXUniverseBuffer buffer;
    {
        std::lock_guard guard(buffer.stateLock);
        buffer.targetFrame.setChannel(1, 200);
    }
    buffer.beginCrossfade(1.0, 0.0);
    render(buffer, 0.5);  // current 100
    buffer.frameDataDirty = false;
    buffer.beginCrossfade(1.0, 0.5);  // replaces the first: starts from the faded frame
    EXPECT_EQ(render(buffer, 1.0).output.channel(1), 150);
    buffer.snapToTarget();
    EXPECT_TRUE(buffer.frameDataDirty);
    EXPECT_EQ(render(buffer, 1.0).output.channel(1), 200);
    EXPECT_EQ(buffer.transitionDuration, 0);
    EXPECT_FALSE(buffer.transition.isActive);
}

}  // namespace
}  // namespace velumbra
