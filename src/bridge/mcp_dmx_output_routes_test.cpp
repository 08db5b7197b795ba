// The DMX and output routes over a real bridge server, a real application state and its DMX
// engine on a manual clock: what each request leaves in the frames, on the wire and in the
// store of outputs.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "lasers/laser_service.h"
#include "log_capture.h"
#include "model/fixture_settings_container.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "state/testing/rig_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace velumbra {
namespace mcp_dmx_output_routes_test {

constexpr const char* kSpot = "vireo-wash-19";        // 15ch: pan, pan fine, tilt, tilt fine, speed...
constexpr const char* kLaser = "strahlwerk-rgb-2000";  // 13ch: mode, pattern, ..., red 5, green 6, blue 7

class DmxOutputRoutes : public testing::RigFixture {
protected:
    DmxOutputRoutes() {
        patch("par", 1);
        patch("spot", 20, 1, kSpot);
        patch("par-u2", 1, 2);
        PatchedFixture laser("laser", "laser", kLaser, 40, 1);
        LaserSettings settings;
        settings.maxPowerPercent = 50;
        laser.setSettings(FixtureSettingsContainer(settings));
        storePatchedFixture(*store, laser);
        PatchedFixture off("par-off", "par-off", testing::kPar, 10, 1, false);
        storePatchedFixture(*store, off);
        store->save();
        makeState();
        MCPBridgeHandlers::registerRouteFileHandlers(routes, services);
        MCPBridgeHandlers::registerStateHandlers(routes, services);
        MCPBridgeHandlers::registerDmxHandlers(routes);
        MCPBridgeHandlers::registerOutputHandlers(routes);
        http = std::make_unique<testing::BridgeHttp>(*state, routes, scheduler);
    }

    // Channels from..to (1-based, inclusive) of a universe's target frame.
    std::vector<int> channels(int from, int to, int universe = 0) {
        std::vector<int> out;
        for (int a = from; a <= to; ++a)
            out.push_back(channel(a, universe));
        return out;
    }
    void expectRefused(const std::string& path, const Json& body, const std::string& error) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, 400) << path << " " << dumpJson(body);
        EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", error}})) << path << " " << dumpJson(body);
    }
    void expectOk(const std::string& path, const Json& body) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << dumpJson(body) << " " << dumpJson(reply.body);
        EXPECT_EQ(reply.body, (Json{{"ok", true}})) << path << " " << dumpJson(body);
    }

    MCPBridgeServices services;
    MCPRouteTable routes;
    std::unique_ptr<testing::BridgeHttp> http;
};

TEST_F(DmxOutputRoutes, FixtureColourReadsItsKeysFirstAndClampsTheBytes) {
    addSacnReceiver();
    // Parameters before the lookup: the key names the error even for an unknown fixture.
    expectRefused("/dmx/setFixtureColor", {{"fixtureId", "nobody"}, {"r", 1}, {"g", 2}}, "Missing or invalid 'b'");
    expectRefused("/dmx/setFixtureColor", {{"fixtureId", "par"}, {"r", 12.5}, {"g", 2}, {"b", 3}},
                  "Missing or invalid 'r'");
    expectRefused("/dmx/setFixtureColor", {{"fixtureId", 7}, {"r", 1}, {"g", 2}, {"b", 3}},
                  "Missing or invalid 'fixtureId'");
    expectRefused("/dmx/setFixtureColor", {{"fixtureId", "nobody"}, {"r", 1}, {"g", 2}, {"b", 3}},
                  "Fixture not found: nobody");

    expectOk("/dmx/setFixtureColor", {{"fixtureId", "par"}, {"r", 300}, {"g", -5}, {"b", 128}});
    EXPECT_EQ(channels(2, 4), (std::vector<int>{255, 0, 128}));
    // The bytes leave on sACN as written.
    const auto wire = onWire(4);
    EXPECT_EQ(std::vector<int>(wire.begin() + 1, wire.end()), (std::vector<int>{255, 0, 128}));

    // An intensity that is no 32-bit number counts as absent (1.0), like a string.
    for (const Json& intensity : {Json(1e39), Json("0.5"), Json(nullptr)}) {
        expectOk("/dmx/setFixtureColor", {{"fixtureId", "par"}, {"r", 0}, {"g", 0}, {"b", 0}});
        expectOk("/dmx/setFixtureColor", {{"fixtureId", "par"}, {"r", 200}, {"g", 100}, {"b", 50}, {"intensity", intensity}});
        EXPECT_EQ(channels(2, 4), (std::vector<int>{200, 100, 50})) << dumpJson(intensity);
    }
    // Half intensity rides on the dimmer; the colour stays as sent.
    expectOk("/dmx/setFixtureColor", {{"fixtureId", "par"}, {"r", 200}, {"g", 100}, {"b", 50}, {"intensity", 0.5}});
    EXPECT_EQ(channels(1, 4), (std::vector<int>{127, 200, 100, 50}));

    // A disabled fixture replies success and stays as it was.
    const auto before = channels(10, 16);
    expectOk("/dmx/setFixtureColor", {{"fixtureId", "par-off"}, {"r", 255}, {"g", 255}, {"b", 255}});
    EXPECT_EQ(channels(10, 16), before);
}

