// The bridge and the copy a relaunch reads: a move on the stage is answered once that copy
// holds it on disk, so a crash the moment the answer arrives still comes back with it.

#include "bridge/mcp_app_state_services.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_server.h"
#include "bridge/mcp_bridge_test_support.h"
#include "dmx/engine/dmx_state_storage.h"
#include "dmx/output/physical_output_store.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/timeline/show_runner.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/layout_storage.h"
#include "state/app_state_stage.h"
#include "state/settled_look_keeper.h"
#include "state/testing/relaunch_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>

#include <future>
#include <set>

namespace velumbra {
namespace {

using testing::parProgram;
using testing::rawStep;

std::vector<int> channelsAt(const std::vector<int>& look, int first, int count) {
    return std::vector<int>(look.begin() + (first - 1), look.begin() + (first - 1 + count));
}

class BridgeKeepsTheMove : public testing::RelaunchFixture {
public:
    // Cue 1 lights both pars, cue 2 one of them, cue 3 a chase; "slow" steps every six seconds.
    void programsAndCues() {
        addProgram(parProgram("wash", {rawStep("s", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 2, true));
        addProgram(parProgram("single", {rawStep("s", 0, 0, {{"dimmer", 200}, {"blue", 255}})}, 1, true));
        addProgram(parProgram("slow", {rawStep("a", 0, 6000, {{"dimmer", 255}, {"red", 255}}),
                                       rawStep("b", 0, 6000, {{"dimmer", 255}, {"blue", 255}}),
                                       rawStep("c", 0, -1, {{"dimmer", 90}, {"green", 255}})},
                              2));
        SceneConfig chase = parProgram("chase", {rawStep("r", 0, 600, {{"dimmer", 255}, {"red", 255}}),
                                                 rawStep("g", 0, 600, {{"dimmer", 255}, {"green", 255}})},
                                       2);
        chase.loop = true;
        addProgram(chase);
        state->saveCueList(std::make_shared<CueList>(
            "list", "Evening",
            std::vector<Cue>{Cue{"c1", 1, "Wash", "wash", 1, 0, std::nullopt},
                             Cue{"c2", 2, "Single", "single", 1, 0, 4000},
                             Cue{"c3", 3, "Chase", "chase", 0, 0, 0}},
            false, CueListEndBehavior::holdLastScene));
        settle();
        ASSERT_FALSE(state->cueLists().empty());
    }

    void TearDown() override {
        server.reset();
        MCPBridgeHandlers::useDefaultServices(MCPBridgeHandlers::sharedServices());
        RelaunchFixture::TearDown();
    }

    // A launch keeping its look in the file, as the application does (from a copy of it, if
    // given: a relaunch after a crash); the bridge on it.
    void launchOnFile(const std::optional<QString>& from) {
        server.reset();
        MCPBridgeHandlers::useDefaultServices(MCPBridgeHandlers::sharedServices());
        endRun();
        defaults.reset();
        QFile::remove(file);
        if (from)
            ASSERT_TRUE(QFile::copy(*from, file));
        defaults = std::make_unique<UserDefaults>(file);
        shows->publish(CurrentShow{"show-1", "One", std::nullopt});
        launch();
        MCPBridgeServer::Options options;
        options.port = 0;
        options.secret = "keep-secret";
        options.scheduler = scheduler;
        server = std::make_unique<MCPBridgeServer>(options);
        server->start(*state);
        MCPBridgeHandlers::useAppState(MCPBridgeHandlers::sharedServices(), *state);
    }

    struct Answer {
        std::string status, body;
        QString onDisk;  // a copy of the file as it was when the answer came
    };
    Answer send(const std::string& path, const Json& body) {
        testing::RawClient client(*server->listeningPort());
        const std::string text = dumpJson(body);
        client.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: keep-secret\r\n"
                    + "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
        // The application turns until the answer is there, and not a moment more.
        EXPECT_TRUE(testing::waitUntil([&] {
            if (client.pump())
                return true;
            settle();
            return false;
        }));
        Answer answer{client.statusLine(), client.body(), home.filePath(QStringLiteral("crash-%1.ini").arg(++crashes))};
        if (QFileInfo(file).isFile())
            EXPECT_TRUE(QFile::copy(file, answer.onDisk));
        return answer;
    }

    QTemporaryDir home;
    const QString file = home.filePath(QStringLiteral("velumbra.ini"));
    std::unique_ptr<MCPBridgeServer> server;
    int crashes = 0;
};

// A move on a player or the blackout through the bridge is answered once the copy kept on disk
// for a relaunch holds it: the file read as the answer arrives shows the move, and a crash at
// that moment comes back with it (a timeline resumed from a pause plays on). A copy that cannot
// reach the disk is answered as not kept, though the move was made.
TEST_F(BridgeKeepsTheMove, AMoveThroughTheBridgeIsAnsweredOnceTheCopyOnDiskHoldsIt) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    clipOver({"par-a", "par-b"});
    if (HasFatalFailure())
        return;
    ShowRunner* runner = nullptr;
    const auto timelineReady = [&] {
        runner = &state->showRunner();
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return state->showTimelineStore().hasLoaded() && state->sceneConfigSyncManager().config("three");
        }));
    };
    const auto playing = [&] {
        timelineReady();
        runner->play();
        run(1.5);
    };
    const auto paused = [&] {
        playing();
        runner->pause();
        run(0.5);
    };
    const auto slow = [&] {
        ASSERT_TRUE(state->activateSceneConfig("slow"));
        run(1.0);
    };
    const auto listAt = [&](int cue) {
        startList();
        run(1.0);
        for (int i = 0; i < cue; ++i) {
            cues().go();
            run(5.0);
        }
    };
    using Owner = std::optional<LookOwner>;
    struct Case {
        const char* name;
        std::function<void()> reach;
        const char* path;
        Json body;
        std::function<void(const Owner&, bool blackout)> shows;
        bool crash = false;  // relaunched from the copy found at the answer
    };
    const auto timelineAt = [](bool isPaused, std::int64_t from, std::int64_t to) {
        return [=](const Owner& owner, bool) {
            ASSERT_TRUE(owner && owner->timeline);
            EXPECT_EQ(owner->timeline->paused, isPaused);
            EXPECT_GE(owner->timeline->positionMs, from);
            EXPECT_LE(owner->timeline->positionMs, to);
        };
    };
    const auto cueAt = [](std::int64_t cue) {
        return [=](const Owner& owner, bool) {
            ASSERT_TRUE(owner && owner->cueListId);
            EXPECT_EQ(owner->cueIndex, cue);
        };
    };
    const auto stepAt = [](std::int64_t step, bool isPaused) {
        return [=](const Owner& owner, bool) {
            ASSERT_TRUE(owner && owner->programId);
            EXPECT_EQ(owner->stepIndex, step);
            EXPECT_EQ(owner->paused, isPaused);
        };
    };
    const auto blackoutIs = [](bool on) { return [=](const Owner&, bool blackout) { EXPECT_EQ(blackout, on); }; };
    const std::vector<Case> cases{
        {"the timeline played", timelineReady, "/timeline/play", Json::object(), timelineAt(false, 0, 100)},
        {"the timeline paused", playing, "/timeline/pause", Json::object(), timelineAt(true, 1000, 2000)},
        {"the timeline resumed", paused, "/timeline/play", Json::object(), timelineAt(false, 1000, 2000), true},
        {"the playing timeline sought", playing, "/timeline/seek", {{"ms", 20000}}, timelineAt(false, 20000, 20100)},
        {"the paused timeline sought", paused, "/timeline/seek", {{"ms", 20000}}, timelineAt(true, 20000, 20000)},
        {"the timeline stopped", playing, "/timeline/stop", Json::object(),
         [](const Owner& owner, bool) { EXPECT_FALSE(owner && owner->timeline); }},
        {"a cue's GO", [&] { listAt(0); }, "/cues/go", Json::object(), cueAt(1)},
        {"a cue's BACK", [&] { listAt(1); }, "/cues/back", Json::object(), cueAt(0)},
        {"a jump to a cue", [&] { listAt(0); }, "/cues/jump", {{"index", 2}}, cueAt(2)},
        {"the cue list stopped", [&] { listAt(0); }, "/cues/deactivate", Json::object(),
         [](const Owner& owner, bool) { EXPECT_FALSE(owner && owner->cueListId); }},
        {"a program's GO", slow, "/scenes/go", Json::object(), stepAt(1, false)},
        {"a program's BACK",
         [&] {
             slow();
             state->sceneConfigPlayback().goNext();
             run(1.0);
         },
         "/scenes/back", Json::object(), stepAt(0, false)},
        {"a program paused", slow, "/scenes/pause", Json::object(), stepAt(0, true)},
        {"a program paused inside a cue's crossfade",
         [&] {
             listAt(0);
             cues().go();
             run(1.5);
         },
         "/scenes/pause", Json::object(), stepAt(0, true)},
        {"a program stopped", slow, "/scenes/deactivate", Json::object(),
         [](const Owner& owner, bool) { EXPECT_FALSE(owner && owner->programId); }},
        {"a blackout", [&] { listAt(0); }, "/dmx/toggleBlackout", Json::object(), blackoutIs(true)},
        {"a blackout lifted",
         [&] {
             listAt(0);
             state->dmxStateManager().toggleBlackout();
             run(1.0);
         },
         "/dmx/toggleBlackout", Json::object(), blackoutIs(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launchOnFile(std::nullopt);
        if (HasFatalFailure())
            return;
        c.reach();
        if (HasFatalFailure())
            return;
        const Answer answer = send(c.path, c.body);
        EXPECT_EQ(answer.status, "HTTP/1.1 200 OK") << answer.body;
        UserDefaults read(answer.onDisk);
        const auto saved = DMXStateStorage::load(read);
        ASSERT_TRUE(saved);
        c.shows(saved->owner, saved->isBlackout);
        if (c.crash) {
            launchOnFile(answer.onDisk);
            if (HasFatalFailure())
                return;
            runner = &state->showRunner();
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return runner->isPlaying();
            }));
            EXPECT_FALSE(runner->isPaused());
            // It plays on: the playhead goes on and the clip steps on the wire.
            const std::int64_t at = runner->positionMs();
            std::set<std::vector<int>> looks;
            for (int i = 0; i < 12; ++i) {
                run(0.1);
                looks.insert(channelsAt(wire(), 1, 7));
            }
            EXPECT_GE(runner->positionMs(), at + 1000);
            EXPECT_GE(looks.size(), 2u);
        }
        server.reset();
        stop();
        if (state->showRunner().isPlaying())
            state->showRunner().stop();
        if (state->dmxStateManager().isBlackout())
            state->dmxStateManager().toggleBlackout();
        run(0.5);
    }

    // The file cannot be written (a folder stands in its place): the GO is made, and answered
    // as not kept.
    launchOnFile(std::nullopt);
    if (HasFatalFailure())
        return;
    listAt(0);
    run(4.0);
    // A keep under way may write the file again between the two.
    ASSERT_TRUE(testing::waitUntil([&] {
        QFile::remove(file);
        return QDir().mkdir(file);
    }));
    const Answer answer = send("/cues/go", Json::object());
    EXPECT_EQ(answer.status, "HTTP/1.1 500 Internal Server Error");
    EXPECT_NE(answer.body.find(MCPBridgeServer::kMoveNotKeptMessage), std::string::npos) << answer.body;
    EXPECT_EQ(cues().currentCueIndex(), 1);
    ASSERT_TRUE(QDir(file).removeRecursively());

    // A disk that hangs (the file's lock held elsewhere): the answer comes once the wait is
    // over, as not kept, and the copy still goes on to the file afterwards.
    launchOnFile(std::nullopt);
    if (HasFatalFailure())
        return;
    listAt(0);
    run(4.0);
    {
        QLockFile elsewhere(file + QStringLiteral(".lock"));
        ASSERT_TRUE(elsewhere.tryLock(10000)) << int(elsewhere.error());
        testing::RawClient client(*server->listeningPort());
        client.send(std::string("POST /cues/go HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: keep-secret\r\n")
                    + "Content-Length: 0\r\n\r\n");
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return cues().currentCueIndex() == 1;
        }));
        settle();
        EXPECT_FALSE(client.pump());
        scheduler->advance(SettledLookKeeper::keepWait);
        EXPECT_TRUE(testing::waitUntil([&] { return client.pump(); }));
        EXPECT_EQ(client.statusLine(), "HTTP/1.1 500 Internal Server Error");
        EXPECT_NE(client.body().find(MCPBridgeServer::kMoveNotKeptMessage), std::string::npos) << client.body();
    }
    server.reset();
    MCPBridgeHandlers::useDefaultServices(MCPBridgeHandlers::sharedServices());
    endRun();
    UserDefaults read(file);
    const auto saved = DMXStateStorage::load(read);
    ASSERT_TRUE(saved && saved->owner);
    EXPECT_EQ(saved->owner->cueIndex, 1);
}

