/*
 * Checks how a fixture profile finds channels by type, converts to and from JSON, takes on a DMX
 * mode and works out the bytes a fixture rests at. The small builders at the top make channels and
 * modes, which the tests put into heads and profiles or run through the mode and rest logic. JSON
 * tests decode a literal, look at the result and encode it again to see which keys survive. The
 * rest tests are driven by a table: each row gives one channel and the byte it must settle on, and
 * whole profiles follow where channels, heads or the category affect each other. The tests share
 * no state, so their order does not matter.
 */
#include "model/fixture_profile.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace fixture_profile_test {

// Fields not passed here, such as defaultValue and valueRanges, keep what ChannelDefinition itself
// gives them. The resting test sets those two afterwards through its own wrapper.
ChannelDefinition channel(std::int64_t index, ChannelType type, std::string name = "ch",
                          std::optional<std::string> semanticName = std::nullopt) {
    ChannelDefinition c;
    c.index = index;
    c.type = type;
    c.name = std::move(name);
    c.semanticName = std::move(semanticName);
    return c;
}

// The channel count is derived from the list, so a mode built here always agrees with itself: one
// channel gives a channelCount of 1, which ApplyingMode relies on.
FixtureDMXMode mode(std::string id, bool isDefault, std::vector<ChannelDefinition> channels,
                    std::optional<std::vector<HeadConfiguration>> heads = std::nullopt) {
    // Braces evaluate their elements from left to right, so channels.size() is read before the
    // list is moved away. With parentheses and a constructor call the order would be open, and the
    // count could come out as 0.
    return FixtureDMXMode{id,        id + " name",    std::int64_t(channels.size()), std::move(channels),
                          isDefault, std::move(heads)};
}

TEST(ChannelTypeIndexTest, FirstChannelOfATypeWinsWithItsIndexField) {
    // The index values are deliberately neither sorted nor equal to the positions. For the dimmer,
    // 7 can only come from the first listed channel's index field: the lowest index would give 2
    // and the list position would give 0.
    const auto index = makeChannelTypeIndex(
        {channel(7, ChannelType::dimmer), channel(2, ChannelType::dimmer), channel(5, ChannelType::red)});
    EXPECT_EQ(index.find(ChannelType::dimmer), 7);
    EXPECT_EQ(index.find(ChannelType::red), 5);
    EXPECT_FALSE(index.find(ChannelType::pan));
    // The size counts distinct types, not channels: three channels of two types give 2.
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(makeChannelTypeIndex({}).size(), 0u);
}

TEST(HeadConfigurationTest, LookupsAndColourTests) {
    // The third argument is the head's channel offset, 4 here. The lookup must still answer 3 and
    // not 7, because a head reports indexes relative to itself; the offset is added by whoever
    // places the head in the fixture.
    const HeadConfiguration head(0, std::nullopt, 4, {channel(3, ChannelType::dimmer), channel(1, ChannelType::dimmer)},
                                 std::nullopt);
    EXPECT_EQ(head.channelIndex(ChannelType::dimmer), 3);
    EXPECT_EQ(head.id(), 0);

    struct Case {
        std::vector<ChannelType> types;
        bool rgb;
        bool laser;
    };
    // RGB needs all three colours, so red and green alone fail. The two laser rows differ only in
    // colour: laser green on its own counts as laser colour, laser blue on its own does not.
    const std::vector<Case> cases = {
        {{}, false, false},
        {{ChannelType::red, ChannelType::green}, false, false},
        {{ChannelType::red, ChannelType::green, ChannelType::blue}, true, false},
        {{ChannelType::laserBlue}, false, false},
        {{ChannelType::laserGreen}, false, true},
    };
    for (const auto& c : cases) {
        std::vector<ChannelDefinition> channels;
        // The size is read before the new element goes in, so each channel's index equals its
        // position: 0, 1, 2.
        for (auto type : c.types)
            channels.push_back(channel(std::int64_t(channels.size()), type));
        const HeadConfiguration h(1, "H", 0, channels, std::nullopt);
        EXPECT_EQ(h.hasRGB(), c.rgb);
        EXPECT_EQ(h.hasLaserColor(), c.laser);
    }
}

