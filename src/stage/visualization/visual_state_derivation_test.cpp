/*
 * Checks how DMX bytes become what a fixture shows, from single channel readings up to whole
 * fixtures, lasers and separate heads. Most cases build a small profile in code, set bytes by
 * address in a Universe and send both through derive, which patches the fixture at address 1 by
 * default and calls fixtureState. Reading helpers, laser helpers and headStates are also called
 * directly where a rule is easier to pin down alone. The last test loads two profiles from
 * resources and checks that a fixture whose ranges say the output is off is also drawn dark.
 */
#include "dmx/engine/testing/profiles.h"
#include "fixtures/library/profile_file_loader.h"
#include "stage/visualization/channel_reading.h"
#include "stage/visualization/visual_state_derivation.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::channel;
using testing::profile;
namespace CR = ChannelReading;

// Gives a braced list its vector type. The parentheses of the call also keep the commas of the
// list from splitting the arguments of the EXPECT macros.
std::vector<ChannelValueRange> ranges(std::initializer_list<ChannelValueRange> list) { return list; }

// A universe whose bytes tests set by 1-based address.
struct Universe {
    // Starts with every channel at 0, so a test sets only the bytes it is about.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(512, 0);
    // Address 1 is stored at index 0. Addresses outside 1 to 512 throw from at(). Returning the
    // object lets a temporary be filled in one expression, as in Universe().set(1, 255).
    Universe& set(std::int64_t address, std::uint8_t value) {
        bytes.at(std::size_t(address - 1)) = value;
        return *this;
    }
    ArrayChannelProvider provider() const { return ArrayChannelProvider(bytes); }
};

// Only the id and the address are set, so everything else a test sees comes from the defaults, the
// profile and the bytes.
PatchedFixtureAttributes at(std::int64_t address) {
    PatchedFixtureAttributes f;
    f.id = "f";
    f.dmxAddress = address;
    return f;
}

// A channel at offset n is read from address + n, so with the default address offset 0 is byte 1
// and offset 5 is byte 6. A temporary Universe lives until the full expression ends, which covers
// the whole derivation.
FixtureVisualizationState derive(const FixtureProfile& p, const Universe& u, std::int64_t address = 1) {
    return fixtureState(at(address), p, u.provider());
}

TEST(ChannelReadingTest, ProviderAddressesFromOne) {
    Universe u;
    u.set(1, 7).set(512, 9);
    const auto p = u.provider();
    EXPECT_EQ(p.value(1), 7);
    EXPECT_EQ(p.value(512), 9);
    // Both sides of the universe are covered: an address below 1 or past the last byte reads as 0
    // instead of failing.
    for (const std::int64_t outside : {0, -3, 513})
        EXPECT_EQ(p.value(outside), 0) << outside;
    EXPECT_EQ(ArrayChannelProvider().value(1), 0);
    EXPECT_TRUE(ArrayChannelProvider().isEmpty());
}

TEST(ChannelReadingTest, StrobeArmingAndEffectWordings) {
    EXPECT_FALSE(CR::strobeActive(10, std::nullopt));
    // An empty list of ranges counts like no list at all, so the plain threshold applies: 10 is
    // off, 11 is on.
    EXPECT_TRUE(CR::strobeActive(11, std::vector<ChannelValueRange>{}));
    EXPECT_FALSE(CR::strobeActive(50, ranges({{0, 100, "No strobe"}})));
    EXPECT_TRUE(CR::strobeActive(50, ranges({{0, 100, "Pulse"}})));
    // Once ranges exist they decide alone: 150 is far above the threshold but lies in no range, so
    // there is no strobe.
    EXPECT_FALSE(CR::strobeActive(150, ranges({{0, 100, "Pulse"}})));

    // Without ranges the arm channel switches at half: 127 is disarmed, 128 is armed.
    EXPECT_FALSE(CR::flameArmState(127, std::nullopt));
    EXPECT_TRUE(CR::flameArmState(128, std::nullopt));
    // "Disarmed" contains the letters of "armed", so a bare search for that word would arm the
    // flame here.
    EXPECT_FALSE(CR::flameArmState(200, ranges({{0, 255, "Disarmed"}})));
    EXPECT_TRUE(CR::flameArmState(200, ranges({{0, 255, "Armed"}})));
    Universe u;
    // A flame channel without an arm channel counts as armed, even with every byte at 0.
    EXPECT_TRUE(CR::flameArmed(profile("p", {channel(0, ChannelType::flame)}), u.provider(), 1));

    // Idle ranges take no number. The byte 200 falls in the fourth range, yet gives index 2,
    // because "No function" and "Off" are passed over in the count and both yield 0.
    const auto effect = profile("e", {channel(0, ChannelType::builtInEffect, "fx", 0,
                                              ranges({{0, 9, "No function"},
                                                      {10, 99, "Effect 1"},
                                                      {100, 109, "Off"},
                                                      {110, 255, "Effect 2"}}))});
    for (const auto& [value, index] : std::vector<std::pair<int, int>>{{5, 0}, {50, 1}, {105, 0}, {200, 2}})
        EXPECT_EQ(CR::builtInEffectIndex(effect, u.set(1, std::uint8_t(value)).provider(), 1), index) << value;
    // Without ranges there is nothing to count, and a value of 3 gives effect 1.
    EXPECT_EQ(CR::builtInEffectIndex(profile("e", {channel(0, ChannelType::builtInEffect)}), u.set(1, 3).provider(), 1), 1);
}

