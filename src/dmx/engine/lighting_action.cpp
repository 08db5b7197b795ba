/*
 * Writes a lighting command as JSON in a fixed key order and reads it back by key, so the order
 * matters only on output.
 */
#include "dmx/engine/lighting_action.h"

namespace velumbra {

void to_json(OrderedJson& j, const LightingAction& action) {
    j = OrderedJson::object();
    j["action"] = action.action;
    j["fixtures"] = action.fixtures;
    if (action.color) {
        OrderedJson color = OrderedJson::object();
        color["r"] = action.color->r;
        color["g"] = action.color->g;
        color["b"] = action.color->b;
        j["color"] = std::move(color);
    }
    // Going through double carries the value from one JSON type to the other and keeps its short
    // form: 0.3f is written as 0.3.
    if (action.intensity)
        j["intensity"] = shortestFloatJson(*action.intensity, "intensity").get<double>();
    j["transition"] = action.transition;
    j["durationMs"] = action.durationMs;
}

void from_json(const Json& j, LightingAction& action) {
    action.action = requireField<LightingActionType>(j, "action");
    action.fixtures = requireField<std::vector<std::string>>(j, "fixtures");
    // An absent key and an explicit null both read as no value.
    action.color = optionalField<RGBColor>(j, "color");
    action.intensity = optionalField<float>(j, "intensity");
    action.transition = requireField<TransitionType>(j, "transition");
    action.durationMs = requireField<int>(j, "durationMs");
}

}  // namespace velumbra
