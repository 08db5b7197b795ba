#include "state/app_state.h"

#include "fixtures/library/fixture_manager.h"
#include "log_capture.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/lighting_scene.h"
#include "show/timeline/show_runner.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state_stage.h"
#include "state/testing/rig_fixture.h"

#include <algorithm>
#include <limits>

namespace velumbra {
namespace {

using testing::parProgram;
using testing::rawStep;

struct Playback : testing::RigFixture {
    void SetUp() override {
        patch("par-a", 1);
        makeState();
    }
    SceneConfigPlaybackCoordinator& playback() { return state->sceneConfigPlayback(); }
};

// Channels 1...4 of the first par on the wire: dimmer, red, green, blue.
std::vector<int> par(const std::vector<int>& wire) { return {wire[0], wire[1], wire[2], wire[3]}; }

TEST_F(Playback, ATwoStepProgramReachesTheWireAtEachCommitAndStoppingZeroesItsFixtures) {
    addSacnReceiver();
    addProgram(parProgram("two", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 200}}),
                                  rawStep("b", 1000, 1000, {{"dimmer", 255}, {"red", 0}, {"green", 100}})}));
    ASSERT_TRUE(state->activateSceneConfig("two"));
    EXPECT_EQ(par(onWire()), (std::vector<int>{255, 200, 0, 0}));  // snapped

    playback().goNext();  // one-second crossfade to step b
    run(0.5);
    const auto half = par(onWire());
    EXPECT_NEAR(half[1], 100, 8);
    EXPECT_NEAR(half[2], 50, 8);
    run(0.6);
    EXPECT_EQ(par(onWire()), (std::vector<int>{255, 0, 100, 0}));

    playback().deactivate();
    EXPECT_EQ(par(onWire()), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(Playback, WritesWaitForTheCommitAndStayInsideTheUniverse) {
    addSacnReceiver();
    onWire();
    testing::LogCapture logs;
    playback().onApplyChannels("f", 510, 0, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, 0);
    playback().onApplyChannels("g", 1, 5, {{0, 9}}, 0);  // universe 6 of 4
    playback().onApplyChannels("g", 1, 5, {{0, 9}}, 0);
    EXPECT_EQ(sent(510), 0);  // target only until the commit
    playback().onCommitTransition(0);
    onWire(512);
    EXPECT_EQ((std::vector<int>{last[509], last[510], last[511]}), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(logs.count("com.velumbra.DMXEngine", "dropping writes to universe 5"), 1);
    playback().onDeactivate({{510, 0, 0}});  // no channels: nothing written
    EXPECT_EQ(channel(510), 1);
}

TEST_F(Playback, ActivationTable) {
    addProgram(parProgram("p", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 200}}),
                                rawStep("b", 0, 1000, {{"dimmer", 255}, {"blue", 100}})}));
    addProgram(parProgram("slow", {rawStep("a", 2000, 1000, {{"dimmer", 255}, {"red", 90}})}));
    addProgram(parProgram("empty", {}));

    // The program that is already active restarts in place, without clearing its fixtures.
    ASSERT_TRUE(state->activateSceneConfig("p"));
    playback().goNext();
    int clears = 0;
    auto clear = playback().onDeactivate;
    playback().onDeactivate = [&](const auto& spans) {
        ++clears;
        clear(spans);
    };
    ASSERT_TRUE(state->activateSceneConfig("p"));
    EXPECT_EQ(playback().currentStepIndex(), 0);
    EXPECT_EQ(clears, 0);
    EXPECT_EQ(sent(2), 200);

    // Blackout ends without restoring what it saved.
    engine().setChannel(100, 77, 0);
    engine().blackout();
    ASSERT_TRUE(state->activateSceneConfig("slow"));
    EXPECT_EQ(clears, 1);  // the other program was stopped first
    EXPECT_FALSE(engine().isBlackout());
    EXPECT_EQ(channel(100), 0);

    // A cue's override of 0 snaps the first step; the stored program keeps its fade.
    state->activateSceneConfigForCue("slow", 0);
    EXPECT_EQ(sent(2), 90);
    EXPECT_TRUE(playback().isQueueDriven());
    EXPECT_EQ(state->sceneConfigSyncManager().config("slow")->steps[0].fadeMs, 2000);
    // Without an override the first step fades, from what the cue before left on stage (at
    // least the 90 that stood there), not from black.
    state->activateSceneConfigForCue("p", std::nullopt);
    state->activateSceneConfigForCue("slow", std::nullopt);
    EXPECT_GE(sent(2), 90);

    // A program without steps ignores the override; an unknown one is reported.
    state->activateSceneConfigForCue("empty", 0);
    EXPECT_EQ(playback().activeConfigId(), std::optional<std::string>("empty"));
    testing::LogCapture logs;
    EXPECT_FALSE(state->activateSceneConfig("missing"));
    EXPECT_EQ(logs.count(QStringLiteral("Scene config not found: missing")), 1);
    EXPECT_EQ(playback().activeConfigId(), std::optional<std::string>("empty"));
}

