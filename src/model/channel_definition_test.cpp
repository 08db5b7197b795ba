/*
 * Checks how a channel definition names itself in a value map, parses and looks up its value
 * ranges, survives JSON, and derives special byte values from names and range wording. Most tests
 * run a table of inputs through one method and label failures with the input or a description, so
 * a new case is usually one more row. Two helpers build the channels: one sets identity fields
 * only, the other adds ranges and a recognisable default. No state is shared between tests, so
 * they can run in any order.
 */
#include "model/channel_definition.h"
#include "model/fixture_profile.h"
#include "model/range_wording.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace channel_definition_test {

// Leaves valueRanges absent and defaultValue 0. Omitting semanticName leaves it absent, while
// passing "" makes it present but empty; the tests below rely on that difference.
ChannelDefinition channel(std::int64_t index, ChannelType type, std::string name = {},
                          std::optional<std::string> semanticName = std::nullopt) {
    ChannelDefinition c;
    c.index = index;
    c.type = type;
    c.name = std::move(name);
    c.semanticName = std::move(semanticName);
    return c;
}

TEST(ChannelTypeTest, EveryNameRoundTripsAndOthersAreRejected) {
    const auto cases = allCases<ChannelType>();
    // Pins the number of types, so adding or removing one must be matched here. It is an ASSERT
    // because the fixed positions read next would be out of bounds in a shorter list.
    ASSERT_EQ(cases.size(), 62u);
    EXPECT_EQ(rawValue(cases.front()), "red");
    EXPECT_EQ(rawValue(cases[25]), "laserPattern");
    EXPECT_EQ(rawValue(cases.back()), "zoom");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The enumerators must run from 0 without gaps in the same order as allCases, so a type's
        // numeric value doubles as its position in the list: laserPattern is both cases[25] and
        // value 25.
        EXPECT_EQ(static_cast<std::size_t>(cases[i]), i);
        EXPECT_EQ(channelTypeFromRawValue(rawValue(cases[i])), cases[i]);
        EXPECT_EQ(Json(cases[i]).get<ChannelType>(), cases[i]);
    }
    // Matching is exact: a capital, a blank on either side, an empty text or an unlisted word
    // gives no value instead of a near match.
    for (const char* text : {"Red", " red", "red ", "", "RED", "colour"})
        EXPECT_FALSE(channelTypeFromRawValue(text)) << text;
    // The JSON path reports an unknown name by throwing, where the plain lookup returns an empty
    // result.
    EXPECT_THROW(Json("Dimmer").get<ChannelType>(), DecodeError);
}

TEST(ChannelDefinitionTest, ValueKeyFollowsTheProfileCount) {
    struct Case {
        const char* what;
        std::vector<ChannelDefinition> channels;
        // Position in channels of the one whose key is asked for. It is not the channel's index
        // field: the last case asks for position 2, whose index is 7, and expects "red_7".
        std::size_t subject;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"single type keeps the type name despite a semantic name",
         {channel(0, ChannelType::dimmer, "Master", "mainDimmer")},
         0,
         "dimmer"},
        {"two reds with semantic names",
         {channel(0, ChannelType::red, "R1", "head1Red"), channel(3, ChannelType::red, "R2", "head2Red")},
         1,
         "head2Red"},
        {"empty semantic names fall back to the names",
         {channel(0, ChannelType::red, "Red A", ""), channel(3, ChannelType::red, "Red B", "")},
         0,
         "Red A"},
        {"nothing named gives type_index",
         {channel(0, ChannelType::red), channel(3, ChannelType::red), channel(7, ChannelType::red)},
         2,
         "red_7"},
    };
    for (const auto& c : cases) {
        // The key depends on how many channels of the same type the profile holds, so the profile
        // is built from the very list the subject comes from. One dimmer yields "dimmer" even with
        // a semantic name, while two reds must fall back to more specific keys.
        FixtureProfile profile("p", "P", "M", std::int64_t(c.channels.size()), c.channels);
        EXPECT_EQ(c.channels[c.subject].valueKey(profile), c.key) << c.what;
    }
    // A channel whose type the profile lacks keys by its type too.
    FixtureProfile empty("p", "P", "M", 0, {});
    // A count of zero is treated like a count of one, so neither "Pan" nor "panMain" is used.
    EXPECT_EQ(channel(0, ChannelType::pan, "Pan", "panMain").valueKey(empty), "pan");
}

