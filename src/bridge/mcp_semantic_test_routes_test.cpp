// The semantic-test routes over a real bridge server and a real application state, with
// synthetic profiles in the library's cache: what each request writes to the engine, what it
// reports of pan and tilt, and what it refuses.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_app_state_services.h"
#include "bridge/mcp_bridge_test_support.h"
#include "fixtures/library/fixture_manager.h"
#include "platform/app_paths.h"
#include "stage/visualization/visualization_engine.h"
#include "state/app_state_stage.h"
#include "state/selection_manager.h"
#include "state/semantic_test_state.h"
#include "state/testing/rig_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <tuple>

namespace velumbra {
namespace mcp_semantic_test_routes_test {

// The refusal shared by runPreset, setPosition and generateSequence. applySequenceStep answers
// with the shorter "No fixture selected." instead, so the two texts are not interchangeable.
constexpr const char* kLong = "No fixture selected. Call /semantic-test/selectProfile first.";

// A library document: modes in order (the first the default), channels by machine name, which
// gives the type, the semantic name and, for "head<N>...", the head.
Json richProfile(const std::string& id, const std::string& name, const std::string& category,
                 std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> modes) {
    Json out{{"id", id}, {"name", name}, {"manufacturer", "Testworks"}, {"category", category}};
    Json modeMap = Json::object();
    int order = 0;
    for (const auto& [modeId, label, channels] : modes) {
        Json list = Json::array();
        // The index is the channel's offset from the fixture's start address, counted from 0, and
        // the machine name doubles as the label.
        for (std::size_t i = 0; i < channels.size(); ++i)
            list.push_back(Json{{"index", i}, {"name", channels[i]}, {"label", channels[i]}, {"defaultValue", 0}});
        // The leading number makes keys such as 0-full and 1-basic, so that keys sorted as text
        // keep the order given; without it basic would come before full. This holds for up to ten
        // modes, because 10- sorts before 2-.
        modeMap[std::to_string(order++) + "-" + modeId] =
            Json{{"id", modeId}, {"label", label}, {"channelCount", channels.size()}, {"channels", std::move(list)}};
    }
    out["modes"] = std::move(modeMap);
    return out;
}

// Each profile is there for a different case: fine channels, explicit ranges and two modes; a
// plain moving head with no ranges; a head without tilt; and a two-head laser. The tests rely on
// the channel order given here when they index into the footprint.
std::vector<Json> syntheticProfiles() {
    std::vector<Json> out;
    // Fine channels and ranges; two modes.
    Json spot = richProfile("t-spot", "Spot Fine", "movingHead",
                            {{"full", "Full", {"pan", "panFine", "tilt", "tiltFine", "dimmer", "red", "green", "blue"}},
                             {"basic", "Basic", {"pan", "tilt", "dimmer"}}});
    // Only this profile states its ranges. The pan and tilt test expects 360 and 180 for it, and
    // 540 and 270 for t-beam, which states none.
    spot["panRange"] = 360;
    spot["tiltRange"] = 180;
    out.push_back(spot);
    out.push_back(richProfile("t-beam", "Beam Plain", "movingHead", {{"std", "Standard", {"pan", "tilt", "dimmer"}}}));
    out.push_back(richProfile("t-pan", "Pan Only", "movingHead", {{"std", "Standard", {"pan", "dimmer"}}}));
    out.push_back(richProfile("t-laser", "Laser Duo", "laser",
                              {{"std", "Standard",
                                {"head1Red", "head1Green", "head1Blue", "head2Red", "head2Green", "head2Blue", "dimmer"}}}));
    return out;
}

// Puts a real HTTP server in front of a full state, so requests pass through the whole path to the
// engine. The base class supplies the state, the engine access and the scheduler.
class SemanticTestRoutes : public testing::RigFixture {
protected:
    SemanticTestRoutes() {
        // The cache files are all written before makeState(), so that the library finds the
        // profiles when the state is built. EXPECT is used because the ASSERT macros return from
        // the function, which a constructor does not allow.
        const QString cache = AppPaths::appSubfolder(QStringLiteral("FixtureProfileCache"));
        QDir().mkpath(cache);
        QFile marker(cache + QStringLiteral("/.schemaVersion"));
        EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
        // Closed by hand, since the object lives until the end of the constructor and the bytes
        // have to be on disk before the state is made. The profile files below close at the end of
        // each pass of the loop.
        marker.write("1");
        marker.close();
        for (const auto& profile : syntheticProfiles()) {
            QFile file(cache + QStringLiteral("/%1.json").arg(QString::fromStdString(profile["id"].get<std::string>())));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(profile.dump()));
        }
        makeState();
        MCPBridgeHandlers::registerSemanticTestHandlers(routes);
        // Fills services from the state, so it can run only once makeState() has built one.
        MCPBridgeHandlers::useAppState(services, *state);
        MCPBridgeHandlers::registerRouteFileHandlers(routes, services);
        // Comes last, when the routes are complete and the state exists.
        http = std::make_unique<testing::BridgeHttp>(*state, routes, scheduler);
    }