TEST(HeadConfigurationTest, JsonOmitsAbsentKeysAndPositionsCompareNumerically) {
    // The null name must decode as an absent one. The document compared against further down
    // therefore has no name key at all, neither null nor an empty string.
    const auto json = Json::parse(R"({"headIndex":2,"channelOffset":8,"channels":[
        {"index":0,"type":"red","name":"R","defaultValue":0}],"name":null})");
    const auto head = json.get<HeadConfiguration>();
    EXPECT_EQ(head.channelIndex(ChannelType::red), 0);
    EXPECT_EQ(Json(head), Json::parse(R"({"headIndex":2,"channelOffset":8,"channels":[
        {"index":0,"type":"red","name":"R","defaultValue":0}]})"));
    EXPECT_EQ(head, json.get<HeadConfiguration>());

    auto positive = head;
    // 0.0 and -0.0 compare equal as numbers but differ in their sign bit. Equal heads must have
    // equal hashes or unordered containers break, so a hash over the raw bits would fail here even
    // though the comparison passes.
    positive.relativePosition = RelativePosition{0.0, 0.5};
    auto negative = head;
    negative.relativePosition = RelativePosition{-0.0, 0.5};
    EXPECT_EQ(positive, negative);
    EXPECT_EQ(std::hash<HeadConfiguration>{}(positive), std::hash<HeadConfiguration>{}(negative));
    // channelOffset is the missing key. Unlike name it has no fallback, so decoding throws and no
    // offset of 0 is assumed.
    EXPECT_THROW(Json::parse(R"({"headIndex":2,"channels":[]})").get<HeadConfiguration>(), DecodeError);
}

TEST(FixtureProfileTest, DecodesWithDefaultCategoryAndEncodesOnlyPresentKeys) {
    // Three kinds of leniency meet in one document: category is missing, heads is null and unknown
    // is a key the profile does not have. None of them may stop the decode.
    const auto profile = Json::parse(R"({"id":"par","name":"Par","manufacturer":"Acme","channelCount":1,
        "channels":[{"index":5,"type":"dimmer","name":"Dim","defaultValue":0}],
        "heads":null,"unknown":true})")
                             .get<FixtureProfile>();
    EXPECT_EQ(profile.category, FixtureCategory::parLight);
    EXPECT_FALSE(profile.heads);
    // The sole channel sits at position 0 but carries index 5, so the answer shows that the index
    // field is used.
    EXPECT_EQ(profile.channelIndex(ChannelType::dimmer), 5);
    EXPECT_FALSE(profile.channelIndex(ChannelType::red));
    // category is written although the input lacked it, because by now it holds a real value.
    // heads and unknown leave no trace, so the encoded text is not always the decoded one.
    const Json expected = Json::parse(R"({"id":"par","name":"Par","manufacturer":"Acme","channelCount":1,
        "channels":[{"index":5,"type":"dimmer","name":"Dim","defaultValue":0}],"category":"parLight"})");
    EXPECT_EQ(Json(profile), expected);
}

