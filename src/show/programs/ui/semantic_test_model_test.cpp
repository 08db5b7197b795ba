// The semantic test tool's tables: which scenarios a profile gets and how choices combine,
// the custom test's values and labels, the aim readout, the result lines, the profile list's
// order and badges, and the generated sequences.

#include "show/programs/ui/semantic_test_model.h"

#include "show/programs/semantic/semantic_test_profiles.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace semantic_test_model_test {

using testing::testProfile;
using PresetSequenceLibrary::PresetType;

// `index` counts from the head's own start channel, not from the profile's first one. A head that
// starts at 3 with a channel of index 1 therefore refers to profile channel 4.
ChannelDefinition headChannel(std::int64_t index, ChannelType type, std::string name) {
    ChannelDefinition channel;
    channel.index = index;
    channel.type = type;
    channel.name = std::move(name);
    return channel;
}

// Has the channels for motion, colour and every feature scenario in the tests below, so the
// catalogue comes out at its full 44 entries. testProfile numbers channels by their place in the
// list, so pan is 0 and goboRotation is 8.
FixtureProfile everything() {
    return testProfile({{ChannelType::pan, "pan"},
                        {ChannelType::tilt, "tilt"},
                        {ChannelType::red, "red"},
                        {ChannelType::green, "green"},
                        {ChannelType::blue, "blue"},
                        {ChannelType::zoom, "zoom"},
                        {ChannelType::laserPattern, "pattern"},
                        {ChannelType::gobo, "gobo"},
                        {ChannelType::goboRotation, "goboRotation"}});
}

// `heads` RGB heads of three channels each, keyed head<N>Red/Green/Blue.
FixtureProfile rgbHeads(int heads) {
    // The profile is described twice, as a flat channel list and as a head list, and the two must
    // agree. Channel names count heads from 1, while the head list counts them from 0.
    std::vector<testing::TestChannel> channels;
    for (int h = 1; h <= heads; ++h)
        for (const auto& [type, word] : {std::pair(ChannelType::red, "Red"), std::pair(ChannelType::green, "Green"),
                                         std::pair(ChannelType::blue, "Blue")})
            channels.push_back({type, "head" + std::to_string(h) + word, "head" + std::to_string(h) + word});
    FixtureProfile profile = testProfile(channels, FixtureCategory::ledBar, "bar");
    std::vector<HeadConfiguration> list;
    // Each head starts three channels after the one before it. Head index 2 starts at 6 and covers
    // 6 to 8, which are the flat channels head3Red, head3Green and head3Blue.
    for (int h = 0; h < heads; ++h)
        list.emplace_back(h, std::nullopt, 3 * h,
                          std::vector<ChannelDefinition>{headChannel(0, ChannelType::red, "r"), headChannel(1, ChannelType::green, "g"),
                                                         headChannel(2, ChannelType::blue, "b")},
                          std::nullopt);
    profile.heads = list;
    return profile;
}

std::vector<std::string> names(const std::vector<SemanticTestScenario>& list) {
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s.name);
    return out;
}

// Returns a reference into `list`, so the list must outlive the result. A missing name throws,
// which GoogleTest reports as a failure of the running test, so a misspelt scenario name cannot
// pass unnoticed.
const SemanticTestScenario& named(const std::vector<SemanticTestScenario>& list, const std::string& name) {
    for (const auto& s : list)
        if (s.name == name)
            return s;
    throw std::runtime_error("no scenario " + name);
}

