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
// The narrowest width that holds every shown region at its minimum: the rail, the first-level
// drawer (collapsed or at its minimum; absent when not shown), the second-level width (0
// absent), the stage and the assistant column when shown.
double minimumWidth(bool levelOneShown, bool levelOneCollapsed, double levelTwoWidth, bool assistantShown);

// The drawer's width: the live drag width, else the stored one, raised to the lower bound and
// then held to the upper one.
double effectiveWidth(double committedWidth, std::optional<double> liveWidth, double minWidth, double maxWidth);
// The width a drag `translation` points from `startWidth` asks for: clamped, then rounded to a
// whole point (halves away from zero).
double dragWidth(double startWidth, double translation, double minWidth, double maxWidth);

}  // namespace DrawerLayout

}  // namespace velumbra
