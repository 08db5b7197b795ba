#pragma once
// Where one fixture stands on the stage, normalised to the stage rectangle: x from the left
// edge (0) to the right edge (1) as seen from the audience, y from the front edge (0) to the
// back (1). Height is metres, rotation and tilt degrees. A fixture mounted on a stage element
// names it and carries its offset along the element's own axes.

#include "model/simd3.h"
#include "platform/json_coding.h"

#include <QPointF>
#include <QSizeF>

#include <optional>
#include <string>

namespace velumbra {

struct FixturePosition {
    double x = 0.5;
    double y = 0.5;
    double rotation = 0;
    double tilt = 0;
    double height = 3.0;
    bool isOverhead = true;
    std::optional<std::string> mountedOnElementId;
    std::optional<Simd3> mountOffset;

    FixturePosition() = default;
    // A position from the six placement values, not mounted.
    FixturePosition(double x, double y, double rotation, double tilt, double height, bool isOverhead)
        : x(x), y(y), rotation(rotation), tilt(tilt), height(height), isOverhead(isOverhead) {}

    // A point of a canvas of the given size, clamped into the stage rectangle; every other
    // value is the default.
    static FixturePosition fromScreen(QPointF point, QSizeF canvas);
    // (x * width, y * height) of the canvas.
    QPointF screenPosition(QSizeF canvas) const;

    bool operator==(const FixturePosition&) const = default;
};

// "tilt" may be missing (0); "mountedOnElementId" and "mountOffset" are written only when present.
void to_json(Json& j, const FixturePosition& position);
void from_json(const Json& j, FixturePosition& position);

}  // namespace velumbra