// Another process holding the file's lock (another instance writing its settings) holds up
// neither the application nor the bridge: a value set by hand is answered as not kept without
// waiting out the keeper's bound, the settings are read meanwhile, and once the lock is free
// the look reaches the file at the saving pace, with no quit.
TEST_F(BridgeKeepsTheMove, ALockHeldByAnotherProcessFailsTheCopyAndHoldsNothingUp) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    launchOnFile(std::nullopt);
    if (HasFatalFailure())
        return;
    startList();
    run(4.0);
    const auto onDisk = [&] {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    // The copy is written on a thread of its own: wait for it, not for the clock.
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return onDisk().contains("dmxState");
    }));
    QByteArray before;
    {
        testing::LockHeldElsewhere elsewhere(file + QStringLiteral(".lock"));
        ASSERT_TRUE(elsewhere.held());
        // Read once the lock is taken: a copy under way before it has ended by then.
        before = onDisk();
        testing::RawClient client(*server->listeningPort());
        const std::string text = dumpJson(Json{{"address", 1}, {"value", 40}});
        client.send("POST /dmx/setChannel HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: keep-secret\r\n"
                    "Content-Type: application/json\r\nContent-Length: "
                    + std::to_string(text.size()) + "\r\n\r\n" + text);
        // The scheduler's clock stands still: only a write that gave up answers.
        const bool answered = testing::waitUntil([&] {
            if (client.pump())
                return true;
            settle();
            return false;
        });
        // Read on a thread of its own, so a wait on the lock shows as a failure.
        auto read = std::async(std::launch::async, [&] { return defaults->contains(QStringLiteral("dmxState")); });
        const bool readReturned = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!readReturned)
            elsewhere.release();  // lets it go, to end the test
        ASSERT_TRUE(readReturned) << "reading the settings waited on the other process's lock";
        EXPECT_TRUE(read.get());
        ASSERT_TRUE(answered) << "the request waited on the other process's lock";
        EXPECT_EQ(client.statusLine(), "HTTP/1.1 500 Internal Server Error");
        EXPECT_NE(client.body().find(MCPBridgeServer::kMoveNotKeptMessage), std::string::npos) << client.body();
        run(0.5);
        EXPECT_EQ(wire()[0], 40);
        EXPECT_EQ(onDisk(), before);
    }
    ASSERT_TRUE(testing::waitUntil([&] {
        run(0.5);
        return onDisk() != before;
    }));
    const QString copy = home.filePath(QStringLiteral("after-lock.ini"));
    ASSERT_TRUE(QFile::copy(file, copy));
    const std::vector<int> set = wire();
    launchOnFile(copy);
    if (HasFatalFailure())
        return;
    run(1.0);
    EXPECT_EQ(wire(), set);
    EXPECT_EQ(wire()[0], 40);
}

