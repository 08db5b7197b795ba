#pragma once
// What the timeline views read of the application besides the store and the runner: the
// patched fixtures and the show's scene programs. The host fills it from the application state.

#include "model/patched_fixture.h"
#include "show/programs/model/scene_config.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velumbra {

struct TimelineViewSource {
    std::function<std::vector<PatchedFixturePtr>()> fixtures;
    std::function<std::vector<SceneConfig>()> sceneConfigs;

    std::vector<PatchedFixturePtr> patchedFixtures() const { return fixtures ? fixtures() : std::vector<PatchedFixturePtr>{}; }
    std::vector<SceneConfig> programs() const { return sceneConfigs ? sceneConfigs() : std::vector<SceneConfig>{}; }
    // Program id -> name; of two programs with one id the first one's name stays.
    std::map<std::string, std::string> sceneNames() const {
        std::map<std::string, std::string> names;
        for (const auto& config : programs())
            names.emplace(config.id, config.name);
        return names;
    }
};

}  // namespace velumbra
