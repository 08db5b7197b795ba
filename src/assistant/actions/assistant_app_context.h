#pragma once
// What the assistant's edit actions reach of the running application. The application state
// implements it (state/ sits above this folder); the applier holds it weakly, so a state that
// is gone reads as "App state unavailable" or a skipped check. Main thread only.

#include "show/programs/model/scene_config.h"
#include "show/programs/model/scene_program_catalog.h"
#include "show/scenes/fixture_provider.h"

#include <optional>
#include <string>

namespace velumbra {

class AssistantAppContext {
public:
    virtual ~AssistantAppContext() = default;

    // The patched fixtures (by start address), the stored profiles (no mode applied), groups.
    virtual const FixtureProvider& fixtureProvider() const = 0;
    // The current show's scene programs and their bindings as published.
    virtual const SceneProgramCatalog& sceneConfigSyncManager() const = 0;
    // The program's binding as the edit actions see it: the published one with the slots of
    // bindings saved but not yet published laid over it. None when neither exists.
    virtual std::optional<SceneBinding> sceneBinding(const std::string& sceneConfigId) const = 0;
    // Counts the binding as pending at once and saves it in a main-thread task; a failed save
    // drops it again and lands in lastSyncError.
    virtual void saveSceneBinding(const SceneBinding& binding) = 0;
    virtual std::optional<std::string> lastSyncError() const = 0;
    // Wall-clock time, seconds since 2001.
    virtual double now() const = 0;
};

}  // namespace velumbra