TEST_F(DmxOutputRoutes, GlobalColourAndIntensity) {
    expectRefused("/dmx/setGlobalIntensity", {{"intensity", 1e39}}, "Missing or invalid 'intensity' (number)");
    expectRefused("/dmx/setGlobalIntensity", {{"intensity", "1"}}, "Missing or invalid 'intensity' (number)");
    expectRefused("/dmx/setGlobalColor", {{"r", 1}, {"g", 2.5}, {"b", 3}}, "Missing or invalid 'g'");

    expectOk("/dmx/setGlobalColor", {{"r", 10}, {"g", 999}, {"b", 30}});
    EXPECT_EQ(state->dmxStateManager().globalColor(), (RGBColor{10, 255, 30}));
    EXPECT_EQ(channels(2, 4), (std::vector<int>{10, 255, 30}));
    EXPECT_EQ(channels(2, 4, 1), (std::vector<int>{10, 255, 30}));  // the par in universe 2

    // The global intensity is the master: within 0...1, and no channel written.
    const auto frame = channels(1, 512);
    expectOk("/dmx/setGlobalIntensity", {{"intensity", 1.5}});
    EXPECT_FLOAT_EQ(state->dmxStateManager().globalIntensity(), 1.0f);
    EXPECT_EQ(channels(1, 512), frame);
    // The live state goes out through the coordinator's spacing, after the reply.
    settle();
    scheduler->advance(1.0);
    settle();
    EXPECT_FALSE(sink->pushes.empty());
}

TEST_F(DmxOutputRoutes, PanTiltWritesDisabledFixturesAndClampsTheSpeed) {
    expectRefused("/dmx/setPanTilt", {{"fixtureId", "spot"}, {"pan", "0.5"}, {"tilt", 0}},
                  "Missing or invalid 'pan' (number)");
    expectRefused("/dmx/setPanTilt", {{"fixtureId", "x"}, {"pan", 0.5}, {"tilt", 0.25}}, "Fixture not found: x");

    engine().setChannel(24, 77, 0);  // the speed channel
    expectOk("/dmx/setPanTilt", {{"fixtureId", "spot"}, {"pan", 0.5}, {"tilt", 0.25}});
    EXPECT_EQ(channel(20), 127);
    EXPECT_EQ(channel(22), 63);
    EXPECT_EQ(channel(24), 77);  // no speed given: left alone
    expectOk("/dmx/setPanTilt", {{"fixtureId", "spot"}, {"pan", 0}, {"tilt", 0}, {"speed", 7}});
    EXPECT_EQ(channel(24), 255);
    expectOk("/dmx/setPanTilt", {{"fixtureId", "spot"}, {"pan", 0}, {"tilt", 0}, {"speed", -3}});
    EXPECT_EQ(channel(24), 0);
}

