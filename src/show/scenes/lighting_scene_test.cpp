/*
 * Pins down the JSON form of fixture states and how a scene stores it. The first two tests drive
 * the constructor and the free encode and decode functions directly; the other two go through
 * LightingScene, where a decode failure becomes an empty map and an encode failure becomes absent
 * data. Expected JSON is compared as exact text, so key order and number format are part of what
 * is checked.
 */
#include "show/scenes/lighting_scene.h"

#include "platform/document_value.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace {

QByteArray bytes(const char* text) { return QByteArray(text); }

TEST(FixtureSceneStateTest, ConstructorClampsIntensityDecodingDoesNot) {
    struct Case {
        float given, stored;
    };
    // NaN is the case a plain clamp easily gets wrong, since each ordering comparison with it is
    // false; here it has to end at 1.
    for (const auto& c : std::vector<Case>{{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}, {std::nanf(""), 1.0f}})
        EXPECT_EQ(FixtureSceneState({}, c.given, std::nullopt).intensity, c.stored) << c.given;

    // 1.5 lies outside the range the constructor allows, so its survival shows that decoding does
    // not go through the clamp.
    const auto states = decodeFixtureSceneStates(bytes(R"({"a":{"color":{"r":1,"g":2,"b":3,"w":4},"intensity":1.5}})"));
    EXPECT_EQ(states.at("a").intensity, 1.5f);
    EXPECT_EQ(states.at("a").color, RGBWColor(1, 2, 3, 4));
}

TEST(FixtureSceneStateTest, EncodesCompactInFieldOrder) {
    // The three states cover overrides that are absent, present but empty, and filled. Only the
    // absent one leaves the key out. In f3 channel 7 comes before 512 because the map sorts by
    // number; sorted as text, "512" would come first.
    const FixtureSceneStates states{
        {"f1", FixtureSceneState(RGBWColor(255, 0, 10, 0), 0.3f, std::nullopt)},
        {"f2", FixtureSceneState(RGBWColor(1, 2, 3, 4), 1.0f, ChannelOverrides{})},
        {"f3", FixtureSceneState(RGBWColor(0, 0, 0, 0), 0.0f, ChannelOverrides{{7, 255}, {512, 0}})},
    };
    const auto data = encodeFixtureSceneStates(states);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->toStdString(),
              R"({"f1":{"color":{"r":255,"g":0,"b":10,"w":0},"intensity":0.3},)"
              R"("f2":{"color":{"r":1,"g":2,"b":3,"w":4},"intensity":1.0,"channelOverrides":{}},)"
              R"("f3":{"color":{"r":0,"g":0,"b":0,"w":0},"intensity":0.0,"channelOverrides":{"7":255,"512":0}}})");
    // Equality also covers 0.3f, which must come back as the same float from the short text 0.3.
    EXPECT_EQ(decodeFixtureSceneStates(*data), states);
    EXPECT_EQ(encodeFixtureSceneStates({})->toStdString(), "{}");
}

