/*
 * Pins down the patch's JSON form, identifiers, labels and universe limits, then the default plan,
 * coding and universe count of RigTemplate. The patch tests run a table of samples through
 * encoding and decoding, then feed in malformed objects that must throw DecodeError. The rig tests
 * cover how plans compare, how ids are renumbered and which count the engine gets. The expected
 * strings are exact, so a change to field order, key spelling or label wording shows up here.
 */
#include "dmx/output/rig_template.h"
#include "dmx/output/universe_output_patch.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace velumbra {
namespace {

TEST(UniverseOutputPatch, EncodesIdentifiesAndLabelsEachCase) {
    // One sample with its expected output in all three text forms.
    struct Case {
        UniverseOutputPatch patch;
        const char* json;
        const char* backendId;
        const char* label;
    };
    // Covers both sACN destinations, both Art-Net modes and USB, so each branch of the identifier
    // and of the optional host is exercised.
    const Case cases[] = {
        {UniverseOutputPatch::sacn(1, 100), R"({"sacn":{"sacnUniverse":1,"priority":100}})",
         "sacn.multicast.1.p100", "sACN \u2192 239.255.0.1 (univ 1)"},
        {UniverseOutputPatch::sacn(7, 150, "10.0.0.42"),
         R"({"sacn":{"sacnUniverse":7,"priority":150,"unicastHost":"10.0.0.42"}})", "sacn.10.0.0.42.7.p150",
         "sACN \u2192 10.0.0.42 (univ 7)"},
        {UniverseOutputPatch::artNet("10.0.0.42", false, 3),
         R"({"artNet":{"host":"10.0.0.42","broadcast":false,"artNetUniverse":3}})", "artnet.10.0.0.42.3.unicast",
         "Art-Net \u2192 10.0.0.42 (univ 3)"},
        {UniverseOutputPatch::artNet("2.255.255.255", true, 0),
         R"({"artNet":{"host":"2.255.255.255","broadcast":true,"artNetUniverse":0}})", "artnet.2.255.255.255.0.bcast",
         "Art-Net \u2192 2.255.255.255 (univ 0)"},
        {UniverseOutputPatch::usb("auto", DMXProtocolType::openDMX),
         R"({"usb":{"deviceId":"auto","protocolType":"openDMX"}})", "usb.auto.openDMX",
         "USB openDMX \u2014 auto"},
    };
    for (const Case& c : cases) {
        // Compares the dumped text, so key order counts as well as content.
        EXPECT_EQ(encodePatch(c.patch).dump(), c.json);
        // Decodes the literal instead of the encoder's output, so a matching mistake in both
        // directions cannot cancel out.
        EXPECT_EQ(decodePatch(Json::parse(c.json)), c.patch) << c.json;
        EXPECT_EQ(c.patch.backendId(), c.backendId);
        EXPECT_EQ(c.patch.displayName(), c.label);
    }
    // A null unicastHost reads as absent, and the unknown key "x" does not count as a case.
    EXPECT_EQ(decodePatch(Json::parse(R"({"sacn":{"sacnUniverse":1,"priority":100,"unicastHost":null},"x":1})")),
              UniverseOutputPatch::sacn(1, 100));
}

TEST(UniverseOutputPatch, RejectsMalformedPatches) {
    // In order: no case key, two case keys, an unknown protocol name, a missing field, 70000 above
    // the 16-bit limit of 65535, 256 above the 8-bit limit of 255, a negative number for an
    // unsigned field, and a string where a bool is required.
    const char* bad[] = {
        R"({})",
        R"({"usb":{"deviceId":"a","protocolType":"openDMX"},"sacn":{"sacnUniverse":1,"priority":100}})",
        R"({"usb":{"deviceId":"a","protocolType":"DMX USB Pro"}})",
        R"({"artNet":{"host":"1.2.3.4","broadcast":false}})",
        R"({"artNet":{"host":"1.2.3.4","broadcast":false,"artNetUniverse":70000}})",
        R"({"sacn":{"sacnUniverse":1,"priority":256}})",
        R"({"sacn":{"sacnUniverse":-1,"priority":100}})",
        R"({"artNet":{"host":"1.2.3.4","broadcast":"yes","artNetUniverse":1}})",
    };
    for (const char* text : bad)
        EXPECT_THROW(decodePatch(Json::parse(text)), DecodeError) << text;
    // The loop above already proves that {} throws; this part fixes the wording of the message.
    try {
        decodePatch(Json::parse("{}"));
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
    }
}

TEST(UniverseOutputPatch, DistinguishesOutputsAndChecksUniverseRanges) {
    // Priority is part of the identifier, although sendsSameStreamAs ignores it.
    EXPECT_NE(UniverseOutputPatch::sacn(1, 100).backendId(), UniverseOutputPatch::sacn(1, 120).backendId());
    EXPECT_NE(UniverseOutputPatch::artNet("1.2.3.4", true, 0), UniverseOutputPatch::artNet("1.2.3.4", false, 0));
    // Two equal patches must hash alike and compare equal to collapse into one entry.
    std::unordered_set<UniverseOutputPatch> set{UniverseOutputPatch::sacn(1, 100), UniverseOutputPatch::sacn(1, 100)};
    EXPECT_EQ(set.size(), 1u);

    // 256 is the first universe to carry into the third octet. 0 lies outside the sACN range yet
    // still gets an address, because the function only does arithmetic.
    for (auto [universe, address] : {std::pair<std::uint16_t, const char*>{1, "239.255.0.1"},
                                     {256, "239.255.1.0"},
                                     {63999, "239.255.249.255"},
                                     {0, "239.255.0.0"}})
        EXPECT_EQ(UniverseOutputPatch::sacnMulticastAddress(universe), address);

    // 32767 and 32768 sit on either side of the highest Art-Net port address, so an off-by-one in
    // the check fails one of these two lines.
    EXPECT_TRUE(UniverseOutputPatch::artNet("1.2.3.4", false, 32768).universeError());
    EXPECT_FALSE(UniverseOutputPatch::artNet("1.2.3.4", false, 32767).universeError());
    // 0 and 64000 lie just outside each end of the sACN range.
    EXPECT_TRUE(UniverseOutputPatch::sacn(0, 100).universeError());
    EXPECT_TRUE(UniverseOutputPatch::sacn(64000, 100).universeError());
    EXPECT_FALSE(UniverseOutputPatch::usb("auto", DMXProtocolType::dmxUSBPro).universeError());
}

TEST(RigTemplate, DefaultPlanAndCoding) {
    const RigTemplate plan = RigTemplate::defaultUniverses();
    ASSERT_EQ(plan.universes.size(), 4u);
    // Ids count from 0 while names count from 1, so the last of four universes is id 3, "Universe
    // 4". Its absent intent leaves no key in the JSON below.
    EXPECT_EQ(plan.universes[3], (UniverseConfig{3, "Universe 4", std::nullopt}));
    EXPECT_EQ(OrderedJson(plan).dump(),
              R"({"universes":[{"id":0,"name":"Universe 1"},{"id":1,"name":"Universe 2"},)"
              R"({"id":2,"name":"Universe 3"},{"id":3,"name":"Universe 4"}]})");
    EXPECT_EQ(Json::parse(OrderedJson(plan).dump()).get<RigTemplate>(), plan);

    // A null intent decodes to an absent one.
    const auto withNull = Json::parse(R"({"universes":[{"id":0,"name":"Front","intent":null}]})").get<RigTemplate>();
    EXPECT_EQ(withNull, (RigTemplate{{{0, "Front", std::nullopt}}}));
    EXPECT_NE(withNull, (RigTemplate{{{0, "Front", std::string()}}}));
    // An empty list is a valid plan, but a missing "universes" key or an entry without a name
    // throws.
    EXPECT_TRUE(Json::parse(R"({"universes":[]})").get<RigTemplate>().universes.empty());
    EXPECT_THROW(Json::parse(R"({"plan":[]})").get<RigTemplate>(), DecodeError);
    EXPECT_THROW(Json::parse(R"({"universes":[{"id":0}]})").get<RigTemplate>(), DecodeError);

    // The same two universes in opposite order: order is part of equality.
    const RigTemplate ab{{{0, "A", std::nullopt}, {1, "B", std::nullopt}}};
    const RigTemplate ba{{{1, "B", std::nullopt}, {0, "A", std::nullopt}}};
    EXPECT_NE(ab, ba);
    // The entry listed first takes id 0 and keeps its name, so B moves from id 1 to id 0. The list
    // is renumbered by position, not sorted by id.
    EXPECT_EQ(RigTemplate::normalizedUniverses(ba.universes)[0].id, 0);
    EXPECT_EQ(RigTemplate::normalizedUniverses(ba.universes)[0].name, "B");
}

TEST(RigTemplate, UniversesDriveTheEngineCount) {
    // With no plan at all the count is 4, whatever the second argument says (7 here).
    EXPECT_EQ(RigTemplate::engineUniverseCount(std::nullopt, 7), 4);
    // A plan with entries decides the count by its size: two universes give 2, not the 4 passed
    // in.
    EXPECT_EQ(RigTemplate::engineUniverseCount(RigTemplate{{{0, "A", {}}, {1, "B", {}}}}, 4), 2);
    EXPECT_EQ(RigTemplate::engineUniverseCount(RigTemplate{}, 3), 3);  // an empty plan keeps the count
}

}  // namespace
}  // namespace velumbra
