#include "dmx/engine/dmx_state_storage.h"
#include "log_capture.h"
#include "platform/user_defaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace velumbra {
namespace {

class DMXStateStorageTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("defaults.ini")};

    Json stored() { return Json::parse(defaults.data("dmxState")->toStdString()); }
    void store(const std::string& text) { defaults.setValue("dmxState", QByteArray::fromStdString(text)); }
};

TEST_F(DMXStateStorageTest, NothingStored) {
    testing::LogCapture log;
    EXPECT_FALSE(DMXStateStorage::load(defaults));
    EXPECT_TRUE(DMXStateStorage::autoRestoreEnabled(defaults));
    EXPECT_EQ(log.count("No saved state found"), 1);
}

TEST_F(DMXStateStorageTest, RoundTripWithEveryList) {
    FixtureLaserSnapshot laser(LaserState{"circle", 1, 2, 3, 0.25f, 0.5f, 0.9f, 7, true}, "laser-1");
    const PersistedDMXState state({10, 20, 30}, 0.75f, true, std::vector<FixturePanTiltSnapshot>{{"head", 0.5f, 0.6f}},
                                  std::vector<FixtureColorSnapshot>{{"par", 255, 128, 0}},
                                  std::vector<FixtureLaserSnapshot>{laser});
    DMXStateStorage::save(defaults, state);
    const auto loaded = DMXStateStorage::load(defaults);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, state);
    EXPECT_EQ(loaded->color(), (RGBColor{10, 20, 30}));
    // savedAt is seconds since 2001-01-01: a time well after 2020.
    EXPECT_GT(stored().at("savedAt").get<double>(), 600000000.0);
    EXPECT_EQ(stored().at("fixtureColors"), Json::parse(R"([{"fixtureId":"par","r":255,"g":128,"b":0}])"));
    EXPECT_EQ(stored().at("laserStates")[0].size(), 7u);
}

// What made the look travels with it; an owner that does not decode leaves the look whole, as
// a look by hand.
TEST_F(DMXStateStorageTest, TheOwnerRoundTripsAndABadOneReadsAsNone) {
    PersistedDMXState state({1, 2, 3}, 1.0f, false, std::nullopt, std::vector<FixtureColorSnapshot>{{"par", 9, 8, 7}},
                            std::nullopt);
    state.showId = "show-1";
    state.owner = LookOwner{"list-1", 2, "program-1", 1, true, false};
    // A fixture inside a crossfade: where it goes and when it gets there.
    state.fixtureColors->push_back({"fading", 0, 0, 0, std::vector<std::uint8_t>{77, 0}, std::vector<std::uint8_t>{0, 0}, 8.0e8});
    DMXStateStorage::save(defaults, state);
    ASSERT_EQ(DMXStateStorage::load(defaults), state);

    // Half a fade (a target without its end, or of another length) is a settled look.
    for (const char* fade : {R"("fadingTo":[0,0])", R"("fadingTo":[0],"fadeEndsAt":1.0)"}) {
        Json doc = stored();
        doc["fixtureColors"][1] = Json::parse(std::string(R"({"fixtureId":"fading","r":0,"g":0,"b":0,"channels":[77,0],)") + fade + "}");
        store(doc.dump());
        const auto loaded = DMXStateStorage::load(defaults);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->fixtureColors->at(1), (FixtureColorSnapshot{"fading", 0, 0, 0, std::vector<std::uint8_t>{77, 0}}));
    }
    // Channels set by hand, as offsets into the fixture's footprint; ones outside it, or not
    // offsets at all, read as none and leave the look whole.
    state.fixtureColors->at(0).channels = std::vector<std::uint8_t>{9, 8, 7};
    state.fixtureColors->at(0).byHand = std::vector<std::uint16_t>{0, 2};
    DMXStateStorage::save(defaults, state);
    ASSERT_EQ(DMXStateStorage::load(defaults), state);
    EXPECT_EQ(stored()["fixtureColors"][0]["byHand"], Json::parse("[0,2]"));
    for (const char* bad : {"[0,3]", "[-1]", "[\"1\"]", "{}"}) {
        Json doc = stored();
        doc["fixtureColors"][0]["byHand"] = Json::parse(bad);
        store(doc.dump());
        const auto loaded = DMXStateStorage::load(defaults);
        ASSERT_TRUE(loaded) << bad;
        EXPECT_EQ(loaded->fixtureColors->at(0).byHand, std::nullopt) << bad;
        EXPECT_EQ(loaded->fixtureColors->at(0).channels, state.fixtureColors->at(0).channels) << bad;
    }
    DMXStateStorage::save(defaults, state);

    Json doc = stored();
    doc["owner"] = Json{{"cueListId", 7}, {"cueIndex", "two"}};
    store(doc.dump());
    const auto loaded = DMXStateStorage::load(defaults);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->owner);
    EXPECT_EQ(loaded->fixtureColors, state.fixtureColors);
}

