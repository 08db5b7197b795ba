/*
 * Maps a fixture's category and live state to what its icon shows, and turns pointer input into a
 * selection or a stored position. isDrag() separates a drag from a click. Stored positions are
 * fractions of the stage while translations are in the units of the stage size, so
 * dragEndPosition() converts between the two.
 */
#include "stage/layout/ui/fixture_icon_rules.h"

#include "ui/system_colors.h"
#include "stage/visualization/visualization_snapshot.h"

#include <algorithm>
#include <cmath>

namespace velumbra::FixtureIconRules {

QString symbolName(FixtureCategory category) {
    switch (category) {
    case FixtureCategory::parLight: return QStringLiteral("circle.fill");
    case FixtureCategory::movingHead: return QStringLiteral("arrow.up.circle.fill");
    case FixtureCategory::laser: return QStringLiteral("scope");
    case FixtureCategory::smokeMachine: return QStringLiteral("cloud.fill");
    case FixtureCategory::hazeMachine: return QStringLiteral("aqi.medium");
    case FixtureCategory::flameThrower: return QStringLiteral("flame.fill");
    case FixtureCategory::strobe: return QStringLiteral("bolt.fill");
    case FixtureCategory::dimmerPack: return QStringLiteral("slider.horizontal.3");
    case FixtureCategory::ledBar: return QStringLiteral("rectangle.fill");
    case FixtureCategory::spotLight: return QStringLiteral("flashlight.on.fill");
    case FixtureCategory::blinder: return QStringLiteral("sun.max.fill");
    case FixtureCategory::cycLight: return QStringLiteral("rectangle.fill");
    case FixtureCategory::effect: return QStringLiteral("sparkles");
    case FixtureCategory::profileSpot: return QStringLiteral("flashlight.on.fill");
    case FixtureCategory::other: return QStringLiteral("questionmark.circle");
    }
    // Reached for a value outside the enumerators. With no `default` above, compilers can warn
    // when a new category lacks a case.
    return QStringLiteral("questionmark.circle");
}

QColor displayColor(bool isEnabled, FixtureCategory category, const FixtureVisualizationState* state) {
    if (!isEnabled)
        return SystemColor::gray(0.5);
    if (!state)
        return SystemColor::gray();
    // Raises a channel to at least 0.3, so the colour of a lit icon never comes close to black.
    const auto atLeast = [](double value) { return std::max(value, 0.3); };
    switch (category) {
    case FixtureCategory::laser:
        if (!state->laserActive)
            return SystemColor::gray();
        return QColor::fromRgbF(float(atLeast(state->laserR / 255.0)), float(atLeast(state->laserG / 255.0)),
                                float(atLeast(state->laserB / 255.0)));
    case FixtureCategory::smokeMachine:
        return state->smokeOutput > 0.01f ? QColor(Qt::white) : SystemColor::gray();
    case FixtureCategory::hazeMachine:
        return state->hazeOutput > 0.01f ? QColor::fromRgbF(1, 1, 1, 0.8f) : SystemColor::gray();
    case FixtureCategory::flameThrower:
        return state->isEmitting() ? QColor::fromRgbF(1.0f, 0.42f, 0.1f) : SystemColor::gray();
    case FixtureCategory::strobe:
        return state->isEmitting() ? SystemColor::yellow() : SystemColor::gray();
    default: {
        if (!state->isEmitting())
            return SystemColor::gray();
        const double intensity = state->intensity;
        // At intensity 0.5 a channel of 200 gives 0.39 and is kept, while one of 50 gives 0.10 and
        // is raised to 0.3.
        return QColor::fromRgbF(float(atLeast(state->colorR / 255.0 * intensity)),
                                float(atLeast(state->colorG / 255.0 * intensity)),
                                float(atLeast(state->colorB / 255.0 * intensity)));
    }
    }
}

// Straight-line distance with the threshold included: (6, 8) is exactly 10 and already a drag.
bool isDrag(QPointF translation) { return std::hypot(translation.x(), translation.y()) >= dragThreshold; }

std::set<std::string> selectionAfterClick(const std::set<std::string>& selection, const std::string& fixtureId,
                                          bool extend) {
    if (!extend)
        return {fixtureId};
    std::set<std::string> result = selection;
    // erase() returns how many entries it removed, so 0 means the fixture was not selected and has
    // to be added.
    if (!result.erase(fixtureId))
        result.insert(fixtureId);
    return result;
}

std::optional<FixturePosition> dragEndPosition(const FixturePosition& start, QPointF translation, QSizeF stageSize) {
    const double width = stageSize.width();
    const double height = stageSize.height();
    // `!(width > 0)` also rejects NaN, which `width <= 0` would let through.
    if (!(width > 0) || !(height > 0) || !std::isfinite(translation.x()) || !std::isfinite(translation.y()))
        return std::nullopt;
    // Starts from a copy, so whatever else the position holds, such as its rotation, survives the
    // drag.
    FixturePosition result = start;
    // The start fraction becomes a distance, the translation is added and the sum becomes a
    // fraction again. On a width of 400, x = 0.5 moved by 100 gives (100 + 200) / 400 = 0.75;
    // moved by 300 it gives 1.25, clamped to 1.
    result.x = std::clamp((translation.x() + start.x * width) / width, 0.0, 1.0);
    result.y = std::clamp((translation.y() + start.y * height) / height, 0.0, 1.0);
    return result;
}

}  // namespace velumbra::FixtureIconRules
