/*
 * Checks the reading of fixture bytes with small profiles built in code. Two tests feed range
 * texts straight to the word rules; the others build a profile through the helpers, pass a byte
 * list and check light, colour, level and programme. The helper `read` hands its bytes to the real
 * one, and a byte's place in the list is its channel's index.
 */
#include "model/fixture_output.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace fixture_output_test {

using T = ChannelType;

// The type's own name becomes the channel's name, which counts because the programme rule also
// reads names. Without ranges `valueRanges` stays unset, so the channel is read as having none at
// all.
ChannelDefinition channel(std::int64_t index, T type, std::vector<ChannelValueRange> ranges = {}) {
    ChannelDefinition c;
    c.index = index;
    c.type = type;
    c.name = std::string(rawValue(type));
    if (!ranges.empty())
        c.valueRanges = std::move(ranges);
    return c;
}

FixtureProfile profile(FixtureCategory category, std::vector<ChannelDefinition> channels) {
    // Counted before the vector is moved into the profile, since the order in which call arguments
    // are evaluated is not fixed.
    const auto count = std::int64_t(channels.size());
    return FixtureProfile("p", "P", "M", count, std::move(channels), category);
}

FixtureOutput read(const FixtureProfile& p, std::vector<std::uint8_t> bytes) {
    return FixtureReading::read(p, bytes);
}

