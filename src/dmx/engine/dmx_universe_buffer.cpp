#include "dmx/engine/dmx_universe_buffer.h"

#include <cmath>

namespace velumbra {

void DMXUniverseBuffer::advanceCrossfadeLocked(double now) {
    settleChangeLocked();
    const auto p = transition.progress(now);
    if (!p)
        return;
    currentFrame.interpolate(*transition.startFrame, targetFrame, *p);
    const double end = transition.startTime + transition.duration;
    for (const auto& [channel, since] : transition.rebasedAt) {
        const double x = end > since ? (now - since) / (end - since) : 1.0;
        const float t = x < 1 ? (x > 0 ? static_cast<float>(x) : 0.0f) : 1.0f;
        const float a = static_cast<float>(transition.startFrame->channel(channel));
        const float b = static_cast<float>(targetFrame.channel(channel));
        currentFrame.setChannel(channel, static_cast<std::uint8_t>((b - a) * t + a));
    }
    for (std::size_t channel = stepped._Find_first(); channel < stepped.size(); channel = stepped._Find_next(channel))
        currentFrame.setChannel(int(channel), targetFrame.channel(int(channel)));
    frameDataDirty = true;
    if (*p >= 1.0f) {
        transition.reset();
        transitionDuration = 0;
    }
}

bool DMXUniverseBuffer::render(double now, bool wantVisualization, DMXFrame& output) {
    std::lock_guard guard(stateLock);
    advanceCrossfadeLocked(now);
    // A blacked-out universe stays dark on the way out (wire and visualisation) whatever is
    // written meanwhile (a program's next step, a compositor layer); its frames run underneath.
    if (preBlackout)
        copyBlackedOutLocked(output);
    else
        output.copyChannels(currentFrame);
    if (wantVisualization && frameDataDirty) {
        frameDataDirty = false;
        return true;
    }
    return false;
}

void DMXUniverseBuffer::copyBlackedOutLocked(DMXFrame& output) const {
    output.clear();
    for (std::size_t channel = keepsPlace._Find_first(); channel < keepsPlace.size();
         channel = keepsPlace._Find_next(channel))
        output.setChannel(int(channel), currentFrame.channel(int(channel)));
}

std::uint8_t DMXUniverseBuffer::setChannel(int channel, std::uint8_t value) {
    std::lock_guard guard(stateLock);
    const std::uint8_t old = currentFrame.channel(channel);
    writeByHandLocked(channel, value);
    frameDataDirty = true;
    return old;
}

std::uint8_t DMXUniverseBuffer::channel(int channel) const {
    std::lock_guard guard(stateLock);
    return currentFrame.channel(channel);
}

void DMXUniverseBuffer::snapToTargetLocked() {
    currentFrame.copyChannels(targetFrame);
    transitionDuration = 0;
    transition.reset();
    frameDataDirty = true;
}

void DMXUniverseBuffer::snapToTarget() {
    std::lock_guard guard(stateLock);
    snapToTargetLocked();
}

void DMXUniverseBuffer::holdRenderedFrame() {
    std::lock_guard guard(stateLock);
    if (!transition.isActive && transitionDuration == 0)
        return;
    targetFrame.copyChannels(currentFrame);
    transitionDuration = 0;
    transition.reset();
    frameDataDirty = true;
}

// Writes this close after a change under way belong to it: a writer's burst (a rest and the
// step's value again, a footprint cleared and written) is settled as one change, so a channel
// written away and back keeps its course instead of going on from where the passing write sent it.
constexpr double oneBurstWithin = 0.01;

void DMXUniverseBuffer::retargetLocked(double now) {
    if (!transition.isActive || transition.startTime == now
        || (transition.change && now - transition.change->at < oneBurstWithin))
        return;
    advanceCrossfadeLocked(now);
    if (!transition.isActive || !transition.startFrame)
        return;
    // Which channels change is known once the writer is done: at the next advance.
    transition.change = DMXTransitionController::Change{now, currentFrame, targetFrame, *transition.startFrame};
}

void DMXUniverseBuffer::settleChangeLocked() {
    if (!transition.change)
        return;
    const DMXTransitionController::Change change = std::move(*transition.change);
    transition.change.reset();
    if (!transition.isActive || !transition.startFrame)
        return;
    DMXFrame& starts = *transition.startFrame;
    if (currentFrame == change.stage && targetFrame == change.targets && starts == change.starts)
        return;
    for (int channel = DMXConstants::minChannel; channel <= DMXConstants::maxChannel; ++channel) {
        if (targetFrame.channel(channel) == change.targets.channel(channel) && currentFrame.channel(channel) == change.stage.channel(channel)
            && starts.channel(channel) == change.starts.channel(channel))
            continue;
        // From where it stands then (or was written to), over the time the fade had left.
        starts.setChannel(channel, currentFrame.channel(channel));
        transition.rebasedAt[channel] = change.at;
    }
}

// A course begun again to end this close to the running one's end is that course going on: the
// time left it was given was read a moment before (a frame is about 23 ms).
constexpr double sameCourseEndWithin = 0.05;

void DMXUniverseBuffer::beginCrossfadeLocked(double duration, double now) {
    // Start from what is on stage now, not from the frame of the last render.
    advanceCrossfadeLocked(now);
    frameDataDirty = true;
    if (transition.isActive && transition.startFrame && transition.startTime != now
        && std::abs(transition.startTime + transition.duration - (now + duration)) < sameCourseEndWithin) {
        if (!transition.change || transition.change->at != now)
            transition.change = DMXTransitionController::Change{now, currentFrame, targetFrame, *transition.startFrame};
        return;
    }
    transitionDuration = duration;
    transition.start(currentFrame, duration, now);
}

void DMXUniverseBuffer::holdChannelsLocked(const std::bitset<DMXConstants::maxChannel + 1>& mask, double now) {
    advanceCrossfadeLocked(now);
    if (!transition.isActive || !transition.startFrame)
        return;
    for (std::size_t channel = mask._Find_first(); channel < mask.size(); channel = mask._Find_next(channel)) {
        if (channel < std::size_t(DMXConstants::minChannel))
            continue;
        const std::uint8_t value = currentFrame.channel(int(channel));
        targetFrame.setChannel(int(channel), value);
        transition.startFrame->setChannel(int(channel), value);
        transition.rebasedAt.erase(int(channel));
    }
    frameDataDirty = true;
}

void DMXUniverseBuffer::beginCrossfade(double duration, double now) {
    std::lock_guard guard(stateLock);
    beginCrossfadeLocked(duration, now);
}

}  // namespace velumbra