TEST(SemanticTestCatalogue, SizesFollowTheProfileAndKeepTheirOrder) {
    // Each of the three small profiles isolates one ability: a dimmer alone gives no scenario, pan
    // and tilt give the 22 aim entries, and red, green and blue give the 7 colours.
    const FixtureProfile dimmer = testProfile({{ChannelType::dimmer, "dimmer"}}, FixtureCategory::dimmerPack);
    const FixtureProfile motion = testProfile({{ChannelType::pan, "pan"}, {ChannelType::tilt, "tilt"}});
    const FixtureProfile color = testProfile({{ChannelType::red, "r"}, {ChannelType::green, "g"}, {ChannelType::blue, "b"}});
    EXPECT_EQ(SemanticTestScenario::catalogue(dimmer).size(), 0u);
    EXPECT_EQ(SemanticTestScenario::catalogue(motion).size(), 22u);
    EXPECT_EQ(SemanticTestScenario::catalogue(color).size(), 7u);
    const auto all = SemanticTestScenario::catalogue(everything());
    // 22 aim, 7 colour, 3 colour-plus-aim and 12 feature scenarios. The index checks below pin
    // where each block starts: 0, 22, 29 and 32. A scenario added to an earlier block shifts all
    // the later indices.
    ASSERT_EQ(all.size(), 44u);
    const auto list = names(all);
    EXPECT_EQ(list[0], "Aim: Center");
    EXPECT_EQ(list[17], "Aim: Horizontal Back");
    EXPECT_EQ(list[21], "Aim: Audience Height");
    EXPECT_EQ(list[22], "Color: Red");
    EXPECT_EQ(list[29], "Red + Aim Center");
    EXPECT_EQ((std::vector<std::string>(list.begin() + 32, list.end())),
              (std::vector<std::string>{"Zoom: Wide", "Zoom: Narrow", "Pattern: Circle", "Pattern: Line", "Pattern: Star",
                                        "Gobo: Off", "Gobo: Low", "Gobo: Medium", "Gobo: High", "Gobo: Maximum",
                                        "Gobo Rotation: Slow", "Gobo Rotation: Fast"}));
    EXPECT_EQ(named(all, "Gobo: Maximum").slotValues.features->at("gobo"), FeatureValue::semantic("maximum"));
    EXPECT_EQ(named(all, "Gobo Rotation: Fast").slotValues.features->at("gobo"), FeatureValue::semantic("medium"));
    // A plain colour scenario also sets the intensity to 1.0, while this colour-plus-aim one
    // leaves it unset, so the two must not be built from the same values.
    EXPECT_EQ(named(all, "Color: Warm Amber").slotValues, StepSlotValues(RGBColor{255, 180, 50}, 1.0f));
    EXPECT_EQ(named(all, "Warm Amber + Aim Front-Left").slotValues.intensity, std::nullopt);
    EXPECT_EQ(named(all, "Aim: Audience Height").slotValues.aim, AimTarget::coordinates(0.5, 0.0, 1.5));
    // A second build: same names, new ids.
    const auto again = SemanticTestScenario::catalogue(everything());
    // Selections store scenario names rather than ids, so a choice still finds its scenario after
    // a rebuild only because the names stay the same.
    EXPECT_EQ(names(again), list);
    EXPECT_NE(again[0].id, all[0].id);
    EXPECT_EQ(scenarioCategoryFromRawValue("Color + Aim"), ScenarioCategory::colorAim);
    // The lookup is case-sensitive: the same words in lower case give no category.
    EXPECT_EQ(scenarioCategoryFromRawValue("color + aim"), std::nullopt);
    const auto groups = SemanticTestScenario::groupedByCategory(all);
    EXPECT_EQ(groups.at(ScenarioCategory::features).size(), 12u);
}

