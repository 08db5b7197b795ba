#pragma once
// The stage's dimensions and look, with the module's default stage ("Default Stage",
// 12 x 8 m). Shared by the stage layout, the orbit camera and the aiming math.

#include "platform/json_coding.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velumbra {

struct StageConfiguration {
    std::string id;  // upper-case UUID text when the system makes it
    std::string name = "Default Stage";
    double width = 12.0;  // metres
    double depth = 8.0;
    double gridSize = 1.0;
    bool showGrid = true;
    std::uint8_t backgroundR = 20;
    std::uint8_t backgroundG = 20;
    std::uint8_t backgroundB = 25;
    std::uint8_t floorR = 20;
    std::uint8_t floorG = 20;
    std::uint8_t floorB = 26;
    std::optional<std::string> activeRoomScanId;
    double roomScanOpacity = 0.7;
    double roomScanRotation = 0;
    std::int64_t stageOrientationSteps = 0;
    double ambientLevel = 0.5;

    // The default stage with a new identifier each time.
    static StageConfiguration makeDefault();

    // Grid cells across the width and the depth, rounded up; need a positive grid size.
    std::int64_t gridCellsX() const;
    std::int64_t gridCellsY() const;
    double aspectRatio() const { return width / depth; }
    // "Default", "90° CW", "180°" or "270° CW" for the front direction's quarter turns.
    std::string orientationLabel() const;

    bool operator==(const StageConfiguration&) const = default;
};

void to_json(Json& j, const StageConfiguration& config);
// Lenient for the members added later (floor colour, room scan, orientation, ambient level).
void from_json(const Json& j, StageConfiguration& config);

// A new upper-case hyphenated UUID text ("0B0E...").
std::string newUUIDString();

}  // namespace velumbra
