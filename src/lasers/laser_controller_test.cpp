/*
 * Checks laser channel writes by reading the bytes back out of a real DMX engine, one address at a
 * time. The helper profiles give their channels consecutive offsets in list order, so a fixture at
 * address 10 has its second channel at 11. Fixture universes count from 1 and engine universes
 * from 0, which is why a fixture on 3 is read at index 2. Most tests call the controller directly;
 * the last goes through the state manager and the laser service, and depends on the engine being
 * attached first.
 */
#include "lasers/laser_controller.h"

#include "dmx/engine/dmx_state_manager.h"
#include "lasers/laser_service.h"
#include "lasers/laser_test_support.h"
#include "log_capture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace laser_controller_test {

using testing::laserChannel;
using testing::laserFixture;
using testing::laserProfile;
using T = ChannelType;

// GoogleTest builds a new object of this class for each test, so bytes written by one test never
// reach another. Within a test they do stay, and several checks rely on that.
class LaserControllerTest : public ::testing::Test {
protected:
    // Declared before the engine because members are initialised in declaration order and the
    // engine's initialiser uses the clock.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(10.0);
    DMXEngine engine{4, clock};
    // Declared after the engine whose address it is given, so it is destroyed before that engine.
    LaserController controller;

    void SetUp() override { controller.setDmxEngine(&engine); }
    // The universe here is the engine's index, counted from 0; the default 0 stands for fixture
    // universe 1.
    std::uint8_t at(int address, int universe = 0) const { return engine.getChannel(address, universe); }
};

// An id must match exactly: "Circle" is treated as unknown and writes 0 over the 20 that "circle"
// left there, so the old pattern does not stay on.
TEST_F(LaserControllerTest, PatternGoesToTheFixturesOwnUniverse) {
    const auto profile = laserProfile({T::laserPattern});
    const auto onThree = laserFixture(100, 3);
    controller.setPattern(*onThree, profile, "circle");
    EXPECT_EQ(at(100, 2), 20);
    EXPECT_EQ(at(100, 0), 0);
    controller.setPattern(*onThree, profile, "Circle");  // not a standard id
    EXPECT_EQ(at(100, 2), 0);

    // Fixture universe 0 lands in engine universe 0 just as 1 does, rather than becoming index -1.
    for (std::int64_t universe : {1, 0}) {
        controller.setPattern(*laserFixture(7, universe), profile, "random");
        EXPECT_EQ(at(7, 0), 243) << universe;
        // Clears the byte so that the second round cannot pass on the 243 left by the first.
        engine.setChannel(7, 0, 0);
    }
}