// Any entry that does not decode empties the whole map; good entries are never kept alone.
TEST(LightingSceneTest, StatesDecodeWholeOrEmpty) {
    struct Case {
        const char* data;
        std::size_t count;
    };
    // The three accepted rows show that an unknown key is ignored, null overrides read as absent,
    // and 0 and 255 are valid values. Each row expecting 0 has one defect, such as a colour
    // without w, a value of 256, a channel key of "7.5" or an array as the root.
    const std::vector<Case> cases{
        {R"({"a":{"color":{"r":1,"g":2,"b":3,"w":4},"intensity":0.5,"other":1}})", 1},
        {R"({"a":{"color":{"r":1,"g":2,"b":3,"w":4},"intensity":0.5,"channelOverrides":null}})", 1},
        {R"({"a":{"color":{"r":1,"g":2,"b":3,"w":4},"intensity":0.5,"channelOverrides":{"1":0,"512":255}}})", 1},
        {R"({"ok":{"color":{"r":1,"g":2,"b":3,"w":4},"intensity":0.5},"bad":{"color":{"r":1,"g":2,"b":3},"intensity":0.5}})", 0},
        {R"({"a":{"color":{"r":1,"g":2,"b":3,"w":256},"intensity":0.5}})", 0},
        {R"({"a":{"color":{"r":1,"g":2,"b":3,"w":4}}})", 0},
        {R"({"a":{"intensity":0.5}})", 0},
        {R"({"a":{"color":{"r":1,"g":2,"b":3,"w":4},"intensity":"0.5"}})", 0},
        {R"({"a":{"color":{"r":1,"g":2,"b":3,"w":4},"intensity":0.5,"channelOverrides":{"a":1}}})", 0},
        {R"({"a":{"color":{"r":1,"g":2,"b":3,"w":4},"intensity":0.5,"channelOverrides":{"7":256}}})", 0},
        {R"({"a":{"color":{"r":1,"g":2,"b":3,"w":4},"intensity":0.5,"channelOverrides":{"7":-1}}})", 0},
        {R"({"a":{"color":{"r":1,"g":2,"b":3,"w":4},"intensity":0.5,"channelOverrides":{"7.5":1}}})", 0},
        {R"([])", 0},
        {R"(not json)", 0},
    };
    for (const auto& c : cases) {
        LightingScene scene("s", "S", {}, 0, false, 0);
        scene.setFixtureStatesData(bytes(c.data));
        EXPECT_EQ(scene.fixtureStates().size(), c.count) << c.data;
    }
    LightingScene scene("s", "S", {}, 0, false, 0);
    scene.setFixtureStatesData(bytes(R"({"a":{"color":{"r":1,"g":2,"b":3,"w":4},"intensity":0.5,"channelOverrides":{"1":0,"512":255}}})"));
    EXPECT_EQ(scene.fixtureStates().at("a").channelOverrides, (ChannelOverrides{{1, 0}, {512, 255}}));
    scene.setFixtureStatesData(std::nullopt);
    EXPECT_TRUE(scene.fixtureStates().empty());
}

TEST(LightingSceneTest, ConstructorAndStateWrites) {
    // Taken before construction as a lower bound. The constructor reads the clock for createdAt
    // first, hence the order before, createdAt, updatedAt.
    const auto before = Timestamp::now().secondsSinceReferenceDate();
    LightingScene scene("warm", "Warm", {}, 500, false, 0);
    // No states still encode to an empty object, which differs from the absent data that a failed
    // encoding leaves.
    EXPECT_EQ(scene.fixtureStatesData(), bytes("{}"));
    EXPECT_TRUE(scene.fixtureStates().empty());
    EXPECT_GE(scene.createdAt(), before);
    EXPECT_GE(scene.updatedAt(), scene.createdAt());
    EXPECT_EQ(scene.transitionMs(), 500);

    // Writing the states is one change of the data; updatedAt is the writers' business.
    scene.setUpdatedAt(1.0);
    // The spies are attached after setUpdatedAt, so its attributesChanged is not counted and both
    // counts below belong to the state write alone.
    QSignalSpy data(&scene, &LightingScene::fixtureStatesDataChanged);
    QSignalSpy any(&scene, &LightingScene::attributesChanged);
    scene.changeFixtureStates([](FixtureSceneStates& states) {
        states["f"] = FixtureSceneState(RGBWColor(9, 9, 9, 9), 0.5f, std::nullopt);
    });
    EXPECT_EQ(data.count(), 1);
    EXPECT_EQ(any.count(), 1);
    EXPECT_EQ(scene.updatedAt(), 1.0);
    EXPECT_EQ(scene.fixtureStates().at("f").color, RGBWColor(9, 9, 9, 9));

    // A state that cannot be written leaves the scene without states.
    FixtureSceneState broken;
    // NaN is assigned to the field directly because the constructor would turn it into 1. JSON has
    // no NaN, so encoding this state fails.
    broken.intensity = std::nanf("");
    scene.setFixtureStates({{"f", broken}});
    EXPECT_FALSE(scene.fixtureStatesData());
}

}  // namespace
}  // namespace velumbra