    // Posts and expects success both in the status and in the "ok" field, then returns the body
    // for closer checks. A failure is recorded but does not stop the test, so the caller may go on
    // with an error reply.
    Json ok(const std::string& path, const Json& body = Json::object()) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << dumpJson(body) << " " << dumpJson(reply.body);
        EXPECT_EQ(reply.body.value("ok", false), true) << path;
        return reply.body;
    }
    // Compares the whole body, so a refusal that carries an extra field fails as well.
    void refused(const std::string& path, const Json& body, const std::string& error) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, 400) << path << " " << dumpJson(body);
        EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", error}})) << path << " " << dumpJson(body);
    }
    Json stateReply() {
        const auto reply = http->request("GET", "/state/semantic-test");
        EXPECT_EQ(reply.status, 200);
        return reply.body;
    }
    // The live test state behind the routes, for checking or changing what the replies do not
    // show.
    SemanticTestState& test() { return state->stage().semanticTestState(); }
    // Needs a chosen profile, because it dereferences the virtual fixture. It is asked anew each
    // time since the address changes with the footprint: 505 for eight channels, 511 for two.
    std::int64_t start() { return test().virtualFixture()->dmxAddress(); }
    // The bytes of the virtual fixture's footprint, as the engine holds them.
    std::vector<int> footprint(int count) {
        std::vector<int> bytes;
        for (int i = 0; i < count; ++i)
            bytes.push_back(channel(int(start() + i)));
        return bytes;
    }

    // Declared ahead of http so that the server is destroyed first, while the routes and the
    // services it answers from still exist.
    MCPBridgeServices services;
    MCPRouteTable routes;
    std::unique_ptr<testing::BridgeHttp> http;
};

