/*
 * Reads the rotation value as a yes or no and as a direction around its centre of 0.5, and
 * converts the whole state to and from JSON with one key per field.
 */
#include "dmx/engine/laser_state.h"

#include <cmath>

namespace velumbra {

// NaN fails the comparison and so reads as not rotating; 0.46 is only 0.04 from the centre and
// also counts as still.
bool LaserState::isRotating() const {
    return std::fabs(rotation - 0.5f) > 0.05f;
}

int LaserState::rotationDirection() const {
    if (rotation < 0.45f)
        return -1;
    if (rotation > 0.55f)
        return 1;
    return 0;
}

void to_json(Json& j, const LaserState& state) {
    j = Json::object();
    j["patternId"] = state.patternId;
    j["colorR"] = state.colorR;
    j["colorG"] = state.colorG;
    j["colorB"] = state.colorB;
    j["rotation"] = shortestFloatJson(state.rotation, "rotation");
    j["size"] = shortestFloatJson(state.size, "size");
    j["tilt"] = shortestFloatJson(state.tilt, "tilt");
    j["strobeValue"] = state.strobeValue;
    j["isActive"] = state.isActive;
}

void from_json(const Json& j, LaserState& state) {
    // Decoding fills a local first: if a field is missing or out of range, the exception leaves
    // the caller's state as it was.
    LaserState s;
    s.patternId = requireField<std::string>(j, "patternId");
    s.colorR = requireField<std::uint8_t>(j, "colorR");
    s.colorG = requireField<std::uint8_t>(j, "colorG");
    s.colorB = requireField<std::uint8_t>(j, "colorB");
    s.rotation = requireField<float>(j, "rotation");
    s.size = requireField<float>(j, "size");
    s.tilt = requireField<float>(j, "tilt");
    s.strobeValue = requireField<std::uint8_t>(j, "strobeValue");
    s.isActive = requireField<bool>(j, "isActive");
    state = std::move(s);
}

}  // namespace velumbra
