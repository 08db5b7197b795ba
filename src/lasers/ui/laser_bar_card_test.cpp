// The laser bar card over an in-memory step store: tilt modes, "Match All", speeds, the
// degree texts, presets, per-head macro rows and the auto-program warning.

#include "lasers/ui/laser_bar_card.h"

#include "lasers/ui/laser_components.h"
#include "lasers/ui/laser_ui_test_support.h"
#include "lasers/ui/laser_view_support.h"
#include "ui/continuous_slider.h"
#include "ui/value_range_selector.h"

#include <QLabel>
#include <QTest>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::LaserStepStore;
using testing::laserTestProfile;
using T = ChannelType;

// Builds the bar most tests here share. Four channels have the tilt type and only their names tell
// the master from the heads, one speed channel names both pan and tilt, and the program channel
// splits at 56 between "Off" and "Run". The expected values in the tests depend on these names and
// limits.
FixtureProfile barWithMasterAndHeads() {
    return laserTestProfile({{T::dimmer, "Dimmer"},
                             {T::strobe, "Strobe"},
                             {T::pan, "Pan"},
                             {T::tilt, "Master Tilt"},
                             {T::tilt, "Head 1 Tilt"},
                             {T::tilt, "Head 2 Tilt"},
                             {T::tilt, "Head 3 Tilt"},
                             {T::speed, "Pan/Tilt Speed"},
                             {T::laserRed, "Red"},
                             {T::laserGreen, "Green"},
                             {T::laserBlue, "Blue"},
                             {T::custom, "SELF programs", {{0, 55, "Off"}, {56, 255, "Run"}}},
                             {T::speed, "Self Speed"}});
}

// Finds a channel by its display name and returns the store key the profile gives it, because the
// four tilt channels cannot be told apart by type. A name that matches no channel gives an empty
// string instead of failing the test, so the spelling must equal the profile's.
std::string key(const FixtureProfile& profile, const std::string& name) {
    for (const auto& channel : profile.channels())
        if (channel.name == name)
            return channel.valueKey(profile);
    return {};
}

TEST(LaserBarCardTest, TiltModeFollowsTheMasterTilt) {
    const FixtureProfile profile = barWithMasterAndHeads();
    const std::string master = key(profile, "Master Tilt");
    // The master value is set before the card is built, so this loop checks the mode chosen at
    // construction: 0 gives individual with the head list showing, 40 gives master with the master
    // row showing.
    for (const auto& [value, mode] : {std::pair{0, LaserBarTiltMode::individual}, {40, LaserBarTiltMode::master}}) {
        LaserStepStore store(profile);
        store.preset({{master, std::uint8_t(value)}});
        LaserBarCard card(store);
        card.show();
        EXPECT_EQ(card.tiltMode(), mode) << value;
        EXPECT_EQ(card.masterTiltRow()->isVisible(), mode == LaserBarTiltMode::master);
        EXPECT_EQ(card.headList()->isVisible(), mode == LaserBarTiltMode::individual);
    }
    LaserStepStore store(profile);
    LaserBarCard card(store);
    card.show();
    // An assertion rather than an expectation, because the next line dereferences the button.
    ASSERT_NE(card.tiltModeButton(LaserBarTiltMode::master), nullptr);
    EXPECT_EQ(card.tiltModeButton(LaserBarTiltMode::master)->text(), "Master All");
    // A change elsewhere to 12 switches to master; back to 0 leaves it there.
    store.preset({{master, 12}});
    EXPECT_EQ(card.tiltMode(), LaserBarTiltMode::master);
    store.preset({{master, 0}});
    EXPECT_EQ(card.tiltMode(), LaserBarTiltMode::master);
    // "Individual" writes 0 to the master; "Master All" writes nothing.
    store.preset({{master, 30}});
    QTest::mouseClick(card.tiltModeButton(LaserBarTiltMode::individual), Qt::LeftButton);
    EXPECT_EQ(store.channels().at(master), 0);
    EXPECT_EQ(card.tiltMode(), LaserBarTiltMode::individual);
    // The count is taken after the "Individual" click, which did write, so the comparison below
    // covers the second click alone.
    const int writes = store.channelWrites;
    QTest::mouseClick(card.tiltModeButton(LaserBarTiltMode::master), Qt::LeftButton);
    EXPECT_EQ(store.channelWrites, writes);
    EXPECT_TRUE(card.masterTiltRow()->isVisible());
}

