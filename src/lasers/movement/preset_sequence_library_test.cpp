/*
 * These tests pin down the step lists that the preset generators produce: step names, fade and
 * hold times, per-head colours and slot values. They start with the small building blocks (type
 * names, speed timing, head selection and ordering), then run whole sequences built from a
 * Parameters object and a head count. Inputs that leave nothing to play must give an empty list.
 * The last test covers the palette, HSB and grid arithmetic on its own, with values that can be
 * worked out by hand.
 */
#include "lasers/movement/preset_sequence_library.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace preset_sequence_library_test {

using namespace PresetSequenceLibrary;
using Colors = std::vector<RGBColor>;

const RGBColor kRed{255, 0, 0};
const RGBColor kGreen{0, 255, 0};
const RGBColor kBlue{0, 0, 255};
const RGBColor kOff{0, 0, 0};

std::vector<std::string> namesOf(const std::vector<PresetStep>& steps) {
    std::vector<std::string> names;
    for (const auto& step : steps)
        names.push_back(step.name.value_or("<none>"));
    return names;
}

TEST(PresetSequenceLibraryTest, TypesTimingAndHeads) {
    // Raw values are camelCase and matched as such: the snake_case spelling is refused on input,
    // although snakeCaseName produces that style for output.
    EXPECT_EQ(presetTypeFromRawValue("strobeChase"), PresetType::strobeChase);
    EXPECT_EQ(presetTypeFromRawValue("strobe_chase"), std::nullopt);
    EXPECT_EQ(snakeCaseName(PresetType::patternSequence), "pattern_sequence");
    EXPECT_EQ(requirements(PresetType::patternSequence), (Requirements{1, false, true, false}));
    EXPECT_EQ(requirements(PresetType::strobeChase), (Requirements{2, false, false, true}));

    EXPECT_EQ(speedTiming(Speed::slow()), std::make_pair(std::int64_t(500), std::int64_t(1500)));
    EXPECT_EQ(speedTiming(Speed::medium()), std::make_pair(std::int64_t(200), std::int64_t(800)));
    EXPECT_EQ(speedTiming(Speed::fast()), std::make_pair(std::int64_t(50), std::int64_t(200)));
    EXPECT_EQ(speedTiming(Speed::custom(100, 300)), std::make_pair(std::int64_t(100), std::int64_t(300)));

    using H = std::vector<std::int64_t>;
    // Of heads 3, 1, 9, 1 on a four-head fixture, 9 is dropped as out of range and the rest
    // sorted; the duplicate 1 stays. Selecting all of 0 heads still yields head 1.
    EXPECT_EQ(selectedHeads(HeadSelection::specific({3, 1, 9, 1}), 4), (H{1, 1, 3}));
    EXPECT_EQ(selectedHeads(HeadSelection::all(), 0), (H{1}));
    // The way back leaves out both end heads, so a looping sequence does not play head 4 or head 1
    // twice in a row. With two heads nothing lies between the ends and the order stays 1, 2.
    EXPECT_EQ(orderedHeads({1, 2, 3, 4}, Direction::pingPong), (H{1, 2, 3, 4, 3, 2}));
    EXPECT_EQ(orderedHeads({1, 2}, Direction::pingPong), (H{1, 2}));
    EXPECT_EQ(orderedHeads({1, 2, 3}, Direction::reverse), (H{3, 2, 1}));
}

TEST(PresetSequenceLibraryTest, HeadChasePingPong) {
    Parameters parameters;
    parameters.colors = {ColorInput::named("Red"), ColorInput::rgb(0, 0, 255)};
    parameters.direction = Direction::pingPong;
    parameters.features = std::map<std::string, FeatureInput>{{"zoom", FeatureInput::semantic("wide")}};
    const auto steps = headChase(parameters, 4);
    EXPECT_EQ(namesOf(steps), (std::vector<std::string>{"Head 1", "Head 2", "Head 3", "Head 4", "Head 3", "Head 2"}));
    // Head numbers start at 1 while the colour vector starts at 0, hence the minus one below. The
    // colour follows the step and not the head: even steps are red, odd ones blue.
    const std::vector<std::int64_t> litHead = {1, 2, 3, 4, 3, 2};
    for (std::size_t s = 0; s < steps.size(); ++s) {
        Colors expected(4, kOff);
        expected[std::size_t(litHead[s] - 1)] = s % 2 == 0 ? kRed : kBlue;
        EXPECT_EQ(headColors(steps[s], 4), expected) << s;
        // With no speed set, the fade equals the 200 ms of Speed::medium().
        EXPECT_EQ(steps[s].fadeMs, 200);
        EXPECT_EQ(steps[s].slotValues.intensity, 1.0f);
        EXPECT_EQ(steps[s].slotValues.features, parameters.features);
        // The colours are set per head, so the step-wide colour has to stay empty.
        EXPECT_FALSE(steps[s].slotValues.color);
    }
    // The selection reduces to 1, 1, 3, and the repeated head gets a step of its own, which makes
    // three steps.
    parameters.headSelection = HeadSelection::specific({3, 1, 9, 1});
    parameters.direction = Direction::forward;
    EXPECT_EQ(headChase(parameters, 4).size(), 3u);
}