TEST(ChannelReadingTest, ColourWordings) {
    // Many rows hold more than one colour word, so they fix which match wins: "Greenish yellow" is
    // yellow and not green, "Warm white" is white while "Warm" alone is amber, and two primaries
    // add up. A word without a known colour, such as "Lavender", gives mid grey.
    const std::vector<std::pair<std::string, RGBColor>> table{
        {"Blackout", {0, 0, 0}},           {"Red Green Blue", {255, 255, 255}}, {"Red + Green", {255, 255, 0}},
        {"Red/Blue", {255, 0, 255}},       {"Green Blue", {0, 255, 255}},       {"RGB auto", {255, 255, 255}},
        {"Multi", {255, 255, 255}},        {"Red", {255, 0, 0}},                {"Greenish yellow", {255, 255, 0}},
        {"Deep blue", {0, 0, 255}},        {"Yellow", {255, 255, 0}},           {"Cyan", {0, 255, 255}},
        {"Pink", {255, 0, 255}},           {"Orange", {255, 128, 0}},           {"Violet", {128, 0, 255}},
        {"Warm white", {255, 255, 255}},   {"Warm", {255, 200, 100}},           {"Lavender", {128, 128, 128}},
    };
    for (const auto& [meaning, color] : table)
        EXPECT_EQ(CR::colorFromRangeName(5, ranges({{1, 10, meaning}})), color) << meaning;
    EXPECT_EQ(CR::colorFromRangeName(0, ranges({{0, 10, "Red"}})), (RGBColor{255, 0, 0}));  // a range holds 0
    // A value outside the ranges gives black, which differs from the grey of a range whose wording
    // is unknown.
    EXPECT_EQ(CR::colorFromRangeName(20, ranges({{0, 10, "Red"}})), (RGBColor{0, 0, 0}));

    // The position runs from 0 at the lower bound to 1 at the upper one: (11 - 10) / (11 - 10) =
    // 1.
    EXPECT_EQ(CR::position({10, 11, ""}, 11), 1.0f);
    // A range of one value has no width to divide by, so its position is fixed at 0.
    EXPECT_EQ(CR::position({10, 10, ""}, 10), 0.0f);
    EXPECT_EQ(CR::position({0, 200, ""}, 50), 0.25f);
}

