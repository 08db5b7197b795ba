#pragma once
// Joins the application's scene-program playback and cue-list playback to the DMX engine and
// to each other: a step's channel values go into the engine's target frames, its commit snaps
// or crossfades every universe, a stopped program clears its fixtures, a playthrough goes back
// to the active cue list, and the end of a queue stops the program. The application state
// installs it at every show switch; tests wire a real engine with it.

#include "dmx/engine/playback_compositor.h"
#include "show/programs/model/scene_config.h"
#include "show/scenes/live_state.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class CueListCoordinator;
class DMXEngine;
class SceneConfigPlaybackCoordinator;

namespace PlaybackEngineBinding {

// Target-only writes of one fixture's channels (offset 0 = the start address). Addresses
// outside 1...512 are dropped; a universe the engine lacks is reported once by the engine.
void writeTargets(DMXEngine& engine, int startAddress, int universe, const std::map<int, std::uint8_t>& values);
// Publishes the staged targets: a crossfade of every universe for a positive fade, else a snap.
void commit(DMXEngine& engine, double fadeSeconds);
// Stops every listed span's channels where the running crossfade has them, but for those set
// by hand (on a course of their own).
void hold(DMXEngine& engine, const std::vector<PlaybackLayerCoordinator::FixtureSpan>& spans);
// Zeroes every listed span with the engine's normal write, then snaps.
void clear(DMXEngine& engine, const std::vector<PlaybackLayerCoordinator::FixtureSpan>& spans);

struct PlaybackHooks {
    // After each commit (the owner pushes the live state; the push coalesces).
    std::function<void()> afterCommit;
    // Extra work after a playthrough report, besides the cue list (may be empty).
    std::function<void()> afterPlaythrough;
};

// Installs onApplyChannels, onCommitTransition, onHoldFade and onDeactivate on the playback, writing into
// `engine` (held weakly), and onPlaythroughComplete forwarding to `cues` while a list is
// active (`cues` may be null).
void bindPlayback(SceneConfigPlaybackCoordinator& playback, DMXEngine* engine, CueListCoordinator* cues,
                  PlaybackHooks hooks = {});

// Starts a cue's program: called with the program's id and the cue's fade override.
using ActivateForCue = std::function<void(const std::string& sceneConfigId, std::optional<std::int64_t> overrideMs)>;

// Installs the cue list's handlers: onActivateSceneConfig runs `activateForCue` and reports
// the entry fade the playback started to the cue list; onGoToBlack stops the playback;
// onCueStateChanged does nothing (the cue state reaches the cloud with the live-state push).
// A pause of the cue's program holds the cue's fade progress and wait; a stop ends the fade.
void bindCueList(CueListCoordinator& cues, SceneConfigPlaybackCoordinator& playback, ActivateForCue activateForCue);

// A copy of the program whose first step fades for the cue's override (when given).
SceneConfig programForCue(SceneConfig program, std::optional<std::int64_t> overrideMs);

// Where the playback stands, for the live-state push; none when no program is active.
std::optional<FirestoreSceneConfigState> makeSceneConfigState(const SceneConfigPlaybackCoordinator& playback);

}  // namespace PlaybackEngineBinding
}  // namespace velumbra
