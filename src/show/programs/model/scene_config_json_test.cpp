/*
 * Checks the JSON conversion of scene programs and bindings in both directions, including which
 * bad input is refused. Most tests either decode small literal documents and compare with values
 * built in C++, or encode values and compare the compact text, which pins down key order and
 * number spelling too. Tables of cases stream the offending JSON into the failure message, so a
 * failing row can be told from its neighbours. One test depends on a sample file in the source
 * tree, and another captures the log to count warnings.
 */
#include "show/programs/model/scene_config_json.h"

#include "log_capture.h"

#include "test_environment.h"

#include <QFile>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using namespace SceneConfigJson;

Json parse(const char* text) {
    return Json::parse(text);
}

// dump() without an indent gives compact text with keys in insertion order, so comparing it checks
// the sequence of assignments in encode as well as the values.
std::string dumped(const OrderedJson& json) {
    return json.dump();
}

TEST(SceneConfigJson, SampleProgramFileRoundTripsUnchanged) {
    QFile file(velumbra::testing::sourceTreePath(QStringLiteral("src/show/programs/model/testdata/sample_program.json")));
    // Fatal on failure, because the rest of the test would only be parsing an empty text.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();

    const SceneConfig config = decodeSceneConfig(Json::parse(text), DateForm::iso8601);
    EXPECT_EQ(config.steps.size(), 4u);
    EXPECT_EQ(config.steps[1].trackingMode, StepTrackingMode::cueOnly);
    EXPECT_EQ(config.steps[0].values.at("beams").channels.at("pan"), 128);
    // Exact comparison works because the decoder narrows the double 0.7 to the nearest float,
    // which is what the literal 0.7f is.
    EXPECT_EQ(config.steps[0].values.at("wash").intensity, 0.7f);
    // Compares the entire text, so the sample must keep the two-space indent, the encoder's key
    // order and one final newline. A new key that is always written requires a change to the
    // sample.
    EXPECT_EQ(encode(config, DateForm::iso8601).dump(2) + "\n", text);
}

TEST(SceneConfigJson, BothTimestampFormsRoundTrip) {
    SceneConfig config;
    config.id = "p";
    config.name = "Program";
    config.fixtures["wash"] = SceneFixtureSlot("par", std::nullopt, 2);
    config.steps.push_back(SceneStep("s1", "One", 100, 200,
                                     {{"wash", StepSlotValues(RGBColor{1, 2, 3}, 0.3f, {{"dimmer", 9}})}}));
    config.createdAt = 770000000.0;      // whole seconds: both forms keep them
    config.updatedAt = 770000123.0;

    const OrderedJson iso = encode(config, DateForm::iso8601);
    // 770000000 seconds are 8912 whole days plus 3200 seconds after the start of 2001: 27 May
    // 2025, 53 minutes and 20 seconds past midnight.
    EXPECT_EQ(iso["createdAt"], "2025-05-27T00:53:20Z");
    EXPECT_EQ(decodeSceneConfig(Json::parse(iso.dump()), DateForm::iso8601), config);

    // The fraction .625 is five eighths, which binary represents exactly, so equality after the
    // round trip needs no tolerance.
    config.updatedAt = 770000123.625;    // the numeric form keeps fractions
    const OrderedJson seconds = encode(config, DateForm::referenceSeconds);
    EXPECT_EQ(seconds["updatedAt"], 770000123.625);
    EXPECT_EQ(decodeSceneConfig(Json::parse(seconds.dump()), DateForm::referenceSeconds), config);
    // Each reader takes only its own form.
    EXPECT_THROW(decodeSceneConfig(Json::parse(seconds.dump()), DateForm::iso8601), DecodeError);

    // The expected text shows two orders at once: slot names are sorted, so "empty" precedes
    // "wash", while the fixtures within a slot keep the given order, "f2" before "f1".
    SceneBinding binding{"p", {{"wash", {"f2", "f1"}}, {"empty", {}}}, 12.5};
    const OrderedJson bindingJson = encode(binding, DateForm::referenceSeconds);
    EXPECT_EQ(dumped(bindingJson),
              R"({"sceneConfigId":"p","slotBindings":{"empty":[],"wash":["f2","f1"]},"updatedAt":12.5})");
    EXPECT_EQ(decodeSceneBinding(Json::parse(bindingJson.dump()), DateForm::referenceSeconds), binding);
    // Only slotBindings is missing here, so the error must come from that key.
    EXPECT_THROW(decodeSceneBinding(parse(R"({"sceneConfigId":"p","updatedAt":1})"), DateForm::referenceSeconds),
                 DecodeError);
}

