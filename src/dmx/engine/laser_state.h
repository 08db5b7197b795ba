#pragma once
// The state of one laser fixture, or one head of a multi-head laser, as the laser controller
// reads it back from the engine and the laser views edit it. The pattern it names is looked up
// in the standard pattern table of lasers/ (`patternOf`), which this layer cannot see.

#include "model/colors.h"
#include "platform/json_coding.h"

#include <cstdint>
#include <string>

namespace velumbra {

struct LaserState {
    std::string patternId = "off";
    std::uint8_t colorR = 0;
    std::uint8_t colorG = 0;
    std::uint8_t colorB = 0;
    float rotation = 0.5f;  // 0.5 is no rotation
    float size = 0.5f;
    float tilt = 0.5f;
    std::uint8_t strobeValue = 0;
    bool isActive = false;

    // The state used wherever nothing can be read: "off", dark, everything centred.
    static LaserState defaultState() { return {}; }

    RGBColor rgb() const { return {colorR, colorG, colorB}; }
    bool isRotating() const;
    // -1 below 0.45, +1 above 0.55, else 0 (also for NaN).
    int rotationDirection() const;

    bool operator==(const LaserState&) const = default;
};

// Every key is required; colour and strobe bytes outside 0...255 fail.
void to_json(Json& j, const LaserState& state);
void from_json(const Json& j, LaserState& state);

}  // namespace velumbra
