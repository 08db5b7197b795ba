// The show-timeline routes over a real bridge server and a real application state: the
// timeline store writes the show's document into a real document file, and the show runner
// plays it through the engine on a manual clock.

#include "bridge/mcp_app_state_services.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_bridge_test_support.h"
#include "dmx/engine/playback_compositor.h"
#include "show/timeline/show_runner.h"
#include "show/timeline/show_timeline_store.h"
#include "state/testing/rig_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace mcp_timeline_routes_test {

using testing::parProgram;
using testing::rawStep;
using testing::waitUntil;

// Upper bound on the wait in start() for the show's document to load; a test whose show has not
// loaded by then fails there rather than in a later edit.
constexpr std::chrono::seconds kStoreDeadline{15};

// Replies give new ids in upper case, so this yields the other spelling of the same id, to check
// that the routes match ids without regard to case and which spelling they echo.
std::string lower(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

// Builds the rig, state, routes and server for one test. A test calls start() first, since http is
// null until then; afterwards it works through ok(), refused() and timeline(), which go over HTTP,
// and play(), which moves the manual clock.
class TimelineRoutes : public testing::RigFixture {
protected:
    // The show is published before makeState and the server comes last, once the show has loaded
    // and its programs are saved. Without a show the programs are left out too. The function
    // returns void because ASSERT_TRUE can stand only in a void function.
    void start(bool withShow = true) {
        patch("par1", 1);
        patch("par2", 8);
        if (withShow)
            shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        makeState();
        if (withShow) {
            state->switchToShow("show-1", "user");
            ASSERT_TRUE(waitUntil([&] { return store().hasLoaded(); }, kStoreDeadline));
            // Two programs with one colour each at full, so a channel tells which clip is playing:
            // with par1 at address 1 and par2 at 8, sent(2) is par1's red and sent(11) is par2's
            // blue.
            state->saveSceneConfig(parProgram("red", {rawStep("a", 0, 60000, {{"dimmer", 255}, {"red", 255}})}, 2));
            state->saveSceneConfig(parProgram("blue", {rawStep("a", 0, 60000, {{"dimmer", 255}, {"blue", 255}})}, 2));
        }
        MCPBridgeHandlers::registerStateHandlers(routes, services);
        MCPBridgeHandlers::registerSceneHandlers(routes);
        MCPBridgeHandlers::registerTimelineHandlers(routes);
        // Fills services from the state before the server exists, so that no request can arrive
        // ahead of it.
        MCPBridgeHandlers::useAppState(services, *state);
        http = std::make_unique<testing::BridgeHttp>(*state, routes, scheduler);
        settle();
    }
    ShowTimelineStore& store() { return state->showTimelineStore(); }
    // Output frames with the compositor's merge in each (its own timer runs on real time).
    void play(double seconds) {
        // Frames at 44 per second, rounded to the nearest whole one: 0.7 s is 30.8, so 31 frames,
        // or about 0.705 s on the manual clock.
        const int frames = int(seconds * 44.0 + 0.5);
        for (int i = 0; i < frames; ++i) {
            // Queued work runs first, then the clock moves, then the compositor merges, and the
            // engine ticks last so that its output holds this frame's merge.
            QCoreApplication::processEvents();
            scheduler->advance(1.0 / 44.0);
            state->playbackCompositor().tick();
            engine().tick();
        }
    }
    ShowRunner& runner() { return state->showRunner(); }
    // Posts and expects status 200. It uses EXPECT because ASSERT cannot be used in a function
    // that returns a value, so a failed call still hands its body back. The body is cut to 200
    // characters in the message because some tests send very long lists.
    Json ok(const std::string& path, const Json& body = Json::object()) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << dumpJson(body).substr(0, 200) << " " << dumpJson(reply.body);
        return reply.body;
    }
    // Compares the whole reply, so an extra field fails as surely as a wrong message.
    void refused(const std::string& path, const Json& body, const std::string& error, int status = 400) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, status) << path << " " << dumpJson(body).substr(0, 200);
        EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", error}})) << path << " " << dumpJson(body).substr(0, 200);
    }
    // Reads the state through the route rather than from the store, so the tests see what a client
    // sees.
    Json timeline() { return http->get("/state/timeline").body; }
    std::string addTrack(const Json& body = Json::object()) { return ok("/timeline/addTrack", body)["trackId"]; }
    // Keys in `extra` are merged last and replace the four basic ones if they share a name.
    std::string addClip(const std::string& track, const std::string& program, std::int64_t start,
                        std::int64_t duration, const Json& extra = Json::object()) {
        Json body{{"trackId", track}, {"sceneConfigId", program}, {"startMs", start}, {"durationMs", duration}};
        body.update(extra);
        return ok("/timeline/addClip", body)["clipId"];
    }
    // Looks through all tracks and returns a copy, or a null Json if no clip has the id. The match
    // is exact, so the id must be in the upper case the state uses.
    Json clip(const std::string& id) {
        // The reply needs a name of its own: looping over timeline()["tracks"] directly would walk
        // part of a temporary that, before C++23, is destroyed before the loop body runs.
        const Json current = timeline();
        for (const Json& track : current["tracks"])
            for (const Json& c : track["clips"])
                if (c["id"] == id)
                    return c;
        return Json();
    }

    // Members are destroyed in reverse order, so the server goes first, then the routes, then the
    // services, and whatever the base class holds after them.
    MCPBridgeServices services;
    MCPRouteTable routes;
    std::unique_ptr<testing::BridgeHttp> http;
};

