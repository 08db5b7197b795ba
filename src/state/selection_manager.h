#pragma once
// What the operator has selected and where the main window's navigation stands, with the rules
// that tie them together (which selection clears which, which panel a selection opens). Plain
// observable state, main thread only, nothing persisted.

#include "platform/delayed_task_scheduler.h"
#include "state/navigation.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velumbra {

class SelectionManager : public QObject {
    Q_OBJECT
public:
    using IdSet = std::set<std::string>;

    explicit SelectionManager(std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread(),
                              QObject* parent = nullptr);

    const IdSet& selectedFixtureIds() const { return selectedFixtureIds_; }
    const IdSet& selectedElementIds() const { return selectedElementIds_; }
    const IdSet& aiTargetedFixtureIds() const { return aiTargetedFixtureIds_; }
    const IdSet& hoveredFixtureIds() const { return hoveredFixtureIds_; }
    const IdSet& selectedSceneIds() const { return selectedSceneIds_; }
    const std::optional<std::string>& lastClickedSceneId() const { return lastClickedSceneId_; }
    const std::optional<SidebarSection>& activeSection() const { return activeSection_; }
    const std::optional<LevelTwoContent>& activeLevelTwo() const { return activeLevelTwo_; }
    bool isSceneEditorDirty() const { return isSceneEditorDirty_; }
    bool isSceneListCollapsed() const { return isSceneListCollapsed_; }
    ControlMode controlMode() const { return controlMode_; }
    bool preserveNavigationOnShowSwitch() const { return preserveNavigationOnShowSwitch_; }

    // Direct writes, as the views that show each field make them.
    void setSelectedFixtureIds(IdSet ids);
    void setSelectedElementIds(IdSet ids);
    void setHoveredFixtureIds(IdSet ids);
    void setSelectedSceneIds(IdSet ids);
    void setLastClickedSceneId(std::optional<std::string> id) { lastClickedSceneId_ = std::move(id); }
    void setActiveSection(std::optional<SidebarSection> section);
    void setActiveLevelTwo(std::optional<LevelTwoContent> content);
    void setSceneEditorDirty(bool dirty);
    void setSceneListCollapsed(bool collapsed);
    void setControlMode(ControlMode mode);
    void setPreserveNavigationOnShowSwitch(bool preserve) { preserveNavigationOnShowSwitch_ = preserve; }

    // Consulted before any change here would close or replace a scene editor that holds unsaved
    // edits: true lets the change go ahead now; false means the operator is being asked, and
    // `retry` makes the same change again once the edits may go. None set: every change goes ahead.
    using LeaveEditorGuard = std::function<bool(std::function<void()> retry)>;
    void setLeaveEditorGuard(LeaveEditorGuard guard) { leaveEditorGuard_ = std::move(guard); }
    // How many changes have waited for the operator's answer so far.
    std::uint64_t changesHeldForEditor() const { return changesHeldForEditor_; }
    // The same question for a change from outside the selection that would close the editor
    // (another show opened): true goes ahead now; false holds it and `retry` runs once agreed.
    bool mayCloseSceneEditor(std::function<void()> retry) { return mayLeaveEditor(std::nullopt, std::move(retry)); }
    // Runs `change` for a caller that is not the operator (the bridge): a change it makes that
    // would need the question is refused, not held. The operator is still asked; "Discard" then
    // closes the editor and nothing of the refused change is carried out later. True when
    // nothing was refused.
    bool changeUnlessHeld(const std::function<void()>& change);

    bool isScenesOpen() const { return activeSection_ == SidebarSection::scenes; }
    bool isCuesOpen() const { return activeSection_ == SidebarSection::cues; }
    bool isFixtureLibraryOpen() const { return activeSection_ == SidebarSection::fixtureLibrary; }
    void setScenesOpen(bool open) { setSectionOpen(SidebarSection::scenes, open); }
    void setCuesOpen(bool open) { setSectionOpen(SidebarSection::cues, open); }
    void setFixtureLibraryOpen(bool open) { setSectionOpen(SidebarSection::fixtureLibrary, open); }

    void selectFixture(const std::optional<std::string>& id, bool additive);
    void selectFixtures(IdSet ids);
    void selectElement(const std::optional<std::string>& id, bool additive);
    void clearElementSelection();
    void clearSelection();
    void selectScene(const std::optional<std::string>& id, bool additive);
    void clearSceneSelection();

    void toggleSection(SidebarSection section);
    void toggleScenes() { toggleSection(SidebarSection::scenes); }
    void toggleCues() { toggleSection(SidebarSection::cues); }
    void toggleFixtureLibrary() { toggleSection(SidebarSection::fixtureLibrary); }
    void toggleControlMode(ControlMode mode);
    void openLevelTwo(LevelTwoContent content);
    void closeLevelTwo();
    void closeAll();

    // Highlights the fixtures for 1.5 s; a later call does not cancel an earlier clearing.
    void flashAITargets(IdSet ids);
    void clearAITargets();

    static constexpr double aiTargetFlashSeconds = 1.5;

Q_SIGNALS:
    // Any published field changed.
    void changed();

private:
    void setSectionOpen(SidebarSection section, bool open);
    // Whether the second level may become `next` now (see setLeaveEditorGuard).
    bool mayLeaveEditor(const std::optional<LevelTwoContent>& next, std::function<void()> retry);
    void setAITargets(IdSet ids);

    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    IdSet selectedFixtureIds_;
    IdSet selectedElementIds_;
    IdSet aiTargetedFixtureIds_;
    IdSet hoveredFixtureIds_;
    IdSet selectedSceneIds_;
    std::optional<std::string> lastClickedSceneId_;
    std::optional<SidebarSection> activeSection_;
    std::optional<LevelTwoContent> activeLevelTwo_;
    bool isSceneEditorDirty_ = false;
    bool isSceneListCollapsed_ = false;
    ControlMode controlMode_ = ControlMode::console;
    bool preserveNavigationOnShowSwitch_ = false;
    LeaveEditorGuard leaveEditorGuard_;
    std::uint64_t changesHeldForEditor_ = 0;
    bool refuseHeldChanges_ = false;
};

}  // namespace velumbra