TEST_F(SemanticTestRoutes, NothingRunsBeforeAProfileIsChosen) {
    // Kept for the list checks at the end of the test, so these look at the list as it was before
    // any request was refused.
    const Json idle = stateReply();
    EXPECT_EQ(idle["isActive"], false);
    // The two ids are present and null when idle, while the position is left out altogether. A
    // client has to treat the two cases differently.
    EXPECT_TRUE(idle["selectedProfileId"].is_null());
    EXPECT_TRUE(idle["selectedModeId"].is_null());
    EXPECT_FALSE(idle.contains("position"));
    refused("/semantic-test/runPreset", {{"colorName", "red"}}, kLong);
    refused("/semantic-test/setPosition", {{"x", 0.1}}, kLong);
    refused("/semantic-test/generateSequence", Json::object(), kLong);  // before the missing "preset"
    refused("/semantic-test/applySequenceStep", {{"stepIndex", 0}}, "No fixture selected.");
    // A number is the wrong kind and reads as missing. Text that names no profile, even empty
    // text, is a failed lookup that repeats the id in its message.
    refused("/semantic-test/selectProfile", {{"profileId", 5}}, "Missing or invalid 'profileId'");
    refused("/semantic-test/selectProfile", {{"profileId", "../x"}}, "Profile not found: ../x");
    refused("/semantic-test/selectProfile", {{"profileId", ""}}, "Profile not found: ");
    // None of the refusals above started a test or opened a section.
    EXPECT_EQ(stateReply()["isActive"], false);
    EXPECT_FALSE(state->selectionManager().activeSection());

    // Summaries: by name in code-point order, modes as stored, the capabilities.
    const Json& profiles = idle["availableProfiles"];
    // A lower bound, so the library may list more than the four profiles written by the
    // constructor.
    ASSERT_GE(profiles.size(), 4u);
    // std::string compares bytes, which for UTF-8 gives the same order as comparing code points.
    for (std::size_t i = 1; i < profiles.size(); ++i)
        EXPECT_LE(profiles[i - 1]["name"].get<std::string>(), profiles[i]["name"].get<std::string>());
    for (const Json& summary : profiles) {
        if (summary["id"] == "t-spot") {
            EXPECT_EQ(summary["modes"], Json::parse(R"([{"id":"full","name":"Full","channelCount":8},
                                                      {"id":"basic","name":"Basic","channelCount":3}])"));
            EXPECT_EQ(summary["hasMotion"], true);
            EXPECT_EQ(summary["hasColor"], true);
            EXPECT_EQ(summary["manufacturer"], "Testworks");
            // A field the profile does not state is left out of the summary, not sent as null.
            EXPECT_FALSE(summary.contains("bodyPanAxis"));
        }
        if (summary["id"] == "t-pan") {
            EXPECT_EQ(summary["hasColor"], false);
        }
    }
}

TEST_F(SemanticTestRoutes, SelectProfilePlacesTheTestFixtureAndOpensTheSection) {
    // No mode is named in the request, so the first one, full, is taken. The reply also shows the
    // default place: the middle of the stage, overhead, at height 3.
    const Json chosen = ok("/semantic-test/selectProfile", {{"profileId", "t-spot"}});
    EXPECT_EQ(chosen, Json::parse(R"({"ok":true,"profileId":"t-spot","profileName":"Spot Fine","selectedModeId":"full",
                                      "position":{"x":0.5,"y":0.5,"height":3.0,"isOverhead":true}})"));
    EXPECT_EQ(start(), 505);  // the highest free start for eight channels
    const Json active = stateReply();
    EXPECT_EQ(active["isActive"], true);
    EXPECT_EQ(active["selectedProfileId"], "t-spot");
    EXPECT_EQ(active["position"]["height"], 3.0);
    EXPECT_EQ(state->selectionManager().activeSection(), SidebarSection::semanticTest);

    // A second choice keeps the list open beside the new profile's detail.
    EXPECT_EQ(ok("/semantic-test/selectProfile", {{"profileId", "t-pan"}})["selectedModeId"], "std");
    EXPECT_EQ(state->selectionManager().activeSection(), SidebarSection::semanticTest);
    EXPECT_EQ(state->selectionManager().activeLevelTwo(), LevelTwoContent::semanticTestDetail("t-pan"));
    // Two channels fit at 512 - 2 + 1 = 511. The first choice held 505 to 512, so its channels no
    // longer count as taken once it is replaced.
    EXPECT_EQ(start(), 511);
    // Chosen again while another section is open, it opens the Test section once more.
    state->selectionManager().toggleSection(SidebarSection::cues);
    ok("/semantic-test/selectProfile", {{"profileId", "t-pan"}});
    EXPECT_EQ(state->selectionManager().activeSection(), SidebarSection::semanticTest);
    EXPECT_EQ(state->selectionManager().activeLevelTwo(), LevelTwoContent::semanticTestDetail("t-pan"));
}