// The cue's pass and wait and how the program steps on travel with the owner, the evening's
// speed and tempo beside it; an older owner without them reads as the first pass, no wait, no beat
// sync, speed 1, and a value that does not read as unset alone.
TEST_F(DMXStateStorageTest, TheOwnersPassAndSteppingRoundTripAndABadValueReadsAsUnset) {
    PersistedDMXState state({1, 2, 3}, 1.0f, false, std::nullopt, std::nullopt, std::nullopt);
    state.owner = LookOwner{"list-1", 0, "chase", 1, false};
    state.owner->cueLoop = 3;
    state.owner->cueWaitEndsAt = 8.0e8 + 1.5;
    state.owner->cueWaitLeft = 0.75;
    state.owner->cuePassLeft = 0.5;
    state.owner->cuePassLength = 1.2;
    state.owner->beatSync = "everyNBeats";
    state.owner->beatsPerStep = 4;
    state.owner->beatCount = 3;
    state.owner->speed = 1.5f;
    state.owner->stepSpeed = 0.5f;
    state.owner->tapTempo = LookOwner::TapTempo{128.5, 3, 0.25, 8.0e8 + 0.125};
    state.playback = KeptPlayback{1.5f, "everyNBeats", 4, LookOwner::TapTempo{128.5, 3, 0, 8.0e8 + 0.125}};
    DMXStateStorage::save(defaults, state);
    ASSERT_EQ(DMXStateStorage::load(defaults), state);
    // The evening's record that does not read is none; the owner and the look stay.
    Json unread = stored();
    unread["playback"] = "fast";
    store(unread.dump());
    PersistedDMXState without = state;
    without.playback.reset();
    ASSERT_EQ(DMXStateStorage::load(defaults), without);

    const LookOwner plain{"list-1", 0, "chase", 1, false};
    Json doc = stored();
    for (const char* key : {"cueLoop", "cueWaitEndsAt", "cueWaitLeft", "cuePassLeft", "cuePassLength", "beatSync",
                            "beatsPerStep", "beatCount", "speed", "stepSpeed", "tapTempo"})
        doc["owner"].erase(key);
    store(doc.dump());
    ASSERT_TRUE(DMXStateStorage::load(defaults));
    EXPECT_EQ(DMXStateStorage::load(defaults)->owner, plain);

    const Json older = doc;
    struct Bad {
        const char* key;
        Json value;
    };
    for (const Bad& bad : {Bad{"cueLoop", -1}, Bad{"cueLoop", "two"}, Bad{"cueWaitEndsAt", "soon"}, Bad{"cueWaitLeft", "soon"},
                           Bad{"cuePassLeft", "soon"}, Bad{"cuePassLength", 1.0}, Bad{"beatSync", "everyOtherBeat"},
                           Bad{"beatsPerStep", 0}, Bad{"beatCount", -2}, Bad{"speed", 0}, Bad{"speed", "fast"}, Bad{"stepSpeed", -1}, Bad{"stepSpeed", "slow"},
                           Bad{"tapTempo", Json{{"bpm", 0}, {"beat", 1}}}, Bad{"tapTempo", Json{{"bpm", 120}, {"beat", 5}}},
                           Bad{"tapTempo", 120}}) {
        SCOPED_TRACE(bad.key);
        doc = older;
        doc["owner"]["beatSync"] = "everyBar";
        doc["owner"][bad.key] = bad.value;
        store(doc.dump());
        const auto loaded = DMXStateStorage::load(defaults);
        ASSERT_TRUE(loaded && loaded->owner);
        LookOwner expected = plain;
        expected.beatSync = std::string(bad.key) == "beatSync" ? std::nullopt : std::optional<std::string>("everyBar");
        EXPECT_EQ(*loaded->owner, expected);
    }
}

