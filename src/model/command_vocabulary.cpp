/*
 * Turns the command enumerations into their raw texts and back, and gives the stage-relative
 * aiming presets their points on the stage. The conversion functions delegate to enumName and
 * enumFromName and hold no texts of their own; the texts stand in the header's tables.
 */
#include "model/command_vocabulary.h"

namespace velumbra {

std::string_view rawValue(PositionPreset value) {
    return enumName(value);
}
std::optional<PositionPreset> positionPresetFromRawValue(std::string_view text) {
    return enumFromName<PositionPreset>(text);
}

std::string_view rawValue(OrientationPreset value) {
    return enumName(value);
}
std::optional<OrientationPreset> orientationPresetFromRawValue(std::string_view text) {
    return enumFromName<OrientationPreset>(text);
}

std::optional<StagePoint> stageTarget(OrientationPreset preset) {
    using P = OrientationPreset;
    // x grows from left to right and y from front to back: forward sits at y = 0.15, back at 0.85.
    // The audience point lies on the front edge at a height of 1.5 m, while the other points are
    // on the floor.
    switch (preset) {
    case P::center: return StagePoint{0.5, 0.5, 0};
    case P::audience: return StagePoint{0.5, 0.0, 1.5};
    case P::left: return StagePoint{0.1, 0.5, 0};
    case P::right: return StagePoint{0.9, 0.5, 0};
    case P::forward: return StagePoint{0.5, 0.15, 0};
    case P::back: return StagePoint{0.5, 0.85, 0};
    case P::frontLeft: return StagePoint{0.2, 0.15, 0};
    case P::frontRight: return StagePoint{0.8, 0.15, 0};
    case P::backLeft: return StagePoint{0.2, 0.85, 0};
    case P::backRight: return StagePoint{0.8, 0.85, 0};
    // Covers up, down, home, sweep and the horizontal presets. A preset added to the enumeration
    // also lands here until it gets a case of its own, and the default label keeps compilers from
    // warning about it.
    default: return std::nullopt;
    }
}

std::string_view rawValue(FixtureFeature value) {
    return enumName(value);
}
std::optional<FixtureFeature> fixtureFeatureFromRawValue(std::string_view text) {
    return enumFromName<FixtureFeature>(text);
}

std::string_view rawValue(SemanticValue value) {
    return enumName(value);
}
std::optional<SemanticValue> semanticValueFromRawValue(std::string_view text) {
    return enumFromName<SemanticValue>(text);
}

std::string_view rawValue(FixtureArrangement value) {
    return enumName(value);
}
std::optional<FixtureArrangement> fixtureArrangementFromRawValue(std::string_view text) {
    return enumFromName<FixtureArrangement>(text);
}

std::string_view rawValue(ShowPanelActionPanel value) {
    return enumName(value);
}
std::optional<ShowPanelActionPanel> showPanelActionPanelFromRawValue(std::string_view text) {
    return enumFromName<ShowPanelActionPanel>(text);
}

}  // namespace velumbra
