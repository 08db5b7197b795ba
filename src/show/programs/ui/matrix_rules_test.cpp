/*
 * Pins the matrix's text and look rules by calling them with hand-built values and comparing the
 * exact strings, colours and numbers they return. Small builders make slot values from raw channel
 * bytes or from a colour, and tests pass these straight to the free functions or wrap them in a
 * CellLook and query it. Where no profile is given, the fallback rules for raw bytes are under
 * test; a profile built here adds named value ranges and a fixture category. The duration and
 * program-end tests pass their locale explicitly, so the expected decimal separator does not
 * depend on the machine's default.
 */
#include "show/programs/ui/matrix_rules.h"

#include "test_environment.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace velumbra::matrix {
namespace {

// Leaves colour and intensity unset, so whatever a summary or cell shows must be derived from the
// channel bytes alone.
StepSlotValues rulesChannels(std::map<std::string, std::uint8_t> channels) {
    return StepSlotValues(std::nullopt, std::nullopt, std::move(channels));
}

// Without an intensity the summary names just the colour ("Red"); with 0.5 it adds the level
// ("Red, 50%").
StepSlotValues rulesColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::optional<float> intensity = std::nullopt) {
    return StepSlotValues(RGBColor{r, g, b}, intensity);
}

// The address ends up in the binding menu's label: 17 gives "CH 17".
PatchedFixturePtr rulesFixture(const std::string& id, const std::string& name, std::int64_t address) {
    return std::make_shared<PatchedFixture>(id, name, "par", address, 1);
}

