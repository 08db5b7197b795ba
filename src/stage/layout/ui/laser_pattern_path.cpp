/*
 * Builds the line figure for one pattern number as a QPainterPath in canvas coordinates. A shared
 * radius and turn angle are worked out first, then a switch picks the figure, with straight rays
 * and the open circle going through small helpers. No state is kept between calls: motion comes
 * from the time passed in, and the burst also draws from Qt's global random generator.
 */
#include "stage/layout/ui/laser_pattern_path.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace velumbra {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Zero degrees points right and, with y growing downwards, 90 points down.
QPointF laserUnit(double degrees) {
    const double radians = degrees * kPi / 180.0;
    return {std::cos(radians), std::sin(radians)};
}

void addRay(QPainterPath& path, QPointF center, double length, double degrees) {
    // Starting a new subpath keeps successive rays from being joined tip to centre.
    path.moveTo(center);
    path.lineTo(center + length * laserUnit(degrees));
}

// An arc of a circle about `center`, from `startDegrees` through increasing angles (clockwise
// on a y-down screen), as QPainterPath measures angles counter-clockwise.
void addArc(QPainterPath& path, QPointF center, double radius, double startDegrees, double sweepDegrees) {
    const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    // Moving to the arc's start first stops arcTo from adding a line from the current position.
    path.arcMoveTo(box, -startDegrees);
    path.arcTo(box, -startDegrees, -sweepDegrees);
}

}  // namespace

QPainterPath laserPatternPath(std::int64_t pattern, QPointF center, QSizeF canvasSize, float rotation, double time) {
    QPainterPath path;
    // A 500 x 300 canvas gives 120.
    const double radius = 0.4 * std::min(canvasSize.width(), canvasSize.height());
    const double turn = 2.0 * double(rotation) * time;
    const double x = center.x();
    const double y = center.y();
    switch (pattern) {
    case 0: {
        const double radians = turn * kPi / 180.0;
        path.moveTo(center);
        // Unlike laserUnit, zero points up here; a turn of 90 points right.
        path.lineTo(x + radius * std::sin(radians), y - radius * std::cos(radians));
        break;
    }
    case 1:
        addArc(path, center, radius / 2, std::fmod(turn, 360.0), 350.0);
        break;
    case 2:
        for (int k = 0; k < 4; ++k)
            addRay(path, center, radius, turn + 90.0 * k);
        break;
    case 3: {
        const double stride = 0.2 * radius;
        if (stride <= 0)
            break;
        for (int k = 1;; ++k) {
            // Equals k * stride: radius 120 gives 24, 48, 72 and 96, and 120 ends the loop.
            const double ring = std::fma(double(k - 1), stride, stride);
            if (ring >= radius)
                break;
            path.addEllipse(center, ring, ring);
        }
        break;
    }
    case 4:
        // The wave ignores rotation; time alone shifts its phase, and its height stays 30 whatever
        // the canvas size.
        path.moveTo(x - radius, y);
        path.lineTo(x - radius, y + 30.0 * std::sin(3.0 * time));
        for (int i = 1; i <= 20; ++i)
            path.lineTo(x - radius + 2.0 * radius * i / 20.0, y + 30.0 * std::sin(0.5 * i + 3.0 * time));
        break;
    case 5:
        for (int k = 0; k < 8; ++k)
            addRay(path, center, radius, turn + 45.0 * k);
        break;
    case 6:
        path.moveTo(center);
        // Radius and angle grow together: step 50 lies at half radius, 540 degrees past the turn.
        for (int i = 1; i <= 100; ++i)
            path.lineTo(center + radius * (i / 100.0) * laserUnit(turn + (i / 100.0) * 3.0 * 360.0));
        break;
    default: {
        QRandomGenerator* random = QRandomGenerator::global();
        for (int k = 0; k < 12; ++k) {
            const double angle = random->bounded(360.0);
            // [0.5, 1.0] with both ends reachable.
            const double factor = 0.5 + 0.5 * (double(random->bounded(1u << 24)) / double((1u << 24) - 1));
            addRay(path, center, factor * radius, turn + angle);
        }
        break;
    }
    }
    return path;
}

}  // namespace velumbra