// Power multiplies each component and the fraction is cut off, not rounded: at 50 % 255 gives
// 127.5 and is sent as 127, while 128 gives exactly 64.
TEST_F(LaserControllerTest, ColourIsScaledByTheMaximumPower) {
    const auto profile = laserProfile({T::laserRed, T::laserGreen, T::laserBlue});
    const RGBColor orange{255, 128, 0};
    // The two optionals are the two places power can come from: the fixture's own settings and
    // those passed with the call. With both empty, full power is expected.
    struct Case {
        std::optional<float> fixturePower;
        std::optional<float> passedPower;
        RGBColor expected;
    };
    const Case cases[] = {
        {std::nullopt, 50.0f, {127, 64, 0}},
        {50.0f, std::nullopt, {127, 64, 0}},
        {50.0f, 100.0f, {255, 128, 0}},  // the caller's settings win
        {std::nullopt, std::nullopt, {255, 128, 0}},
        // Stored settings outside the editor's range are kept within it.
        {250.0f, std::nullopt, {255, 128, 0}},
        {-20.0f, std::nullopt, {0, 0, 0}},
        {std::nullopt, NAN, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto fixture = laserFixture(1, 1, c.fixturePower);
        LaserSettings settings;
        if (c.passedPower)
            settings.maxPowerPercent = *c.passedPower;
        // A null pointer, not a default LaserSettings, is what lets the fixture's own power count;
        // passing the settings each time would hide it.
        controller.setColor(*fixture, profile, orange, c.passedPower ? &settings : nullptr);
        EXPECT_EQ((RGBColor{at(1), at(2), at(3)}), c.expected)
            << c.fixturePower.value_or(-1) << " / " << c.passedPower.value_or(-1);
    }

    // A fixture whose settings are of another kind counts as full power.
    PatchedFixture mover("m", "M", "laser", 1, 1, true, FixtureSettingsContainer(MovingHeadSettings{}));
    // The last case left 0 on address 1, so 255 can only come from this write at full power.
    controller.setColor(mover, profile, orange);
    EXPECT_EQ(at(1), 255);
}

// The choice between laser and plain colour channels is made per component, so one profile may mix
// both kinds. Blue has no channel of either kind here and its 50 is dropped without touching
// address 4.
TEST_F(LaserControllerTest, ColourPrefersLaserChannelsComponentByComponent) {
    const auto fixture = laserFixture(1, 1);
    // laserRed at 1 and red at 2: red goes only to laserRed; green falls back to plain green.
    const auto mixed = laserProfile({T::red, T::laserRed, T::green});
    controller.setColor(*fixture, mixed, {200, 100, 50});
    EXPECT_EQ(at(1), 0);
    EXPECT_EQ(at(2), 200);
    EXPECT_EQ(at(3), 100);
    EXPECT_EQ(at(4), 0);
    const LaserState state = controller.readState(*fixture, mixed);
    EXPECT_EQ(state.rgb(), (RGBColor{200, 100, 0}));  // no blue channel reads 0
    EXPECT_TRUE(state.isActive);
}

// A position is scaled to 65535, truncated and split into two bytes: 0.5 gives 32767, which is 127
// × 256 + 255, and 0.25 gives 16383, which is 63 × 256 + 255. Values outside 0...1 end at the
// nearest limit, and NaN at the upper one.
TEST_F(LaserControllerTest, PositionIsSixteenBit) {
    const auto fixture = laserFixture(10, 1);
    const auto fine = laserProfile({T::laserXPosition, T::laserXPositionFine, T::laserYPosition, T::laserYPositionFine});
    const std::tuple<float, int, int> cases[] = {
        {0.5f, 127, 255}, {0.25f, 63, 255}, {1.2f, 255, 255}, {-0.3f, 0, 0}, {NAN, 255, 255}};
    for (const auto& [x, coarse, fineByte] : cases) {
        controller.setPosition(*fixture, fine, x, 0.5f);
        EXPECT_EQ(at(10), coarse) << x;
        EXPECT_EQ(at(11), fineByte) << x;
        EXPECT_EQ(at(12), 127);
        EXPECT_EQ(at(13), 255);
    }
    // Without fine channels only the coarse byte is sent, and Y moves up to the second offset.
    // Address 12 still holds the 127 of the loop above, showing that nothing is written beyond the
    // profile's two channels.
    const auto coarseOnly = laserProfile({T::laserXPosition, T::laserYPosition});
    controller.setPosition(*fixture, coarseOnly, 0.25f, 1.0f);
    EXPECT_EQ(at(10), 63);
    EXPECT_EQ(at(11), 255);  // the Y coarse byte at the second offset
    EXPECT_EQ(at(12), 127);  // untouched
}

// Patterns are read back by range, not by exact value: 25 is still "circle" although setPattern
// writes 20 for it. Rotation 51 is 51 / 255 = 0.2, and tilt joins its two bytes as 128 × 256 + 0
// over 65535.
TEST_F(LaserControllerTest, ReadStateMapsChannelsBack) {
    const auto fixture = laserFixture(20, 1);
    const auto profile = laserProfile({T::laserPattern, T::laserRed, T::laserGreen, T::laserBlue, T::laserRotation,
                                       T::laserSize, T::tilt, T::tiltFine, T::strobe});
    for (auto [offset, value] : std::vector<std::pair<int, int>>{{0, 25}, {4, 51}, {5, 255}, {6, 128}, {7, 0}, {8, 9}})
        engine.setChannel(20 + offset, std::uint8_t(value), 0);
    LaserState state = controller.readState(*fixture, profile);
    EXPECT_EQ(state.patternId, "circle");
    EXPECT_FALSE(state.isActive);  // colours all 0, whatever the pattern
    EXPECT_FLOAT_EQ(state.rotation, 0.2f);
    EXPECT_EQ(state.size, 1.0f);
    EXPECT_EQ(state.tilt, 32768.0f / 65535.0f);
    EXPECT_EQ(state.strobeValue, 9);

    // Fields whose channel the profile lacks take resting values instead of 0: "off" for the
    // pattern and the middle, 0.5, for tilt and rotation.
    const LaserState bare = controller.readState(*fixture, laserProfile({T::laserRed}));
    EXPECT_EQ(bare.patternId, "off");
    EXPECT_EQ(bare.tilt, 0.5f);
    EXPECT_EQ(bare.rotation, 0.5f);

    // Without an engine nothing can be read.
    LaserController detached;
    EXPECT_EQ(detached.readState(*fixture, profile), LaserState::defaultState());
}

// Non-zero pattern and colour bytes are written first, so the four zeros must come from blackout
// itself.
TEST_F(LaserControllerTest, BlackoutWritesZeroNotTheOffCentre) {
    const auto fixture = laserFixture(1, 1);
    const auto profile = laserProfile({T::laserPattern, T::laserRed, T::laserGreen, T::laserBlue});
    controller.setPattern(*fixture, profile, "star");
    controller.setColor(*fixture, profile, {9, 9, 9});
    controller.blackout(*fixture, profile);
    for (int address = 1; address <= 4; ++address)
        EXPECT_EQ(at(address), 0) << address;
}

// Two calls give two messages: blackout complains once, for its colour part, and its pattern part
// adds nothing. The last check counts the whole log category, so a differently worded message
// would fail it too.
TEST_F(LaserControllerTest, WithoutAnEngineColourWritesComplainAndPatternWritesStaySilent) {
    testing::LogCapture log;
    LaserController detached;
    const auto fixture = laserFixture(1, 1);
    const auto profile = laserProfile({T::laserPattern, T::laserRed});
    detached.setPattern(*fixture, profile, "circle");
    detached.setPosition(*fixture, profile, 0.5f, 0.5f);
    EXPECT_EQ(log.count("[LaserController] DMX engine not configured"), 0);
    detached.setColor(*fixture, profile, {1, 2, 3});
    detached.blackout(*fixture, profile);
    EXPECT_EQ(log.count("[LaserController] DMX engine not configured"), 2);
    EXPECT_EQ(log.messages("com.velumbra.LaserController").size(), 2);
}

// A four-head laser bar: each head has pattern, red, green, blue and strobe at its own offset;
// heads tilt on fixture channels "Tilt 1", "Tilt 2" beside a "Master Tilt".
FixtureProfile laserBar(bool headsHaveTilt = false) {
    // Head h starts at offset 10 + h × 10 and its channel offsets count from there, so red of head
    // 2 on a fixture at address 1 is 1 + 30 + 1 = 32. The last head ends at offset 46 at most,
    // within the bar's 50 channels.
    std::vector<HeadConfiguration> heads;
    for (int h = 0; h < 4; ++h) {
        std::vector<ChannelDefinition> channels = {laserChannel(0, T::laserPattern), laserChannel(1, T::laserRed),
                                                   laserChannel(2, T::green), laserChannel(3, T::laserBlue),
                                                   laserChannel(4, T::strobe)};
        if (headsHaveTilt) {
            channels.push_back(laserChannel(5, T::tilt));
            channels.push_back(laserChannel(6, T::tiltFine));
        }
        heads.emplace_back(h, "Head", 10 + h * 10, channels, std::nullopt);
    }
    // The tilt channels are listed in falling offset order on purpose: a lookup that kept list
    // order would hand "Tilt 2" to head 0.
    FixtureProfile bar("bar", "Bar", "Test", 50,
                       {laserChannel(6, T::tilt, "Master Tilt"), laserChannel(5, T::tilt, "Tilt 2"),
                        laserChannel(4, T::tilt, "Tilt 1"), laserChannel(7, T::strobe, "Strobe")},
                       FixtureCategory::laser);
    bar.heads = heads;
    return bar;
}

TEST_F(LaserControllerTest, HeadTiltChannelsLeaveOutTheMasterAndSortByIndex) {
    std::vector<std::string> names;
    for (const auto& c : LaserController::headTiltChannels(laserBar()))
        names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Tilt 1", "Tilt 2"}));
}

// Only colours are scaled by the fixture's 50 %: 255 becomes 127, while pattern 60 and strobe 200
// go out unchanged. Blue is not given and keeps its 0.
TEST_F(LaserControllerTest, ApplyToHeadsWritesEveryHead) {
    const auto fixture = laserFixture(1, 2, 50.0f);
    controller.applyToHeads(*fixture, laserBar(true), 60, 255, 255, std::nullopt, 0.5f, 200);
    for (int h = 0; h < 4; ++h) {
        // Fixture address, offset of the first head, then ten channels per head.
        const int base = 1 + 10 + h * 10;
        EXPECT_EQ(at(base, 1), 60) << h;
        EXPECT_EQ(at(base + 1, 1), 127) << h;
        EXPECT_EQ(at(base + 2, 1), 127) << h;
        EXPECT_EQ(at(base + 3, 1), 0) << h;
        EXPECT_EQ(at(base + 4, 1), 200) << h;
        EXPECT_EQ(at(base + 5, 1), 127) << h;
        EXPECT_EQ(at(base + 6, 1), 255) << h;
    }
    const auto states = controller.readHeadStates(*fixture, laserBar(true));
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[3].patternId, "triangle");
    EXPECT_EQ(states[3].tilt, 32767.0f / 65535.0f);
    EXPECT_EQ(states[3].strobeValue, 200);
    EXPECT_EQ(states[3].rotation, 0.5f);
    EXPECT_EQ(states[3].size, 0.5f);
}