// Holds and fades up to the largest stored integer, at any speed: a looping program waits on its
// step (at most one step per countdown tick, on the program's own clock) and a one-step program
// that holds "forever" keeps its look.
TEST_F(Playback, MaximalHoldsAndFadesWaitInsteadOfWrappingRound) {
    constexpr std::int64_t longest = std::numeric_limits<std::int64_t>::max();
    int steps = 0;
    const auto counting = QObject::connect(&playback(), &SceneConfigPlaybackCoordinator::currentStepIndexChanged, [&] {
        // A wrapped deadline lies in the past and would step without end: stop it.
        if (++steps > 1000)
            playback().deactivate();
    });
    struct Case {
        std::int64_t fadeMs, holdMs;
        float speed;
    };
    for (const Case& c : {Case{0, longest, 1.0f}, Case{longest, 0, 1.0f}, Case{longest, longest, 1.0f},
                          Case{0, longest, 0.25f}, Case{longest, 0, 4.0f}, Case{0, longest - 150, 1.0f}}) {
        const std::string what = std::to_string(c.fadeMs) + "/" + std::to_string(c.holdMs) + " at " + std::to_string(c.speed);
        SceneConfig loop = parProgram("loop", {rawStep("a", c.fadeMs, c.holdMs, {{"dimmer", 255}, {"red", 200}}),
                                               rawStep("b", c.fadeMs, c.holdMs, {{"dimmer", 255}, {"blue", 90}})});
        loop.loop = true;
        addProgram(loop);
        playback().setSpeedMultiplier(c.speed);
        ASSERT_TRUE(state->activateSceneConfig("loop")) << what;
        steps = 0;
        const double start = scheduler->clock().now();
        run(3.0);
        const double elapsed = scheduler->clock().now() - start;
        EXPECT_LE(steps, int(elapsed / SceneConfigPlaybackCoordinator::countdownTick) + 1) << what;
        EXPECT_EQ(steps, 0) << what;
        EXPECT_EQ(playback().currentStepIndex(), 0) << what;
        EXPECT_GT(playback().holdTimeRemaining(), 3.0e7) << what;  // about a year at least
        playback().deactivate();
    }

    playback().setSpeedMultiplier(1.0f);
    addProgram(parProgram("still", {rawStep("a", 500, longest, {{"dimmer", 255}, {"red", 120}})}));
    ASSERT_TRUE(state->activateSceneConfig("still"));
    run(2.0);
    scheduler->advance(3600.0);
    run(0.5);
    EXPECT_EQ(playback().activeConfigId(), std::optional<std::string>("still"));
    EXPECT_EQ(sent(2), 120);
    QObject::disconnect(counting);
}