TEST(PresetSequenceLibraryTest, ColorChaseAndBuildUp) {
    const auto chase = colorChase(Parameters(), 4);
    ASSERT_EQ(chase.size(), 8u);
    EXPECT_EQ(chase.front().name, "Color 1");
    EXPECT_EQ(chase.back().name, "Color 8");
    // Without colours the chase uses red, green, blue. Head h (from 0) shows entry (h + step) % 3:
    // at step 1 the fourth head gets (3 + 1) % 3 = 1, green.
    EXPECT_EQ(headColors(chase[0], 4), (Colors{kRed, kGreen, kBlue, kRed}));
    EXPECT_EQ(headColors(chase[1], 4), (Colors{kGreen, kBlue, kRed, kGreen}));

    Parameters counted;
    counted.stepCount = 0;
    EXPECT_TRUE(colorChase(counted, 4).empty());

    Parameters build;
    build.colors = {ColorInput::named("red"), ColorInput::named("green"), ColorInput::named("blue")};
    build.direction = Direction::reverse;
    const auto steps = buildUp(build, 3);
    // The last build step is called "All On" instead of "Build 3/3", and a closing blackout makes
    // four steps for three heads.
    EXPECT_EQ(namesOf(steps), (std::vector<std::string>{"Build 1/3", "Build 2/3", "All On", "Blackout"}));
    // Head 3 lights first; each head keeps the colour of its number.
    EXPECT_EQ(headColors(steps[0], 3), (Colors{kOff, kOff, kBlue}));
    EXPECT_EQ(headColors(steps[2], 3), (Colors{kRed, kGreen, kBlue}));
    EXPECT_EQ(steps[1].holdMs, 800);
    // The full look is held twice as long as a build step: 2 x 800 ms.
    EXPECT_EQ(steps[2].holdMs, 1600);
    EXPECT_EQ(headColors(steps[3], 3), (Colors{kOff, kOff, kOff}));
    EXPECT_EQ(steps[3].slotValues.intensity, 0.0f);
    EXPECT_FALSE(steps[3].slotValues.features);
}

TEST(PresetSequenceLibraryTest, PatternAndStrobeSequences) {
    Parameters patterns;
    // The "patterns" list wins over the single "pattern". It is split at commas and trimmed; the
    // step name is recapitalised to "Star", while the feature value keeps the spelling "STAR".
    patterns.features = std::map<std::string, FeatureInput>{{"patterns", FeatureInput::semantic("circle, STAR ,wave")},
                                                            {"pattern", FeatureInput::semantic("line")}};
    patterns.colors = {ColorInput::named("red"), ColorInput::named("blue")};
    const auto steps = patternSequence(patterns);
    EXPECT_EQ(namesOf(steps), (std::vector<std::string>{"Circle", "Star", "Wave"}));
    EXPECT_EQ(steps[1].slotValues.features,
              (std::map<std::string, FeatureInput>{{"pattern", FeatureInput::semantic("STAR")}}));
    // Two colours cycle over three patterns, so step 2 is back at entry 2 % 2 = 0, red.
    EXPECT_EQ(steps[2].slotValues.color, ColorInput::named("red"));
    EXPECT_FALSE(steps[0].slotValues.channels);
    EXPECT_EQ(namesOf(patternSequence(Parameters())),
              (std::vector<std::string>{"Circle", "Line", "Triangle", "Square", "Star", "Cross"}));

    Parameters strobe;
    strobe.colors = {ColorInput::named("red")};
    const auto chase = strobeChase(strobe, 3);
    ASSERT_EQ(chase.size(), 3u);
    EXPECT_EQ(chase[0].name, "Strobe 1");
    EXPECT_EQ(chase[0].fadeMs, 0);
    EXPECT_EQ(chase[0].holdMs, 800);
    // One head is lit per step and the others stay at about a tenth of its colour: 25 against 255.
    EXPECT_EQ(headColors(chase[0], 3), (Colors{kRed, {25, 0, 0}, {25, 0, 0}}));
    EXPECT_EQ(chase[0].slotValues.features,
              (std::map<std::string, FeatureInput>{{"strobe", FeatureInput::semantic("fast")}}));
}