// Rows run without a profile, so shutter bytes are judged by the plain "above 8" rule: 8 says
// nothing, 9 is "Strobing".
TEST(MatrixSummaryText, DescribesColourLevelAimFeaturesAndStrobe) {
    StepSlotValues features;
    // The map iterates in key order, so gobo comes before zoom, and only the first letter of the
    // whole summary is raised: "Gobo: open, zoom: 25%".
    features.features = std::map<std::string, FeatureValue>{{"zoom", FeatureValue::numeric(0.25f)},
                                                            {"gobo", FeatureValue::semantic("open")}};
    StepSlotValues centred;
    centred.aim = AimTarget::preset("center");
    StepSlotValues redCentred = rulesColor(255, 0, 0);
    redCentred.aim = AimTarget::preset("center");
    StepSlotValues palette;
    palette.colorPaletteId = "pal";
    // Several rows sit on a boundary. One step less blue turns White into Pink. A dimmer byte of 1
    // is 1/255, about 0.4%, and reads "0%"; 128 is 50.2% and reads "50%". A lone dimmer at 0 gives
    // "0%" rather than "Off", because the level already says something, while gobo and strobe at 0
    // give "Off". Red and green without blue are not a colour, so they stay "Not set"; all three
    // channels are needed for "Blue".
    const struct {
        StepSlotValues values;
        const char* text;
    } cases[] = {
        {StepSlotValues(), "Not set"},
        {rulesColor(255, 255, 255), "White"},
        {rulesColor(255, 255, 254), "Pink"},
        {rulesColor(255, 128, 0), "Orange"},
        {rulesColor(128, 0, 128), "Purple"},
        {rulesColor(10, 20, 30), "RGB(10,20,30)"},
        {rulesColor(255, 0, 0, 0.5f), "Red, 50%"},
        {rulesChannels({{"gobo", 0}, {"strobe", 0}}), "Off"},
        {rulesChannels({{"dimmer", 0}}), "0%"},
        {rulesChannels({{"dimmer", 128}}), "50%"},
        {rulesChannels({{"dimmer", 1}}), "0%"},
        {rulesChannels({{"gobo", 40}}), "Not set"},
        {rulesChannels({{"red", 255}, {"green", 0}}), "Not set"},
        {rulesChannels({{"red", 0}, {"green", 0}, {"blue", 255}}), "Blue"},
        {features, "Gobo: open, zoom: 25%"},
        {centred, "Aimed at center"},
        {redCentred, "Red, aimed at center"},
        {rulesChannels({{"tilt", 3}}), "Aimed"},
        {rulesChannels({{"strobe", 8}}), "Not set"},
        {rulesChannels({{"strobe", 9}}), "Strobing"},
        {palette, "Not set"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valuesSummary(c.values), QString::fromUtf8(c.text)) << c.text;
}

TEST(MatrixSummaryText, FallsBackToInheritedValuesOnlyWhenItsOwnAreEmpty) {
    const auto blue = rulesColor(0, 0, 255);
    EXPECT_EQ(valuesSummary(StepSlotValues(), blue, 3), "Blue (inherited from Step 3)");
    EXPECT_EQ(valuesSummary(StepSlotValues(), blue, std::nullopt), "Blue (inherited)");
    // When both sides are empty the step number is dropped too: there is nothing to attribute to
    // Step 3.
    EXPECT_EQ(valuesSummary(StepSlotValues(), StepSlotValues(), 3), "Not set");
    EXPECT_EQ(valuesSummary(rulesColor(255, 0, 0), blue, 3), "Red");
}

TEST(MatrixStepRail, DurationTextUsesSecondsWithOneDigitAtMostInTheLocale) {
    const QLocale c = QLocale::c();
    EXPECT_EQ(durationText(500, c), "500");
    EXPECT_EQ(durationText(999, c), "999");
    EXPECT_EQ(durationText(1000, c), "1s");
    EXPECT_EQ(durationText(1500, c), "1.5s");
    // The text must also join cleanly behind a prefix, with no space or sign of its own.
    EXPECT_EQ(QStringLiteral("h") + durationText(1000, c), "h1s");
    EXPECT_EQ(QStringLiteral("h") + durationText(1500, c), "h1.5s");
    testing::ScopedCommaDecimalLocale comma;
    // Skipping leaves the test here when the system has no such locale; the C-locale checks above
    // have already run and still count.
    if (!comma.active())
        GTEST_SKIP() << testing::ScopedCommaDecimalLocale::kNoCommaLocale;
    EXPECT_EQ(durationText(1500, QLocale(QLocale::German, QLocale::Germany)), "1,5s");
    EXPECT_EQ(durationText(999, QLocale(QLocale::German, QLocale::Germany)), "999");
}

TEST(MatrixProgramEnd, SaysHowAPlayedProgramEnds) {
    // Takes fade and hold pairs in milliseconds and names the steps s0, s1 and so on from the
    // current list size.
    const auto steps = [](std::vector<std::pair<std::int64_t, std::int64_t>> times) {
        SceneConfig config;
        for (const auto& [fade, hold] : times) {
            SceneStep step("s" + std::to_string(config.steps.size()), std::nullopt, fade, hold);
            // Set again after construction so that a negative hold reaches the field exactly as
            // the case gives it.
            step.holdMs = hold;  // negative: never by time
            config.steps.push_back(step);
        }
        return config;
    };
    struct Case {
        SceneConfig config;
        bool loop, hold;
        const char* text;
        bool goesDark;
    };
    const QLocale c = QLocale::c();
    // The second case adds 1000 (hold), 1500 (fade, as there is no hold) and 250 + 550 for the
    // last step: 3300 ms, shown as 3.3 s. Looping wins over holding when both are set, and a step
    // without a timed end wins over looping, reported by its 1-based number. An empty program
    // gives no text and does not count as going dark.
    const Case cases[] = {
        {steps({{0, 2000}}), false, false, "Goes dark after 2.0 s", true},
        // Each step but the last moves on after its hold (its fade without one); the last
        // ends after fade + hold.
        {steps({{500, 1000}, {1500, 0}, {250, 550}}), false, false, "Goes dark after 3.3 s", true},
        {steps({{0, 2000}}), false, true, "Holds the last step", false},
        {steps({{0, 2000}}), true, true, "Loops", false},
        {steps({{0, 1000}, {0, -1}, {0, 1000}}), true, false, "Waits for GO at step 2", false},
        {SceneConfig(), false, false, "", false},
    };
    // Copies each case, since the array is const and the flags still have to be written into its
    // config.
    for (Case k : cases) {
        k.config.loop = k.loop;
        k.config.holdLastStep = k.hold;
        const ProgramEnd end = programEnd(k.config, c);
        EXPECT_EQ(end.text, k.text);
        EXPECT_EQ(end.goesDark, k.goesDark) << k.text;
    }
}

TEST(MatrixStepRail, BadgeItemsAndDragText) {
    EXPECT_EQ(trackingBadge(StepTrackingMode::track).letter, "T");
    EXPECT_EQ(trackingBadge(StepTrackingMode::block).tooltip, "Block — this step ignores inheritance (chase step)");
    EXPECT_EQ(trackingBadge(StepTrackingMode::cueOnly).letterColor, QColor(0x0F, 0x76, 0x6E));
    const auto items = trackingModeItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].first, "Block — absolute (chase)");
    EXPECT_EQ(items[2].second, StepTrackingMode::cueOnly);
    // The index is zero-based, so 2 reads "Step 3". That fallback needs an absent name; an empty
    // one, as below, is used as it stands.
    EXPECT_EQ(stepDragText(SceneStep("a", std::nullopt, 0, 0), 2), "Step 3");
    EXPECT_EQ(stepDragText(SceneStep("a", std::string(""), 0, 0), 2), "");
}