TEST_F(Playback, PlayPreviewAndStopForTheTimeline) {
    const SceneConfig draft = parProgram("draft", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"green", 40}})});
    addProgram(parProgram("p", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 200}})}));
    ASSERT_TRUE(state->activateSceneConfig("p"));
    engine().blackout();
    state->playSceneConfig(draft);  // need not be stored
    EXPECT_EQ(playback().activeConfigId(), std::optional<std::string>("draft"));
    EXPECT_FALSE(engine().isBlackout());
    EXPECT_EQ(sent(2), 0);
    EXPECT_EQ(sent(3), 40);

    state->previewSceneStep(draft, 0);
    EXPECT_FALSE(playback().activeConfigId());
    run(0.1);
    EXPECT_EQ(channel(3), 40);

    state->stopCueAndScenePlayback();  // nothing active: nothing changes
    EXPECT_EQ(channel(3), 40);
}

TEST_F(Playback, EachCommitPublishesTheLiveStateWithThePrograms) {
    addProgram(parProgram("p", {rawStep("a", 0, 1000, {{"dimmer", 255}}), rawStep("b", 0, 1000, {{"dimmer", 9}})}));
    ASSERT_TRUE(state->activateSceneConfig("p"));
    settle();
    scheduler->advance(1.0);
    settle();
    ASSERT_FALSE(sink->pushes.empty());
    const auto& pushed = sink->pushes.back();
    ASSERT_TRUE(pushed.sceneConfigState);
    EXPECT_EQ(pushed.sceneConfigState->activeConfigId, std::optional<std::string>("p"));
    EXPECT_EQ(pushed.sceneConfigState->stepCount, 2);
    EXPECT_FALSE(pushed.cueState);
}

TEST_F(Playback, RecallingAStoredSceneOrAProgram) {
    patch("par-b", 1, 2);
    LightingScene scene("both", "Both", {{"par-b", FixtureSceneState(RGBWColor{0, 0, 250, 0}, 1.0f, std::nullopt)}}, 0,
                        false, 0);
    storeLightingScene(*store, scene);
    store->save();
    state->refreshScenes();
    state->refreshFixtures();
    addProgram(parProgram("both", {rawStep("a", 0, 1000, {{"dimmer", 255}})}));
    addProgram(parProgram("prog", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 30}})}));

    ASSERT_TRUE(state->recallScene("both"));  // the stored scene wins
    EXPECT_FALSE(playback().activeConfigId());
    EXPECT_EQ(channel(4, 1), 250);  // universe 2 is index 1
    EXPECT_EQ(channel(4, 0), 0);

    ASSERT_TRUE(state->recallScene("prog"));
    EXPECT_EQ(playback().activeConfigId(), std::optional<std::string>("prog"));
    EXPECT_EQ(state->lightingCoordinator().undoStack().size(), 1u);

    testing::LogCapture logs;
    EXPECT_FALSE(state->recallScene("neither"));
    EXPECT_EQ(logs.count(QStringLiteral("Scene not found: neither")), 1);
}

TEST_F(Playback, SavingAndDeletingProgramsReportFailuresInLastSyncError) {
    const SceneConfig p = parProgram("p", {rawStep("a", 0, 1000, {{"dimmer", 255}})});
    state->saveSceneConfig(p);  // no current show
    EXPECT_EQ(state->lastSyncError(), std::optional<std::string>("Failed to save scene: no active show"));
    state->saveSceneBinding(SceneBinding{"p", {}, 0});
    EXPECT_EQ(state->lastSyncError(), std::optional<std::string>("Failed to save binding: no active show"));
    state->deleteSceneConfig("p");
    settle();
    EXPECT_EQ(state->lastSyncError(), std::optional<std::string>("Failed to delete scene: no active show"));

    programs->startSync("show-1", "user");
    bool saved = false;
    state->saveSceneConfig(p, [&](std::optional<std::string>) { saved = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return saved && state->sceneConfigSyncManager().config("p"); }));
    EXPECT_FALSE(state->lastSyncError());
    ASSERT_TRUE(state->activateSceneConfig("p"));
    state->deleteSceneConfig("p");  // stops the playing program at once
    EXPECT_FALSE(playback().activeConfigId());
    ASSERT_TRUE(testing::waitUntil([&] { return state->sceneConfigSyncManager().config("p") == nullptr; }));

    // A write the database refuses (an id that is no document name) is reported there too.
    std::optional<std::string> refusal;
    state->saveSceneConfig(parProgram("a/b", {}), [&](std::optional<std::string> error) { refusal = error; });
    ASSERT_TRUE(testing::waitUntil([&] { return refusal.has_value(); }));
    EXPECT_EQ(state->lastSyncError(), refusal);
    EXPECT_EQ(refusal->rfind("Failed to save scene: ", 0), 0u) << *refusal;
}

