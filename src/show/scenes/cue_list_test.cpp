/*
 * Pins how fixture groups, cues and cue lists are stored: the exact JSON written, what damaged or
 * older data reads as, and which changes move updatedAt. In both the id array and the cue array
 * one bad element makes the whole array read empty, so no partial list ever appears. The tests set
 * updatedAt to 1.0 as an old stamp; a later write then shows as a greater value.
 */
#include "show/scenes/cue_list.h"
#include "show/scenes/fixture_group.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(FixtureGroupTest, MembersKeepOrderAndStampOnWrite) {
    FixtureGroup group("g", "Front", {"b", "a"}, 3);
    // Members are written in the order given, not sorted.
    EXPECT_EQ(group.fixtureIdsData(), QByteArray(R"(["b","a"])"));
    EXPECT_EQ(group.fixtureIds(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(group.fixtureCount(), 2u);
    EXPECT_TRUE(group.containsFixture("a"));
    // Ids are compared exactly, upper and lower case included.
    EXPECT_FALSE(group.containsFixture("A"));

    group.setUpdatedAt(1.0);
    group.addFixture("a");  // a member already: nothing written
    EXPECT_EQ(group.updatedAt(), 1.0);
    group.addFixture("c");
    EXPECT_EQ(group.fixtureIds(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_GT(group.updatedAt(), 1.0);

    group.setUpdatedAt(1.0);
    group.removeFixture("nobody");  // still written and stamped
    EXPECT_GT(group.updatedAt(), 1.0);

    // Repeated ids are kept when a group is built, and a removal takes out each copy: x, y, x
    // becomes y.
    FixtureGroup twice("g2", "Twice", {"x", "y", "x"}, 0);
    twice.removeFixture("x");
    EXPECT_EQ(twice.fixtureIds(), (std::vector<std::string>{"y"}));
    EXPECT_EQ(twice.fixtureGroupRef(), (FixtureGroupRef{"g2", "Twice", {"y"}}));

    // A number among the ids, an object in place of an array and text that is no JSON all read as
    // no members; the valid "a" of the first is not kept.
    for (const char* data : {R"(["a",1])", R"({"a":1})", "nope"}) {
        group.setFixtureIdsData(QByteArray(data));
        EXPECT_TRUE(group.fixtureIds().empty()) << data;
    }
    // The decoded ids are kept between reads and follow every change of the data.
    group.setFixtureIdsData(QByteArray(R"(["z","y"])"));
    // This read fills the cache, so the read after the removal fails if the old ids were kept.
    EXPECT_EQ(group.memberIds(), (std::vector<std::string>{"z", "y"}));
    group.removeFixture("z");
    EXPECT_EQ(group.memberIds(), (std::vector<std::string>{"y"}));
    EXPECT_EQ(group.fixtureCount(), 1u);
}

TEST(CueTest, EncodesInFieldOrderWithoutAbsentOverride) {
    const Cue plain{"c1", 1, "Intro", "prog", 2, 1.5, std::nullopt};
    const Cue faded{"c2", 2.5, "Drop", "", 0, 0, 1200};
    const auto data = CueList::encodeCues({plain, faded});
    ASSERT_TRUE(data);
    // The text is compared as a whole, so the order of the fields counts. Number and waitTime are
    // written as decimals even when whole (1 becomes 1.0), loopCount and transitionOverride as
    // integers, and the override's key is left out when there is none.
    EXPECT_EQ(data->toStdString(),
              R"([{"id":"c1","number":1.0,"name":"Intro","sceneConfigId":"prog","loopCount":2,"waitTime":1.5},)"
              R"({"id":"c2","number":2.5,"name":"Drop","sceneConfigId":"","loopCount":0,"waitTime":0.0,"transitionOverride":1200}])");
    EXPECT_EQ(CueList::decodeCues(*data), (std::vector<Cue>{plain, faded}));
}

// id, number and name are required and must have the right type. Optional fields that are absent
// or null take their defaults: one loop, no wait, no override. An optional field of a wrong type
// is not defaulted but spoils the list.
TEST(CueTest, DecodeRules) {
    struct Case {
        const char* cue;
        std::optional<Cue> expected;  // none: the whole list reads empty
    };
    // sceneConfigId wins over the older key sceneId, which is read only when the first is absent
    // or null. Unknown keys such as x are ignored.
    const std::vector<Case> cases{
        {R"({"id":"a","number":1,"name":"N","sceneId":"old"})", Cue{"a", 1, "N", "old", 1, 0, std::nullopt}},
        {R"({"id":"a","number":1,"name":"N","sceneConfigId":"new","sceneId":"old"})", Cue{"a", 1, "N", "new", 1, 0, std::nullopt}},
        {R"({"id":"a","number":1,"name":"N","sceneConfigId":null,"sceneId":"old"})", Cue{"a", 1, "N", "old", 1, 0, std::nullopt}},
        {R"({"id":"a","number":1,"name":"N"})", Cue{"a", 1, "N", "", 1, 0, std::nullopt}},
        {R"({"id":"a","number":1,"name":"N","loopCount":null,"waitTime":null,"transitionOverride":null,"x":1})", Cue{"a", 1, "N", "", 1, 0, std::nullopt}},
        {R"({"id":"a","number":3,"name":"N","loopCount":0,"waitTime":2.5,"transitionOverride":800})", Cue{"a", 3, "N", "", 0, 2.5, 800}},
        {R"({"id":"a","name":"N"})", std::nullopt},
        {R"({"number":1,"name":"N"})", std::nullopt},
        {R"({"id":"a","number":1})", std::nullopt},
        {R"({"id":"a","number":"1","name":"N"})", std::nullopt},
        {R"({"id":"a","number":1,"name":"N","loopCount":1.5})", std::nullopt},
        {R"({"id":"a","number":1,"name":"N","sceneConfigId":7})", std::nullopt},
        {R"({"id":"a","number":1,"name":"N","transitionOverride":"fast"})", std::nullopt},
    };
    // Stands before each tested cue: it must be read along with a valid one and be lost along with
    // a bad one.
    const std::string good = R"({"id":"z","number":9,"name":"Z"})";
    for (const auto& c : cases) {
        CueList list("l", "L", {}, false, CueListEndBehavior::holdLastScene);
        list.setCuesData(QByteArray::fromStdString("[" + good + "," + c.cue + "]"));
        const auto cues = list.cues();
        if (!c.expected) {
            EXPECT_TRUE(cues.empty()) << c.cue;
            continue;
        }
        ASSERT_EQ(cues.size(), 2u) << c.cue;
        EXPECT_EQ(cues[1], *c.expected) << c.cue;
    }
}

TEST(CueListTest, EndBehaviorOnlyExactGoToBlack) {
    CueList list("l", "L", {}, true, CueListEndBehavior::goToBlack);
    EXPECT_EQ(list.endBehaviorRaw(), "goToBlack");
    EXPECT_EQ(list.endBehavior(), CueListEndBehavior::goToBlack);
    // An absent value, another spelling and an unknown word all act as holdLastScene, while the
    // stored text stays as it was.
    for (const std::optional<std::string>& raw :
         {std::optional<std::string>(), std::optional<std::string>("holdLastScene"),
          std::optional<std::string>("GoToBlack"), std::optional<std::string>("gotoblack"),
          std::optional<std::string>("fade")}) {
        list.setEndBehaviorRaw(raw);
        EXPECT_EQ(list.endBehavior(), CueListEndBehavior::holdLastScene) << raw.value_or("(absent)");
        EXPECT_EQ(list.endBehaviorRaw(), raw);  // never rewritten
    }
    // The name lookup itself yields none for a wrong case, not a default.
    EXPECT_FALSE(enumFromName<CueListEndBehavior>("GoToBlack"));
}

TEST(CueListTest, CuesStampUpdatedAtEndBehaviorDoesNot) {
    CueList list("l", "L", {{"c", 1, "One", "p", 1, 0, std::nullopt}}, false, CueListEndBehavior::holdLastScene);
    EXPECT_EQ(list.cueCount(), 1u);
    // A fresh list may carry equal stamps, so only an earlier updatedAt is wrong.
    EXPECT_GE(list.updatedAt(), list.createdAt());

    list.setUpdatedAt(1.0);
    // Changing the end behaviour leaves the stamp alone, unlike changing the cues.
    list.setEndBehavior(CueListEndBehavior::goToBlack);
    EXPECT_EQ(list.updatedAt(), 1.0);

    QSignalSpy data(&list, &CueList::cuesDataChanged);
    QSignalSpy stamp(&list, &CueList::updatedAtChanged);
    // The whole edit counts as one write, with one signal for the data and one for the stamp.
    list.changeCues([](std::vector<Cue>& cues) { cues.push_back({"d", 2, "Two", "q", 1, 0, 500}); });
    EXPECT_EQ(data.count(), 1);
    EXPECT_EQ(stamp.count(), 1);
    EXPECT_GT(list.updatedAt(), 1.0);
    EXPECT_EQ(list.cueCount(), 2u);
}

}  // namespace
}  // namespace velumbra
