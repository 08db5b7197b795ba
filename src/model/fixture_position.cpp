/*
 * Converts a fixture's place between canvas points and stage fractions, and between the struct and
 * JSON; the two canvas conversions undo each other inside the canvas, while a point outside comes
 * back on its edge.
 */
#include "model/fixture_position.h"

#include <algorithm>

namespace velumbra {

FixturePosition FixturePosition::fromScreen(QPointF point, QSizeF canvas) {
    FixturePosition position;
    // On a canvas 400 wide, x = -20 gives -0.05 and is raised to 0, and x = 500 gives 1.25 and is
    // cut to 1.
    position.x = std::max(std::min(point.x() / canvas.width(), 1.0), 0.0);
    position.y = std::max(std::min(point.y() / canvas.height(), 1.0), 0.0);
    return position;
}

QPointF FixturePosition::screenPosition(QSizeF canvas) const {
    return {x * canvas.width(), y * canvas.height()};
}

void to_json(Json& j, const FixturePosition& p) {
    j = Json::object();
    j["x"] = finiteForJson(p.x, "x");
    j["y"] = finiteForJson(p.y, "y");
    j["rotation"] = finiteForJson(p.rotation, "rotation");
    j["tilt"] = finiteForJson(p.tilt, "tilt");
    j["height"] = finiteForJson(p.height, "height");
    j["isOverhead"] = p.isOverhead;
    putOptional(j, "mountedOnElementId", p.mountedOnElementId);
    putOptional(j, "mountOffset", p.mountOffset);
}

void from_json(const Json& j, FixturePosition& p) {
    if (!j.is_object())
        throw DecodeError("Expected an object for FixturePosition");
    // Decoding fills a local first, so a field that throws leaves p as it was.
    FixturePosition d;
    d.x = requireField<double>(j, "x");
    d.y = requireField<double>(j, "y");
    d.rotation = requireField<double>(j, "rotation");
    d.tilt = fieldOr<double>(j, "tilt", 0.0);
    d.height = requireField<double>(j, "height");
    d.isOverhead = requireField<bool>(j, "isOverhead");
    d.mountedOnElementId = optionalField<std::string>(j, "mountedOnElementId");
    d.mountOffset = optionalField<Simd3>(j, "mountOffset");
    p = std::move(d);
}

}  // namespace velumbra