// Pairs of near misses mark the limits: "Off" is dark only for the whole fixture, and "Offset" is
// a different word. Printing the text with each check shows which row failed.
TEST(FixtureReading, RangeWordsThatHoldTheOutputDark) {
    struct Case {
        const char* text;
        bool wholeFixture;
        bool dark;
    };
    const Case cases[] = {
        {"Blackout", false, true},
        {"Shutter closed", false, true},
        {"Laser off (blackout)", true, true},
        {"Beams off", true, true},
        {"Off", true, true},
        {"Off", false, false},  // a shutter's "Off" is no strobe
        {"No blackout on movement", true, false},
        {"Blackout while pan/tilt moving", true, false},
        {"Blackout on movement", true, false},
        {"without blackout", true, false},
        {"Offset", true, false},
        {"Open", false, false},
        {"Auto program", true, false},
        {"", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FixtureReading::rangeHoldsOutputDark(c.text, c.wholeFixture), c.dark) << c.text;
}

// "Showroom" and "Automaton" hold "show" and "auto" only as parts of words and must not count, nor
// may a programme that is negated or switched off.
TEST(FixtureReading, RangeWordsThatRunAProgramme) {
    struct Case {
        const char* text;
        bool runs;
    };
    const Case cases[] = {
        {"Auto", true},          {"Auto mode", true},  {"Sound active", true}, {"Show 5", true},
        {"Random", true},        {"Colour fade", true}, {"Chase effects", true}, {"DMX mode", false},
        {"DMX manual", false},   {"Manual", false},    {"No program", false},   {"Sound off", false},
        {"Colour choice", false}, {"Showroom", false}, {"Automaton", false},    {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FixtureReading::rangeRunsProgramme(c.text), c.runs) << c.text;
}

TEST(FixtureReading, LightComesOnlyFromTheChannelsAFixtureHas) {
    // A blinder whose white is at 0 under a full dimmer is dark; its white makes it lit.
    const auto blinder = profile(FixtureCategory::blinder, {channel(0, T::dimmer), channel(1, T::white)});
    // The white channel exists and carries 0, so the colour is black, and a full dimmer cannot
    // light it.
    EXPECT_FALSE(read(blinder, {255, 0}).emits);
    const auto white = read(blinder, {204, 255});
    EXPECT_TRUE(white.emits);
    EXPECT_EQ(white.color, (RGBColor{255, 255, 255}));
    // The dimmer's 204 / 255 is 0.8; the white channel sets the colour and leaves the level alone.
    EXPECT_FLOAT_EQ(white.level, 0.8f);

    // A lamp with nothing but a dimmer is white at its level.
    const auto lamp = read(profile(FixtureCategory::blinder, {channel(0, T::dimmer)}), {255});
    EXPECT_TRUE(lamp.emits);
    EXPECT_EQ(lamp.color, (RGBColor{255, 255, 255}));

    // A fog machine of any category pumps and gives no light, however high its bytes.
    for (const auto category : {FixtureCategory::other, FixtureCategory::smokeMachine, FixtureCategory::hazeMachine}) {
        const auto fog = read(profile(category, {channel(0, T::smoke), channel(1, T::fan)}), {255, 255});
        EXPECT_FALSE(fog.hasLight);
        EXPECT_FALSE(fog.emits);
        EXPECT_TRUE(fog.pumps());
        const auto haze = read(profile(category, {channel(0, T::haze), channel(1, T::fan)}), {128, 255});
        EXPECT_FALSE(haze.emits);
        EXPECT_NEAR(haze.haze, 0.5f, 0.01f);
    }
}

TEST(FixtureReading, AModeChannelDarkensOnlyWhereItsWordsSaySo) {
    // The ranges cover every byte from 0 to 255 without overlap, so each mode value used below
    // falls under exactly one text.
    const std::vector<ChannelValueRange> modes = {{0, 9, "No blackout on movement"},
                                                  {10, 19, "Blackout while pan/tilt moving"},
                                                  {20, 29, "Blackout"},
                                                  {30, 255, "Auto program"}};
    const auto par = profile(FixtureCategory::parLight, {channel(0, T::mode, modes), channel(1, T::dimmer),
                                                          channel(2, T::red), channel(3, T::green), channel(4, T::blue)});
    // 0 and 10 pick the negated and the conditional blackout; both must leave the red at full
    // level.
    for (const std::uint8_t mode : {0, 10}) {
        const auto lit = read(par, {mode, 255, 255, 0, 0});
        EXPECT_TRUE(lit.emits) << int(mode);
        EXPECT_EQ(lit.color, (RGBColor{255, 0, 0}));
        EXPECT_FALSE(lit.runsProgramme);
    }
    const auto dark = read(par, {20, 255, 255, 0, 0});
    EXPECT_TRUE(dark.blackedOut);
    EXPECT_FALSE(dark.emits);
    // A programme lights it whatever its colour channels say.
    const auto running = read(par, {40, 255, 0, 0, 0});
    EXPECT_TRUE(running.runsProgramme);
    EXPECT_TRUE(running.emits);
}

// Bytes 0 to 4 are shared: mode, three colour masters and the pattern. Two heads of three colours
// follow at offsets 5 and 8, which makes 11 bytes.
TEST(FixtureReading, LaserHeadsDrawOnlyWithTheirBeamsOn) {
    std::vector<ChannelDefinition> channels = {
        channel(0, T::mode, {{0, 49, "Blackout"}, {50, 149, "Auto program"}, {150, 255, "DMX manual"}}),
        channel(1, T::laserRed), channel(2, T::laserGreen), channel(3, T::laserBlue),
        channel(4, T::laserPattern, {{0, 9, "Beams off"}, {10, 255, "Static beams"}})};
    std::vector<HeadConfiguration> heads;
    for (int h = 0; h < 2; ++h) {
        const std::int64_t offset = 5 + 3 * h;
        // Each head channel is listed here at its absolute position and again in the head, counted
        // from the head's offset, so the test also covers keeping the repeated ones out of the
        // shared set.
        for (int i = 0; i < 3; ++i)
            channels.push_back(channel(offset + i, i == 0 ? T::laserRed : i == 1 ? T::laserGreen : T::laserBlue));
        heads.emplace_back(h, "Head", offset,
                           std::vector<ChannelDefinition>{channel(0, T::laserRed), channel(1, T::laserGreen),
                                                          channel(2, T::laserBlue)},
                           std::nullopt);
    }
    auto bar = profile(FixtureCategory::laser, channels);
    bar.heads = heads;

    // Mode 200 is "DMX manual", and masters and head reds are full, so only the pattern byte 0,
    // "Beams off", keeps everything dark.
    const auto off = read(bar, {200, 255, 255, 255, 0, 255, 0, 0, 255, 0, 0});
    EXPECT_TRUE(off.patternOff);
    EXPECT_FALSE(off.laserEmits);
    ASSERT_EQ(off.heads.size(), 2u);
    for (const auto& head : off.heads) {
        EXPECT_FALSE(head.emits);
        EXPECT_EQ(head.laserColor, (RGBColor{0, 0, 0}));
    }
    // Pattern 20 turns the beams on. The first head's red under a master of 255 stays 255, and the
    // second head is black, so the fixture shows red and not the masters' white.
    const auto on = read(bar, {200, 255, 255, 255, 20, 255, 0, 0, 0, 0, 0});
    EXPECT_TRUE(on.laserEmits);
    EXPECT_EQ(on.laserColor, (RGBColor{255, 0, 0}));
    EXPECT_TRUE(on.heads[0].emits);
    EXPECT_EQ(on.heads[0].laserColor, (RGBColor{255, 0, 0}));
    EXPECT_FALSE(on.heads[1].emits);
    // Blacked out by its mode, nothing draws; in its auto programme it does.
    EXPECT_FALSE(read(bar, {0, 255, 255, 255, 20, 255, 0, 0, 0, 0, 0}).laserEmits);
    // Both heads are black here, so only the programme of mode 100 lets the laser draw, in the
    // white of the masters.
    const auto automatic = read(bar, {100, 255, 255, 255, 20, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(automatic.runsProgramme);
    EXPECT_TRUE(automatic.laserEmits);
}

}  // namespace fixture_output_test
}  // namespace velumbra