TEST(SemanticTestCatalogue, SelectionRulesAndMerging) {
    const auto all = SemanticTestScenario::catalogue(everything());
    ScenarioSelection selection;
    // An aim and a colour may be chosen together because they fill different slots. The combined
    // scenario tapped next covers both, so it replaces the two of them.
    toggleScenario(selection, named(all, "Aim: Left"));
    toggleScenario(selection, named(all, "Color: Blue"));
    EXPECT_EQ(selection.size(), 2u);
    toggleScenario(selection, named(all, "Blue + Aim Audience"));
    EXPECT_EQ(selection, (ScenarioSelection{{ScenarioCategory::colorAim, "Blue + Aim Audience"}}));
    // The exclusion works in the other direction too: going back to a plain aim drops the combined
    // choice. The second tap on the same row then clears it and leaves the map empty.
    toggleScenario(selection, named(all, "Aim: Left"));
    EXPECT_EQ(selection, (ScenarioSelection{{ScenarioCategory::aim, "Aim: Left"}}));
    toggleScenario(selection, named(all, "Aim: Left"));
    EXPECT_TRUE(selection.empty());

    // Zoom and gobo write different feature keys but share one category, so the later tap replaces
    // the earlier one instead of adding to it. The merged features below must therefore hold the
    // zoom key alone.
    toggleScenario(selection, named(all, "Gobo: High"));
    toggleScenario(selection, named(all, "Zoom: Wide"));
    EXPECT_EQ(selection, (ScenarioSelection{{ScenarioCategory::features, "Zoom: Wide"}}));
    const MergedScenarios zoom = mergeSelectedScenarios(all, selection);
    EXPECT_EQ(zoom.values.features, (std::map<std::string, FeatureValue>{{"zoom", FeatureValue::semantic("wide")}}));

    // Colour is written first on purpose of the check: the map orders its keys by enum value, and
    // the label must still name the aim before the colour.
    selection = {{ScenarioCategory::color, "Color: Red"}, {ScenarioCategory::aim, "Aim: Center"}};
    const MergedScenarios merged = mergeSelectedScenarios(all, selection);
    EXPECT_EQ(merged.label(), "Aim: Center + Color: Red");
    // The merge takes the aim from one scenario and the colour with its intensity of 1.0 from the
    // other.
    EXPECT_EQ(merged.values, StepSlotValues(RGBColor{255, 0, 0}, 1.0f, {}, AimTarget::preset("center")));
    // A name the catalogue no longer has is skipped.
    EXPECT_TRUE(mergeSelectedScenarios(all, {{ScenarioCategory::aim, "Aim: Gone"}}).names.empty());
}

TEST(SemanticTestCustom, ValuesAndLabels) {
    const FixtureProfile head = everything();
    const FixtureProfile par = testProfile({{ChannelType::red, "r"}, {ChannelType::green, "g"}, {ChannelType::blue, "b"}});
    CustomTestInputs in;
    // With the default inputs both modes are 0 and both feature words are empty, so nothing is set
    // and the label ends at the colon, without a trailing space.
    EXPECT_EQ(customRunLabel(customSlotValues(in, &head)), "Custom:");
    in.aimMode = 2;
    EXPECT_EQ(customSlotValues(in, &head).aim, AimTarget::coordinates(0.5, 0.5, 0.0));
    EXPECT_EQ(customSlotValues(in, &par).aim, std::nullopt);  // no motion: no aim, whatever the mode
    in.aimMode = 0;
    in.colorMode = 2;
    // Covers the three conversions of a slider value to a byte: 254.9 is truncated to 254, 300 is
    // clamped to 255 and -4 is clamped to 0.
    in.r = 254.9;
    in.g = 300;
    in.b = -4;
    EXPECT_EQ(customSlotValues(in, &par).color, (RGBColor{254, 255, 0}));
    in.colorMode = 1;
    in.colorName = "Warm Amber";
    // This local hides the helper function of the same name for the rest of the test.
    const StepSlotValues named = customSlotValues(in, &par);
    EXPECT_EQ(named.color, (RGBColor{255, 180, 50}));
    EXPECT_EQ(customRunLabel(named), "Custom: color");
    // An unknown name leaves the colour unset. It does not become black, which would be a real
    // value to send.
    in.colorName = "no such colour";
    EXPECT_EQ(customSlotValues(in, &par).color, std::nullopt);
    // The zoom word stays when the profile has no zoom row; no profile gives no colour.
    in.zoom = "wide";
    in.pattern = "star";
    const StepSlotValues features = customSlotValues(in, nullptr);
    EXPECT_EQ(features.features, (std::map<std::string, FeatureValue>{{"zoom", FeatureValue::semantic("wide")},
                                                                      {"pattern", FeatureValue::semantic("star")}}));
    EXPECT_EQ(features.color, std::nullopt);
    EXPECT_EQ(customRunLabel(features), "Custom: features");
    // Zoom and pattern are still set from the step above, so the label lists all three parts, in
    // the order aim, color, features.
    in.aimMode = 1;
    in.colorName = "red";
    EXPECT_EQ(customRunLabel(customSlotValues(in, &head)), "Custom: aim color features");
}