TEST_F(DmxOutputRoutes, LaserStateScalesByPowerAndClamps) {
    // Before output starts the laser controller has no engine: logged, nothing written, success.
    {
        testing::LogCapture log;
        expectOk("/dmx/setLaserState", {{"fixtureId", "laser"}, {"r", 255}});
        EXPECT_EQ(channel(44), 0);
        EXPECT_EQ(log.count("com.velumbra.LaserController", "DMX engine not configured"), 1);
    }
    LaserService::of(state->dmxStateManager())->attachEngine(&engine());

    expectOk("/dmx/setLaserState", {{"fixtureId", "laser"}});
    EXPECT_EQ(channels(40, 52), std::vector<int>(13, 0));

    // The laser is patched at 50 % power: colour bytes halve; rotation and size clamp to 0...1.
    expectOk("/dmx/setLaserState", {{"fixtureId", "laser"}, {"pattern", true}, {"r", 200}, {"g", 999}, {"b", -4},
                                    {"rotation", 2.0}, {"size", 0.5}});
    EXPECT_EQ(channel(41), 1);  // pattern true reads as 1
    EXPECT_EQ(channels(44, 46), (std::vector<int>{100, 127, 0}));
    EXPECT_EQ(channel(47), 127);  // size
    EXPECT_EQ(channel(48), 255);  // rotation
    expectOk("/dmx/setLaserState", {{"fixtureId", "laser"}, {"pattern", 12.5}, {"rotation", -1}});
    EXPECT_EQ(channel(41), 1);  // a fractional pattern is absent
    EXPECT_EQ(channel(48), 0);

    // A par has no laser colour channels: the colour lands on its red, green and blue.
    expectOk("/dmx/setLaserState", {{"fixtureId", "par"}, {"r", 9}, {"g", 8}, {"b", 7}});
    EXPECT_EQ(channels(2, 4), (std::vector<int>{9, 8, 7}));
}

TEST_F(DmxOutputRoutes, SingleChannelsAndTheirUniverse) {
    struct Case {
        Json body;
        int address;
        int universe;
        int value;
    };
    const std::vector<Case> cases = {
        {{{"address", 5}, {"value", 300}}, 5, 0, 255},
        {{{"address", 6}, {"value", 9}, {"universe", 1.9}}, 6, 1, 9},
        {{{"address", 7}, {"value", 8}, {"universe", "1"}}, 7, 0, 8},
        {{{"address", 8}, {"value", 7}, {"universe", true}}, 8, 1, 7},
    };
    for (const auto& c : cases) {
        expectOk("/dmx/setChannel", c.body);
        EXPECT_EQ(channel(c.address, c.universe), c.value) << dumpJson(c.body);
    }
    expectRefused("/dmx/setChannel", {{"address", 1}}, "Missing or invalid 'value'");
    expectRefused("/dmx/setChannel", {{"address", 1.5}, {"value", 1}}, "Missing or invalid 'address'");

    // Addresses outside 1...512 write nothing, a huge one included (it must not wrap).
    const auto before = engine().currentFrame(0);
    for (const Json& address : {Json(0), Json(600), Json(4294967297LL), Json(-4294967295LL)})
        expectOk("/dmx/setChannel", {{"address", address}, {"value", 99}});
    EXPECT_EQ(engine().currentFrame(0), before);

    // A client walking universe numbers leaves a bounded trace in the log.
    testing::LogCapture log;
    for (int u = 10; u < 210; ++u)
        expectOk("/dmx/setChannel", {{"address", 1}, {"value", 1}, {"universe", u}});
    EXPECT_LE(log.count("com.velumbra.DMXEngine", "dropping writes to universe"), 64);
    EXPECT_GE(log.count("com.velumbra.DMXEngine", "dropping writes to universe"), 1);
}

