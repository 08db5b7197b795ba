#include "dmx/engine/dmx_universe_buffer.h"

namespace velumbra {

void DMXUniverseBuffer::advanceCrossfadeLocked(double now) {
    const auto p = transition.progress(now);
    if (!p)
        return;
    currentFrame.interpolate(*transition.startFrame, targetFrame, *p);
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

void DMXUniverseBuffer::retargetLocked(double now) {
    if (!transition.isActive || transition.startTime == now)
        return;
    const double remaining = transition.startTime + transition.duration - now;
    advanceCrossfadeLocked(now);
    if (!transition.isActive)
        return;
    transition.start(currentFrame, remaining, now);
    transitionDuration = remaining;
}

void DMXUniverseBuffer::beginCrossfadeLocked(double duration, double now) {
    // Start from what is on stage now, not from the frame of the last render.
    advanceCrossfadeLocked(now);
    transitionDuration = duration;
    transition.start(currentFrame, duration, now);
    frameDataDirty = true;
}

void DMXUniverseBuffer::beginCrossfade(double duration, double now) {
    std::lock_guard guard(stateLock);
    beginCrossfadeLocked(duration, now);
}

}  // namespace velumbra