// A running wait's deadline is read against the moment its process was last known running
// (the running note going on from the copy, else the copy itself), never against now; a wait
// kept standing for a pause keeps what it had left. A kept crossfade goes on from that moment too.
TEST_F(DMXStateStorageTest, TheKeptOwnersWaitIsWhatItHadLeftTheLastMomentItRan) {
    PersistedDMXState state({1, 2, 3}, 1.0f, false, std::nullopt, std::nullopt, std::nullopt);
    state.savedAt = 8.0e8;
    state.owner = LookOwner{"list-1", 0, "chase", 1, false};
    state.owner->cueWaitEndsAt = 8.0e8 + 3.0;
    struct Case {
        const char* name;
        std::optional<double> notedAt;  // a running note going on from the copy
        bool paused;
        double left;
    };
    for (const Case& c : {Case{"the copy alone", std::nullopt, false, 3.0}, Case{"noted since", 8.0e8 + 1.0, false, 2.0},
                          Case{"standing for a pause", std::nullopt, true, 1.25}}) {
        SCOPED_TRACE(c.name);
        PersistedDMXState kept = state;
        if (c.paused) {
            kept.owner->paused = true;
            kept.owner->cueWaitEndsAt.reset();
            kept.owner->cueWaitLeft = 1.25;
        }
        QFile note(DMXStateStorage::runningFile(defaults));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (c.notedAt)
            note.write(QByteArray::fromStdString(Json(RunningOwner{kept.savedAt, *c.notedAt, *kept.owner}).dump()));
        note.close();
        const auto owner = DMXStateStorage::keptOwner(defaults, kept);
        ASSERT_TRUE(owner.owner);
        EXPECT_EQ(owner.owner->cueWaitLeft, std::optional<double>(c.left));
        EXPECT_EQ(owner.at, c.notedAt.value_or(kept.savedAt));
        EXPECT_EQ(DMXStateStorage::lastKnownRunning(defaults, kept), owner.at);
    }
}

