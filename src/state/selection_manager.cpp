/*
 * Holds the selection and navigation state and emits changed() when a setter really alters a
 * field. Methods that make several writes and can replace a scene editor call mayLeaveEditor
 * before the first one, so a change held for the operator's answer leaves the state untouched and
 * its retry runs the whole method again. The dirty flag has to be cleared before that retry, or
 * the same question comes up again. A combined method signals once per altered field, so listeners
 * can see the states in between.
 */
#include "state/selection_manager.h"

#include <utility>

namespace velumbra {

const char* rawValue(ControlMode mode) {
    return mode == ControlMode::console ? "console" : "midi";
}

// Matching is exact and case-sensitive: the two strings rawValue produces are accepted, anything
// else gives nullopt.
std::optional<ControlMode> controlModeFromRawValue(const std::string& raw) {
    if (raw == "console")
        return ControlMode::console;
    if (raw == "midi")
        return ControlMode::midi;
    return std::nullopt;
}

namespace {

// Assigns and notifies only on change, like every published property.
template <typename T>
bool assign(T& field, T value) {
    // This early return also stops a listener that writes the same value back from setting off
    // changed() without end.
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

}  // namespace

SelectionManager::SelectionManager(std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent)
    : QObject(parent), scheduler_(std::move(scheduler)) {}

void SelectionManager::setSelectedFixtureIds(IdSet ids) {
    if (assign(selectedFixtureIds_, std::move(ids)))
        Q_EMIT changed();
}
void SelectionManager::setSelectedElementIds(IdSet ids) {
    if (assign(selectedElementIds_, std::move(ids)))
        Q_EMIT changed();
}
void SelectionManager::setHoveredFixtureIds(IdSet ids) {
    if (assign(hoveredFixtureIds_, std::move(ids)))
        Q_EMIT changed();
}
void SelectionManager::setSelectedSceneIds(IdSet ids) {
    if (assign(selectedSceneIds_, std::move(ids)))
        Q_EMIT changed();
}
void SelectionManager::setActiveSection(std::optional<SidebarSection> section) {
    if (assign(activeSection_, section))
        Q_EMIT changed();
}
// Lets the change pass unless a dirty scene editor is open, a guard is set and `next` differs from
// what is open. Going from editor p1 to editor p2 counts as leaving; reopening p1 does not.
bool SelectionManager::mayLeaveEditor(const std::optional<LevelTwoContent>& next, std::function<void()> retry) {
    if (!isSceneEditorDirty_ || !leaveEditorGuard_ || next == activeLevelTwo_ || !activeLevelTwo_ ||
        !std::holds_alternative<LevelTwoContent::SceneEditor>(activeLevelTwo_->value))
        return true;
    if (refuseHeldChanges_) {
        // A refused change is answered now; on "Discard" only the edits go.
        retry = [this] {
            // The answer can come after another panel has taken the editor's place, and that panel
            // must stay open.
            if (activeLevelTwo_ && std::holds_alternative<LevelTwoContent::SceneEditor>(activeLevelTwo_->value))
                closeLevelTwo();
        };
    }
    if (leaveEditorGuard_(std::move(retry)))
        return true;
    // The setters return nothing, so this count is how changeUnlessHeld learns that a change was
    // stopped.
    ++changesHeldForEditor_;
    return false;
}

// Compares the held count before and after: 4 then 5 means one change was refused, and the result
// is false. The former flag is put back rather than set to false, so a nested call does not end
// the refusal of the outer one.
bool SelectionManager::changeUnlessHeld(const std::function<void()>& change) {
    const auto held = changesHeldForEditor_;
    const bool outer = std::exchange(refuseHeldChanges_, true);
    change();
    refuseHeldChanges_ = outer;
    return changesHeldForEditor_ == held;
}

void SelectionManager::setActiveLevelTwo(std::optional<LevelTwoContent> content) {
    // The lambda keeps its own copy of the content, because the retry may run long after this call
    // has returned.
    if (!mayLeaveEditor(content, [this, content] { setActiveLevelTwo(content); }))
        return;
    if (assign(activeLevelTwo_, std::move(content)))
        Q_EMIT changed();
}
void SelectionManager::setSceneEditorDirty(bool dirty) {
    if (assign(isSceneEditorDirty_, dirty))
        Q_EMIT changed();
}
void SelectionManager::setSceneListCollapsed(bool collapsed) {
    if (assign(isSceneListCollapsed_, collapsed))
        Q_EMIT changed();
}
void SelectionManager::setControlMode(ControlMode mode) {
    if (assign(controlMode_, mode))
        Q_EMIT changed();
}

// Closing acts only when this very section is open, and the second level is left alone, unlike in
// toggleSection.
void SelectionManager::setSectionOpen(SidebarSection section, bool open) {
    if (open)
        setActiveSection(section);
    else if (activeSection_ == section)
        setActiveSection(std::nullopt);
}

void SelectionManager::selectFixture(const std::optional<std::string>& id, bool additive) {
    // Only a plain click on a fixture can replace a scene editor here: an additive click returns
    // before navigating, and a null id closes nothing but a fixture inspector.
    if (id && !additive &&
        !mayLeaveEditor(LevelTwoContent::fixtureInspector(), [this, id, additive] { selectFixture(id, additive); }))
        return;
    setSelectedElementIds({});
    if (id && additive) {
        IdSet ids = selectedFixtureIds_;
        // erase returns 0 when the id was absent, so the click toggles: from {f1, f2}, f1 leaves
        // {f2} and f3 gives {f1, f2, f3}.
        if (!ids.erase(*id))
            ids.insert(*id);
        setSelectedFixtureIds(std::move(ids));
        return;
    }
    if (id) {
        setSelectedFixtureIds({*id});
    } else {
        setSelectedFixtureIds({});
        // A null id with additive empties the selection but keeps the inspector open.
        if (additive)
            return;
    }
    if (!selectedFixtureIds_.empty()) {
        setActiveSection(SidebarSection::fixtures);
        setActiveLevelTwo(LevelTwoContent::fixtureInspector());
    } else if (activeLevelTwo_ && activeLevelTwo_->isFixtureInspector()) {
        setActiveLevelTwo(std::nullopt);
    }
}

void SelectionManager::selectFixtures(IdSet ids) {
    // An empty set opens and closes no panel below, so it needs no question.
    if (!ids.empty() && !mayLeaveEditor(LevelTwoContent::fixtureInspector(), [this, ids] { selectFixtures(ids); }))
        return;
    setSelectedFixtureIds(std::move(ids));
    if (!selectedFixtureIds_.empty()) {
        setActiveSection(SidebarSection::fixtures);
        setActiveLevelTwo(LevelTwoContent::fixtureInspector());
    }
}

// Works like selectFixture with the two selections swapped, except that the active section stays
// as it is.
void SelectionManager::selectElement(const std::optional<std::string>& id, bool additive) {
    if (id && !additive &&
        !mayLeaveEditor(LevelTwoContent::elementInspector(), [this, id, additive] { selectElement(id, additive); }))
        return;
    setSelectedFixtureIds({});
    if (id && additive) {
        IdSet ids = selectedElementIds_;
        if (!ids.erase(*id))
            ids.insert(*id);
        setSelectedElementIds(std::move(ids));
        return;
    }
    if (id) {
        setSelectedElementIds({*id});
    } else {
        setSelectedElementIds({});
        if (additive)
            return;
    }
    if (!selectedElementIds_.empty())
        setActiveLevelTwo(LevelTwoContent::elementInspector());
    else if (activeLevelTwo_ && activeLevelTwo_->isElementInspector())
        setActiveLevelTwo(std::nullopt);
}

void SelectionManager::clearElementSelection() {
    setSelectedElementIds({});
    if (activeLevelTwo_ && activeLevelTwo_->isElementInspector())
        setActiveLevelTwo(std::nullopt);
}

void SelectionManager::clearSelection() {
    setSelectedFixtureIds({});
    setSelectedElementIds({});
    // A scene editor matches neither test, so clearing the selection leaves it open and never
    // raises the question.
    if (activeLevelTwo_ && (activeLevelTwo_->isFixtureInspector() || activeLevelTwo_->isElementInspector()))
        setActiveLevelTwo(std::nullopt);
}

// Scene selection does not navigate, so the guard is not involved. A null id clears the set
// whether or not the click is additive.
void SelectionManager::selectScene(const std::optional<std::string>& id, bool additive) {
    if (!id) {
        setSelectedSceneIds({});
        return;
    }
    if (!additive) {
        setSelectedSceneIds({*id});
        return;
    }
    IdSet ids = selectedSceneIds_;
    if (!ids.erase(*id))
        ids.insert(*id);
    setSelectedSceneIds(std::move(ids));
}

void SelectionManager::clearSceneSelection() {
    setSelectedSceneIds({});
}

void SelectionManager::toggleSection(SidebarSection section) {
    // The second level closes whether the section opens or shuts, hence nullopt as the next
    // content.
    if (!mayLeaveEditor(std::nullopt, [this, section] { toggleSection(section); }))
        return;
    setActiveSection(activeSection_ == section ? std::nullopt : std::optional(section));
    setActiveLevelTwo(std::nullopt);
    // The collapse survives only if scenes is the open section afterwards. Shutting scenes leaves
    // no section open, so that expands the list too.
    if (activeSection_ != SidebarSection::scenes)
        setSceneListCollapsed(false);
}

void SelectionManager::toggleControlMode(ControlMode mode) {
    // Changing the mode while the virtual console is open keeps the second level, so an unsaved
    // edit is not at stake and the question is skipped.
    const bool switchesModeOnly = activeSection_ == SidebarSection::virtualConsole && controlMode_ != mode;
    if (!switchesModeOnly && !mayLeaveEditor(std::nullopt, [this, mode] { toggleControlMode(mode); }))
        return;
    if (activeSection_ == SidebarSection::virtualConsole) {
        if (controlMode_ == mode) {
            setActiveSection(std::nullopt);
            setActiveLevelTwo(std::nullopt);
        } else {
            setControlMode(mode);
        }
        return;
    }
    setControlMode(mode);
    setActiveSection(SidebarSection::virtualConsole);
    setActiveLevelTwo(std::nullopt);
    setSceneListCollapsed(false);
}

void SelectionManager::openLevelTwo(LevelTwoContent content) {
    setActiveLevelTwo(std::move(content));
}

void SelectionManager::closeLevelTwo() {
    setActiveLevelTwo(std::nullopt);
}

void SelectionManager::closeAll() {
    if (!mayLeaveEditor(std::nullopt, [this] { closeAll(); }))
        return;
    setActiveSection(std::nullopt);
    setActiveLevelTwo(std::nullopt);
    setSceneListCollapsed(false);
}

void SelectionManager::setAITargets(IdSet ids) {
    if (assign(aiTargetedFixtureIds_, std::move(ids)))
        Q_EMIT changed();
}

void SelectionManager::flashAITargets(IdSet ids) {
    setAITargets(std::move(ids));
    // Each flash has its own clearing. Flashing at 0 s and again at 1 s clears the second set at
    // 1.5 s, after half a second; the clearing at 2.5 s then finds nothing to change and emits no
    // signal.
    scheduler_->schedule(aiTargetFlashSeconds, this, [this] { setAITargets({}); });
}

void SelectionManager::clearAITargets() {
    setAITargets({});
}

}  // namespace velumbra
