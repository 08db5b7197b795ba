// The bridge at a relaunch: an action on the stage that reaches it before the show's look is
// back waits for that look and its owner, then acts on the stage the operator left.

#include "bridge/mcp_app_state_services.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_server.h"
#include "bridge/mcp_bridge_test_support.h"
#include "log_capture.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/timeline/show_runner.h"
#include "state/testing/relaunch_fixture.h"

#include <gtest/gtest.h>

#include <cstring>


namespace velumbra {
namespace {

using testing::parProgram;
using testing::rawStep;

class BridgeAtRelaunch : public testing::RelaunchFixture {
public:
    // Cue 1 lights both pars and holds; cue 2 one of them over a four-second crossfade.
    void programsAndCues() {
        addProgram(parProgram("wash", {rawStep("s", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 2, true));
        addProgram(parProgram("single", {rawStep("s", 0, 0, {{"dimmer", 200}, {"blue", 255}})}, 1, true));
        state->saveCueList(std::make_shared<CueList>(
            "list", "Evening",
            std::vector<Cue>{Cue{"c1", 1, "Wash", "wash", 1, 0, std::nullopt}, Cue{"c2", 2, "Single", "single", 1, 0, 4000}},
            false, CueListEndBehavior::holdLastScene));
        settle();
        ASSERT_FALSE(state->cueLists().empty());
    }
    void stop() {
        cues().deactivate();
        state->sceneConfigPlayback().deactivate();
    }
    std::vector<int> wire() { return onWire(14); }
    // The bridge on the application as it is now, on the test's clock.
    std::unique_ptr<MCPBridgeServer> bridge() {
        MCPBridgeServer::Options options;
        options.port = 0;
        options.secret = "relaunch-secret";
        options.scheduler = scheduler;
        auto server = std::make_unique<MCPBridgeServer>(options);
        server->start(*state);
        return server;
    }

};

// An action on the stage sent through the bridge while a relaunch still brings the show's look
// back (a stop, a hand look, a program played) waits for it, then acts on that stage: the look,
// the owners and the next GO are the evening's without the relaunch.
TEST_F(BridgeAtRelaunch, AStageActionSentThroughTheBridgeBeforeTheLookIsBackActsOnThatStage) {
    struct Case {
        const char* path;
        Json body;
    };
    const std::vector<Case> cases{
        {"/cues/deactivate", Json::object()},
        {"/scenes/deactivate", Json::object()},
        {"/dmx/setFixtureColor", {{"fixtureId", "par-a"}, {"r", 0}, {"g", 0}, {"b", 255}}},
        {"/dmx/setGlobalColor", {{"r", 0}, {"g", 255}, {"b", 0}}},
        {"/scenes/activate", {{"id", "single"}}},
    };
    struct Evening {
        std::vector<int> look, afterGo;
        std::optional<std::string> list, program;
        bool operator==(const Evening&) const = default;
    };
    std::unique_ptr<MCPBridgeServer> server;
    const auto startBridge = [&] { server = bridge(); };
    const auto send = [&](testing::RawClient& client, const Case& c) {
        const std::string body = dumpJson(c.body);
        client.send(std::string("POST ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: relaunch-secret\r\n"
                    + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    const auto rest = [&](testing::RawClient& client) {
        EXPECT_TRUE(client.readUntilClosed(std::chrono::milliseconds(10000)));
        EXPECT_EQ(client.statusLine(), "HTTP/1.1 200 OK") << client.body();
        Evening e;
        run(3.0);
        e.look = wire();
        e.list = cues().activeCueListId();
        e.program = state->sceneConfigPlayback().activeConfigId();
        cues().go();
        run(5.0);
        e.afterGo = wire();
        return e;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server.reset();
        firstLaunch();
        programsAndCues();
        if (HasFatalFailure())
            return;
        startList();
        run(4.0);
        startBridge();
        testing::RawClient first(*server->listeningPort());
        send(first, c);
        const Evening without = rest(first);

        server.reset();
        stop();
        state->lightingCoordinator().setColor({0, 0, 0});
        startList();
        run(4.0);
        state->saveDMXStateForTermination();
        server.reset();
        std::unique_ptr<testing::RawClient> client;
        testing::LogCapture log;
        launch([&] {
            // Sent as the relaunched application is made, before it follows the show: it
            // reaches the bridge before the show's look is back.
            startBridge();
            client = std::make_unique<testing::RawClient>(*server->listeningPort());
            send(*client, c);
            EXPECT_TRUE(testing::waitUntil([&] {
                client->pump();
                return !client->received().empty()
                       || log.messages("com.velumbra.MCPBridge").join(QString()).contains(QStringLiteral("waits for the show's look"));
            }));
        });
        if (HasFatalFailure())
            return;
        EXPECT_EQ(rest(*client), without);
    }
    server.reset();
}

// A quit while requests wait for the show's look: each gets its answer, that it was not applied,
// rather than a connection closed with none.
TEST_F(BridgeAtRelaunch, AQuitBeforeTheLookIsBackAnswersEveryRequestThatWaited) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    startList();
    run(4.0);
    state->saveDMXStateForTermination();
    std::unique_ptr<MCPBridgeServer> server;
    std::vector<std::unique_ptr<testing::RawClient>> clients;
    testing::LogCapture log;
    launch([&] {
        server = bridge();
        for (const char* body : {R"({"r":0,"g":0,"b":255})", R"({"r":255,"g":0,"b":0})"}) {
            clients.push_back(std::make_unique<testing::RawClient>(*server->listeningPort()));
            clients.back()->send(std::string("POST /dmx/setGlobalColor HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                                 + "X-Velumbra-Secret: relaunch-secret\r\nContent-Type: application/json\r\n"
                                 + "Content-Length: " + std::to_string(std::strlen(body)) + "\r\n\r\n" + body);
        }
        ASSERT_TRUE(testing::waitUntil([&] {
            return log.messages("com.velumbra.MCPBridge").join(QString()).count(QStringLiteral("waits for the show's look")) == 2;
        }));
        server.reset();
    });
    if (HasFatalFailure())
        return;
    for (auto& client : clients) {
        EXPECT_TRUE(client->readUntilClosed(std::chrono::milliseconds(10000)));
        EXPECT_EQ(client->statusLine(), "HTTP/1.1 503 Service Unavailable");
        EXPECT_NE(client->body().find(MCPBridgeServer::kQuitBeforeTheLookMessage), std::string::npos) << client->body();
    }
}

// A GO and an undo sent while a held relaunch brings the look back, answered once waiting for
// it was given up: the undo says it undid nothing (it had nothing of the show's to undo) and
// leaves the stage as it is, and the GO, waiting for its list, goes on from the kept cue.
TEST_F(BridgeAtRelaunch, AnUndoOnceWaitingWasGivenUpClaimsNothing) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    startList();
    run(1.0);
    state->saveDMXStateForTermination();
    endRun();
    makeState();
    keepTimelines();
    addSacnReceiver();
    state->stateRestorationCoordinator().restoreFixturesOnEngineReady();
    settle();
    auto server = bridge();
    MCPBridgeHandlers::useAppState(MCPBridgeHandlers::sharedServices(), *state);
    struct Restore {
        ~Restore() { MCPBridgeHandlers::useDefaultServices(MCPBridgeHandlers::sharedServices()); }
    } restore;
    std::vector<std::unique_ptr<testing::RawClient>> clients;
    testing::LogCapture log;
    for (const char* path : {"/cues/go", "/system/undo"}) {
        clients.push_back(std::make_unique<testing::RawClient>(*server->listeningPort()));
        clients.back()->send(std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             + "X-Velumbra-Secret: relaunch-secret\r\nContent-Type: application/json\r\n"
                             + "Content-Length: 2\r\n\r\n{}");
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return log.messages("com.velumbra.MCPBridge").join(QString()).contains(QString::fromLatin1(path));
        }));
    }
    run(AppState::launchOutputHold + 0.5);
    for (auto& client : clients)
        ASSERT_TRUE(client->readUntilClosed(std::chrono::milliseconds(10000)));
    EXPECT_EQ(clients[0]->statusLine(), "HTTP/1.1 200 OK");
    const Json undo = parseJson(clients[1]->body());
    EXPECT_EQ(undo.value("undone", true), false) << clients[1]->body();
    state->switchToShow("show-1", "user");
    waitForTheLook();
    if (HasFatalFailure())
        return;
    run(1.0);
    EXPECT_EQ(cues().activeCueListId(), std::optional<std::string>("list"));
    EXPECT_EQ(cues().currentCueIndex(), 1) << "the GO that waited went on from the kept cue";
    server.reset();
}

// A timeline whose clip's program was deleted while the application was down comes back after a
// wait for it. ▶ sent through the bridge inside that wait, to the timeline coming back paused
// (paused at the quit, or by a pause sent in the wait), plays on from its playhead, not from the
// top of the timeline; the timeline's state read meanwhile is the one coming back.
TEST_F(BridgeAtRelaunch, PlaySentInsideTheWaitForAClipsProgramPlaysTheTimelineOnFromItsPlayhead) {
    struct Case {
        const char* name;
        bool pausedAtTheQuit;
    };
    for (const Case& c : {Case{"paused at the quit", true}, Case{"paused inside the wait", false}}) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        addProgram(parProgram("held", {rawStep("s", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 1, true));
        clipOf("held", {"par-a"});
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return state->sceneConfigSyncManager().config("held") != nullptr;
        }));
        state->showRunner().play();
        run(1.0);
        if (c.pausedAtTheQuit)
            state->showRunner().pause();
        run(0.5);
        const std::int64_t kept = state->showRunner().positionMs();
        state->saveDMXStateForTermination();
        goneWhileDown("held");
        if (HasFatalFailure())
            return;
        launch();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(state->stageOnItsWay()) << "the relaunch waits for the clip's program";
        auto server = bridge();
        const auto request = [&](const char* method, const char* path) {
            testing::RawClient client(*server->listeningPort());
            client.send(std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: relaunch-secret\r\n"
                        + "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
            EXPECT_TRUE(testing::waitUntil([&] {
                if (client.pump())
                    return true;
                settle();
                return false;
            }));
            EXPECT_EQ(client.statusLine(), "HTTP/1.1 200 OK") << client.body();
            return parseJson(client.body());
        };
        const auto post = [&](const char* path) { return request("POST", path); };
        // The timeline's state read meanwhile is the one coming back.
        const auto expectRead = [&](bool paused, double ranSeconds) {
            const Json read = request("GET", "/state/timeline");
            EXPECT_EQ(read.value("isPlaying", false), true) << read.dump();
            EXPECT_EQ(read.value("isPaused", !paused), paused) << read.dump();
            EXPECT_NEAR(double(read.value("positionMs", std::int64_t(-1))), double(kept) + ranSeconds * 1000.0, 100.0);
            EXPECT_EQ(read.value("hasActiveLayers", false), true) << "the clip under the playhead comes back: " << read.dump();
        };
        double playing = 0;  // seconds the playhead has run since the kept position
        if (!c.pausedAtTheQuit) {
            run(0.5);
            post("/timeline/pause");
            playing += 0.5;
        }
        run(0.5);
        expectRead(true, playing);
        const Json played = post("/timeline/play");
        EXPECT_EQ(played.value("isPlaying", false), true) << played.dump();
        EXPECT_NEAR(double(played.value("positionMs", std::int64_t(-1))), double(kept) + playing * 1000.0, 100.0)
            << played.dump();
        run(0.5);
        playing += 0.5;
        expectRead(false, playing);
        run(AppState::keptOwnerWait + 1.0);
        playing += AppState::keptOwnerWait + 1.0;
        ShowRunner& runner = state->showRunner();
        EXPECT_TRUE(runner.isPlaying() && !runner.isPaused());
        EXPECT_NEAR(double(runner.positionMs()), double(kept) + playing * 1000.0, 200.0);
        server.reset();
        runner.stop();
    }
}

}  // namespace
}  // namespace velumbra