TEST(FixtureProfileTest, FullRoundTrip) {
    // The counts are stored data and are not recomputed: channelCount is 3 beside a single listed
    // channel, and the mode says 1 beside an empty list. A decoder that corrected either would
    // fail the comparison.
    const auto json = Json::parse(R"({"id":"mh","name":"Mover","manufacturer":"Acme","channelCount":3,
        "channels":[{"index":0,"type":"pan","name":"Pan","defaultValue":128,
                     "valueRanges":[{"minValue":0,"maxValue":255,"meaning":"Pan"}],"channelDescription":"d",
                     "semanticName":"pan"}],
        "category":"movingHead","beamAngle":12.5,"beamAngleMin":5,"beamAngleMax":40,"panRange":540,"tiltRange":270,
        "heads":[{"headIndex":0,"name":"A","channelOffset":0,"channels":[],"relativePosition":{"x":0.5,"y":0.25}}],
        "modes":[{"id":"m1","name":"Basic","channelCount":1,"channels":[],"isDefault":true}],
        "physicalModel":{"body":{"shape":"box","width":200,"height":300,"depth":150},"panSpeed":90},
        "aiNotes":{"colorSystem":"RGB"},"aiControlPrompt":"p","pdfStoragePath":"a.pdf","usdaStoragePath":"b.usda",
        "version":3})");
    const auto profile = json.get<FixtureProfile>();
    // Compared as JSON on purpose. Two profiles are equal as soon as their ids match, so comparing
    // profile objects would not notice a lost field.
    EXPECT_EQ(Json(profile), json);
    EXPECT_EQ(profile.effectivePanSpeed(), 90);
    // The physical model gives panSpeed 90 but no tiltSpeed, so 150 is the fallback for a missing
    // value.
    EXPECT_EQ(profile.effectiveTiltSpeed(), 150);
}

