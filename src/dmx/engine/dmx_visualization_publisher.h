#pragma once
// Per-universe visualisation frames: the output tick leaves the newest frame of a changed
// universe in a latest-value slot at most 30 times a second; readers on the main thread poll
// the slots on a timer. Nothing is queued, so a busy UI thread only ever misses frames.

#include "dmx/engine/dmx_frame.h"

#include <cstdint>
#include <mutex>

namespace velumbra {

// A rendered universe for the visualisation: the 0-based universe index and its frame.
struct UniverseFrameUpdate {
    int universe = 0;
    DMXFrame frame;
};

class DMXVisualizationPublisher {
public:
    // Output thread: replaces the slot's frame. Never waits: while a reader holds the slot the
    // offer is refused (false) and the tick offers again on the next one.
    bool tryPublish(const DMXFrame& frame) {
        std::unique_lock lock(lock_, std::try_to_lock);
        if (!lock.owns_lock())
            return false;
        frame_.copyChannels(frame);
        ++version_;
        return true;
    }
    // Any thread: copies the frame into `out` when it is newer than `seen` (and updates it).
    bool readIfNewer(std::uint64_t& seen, DMXFrame& out) const {
        std::lock_guard lock(lock_);
        if (version_ == seen)
            return false;
        seen = version_;
        out.copyChannels(frame_);
        return true;
    }

    // Touched only by the output tick.
    double lastPublishTime = 0;
    bool offerPending = false;  // a refused offer waits for the next tick

private:
    mutable std::mutex lock_;
    DMXFrame frame_;
    std::uint64_t version_ = 0;
};

}  // namespace velumbra