TEST(LaserBarCardTest, MatchAllWritesTheMeanToEachHead) {
    const FixtureProfile profile = barWithMasterAndHeads();
    const std::vector<std::string> heads{key(profile, "Head 1 Tilt"), key(profile, "Head 2 Tilt"),
                                         key(profile, "Head 3 Tilt")};
    // Missing heads count as 0 and still count in the divisor. The first case gives 55 / 3 =
    // 18.33, shown as 18; the second gives (0 + 30 + 31) / 3 = 20.33, shown as 20, where leaving
    // the missing head out would give about 30.
    const struct {
        std::vector<std::optional<int>> values;
        int mean;
    } cases[] = {{{10, 20, 25}, 18}, {{std::nullopt, 30, 31}, 20}};
    for (const auto& c : cases) {
        LaserStepStore store(profile);
        ControlChannels channels;
        // A head without a value is left out of the map altogether, so the card meets an absent
        // channel and not a stored 0.
        for (std::size_t i = 0; i < heads.size(); ++i)
            if (c.values[i])
                channels[heads[i]] = std::uint8_t(*c.values[i]);
        store.preset(channels);
        LaserBarCard card(store);
        card.show();
        QTest::mouseClick(card.matchAllButton(), Qt::LeftButton);
        for (const auto& head : heads)
            EXPECT_EQ(store.channels().at(head), c.mean) << head;
        // One write for each head and none for the master. The values set through preset are not
        // part of this count.
        EXPECT_EQ(store.channelWrites, 3);
    }
    // Heads are numbered by channel index, whatever the profile's order.
    const auto reordered = laserTestProfile({{T::tilt, "B", {}, 9}, {T::tilt, "A", {}, 2}});
    // "B" is listed first but has index 9, and "A" has index 2, so sorting by index must put "A"
    // in front.
    const auto tilts = LaserBarRules::headTiltChannels(reordered);
    ASSERT_EQ(tilts.size(), 2u);
    EXPECT_EQ(tilts[0].name, "A");
}

TEST(LaserBarCardTest, TextsOfSpeedsDegreesAndStrobe) {
    // The speed text runs backwards, with byte 0 as the fastest. Byte 128 gives (1 - 128 / 255) *
    // 100 = 49.8, and the expected 49% shows that the fraction is cut off, not rounded.
    for (const auto& [byte, text] : {std::pair{0, "100%"}, {128, "49%"}, {255, "0%"}})
        EXPECT_EQ(LaserBarRules::inverseSpeedText(std::uint8_t(byte)), QString::fromUtf8(text)) << byte;
    EXPECT_EQ(laserDegreesText(255, 180), "180°");
    EXPECT_EQ(laserDegreesText(255, 540), "540°");
    EXPECT_EQ(laserDegreesText(255, 90), "90°");
    // A range that is infinite or not a number has to read as 0°, so no such value reaches the
    // label.
    EXPECT_EQ(laserDegreesText(255, std::numeric_limits<double>::infinity()), "0°");
    EXPECT_EQ(laserDegreesText(255, std::nan("")), "0°");

    const FixtureProfile profile = barWithMasterAndHeads();
    LaserStepStore store(profile);
    store.preset({{"dimmer", 128}, {"strobe", 9}, {key(profile, "Pan/Tilt Speed"), 128}});
    LaserBarCard card(store);
    // The card is never shown in this test, so the texts must already be filled by construction.
    // Byte 128 is 50.2 percent of 255, which reads 50%.
    EXPECT_EQ(card.dimmerReadout()->text(), "50%");
    EXPECT_EQ(card.strobeReadout()->text(), "Off");
    EXPECT_EQ(card.panReadout()->text(), "0°");
    // One speed channel named for both feeds both rows.
    EXPECT_EQ(card.effectSpeedReadout("pan")->text(), "49%");
    EXPECT_EQ(card.effectSpeedReadout("tilt")->text(), "49%");
    // These values arrive after construction and check that the readouts follow the store. Strobe
    // 9 still read "Off" above and 10 is the first value shown as a number.
    store.preset({{"strobe", 10}, {"pan", 255}});
    EXPECT_EQ(card.strobeReadout()->text(), "10");
    EXPECT_EQ(card.panReadout()->text(), "180°");
}

