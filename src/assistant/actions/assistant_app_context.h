#pragma once
// What the assistant's edit actions reach of the running application. The application state
// implements it (state/ sits above this folder); the applier holds it weakly, so a state that
// is gone reads as "App state unavailable" or a skipped check. Main thread only.

#include "model/fixture_position.h"
#include "model/patched_fixture.h"
#include "model/simd3.h"
#include "show/console/virtual_console_layout.h"
#include "show/programs/model/scene_config.h"
#include "show/programs/model/scene_program_catalog.h"
#include "show/scenes/fixture_provider.h"
#include "stage/layout/stage_editing_context.h"
#include "stage/layout/stage_layout.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

// The current show as the edit actions read it.
struct AssistantShowInfo {
    std::string name;
    bool nameIsAuto = false;  // an absent flag reads as false
    // Entries of the rig template's universe plan; an absent or empty plan counts as four.
    std::int64_t universeCount = 4;
};

class AssistantAppContext {
public:
    virtual ~AssistantAppContext() = default;

    // The patched fixtures (by start address), the stored profiles (no mode applied), groups.
    virtual const FixtureProvider& fixtureProvider() const = 0;
    // A stored profile through a mode, or null when unknown. The state hands out the library's
    // one shared value per (profile, mode); this default applies the mode to a fresh copy.
    virtual std::shared_ptr<const FixtureProfile> effectiveProfile(const std::string& profileId,
                                                                   const std::optional<std::string>& modeId) const {
        const auto& stored = fixtureProvider().profiles();
        const auto it = stored.find(profileId);
        return it == stored.end() ? nullptr : std::make_shared<const FixtureProfile>(it->second.applyingMode(modeId));
    }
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

    // ---- the show
    // May the signed-in user edit the current show? (Yes with no current show.)
    virtual bool canEditCurrentShow() const = 0;
    virtual std::optional<AssistantShowInfo> currentShow() const = 0;
    // Names the show on screen at once (marked as chosen), then in its document.
    virtual void renameCurrentShowFromAI(const std::string& name) = 0;

    // ---- fixtures (each write is saved, tracked for upload and the list refreshed)
    virtual std::int64_t nextAvailableAddress(std::int64_t channelCount, std::int64_t universe) const = 0;
    virtual PatchedFixturePtr addFixture(const std::string& name, const std::string& profileId,
                                         std::int64_t address, const std::optional<std::string>& modeId,
                                         std::int64_t universe) = 0;
    // Zeroes its channels on the old universe; the address stays.
    virtual void changeFixtureUniverse(const std::string& fixtureId, std::int64_t universe) = 0;
    // Its channels go dark; its place on the active layout is forgotten.
    virtual void removeFixture(const std::string& fixtureId) = 0;
    virtual void setFixturesEnabled(const std::vector<std::string>& fixtureIds, bool enabled) = 0;

    // ---- the stage
    // The active layout when it is a stored one; none while the shared default is active,
    // where an edit would be dropped.
    virtual std::optional<StageLayout> storedActiveLayout() const = 0;
    // Replaces the stored layout of the same id; its save and sync follow after the debounce.
    virtual void writeActiveLayout(const StageLayout& layout) = 0;
    virtual FixturePlacement resolveFixturePlacement(const std::string& fixtureId, const FixturePosition& proposed) = 0;
    virtual void setFixturePosition(const FixturePosition& position, const std::string& fixtureId) = 0;
    // Unmounts what hangs on it.
    virtual void removeStageElement(const std::string& elementId) = 0;
    virtual void mountFixture(const std::string& fixtureId, const std::string& elementId, Simd3 offset) = 0;

    // ---- the virtual console
    virtual const VirtualConsoleLayout& consoleLayout() const = 0;
    // Saves the whole console in a main-thread task; the store reports its own failures.
    virtual void saveConsole(std::vector<VCPage> pages, std::vector<VCWidget> widgets) = 0;
    // Brings the console to the front (console control mode, its sidebar section).
    virtual void showVirtualConsole() = 0;
};

}  // namespace velumbra
