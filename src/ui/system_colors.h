#pragma once
// The platform's named system colours that some views ask for by name (indigo, cyan, ...),
// beside the brand palette. One value for both appearances.

#include <QColor>

namespace velumbra::SystemColor {

inline QColor indigo(double opacity = 1.0) { return QColor::fromRgbF(0x58 / 255.0, 0x56 / 255.0, 0xD6 / 255.0, opacity); }
inline QColor cyan(double opacity = 1.0) { return QColor::fromRgbF(0x32 / 255.0, 0xAD / 255.0, 0xE6 / 255.0, opacity); }
inline QColor orange(double opacity = 1.0) { return QColor::fromRgbF(1.0, 0x95 / 255.0, 0.0, opacity); }
inline QColor red(double opacity = 1.0) { return QColor::fromRgbF(1.0, 0x3B / 255.0, 0x30 / 255.0, opacity); }
inline QColor yellow(double opacity = 1.0) { return QColor::fromRgbF(1.0, 0xCC / 255.0, 0.0, opacity); }
inline QColor green(double opacity = 1.0) { return QColor::fromRgbF(0x34 / 255.0, 0xC7 / 255.0, 0x59 / 255.0, opacity); }
inline QColor blue(double opacity = 1.0) { return QColor::fromRgbF(0.0, 0x7A / 255.0, 1.0, opacity); }
inline QColor gray(double opacity = 1.0) { return QColor::fromRgbF(0x8E / 255.0, 0x8E / 255.0, 0x93 / 255.0, opacity); }

}  // namespace velumbra::SystemColor