// Makes three tracks, checks that a table of bad edits leaves the timeline as it was, then makes
// the same kinds of edit with good input.
TEST_F(TimelineRoutes, TrackEditsCheckTheTrackAndTheFixturesFirst) {
    start();
    const Json first = ok("/timeline/addTrack");
    const std::string a = first["trackId"];
    EXPECT_EQ(first["trackCount"], 1);
    // Parsing the id and writing it again gives the same text, so the reply already has the
    // canonical form.
    EXPECT_EQ(a, MCPBridgeParams::uuidText(QUuid::fromString(QString::fromStdString(a))));
    // An empty name counts as given and is kept, and a repeated fixture is stored twice, as sent.
    EXPECT_EQ(ok("/timeline/addTrack", {{"name", ""}, {"fixtureIds", {"par1", "par1"}}})["trackCount"], 2);
    // Values of the wrong type count as absent: the name 7 becomes the default and the string
    // "par2" becomes an empty list. The default number follows the track's position, so this is
    // "Track 3" although the second track has no default name.
    const std::string c = addTrack({{"name", 7}, {"fixtureIds", "par2"}});
    Json tracks = timeline()["tracks"];
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0]["name"], "Track 1");
    EXPECT_EQ(tracks[1]["name"], "");
    EXPECT_EQ(tracks[1]["fixtureIds"], (Json{"par1", "par1"}));
    EXPECT_EQ(tracks[2]["name"], "Track 3");
    EXPECT_EQ(tracks[2]["fixtureIds"], Json::array());

    // One entry over the limit of 10000, all of them a patched fixture, so the length is the one
    // thing that can be refused.
    const std::vector<std::string> many(10001, "par1");
    // Well formed but in no document, and with letters in it, so that lower() gives a different
    // spelling.
    const std::string unknown = "0F0E0D0C-0B0A-4909-8807-060504030201";
    struct Case {
        std::string path;
        Json body;
        std::string error;
    };
    // An absent id, a malformed one and an unknown one get different messages. Braces are refused
    // even around an existing id, although QUuid itself would parse them, and the message repeats
    // the id in the spelling that was sent.
    const std::vector<Case> cases = {
        {"/timeline/addTrack", {{"fixtureIds", {"par1", "ghost"}}}, "Fixture not found: ghost"},
        {"/timeline/addTrack", {{"fixtureIds", many}}, "Missing or invalid 'fixtureIds': at most 10000 entries"},
        {"/timeline/setTrackFixtures", {{"fixtureIds", {"par1"}}}, "Missing or invalid 'trackId'"},
        {"/timeline/setTrackFixtures", {{"trackId", "../x"}}, "Invalid trackId: ../x"},
        {"/timeline/setTrackFixtures", {{"trackId", "{" + a + "}"}}, "Invalid trackId: {" + a + "}"},
        {"/timeline/setTrackFixtures", {{"trackId", unknown}}, "Track not found: " + unknown},
        {"/timeline/setTrackFixtures", {{"trackId", lower(unknown)}}, "Track not found: " + lower(unknown)},
        {"/timeline/setTrackFixtures", {{"trackId", a}, {"fixtureIds", {"par2", "ghost"}}}, "Fixture not found: ghost"},
        {"/timeline/renameTrack", {{"trackId", a}}, "Missing or invalid 'name'"},
        {"/timeline/renameTrack", {{"name", "x"}, {"trackId", 5}}, "Missing or invalid 'trackId'"},
        {"/timeline/setTrackMuted", {{"trackId", "a/b"}}, "Invalid trackId: a/b"},
        {"/timeline/removeTrack", {{"trackId", unknown}}, "Track not found: " + unknown},
    };
    const Json before = timeline();
    for (const auto& k : cases)
        refused(k.path, k.body, k.error);
    EXPECT_EQ(timeline(), before);

    // Lower case is accepted; replies give the id in upper case.
    EXPECT_EQ(ok("/timeline/setTrackFixtures", {{"trackId", lower(a)}, {"fixtureIds", {"par2", "par1"}}}),
              (Json{{"ok", true}, {"trackId", a}, {"fixtureCount", 2}}));
    // The spaces around the name are kept, not trimmed.
    EXPECT_EQ(ok("/timeline/renameTrack", {{"trackId", lower(a)}, {"name", " Wash "}}),
              (Json{{"ok", true}, {"trackId", a}, {"name", " Wash "}}));
    EXPECT_EQ(ok("/timeline/setTrackMuted", {{"trackId", a}, {"muted", true}})["muted"], true);
    // By now the first track is muted and holds par2 and par1, the second holds par1 twice, and
    // the third is empty. So par1 is in two tracks and conflicts, while par2 is in one and does
    // not.
    tracks = timeline()["tracks"];
    EXPECT_EQ(tracks[0]["name"], " Wash ");
    EXPECT_EQ(tracks[0]["isMuted"], true);
    // Muted tracks count for conflicts; each track counts a fixture once.
    EXPECT_EQ(timeline()["conflictingFixtureIds"], (Json{"par1"}));
    // The number 1 is not a boolean, so it reads as false and unmutes the track.
    EXPECT_EQ(ok("/timeline/setTrackMuted", {{"trackId", a}, {"muted", 1}})["muted"], false);
    // Leaving out 'fixtureIds' empties the list. The second track still holds par1 twice, but that
    // is one track, so the conflict ends.
    EXPECT_EQ(ok("/timeline/setTrackFixtures", {{"trackId", a}}), (Json{{"ok", true}, {"trackId", a}, {"fixtureCount", 0}}));
    EXPECT_EQ(timeline()["tracks"][0]["fixtureIds"], Json::array());
    EXPECT_EQ(timeline()["conflictingFixtureIds"], Json::array());
    EXPECT_EQ(ok("/timeline/removeTrack", {{"trackId", lower(c)}}), (Json{{"ok", true}, {"removed", c}}));
    EXPECT_EQ(timeline()["tracks"].size(), 2u);
    // The refused edits above leave no error behind in the state, unlike an edit without a show.
    EXPECT_FALSE(timeline().contains("lastError"));
}