TEST(SemanticTestReadout, PresetsOnATwelveByEightStage) {
    const FixturePosition position;  // x 0.5, y 0.5, 3 m, rotation 0
    const StageConfiguration stage;  // 12 m x 8 m
    const AimReadout audience = aimReadout(AimTarget::preset("audience"), position, stage, std::nullopt, std::nullopt);
    // The fixture stands midway across the stage without rotation, so pan stays at its centre. The
    // normalised tilt follows from the degrees and the default range: 0.5 + 69.44 / 270 is about
    // 0.757.
    EXPECT_FLOAT_EQ(audience.panNormalized, 0.5f);
    EXPECT_NEAR(audience.tiltDegrees, 69.44, 0.01);
    EXPECT_NEAR(audience.tiltNormalized, 0.757, 0.001);
    const AimReadout up = aimReadout(AimTarget::preset("up"), position, stage, std::nullopt, std::nullopt);
    EXPECT_EQ(up.tiltNormalized, 1.0f);
    // Tilt runs half its range to either side of the centre, so the default 270 degrees end at
    // 135, where the normalised value is 1.0.
    EXPECT_DOUBLE_EQ(up.tiltDegrees, 135.0);
    // These words leave the readout at the centre position, 0.5 and 0 degrees. The capitalised
    // "Center" is among them, unlike colour names, which are found with capitals.
    for (const char* word : {"home", "sweep", "Center"}) {
        const AimReadout still = aimReadout(AimTarget::preset(word), position, stage, 540.0, 270.0);
        EXPECT_EQ(still.panNormalized, 0.5f) << word;
        EXPECT_EQ(still.tiltDegrees, 0.0) << word;
    }
    // Only the pan range falls back to its default here. The given tilt range of 180 limits tilt
    // to 90 degrees on either side, which the last check relies on.
    const AimReadout left = aimReadout(AimTarget::preset("left"), position, stage, std::nullopt, 180.0);
    EXPECT_NEAR(left.panDegrees, -90.0, 0.01);  // 540 degrees of pan; tilt over 180
    EXPECT_LE(left.tiltDegrees, 90.0);
}

