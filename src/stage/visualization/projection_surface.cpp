/*
 * Provides the default geometry of a projection surface, the display text of a resolution and the
 * JSON converters. The defaults are built once and handed out as shared constant references, so a
 * caller that wants to change one works on a copy. A surface is coded by nesting the converters of
 * its vertices, warp and resolution. Reading checks that fields are present and of the right type,
 * not that the geometry makes sense.
 */
#include "stage/visualization/projection_surface.h"

#include <fmt/format.h>

namespace velumbra {

const std::vector<SurfaceVertex>& SurfaceVertex::defaultQuad() {
    // u is x + 0.5 and v is 0.5 - y, since v grows downwards while y grows upwards: the third
    // vertex (0.5, -0.5) gets (1, 1).
    static const std::vector<SurfaceVertex> quad = {
        {-0.5f, 0.5f, 0, 0, 0}, {0.5f, 0.5f, 0, 1, 0}, {0.5f, -0.5f, 0, 1, 1}, {-0.5f, -0.5f, 0, 0, 1}};
    return quad;
}

// Must keep the order of defaultQuad, index for index, because a corner belongs to the vertex at
// the same position.
const std::vector<WarpPoint>& WarpPoint::identityCorners() {
    static const std::vector<WarpPoint> corners = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    return corners;
}

const SurfaceWarp& SurfaceWarp::defaultCornerPin() {
    // Building this calls identityCorners, which creates its own list on first use, so the order
    // in which source files are initialised does not matter.
    static const SurfaceWarp warp{WarpMode::cornerPin, WarpPoint::identityCorners(), 4, 4, {}};
    return warp;
}

const SurfaceResolution SurfaceResolution::hd{1280, 720};
const SurfaceResolution SurfaceResolution::fhd{1920, 1080};
const SurfaceResolution SurfaceResolution::uhd{3840, 2160};

// Both sides must match exactly. 1080 by 1920 meets none of the conditions and becomes
// "1080×1920".
std::string SurfaceResolution::label() const {
    if (width == 3840 && height == 2160)
        return "4K UHD";
    if (width == 1920 && height == 1080)
        return "Full HD (1080p)";
    if (width == 1280 && height == 720)
        return "HD (720p)";
    return fmt::format("{}\u00D7{}", width, height);
}

void to_json(Json& j, const SurfaceVertex& v) {
    j = Json{{"x", shortestFloatJson(v.x, "x")}, {"y", shortestFloatJson(v.y, "y")}, {"z", shortestFloatJson(v.z, "z")},
             {"u", shortestFloatJson(v.u, "u")}, {"v", shortestFloatJson(v.v, "v")}};
}

void from_json(const Json& j, SurfaceVertex& v) {
    // Filled by position: the five values are all float, so the compiler would not notice two of
    // them being exchanged.
    v = {requireField<float>(j, "x"), requireField<float>(j, "y"), requireField<float>(j, "z"),
         requireField<float>(j, "u"), requireField<float>(j, "v")};
}

void to_json(Json& j, const WarpPoint& p) {
    j = Json{{"x", shortestFloatJson(p.x, "x")}, {"y", shortestFloatJson(p.y, "y")}};
}

void from_json(const Json& j, WarpPoint& p) {
    p = {requireField<float>(j, "x"), requireField<float>(j, "y")};
}

void to_json(Json& j, const SurfaceWarp& w) {
    j = Json{{"mode", w.mode},
             {"cornerPinPoints", w.cornerPinPoints},
             {"meshGridColumns", w.meshGridColumns},
             {"meshGridRows", w.meshGridRows},
             {"meshPoints", w.meshPoints}};
}

void from_json(const Json& j, SurfaceWarp& w) {
    // The number of meshPoints is not compared with columns times rows. The default warp itself
    // has a 4 x 4 grid and an empty list.
    w = {requireField<WarpMode>(j, "mode"), requireField<std::vector<WarpPoint>>(j, "cornerPinPoints"),
         requireField<std::int64_t>(j, "meshGridColumns"), requireField<std::int64_t>(j, "meshGridRows"),
         requireField<std::vector<WarpPoint>>(j, "meshPoints")};
}

void to_json(Json& j, const SurfaceResolution& r) {
    j = Json{{"width", r.width}, {"height", r.height}};
}

void from_json(const Json& j, SurfaceResolution& r) {
    r = {requireField<std::int64_t>(j, "width"), requireField<std::int64_t>(j, "height")};
}

void to_json(Json& j, const ProjectionSurface& s) {
    j = Json::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["vertices"] = s.vertices;
    j["warp"] = s.warp;
    j["resolution"] = s.resolution;
    j["isEnabled"] = s.isEnabled;
    j["sortOrder"] = s.sortOrder;
    // The key exists only when a value is set, which is why the object is filled step by step and
    // not from one initialiser.
    putOptional(j, "classification", s.classification);
}

void from_json(const Json& j, ProjectionSurface& s) {
    s = {requireField<std::string>(j, "id"),
         requireField<std::string>(j, "name"),
         requireField<std::vector<SurfaceVertex>>(j, "vertices"),
         requireField<SurfaceWarp>(j, "warp"),
         requireField<SurfaceResolution>(j, "resolution"),
         requireField<bool>(j, "isEnabled"),
         requireField<std::int64_t>(j, "sortOrder"),
         optionalField<SurfaceClassification>(j, "classification")};
}

}  // namespace velumbra
