#pragma once
// Projector calibration: a command tells a projector output which test pattern to show for a
// surface; a result carries what a calibration found for it.

#include "platform/json_coding.h"
#include "stage/visualization/projection_surface.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velumbra {

namespace CalibrationPattern {
struct ShowCornerMarkers {
    bool operator==(const ShowCornerMarkers&) const = default;
};
struct ShowFullWhite {
    bool operator==(const ShowFullWhite&) const = default;
};
struct ShowFullBlack {
    bool operator==(const ShowFullBlack&) const = default;
};
struct ShowVerticalStripes {
    std::int64_t bit;  // bit number of the structured-light stripe pattern
    bool operator==(const ShowVerticalStripes&) const = default;
};
struct ShowHorizontalStripes {
    std::int64_t bit;
    bool operator==(const ShowHorizontalStripes&) const = default;
};
struct ClearPattern {
    bool operator==(const ClearPattern&) const = default;
};
}  // namespace CalibrationPattern

// Coded as {"caseName": {}} or, for the stripes, {"caseName": {"bit": n}}.
using CalibrationCommandType =
    std::variant<CalibrationPattern::ShowCornerMarkers, CalibrationPattern::ShowFullWhite,
                 CalibrationPattern::ShowFullBlack, CalibrationPattern::ShowVerticalStripes,
                 CalibrationPattern::ShowHorizontalStripes, CalibrationPattern::ClearPattern>;

// "showCornerMarkers", ..., "showVerticalStripes(3)".
std::string label(const CalibrationCommandType& type);
Json encodeCalibrationCommandType(const CalibrationCommandType& type);
// Only the six case names count among the object's keys; anything but exactly one fails with
// "Invalid number of keys found, expected one.".
CalibrationCommandType decodeCalibrationCommandType(const Json& j);

enum class CalibrationType { cornerPin, structuredLight };
VELUMBRA_JSON_ENUM(CalibrationType,
                   {{CalibrationType::cornerPin, "cornerPin"}, {CalibrationType::structuredLight, "structuredLight"}})

struct CalibrationCommand {
    std::string id;
    std::optional<std::string> surfaceId;
    CalibrationCommandType type;
    double timestamp;  // seconds since 2001

    bool operator==(const CalibrationCommand&) const = default;
};

struct MeshWarpResult {
    std::int64_t gridColumns;
    std::int64_t gridRows;
    std::vector<WarpPoint> meshPoints;

    bool operator==(const MeshWarpResult&) const = default;
};

struct CalibrationResult {
    std::string id;
    std::optional<std::string> surfaceId;
    CalibrationType calibrationType;
    std::optional<std::vector<WarpPoint>> cornerPinPoints;
    std::optional<MeshWarpResult> meshWarp;
    std::optional<std::vector<SurfaceVertex>> worldVertices;
    double timestamp;

    bool operator==(const CalibrationResult&) const = default;
};

void to_json(Json& j, const CalibrationCommand& command);
void from_json(const Json& j, CalibrationCommand& command);
void to_json(Json& j, const MeshWarpResult& mesh);
void from_json(const Json& j, MeshWarpResult& mesh);
// Absent optional fields are left out.
void to_json(Json& j, const CalibrationResult& result);
void from_json(const Json& j, CalibrationResult& result);

}  // namespace velumbra