TEST(FixtureDerivationTest, ColourRulesInOrder) {
    Universe u;
    // Each address gets its own value, so a colour read from the wrong channel shows up in the
    // result.
    u.set(1, 10).set(2, 20).set(3, 30).set(4, 200).set(5, 100).set(6, 50);
    auto rgbAndLaser = profile("p", {channel(0, ChannelType::red), channel(1, ChannelType::green),
                                     channel(2, ChannelType::blue), channel(3, ChannelType::laserRed),
                                     channel(4, ChannelType::laserGreen), channel(5, ChannelType::laserBlue)});
    auto s = derive(rgbAndLaser, u);
    // The plain red, green and blue channels set the fixture's colour even though laser colour
    // channels are present; those fill the laser fields separately.
    EXPECT_EQ((RGBColor{s.colorR, s.colorG, s.colorB}), (RGBColor{10, 20, 30}));
    EXPECT_EQ(s.laserR, 200);  // not a laser profile, but it has laser colour channels

    // The three channels have the custom type, so only their names tell that they mix colour.
    auto cmy = profile("c", {channel(0, ChannelType::custom, "Cyan"), channel(1, ChannelType::custom, "Magenta"),
                             channel(2, ChannelType::custom, "Yellow")});
    Universe zero;
    s = derive(cmy, zero);
    // Subtractive mixing starts from white: with all three filters at 0 nothing is taken away.
    EXPECT_EQ((RGBColor{s.colorR, s.colorG, s.colorB}), (RGBColor{255, 255, 255}));
    // Each filter takes its byte from 255: 255 - 10 = 245, 255 - 20 = 235, 255 - 30 = 225.
    EXPECT_EQ(*cmyColor(cmy, u.provider(), 1), (RGBColor{245, 235, 225}));

    // With neither colour nor dimmer channels the colour is white, and the intensity depends on
    // whether some channel is in use: all at 0 gives 0, while a tilt byte of 1 is enough for 1.
    auto bare = profile("b", {channel(0, ChannelType::pan), channel(1, ChannelType::tilt)});
    s = derive(bare, zero);
    EXPECT_EQ((RGBColor{s.colorR, s.colorG, s.colorB}), (RGBColor{255, 255, 255}));
    EXPECT_EQ(s.intensity, 0.0f);
    EXPECT_EQ(derive(bare, Universe().set(2, 1)).intensity, 1.0f);
}

TEST(FixtureDerivationTest, PanTiltBeamGoboStrobeAndFlame) {
    auto head = testing::movingHead();  // pan, pan fine, tilt, tilt fine, speed, dimmer
    Universe u;
    u.set(1, 255).set(2, 255).set(3, 128);
    auto s = derive(head, u);
    // The fine byte adds a fraction of one coarse step, yet the sum is still divided by 255. With
    // both bytes at 255 that gives 1.00390625, so the angle is about 272.1 degrees and passes the
    // half range of 270; it is not clamped.
    EXPECT_EQ(s.panAngle, ((255.0 + 255.0 / 256.0) / 255.0 - 0.5) * 540.0);
    EXPECT_GT(s.panAngle, 270.0);
    // The centre of travel lies between 127 and 128, so 128 gives about 0.53 degrees and not 0.
    EXPECT_EQ(s.tiltAngle, (128.0 / 255.0 - 0.5) * 270.0);
    EXPECT_EQ(s.beamAngle, 25.0);

    // Zoom runs between the profile's beam angles, so a full byte must reach beamAngleMax exactly.
    auto zoom = profile("z", {channel(0, ChannelType::zoom), channel(1, ChannelType::gobo)});
    zoom.beamAngleMin = 10;
    zoom.beamAngleMax = 40;
    s = derive(zoom, Universe().set(1, 255).set(2, 224));
    EXPECT_EQ(s.beamAngle, 40.0);
    EXPECT_EQ(s.goboIndex, 7);

    auto strobe = profile("s", {channel(0, ChannelType::strobe)});
    EXPECT_FALSE(derive(strobe, Universe().set(1, 10)).strobeActive);
    s = derive(strobe, Universe().set(1, 11));
    EXPECT_TRUE(s.strobeActive);
    // The frequency is the byte's share of 20, so the lowest active value, 11, gives about 0.86.
    EXPECT_EQ(s.strobeFrequency, 11.0f / 255.0f * 20.0f);

    // The arm range covers the whole byte, so the flame channel at full must still give no output.
    // The profile after it has no arm channel, and there the flame does come through.
    auto flame = profile("fl", {channel(0, ChannelType::flame),
                                channel(1, ChannelType::flameIgnition, "arm", 0, ranges({{0, 255, "Disarmed"}}))},
                         FixtureCategory::flameThrower);
    EXPECT_EQ(derive(flame, Universe().set(1, 255).set(2, 200)).flameOutput, 0.0f);
    EXPECT_EQ(derive(profile("fl", {channel(0, ChannelType::flame)}), Universe().set(1, 255)).flameOutput, 1.0f);

    auto fx = profile("fx", {channel(0, ChannelType::builtInEffect)});
    EXPECT_EQ(derive(fx, Universe().set(1, 9)).builtInEffectSpeed, 0.0f);
}

