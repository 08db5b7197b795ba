/*
 * Pins the JSON form of a lighting command from both sides: the exact text it is written as, and
 * which texts are accepted or refused on reading. The refusals run through a table that also
 * checks that the error names the offending key. The last test covers the enumeration names and
 * the nominal transition lengths.
 */
#include "dmx/engine/lighting_action.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

LightingAction decode(const char* text) { return Json::parse(text).get<LightingAction>(); }

TEST(LightingActionTest, EncodesInFieldOrderAndRoundTrips) {
    const LightingAction full{LightingActionType::fade, {"f1", "f2"}, RGBColor{255, 64, 0}, 0.3f,
                              TransitionType::custom, 1500};
    // Comparing the dumped text, not parsed values, is what pins the key order.
    EXPECT_EQ(OrderedJson(full).dump(),
              R"({"action":"fade","fixtures":["f1","f2"],"color":{"r":255,"g":64,"b":0},"intensity":0.3,)"
              R"("transition":"custom","durationMs":1500})");
    // The text is read back through the plain Json type, which does not keep the written order;
    // decoding looks fields up by key, so the result is still equal.
    EXPECT_EQ(Json::parse(OrderedJson(full).dump()).get<LightingAction>(), full);

    const auto blackout = decode(R"({"action":"blackout","fixtures":["all"],"transition":"instant","durationMs":0})");
    EXPECT_EQ(blackout, (LightingAction{LightingActionType::blackout, {"all"}, std::nullopt, std::nullopt,
                                        TransitionType::instant, 0}));
    // With neither colour nor intensity set, both keys are left out instead of being written as
    // null.
    EXPECT_EQ(OrderedJson(blackout).dump(),
              R"({"action":"blackout","fixtures":["all"],"transition":"instant","durationMs":0})");
}

TEST(LightingActionTest, ReadRules) {
    struct Case {
        const char* json;
        const char* errorMentions;  // null: decodes
    };
    // The first row shows what is tolerated: null optionals, an empty fixture list and an unknown
    // key. The others break one thing each: a missing key, a name in the wrong letter case, a
    // wrong type or a value out of range. A duration of 1.5 is refused, not cut to 1, and a fault
    // inside the colour object is reported with "color" in the message.
    const std::vector<Case> cases{
        {R"({"action":"setColor","fixtures":[],"color":null,"intensity":null,"transition":"fade","durationMs":0,"extra":true})", nullptr},
        {R"({"fixtures":[],"transition":"fade","durationMs":0})", "action"},
        {R"({"action":"setColor","transition":"fade","durationMs":0})", "fixtures"},
        {R"({"action":"setColor","fixtures":[],"durationMs":0})", "transition"},
        {R"({"action":"setColor","fixtures":[],"transition":"fade"})", "durationMs"},
        {R"({"action":"SetColor","fixtures":[],"transition":"fade","durationMs":0})", "action"},
        {R"({"action":"setColor","fixtures":[],"transition":"SlowFade","durationMs":0})", "transition"},
        {R"({"action":"setColor","fixtures":[1],"transition":"fade","durationMs":0})", "fixtures"},
        {R"({"action":"setColor","fixtures":[],"transition":"fade","durationMs":1.5})", "durationMs"},
        {R"({"action":"setColor","fixtures":[],"transition":"fade","durationMs":"0"})", "durationMs"},
        {R"({"action":"setColor","fixtures":[],"intensity":"high","transition":"fade","durationMs":0})", "intensity"},
        {R"({"action":"setColor","fixtures":[],"color":{"r":300,"g":0,"b":0},"transition":"fade","durationMs":0})", "color"},
        {R"({"action":"setColor","fixtures":[],"color":{"r":1,"g":2},"transition":"fade","durationMs":0})", "color"},
    };
    for (const auto& c : cases) {
        if (!c.errorMentions) {
            EXPECT_NO_THROW(decode(c.json)) << c.json;
            continue;
        }
        // Written as try and catch because the message is checked as well as the type; an
        // exception of another type is not caught here and fails the test.
        try {
            decode(c.json);
            ADD_FAILURE() << "decoded: " << c.json;
        } catch (const DecodeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.errorMentions), std::string::npos) << e.what();
        }
    }
}

TEST(LightingActionTest, EnumerationsAreTheirRawValues) {
    EXPECT_EQ(Json(TransitionType::slowFade), Json("slowFade"));
    EXPECT_EQ(Json("pulse").get<LightingActionType>(), LightingActionType::pulse);
    // Names match by exact letter case, so "Custom" finds nothing although "custom" exists.
    EXPECT_FALSE(enumFromName<TransitionType>("Custom"));
    struct Case {
        TransitionType type;
        int ms;
    };
    for (const auto& c : std::vector<Case>{{TransitionType::instant, 0}, {TransitionType::fade, 500},
                                           {TransitionType::slowFade, 2000}, {TransitionType::custom, 1000}})
        EXPECT_EQ(defaultDurationMs(c.type), c.ms) << enumName(c.type);
}

}  // namespace
}  // namespace velumbra
