/*
 * Backs the panel tests with a working editing context whose state is kept in public members, so a
 * test can set it up and read it back directly. Each edit here copies the coordinator's active
 * layout, changes the copy and hands it back with setActiveLayout, and the save follows once a
 * test advances the manual scheduler. The selection lives in two id sets that the selecting
 * methods change before emitting selectionChanged. A test that assigns a set itself must emit that
 * signal by hand.
 */
#pragma once
// The stage editing seam over a real LayoutCoordinator (manual scheduler, private INI file)
// for the panel tests, with the application's rules for element removal, unmounting and the
// element selection, and a placement check that can be told to move a fixture.

#include "platform/delayed_task_scheduler.h"
#include "platform/user_defaults.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/layout_storage.h"
#include "stage/layout/stage_editing_context.h"

#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace velumbra::stage_ui_testing {

class TestStageEditingContext : public StageEditingContext {
public:
    // A stored, active layout "L" on a 12 x 8 m stage.
    TestStageEditingContext()
        : defaults(dir.filePath("settings.ini")), storage(&defaults, std::make_shared<ManualClock>()),
          scheduler(std::make_shared<ManualDelayedTaskScheduler>()) {
        // The layout has to be in storage before loadLayouts runs, and loaded before selectLayout
        // can make it the active one.
        StageLayout layout("L", "Layout", StageConfiguration::makeDefault());
        storage.saveLayouts({layout});
        coordinator = std::make_unique<LayoutCoordinator>(nullptr, storage, scheduler);
        coordinator->loadLayouts();
        coordinator->selectLayout("L");
    }

    LayoutCoordinator& layoutCoordinator() override { return *coordinator; }
    const std::vector<PatchedFixturePtr>& fixtures() const override { return rig; }
    FixturePlacement resolveFixturePlacement(const std::string&, const FixturePosition& proposed) override {
        // Mounted fixtures are not moved even when moveTo is set. The leading false or true tells
        // whether the proposed point was replaced.
        if (proposed.mountedOnElementId || !moveTo)
            return {false, proposed.x, proposed.y};
        return {true, moveTo->first, moveTo->second};
    }
    // Records the id first, even when the layout holds no such element. Removing A from the
    // selection {A, B} leaves {B} and emits once; removing B then empties it, so
    // clearElementSelection also closes the inspector and the signal comes twice.
    void removeStageElement(const std::string& elementId) override {
        removed.push_back(elementId);
        StageLayout layout = coordinator->activeLayout();
        layout.removeElement(elementId);
        coordinator->setActiveLayout(layout);
        if (elements.erase(elementId) && elements.empty())
            clearElementSelection();
        Q_EMIT selectionChanged();
    }
    // A mount is recorded on both sides, in the element's id list and in the fixture's position,
    // so both are changed before the layout is stored once. An element that no longer exists is
    // passed over and the position is still released.
    void unmountFixture(const std::string& fixtureId) override {
        StageLayout layout = coordinator->activeLayout();
        FixturePosition position = layout.position(fixtureId);
        if (position.mountedOnElementId) {
            auto element = layout.stageElements.find(*position.mountedOnElementId);
            if (element != layout.stageElements.end()) {
                auto& ids = element->second.mountedFixtureIds;
                ids.erase(std::remove(ids.begin(), ids.end(), fixtureId), ids.end());
            }
        }
        position.mountedOnElementId.reset();
        position.mountOffset.reset();
        layout.setPosition(position, fixtureId);
        coordinator->setActiveLayout(layout);
    }
    IdSet selectedFixtureIds() const override { return fixtureSelection; }
    IdSet selectedElementIds() const override { return elements; }
    // An additive pick toggles: A on {A} gives an empty set, A on {B} gives {A, B}, and
    // inspectorOpen stays as it was. A plain pick replaces the set, and a null id empties it.
    void selectElement(const std::optional<std::string>& id, bool additive) override {
        fixtureSelection.clear();
        if (id && additive) {
            if (!elements.erase(*id))
                elements.insert(*id);
            Q_EMIT selectionChanged();
            return;
        }
        elements = id ? IdSet{*id} : IdSet{};
        inspectorOpen = !elements.empty();
        Q_EMIT selectionChanged();
    }
    void clearElementSelection() override {
        elements.clear();
        inspectorOpen = false;
        Q_EMIT selectionChanged();
    }
    bool showStageSettingsPanel() const override { return settingsPanel; }
    void setShowStageSettingsPanel(bool show) override {
        settingsPanel = show;
        Q_EMIT stageSettingsPanelChanged();
    }

    // Reads the storage and not the coordinator, so an edit shows here only after its save has
    // run. Returns a default-built layout when "L" is absent.
    StageLayout stored() {
        for (const auto& layout : storage.loadLayouts())
            if (layout.id == "L")
                return layout;
        return {};
    }
    // Adds or replaces an element in the active layout (stored at once, saved on the debounce).
    void putElement(const StageElement& element) {
        StageLayout layout = coordinator->activeLayout();
        layout.stageElements[element.id] = element;
        coordinator->setActiveLayout(layout);
    }

    // Declaration order matters: defaults opens a file inside dir, storage points to defaults, and
    // the coordinator, built from storage and scheduler, is destroyed before them.
    QTemporaryDir dir;
    UserDefaults defaults;
    LayoutStorage storage;
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler;
    std::unique_ptr<LayoutCoordinator> coordinator;
    std::vector<PatchedFixturePtr> rig;
    std::optional<std::pair<double, double>> moveTo;
    IdSet fixtureSelection;
    IdSet elements;
    bool inspectorOpen = false;
    bool settingsPanel = true;
    std::vector<std::string> removed;
};

}  // namespace velumbra::stage_ui_testing