// Undo after a step moved (a GO, inside a program from the list or a cue's) gives back the step
// with its look, as the patch writes it now: a rename since hands a channel two fixtures share
// to the other one, and a fixture removed, added or moved since stands where it is now. The
// next GO and BACK go on from the step given back; a look by hand undone leaves the program
// running as it was.
struct UndoAfterGo : testing::RigFixture {
    void SetUp() override {
        storePatchedFixture(*store, PatchedFixture("fx-par", "b", testing::kPar, 1, 1));
        storePatchedFixture(*store, PatchedFixture("fx-rgb", "C", "generic-rgb-par", 1, 1));  // "C" after "b": it wins
        store->save();
        makeState();
        addSacnReceiver();
        SceneConfig program = bothFixtures("atOne");
        program.steps = {step("s0", 5000, dimmerRGB(11, 22, 33, 44), dimmerRGB(55, 66, 77, 88)),
                         step("s1", 600000, dimmerRGB(1, 2, 3, 4), dimmerRGB(5, 6, 7, 8)),
                         step("s2", 600000, dimmerRGB(101, 102, 103, 104), dimmerRGB(105, 106, 107, 108))};
        program.holdLastStep = true;
        addProgram(program);
        state->saveCueList(std::make_shared<CueList>(
            "list", "Evening", std::vector<Cue>{Cue{"c1", 1, "At one", "atOne", 1, 0, std::nullopt}}, false,
            CueListEndBehavior::holdLastScene));
        settle();
    }
    static SceneConfig bothFixtures(const char* id) {
        SceneConfig program;
        program.id = program.name = id;
        program.fixtures["wash"] = SceneFixtureSlot(testing::kPar, std::nullopt, 1);
        program.fixtures["rgb"] = SceneFixtureSlot("generic-rgb-par", std::nullopt, 1);
        return program;
    }
    static SceneStep step(const char* name, std::int64_t holdMs, std::map<std::string, std::uint8_t> wash,
                          std::map<std::string, std::uint8_t> rgb) {
        return SceneStep(name, std::nullopt, 0, holdMs,
                         {{"wash", testing::rawValues(std::move(wash))}, {"rgb", testing::rawValues(std::move(rgb))}});
    }
    static std::map<std::string, std::uint8_t> dimmerRGB(std::uint8_t d, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return {{"dimmer", d}, {"red", r}, {"green", g}, {"blue", b}};
    }
    void edit(const std::string& id, const std::function<void(PatchedFixture&)>& change) {
        const auto fixtures = state->fixtures();  // the edit refreshes the state's list
        for (const auto& fixture : fixtures)
            if (fixture->id() == id)
                state->updateFixturePatch(*fixture, change);
    }
    std::vector<int> at(int address) {
        const auto wire = onWire(32);
        return {wire.begin() + address - 1, wire.begin() + address + 3};
    }
    SceneConfigPlaybackCoordinator& playback() { return state->sceneConfigPlayback(); }
};