TEST(MatrixSlotHeader, StatusTooltipAndMenu) {
    std::vector<PatchedFixturePtr> seven;
    // Gives ids f0 to f6, names Par 1 to Par 7 and addresses 1, 11, 21 up to 61.
    for (int i = 0; i < 7; ++i)
        seven.push_back(rulesFixture("f" + std::to_string(i), "Par " + std::to_string(i + 1), 1 + 10 * i));
    const std::vector<PatchedFixturePtr> five(seven.begin(), seven.begin() + 5);
    const std::vector<PatchedFixturePtr> one(seven.begin(), seven.begin() + 1);
    const std::vector<PatchedFixturePtr> two(seven.begin(), seven.begin() + 2);

    // Dots stop at five and the rest becomes text: seven bound fixtures give five dots and "+2".
    // With nothing bound the header says "auto", and with no compatible fixture the warning
    // appears even though two are bound.
    auto status = headerStatus(five, seven);
    EXPECT_EQ(status.dots, 5);
    EXPECT_EQ(status.text, "");
    status = headerStatus(seven, seven);
    EXPECT_EQ(status.dots, 5);
    EXPECT_EQ(status.text, "+2");
    EXPECT_EQ(headerStatus({}, seven).text, "auto");
    status = headerStatus(two, {});
    EXPECT_TRUE(status.noRigFixture);
    EXPECT_EQ(status.text, "no rig fixture");

    // With nothing bound the count is of the compatible fixtures; once some are bound, the tooltip
    // counts and names those instead.
    EXPECT_EQ(headerTooltip("Front wash", {}, std::vector<PatchedFixturePtr>(seven.begin(), seven.begin() + 4)),
              "Front wash — auto-bound by profile (4 matching)");
    EXPECT_EQ(headerTooltip("Front wash", one, seven), "Front wash — 1 fixture: Par 1");
    EXPECT_EQ(headerTooltip("Front wash", two, seven), "Front wash — 2 fixtures: Par 1, Par 2");

    // The first entry shares the name Par 1 with bound fixture f0 but has the id "a", so it must
    // stay unchecked. The menu is built from the compatible list alone: f0 gets no item, and an
    // empty list gives an empty menu.
    const std::vector<PatchedFixturePtr> compatible{rulesFixture("a", "Par 1", 17), seven[1]};
    const auto items = bindingMenuItems(two, compatible);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].label, "Par 1 — CH 17");
    EXPECT_FALSE(items[0].checked);  // matched by id, not by name
    EXPECT_TRUE(items[1].checked);
    EXPECT_TRUE(bindingMenuItems(two, {}).empty());
}