TEST(FixtureDerivationTest, LedRingOnlyForEffects) {
    // The same channel and ranges are built under different categories, so the category alone
    // decides whether the ring lights.
    auto ring = [](FixtureCategory category) {
        return profile("e", {channel(0, ChannelType::ledColor, "led", 0,
                                     ranges({{0, 9, "Off"}, {10, 255, "Warm white"}}))},
                       category);
    };
    auto s = derive(ring(FixtureCategory::effect), Universe().set(1, 50));
    EXPECT_EQ((RGBColor{s.ledColorR, s.ledColorG, s.ledColorB}), (RGBColor{255, 255, 255}));
    EXPECT_TRUE(s.ledActive);
    EXPECT_EQ(s.ledIntensity, 1.0f);
    // A byte of 5 lies in the "Off" range, which leaves the ring inactive even on an effect
    // fixture.
    EXPECT_FALSE(derive(ring(FixtureCategory::effect), Universe().set(1, 5)).ledActive);
    EXPECT_FALSE(derive(ring(FixtureCategory::parLight), Universe().set(1, 50)).ledActive);
}

TEST(LaserDerivationTest, ColourEffectsMacroAndPatterns) {
    auto laser = profile("l", {channel(0, ChannelType::red), channel(1, ChannelType::green),
                               channel(2, ChannelType::blue)},
                         FixtureCategory::laser);
    // In the laser category plain red, green and blue also serve as the laser's colour; green was
    // not set and stays 0.
    auto s = derive(laser, Universe().set(1, 9).set(3, 4));
    EXPECT_EQ((RGBColor{s.laserR, s.laserG, s.laserB}), (RGBColor{9, 0, 4}));
    // A par has the same colour channels but is no laser, so its laser red stays 0.
    EXPECT_EQ(derive(testing::rgbdPar(), Universe().set(1, 9)).laserR, 0);

    // The gaps between the ranges are deliberate inputs too: a byte such as 0 that no range holds
    // must give no colour.
    const ChannelDefinition fade = channel(0, ChannelType::laserColorEffect, "ce", 0,
                                           ranges({{10, 20, "Red to yellow"}, {30, 40, "Purple to red"},
                                                   {50, 60, "Manual"}, {61, 70, "White 50%"}}));
    using LaserDerivation::laserColorEffectColor;
    const RGBColor current{1, 2, 3};
    // Byte 15 is halfway through 10 to 20, so green is 255 * 0.5 = 127.5, cut to 127.
    EXPECT_EQ(laserColorEffectColor(15, &fade, current), (RGBColor{255, 127, 0}));
    EXPECT_EQ(laserColorEffectColor(20, &fade, current), (RGBColor{255, 255, 0}));
    // Halfway from purple (128, 0, 255) to red: red is 128 + 127 * 0.5 = 191.5, cut to 191, and
    // blue is 127.5, cut to 127.
    EXPECT_EQ(laserColorEffectColor(35, &fade, current), (RGBColor{191, 0, 127}));
    // A manual range hands the colour back to the colour channels, which is expressed by giving
    // none.
    EXPECT_EQ(laserColorEffectColor(55, &fade, current), std::nullopt);
    EXPECT_EQ(laserColorEffectColor(65, &fade, current), (RGBColor{128, 128, 128}));
    EXPECT_EQ(laserColorEffectColor(0, &fade, current), std::nullopt);

    auto macro = profile("m", {channel(0, ChannelType::laserRed), channel(1, ChannelType::laserMacro, "macro", 0,
                                                                          ranges({{0, 9, "Blackout"}, {10, 255, "Blue"}}))},
                         FixtureCategory::laser);
    // Laser red is at 0 here, so the blue can only come from the macro's range, and it also makes
    // the laser active.
    s = derive(macro, Universe().set(2, 20));
    EXPECT_EQ((RGBColor{s.laserR, s.laserG, s.laserB}), (RGBColor{0, 0, 255}));
    EXPECT_TRUE(s.laserActive);
    EXPECT_FALSE(derive(macro, Universe().set(2, 5)).laserActive);

    using LaserDerivation::laserPatternIndex;
    // The steps are checked at their edges: 0 and 10 share pattern 0, 11 begins pattern 1 and the
    // top byte lands on 12.
    for (const auto& [value, index] : std::vector<std::pair<int, int>>{{0, 0}, {10, 0}, {11, 1}, {255, 12}})
        EXPECT_EQ(laserPatternIndex(std::uint8_t(value)), index) << value;
}