TEST(FixtureProfileTest, StrictDecodeFailures) {
    // The members come without their braces so that a case can append one faulty member and close
    // the object itself. The first and last cases write the whole object, because they need to
    // drop or spoil one of these members.
    const std::string base = R"("id":"x","name":"X","manufacturer":"M","channelCount":1,"channels":[])";
    struct Case {
        std::string json;
        const char* message;
    };
    // The messages follow the kind of fault: an absent key is named as missing, even inside a
    // mode, an unknown category quotes the raw value, and a value of the wrong form names its
    // field. Each text is searched for within the message, so more text around it is allowed.
    const std::vector<Case> cases = {
        {R"({"name":"X","manufacturer":"M","channelCount":1,"channels":[]})", "Missing field \"id\""},
        {"{" + base + R"(,"category":"par"})", "Cannot initialize FixtureCategory from invalid String value par"},
        {"{" + base + R"(,"modes":[{"id":"a","name":"A","channelCount":0,"channels":[]}]})",
         "Missing field \"isDefault\""},
        {"{" + base + R"(,"version":1.5})", "Field \"version\""},
        {"{" + base + R"(,"aiNotes":{"a":1}})", "Field \"aiNotes\""},
        {"{" + base + R"(,"physicalModel":{"body":null}})", "Field \"physicalModel\""},
        {R"({"id":"x","name":"X","manufacturer":"M","channelCount":1,"channels":{}})", "Field \"channels\""},
    };
    for (const auto& c : cases) {
        try {
            Json::parse(c.json).get<FixtureProfile>();
            // Reached only if the decode did not throw. An exception of another type is not caught
            // below and fails the test through the framework.
            ADD_FAILURE() << "decoded " << c.json;
        } catch (const DecodeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(FixtureProfileTest, ApplyingMode) {
    const HeadConfiguration profileHead(0, std::nullopt, 0, {channel(0, ChannelType::red)}, std::nullopt);
    FixtureProfile profile("p", "P", "M", 4, {channel(0, ChannelType::dimmer), channel(1, ChannelType::red)});
    profile.heads = std::vector<HeadConfiguration>{profileHead};

    // Without modes, or with no matching mode, the profile is unchanged.
    for (auto modes : std::vector<std::optional<std::vector<FixtureDMXMode>>>{
             std::nullopt, std::vector<FixtureDMXMode>{}, std::vector<FixtureDMXMode>{mode("y", true, {})}}) {
        // A fresh copy for each variant, so the modes set in one round do not reach the next.
        auto p = profile;
        p.modes = modes;
        const auto applied = p.applyingMode(std::string("x"));
        // The parts are compared one by one because comparing the two profiles would look at
        // nothing but the id. The type index gets its own check, as it is kept beside the channel
        // list and has to stay in step with it.
        EXPECT_EQ(applied.channels(), p.channels());
        EXPECT_EQ(applied.channelCount, 4);
        EXPECT_EQ(applied.heads, p.heads);
        EXPECT_EQ(applied.channelTypeIndex(), p.channelTypeIndex());
    }

    // B and C are both marked as default and A, the first in the list, is not. This separates
    // three possible rules: the first default gives B, the last default gives C and the first mode
    // gives A.
    profile.modes = std::vector<FixtureDMXMode>{mode("A", false, {channel(9, ChannelType::pan)}),
                                                mode("B", true, {channel(3, ChannelType::dimmer)}),
                                                mode("C", true, {channel(4, ChannelType::tilt)})};
    // No identifier means the default mode, here B. Its dimmer index 3 and count of 1 replace the
    // profile's 0 and 4, and red, which B lacks, can no longer be found.
    const auto viaDefault = profile.applyingMode(std::nullopt);
    EXPECT_EQ(viaDefault.channelIndex(ChannelType::dimmer), 3);
    EXPECT_FALSE(viaDefault.channelIndex(ChannelType::red));
    EXPECT_EQ(viaDefault.channelCount, 1);
    EXPECT_FALSE(viaDefault.heads);  // the mode has none, so the profile's heads go
    EXPECT_EQ(viaDefault.id, "p");
    // The mode list survives the switch. Without it, the chained call below would have no mode A
    // to move on to.
    EXPECT_EQ(viaDefault.modes, profile.modes);
    EXPECT_EQ(profile.defaultMode()->id, "B");

    const auto viaA = profile.applyingMode(std::string("A"));
    EXPECT_EQ(viaA.channelIndex(ChannelType::pan), 9);
    // Switching by way of B must end where a direct switch to A does, so nothing of the first mode
    // may linger in the channels or the type index.
    const auto chained = viaDefault.applyingMode(std::string("A"));
    EXPECT_EQ(chained.channels(), viaA.channels());
    EXPECT_EQ(chained.channelTypeIndex(), viaA.channelTypeIndex());
    EXPECT_EQ(profile.channelIndex(ChannelType::dimmer), 0);            // the original is untouched
    // The count of 4 also shows that an unknown identifier does not fall back to the default mode,
    // which would have given 1. The default is used only when no identifier is passed.
    EXPECT_EQ(profile.applyingMode(std::string("a")).channelCount, 4);  // identifiers are case-sensitive

    // With no mode marked as default, the first in the list stands in. That is A, recognised by
    // its pan at index 9.
    auto noDefault = profile;
    (*noDefault.modes)[1].isDefault = false;
    (*noDefault.modes)[2].isDefault = false;
    EXPECT_EQ(noDefault.applyingMode(std::nullopt).channelIndex(ChannelType::pan), 9);
    EXPECT_EQ(noDefault.defaultMode()->id, "A");
    EXPECT_TRUE(noDefault.hasMultipleModes());
    EXPECT_FALSE(FixtureProfile().defaultMode());
}

TEST(FixtureProfileTest, IdentityIsTheIdButModesCompareEveryField) {
    const FixtureProfile a("same", "A", "M", 1, {channel(0, ChannelType::red)});
    const FixtureProfile b("same", "B", "N", 2, {channel(1, ChannelType::blue)});
    // The name, manufacturer, count and channels all differ here, yet the profiles are equal and
    // hash alike. In a set or as a map key, a second profile with the same id would count as a
    // duplicate.
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<FixtureProfile>{}(a), std::hash<FixtureProfile>{}(b));
    auto m1 = mode("m", true, {});
    auto m2 = m1;
    m2.name = "other";
    EXPECT_NE(m1, m2);
}

// A range that reads as output off beats even a harmless default: in laserMode, 70 lies in Manual
// DMX but goes to 0. Without such a range, a default in a harmless range stays, as 220 does in
// DMX. A default in a running range moves to the start of a harmless one: 191 in Sound active goes
// to 10, where Manual begins.
TEST(FixtureProfileTest, AtRestNothingEmitsFiresOrRunsWhateverTheDefaultsSay) {
    using T = ChannelType;
    const auto with = [](std::int64_t index, T type, std::uint8_t byDefault, std::vector<ChannelValueRange> ranges = {},
                         std::string name = "ch") {
        ChannelDefinition c = channel(index, type, std::move(name));
        c.defaultValue = byDefault;
        // Without ranges the field is left as it was and not set to an empty list, so rows with no
        // table test a channel that truly has none.
        if (!ranges.empty())
            c.valueRanges = std::move(ranges);
        return c;
    };
    // The text in what is printed on failure, as the row's values alone would not tell which rule
    // broke.
    struct Case {
        const char* what;
        ChannelDefinition channel;
        std::uint8_t rest;
    };
    // Used by two rows with defaults in different ranges, 200 in Sound active and 70 in Manual
    // DMX. Both must land on 0, the start of the range that turns the laser off.
    const std::vector<ChannelValueRange> laserMode = {
        {0, 49, "Laser off (blackout)"}, {50, 99, "Manual DMX"}, {100, 199, "Auto program"}, {200, 255, "Sound active"}};
    // The first matching range explains a byte, which decides the overlapping rows. With sound on
    // 0 to 99 and DMX on 50 to 150, bytes 50 to 99 still read as sound, so the rest is 100, not
    // 50. Where sound covers 0 to 255, the blackout listed after it can never be reached and the
    // default 200 stays. In a backwards range such as 9 to 0 the lower end counts as its start,
    // which gives 0.
    const Case cases[] = {
        // Off whatever the document says.
        {"flame", with(0, T::flame, 255), 0},
        {"ignition armed", with(0, T::flameIgnition, 200, {{0, 99, "Safe"}, {100, 255, "Armed"}}), 0},
        {"smoke", with(0, T::smoke, 255), 0},
        {"haze", with(0, T::haze, 128), 0},
        {"laser pattern", with(0, T::laserPattern, 40), 0},
        {"laser pattern, beams off above 0", with(0, T::laserPattern, 132, {{0, 3, "Pattern 1"}, {4, 7, "Beams off"},
                                                                             {8, 255, "Patterns"}}), 4},
        {"laser strobe", with(0, T::laserStrobe, 90), 0},
        {"laser macro", with(0, T::laserMacro, 60), 0},
        {"led strobe", with(0, T::ledStrobe, 255), 0},
        {"led pattern", with(0, T::ledPattern, 30), 0},
        {"built-in effect", with(0, T::builtInEffect, 77), 0},
        {"shutter strobing", with(0, T::strobe, 100, {{0, 7, "Open"}, {8, 127, "Strobe slow to fast"}, {128, 255, "Open"}}), 0},
        {"shutter strobing, open above", with(0, T::strobe, 100, {{0, 31, "Shutter closed"}, {32, 63, "Shutter open"},
                                                                    {64, 223, "Strobe slow to fast"}}), 32},
        {"shutter in a range no word explains", with(0, T::strobe, 100, {{0, 9, "Open"}, {10, 255, "Lightning"}}), 0},
        {"sound program", with(0, T::custom, 200, {{0, 9, "No function"}, {10, 255, "Sound active"}}, "autoProgram"), 0},
        // Whatever the names: a mode in a sound range goes to the range that reads the output off.
        {"laser mode in sound", with(0, T::mode, 200, laserMode, "mode"), 0},
        {"effect mode in sound, manual at 10",
         with(0, T::mode, 191, {{0, 9, "Auto program 1"}, {10, 127, "Manual"}, {128, 255, "Sound active"}}), 10},
        // Every byte runs something: no byte is better than the profile's own.
        {"unknown name, sound range", with(0, T::custom, 220, {{0, 127, "Music"}, {128, 255, "Sound active"}}, "xq"), 220},
        {"unknown name, no ranges", with(0, T::custom, 255, {}, "hazeOutput"), 0},
        // Nothing known: the default stands, never the byte 0 taken as harmless.
        {"unknown name, 0 automatic, no off range",
         with(0, T::custom, 77, {{0, 9, "Auto program"}, {10, 255, "Colour choice"}}, "xq"), 77},
        {"default in a programme, nothing known", with(0, T::custom, 5, {{0, 9, "Auto program"}, {10, 255, "Colour choice"}}, "xq"), 10},
        // The output off wins over every other resting place, even the one the default lies in.
        {"laser mode in manual, laser off below", with(0, T::mode, 70, laserMode, "mode"), 0},
        {"laser mode, output off at the top",
         with(0, T::mode, 20, {{0, 49, "Manual"}, {50, 199, "Auto mode"}, {200, 255, "Laser off"}}), 200},
        {"mode of auto, sound and DMX, default in DMX",
         with(0, T::mode, 220, {{0, 84, "Auto mode"}, {85, 169, "Sound active"}, {170, 255, "DMX"}}), 220},
        {"effect with auto, show and random, DMX mode above",
         with(0, T::custom, 0, {{0, 49, "Auto"}, {50, 99, "Show 5"}, {100, 149, "Random"}, {150, 199, "Colour choice"},
                                {200, 255, "DMX mode"}}, "xq"), 200},
        {"mode that says no blackout", with(0, T::mode, 30, {{0, 127, "No blackout on movement"},
                                                             {128, 255, "Blackout while pan/tilt moving"}}), 30},
        {"shutter in a pulse that opens",
         with(0, T::strobe, 100, {{0, 31, "Shutter closed"}, {32, 191, "Pulse open slow to fast"}, {192, 255, "Open"}}), 192},
        // Backwards and overlapping tables rest on a byte the lookup reads as the rest.
        {"backwards table", with(0, T::mode, 200, {{255, 128, "Sound active"}, {127, 10, "Auto"}, {9, 0, "Blackout"}}), 0},
        {"overlapping table, rest shadowed at its start",
         with(0, T::mode, 200, {{0, 99, "Sound active"}, {50, 150, "DMX"}, {151, 255, "Auto"}}), 100},
        {"overlapping table, rest wholly shadowed",
         with(0, T::mode, 200, {{0, 255, "Sound active"}, {0, 9, "Blackout"}}), 200},
        // A level channel with ranges no word explains rests at its off.
        {"dimmer that is the only light, with a range", with(0, T::dimmer, 255, {{0, 255, "Intensit\u00e4t"}}), 0},
        {"harmless type with its default in a sound range", with(0, T::speed, 220, {{0, 199, "Slow to fast"},
                                                                                    {200, 255, "Sound active"}}), 0},
        {"colour macro", with(0, T::colorMacro, 80, {{0, 7, "No function"}, {8, 255, "Colour macros"}}), 0},
        {"gobo shake", with(0, T::gobo, 140, {{0, 9, "Open"}, {10, 127, "Gobos"}, {128, 255, "Gobo shake"}}), 0},
        {"colour without a dimmer", with(0, T::red, 255), 0},
        {"laser colour without a dimmer", with(0, T::laserGreen, 255), 0},
        {"dimmer that is the only light", with(0, T::dimmer, 255), 0},
        // Defaults kept: position, an open shutter, a resting place, speeds, a fan, optics.
        {"pan", with(0, T::pan, 128), 128},
        {"shutter open", with(0, T::strobe, 255, {{0, 31, "Shutter closed"}, {224, 255, "Shutter open"}}), 255},
        {"program off", with(0, T::custom, 5, {{0, 9, "No function"}, {10, 255, "Sound active"}}, "autoProgram"), 5},
        {"fan", with(0, T::fan, 90), 90},
        {"focus", with(0, T::focus, 128), 128},
        {"laser size", with(0, T::laserSize, 200), 200},
        {"cyan", with(0, T::custom, 255, {}, "cyan"), 255},
    };
    for (const auto& c : cases) {
        // Each channel is alone in its profile, and that matters for light: a lone dimmer is the
        // only thing holding the light back and rests at 0, while the same dimmer above colour
        // channels keeps 255 further down.
        const FixtureProfile profile("p", "P", "M", 1, {c.channel});
        EXPECT_EQ(profile.restingValues(), std::vector<std::uint8_t>{c.rest}) << c.what;
    }

    // Where the ranges say nothing known, the rest is marked unconfirmed; known places are not.
    {
        // Channels 0 and 1 differ in one word. "Aus" is not recognised, so the default 20 stays
        // and is unconfirmed; "Off" is recognised, so the channel goes to 0 and is confirmed.
        // Channel 2 leaves the programme at 5 for byte 10, but what that range does is unknown, so
        // it stays unconfirmed.
        const FixtureProfile profile("p", "P", "M", 5,
                                     {with(0, T::mode, 20, {{0, 9, "Aus"}, {10, 255, "Ein"}}),
                                      with(1, T::mode, 20, {{0, 9, "Off"}, {10, 255, "Ein"}}),
                                      with(2, T::custom, 5, {{0, 9, "Auto program"}, {10, 255, "Colour choice"}}, "xq"),
                                      with(3, T::pan, 128), with(4, T::custom, 255, {}, "blip")});
        const auto rest = profile.restingState();
        EXPECT_EQ(rest.bytes, (std::vector<std::uint8_t>{20, 0, 10, 128, 0}));
        // A channel without ranges rests at 0, unconfirmed where its own default was not 0.
        EXPECT_EQ(rest.confirmed, (std::vector<bool>{false, true, false, true, false}));
        // Both calls must give the same bytes; restingState only adds how sure each one is.
        EXPECT_EQ(profile.restingValues(), rest.bytes);
    }

    // A master dimmer over colour keeps its default: the colour alone decides the light.
    EXPECT_EQ(FixtureProfile("p", "P", "M", 4, {with(0, T::dimmer, 255), with(1, T::red, 255), with(2, T::green, 9),
                                                with(3, T::strobe, 255, {{0, 9, "Closed"}, {10, 255, "Open"}})})
                  .restingValues(),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));

    // A flame, smoke or haze profile rests at 0 but for its fan and position, whatever its names.
    FixtureProfile flame("f", "F", "M", 4, {with(0, T::custom, 200, {{0, 99, "Disarmed"}, {100, 255, "Armed"}}, "ignite"),
                                            with(1, T::custom, 255, {{0, 9, "Off"}, {10, 255, "Fire"}}, "fireHeight"),
                                            with(2, T::fan, 128), with(3, T::tilt, 128)},
                         FixtureCategory::flameThrower);
    // Defaults of 200 and 255 in the Armed and Fire ranges drop to 0, while the fan and the tilt
    // keep 128.
    EXPECT_EQ(flame.restingValues(), (std::vector<std::uint8_t>{0, 0, 128, 128}));
    // The category is other, so it does not say that this fixture makes haze. Both bytes must
    // still come out as 0.
    FixtureProfile hazer("h", "H", "M", 2, {with(0, T::custom, 255, {}, "hazeOutput"), with(1, T::haze, 255)},
                         FixtureCategory::other);
    EXPECT_EQ(hazer.restingValues(), (std::vector<std::uint8_t>{0, 0}));

    // A head's own flame rests off where the fixture's list only names it.
    FixtureProfile heads("h", "H", "M", 3, {with(0, T::dimmer, 255), with(1, T::custom, 255), with(2, T::custom, 255)},
                         FixtureCategory::flameThrower);
    // A head's channel lands at its offset plus its own index: 1 + 0 and 2 + 0. The two flames
    // therefore govern bytes 1 and 2, which the fixture's list knows only as custom.
    heads.heads = std::vector<HeadConfiguration>{
        HeadConfiguration(0, "Head 1", 1, {with(0, T::flame, 255)}, std::nullopt),
        HeadConfiguration(1, "Head 2", 2, {with(0, T::flame, 255)}, std::nullopt)};
    EXPECT_EQ(heads.restingValues(), (std::vector<std::uint8_t>{0, 0, 0}));

    // A head's position keeps its default where the fixture's list knows it only as custom;
    // the heads' colour rests dark under the kept master.
    FixtureProfile bar("b", "B", "M", 5, {with(0, T::dimmer, 255), with(1, T::custom, 128), with(2, T::laserRed, 255),
                                          with(3, T::custom, 128), with(4, T::laserRed, 255)},
                       FixtureCategory::laser);
    // With offsets 1 and 3 the tilts fall on bytes 1 and 3 and the laser reds on 2 and 4. A custom
    // channel without ranges would rest at 0 by itself, so the 128s prove that the head's type was
    // used.
    bar.heads = std::vector<HeadConfiguration>{
        HeadConfiguration(0, "Head 1", 1, {with(0, T::tilt, 128), with(1, T::laserRed, 255)}, std::nullopt),
        HeadConfiguration(1, "Head 2", 3, {with(0, T::tilt, 128), with(1, T::laserRed, 255)}, std::nullopt)};
    EXPECT_EQ(bar.restingValues(), (std::vector<std::uint8_t>{255, 128, 0, 128, 0}));
}

TEST(FixtureProfileTest, ContainerUsesTheProfilesKey) {
    const auto container = Json::parse(R"({"profiles":[{"id":"a","name":"A","manufacturer":"M","channelCount":0,
        "channels":[]}]})")
                               .get<FixtureProfilesContainer>();
    // An assertion that ends the test, since the next line reads element 0.
    ASSERT_EQ(container.profiles.size(), 1u);
    EXPECT_EQ(Json(container)["profiles"][0]["id"], "a");
    // A document without the profiles key is an error and not an empty container.
    EXPECT_THROW(Json::parse(R"({"items":[]})").get<FixtureProfilesContainer>(), DecodeError);
}