TEST(SemanticTestResult, LinesHeadsAndChannels) {
    // 0.5 × 255 is 127.5, which is truncated to 127; rounding would print 128.
    EXPECT_EQ(panTiltLine("Pan:  ", 0.5f, 0.0), "Pan:  0.500  = 0.0deg -> DMX 127");
    // 0.999 × 255 is about 254.7 and still gives 254, so full output needs a value of 1.0.
    EXPECT_EQ(normalizedByte(0.999f), 254);
    EXPECT_EQ(normalizedByte(1.0f), 255);
    EXPECT_EQ(normalizedByte(0.0f), 0);

    // Head 1 plain RGB, head 2 laser colours only, head 3 nothing; head 1's red has no value
    // and takes its laser red, not a later red.
    FixtureProfile laser = testProfile({{ChannelType::red, "r"}, {ChannelType::laserRed, "lr"}, {ChannelType::red, "r2"},
                                        {ChannelType::laserGreen, "lg"}, {ChannelType::laserBlue, "lb"}});
    // The start channels are 0, 3 and 5, so the heads cover 0 to 2, 3 to 4 and nothing. The
    // channel lists inside each head count from 0 again.
    laser.heads = std::vector<HeadConfiguration>{
        HeadConfiguration(0, std::nullopt, 0,
                          {headChannel(0, ChannelType::red, "r"), headChannel(1, ChannelType::laserRed, "lr"), headChannel(2, ChannelType::red, "r2")},
                          std::nullopt),
        HeadConfiguration(1, std::nullopt, 3, {headChannel(0, ChannelType::laserGreen, "lg"), headChannel(1, ChannelType::laserBlue, "lb")},
                          std::nullopt),
        HeadConfiguration(2, std::nullopt, 5, {}, std::nullopt)};
    // Channel 0 is absent from the map rather than zero, and that absence is what sends head 1 to
    // its laser red on channel 1, value 40, instead of the 99 on channel 2.
    const auto heads = perHeadResultColors(laser, {{1, 40}, {2, 99}, {3, 7}, {4, 8}});
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(heads[0].color, (RGBColor{40, 0, 0}));
    EXPECT_EQ(heads[1].color, (RGBColor{0, 7, 8}));
    // A head without channels still gets an entry, in black, so the result stays aligned with the
    // head list.
    EXPECT_EQ(heads[2].color, (RGBColor{0, 0, 0}));
    // The stored head index is 0-based, while the printed number starts at 1.
    EXPECT_EQ(headResultLine(heads[1]), "Head 2: R=0 G=7 B=8");

    FixtureTestResult result;
    result.dmxValues = {{7, 1}, {0, 255}, {3, 9}};
    result.channelNames = {{0, "dimmer"}, {3, "head1Red"}};
    EXPECT_EQ(channelResultLines(result), (std::vector<std::string>{"[0] dimmer: 255", "[3] head1Red: 9", "[7] ch7: 1"}));
    EXPECT_EQ(testChannelNames(testProfile({{ChannelType::red, "Red", std::string("head1Red")}, {ChannelType::dimmer, "Dim"}})),
              (std::map<int, std::string>{{0, "head1Red"}, {1, "Dim"}}));
}

TEST(SemanticTestProfiles, OrderAndBadges) {
    std::map<std::string, FixtureProfile> profiles;
    for (const auto& [id, name] : {std::pair("b", "beta"), std::pair("a", "Alpha"), std::pair("a2", "alpha 2")}) {
        FixtureProfile p = testProfile({{ChannelType::dimmer, "d"}}, FixtureCategory::parLight, id);
        p.name = name;
        profiles[id] = p;
    }
    FixtureProfile head = everything();
    head.id = "head";
    profiles["head"] = head;
    // The groups hold pointers into `profiles`, so the map must stay alive and keep its entries
    // while they are read.
    const auto groups = groupedTestProfiles(profiles);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, FixtureCategory::parLight);
    std::vector<std::string> order;
    for (const FixtureProfile* p : groups[0].second)
        order.push_back(p->name);
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "alpha 2", "beta"}));
    EXPECT_EQ(groups[1].first, FixtureCategory::movingHead);
    EXPECT_EQ(profileBadges(head), (std::vector<std::string>{"PT", "RGB", "Laser", "Gobo"}));
    EXPECT_TRUE(profileBadges(profiles["a"]).empty());
}

