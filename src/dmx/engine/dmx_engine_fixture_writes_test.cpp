/*
 * Drives the fixture-level writes of DMXEngine (colour, pan and tilt, single features, lighting
 * actions) and compares the bytes that getChannel then reports. Most tests run a table of cases at
 * one address, so channels a row may leave alone are zeroed first with setChannelsImmediately.
 * Addresses count from 1 and profile offsets from 0, so offset 2 of a fixture at 10 is address 12.
 * Time stands still unless a test advances the manual clock, and a running crossfade moves on
 * stage only when tick is called after that.
 */
#include "dmx/engine/dmx_engine.h"
#include "log_capture.h"
#include "dmx/engine/testing/profiles.h"
#include "model/command_vocabulary.h"
#include "model/fixture_settings_container.h"
#include "model/patched_fixture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace velumbra {
namespace {

using testing::channel;
using testing::profile;

class FixtureWrites : public ::testing::Test {
protected:
    // Must stay declared before the engine: members are initialised in declaration order, and the
    // engine's initialiser reads this pointer. The test keeps its own share so that it can advance
    // the time the engine sees.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(10.0);
    // Four universes, numbered 0 to 3. The tests rely on 3 being the last valid one and on 9 being
    // out of range.
    DMXEngine engine{4, clock};