// Only the category varies between the profiles made here, so any difference in a cell's look
// comes from it. The ranges cover 0 to 255 without gaps, and some names carry a "·" suffix that
// labels must drop: "Cross · static" becomes "Cross".
FixtureProfile rulesLaser(FixtureCategory category) {
    ChannelDefinition pattern;
    pattern.type = ChannelType::laserPattern;
    pattern.valueRanges = std::vector<ChannelValueRange>{{0, 9, "Blackout"}, {10, 99, "Cross · static"}, {100, 255, "Dot Matrix"}};
    ChannelDefinition gobo;
    gobo.index = 1;
    gobo.type = ChannelType::gobo;
    gobo.valueRanges = std::vector<ChannelValueRange>{{0, 9, "Open"}, {10, 255, "Stars · shake"}};
    return FixtureProfile("laser", "Laser", "Acme", 2, {pattern, gobo}, category);
}

TEST(MatrixCellLook, DerivesSwatchLevelAndBadges) {
    // CellLook stores a pointer to the profile, not a copy, so both profiles are locals that
    // outlive the looks built on them.
    const auto laser = rulesLaser(FixtureCategory::laser);
    const auto par = rulesLaser(FixtureCategory::parLight);
    // Badge order: strobe, pattern, gobo, aim, zoom.
    auto both = rulesChannels({{"strobe", 8}, {"laserStrobe", 9}, {"laserPattern", 50}});
    // The profile has no shutter channel, so the "above 8" rule applies: strobe at 8 is ignored,
    // laserStrobe at 9 counts and beats the pattern badge.
    EXPECT_EQ(CellLook(both, std::nullopt, &laser).badge(), (CellBadge{"bolt.fill", CellBadge::Tint::yellow, "1Hz"}));
    EXPECT_EQ(CellLook(rulesChannels({{"strobe", 255}}), std::nullopt, nullptr).badge()->label, "20Hz");
    EXPECT_EQ(CellLook(rulesChannels({{"laserPattern", 50}}), std::nullopt, &laser).badge(),
              (CellBadge{"plus", CellBadge::Tint::teal, "Cross"}));
    // Byte 5 falls in the "Blackout" range, which is not a pattern to show; without a profile
    // there are no ranges to name it from.
    EXPECT_FALSE(CellLook(rulesChannels({{"laserPattern", 5}}), std::nullopt, &laser).patternName());
    EXPECT_FALSE(CellLook(rulesChannels({{"laserPattern", 5}}), std::nullopt, nullptr).patternName());
    EXPECT_EQ(CellLook(rulesChannels({{"gobo", 20}}), std::nullopt, &par).badge()->label, "Stars");
    EXPECT_FALSE(CellLook(rulesChannels({{"gobo", 2}}), std::nullopt, &par).goboName());
    StepSlotValues dotted;
    dotted.features = std::map<std::string, FeatureValue>{{"pattern", FeatureValue::semantic("Dot Matrix")}};
    EXPECT_EQ(CellLook(dotted, std::nullopt, nullptr).badge()->icon, "circle.dotted");
    StepSlotValues aimed;
    // An x of 0.2 lies left of the centre and a y of 0.8 reads as down, giving "← L ↓". The laser
    // and par profiles change the icon for the same aim.
    aimed.aim = AimTarget::coordinates(0.2, 0.8);
    EXPECT_EQ(CellLook(aimed, std::nullopt, nullptr).badge()->label, "← L ↓");
    EXPECT_EQ(CellLook(aimed, std::nullopt, &laser).badge()->icon, "scope");
    EXPECT_EQ(CellLook(aimed, std::nullopt, &par).badge()->icon, "arrow.up.left.and.arrow.down.right");
    aimed.aim = AimTarget::coordinates(0.5, 0.5);
    EXPECT_EQ(CellLook(aimed, std::nullopt, nullptr).aimSummary(), "C");
    aimed.aim = AimTarget::preset("stage left");
    EXPECT_EQ(CellLook(aimed, std::nullopt, nullptr).aimSummary(), "Stage Left");
    EXPECT_EQ(CellLook(rulesChannels({{"tilt", 20}}), std::nullopt, nullptr).aimSummary(), "↑");
    EXPECT_FALSE(CellLook(rulesChannels({{"tilt", 128}}), std::nullopt, nullptr).aimSummary());
    StepSlotValues zoom;
    zoom.features = std::map<std::string, FeatureValue>{{"zoom", FeatureValue::semantic("wide")}};
    EXPECT_EQ(CellLook(zoom, std::nullopt, nullptr).badge()->label, "Zoom");
    // A name holding both words takes the line icon, not the dotted circle that "Dot Matrix" gets
    // above.
    EXPECT_EQ(CellLook::patternIcon("line dots"), "minus");

    // Laser colour: 127 is off, 128 on.
    EXPECT_FALSE(CellLook(rulesChannels({{"laserRed", 127}}), std::nullopt, nullptr).laserColor());
    // Channels are switched, not scaled: red at 200 becomes a full 255, and green at 127
    // contributes nothing.
    EXPECT_EQ(CellLook(rulesChannels({{"laserRed", 200}, {"laserGreen", 127}}), std::nullopt, nullptr).laserColor(),
              QColor(255, 0, 0));
    EXPECT_EQ(CellLook(rulesChannels({{"laserBlue", 128}}), std::nullopt, nullptr).laserColor(), QColor(0, 0, 255));

    // The dimmer does not darken the swatch colour; it is reported apart, as the level 128/255,
    // about 0.502, and as 50 percent.
    const CellLook dimRed(rulesChannels({{"red", 255}, {"green", 0}, {"blue", 0}, {"dimmer", 128}}), std::nullopt, nullptr);
    EXPECT_EQ(dimRed.swatchColor(), QColor(255, 0, 0));
    EXPECT_NEAR(dimRed.swatchLevel(), 128.0 / 255.0, 1e-9);
    EXPECT_EQ(dimRed.levelPercent(), 50);
    const CellLook dark(rulesChannels({{"dimmer", 0}}), std::nullopt, nullptr);
    EXPECT_TRUE(dark.isOff());
    EXPECT_EQ(dark.levelPercent(), 0);
    // The percentage is cut, not rounded: 99.9 shows as 99, so a level just short of full does not
    // read as 100.
    EXPECT_EQ(CellLook(StepSlotValues(std::nullopt, 0.999f), std::nullopt, nullptr).levelPercent(), 99);
    EXPECT_EQ(CellLook(StepSlotValues(std::nullopt, 0.5f), std::nullopt, nullptr).swatchColor(), QColor(Qt::white));
    EXPECT_DOUBLE_EQ(CellLook(rulesChannels({{"red", 255}}), std::nullopt, nullptr).swatchLevel(), 1.0);
    EXPECT_DOUBLE_EQ(CellLook(rulesChannels({{"green", 255}}), std::nullopt, nullptr).swatchLevel(), 0.0);
    EXPECT_FALSE(CellLook(rulesChannels({{"green", 255}}), std::nullopt, nullptr).swatchColor());
}

