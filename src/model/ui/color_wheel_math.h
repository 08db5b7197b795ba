#pragma once
// The geometry of the round hue/saturation picker: hue runs clockwise from straight above the
// centre (y grows downwards), saturation from the centre to `radius * scale`.

#include <QPointF>

namespace velumbra::ColorWheelMath {

struct HueSaturation {
    double hue = 0.0;         // 0 <= hue < 1
    double saturation = 0.0;  // 0...1
};

// θ = hue·2π − π/2, r = saturation·radius·scale.
QPointF point(double hue, double saturation, QPointF center, double radius, double scale);

// The hue and saturation under a point; saturation stops at 1 beyond radius·scale.
HueSaturation hueSaturation(QPointF at, QPointF center, double radius, double scale);

}  // namespace velumbra::ColorWheelMath
