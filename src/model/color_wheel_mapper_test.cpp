/*
 * Pins the exact results of the colour lookups: wheel texts to colours, wheel values to colours
 * and back, and the named and quick colour lists. The expected bytes are written out by hand and
 * not computed, so a change in rounding, table content or search order shows up as a failure. The
 * tests share no state and can run in any order.
 */
#include "model/color_wheel_mapper.h"
#include "model/named_colors.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(ColorWheelMapperTest, MeaningLookups) {
    struct Case {
        const char* meaning;
        std::optional<RGBColor> expected;
    };
    // The rows cover the separate stages of the lookup. "Dark Blue" comes from the table, while
    // "Dark Orange" has no entry and is shaded from orange. "Color wheel rotation CW" contains
    // none of the rejected words and gives nothing because no word in it is a colour.
    const std::vector<Case> cases = {
        {"Open", RGBColor{255, 255, 255}},         {"White (open)", RGBColor{255, 255, 255}},
        {"  WHITE  ", RGBColor{255, 255, 255}},    {"Dark Blue", RGBColor{0, 0, 140}},
        {"Pale Blue", RGBColor{102, 102, 255}},    {"Dark Orange", RGBColor{153, 76, 0}},
        {"Deep Light Red", RGBColor{153, 0, 0}},   {"Red/Green", RGBColor{255, 0, 0}},
        {"Red + Blue", RGBColor{255, 0, 0}},       {"Lee 201 Full CT Blue", RGBColor{180, 220, 255}},
        {"LEE201", RGBColor{180, 220, 255}},       {"Lee 106 - Primary Red", RGBColor{255, 0, 0}},
        {"Filter 004", RGBColor{255, 127, 0}},     {"Congo Blue (slow)", RGBColor{0, 50, 180}},
        {"Color wheel rotation CW", std::nullopt}, {"Rotate fast", std::nullopt},
        {"Split colours red/green", std::nullopt}, {"Shake", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ColorWheelMapper::color(std::string_view(c.meaning)), c.expected) << c.meaning;
}

TEST(ColorWheelMapperTest, DmxLookupsAndDefaultWheel) {
    EXPECT_EQ(ColorWheelMapper::defaultWheel().size(), 14u);
    // White has two equally near slots; 7 shows that the first one is chosen.
    EXPECT_EQ(ColorWheelMapper::dmxValue(RGBColor::white), 7);
    EXPECT_EQ(ColorWheelMapper::dmxValue(RGBColor::red), 23);
    // A colour that is not on the wheel: 250, 0, 0 is nearest to red, so the result is the middle
    // of red's slot.
    EXPECT_EQ(ColorWheelMapper::dmxValue(RGBColor{250, 0, 0}), 23);
    EXPECT_EQ(ColorWheelMapper::color(100, {}), RGBColor::blue);
    EXPECT_EQ(ColorWheelMapper::color(250, {}), RGBColor::white);
    // The second and third ranges have the same bounds on purpose, so that a later match exists
    // which must not be used.
    const std::vector<ChannelValueRange> ranges = {{0, 50, "Green"}, {40, 60, "Shake"}, {40, 60, "Red"}};
    EXPECT_EQ(ColorWheelMapper::color(10, ranges), RGBColor::green);
    // The first range holding 55 names no colour: the default wheel answers, later ranges are not tried.
    EXPECT_EQ(ColorWheelMapper::color(55, ranges), (RGBColor{255, 255, 0}));
    EXPECT_EQ(ColorWheelMapper::defaultColor(150), (RGBColor{255, 165, 0}));
}

TEST(NamedColorsTest, CommonColorsAndDescription) {
    const auto& colors = CommonColors::colors();
    EXPECT_EQ(colors.size(), 45u);
    EXPECT_EQ(colors.at("warm white"), (RGBColor{255, 244, 229}));
    EXPECT_FALSE(colors.count("Warm White"));
    EXPECT_FALSE(colors.count("warmwhite"));
    const auto& text = CommonColors::colorListDescription();
    EXPECT_EQ(text.rfind("amber: RGB(255,191,0), blue: RGB(0,0,255), bright blue: RGB(0,80,255), ", 0), 0u);
    EXPECT_TRUE(text.ends_with("white: RGB(255,255,255), yellow: RGB(255,255,0)"));
    EXPECT_LT(text.find("bright white"), text.find("cool blue"));
    // The separator stands between entries and not after the last one, so the count starts at 1.
    std::size_t entries = 1;
    for (std::size_t at = text.find("), "); at != std::string::npos; at = text.find("), ", at + 1))
        ++entries;
    EXPECT_EQ(entries, 45u);
}

TEST(NamedColorsTest, QuickColors) {
    const auto all = allCases<QuickColor>();
    // ASSERT ends the test on a wrong size. The loop below indexes blackText, which has 12
    // entries, by position in this list and would otherwise read past its end.
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(quickColorFromRawValue("warmWhite"), QuickColor::warmWhite);
    EXPECT_FALSE(quickColorFromRawValue("warmwhite"));
    EXPECT_FALSE(quickColorFromRawValue("Red"));
    EXPECT_EQ(displayName(QuickColor::warmWhite), "Warm");
    EXPECT_EQ(displayName(QuickColor::magenta), "Magenta");
    EXPECT_NEAR(luminance(QuickColor::magenta), 0.413, 1e-3);
    EXPECT_NEAR(luminance(QuickColor::green), 0.587, 1e-9);
    // One entry for each quick colour, in the order allCases returns them; reordering the cases
    // means reordering this list.
    const std::vector<bool> blackText = {false, true, true, true, true, false, false, false, true, true, true, true};
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(textColor(all[i]) == QColor(Qt::black), blackText[i]) << rawValue(all[i]);
    EXPECT_EQ(color(QuickColor::coolWhite), QColor(200, 220, 255));
}

}  // namespace
}  // namespace velumbra
