/*
 * Converts between a hue and saturation and a point on the wheel. The two functions undo each
 * other for the same centre, radius and scale, except at saturation 0, where the hue is lost.
 */
#include "model/ui/color_wheel_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velumbra::ColorWheelMath {

QPointF point(double hue, double saturation, QPointF center, double radius, double scale) {
    const double theta = hue * 2.0 * std::numbers::pi - std::numbers::pi / 2.0;
    const double r = saturation * radius * scale;
    return QPointF(center.x() + std::cos(theta) * r, center.y() + std::sin(theta) * r);
}

HueSaturation hueSaturation(QPointF at, QPointF center, double radius, double scale) {
    const double dx = at.x() - center.x();
    const double dy = at.y() - center.y();
    double angle = std::atan2(dy, dx) + std::numbers::pi / 2.0;
    // The upper left quarter comes out negative: up and left by equal amounts gives -π/4, which
    // becomes 7π/4, hue 0.875.
    if (angle < 0)
        angle += 2.0 * std::numbers::pi;
    double hue = angle / (2.0 * std::numbers::pi);
    if (hue >= 1.0)  // rounding at the very top of the wheel
        hue = 0.0;
    const double distance = std::sqrt(dx * dx + dy * dy);
    const double limit = radius * scale;
    return {hue, limit > 0 ? std::min(distance / limit, 1.0) : 0.0};
}

}  // namespace velumbra::ColorWheelMath