// Head n takes the nth tilt channel left once the master is removed. With two such channels for
// four heads, heads 2 and 3 have none: writes skip them and reads give 0.5.
TEST_F(LaserControllerTest, HeadsWithoutTiltUseTheBarsOwnTiltChannels) {
    const auto fixture = laserFixture(1, 1);
    const auto bar = laserBar();
    controller.applyToHeads(*fixture, bar, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.5f, std::nullopt);
    EXPECT_EQ(at(1 + 4), 127);  // head 0 on "Tilt 1"
    EXPECT_EQ(at(1 + 5), 127);  // head 1 on "Tilt 2"
    EXPECT_EQ(at(1 + 6), 0);    // the master is nobody's, heads 2 and 3 get none
    EXPECT_EQ(at(1 + 7), 0);
    engine.setChannel(1 + 5, 51, 0);
    EXPECT_FLOAT_EQ(controller.readHeadState(*fixture, bar, 1).tilt, 0.2f);
    EXPECT_EQ(controller.readHeadState(*fixture, bar, 2).tilt, 0.5f);
    // A head without a strobe channel of its own would read the fixture's; this one has its own.
    engine.setChannel(1 + 7, 33, 0);
    EXPECT_EQ(controller.readHeadState(*fixture, bar, 0).strobeValue, 0);
}

