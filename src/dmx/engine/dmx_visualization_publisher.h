#pragma once
// Per-universe visualisation frames, throttled to 30 a second, and the engine-wide update.

#include "dmx/engine/dmx_frame.h"
#include "dmx/engine/frame_subject.h"

namespace velumbra {

// A rendered universe for the visualisation: the 0-based universe index and its frame.
struct UniverseFrameUpdate {
    int universe = 0;
    DMXFrame frame;
};

class DMXVisualizationPublisher {
public:
    // Every visualisation frame of this universe, sent from the output thread.
    Subject<DMXFrame> framePublisher;
    // Touched only by the output tick.
    double lastPublishTime = 0;
};

}  // namespace velumbra