// A program that stepped on since the copy comes back with how long before its step began it
// left the copy's step, when the note says so and that moment lies between the two; an older
// note without it, or one that does not fit, says nothing of it.
TEST_F(DMXStateStorageTest, TheKeptOwnerKnowsWhenTheProgramLeftTheCopysStep) {
    PersistedDMXState kept({0, 0, 0}, 1.0f, false, std::nullopt, std::nullopt, std::nullopt);
    kept.savedAt = 8.0e8;
    kept.owner = LookOwner{std::nullopt, -1, "chase", 0, false};
    struct Case {
        const char* name;
        std::optional<double> leftAt;  // noted
        std::optional<double> leftAgo;
    };
    // Noted 2.6 s after the copy at step 2, 0.6 s into it: the step began 2.0 s after the copy.
    for (const Case& c : {Case{"left a second after the copy", 8.0e8 + 1.0, 1.0}, Case{"an older note", std::nullopt, std::nullopt},
                          Case{"left before the copy", 8.0e8 - 1.0, std::nullopt},
                          Case{"left after the step began", 8.0e8 + 2.5, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        RunningOwner running{kept.savedAt, 8.0e8 + 2.6, *kept.owner, true, c.leftAt};
        running.owner.stepIndex = 2;
        running.owner.stepElapsed = 0.6;
        QFile note(DMXStateStorage::runningFile(defaults));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly | QIODevice::Truncate));
        note.write(QByteArray::fromStdString(Json(running).dump()));
        note.close();
        const auto owner = DMXStateStorage::keptOwner(defaults, kept);
        ASSERT_TRUE(owner.owner);
        EXPECT_EQ(owner.owner->stepOnStage, 0);
        ASSERT_EQ(owner.owner->stepOnStageLeftAgo.has_value(), c.leftAgo.has_value());
        if (c.leftAgo)
            EXPECT_NEAR(*owner.owner->stepOnStageLeftAgo, *c.leftAgo, 1e-6);
        EXPECT_EQ(owner.stepOnStageLeftAt, c.leftAgo ? c.leftAt : std::nullopt);
    }
}

// Channels no fixture listens to, kept per universe with their marks; an older document
// without them loads as before, and a universe's record that does not read is left out alone.
TEST_F(DMXStateStorageTest, UnpatchedChannelsRoundTripAndABadRecordIsLeftOut) {
    PersistedDMXState state({1, 2, 3}, 1.0f, true, std::nullopt, std::vector<FixtureColorSnapshot>{{"par", 9, 8, 7}},
                            std::nullopt);
    state.unpatchedChannels = std::vector<UnpatchedChannels>{{0, {100, 101}, {77, 0}, {100, 101}}, {1, {40}, {123}, {}}};
    DMXStateStorage::save(defaults, state);
    ASSERT_EQ(DMXStateStorage::load(defaults), state);
    EXPECT_EQ(stored()["unpatchedChannels"],
              Json::parse(R"([{"universe":0,"addresses":[100,101],"values":[77,0],"byHand":[100,101]},
                              {"universe":1,"addresses":[40],"values":[123]}])"));

    const Json good = stored();
    Json older = good;
    older.erase("unpatchedChannels");
    store(older.dump());
    auto loaded = DMXStateStorage::load(defaults);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->unpatchedChannels, std::nullopt);
    EXPECT_EQ(loaded->fixtureColors, state.fixtureColors);

    for (const char* bad : {R"({"universe":-1,"addresses":[40],"values":[123]})",
                            R"({"universe":1,"addresses":[0],"values":[123]})",
                            R"({"universe":1,"addresses":[513],"values":[123]})",
                            R"({"universe":1,"addresses":[40,41],"values":[123]})",
                            R"({"universe":1,"addresses":[40],"values":[300]})",
                            R"({"universe":"1","addresses":[40],"values":[123]})", R"({"addresses":[40],"values":[123]})",
                            R"([1,40,123])", R"("x")"}) {
        Json doc = good;
        doc["unpatchedChannels"][1] = Json::parse(bad);
        store(doc.dump());
        loaded = DMXStateStorage::load(defaults);
        ASSERT_TRUE(loaded) << bad;
        EXPECT_EQ(loaded->unpatchedChannels, (std::vector<UnpatchedChannels>{state.unpatchedChannels->at(0)})) << bad;
        EXPECT_EQ(loaded->fixtureColors, state.fixtureColors) << bad;
        EXPECT_TRUE(loaded->isBlackout) << bad;
    }
    // Marks that do not read are none; the values stay.
    for (const char* bad : {"[102]", "[-1]", "[\"100\"]", "{}"}) {
        Json doc = good;
        doc["unpatchedChannels"][0]["byHand"] = Json::parse(bad);
        store(doc.dump());
        loaded = DMXStateStorage::load(defaults);
        ASSERT_TRUE(loaded) << bad;
        EXPECT_EQ(loaded->unpatchedChannels->at(0), (UnpatchedChannels{0, {100, 101}, {77, 0}, {}})) << bad;
    }
    for (const char* bad : {R"("x")", "{}", "7"}) {
        Json doc = good;
        doc["unpatchedChannels"] = Json::parse(bad);
        store(doc.dump());
        loaded = DMXStateStorage::load(defaults);
        ASSERT_TRUE(loaded) << bad;
        EXPECT_EQ(loaded->unpatchedChannels, std::nullopt) << bad;
    }
}

