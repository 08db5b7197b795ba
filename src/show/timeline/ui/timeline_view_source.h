#pragma once
// What the timeline views read of the application besides the store and the runner: the
// patched fixtures and the show's scene programs. The host fills it from the application state.

#include "model/patched_fixture.h"
#include "show/programs/model/scene_config.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace velumbra {

class AppState;

struct TimelineViewSource {
    std::function<std::vector<PatchedFixturePtr>()> fixtures;
    std::function<std::vector<SceneConfig>()> sceneConfigs;
    // Calls `changed` in `receiver`'s context, for as long as it lives, whenever the fixtures or
    // the programs change.
    std::function<void(QObject* receiver, std::function<void()> changed)> subscribe;
    // Runs what a transport press or a seek does to the stage when the application lets it (a
    // relaunch's look back); none runs it at once.
    std::function<void(std::function<void()>)> actOnStage;
    // Pauses (or resumes) the timeline when the application lets it; one a relaunch is still
    // bringing back is paused or resumed as it comes. None: the transport's own press.
    std::function<void(bool paused)> pauseOnStage;
    // While a relaunch or a show switch is bringing back a timeline that owned the stage: where
    // its playhead comes back and whether it plays on (not paused). None otherwise.
    struct Playhead {
        std::int64_t positionMs = 0;
        bool playing = false;
    };
    std::function<std::optional<Playhead>()> playheadOnItsWay;
    // Calls `changed` in `receiver`'s context whenever that may have changed.
    std::function<void(QObject* receiver, std::function<void()> changed)> observeStage;

    // The state's patched fixtures and its scene-program catalogue, followed as they change.
    static TimelineViewSource of(AppState& state);

    std::vector<PatchedFixturePtr> patchedFixtures() const { return fixtures ? fixtures() : std::vector<PatchedFixturePtr>{}; }
    std::vector<SceneConfig> programs() const { return sceneConfigs ? sceneConfigs() : std::vector<SceneConfig>{}; }
    void observe(QObject* receiver, std::function<void()> changed) const {
        if (subscribe)
            subscribe(receiver, std::move(changed));
    }
    // Program id -> name; of two programs with one id the first one's name stays.
    std::map<std::string, std::string> sceneNames() const {
        std::map<std::string, std::string> names;
        for (const auto& config : programs())
            names.emplace(config.id, config.name);
        return names;
    }
};

}  // namespace velumbra