TEST(SemanticTestSequences, GeneratedStepsAndColours) {
    const FixtureProfile bar = rgbHeads(4);
    EXPECT_EQ(offeredPresetTypes(&bar),
              (std::vector<PresetType>{PresetType::headChase, PresetType::colorChase, PresetType::buildUp}));
    SequenceInputs in;
    in.type = PresetType::colorChase;
    in.colorNames = {"red", "blue"};
    const auto chase = generateTestSequence(in, &bar);
    // Step names count from 1, so the last name carries the same number as the sequence length.
    ASSERT_EQ(chase.size(), 8u);
    EXPECT_EQ(chase.back().name, "Color 8");

    in.stripBars = 3;
    in.speed = "fast";
    const auto strip = generateTestSequence(in, &bar);
    // Three bars of four heads act as one strip of 12 heads. That gives 12 steps, each with 12 × 3
    // = 36 channel values, and the key head12Blue belongs to the last head of the third bar.
    ASSERT_EQ(strip.size(), 12u);
    EXPECT_EQ(strip[11].name, "Color 12");
    EXPECT_EQ(strip[0].slotValues.channels->size(), 36u);
    EXPECT_TRUE(strip[0].slotValues.channels->count("head12Blue"));
    EXPECT_EQ(strip[0].fadeMs, 50);
    EXPECT_EQ(strip[0].holdMs, 200);
    EXPECT_EQ(stepHeadColors(strip[0], &bar, 3).size(), 12u);
    // With one colour every head looks the same at each step, so steps 0 and 5 must carry equal
    // values.
    in.colorNames = {"white"};
    EXPECT_EQ(generateTestSequence(in, &bar)[0].slotValues, generateTestSequence(in, &bar)[5].slotValues);

    in.type = PresetType::headChase;
    in.direction = "pingPong";
    // `in` still asks for three bars, so the chase runs over 12 heads: 12 steps forward and 10
    // back, because the two end heads are not repeated on the return.
    EXPECT_EQ(generateTestSequence(in, &bar).size(), 22u);

    const FixtureProfile laser = testProfile({{ChannelType::laserPattern, "pattern"}}, FixtureCategory::laser);
    EXPECT_EQ(offeredPresetTypes(&laser), (std::vector<PresetType>{PresetType::patternSequence}));
    in.type = PresetType::patternSequence;
    // The three bars and the pingPong direction are still set from above, and the laser sequence
    // has six steps with them.
    EXPECT_EQ(generateTestSequence(in, &laser).size(), 6u);
    EXPECT_TRUE(offeredPresetTypes(nullptr).empty());

    // White is not among the candidates, so all eight of them are still free at the start.
    std::vector<std::string> colors{"white"};
    while (const auto next = nextSequenceColor(colors)) {
        colors.push_back(*next);
        // Stops after white and seven candidates, which leaves purple unused. Without this limit
        // purple would come ninth, and the next call would end the loop with no colour.
        if (colors.size() == 8)
            break;
    }
    EXPECT_EQ(colors, (std::vector<std::string>{"white", "red", "green", "blue", "yellow", "magenta", "cyan", "orange"}));
    // Removes red from the middle. The next pick must be red again and not purple, since the
    // search starts from the first candidate each time.
    colors.erase(colors.begin() + 1);
    colors.push_back(*nextSequenceColor(colors));
    EXPECT_EQ(colors.back(), "red");

    // A step as test values: intensity clamped, capitalised names found, aim dropped.
    PresetSequenceLibrary::PresetStep step;
    step.slotValues.intensity = 1.5f;
    step.slotValues.color = ColorInput::named("Warm Amber");
    step.slotValues.aim = AimInput::preset("center");
    const StepSlotValues values = stepTestValues(step);
    EXPECT_EQ(values.intensity, 1.0f);
    EXPECT_EQ(values.color, (RGBColor{255, 180, 50}));
    EXPECT_EQ(values.aim, std::nullopt);
    step.fadeMs = 200;
    step.holdMs = 800;
    // Fade and hold add up: 200 ms + 800 ms is one second.
    EXPECT_DOUBLE_EQ(stepInterval(step), 1.0);
    step.fadeMs = 30;
    step.holdMs = 10;
    // 30 ms + 10 ms would be 0.04 seconds, which the lower limit raises to 0.05. The timing text
    // below still prints the step's own durations.
    EXPECT_DOUBLE_EQ(stepInterval(step), 0.05);
    EXPECT_EQ(stepTimingText(step), "fade: 30ms  hold: 10ms");
}

}  // namespace semantic_test_model_test
}  // namespace velumbra
