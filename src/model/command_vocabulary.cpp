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