TEST_F(SemanticTestRoutes, TheVisualisationKeepsTheTestFixtureAloneUntilTheTestEnds) {
    // A real fixture is patched and shown first, so that there is something for the test fixture
    // to displace.
    patch("par", 1);
    state->refreshFixtures();
    ok("/semantic-test/selectProfile", {{"profileId", "t-beam"}});
    // Reads the engine's list anew on each call, so that one lambda serves before, during and
    // after the test.
    const auto visualised = [this] {
        std::vector<std::string> ids;
        for (const auto& fixture : state->visualizationEngine().fixtures())
            ids.push_back(fixture.id);
        return ids;
    };
    EXPECT_EQ(visualised(), std::vector<std::string>{SemanticTestState::virtualFixtureId});
    // A fixture patched mid-test does not replace the test fixture.
    state->addFixture("Late", testing::kPar, 20, std::nullopt, std::nullopt, 1);
    // This refresh would normally push the patched fixtures to the visualisation; during a test it
    // has to leave the list alone.
    state->refreshFixtures();
    EXPECT_EQ(visualised(), std::vector<std::string>{SemanticTestState::virtualFixtureId});
    ok("/semantic-test/deactivate");
    // Two again: the fixture patched at the start and the one added during the test, which was
    // held back and not lost.
    EXPECT_EQ(visualised().size(), 2u);
}

TEST_F(SemanticTestRoutes, RunPresetWritesColoursAndReportsWhatItWrote) {
    ok("/semantic-test/selectProfile", {{"profileId", "t-spot"}});
    // Paints the footprint with a value no run below expects, so the zeros that follow must have
    // been written by the request.
    for (int i = 0; i < 8; ++i)
        engine().setChannel(int(start() + i), 99, 0);

    // Nothing asked: the footprint is dark and nothing is reported.
    const Json empty = ok("/semantic-test/runPreset");
    // The bytes set to zero are not reported: dmxValues lists what the run asked for, not
    // everything it cleared.
    EXPECT_EQ(empty["dmxValues"], Json::array());
    EXPECT_EQ(empty["channelCount"], 0);
    EXPECT_FALSE(empty.contains("panTilt"));
    EXPECT_EQ(footprint(8), std::vector<int>(8, 0));

    struct Case {
        Json body;
        std::vector<int> rgb;  // red, green, blue channels; empty: no colour written
    };
    // A colour name is matched without regard to case, an unknown name gives white, and a name
    // beats r, g and b. A name that is not text is ignored. Numbers are clamped, so 300 becomes
    // 255 and -5 becomes 0. All three have to be present and whole: a missing b or an r of 12.5
    // drops the colour entirely.
    const std::vector<Case> cases{
        {{{"colorName", "Warm WHITE"}}, {255, 244, 229}},
        {{{"colorName", "no such colour"}}, {255, 255, 255}},
        {{{"colorName", 7}, {"r", 1}, {"g", 2}, {"b", 3}}, {1, 2, 3}},
        {{{"colorName", "red"}, {"r", 1}, {"g", 2}, {"b", 3}}, {255, 0, 0}},
        {{{"r", 300}, {"g", -5}, {"b", 10}}, {255, 0, 10}},
        {{{"r", 300}, {"g", -5}}, {}},
        {{{"r", 12.5}, {"g", 1}, {"b", 1}}, {}},
    };
    for (const auto& c : cases) {
        const Json reply = ok("/semantic-test/runPreset", c.body);
        const auto bytes = footprint(8);
        // The first of these cases follows one that wrote 255, 0, 10, so finding zeros also shows
        // that a run starts from a dark footprint and does not build on the run before.
        if (c.rgb.empty()) {
            EXPECT_EQ(std::vector<int>(bytes.begin() + 5, bytes.end()), (std::vector<int>{0, 0, 0})) << dumpJson(c.body);
            continue;
        }
        // In the full mode red, green and blue sit at offsets 5, 6 and 7, after pan, panFine,
        // tilt, tiltFine and dimmer.
        EXPECT_EQ(std::vector<int>(bytes.begin() + 5, bytes.end()), c.rgb) << dumpJson(c.body);
        // Every written byte is reported, by channel, with the channel's name.
        const Json& written = reply["dmxValues"];
        // channelCount is the number of reported entries, not the eight channels of the mode.
        EXPECT_EQ(reply["channelCount"], written.size());
        // A reported channel is an offset from the fixture's start, counted from 0, so it indexes
        // the footprint directly; at() throws if it falls outside.
        for (const Json& entry : written)
            EXPECT_EQ(entry["value"], bytes.at(entry["channel"].get<std::size_t>())) << dumpJson(entry);
        ASSERT_FALSE(written.empty());
        // Strictly rising, so no channel is reported twice.
        for (std::size_t i = 1; i < written.size(); ++i)
            EXPECT_LT(written[i - 1]["channel"], written[i]["channel"]);
        EXPECT_FALSE(reply.contains("panTilt"));
    }
    const Json red = ok("/semantic-test/runPreset", {{"r", 255}, {"g", 0}, {"b", 0}, {"intensity", 1}});
    const Json& list = red["dmxValues"];
    // Searched for and not compared as a whole list, because the intensity asked for may add
    // entries of its own.
    EXPECT_NE(std::find(list.begin(), list.end(), Json{{"channel", 5}, {"name", "red"}, {"value", 255}}), list.end())
        << dumpJson(list);
    // The stored run keeps the intensity as given.
    ok("/semantic-test/runPreset", {{"intensity", 2.5}});
    // 2.5 is stored without clamping and is exact as a float, so plain equality is enough.
    EXPECT_EQ(test().lastRunSlotValues().intensity, 2.5f);
    ok("/semantic-test/runPreset", {{"intensity", 1e39}});
    // 1e39 does not fit a float, so the intensity counts as not given; the request itself still
    // succeeds.
    EXPECT_FALSE(test().lastRunSlotValues().intensity);
}

