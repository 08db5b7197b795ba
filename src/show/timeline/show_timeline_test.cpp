/*
 * Checks the timeline's value types and their JSON form, with no store or database behind them.
 * Odd values are met at two points that do not behave alike: building a clip or timeline clamps
 * what it is given, while reading bounds the numbers, lets some negative ones stand and rejects a
 * malformed clip outright. The clip() helper goes through the constructor, and clipJson() supplies
 * input for the reader. The remaining tests fix the rules for fades, spans, active clips, shared
 * fixtures and colours.
 */
#include "show/timeline/show_timeline.h"

#include <gtest/gtest.h>

#include <limits>

namespace velumbra {
namespace show_timeline_test {

QUuid uuid(int n) {
    return QUuid(QString::asprintf("00000000-0000-0000-0000-%012d", n));
}

TimelineClip clip(int n, std::int64_t start, std::int64_t duration, std::int64_t fadeIn = 0, std::int64_t fadeOut = 0) {
    return TimelineClip(uuid(n), "prog", start, duration, fadeIn, fadeOut, "#4A90D9");
}

Json clipJson() {
    return Json::parse(R"({"id":"00000000-0000-0000-0000-000000000001","kind":"scene","startMs":0,
        "durationMs":100,"fadeInMs":0,"fadeOutMs":0,"colorHex":"#4A90D9"})");
}

TEST(ShowTimelineDocument, AnEmptyObjectReadsAsTheDefaultTimeline) {
    const ShowTimeline timeline = TimelineJson::decodeTimeline(Json::object());
    EXPECT_EQ(timeline, ShowTimeline());
    EXPECT_EQ(timeline.schemaVersion, 1);
    EXPECT_TRUE(timeline.tracks.empty());
    EXPECT_EQ(timeline.durationMs, 60000);
    EXPECT_FALSE(timeline.bpm);
    EXPECT_EQ(timeline.snapGridMs, 250);
}

// An absent or null duration gives the default 60000 ms, while a given one below 1000 is raised:
// 500 becomes 1000 and 1001 stays. The grid has a floor of 1 ms, so 0 and -5 both read as 1.
TEST(ShowTimelineDocument, DurationAndGridAreClampedOnReading) {
    struct Case {
        const char* json;
        std::int64_t durationMs;
        std::int64_t snapGridMs;
    };
    for (const Case& c : {Case{R"({"durationMs":500})", 1000, 250}, Case{R"({"durationMs":1000})", 1000, 250},
                          Case{R"({"durationMs":1001})", 1001, 250}, Case{R"({"durationMs":null})", 60000, 250},
                          Case{R"({"snapGridMs":0})", 60000, 1}, Case{R"({"snapGridMs":-5})", 60000, 1}}) {
        const ShowTimeline timeline = TimelineJson::decodeTimeline(Json::parse(c.json));
        EXPECT_EQ(timeline.durationMs, c.durationMs) << c.json;
        EXPECT_EQ(timeline.snapGridMs, c.snapGridMs) << c.json;
    }
}

// Stored times past the longest a timeline takes read as that, either way, so spans and fade
// levels never wrap round.
TEST(ShowTimelineDocument, TimesAreBoundedOnReading) {
    constexpr std::int64_t most = TimelineClip::maxTimeMs;
    constexpr std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    Json stored = clipJson();
    stored["startMs"] = huge;
    stored["durationMs"] = huge;
    stored["fadeInMs"] = huge;
    stored["fadeOutMs"] = std::numeric_limits<std::int64_t>::min();
    const TimelineClip far = TimelineJson::decodeClip(stored);
    EXPECT_EQ((std::vector<std::int64_t>{far.startMs, far.durationMs, far.fadeInMs, far.fadeOutMs}),
              (std::vector<std::int64_t>{most, most, most, -most}));
    // Start and duration are each capped first, so their sum fits; adding two of the largest
    // 64-bit values would overflow.
    EXPECT_EQ(far.endMs(), 2 * most);
    EXPECT_TRUE(far.isActive(2 * most - 1));
    // The clip starts at most and fades in over most, so half of most later it is at 0.5. The
    // negative fade-out has no effect.
    EXPECT_FLOAT_EQ(far.level(most + most / 2), 0.5f);
    stored["startMs"] = -500;  // below 0 within the bound still reads as stored
    EXPECT_EQ(TimelineJson::decodeClip(stored).startMs, -500);

    const ShowTimeline timeline = TimelineJson::decodeTimeline(Json{{"durationMs", huge}, {"snapGridMs", huge}});
    EXPECT_EQ(timeline.durationMs, most);
    EXPECT_EQ(timeline.snapGridMs, most);
    EXPECT_EQ(clip(1, huge, huge, huge, huge).endMs(), 2 * most);
}

// An unknown kind, a missing fade and a null colour each end the reading with an error. If only
// the bad clip were dropped, the next save, which writes the whole document, would erase it from
// storage.
TEST(ShowTimelineDocument, ABadClipFailsTheWholeDocument) {
    Json otherKind = clipJson();
    otherKind["kind"] = "audio";
    Json noFade = clipJson();
    noFade.erase("fadeInMs");
    Json nullName = clipJson();
    nullName["colorHex"] = nullptr;
    for (const Json& bad : {otherKind, noFade, nullName}) {
        Json document = {{"timeline", {{"tracks", {{{"id", "00000000-0000-0000-0000-000000000002"},
                                                    {"name", "T"},
                                                    {"fixtureIds", Json::array()},
                                                    {"clips", {bad}},
                                                    {"isMuted", false}}}}}},
                         {"updatedAt", 10.0}};
        EXPECT_THROW(TimelineJson::decodeDocument(document, DateForm::referenceSeconds), DecodeError) << bad.dump();
    }
}

TEST(ShowTimelineDocument, RoundTripOmitsAbsentOptionals) {
    const TimelineClip decoded = TimelineJson::decodeClip(clipJson());
    EXPECT_FALSE(decoded.sceneConfigId);
    EXPECT_FALSE(TimelineJson::encode(decoded).contains("sceneConfigId"));
    EXPECT_FALSE(TimelineJson::encode(ShowTimeline()).contains("bpm"));

    ShowTimeline timeline(1, {TimelineTrack{uuid(7), "Front", {"f1", "f1"}, {clip(1, 10, 20, 3, 4)}, true}}, 90000,
                          128.5, 100);
    ShowTimelineDocument document{timeline, 12345.5, std::string("user-1")};
    const Json json = TimelineJson::encode(document, DateForm::documentTimestamp);
    const ShowTimelineDocument back = TimelineJson::decodeDocument(json, DateForm::documentTimestamp);
    EXPECT_EQ(back.timeline, timeline);
    EXPECT_EQ(back.updatedBy, "user-1");
    EXPECT_DOUBLE_EQ(back.updatedAt, 12345.5);
    // The document holds ids without the braces that QUuid::toString puts round them by default.
    EXPECT_EQ(json["timeline"]["tracks"][0]["id"], "00000000-0000-0000-0000-000000000007");
}

TEST(ShowTimelineDocument, ConstructionClamps) {
    EXPECT_EQ(clip(1, 0, 0).durationMs, 1);
    // Unlike reading, which lets a stored start of -500 stand, construction raises a negative
    // start to 0.
    EXPECT_EQ(clip(1, -200, 10).startMs, 0);
    EXPECT_EQ(clip(1, 0, 10, -3, -1).fadeOutMs, 0);
    EXPECT_EQ(clip(1, 0, 10, -3, -1).fadeInMs, 0);
    EXPECT_EQ(ShowTimeline(1, {}, 10, std::nullopt, 0).durationMs, 1000);
    EXPECT_EQ(ShowTimeline(1, {}, 10, std::nullopt, 0).snapGridMs, 1);
}

// The clip runs from 1000 to 5000 ms. At 1500 it is 500 of 1000 ms into its fade-in, giving 0.5;
// at 3000 the 2000 ms fade-out is just beginning, so still 1; at 4500 there are 500 of 2000 ms
// left, giving 0.25. Outside the clip the level is 0.
TEST(ShowTimelineDocument, LevelFollowsTheFades) {
    const TimelineClip c = clip(1, 1000, 4000, 1000, 2000);
    const std::pair<std::int64_t, float> table[] = {{999, 0.0f},  {1000, 0.0f},  {1500, 0.5f},
                                                    {3000, 1.0f}, {4500, 0.25f}, {5000, 0.0f}};
    for (const auto& [at, level] : table)
        EXPECT_FLOAT_EQ(c.level(at), level) << at;
    EXPECT_FLOAT_EQ(clip(1, 0, 100).level(0), 1.0f);
    // Fades that overlap do not multiply: each is at 0.5 here and the level is 0.5, not 0.25.
    EXPECT_FLOAT_EQ(clip(1, 0, 100, 100, 100).level(50), 0.5f);
}

// A span includes its start and excludes its end, so clips that only touch do not overlap. Where
// two clips are active, the one later in the list wins, whatever its start: swapping a and b
// changes the answer at 2500 ms.
TEST(ShowTimelineDocument, SpansAndActiveClipOrder) {
    const TimelineClip c = clip(1, 1000, 1000);
    EXPECT_TRUE(c.isActive(1000));
    EXPECT_TRUE(c.isActive(1999));
    EXPECT_FALSE(c.isActive(2000));
    EXPECT_FALSE(clip(1, 0, 1000).overlaps(clip(2, 1000, 1000)));
    EXPECT_TRUE(clip(1, 0, 1001).overlaps(clip(2, 1000, 1000)));

    const TimelineClip a = clip(1, 0, 5000);
    const TimelineClip b = clip(2, 2000, 1000);
    TimelineTrack track{uuid(9), "T", {}, {a, b}, false};
    EXPECT_EQ(track.activeClip(2500)->id, b.id);
    EXPECT_EQ(track.activeClip(1000)->id, a.id);
    EXPECT_EQ(track.activeClip(3000)->id, a.id);
    EXPECT_EQ(track.activeClip(5000), nullptr);
    track.clips = {b, a};
    EXPECT_EQ(track.activeClip(2500)->id, a.id);
}

TEST(ShowTimelineDocument, ConflictsCountTracksNotListings) {
    auto timelineOf = [](std::vector<std::vector<std::string>> ids, bool muteSecond = false) {
        ShowTimeline t;
        for (std::size_t i = 0; i < ids.size(); ++i)
            t.tracks.push_back(TimelineTrack{uuid(int(i) + 1), "T", ids[i], {}, muteSecond && i == 1});
        return t;
    };
    EXPECT_TRUE(timelineOf({{"f1", "f1"}, {"f2"}}).conflictingFixtureIds().empty());
    EXPECT_EQ(timelineOf({{"f1"}, {"f1", "f3"}}).conflictingFixtureIds(), std::set<std::string>{"f1"});
    // Muting a track does not release its fixtures: f1 still conflicts.
    EXPECT_EQ(timelineOf({{"f1"}, {"f1"}}, true).conflictingFixtureIds(), std::set<std::string>{"f1"});
    EXPECT_EQ(timelineOf({{"f1"}, {"f2"}}).track(uuid(2))->fixtureIds[0], "f2");
    EXPECT_EQ(timelineOf({{"f1"}}).track(uuid(5)), nullptr);
}

// Indexes count from 0, whose colour is the one the clips in these tests carry.
TEST(ShowTimelineDocument, ClipColorsWrapAround) {
    EXPECT_EQ(TimelineClip::clipColor(9), "#E0529C");
    EXPECT_EQ(TimelineClip::clipColor(0), "#4A90D9");
    EXPECT_EQ(TimelineClip::clipColor(7), "#3498DB");
}

}  // namespace
}  // namespace velumbra
