#pragma once
// Colour values (RGB, RGBW, HSB) and the conversions between them, the toolkit colour
// (QColor) and hexadecimal text. The arithmetic is fixed: byte results must match exactly.

#include "platform/json_coding.h"

#include <QColor>

#include <cstdint>
#include <string>
#include <string_view>

namespace velumbra {

struct RGBColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    static const RGBColor black;
    static const RGBColor white;
    static const RGBColor red;
    static const RGBColor green;
    static const RGBColor blue;

    // Per component self + (other - self) * t in single precision, t clamped to 0...1,
    // truncated toward zero.
    RGBColor interpolated(const RGBColor& other, double fraction) const;
    // The sRGB colour scaled by intensity (not clamped), opaque.
    QColor color(double intensity = 1.0) const;

    bool operator==(const RGBColor&) const = default;
};

struct RGBWColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t w = 0;

    RGBWColor() = default;
    RGBWColor(std::uint8_t r_, std::uint8_t g_, std::uint8_t b_, std::uint8_t w_) : r(r_), g(g_), b(b_), w(w_) {}
    RGBWColor(const RGBColor& rgb, std::uint8_t w_) : r(rgb.r), g(rgb.g), b(rgb.b), w(w_) {}

    RGBColor rgb() const { return {r, g, b}; }
    bool operator==(const RGBWColor&) const = default;
};

struct HSBColor {
    double h = 0;
    double s = 0;
    double b = 0;

    HSBColor() = default;
    // Clamps each component into 0...1; direct writes to the fields are stored unchanged.
    HSBColor(double h, double s, double b);

    // The colour as bytes (hsbToRGBColor of its own components).
    RGBColor rgbColor() const;
    bool operator==(const HSBColor&) const = default;
};

// Three components on the 0...255 scale, neither rounded nor clamped.
struct RGBComponents {
    double r = 0;
    double g = 0;
    double b = 0;
    bool operator==(const RGBComponents&) const = default;
};

namespace ColorConversion {

HSBColor rgbToHSB(double r, double g, double b);
inline HSBColor rgbToHSB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return rgbToHSB(double(r), double(g), double(b));
}
inline HSBColor rgbToHSB(const RGBColor& c) {
    return rgbToHSB(c.r, c.g, c.b);
}

RGBComponents hsbToRGB(double h, double s, double b);
// hsbToRGB with each component clamped into 0...255 and truncated.
RGBColor hsbToRGBColor(double h, double s, double b);

// A toolkit colour from "#RRGGBB", "RRGGBB", "#RGB" or "AARRGGBB"; opaque black otherwise.
QColor colorFromHex(std::string_view hex);
// Components rounded half away from zero and clamped; black when not convertible.
RGBColor rgbColor(const QColor& color);
// "#RRGGBB" in upper case; the opacity is dropped.
std::string hexString(const QColor& color);
// Hue, saturation and brightness as read from the colour (not clamped).
HSBColor hsb(const QColor& color);

}  // namespace ColorConversion

void to_json(Json& j, const RGBColor& color);
void from_json(const Json& j, RGBColor& color);
void to_json(Json& j, const RGBWColor& color);
void from_json(const Json& j, RGBWColor& color);

}  // namespace velumbra

template <>
struct std::hash<velumbra::RGBColor> {
    std::size_t operator()(const velumbra::RGBColor& c) const noexcept {
        return (std::size_t(c.r) << 16) | (std::size_t(c.g) << 8) | c.b;
    }
};
