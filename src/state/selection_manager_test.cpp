/*
 * Checks the selection and navigation rules by driving a manager through a sequence of calls and
 * reading its state back. Within a test the steps build on each other, so moving or removing one
 * changes what later expectations see. No editor is marked dirty and no guard is set, so every
 * navigation change goes through at once. Time moves only when a test advances the manual
 * scheduler.
 */
#include "state/selection_manager.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

class SelectionManagerTest : public ::testing::Test {
protected:
    // Declared before the manager because members are built in declaration order and the manager
    // takes this pointer. The test keeps its own share so it can move the clock.
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    SelectionManager selection{scheduler};
};

TEST_F(SelectionManagerTest, AFixtureClickClearsElementsAndOpensTheInspector) {
    selection.selectElement("e1", false);
    EXPECT_EQ(selection.activeLevelTwo(), LevelTwoContent::elementInspector());
    EXPECT_EQ(selection.activeSection(), std::nullopt);  // elements never change the section

    selection.selectFixture("f1", false);
    EXPECT_TRUE(selection.selectedElementIds().empty());
    EXPECT_EQ(selection.selectedFixtureIds(), SelectionManager::IdSet{"f1"});
    EXPECT_EQ(selection.activeSection(), SidebarSection::fixtures);
    EXPECT_EQ(selection.activeLevelTwo(), LevelTwoContent::fixtureInspector());

    // An additive click never navigates: deselecting the only fixture keeps the inspector.
    selection.selectFixture("f1", true);
    EXPECT_TRUE(selection.selectedFixtureIds().empty());
    EXPECT_EQ(selection.activeLevelTwo(), LevelTwoContent::fixtureInspector());
    // The selection is empty here, so each additive click finds its id absent and adds it.
    selection.selectFixture("f2", true);
    selection.selectFixture("f3", true);
    EXPECT_EQ(selection.selectedFixtureIds(), (SelectionManager::IdSet{"f2", "f3"}));
}

TEST_F(SelectionManagerTest, ClearingClosesOnlyItsOwnInspector) {
    selection.selectElement("e1", false);
    selection.selectFixture(std::nullopt, false);  // closes the fixture inspector only
    EXPECT_EQ(selection.activeLevelTwo(), LevelTwoContent::elementInspector());
    // selectFixture clears the element ids before it looks at the fixture id, so they go even when
    // that is null.
    EXPECT_TRUE(selection.selectedElementIds().empty());

    selection.openLevelTwo(LevelTwoContent::sceneEditor("p1"));
    selection.selectFixtures({});  // an empty set changes nothing else
    EXPECT_EQ(selection.activeLevelTwo(), LevelTwoContent::sceneEditor("p1"));
    selection.clearSelection();  // a scene editor stays open
    EXPECT_EQ(selection.activeLevelTwo(), LevelTwoContent::sceneEditor("p1"));
    // The id takes part in the comparison; mayLeaveEditor relies on this to see a move from p1 to
    // p2 as leaving the editor.
    EXPECT_NE(LevelTwoContent::sceneEditor("p1"), LevelTwoContent::sceneEditor("p2"));

    selection.selectElement("e2", false);
    selection.clearElementSelection();
    EXPECT_EQ(selection.activeLevelTwo(), std::nullopt);
}

TEST_F(SelectionManagerTest, SectionsAndControlModes) {
    selection.toggleSection(SidebarSection::scenes);
    selection.setSceneListCollapsed(true);
    selection.openLevelTwo(LevelTwoContent::sceneEditor());
    selection.toggleSection(SidebarSection::scenes);  // closes drawer and panel, expands the list
    EXPECT_EQ(selection.activeSection(), std::nullopt);
    EXPECT_EQ(selection.activeLevelTwo(), std::nullopt);
    EXPECT_FALSE(selection.isSceneListCollapsed());

    selection.toggleSection(SidebarSection::fixtures);
    // Set after the toggle, because opening fixtures expands the list and would undo it.
    selection.setSceneListCollapsed(true);
    selection.toggleSection(SidebarSection::scenes);  // opening scenes keeps the collapse
    EXPECT_TRUE(selection.isScenesOpen());
    EXPECT_TRUE(selection.isSceneListCollapsed());

    // Leaves no section open, so the next toggle opens fixtures.
    selection.setScenesOpen(false);
    selection.toggleSection(SidebarSection::fixtures);
    selection.setCuesOpen(false);  // another section is open: nothing changes
    EXPECT_EQ(selection.activeSection(), SidebarSection::fixtures);

    // The mode is already console, but the virtual console section is not open, so this opens it
    // instead of closing it.
    selection.toggleControlMode(ControlMode::console);
    EXPECT_EQ(selection.activeSection(), SidebarSection::virtualConsole);
    selection.toggleControlMode(ControlMode::midi);  // switches the mode, keeps the section
    EXPECT_EQ(selection.controlMode(), ControlMode::midi);
    EXPECT_EQ(selection.activeSection(), SidebarSection::virtualConsole);
    selection.toggleControlMode(ControlMode::midi);  // the same mode again closes it
    EXPECT_EQ(selection.activeSection(), std::nullopt);

    EXPECT_EQ(controlModeFromRawValue("midi"), ControlMode::midi);
    EXPECT_EQ(controlModeFromRawValue("MIDI"), std::nullopt);
}

TEST_F(SelectionManagerTest, AssistantTargetsFlashForOneAndAHalfSeconds) {
    int changes = 0;
    QObject::connect(&selection, &SelectionManager::changed, [&] { ++changes; });
    selection.flashAITargets({"a"});
    selection.flashAITargets({"b"});  // does not cancel the first clearing
    EXPECT_EQ(selection.aiTargetedFixtureIds(), SelectionManager::IdSet{"b"});
    // Both flashes were scheduled at the same clock time, so neither clearing is due yet at 1.49
    // s; the next step brings the total to 1.5 s.
    scheduler->advance(1.49);
    EXPECT_FALSE(selection.aiTargetedFixtureIds().empty());
    scheduler->advance(0.01);
    EXPECT_TRUE(selection.aiTargetedFixtureIds().empty());
    // Three signals: the set becomes a, then b, then empty. The second clearing finds the set
    // already empty and emits nothing.
    EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace velumbra