TEST_F(SemanticTestRoutes, PanTiltFollowsTheResolvedBytesAndTheRanges) {
    struct Case {
        const char* profile;
        double panRange, tiltRange;
        bool fine;
    };
    // The second profile states no ranges, so its 540 and 270 check the values used in their
    // place.
    for (const Case c : {Case{"t-spot", 360, 180, true}, Case{"t-beam", 540, 270, false}}) {
        ok("/semantic-test/selectProfile", {{"profileId", c.profile}});
        // One coordinate alone is no aim.
        EXPECT_FALSE(ok("/semantic-test/runPreset", {{"aimX", 0.1}}).contains("panTilt"));
        const Json aimed = ok("/semantic-test/runPreset", {{"aimX", 0.1}, {"aimY", 0.9}, {"aimHeight", 1}});
        ASSERT_TRUE(aimed.contains("panTilt")) << c.profile;
        // With fine channels the order is pan, panFine, tilt, tiltFine; without them it is pan,
        // tilt. This decides which byte holds the tilt.
        const auto bytes = footprint(c.fine ? 4 : 2);
        // A fine byte counts in 256ths of a coarse step, so coarse 100 with fine 128 is 100.5.
        const double pan = bytes[0] + (c.fine ? bytes[1] / 256.0 : 0);
        const double tilt = (c.fine ? bytes[2] + bytes[3] / 256.0 : bytes[1]);
        const Json& report = aimed["panTilt"];
        // The expected figures are worked out from the bytes in the engine, not from the aim, so
        // the report has to agree with what was really written, rounding included.
        EXPECT_DOUBLE_EQ(report["panNormalized"].get<double>(), pan / 255) << c.profile;
        EXPECT_DOUBLE_EQ(report["tiltNormalized"].get<double>(), tilt / 255) << c.profile;
        // Zero degrees is the middle of the range: over 540 degrees, a pan of 255 gives 270 and a
        // pan of 0 gives -270.
        EXPECT_DOUBLE_EQ(report["panDegrees"].get<double>(), c.panRange * (pan / 255 - 0.5)) << c.profile;
        EXPECT_DOUBLE_EQ(report["tiltDegrees"].get<double>(), c.tiltRange * (tilt / 255 - 0.5)) << c.profile;
        // The DMX figures are the coarse bytes alone; the fine part shows only in the normalised
        // values and the degrees.
        EXPECT_EQ(report["panDMX"], bytes[0]);
        EXPECT_EQ(report["tiltDMX"], c.fine ? bytes[2] : bytes[1]);

        // A preset beats the coordinates: the same bytes as the preset alone.
        const Json preset = ok("/semantic-test/runPreset", {{"aimPreset", "center"}});
        const Json both = ok("/semantic-test/runPreset", {{"aimPreset", "center"}, {"aimX", 0.1}, {"aimY", 0.9}});
        EXPECT_EQ(preset["dmxValues"], both["dmxValues"]);
    }

    // No tilt channel: tilt as if centred on 127.5.
    ok("/semantic-test/selectProfile", {{"profileId", "t-pan"}});
    const Json report = ok("/semantic-test/runPreset", {{"aimPreset", "center"}})["panTilt"];
    // 127.5 / 255 is exactly 0.5, which is 0 degrees. As a whole DMX value the same 127.5 is
    // reported as 127.
    EXPECT_DOUBLE_EQ(report["tiltNormalized"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(report["tiltDegrees"].get<double>(), 0.0);
    EXPECT_EQ(report["tiltDMX"], 127);
}

TEST_F(SemanticTestRoutes, SetPositionMovesTheFixtureAndReappliesTheLastRun) {
    ok("/semantic-test/selectProfile", {{"profileId", "t-beam"}});
    // The aim serves twice: its reply holds the position to compare with, and the run is the one
    // that a move has to apply again.
    const Json aimed = ok("/semantic-test/runPreset", {{"aimX", 0.1}, {"aimY", 0.1}});
    const auto before = footprint(2);
    FixturePosition turned = test().localPosition();
    turned.rotation = 90;
    turned.tilt = 10;
    // Set directly on the state, because the request fields used here cover only x, y, height and
    // isOverhead.
    test().setLocalPosition(turned);

    // Empty body: the four values stay, rotation and tilt go.
    EXPECT_EQ(ok("/semantic-test/setPosition")["position"], aimed["position"]);
    EXPECT_EQ(test().localPosition().rotation, 0);
    EXPECT_EQ(test().localPosition().tilt, 0);
    // The height is text and is ignored, so 3.0 stays while the other three values change. A value
    // of the wrong kind does not refuse the request.
    const Json moved = ok("/semantic-test/setPosition", {{"x", 0.9}, {"y", 0.9}, {"height", "high"}, {"isOverhead", false}});
    EXPECT_EQ(moved["position"], Json::parse(R"({"x":0.9,"y":0.9,"height":3.0,"isOverhead":false})"));
    EXPECT_NE(footprint(2), before);  // the aim was resolved again from the new place

    // A run with only an intensity is not reapplied.
    ok("/semantic-test/runPreset", {{"intensity", 1}});
    // Marks all three channels of the profile by hand; if the run were applied again, these bytes
    // would be overwritten.
    for (int i = 0; i < 3; ++i)
        engine().setChannel(int(start() + i), 42, 0);
    engine().snapAll();
    // A real change of place, so that the unchanged bytes cannot be put down to a move that did
    // nothing.
    ok("/semantic-test/setPosition", {{"x", 0.2}});
    EXPECT_EQ(footprint(3), (std::vector<int>{42, 42, 42}));
}

TEST_F(SemanticTestRoutes, GeneratedSequencesApplyStepByStep) {
    ok("/semantic-test/selectProfile", {{"profileId", "t-laser"}});
    refused("/semantic-test/generateSequence", Json::object(), "Missing or invalid 'preset'");
    // Preset names have to match exactly, unlike the colour names of runPreset, which ignore case.
    for (const char* name : {"Head_Chase", "headChase"})
        refused("/semantic-test/generateSequence", {{"preset", name}}, std::string("Unknown preset: ") + name);

    // Speeds are matched exactly too, but an unknown one is not refused: "SLOW" and the number 3
    // both give the medium timing of 200 and 800 ms.
    for (const Json& speed : {Json("medium"), Json("SLOW"), Json(3)}) {
        const Json medium = ok("/semantic-test/generateSequence", {{"preset", "head_chase"}, {"speed", speed}});
        EXPECT_EQ(medium["steps"][0]["fadeMs"], 200);
        EXPECT_EQ(medium["steps"][0]["holdMs"], 800);
    }
    EXPECT_EQ(ok("/semantic-test/generateSequence", {{"preset", "head_chase"}, {"speed", "slow"}})["steps"][0]["fadeMs"], 500);

    // Two heads are counted from the head1 and head2 channel names.
    const Json chase = ok("/semantic-test/generateSequence",
                          {{"preset", "color_chase"}, {"colors", Json::array({"red", "blue"})}, {"direction", "reverse"}});
    EXPECT_EQ(chase["headCount"], 2);
    // Taken from the reply, so the checks below hold however many steps the preset makes.
    const auto count = chase["stepCount"].get<std::int64_t>();
    ASSERT_EQ(chase["steps"].size(), std::size_t(count));
    for (std::int64_t i = 0; i < count; ++i)
        EXPECT_EQ(chase["steps"][i]["index"], i);

    // The upper end is excluded: for four steps the text reads 0..<4 and the last valid index is
    // 3.
    const std::string range = "out of range (0..<" + std::to_string(count) + ")";
    // The nearest index on each side of the valid range. Both are whole numbers, so they are
    // reported as out of range and not as invalid.
    refused("/semantic-test/applySequenceStep", {{"stepIndex", -1}}, "stepIndex -1 " + range);
    refused("/semantic-test/applySequenceStep", {{"stepIndex", count}}, "stepIndex " + std::to_string(count) + " " + range);
    refused("/semantic-test/applySequenceStep", {{"stepIndex", 12.5}}, "Missing or invalid 'stepIndex'");
    // This is 2 to the power 63, one more than the largest 64-bit signed integer. It is a whole
    // number that cannot be held, so it is invalid, not out of range.
    refused("/semantic-test/applySequenceStep", {{"stepIndex", 9223372036854775808.0}}, "Missing or invalid 'stepIndex'");

    // Each step's head colours are its channel values; the written bytes are those values.
    for (std::int64_t i = 0; i < count; ++i) {
        const Json step = chase["steps"][i];
        const Json applied = ok("/semantic-test/applySequenceStep", {{"stepIndex", i}});
        EXPECT_EQ(applied["fadeMs"], step["fadeMs"]);
        ASSERT_EQ(applied["headColors"].size(), 2u);
        // Six bytes cover red, green and blue of both heads; the dimmer is the seventh channel and
        // is left out.
        const auto bytes = footprint(6);
        for (int h = 0; h < 2; ++h) {
            const Json head = applied["headColors"][h];
            // Heads are numbered from 1 while the array starts at 0, so entry 1 is head 2 and its
            // colour sits at offsets 3, 4 and 5.
            EXPECT_EQ(head["head"], h + 1);
            const std::string n = std::to_string(h + 1);
            // A channel that the step does not mention counts as 0.
            EXPECT_EQ(head["r"], step["channels"].value("head" + n + "Red", 0));
            EXPECT_EQ((std::vector<int>{bytes[3 * h], bytes[3 * h + 1], bytes[3 * h + 2]}),
                      (std::vector<int>{head["r"].get<int>(), head["g"].get<int>(), head["b"].get<int>()}));
        }
    }
    // Applying a step leaves the last run alone.
    EXPECT_TRUE(test().lastRunSlotValues().isEmpty());

    // A profile without heads counts one; a failed request keeps the previous sequence.
    ok("/semantic-test/selectProfile", {{"profileId", "t-pan"}});
    refused("/semantic-test/generateSequence", {{"preset", "nope"}}, "Unknown preset: nope");
    // The steps generated for the laser are still there after another profile was chosen, and the
    // refused request did not clear them.
    EXPECT_EQ(test().generatedSequenceSteps().size(), std::size_t(count));
    const Json patterns = ok("/semantic-test/generateSequence", {{"preset", "pattern_sequence"}});
    EXPECT_EQ(patterns["headCount"], 1);
    // The pattern steps are checked for shape only: there is at least one and it carries features.
    EXPECT_GT(patterns["stepCount"], 0);
    EXPECT_TRUE(patterns["steps"][0].contains("features"));

    // Deactivating ends the test and drops the sequence.
    test().deactivate();
    EXPECT_TRUE(test().generatedSequenceSteps().empty());
    // With the test over, the missing fixture is reported before the index is looked at, though
    // index 0 was valid a moment ago.
    refused("/semantic-test/applySequenceStep", {{"stepIndex", 0}}, "No fixture selected.");
}

}  // namespace mcp_semantic_test_routes_test
}  // namespace velumbra