TEST_F(UndoAfterGo, TheStepComesBackAsThePatchWritesItNow) {
    const std::vector<int> par0{11, 22, 33, 44}, rgb0{55, 66, 77, 88}, par1{1, 2, 3, 4}, rgb1{5, 6, 7, 8};
    enum Player { list, cue };
    struct Case {
        const char* name;
        Player player;
        bool paused, dark;
        std::function<void()> beforePlaying, afterGo;
        std::vector<int> undone, next;  // channels 1...4 after the undo and after the next GO
        int rgbMovedTo = 0;
    };
    const auto renameRGB = [this] { edit("fx-rgb", [](PatchedFixture& f) { f.setName("a"); }); };
    const auto moveRGB = [this] { edit("fx-rgb", [](PatchedFixture& f) { f.setDmxAddress(20); }); };
    const auto removeRGB = [this] {
        state->removeFixture("fx-rgb");
        state->refreshFixtures();
    };
    const auto addRGB = [this] {
        state->addFixture("C", "generic-rgb-par", 1, std::nullopt, std::nullopt, 1);
        state->refreshFixtures();
    };
    const std::vector<Case> cases{
        {"nothing changed since", list, false, false, {}, {}, rgb0, rgb1},
        {"renamed since", list, false, false, {}, renameRGB, par0, par1},
        {"renamed since, under a cue", cue, false, false, {}, renameRGB, par0, par1},
        {"renamed since, paused", list, true, false, {}, renameRGB, par0, par1},
        {"renamed since, paused in the dark", list, true, true, {}, renameRGB, par0, par1},
        {"the other fixture removed since", list, false, false, {}, removeRGB, par0, par1},
        {"the other fixture added since", list, false, false, removeRGB, addRGB, rgb0, rgb1},
        {"the other fixture moved away since", list, false, false, {}, moveRGB, par0, par1, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.beforePlaying)
            c.beforePlaying();
        if (c.player == cue) {
            state->cueListCoordinator().activate(state->cueLists().front());
            state->cueListCoordinator().go();
        } else {
            ASSERT_TRUE(state->activateSceneConfig("atOne"));
        }
        run(1.0);
        if (c.paused)
            playback().pause();
        if (c.dark)
            engine().blackout();
        state->lightingCoordinator().saveUndoState();
        playback().goNext();
        run(1.0);
        if (c.afterGo)
            c.afterGo();
        run(0.5);
        state->lightingCoordinator().undo();
        EXPECT_EQ(playback().currentStepIndex(), 0);
        EXPECT_EQ(playback().isPaused(), c.paused);
        if (c.dark) {
            EXPECT_EQ(at(1), std::vector<int>(4, 0));
            engine().restoreFromBlackout();
        }
        EXPECT_EQ(at(1), c.undone);
        if (c.rgbMovedTo)
            EXPECT_EQ(at(c.rgbMovedTo), rgb0);
        // The step's hold goes on with the time it had left when the look was kept (paused,
        // once resumed): the next step comes 4 s on, not 5.
        if (c.paused)
            playback().resume();
        run(3.7);
        EXPECT_EQ(playback().currentStepIndex(), 0);
        run(0.6);
        EXPECT_EQ(playback().currentStepIndex(), 1);
        EXPECT_EQ(at(1), c.next);
        playback().goBack();
        EXPECT_EQ(at(1), c.undone);
        playback().goNext();
        playback().goNext();
        EXPECT_EQ(playback().currentStepIndex(), 2);

        state->stopCueAndScenePlayback();
        state->cueListCoordinator().deactivate();
        if (engine().isBlackout())
            engine().restoreFromBlackout();
        // The rig as it was for the next case.
        if (std::none_of(state->fixtures().begin(), state->fixtures().end(), [](const auto& f) { return f->id() == "fx-rgb"; })) {
            for (const auto& fixture : std::vector(state->fixtures()))
                if (fixture->profileId() == "generic-rgb-par")
                    state->removeFixture(fixture->id());
            storePatchedFixture(*store, PatchedFixture("fx-rgb", "C", "generic-rgb-par", 1, 1));
            store->save();
        }
        state->refreshFixtures();
        edit("fx-rgb", [](PatchedFixture& f) {
            f.setName("C");
            f.setDmxAddress(1);
        });
    }
}

