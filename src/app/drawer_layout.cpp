/*
 * Decides which columns the window shows and how wide each one is, as plain functions of their
 * arguments with no stored state. The predicates read a Navigation value, and the width functions
 * build on them, with 0 standing for a hidden column. fitColumns then takes the wished widths and
 * shrinks or folds columns in a fixed order until the stage has its floor, or nothing is left to
 * give.
 */
#include "app/drawer_layout.h"

#include <algorithm>
#include <cmath>

namespace velumbra::DrawerLayout {

bool isVirtualConsoleSection(const Navigation& n) {
    return n.section == SidebarSection::virtualConsole;
}

bool isTimelineSection(const Navigation& n) {
    return n.section == SidebarSection::timeline;
}

// The console section needs both the console control mode and its edit mode; any other chosen
// section is visible at once.
bool isLevelOneVisible(const Navigation& n) {
    if (!n.section)
        return false;
    if (*n.section == SidebarSection::virtualConsole)
        return n.controlMode == ControlMode::console && n.consoleEditMode;
    return true;
}

bool isLevelOneCollapsed(const Navigation& n) {
    return n.section == SidebarSection::scenes && n.sceneListCollapsed;
}

// The fixture inspector is a second-level case but takes no column, so it is excluded here and has
// its own test below.
bool isLevelTwoVisible(const Navigation& n) {
    return n.levelTwo && !n.levelTwo->isFixtureInspector();
}

bool isFixtureInspectorActive(const Navigation& n) {
    return n.levelTwo && n.levelTwo->isFixtureInspector();
}

bool isSceneEditorActive(const Navigation& n) {
    return n.levelTwo && std::holds_alternative<LevelTwoContent::SceneEditor>(n.levelTwo->value);
}

bool isSemanticTestDetailActive(const Navigation& n) {
    return n.levelTwo && std::holds_alternative<LevelTwoContent::SemanticTestDetail>(n.levelTwo->value);
}

double levelTwoWidth(const Navigation& n) {
    if (!isLevelTwoVisible(n))
        return 0;
    return isSceneEditorActive(n) ? l2SceneEditorWidth : l2DefaultWidth;
}

// Only the scene editor can narrow; for the other cases the minimum equals the normal width, so
// fitColumns takes nothing from them until its last step.
double levelTwoMinWidth(const Navigation& n) {
    if (!isLevelTwoVisible(n))
        return 0;
    return isSceneEditorActive(n) ? l2SceneEditorMinWidth : l2DefaultWidth;
}

bool isLevelOneFoldable(const Navigation& n) {
    // The list folds to make room for the editor beside it; on its own it keeps its header
    // ("+") and lets the assistant narrow instead.
    return n.section == SidebarSection::scenes && isLevelTwoVisible(n);
}

// Columns yield in order: the assistant to its usual minimum, the list, then the second level.
// Only if that is not enough does the list fold, the assistant drop to its floor, and then the
// assistant fold.
Columns fitColumns(const ColumnRequest& r) {
    Columns c;
    c.levelOne = r.levelOne;
    c.levelTwo = r.levelTwo;
    c.assistant = r.assistant;
    // The rail's divider and one for each column.
    const double available = r.width - railWidth - 1 - dividerBudget;
    double over = c.levelOne + c.levelTwo + c.assistant + r.stageFloor - available;
    // Takes what is missing from one column without going below least. With over at 169, a column
    // of 520 and a least of 340 becomes 351, and over falls to 0.
    const auto yield = [&over](double& column, double least) {
        if (over <= 0 || column <= least)
            return;
        const double cut = std::min(over, column - least);
        column -= cut;
        over -= cut;
    };
    if (c.assistant > 0)
        yield(c.assistant, std::max(assistantPanelMinWidth(c.levelTwo > 0), r.assistantFloor));
    // The inner min keeps a list that is already narrower than l1MinWidth at its own width.
    if (c.levelOne > l1CollapsedWidth)
        yield(c.levelOne, std::min(l1MinWidth, c.levelOne));
    yield(c.levelTwo, std::min(r.levelTwoMin, c.levelTwo));
    if (over > 0 && r.levelOneFoldable && r.levelOne > l1CollapsedWidth) {
        // Folded, the others get back what they gave beyond what is still missing.
        ColumnRequest folded = r;
        folded.levelOne = l1CollapsedWidth;
        // Clearing the flag ends the recursion: each kind of fold can happen once. The call starts
        // from the requested widths, not the ones already cut.
        folded.levelOneFoldable = false;
        Columns result = fitColumns(folded);
        result.levelOneFolded = true;
        return result;
    }
    if (c.assistant > assistantStripWidth)
        yield(c.assistant, std::min(r.assistantFloor, c.assistant));
    if (over > 0 && r.assistantFoldable && r.assistant > assistantStripWidth) {
        ColumnRequest folded = r;
        folded.assistant = assistantStripWidth;
        folded.assistantFoldable = false;
        Columns result = fitColumns(folded);
        result.assistantFolded = true;
        return result;
    }
    // Out of columns to fold: the stage goes under its floor, then the rest gives.
    double stage = r.stageFloor;
    // Only lowers what is still missing; the real stage width is whatever remains below, and not
    // less than 0.
    yield(stage, 0);
    yield(c.assistant, 0);
    yield(c.levelTwo, 0);
    c.stage = std::max(0.0, available - (c.levelOne + c.levelTwo + c.assistant));
    return c;
}

// The reverse of fitColumns: the window width at which these columns fit, with the second level at
// its minimum.
double roomyWidth(const Navigation& n, double levelOne, bool levelTwoShown, double assistant, double stageFloor) {
    const double levelTwo = levelTwoShown ? levelTwoMinWidth(n) : 0;
    return railWidth + 1 + levelOne + levelTwo + assistant + stageFloor + dividerBudget;
}

double levelOneMaxWidth(double width, double levelTwo, bool assistantShown) {
    const double assistant = assistantShown ? assistantPanelMinWidth(levelTwo > 0) : 0;
    const double available = width - (levelTwo + railWidth + assistant + stageMinWidth + dividerBudget);
    // l1MinWidth is applied last, so it wins even when the window has less room than that.
    return std::max(l1MinWidth, std::min(available, l1MaxWidth));
}

double assistantPanelMinWidth(bool levelTwoShown) {
    return levelTwoShown ? 380 : 520;
}

double assistantPanelWidth(double width, double levelOne, double levelTwo) {
    const double remaining = std::max(0.0, width - (railWidth + levelOne + levelTwo));
    const bool withLevelTwo = levelTwo > 0;
    const double reserve = withLevelTwo ? 360 : 460;
    const double base = assistantPanelMinWidth(withLevelTwo);
    const double share = withLevelTwo ? 0.34 : 0.42;
    const double cap = withLevelTwo ? 560 : 720;
    // Without a second level, a remaining 1,500 gives 630 (42 percent), 1,200 gives the base of
    // 520, and 800 gives only 360.
    return std::min(std::max(remaining - reserve, 360.0), std::min(std::max(base, remaining * share), cap));
}

double assistantColumnWidth(double width, double levelOne, double levelTwo) {
    // Raises such a 360 back to 520, or to 380 beside a second level.
    return std::max(assistantPanelMinWidth(levelTwo > 0), assistantPanelWidth(width, levelOne, levelTwo));
}

double effectiveWidth(double committedWidth, std::optional<double> liveWidth, double minWidth, double maxWidth) {
    // A live width from a drag replaces the committed one. The maximum is applied last, so a
    // committed 600 with a maximum of 480 gives 480.
    return std::min(std::max(minWidth, liveWidth.value_or(committedWidth)), maxWidth);
}

double dragWidth(double startWidth, double translation, double minWidth, double maxWidth) {
    // Rounds after limiting, so a drag from 280 by 3.4 gives 283.
    return std::round(std::min(std::max(minWidth, startWidth + translation), maxWidth));
}

}  // namespace velumbra::DrawerLayout