namespace velumbra {
namespace mcp_semantic_test_routes_test {

TEST_F(SemanticTestRoutes, ProfileListsAreRewrittenOffTheMainThreadAfterALibraryChange) {
    // Atomic because the callback below runs on the main thread and on a worker. Both counters are
    // declared ahead of the list that refers to them, so they outlive it.
    std::atomic<int> onMain{0};
    std::atomic<int> offMain{0};
    // Stands in for the real list writer: the text is just the number of profiles, and the
    // counters record which thread asked for it.
    MCPBridgeHandlers::ProfileLibraryText list([&](const std::map<std::string, FixtureProfile>& profiles) {
        (QThread::currentThread() == QCoreApplication::instance()->thread() ? onMain : offMain)++;
        return std::to_string(profiles.size());
    });
    FixtureManager& manager = state->fixtureManager();
    const std::string count = std::to_string(manager.profiles().size());
    // The list is first given the manager here, so it cannot have written anything earlier.
    EXPECT_EQ(list.text(manager), count);  // the first request writes it
    EXPECT_EQ(list.text(manager), count);
    // Two requests and one write: the second was answered from the kept text.
    EXPECT_EQ(onMain, 1);
    Q_EMIT manager.profilesChanged();
    // The rewrite runs on another thread, so the counts below are reliable only after this wait.
    list.waitForRebuild();
    EXPECT_EQ(list.text(manager), count);
    // Still one: the request after the change found the rewritten text ready and did no writing on
    // the main thread.
    EXPECT_EQ(onMain, 1);
    EXPECT_EQ(offMain, 1);

    // The route answers from its kept list, unchanged by a change that changed nothing.
    const auto before = http->request("GET", "/state/semantic-test");
    Q_EMIT manager.profilesChanged();
    // Sent without waiting for a rewrite: the profiles are the same, so the old text and the new
    // one give the same answer.
    const auto after = http->request("GET", "/state/semantic-test");
    EXPECT_EQ(before.body, after.body);
    EXPECT_GE(after.body["availableProfiles"].size(), 4u);
}

}  // namespace mcp_semantic_test_routes_test
}  // namespace velumbra