TEST(LaserDerivationTest, RotationPositionSizeAndMirror) {
    using LaserDerivation::laserRotation;
    // One channel holds both kinds of rotation: the wording of the range that contains the byte
    // decides between a fixed angle and a spin, and the sign of the speed gives the direction.
    const ChannelDefinition rotation =
        channel(0, ChannelType::laserRotation, "rot", 0,
                ranges({{0, 99, "Rotation angle"}, {100, 177, "CCW rotation slow to fast"}, {178, 255, "Rotation CW"}}));
    // Counterclockwise is negative. The slow end of the range already spins at half speed, and the
    // far end, 177, reaches full speed.
    EXPECT_EQ(laserRotation(100, &rotation, std::nullopt).speed, -0.5f);
    EXPECT_EQ(laserRotation(177, &rotation, std::nullopt).speed, -1.0f);
    EXPECT_TRUE(laserRotation(177, &rotation, std::nullopt).isSpin);
    EXPECT_GT(laserRotation(200, &rotation, std::nullopt).speed, 0.5f);
    const auto angle = laserRotation(33, &rotation, std::nullopt);
    EXPECT_FALSE(angle.isSpin);
    // A fixed angle is the position within its own range, 33 of 99, and not a share of the whole
    // byte.
    EXPECT_EQ(angle.angle, 33.0f / 99.0f);
    // With no channel definition the two bytes form one 16-bit number: 1 * 256 + 2 = 258.
    EXPECT_EQ(laserRotation(1, nullptr, std::uint8_t(2)).angle, 258.0f / 65535.0f);

    auto laser = profile("l", {channel(0, ChannelType::laserXPosition), channel(1, ChannelType::laserHorizontalSize),
                               channel(2, ChannelType::laserInversion)},
                         FixtureCategory::laser);
    auto s = derive(laser, Universe().set(1, 128).set(2, 255).set(3, 192));
    // With no fine channel the low byte is 0, so 128 becomes 128 * 256 = 32768 of 65535. The
    // missing vertical position rests at the centre.
    EXPECT_EQ(s.laserXPosition, 32768.0 / 65535.0);
    EXPECT_EQ(s.laserYPosition, 0.5);
    // The horizontal size channel runs backwards: 255 gives width 0, whereas the common size
    // channel further down gives 1 at 255. The axis without a channel stays at 0.5.
    EXPECT_EQ(s.laserSizeX, 0.0f);
    EXPECT_EQ(s.laserSizeY, 0.5f);
    EXPECT_TRUE(s.laserMirrorX && s.laserMirrorY);
    // A byte of 64 mirrors only X, while 192 above mirrors both axes.
    s = derive(laser, Universe().set(3, 64));
    EXPECT_TRUE(s.laserMirrorX);
    EXPECT_FALSE(s.laserMirrorY);

    s = derive(profile("z", {channel(0, ChannelType::laserSize)}, FixtureCategory::laser), Universe().set(1, 255));
    EXPECT_EQ(s.laserSizeX, 1.0f);
    EXPECT_EQ(s.laserSizeY, 1.0f);
    EXPECT_EQ(s.laserScanSpeed, 0.5f);
}

// Channel offsets inside a head count from the head's own offset: at address 1, offset 3 with
// channel 0 is byte 4.
HeadConfiguration head(std::int64_t index, std::int64_t offset, std::vector<ChannelDefinition> channels) {
    return HeadConfiguration(index, std::nullopt, offset, std::move(channels), std::nullopt);
}

