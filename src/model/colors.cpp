/*
 * Implements the arithmetic between byte colours, HSB, QColor and hexadecimal text, and the JSON
 * form of the byte colours. Two rounding rules exist side by side: results computed from HSB or by
 * interpolation are truncated, while components read from a QColor are rounded. Both ways into HSB
 * share rawHSB; rgbToHSB then clamps the result, and hsb passes it on as it is.
 */
#include "model/colors.h"

#include <QString>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velumbra {

// Aggregates with constant values are initialised before any code runs at start-up, so static
// objects in other source files can use them.
const RGBColor RGBColor::black{0, 0, 0};
const RGBColor RGBColor::white{255, 255, 255};
const RGBColor RGBColor::red{255, 0, 0};
const RGBColor RGBColor::green{0, 255, 0};
const RGBColor RGBColor::blue{0, 0, 255};

RGBColor RGBColor::interpolated(const RGBColor& other, double fraction) const {
    // With t held in 0...1 the mix stays between the two end values, so the cast to a byte is in
    // range. Going from 0 to 255 at 0.5 gives 127.5, which is cut to 127.
    const float t = std::clamp(static_cast<float>(fraction), 0.0f, 1.0f);
    const auto mix = [t](std::uint8_t from, std::uint8_t to) {
        const float value = float(from) + (float(to) - float(from)) * t;
        return static_cast<std::uint8_t>(value);
    };
    return {mix(r, other.r), mix(g, other.g), mix(b, other.b)};
}

QColor RGBColor::color(double intensity) const {
    // An intensity above 1 can push components past 1.0. QColor then switches to its ExtendedRgb
    // form, which rgbColor and hsb check for.
    return QColor::fromRgbF(float(r / 255.0 * intensity), float(g / 255.0 * intensity), float(b / 255.0 * intensity),
                            1.0f);
}

// Hue is clamped like the others and does not wrap around: 1.2 becomes 1.0, not 0.2.
HSBColor::HSBColor(double h_, double s_, double b_)
    : h(std::clamp(h_, 0.0, 1.0)), s(std::clamp(s_, 0.0, 1.0)), b(std::clamp(b_, 0.0, 1.0)) {}

RGBColor HSBColor::rgbColor() const {
    return ColorConversion::hsbToRGBColor(h, s, b);
}