TEST_F(TimelineRoutes, ClipTimesAreCheckedInOrderAndBounded) {
    start();
    const std::string track = addTrack({{"fixtureIds", {"par1"}}});
    const Json base{{"trackId", track}, {"sceneConfigId", "red"}, {"startMs", 0}, {"durationMs", 1000}};
    // Builds a request from the valid base: a null value removes its key and another value
    // replaces it, so a case lists just what differs.
    auto with = [&](const Json& change) {
        Json body = base;
        for (const auto& [key, value] : change.items())
            if (value.is_null())
                body.erase(key);
            else
                body[key] = value;
        return body;
    };
    // 2^62 fits a 64-bit integer but lies far outside the 32-bit range that clip times are held
    // to.
    const std::int64_t huge = std::int64_t(1) << 62;
    struct Case {
        Json change;
        std::string error;
    };
    // Cases with two faults show the order of the checks, since the reply names the first one
    // found. 2147483648 is one above the largest time accepted. A hugely negative duration is
    // reported for its sign, not as invalid.
    const std::vector<Case> cases = {
        {{{"trackId", nullptr}, {"sceneConfigId", "nope"}}, "Missing or invalid 'trackId'"},
        {{{"sceneConfigId", nullptr}}, "Missing or invalid 'sceneConfigId'"},
        // The program before the times, and the times before their sign.
        {{{"sceneConfigId", "nope"}, {"durationMs", 0}}, "Scene not found: nope"},
        {{{"startMs", nullptr}, {"durationMs", 0}}, "Missing or invalid 'startMs'"},
        {{{"startMs", huge}}, "Missing or invalid 'startMs'"},
        {{{"startMs", 2147483648LL}}, "Missing or invalid 'startMs'"},
        {{{"durationMs", 2.5}}, "Missing or invalid 'durationMs'"},
        {{{"durationMs", huge}}, "Missing or invalid 'durationMs'"},
        {{{"durationMs", 0}}, "durationMs must be > 0"},
        {{{"durationMs", -huge}}, "durationMs must be > 0"},
    };
    const Json before = timeline();
    for (const auto& k : cases)
        refused("/timeline/addClip", with(k.change), k.error);
    EXPECT_EQ(timeline(), before);

    // The largest duration is accepted. The negative start and fade-in are raised to 0, the
    // oversized fade-out counts as absent and becomes 0, and the colour text is stored unchecked.
    const Json added = ok("/timeline/addClip", with({{"startMs", -500}, {"durationMs", 2147483647LL}, {"fadeInMs", -3},
                                                    {"fadeOutMs", huge}, {"colorHex", "not a colour"}}));
    const std::string id = added["clipId"];
    EXPECT_EQ(added["trackId"], track);
    EXPECT_EQ(clip(id), (Json{{"id", id}, {"kind", "scene"}, {"sceneConfigId", "red"}, {"startMs", 0},
                              {"durationMs", 2147483647LL}, {"fadeInMs", 0}, {"fadeOutMs", 0},
                              {"colorHex", "not a colour"}}));
    // The length of the timeline is where its last clip ends, here 0 + 2147483647.
    EXPECT_EQ(timeline()["durationMs"], 2147483647LL);
    // A fractional fade is cut down rather than refused or rounded, so 250.9 becomes 250; a
    // fractional duration was refused above.
    const std::string second = addClip(track, "blue", 1000, 500, {{"fadeInMs", 250.9}});
    EXPECT_EQ(clip(second)["fadeInMs"], 250);
    EXPECT_EQ(clip(second)["colorHex"], "#4A90D9");

    // updateClip raises the duration to 1 and the start to 0, leaves what is absent, and counts
    // times beyond 24.8 days as absent; it echoes the id as sent.
    EXPECT_EQ(ok("/timeline/updateClip", {{"clipId", lower(second)}, {"durationMs", 0}, {"startMs", -20}}),
              (Json{{"ok", true}, {"clipId", lower(second)}}));
    settle();
    // The same duration of 0 that addClip refuses is raised to 1 here.
    EXPECT_EQ(clip(second)["durationMs"], 1);
    EXPECT_EQ(clip(second)["startMs"], 0);
    // Only the fade-out is usable: the start is out of range and the fade-in is a string, so the
    // start stays 0 and the fade-in stays 250.
    ok("/timeline/updateClip", {{"clipId", second}, {"fadeOutMs", 40}, {"startMs", huge}, {"fadeInMs", "9"}});
    settle();
    EXPECT_EQ(clip(second), (Json{{"id", second}, {"kind", "scene"}, {"sceneConfigId", "blue"}, {"startMs", 0},
                                  {"durationMs", 1}, {"fadeInMs", 250}, {"fadeOutMs", 40}, {"colorHex", "#4A90D9"}}));
    const std::string unknown = "0F0E0D0C-0B0A-4909-8807-060504030201";
    // An unknown but well-formed clip id gets an ok reply and changes nothing, whereas an unknown
    // track id is refused.
    const Json kept = timeline();
    ok("/timeline/updateClip", {{"clipId", unknown}, {"durationMs", 5}});
    EXPECT_EQ(ok("/timeline/removeClip", {{"clipId", lower(unknown)}}), (Json{{"ok", true}, {"removed", lower(unknown)}}));
    settle();
    EXPECT_EQ(timeline(), kept);
    for (const std::string path : {"/timeline/updateClip", "/timeline/removeClip"}) {
        refused(path, Json::object(), "Missing or invalid 'clipId'");
        refused(path, {{"clipId", "{" + second + "}"}}, "Invalid clipId: {" + second + "}");
        refused(path, {{"clipId", "../x"}}, "Invalid clipId: ../x");
    }
    EXPECT_EQ(ok("/timeline/removeClip", {{"clipId", lower(second)}}), (Json{{"ok", true}, {"removed", lower(second)}}));
    EXPECT_TRUE(clip(second).is_null());
}