TEST(LaserBarCardTest, PresetsMacroRowsAndAutoProgramWarning) {
    const FixtureProfile profile = barWithMasterAndHeads();
    LaserStepStore store(profile);
    LaserBarCard card(store);
    EXPECT_EQ(card.sectionTitles(), (QStringList{"Master", "Position", "Color", "Effects"}));
    // The fixed index also pins the order of the preset buttons; the assertion below stops the
    // test if another preset sits there.
    auto* orange = card.presetButtons().at(7);
    ASSERT_EQ(orange->preset(), LaserColorPreset::orange);
    QTest::mouseClick(orange, Qt::LeftButton);
    // The whole write list is compared, so the order red, green, blue matters as well as the
    // values, and no further channel may be written.
    EXPECT_EQ(store.writes, (std::vector<std::pair<std::string, std::uint8_t>>{
                                {"laserRed", 255}, {"laserGreen", 127}, {"laserBlue", 0}}));
    EXPECT_TRUE(orange->isSelected());
    // These three bytes equal no preset, so the orange button selected above must lose its mark
    // too.
    store.preset({{"laserRed", 128}, {"laserGreen", 0}, {"laserBlue", 254}});
    for (auto* button : card.presetButtons())
        EXPECT_FALSE(button->isSelected());

    const std::string self = key(profile, "SELF programs");
    // 55 is the last value of "Off" and 56 the first of "Run", so the pair tests both sides of the
    // limit. The checks use isHidden because the card was never shown and isVisible would be false
    // either way.
    store.preset({{self, 55}});
    EXPECT_TRUE(card.autoProgramWarning()->isHidden());
    store.preset({{self, 56}});
    EXPECT_FALSE(card.autoProgramWarning()->isHidden());
    // "Self Speed" has no value yet and reads 0%, so this row counts upwards, unlike the pan and
    // tilt speeds, where byte 0 reads 100%.
    EXPECT_EQ(card.effectSpeedReadout("auto")->text(), "0%");

    const std::vector<ChannelValueRange> ranges{{0, 9, "White"}, {10, 19, "Red"}};
    // The macro channels are listed out of order. By index, C1 (4) becomes "Head 1", C2 (8) "Head
    // 2" and C3 (12) "Head 3".
    const auto macros = laserTestProfile({{T::tilt, "Tilt"},
                                          {T::colorMacro, "C3", ranges, 12},
                                          {T::colorMacro, "C1", ranges, 4},
                                          {T::colorMacro, "C2", ranges, 8}});
    LaserStepStore macroStore(macros);
    LaserBarCard macroCard(macroStore);
    EXPECT_EQ(macroCard.macroRowTitles(), (QStringList{"Head 1", "Head 2", "Head 3"}));
    // Selector 1 belongs to C2 and its button 1 to "Red", 10 to 19. The click writes the middle of
    // the range, 14.5 cut to 14.
    QTest::mouseClick(macroCard.macroSelector(1)->buttons().at(1), Qt::LeftButton);
    EXPECT_EQ(macroStore.channels().at(key(macros, "C2")), 14);
    // C2 has no ranges here and gets no row, yet it keeps its number, so C3 stays "Head 3" instead
    // of moving up.
    const auto gap = laserTestProfile({{T::tilt, "Tilt"},
                                       {T::colorMacro, "C3", ranges, 12},
                                       {T::colorMacro, "C1", ranges, 4},
                                       {T::colorMacro, "C2", {}, 8}});
    LaserStepStore gapStore(gap);
    LaserBarCard gapCard(gapStore);
    EXPECT_EQ(gapCard.macroRowTitles(), (QStringList{"Head 1", "Head 3"}));

    // An auto-program channel without ranges: Effects opens with a divider, then laser effects.
    const auto effects = laserTestProfile(
        {{T::tilt, "Master Tilt"}, {T::custom, "Self"}, {T::custom, "Laser Effect Select", {{0, 99, "A"}, {100, 255, "B"}}}});
    LaserStepStore effectStore(effects);
    LaserBarCard effectCard(effectStore);
    EXPECT_EQ(effectCard.sectionTitles(), (QStringList{"Position", "Effects"}));
    EXPECT_TRUE(effectCard.effectsStartWithDivider());
    EXPECT_NE(effectCard.laserEffectSelector(), nullptr);
    // With a master tilt but no head tilts there is nothing to switch between or to match, so both
    // controls are absent.
    EXPECT_EQ(effectCard.tiltModeButton(LaserBarTiltMode::master), nullptr);
    EXPECT_EQ(effectCard.matchAllButton(), nullptr);
}

}  // namespace
}  // namespace velumbra