// A program recalled over a standing cue is one act: a single undo gives back the cue's program
// at the step it stood on, with its look.
TEST_F(UndoAfterGo, AProgramRecalledOverACueIsUndoneInOne) {
    SceneConfig other = bothFixtures("other");
    other.steps = {step("o0", 600000, dimmerRGB(201, 202, 203, 204), dimmerRGB(205, 206, 207, 208))};
    addProgram(other);
    settle();
    state->cueListCoordinator().activate(state->cueLists().front());
    state->cueListCoordinator().go();
    run(1.0);
    playback().goNext();
    run(1.0);
    const std::vector<int> cueLook = at(1);
    ASSERT_EQ(cueLook, (std::vector<int>{5, 6, 7, 8}));
    const std::size_t depth = state->lightingCoordinator().undoStack().size();

    ASSERT_TRUE(state->recallScene("other"));
    run(1.0);
    ASSERT_EQ(playback().activeConfigId(), "other");
    EXPECT_EQ(at(1), (std::vector<int>{205, 206, 207, 208}));
    EXPECT_EQ(state->lightingCoordinator().undoStack().size(), depth + 1);

    state->lightingCoordinator().undo();
    run(0.5);
    EXPECT_EQ(playback().activeConfigId(), "atOne");
    EXPECT_EQ(playback().currentStepIndex(), 1);
    EXPECT_EQ(state->cueListCoordinator().currentCueIndex(), 0);
    EXPECT_EQ(at(1), cueLook);
    EXPECT_EQ(state->lightingCoordinator().undoStack().size(), depth);
}

// A look by hand undone goes back to the program beneath, which goes on where it is as if the
// look had never been set: at the step it reached by itself since (its hold, a beat, a cue's
// loop starting it again), with the time that step has run. A GO over the look is undone first
// and takes its step back with it; the look undone next leaves the program where that put it.
TEST_F(UndoAfterGo, ALookByHandUndoneLeavesTheProgramRunning) {
    // Three steps of 1 s; under a cue that repeats it, its end starts it again.
    SceneConfig chase = bothFixtures("chase");
    const auto values = [](int n) {
        return dimmerRGB(std::uint8_t(n), std::uint8_t(n + 1), std::uint8_t(n + 2), std::uint8_t(n + 3));
    };
    chase.steps = {step("c0", 1000, values(10), values(10)), step("c1", 1000, values(20), values(20)),
                   step("c2", 1000, values(30), values(30))};
    chase.loop = true;
    addProgram(chase);
    state->saveCueList(std::make_shared<CueList>(
        "loops", "Loops", std::vector<Cue>{Cue{"l1", 1, "Chase", "chase", 0, 0, std::nullopt}}, false,
        CueListEndBehavior::holdLastScene));
    settle();
    const auto shows = [](int n) { return std::vector<int>{n, n + 1, n + 2, n + 3}; };
    const std::vector<std::vector<int>> chaseShows{shows(10), shows(20), shows(30)};

    enum Start { atOne, chaseAlone, chaseOnBeats, chaseByCue };
    struct Case {
        const char* name;
        Start start;
        double meanwhile;  // seconds played after the colour (on beats: beats)
        bool goOver;       // a GO over the colour, undone first
        int step;          // the program's step after the undo
        double nextIn;     // when the step after it comes (on beats: at the next beat)
        bool scrub = false;  // the stopped timeline's playhead moved meanwhile: nothing on stage
    };
    const std::vector<Case> cases{
        {"the program still at its step", atOne, 1.0, false, 0, 3.5},
        {"the chase moved on by itself", chaseAlone, 1.0, false, 1, 0.5},
        {"the chase moved on two steps by itself", chaseAlone, 2.0, false, 2, 0.5},
        {"the chase moved on two beats", chaseOnBeats, 2, false, 2, 0},
        {"a cue's loop started the chase again", chaseByCue, 4.0, false, 1, 0.5},
        {"a GO over the colour", chaseAlone, 1.0, true, 1, 0.5},
        {"the chase moved on by itself, a stopped timeline scrubbed", chaseAlone, 1.0, false, 1, 0.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.start == chaseByCue) {
            state->cueListCoordinator().activate(*std::find_if(state->cueLists().begin(), state->cueLists().end(),
                                                               [](const CueListPtr& l) { return l->id() == "loops"; }));
            state->cueListCoordinator().go();
        } else {
            ASSERT_TRUE(state->activateSceneConfig(c.start == atOne ? "atOne" : "chase"));
        }
        if (c.start == chaseOnBeats)
            playback().enableBeatSync(beat_sync::EveryBeat{});
        const int steps = playback().stepCount();
        const auto stepShows = [&](int index) {
            if (c.start == atOne)
                return index == 0 ? std::vector<int>{55, 66, 77, 88} : std::vector<int>{5, 6, 7, 8};
            return chaseShows[std::size_t(index)];
        };
        run(0.5);
        state->lightingCoordinator().saveUndoState();
        state->lightingCoordinator().setColor({0, 0, 255});
        const std::vector<int> byHand = at(1);
        EXPECT_NE(byHand, stepShows(0));
        if (c.start == chaseOnBeats) {
            for (int beat = 1; beat <= int(c.meanwhile); ++beat)
                playback().handleBeat(beat);
        } else {
            run(c.meanwhile - 1.0 / 44.0);  // less the frame `at` sends
        }
        if (c.goOver) {
            state->lightingCoordinator().saveUndoState();
            playback().goNext();
            run(0.3);
            state->lightingCoordinator().undo();
            EXPECT_EQ(playback().currentStepIndex(), c.step);
            EXPECT_EQ(at(1), byHand);
        }
        if (c.scrub)
            state->showRunner().seek(1000);
        ASSERT_EQ(playback().currentStepIndex(), c.step);
        state->lightingCoordinator().undo();
        EXPECT_EQ(playback().currentStepIndex(), c.step);
        EXPECT_FALSE(playback().isPaused());
        EXPECT_EQ(at(1), stepShows(c.step));
        // It goes on with the time its step had run.
        const int next = (c.step + 1) % steps;
        if (c.start == chaseOnBeats) {
            run(2.0);
            EXPECT_EQ(playback().currentStepIndex(), c.step);
            playback().handleBeat(1);
        } else {
            run(c.nextIn - 0.15);
            EXPECT_EQ(playback().currentStepIndex(), c.step);
            run(0.3);
        }
        EXPECT_EQ(playback().currentStepIndex(), next);
        EXPECT_EQ(at(1), stepShows(next));

        playback().disableBeatSync();
        state->stopCueAndScenePlayback();
        state->cueListCoordinator().deactivate();
    }
}

