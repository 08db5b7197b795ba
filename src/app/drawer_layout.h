#pragma once
// The main window's width rules, as pure functions: which drawer regions show for the
// navigation state, how wide the first-level drawer may grow, how wide the assistant column
// is, and how a drag on the drawer's edge changes its width. All widths are in points.

#include "state/navigation.h"

#include <optional>

namespace velumbra {

namespace DrawerLayout {

inline constexpr double railWidth = 48;
inline constexpr double l1CollapsedWidth = 40;
inline constexpr double l1MinWidth = 220;
inline constexpr double l1MaxWidth = 480;
inline constexpr double l1DefaultWidth = 280;
inline constexpr double l2DefaultWidth = 360;
inline constexpr double l2SceneEditorWidth = 640;
// The narrowest scene editor whose option bar and inspector still show every control.
inline constexpr double l2SceneEditorMinWidth = 460;
inline constexpr double stageMinWidth = 320;
// Budgeted for the dividers, whatever they measure.
inline constexpr double dividerBudget = 3;

inline constexpr const char* l1DrawerWidthKey = "l1DrawerWidth";

// What the regions depend on.
struct Navigation {
    std::optional<SidebarSection> section;
    std::optional<LevelTwoContent> levelTwo;
    ControlMode controlMode = ControlMode::console;
    bool consoleEditMode = false;
    bool sceneListCollapsed = false;
};

bool isVirtualConsoleSection(const Navigation& n);
bool isTimelineSection(const Navigation& n);
// A section is open; the console section only while it edits the console.
bool isLevelOneVisible(const Navigation& n);
bool isLevelOneCollapsed(const Navigation& n);
// Second-level content other than the fixture inspector, which floats over the stage instead.
bool isLevelTwoVisible(const Navigation& n);
bool isFixtureInspectorActive(const Navigation& n);
bool isSceneEditorActive(const Navigation& n);
bool isSemanticTestDetailActive(const Navigation& n);
// Width of the second-level region; 0 when it is absent.
double levelTwoWidth(const Navigation& n);

// Largest expanded drawer width in a window `width` wide; never below l1MinWidth.
double levelOneMaxWidth(double width, double levelTwoWidth, bool assistantShown);
// The assistant width for a window `width` wide, a first-level region `levelOneWidth` wide
// (0 absent, 40 collapsed, else the stored width) and the second-level width (0 absent).
double assistantPanelWidth(double width, double levelOneWidth, double levelTwoWidth);
// The assistant column's smallest width: 380 beside a second-level panel, 520 without.
double assistantPanelMinWidth(bool levelTwoShown);
// The column as drawn: never narrower than its minimum.
double assistantColumnWidth(double width, double levelOneWidth, double levelTwoWidth);
// The narrowest the assistant column gets beside other regions before they run off the edge.
inline constexpr double assistantPanelFloorWidth = 340;

// The second level's least width when the window is short of room: the scene editor narrows,
// other second-level views keep their width.
double levelTwoMinWidth(const Navigation& n);
// The first-level region may fold to its strip to make room (the scenes list can, beside a
// second level).
bool isLevelOneFoldable(const Navigation& n);

// The assistant folded to a strip beside the stage when even its floor leaves the stage too
// little room.
inline constexpr double assistantStripWidth = 28;

// What the columns ask for in a window `width` wide; each width without its divider, 0 absent.
struct ColumnRequest {
    double width = 0;
    double levelOne = 0;  // l1CollapsedWidth when folded
    bool levelOneFoldable = false;
    double levelTwo = 0;
    double levelTwoMin = 0;
    double assistant = 0;  // the column as it would be drawn (assistantColumnWidth)
    bool assistantFoldable = false;
    // The stage's own least width: stageMinWidth, or more for what it shows.
    double stageFloor = stageMinWidth;
    // The narrowest the assistant gets before it folds: its floor, or what its header needs.
    double assistantFloor = assistantPanelFloorWidth;
};
struct Columns {
    double levelOne = 0;
    bool levelOneFolded = false;  // folded to make room
    double levelTwo = 0;
    double assistant = 0;
    bool assistantFolded = false;  // folded to its strip to make room
    double stage = 0;
};
// Fits the columns into the window, the stage keeping its floor: the assistant yields down to
// its minimum, the first level down to l1MinWidth, the second level down to its least width;
// then a foldable first level folds, the assistant narrows to its floor and then folds to its
// strip. Only then does the stage go under its floor, and last the assistant and the second
// level give what is still missing, so that nothing runs off the trailing edge.
Columns fitColumns(const ColumnRequest& request);

// The width that holds every shown region without folding any: the rail, the first level as
// wide as it is (`levelOne`: 0 absent, its strip when the user folded it), the second level's
// least width, the assistant at `assistant` (0 hidden) and the stage at its floor. The window
// grows to it where the screen allows.
double roomyWidth(const Navigation& n, double levelOne, bool levelTwoShown, double assistant,
                  double stageFloor = stageMinWidth);

// The drawer's width: the live drag width, else the stored one, raised to the lower bound and
// then held to the upper one.
double effectiveWidth(double committedWidth, std::optional<double> liveWidth, double minWidth, double maxWidth);
// The width a drag `translation` points from `startWidth` asks for: clamped, then rounded to a
// whole point (halves away from zero).
double dragWidth(double startWidth, double translation, double minWidth, double maxWidth);

}  // namespace DrawerLayout

}  // namespace velumbra
