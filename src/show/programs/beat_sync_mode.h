#pragma once
// When a beat advances a scene program by one step: the contract between the beat sources
// (tap tempo, microphone, Pro DJ Link) and the scene-program playback. A value of the running
// program, kept with the look's owner so a relaunch goes on with it; never sent.

#include <variant>

namespace velumbra {

namespace beat_sync {
// Advance once N beats have arrived since the last advance; N of 1 or less advances on every beat.
struct EveryNBeats {
    int n = 1;
    bool operator==(const EveryNBeats&) const = default;
};
// Advance on every beat.
struct EveryBeat {
    bool operator==(const EveryBeat&) const = default;
};
// Advance only on the downbeat (beat 1 of the bar).
struct EveryBar {
    bool operator==(const EveryBar&) const = default;
};
}  // namespace beat_sync

// Cases in this order: everyNBeats, everyBeat, everyBar. The playback holds an optional mode;
// with none set, beats are ignored.
using BeatSyncMode = std::variant<beat_sync::EveryNBeats, beat_sync::EveryBeat, beat_sync::EveryBar>;

// Applies one beat (number in the bar, 1 to 4) to the playback's beat counter; true when the
// program advances. everyNBeats counts up and, on reaching N, resets the counter to 0.
inline bool beatAdvances(const BeatSyncMode& mode, int beatInBar, int& beatCounter) {
    if (const auto* every = std::get_if<beat_sync::EveryNBeats>(&mode)) {
        beatCounter += 1;
        if (beatCounter < every->n)
            return false;
        beatCounter = 0;
        return true;
    }
    if (std::holds_alternative<beat_sync::EveryBeat>(mode))
        return true;
    return beatInBar == 1;
}

}  // namespace velumbra
