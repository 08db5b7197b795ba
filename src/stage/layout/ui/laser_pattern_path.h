#pragma once
// The outline of a laser figure on the top-down stage: a pure function of the pattern number,
// the laser's point, the canvas size, the rotation rate and the frame time (the burst figure
// alone draws new random rays on every call). The canvas strokes the result; it is never filled.

#include <QPainterPath>
#include <QPointF>
#include <QSizeF>

#include <cstdint>

namespace velumbra {

// Patterns 0...6 have fixed shapes (ray, open circle, cross, rings, wave, star, spiral); every
// other value gives the twelve-ray burst. `time` is seconds since 2001 and turns the figure
// at 2 x `rotation` degrees a second.
QPainterPath laserPatternPath(std::int64_t pattern, QPointF center, QSizeF canvasSize, float rotation, double time);

}  // namespace velumbra