    // Reads consecutive addresses as they are on stage, not the targets of a crossfade, so during
    // a fade it still gives the old values. Widening to int makes a failed comparison print
    // numbers instead of characters.
    std::vector<int> bytes(int from, int count, int universe = 0) {
        std::vector<int> out;
        for (int i = 0; i < count; ++i)
            out.push_back(engine.getChannel(from + i, universe));
        return out;
    }
};

// Settings shape two separate things: the dimmer curve and maximum level act on intensity, gamma
// acts on colour. Results are cut off to a byte, not rounded, so 63.75 becomes 63.
TEST_F(FixtureWrites, ColourThroughCurvesGammaAndMaxLevel) {
    struct Case {
        const char* name;
        std::optional<FixtureSettingsContainer> settings;
        RGBColor color;
        float intensity;
        std::vector<int> expected;  // red, green, blue, dimmer
    };
    // The intensity rides on the dimmer alone; the colour keeps its gamma but is not dimmed.
    ParLightSettings squareGamma;
    squareGamma.dimmerCurve = DimmerCurve::square;
    squareGamma.gammaCorrection = 2.2f;
    DimmerPackSettings pack;
    pack.maxLevel = 0.8f;
    OtherFixtureSettings sCurve;
    sCurve.dimmerCurve = DimmerCurve::sCurve;
    MovingHeadSettings inverse;
    inverse.dimmerCurve = DimmerCurve::inverseSquare;
    LaserSettings laser;  // no curve: linear
    // Square at 0.5 gives 0.25 * 255 = 63.75, so 63, and gamma turns 128 into (128/255)^2.2 * 255,
    // about 55.98, so 55. The maximum level gives 0.8 * 255 = 204. The s-curve value fits (1 -
    // cos(pi * x)) / 2: at 0.25 that is about 0.146, so 37. Inverse square takes the root, 0.25 to
    // 0.5, so 127. Intensities outside 0 to 1 are clamped, and NaN counts as dark, not as full.
    const Case cases[] = {
        {"plain", std::nullopt, {255, 128, 0}, 1.0f, {255, 128, 0, 255}},
        {"square gamma", FixtureSettingsContainer(squareGamma), {255, 128, 0}, 0.5f, {255, 55, 0, 63}},
        {"max level", FixtureSettingsContainer(pack), {255, 255, 255}, 1.0f, {255, 255, 255, 204}},
        {"s-curve half", FixtureSettingsContainer(sCurve), {255, 255, 255}, 0.5f, {255, 255, 255, 127}},
        {"s-curve quarter", FixtureSettingsContainer(sCurve), {255, 0, 0}, 0.25f, {255, 0, 0, 37}},
        {"inverse square", FixtureSettingsContainer(inverse), {0, 0, 255}, 0.25f, {0, 0, 255, 127}},
        {"laser linear", FixtureSettingsContainer(laser), {0, 0, 255}, 0.25f, {0, 0, 255, 63}},
        {"saturates high", std::nullopt, {255, 255, 255}, 3.0f, {255, 255, 255, 255}},
        {"saturates low", std::nullopt, {255, 255, 255}, -1.0f, {255, 255, 255, 0}},
        {"NaN", std::nullopt, {255, 255, 255}, std::numeric_limits<float>::quiet_NaN(), {255, 255, 255, 0}},
    };
    const auto par = testing::rgbdPar();
    for (const auto& c : cases) {
        // A row without settings passes a null pointer, which means a linear dimmer and no gamma.
        // Each row rewrites all four channels, so nothing has to be cleared between rows.
        engine.setFixtureColor(10, c.color, par, c.settings ? &*c.settings : nullptr, 0, c.intensity);
        EXPECT_EQ(bytes(10, 4), c.expected) << c.name;
    }
    // Without a dimmer the colour carries the intensity, through the same curve and gamma.
    const auto rgb = profile("rgb", {channel(0, ChannelType::red), channel(1, ChannelType::green),
                                     channel(2, ChannelType::blue)});
    const FixtureSettingsContainer squared(squareGamma);
    // Both effects now meet in the colour bytes: the curve gives 0.25, so red is 255 * 0.25 =
    // 63.75, cut to 63, and green is about 55.98 * 0.25 = 13.99, cut to 13. The curve's result is
    // not put through the gamma, or red would fall to about 12.
    engine.setFixtureColor(20, {255, 128, 0}, rgb, &squared, 0, 0.5f);
    EXPECT_EQ(bytes(20, 3), (std::vector<int>{63, 13, 0}));
}

TEST_F(FixtureWrites, EveryHeadAndLaserChannelsGetTheColour) {
    const auto bar =
        profile("bar", {channel(0, ChannelType::red), channel(1, ChannelType::green), channel(2, ChannelType::blue),
                        channel(3, ChannelType::red), channel(4, ChannelType::green), channel(5, ChannelType::blue)});
    // A profile may repeat a colour type, one set for each head. The write has to reach every
    // match, not just the first red, green and blue.
    engine.setFixtureColor(1, {10, 20, 30}, bar, nullptr, 1, 1.0f);
    EXPECT_EQ(bytes(1, 6, 1), (std::vector<int>{10, 20, 30, 10, 20, 30}));

    const auto laser = profile("laser", {channel(0, ChannelType::laserRed), channel(1, ChannelType::laserGreen),
                                         channel(2, ChannelType::laserBlue)});
    // Laser colour types count as RGB too. With no dimmer here the intensity of 1.0 leaves the
    // colour bytes as given.
    engine.setFixtureColor(100, {255, 0, 128}, laser, nullptr, 0, 1.0f);
    EXPECT_EQ(bytes(100, 3), (std::vector<int>{255, 0, 128}));

    // Addresses past 512 are skipped one by one.
    engine.setFixtureColor(511, {1, 2, 3}, testing::rgbdPar(), nullptr, 2, 1.0f);
    // Red and green land on 511 and 512 while blue and the dimmer would need 513 and 514. A
    // fixture that hangs over the end is therefore written in part, not refused as a whole.
    EXPECT_EQ(bytes(511, 2, 2), (std::vector<int>{1, 2}));
}

// A fixture that cannot mix colour still has to become visible: the dimmer takes the intensity and
// the shutter is set to a value that lets light through.
TEST_F(FixtureWrites, NonRGBFixturesGetDimmerAndShutterOpen) {
    struct Case {
        const char* name;
        std::optional<std::vector<ChannelValueRange>> ranges;
        std::uint8_t defaultValue;
        int expectedShutter;
    };
    const std::vector<ChannelValueRange> closedOpen{{0, 7, "Closed"}, {8, 255, "Open"}};
    const std::vector<ChannelValueRange> strobeThenOpen{
        {0, 9, "Shutter closed"}, {10, 100, "Strobe"}, {101, 255, "Shutter open"}};
    // The shutter keeps its default when that already lies in an open range (20 stays 20).
    // Otherwise it takes the first value of the open range: 8 in the first table, and 101 when the
    // default of 50 would strobe. Without ranges a default of 0 becomes 8 and a nonzero default
    // such as 12 is kept.
    const Case cases[] = {
        {"closed then open, default 0", closedOpen, 0, 8},      {"default inside an open range", closedOpen, 20, 20},
        {"no ranges, default 0", std::nullopt, 0, 8},           {"no ranges, default 12", std::nullopt, 12, 12},
        {"default in a strobe range", strobeThenOpen, 50, 101},
    };
    for (const auto& c : cases) {
        // Red and green but no blue: not RGB.
        const auto p = profile(
            "rg", {channel(0, ChannelType::red), channel(1, ChannelType::green), channel(2, ChannelType::dimmer),
                   channel(3, ChannelType::strobe, "Shutter", c.defaultValue, c.ranges)});
        // Zeroing first gives the expected zeros their meaning: red and green must be left
        // untouched, and a shutter value from the previous row must not pass for this one.
        engine.setChannelsImmediately({{1, 0}, {2, 0}, {3, 0}, {4, 0}}, 0);
        engine.setFixtureColor(1, {255, 255, 255}, p, nullptr, 0, 0.5f);
        EXPECT_EQ(bytes(1, 4), (std::vector<int>{0, 0, 127, c.expectedShutter})) << c.name;
    }
}

// Without RGB channels the colour is expressed by a wheel position. Intensity goes to the dimmer,
// 0.5 * 255 = 127.5, cut to 127.
TEST_F(FixtureWrites, WheelFixturesGetTheNearestWheelSlot) {
    struct Case {
        const char* name;
        FixtureProfile profile;
        RGBColor color;
        std::vector<int> expected;  // channels 1...3
    };
    const auto wheelSpot = profile("wheel", {channel(0, ChannelType::dimmer), channel(1, ChannelType::colorWheel)});
    // The wheel is found here by the channel's name, since its type is only custom.
    const auto customWheel =
        profile("custom", {channel(0, ChannelType::dimmer), channel(1, ChannelType::custom, "Colour Wheel")});
    const auto rgbWithWheel = profile("rgbw", {channel(0, ChannelType::red), channel(1, ChannelType::green),
                                               channel(2, ChannelType::blue), channel(3, ChannelType::colorWheel)});
    // The two wheel profiles end at channel 2, so their third expected byte shows that nothing
    // spilled over. The RGB profile has no dimmer, so its blue carries the half intensity as 127.
    const Case cases[] = {
        {"red, half intensity", wheelSpot, {255, 0, 0}, {127, 23, 0}},
        {"blue", wheelSpot, {0, 0, 255}, {127, 103, 0}},
        {"custom channel named colour", customWheel, {0, 255, 0}, {127, 71, 0}},
        {"RGB fixtures leave the wheel alone", rgbWithWheel, {0, 0, 255}, {0, 0, 127}},
    };
    for (const auto& c : cases) {
        // The rows share address 1 but lay out their channels differently, so a byte left by one
        // profile could be mistaken for a write by the next.
        engine.setChannelsImmediately({{1, 0}, {2, 0}, {3, 0}, {4, 0}}, 0);
        engine.setFixtureColor(1, c.color, c.profile, nullptr, 0, 0.5f);
        EXPECT_EQ(bytes(1, 3), c.expected) << c.name;
    }
    engine.setChannelsImmediately({{4, 0}}, 0);
    engine.setFixtureColor(1, {0, 0, 255}, rgbWithWheel, nullptr, 0, 0.5f);
    // The wheel of this profile sits at offset 3, address 4, beyond the three channels the table
    // compares.
    EXPECT_EQ(engine.getChannel(4, 0), 0);
}

// Each ink is the complement of its primary: cyan is 255 - red, magenta 255 - green, yellow 255 -
// blue. Orange with green 128 thus needs magenta 127. An inverted system takes the RGB values
// directly. Dimmer and shutter are handled as on other fixtures without RGB channels.
TEST_F(FixtureWrites, CMYFixturesMixTheColourSubtractivelyAndInvertedSystemsTheOtherWay) {
    // Dimmer, shutter, cyan, magenta, yellow (named as the library names them).
    auto cmy = profile("cmy", {channel(0, ChannelType::dimmer), channel(1, ChannelType::strobe),
                               channel(2, ChannelType::custom, "Cyan"), channel(3, ChannelType::custom, "Magenta"),
                               channel(4, ChannelType::custom, "Yellow")});
    auto inverted = cmy;
    // The note is the only difference between the two profiles, so its text alone has to switch
    // the direction of the mix.
    inverted.aiNotes = std::map<std::string, std::string>{{"colorSystem", "Inverted CMY (255 = white)"}};
    const struct {
        const char* name;
        // A reference, not a copy: both profiles are locals declared before the table and outlive
        // it.
        const FixtureProfile& profile;
        RGBColor color;
        std::vector<int> expected;  // dimmer, shutter, cyan, magenta, yellow
    } cases[] = {
        {"red", cmy, {255, 0, 0}, {255, 8, 0, 255, 255}},
        {"white", cmy, {255, 255, 255}, {255, 8, 0, 0, 0}},
        {"orange", cmy, {255, 128, 0}, {255, 8, 0, 127, 255}},
        {"inverted red", inverted, {255, 0, 0}, {255, 8, 255, 0, 0}},
        {"inverted white", inverted, {255, 255, 255}, {255, 8, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        engine.setChannelsImmediately({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, 0);
        engine.setFixtureColor(1, c.color, c.profile, nullptr, 0, 1.0f);
        EXPECT_EQ(bytes(1, 5), c.expected) << c.name;
    }
}

// The footprint is the profile's channel count from the start address, here 1 and 2. An offset at
// or beyond that count must be ignored even though its address is valid in the universe.
TEST_F(FixtureWrites, NoFixtureWriteLeavesTheFixturesFootprint) {
    // A broken profile of two channels whose green claims index 300 and whose pan lies past the
    // end: the fixture at 1 must not write the neighbour at 6 or channel 301.
    FixtureProfile broken("broken", "Broken", "Test", 2,
                          {channel(0, ChannelType::red), channel(1, ChannelType::blue), channel(300, ChannelType::green),
                           channel(5, ChannelType::dimmer), channel(6, ChannelType::pan), channel(7, ChannelType::tilt),
                           channel(8, ChannelType::zoom)},
                          FixtureCategory::movingHead);
    // Distinct nonzero values on the neighbour expose both a stray 255 and a stray 0. They stand
    // where the dimmer, pan, tilt and zoom of the broken profile would land: 1 + 5 = 6 up to 1 + 8
    // = 9.
    engine.setChannelsImmediately({{6, 40}, {7, 41}, {8, 42}, {9, 43}}, 0);
    // Four entry points write in turn, because each of them has to respect the footprint.
    engine.setFixtureColor(1, {255, 255, 255}, broken, nullptr, 0, 1.0f);
    engine.setFixturePanTilt(1, 1.0f, broken, nullptr, 0, 1.0f, 1.0f);
    engine.setFixtureColorAndPosition(1, broken, {255, 255, 255}, 0, 1.0f);
    engine.setFeature(1, FixtureFeature::zoom, 255, broken, 0);
    // The channels inside the footprint still work, so a bad entry does not disable the rest of
    // the profile.
    EXPECT_EQ(bytes(1, 2), (std::vector<int>{255, 255}));
    EXPECT_EQ(bytes(6, 4), (std::vector<int>{40, 41, 42, 43}));
    EXPECT_EQ(engine.getChannel(301, 0), 0);
}

TEST_F(FixtureWrites, ColourWritesDuringACrossfadeReachOnlyTheTarget) {
    const auto par = testing::rgbdPar();
    // The crossfade starts before the colour is written, so the write has to join a fade that is
    // already running.
    engine.beginTransition(1.0);
    engine.setFixtureColor(1, {200, 0, 0}, par, nullptr, 0, 1.0f);
    EXPECT_EQ(engine.getChannel(1, 0), 0);
    clock->advance(0.5);
    engine.tick();
    // Halfway from 0 to 200 after 0.5 s of a 1 s fade.
    EXPECT_EQ(engine.getChannel(1, 0), 100);
    clock->advance(0.5);
    engine.tick();
    EXPECT_EQ(engine.fixtureColor(1, par, 0), (RGBColor{200, 0, 0}));
}

// A position from 0 to 1 is scaled to 65535, cut to an integer and split into a high byte (coarse)
// and a low byte (fine). 0.5 gives 32767, which is 127 and 255.
TEST_F(FixtureWrites, PanTiltIsSixteenBitWithInversionAndClamping) {
    struct Case {
        const char* name;
        float pan, tilt;
        bool invertPan, invertTilt;
        std::optional<float> speed;
        std::vector<int> expected;  // pan, pan fine, tilt, tilt fine, speed
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Inversion takes 1 - value: pan 0.25 becomes 0.75, or 49151, giving 191 and 255. Tilt 0.6
    // inverted is slightly below 0.4 in float, so 26213 results instead of 26214 and the fine byte
    // is 101, not 102. Positions are clamped to 0 to 1, and NaN goes to the upper end, whereas a
    // NaN speed gives 0.
    const Case cases[] = {
        {"inverted tilt", 0.5f, 0.6f, false, true, std::nullopt, {127, 255, 102, 101, 0}},
        {"plain", 0.5f, 0.6f, false, false, 0.5f, {127, 255, 153, 153, 127}},
        {"clamped", -0.2f, 1.5f, false, false, 2.0f, {0, 0, 255, 255, 255}},
        {"over range", 0.75f, 1.2f, false, false, -1.0f, {191, 255, 255, 255, 0}},
        {"inverted pan", 0.25f, 0.0f, true, false, std::nullopt, {191, 255, 0, 0, 0}},
        {"NaN is 1", nan, nan, false, false, nan, {255, 255, 255, 255, 0}},
    };
    const auto head = testing::movingHead();
    for (const auto& c : cases) {
        // An absent speed writes nothing, so the speed byte must start at 0 for those rows to be
        // comparable.
        engine.setChannelsImmediately({{20, 0}, {21, 0}, {22, 0}, {23, 0}, {24, 0}}, 0);
        MovingHeadSettings s;
        s.invertPan = c.invertPan;
        s.invertTilt = c.invertTilt;
        const FixtureSettingsContainer settings(s);
        engine.setFixturePanTilt(20, c.speed, head, &settings, 0, c.pan, c.tilt);
        EXPECT_EQ(bytes(20, 5), c.expected) << c.name;
    }
}

TEST_F(FixtureWrites, PanTiltReadBack) {
    const auto head = testing::movingHead();
    // The read computes (coarse + fine / 255) / 255. Pan 0.5, stored as 127 and 255, returns 128 /
    // 255, about 0.502, and a full tilt returns slightly more than 1, so code using the read must
    // not assume an upper limit of 1.
    engine.setFixturePanTilt(1, std::nullopt, head, nullptr, 0, 0.5f, 1.0f);
    const PanTilt read = engine.fixturePanTilt(1, head, 0);
    EXPECT_FLOAT_EQ(read.pan, (127.0f + 255.0f / 255.0f) / 255.0f);
    EXPECT_FLOAT_EQ(read.tilt, 256.0f / 255.0f);  // not the exact inverse of the write

    // With no pan or tilt channel to read, the answer is the middle position, not 0 and not an
    // error.
    EXPECT_EQ(engine.fixturePanTilt(1, profile("empty", {}), 0), (PanTilt{0.5f, 0.5f}));
    const auto dimmerOnly = profile("dim", {channel(0, ChannelType::dimmer)});
    EXPECT_EQ(engine.fixturePanTilt(1, dimmerOnly, 0), (PanTilt{0.5f, 0.5f}));
}

// The call takes no position: it writes pan 0.5 (127, 255) and tilt 0.6 (153, 153), the same bytes
// as the plain row of the pan and tilt table.
TEST_F(FixtureWrites, ColourAndPositionWritesTheCentreConstants) {
    const auto p =
        profile("spot", {channel(0, ChannelType::red), channel(1, ChannelType::green), channel(2, ChannelType::blue),
                         channel(3, ChannelType::pan), channel(4, ChannelType::panFine), channel(5, ChannelType::tilt),
                         channel(6, ChannelType::tiltFine)});
    engine.setFixtureColorAndPosition(1, p, {9, 8, 7}, 0, 1.0f);
    EXPECT_EQ(bytes(1, 7), (std::vector<int>{9, 8, 7, 127, 255, 153, 153}));
}

TEST_F(FixtureWrites, LightingActions) {
    auto makeFixture = [](const char* id, int address, int universe, bool enabled = true) {
        // Patched universes count from 1 and engine universes from 0: fixture b, patched to
        // universe 2, is read back from universe 1 below.
        return std::make_unique<PatchedFixture>(id, id, "rgbd", address, universe, enabled);
    };
    auto a = makeFixture("a", 1, 1), b = makeFixture("b", 10, 2), off = makeFixture("off", 20, 1, false);
    // Its profile id has no entry in the profile map, so an action on "all" meets a fixture it
    // cannot resolve and must carry on with the others.
    auto unknown = std::make_unique<PatchedFixture>("u", "u", "missing", 30, 1);
    // Plain pointers without ownership; the unique_ptrs above keep the fixtures alive for the
    // whole test.
    const std::vector<PatchedFixture*> fixtures{a.get(), b.get(), off.get(), unknown.get()};
    const FixtureProfilesById profiles{{"rgbd", testing::rgbdPar()}};
    // The group lists fixture ids, while the action below names the group by its display name.
    const std::vector<FixtureGroupRef> groups{{"g1", "Front Wash", {"b"}}};

    testing::LogCapture log;
    LightingAction red{LightingActionType::setColor, {"all"}, RGBColor{255, 0, 0}, std::nullopt,
                       TransitionType::fade,         0};
    engine.applyLightingAction(red, fixtures, profiles, groups);
    // A fading action starts from the stage: nothing shows before the crossfade runs.
    EXPECT_EQ(bytes(1, 4, 0), (std::vector<int>{0, 0, 0, 0}));
    // A fade given 0 ms falls back to half a second.
    EXPECT_EQ(engine.universeBuffer(0)->transitionDuration, 0.5);
    EXPECT_EQ(engine.universeBuffer(0)->targetFrame.channel(1), 255);
    EXPECT_EQ(log.count("Applying lighting action"), 1);
    // Ends the crossfade by putting the targets on stage, so the next checks need no clock. The
    // action had no intensity, and the dimmers went to full.
    engine.snapAll();
    EXPECT_EQ(bytes(1, 4, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(bytes(10, 4, 1), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(bytes(20, 4, 0), (std::vector<int>{0, 0, 0, 0}));  // disabled

    // A group by its name in another letter case; intensity only writes dimmers.
    LightingAction dim{
        LightingActionType::setIntensity, {"FRONT WASH"}, std::nullopt, 0.5f, TransitionType::instant, 0};
    // An instant action shows without a tick or a snap. Only b is in the group, so a keeps its
    // full dimmer.
    engine.applyLightingAction(dim, fixtures, profiles, groups);
    EXPECT_EQ(bytes(10, 4, 1), (std::vector<int>{255, 0, 0, 127}));
    EXPECT_EQ(bytes(1, 4, 0), (std::vector<int>{255, 0, 0, 255}));

    // Nobody matches, but the custom crossfade still starts; 0 ms starts none.
    LightingAction nobody{LightingActionType::fade, {"nobody"}, RGBColor{1, 1, 1}, std::nullopt,
                          TransitionType::custom,   1500};
    engine.applyLightingAction(nobody, fixtures, profiles, groups);
    // No fixture is patched to universe 3, which shows that the crossfade starts on the engine's
    // universes and not just on those the action touches.
    EXPECT_EQ(engine.universeBuffer(3)->transitionDuration, 1.5);
    // Clears the running crossfade; otherwise the 1.5 s would still be there when the 0 ms action
    // is checked.
    engine.snapAll();
    nobody.durationMs = 0;
    engine.applyLightingAction(nobody, fixtures, profiles, groups);
    // Unlike a fade, a custom transition takes 0 ms literally and has no fallback duration.
    EXPECT_EQ(engine.universeBuffer(3)->transitionDuration, 0);

    LightingAction dark{LightingActionType::blackout, {"all"}, std::nullopt, std::nullopt, TransitionType::slowFade, 0};
    engine.applyLightingAction(dark, fixtures, profiles, groups);
    EXPECT_TRUE(engine.isBlackout());
    // The slow fade in the action is ignored, so the stage goes dark at once.
    EXPECT_EQ(engine.universeBuffer(0)->transitionDuration, 0);  // no crossfade for blackout
    dark.action = LightingActionType::restore;
    engine.applyLightingAction(dark, fixtures, profiles, groups);
    // The restore brings back the red that was on stage before the blackout.
    EXPECT_EQ(engine.getChannel(1, 0), 255);
}

TEST_F(FixtureWrites, FeaturesReachTheirChannelType) {
    // A spot with every feature channel, each at its own offset from the start address 10.
    const auto spot = profile("spot", {channel(0, ChannelType::dimmer), channel(1, ChannelType::strobe),
                                       channel(2, ChannelType::speed), channel(3, ChannelType::gobo),
                                       channel(4, ChannelType::goboRotation), channel(5, ChannelType::prism),
                                       channel(6, ChannelType::focus), channel(7, ChannelType::zoom)});
    const auto par = testing::rgbdPar();
    struct Case {
        FixtureFeature feature;
        int address;  // on the spot at 10
    };
    const Case cases[] = {
        {FixtureFeature::strobeRate, 11}, {FixtureFeature::speed, 12}, {FixtureFeature::gobo, 13},
        {FixtureFeature::goboRotation, 14}, {FixtureFeature::prism, 15}, {FixtureFeature::focus, 16},
        {FixtureFeature::zoom, 17},
    };
    for (const Case& c : cases) {
        const auto name = std::string(rawValue(c.feature));
        // The log line checked below ends in "was 0", so the channel has to start there.
        engine.setChannelsImmediately({{c.address, 0}}, 0);
        // A new capture for each row, so the count of one belongs to this write alone.
        testing::LogCapture log;
        engine.setFeature(10, c.feature, 200, spot, 0);
        std::vector<int> expected(8, 0);
        // Comparing all eight channels shows that the feature reached its own channel and no
        // other.
        expected[std::size_t(c.address - 10)] = 200;
        EXPECT_EQ(bytes(10, 8), expected) << name;
        EXPECT_EQ(engine.featureValue(10, c.feature, spot, 0), std::optional<std::uint8_t>(200)) << name;
        EXPECT_EQ(log.count(QString::fromStdString(fmt::format("[DMXEngine] u0 setChannel({}, 200) was 0", c.address))), 1)
            << name;
        // Returns the spot to all zeros, which the next row expects on every channel but its own.
        engine.setChannelsImmediately({{c.address, 0}}, 0);

        // A profile without the channel: nothing written, nothing read.
        engine.setFeature(1, c.feature, 99, par, 0);
        EXPECT_EQ(bytes(1, 4), (std::vector<int>{0, 0, 0, 0})) << name;
        // An empty result means the profile has no such channel, which differs from a channel that
        // reads 0.
        EXPECT_EQ(engine.featureValue(1, c.feature, par, 0), std::nullopt) << name;
    }
}

TEST_F(FixtureWrites, FeatureWritesFollowTheWriteRule) {
    // Three channels, zoom the third.
    const FixtureProfile zoomOnly("zoom", "zoom", "Test", 3, {channel(2, ChannelType::zoom)});
    // During a crossfade the value is the target; the read is the frame on stage.
    engine.beginTransition(1.0);
    engine.setFeature(1, FixtureFeature::zoom, 100, zoomOnly, 1);
    EXPECT_EQ(engine.featureValue(1, FixtureFeature::zoom, zoomOnly, 1), std::optional<std::uint8_t>(0));
    clock->advance(1.0);
    engine.tick();
    EXPECT_EQ(engine.featureValue(1, FixtureFeature::zoom, zoomOnly, 1), std::optional<std::uint8_t>(100));

    // Past the end of the universe, or in a universe the engine does not have: nothing
    // changes and the read gives 0.
    engine.setFeature(511, FixtureFeature::zoom, 7, zoomOnly, 0);
    // Offset 2 from 511 is address 513, one past the last. The read gives 0 and not an empty
    // result because the profile does have the channel.
    EXPECT_EQ(engine.featureValue(511, FixtureFeature::zoom, zoomOnly, 0), std::optional<std::uint8_t>(0));
    engine.setFeature(1, FixtureFeature::zoom, 7, zoomOnly, 9);
    EXPECT_EQ(engine.featureValue(1, FixtureFeature::zoom, zoomOnly, 9), std::optional<std::uint8_t>(0));
    // The crossfade ran its value into universe 1, so universe 0 must still equal an untouched
    // frame after the two rejected writes.
    EXPECT_EQ(engine.currentFrame(0), DMXFrame());
}

}  // namespace
}  // namespace velumbra