TEST(FixtureCategoryTest, CasesAndAttributes) {
    const auto& all = allFixtureCategories();
    // Stops the test on a mismatch, so front and back are not read from an empty list. A new
    // category has to be counted here, and one added after other breaks the check on the last
    // element.
    ASSERT_EQ(all.size(), 15u);
    EXPECT_EQ(all.front(), FixtureCategory::parLight);
    EXPECT_EQ(all.back(), FixtureCategory::other);
    // Each category must survive the trip to its raw text and back. Two categories sharing one raw
    // text would fail for at least one of them.
    for (auto category : all)
        EXPECT_EQ(fixtureCategoryFromRawValue(rawValue(category)), category);
    // Raw values are case-sensitive, and an unknown one yields nothing rather than a default.
    EXPECT_FALSE(fixtureCategoryFromRawValue("ParLight"));
    EXPECT_EQ(displayName(FixtureCategory::dimmerPack), "Dimmers");
    EXPECT_EQ(displayName(FixtureCategory::spotLight), "Spotlights");
    EXPECT_EQ(iconName(FixtureCategory::movingHead), "arrow.up.left.and.arrow.down.right");
    EXPECT_EQ(color(FixtureCategory::parLight), QColor(0x63, 0x66, 0xF1));
    // Two categories share a colour, so a colour cannot be used to tell which category it came
    // from.
    EXPECT_EQ(color(FixtureCategory::blinder), color(FixtureCategory::profileSpot));
    // Counting over the whole list also catches a category that wrongly joins the group, which
    // checks on single values would miss.
    int atmospheric = 0;
    for (auto category : all)
        atmospheric += isAtmosphericOrFlame(category) ? 1 : 0;
    EXPECT_EQ(atmospheric, 3);
    EXPECT_TRUE(isAtmosphericOrFlame(FixtureCategory::flameThrower));
    EXPECT_FALSE(isAtmosphericOrFlame(FixtureCategory::strobe));
}

}  // namespace
}  // namespace velumbra