TEST_F(DmxOutputRoutes, AWriteInAnotherUniverseLeavesTheProgramPlaying) {
    addProgram(testing::parProgram("look", {testing::rawStep("a", 0, 1000, {{"red", 200}})}));
    ASSERT_TRUE(state->activateSceneConfig("look"));
    auto& playback = state->sceneConfigPlayback();
    ASSERT_TRUE(playback.isPlaying());

    // Address 20 is the wash's in universe 1; universe 2 has nothing there.
    expectOk("/dmx/setChannel", {{"address", 20}, {"value", 5}, {"universe", 1}});
    EXPECT_FALSE(playback.isPaused());
    EXPECT_EQ(channel(20, 1), 5);
    // Nor does a write to the wash, which the program does not play.
    expectOk("/dmx/setChannel", {{"address", 20}, {"value", 6}, {"universe", 0}});
    EXPECT_FALSE(playback.isPaused());
}

TEST_F(DmxOutputRoutes, TransitionCrossfadesOnlyForAPositiveDuration) {
    expectRefused("/dmx/transition", {{"duration", "2"}}, "Missing or invalid 'duration' (number)");
    for (const Json& duration : {Json(0), Json(-1)}) {
        expectOk("/dmx/transition", {{"duration", duration}});
        engine().setChannel(3, 200, 0);
        run(1.0 / 44.0);
        EXPECT_EQ(sent(3), 200) << dumpJson(duration);
        engine().setChannel(3, 0, 0);
        run(1.0 / 44.0);
    }
    expectOk("/dmx/transition", {{"duration", 2.0}});
    engine().setChannel(3, 200, 0);
    run(1.0);
    EXPECT_NEAR(sent(3), 100, 8);
    run(1.1);
    EXPECT_EQ(sent(3), 200);
}

