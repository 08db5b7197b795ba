/*
 * Builds stage configurations, derives grid counts and the orientation label from them, and
 * converts them to and from JSON. Both JSON functions use the same keys, so a key renamed in one
 * must be renamed in the other. Decoding demands the identity, size, grid and background members,
 * and falls back to defaults for the rest. The derived values are computed on each call, so they
 * follow edits to the public fields.
 */
#include "model/stage_configuration.h"

#include <QUuid>

#include <cmath>

namespace velumbra {

// Qt writes the identifier in lower case and, by default, in braces. WithoutBraces and toUpper
// give the bare upper-case form.
std::string newUUIDString() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// A plainly constructed configuration has an empty id. This one differs from it in the id alone.
StageConfiguration StageConfiguration::makeDefault() {
    StageConfiguration config;
    config.id = newUUIDString();
    return config;
}

// A partly covered last cell counts as a whole one: 12 m at a grid size of 5 is 2.4, so 3 cells. A
// grid size of 0 would make the quotient infinite, which has no integer value to convert to.
std::int64_t StageConfiguration::gridCellsX() const {
    return static_cast<std::int64_t>(std::ceil(width / gridSize));
}

std::int64_t StageConfiguration::gridCellsY() const {
    return static_cast<std::int64_t>(std::ceil(depth / gridSize));
}

// Whole turns drop out: 4 steps leave 0, "Default", and 5 steps leave 1, "90° CW".
std::string StageConfiguration::orientationLabel() const {
    // The remainder keeps the sign of the steps: -1 is "Default", not "270° CW".
    switch (stageOrientationSteps % 4) {
    case 1:
        return "90° CW";
    case 2:
        return "180°";
    case 3:
        return "270° CW";
    default:
        return "Default";
    }
}

void to_json(Json& j, const StageConfiguration& c) {
    j = Json::object();
    j["id"] = c.id;
    j["name"] = c.name;
    j["width"] = finiteForJson(c.width, "width");
    j["depth"] = finiteForJson(c.depth, "depth");
    j["gridSize"] = finiteForJson(c.gridSize, "gridSize");
    j["showGrid"] = c.showGrid;
    j["backgroundR"] = c.backgroundR;
    j["backgroundG"] = c.backgroundG;
    j["backgroundB"] = c.backgroundB;
    j["floorR"] = c.floorR;
    j["floorG"] = c.floorG;
    j["floorB"] = c.floorB;
    putOptional(j, "activeRoomScanId", c.activeRoomScanId);
    j["roomScanOpacity"] = finiteForJson(c.roomScanOpacity, "roomScanOpacity");
    j["roomScanRotation"] = finiteForJson(c.roomScanRotation, "roomScanRotation");
    j["stageOrientationSteps"] = c.stageOrientationSteps;
    j["ambientLevel"] = finiteForJson(c.ambientLevel, "ambientLevel");
}

void from_json(const Json& j, StageConfiguration& c) {
    if (!j.is_object())
        throw DecodeError("Expected an object for StageConfiguration");
    // Members go into a local first, so a throw part-way leaves the caller's configuration
    // unchanged.
    StageConfiguration d;
    d.id = requireField<std::string>(j, "id");
    d.name = requireField<std::string>(j, "name");
    d.width = requireField<double>(j, "width");
    d.depth = requireField<double>(j, "depth");
    d.gridSize = requireField<double>(j, "gridSize");
    d.showGrid = requireField<bool>(j, "showGrid");
    d.backgroundR = requireField<std::uint8_t>(j, "backgroundR");
    d.backgroundG = requireField<std::uint8_t>(j, "backgroundG");
    d.backgroundB = requireField<std::uint8_t>(j, "backgroundB");
    // These fallbacks repeat the member defaults in the header. Change both together, or a file
    // without the key will load differently from a new stage.
    d.floorR = fieldOr<std::uint8_t>(j, "floorR", 20);
    d.floorG = fieldOr<std::uint8_t>(j, "floorG", 20);
    d.floorB = fieldOr<std::uint8_t>(j, "floorB", 26);
    d.activeRoomScanId = optionalField<std::string>(j, "activeRoomScanId");
    d.roomScanOpacity = fieldOr<double>(j, "roomScanOpacity", 0.7);
    d.roomScanRotation = fieldOr<double>(j, "roomScanRotation", 0.0);
    d.stageOrientationSteps = fieldOr<std::int64_t>(j, "stageOrientationSteps", 0);
    d.ambientLevel = fieldOr<double>(j, "ambientLevel", 0.5);
    c = std::move(d);
}

}  // namespace velumbra