TEST(HeadDerivationTest, SharedLaserColourBelowTheLowestHead) {
    // Shared laser red, green, blue at 0...2; head 0 has laser colour at 3...5, head 1 none.
    auto bar = profile("bar", {channel(0, ChannelType::laserRed), channel(1, ChannelType::laserGreen),
                               channel(2, ChannelType::laserBlue)},
                       FixtureCategory::laser);
    bar.heads = std::vector{head(0, 3,
                                 {channel(0, ChannelType::laserRed), channel(1, ChannelType::laserGreen),
                                  channel(2, ChannelType::laserBlue)}),
                            head(1, 6, {channel(0, ChannelType::dimmer)})};
    Universe u;
    // These are head 0's own laser colours; the shared channels at bytes 1 to 3 are still 0 and do
    // not darken it.
    u.set(4, 200).set(5, 100).set(6, 50);
    auto heads = *headStates(at(1), bar, u.provider());
    EXPECT_EQ((RGBColor{heads[0].laserR, heads[0].laserG, heads[0].laserB}), (RGBColor{200, 100, 50}));
    EXPECT_FALSE(heads[1].laserActive);

    u.set(1, 255).set(7, 255);  // head 1's dimmer up: a head at 0 gives no light
    heads = *headStates(at(1), bar, u.provider());
    // Once a shared colour is up it filters each component: red 200 passes through 255, while
    // green 100 and blue 50 meet 0.
    EXPECT_EQ((RGBColor{heads[0].laserR, heads[0].laserG, heads[0].laserB}), (RGBColor{200, 0, 0}));
    // Head 1 has no laser colour of its own and takes the shared one.
    EXPECT_EQ((RGBColor{heads[1].laserR, heads[1].laserG, heads[1].laserB}), (RGBColor{255, 0, 0}));
    EXPECT_EQ(heads[0].intensity, 1.0f);  // no dimmer anywhere
    // Heads are spread from 0 to 1 across the fixture, so the second of two sits at 1.
    EXPECT_EQ(heads[1].relativeX, 1.0);
    EXPECT_EQ(heads[1].relativeY, 0.5);

    // A shared channel at or above the lowest head offset is not shared colour.
    auto late = bar;
    // Offset 3 is where head 0 begins, so byte 4 belongs to that head and must not reach head 1.
    late.setChannels({channel(3, ChannelType::laserRed)});
    heads = *headStates(at(1), late, Universe().set(4, 255).provider());
    EXPECT_EQ(heads[1].laserR, 0);

    // With a single head left there are no head states at all, rather than a list of one.
    bar.heads->pop_back();
    EXPECT_EQ(headStates(at(1), bar, u.provider()), std::nullopt);
}

TEST(HeadDerivationTest, MasterTiltThenOwnThenPerHeadTilt) {
    // Bytes 1 to 3 are master tilt, tilt 1 and tilt 2; head 0 has its own tilt at byte 4 and flame
    // at byte 5, and head 1 has no tilt of its own.
    auto fixture = profile("t", {channel(0, ChannelType::tilt, "Master tilt"), channel(1, ChannelType::tilt, "Tilt 1"),
                                 channel(2, ChannelType::tilt, "Tilt 2")});
    fixture.heads = std::vector{head(0, 3, {channel(0, ChannelType::tilt), channel(1, ChannelType::flame)}),
                                head(1, 5, {channel(0, ChannelType::red)})};
    Universe u;
    // A master above 0 wins over the lower tilts, which are all 0: (255 / 255 - 0.5) * 180 = 90
    // for both heads.
    u.set(1, 255).set(4, 0).set(3, 0);
    auto heads = *headStates(at(1), fixture, u.provider());
    EXPECT_EQ(heads[0].tiltAngle, 90.0);
    EXPECT_EQ(heads[1].tiltAngle, 90.0);

    // A master at 0 counts as unused, so each head falls back to its own channel or to the
    // numbered one.
    u.set(1, 0).set(4, 255).set(3, 0);
    heads = *headStates(at(1), fixture, u.provider());
    EXPECT_EQ(heads[0].tiltAngle, 90.0);             // its own tilt channel, range 180
    EXPECT_EQ(heads[1].tiltAngle, -90.0);            // per-head tilt 2 at 0
    u.set(5, 255);
    EXPECT_EQ((*headStates(at(1), fixture, u.provider()))[0].flameOutput, 1.0f);  // no arm channel: armed
}

}  // namespace
}  // namespace velumbra