TEST(MatrixCellLook, BlankInheritedAndRawLines) {
    EXPECT_TRUE(CellLook(StepSlotValues(), std::nullopt, nullptr).isBlank());
    // The step's own values are empty, so the cell shows the inherited blue and is not blank.
    const CellLook inherited(StepSlotValues(), rulesColor(0, 0, 255), nullptr);
    EXPECT_FALSE(inherited.isBlank());
    EXPECT_TRUE(inherited.isShowingInherited());
    EXPECT_EQ(inherited.swatchColor(), QColor(0, 0, 255));
    StepSlotValues palette;
    palette.colorPaletteId = "p";
    const CellLook onlyPalette(palette, std::nullopt, nullptr);
    // A palette reference alone is enough to make a cell non-blank, though it yields neither a
    // level nor a badge.
    EXPECT_FALSE(onlyPalette.isBlank());
    EXPECT_DOUBLE_EQ(onlyPalette.swatchLevel(), 0.0);
    EXPECT_FALSE(onlyPalette.badge());

    std::map<std::string, std::uint8_t> ten;
    // Inserted out of order, with one upper-case key, to show the sorting; ten entries also show
    // that the list is not shortened at this size.
    for (const char* key : {"b", "a", "Z", "c", "d", "e", "f", "g", "h", "i"})
        ten[key] = 1;
    const auto lines = CellLook(rulesChannels(ten), std::nullopt, nullptr).rawLines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front().first, "Z");  // upper case sorts first
    EXPECT_EQ(lines[1].first, "a");
}

}  // namespace
}  // namespace velumbra::matrix
