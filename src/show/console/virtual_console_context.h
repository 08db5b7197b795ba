#pragma once
// What the console's dispatcher and resolver read and call of the running show. The
// application state fills it; the console holds no pointer back to it. Pointers are
// non-owning and outlive every call; an empty callback does nothing (reads give neutral
// values). Main thread only.

#include <functional>
#include <string>

namespace velumbra {

class DMXStateManager;
class FixtureManager;
class FixtureProvider;
class PatchedFixture;
class SceneProgramCatalog;

struct VirtualConsoleContext {
    DMXStateManager* dmxStateManager = nullptr;
    const FixtureManager* fixtureManager = nullptr;
    // The patched fixtures and fixture groups of the show.
    const FixtureProvider* fixtures = nullptr;
    const SceneProgramCatalog* scenePrograms = nullptr;

    std::function<void(const std::string& sceneConfigId)> activateSceneConfig;
    // The scene-program playback's speed multiplier (1 when unset) and its setter, which clamps.
    std::function<float()> speedMultiplier;
    std::function<void(float)> setSpeedMultiplier;
    std::function<void()> saveUndoState;
    std::function<void()> cueGo;
    std::function<void()> cueBack;
    std::function<void(const PatchedFixture&)> pauseScenePlaybackIfControlling;
    std::function<void()> pushCurrentStateToCloud;
    // True while a live state received from the cloud is being applied.
    std::function<bool()> isApplyingRemoteState;
    // Runs a widget's write on the stage: at once (empty), or once a relaunch's look is back.
    // `laysOver`: the write lays over what plays (blackout, the master, a position) rather than
    // taking the stage (a scene, GO, BACK), so a relaunch still waiting for a late program goes
    // on waiting for it.
    std::function<void(std::function<void()>, bool laysOver)> actOnStage;
    // Whether such writes wait: a widget moved meanwhile shows what was set on it until then.
    std::function<bool()> handWritesWaiting;
};

}  // namespace velumbra
