/*
 * Pins down the colour conversions and the colour value types with tables of inputs and expected
 * results. Text becomes a QColor, hue, saturation and brightness go to and from red, green and
 * blue, and the last tests cover blending, clamping and JSON. The floating-point conversion is
 * checked before the integer one, because the two treat fractions and out-of-range values
 * differently.
 */
#include "model/colors.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

void expectRGBA(const QColor& color, int r, int g, int b, int a, const char* what) {
    EXPECT_EQ(color.red(), r) << what;
    EXPECT_EQ(color.green(), g) << what;
    EXPECT_EQ(color.blue(), b) << what;
    EXPECT_EQ(color.alpha(), a) << what;
}

TEST(ColorConversionTest, ColorFromHex) {
    struct Case {
        const char* text;
        int r, g, b, a;
    };
    // Three digits are doubled, so F80 gives FF, 88, 00, or 255, 136, 0. Eight digits carry alpha
    // first: 80FF0000 is red with alpha 0x80 = 128. Malformed text gives opaque black, while
    // 0x00FF is six characters long and gives the colour of 0x0000FF, pure blue.
    const std::vector<Case> cases = {
        {"#FF8000", 255, 128, 0, 255},    {"FF8000", 255, 128, 0, 255},
        {"  #ff8000 ", 255, 128, 0, 255}, {"#F80", 255, 136, 0, 255},
        {"#FF8800", 255, 136, 0, 255},    {"80FF0000", 255, 0, 0, 128},
        {"#12345", 0, 0, 0, 255},         {"", 0, 0, 0, 255},
        {"#GGGGGG", 0, 0, 0, 255},        {"0x00FF", 0, 0, 255, 255},
    };
    for (const auto& c : cases)
        expectRGBA(ColorConversion::colorFromHex(c.text), c.r, c.g, c.b, c.a, c.text);
}

TEST(ColorConversionTest, HsbToRGB) {
    struct Case {
        double h, s, b;
        double r, g, bl;
    };
    // Hue is a fraction of a full turn, and 1.5 wraps to 0.5, cyan. Negative hues do not wrap and
    // the doubles are not clamped: at -0.1 the green part is 255 * 6 * -0.1 = -153.
    const std::vector<Case> cases = {
        {0, 1, 1, 255, 0, 0}, {0.7, 0, 0.5, 127.5, 127.5, 127.5}, {-0.5, 1, 1, 0, 0, 0}, {-0.1, 1, 1, 255, -153, 0},
        {1, 1, 1, 255, 0, 0}, {1.5, 1, 1, 0, 255, 255},
    };
    for (const auto& c : cases) {
        const auto rgb = ColorConversion::hsbToRGB(c.h, c.s, c.b);
        EXPECT_NEAR(rgb.r, c.r, 1e-9) << c.h;
        EXPECT_NEAR(rgb.g, c.g, 1e-9) << c.h;
        EXPECT_NEAR(rgb.b, c.bl, 1e-9) << c.h;
    }
    EXPECT_EQ(ColorConversion::hsbToRGBColor(0, 1, 1), (RGBColor{255, 0, 0}));
    EXPECT_EQ(ColorConversion::hsbToRGBColor(1.0 / 3, 1, 1), (RGBColor{0, 255, 0}));
    // The integer form drops the fraction: a red part of 127.5 becomes 127.
    EXPECT_EQ(ColorConversion::hsbToRGBColor(0.5, 0.5, 1), (RGBColor{127, 255, 255}));
    // The green part of -153 from the table above becomes 0 in the integer colour.
    EXPECT_EQ(ColorConversion::hsbToRGBColor(-0.1, 1, 1), (RGBColor{255, 0, 0}));
    EXPECT_EQ(HSBColor(0.5, 0.5, 1).rgbColor(), (RGBColor{127, 255, 255}));
}

TEST(ColorConversionTest, RgbToHSB) {
    struct Case {
        RGBColor rgb;
        double h, s, b;
    };
    // Greys and black have no hue of their own, and 0 is expected for it. For 255, 128, 0 the
    // green part lies 128/255 of the way through the first sixth of the circle, a hue of about
    // 0.0837.
    const std::vector<Case> cases = {
        {{255, 255, 0}, 1.0 / 6, 1, 1}, {{0, 255, 255}, 0.5, 1, 1},           {{255, 0, 255}, 5.0 / 6, 1, 1},
        {{0, 0, 0}, 0, 0, 0},           {{128, 128, 128}, 0, 0, 128.0 / 255}, {{255, 128, 0}, 128.0 / 255 / 6, 1, 1},
    };
    for (const auto& c : cases) {
        const auto hsb = ColorConversion::rgbToHSB(c.rgb);
        EXPECT_NEAR(hsb.h, c.h, 1e-12);
        EXPECT_NEAR(hsb.s, c.s, 1e-12);
        EXPECT_NEAR(hsb.b, c.b, 1e-12);
    }
}

TEST(ColorConversionTest, ToolkitColourRoundingAndHex) {
    // Coming from a QColor, half intensity rounds up to 128, unlike the 127 that hsbToRGBColor
    // gives.
    EXPECT_EQ(ColorConversion::rgbColor(QColor::fromRgbF(0.5f, 0, 1)).r, 128);
    EXPECT_EQ(ColorConversion::hexString(QColor(255, 0, 0)), "#FF0000");
    EXPECT_EQ(ColorConversion::hexString(ColorConversion::colorFromHex("80ff8000")), "#FF8000");
    EXPECT_EQ(ColorConversion::rgbColor(QColor()), RGBColor::black);
    const auto hsb = ColorConversion::hsb(QColor(0, 255, 255));
    EXPECT_NEAR(hsb.h, 0.5, 1e-6);
    // The argument 0.5 scales red from 1.0 to 0.5. QColor keeps its parts in 16 bits, so the
    // tolerance is wider here.
    EXPECT_NEAR((RGBColor{255, 128, 0}).color(0.5).redF(), 0.5, 1e-4);
}

TEST(ColorValuesTest, InterpolationAndClamping) {
    const RGBColor a{10, 20, 30};
    const RGBColor b{200, 100, 0};
    EXPECT_EQ(a.interpolated(b, -1), a);
    EXPECT_EQ(a.interpolated(b, 2), b);
    EXPECT_EQ(RGBColor::black.interpolated(RGBColor::white, 0.5), (RGBColor{127, 127, 127}));
    const HSBColor clamped(-1, 2, 0.5);
    EXPECT_EQ(clamped.h, 0);
    EXPECT_EQ(clamped.s, 1);
    EXPECT_EQ(RGBWColor(RGBColor{1, 2, 3}, 4).rgb(), (RGBColor{1, 2, 3}));
}

TEST(ColorValuesTest, Json) {
    // An extra key such as "a" is ignored, whereas a missing or out-of-range part throws
    // DecodeError.
    EXPECT_EQ(Json::parse(R"({"r":255,"g":0,"b":0,"a":9})").get<RGBColor>(), RGBColor::red);
    EXPECT_THROW(Json::parse(R"({"r":256,"g":0,"b":0})").get<RGBColor>(), DecodeError);
    EXPECT_THROW(Json::parse(R"({"r":1,"g":0})").get<RGBColor>(), DecodeError);
    EXPECT_EQ(Json(RGBWColor(1, 2, 3, 4)), Json::parse(R"({"r":1,"g":2,"b":3,"w":4})"));
    EXPECT_THROW(Json::parse(R"({"r":1,"g":2,"b":3})").get<RGBWColor>(), DecodeError);
}

}  // namespace
}  // namespace velumbra