// The show timeline owning the look travels with it; absent in an older save, it is none, and
// a playhead that does not read is none while the rest of the owner stands.
TEST_F(DMXStateStorageTest, TheTimelineOwnerRoundTripsAndABadPlayheadReadsAsNone) {
    PersistedDMXState state({0, 0, 0}, 1.0f, false, std::nullopt, std::vector<FixtureColorSnapshot>{}, std::nullopt);
    state.showId = "show-1";
    state.owner = LookOwner{};
    state.owner->timeline = LookOwner::Timeline{61234, true, {}};
    DMXStateStorage::save(defaults, state);
    ASSERT_EQ(DMXStateStorage::load(defaults), state);
    EXPECT_EQ(stored()["owner"]["timeline"], Json::parse(R"({"positionMs":61234,"paused":true})"));

    state.owner = LookOwner{"list-1", 2, "program-1", 1, false, true, 1.5};
    DMXStateStorage::save(defaults, state);
    EXPECT_FALSE(stored()["owner"].contains("timeline"));
    ASSERT_EQ(DMXStateStorage::load(defaults), state);

    for (const char* bad : {R"({"positionMs":-1,"paused":false})", R"({"positionMs":1.5,"paused":false})",
                            R"({"positionMs":"10","paused":false})", R"({"positionMs":10})",
                            R"({"positionMs":10,"paused":1})", R"({"positionMs":18446744073709551615,"paused":false})",
                            R"({"positionMs":2147483648,"paused":false})", "[]", "null", "7"}) {
        Json doc = stored();
        doc["owner"]["timeline"] = Json::parse(bad);
        store(doc.dump());
        const auto loaded = DMXStateStorage::load(defaults);
        ASSERT_TRUE(loaded && loaded->owner) << bad;
        EXPECT_EQ(loaded->owner->timeline, std::nullopt) << bad;
        EXPECT_EQ(loaded->owner, state.owner) << bad;
    }
}

