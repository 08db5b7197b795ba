#pragma once
// One universe's frames: what is output now, what writers aim at, what a blackout saved, and
// the clock of a running crossfade. Every field is guarded by `stateLock`.

#include "dmx/engine/dmx_frame.h"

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

    void start(const DMXFrame& from, double durationSeconds, double now) {
        startFrame = from;
        startTime = now;
        duration = durationSeconds;
        isActive = true;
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
    }
};

class DMXUniverseBuffer {
public:
    // Fields are public so that multi-channel writers (engine, compositor) can work on them
    // under one hold of `stateLock`; they follow the write rule of writeChannelLocked().
    DMXFrame currentFrame;
    DMXFrame targetFrame;
    std::optional<DMXFrame> preBlackoutFrame;
    double transitionDuration = 0;  // exactly 0: no crossfade, writes reach both frames
    DMXTransitionController transition;
    mutable std::mutex stateLock;
    bool frameDataDirty = false;

    // Advances the crossfade, copies the current frame into `output` and, when asked and
    // something changed, into `visualization` (returns true then and clears the dirty flag).
    bool render(double now, bool wantVisualization, DMXFrame& output, DMXFrame& visualization);
    // Writes the target, and the current frame when no crossfade runs; returns the old
    // current value (0 outside 1...512). Marks the buffer dirty even for an ignored channel.
    std::uint8_t setChannel(int channel, std::uint8_t value);
    std::uint8_t channel(int channel) const;
    void snapToTarget();
    void beginCrossfade(double duration, double now);

    // With `stateLock` held: the crossfade step of render() alone.
    void advanceCrossfadeLocked(double now);
    // With `stateLock` held: the write rule for one channel (no dirty flag).
    void writeChannelLocked(int channel, std::uint8_t value) {
        targetFrame.setChannel(channel, value);
        if (transitionDuration == 0)
            currentFrame.setChannel(channel, value);
    }
    void snapToTargetLocked();
    void beginCrossfadeLocked(double duration, double now);
};

}  // namespace velumbra
