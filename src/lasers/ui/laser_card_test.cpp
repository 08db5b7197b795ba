// The laser card's rules and actions over an in-memory step store: pattern choice, custom
// words, the pad, presets, the colour-effect state, and the parameter sliders.

#include "lasers/ui/laser_card.h"

#include "fixtures/ui/inspector_card.h"
#include "lasers/ui/laser_components.h"
#include "lasers/ui/laser_parameter_sliders.h"
#include "lasers/ui/laser_ui_test_support.h"
#include "lasers/ui/pattern_selector_grid.h"
#include "model/fixture_card_ids.h"
#include "ui/continuous_slider.h"
#include "ui/plain_button.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::LaserStepStore;
using testing::laserTestProfile;
using T = ChannelType;

// Each suite below relies on details of this profile. Neither colour-effect range is named manual,
// so "Enable RGB" falls back to 240. Both position axes exist, so they share the pad and Advanced
// holds only the scan speed.
FixtureProfile standardLaser() {
    // A pattern channel with one wide range: the standard table.
    return laserTestProfile({{T::mode, "Mode", {{0, 99, "DMX"}, {100, 255, "Auto"}}},
                             {T::laserPattern, "Pattern", {{0, 255, "Patterns"}}},
                             {T::laserRed, "Red"},
                             {T::laserGreen, "Green"},
                             {T::laserBlue, "Blue"},
                             {T::laserColorEffect, "Colour Effect", {{0, 127, "Jump"}, {128, 255, "Fade"}}},
                             {T::laserXPosition, "X"},
                             {T::laserYPosition, "Y"},
                             {T::laserRotation, "Rotation"},
                             {T::laserSize, "Size"},
                             {T::laserScanSpeed, "Scan Speed"}});
}

// The word is the sole feature key here, so removing it empties the dictionary; the tests then
// expect no features at all rather than an empty map.
ControlFeatures patternWord(const std::string& word) {
    return {{"pattern", FeatureValue::semantic(word)}};
}

// Each failing row breaks one condition of the passing one: a pattern channel is present, tilt is
// absent, or the category is another.
TEST(LaserCardRulesTest, IsLaserBarNeedsALaserWithTiltAndNoPattern) {
    EXPECT_TRUE(isLaserBar(laserTestProfile({{T::tilt, "Tilt"}, {T::laserRed, "Red"}})));
    EXPECT_FALSE(isLaserBar(laserTestProfile({{T::tilt, "Tilt"}, {T::laserPattern, "Pattern"}})));
    EXPECT_FALSE(isLaserBar(laserTestProfile({{T::laserRed, "Red"}})));
    EXPECT_FALSE(isLaserBar(laserTestProfile({{T::tilt, "Tilt"}}, FixtureCategory::movingHead)));
}