// Without a head list the call falls back to the fixture's own pattern and colour channels; tilt
// 1.0 and strobe 99 are given but both addresses stay 0.
TEST_F(LaserControllerTest, WithoutHeadsApplyToHeadsWritesPatternAndColourOnly) {
    const auto fixture = laserFixture(1, 1);
    const auto profile = laserProfile({T::laserPattern, T::laserRed, T::tilt, T::strobe});
    controller.applyToHeads(*fixture, profile, 42, 10, std::nullopt, std::nullopt, 1.0f, 99);
    EXPECT_EQ((std::vector<int>{at(1), at(2), at(3), at(4)}), (std::vector<int>{42, 10, 0, 0}));
    EXPECT_EQ(controller.readHeadStates(*fixture, profile).size(), 1u);
    // An empty list is not the same as no list: the first yields no states, the second yields one
    // for the whole fixture.
    FixtureProfile noHeads = profile;
    noHeads.heads = std::vector<HeadConfiguration>{};
    EXPECT_TRUE(controller.readHeadStates(*fixture, noHeads).empty());
}

// The bar has heads 0 to 3, so 4 is the first index past the end, and -1 covers the signed side. A
// bad index is logged on writing, while reading returns the default state.
TEST_F(LaserControllerTest, ApplyToHeadChecksTheIndex) {
    testing::LogCapture log;
    const auto fixture = laserFixture(1, 1);
    const auto bar = laserBar();
    controller.applyToHead(*fixture, bar, 2, {1, 2, 3});
    EXPECT_EQ((std::vector<int>{at(32), at(33), at(34)}), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(at(31), 0);  // pattern untouched
    for (std::int64_t bad : {4, -1}) {
        controller.applyToHead(*fixture, bar, bad, {9, 9, 9});
        EXPECT_EQ(log.count(QString("[LaserController] Invalid head index %1 for fixture Laser 1").arg(bad)), 1);
    }
    EXPECT_EQ(controller.readHeadState(*fixture, bar, -1), LaserState::defaultState());
}

TEST(LaserStateManagerWrappers, ReachTheControllerOnceOutputStarts) {
    auto lasers = std::make_shared<LaserService>(std::make_shared<ManualDelayedTaskScheduler>());
    DMXStateManager manager(nullptr, lasers, nullptr, std::make_shared<ManualClock>(1.0));
    ASSERT_EQ(LaserService::of(manager), lasers.get());
    const auto fixture = laserFixture(100, 3);
    const auto profile = laserProfile({T::laserPattern, T::laserRed, T::laserGreen, T::laserBlue, T::laserRotation,
                                       T::laserSize});

    // Before start the controller has no engine: nothing lands.
    manager.setLaserPattern(*fixture, profile, "circle");
    EXPECT_EQ(manager.dmxEngine().getChannel(100, 2), 0);

    // The same pattern call is repeated after this line, so the engine attached here is the only
    // difference between a byte of 0 and one of 20.
    lasers->attachEngine(&manager.dmxEngine());  // what start does once the engine runs
    manager.setLaserPattern(*fixture, profile, "circle");
    manager.setLaserColor(*fixture, profile, {255, 128, 0}, 50.0f);
    DMXEngine& engine = manager.dmxEngine();
    EXPECT_EQ((std::vector<int>{engine.getChannel(100, 2), engine.getChannel(101, 2), engine.getChannel(102, 2),
                                engine.getChannel(103, 2)}),
              (std::vector<int>{20, 127, 64, 0}));
    // Green is left out and keeps the 64 of the colour call before. Rotation 0.5 × 255 is cut to
    // 127, and size 1.5 is held at 255 instead of overflowing the byte.
    manager.setLaserState(*fixture, profile, 230, 255, std::nullopt, 10, 0.5f, 1.5f, 100.0f);
    EXPECT_EQ((std::vector<int>{engine.getChannel(100, 2), engine.getChannel(101, 2), engine.getChannel(102, 2),
                                engine.getChannel(103, 2), engine.getChannel(104, 2), engine.getChannel(105, 2)}),
              (std::vector<int>{230, 255, 64, 10, 127, 255}));
    const LaserState state = manager.laserState(*fixture, profile);
    EXPECT_EQ(state.patternId, "dotMatrix");
    EXPECT_EQ(state.rgb(), (RGBColor{255, 64, 10}));
    manager.laserBlackout(*fixture, profile);
    EXPECT_FALSE(manager.laserState(*fixture, profile).isActive);
    EXPECT_EQ(engine.getChannel(100, 2), 0);
}

}  // namespace
}  // namespace velumbra
