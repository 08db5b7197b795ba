#pragma once
// What the DMX side needs of the application state, declared here so that the engine does not
// depend on it; the application state implements it.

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
};

}  // namespace velumbra