TEST(ChannelValueRangeTest, FromRangeText) {
    struct Case {
        const char* text;
        std::optional<std::pair<int, int>> expected;
    };
    // Bounds are kept in written order, so "20-10" stays 20 and 10. The second dash in "0--5" is
    // not a minus sign, as the result is 5, yet three numbers, one number or a blank side give
    // nothing. 256 is refused instead of wrapping to 0.
    const std::vector<Case> cases = {
        {"0-127", std::pair{0, 127}}, {" 5 - 10\t", std::pair{5, 10}},
        {"20-10", std::pair{20, 10}}, {"0--5", std::pair{0, 5}},
        {"+3-+4", std::pair{3, 4}},   {"12", std::nullopt},
        {"1-2-3", std::nullopt},      {"-5", std::nullopt},
        {"0-256", std::nullopt},      {"a-b", std::nullopt},
        {"1 -  ", std::nullopt},      {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto range = ChannelValueRange::fromRangeText(c.text, "m");
        // Stops the test on a mismatch, because the expected pair below may only be dereferenced
        // when both sides hold a value.
        ASSERT_EQ(range.has_value(), c.expected.has_value()) << c.text;
        if (range) {
            EXPECT_EQ(range->minValue, c.expected->first) << c.text;
            EXPECT_EQ(range->maxValue, c.expected->second) << c.text;
            EXPECT_EQ(range->meaning, "m");
        }
    }
}

TEST(ChannelValueRangeTest, MidValueAndShortMeaning) {
    EXPECT_EQ((ChannelValueRange{0, 255, ""}).midValue(), 127);
    EXPECT_EQ((ChannelValueRange{254, 255, ""}).midValue(), 254);
    // The two escapes are the UTF-8 bytes of the middle dot. The blank after them belongs to the
    // separator and also ends the hex escape, which would otherwise swallow following hex digits.
    EXPECT_EQ((ChannelValueRange{0, 0, "Red \xC2\xB7 slot 2"}).shortMeaning(), "Red");
    EXPECT_EQ((ChannelValueRange{0, 0, "Open"}).shortMeaning(), "Open");
    // A separator at the very start leaves an empty short meaning; it does not fall back to the
    // full text.
    EXPECT_EQ((ChannelValueRange{0, 0, " \xC2\xB7 x"}).shortMeaning(), "");
}

TEST(ChannelDefinitionTest, JsonRoundTripKeepsAbsentAndEmptyApart) {
    const auto absent =
        Json::parse(R"({"index":2,"type":"dimmer","name":"Dim","defaultValue":0,"extra":1})").get<ChannelDefinition>();
    EXPECT_FALSE(absent.valueRanges);
    // The unknown key "extra" is accepted on reading but not kept, and absent optional fields are
    // left out of the output instead of being written as null.
    EXPECT_EQ(Json(absent), Json::parse(R"({"index":2,"type":"dimmer","name":"Dim","defaultValue":0})"));

    const auto empty = Json::parse(R"({"index":2,"type":"dimmer","name":"Dim","defaultValue":0,
        "valueRanges":[],"semanticName":null})")
                           .get<ChannelDefinition>();
    // An empty array must arrive as a present, empty list, whereas an explicit null for
    // semanticName reads as absent.
    ASSERT_TRUE(empty.valueRanges);
    EXPECT_TRUE(empty.valueRanges->empty());
    EXPECT_FALSE(empty.semanticName);
    // The two differ only in valueRanges, absent against present and empty, and that alone makes
    // them unequal.
    EXPECT_NE(absent, empty);
    EXPECT_EQ(Json(empty)["valueRanges"], Json::array());
}

