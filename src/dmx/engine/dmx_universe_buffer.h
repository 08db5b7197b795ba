#pragma once
// One universe's frames: what is output now, what writers aim at, what a blackout saved, and
// the clock of a running crossfade. Every field is guarded by `stateLock`.

#include "dmx/engine/dmx_frame.h"
#include "platform/clock.h"
#include "platform/priority_inheritance_mutex.h"

#include <bitset>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace velumbra {

// The clock of one buffer's crossfade; used only with the owning buffer's lock held.
class DMXTransitionController {
public:
    bool isActive = false;
    double duration = 0;
    double startTime = 0;
    std::optional<DMXFrame> startFrame;
    // Channels whose course changed while the crossfade ran (a new target, a value written
    // over it): each goes from its value in `startFrame` at its own time here to the same end,
    // while every other channel keeps its course exactly, unrounded by the change.
    std::map<int, double> rebasedAt;
    // A change begun at `at` whose channels are told apart at the next advance: those whose
    // target, value or start differ from these then.
    struct Change {
        double at = 0;
        DMXFrame stage, targets, starts;
    };
    std::optional<Change> change;

    void start(const DMXFrame& from, double durationSeconds, double now) {
        startFrame = from;
        startTime = now;
        duration = durationSeconds;
        isActive = true;
        rebasedAt.clear();
        change.reset();
    }
    // Progress of the crossfade at `now`: none when no crossfade runs; 1 once it is over
    // (the caller then resets). A reading before the start gives a negative progress.
    std::optional<float> progress(double now) const {
        if (!isActive || !startFrame || !(duration > 0))
            return std::nullopt;
        const double x = (now - startTime) / duration;
        return x > 1 ? 1.0f : static_cast<float>(x);
    }
    void reset() {
        isActive = false;
        startFrame.reset();
        duration = 0;
        rebasedAt.clear();
        change.reset();
    }
};

// What a blackout put aside: the look Restore brings back. A blackout ends a running crossfade
// where it was going, so Restore starts no fade (one of an hour would otherwise outlive it).
struct BlackoutSave {
    DMXFrame look;
    // The channels set by hand as the blackout began: their value in `look` is the hand's.
    std::bitset<DMXConstants::maxChannel + 1> byHand;
};

class DMXUniverseBuffer {
public:
    // The clock dates target changes during a running crossfade (see retargetLocked).
    explicit DMXUniverseBuffer(std::shared_ptr<MonotonicClock> clock = SteadyClock::shared())
        : clock_(clock ? std::move(clock) : SteadyClock::shared()) {}

    // Fields are public so that multi-channel writers (engine, compositor) can work on them
    // under one hold of `stateLock`; they follow the write rule of writeChannelLocked().
    DMXFrame currentFrame;
    DMXFrame targetFrame;
    std::optional<BlackoutSave> preBlackout;
    double transitionDuration = 0;  // exactly 0: no crossfade, writes reach both frames
    DMXTransitionController transition;
    mutable PriorityInheritanceMutex stateLock;
    bool frameDataDirty = false;
    // Bit n = channel n. `keepsPlace`: position and beam channels, which a blackout leaves as
    // they are (sent from the current frame while the rest goes out dark). `stepped`: wheels,
    // gobos, patterns, macros, which a crossfade switches to their target at its start
    // instead of passing through the values between.
    std::bitset<DMXConstants::maxChannel + 1> keepsPlace;
    std::bitset<DMXConstants::maxChannel + 1> stepped;
    // Channels the operator set by hand (a fixture write, a palette, a fader): a program's
    // steps and a timeline's layers pass over them until an action takes them back (a GO, a
    // program played, Stop, a clear).
    std::bitset<DMXConstants::maxChannel + 1> byHand;

    // Advances the crossfade and copies the current frame into `output`; when asked, tells
    // whether something changed since the last time it was asked (and clears the dirty flag).
    bool render(double now, bool wantVisualization, DMXFrame& output);
    // A write by hand: the target, and the current frame when no crossfade runs; returns the
    // old current value (0 outside 1...512). Marks the buffer dirty even for an ignored channel.
    std::uint8_t setChannel(int channel, std::uint8_t value);
    std::uint8_t channel(int channel) const;
    void snapToTarget();
    // Ends a running crossfade at the frame last rendered (the one last sent): it stays.
    void holdRenderedFrame();
    void beginCrossfade(double duration, double now);

    // With `stateLock` held: the crossfade step of render() alone.
    void advanceCrossfadeLocked(double now);
    // With `stateLock` held: writeChannelLocked for a write by hand, which marks the channel.
    void writeByHandLocked(int channel, std::uint8_t value) {
        writeChannelLocked(channel, value);
        if (channel >= DMXConstants::minChannel && channel <= DMXConstants::maxChannel)
            byHand.set(std::size_t(channel));
    }
    // With `stateLock` held: the write rule for one channel (no dirty flag). A target changed
    // during a running crossfade continues from the value on stage.
    void writeChannelLocked(int channel, std::uint8_t value) {
        if (transitionDuration != 0 && targetFrame.channel(channel) != value)
            retargetLocked(clock_->now());
        targetFrame.setChannel(channel, value);
        if (transitionDuration == 0)
            currentFrame.setChannel(channel, value);
    }
    // With `stateLock` held, before a target changes during a running crossfade: a changed
    // channel goes on from where it is at `now` over the fade's remaining time; the others keep
    // their course exactly. Nothing when no fade runs, the fade starts at `now`, or a change
    // begun a moment before is still open (one writer's burst is one change).
    void retargetLocked(double now);
    // With `stateLock` held: begins a crossfade from the frame on stage at `now`. Targets
    // written afterwards under the same hold join this crossfade. One that ends when the
    // running one ends (a step written again over the time its fade has left) is that fade
    // going on: what it changes is retargeted, the rest keeps its course.
    void beginCrossfadeLocked(double duration, double now);
    // With `stateLock` held: the channels in `mask` stop where a running crossfade has them at
    // `now` (their target becomes that value); the others keep their course. Nothing while no
    // crossfade runs.
    void holdChannelsLocked(const std::bitset<DMXConstants::maxChannel + 1>& mask, double now);
    void snapToTargetLocked();
    // With `stateLock` held: what goes out while the universe is blacked out, dark but for the
    // channels that keep their place.
    void copyBlackedOutLocked(DMXFrame& output) const;
    const MonotonicClock& clock() const { return *clock_; }

private:
    // The channels the change under way touched begin their own course then.
    void settleChangeLocked();

    std::shared_ptr<MonotonicClock> clock_;
};

}  // namespace velumbra