TEST(LaserCardRulesTest, CurrentPatternPrefersTheChannelThenTheWord) {
    const std::optional<FixtureProfile> profile = standardLaser();
    // An unset channel and a zero channel are separate rows because only a non-zero value may
    // outrank the word. A word that names nothing gives "", while a numeric feature is not a word
    // at all and leaves "off".
    const struct {
        std::optional<int> channel;
        std::optional<ControlFeatures> features;
        std::string expected;
    } cases[] = {
        {35, std::nullopt, "line"},
        {0, std::nullopt, "off"},
        {std::nullopt, patternWord("Circle"), "circle"},
        {std::nullopt, patternWord("zigzag"), ""},
        {35, patternWord("zigzag"), "line"},
        {std::nullopt, ControlFeatures{{"pattern", FeatureValue::numeric(0.4f)}}, "off"},
    };
    for (const auto& c : cases) {
        // The map stays empty when the row has no channel, so the lookup meets a missing key
        // instead of a stored 0.
        ControlChannels channels;
        if (c.channel)
            channels["laserPattern"] = std::uint8_t(*c.channel);
        EXPECT_EQ(LaserCardRules::currentPatternId(channels, c.features, profile), c.expected) << c.expected;
    }
    EXPECT_TRUE(LaserCardRules::hasCustomPattern(patternWord("zigzag"), profile));
    EXPECT_FALSE(LaserCardRules::hasCustomPattern(ControlFeatures{{"pattern", FeatureValue::numeric(1)}}, profile));

    // The leading match: "spi" equals no id or name but starts "spiral".
    const auto spiral = LaserCardRules::matchingPattern("spi", profile);
    ASSERT_TRUE(spiral);
    EXPECT_EQ(spiral->id, "spiral");
    // Lower-cased, the id has no space, so this word can only match through the display name.
    const auto dots = LaserCardRules::matchingPattern("Dot Matrix", profile);
    ASSERT_TRUE(dots);
    EXPECT_EQ(dots->id, "dotMatrix");
    // Containment runs one way: the id or name must contain the word. "spirals" is longer than
    // "spiral", so it finds nothing.
    EXPECT_FALSE(LaserCardRules::matchingPattern("spirals", profile));

    // The profile's own ranges without an "off" pattern: nothing chosen highlights nothing.
    const std::optional<FixtureProfile> own =
        laserTestProfile({{T::laserPattern, "Pattern", {{0, 7, "Blackout"}, {8, 15, "Circle"}}}});
    // 10 lies in the profile's own range 8 to 15, and that range's label supplies the id.
    EXPECT_EQ(LaserCardRules::currentPatternId({{"laserPattern", 10}}, std::nullopt, own), "circle");
}

TEST(LaserCardTest, ATileWritesTheMiddleAndDropsTheWord) {
    LaserStepStore store(standardLaser());
    // The word is in the store before the card is built, so the constructor's own first update has
    // to show the row. The card is not shown in this test, which is why the checks use isHidden():
    // isVisible() would be false for every child.
    store.preset({}, patternWord("zigzag"));
    LaserCard card(store);
    ASSERT_NE(card.customPatternRow(), nullptr);
    EXPECT_FALSE(card.customPatternRow()->isHidden());
    EXPECT_EQ(card.customPatternLabel()->text(), "Custom pattern: zigzag");
    ASSERT_NE(card.patternGrid(), nullptr);
    // An unmatched word makes the current pattern "", which equals no tile's id, so not even "off"
    // lights up.
    for (PatternTile* tile : card.patternGrid()->tiles())
        EXPECT_FALSE(tile->isSelected()) << tile->pattern().id;

    QTest::mouseClick(card.patternGrid()->tile("circle"), Qt::LeftButton);
    EXPECT_EQ(store.channels().at("laserPattern"), 20);
    // Dropping the last key must leave nullopt, so that the store no longer counts as having
    // features.
    EXPECT_EQ(store.features(), std::nullopt);
    EXPECT_TRUE(card.customPatternRow()->isHidden());
    EXPECT_TRUE(card.patternGrid()->tile("circle")->isSelected());

    // Other feature keys stay; an unknown id writes nothing.
    ControlFeatures both = patternWord("zigzag");
    both["beam"] = FeatureValue::semantic("wide");
    store.preset({}, both);
    LaserCardActions::selectPattern(store, "spiral");
    EXPECT_EQ(store.channels().at("laserPattern"), 160);
    ASSERT_TRUE(store.features());
    EXPECT_EQ(store.features()->count("pattern"), 0u);
    EXPECT_EQ(store.features()->count("beam"), 1u);
    // Taken as a baseline because the earlier selections have already counted. Ids are compared
    // with their case here, unlike the words in matchingPattern, so "Spiral" is unknown.
    const int writes = store.channelWrites;
    LaserCardActions::selectPattern(store, "Spiral");
    EXPECT_EQ(store.channelWrites, writes);

    // "Clear" keeps the channel.
    store.preset({{"laserPattern", 35}}, patternWord("zigzag"));
    // The row depends on the word alone, so it is offered even though channel value 35 already
    // decides the highlighted tile.
    QTest::mouseClick(card.clearCustomPatternButton(), Qt::LeftButton);
    EXPECT_EQ(store.features(), std::nullopt);
    EXPECT_EQ(store.channels().at("laserPattern"), 35);
}

