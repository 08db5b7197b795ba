#pragma once
// A projection surface: the area of the room one projector covers, as an outline of vertices
// with texture coordinates, the warp that fits the output onto it, the output resolution, an
// on/off switch, its place in the show's list and, optionally, what kind of room feature it is.

#include "platform/json_coding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

enum class WarpMode { cornerPin, meshWarp };
VELUMBRA_JSON_ENUM(WarpMode, {{WarpMode::cornerPin, "cornerPin"}, {WarpMode::meshWarp, "meshWarp"}})

enum class SurfaceClassification { wall, floor, ceiling, door, window, table, unknown };
VELUMBRA_JSON_ENUM(SurfaceClassification, {{SurfaceClassification::wall, "wall"},
                                           {SurfaceClassification::floor, "floor"},
                                           {SurfaceClassification::ceiling, "ceiling"},
                                           {SurfaceClassification::door, "door"},
                                           {SurfaceClassification::window, "window"},
                                           {SurfaceClassification::table, "table"},
                                           {SurfaceClassification::unknown, "unknown"}})

struct SurfaceVertex {
    float x, y, z;
    float u, v;  // texture coordinates: u 0 at the left edge, v 0 along the top

    // Top-left, top-right, bottom-right, bottom-left of a 1 x 1 square centred at the origin
    // in the plane z = 0, y up.
    static const std::vector<SurfaceVertex>& defaultQuad();

    bool operator==(const SurfaceVertex&) const = default;
};

// A point in the unit square of the projector's output.
struct WarpPoint {
    float x, y;

    // (0, 0), (1, 0), (1, 1), (0, 1): the (u, v) of the default quad.
    static const std::vector<WarpPoint>& identityCorners();

    bool operator==(const WarpPoint&) const = default;
};

struct SurfaceWarp {
    WarpMode mode;
    std::vector<WarpPoint> cornerPinPoints;
    std::int64_t meshGridColumns;
    std::int64_t meshGridRows;
    std::vector<WarpPoint> meshPoints;

    // Corner pin on the identity corners, a 4 x 4 mesh grid without points.
    static const SurfaceWarp& defaultCornerPin();

    bool operator==(const SurfaceWarp&) const = default;
};

struct SurfaceResolution {
    std::int64_t width;
    std::int64_t height;

    static const SurfaceResolution hd;   // 1280 x 720
    static const SurfaceResolution fhd;  // 1920 x 1080
    static const SurfaceResolution uhd;  // 3840 x 2160

    // "4K UHD", "Full HD (1080p)", "HD (720p)", else "1024×768".
    std::string label() const;

    bool operator==(const SurfaceResolution&) const = default;
};

struct ProjectionSurface {
    std::string id;
    std::string name;
    std::vector<SurfaceVertex> vertices;
    SurfaceWarp warp;
    SurfaceResolution resolution;
    bool isEnabled;
    std::int64_t sortOrder;
    std::optional<SurfaceClassification> classification;  // unknown is a case, not absence

    bool operator==(const ProjectionSurface&) const = default;
};

void to_json(Json& j, const SurfaceVertex& vertex);
void from_json(const Json& j, SurfaceVertex& vertex);
void to_json(Json& j, const WarpPoint& point);
void from_json(const Json& j, WarpPoint& point);
void to_json(Json& j, const SurfaceWarp& warp);
void from_json(const Json& j, SurfaceWarp& warp);
void to_json(Json& j, const SurfaceResolution& resolution);
void from_json(const Json& j, SurfaceResolution& resolution);
// "classification" is left out when absent and reads as absent when missing or null.
void to_json(Json& j, const ProjectionSurface& surface);
void from_json(const Json& j, ProjectionSurface& surface);

}  // namespace velumbra
