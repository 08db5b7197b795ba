/*
 * Checks the drawer's width rules against tables of hand-worked numbers, then the widget that
 * applies them during a drag. The width functions keep no state, so a row holds the inputs and the
 * exact result, and a failure prints the inputs or the row's label. The fitting and roomy-width
 * tests share one sum: 52 points go to the rail and four dividers, and the columns divide the
 * rest. The last test drives one region through a whole drag, where order matters: bounds first,
 * then changes, then the end that commits.
 */
#include "app/drawer_layout.h"
#include "app/resizable_l1_region.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velumbra {
namespace drawer_layout_test {

using namespace DrawerLayout;

// The maximum is what the window has left after the other regions, held between 220 and 480. The
// fixed part is rail 48, stage 320 and dividers 3, or 371. An assistant alone adds 520, giving the
// 891 in the rows; beside a second level it adds only 380. So 1500 with a 640 editor and no
// assistant leaves 1500 - 640 - 371 = 489, cut to 480.
TEST(DrawerLayoutTest, LevelOneMaximumLeavesRoomForTheRestAndNeverGoesBelowTheMinimum) {
    struct Case {
        double width, levelTwo;
        bool assistant;
        double expected;
    };
    for (const Case c : {
             Case{1000, 0, true, 220},     // 1000 - 891 = 109: the floor wins
             Case{1600, 0, true, 480},     // 1600 - 891 = 709: the ceiling
             Case{1300, 0, true, 409},     // 1300 - 891
             Case{1000, 0, false, 480},    // 1000 - 371 = 629
             Case{1300, 360, true, 220},   // 1300 - (360 + 48 + 380 + 320 + 3) = 189
             Case{1600, 360, true, 480},   // 489
             Case{1500, 640, false, 480},  // 489
             Case{1200, 640, false, 220},  // 189
         })
        EXPECT_EQ(levelOneMaxWidth(c.width, c.levelTwo, c.assistant), c.expected)
            << c.width << " " << c.levelTwo << " " << c.assistant;
}

// In the rows, r is the window less the rail and both drawer levels: 1600 - 48 - 280 - 360 = 912.
// The panel figure may fall below the column's minimum, and the column figure is that panel raised
// to 520 without a second level or 380 beside one. Only the first and last rows show the two
// apart.
TEST(DrawerLayoutTest, AssistantWidthFollowsTheRoomLeft) {
    struct Case {
        double width, levelOne, levelTwo;
        double panel, column;
    };
    for (const Case c : {
             // 1,000 points, drawer at 280, no second level: r = 672 -> min(360, 520) = 360, drawn 520.
             Case{1000, 280, 0, 360, 520},
             Case{2400, 0, 0, 720, 720},       // r = 2352: the share is capped at 720
             Case{1600, 280, 360, 380, 380},   // r = 912: min(552, max(380, 310.08))
             Case{1800, 40, 0, 719.04, 719.04},  // r = 1712: 1712 x 0.42
             Case{300, 280, 360, 360, 380},    // r < 0 counts as 0
         }) {
        // Compared with a tolerance because a share such as 1712 x 0.42 has no exact binary value;
        // the whole-number tables elsewhere compare exactly.
        EXPECT_NEAR(assistantPanelWidth(c.width, c.levelOne, c.levelTwo), c.panel, 1e-9) << c.width;
        EXPECT_NEAR(assistantColumnWidth(c.width, c.levelOne, c.levelTwo), c.column, 1e-9) << c.width;
    }
}

// Each row stops the yielding at a different step. At 1440 the room is 1388 and the columns ask
// for 220 + 640 + 380 + 320 = 1560; the list and the assistant are already at their minimum, so
// the editor gives the missing 172 and ends at 468. At 900 the room is 848: the editor's drop to
// 460 is not enough, the list folds from 220 to 40, and the 28 points left over return to the
// editor as 488.
TEST(DrawerLayoutTest, ColumnsYieldInTurnSoThatTheStageKeepsItsFloor) {
    // A request row gives eight values and leaves out the ninth, assistantFloor, which keeps its
    // default of 340. That floor decides the 1200 row: 40 + 460 + 340 + 320 = 1160 is 12 more than
    // the room of 1148, so the assistant folds to 28 instead of narrowing. A field inserted in the
    // middle of ColumnRequest or Columns would shift the meaning of these rows.
    struct Case {
        const char* what;
        ColumnRequest request;
        Columns expected;
    };
    // The room for the columns is the width less the rail and four dividers (52). Requests:
    // width, first level, foldable, second level, its least, assistant, assistant foldable,
    // the stage's floor.
    const std::vector<Case> cases = {
        {"1440, editor and assistant: the editor narrows for the stage", {1440, 220, true, 640, 460, 380, true, 320},
         {220, false, 468, 380, false, 320}},
        {"900, editor: the list folds, the editor takes the rest", {900, 220, true, 640, 460, 0, false, 320},
         {40, true, 488, 0, false, 320}},
        {"900, editor and assistant: the list folds, then the assistant", {900, 220, true, 640, 460, 380, true, 320},
         {40, true, 460, 28, true, 320}},
        {"900, editor and an assistant that cannot fold: only then the stage goes under",
         {900, 220, true, 640, 460, 380, false, 320}, {40, true, 460, 340, false, 8}},
        {"1200, editor and assistant: folded, the editor gets back what it gave",
         {1200, 220, true, 640, 460, 380, true, 320}, {40, true, 640, 28, true, 440}},
        {"900, a list that cannot fold: the assistant folds, the stage gives the rest",
         {900, 220, false, 360, 360, 380, true, 320}, {220, false, 360, 28, true, 240}},
        {"900, the scenes list with the assistant alone: the list folds", {900, 280, true, 0, 0, 520, true, 320},
         {40, true, 0, 488, false, 320}},
        {"900, a stage that needs 480: the assistant narrows", {900, 0, false, 0, 0, 520, true, 480},
         {0, false, 0, 368, false, 480}},
        {"900, a stage that needs 480 and a drawer: the assistant folds", {900, 280, false, 0, 0, 520, true, 480},
         {280, false, 0, 28, true, 540}},
        {"1600: room for all", {1600, 280, true, 360, 360, 380, true, 320}, {280, false, 360, 380, false, 528}},
    };
    for (const Case& c : cases) {
        // The folded flags are checked beside the widths because a width of 40 or 28 alone does
        // not tell whether the column was folded to make room.
        const Columns got = fitColumns(c.request);
        EXPECT_EQ(got.levelOne, c.expected.levelOne) << c.what;
        EXPECT_EQ(got.levelOneFolded, c.expected.levelOneFolded) << c.what;
        EXPECT_EQ(got.levelTwo, c.expected.levelTwo) << c.what;
        EXPECT_EQ(got.assistant, c.expected.assistant) << c.what;
        EXPECT_EQ(got.assistantFolded, c.expected.assistantFolded) << c.what;
        EXPECT_EQ(got.stage, c.expected.stage) << c.what;
        // Holds the table to the window as well: a row whose expected widths add up to more than
        // the room would fail here even if fitColumns returned exactly those widths.
        EXPECT_LE(got.levelOne + got.levelTwo + got.assistant + got.stage, c.request.width - 52) << c.what;
    }
}

// Unlike fitColumns, which starts from a given window, this asks for the window that needs no
// folding. The first level and the assistant count at the width passed in, while the second level
// counts at its least.
TEST(DrawerLayoutTest, TheRoomyWidthHoldsEveryShownRegionUnfoldedBesideTheStagesFloor) {
    Navigation editor;
    editor.section = SidebarSection::scenes;
    editor.levelTwo = LevelTwoContent::sceneEditor();
    // A second-level view that does not narrow, so it counts with its full 360 where the scene
    // editor counts with 460 of its 640.
    Navigation semantic;
    semantic.section = SidebarSection::semanticTest;
    semantic.levelTwo = LevelTwoContent::semanticTestDetail("vireo-wash-19");
    // Rail and its divider 49, dividers 3: 52 around the columns; the editor at its least.
    EXPECT_EQ(roomyWidth(Navigation{}, 0, false, 0), 52 + 320);
    EXPECT_EQ(roomyWidth(Navigation{}, 0, false, 520), 52 + 520 + 320);
    EXPECT_EQ(roomyWidth(editor, 280, true, 380), 52 + 280 + 460 + 380 + 320);
    // The 40 stands for a first level the user has folded: it counts as its strip and is not
    // widened back to 220.
    EXPECT_EQ(roomyWidth(editor, 40, true, 0), 52 + 40 + 460 + 320);
    EXPECT_EQ(roomyWidth(semantic, 280, true, 380), 52 + 280 + 360 + 380 + 320);
    // A stage floor passed by the caller replaces the default 320.
    EXPECT_EQ(roomyWidth(Navigation{}, 220, false, 0, 480), 52 + 220 + 480);
}

// The order of the two steps shows at the edges: 280 - 100 = 180 becomes 220, and 280 + 300 = 580
// becomes 480. For halves, 282.5 gives 283 and 277.5 gives 278, so rounding goes away from zero
// and not away from the start width. In the last row 280.4 stays below the fractional maximum and
// rounds down to 280.
TEST(DrawerLayoutTest, DragWidthsAreClampedThenRounded) {
    struct Case {
        double start, translation, min, max, expected;
    };
    for (const Case c : {
             Case{280, 3.4, 220, 480, 283},
             Case{280, 3.45, 220, 480, 283},
             Case{280, 2.5, 220, 480, 283},  // a half rounds away from zero
             Case{280, -2.5, 220, 480, 278},
             Case{280, -100, 220, 480, 220},
             Case{280, 300, 220, 480, 480},
             Case{280, 0.4, 220, 300.6, 280},
         })
        EXPECT_EQ(dragWidth(c.start, c.translation, c.min, c.max), c.expected) << c.translation;
    EXPECT_EQ(effectiveWidth(600, std::nullopt, 220, 480), 480);  // a stored 600 shows as 480
    EXPECT_EQ(effectiveWidth(100, std::nullopt, 220, 480), 220);
    EXPECT_EQ(effectiveWidth(300, 250.0, 220, 480), 250);         // the live width wins
}

// Builds a navigation state from the parts a row cares about. The defaults mean console mode, not
// editing and list not collapsed, so a row names a flag only when it departs from them or must be
// set to reach a later argument.
Navigation nav(std::optional<SidebarSection> section, std::optional<LevelTwoContent> levelTwo = std::nullopt,
               ControlMode mode = ControlMode::console, bool editing = false, bool collapsed = false) {
    Navigation n;
    n.section = section;
    n.levelTwo = std::move(levelTwo);
    n.controlMode = mode;
    n.consoleEditMode = editing;
    n.sceneListCollapsed = collapsed;
    return n;
}

// The rows pair states that differ in one input. The collapse flag takes effect for scenes but not
// for cues, and the console section opens only with both console mode and editing. The fixture
// inspector is second-level content, yet its row expects no second-level region and a width of 0,
// because it takes no column.
TEST(DrawerLayoutTest, RegionsFollowTheNavigation) {
    struct Case {
        const char* what;
        Navigation n;
        bool levelOne, collapsed, levelTwo, inspector;
        double levelTwoWidth;
    };
    const auto editor = LevelTwoContent::sceneEditor("p1");
    const std::vector<Case> cases = {
        {"nothing", nav(std::nullopt), false, false, false, false, 0},
        {"scenes", nav(SidebarSection::scenes), true, false, false, false, 0},
        {"scenes collapsed", nav(SidebarSection::scenes, std::nullopt, ControlMode::console, false, true), true, true, false, false, 0},
        {"cues ignore collapse", nav(SidebarSection::cues, std::nullopt, ControlMode::console, false, true), true, false, false, false, 0},
        {"stage builder", nav(SidebarSection::stageBuilder), true, false, false, false, 0},
        {"console, not editing", nav(SidebarSection::virtualConsole), false, false, false, false, 0},
        {"console editing", nav(SidebarSection::virtualConsole, std::nullopt, ControlMode::console, true), true, false, false, false, 0},
        {"console in MIDI mode", nav(SidebarSection::virtualConsole, std::nullopt, ControlMode::midi, true), false, false, false, false, 0},
        {"scene editor", nav(std::nullopt, editor), false, false, true, false, 640},
        {"element inspector", nav(std::nullopt, LevelTwoContent::elementInspector()), false, false, true, false, 360},
        {"fixture inspector", nav(SidebarSection::fixtures, LevelTwoContent::fixtureInspector()), true, false, false, true, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isLevelOneVisible(c.n), c.levelOne) << c.what;
        EXPECT_EQ(isLevelOneCollapsed(c.n), c.collapsed) << c.what;
        EXPECT_EQ(isLevelTwoVisible(c.n), c.levelTwo) << c.what;
        EXPECT_EQ(isFixtureInspectorActive(c.n), c.inspector) << c.what;
        EXPECT_EQ(levelTwoWidth(c.n), c.levelTwoWidth) << c.what;
    }
}

// Raw values match by exact case, and each section must survive the trip to its raw value and
// back.
TEST(DrawerLayoutTest, SectionsAndLevelTwoValuesCompareAsNamed) {
    EXPECT_EQ(sidebarSectionFromRawValue("scenes"), SidebarSection::scenes);
    EXPECT_EQ(sidebarSectionFromRawValue("Scenes"), std::nullopt);
    for (SidebarSection section : allSidebarSections())
        EXPECT_EQ(sidebarSectionFromRawValue(rawValue(section)), section);
    // Fails when a section is added or removed, a prompt to revisit the tables above.
    EXPECT_EQ(allSidebarSections().size(), 9u);
    // The editor is identified by its program's id alone.
    EXPECT_EQ(LevelTwoContent::sceneEditor("p1"), LevelTwoContent::sceneEditor("p1"));
    // An editor without a program id is a value of its own and does not match one with an id.
    EXPECT_NE(LevelTwoContent::sceneEditor(), LevelTwoContent::sceneEditor("p1"));
    EXPECT_NE(LevelTwoContent::fixtureInspector(), LevelTwoContent::elementInspector());
}

// The region reads its stored width through the first callback and reports a finished drag through
// the second. The commit callback here only records, so stored stays at 280 until the test changes
// it.
TEST(ResizableL1RegionTest, DragFollowsThePointerAndCommitsOnceAtTheEnd) {
    double stored = 280;
    std::vector<double> commits;
    ResizableL1Region region([&] { return stored; }, [&](double width) { commits.push_back(width); });
    region.setBounds(220, 480);
    // Attached after the bounds are set, so that the count covers the drag alone.
    QSignalSpy changes(&region, &ResizableL1Region::widthChanged);

    // The translation is measured from where the drag began, not from the previous change: 3.4 and
    // then 3.45 give 283 both times, not 286.
    region.dragChanged(3.4);
    EXPECT_EQ(region.liveWidth(), 283.0);
    EXPECT_EQ(region.effectiveWidth(), 283.0);
    region.dragChanged(3.45);  // the same whole point: nothing changes
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(commits.empty());  // nothing is written while dragging
    // The window shrinks during the drag: the maximum of this change applies.
    region.setBounds(220, 250);
    // The start is still 280, so the drag asks for 320 and the new maximum holds it at 250.
    region.dragChanged(40);
    EXPECT_EQ(region.liveWidth(), 250.0);
    region.dragEnded();
    EXPECT_EQ(commits, std::vector<double>{250});
    EXPECT_FALSE(region.liveWidth());
    EXPECT_FALSE(region.dragStartWidth());

    // A drag that ends without a change writes nothing.
    region.dragEnded();
    EXPECT_EQ(commits.size(), 1u);
    // A stored width beyond the bounds is shown clamped and not rewritten.
    stored = 600;
    region.setBounds(220, 480);
    EXPECT_EQ(region.effectiveWidth(), 480.0);
    EXPECT_EQ(commits.size(), 1u);
}

}  // namespace drawer_layout_test
}  // namespace velumbra