// The step each clip's program stood at travels with the timeline; an entry that does not read
// is left out alone, and an older timeline without any reads as none.
TEST_F(DMXStateStorageTest, TheClipStepsOfATimelineRoundTripAndABadEntryIsLeftOutAlone) {
    PersistedDMXState state({0, 0, 0}, 1.0f, false, std::nullopt, std::vector<FixtureColorSnapshot>{}, std::nullopt);
    state.owner = LookOwner{};
    state.owner->timeline = LookOwner::Timeline{4100, false, {{"clip-a", 1, 0.25, 7}, {"clip-b", 0, 0}}};
    DMXStateStorage::save(defaults, state);
    ASSERT_EQ(DMXStateStorage::load(defaults), state);
    // A count not known is not written: such an entry reads as before.
    EXPECT_EQ(stored()["owner"]["timeline"]["clips"],
              Json::parse(R"([{"clipId":"clip-a","stepIndex":1,"stepElapsed":0.25,"stepsRun":7},)"
                          R"({"clipId":"clip-b","stepIndex":0,"stepElapsed":0}])"));

    const LookOwner::Timeline::ClipStep good{"clip-a", 1, 0.25};
    for (const char* bad : {R"({"stepIndex":1})", R"({"clipId":7,"stepIndex":1})", R"({"clipId":"x","stepIndex":-1})",
                            R"({"clipId":"x","stepIndex":1.5})", R"({"clipId":"x","stepIndex":2147483648})",
                            R"({"clipId":"x"})", "[]", "null"}) {
        Json doc = stored();
        doc["owner"]["timeline"]["clips"] = Json::array({Json::parse(bad), Json::parse(R"({"clipId":"clip-a","stepIndex":1,"stepElapsed":0.25})")});
        store(doc.dump());
        const auto loaded = DMXStateStorage::load(defaults);
        ASSERT_TRUE(loaded && loaded->owner && loaded->owner->timeline) << bad;
        EXPECT_EQ(loaded->owner->timeline->clips, std::vector<LookOwner::Timeline::ClipStep>{good}) << bad;
    }
    // A time that does not read is no time run, a count of steps that does not read is none
    // known; clips that are no list are none.
    Json doc = stored();
    doc["owner"]["timeline"]["clips"] = Json::parse(R"([{"clipId":"clip-a","stepIndex":1,"stepElapsed":-3}])");
    store(doc.dump());
    EXPECT_EQ(DMXStateStorage::load(defaults)->owner->timeline->clips,
              (std::vector<LookOwner::Timeline::ClipStep>{{"clip-a", 1, 0}}));
    for (const char* count : {"0", "-2", "2.5", "\"7\"", "2147483648"}) {
        doc["owner"]["timeline"]["clips"] =
            Json::parse(std::string(R"([{"clipId":"clip-a","stepIndex":1,"stepElapsed":0.25,"stepsRun":)") + count + "}]");
        store(doc.dump());
        EXPECT_EQ(DMXStateStorage::load(defaults)->owner->timeline->clips,
                  (std::vector<LookOwner::Timeline::ClipStep>{{"clip-a", 1, 0.25, 0}}))
            << count;
    }
    doc["owner"]["timeline"]["clips"] = "clip-a";
    store(doc.dump());
    EXPECT_TRUE(DMXStateStorage::load(defaults)->owner->timeline->clips.empty());
}

TEST_F(DMXStateStorageTest, AbsentListsAreLeftOutAndNullReadsAsAbsent) {
    DMXStateStorage::save(defaults, PersistedDMXState({1, 2, 3}, 1.0f, false, std::nullopt,
                                                      std::vector<FixtureColorSnapshot>{}, std::nullopt));
    const Json doc = stored();
    EXPECT_FALSE(doc.contains("fixturePanTilt"));
    EXPECT_FALSE(doc.contains("laserStates"));
    EXPECT_EQ(doc.at("fixtureColors"), Json::array());

    store(R"({"colorR":1,"colorG":2,"colorB":3,"intensity":0.5,"isBlackout":false,"savedAt":1.5,)"
          R"("fixtureColors":null,"unknown":1})");
    const auto loaded = DMXStateStorage::load(defaults);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->fixtureColors);
    EXPECT_EQ(loaded->savedAt, 1.5);
    EXPECT_FALSE(loaded->keptAtQuit);
}

// The copy a quit keeps says so; any other copy carries nothing of it.
TEST_F(DMXStateStorageTest, TheQuitsCopyIsMarkedSo) {
    PersistedDMXState state({1, 2, 3}, 1.0f, false, std::nullopt, std::nullopt, std::nullopt);
    DMXStateStorage::save(defaults, state);
    EXPECT_FALSE(stored().contains("keptAtQuit"));
    state.keptAtQuit = true;
    DMXStateStorage::save(defaults, state);
    EXPECT_EQ(stored().at("keptAtQuit"), true);
    const auto loaded = DMXStateStorage::load(defaults);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, state);
}