TEST(SceneConfigJson, MissingOptionalKeysReadAsDefaultsAndAreWrittenBack) {
    // The null description stands for absence: it reads as no value, and the key does not return
    // in the text written below.
    const auto config = decodeSceneConfig(
        parse(R"({"id":"p","name":"P","fixtures":{},"steps":[{"id":"s"}],
                  "createdAt":"2001-01-01T00:00:00Z","updatedAt":"2001-01-01T00:00:01Z","description":null})"),
        DateForm::iso8601);
    EXPECT_EQ(config.schemaVersion, 1);
    EXPECT_FALSE(config.isBuiltIn || config.loop || config.holdLastStep);
    EXPECT_TRUE(config.channelOrder.empty());
    EXPECT_FALSE(config.description);

    const SceneStep& step = config.steps[0];
    // Equality with a constructed step covers every compared member at once, including the default
    // hold of 2000.
    EXPECT_EQ(step, SceneStep("s", std::nullopt, 0, 2000));
    EXPECT_EQ(dumped(encode(step)), R"({"id":"s","fadeMs":0,"holdMs":2000,"values":{},"trackingMode":"track"})");
    EXPECT_EQ(dumped(encode(config, DateForm::iso8601)),
              R"({"id":"p","schemaVersion":1,"name":"P","fixtures":{},"steps":[{"id":"s","fadeMs":0,"holdMs":2000,)"
              R"("values":{},"trackingMode":"track"}],"createdAt":"2001-01-01T00:00:00Z",)"
              R"("updatedAt":"2001-01-01T00:00:01Z","isBuiltIn":false,"loop":false,"holdLastStep":false,)"
              R"("channelOrder":{}})");
}

TEST(SceneConfigJson, StepAndSlotReadingRules) {
    struct Case {
        const char* json;
        std::int64_t fadeMs, holdMs;
        StepTrackingMode mode;
    };
    // The rows cover negative times raised to 0, nulls replaced by defaults, and a float with a
    // whole value, 2.0, accepted as the integer 2.
    const Case cases[] = {
        {R"({"id":"s","fadeMs":-500,"holdMs":-1})", 0, 0, StepTrackingMode::track},
        {R"({"id":"s","fadeMs":null,"holdMs":null,"trackingMode":null})", 0, 2000, StepTrackingMode::track},
        {R"({"id":"s","fadeMs":250,"holdMs":2.0,"trackingMode":"cue_only"})", 250, 2, StepTrackingMode::cueOnly},
        {R"({"id":"s","trackingMode":"block","values":null})", 0, 2000, StepTrackingMode::block},
    };
    for (const auto& c : cases) {
        const SceneStep step = decodeSceneStep(parse(c.json));
        EXPECT_EQ(step.fadeMs, c.fadeMs) << c.json;
        EXPECT_EQ(step.holdMs, c.holdMs) << c.json;
        EXPECT_EQ(step.trackingMode, c.mode) << c.json;
    }
    // Mode texts must match exactly, in spelling and case, and times are neither rounded from 2.5
    // nor parsed from text. The last rows lack the id or give values as an array.
    for (const char* bad : {R"({"id":"s","trackingMode":"cueOnly"})", R"({"id":"s","trackingMode":"Track"})",
                            R"({"id":"s","fadeMs":2.5})", R"({"id":"s","holdMs":"2000"})", R"({"name":"s"})",
                            R"({"id":"s","values":[]})"})
        EXPECT_THROW(decodeSceneStep(parse(bad)), DecodeError) << bad;

    // A stored count below 1 is read as it is; the constructor raises it.
    EXPECT_EQ(decodeSceneFixtureSlot(parse(R"({"profileId":"par","count":0})")).count, 0);
    EXPECT_EQ(SceneFixtureSlot("par", std::nullopt, 0).count, 1);
    EXPECT_THROW(decodeSceneFixtureSlot(parse(R"({"profileId":"par"})")), DecodeError);
}

TEST(SceneConfigJson, OneBadValueMakesTheWholeProgramUnreadable) {
    // Left open after a trailing comma: each steps fragment below supplies the last member and the
    // closing brace.
    const std::string head =
        R"({"id":"p","name":"P","fixtures":{},"createdAt":"2001-01-01T00:00:00Z","updatedAt":"2001-01-01T00:00:00Z",)";
    // In the first row the first step is valid and only the second is bad, which shows that no
    // partial program is returned. The next three place the fault inside slot values, and the last
    // gives steps the wrong type.
    for (const char* steps : {R"("steps":[{"id":"a"},{"id":"b","trackingMode":"sometimes"}]})",
                              R"("steps":[{"id":"a","values":{"wash":{"color":null}}}]})",
                              R"("steps":[{"id":"a","values":{"wash":{"intensity":"full"}}}]})",
                              R"("steps":[{"id":"a","values":{"wash":{"features":{"zoom":true}}}}]})",
                              R"("steps":{}})"}) {
        EXPECT_THROW(decodeSceneConfig(Json::parse(head + steps), DateForm::iso8601), DecodeError) << steps;
    }
}