TEST_F(TimelineRoutes, WithoutAShowEditsAreRefusedAndNothingIsAdded) {
    start(false);
    refused("/timeline/addTrack", {{"name", "A"}}, ShowTimelineStore::noShowMessage);
    refused("/timeline/clear", Json::object(), ShowTimelineStore::noShowMessage);
    refused("/timeline/updateClip", {{"clipId", "0F0E0D0C-0B0A-4909-8807-060504030201"}}, ShowTimelineStore::noShowMessage);
    // These bodies lack fields such as 'sceneConfigId' and name a track that does not exist, yet
    // the reply is about the show, so that check comes before those.
    for (const std::string path : {"/timeline/addClip", "/timeline/renameTrack", "/timeline/removeTrack", "/timeline/setTrackMuted"})
        refused(path, {{"trackId", "0F0E0D0C-0B0A-4909-8807-060504030201"}, {"name", "B"}}, ShowTimelineStore::noShowMessage);
    const Json state = timeline();
    EXPECT_EQ(state["tracks"], Json::array());
    // The message also stays in the state, where a client that missed the reply can read it.
    EXPECT_EQ(state["lastError"], ShowTimelineStore::noShowMessage);
}

// Two connections add a track each before the first write is done: each reply names its own.
TEST_F(TimelineRoutes, AddTrackNamesTheTrackItMadeWhileAnotherIsAdded) {
    start();
    // Writes the request by hand because BridgeHttp's post returns the reply and so cannot leave
    // two requests open at once. Content-Length is the size of the body in bytes.
    auto requestText = [](const std::string& name) {
        const std::string body = dumpJson(Json{{"name", name}});
        return "POST /timeline/addTrack HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: routes-secret\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    testing::RawClient first(http->port());
    testing::RawClient second(http->port());
    // Both requests are sent before either reply is read. The sleep that follows runs no events on
    // this thread, so neither can be handled in the meantime.
    ASSERT_TRUE(first.send(requestText("first")));
    ASSERT_TRUE(second.send(requestText("second")));
    // Both requests reach the main thread's queue before the first write can end.
    QThread::msleep(100);
    ASSERT_TRUE(first.readUntilClosed());
    ASSERT_TRUE(second.readUntilClosed());
    const Json a = parseJson(first.body());
    const Json b = parseJson(second.body());
    ASSERT_EQ(a["ok"], true) << first.body();
    ASSERT_EQ(b["ok"], true) << second.body();
    EXPECT_NE(a["trackId"], b["trackId"]);
    // Looks names up by id, so the test does not depend on which request was handled first.
    std::map<std::string, std::string> names;
    const Json current = timeline();
    for (const Json& track : current["tracks"])
        names[track["id"]] = track["name"];
    EXPECT_EQ(names[a["trackId"]], "first");
    EXPECT_EQ(names[b["trackId"]], "second");
}

// Red fades in over the first of its two seconds on par1, and blue follows on par2 from 2000 ms,
// so the handover shows on two separate channels.
TEST_F(TimelineRoutes, TransportPlaysClipsOnTheEngineAndClearStopsIt) {
    start();
    const std::string reds = addTrack({{"fixtureIds", {"par1"}}});
    const std::string blues = addTrack({{"fixtureIds", {"par2"}}});
    addClip(reds, "red", 0, 2000, {{"fadeInMs", 1000}});
    addClip(blues, "blue", 2000, 2000);

    EXPECT_EQ(ok("/timeline/play"), (Json{{"ok", true}, {"isPlaying", true}, {"positionMs", 0}}));
    play(0.5);
    // Halfway through the one-second fade the red should be near 127; the wide bounds leave room
    // for the exact frame and curve.
    EXPECT_GT(sent(2), 80);
    EXPECT_LT(sent(2), 180);
    play(1.0);
    // At 1.5 s the fade is over and the clip has half a second left.
    EXPECT_EQ(sent(2), 255);
    const Json playing = timeline();
    EXPECT_EQ(playing["isPlaying"], true);
    EXPECT_EQ(playing["hasActiveLayers"], true);
    play(0.7);  // past the boundary: red ends, blue starts
    EXPECT_EQ(sent(2), 0);
    EXPECT_EQ(sent(11), 255);

    // The position is compared with the one in the pause reply, so the test needs no exact figure
    // for where it stopped.
    const Json paused = ok("/timeline/pause");
    EXPECT_EQ(paused["isPaused"], true);
    play(0.5);
    EXPECT_EQ(timeline()["positionMs"], paused["positionMs"]);
    EXPECT_EQ(ok("/timeline/seek", {{"ms", 1500}}), (Json{{"ok", true}, {"positionMs", 1500}}));
    // Seeking is held within the timeline: below 0 it goes to 0, above the end to the end. The
    // clips end at 4000 ms, so the 60000 seen next is a minimum length, the same as for an empty
    // timeline.
    EXPECT_EQ(ok("/timeline/seek", {{"ms", -5}})["positionMs"], 0);
    EXPECT_EQ(ok("/timeline/seek", {{"ms", INT64_MAX}})["positionMs"], 60000);
    refused("/timeline/seek", {{"ms", 2.5}}, "Missing or invalid 'ms'");
    EXPECT_EQ(ok("/timeline/stop"), (Json{{"ok", true}, {"isPlaying", false}}));
    EXPECT_EQ(timeline()["positionMs"], 0);

    // A muted track plays nothing.
    ok("/timeline/setTrackMuted", {{"trackId", reds}, {"muted", true}});
    ok("/timeline/play");
    // Long enough for the red fade to have ended, so without the mute this channel would be at
    // 255.
    play(1.2);
    EXPECT_EQ(sent(2), 0);
    // A scene program takes over from the timeline.
    ok("/scenes/activate", {{"id", "blue"}});
    EXPECT_FALSE(runner().isPlaying());
    EXPECT_EQ(timeline()["isPlaying"], false);

    ok("/timeline/play");
    // Makes sure the timeline is playing, or the stop that clear brings would prove nothing.
    ASSERT_TRUE(runner().isPlaying());
    EXPECT_EQ(ok("/timeline/clear"), (Json{{"ok", true}}));
    const Json cleared = timeline();
    // Compares the whole state: the tracks are gone, the position is back at 0, and the length is
    // 60000 again.
    EXPECT_EQ(cleared, (Json{{"ok", true}, {"schemaVersion", 1}, {"tracks", Json::array()}, {"durationMs", 60000},
                             {"snapGridMs", 250}, {"isPlaying", false}, {"isPaused", false}, {"positionMs", 0},
                             {"hasActiveLayers", false}, {"conflictingFixtureIds", Json::array()}}));
}

}  // namespace mcp_timeline_routes_test
}  // namespace velumbra
