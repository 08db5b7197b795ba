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

double levelOneMaxWidth(double width, double levelTwo, bool assistantShown) {
    const double assistant = assistantShown ? assistantPanelMinWidth(levelTwo > 0) : 0;
    const double available = width - (levelTwo + railWidth + assistant + stageMinWidth + dividerBudget);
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
    return std::min(std::max(remaining - reserve, 360.0), std::min(std::max(base, remaining * share), cap));
}

double assistantColumnWidth(double width, double levelOne, double levelTwo) {
    return std::max(assistantPanelMinWidth(levelTwo > 0), assistantPanelWidth(width, levelOne, levelTwo));
}

double minimumWidth(bool levelOneShown, bool levelOneCollapsed, double levelTwo, bool assistantShown) {
    const double levelOne = !levelOneShown ? 0 : levelOneCollapsed ? l1CollapsedWidth : l1MinWidth;
    const double assistant = assistantShown ? assistantPanelMinWidth(levelTwo > 0) : 0;
    return railWidth + levelOne + levelTwo + stageMinWidth + assistant + dividerBudget;
}

double effectiveWidth(double committedWidth, std::optional<double> liveWidth, double minWidth, double maxWidth) {
    return std::min(std::max(minWidth, liveWidth.value_or(committedWidth)), maxWidth);
}

double dragWidth(double startWidth, double translation, double minWidth, double maxWidth) {
    return std::round(std::min(std::max(minWidth, startWidth + translation), maxWidth));
}

}  // namespace velumbra::DrawerLayout