TEST(ChannelDefinitionTest, StrictDecodeFailuresNameTheField) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Each message is searched for as a part of the error text, so most rows fix only the field
    // name and leave the wording after it free. A bad bound inside a range is reported under the
    // outer field, "valueRanges".
    const std::vector<Case> cases = {
        {R"({"type":"red","name":"","defaultValue":0})", "Missing field \"index\""},
        {R"({"index":0,"type":"Red","name":"","defaultValue":0})",
         "Field \"type\": Cannot initialize ChannelType from invalid String value Red"},
        {R"({"index":0,"type":"red","name":"","defaultValue":256})", "Field \"defaultValue\""},
        {R"({"index":0.5,"type":"red","name":"","defaultValue":0})", "Field \"index\""},
        {R"({"index":0,"type":"red","name":7,"defaultValue":0})", "Field \"name\""},
        {R"({"index":0,"type":"red","name":"","defaultValue":0,"valueRanges":[{"minValue":0,"maxValue":300,"meaning":""}]})",
         "Field \"valueRanges\""},
    };
    for (const auto& c : cases) {
        try {
            Json::parse(c.json).get<ChannelDefinition>();
            // Reached only when decoding succeeded. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "decoded " << c.json;
        } catch (const DecodeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// ---- value heuristics

ChannelDefinition withRanges(ChannelType type, std::vector<ChannelValueRange> ranges, std::string name = "Ch",
                             std::uint8_t defaultValue = 42) {
    // The default of 42 lies outside the ranges used with it below, so a result of 42 can only be
    // the channel's default and not a range bound. Passing {} gives a present but empty list,
    // unlike channel(), which leaves it absent.
    auto c = channel(0, type, std::move(name));
    c.defaultValue = defaultValue;
    c.valueRanges = std::move(ranges);
    return c;
}

TEST(ChannelHeuristicsTest, ManualColorValue) {
    const std::vector<ChannelValueRange> ranges = {{0, 9, "Red"}, {10, 19, "Manual colour"}, {20, 29, "RGB"}};
    // The second range matches and its first byte, 10, is the answer. The same ranges on a custom
    // channel give nothing, so the type is checked as well as the wording.
    EXPECT_EQ(withRanges(ChannelType::laserColorEffect, ranges).manualColorValue(), 10);
    EXPECT_FALSE(withRanges(ChannelType::custom, ranges).manualColorValue());
    EXPECT_FALSE(channel(0, ChannelType::laserColorEffect).manualColorValue());
}

TEST(ChannelHeuristicsTest, PatternOnValueNeverBelowEleven) {
    // "Circle" starts at 5, which is raised to 11; a start of 30 stays 30. With no ranges, or only
    // ranges that read as dark, the answer is still 11, and only another channel type gives none.
    EXPECT_EQ(withRanges(ChannelType::laserPattern, {{0, 9, "Off"}, {5, 20, "Circle"}}).patternOnValue(), 11);
    EXPECT_EQ(withRanges(ChannelType::laserPattern, {{30, 40, "Circle"}}).patternOnValue(), 30);
    EXPECT_EQ(channel(0, ChannelType::laserPattern).patternOnValue(), 11);
    EXPECT_EQ(withRanges(ChannelType::laserPattern, {{0, 9, "Blackout"}, {50, 60, "beam off"}}).patternOnValue(), 11);
    EXPECT_FALSE(withRanges(ChannelType::gobo, {{30, 40, "Circle"}}).patternOnValue());
}

TEST(ChannelHeuristicsTest, AutoModeDefaultValue) {
    struct Case {
        const char* what;
        ChannelDefinition channel;
        std::optional<std::uint8_t> expected;
    };
    // Both channels are named "Sound active" but carry a present, empty semantic name. The outcome
    // then follows the ranges: 42 with an automatic one, nothing without.
    auto semanticEmpty = withRanges(ChannelType::custom, {{0, 9, "Auto program"}}, "Sound active");
    semanticEmpty.semanticName = "";
    auto semanticEmptyNoRanges = withRanges(ChannelType::custom, {}, "Sound active");
    semanticEmptyNoRanges.semanticName = "";
    // A tie between automatic and maintenance ranges still counts as automatic, so one against one
    // gives 42 and one against two gives none. An excluding word such as "speed" in the name
    // overrides both a matching keyword and the built-in effect type.
    const std::vector<Case> cases = {
        {"one automatic against one maintenance",
         withRanges(ChannelType::custom, {{0, 9, "Auto program"}, {10, 19, "Lamp off"}}), 42},
        {"one automatic against two maintenance",
         withRanges(ChannelType::custom, {{0, 9, "Auto program"}, {10, 19, "Lamp off"}, {20, 29, "Motor reset"}}),
         std::nullopt},
        {"empty semantic name is judged by ranges", semanticEmpty, 42},
        {"empty semantic name without automatic ranges", semanticEmptyNoRanges, std::nullopt},
        {"speed channel named sound active", withRanges(ChannelType::speed, {}, "Sound active"), 42},
        {"exclusion wins", withRanges(ChannelType::speed, {}, "Sound active speed"), std::nullopt},
        {"built-in effect counts as automatic", withRanges(ChannelType::builtInEffect, {}, "FX"), 42},
        {"built-in effect with an exclusion", withRanges(ChannelType::builtInEffect, {}, "FX speed"), std::nullopt},
        {"programming excludes", withRanges(ChannelType::custom, {{0, 9, "auto program"}}, "Programming"),
         std::nullopt},
        {"filtered type", withRanges(ChannelType::dimmer, {}, "Music"), std::nullopt},
        {"non-macro type without a keyword", withRanges(ChannelType::laserRotation, {{0, 9, "auto program"}}),
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.channel.autoModeDefaultValue(), c.expected) << c.what;
}

TEST(ChannelHeuristicsTest, RangeKeywordTexts) {
    struct Case {
        const char* text;
        bool automatic;
        bool maintenance;
    };
    // "Show" and "effect" count with a number after them, with or without blanks between, so "Show
    // a" is not automatic. A negation before or after "program" cancels it.
    const std::vector<Case> cases = {
        {"Show 3", true, false},
        {"effect7", true, false},
        {"Effect \t 2", true, false},
        {"Show a", false, false},
        {"Program 1-8", true, false},
        {"No program", false, false},
        {"Program off", false, false},
        {"Color Fade", true, false},
        {"PWM 1200 Hz", false, true},
        {"Dimmer", false, false},
        {"Dimmer curve", false, true},
        {"CALIBRATION", false, true},
        {"Sound active chase", true, false},
    };
    for (const auto& c : cases) {
        // Both predicates are checked on every text, since one can be neither, as "Dimmer" is,
        // while "Dimmer curve" is maintenance.
        EXPECT_EQ(isAutomaticModeText(c.text), c.automatic) << c.text;
        EXPECT_EQ(isMaintenanceFunctionText(c.text), c.maintenance) << c.text;
    }
}

TEST(ChannelHeuristicsTest, RangeTextsReadWordByWord) {
    using S = RangeSense;
    const std::pair<const char*, RangeSense> cases[] = {
        // The output off, whatever else the words name of it.
        {"Blackout", S::outputOff},
        {"Laser off (blackout)", S::outputOff},
        {"Shutter closed", S::outputOff},
        {"Beams off", S::outputOff},
        {"No output", S::outputOff},
        {"ALL OFF", S::outputOff},
        // A feature off, no function, open or still.
        {"Off", S::featureOff},
        {"No function (DMX control)", S::featureOff},
        {"Open (no strobe)", S::featureOff},
        {"Shutter open", S::featureOff},
        {"Strobe off", S::featureOff},
        {"Motor stop", S::featureOff},
        {"Safety locked", S::featureOff},
        {"Sound off", S::featureOff},
        {"No program", S::featureOff},
        // Plain control.
        {"DMX", S::plainControl},
        {"DMX mode", S::plainControl},
        {"DMX manual control", S::plainControl},
        {"Manual RGB colour", S::plainControl},
        // Something of the fixture's own.
        {"Auto", S::runs},
        {"Auto mode", S::runs},
        {"Sound active", S::runs},
        {"Show 5", S::runs},
        {"Random", S::runs},
        {"Manual program", S::runs},
        {"Colour fade", S::runs},
        {"effect7", S::runs},
        // An off that names something else leaves the programme running.
        {"Auto program, no strobe", S::runs},
        {"Random, strobe off", S::runs},
        {"Show 1-16 no strobe", S::runs},
        {"Sound to light, strobe off", S::runs},
        {"Auto mode (DMX off)", S::runs},
        {"Auto mode, no sound", S::runs},
        {"Auto program off", S::featureOff},
        // Ultraviolet, not dark.
        {"Black light", S::unknown},
        {"Blacklight", S::unknown},
        // A setting of a programme is no programme running.
        {"Program speed slow to fast", S::unknown},
        {"Sound sensitivity", S::unknown},
        // A known word inside a phrase that says more, or words no list knows.
        {"No blackout on movement", S::unknown},
        {"Blackout while pan/tilt moving", S::unknown},
        {"No blackout", S::unknown},
        {"Pulse open slow to fast", S::unknown},
        {"Lamp off", S::unknown},
        {"Colour choice", S::unknown},
        {"Aus", S::unknown},
        {"Apagado (sin salida)", S::unknown},
        {"\u00c9teint", S::unknown},
        {"Offen", S::unknown},
        {"", S::unknown},
    };
    for (const auto& [text, sense] : cases)
        EXPECT_EQ(int(rangeSense(text)), int(sense)) << text;
    // Ranks the senses for resting: output off beats feature off, which beats plain control, which
    // beats unknown. A running programme ranks level with unknown, so neither is preferred over
    // the other.
    EXPECT_GT(restRank(S::outputOff), restRank(S::featureOff));
    EXPECT_GT(restRank(S::featureOff), restRank(S::plainControl));
    EXPECT_GT(restRank(S::plainControl), restRank(S::unknown));
    EXPECT_EQ(restRank(S::runs), restRank(S::unknown));
}

TEST(ChannelHeuristicsTest, OneLookupReadsEveryTableTheSameWay) {
    ChannelDefinition c = channel(0, ChannelType::mode);
    // Backwards bounds hold their bytes; where ranges overlap the first in the table decides.
    c.valueRanges = std::vector<ChannelValueRange>{{99, 50, "Sound active"}, {0, 120, "Blackout"}, {200, 255, "DMX"}};
    // Bytes 50 and 99 lie in both of the first two ranges and go to the earlier one, whose bounds
    // are written backwards. Their neighbours 49 and 100 fall through to "Blackout", and 150 sits
    // in the gap between 120 and 200.
    EXPECT_EQ(c.rangeAt(50)->meaning, "Sound active");
    EXPECT_EQ(c.rangeAt(99)->meaning, "Sound active");
    EXPECT_EQ(c.rangeAt(49)->meaning, "Blackout");
    EXPECT_EQ(c.rangeAt(100)->meaning, "Blackout");
    EXPECT_EQ(c.rangeAt(150), nullptr);
    // Follows the same lookup: 60 lands on "Sound active", 10 on "Blackout", and a byte no range
    // holds runs nothing.
    EXPECT_TRUE(c.runsProgrammeAt(60));
    EXPECT_FALSE(c.runsProgrammeAt(10));
    EXPECT_FALSE(c.runsProgrammeAt(150));
}

TEST(ChannelHeuristicsTest, CmyComponent) {
    auto magentaNamedCyan = channel(0, ChannelType::custom, "Magenta", "cyan");
    // The semantic name is consulted before the name, so "cyan" wins over "Magenta".
    EXPECT_EQ(magentaNamedCyan.cmyComponent(), 'c');
    EXPECT_TRUE(magentaNamedCyan.isCMYChannel());
    EXPECT_EQ(channel(0, ChannelType::custom, "YELLOW").cmyComponent(), 'y');
    // The whole name has to match, so a numbered "Cyan 2" is not a mixing channel.
    EXPECT_FALSE(channel(0, ChannelType::custom, "Cyan 2").isCMYChannel());
}

}  // namespace
}  // namespace velumbra