namespace ColorConversion {

namespace {

// Hue, saturation and brightness of components on the 0...1 scale, not clamped.
HSBColor rawHSB(double r, double g, double b) {
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double delta = max - min;
    double h = 0;
    // Greys have no spread between components; their hue stays 0 and the divisions by delta are
    // skipped.
    if (delta != 0) {
        if (r == max) {
            h = (g - b) / delta;
            // Hue is counted in sixths of the circle, and red with more blue than green comes out
            // negative. For 1, 0, 0.5 it is -0.5, which becomes 5.5 and then about 0.917.
            if (h < 0)
                h += 6;
        } else if (g == max) {
            h = (b - r) / delta + 2;
        } else {
            h = (r - g) / delta + 4;
        }
        h /= 6;
    }
    // Written field by field because the constructor with three arguments would clamp the values.
    HSBColor out;
    out.h = h;
    out.s = max != 0 ? delta / max : 0;
    out.b = max;
    return out;
}

std::uint8_t clampToByte(double value) {
    if (value <= 0)
        return 0;
    if (value > 255)
        return 255;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

HSBColor rgbToHSB(double r, double g, double b) {
    const auto raw = rawHSB(r / 255, g / 255, b / 255);
    return HSBColor(raw.h, raw.s, raw.b);
}

RGBComponents hsbToRGB(double h, double s, double v) {
    // Without saturation the hue has no effect, so each component is simply the brightness.
    if (s == 0)
        return {v * 255, v * 255, v * 255};
    const double x = h * 6;
    // The whole part selects one of six sectors and the fraction is the position within it. Hue
    // 1.0 gives sector 6, which the remainder below turns into 0, so it yields the same red as hue
    // 0.
    const auto i = static_cast<std::int64_t>(x);  // toward zero
    const double f = x - static_cast<double>(i);
    // p is the lowest component, q falls across the sector and t rises, while v is the highest.
    // For hue 0.5 with full saturation and brightness, the sector is 3 and f is 0, so q equals v
    // and the result is 0, 255, 255.
    const double p = (1 - s) * v;
    const double q = (1 - s * f) * v;
    const double t = (1 - (1 - f) * s) * v;
    RGBComponents c;
    switch (i % 6) {
        case 0:
            c = {v, t, p};
            break;
        case 1:
            c = {q, v, p};
            break;
        case 2:
            c = {p, v, t};
            break;
        case 3:
            c = {p, q, v};
            break;
        case 4:
            c = {t, p, v};
            break;
        case 5:
            c = {v, p, q};
            break;
        default:
            c = {0, 0, 0};
            break;  // negative sectors
    }
    return {c.r * 255, c.g * 255, c.b * 255};
}

RGBColor hsbToRGBColor(double h, double s, double b) {
    const auto c = hsbToRGB(h, s, b);
    return {clampToByte(c.r), clampToByte(c.g), clampToByte(c.b)};
}

QColor colorFromHex(std::string_view hex) {
    // The length is passed along because a string_view need not end in a null character.
    QString text = QString::fromUtf8(hex.data(), qsizetype(hex.size()));
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Trims whatever is neither letter nor digit from both ends, so " #FF8800;" is read as
    // "FF8800".
    while (begin < end && !text.at(begin).isLetterOrNumber())
        ++begin;
    while (end > begin && !text.at(end - 1).isLetterOrNumber())
        --end;
    text = text.mid(begin, end - begin);

    std::uint64_t v = 0;
    qsizetype pos = 0;
    if (text.size() >= 2 && text.at(0) == u'0' && (text.at(1) == u'x' || text.at(1) == u'X'))
        pos = 2;
    for (; pos < text.size(); ++pos) {
        const char16_t ch = text.at(pos).unicode();
        int digit = -1;
        if (ch >= u'0' && ch <= u'9')
            digit = ch - u'0';
        else if (ch >= u'a' && ch <= u'f')
            digit = ch - u'a' + 10;
        else if (ch >= u'A' && ch <= u'F')
            digit = ch - u'A' + 10;
        if (digit < 0)
            break;
        // Very long input pushes its first digits out of the 64 bits. This does not matter,
        // because such a length matches no layout below.
        v = (v << 4) | std::uint64_t(digit);
    }

    std::uint64_t a = 255, r = 0, g = 0, b = 0;
    switch (text.size()) {
        case 8:
            a = (v >> 24) & 0xFF;
            r = (v >> 16) & 0xFF;
            g = (v >> 8) & 0xFF;
            b = v & 0xFF;
            break;
        case 6:
            r = (v >> 16) & 0xFF;
            g = (v >> 8) & 0xFF;
            b = v & 0xFF;
            break;
        // Multiplying by 17 repeats the digit: 8 becomes 136, which is 0x88. "F80" therefore gives
        // 255, 136, 0, the same as "FF8800".
        case 3:
            r = ((v >> 8) & 0xF) * 17;
            g = ((v >> 4) & 0xF) * 17;
            b = (v & 0xF) * 17;
            break;
        default:
            break;
    }
    return QColor::fromRgb(int(r), int(g), int(b), int(a));
}

RGBColor rgbColor(const QColor& color) {
    if (!color.isValid())
        return RGBColor::black;
    // Extended colours are read directly, since toRgb would cut components outside 0...1 before
    // they are handled here.
    const QColor rgb = color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
    const auto toByte = [](double c) {
        const double scaled = std::round(c * 255);  // halves away from zero
        // The clamp must precede the cast, because converting a double outside the byte range is
        // undefined. A component of 0.5 gives 128 here, whereas hsbToRGBColor would give 127.
        return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
    };
    return {toByte(rgb.redF()), toByte(rgb.greenF()), toByte(rgb.blueF())};
}

// Goes through rgbColor, so an invalid colour is written as "#000000".
std::string hexString(const QColor& color) {
    const auto c = rgbColor(color);
    return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b);
}

HSBColor hsb(const QColor& color) {
    if (!color.isValid())
        return HSBColor{};
    const QColor rgb = color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
    // Uses the unclamped form so that an extended colour keeps its brightness: white at intensity
    // 2 reports 2, not 1.
    return rawHSB(rgb.redF(), rgb.greenF(), rgb.blueF());
}

}  // namespace ColorConversion

void to_json(Json& j, const RGBColor& color) {
    // Replaces whatever `j` held, so no earlier keys remain beside the three written here.
    j = Json::object();
    j["r"] = color.r;
    j["g"] = color.g;
    j["b"] = color.b;
}

void from_json(const Json& j, RGBColor& color) {
    color.r = requireField<std::uint8_t>(j, "r");
    color.g = requireField<std::uint8_t>(j, "g");
    color.b = requireField<std::uint8_t>(j, "b");
}

// Writes the same three keys as RGBColor plus "w", so the result also has each field that the
// RGBColor reader asks for.
void to_json(Json& j, const RGBWColor& color) {
    j = Json::object();
    j["r"] = color.r;
    j["g"] = color.g;
    j["b"] = color.b;
    j["w"] = color.w;
}

void from_json(const Json& j, RGBWColor& color) {
    color.r = requireField<std::uint8_t>(j, "r");
    color.g = requireField<std::uint8_t>(j, "g");
    color.b = requireField<std::uint8_t>(j, "b");
    color.w = requireField<std::uint8_t>(j, "w");
}

}  // namespace velumbra
