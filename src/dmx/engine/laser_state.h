#pragma once
// The state of one laser fixture as the laser controller reads it back from the engine.

#include <cstdint>
#include <string>

namespace velumbra {

struct LaserState {
    std::string patternId;
    std::uint8_t colorR = 0;
    std::uint8_t colorG = 0;
    std::uint8_t colorB = 0;
    float rotation = 0;
    float size = 0;
    float tilt = 0.5f;
    std::uint8_t strobeValue = 0;
    bool isActive = false;

    bool operator==(const LaserState&) const = default;
};

}  // namespace velumbra