// A place becomes a byte by dividing by the side, clamping to 0 to 1, scaling by 255 and
// truncating: 100 / 200 × 255 = 127.5 gives 127, and 260 / 200 is clamped to 255.
TEST(LaserCardTest, PadPressesClampAndAZeroPadWritesNothing) {
    const struct {
        QPointF at;
        double side;
        int x, y;
    } cases[] = {
        {{100, 100}, 200, 127, 127}, {{-5, -40}, 200, 0, 0}, {{260, 900}, 200, 255, 255}, {{75, 0}, 150, 127, 0}};
    for (const auto& c : cases) {
        LaserStepStore store(standardLaser());
        LaserCardActions::updatePosition(store, c.at, c.side);
        // X and Y go out as two writes, X first; a store that reacts to each write sees the new X
        // with the old Y in between.
        ASSERT_EQ(store.writes.size(), 2u);
        EXPECT_EQ(store.writes[0], (std::pair<std::string, std::uint8_t>{"laserXPosition", c.x}));
        EXPECT_EQ(store.writes[1], (std::pair<std::string, std::uint8_t>{"laserYPosition", c.y}));
    }
    // A side of zero would be a division by zero, so no bytes are produced and neither key is
    // touched.
    LaserStepStore store(standardLaser());
    LaserCardActions::updatePosition(store, {10, 10}, 0);
    EXPECT_EQ(store.channelWrites, 0);

    // On the card: the pad's side follows its width, "Center" writes 128 twice.
    LaserCard card(store);
    ASSERT_NE(card.pad(), nullptr);
    // The card is wider than the pad's limit of 200, so a press at 100 is the middle of the pad.
    // Showing the card runs the layout that gives the pad its real width.
    card.resize(300, 1400);
    card.show();
    // Nothing is stored yet, so the readout comes from the default position.
    EXPECT_EQ(card.xReadout()->text(), "X: 0.50");
    QTest::mouseClick(card.pad(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(store.channels().at("laserXPosition"), 127);
    QTest::mouseClick(card.centerButton(), Qt::LeftButton);
    // The byte is checked as well as the text because 127 and 128 both read "0.50" after rounding.
    EXPECT_EQ(store.channels().at("laserXPosition"), 128);
    EXPECT_EQ(store.channels().at("laserYPosition"), 128);
    EXPECT_EQ(card.yReadout()->text(), "Y: 0.50");
}

TEST(LaserCardTest, PresetsWriteEachPresentChannelInOrder) {
    LaserStepStore full(standardLaser());
    LaserCardActions::applyPreset(full, LaserColorPreset::orange);
    EXPECT_EQ(full.writes, (std::vector<std::pair<std::string, std::uint8_t>>{
                               {"laserRed", 255}, {"laserGreen", 127}, {"laserBlue", 0}}));
    EXPECT_EQ(full.channelWrites, 3);

    LaserStepStore noGreen(laserTestProfile({{T::laserRed, "Red"}, {T::laserBlue, "Blue"}}));
    // Blue starts at 9 to prove that a preset writes its zeros too, and the absent green is
    // skipped. Values set through preset() do not appear in the recorded writes.
    noGreen.preset({{"laserBlue", 9}});
    LaserCardActions::applyPreset(noGreen, LaserColorPreset::yellow);
    EXPECT_EQ(noGreen.writes,
              (std::vector<std::pair<std::string, std::uint8_t>>{{"laserRed", 255}, {"laserBlue", 0}}));

    const std::optional<FixtureProfile> withBlue = standardLaser();
    const std::optional<FixtureProfile> redGreen = laserTestProfile({{T::laserRed, "R"}, {T::laserGreen, "G"}});
    const ControlChannels magenta{{"laserRed", 255}, {"laserGreen", 0}, {"laserBlue", 255}};
    EXPECT_TRUE(LaserCardRules::isPresetSelected(LaserColorPreset::magenta, magenta, withBlue));
    EXPECT_FALSE(LaserCardRules::isPresetSelected(LaserColorPreset::red, magenta, withBlue));
    // Without a blue channel only red and green are compared, so the stored blue of 255 is ignored
    // and both red and magenta match 255, 0. More than one preset can therefore be selected at
    // once.
    EXPECT_TRUE(LaserCardRules::isPresetSelected(LaserColorPreset::red, magenta, redGreen));
    EXPECT_TRUE(LaserCardRules::isPresetSelected(LaserColorPreset::magenta, magenta, redGreen));

    // A blue-only laser: one "B" row, and the presets write "laserBlue".
    LaserStepStore blueOnly(laserTestProfile({{T::blue, "Blue"}}));
    LaserCard card(blueOnly);
    EXPECT_EQ(card.colorSlider("R"), nullptr);
    ASSERT_NE(card.colorSlider("B"), nullptr);
    // Emitting the signal directly feeds in a fractional value that the card must truncate: 200.7
    // becomes 200, not 201. The channel's type is blue, but the key written is still "laserBlue".
    Q_EMIT card.colorSlider("B")->valueChanged(200.7);
    EXPECT_EQ(blueOnly.channels().at("laserBlue"), 200);
    EXPECT_EQ(card.colorReadout("B")->text(), "200");
}

TEST(LaserCardTest, ColorPresetsWarnBelowTheManualValue) {
    const std::optional<FixtureProfile> profile = standardLaser();
    // A missing colour-effect value counts as below the threshold, so a fresh step starts with the
    // warning.
    EXPECT_TRUE(LaserCardRules::colorPresetsActive({}, profile));
    EXPECT_TRUE(LaserCardRules::colorPresetsActive({{"laserColorEffect", 239}}, profile));
    EXPECT_FALSE(LaserCardRules::colorPresetsActive({{"laserColorEffect", 240}}, profile));

    LaserStepStore store(profile);
    store.preset({{"laserColorEffect", 239}});
    LaserCard card(store);
    EXPECT_FALSE(card.presetsWarning()->isHidden());
    EXPECT_TRUE(card.manualRGBIndicator()->isHidden());
    // The click writes through the store, and the card's update then swaps the warning for the
    // manual indicator; the two are not shown together.
    QTest::mouseClick(card.enableRGBButton(), Qt::LeftButton);
    EXPECT_EQ(store.channels().at("laserColorEffect"), 240);
    EXPECT_TRUE(card.presetsWarning()->isHidden());
    EXPECT_FALSE(card.manualRGBIndicator()->isHidden());
    EXPECT_EQ(card.sectionTitles(),
              (QStringList{"Mode", "Pattern", "Color", "Position", "Parameters", "Advanced"}));
    ASSERT_NE(card.advancedReadout("Scan Speed"), nullptr);
    EXPECT_EQ(card.advancedReadout("Scan Speed")->text(), "50%");
    EXPECT_EQ(card.advancedSlider("X Position"), nullptr);

    EXPECT_EQ(LaserCardRules::positionPercentText(0), "-100%");
    // 127 gives about -0.39, which truncates to zero and must print without a minus sign.
    EXPECT_EQ(LaserCardRules::positionPercentText(127), "0%");
    EXPECT_EQ(LaserCardRules::positionPercentText(255), "100%");
}

TEST(LaserParameterSlidersTest, TextsCenterPresetsAndDoubleReports) {
    // The percentage is the distance from 0.5 times 200, truncated: 0.449 gives 10.2, so "10%".
    // Both ends of the band from 0.45 to 0.55 still count as stopped.
    const struct {
        double rotation;
        const char* text;
    } texts[] = {{0, "CCW 100%"}, {1, "CW 100%"}, {0.3, "CCW 40%"}, {0.449, "CCW 10%"},
                 {0.45, "Stopped"}, {0.5, "Stopped"}, {0.55, "Stopped"}};
    for (const auto& t : texts)
        EXPECT_EQ(LaserParameterSliders::directionText(t.rotation), QString::fromUtf8(t.text)) << t.rotation;
    EXPECT_TRUE(LaserParameterSliders::isCentered(0.52));
    EXPECT_FALSE(LaserParameterSliders::isCentered(0.56));
    // A size 0.04 from a preset highlights it and one 0.05 away does not, so sizes between presets
    // highlight none.
    for (double size : {0.74, 0.79})
        EXPECT_TRUE(LaserParameterSliders::isPresetHighlighted(size, 0.75)) << size;
    for (double size : {0.70, 0.80})
        for (double preset : {0.25, 0.5, 0.75, 1.0})
            EXPECT_FALSE(LaserParameterSliders::isPresetHighlighted(size, preset)) << size << " " << preset;

    // The sliders reach these variables through the lambdas' references, so the variables are
    // declared first and outlive them.
    double rotation = 0.56;
    double size = 0.5;
    int rotationReports = 0;
    int sizeReports = 0;
    LaserParameterSliders sliders({[&] { return rotation; }, [&](double v) { rotation = v; }},
                                  {[&] { return size; }, [&](double v) { size = v; }}, true, true,
                                  [&] { ++rotationReports; }, [&] { ++sizeReports; });
    EXPECT_EQ(rotationReports, 0);  // the first value is not a change
    EXPECT_TRUE(sliders.centerButton()->isEnabled());
    QTest::mouseClick(sliders.centerButton(), Qt::LeftButton);
    EXPECT_EQ(rotation, 0.5);
    // The press reports once itself, and the move from 0.56 to 0.5 is reported again as a changed
    // value. A press that changes nothing keeps only the first report.
    EXPECT_EQ(rotationReports, 2);
    EXPECT_EQ(sliders.directionLabel()->text(), "Stopped");
    EXPECT_FALSE(sliders.centerButton()->isEnabled());
    // A preset equal to the size reports once; a change by the owner reports on refresh.
    QTest::mouseClick(sliders.sizePresetButtons()[1], Qt::LeftButton);
    EXPECT_EQ(sizeReports, 1);
    // The owner changes the value behind the sliders' back; they notice only when refresh() reads
    // it again.
    size = 0.74;
    sliders.refresh();
    EXPECT_EQ(sizeReports, 2);
    EXPECT_EQ(sliders.sizeLabel()->text(), "74%");
    // One step reaches the lower end and the next press stays there, so the value cannot go below
    // 0.
    rotation = 0.05;
    QTest::mouseClick(sliders.counterClockwiseButton(), Qt::LeftButton);
    EXPECT_EQ(rotation, 0.0);
    QTest::mouseClick(sliders.counterClockwiseButton(), Qt::LeftButton);
    EXPECT_EQ(rotation, 0.0);
    // The span is a start and a width, growing from the middle of the track: full
    // counter-clockwise covers 0 to 50, full clockwise 50 to 100.
    EXPECT_EQ(LaserRotationTrack::fillSpan(0.5, 100).second, 0);
    EXPECT_EQ(LaserRotationTrack::fillSpan(0, 100), (std::pair<double, double>{0, 50}));
    EXPECT_EQ(LaserRotationTrack::fillSpan(1, 100), (std::pair<double, double>{50, 50}));
}

TEST(LaserComponentsTest, SwatchesDropBlueWithoutABlueChannel) {
    // The swatch shows what the laser can emit, so white turns yellow and pure blue turns black
    // when blue is missing.
    EXPECT_EQ(laserPresetSwatchColor(LaserColorPreset::white, false), QColor(255, 255, 0));
    EXPECT_EQ(laserPresetSwatchColor(LaserColorPreset::blue, false), QColor(0, 0, 0));
    EXPECT_EQ(laserPresetSwatchColor(LaserColorPreset::pink, true), QColor(255, 105, 180));
    EXPECT_EQ(laserPresetHelpText(LaserColorPreset::magenta), "Magenta");
    int clicks = 0;
    // With both flags false the press must not reach the callback, so the counter stays at 0.
    HeadIndicatorButton head(1, LaserState{}, false, false, [&] { ++clicks; });
    QTest::mouseClick(&head, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
}

}  // namespace
}  // namespace velumbra