namespace velumbra {
namespace {

TEST(FixtureDerivationTest, WhatTheWireBlacksOutIsDrawnDark) {
    const auto loaded = loadProfileFiles({QStringLiteral(":/profiles/strahlwerk-beambar-4.json"),
                                          QStringLiteral(":/profiles/quellon-spot-150-cmy.json")});
    // Both profiles are dereferenced below, so a failed load must end the test here.
    ASSERT_TRUE(loaded.at(0) && loaded.at(1));
    const FixtureProfile& bar = *loaded[0];  // mode 1, masters 2-4, pattern 5, heads of R G B tilt from 6
    const FixtureProfile& spot = *loaded[1];  // dimmer 1, shutter 2
    ASSERT_TRUE(bar.heads && bar.heads->size() == 4);

    // Starts from the resting values so that the masters are up, then sets the mode and pattern
    // under test. Each head takes four channels, which puts the red bytes at 6, 10, 14 and 18.
    const auto barWith = [&](std::uint8_t mode, std::uint8_t pattern) {
        Universe u;
        const auto rest = bar.restingValues();
        for (std::size_t i = 0; i < rest.size(); ++i)
            u.set(std::int64_t(i) + 1, rest[i]);
        u.set(1, mode).set(5, pattern);
        for (std::int64_t head = 0; head < 4; ++head)
            u.set(6 + head * 4, 255);  // every head red
        return u;
    };
    struct Case {
        const char* what;
        Universe universe;
        bool lit;
    };
    Universe atRest;
    const auto rest = bar.restingValues();
    for (std::size_t i = 0; i < rest.size(); ++i)
        atRest.set(std::int64_t(i) + 1, rest[i]);
    // Each dark case removes a single condition for light: colour at rest, the mode, or the
    // pattern. The lit case shows that the same setup does shine when none is missing.
    const Case cases[] = {
        {"at rest: masters up, heads black, beams off", atRest, false},
        {"DMX mode, beams on, heads red", barWith(200, 50), true},
        {"mode Blackout", barWith(0, 50), false},
        {"pattern Beams off", barWith(200, 5), false},
    };
    for (const auto& c : cases) {
        const auto seen = derive(bar, c.universe);
        // The fixture as a whole and each of its heads must agree, since both are drawn.
        EXPECT_EQ(seen.laserActive, c.lit) << c.what;
        ASSERT_TRUE(seen.headStates) << c.what;
        for (const auto& head : *seen.headStates) {
            EXPECT_EQ(head.laserActive, c.lit) << c.what << " head " << head.headIndex;
            if (c.lit)
                EXPECT_EQ((RGBColor{head.laserR, head.laserG, head.laserB}), (RGBColor{255, 0, 0})) << c.what;
        }
    }

    // A closed shutter darkens a spot at full dimmer; an open one does not.
    EXPECT_EQ(derive(spot, Universe().set(1, 255).set(2, 10)).intensity, 0.0f);
    EXPECT_EQ(derive(spot, Universe().set(1, 255).set(2, 40)).intensity, 1.0f);

    // Dark only where a range says the output is off: a strobe range "Off" is no strobe, a
    // mode's plain "Off" is the whole fixture.
    using testing::channel;
    const auto strobeRanges = std::vector<ChannelValueRange>{{0, 9, "Off"}, {10, 255, "Strobe slow to fast"}};
    // There is no dimmer, so light from this par depends only on its colour and on how the
    // strobe's "Off" is read.
    const auto par = testing::profile("par", {channel(0, ChannelType::red), channel(1, ChannelType::green),
                                              channel(2, ChannelType::blue), channel(3, ChannelType::strobe, "Strobe", 0,
                                                                                     strobeRanges)});
    const auto parSeen = derive(par, Universe().set(1, 255).set(2, 255).set(3, 0).set(4, 0));
    EXPECT_TRUE(parSeen.isEmitting());
    EXPECT_GT(parSeen.intensity, 0.0f);
    const auto moded = testing::profile("moded", {channel(0, ChannelType::red), channel(1, ChannelType::mode, "Mode", 0,
                                                                                         std::vector<ChannelValueRange>{
                                                                                             {0, 9, "Off"}, {10, 255, "DMX"}})});
    // Red is at full in both lines, so only the mode byte separates dark from lit.
    EXPECT_FALSE(derive(moded, Universe().set(1, 255).set(2, 0)).isEmitting());
    EXPECT_TRUE(derive(moded, Universe().set(1, 255).set(2, 20)).isEmitting());
}

}  // namespace
}  // namespace velumbra
