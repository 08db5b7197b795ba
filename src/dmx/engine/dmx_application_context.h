#pragma once
// What the DMX side needs of the application state, declared here so that the engine does not
// depend on it; the application state implements it.

#include <functional>
#include <memory>

namespace velumbra {

class DMXStateManager;
class FixtureProfile;
class PatchedFixture;

class DMXApplicationContext {
public:
    virtual ~DMXApplicationContext() = default;

    // The fixture's effective profile (its profile in its selected mode), shared, or null.
    virtual std::shared_ptr<const FixtureProfile> profileFor(const PatchedFixture& fixture) const = 0;
    // Before a manual change: pauses scene-program playback when it drives this fixture.
    virtual void pauseScenePlaybackIfControlling(const PatchedFixture& fixture) = 0;
    // The application's one state manager (owner of the engine), or none.
    virtual DMXStateManager* dmxStateManager() const = 0;
    // Runs a hand write on the stage: at once, or once a relaunch's look is back.
    virtual void actOnStage(std::function<void()> act) { act(); }
    // Whether hand writes wait for that: until they act, a control shows what was set on it,
    // not the stage it has yet to change.
    virtual bool handWritesWaiting() const { return false; }
};

}  // namespace velumbra