TEST_F(DmxOutputRoutes, OutputsAreListedAddedAndRemoved) {
    auto universes = http->get("/state/output/universes");
    ASSERT_EQ(universes.status, 200);
    ASSERT_EQ(universes.body["universes"].size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(universes.body["universes"][i],
                  (Json{{"universe", i + 1}, {"universeIndex", i}, {"backends", Json::array()}}));

    const std::string badHost = " — must be a dotted-quad IPv4 (e.g. 255.255.255.255)";
    // The universe is checked before the host.
    expectRefused("/output/addArtNet", {{"universe", 5}, {"host", "nonsense"}}, "Universe 5 out of range (max 4)");
    for (const std::string host : {"10.0.0", "010.0.0.1", "1.2.3.4.5", "localhost", "", "10.0.0.256", "+1.2.3.4",
                                   "1.2.3.4\n", "1..3.4", "1.2.3.4."})
        expectRefused("/output/addArtNet", {{"universe", 1}, {"host", host}}, "Invalid Art-Net host \"" + host + "\"" + badHost);
    expectRefused("/output/addArtNet", {{"universe", 1}, {"host", 7}}, "Missing or invalid 'host'");
    // A port address Art-Net cannot carry is refused, not stored as "added".
    const auto refusedArtNet = http->post("/output/addArtNet", {{"universe", 1}, {"host", "10.0.0.5"}, {"artNetUniverse", 70000}});
    EXPECT_EQ(refusedArtNet.status, 400);
    EXPECT_EQ(refusedArtNet.body["error"], "Art-Net universe 70000 cannot be sent: Art-Net port addresses run from 0 to 32767");
    expectRefused("/output/addSACN", {{"universe", 9}}, "Universe 9 out of range");
    expectRefused("/output/addSACN", {{"universe", 1}, {"unicastHost", " 1.2.3 "}},
                  "Invalid sACN unicast host \"1.2.3\" — must be a dotted-quad IPv4");
    expectRefused("/output/addSACN", {{"universe", 1}, {"sacnUniverse", 70000}},
                  "sACN universe 70000 cannot be sent: E1.31 universes run from 1 to 63999");
    // A negative number is refused as given, never sent as 0 nor taken for the first universe.
    const struct {
        const char* path;
        Json body;
        std::string error;
    } negatives[] = {
        {"/output/addArtNet", {{"universe", 1}, {"host", "10.0.0.5"}, {"artNetUniverse", -1}},
         "Art-Net universe -1 cannot be sent: Art-Net port addresses run from 0 to 32767"},
        {"/output/addSACN", {{"universe", 1}, {"sacnUniverse", -5}},
         "sACN universe -5 cannot be sent: E1.31 universes run from 1 to 63999"},
        {"/output/addArtNet", {{"universe", -2}, {"host", "10.0.0.5"}}, "Universe -2 out of range (max 4)"},
        {"/output/addSACN", {{"universe", -2}}, "Universe -2 out of range"},
    };
    for (const auto& c : negatives)
        expectRefused(c.path, c.body, c.error);
    const auto refusedSacn = http->post("/output/addSACN", {{"universe", 0}});
    EXPECT_EQ(refusedSacn.status, 400);
    EXPECT_EQ(refusedSacn.body["error"], *UniverseOutputPatch::sacn(0, 100).universeError());
    EXPECT_TRUE(state->physicalOutputs().physicalOutputs().patches().empty());

    // Blanks around the host are dropped; "universe" 0 means the first; broadcast by default.
    auto added = http->post("/output/addArtNet", {{"universe", 0}, {"host", " 10.0.0.5\t"}, {"artNetUniverse", 3.9}});
    EXPECT_EQ(added.body, (Json{{"ok", true}, {"added", true}, {"patchId", "artnet.10.0.0.5.3.bcast"}, {"universe", 0}}));
    added = http->post("/output/addArtNet", {{"universe", 2}, {"host", "127.0.0.1"}, {"broadcast", false}});
    EXPECT_EQ(added.body["patchId"], "artnet.127.0.0.1.0.unicast");
    added = http->post("/output/addSACN", {{"universe", 2}});
    EXPECT_EQ(added.body, (Json{{"ok", true}, {"added", true}, {"patchId", "sacn.multicast.2.p100"}, {"universe", 2},
                                {"multicastHost", "239.255.0.2"}}));
    added = http->post("/output/addSACN", {{"universe", 3}, {"sacnUniverse", 300}, {"priority", 300}, {"unicastHost", "  "}});
    EXPECT_EQ(added.body["patchId"], "sacn.multicast.300.p255");
    EXPECT_EQ(added.body["multicastHost"], "239.255.1.44");

    const auto& stored = state->physicalOutputs().physicalOutputs().patches();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored.at(0), (std::vector{UniverseOutputPatch::artNet("10.0.0.5", true, 3)}));
    EXPECT_EQ(stored.at(1).size(), 2u);

    // The report lists the running backends, whose ids are their own.
    universes = http->get("/state/output/universes");
    EXPECT_EQ(universes.body["universes"][0]["backends"].size(), 1u);
    EXPECT_EQ(universes.body["universes"][1]["backends"].size(), 2u);
    EXPECT_EQ(universes.body["universes"][3]["backends"].size(), 0u);
    const std::string runningId = universes.body["universes"][1]["backends"][0]["id"];

    // One stream has one sender: an output repeating another, in any universe and whatever its
    // broadcast flag or priority, is refused and nothing is stored.
    const struct {
        const char* path;
        Json body;
        std::string error;
    } duplicates[] = {
        {"/output/addArtNet", {{"universe", 1}, {"host", "10.0.0.5"}, {"artNetUniverse", 3}},
         "Art-Net \u2192 10.0.0.5 (univ 3) is already an output of universe 1: remove it first to change it"},
        {"/output/addArtNet", {{"universe", 3}, {"host", "10.0.0.5"}, {"artNetUniverse", 3}, {"broadcast", false}},
         "Art-Net \u2192 10.0.0.5 (univ 3) is already an output of universe 1: remove it first to change it"},
        {"/output/addSACN", {{"universe", 4}, {"sacnUniverse", 2}, {"priority", 50}},
         "sACN \u2192 239.255.0.2 (univ 2) is already an output of universe 2: remove it first to change it"},
        // A unicast host that is the universe's multicast group is the multicast stream.
        {"/output/addSACN", {{"universe", 4}, {"sacnUniverse", 2}, {"unicastHost", "239.255.0.2"}},
         "sACN \u2192 239.255.0.2 (univ 2) is already an output of universe 2: remove it first to change it"},
    };
    for (const auto& c : duplicates)
        expectRefused(c.path, c.body, c.error);
    EXPECT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored.at(0).size(), 1u);
    EXPECT_EQ(stored.at(1).size(), 2u);
    // Another node, universe or destination is another stream.
    EXPECT_EQ(http->post("/output/addArtNet", {{"universe", 4}, {"host", "10.0.0.5"}, {"artNetUniverse", 4}}).status, 200);
    EXPECT_EQ(http->post("/output/addSACN", {{"universe", 4}, {"sacnUniverse", 2}, {"unicastHost", "10.0.0.9"}}).status, 200);
    // No two live outputs share an id.
    universes = http->get("/state/output/universes");
    std::set<std::string> ids;
    for (const Json& universe : universes.body["universes"])
        for (const Json& backend : universe["backends"])
            EXPECT_TRUE(ids.insert(backend["id"].get<std::string>()).second) << backend.dump();
    // A repeat kept from before (stored around the check) still starts no second sender.
    state->physicalOutputs().addPatch(UniverseOutputPatch::sacn(2, 100, std::string("239.255.0.2")), 3);
    universes = http->get("/state/output/universes");
    ids.clear();
    for (const Json& universe : universes.body["universes"])
        for (const Json& backend : universe["backends"])
            EXPECT_TRUE(ids.insert(backend["id"].get<std::string>()).second) << backend.dump();
    state->physicalOutputs().removePatch(UniverseOutputPatch::sacn(2, 100, std::string("239.255.0.2")).backendId(), 3);

    expectRefused("/output/removeBackend", {{"universe", 9}, {"backendId", "x"}}, "Patch x not found on universe 9");
    expectRefused("/output/removeBackend", {{"universe", -1}, {"backendId", "artnet.10.0.0.5.3.bcast"}},
                  "Patch artnet.10.0.0.5.3.bcast not found on universe -1");
    // A listed id names its output in its own universe only.
    expectRefused("/output/removeBackend", {{"universe", 1}, {"backendId", runningId}},
                  "Patch " + runningId + " not found on universe 1");
    // Every id the list shows removes its output, as the patch's own identifier does.
    const auto removed = http->post("/output/removeBackend", {{"universe", 2}, {"backendId", runningId}});
    EXPECT_EQ(removed.body, (Json{{"ok", true}, {"removed", true}}));
    EXPECT_EQ(stored.at(1), (std::vector{UniverseOutputPatch::sacn(2, 100)}));
    universes = http->get("/state/output/universes");
    ASSERT_EQ(universes.body["universes"][1]["backends"].size(), 1u);
    for (const Json& universe : universes.body["universes"])
        for (const Json& backend : universe["backends"]) {
            SCOPED_TRACE(backend.dump());
            EXPECT_EQ(http->post("/output/removeBackend", {{"universe", universe["universe"]}, {"backendId", backend["id"]}})
                          .body,
                      (Json{{"ok", true}, {"removed", true}}));
        }
    for (const auto& [universe, list] : stored)
        EXPECT_TRUE(list.empty()) << universe;
    universes = http->get("/state/output/universes");
    for (const Json& universe : universes.body["universes"])
        EXPECT_TRUE(universe["backends"].empty());
    EXPECT_EQ(http->post("/output/removeBackend", {{"universe", 2}, {"backendId", "artnet.127.0.0.1.0.unicast"}}).status, 400);
}

TEST(DottedQuad, OnlyFourPlainDecimalParts) {
    for (const char* good : {"0.0.0.0", "255.255.255.255", "10.0.0.5", "127.0.0.1"})
        EXPECT_TRUE(MCPBridgeHandlers::isDottedQuadIPv4(good)) << good;
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.256", "1.2.3.-4", " 1.2.3.4", "1.2.3.4 ",
                            "a.b.c.d", "1.2.3.4/8", "1234.1.1.1", "0x1.2.3.4", "1.2.3.", ".1.2.3"})
        EXPECT_FALSE(MCPBridgeHandlers::isDottedQuadIPv4(bad)) << bad;
}

}  // namespace mcp_dmx_output_routes_test
}  // namespace velumbra