TEST_F(DMXStateStorageTest, BadDocumentsDoNotLoadAndAreKept) {
    const std::string base = R"("colorG":2,"colorB":3,"intensity":0.5,"isBlackout":false,"savedAt":1)";
    const std::string cases[] = {
        "not json",
        "{" + base + "}",                                                                  // colorR missing
        R"({"colorR":256,)" + base + "}",                                                  // byte out of range
        R"({"colorR":1.5,)" + base + "}",                                                  // not an integer
        R"({"colorR":"1",)" + base + "}",                                                  // wrong type
        R"({"colorR":1,)" + base + R"(,"fixturePanTilt":[{"fixtureId":"a","pan":0.5}]})",  // snapshot key missing
        // Beyond the float range: would load as infinity, and the state could never be saved again.
        R"({"colorR":1,"colorG":2,"colorB":3,"intensity":1e39,"isBlackout":false,"savedAt":1})",
        R"({"colorR":1,)" + base + R"(,"fixturePanTilt":[{"fixtureId":"a","pan":-1e39,"tilt":0.5}]})",
        R"({"colorR":1,)" + base + R"(,"unknown":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
    };
    for (const auto& text : cases) {
        store(text);
        testing::LogCapture log;
        EXPECT_FALSE(DMXStateStorage::load(defaults)) << text;
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_TRUE(log.entries()[0].message.startsWith("Failed to load state: "));
        EXPECT_EQ(defaults.data("dmxState")->toStdString(), text);
    }
}

TEST_F(DMXStateStorageTest, NonFiniteNumbersKeepTheOlderDocument) {
    DMXStateStorage::save(defaults,
                          PersistedDMXState({1, 1, 1}, 0.5f, false, std::nullopt, std::nullopt, std::nullopt));
    const auto before = defaults.data("dmxState");
    testing::LogCapture log;
    DMXStateStorage::save(defaults, PersistedDMXState({2, 2, 2}, std::numeric_limits<float>::quiet_NaN(), false,
                                                      std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(defaults.data("dmxState"), before);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_TRUE(log.entries()[0].message.startsWith("Failed to save state: "));
}

TEST_F(DMXStateStorageTest, ClearRemovesTheDocument) {
    DMXStateStorage::save(defaults,
                          PersistedDMXState({1, 1, 1}, 0.5f, false, std::nullopt, std::nullopt, std::nullopt));
    DMXStateStorage::clear(defaults);
    EXPECT_FALSE(DMXStateStorage::load(defaults));
}

TEST_F(DMXStateStorageTest, AutoRestoreFlag) {
    DMXStateStorage::setAutoRestoreEnabled(defaults, false);
    EXPECT_FALSE(DMXStateStorage::autoRestoreEnabled(defaults));
    DMXStateStorage::setAutoRestoreEnabled(defaults, true);
    EXPECT_TRUE(DMXStateStorage::autoRestoreEnabled(defaults));
    defaults.setValue("dmxAutoRestoreEnabled", QStringLiteral("NO"));
    EXPECT_TRUE(DMXStateStorage::autoRestoreEnabled(defaults));
    defaults.setValue("dmxAutoRestoreEnabled", 0);
    EXPECT_FALSE(DMXStateStorage::autoRestoreEnabled(defaults));

    // The standard store is the one the application uses.
    DMXStateStorage::setAutoRestoreEnabled(false);
    EXPECT_FALSE(DMXStateStorage::autoRestoreEnabled());
    DMXStateStorage::setAutoRestoreEnabled(true);
}

TEST(FixtureLaserSnapshot, ConvertsBackToALaserState) {
    const FixtureLaserSnapshot dark(LaserState{"p", 0, 0, 0, 0.1f, 0.2f, 0.9f, 5, true}, "l");
    EXPECT_FALSE(dark.laserState().isActive);
    EXPECT_EQ(dark.laserState().tilt, 0.5f);
    EXPECT_EQ(dark.laserState().strobeValue, 0);
    const FixtureLaserSnapshot lit(LaserState{"p", 0, 0, 1, 0.1f, 0.2f, 0.9f, 5, false}, "l");
    EXPECT_TRUE(lit.laserState().isActive);
    EXPECT_EQ(lit.laserState().rotation, 0.1f);
}

}  // namespace
}  // namespace velumbra