// A value set by hand through the bridge is answered once the copy on disk holds it, as a move
// is: a crash the moment the answer arrives comes back with it over the standing cue. Two
// requests under way together are both answered with a copy that holds both; a copy that failed
// is written again by the next request, which is answered by that write and not the old failure.
TEST_F(BridgeKeepsTheMove, AValueSetByHandIsAnsweredOnceTheCopyOnDiskHoldsIt) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    const auto standingCue = [&] {
        launchOnFile(std::nullopt);
        if (HasFatalFailure())
            return;
        startList();
        run(4.0);
    };
    struct Case {
        const char* name;
        const char* path;
        Json body;
        std::optional<Json> before;  // sent first, a while ahead
    };
    const std::vector<Case> cases{
        {"a channel", "/dmx/setChannel", {{"address", 1}, {"value", 40}}},
        {"a channel set by hand again", "/dmx/setChannel", {{"address", 1}, {"value", 90}},
         Json{{"address", 1}, {"value", 40}}},
        {"a channel darkened", "/dmx/setChannel", {{"address", 8}, {"value", 0}}},
        {"a fixture's colour", "/dmx/setFixtureColor", {{"fixtureId", "par-b"}, {"r", 0}, {"g", 255}, {"b", 0}}},
        {"the master", "/dmx/setGlobalIntensity", {{"intensity", 0.25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standingCue();
        if (HasFatalFailure())
            return;
        if (c.before) {
            ASSERT_EQ(send(c.path, *c.before).status, "HTTP/1.1 200 OK");
            run(1.0);
        }
        const std::vector<int> before = wire();
        const Answer answer = send(c.path, c.body);
        ASSERT_EQ(answer.status, "HTTP/1.1 200 OK") << answer.body;
        run(0.5);
        const std::vector<int> set = wire();
        ASSERT_NE(set, before) << "the request changed nothing on stage";
        launchOnFile(answer.onDisk);
        if (HasFatalFailure())
            return;
        run(1.0);
        EXPECT_EQ(wire(), set);
    }

    // Two requests under way together.
    standingCue();
    if (HasFatalFailure())
        return;
    {
        testing::RawClient first(*server->listeningPort());
        testing::RawClient second(*server->listeningPort());
        const auto request = [](int address, int value) {
            const std::string text = dumpJson(Json{{"address", address}, {"value", value}});
            return "POST /dmx/setChannel HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: keep-secret\r\n"
                   "Content-Type: application/json\r\nContent-Length: "
                   + std::to_string(text.size()) + "\r\n\r\n" + text;
        };
        first.send(request(1, 11));
        second.send(request(8, 22));
        bool firstIn = false, secondIn = false;
        QString onDisk;
        ASSERT_TRUE(testing::waitUntil([&] {
            firstIn = firstIn || first.pump();
            secondIn = secondIn || second.pump();
            if (firstIn && secondIn)
                return true;
            settle();
            return false;
        }));
        EXPECT_EQ(first.statusLine(), "HTTP/1.1 200 OK");
        EXPECT_EQ(second.statusLine(), "HTTP/1.1 200 OK");
        onDisk = home.filePath(QStringLiteral("both.ini"));
        ASSERT_TRUE(QFile::copy(file, onDisk));
        run(0.5);
        const std::vector<int> set = wire();
        ASSERT_EQ(set[0], 11);
        ASSERT_EQ(set[7], 22);
        launchOnFile(onDisk);
        if (HasFatalFailure())
            return;
        run(1.0);
        EXPECT_EQ(wire(), set);
    }

    // A copy that failed, then a request that changes nothing once the folder is writable.
    standingCue();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(testing::waitUntil([&] {
        QFile::remove(file);
        return QDir().mkdir(file);
    }));
    const Answer failed = send("/dmx/setChannel", {{"address", 1}, {"value", 40}});
    EXPECT_EQ(failed.status, "HTTP/1.1 500 Internal Server Error");
    ASSERT_TRUE(QDir(file).removeRecursively());
    const Answer again = send("/dmx/setChannel", {{"address", 1}, {"value", 40}});
    EXPECT_EQ(again.status, "HTTP/1.1 200 OK") << again.body;
    run(0.5);
    const std::vector<int> set = wire();
    ASSERT_EQ(set[0], 40);
    launchOnFile(again.onDisk);
    if (HasFatalFailure())
        return;
    run(1.0);
    EXPECT_EQ(wire(), set);
}

// A setting a route changes (the show's outputs) is answered once it is on disk: the file read
// as the answer arrives holds it, so a crash then keeps it. A write the lock kept from the file
// is answered as not kept; the setting reaches the file once the lock is free.
TEST_F(BridgeKeepsTheMove, ASettingARouteChangesIsAnsweredOnceItIsOnDisk) {
    launchOnFile(std::nullopt);
    if (HasFatalFailure())
        return;
    const QString key = PhysicalOutputStore::storageKey(QStringLiteral("show-1"));
    const auto outputs = [&](const QString& path) {
        return QSettings(path, QSettings::IniFormat).value(key).toByteArray();
    };
    const Answer added = send("/output/addArtNet", {{"universe", 1}, {"host", "127.0.0.1"}});
    EXPECT_EQ(added.status, "HTTP/1.1 200 OK") << added.body;
    EXPECT_TRUE(outputs(added.onDisk).contains("127.0.0.1")) << outputs(added.onDisk).toStdString();
    {
        testing::LockHeldElsewhere elsewhere(file + QStringLiteral(".lock"));
        ASSERT_TRUE(elsewhere.held());
        const Answer refused = send("/output/addArtNet", {{"universe", 1}, {"host", "127.0.0.2"}});
        EXPECT_EQ(refused.status, "HTTP/1.1 500 Internal Server Error");
        EXPECT_NE(refused.body.find(MCPBridgeServer::kSettingNotKeptMessage), std::string::npos) << refused.body;
    }
    EXPECT_TRUE(testing::waitUntil([&] {
        settle();
        return outputs(file).contains("127.0.0.2");
    }));
}

// A stage-layout edit through the bridge waits for no quiet period: the file read as the answer
// arrives holds it, and one the lock keeps from the file is answered as not kept.
TEST_F(BridgeKeepsTheMove, ALayoutEditIsAnsweredOnceItIsOnDisk) {
    launchOnFile(std::nullopt);
    if (HasFatalFailure())
        return;
    const auto activeOn = [&](const QString& path) -> std::optional<StageLayout> {
        UserDefaults read(path);
        const auto id = state->stage().layoutCoordinator().activeLayoutId();
        for (const StageLayout& layout : LayoutStorage(&read).loadLayouts())
            if (id && layout.id == *id)
                return layout;
        return std::nullopt;
    };
    std::string elementId;
    const auto elementNamed = [&](const std::string& name) {
        return [&elementId, name](const StageLayout& layout) {
            const auto it = layout.stageElements.find(elementId);
            ASSERT_NE(it, layout.stageElements.end());
            EXPECT_EQ(it->second.name, name);
        };
    };
    struct Case {
        const char* path;
        std::function<Json()> body;
        std::function<void(const StageLayout&)> shows;
    };
    const std::vector<Case> cases{
        {"/layouts/setStageConfig", [] { return Json{{"width", 17.0}}; },
         [](const StageLayout& layout) { EXPECT_EQ(layout.stageConfig.width, 17.0); }},
        {"/layouts/addElement", [] { return Json{{"type", "riser"}, {"name", "Riser A"}}; }, elementNamed("Riser A")},
        {"/layouts/updateElement", [&] { return Json{{"id", elementId}, {"name", "Riser B"}}; }, elementNamed("Riser B")},
        {"/layouts/removeElement", [&] { return Json{{"id", elementId}}; },
         [&](const StageLayout& layout) { EXPECT_FALSE(layout.stageElements.count(elementId)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Answer answer = send(c.path, c.body());
        ASSERT_EQ(answer.status, "HTTP/1.1 200 OK") << answer.body;
        if (const Json reply = parseJson(answer.body); reply.contains("id"))
            elementId = reply["id"].get<std::string>();
        const auto stored = activeOn(answer.onDisk);
        ASSERT_TRUE(stored);
        c.shows(*stored);
    }
    {
        testing::LockHeldElsewhere elsewhere(file + QStringLiteral(".lock"));
        ASSERT_TRUE(elsewhere.held());
        const Answer refused = send("/layouts/setStageConfig", {{"width", 9.0}});
        EXPECT_EQ(refused.status, "HTTP/1.1 500 Internal Server Error");
        EXPECT_NE(refused.body.find(MCPBridgeServer::kSettingNotKeptMessage), std::string::npos) << refused.body;
    }
    EXPECT_TRUE(testing::waitUntil([&] {
        settle();
        const auto stored = activeOn(file);
        return stored && stored->stageConfig.width == 9.0;
    }));
}

}  // namespace
}  // namespace velumbra