TEST(PresetSequenceLibraryTest, InputsTheGeneratorsCannotPlayGiveNoSteps) {
    // Zero heads must give no steps here, even though selectedHeads alone answers head 1 for that
    // count.
    Parameters parameters;
    for (auto type : {PresetType::headChase, PresetType::colorChase, PresetType::buildUp, PresetType::strobeChase})
        EXPECT_TRUE(generate(type, parameters, 0).empty()) << rawValue(type);
    parameters.stepCount = -2;
    EXPECT_TRUE(colorChase(parameters, 4).empty());
    Parameters nobody;
    // Head 7 does not exist on a four-head fixture, so the selection ends up empty.
    nobody.headSelection = HeadSelection::specific({7});
    EXPECT_TRUE(buildUp(nobody, 4).empty());
    EXPECT_TRUE(headChase(nobody, 4).empty());
}

TEST(PresetSequenceLibraryTest, AvailablePresets) {
    using C = FixtureCapabilities::ColorMode;
    FixtureCapabilities rgb;
    rgb.colorMode = C::rgb;
    EXPECT_TRUE(availablePresets(rgb, 1).empty());
    FixtureCapabilities laser;
    laser.hasLaserPatterns = true;
    laser.hasStrobe = true;
    // Strobe support does not bring in the strobe chase on a single head.
    EXPECT_EQ(availablePresets(laser, 1), std::vector<PresetType>{PresetType::patternSequence});
    FixtureCapabilities bar;
    bar.colorMode = C::rgbPerHead;
    bar.hasStrobe = true;
    EXPECT_EQ(availablePresets(bar, 8), (std::vector<PresetType>{PresetType::headChase, PresetType::colorChase,
                                                                 PresetType::buildUp, PresetType::strobeChase}));
}

TEST(PresetSequenceLibraryTest, ColourArithmetic) {
    // The blend runs through the hue circle and closes the loop: halfway between red and blue lies
    // magenta, on the way out and on the way back. Averaging the RGB values would give a darker
    // purple.
    const RGBColor magenta{255, 0, 255};
    EXPECT_EQ(colorPalette({ColorInput::named("red"), ColorInput::named("blue")}, 4),
              (Colors{kRed, magenta, kBlue, magenta}));
    EXPECT_EQ(colorPalette({ColorInput::named("no such colour")}, 2), (Colors{{255, 255, 255}, {255, 255, 255}}));
    EXPECT_EQ(colorPalette({}, 3), (Colors{kRed, kGreen, kBlue}));

    // Half brightness is 127.5 and rounds up to 128. Hue wraps, so -0.25 counts as 0.75, and a
    // brightness of 2 is limited to 1.
    EXPECT_EQ(hsbToRGB(0.5, 0, 0.5), (RGBColor{128, 128, 128}));
    EXPECT_EQ(hsbToRGB(-0.25, 1, 1), (RGBColor{128, 0, 255}));
    EXPECT_EQ(hsbToRGB(1.0 / 12, 1, 2), (RGBColor{255, 128, 0}));

    const std::vector<ColorInput> colors = {ColorInput::named("red"), ColorInput::named("green"),
                                            ColorInput::named("blue")};
    const auto forward = colorChaseGrid(3, colors, Direction::forward, std::nullopt);
    const auto reverse = colorChaseGrid(3, colors, Direction::reverse, 2);
    ASSERT_EQ(forward.size(), 3u);
    ASSERT_EQ(reverse.size(), 2u);
    EXPECT_EQ(forward[0], (Colors{kRed, kGreen, kBlue}));
    EXPECT_EQ(forward[1], (Colors{kBlue, kRed, kGreen})) << "one entry earlier";
    EXPECT_EQ(reverse[1], (Colors{kGreen, kBlue, kRed})) << "one entry later";
}

}  // namespace
}  // namespace velumbra