// "Get Started" patches the starter rig and plays its program at once: the rig's own pars light
// on the wire, although the library lists other par profiles before theirs.
struct GetStarted : testing::RigFixture {};

TEST_F(GetStarted, TheStarterProgramLightsTheRigsPars) {
    makeState();
    state->stage().layoutCoordinator().createLayout("Stage");
    addSacnReceiver();
    state->quickStart();
    const auto& profiles = state->fixtureManager().profiles();
    std::vector<PatchedFixturePtr> pars;
    for (const auto& fixture : state->fixtures())
        if (profiles.at(fixture->profileId()).category == FixtureCategory::parLight)
            pars.push_back(fixture);
    ASSERT_EQ(pars.size(), 4u);
    const auto firstPar = std::find_if(profiles.begin(), profiles.end(),
                                       [](const auto& entry) { return entry.second.category == FixtureCategory::parLight; });
    ASSERT_NE(firstPar->first, pars.front()->profileId());  // the library lists another par first

    // The quick start itself plays step 1, every slot red: nothing waits for GO.
    EXPECT_EQ(state->sceneConfigPlayback().currentStepIndex(), 0);
    const auto wire = onWire(64);
    int lit = 0;
    for (const auto& par : pars) {
        const auto at = std::size_t(par->dmxAddress() - 1);  // dimmer, red, green, blue
        if (wire[at] == 255 && wire[at + 1] == 255 && wire[at + 2] == 0)
            ++lit;
    }
    // One slot per rig profile, counting all its fixtures: every par of the rig is lit.
    EXPECT_EQ(lit, 4);
    EXPECT_EQ((std::vector<int>{wire[0], wire[1], wire[2]}), (std::vector<int>{255, 255, 0}));
}

}  // namespace
}  // namespace velumbra
