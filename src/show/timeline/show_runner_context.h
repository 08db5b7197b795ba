#pragma once
// What the show runner needs of the application state, declared here so the timeline does not
// include the state layer; the application state fills it in. The defaults describe an
// application with no timeline, fixtures or programs.

#include "model/fixture_position.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "model/stage_configuration.h"
#include "show/programs/model/scene_config.h"
#include "show/scenes/palette.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

struct ShowTimeline;

class ShowRunnerContext {
public:
    virtual ~ShowRunnerContext() = default;

    // The timeline store's published timeline; none falls back to the default timeline.
    virtual const ShowTimeline* timeline() const { return nullptr; }
    // Deactivates the active cue list and the main scene-program playback.
    virtual void stopCueAndScenePlayback() {}
    // The patched fixtures of the current show, in the application's order.
    virtual std::vector<PatchedFixturePtr> fixtures() const { return {}; }
    virtual std::map<std::string, FixtureProfile> profiles() const { return {}; }
    virtual std::optional<SceneConfig> sceneConfig(const std::string& /*id*/) const { return std::nullopt; }
    virtual std::optional<SceneBinding> sceneBinding(const std::string& /*id*/) const { return std::nullopt; }
    // Of the active stage layout.
    virtual std::map<std::string, FixturePosition> fixturePositions() const { return {}; }
    virtual std::optional<StageConfiguration> stageConfig() const { return std::nullopt; }
    virtual PaletteCollection palettes() const { return {}; }
};

}  // namespace velumbra
