#pragma once
// The rules of the fixture icons on the top-down stage, apart from any widget: the symbol of
// each category, the icon's live colour, the selection a click leaves and where a drag ends.

#include "model/fixture_category.h"
#include "model/fixture_position.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <set>
#include <string>

namespace velumbra {

struct FixtureVisualizationState;

namespace FixtureIconRules {

// A drag starts once the pointer has moved this far; anything shorter is a click.
inline constexpr double dragThreshold = 10.0;

QString symbolName(FixtureCategory category);
// The live colour: grey at 50 % when disabled, grey without a state, else by category.
QColor displayColor(bool isEnabled, FixtureCategory category, const FixtureVisualizationState* state);
bool isDrag(QPointF translation);
// The selection after a click in editing mode: only this fixture, or (extend) toggled.
std::set<std::string> selectionAfterClick(const std::set<std::string>& selection, const std::string& fixtureId,
                                          bool extend);
// `start` with x and y moved by `translation` (points) on a stage of `stageSize`, clamped to
// 0...1; none on a stage without width or height, where the fractions have no meaning.
std::optional<FixturePosition> dragEndPosition(const FixturePosition& start, QPointF translation, QSizeF stageSize);

}  // namespace FixtureIconRules
}  // namespace velumbra