TEST(SceneConfigJson, ChannelValuesAreClampedRoundedOrDropped) {
    // Each key tries one path of channelByte: -0.5 rounds to -1 and is then limited to 0, and "h"
    // is the largest unsigned 64-bit number, which a signed read would turn negative. The second
    // row holds values that are not numbers, plus "channels", an ordinary channel name despite
    // matching a member of StepSlotValues.
    const StepSlotValues values = decodeStepSlotValues(parse(
        R"({"a":300,"b":-4,"c":127.5,"d":12.49,"e":1e30,"f":-1e30,"g":-0.5,"h":18446744073709551615,"i":7,
            "s":"12","t":true,"n":null,"o":{},"arr":[1],"channels":5})"));
    const std::map<std::string, std::uint8_t> expected{{"a", 255}, {"b", 0},   {"c", 128}, {"d", 12},
                                                       {"e", 255}, {"f", 0},   {"g", 0},   {"h", 255},
                                                       {"i", 7},   {"channels", 5}};
    // Comparing whole maps also proves the absences: "s", "t", "n", "o" and "arr" must have no
    // entry, not even a 0.
    EXPECT_EQ(values.channels, expected);
}

TEST(SceneConfigJson, ReservedKeysOfSlotValues) {
    struct Case {
        const char* json;
        StepSlotValues expected;
    };
    // Numbers out of range are pulled to the nearest limit, so zoom 2.5 expects 1 and iris -1
    // expects 0, while a palette reference of the wrong type vanishes. In the aim rows the preset
    // beats a "type" that says coordinates, and a null preset counts as none.
    const Case cases[] = {
        {R"({"intensity":1.7})", StepSlotValues(std::nullopt, 1.0f)},
        {R"({"intensity":-0.2})", StepSlotValues(std::nullopt, 0.0f)},
        {R"({"colorPaletteId":42,"positionPaletteId":null,"goboPaletteId":""})",
         StepSlotValues(std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "")},
        {R"({"color":{"r":1,"g":2,"b":3}})", StepSlotValues(RGBColor{1, 2, 3})},
        {R"({"features":{"zoom":2.5,"iris":-1,"gobo":"0.5","speed":"fast"}})",
         StepSlotValues(std::nullopt, std::nullopt, {}, std::nullopt,
                        std::map<std::string, FeatureValue>{{"zoom", FeatureValue::numeric(1)},
                                                            {"iris", FeatureValue::numeric(0)},
                                                            {"gobo", FeatureValue::semantic("0.5")},
                                                            {"speed", FeatureValue::semantic("fast")}})},
        {R"({"aim":{"type":"coordinates","preset":"audience","x":0.1,"y":0.2}})",
         StepSlotValues(std::nullopt, std::nullopt, {}, AimTarget::preset("audience"))},
        {R"({"aim":{"x":0.1,"y":0.2}})", StepSlotValues(std::nullopt, std::nullopt, {}, AimTarget::coordinates(0.1, 0.2))},
        {R"({"aim":{"type":"coordinates","preset":null,"x":1,"y":2,"height":null}})",
         StepSlotValues(std::nullopt, std::nullopt, {}, AimTarget::coordinates(1, 2))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeStepSlotValues(parse(c.json)), c.expected) << c.json;

    // A colour component of 256 is refused, unlike a channel value of 300, which becomes 255. Null
    // is refused for color, intensity and aim because the key is present.
    for (const char* bad : {R"({"color":null})", R"({"color":{"r":1,"g":2}})", R"({"color":{"r":256,"g":0,"b":0}})",
                            R"({"intensity":"1"})", R"({"intensity":null})", R"({"aim":{"type":"preset"}})",
                            R"({"aim":{"x":1}})", R"({"aim":null})", R"({"features":[]})"})
        EXPECT_THROW(decodeStepSlotValues(parse(bad)), DecodeError) << bad;

    for (const char* bad : {"true", "{}", "null", "[1]"}) {
        // EXPECT_THROW cannot look at the message, so the exception is caught by hand; ADD_FAILURE
        // reports the case in which nothing was thrown.
        try {
            decodeFeatureValue(parse(bad));
            ADD_FAILURE() << bad;
        } catch (const DecodeError& e) {
            EXPECT_STREQ(e.what(), "FeatureValue must be a string or number");
        }
    }
}

TEST(SceneConfigJson, SlotValuesAreWrittenReservedKeysFirstThenChannelsByName) {
    // The channels are listed as red, blue, green on purpose: the expected text has them sorted.
    // 0.3f and 0.1f must appear as 0.3 and 0.1, without the digits a plain widening to double
    // would show.
    StepSlotValues values(RGBColor{255, 0, 10}, 0.3f, {{"red", 1}, {"blue", 3}, {"green", 2}},
                          AimTarget::coordinates(0.5, 0.25, 2.0),
                          std::map<std::string, FeatureValue>{{"zoom", FeatureValue::numeric(0.1f)}}, "c", "p", "g");
    EXPECT_EQ(dumped(encode(values)),
              R"({"color":{"r":255,"g":0,"b":10},"intensity":0.3,)"
              R"("aim":{"type":"coordinates","x":0.5,"y":0.25,"height":2.0},"features":{"zoom":0.1},)"
              R"("colorPaletteId":"c","positionPaletteId":"p","goboPaletteId":"g","blue":3,"green":2,"red":1})");
    EXPECT_EQ(decodeStepSlotValues(Json::parse(encode(values).dump())), values);

    EXPECT_EQ(dumped(encode(AimTarget::preset("front-left"))), R"({"type":"preset","preset":"front-left"})");

    // Empty values are an empty object; empty features are left out and read back absent.
    EXPECT_EQ(dumped(encode(StepSlotValues{})), "{}");
    EXPECT_EQ(decodeStepSlotValues(Json::object()), StepSlotValues{});
    StepSlotValues emptyFeatures;
    // emplace() makes the optional hold an empty map, a state that differs from having no features
    // at all.
    emptyFeatures.features.emplace();
    EXPECT_EQ(dumped(encode(emptyFeatures)), "{}");
    // isEmpty() treats the two states alike, but the comparison on the next line tells them apart,
    // so an empty feature map does not survive a round trip.
    EXPECT_TRUE(emptyFeatures.isEmpty());
    EXPECT_NE(decodeStepSlotValues(Json::object()), emptyFeatures);
}

TEST(SceneConfigJson, ChannelsNamedLikeReservedKeysAreLeftOutAndLogged) {
    // Has to exist before encode runs, since the warnings are issued during that call.
    testing::LogCapture log;
    StepSlotValues values(std::nullopt, std::nullopt, {{"color", 5}, {"intensity", 9}, {"pan", 7}});
    const OrderedJson json = encode(values);
    EXPECT_EQ(dumped(json), R"({"pan":7})");
    // The name joins the two arguments given to the logger in scene_config_json.cpp, and the
    // quoted channel name matches the warning text; changing either there breaks these counts.
    EXPECT_EQ(log.count("com.velumbra.SceneConfig", "'color'"), 1);
    EXPECT_EQ(log.count("com.velumbra.SceneConfig", "'intensity'"), 1);
    // What was written reads back.
    EXPECT_EQ(decodeStepSlotValues(Json::parse(json.dump())).channels, (std::map<std::string, std::uint8_t>{{"pan", 7}}));
}

TEST(SceneConfigJson, NumbersJsonCannotCarryAreRefusedOnWrite) {
    StepSlotValues values;
    values.aim = AimTarget::coordinates(std::nan(""), 0);
    EXPECT_THROW(encode(values), EncodeError);
    // The bad aim is removed first, so the second exception can only come from the intensity.
    values.aim.reset();
    values.intensity = std::numeric_limits<float>::infinity();
    EXPECT_THROW(encode(values), EncodeError);
}

TEST(SceneConfigJson, TrackingModeRawTexts) {
    EXPECT_EQ(allStepTrackingModes(),
              (std::vector{StepTrackingMode::track, StepTrackingMode::block, StepTrackingMode::cueOnly}));
    // The stored text has an underscore and differs from the enumerator's name, so one cannot
    // stand in for the other.
    EXPECT_EQ(rawValue(StepTrackingMode::cueOnly), "cue_only");
    EXPECT_EQ(stepTrackingModeFromRaw("block"), StepTrackingMode::block);
    // An unknown text gives no value rather than a default, which leaves the choice of error or
    // fallback to the caller.
    EXPECT_FALSE(stepTrackingModeFromRaw("cueOnly"));
    EXPECT_FALSE(stepTrackingModeFromRaw("Block"));
}

}  // namespace
}  // namespace velumbra
