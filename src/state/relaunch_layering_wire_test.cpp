// A relaunch at any moment of an evening, by quit or by crash, rebuilds who owns each channel:
// the cue list at its cue and inside its fade, the program at its step, what was set by hand
// over them. The rest of the evening then reads the same on the wire (sACN on loopback) as
// without the relaunch. And a cue list's chase goes on while the show's list is away.

#include "cloud/model/firestore_path.h"
#include "dmx/engine/apply_color_to_fixtures.h"
#include "dmx/engine/dmx_application_context.h"
#include "dmx/engine/live_dmx_snapshot.h"
#include "fixtures/library/fixture_manager.h"
#include "inputs/midi_device_catalog.h"
#include "inputs/midi_mapping_store.h"
#include "inputs/tap_tempo_engine.h"
#include "model/text_utils.h"
#include "show/console/virtual_console_dispatcher.h"
#include "show/console/virtual_console_layout.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/lighting_scene.h"
#include "show/timeline/show_runner.h"
#include "show/timeline/show_timeline_store.h"
#include "state/settled_look_keeper.h"
#include "state/testing/relaunch_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <set>

namespace velumbra {
namespace relaunch_layering_wire_test {

using testing::parProgram;
using testing::rawStep;

namespace {
std::vector<int> channelsAt(const std::vector<int>& look, int first, int count) {
    return std::vector<int>(look.begin() + (first - 1), look.begin() + (first - 1 + count));
}

// The show's sync without a cloud, whose pull a test delivers: the records a collaborator
// changed are in the store, then the collection is reported changed.
class PulledSync final : public ShowSyncService {
public:
    void pulled(SyncedCollection collection) {
        if (onRemoteCollectionChanged_)
            onRemoteCollectionChanged_(collection);
    }
};
}  // namespace

class RelaunchLayering : public testing::RelaunchFixture {
public:
    // The program "slow" played alone, or as the one cue of a list.
    void playSlow(bool fromList) {
        if (!fromList) {
            ASSERT_TRUE(state->activateSceneConfig("slow"));
            return;
        }
        state->saveCueList(std::make_shared<CueList>(
            "slowList", "Slow", std::vector<Cue>{Cue{"c", 1, "Slow", "slow", 1, 0, std::nullopt}}, false,
            CueListEndBehavior::holdLastScene));
        settle();
        const auto list = std::find_if(state->cueLists().begin(), state->cueLists().end(),
                                       [](const CueListPtr& l) { return l && l->id() == "slowList"; });
        ASSERT_NE(list, state->cueLists().end());
        cues().activate(*list);
        cues().go();
    }
    // Runs the evening until "slow" plays again (it came late); whether it did.
    bool untilSlowPlays() {
        return testing::waitUntil([&] {
            run(0.05);
            return state->sceneConfigPlayback().activeConfigId() == std::optional<std::string>("slow");
        });
    }
    // Runs the evening until the program is at `step`: the seconds that took, none if it never was.
    std::optional<double> secondsUntilStep(int step) {
        const double from = scheduler->clock().now();
        if (!testing::waitUntil([&] {
                run(0.05);
                return state->sceneConfigPlayback().currentStepIndex() == step;
            }))
            return std::nullopt;
        return scheduler->clock().now() - from;
    }
    // MIDI mappings in the show, from the generic device's keys to their actions.
    using MIDIBindings = std::vector<std::pair<MIDITrigger::TriggerKey, MIDIMappingAction>>;
    void bindMidi(const MIDIBindings& bound) {
        for (const auto& [key, action] : bound) {
            MIDIMapping mapping;
            mapping.id = QUuid::createUuid();
            mapping.trigger = MIDITrigger{midiDeviceModelRawValue(MIDIDeviceModel::generic), key, std::nullopt};
            mapping.action = action;
            state->midiMappingStore().upsert(mapping);
        }
    }
    // A par and an RGB par patched at address 1 under the names given, and a program "atOne"
    // lighting both, played from the list (0), by a cue (1) or in a clip (2).
    void playAtOne(const std::string& parName, const std::string& rgbName, int player) {
        deletePatchedFixture(*store, "par-a");
        deletePatchedFixture(*store, "par-b");
        storePatchedFixture(*store, PatchedFixture("fx-par", parName, testing::kPar, 1, 1));
        storePatchedFixture(*store, PatchedFixture("fx-rgb", rgbName, "generic-rgb-par", 1, 1));
        store->save();
        firstLaunch();
        SceneConfig program;
        program.id = program.name = "atOne";
        program.fixtures["wash"] = SceneFixtureSlot(testing::kPar, std::nullopt, 1);
        program.fixtures["rgb"] = SceneFixtureSlot("generic-rgb-par", std::nullopt, 1);
        program.steps = {SceneStep("s", std::nullopt, 0, -1,
                                   {{"wash", testing::rawValues({{"dimmer", 11}, {"red", 22}, {"green", 33}, {"blue", 44}})},
                                    {"rgb", testing::rawValues({{"dimmer", 55}, {"red", 66}, {"green", 77}, {"blue", 88}})}})};
        program.holdLastStep = true;
        addProgram(program);
        if (player == 2) {
            clipOf("atOne", {"fx-par", "fx-rgb"});
            if (HasFatalFailure())
                return;
            state->showRunner().play();
        } else if (player == 1) {
            state->saveCueList(std::make_shared<CueList>("list", "Evening",
                                                         std::vector<Cue>{Cue{"c1", 1, "At one", "atOne", 1, 0, std::nullopt}},
                                                         false, CueListEndBehavior::holdLastScene));
            settle();
            ASSERT_FALSE(state->cueLists().empty());
            startList();
        } else {
            ASSERT_TRUE(state->activateSceneConfig("atOne"));
        }
    }

    // The list of the cues' programs whose third cue lights par-a alone, over a second: saved
    // and read back (null when it is not there).
    CueListPtr saveOutList() {
        state->saveCueList(std::make_shared<CueList>(
            "out", "Out",
            std::vector<Cue>{Cue{"w", 1, "Wash", "wash", 1, 0, std::nullopt}, Cue{"s", 2, "Single", "single", 1, 0, 4000},
                             Cue{"o", 3, "One", "onePar", 1, 0, 1000}},
            false, CueListEndBehavior::holdLastScene));
        settle();
        for (const CueListPtr& l : state->cueLists())
            if (l && l->id() == "out")
                return l;
        return nullptr;
    }

    // The list whose first cue plays the chase three times, then waits 2 s for the second:
    // saved, active, GO given (false when the list is not there).
    // The program as the one cue of a list of its own, looping for good, started by GO.
    void playAsTheListsOnlyCue(const std::string& programId) {
        state->saveCueList(std::make_shared<CueList>(programId + "-list", programId,
                                                     std::vector<Cue>{Cue{"c", 1, programId, programId, 0, 0, std::nullopt}},
                                                     false, CueListEndBehavior::holdLastScene));
        settle();
        ASSERT_FALSE(state->cueLists().empty());
        startList();
    }
    bool goLoopsList() {
        state->saveCueList(std::make_shared<CueList>(
            "loops", "Loops",
            std::vector<Cue>{Cue{"c", 1, "Chase", "chase", 3, 2.0, std::nullopt}, Cue{"s", 2, "Single", "single", 1, 0, 0}},
            false, CueListEndBehavior::holdLastScene));
        settle();
        for (const CueListPtr& l : state->cueLists())
            if (l && l->id() == "loops") {
                cues().activate(l);
                cues().go();
                return true;
            }
        return false;
    }

    void programsAndCues() {
        // Cue 1 lights both pars; cue 2 one of them, over a four-second crossfade, so the
        // other fades out from cue 1. Both hold until GO.
        addProgram(parProgram("wash", {rawStep("s", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 2, true));
        addProgram(parProgram("single", {rawStep("s", 0, 0, {{"dimmer", 200}, {"blue", 255}})}, 1, true));
        // Played from the list: two steps, then dark.
        addProgram(parProgram("once", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"green", 255}}),
                                       rawStep("b", 0, 1000, {{"dimmer", 120}, {"green", 90}})},
                              2));
        // Three long steps, the last holding: a relaunch inside the first goes on with the time
        // it had left.
        addProgram(parProgram("slow", {rawStep("a", 0, 6000, {{"dimmer", 255}, {"red", 255}}),
                                       rawStep("b", 0, 6000, {{"dimmer", 255}, {"blue", 255}}),
                                       rawStep("c", 0, -1, {{"dimmer", 90}, {"green", 255}})},
                              2));
        addProgram(parProgram("onePar", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"green", 255}}),
                                         rawStep("b", 0, 1000, {{"dimmer", 120}, {"green", 90}})},
                              1));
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
    // The program is deleted here, and this computer no longer lists it.
    void deleteProgramHere(const std::string& id) {
        bool deleted = false;
        programs->deleteConfig(id, [&](std::optional<std::string>) { deleted = true; });
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return deleted && !state->sceneConfigSyncManager().config(id);
        }));
    }
    // ... and this computer has heard of it.
    void programDeletedElsewhere(const std::string& id) {
        deleteProgramElsewhere(id);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return !state->sceneConfigSyncManager().config(id);
        }));
    }
    void clearTimeline() {
        ShowTimeline empty = state->showTimelineStore().timeline();
        empty.tracks.clear();
        state->showTimelineStore().persist(empty);
        settle();
    }
    // One par's seven channels as a step of "three" puts them.
    static bool aStepOfThree(const std::vector<int>& par) {
        static const std::vector<std::vector<int>> steps{
            {255, 255, 0, 0, 0, 0, 0}, {200, 0, 255, 0, 0, 0, 0}, {150, 0, 0, 255, 0, 0, 0}};
        return std::find(steps.begin(), steps.end(), par) != steps.end();
    }
    // How an evening ends before the relaunch: a quit (the copy kept here), a crash (what was
    // kept by then), or a quit whose live state, written a moment after the copy, wins.
    // `crashThenPushedByALaunchKilledAtOnce`: a crash, then a launch killed before its copy
    // reached the disk, whose live state (its clocks where the crash left them) is the newest.
    // `crashLiveStateWins`: a crash whose newest live state is one it pushed at an earlier step of
    // its program (the later pushes lost), landing just after its copy.
    enum class Ending { quit, crash, quitLiveStateWins, crashThenPushedByALaunchKilledAtOnce, crashLiveStateWins };
    static std::string nameOf(Ending ending) {
        return ending == Ending::quit                 ? "quit"
               : ending == Ending::crash              ? "crash"
               : ending == Ending::quitLiveStateWins  ? "quit, the live state winning"
               : ending == Ending::crashLiveStateWins ? "crash, its live state winning"
                                                      : "crash, then pushed by a launch killed at once";
    }
    // `down`: seconds the application is not running, on the clock it reads; `meanwhile` runs
    // then (the ended process still there for a crash, as another computer acts).
    void relaunchAfter(Ending ending, double down = 0, const std::function<void()>& meanwhile = {}) {
        const bool crash = ending == Ending::crash || ending == Ending::crashThenPushedByALaunchKilledAtOnce
                           || ending == Ending::crashLiveStateWins;
        const int stepNow = state->sceneConfigPlayback().currentStepIndex();
        if (!crash)
            state->saveDMXStateForTermination();
        const double endedAt = wallClockStart + scheduler->clock().now();
        if (meanwhile)
            meanwhile();
        if (HasFatalFailure())
            return;
        wallClockStart += down;
        if (ending == Ending::quit || ending == Ending::crash) {
            launch();
            return;
        }
        ASSERT_FALSE(sink->pushes.empty());
        FirestoreLiveState written = sink->pushes.back();
        if (ending == Ending::crashLiveStateWins) {
            const auto earlier = std::find_if(sink->pushes.rbegin(), sink->pushes.rend(), [&](const FirestoreLiveState& push) {
                return push.sceneConfigState && push.sceneConfigState->currentStepIndex != stepNow;
            });
            ASSERT_TRUE(earlier != sink->pushes.rend());
            written = *earlier;
        }
        const auto saved = DMXStateStorage::load(*defaults);
        ASSERT_TRUE(saved);
        // The server's time of the write: just after the quit's copy, or some 0.1 s into the
        // launch after the time down.
        written.updatedAt = ending == Ending::crashThenPushedByALaunchKilledAtOnce ? endedAt + down + 0.1
                            : ending == Ending::crashLiveStateWins                ? saved->savedAt + 0.05
                                                                                  : saved->savedAt + 0.2;
        launch({}, &written);
    }
    // The distinct looks a running chase shows over two of its 1.2 s turns (its steps do not
    // fade), sorted.
    std::vector<std::vector<int>> looksOfChase() {
        std::vector<std::vector<int>> looks;
        for (int frame = 0; frame < 2 * 53; ++frame) {
            const auto look = wire();
            if (std::find(looks.begin(), looks.end(), look) == looks.end())
                looks.push_back(look);
        }
        std::sort(looks.begin(), looks.end());
        return looks;
    }

};

// Every kind of crossfade ends on its target and stays there: a cue's, a program's step fade, a
// stored scene's, and one taken up again after a quit or a crash in its middle.
TEST_F(RelaunchLayering, EveryCrossfadeEndsOnItsTargetAndStaysThere) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    addProgram(parProgram("steps", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 255}}),
                                    rawStep("b", 3000, 0, {{"dimmer", 120}, {"red", 0}, {"blue", 200}})},
                          2, true));
    LightingScene scene("green", "Green",
                        {{"par-a", FixtureSceneState(RGBWColor{0, 250, 0, 0}, 1.0f, std::nullopt)},
                         {"par-b", FixtureSceneState(RGBWColor{0, 250, 0, 0}, 1.0f, std::nullopt)}},
                        3000, false, 0);
    storeLightingScene(*store, scene);
    store->save();
    enum class Relaunch { none, quit, crash };
    struct Case {
        const char* name;
        std::function<void()> reach;  // the look the fade starts from
        std::function<void()> fade;   // begins the fade
        double seconds;
        Relaunch relaunch;
        std::vector<int> end;  // dimmer, red, green, blue of each par
        // A step's fade begins with no new owner, so a crash inside it comes back up to the
        // keeper's save interval earlier and plays that much again.
        double late = 0;
    };
    const std::vector<int> cueTwo{200, 0, 0, 255, 0, 0, 0, 0};
    const std::vector<int> stepB{120, 0, 0, 200, 120, 0, 0, 200};
    const std::vector<int> green{255, 0, 250, 0, 255, 0, 250, 0};
    const auto cueOne = [this] {
        startList();
        run(4.0);
    };
    const auto go = [this] { cues().go(); };
    const auto steps = [this] {
        ASSERT_TRUE(state->activateSceneConfig("steps"));
        run(0.5);
    };
    const auto stepFade = [this] { run(0.5); };  // step b begins at 1 s
    const auto recall = [this] {
        state->refreshScenes();
        ASSERT_TRUE(state->recallScene("green"));
    };
    const std::vector<Case> cases{
        {"a cue's crossfade", cueOne, go, 4.0, Relaunch::none, cueTwo},
        {"a cue's crossfade, quit in its middle", cueOne, go, 4.0, Relaunch::quit, cueTwo},
        {"a cue's crossfade, crash in its middle", cueOne, go, 4.0, Relaunch::crash, cueTwo},
        {"a program's step fade", steps, stepFade, 3.0, Relaunch::none, stepB},
        {"a program's step fade, quit in its middle", steps, stepFade, 3.0, Relaunch::quit, stepB},
        {"a program's step fade, crash in its middle", steps, stepFade, 3.0, Relaunch::crash, stepB,
         SettledLookKeeper::saveInterval},
        {"a stored scene's fade", cueOne, recall, 3.0, Relaunch::none, green},
        {"a stored scene's fade, quit in its middle", cueOne, recall, 3.0, Relaunch::quit, green},
    };
    const auto pars = [this] {
        const auto look = wire();
        return std::vector<int>{look[0], look[1], look[2], look[3], look[7], look[8], look[9], look[10]};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        c.reach();
        const auto from = pars();
        c.fade();
        run(c.seconds * 0.45);
        const auto between = pars();
        EXPECT_NE(between, from) << "no fade begun";
        EXPECT_NE(between, c.end) << "no fade seen";
        if (c.relaunch != Relaunch::none) {
            if (c.relaunch == Relaunch::quit)
                state->saveDMXStateForTermination();
            launch();
            if (HasFatalFailure())
                return;
        }
        run(c.seconds * 0.55 + c.late + 0.5);
        EXPECT_EQ(pars(), c.end);
        run(3.0);
        EXPECT_EQ(pars(), c.end);
        stop();
        run(0.5);
    }
}

// Each moment is reached from a dark stage; the rest of the evening is the same list of
// operator actions, each read on the wire once it has settled.
TEST_F(RelaunchLayering, EverySettledFrameAfterARelaunchIsTheEveningsWithoutIt) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    using Step = std::function<void()>;
    struct Moment {
        const char* name;
        Step reach;
        std::vector<Step> then;
        bool chaseAfterFirst = false;  // the first action sets a chase running
    };
    const Step go = [this] { cues().go(); };
    const Step stop = [this] { this->stop(); };
    const Step nothing = [] {};
    const std::vector<Moment> moments{
        // Who owns the channels is kept as the operator changes it, not at the next poll: a
        // crash a moment after the action comes back with it.
        {"a moment after a pause",
         [this] {
             ASSERT_TRUE(state->activateSceneConfig("chase"));
             run(0.9);
             state->sceneConfigPlayback().pause();
             run(0.05);
         },
         {[this] { state->sceneConfigPlayback().resume(); }, stop},
         true},
        {"4.5 s into a step's six-second hold",
         [this] {
             ASSERT_TRUE(state->activateSceneConfig("slow"));
             run(4.5);
         },
         {nothing, stop}},
        {"1.8 s into a cue's four-second crossfade",
         [this] {
             startList();
             run(4.0);
             cues().go();
             run(1.8);
         },
         {go, stop},
         true},
        {"a hand look over a held cue whose program runs",
         [this] {
             startList();
             run(1.0);
             state->lightingCoordinator().setColor({0, 0, 255});
             run(3.5);
         },
         {go, stop}},
        {"a program played from the list over a standing cue",
         [this] {
             startList();
             run(4.0);
             ASSERT_TRUE(state->activateSceneConfig("once"));
             run(0.6);
         },
         {go, stop}},
        {"a one-par program played from the list over a standing cue",
         [this] {
             startList();
             run(4.0);
             ASSERT_TRUE(state->activateSceneConfig("onePar"));
             run(0.6);
         },
         {go, stop}},
        {"a paused program",
         [this] {
             ASSERT_TRUE(state->activateSceneConfig("chase"));
             run(0.9);
             state->sceneConfigPlayback().pause();
             run(3.5);
         },
         {[this] { state->sceneConfigPlayback().resume(); }, stop},
         true},
    };
    // A running chase is read as the looks it runs through (its steps do not fade), not at one
    // phase: a crash takes back up to the keeper's interval of its progress, as a wire reader
    // of a real process sees it too.
    const auto looksOfChase = [this] {
        std::vector<std::vector<int>> looks;
        for (int frame = 0; frame < 2 * 53; ++frame) {  // two turns of the 1.2 s chase
            const auto look = wire();
            if (std::find(looks.begin(), looks.end(), look) == looks.end())
                looks.push_back(look);
        }
        std::sort(looks.begin(), looks.end());
        return looks;
    };
    // What the stage shows 5 s after reaching the moment and after each action.
    const auto rest = [&](const Moment& m) {
        std::vector<std::vector<std::vector<int>>> seen;
        run(5.0);
        seen.push_back({wire()});
        for (std::size_t i = 0; i < m.then.size(); ++i) {
            m.then[i]();
            run(5.0);
            seen.push_back(m.chaseAfterFirst && i == 0 ? looksOfChase() : std::vector<std::vector<int>>{wire()});
        }
        return seen;
    };
    for (const auto& m : moments) {
        SCOPED_TRACE(m.name);
        firstLaunch();
        m.reach();
        const auto without = rest(m);
        for (const bool crash : {false, true}) {
            SCOPED_TRACE(crash ? "crash" : "quit");
            firstLaunch();
            m.reach();
            if (!crash)
                state->saveDMXStateForTermination();
            launch();
            if (HasFatalFailure())
                return;
            EXPECT_EQ(rest(m), without);
        }
    }
}

// Signed out, a quit or a crash and a launch nobody signs in to: the show's stage goes on as
// the same evening, whoever owned it (a cue list's chase, a program played over a standing cue,
// a paused program, a hand look over a held cue), on the wire and through the operator's next
// actions.
TEST_F(RelaunchLayering, TheEveningGoesOnAfterARelaunchWhileSignedOut) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    using Step = std::function<void()>;
    struct Moment {
        const char* name;
        Step reach;
        std::vector<Step> then;
        int chaseAt = -1;  // which look of the rest (0: the moment itself) is a running chase
    };
    const Step go = [this] { cues().go(); };
    const Step back = [this] { cues().back(); };
    const Step stop = [this] { this->stop(); };
    const std::vector<Moment> moments{
        {"a cue list's chase looping",
         [this] {
             startList();
             cues().go();
             cues().go();
             run(2.0);
         },
         {back, stop},
         0},
        {"a program played from the list over a standing cue",
         [this] {
             startList();
             run(4.0);
             ASSERT_TRUE(state->activateSceneConfig("once"));
             run(0.6);
         },
         {go, stop}},
        {"a paused program",
         [this] {
             ASSERT_TRUE(state->activateSceneConfig("chase"));
             run(0.9);
             state->sceneConfigPlayback().pause();
             run(3.5);
         },
         {[this] { state->sceneConfigPlayback().resume(); }, stop},
         1},
        {"a hand look over a held cue whose program runs",
         [this] {
             startList();
             run(1.0);
             state->lightingCoordinator().setColor({0, 0, 255});
             run(3.5);
         },
         {go, stop}},
    };
    const auto rest = [&](const Moment& m) {
        std::vector<std::vector<std::vector<int>>> seen;
        run(5.0);
        seen.push_back(m.chaseAt == 0 ? looksOfChase() : std::vector<std::vector<int>>{wire()});
        for (std::size_t i = 0; i < m.then.size(); ++i) {
            m.then[i]();
            run(5.0);
            seen.push_back(m.chaseAt == int(i) + 1 ? looksOfChase() : std::vector<std::vector<int>>{wire()});
        }
        return seen;
    };
    for (const auto& m : moments) {
        SCOPED_TRACE(m.name);
        firstLaunch();
        m.reach();
        signOut();
        const auto without = rest(m);
        ASSERT_FALSE(without.front().front().empty());
        for (const bool crash : {false, true}) {
            SCOPED_TRACE(crash ? "crash" : "quit");
            firstLaunch();
            m.reach();
            signOut();
            run(1.0);
            if (!crash)
                state->saveDMXStateForTermination();
            launchSignedOut();
            if (HasFatalFailure())
                return;
            EXPECT_EQ(rest(m), without);
        }
    }
    // The next cue's program is found in the kept copy: GO after the relaunch reaches it.
    std::vector<int> atNextCue;
    for (const bool relaunch : {false, true}) {
        firstLaunch();
        startList();
        run(1.0);
        signOut();
        if (relaunch) {
            state->saveDMXStateForTermination();
            launchSignedOut();
            if (HasFatalFailure())
                return;
        }
        cues().go();
        run(1.0);
        EXPECT_EQ(cues().currentCueIndex(), 1);
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("single"));
        if (relaunch)
            EXPECT_EQ(wire(), atNextCue);
        else
            atNextCue = wire();
    }
    // A program played from the list plays from the same copy; signing back in to the show
    // leaves what plays as it is.
    ASSERT_TRUE(state->activateSceneConfig("chase"));
    run(1.0);
    shows->publish(CurrentShow{"show-1", "One", std::nullopt});
    state->switchToShow("show-1", "user");
    settle();
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("chase"));
    EXPECT_EQ(looksOfChase().size(), 2u);
}

// A blackout holds while a cue list moves on by itself (its chase's next loop): the program
// plays on in the dark; Restore shows the step it is on, and a GO the operator gives takes the
// stage as ever. Signed in and signed out alike.
TEST_F(RelaunchLayering, ABlackoutHoldsWhileACueListLoopsOnItsOwn) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    for (const bool signedOut : {false, true}) {
        SCOPED_TRACE(signedOut ? "signed out" : "signed in");
        firstLaunch();
        startList();
        cues().go();
        cues().go();  // the chase, looping until GO
        run(2.0);
        if (signedOut)
            signOut();
        state->dmxStateManager().toggleBlackout();
        EXPECT_TRUE(state->dmxStateManager().isBlackout());
        for (int i = 0; i < 4 * 53; ++i)  // four turns of the chase
            ASSERT_EQ(wire(), std::vector<int>(14, 0)) << "frame " << i;
        EXPECT_TRUE(state->dmxStateManager().isBlackout());
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("chase"));
        state->dmxStateManager().toggleBlackout();
        EXPECT_FALSE(state->dmxStateManager().isBlackout());
        EXPECT_EQ(looksOfChase().size(), 2u);
        state->dmxStateManager().toggleBlackout();
        cues().back();
        run(1.0);
        EXPECT_FALSE(state->dmxStateManager().isBlackout());
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("single"));
        EXPECT_NE(wire(), std::vector<int>(14, 0));
        stop();
    }
}

// What was set by hand over a running chase stays over its steps and its loops, through a
// relaunch, on the channels set by hand only: the chase runs on under it. An action taking the
// stage (Stop, playing a program) takes them back; so does an undo of the write.
TEST_F(RelaunchLayering, WhatWasSetByHandOverARunningChaseStaysOverIt) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    struct Player {
        const char* name;
        std::function<void()> start;
    };
    const std::vector<Player> players{
        {"a cue's chase",
         [this] {
             startList();
             cues().go();
             cues().go();
         }},
        {"a chase played from the list", [this] { ASSERT_TRUE(state->activateSceneConfig("chase")); }},
    };
    struct Writer {
        const char* name;
        std::function<void()> write;
        std::vector<std::pair<int, int>> byHand;  // channel (1-based) -> value
        int running;                              // a channel the chase still moves
    };
    const std::vector<Writer> writers{
        {"a palette on every fixture", [this] { state->lightingCoordinator().setColor({0, 0, 255}); },
         {{2, 0}, {3, 0}, {4, 255}, {9, 0}, {10, 0}, {11, 255}}, -1},
        // The route of the inspector, a fader and the bridge: a program driving the channel
        // gives way to it (pauses), and goes on once resumed.
        {"one channel", [this] {
             state->setChannel(3, 77, 0);
             state->sceneConfigPlayback().resume();
         },
         {{3, 77}}, 10},
    };
    // Two turns of the 1.2 s chase, a loop of the cue's included: the channels set by hand hold
    // their values in every frame, and the chase still runs (its steps go on; a channel it
    // moves takes both its looks).
    const auto holds = [&](const Writer& w) {
        const int firstStep = state->sceneConfigPlayback().currentStepIndex();
        bool stepped = false;
        std::set<int> running;
        for (int frame = 0; frame < 2 * 53; ++frame) {
            const auto look = wire();
            for (const auto& [channel, value] : w.byHand)
                if (look[std::size_t(channel - 1)] != value) {
                    ADD_FAILURE() << "channel " << channel << " is " << look[std::size_t(channel - 1)] << ", set by hand to "
                                  << value << " (frame " << frame << ")";
                    return;
                }
            if (w.running > 0)
                running.insert(look[std::size_t(w.running - 1)]);
            stepped = stepped || state->sceneConfigPlayback().currentStepIndex() != firstStep;
        }
        EXPECT_TRUE(stepped) << "the chase stopped";
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("chase"));
        if (w.running > 0)
            EXPECT_EQ(running, (std::set<int>{0, 255}));
    };
    // A channel the chase moves (green: each step sets it, or leaves it at rest) is the
    // chase's again: it takes both its looks.
    const auto chaseOwns = [&](int channel) {
        std::set<int> seen;
        for (int frame = 0; frame < 2 * 53; ++frame)
            seen.insert(wire()[std::size_t(channel - 1)]);
        return seen == std::set<int>{0, 255};
    };
    for (const auto& p : players)
        for (const auto& w : writers) {
            SCOPED_TRACE(std::string(p.name) + ", " + w.name);
            firstLaunch();
            p.start();
            run(1.0);
            w.write();
            run(0.5);
            holds(w);
            for (const bool crash : {false, true}) {
                SCOPED_TRACE(crash ? "crash" : "quit");
                if (!crash)
                    state->saveDMXStateForTermination();
                else
                    run(SettledLookKeeper::saveInterval + 0.5);
                launch();
                if (HasFatalFailure())
                    return;
                holds(w);
            }
            // Playing a program takes the channels back.
            ASSERT_TRUE(state->activateSceneConfig("chase"));
            run(0.5);
            EXPECT_TRUE(chaseOwns(3));
            stop();
            run(0.5);
            EXPECT_EQ(wire()[2], 0);
        }

    SCOPED_TRACE("undo");
    firstLaunch();
    ASSERT_TRUE(state->activateSceneConfig("chase"));
    run(1.0);
    state->lightingCoordinator().saveUndoState();
    state->lightingCoordinator().setColor({0, 0, 255});
    run(2.0);
    EXPECT_FALSE(chaseOwns(3));
    state->lightingCoordinator().undo();
    run(0.5);
    EXPECT_TRUE(chaseOwns(3));
    EXPECT_TRUE(chaseOwns(10));

    SCOPED_TRACE("Stop");
    state->setChannel(3, 77, 0);
    state->sceneConfigPlayback().resume();
    run(1.0);
    state->stopCueAndScenePlayback();
    run(0.5);
    EXPECT_EQ(wire()[2], 0);
    ASSERT_TRUE(state->activateSceneConfig("chase"));
    run(0.5);
    EXPECT_TRUE(chaseOwns(3));
}

// A fixture re-patched to another address (here, or by a collaborator) takes its look with it:
// the held cue's look at once, not at the next GO, and what was set by hand on it, which stays
// over a running chase there and through a relaunch. Its old place goes dark.
TEST_F(RelaunchLayering, ARePatchedFixtureTakesItsLookAndWhatWasSetByHandWithIt) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    const auto move = [&](std::int64_t address) {
        // Found first: the change refreshes the rig under a loop over it.
        const auto fixtures = state->fixtures();
        for (const auto& fixture : fixtures)
            if (fixture->id() == "par-b")
                state->updateFixturePatch(*fixture, [address](PatchedFixture& f) { f.setDmxAddress(address); });
        run(0.5);
    };
    const auto at = [&](int address) {
        const auto look = onWire(60);
        return std::vector<int>(look.begin() + (address - 1), look.begin() + (address + 6));
    };
    startList();
    run(1.0);
    const auto held = at(8);
    ASSERT_EQ(held[0], 255);
    // An undo after the move gives the look back where the fixture listens now, never its old
    // bytes shifted onto channels that mean something else there.
    state->lightingCoordinator().saveUndoState();
    cues().go();
    run(5.0);
    ASSERT_EQ(at(8)[0], 0);
    move(10);
    state->lightingCoordinator().undo();
    run(0.5);
    EXPECT_EQ(at(10), held);
    const auto undone = onWire(60);
    EXPECT_EQ(std::vector<int>(undone.begin() + 7, undone.begin() + 9), std::vector<int>(2, 0));
    move(8);
    EXPECT_EQ(at(8), held);
    move(30);
    EXPECT_EQ(at(30), held);
    EXPECT_EQ(at(8), std::vector<int>(7, 0));
    // Onto another fixture's address and off it again: the one still patched there keeps its look.
    const auto parA = at(1);
    ASSERT_EQ(parA[0], 255);
    move(1);
    move(30);
    EXPECT_EQ(at(1), parA);
    EXPECT_EQ(at(30), held);
    // Nor does it keep what the visitor brought (a hand look), over all or part of its footprint.
    state->setChannel(33, 77, 0);  // par-b's blue, by hand
    state->sceneConfigPlayback().resume();
    for (const std::int64_t onto : {1, 4}) {
        SCOPED_TRACE(onto);
        move(onto);
        move(30);
        EXPECT_EQ(at(1), parA);
    }
    stop();
    run(0.5);

    ASSERT_TRUE(state->activateSceneConfig("chase"));
    run(1.0);
    state->setChannel(32, 77, 0);  // par-b's green, by hand
    state->sceneConfigPlayback().resume();
    run(0.5);
    move(40);
    const auto handHolds = [&] {
        std::set<int> parA, parB;
        for (int frame = 0; frame < 2 * 53; ++frame) {
            const auto look = onWire(60);
            EXPECT_EQ(look[41], 77) << "frame " << frame;
            EXPECT_EQ(look[29], 0) << "frame " << frame;
            parA.insert(look[2]);
            parB.insert(look[39]);
        }
        EXPECT_EQ(parA, (std::set<int>{0, 255})) << "the chase runs on";
        EXPECT_EQ(parB, (std::set<int>{255})) << "and plays par-b where it listens now";
    };
    handHolds();
    state->saveDMXStateForTermination();
    launch();
    if (HasFatalFailure())
        return;
    handHolds();

    // Removed while it shares another fixture's address: the one still patched there keeps its look.
    stop();
    startList();
    run(1.0);
    const auto parAHeld = at(1);
    ASSERT_EQ(parAHeld[0], 255);
    move(1);
    state->removeFixture("par-b");
    run(0.5);
    EXPECT_EQ(at(1), parAHeld);

    // Removed while it partly overlaps another and a chase plays both: nothing of its steps
    // stays, neither the one put back at once nor a later one, nor after a relaunch.
    stop();
    run(0.5);
    const auto partly = state->addFixture("par-c", testing::kPar, 4, std::nullopt, std::nullopt, 1);
    state->refreshFixtures();
    ASSERT_TRUE(partly);
    ASSERT_TRUE(state->activateSceneConfig("chase"));
    run(1.0);
    ASSERT_EQ(state->sceneConfigPlayback().boundFixtures().size(), 2u);
    state->lightingCoordinator().saveUndoState();  // as a GO or a palette before the removal
    state->removeFixture(partly->id());
    run(0.1);
    const auto onlyParA = [&] {
        std::set<int> dimmers;
        for (int frame = 0; frame < 2 * 53; ++frame) {
            const auto look = onWire(14);
            // par-a's own blue, strobe, macro and speed: its chase sets none of them.
            EXPECT_EQ(std::vector<int>(look.begin() + 3, look.begin() + 7), std::vector<int>(4, 0)) << "frame " << frame;
            EXPECT_EQ(std::vector<int>(look.begin() + 7, look.begin() + 10), std::vector<int>(3, 0)) << "frame " << frame;
            dimmers.insert(look[0]);
        }
        EXPECT_EQ(dimmers, (std::set<int>{255})) << "the chase plays par-a on";
    };
    onlyParA();
    // An undo gives back the look before, without the removed fixture's part of it.
    state->lightingCoordinator().undo();
    run(0.1);
    onlyParA();
    state->saveDMXStateForTermination();
    launch();
    if (HasFatalFailure())
        return;
    onlyParA();
}

// A fixture removed, moved away or given another mode while a fade runs: every fade goes on to
// its end in its own time (the moved fixture's at its new address) rather than snapping there
// or freezing where it stood.
TEST_F(RelaunchLayering, APatchChangeLeavesAFadeUnderWayToRunItsCourse) {
    firstLaunch();
    addProgram(parProgram("fading", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 255}}),
                                     rawStep("b", 4000, 60000, {{"dimmer", 100}, {"red", 0}, {"blue", 255}})},
                          3));
    struct Change {
        const char* name;
        std::function<void(PatchedFixture&)> change;
        int parCAt;  // where par-c ends its fade (0: nowhere)
    };
    for (const Change& c : {Change{"removed", {}, 0},
                            Change{"moved away", [](PatchedFixture& f) { f.setDmxAddress(40); }, 40},
                            Change{"given another mode", [](PatchedFixture& f) { f.setSelectedModeId(std::string("3ch")); }, 0}}) {
        SCOPED_TRACE(c.name);
        stop();
        std::vector<std::string> added;
        for (const auto& f : state->fixtures())
            if (f->id() != "par-a" && f->id() != "par-b")
                added.push_back(f->id());
        for (const auto& id : added)
            state->removeFixture(id);
        run(0.5);
        const auto partly = state->addFixture("par-c", testing::kPar, 4, std::nullopt, std::nullopt, 1);
        state->refreshFixtures();
        ASSERT_TRUE(partly);
        ASSERT_TRUE(state->activateSceneConfig("fading"));
        run(3.0);
        const int before = wire()[0];
        ASSERT_GT(before, 120);
        ASSERT_LT(before, 240);
        if (c.change) {
            const auto fixtures = state->fixtures();
            for (const auto& f : fixtures)
                if (f->id() == partly->id())
                    state->updateFixturePatch(*f, c.change);
        } else {
            state->removeFixture(partly->id());
        }
        run(0.1);
        const auto mid = onWire(60);
        EXPECT_GT(mid[0], 100) << "snapped to the end of the fade";
        EXPECT_LE(mid[0], before);
        if (c.parCAt) {
            EXPECT_GT(mid[c.parCAt - 1], 100) << "par-c's fade snapped";
            EXPECT_LT(mid[c.parCAt - 1], 255) << "par-c's fade froze or went back";
        }
        run(2.5);
        const auto end = onWire(60);
        EXPECT_EQ(end[0], 100);
        if (c.parCAt) {
            EXPECT_EQ(end[c.parCAt - 1], 100) << "par-c froze mid-fade";
            EXPECT_EQ(end[c.parCAt + 2], 255);
        }
    }
}

// A pause inside a step's four-second fade holds the wire where the fade stood, frame after
// frame and past the fade's end, while a channel set by hand elsewhere meanwhile runs its own
// course; the pause is kept as the action has run, so a crash or a quit a moment later comes back
// paused on that look, and ▶ fades on from there to the step for the time the fade had left.
TEST_F(RelaunchLayering, APauseInsideAFadeHoldsTheWireAndComesBackHeld) {
    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "crash" : "quit");
        firstLaunch();
        addProgram(parProgram("fading", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 255}}),
                                         rawStep("b", 4000, 60000, {{"dimmer", 100}, {"red", 0}, {"blue", 255}})},
                              2));
        ASSERT_TRUE(state->activateSceneConfig("fading"));
        run(2.5);
        SceneConfigPlaybackCoordinator& playback = state->sceneConfigPlayback();
        ASSERT_EQ(playback.currentStepIndex(), 1);
        playback.pause();
        const auto held = onWire(20);
        ASSERT_GT(held[0], 120);
        ASSERT_LT(held[0], 240);
        state->setChannel(20, 180, 0);  // no fixture's: not the program's to hold
        for (int frame = 0; frame < 4 * 44; ++frame) {
            const auto now = onWire(20);
            ASSERT_EQ(channelsAt(now, 1, 14), channelsAt(held, 1, 14)) << "frame " << frame;
        }
        EXPECT_EQ(onWire(20)[19], 180);
        EXPECT_TRUE(playback.isPaused());
        settle();  // the action has run

        if (!crash)
            state->saveDMXStateForTermination();
        launch();
        if (HasFatalFailure())
            return;
        EXPECT_EQ(state->sceneConfigPlayback().currentStepIndex(), 1);
        EXPECT_TRUE(state->sceneConfigPlayback().isPaused());
        run(2.0);
        EXPECT_EQ(channelsAt(wire(), 1, 14), channelsAt(held, 1, 14));

        // ▶: from the held look to the step over the 2.5 s the fade had left.
        state->sceneConfigPlayback().resume();
        run(1.25);
        const auto halfway = wire();
        EXPECT_NEAR(halfway[0], (held[0] + 100) / 2, 4);
        EXPECT_NEAR(halfway[3], (held[3] + 255) / 2, 4);
        run(1.5);
        EXPECT_EQ(channelsAt(wire(), 1, 4), (std::vector<int>{100, 0, 0, 255}));
        stop();
    }
}

// Paused inside a cue's crossfade, both the par the cue lights and the one it takes out stand;
// a blackout's Restore brings the held look back, resume takes both on to the cue, and a Stop
// while paused leaves neither lit.
TEST_F(RelaunchLayering, APauseInsideACuesCrossfadeHoldsWhatItBringsAndWhatItTakesOut) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    for (const char* then : {"resumed after a blackout", "stopped", "its program's step jumped to"}) {
        SCOPED_TRACE(then);
        const std::string way = then;
        stop();
        startList();
        run(4.0);
        cues().go();  // par-a to blue, par-b out, over 4 s
        run(1.5);
        state->sceneConfigPlayback().pause();
        const auto held = wire();
        ASSERT_GT(held[7], 0);  // par-b on its way out
        for (int frame = 0; frame < 3 * 44; ++frame)
            ASSERT_EQ(wire(), held) << "frame " << frame;
        if (way == "its program's step jumped to") {
            // Shown at once, paused: par-b, held on its way out, goes dark with it.
            state->sceneConfigPlayback().jump(0);
            run(0.5);
            const auto shown = wire();
            EXPECT_EQ((std::vector<int>{shown[0], shown[3], shown[7]}), (std::vector<int>{200, 255, 0}));
            EXPECT_TRUE(state->sceneConfigPlayback().isPaused());
            continue;
        }
        if (way == "stopped") {
            stop();
            run(0.5);
            const auto dark = wire();
            EXPECT_EQ((std::vector<int>{dark[0], dark[7]}), (std::vector<int>{0, 0}));
            continue;
        }
        state->lightingCoordinator().toggleBlackout();
        run(5.0);
        EXPECT_EQ(channelsAt(wire(), 1, 14), std::vector<int>(14, 0));
        state->lightingCoordinator().toggleBlackout();
        EXPECT_EQ(wire(), held);
        state->sceneConfigPlayback().resume();
        run(1.0);
        const auto between = wire();
        EXPECT_GT(between[7], 0);
        EXPECT_LT(between[7], held[7]);
        run(2.0);
        const auto cue = wire();
        EXPECT_EQ(channelsAt(cue, 1, 4), (std::vector<int>{200, 0, 0, 255}));
        EXPECT_EQ(cue[7], 0);
    }
}

// Paused inside a cue's crossfade and relaunched (a crash or a quit), the par the cue takes out
// is still on its way out: it stands held with the rest, ▶ fades it out with the cue, the next cue
// takes it dark over its own fade, and Stop leaves nothing lit, as without the relaunch.
TEST_F(RelaunchLayering, APauseInsideACuesCrossfadeComesBackTakingTheLastCueOut) {
    struct Case {
        const char* then;
        bool crash;
    };
    for (const Case& c : {Case{"resumed", true}, Case{"the next cue", false}, Case{"stopped", true}}) {
        SCOPED_TRACE(c.then);
        const std::string then = c.then;
        firstLaunch();
        programsAndCues();
        if (HasFatalFailure())
            return;
        const CueListPtr list = saveOutList();
        ASSERT_TRUE(list);
        cues().activate(list);
        cues().go();
        run(1.0);
        cues().go();  // par-a to blue, par-b out, over 4 s
        run(1.5);
        state->sceneConfigPlayback().pause();
        const auto held = wire();
        ASSERT_GT(held[7], 0);
        ASSERT_LT(held[7], 255);
        settle();  // the action has run
        if (!c.crash)
            state->saveDMXStateForTermination();
        launch();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(state->sceneConfigPlayback().isPaused());
        ASSERT_EQ(cues().currentCueIndex(), 1);
        run(1.0);
        EXPECT_EQ(wire(), held);

        if (then == "resumed") {
            state->sceneConfigPlayback().resume();
            run(1.25);
            const auto between = wire();
            EXPECT_GT(between[7], 0);
            EXPECT_LT(between[7], held[7]);
            run(1.75);
            const auto cue = wire();
            EXPECT_EQ(channelsAt(cue, 1, 4), (std::vector<int>{200, 0, 0, 255}));
            EXPECT_EQ(channelsAt(cue, 8, 7), std::vector<int>(7, 0));
        } else if (then == "the next cue") {
            cues().go();
            run(0.5);
            const auto between = wire();
            EXPECT_GT(between[7], 0);
            EXPECT_LT(between[7], held[7]);
            run(0.75);
            const auto cue = wire();
            EXPECT_GT(cue[0], 0);
            EXPECT_EQ(channelsAt(cue, 8, 7), std::vector<int>(7, 0));
        } else {
            stop();
            run(0.5);
            EXPECT_EQ(wire(), std::vector<int>(14, 0));
        }
    }
}

// A fixture re-patched inside a cue's crossfade (GO with a four-second fade) fades on with the
// others over the time the fade has left: in its new mode when it got one, at its new address
// when it moved, in its universe or to another. Nothing snaps to the end, nothing freezes.
TEST_F(RelaunchLayering, APatchChangeInsideACuesCrossfadeFadesOnWithTheRest) {
    firstLaunch();
    addProgram(parProgram("warm", {rawStep("s", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 2, true));
    addProgram(parProgram("cold", {rawStep("s", 0, 0, {{"dimmer", 200}, {"red", 0}, {"blue", 255}})}, 2, true));
    state->saveCueList(std::make_shared<CueList>("fades", "Fades",
                                                 std::vector<Cue>{Cue{"w", 1, "Warm", "warm", 1, 0, std::nullopt},
                                                                  Cue{"c", 2, "Cold", "cold", 1, 0, 4000}},
                                                 false, CueListEndBehavior::holdLastScene));
    settle();
    ASSERT_FALSE(state->cueLists().empty());
    struct Case {
        const char* name;
        std::function<void(PatchedFixture&)> change;
        int universe;  // par-b's then, 0-based
        int address;
        bool threeChannels;
        std::optional<std::string> fromMode = std::nullopt;  // par-b's mode before
    };
    const std::vector<Case> cases{
        {"given another mode", [](PatchedFixture& f) { f.setSelectedModeId(std::string("3ch")); }, 0, 8, true},
        {"given a larger mode", [](PatchedFixture& f) { f.setSelectedModeId(std::string("7ch")); }, 0, 8, false, std::string("3ch")},
        {"given another mode in universe 2",
         [](PatchedFixture& f) { f.setSelectedModeId(std::string("3ch")); }, 1, 8, true, std::nullopt},
        {"given another mode and moved",
         [](PatchedFixture& f) {
             f.setSelectedModeId(std::string("3ch"));
             f.setDmxAddress(30);
         },
         0, 30, true},
        {"moved away", [](PatchedFixture& f) { f.setDmxAddress(30); }, 0, 30, false},
        {"moved to universe 2", [](PatchedFixture& f) { f.setUniverse(2); }, 1, 8, false},
    };
    // par-b's blue where it listens now: the fade's end is 255.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int blue = c.address + (c.threeChannels ? 2 : 3);
        stop();
        for (const auto& f : state->fixtures())
            if (f->id() == "par-b")
                state->updateFixturePatch(*f, [&](PatchedFixture& b) {
                    b.setSelectedModeId(c.fromMode);
                    b.setDmxAddress(8);
                    b.setUniverse(c.name == std::string("given another mode in universe 2") ? 2 : 1);
                });
        run(0.5);
        cues().activate(state->cueLists().front());
        cues().go();
        run(1.0);
        cues().go();
        run(1.5);
        const int parA = wire()[0];
        ASSERT_GT(parA, 200);
        ASSERT_LT(parA, 255);
        for (const auto& f : state->fixtures())
            if (f->id() == "par-b")
                state->updateFixturePatch(*f, c.change);
        const auto mid = [&] { return engine().currentFrame(c.universe).channel(blue); };
        run(0.1);
        EXPECT_GT(wire()[0], 200) << "par-a's fade snapped";
        EXPECT_GT(mid(), 0) << "par-b's fade went back";
        EXPECT_LT(mid(), 200) << "par-b's fade snapped to its end";
        run(1.0);
        const int later = mid();
        EXPECT_GT(later, 100) << "par-b's fade froze";
        EXPECT_LT(later, 255) << "par-b's fade snapped to its end";
        run(2.0);
        EXPECT_EQ(wire()[0], 200);
        EXPECT_EQ(mid(), 255) << "par-b ends its fade where it listens now";
    }
}

// A fixture disabled while a program plays it puts out nothing, and enabled again it shows the
// program's step of that moment at once, running or paused, as a relaunch would: not the step
// it stood at when it was disabled.
TEST_F(RelaunchLayering, AFixtureEnabledAgainUnderAProgramShowsItsStepNow) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        stop();
        run(0.5);
        ASSERT_TRUE(state->activateSceneConfig("chase"));
        run(0.3);
        state->setFixturesEnabled({"par-b"}, false);
        run(0.6);  // the chase's next step
        EXPECT_EQ(channelsAt(wire(), 8, 7), std::vector<int>(7, 0)) << "a disabled fixture puts out nothing";
        if (paused)
            state->sceneConfigPlayback().pause();
        state->setFixturesEnabled({"par-b"}, true);
        for (int frame = 0; frame < (paused ? 3 : 2 * 53); ++frame) {
            const auto look = wire();
            EXPECT_EQ(channelsAt(look, 8, 7), channelsAt(look, 1, 7)) << "frame " << frame << ": par-b shows the step now";
        }
    }
}

// A program's slots take their fixtures in address order among those enabled: with fewer places
// than pars, a move or an enable that changes that order leaves out a par the program lit. It
// rests at once, as a removal leaves it, and the par taken in shows the step; a Stop then leaves
// the stage dark.
TEST_F(RelaunchLayering, AParTheSlotsLetGoOfAfterAPatchChangeRests) {
    patch("par-c", 20);
    const auto change = [this](const char* id, const std::function<void(PatchedFixture&)>& edit) {
        // Found first: the change refreshes the rig under a loop over it.
        const auto fixtures = state->fixtures();
        for (const auto& fixture : fixtures)
            if (fixture->id() == id)
                state->updateFixturePatch(*fixture, edit);
    };
    const auto setAddress = [&](const char* id, std::int64_t address) {
        change(id, [address](PatchedFixture& f) { f.setDmxAddress(address); });
    };
    // The slot is named "pars": a fixture named so is the one it plays.
    const auto rename = [&](const char* id, const char* name) { change(id, [name](PatchedFixture& f) { f.setName(name); }); };
    // One per launch, as each application has its own.
    std::shared_ptr<PulledSync> pulls;
    adjustServices = [&pulls](AppStateServices& services) {
        pulls = std::make_shared<PulledSync>();
        services.sync = pulls;
    };
    const auto byACollaborator = [&](const char* id, const std::function<void(PatchedFixture&)>& edit) {
        for (const auto& fixture : state->fixtures())
            if (fixture->id() == id) {
                PatchedFixture theirs(fixture->attributes());
                edit(theirs);
                storePatchedFixture(*store, theirs);
            }
        store->save();
        pulls->pulled(SyncedCollection::fixtures);
    };
    const auto renamedByACollaborator = [&] { byACollaborator("par-c", [](PatchedFixture& f) { f.setName("Pars"); }); };
    const auto movedByACollaborator = [&] { byACollaborator("par-a", [](PatchedFixture& f) { f.setDmxAddress(100); }); };
    // Still played where it listens now; its old place goes dark.
    const auto movedAlongByACollaborator = [&] { byACollaborator("par-a", [](PatchedFixture& f) { f.setDmxAddress(15); }); };
    const auto movedAlong = [&] { setAddress("par-a", 15); };
    const auto removedByACollaborator = [&] {
        deletePatchedFixture(*store, "par-a");
        store->save();
        pulls->pulled(SyncedCollection::fixtures);
    };
    struct Case {
        const char* name;
        // A cue's program, a chase from the Scenes list, a timeline clip playing or paused.
        enum { cue, list, clip, pausedClip } plays;
        std::function<void()> change;
        int leftOut, takenIn;  // addresses of the par let go of (0: none left) and the par taken in
        std::function<void()> prepare = [] {};
    };
    const auto moved = [&] { setAddress("par-a", 100); };
    const auto enabledAgain = [&] {
        state->setFixturesEnabled({"par-a"}, false);
        run(0.5);
        state->setFixturesEnabled({"par-a"}, true);
    };
    const auto parAddedFirst = [&] {
        state->addFixture("Par N", testing::kPar, 1, std::nullopt, std::nullopt, 1);
        state->refreshFixtures();  // as every caller does
    };
    const auto removed = [&] { state->removeFixture("par-a"); };
    const auto toTheSlotsName = [&] { rename("par-c", "Pars"); };
    const auto fromTheSlotsName = [&] { rename("par-c", "par-c"); };
    // Its record as a pull of the show brings it (a collaborator's undone removal): the same id
    // the track lists, before the pars the clip plays.
    const auto cameBack = [&] {
        patch("par-c", 20);
        state->refreshFixtures();
    };
    const auto anotherProfile = [&] { change("par-a", [](PatchedFixture& f) { f.setProfileId("nebulor-fog-1500"); }); };
    const auto parAAt30 = [&] { setAddress("par-a", 30); };
    const auto parCNamedLikeTheSlot = [&] { rename("par-c", "Pars"); };
    const auto parCGone = [&] {
        setAddress("par-a", 30);
        state->removeFixture("par-c");
    };
    const std::vector<Case> cases{
        {"moved past the others, under a cue", Case::cue, moved, 100, 20},
        {"moved past the others, under a chase played from the list", Case::list, moved, 100, 20},
        {"enabled again after the next par took its place", Case::cue, enabledAgain, 20, 1},
        {"a par added before the others, under a cue", Case::cue, parAddedFirst, 20, 1, parAAt30},
        {"the first par removed, under a held cue", Case::cue, removed, 0, 20},
        {"moved past the others, under a timeline clip", Case::clip, moved, 100, 20},
        {"renamed to the slot's name, under a cue", Case::cue, toTheSlotsName, 1, 20},
        {"renamed to the slot's name, under a chase played from the list", Case::list, toTheSlotsName, 1, 20},
        {"renamed to the slot's name, under a timeline clip", Case::clip, toTheSlotsName, 1, 20},
        {"renamed to the slot's name, under a paused timeline clip", Case::pausedClip, toTheSlotsName, 1, 20},
        {"renamed from the slot's name, under a timeline clip", Case::clip, fromTheSlotsName, 20, 1, parCNamedLikeTheSlot},
        {"renamed from the slot's name, under a paused timeline clip", Case::pausedClip, fromTheSlotsName, 20, 1,
         parCNamedLikeTheSlot},
        {"moved past the others, under a paused timeline clip", Case::pausedClip, moved, 100, 20},
        {"enabled again, under a timeline clip", Case::clip, enabledAgain, 20, 1},
        {"enabled again, under a paused timeline clip", Case::pausedClip, enabledAgain, 20, 1},
        {"the first par removed, under a timeline clip", Case::clip, removed, 0, 20},
        {"the first par removed, under a paused timeline clip", Case::pausedClip, removed, 0, 20},
        {"a track's par patched again before the others, under a timeline clip", Case::clip, cameBack, 30, 20, parCGone},
        {"a track's par patched again before the others, under a paused timeline clip", Case::pausedClip, cameBack, 30, 20,
         parCGone},
        {"another profile, under a cue", Case::cue, anotherProfile, 1, 20},
        {"another profile, under a timeline clip", Case::clip, anotherProfile, 1, 20},
        {"another profile, under a paused timeline clip", Case::pausedClip, anotherProfile, 1, 20},
        {"renamed to the slot's name by a collaborator, under a cue", Case::cue, renamedByACollaborator, 1, 20},
        {"renamed to the slot's name by a collaborator, under a chase played from the list", Case::list, renamedByACollaborator, 1, 20},
        {"renamed to the slot's name by a collaborator, under a timeline clip", Case::clip, renamedByACollaborator, 1, 20},
        {"renamed to the slot's name by a collaborator, under a paused timeline clip", Case::pausedClip, renamedByACollaborator, 1, 20},
        {"moved past the others by a collaborator, under a cue", Case::cue, movedByACollaborator, 100, 20},
        {"moved past the others by a collaborator, under a timeline clip", Case::clip, movedByACollaborator, 100, 20},
        {"moved past the others by a collaborator, under a paused timeline clip", Case::pausedClip, movedByACollaborator, 100, 20},
        {"moved, still played, under a timeline clip", Case::clip, movedAlong, 1, 15},
        {"moved, still played, under a paused timeline clip", Case::pausedClip, movedAlong, 1, 15},
        {"moved by a collaborator, still played, under a cue", Case::cue, movedAlongByACollaborator, 1, 15},
        {"moved by a collaborator, still played, under a timeline clip", Case::clip, movedAlongByACollaborator, 1, 15},
        {"moved by a collaborator, still played, under a paused timeline clip", Case::pausedClip, movedAlongByACollaborator, 1, 15},
        {"the first par removed by a collaborator, under a cue", Case::cue, removedByACollaborator, 0, 20},
        {"the first par removed by a collaborator, under a timeline clip", Case::clip, removedByACollaborator, 0, 20},
        {"the first par removed by a collaborator, under a paused timeline clip", Case::pausedClip, removedByACollaborator, 0, 20},
        {"a par added before the others, under a chase played from the list", Case::list, parAddedFirst, 20, 1, parAAt30},
        {"the first par removed, under a chase played from the list", Case::list, removed, 0, 20},
        {"enabled again, under a chase played from the list", Case::list, enabledAgain, 20, 1},
        {"another profile, under a chase played from the list", Case::list, anotherProfile, 1, 20},
        {"moved past the others by a collaborator, under a chase played from the list", Case::list, movedByACollaborator, 100, 20},
        {"the first par removed by a collaborator, under a chase played from the list", Case::list, removedByACollaborator, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        programsAndCues();
        if (HasFatalFailure())
            return;
        // As the case before left the rig.
        std::vector<std::string> added;
        for (const auto& fixture : state->fixtures())
            if (fixture->name() == "Par N")
                added.push_back(fixture->id());
        for (const auto& id : added)
            state->removeFixture(id);
        for (const auto& [id, address] : {std::pair<const char*, int>{"par-a", 1}, {"par-c", 20}})
            if (std::none_of(state->fixtures().begin(), state->fixtures().end(), [id](const PatchedFixturePtr& f) { return f->id() == id; })) {
                patch(id, address);
                state->refreshFixtures();
            }
        for (const auto& [id, address] : {std::pair<const char*, int>{"par-a", 1}, {"par-b", 8}, {"par-c", 20}})
            change(id, [id, address](PatchedFixture& f) {
                f.setName(id);
                f.setProfileId(testing::kPar);
                f.setDmxAddress(address);
            });
        c.prepare();
        if (c.plays == Case::cue) {
            startList();
        } else if (c.plays == Case::list) {
            ASSERT_TRUE(state->activateSceneConfig("chase"));
        } else {
            clipOf("chase", {"par-a", "par-b", "par-c"});
            if (HasFatalFailure())
                return;
            state->showRunner().play();
        }
        run(1.0);
        if (c.plays == Case::pausedClip)
            state->showRunner().pause();
        ASSERT_NE(onWire(120), std::vector<int>(120, 0));
        c.change();
        run(1.0);
        const auto look = onWire(120);
        if (c.leftOut)
            EXPECT_EQ(channelsAt(look, c.leftOut, 7), std::vector<int>(7, 0)) << "the par let go of rests";
        EXPECT_EQ(look[std::size_t(c.takenIn - 1)], 255) << "the par taken in shows the step";
        stop();
        state->showRunner().stop();
        run(1.0);
        EXPECT_EQ(onWire(120), std::vector<int>(120, 0)) << "a Stop leaves the stage dark";
        clearTimeline();
    }
}

// A fixture a collaborator removes where a paused clip's pars listen too: the removal's dark
// stays on its own channels only; the pars it overlapped show the clip's step again at once.
TEST_F(RelaunchLayering, ACollaboratorsRemovalLeavesAPausedClipsParsItOverlappedLit) {
    std::shared_ptr<PulledSync> pulls;
    adjustServices = [&pulls](AppStateServices& services) {
        pulls = std::make_shared<PulledSync>();
        services.sync = pulls;
    };
    for (const bool played : {true, false}) {
        SCOPED_TRACE(played ? "one the clip played" : "one of no track");
        patch("par-d", 4);  // over par-a's colours and par-b's dimmer, red and green
        firstLaunch();
        addProgram(parProgram("lit", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 255}, {"green", 255}, {"blue", 255}})}, 3, true));
        clipOf("lit", played ? std::vector<std::string>{"par-a", "par-b", "par-d"} : std::vector<std::string>{"par-a", "par-b"});
        if (HasFatalFailure())
            return;
        state->showRunner().play();
        run(0.5);
        state->showRunner().pause();
        const std::vector<int> parA{255, 255, 255, 255}, parB{255, 255, 255, 255};
        ASSERT_EQ(channelsAt(onWire(14), 1, 4), parA);
        deletePatchedFixture(*store, "par-d");
        store->save();
        pulls->pulled(SyncedCollection::fixtures);
        run(0.5);
        const auto look = onWire(14);
        EXPECT_EQ(channelsAt(look, 1, 4), parA);
        EXPECT_EQ(channelsAt(look, 8, 4), parB);
        state->showRunner().stop();
        run(0.5);
        EXPECT_EQ(onWire(14), std::vector<int>(14, 0));
        clearTimeline();
    }
}

// A par the slots take in while a step fades joins that fade from what the step before gave its
// slot, as a par played from the start does, and ends where the others end: not from black.
TEST_F(RelaunchLayering, AParTakenInInsideAStepsFadeJoinsItFromTheStepBefore) {
    patch("par-c", 20);
    const auto change = [this](const char* id, const std::function<void(PatchedFixture&)>& edit) {
        const auto fixtures = state->fixtures();
        for (const auto& fixture : fixtures)
            if (fixture->id() == id)
                state->updateFixturePatch(*fixture, edit);
    };
    struct Case {
        const char* name;
        bool clip;  // a timeline clip; otherwise the program played from the Scenes list
        std::function<void()> takeIn;  // par-c, at 20
    };
    const auto moved = [&] { change("par-a", [](PatchedFixture& f) { f.setDmxAddress(100); }); };
    const auto renamed = [&] { change("par-c", [](PatchedFixture& f) { f.setName("Pars"); }); };
    for (const Case& c : {Case{"a par moved past it, from the list", false, moved}, Case{"a par moved past it, a clip", true, moved},
                          Case{"renamed to the slot's name, from the list", false, renamed},
                          Case{"renamed to the slot's name, a clip", true, renamed}}) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        for (const auto& [id, address] : {std::pair<const char*, int>{"par-a", 1}, {"par-b", 8}, {"par-c", 20}})
            change(id, [id, address](PatchedFixture& f) {
                f.setName(id);
                f.setDmxAddress(address);
            });
        addProgram(parProgram("fades", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 255}, {"blue", 0}}),
                                        rawStep("b", 4000, 60000, {{"dimmer", 100}, {"red", 0}, {"blue", 255}})},
                              2, true));
        if (c.clip) {
            clipOf("fades", {"par-a", "par-b", "par-c"});
            if (HasFatalFailure())
                return;
            state->showRunner().play();
        } else {
            ASSERT_TRUE(state->activateSceneConfig("fades"));
        }
        run(2.5);  // 1.5 s into step b's fade
        const auto parB = channelsAt(onWire(30), 8, 4);
        ASSERT_GT(parB[0], 150);
        ASSERT_LT(parB[0], 250);
        c.takeIn();
        run(0.1);
        const auto joined = channelsAt(onWire(30), 20, 4);
        EXPECT_GT(joined[0], 150) << "par-c starts the fade from the step before, not from black";
        EXPECT_GT(joined[1], 100) << "par-c starts the fade from the step before, not from black";
        EXPECT_LT(joined[3], 200) << "par-c fades rather than snapping to the step";
        run(3.0);
        EXPECT_EQ(channelsAt(onWire(30), 20, 4), (std::vector<int>{100, 0, 0, 255})) << "and ends where the step goes";
        state->sceneConfigPlayback().deactivate();
        state->showRunner().stop();
        run(0.5);
        clearTimeline();
    }
}

// A re-patch while a step fades (another par moved, disabled, renamed into the slot, a par
// added) leaves the fade of the pars it did not touch as it was: frame by frame the same as the
// evening without it, under a cue, a program played from the Scenes list and a timeline clip.
TEST_F(RelaunchLayering, AParNobodyTouchedFadesOnThroughARePatchInsideAStepsFade) {
    patch("par-c", 20);
    const auto change = [this](const char* id, const std::function<void(PatchedFixture&)>& edit) {
        const auto fixtures = state->fixtures();
        for (const auto& fixture : fixtures)
            if (fixture->id() == id)
                state->updateFixturePatch(*fixture, edit);
    };
    enum class Plays { cue, list, clip };
    struct Repatch {
        const char* name;
        std::function<void()> act;
        std::vector<int> untouched;  // first addresses of the pars that go on as they were
    };
    const std::vector<Repatch> repatches{
        {"another par moved", [&] { change("par-c", [](PatchedFixture& f) { f.setDmxAddress(40); }); }, {1, 8}},
        {"another par disabled", [&] { state->setFixturesEnabled({"par-c"}, false); }, {1, 8}},
        {"a par renamed into the slot", [&] { change("par-c", [](PatchedFixture& f) { f.setName("Pars"); }); }, {8}},
        // Naming the mode a par already listens in moves nothing.
        {"a par's own mode named", [&] { change("par-a", [](PatchedFixture& f) { f.setSelectedModeId(std::string("7ch")); }); }, {1, 8}},
        {"a par moved past the others", [&] { change("par-a", [](PatchedFixture& f) { f.setDmxAddress(100); }); }, {8}},
        {"a par added",
         [&] {
             state->addFixture("Par N", testing::kPar, 40, std::nullopt, std::nullopt, 1);
             state->refreshFixtures();
         },
         {1, 8}},
    };
    // The pars' channels, every frame from 1.5 s into step b's four-second fade to its end.
    const auto evening = [&](Plays plays, const Repatch* repatch) {
        firstLaunch();
        for (const auto& [id, address] : {std::pair<const char*, int>{"par-a", 1}, {"par-b", 8}, {"par-c", 20}})
            change(id, [id, address](PatchedFixture& f) {
                f.setName(id);
                f.setDmxAddress(address);
            });
        addProgram(parProgram("fades", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 255}, {"green", 255}, {"blue", 0}}),
                                        rawStep("b", 4000, 60000, {{"dimmer", 100}, {"red", 0}, {"green", 255}, {"blue", 255}})},
                              2, true));
        std::vector<std::vector<int>> frames;
        if (plays == Plays::clip) {
            clipOf("fades", {"par-a", "par-b", "par-c"});
            if (HasFatalFailure())
                return frames;
            state->showRunner().play();
        } else if (plays == Plays::cue) {
            state->saveCueList(std::make_shared<CueList>(
                "fading", "Fading", std::vector<Cue>{Cue{"c1", 1, "Fades", "fades", 1, 0, std::nullopt}}, false,
                CueListEndBehavior::holdLastScene));
            settle();
            cues().activate(state->cueLists().front());
            cues().go();
        } else {
            EXPECT_TRUE(state->activateSceneConfig("fades"));
        }
        run(2.5);
        if (repatch) {
            // The steady clock moves on while a writer works: a microsecond between its writes.
            auto& playback = state->sceneConfigPlayback();
            auto output = playback.onApplyChannels;
            playback.onApplyChannels = [this, output](const std::string& id, int address, int universe,
                                                      const std::map<int, std::uint8_t>& values, double fade) {
                scheduler->manualClock().advance(0.000001);
                output(id, address, universe, values, fade);
            };
            repatch->act();
            playback.onApplyChannels = output;
        }
        for (int frame = 0; frame < 44 * 3; ++frame)
            frames.push_back(onWire(14));
        state->sceneConfigPlayback().deactivate();
        state->showRunner().stop();
        cues().deactivate();
        run(0.5);
        clearTimeline();
        return frames;
    };
    for (const Plays plays : {Plays::cue, Plays::list, Plays::clip}) {
        const char* player = plays == Plays::cue ? "a cue" : plays == Plays::list ? "from the list" : "a clip";
        const auto without = evening(plays, nullptr);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(without.size(), std::size_t(44 * 3));
        ASSERT_NE(channelsAt(without.front(), 8, 4), channelsAt(without.back(), 8, 4)) << player << ": no fade seen";
        for (const Repatch& r : repatches) {
            SCOPED_TRACE(std::string(r.name) + ", " + player);
            const auto with = evening(plays, &r);
            if (HasFatalFailure())
                return;
            ASSERT_EQ(with.size(), without.size());
            for (std::size_t frame = 0; frame < with.size(); ++frame)
                for (const int address : r.untouched)
                    ASSERT_EQ(channelsAt(with[frame], address, 4), channelsAt(without[frame], address, 4))
                        << "frame " << frame << ", the par at " << address;
        }
    }
}

// A fixture moved while a fade runs that no program drives (a stored scene's recall with a fade
// time, a colour set by hand over a fade time) finishes its fade at its new address, in its
// universe or another, as the fixtures that stayed finish theirs.
TEST_F(RelaunchLayering, AFixtureMovedInsideAFadeNoProgramDrivesFinishesItThere) {
    firstLaunch();
    struct Case {
        const char* name;
        bool scene;  // a stored scene's recall; otherwise a colour by hand
        int universe;
        int address;
    };
    for (const Case& c : {Case{"a scene's recall", true, 0, 30}, Case{"a scene's recall, to universe 2", true, 1, 30},
                          Case{"a colour by hand", false, 0, 30}, Case{"a colour by hand, to universe 2", false, 1, 8}}) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        if (c.scene) {
            LightingScene scene("blue", "Blue",
                                {{"par-a", FixtureSceneState(RGBWColor{0, 0, 255, 0}, 1.0f, std::nullopt)},
                                 {"par-b", FixtureSceneState(RGBWColor{0, 0, 255, 0}, 1.0f, std::nullopt)}},
                                4000, false, 0);
            storeLightingScene(*store, scene);
            store->save();
            state->refreshScenes();
            ASSERT_TRUE(state->recallScene("blue"));
        } else {
            engine().beginTransition(4.0);
            state->lightingCoordinator().setColor({0, 0, 255});
        }
        run(1.5);
        const int parA = wire()[3];
        ASSERT_GT(parA, 40);
        ASSERT_LT(parA, 200);
        for (const auto& f : state->fixtures())
            if (f->id() == "par-b")
                state->updateFixturePatch(*f, [&](PatchedFixture& b) {
                    b.setDmxAddress(c.address);
                    b.setUniverse(c.universe + 1);
                });
        run(0.1);
        const auto blue = [&] { return engine().currentFrame(c.universe).channel(c.address + 3); };
        const int moved = blue();
        EXPECT_GT(moved, 40) << "par-b went dark";
        EXPECT_LT(moved, 200) << "par-b's fade snapped";
        run(1.0);
        EXPECT_GT(blue(), moved) << "par-b froze mid-fade";
        run(2.0);
        EXPECT_EQ(wire()[3], 255);
        EXPECT_EQ(blue(), 255) << "par-b ends its fade where it listens now";
        if (c.universe == 0 && c.address != 8) {
            EXPECT_EQ(channelsAt(wire(), 8, 7), std::vector<int>(7, 0)) << "nothing stays where it listened";
        }
    }
}

// Signed out while a cue list's chase loops: its loop wraps without the show's list and the
// chase goes on, and on after signing back in to the same show.
TEST_F(RelaunchLayering, ACueListsChaseGoesOnWhileSignedOut) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    startList();
    cues().go();
    cues().go();  // the chase, looping until GO
    run(5.0);
    ASSERT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("chase"));
    const auto steps = [&] {
        std::set<std::vector<int>> looks;
        for (int i = 0; i < 4 * 44; ++i)
            looks.insert(wire());
        return looks.size();
    };
    state->stopShowSync();
    EXPECT_EQ(steps(), 2u);
    EXPECT_EQ(steps(), 2u);
    state->switchToShow("show-1", "user");
    settle();
    EXPECT_EQ(steps(), 2u);
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("chase"));
}

// Signed out while a cue list's chase plays its passes: the next cue's program (another one) is
// found in the show's programs as last followed, and the list goes on to it.
TEST_F(RelaunchLayering, ACueListGoesOnToAnotherProgramWhileSignedOut) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    state->saveCueList(std::make_shared<CueList>(
        "passes", "Passes",
        std::vector<Cue>{Cue{"k1", 1, "Chase", "chase", 2, 0, 0}, Cue{"k2", 2, "Single", "single", 1, 0, 0}}, false,
        CueListEndBehavior::holdLastScene));
    settle();
    const auto lists = state->cueLists();
    const auto passes = std::find_if(lists.begin(), lists.end(), [](const CueListPtr& l) { return l->id() == "passes"; });
    ASSERT_NE(passes, lists.end());
    const CueListPtr list = *passes;
    // The look the list ends on, signed in; then the same signed out.
    const auto play = [&] {
        cues().activate(list);
        cues().go();
        run(0.2);
    };
    const auto atSingle = [&] {
        EXPECT_TRUE(testing::waitUntil([&] {
            run(0.2);
            return cues().currentCueIndex() == 1;
        }));
        run(2.0);
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("single"));
        return wire();
    };
    play();
    const auto signedIn = atSingle();
    stop();
    run(1.0);
    play();
    state->stopShowSync();
    EXPECT_EQ(atSingle(), signedIn);
}

// A crash inside a crossfade (the look last kept at the GO that began it): the relaunch's
// first frame is where the fade has come to by then, never the older frame it started from.
TEST_F(RelaunchLayering, ACrashInsideACrossfadeComesBackWhereTheFadeHasCome) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    startList();
    run(4.0);
    const auto cueOne = wire();
    cues().go();
    run(1.8);
    const auto now = wire();
    ASSERT_NE(now, cueOne);
    launch();
    if (HasFatalFailure())
        return;
    const auto first = onWire(14);
    ASSERT_EQ(first.size(), now.size());
    for (std::size_t i = 0; i < now.size(); ++i)
        EXPECT_NEAR(first[i], now[i], 4) << "channel " << i + 1;
}

// A launch puts the kept look back as its engine starts, before it knows whether it follows the
// show (the sign-in is read later). Every frame sent from the first after the relaunch goes on
// from where the cue's crossfade stood: no frame where it would be had the time down counted,
// none of a look the show's own restore then moves back.
TEST_F(RelaunchLayering, EveryFrameFromTheFirstAfterARelaunchGoesOnWhereTheFadeStood) {
    struct Case {
        const char* name;
        bool crash;
        bool signedOut;  // the launch stays signed out and goes on with the kept show
        bool liveState = false;  // the show's live state, older than the copy kept here, is read
    };
    sink->device = "this-computer";
    for (const Case& c : {Case{"crash", true, false}, Case{"quit", false, false}, Case{"crash, signed out", true, true},
                          Case{"crash, an older live state read", true, false, true}}) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        programsAndCues();
        if (HasFatalFailure())
            return;
        startList();
        run(4.0);
        cues().go();
        run(1.5);
        const auto stood = wire();
        if (!c.crash)
            state->saveDMXStateForTermination();
        ASSERT_FALSE(c.liveState && sink->pushes.empty());
        std::optional<FirestoreLiveState> written;
        if (c.liveState) {
            written = sink->pushes.back();
            written->updatedAt = DMXStateStorage::load(*defaults)->savedAt - 1.0;
        }
        wallClockStart += 2.0;
        endRun();
        shows->publish(std::nullopt);
        makeState();
        keepTimelines();
        state->holdOutputUntilLookRestored(AppState::launchOutputHold);
        if (c.signedOut)
            ASSERT_TRUE(state->continueKeptShowSignedOut());
        addSacnReceiver();
        std::vector<std::vector<int>> frames;
        const auto frame = [&] {
            QCoreApplication::processEvents();
            scheduler->advance(1.0 / 44.0);
            engine().tick();
            for (int wait = 0; wait < 20; ++wait) {
                if (takeArrived()) {
                    frames.emplace_back(last.begin(), last.begin() + 14);
                    return;
                }
                if (engine().isOutputHeld())
                    return;
                QThread::msleep(1);
            }
        };
        state->stateRestorationCoordinator().restoreFixturesOnEngineReady();
        for (int i = 0; i < 5; ++i)
            frame();
        if (!c.signedOut) {
            shows->publish(CurrentShow{"show-1", "One", std::nullopt});
            state->switchToShow("show-1", "user");
            if (written)
                state->stateRestorationCoordinator().restoreInitialLiveState(*written);
        }
        ASSERT_TRUE(testing::waitUntil([&] {
            frame();
            return state->stateRestorationCoordinator().isLookRestored() && !state->stageOnItsWay();
        }));
        for (int i = 0; i < 44; ++i)
            frame();
        ASSERT_GT(frames.size(), 30u);
        for (std::size_t i = 0; i < stood.size(); ++i)
            EXPECT_NEAR(frames.front()[i], stood[i], 4) << "channel " << i + 1;
        // A four-second crossfade moves a channel less than two steps a frame.
        for (std::size_t f = 1; f < frames.size(); ++f)
            for (std::size_t i = 0; i < stood.size(); ++i)
                EXPECT_NEAR(frames[f][i], frames[f - 1][i], 4) << "frame " << f << ", channel " << i + 1;
    }
}

// A fade begun by hand (a palette over a fade time) is kept as it starts, as a GO's is: a crash
// inside it comes back where it goes, over a held cue and with nothing playing.
TEST_F(RelaunchLayering, ACrashInsideAFadeBegunByHandComesBackWhereItGoes) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    struct Case {
        const char* name;
        bool overCue;
        bool setByHandBefore;  // the fade goes over channels already set by hand
    };
    for (const Case& c : {Case{"over a held cue", true, false}, Case{"over a held cue, again by hand", true, true},
                          Case{"nothing playing, again by hand", false, true}}) {
        SCOPED_TRACE(c.name);
        const auto evening = [&](bool crash) {
            firstLaunch();
            if (c.overCue) {
                startList();
                run(4.0);
            }
            if (c.setByHandBefore) {
                state->lightingCoordinator().setColor({255, 0, 0});
                run(4.0);
            }
            state->dmxStateManager().dmxEngine().beginTransition(4.0);
            state->lightingCoordinator().setColor({0, 0, 255});
            run(1.5);
            if (crash) {
                launch();
                if (HasFatalFailure())
                    return std::vector<int>{};
            }
            run(5.0);
            return wire();
        };
        const auto without = evening(false);
        ASSERT_FALSE(without.empty());
        EXPECT_EQ(evening(true), without);
    }
}

// A cue that loops a program with no timed step until GO shows its look and waits: for GO, or
// for the cue's own follow, never playing the program again and again in one moment.
TEST_F(RelaunchLayering, ACueLoopingAProgramThatTakesNoTimeHoldsItsLook) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    addProgram(parProgram("still", {rawStep("s", 0, 0, {{"dimmer", 180}, {"green", 255}})}, 2));
    struct Case {
        const char* id;
        double follow;  // the cue's own wait; 0: until GO
    };
    for (const Case& c : {Case{"untilGo", 0}, Case{"follows", 2.0}}) {
        SCOPED_TRACE(c.id);
        state->saveCueList(std::make_shared<CueList>(
            c.id, c.id,
            std::vector<Cue>{Cue{"s1", 1, "Still", "still", 0, c.follow, 0}, Cue{"s2", 2, "Single", "single", 1, 0, 0}},
            false, CueListEndBehavior::holdLastScene));
        settle();
        const auto lists = state->cueLists();
        const auto found = std::find_if(lists.begin(), lists.end(), [&](const CueListPtr& l) { return l->id() == c.id; });
        ASSERT_NE(found, lists.end());
        cues().activate(*found);
        cues().go();
        run(1.0);
        EXPECT_EQ(cues().currentCueIndex(), 0);
        EXPECT_LE(cues().currentLoopIteration(), 1);
        EXPECT_EQ(wire()[0], 180);
        run(c.follow > 0 ? c.follow : 5.0);
        if (c.follow == 0) {
            EXPECT_EQ(cues().currentCueIndex(), 0);
            EXPECT_LE(cues().currentLoopIteration(), 1);
            EXPECT_EQ(wire()[0], 180);
            cues().go();
            run(0.5);
        }
        EXPECT_EQ(cues().currentCueIndex(), 1);
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("single"));
        stop();
        run(1.0);
    }
}

// The operator presses GO or BACK during a relaunch, even before anything is back: it acts on
// the cue the list stood at, never starts it from the top, and is not lost. The list last
// selected comes back too, after it.
TEST_F(RelaunchLayering, AGoOrBackDuringARelaunchActsOnTheCueTheListStoodAt) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    startList();
    run(5.0);
    const auto cueOne = wire();
    cues().go();
    run(5.0);
    const auto cueTwo = wire();
    // Pressed the moment the list shows active, or before anything is back (as the application
    // is made): a press waits for the list and acts on the cue it stood at.
    struct Press {
        const char* name;
        bool back;
        bool beforeAnything;
    };
    for (const Press& press : {Press{"GO as the list shows active", false, false}, Press{"GO before anything is back", false, true},
                               Press{"BACK before anything is back", true, true}}) {
        for (const bool crash : {false, true}) {
            SCOPED_TRACE(std::string(press.name) + (crash ? " / crash" : " / quit"));
            firstLaunch();
            startList();
            run(1.0);
            if (press.back) {
                cues().go();
                run(5.0);
            }
            if (!crash)
                state->saveDMXStateForTermination();
            bool pressed = false;
            // As the bridge, MIDI and the window press it: an undo state, then the press.
            const auto act = [this, &press] {
                state->lightingCoordinator().saveUndoState();
                press.back ? cues().back() : cues().go();
            };
            const auto pressOnceActive = [this, &pressed, act] {
                if (pressed || !cues().activeCueListId())
                    return;
                pressed = true;
                QMetaObject::invokeMethod(state.get(), act, Qt::QueuedConnection);
            };
            launch([&] {
                if (press.beforeAnything) {
                    pressed = true;
                    act();
                    return;
                }
                pressOnceActive();
                QObject::connect(&cues(), &CueListCoordinator::activeCueListIdChanged, state.get(), pressOnceActive);
                QObject::connect(&cues(), &CueListCoordinator::currentCueIndexChanged, state.get(), pressOnceActive);
            });
            if (HasFatalFailure())
                return;
            run(5.0);
            EXPECT_TRUE(pressed);
            EXPECT_EQ(cues().currentCueIndex(), press.back ? 0 : 1);
            EXPECT_EQ(wire(), press.back ? cueOne : cueTwo);
            // Undo gives back the cue the list stood at, not the stage before it was back.
            state->lightingCoordinator().undo();
            run(5.0);
            EXPECT_EQ(cues().currentCueIndex(), press.back ? 1 : 0);
            EXPECT_EQ(wire(), press.back ? cueTwo : cueOne);
        }
    }
    // Selected but standing at no cue, the list comes back so.
    stop();
    cues().activate(state->cueLists().front());
    run(0.5);
    state->saveDMXStateForTermination();
    launch();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(cues().activeCueListId(), std::optional<std::string>("list"));
    EXPECT_EQ(cues().currentCueIndex(), -1);
}

// A quit writes the show's live state a moment after this computer's own copy, so the relaunch
// takes the live state; a program's step it names still goes on with the time it had run, and
// a channel set by hand where no fixture listens comes back from the copy kept here.
TEST_F(RelaunchLayering, AStepNamedByTheLiveStateWrittenHereGoesOnWithTheTimeItHadRun) {
    sink->device = "this-computer";
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        stop();
        ASSERT_TRUE(state->activateSceneConfig("slow"));
        run(4.5);
        if (paused)
            state->sceneConfigPlayback().pause();
        state->setChannel(50, paused ? 77 : 99, 0);  // no fixture listens there
        run(0.1);
        state->saveDMXStateForTermination();
        ASSERT_FALSE(sink->pushes.empty());
        FirestoreLiveState written = sink->pushes.back();
        const auto saved = DMXStateStorage::load(*defaults);
        ASSERT_TRUE(saved && saved->owner);
        written.updatedAt = saved->savedAt + 0.2;  // the server's time of the write
        launch({}, &written);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(state->sceneConfigPlayback().currentStepIndex(), 0);
        EXPECT_EQ(onWire(60)[49], paused ? 77 : 99);
        if (paused)
            state->sceneConfigPlayback().resume();
        // Of the six-second hold, 4.6 s had run: the next step comes within two seconds.
        run(1.8);
        EXPECT_EQ(state->sceneConfigPlayback().currentStepIndex(), 1);
    }
}

// A program played while the relaunch is still bringing the show's look back takes the stage:
// neither the kept look nor the cue list that owned it comes back over it afterwards. Followed
// or signed out alike; a GO meanwhile waits for the list and acts on the cue it stood at.
TEST_F(RelaunchLayering, AProgramPlayedBeforeARelaunchHasItsLookBackKeepsTheStage) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(state->activateSceneConfig("single"));
    run(2.0);
    const auto single = wire();
    stop();
    startList();
    run(5.0);
    cues().go();
    run(5.0);
    const auto cueTwo = wire();
    struct Case {
        const char* name;
        bool signedOut;
        bool go;  // else the program "single" played from the list
    };
    for (const Case& c : {Case{"a program played, followed", false, false}, Case{"a program played, signed out", true, false},
                          Case{"a GO, followed", false, true}, Case{"a GO, signed out", true, true}}) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        startList();
        run(2.0);
        if (c.signedOut)
            signOut();
        state->saveDMXStateForTermination();
        const auto act = [this, &c] {
            if (c.go)
                cues().go();
            else
                EXPECT_TRUE(state->activateSceneConfig("single"));
        };
        if (c.signedOut) {
            launchSignedOut(act);
        } else {
            launch([this, act] {
                // Queued before the show is followed: it runs once the switch is under way.
                QMetaObject::invokeMethod(state.get(), act, Qt::QueuedConnection);
            });
        }
        if (HasFatalFailure())
            return;
        run(5.0);
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("single"));
        EXPECT_EQ(cues().currentCueIndex(), c.go ? 1 : -1);
        EXPECT_EQ(wire(), c.go ? cueTwo : single);
    }
}

// Undo after a GO gives back the look before it and the cue list where it stood: the next GO
// is the cue after that one again; an undo of a look set by hand leaves the cue as it is.
TEST_F(RelaunchLayering, UndoAfterAGoGivesTheCueBackWithItsLook) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    // The first cue's program runs for seconds; the last cue stands.
    state->saveCueList(std::make_shared<CueList>(
        "held", "Held",
        std::vector<Cue>{Cue{"h1", 1, "Slow", "slow", 1, 0, std::nullopt}, Cue{"h2", 2, "Single", "single", 1, 0, 0}},
        false, CueListEndBehavior::holdLastScene));
    settle();
    const auto lists = state->cueLists();
    const auto held = std::find_if(lists.begin(), lists.end(), [](const CueListPtr& l) { return l->id() == "held"; });
    ASSERT_NE(held, lists.end());
    const CueListPtr list = *held;
    cues().activate(list);
    cues().go();
    run(2.0);
    const auto before = wire();
    const int cue = cues().currentCueIndex();
    const auto program = state->sceneConfigPlayback().activeConfigId();
    state->lightingCoordinator().saveUndoState();
    cues().go();
    run(2.0);
    const int next = cues().currentCueIndex();
    const auto nextProgram = state->sceneConfigPlayback().activeConfigId();
    ASSERT_NE(next, cue);
    state->lightingCoordinator().undo();
    run(2.0);
    EXPECT_EQ(cues().currentCueIndex(), cue);
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), program);
    EXPECT_EQ(wire(), before);
    cues().go();
    run(2.0);
    EXPECT_EQ(cues().currentCueIndex(), next);
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), nextProgram);

    state->lightingCoordinator().saveUndoState();
    state->lightingCoordinator().setColor({0, 0, 255});
    run(1.0);
    state->lightingCoordinator().undo();
    run(1.0);
    EXPECT_EQ(cues().currentCueIndex(), next);
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), nextProgram);

    // Before the list's first GO nothing owned the stage: the undo ends the list.
    stop();
    run(2.0);
    const auto dark = wire();
    state->lightingCoordinator().saveUndoState();
    cues().activate(list);
    cues().go();
    run(2.0);
    state->lightingCoordinator().undo();
    run(2.0);
    EXPECT_EQ(cues().activeCueListId(), std::nullopt);
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::nullopt);
    EXPECT_EQ(wire(), dark);
}

// An undo into a cue's crossfade gives the last cue's par back on its way out with it: paused
// there, it stands held, and ▶, the next cue and Stop take it dark; playing there, it fades out
// over the time the fade had left. As if the undone GO had never been pressed.
TEST_F(RelaunchLayering, UndoIntoACuesCrossfadeTakesTheLastCueOutWithIt) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    const CueListPtr list = saveOutList();
    ASSERT_TRUE(list);
    const std::vector<int> parBDark(7, 0), singleCue{200, 0, 0, 255};
    for (const char* then : {"resumed", "the next cue", "stopped", "played on"}) {
        SCOPED_TRACE(then);
        const std::string way = then;
        const bool paused = way != "played on";
        stop();
        run(0.5);
        cues().activate(list);
        cues().go();
        run(1.0);
        cues().go();  // par-a to blue, par-b out, over 4 s
        run(1.5);
        if (paused)
            state->sceneConfigPlayback().pause();
        const auto held = wire();
        ASSERT_GT(held[7], 0);
        ASSERT_LT(held[7], 255);
        state->lightingCoordinator().saveUndoState();
        cues().go();
        run(2.0);
        state->lightingCoordinator().undo();
        ASSERT_EQ(cues().currentCueIndex(), 1);
        ASSERT_EQ(state->sceneConfigPlayback().isPaused(), paused);
        if (way == "played on") {
            // 2.5 s of the fade were left.
            run(1.0);
            const auto between = wire();
            EXPECT_GT(between[7], 0);
            EXPECT_LT(between[7], held[7]);
            run(2.0);
            EXPECT_EQ(channelsAt(wire(), 1, 4), singleCue);
            EXPECT_EQ(channelsAt(wire(), 8, 7), parBDark);
            continue;
        }
        run(1.0);
        EXPECT_EQ(wire(), held);
        if (way == "resumed") {
            state->sceneConfigPlayback().resume();
            run(1.25);
            const auto between = wire();
            EXPECT_GT(between[7], 0);
            EXPECT_LT(between[7], held[7]);
            run(1.75);
            EXPECT_EQ(channelsAt(wire(), 1, 4), singleCue);
            EXPECT_EQ(channelsAt(wire(), 8, 7), parBDark);
        } else if (way == "the next cue") {
            cues().go();
            run(0.5);
            const auto between = wire();
            EXPECT_GT(between[7], 0);
            EXPECT_LT(between[7], held[7]);
            run(0.75);
            EXPECT_GT(wire()[0], 0);
            EXPECT_EQ(channelsAt(wire(), 8, 7), parBDark);
        } else {
            stop();
            run(0.5);
            EXPECT_EQ(wire(), std::vector<int>(14, 0));
        }
    }
}

// An undo of a list's first GO (after its activation or a restart) leaves the list standing
// before its first cue, dark: the next GO gives that cue, as if the undone one was never pressed.
TEST_F(RelaunchLayering, UndoOfAListsFirstGoLeavesItBeforeItsFirstCue) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    const CueListPtr list = state->cueLists().front();
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "restarted" : "activated");
        stop();
        run(0.5);
        cues().activate(list);
        if (restarted) {
            cues().go();
            cues().go();
            run(1.0);
            state->sceneConfigPlayback().deactivate();
            cues().reset();
            run(0.5);
        }
        const auto before = wire();
        state->lightingCoordinator().saveUndoState();
        cues().go();
        run(1.0);
        const auto first = wire();
        ASSERT_NE(first, before);
        state->lightingCoordinator().undo();
        run(1.0);
        EXPECT_EQ(cues().activeCueListId(), list->id());
        EXPECT_EQ(cues().currentCueIndex(), -1);
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::nullopt);
        EXPECT_EQ(wire(), before);
        cues().go();
        run(1.0);
        EXPECT_EQ(cues().currentCueIndex(), 0);
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("wash"));
        EXPECT_EQ(wire(), first);
    }
}

// Paused inside a fade (a cue's crossfade or a program's step), GO and its undo give back the
// held look byte for byte, however often: a channel on its way down keeps its value.
TEST_F(RelaunchLayering, GoAndUndoOverAPausedFadeGiveTheHeldLookBackEveryTime) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    addProgram(parProgram("fading",
                          {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 255}}),
                           rawStep("b", 4000, 60000, {{"dimmer", 100}, {"red", 0}, {"blue", 255}}),
                           rawStep("c", 0, 60000, {{"dimmer", 50}, {"green", 255}})},
                          2));
    SceneConfigPlaybackCoordinator& playback = state->sceneConfigPlayback();
    for (const bool byCue : {true, false}) {
        SCOPED_TRACE(byCue ? "cue's crossfade" : "program's step");
        stop();
        run(0.5);
        if (byCue) {
            startList();
            run(1.0);
            cues().go();  // par-b out over 4 s
        } else {
            ASSERT_TRUE(state->activateSceneConfig("fading"));
        }
        run(2.6);
        playback.pause();
        const auto held = wire();
        // Held inside the fade: par-b on its way out, or par-a's red on its way down.
        ASSERT_GT(held[byCue ? 7 : 1], 0);
        ASSERT_LT(held[byCue ? 7 : 1], 255);
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            state->lightingCoordinator().saveUndoState();
            if (byCue)
                cues().go();
            else
                playback.goNext();
            run(0.5);
            ASSERT_NE(wire(), held);
            state->lightingCoordinator().undo();
            run(0.5);
            ASSERT_TRUE(playback.isPaused());
            ASSERT_EQ(wire(), held);
        }
    }
}

// A rename that takes fixtures out of a program's slot after the look was kept: the undo gives
// the program back with the slot as the patch has it now, so the pars it no longer plays rest
// instead of showing the values the look kept for them.
TEST_F(RelaunchLayering, UndoAfterARenameLeavesThePatchesSlotOutAtRest) {
    patch("par-c", 20);
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    state->saveCueList(std::make_shared<CueList>(
        "slowly", "Slowly",
        std::vector<Cue>{Cue{"a", 1, "Slow", "slow", 1, 0, std::nullopt}, Cue{"b", 2, "Single", "single", 1, 0, 0}},
        false, CueListEndBehavior::holdLastScene));
    settle();
    const auto rename = [this](const char* name) {
        const auto fixtures = state->fixtures();  // the edit refreshes the state's list
        for (const auto& fixture : fixtures)
            if (fixture->id() == "par-c")
                state->updateFixturePatch(*fixture, [name](PatchedFixture& f) { f.setName(name); });
    };
    struct Case {
        const char* name;
        bool byCue;
        std::function<void()> act;
    };
    const std::vector<Case> cases{
        {"a colour by hand", false, [this] { state->lightingCoordinator().setColor({0, 0, 255}); }},
        {"a GO inside the program", false, [this] { state->sceneConfigPlayback().goNext(); }},
        {"a cue's GO", true, [this] { cues().go(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.byCue) {
            cues().activate(*std::find_if(state->cueLists().begin(), state->cueLists().end(),
                                          [](const CueListPtr& l) { return l->id() == "slowly"; }));
            cues().go();
        } else {
            ASSERT_TRUE(state->activateSceneConfig("slow"));
        }
        run(1.0);
        ASSERT_EQ(channelsAt(onWire(30), 1, 2), (std::vector<int>{255, 255}));
        state->lightingCoordinator().saveUndoState();
        c.act();
        run(0.5);
        rename("Pars");  // the slot's name: it plays par-c alone now
        run(0.5);
        state->lightingCoordinator().undo();
        run(0.5);
        EXPECT_EQ(state->sceneConfigPlayback().currentStepIndex(), 0);
        const auto look = onWire(30);
        EXPECT_EQ(channelsAt(look, 1, 14), std::vector<int>(14, 0)) << "par-a and par-b rest";
        EXPECT_EQ(channelsAt(look, 20, 2), (std::vector<int>{255, 255})) << "par-c shows the step";

        stop();
        rename("par-c");
        run(0.5);
    }
}

// The pass of a cue's loop comes back with the cue: undone, a GO away from it or a jump that
// started it again leaves it as many passes to play as it had left.
TEST_F(RelaunchLayering, UndoGivesACueBackAtThePassOfItsLoop) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    // The chase takes 1.2 s a pass; three passes, then the next cue.
    state->saveCueList(std::make_shared<CueList>(
        "loops", "Loops",
        std::vector<Cue>{Cue{"c", 1, "Chase", "chase", 3, 0, std::nullopt}, Cue{"s", 2, "Single", "single", 1, 0, 0}},
        false, CueListEndBehavior::holdLastScene));
    settle();
    const auto list = std::find_if(state->cueLists().begin(), state->cueLists().end(),
                                   [](const CueListPtr& l) { return l->id() == "loops"; });
    ASSERT_NE(list, state->cueLists().end());
    for (const char* act : {"a GO to the next cue", "a jump to the same cue"}) {
        SCOPED_TRACE(act);
        stop();
        cues().activate(*list);
        cues().go();
        run(1.5);  // 0.3 s into the second pass
        ASSERT_EQ(cues().currentLoopIteration(), 1);
        state->lightingCoordinator().saveUndoState();
        if (std::string(act) == "a GO to the next cue")
            cues().go();
        else
            cues().jump(0);
        run(1.0);
        state->lightingCoordinator().undo();
        EXPECT_EQ(cues().currentCueIndex(), 0);
        EXPECT_EQ(cues().currentLoopIteration(), 1);
        // What is left of the second pass (0.9 s) and the third.
        run(1.7);
        EXPECT_EQ(cues().currentCueIndex(), 0);
        EXPECT_EQ(cues().currentLoopIteration(), 2);
        run(0.8);
        EXPECT_EQ(cues().currentCueIndex(), 1);
    }
}

// A quit or a crash inside a cue's loop of three passes, or inside the wait after them, whichever
// copy wins: the relaunched cue stands at its pass (its panel reads it), plays only the passes it
// had left and waits only what was left, so the next cue comes when it would have.
TEST_F(RelaunchLayering, ARelaunchInsideACuesLoopPlaysOnlyThePassesAndWaitItHadLeft) {
    struct Case {
        const char* name;
        double at;                          // after GO; the chase takes 1.2 s a pass, then 2 s of wait
        std::int64_t pass;                  // passes done then
        std::vector<std::int64_t> passes;   // counted after the relaunch, the next cue's own last
        double nextCue;                     // seconds after the relaunch
    };
    const std::vector<Case> cases{
        {"inside the second pass", 1.5, 1, {2, 3, 0}, 0.9 + 1.2 + 2.0},
        {"inside the wait", 4.6, 3, {0}, 1.0},
    };
    sink->device = "this-computer";
    for (const Case& c : cases)
        for (const Ending ending : {Ending::quit, Ending::crash, Ending::quitLiveStateWins}) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(ending));
            const bool crash = ending == Ending::crash;
            firstLaunch();
            programsAndCues();
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(goLoopsList());
            run(c.at);
            ASSERT_EQ(cues().currentLoopIteration(), c.pass);
            relaunchAfter(ending);
            if (HasFatalFailure())
                return;
            EXPECT_EQ(cues().currentCueIndex(), 0);
            EXPECT_EQ(cues().currentLoopIteration(), c.pass);
            std::vector<std::int64_t> passes;
            QObject::connect(&cues(), &CueListCoordinator::currentLoopIterationChanged, &cues(),
                             [&] { passes.push_back(cues().currentLoopIteration()); });
            const double from = scheduler->clock().now();
            ASSERT_TRUE(testing::waitUntil([&] {
                run(0.05);
                return cues().currentCueIndex() == 1;
            }));
            EXPECT_EQ(passes, c.passes);
            // A crash takes back the time the step had run since it was last kept.
            EXPECT_NEAR(scheduler->clock().now() - from, c.nextCue, crash ? 0.4 : 0.25);
            EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("single"));
        }
}

// What was set by hand where no clip plays (beside the timeline's tracks, or on a track before
// its clip begins) was never the timeline's: through a relaunch and after it, as the timeline
// plays on, pauses and stops, it stays as it was set until a clip takes it.
TEST_F(RelaunchLayering, AHandLookWhereNoClipPlaysStaysThroughARelaunch) {
    patch("par-c", 15);
    for (const Ending ending : {Ending::quit, Ending::crash}) {
        SCOPED_TRACE(nameOf(ending));
        firstLaunch();
        addProgram(parProgram("lit", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 255}})}, 1, true));
        clipOf("lit", {"par-a"});
        if (HasFatalFailure())
            return;
        // par-b's track plays from 3 s on.
        laterTrackOf("lit", {"par-b"}, 3000);
        state->setChannel(10, 180, 0);  // par-b's green, on its track before the clip
        state->setChannel(17, 200, 0);  // par-c's green, on no track
        state->showRunner().play();
        run(1.0);
        ASSERT_EQ(wire()[0], 255);
        relaunchAfter(ending, 1.0);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(state->showRunner().isPlaying());
        run(1.0);
        auto look = onWire(21);
        EXPECT_EQ(look[0], 255) << "the clip plays on";
        EXPECT_EQ(look[9], 180) << "par-b as set, its clip not begun";
        EXPECT_EQ(look[16], 200) << "par-c as set";
        run(1.5);
        EXPECT_EQ(onWire(21)[7], 255) << "par-b's clip takes it";
        state->showRunner().pause();
        state->showRunner().resume();
        run(0.5);
        EXPECT_EQ(onWire(21)[16], 200);
        state->showRunner().stop();
        run(0.5);
        look = onWire(21);
        EXPECT_EQ(look[0], 0) << "Stop takes what the clips lit";
        EXPECT_EQ(look[16], 200) << "and leaves what was set by hand";
        clearTimeline();
    }
}

// A colour faded in by hand while the show timeline plays goes on through a relaunch from where
// it stood, for the time it had left, as it does over a program: over a fixture a playing clip
// plays and over one on no track, by quit and by crash. The timeline coming back does not end it.
TEST_F(RelaunchLayering, AHandFadeOverAPlayingTimelineGoesOnWhereItStood) {
    for (const char* fixtureId : {"par-a", "par-b"}) {
        for (const Ending ending : {Ending::quit, Ending::crash}) {
            SCOPED_TRACE(std::string(fixtureId) + (fixtureId == std::string("par-a") ? " (the clip's)" : " (on no track)")
                         + ", " + nameOf(ending));
            // The wire as the evening ends (or would), half a second on and once the fade is over.
            const auto evening = [&](bool relaunched) {
                std::vector<std::vector<int>> frames;
                firstLaunch();
                addProgram(parProgram("lit", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 255}})}, 1, true));
                clipOf("lit", {"par-a"});
                if (HasFatalFailure())
                    return frames;
                state->showRunner().play();
                run(1.0);
                const PatchedFixture* par = nullptr;
                for (const auto& f : state->fixtures())
                    if (f->id() == fixtureId)
                        par = f.get();
                EXPECT_NE(par, nullptr);
                if (!par)
                    return frames;
                engine().beginTransition(2.0);
                state->dmxStateManager().setFixtureColor(*par, {0, 255, 0},
                                                         state->fixtureManager().profiles().at(testing::kPar), 1.0f);
                run(0.9);
                if (relaunched) {
                    relaunchAfter(ending);
                    if (HasFatalFailure())
                        return frames;
                    EXPECT_TRUE(state->showRunner().isPlaying());
                }
                frames.push_back(wire());
                run(0.5);
                frames.push_back(wire());
                run(1.0);
                frames.push_back(wire());
                clearTimeline();
                return frames;
            };
            const auto without = evening(false);
            ASSERT_EQ(without.size(), 3u);
            const int green = fixtureId == std::string("par-a") ? 2 : 9;
            ASSERT_GT(without[1][green], without[0][green] + 30) << "on its way as the evening ends";
            ASSERT_EQ(without[2][green], 255);
            const auto with = evening(true);
            ASSERT_EQ(with.size(), 3u);
            for (std::size_t frame = 0; frame < with.size(); ++frame)
                for (std::size_t channel = 0; channel < with[frame].size(); ++channel)
                    EXPECT_NEAR(with[frame][channel], without[frame][channel], 4)
                        << "frame " << frame << ", channel " << channel + 1;
        }
    }
}

// A clip that begins takes its fixtures from what was set by hand while the timeline played, as
// a GO takes the stage, however it comes to begin: the playhead walking into it, a seek, a
// resume after a seek while paused, or walking into it after a relaunch. The hand stays on the
// other fixtures, over a clip already playing too (one the relaunch brought back as well).
TEST_F(RelaunchLayering, AClipThatBeginsTakesItsFixturesFromTheHand) {
    enum class Begins { walked, seeked, resumedAfterASeek, afterARelaunch };
    const std::vector<std::pair<const char*, Begins>> cases{
        {"walked into", Begins::walked},
        {"seeked into", Begins::seeked},
        {"resumed after a seek into it while paused", Begins::resumedAfterASeek},
        {"walked into after a relaunch", Begins::afterARelaunch},
    };
    patch("par-c", 15);
    for (const auto& [name, begins] : cases) {
        SCOPED_TRACE(name);
        firstLaunch();
        addProgram(parProgram("lit", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 255}})}, 1, true));
        clipOf("lit", {"par-a"});
        if (HasFatalFailure())
            return;
        // par-b's track plays from 3 s on.
        laterTrackOf("lit", {"par-b"}, 3000);
        state->showRunner().play();
        run(1.0);
        ASSERT_EQ(wire()[0], 255);
        state->setChannel(3, 90, 0);    // par-a's green, under its clip
        state->setChannel(8, 40, 0);    // par-b's dimmer and green, its clip not begun
        state->setChannel(10, 180, 0);
        state->setChannel(17, 200, 0);  // par-c's green, on no track
        run(0.5);
        auto look = onWire(21);
        ASSERT_EQ(look[7], 40);
        ASSERT_EQ(look[9], 180);
        switch (begins) {
            case Begins::walked:
                run(2.0);
                break;
            case Begins::seeked:
                state->showRunner().seek(3500);
                run(0.5);
                break;
            case Begins::resumedAfterASeek:
                state->showRunner().pause();
                state->showRunner().seek(3500);
                run(0.5);
                EXPECT_EQ(onWire(21)[9], 180) << "paused, nothing begins";
                state->showRunner().resume();
                run(0.5);
                break;
            case Begins::afterARelaunch:
                relaunchAfter(Ending::quit, 1.0);
                if (HasFatalFailure())
                    return;
                ASSERT_TRUE(state->showRunner().isPlaying());
                run(0.3);
                EXPECT_EQ(onWire(21)[9], 180) << "its clip not begun";
                run(2.0);
                break;
        }
        ASSERT_GE(state->showRunner().positionMs(), 3000);
        look = onWire(21);
        EXPECT_EQ(look[7], 255) << "par-b's clip takes its dimmer";
        EXPECT_EQ(look[9], 0) << "and its green";
        EXPECT_EQ(look[2], 90) << "par-a as set over its clip";
        EXPECT_EQ(look[16], 200) << "par-c as set";
        state->showRunner().stop();
        run(0.5);
        clearTimeline();
    }
}

// A cue whose program was deleted elsewhere, reached by the list going on by time, leaves the
// last cue's program standing at its end: the list stays at that cue until GO, and a relaunch
// does not take the standing program's end as the cue's and move on.
TEST_F(RelaunchLayering, AListAtACueWithoutItsProgramStaysThereAfterARelaunch) {
    sink->device = "this-computer";
    // Ended at that cue, or a moment before the last cue's follow wait ends (the relaunch's
    // follow takes it there while the last cue's program still counts down its step).
    for (const double endedAt : {4.0, 2.4})
    for (const Ending ending : {Ending::quit, Ending::crash, Ending::quitLiveStateWins}) {
        SCOPED_TRACE(std::string(nameOf(ending)) + " at " + std::to_string(endedAt));
        firstLaunch();
        programsAndCues();
        if (HasFatalFailure())
            return;
        state->saveCueList(std::make_shared<CueList>(
            "gone", "Gone",
            std::vector<Cue>{Cue{"o", 1, "Once", "once", 1, 0.5, std::nullopt}, Cue{"p", 2, "One par", "onePar", 1, 0, 0},
                             Cue{"w", 3, "Wash", "wash", 1, 0, 0}},
            false, CueListEndBehavior::holdLastScene));
        settle();
        programDeletedElsewhere("onePar");
        if (HasFatalFailure())
            return;
        for (const CueListPtr& l : state->cueLists())
            if (l && l->id() == "gone")
                cues().activate(l);
        cues().go();
        run(endedAt);
        ASSERT_EQ(cues().currentCueIndex(), endedAt > 3.0 ? 1 : 0);
        const auto standing = wire();
        relaunchAfter(ending, 1.0);
        if (HasFatalFailure())
            return;
        waitForTheLook();
        run(4.0);
        EXPECT_EQ(cues().currentCueIndex(), 1);
        EXPECT_EQ(wire(), standing);
        cues().go();
        run(1.0);
        EXPECT_EQ(cues().currentCueIndex(), 2);
    }
}

// Two seconds down between a quit or a crash and the relaunch, whichever copy wins: the cue's
// own clocks go on from where they stood the last moment the application ran. The wait after a
// loop's last pass waits what it had left; one standing for a pause waits, after ▶, what it had
// left when paused; a cue whose program was deleted elsewhere goes on by time as it did, from
// when the look is back: the relaunch's wait for the program runs on its clock.
TEST_F(RelaunchLayering, TimeDownCountsForNoneOfTheCuesClocks) {
    enum class Moment { inTheWait, pausedInTheWait, programDeletedWhileDown, programAndCopyDeletedWhileDown, programDeletedBefore };
    struct Case {
        const char* name;
        Moment moment;
        double at;                         // after GO; the chase takes 1.2 s a pass, then 2 s of wait
        std::int64_t pass;                 // the pass it stood at then
        std::vector<std::int64_t> passes;  // counted after the relaunch, the next cue's own last
        double nextCue;                    // seconds after the look is back (after ▶ when paused)
    };
    const std::vector<Case> cases{
        {"inside the wait", Moment::inTheWait, 4.6, 3, {0}, 1.0},
        {"paused inside the wait", Moment::pausedInTheWait, 4.0, 3, {0}, 1.6},
        {"its program deleted while down, inside the second pass", Moment::programDeletedWhileDown, 1.5, 1, {2, 3, 0},
         0.9 + 1.2 + 2.0},
        {"its program deleted just before, inside the second pass", Moment::programDeletedBefore, 1.5, 1, {2, 3, 0},
         0.9 + 1.2 + 2.0},
        // Found nowhere, the program is waited for (keptOwnerWait), the cue's clocks running.
        {"its program and its copy here deleted while down, inside the second pass",
         Moment::programAndCopyDeletedWhileDown, 1.5, 1, {2, 3, 0}, 0.9 + 1.2 + 2.0},
        {"its program and its copy here deleted while down, inside the wait", Moment::programAndCopyDeletedWhileDown,
         4.6, 3, {0}, 1.0},
    };
    sink->device = "this-computer";
    for (const Case& c : cases)
        for (const Ending ending :
             {Ending::quit, Ending::crash, Ending::quitLiveStateWins, Ending::crashThenPushedByALaunchKilledAtOnce}) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(ending));
            firstLaunch();
            programsAndCues();
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(goLoopsList());
            run(c.at);
            if (c.moment == Moment::pausedInTheWait) {
                state->sceneConfigPlayback().pause();
                run(0.5);
            }
            if (c.moment == Moment::programDeletedBefore) {
                programDeletedElsewhere("chase");
                if (HasFatalFailure())
                    return;
            }
            relaunchAfter(ending, 2.0, [&] {
                if (c.moment == Moment::programDeletedWhileDown) {
                    endRun();
                    deleteProgramElsewhere("chase");
                }
                if (c.moment == Moment::programAndCopyDeletedWhileDown)
                    deleteProgramAndItsCopyHere("chase");
            });
            if (HasFatalFailure())
                return;
            double from = scheduler->clock().now();
            std::vector<std::int64_t> passes;
            QObject::connect(&cues(), &CueListCoordinator::currentLoopIterationChanged, &cues(), [&] {
                if (cues().currentCueIndex() == 1 || cues().currentLoopIteration() > c.pass)
                    passes.push_back(cues().currentLoopIteration());
            });
            // A live state naming a program still to be listed waits for it a while
            // (keptOwnerWait) before the list goes on without it, its clocks running meanwhile.
            ASSERT_TRUE(testing::waitUntil([&] {
                if (cues().currentCueIndex() < 0)
                    run(0.05);
                return cues().currentCueIndex() >= 0;
            }));
            if (c.moment == Moment::pausedInTheWait) {
                run(1.0);
                EXPECT_EQ(cues().currentCueIndex(), 0) << "the wait went on while paused";
                ASSERT_TRUE(state->sceneConfigPlayback().isPaused());
                state->sceneConfigPlayback().resume();
                from = scheduler->clock().now();
            }
            ASSERT_TRUE(testing::waitUntil([&] {
                run(0.05);
                return cues().currentCueIndex() == 1;
            }));
            EXPECT_EQ(passes, c.passes);
            EXPECT_NEAR(scheduler->clock().now() - from, c.nextCue, 0.25);
            EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("single"));
        }
}

// Killed just as a cue's program stepped on, inside the new step's fade: the copy here is the
// step before's. Its program deleted while down (found nowhere), the cue goes on by time from where its pass
// stood, as the evening without the quit went on, whether the copy here or the show's live state
// (written as the copy was) names the cue.
TEST_F(RelaunchLayering, ACueKilledAsItsProgramSteppedOnGoesOnByTimeWithoutItsProgram) {
    sink->device = "this-computer";
    const auto fadingList = [&] {
        SceneConfig fading = parProgram("fading", {rawStep("a", 300, 700, {{"dimmer", 255}, {"red", 255}}),
                                                   rawStep("b", 300, 700, {{"dimmer", 255}, {"red", 100}})},
                                        2);
        fading.loop = true;
        addProgram(fading);
        addProgram(parProgram("single", {rawStep("s", 0, 0, {{"dimmer", 200}, {"blue", 255}})}, 1, true));
        state->saveCueList(std::make_shared<CueList>(
            "fades", "Fades",
            std::vector<Cue>{Cue{"f", 1, "Fading", "fading", 4, 1.0, std::nullopt}, Cue{"s", 2, "Single", "single", 1, 0, 0}},
            false, CueListEndBehavior::holdLastScene));
        settle();
        ASSERT_FALSE(state->cueLists().empty());
        startList();
    };
    const auto untilNextCue = [&] {
        const double from = scheduler->clock().now();
        EXPECT_TRUE(testing::waitUntil([&] {
            run(0.05);
            return cues().currentCueIndex() == 1;
        }));
        return scheduler->clock().now() - from;
    };
    firstLaunch();
    fadingList();
    if (HasFatalFailure())
        return;
    const double withoutTheQuit = untilNextCue();
    struct Case {
        const char* name;
        int pass;
        bool liveState;
    };
    for (const Case& c : {Case{"in the first pass", 0, false}, Case{"in the first pass, the live state winning", 0, true},
                          Case{"in the second pass", 1, false}, Case{"in the third pass, the live state winning", 2, true}}) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        fadingList();
        if (HasFatalFailure())
            return;
        const double goAt = scheduler->clock().now();
        ASSERT_TRUE(testing::waitUntil([&] {
            run(0.05);
            return cues().currentLoopIteration() == c.pass;
        }));
        ASSERT_TRUE(secondsUntilStep(1));
        run(0.2);
        const double killedAt = scheduler->clock().now() - goAt;
        const auto kept = DMXStateStorage::load(*defaults);
        ASSERT_TRUE(kept && kept->owner);
        ASSERT_EQ(kept->owner->stepIndex, 0) << "the copy here is already the new step's";
        ASSERT_EQ(DMXStateStorage::keptOwner(*defaults, *kept).owner->stepIndex, 1) << "no note of the step since";
        ASSERT_FALSE(sink->pushes.empty());
        FirestoreLiveState written = sink->pushes.back();
        written.updatedAt = kept->savedAt + 0.01;
        deleteProgramAndItsCopyHere("fading");
        if (HasFatalFailure())
            return;
        wallClockStart += 2.0;
        launch({}, c.liveState ? &written : nullptr);
        EXPECT_NEAR(untilNextCue(), withoutTheQuit - killedAt, 0.25);
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("single"));
    }
}

// A relaunch waits a while for a program it does not find (keptOwnerWait); its process runs,
// and the cue's clocks with it. Ended inside that wait, the next relaunch goes on from where
// they had come to, not from where the first quit left them. An operator's action inside the
// wait acts at once: the cue goes on without its program.
TEST_F(RelaunchLayering, TheTimeARelaunchWaitedForAGoneProgramCountsAfterItTooAndAnActionEndsIt) {
    struct Case {
        const char* name;
        double at;        // after GO; the chase takes 1.2 s a pass, three passes, then 2 s of wait
        double waited;    // the first relaunch runs this long inside its wait
        double nextCue;   // seconds after the second relaunch's look is back
    };
    const std::vector<Case> cases{
        // 0.9 s of the second pass left: the wait runs through its end and into the third.
        {"inside the second pass", 1.5, 1.5, 0.9 + 1.2 + 2.0 - 1.5},
        {"inside the wait after the passes", 4.6, 0.6, 1.0 - 0.6},
    };
    // Deleted while the application is down, from the show and from every copy here: the
    // relaunch finds it nowhere.
    const auto chaseGone = [&] { goneWhileDown("chase"); };
    sink->device = "this-computer";
    for (const Case& c : cases)
        for (const Ending ending : {Ending::quit, Ending::crash}) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(ending));
            firstLaunch();
            programsAndCues();
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(goLoopsList());
            run(c.at);
            relaunchAfter(ending, 2.0, chaseGone);
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(state->stageOnItsWay()) << "the relaunch waits for the program";
            run(c.waited);
            ASSERT_EQ(cues().currentCueIndex(), -1) << "still waiting";
            relaunchAfter(ending, 2.0);
            if (HasFatalFailure())
                return;
            const double from = scheduler->clock().now();
            ASSERT_TRUE(testing::waitUntil([&] {
                run(0.05);
                return cues().currentCueIndex() == 1;
            }));
            EXPECT_NEAR(scheduler->clock().now() - from, c.nextCue, 0.25);
        }
    // GO and a blackout inside the wait act at once, in the order given.
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(goLoopsList());
    run(1.5);
    relaunchAfter(Ending::quit, 2.0, chaseGone);
    if (HasFatalFailure())
        return;
    run(0.5);
    ASSERT_TRUE(state->stageOnItsWay());
    std::vector<std::string> acted;
    state->whenStageIsBack([&] {
        cues().go();
        acted.push_back("go at cue " + std::to_string(cues().currentCueIndex()));
    });
    state->whenStageIsBack([&] {
        state->dmxStateManager().toggleBlackout();
        acted.push_back("blackout");
    });
    settle();
    EXPECT_EQ(acted, (std::vector<std::string>{"go at cue 1", "blackout"}));
    EXPECT_FALSE(state->stageOnItsWay());
    run(0.2);
    EXPECT_EQ(wire(), std::vector<int>(14, 0));
}

// A program only late from the store (not deleted) comes back during a relaunch's wait though
// the operator laid something over the stage meanwhile: a blackout or a hand write acts at once
// and leaves the wait running; the program then goes on from where its step stood.
TEST_F(RelaunchLayering, AHandActionInsideTheWaitForALateProgramLeavesTheWaitRunning) {
    // As the bridge routes a request that lays over (a /dmx/ write; a MIDI event or a console
    // widget, which then say themselves what they do).
    const auto asTheBridge = [&](std::function<void()> write) {
        state->whenStageIsBack(std::move(write), AppState::StageAct::laysOver);
        settle();
    };
    struct Case {
        const char* name;
        bool fromList;
        std::function<void()> act;
        std::function<bool()> acted;
    };
    const std::vector<Case> cases{
        {"a blackout, the program played alone", false,
         [&] { state->dmxApplicationContext().actOnStage([&] { state->dmxStateManager().toggleBlackout(); }); },
         [&] { return state->dmxStateManager().dmxEngine().isBlackout(); }},
        {"a hand channel, the program a cue's", true, [&] { state->setChannel(30, 77, 0); },
         [&] { return state->dmxStateManager().dmxEngine().getChannel(30, 0) == 77; }},
        {"a MIDI pad for blackout", false,
         [&] { state->midiManager().simulateEvent(MIDIEvent::programChange(0, 5), "Nano Port 1"); },
         [&] { return state->dmxStateManager().dmxEngine().isBlackout(); }},
        {"a MIDI knob on the master, the program a cue's", true,
         [&] { state->midiManager().simulateEvent(MIDIEvent::controlChange(0, 20, 0), "Nano Port 1"); },
         [&] { return state->dmxStateManager().masterIntensity() < 0.01f; }},
        {"the console's master", false,
         [&] {
             VCWidget slider;
             slider.type = VCWidgetType::slider;
             slider.action = VCWidgetAction::slider(VCSliderTarget::masterIntensity);
             EXPECT_TRUE(VirtualConsoleDispatcher::setSlider(slider, 0.4, state->virtualConsoleContext()).ok());
         },
         [&] { return std::abs(state->dmxStateManager().masterIntensity() - 0.4f) < 0.01f; }},
        {"the console's blackout, the program a cue's", true,
         [&] { EXPECT_TRUE(VirtualConsoleDispatcher::trigger(VCWidget(), state->virtualConsoleContext()).ok()); },
         [&] { return state->dmxStateManager().dmxEngine().isBlackout(); }},
        // Through the bridge, which leaves it to the MIDI mapping to say what it does.
        {"a MIDI pad for blackout through the bridge", false,
         [&] {
             asTheBridge([&] { state->midiManager().simulateEvent(MIDIEvent::programChange(0, 5), "Nano Port 1"); });
         },
         [&] { return state->dmxStateManager().dmxEngine().isBlackout(); }},
        // A colour by hand over a program playing leaves it playing under the colour: so over the
        // late one once it comes.
        {"a fixture's colour through the bridge, the program a cue's", true,
         [&] {
             asTheBridge([&] {
                 for (const auto& fixture : state->fixtures())
                     if (fixture->id() == "par-a")
                         state->dmxStateManager().setFixtureColor(
                             *fixture, RGBColor{0, 0, 255}, *state->fixtureManager().effectiveProfile(*fixture), 1.0f);
             });
         },
         [&] { return state->dmxStateManager().dmxEngine().byHandChannels(0).any(); }},
    };
    // The MIDI pads and knobs the cases play.
    using Key = MIDITrigger::TriggerKey;
    const std::vector<std::pair<Key, MIDIMappingAction>> bound{
        {Key::controlChange(0, 20), MIDIMappingAction::globalIntensity()},
        {Key::programChange(0, 5), MIDIMappingAction::simple(MIDIMappingAction::Kind::toggleBlackout)},
    };
    const auto mapped = [&] {
        return testing::waitUntil([&] {
            settle();
            return state->midiMappingStore().mappings().size() == bound.size();
        });
    };
    sink->device = "this-computer";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        programsAndCues();
        if (HasFatalFailure())
            return;
        bindMidi(bound);
        ASSERT_TRUE(mapped());
        const SceneConfig slow = *state->sceneConfigSyncManager().config("slow");
        playSlow(c.fromList);
        if (HasFatalFailure())
            return;
        run(4.0);  // 2 s of the red step left
        relaunchAfter(Ending::crash, 2.0, [&] { goneWhileDown("slow"); });
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(mapped());
        ASSERT_TRUE(state->stageOnItsWay()) << "the relaunch waits for the program";
        run(0.5);
        c.act();
        settle();
        EXPECT_TRUE(c.acted()) << "acts at once";
        EXPECT_TRUE(state->stageOnItsWay()) << "and the wait goes on";
        run(0.5);
        addProgram(slow);  // on its way until now
        settle();
        ASSERT_TRUE(untilSlowPlays());
        EXPECT_EQ(state->sceneConfigPlayback().currentStepIndex(), 0);
        EXPECT_TRUE(c.acted()) << "the program coming back leaves it";
        // A program that comes late goes on from where its step stood (no jump): 2 s of red.
        const auto took = secondsUntilStep(1);
        ASSERT_TRUE(took);
        EXPECT_NEAR(*took, 2.0, 0.25);
    }
}

// A pause inside a relaunch's wait for a late program pauses the owner coming back, the wait
// running on: the program comes back paused at the step and point it had reached, and ▶ (here
// or after a quit or a crash meanwhile) plays it on over what its step had left, as a pause
// without the relaunch would. A resume inside the wait lets its clocks run on again. From the
// window's command and from a MIDI pad alike.
TEST_F(RelaunchLayering, APauseInsideTheWaitForALateProgramPausesItsComingBack) {
    enum class Then { arrives, quitThenArrives, crashThenArrives, resumedThenArrives };
    struct Case {
        const char* name;
        bool fromList;
        bool byMidi;
        Then then;
    };
    const std::vector<Case> cases{
        {"played alone, paused by the command", false, false, Then::arrives},
        {"a cue's, paused by MIDI", true, true, Then::arrives},
        {"a cue's, paused, then a quit", true, false, Then::quitThenArrives},
        {"played alone, paused by MIDI, then a crash", false, true, Then::crashThenArrives},
        {"a cue's, paused and resumed by MIDI", true, true, Then::resumedThenArrives},
        {"played alone, paused and resumed by the command", false, false, Then::resumedThenArrives},
    };
    using Key = MIDITrigger::TriggerKey;
    const std::vector<std::pair<Key, MIDIMappingAction>> bound{
        {Key::programChange(0, 7), MIDIMappingAction::simple(MIDIMappingAction::Kind::scenePause)},
        {Key::programChange(0, 8), MIDIMappingAction::simple(MIDIMappingAction::Kind::sceneResume)},
    };
    sink->device = "this-computer";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        programsAndCues();
        if (HasFatalFailure())
            return;
        bindMidi(bound);
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return state->midiMappingStore().mappings().size() == bound.size();
        }));
        const auto pause = [&](bool paused) {
            if (c.byMidi)
                state->midiManager().simulateEvent(MIDIEvent::programChange(0, paused ? 7 : 8), "Nano Port 1");
            else
                state->whenStageIsBack([&, paused] { state->setProgramPaused(paused); }, AppState::StageAct::pausesIt);
            settle();
        };
        const SceneConfig slow = *state->sceneConfigSyncManager().config("slow");
        playSlow(c.fromList);
        if (HasFatalFailure())
            return;
        run(4.0);  // 2 s of the red step left
        relaunchAfter(Ending::crash, 2.0, [&] { goneWhileDown("slow"); });
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return state->midiMappingStore().mappings().size() == bound.size();
        }));
        ASSERT_TRUE(state->stageOnItsWay()) << "the relaunch waits for the program";
        run(0.5);
        pause(true);
        EXPECT_TRUE(state->stageOnItsWay()) << "the pause leaves the wait running";
        run(0.5);
        if (c.then == Then::resumedThenArrives) {
            pause(false);
            EXPECT_TRUE(state->stageOnItsWay()) << "so does the resume";
            run(0.5);
        }
        if (c.then == Then::quitThenArrives || c.then == Then::crashThenArrives) {
            relaunchAfter(c.then == Then::quitThenArrives ? Ending::quit : Ending::crash, 2.0);
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(state->stageOnItsWay()) << "the relaunch waits for the program again";
            run(0.5);
        }
        addProgram(slow);  // on its way until now
        settle();
        ASSERT_TRUE(untilSlowPlays()) << "the program came back";
        EXPECT_EQ(state->sceneConfigPlayback().currentStepIndex(), 0);
        EXPECT_EQ(state->sceneConfigPlayback().isPaused(), c.then != Then::resumedThenArrives);
        EXPECT_EQ(channelsAt(wire(), 1, 2), (std::vector<int>{255, 255})) << "the red step stands";
        if (c.then != Then::resumedThenArrives) {
            run(3.0);
            EXPECT_EQ(state->sceneConfigPlayback().currentStepIndex(), 0) << "paused";
            EXPECT_TRUE(state->sceneConfigPlayback().isPaused());
            pause(false);
        }
        // Its step goes on with the 2 s it had left.
        const auto took = secondsUntilStep(1);
        ASSERT_TRUE(took);
        EXPECT_NEAR(*took, 2.0, 0.25);
    }
}

// A hand look laid over a late program's fixtures inside a relaunch's wait (a channel, a
// colour) stays over the program once it comes, as over a program already playing: the write
// pauses it.
TEST_F(RelaunchLayering, AHandLookInsideTheWaitStaysOverTheLateProgramOnceItComes) {
    struct Case {
        const char* name;
        bool fromList;
        bool colour;
    };
    const std::vector<Case> cases{
        {"a channel by hand, the program played alone", false, false},
        {"a colour by hand, the program a cue's", true, true},
    };
    const auto fixture = [this](const std::string& id) -> PatchedFixture* {
        for (const auto& f : state->fixtures())
            if (f->id() == id)
                return f.get();
        ADD_FAILURE() << id;
        return nullptr;
    };
    sink->device = "this-computer";
    for (const Case& c : cases) {
        std::vector<int> withoutTheRelaunch;
        for (const bool relaunched : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (relaunched ? ", inside the wait" : ", without a relaunch"));
            firstLaunch();
            programsAndCues();
            if (HasFatalFailure())
                return;
            const SceneConfig slow = *state->sceneConfigSyncManager().config("slow");
            playSlow(c.fromList);
            if (HasFatalFailure())
                return;
            run(4.0);  // 2 s of the red step left
            if (relaunched) {
                relaunchAfter(Ending::crash, 2.0, [&] { goneWhileDown("slow"); });
                if (HasFatalFailure())
                    return;
                ASSERT_TRUE(state->stageOnItsWay()) << "the relaunch waits for the program";
                run(0.5);
            }
            if (c.colour)
                applyColorToFixtures({fixture("par-a")}, RGBColor{0, 0, 255}, state->dmxApplicationContext(), 1.0f);
            else
                state->setChannel(2, 60, 0);
            settle();
            if (relaunched) {
                EXPECT_TRUE(state->stageOnItsWay()) << "the wait goes on";
                run(0.5);
                addProgram(slow);  // on its way until now
                settle();
                ASSERT_TRUE(untilSlowPlays()) << "the program came back";
            }
            run(0.2);
            const std::vector<int> byHand = channelsAt(wire(), 1, 4);
            EXPECT_EQ(byHand[c.colour ? 3 : 1], c.colour ? 255 : 60) << "the hand look is on the wire";
            if (relaunched)
                EXPECT_EQ(byHand, withoutTheRelaunch);
            withoutTheRelaunch = byHand;
            // Past the end of the step it stood at: the hand look still stands over the program.
            run(3.0);
            EXPECT_EQ(channelsAt(wire(), 1, 4), byHand);
            EXPECT_TRUE(state->sceneConfigPlayback().isPaused());
            EXPECT_EQ(state->sceneConfigPlayback().currentStepIndex(), 0);
        }
    }
}

// A crossfade under way at a quit or a crash goes on, after two seconds down, from where it stood
// for the time it had left then: the wire, the cue panel's fade and the frames after it read as
// without the relaunch, only later by the time down. So does a stored scene's fade by hand.
TEST_F(RelaunchLayering, TimeDownCountsForNoCrossfade) {
    LightingScene scene("green", "Green",
                        {{"par-a", FixtureSceneState(RGBWColor{0, 250, 0, 0}, 1.0f, std::nullopt)},
                         {"par-b", FixtureSceneState(RGBWColor{0, 250, 0, 0}, 1.0f, std::nullopt)}},
                        3000, false, 0);
    storeLightingScene(*store, scene);
    store->save();
    // Cue 2's four-second crossfade, the stored scene's three-second fade over cue 1 or with
    // nothing playing, or a timeline clip's three-second fade-in.
    enum class Fade { cue, recall, recallAlone, clip };
    struct Case {
        const char* name;
        Fade fade;
        Ending ending;
    };
    const std::vector<Case> cases{
        {"a cue's crossfade, quit", Fade::cue, Ending::quit},
        {"a cue's crossfade, crash", Fade::cue, Ending::crash},
        {"a cue's crossfade, quit, the live state winning", Fade::cue, Ending::quitLiveStateWins},
        {"a stored scene's fade, quit", Fade::recall, Ending::quit},
        {"a stored scene's fade, crash", Fade::recall, Ending::crash},
        {"a stored scene's fade with nothing playing, crash", Fade::recallAlone, Ending::crash},
        {"a clip's fade-in, quit", Fade::clip, Ending::quit},
        {"a clip's fade-in, crash", Fade::clip, Ending::crash},
    };
    sink->device = "this-computer";
    // The frames from the fade's start: at 1.5 s the end, then every 0.5 s up to 5 s.
    const auto evening = [&](const Case& c, std::optional<Ending> ending) {
        std::vector<std::vector<int>> frames;
        std::vector<double> progress;
        firstLaunch();
        programsAndCues();
        if (HasFatalFailure())
            return std::pair{frames, progress};
        if (c.fade == Fade::clip) {
            clipOf("wash", {"par-a", "par-b"}, 3000);
            if (HasFatalFailure())
                return std::pair{frames, progress};
            state->showRunner().play();
        } else {
            if (c.fade != Fade::recallAlone)
                startList();
            run(4.0);
            if (c.fade != Fade::cue) {
                state->refreshScenes();
                EXPECT_TRUE(state->recallScene("green"));
            } else {
                cues().go();
            }
        }
        run(1.5);
        if (ending) {
            relaunchAfter(*ending, 2.0);
            if (HasFatalFailure())
                return std::pair{frames, progress};
        }
        for (int i = 0; i < 8; ++i) {
            run(0.5);
            frames.push_back(wire());
            progress.push_back(cues().transitionProgress());
        }
        return std::pair{frames, progress};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [without, withoutProgress] = evening(c, std::nullopt);
        if (HasFatalFailure())
            return;
        const auto [with, withProgress] = evening(c, c.ending);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(with.size(), without.size());
        // The live state, written 0.2 s after the copy here, is the last moment known running:
        // wire and panel alike are that much further on.
        const double later = c.ending == Ending::quitLiveStateWins ? 0.2 / 4.0 : 0.0;
        for (std::size_t i = 0; i < with.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            // Within a frame's step of the fade (44 frames a second) of the evening without it.
            for (std::size_t channel = 0; channel < with[i].size(); ++channel)
                EXPECT_NEAR(with[i][channel], without[i][channel], 8 + 255 * later) << "channel " << channel + 1;
            if (c.fade == Fade::cue)
                EXPECT_NEAR(withProgress[i], withoutProgress[i], 0.03 + later);
        }
        EXPECT_EQ(with.back(), without.back());
    }
}

// The show's live state learns of a pause inside a cue's crossfade as it happens (within the
// push interval and the keeper's look), and of ▶ the same way, not once the fade would have ended.
TEST_F(RelaunchLayering, APauseInsideACuesFadeIsPushedAsItHappens) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    startList();
    run(4.0);
    cues().go();
    run(1.0);
    const auto lastPaused = [&]() -> std::optional<bool> {
        if (sink->pushes.empty() || !sink->pushes.back().sceneConfigState)
            return std::nullopt;
        return sink->pushes.back().sceneConfigState->isPaused;
    };
    auto& playback = state->sceneConfigPlayback();
    for (const bool paused : {true, false}) {
        SCOPED_TRACE(paused ? "paused" : "played on");
        paused ? playback.pause() : playback.resume();
        ASSERT_TRUE(state->dmxStateManager().dmxEngine().isFading());
        run(LightingCoordinator::minPushInterval + SettledLookKeeper::checkInterval);
        EXPECT_EQ(lastPaused(), std::optional<bool>(paused));
        EXPECT_EQ(sink->pushes.back().sceneConfigState->activeConfigId, std::optional<std::string>("single"));
    }
}

// How the operator had a program step on comes back with it after a quit or a crash, whichever
// copy wins: on beats, with the beats already counted towards the next step, or at another speed.
TEST_F(RelaunchLayering, ARelaunchKeepsHowTheOperatorHadTheProgramStepOn) {
    struct Case {
        const char* name;
        std::function<void(SceneConfigPlaybackCoordinator&)> set;
        std::optional<BeatSyncMode> mode;
        int beatsToStep;  // after the relaunch
        float speed;
    };
    const std::vector<Case> cases{
        {"every beat", [](auto& p) { p.enableBeatSync(beat_sync::EveryBeat{}); }, beat_sync::EveryBeat{}, 1, 1.0f},
        {"every third beat, one counted",
         [](auto& p) {
             p.enableBeatSync(beat_sync::EveryNBeats{3});
             p.handleBeat(2);
         },
         beat_sync::EveryNBeats{3}, 2, 1.0f},
        {"twice as fast", [](auto& p) { p.setSpeedMultiplier(2.0f); }, std::nullopt, 0, 2.0f},
    };
    sink->device = "this-computer";
    for (const Case& c : cases)
        for (const Ending ending : {Ending::quit, Ending::crash, Ending::quitLiveStateWins}) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(ending));
            firstLaunch();
            programsAndCues();
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(state->activateSceneConfig("chase"));  // two steps of 0.6 s, looping
            run(0.3);
            c.set(state->sceneConfigPlayback());
            if (ending == Ending::crash)
                run(SettledLookKeeper::checkInterval + 0.1);
            relaunchAfter(ending);
            if (HasFatalFailure())
                return;
            SceneConfigPlaybackCoordinator& playback = state->sceneConfigPlayback();
            ASSERT_EQ(playback.activeConfigId(), std::optional<std::string>("chase"));
            EXPECT_EQ(playback.beatSyncMode(), c.mode);
            EXPECT_EQ(playback.speedMultiplier(), c.speed);
            if (c.mode) {
                // On beats the step holds however long, and moves on the beat that completes its count.
                const int step = playback.currentStepIndex();
                run(2.0);
                EXPECT_EQ(playback.currentStepIndex(), step);
                for (int beat = 1; beat < c.beatsToStep; ++beat)
                    playback.handleBeat(beat + 1);
                EXPECT_EQ(playback.currentStepIndex(), step);
                playback.handleBeat(1);
                EXPECT_EQ(playback.currentStepIndex(), 1 - step);
            }
            stop();
            run(0.5);
        }
}

// A program paused at the quit steps on after ▶ when it would have without the quit: its step's
// advance falls on the countdown tick at or after its hold, the time left to it kept through the
// relaunch (a hold between two ticks used to lose the rest of its last tick).
TEST_F(RelaunchLayering, APausedProgramStepsOnAfterResumeWhenItWouldHaveWithoutTheQuit) {
    sink->device = "this-computer";
    const auto untilNextStep = [&](const std::optional<Ending>& ending) {
        firstLaunch();
        addProgram(parProgram("odd", {rawStep("a", 0, 1010, {{"dimmer", 255}, {"red", 255}}),
                                      rawStep("b", 0, 1010, {{"dimmer", 120}, {"red", 255}})},
                              2));
        SceneConfig odd = *state->sceneConfigSyncManager().config("odd");
        odd.loop = true;
        addProgram(odd);
        EXPECT_TRUE(state->activateSceneConfig("odd"));
        EXPECT_TRUE(secondsUntilStep(1));
        run(0.3);
        state->sceneConfigPlayback().pause();
        run(0.5);
        if (ending)
            relaunchAfter(*ending, 1.0);
        if (HasFatalFailure())
            return std::optional<double>();
        EXPECT_TRUE(state->sceneConfigPlayback().isPaused());
        run(0.5);
        state->sceneConfigPlayback().resume();
        const auto took = secondsUntilStep(0);
        stop();
        return took;
    };
    const auto without = untilNextStep(std::nullopt);
    ASSERT_TRUE(without);
    EXPECT_NEAR(*without, 1.2 - 0.3, 0.05) << "the hold runs to its countdown tick";
    for (const Ending ending : {Ending::quit, Ending::crash, Ending::quitLiveStateWins}) {
        SCOPED_TRACE(nameOf(ending));
        const auto relaunched = untilNextStep(ending);
        ASSERT_TRUE(relaunched);
        EXPECT_NEAR(*relaunched, *without, 0.05);
    }
}

// A change of speed takes the steps after it: the step it came in runs its hold as it began.
// Left inside that step (quit, crash, the live state winning), the program steps on when it
// would have without the quit, and at the new speed after.
TEST_F(RelaunchLayering, ASpeedChangedInsideAStepLeavesThatStepItsTimeThroughARelaunch) {
    sink->device = "this-computer";
    const auto stepTimes = [&](const std::optional<Ending>& ending) {
        firstLaunch();
        programsAndCues();
        std::vector<double> times;
        if (HasFatalFailure())
            return times;
        EXPECT_TRUE(state->activateSceneConfig("chase"));  // two steps of 0.6 s, looping
        run(0.1);
        state->sceneConfigPlayback().setSpeedMultiplier(2.0f);
        run(0.15);
        if (ending)
            relaunchAfter(*ending);
        if (HasFatalFailure())
            return times;
        EXPECT_EQ(state->sceneConfigPlayback().speedMultiplier(), 2.0f);
        for (const int step : {1, 0, 1}) {
            const auto took = secondsUntilStep(step);
            EXPECT_TRUE(took) << "no step " << step;
            times.push_back(took.value_or(-1));
        }
        stop();
        return times;
    };
    const auto without = stepTimes(std::nullopt);
    ASSERT_EQ(without.size(), 3u);
    EXPECT_NEAR(without[0], 0.35, 0.06) << "the step the speed came in ended early";
    for (const Ending ending : {Ending::quit, Ending::crash, Ending::quitLiveStateWins}) {
        SCOPED_TRACE(nameOf(ending));
        const auto relaunched = stepTimes(ending);
        ASSERT_EQ(relaunched.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(relaunched[i], without[i], 0.06) << "step change " << i;
    }
}

// A program stepping on the tap tempo's beats goes on stepping on the same beats after a
// relaunch, nobody tapping: the tempo and where its beat clock stood come back with it.
TEST_F(RelaunchLayering, AProgramOnTheTapTempoStepsOnTheSameBeatsAfterARelaunch) {
    sink->device = "this-computer";
    auto& clock = scheduler->clock();
    struct Case {
        std::optional<Ending> ending;  // none: the evening without a quit
        double pausedFor;              // the program paused this long before the quit: the beats run on under it
        double down = 0;               // the application not running
        double thenResumedAfter = 0;   // ▶ this long after the relaunch
        BeatSyncMode mode = beat_sync::EveryBeat{};
    };
    const BeatSyncMode bar = beat_sync::EveryBar{}, third = beat_sync::EveryNBeats{3};
    for (const Case c : {Case{Ending::quit, 0}, Case{Ending::crash, 0}, Case{Ending::quitLiveStateWins, 0},
                         Case{Ending::crash, 4.3}, Case{Ending::quit, 4.3},
                         // Paused through a time down that is no whole number of beats.
                         Case{std::nullopt, 0.9, 0, 0.6}, Case{Ending::crash, 0.9, 2.85, 0.6},
                         Case{Ending::quit, 0.9, 2.85, 0.6}, Case{Ending::quitLiveStateWins, 0.9, 2.85, 0.6},
                         Case{std::nullopt, 0.9, 0, 0.6, bar}, Case{Ending::quit, 0.9, 2.85, 0.6, bar},
                         Case{std::nullopt, 0.9, 0, 0.6, third}, Case{Ending::crash, 0.9, 2.85, 0.6, third}}) {
        SCOPED_TRACE(::testing::Message() << (c.ending ? nameOf(*c.ending) : "no quit") << ", paused for " << c.pausedFor
                                          << " s, down " << c.down << " s, mode " << c.mode.index());
        firstLaunch();
        programsAndCues();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(state->activateSceneConfig("chase"));
        state->sceneConfigPlayback().enableBeatSync(c.mode);
        state->tapTempoEngine().tap();
        run(0.5);
        state->tapTempoEngine().tap();  // 120 BPM, beat 1
        run(1.3);                        // beats 2 and 3, the last 0.3 s ago
        if (c.pausedFor > 0) {
            state->sceneConfigPlayback().pause();
            run(c.pausedFor);
        }
        ASSERT_EQ(state->activeBeatSource(), BeatSource::tapTempo);
        const int step = state->sceneConfigPlayback().currentStepIndex();
        const int beat = state->tapTempoEngine().beatNumber();
        const int counted = state->sceneConfigPlayback().beatCounter();
        // The beat grid of the evening, on this process's clock: the beats after the quit fall
        // `since` less than a whole number of beats after it, the time down earlier on this clock.
        const double lastBeat = clock.now() - state->tapTempoEngine().sinceBeat() - c.down;
        const auto beatAfter = [&](double t) { return int(std::floor((t - lastBeat) / 0.5 + 1e-9)) + 1; };
        const auto numberOf = [&](int m) { return (beat - 1 + m) % 4 + 1; };
        if (c.ending)
            relaunchAfter(*c.ending, c.down);
        if (HasFatalFailure())
            return;
        TapTempoEngine& tap = state->tapTempoEngine();
        SceneConfigPlaybackCoordinator& playback = state->sceneConfigPlayback();
        ASSERT_TRUE(tap.isRunning());
        EXPECT_NEAR(tap.currentBPM().value_or(0), 120.0, 1e-6);
        EXPECT_EQ(tap.beatNumber(), numberOf(beatAfter(clock.now()) - 1));
        EXPECT_EQ(playback.currentStepIndex(), step);
        if (c.pausedFor > 0) {
            run(c.thenResumedAfter);
            ASSERT_TRUE(playback.isPaused());
            EXPECT_EQ(playback.currentStepIndex(), step);
            playback.resume();
        }
        // The program steps on the beat it would have stepped on without the quit (a kill: from
        // the clock noted last).
        const double start = clock.now();
        int m = beatAfter(start);
        if (std::holds_alternative<beat_sync::EveryBar>(c.mode))
            while (numberOf(m) != 1)
                ++m;
        else if (const auto* every = std::get_if<beat_sync::EveryNBeats>(&c.mode))
            m += every->n - counted - 1;
        ASSERT_TRUE(testing::waitUntil([&] {
            run(1.0 / 44.0);
            return playback.currentStepIndex() != step;
        }));
        EXPECT_NEAR(clock.now() - start, lastBeat + 0.5 * m - start, 2.0 / 44.0 + SettledLookKeeper::runningInterval);
        EXPECT_EQ(tap.beatNumber(), numberOf(m));
        EXPECT_EQ(state->activeBeatSource(), BeatSource::tapTempo);
        stop();
        run(0.5);
    }
}

// With nothing playing at the quit (a program played and stopped, or none played yet) the
// evening's speed, beat sync and tapped tempo stand after a relaunch all the same, the tempo's
// beats having run on through the time down as the music did: the program played next steps on
// them at that speed.
TEST_F(RelaunchLayering, TheSpeedAndTheTappedTempoComeBackWithNothingPlaying) {
    sink->device = "this-computer";
    auto& clock = scheduler->clock();
    struct Case {
        Ending ending;
        bool playedBefore;
        bool beatSyncSet;  // before the quit; else after the relaunch
    };
    const double down = 2.85;  // no whole number of beats
    for (const Case c : {Case{Ending::quit, true, false}, Case{Ending::crash, true, false},
                         Case{Ending::quitLiveStateWins, true, true}, Case{Ending::quit, false, true},
                         Case{Ending::crash, false, true}}) {
        SCOPED_TRACE(::testing::Message() << nameOf(c.ending) << (c.playedBefore ? ", played and stopped" : ", never played")
                                          << (c.beatSyncSet ? ", beat sync set before" : ""));
        firstLaunch();
        programsAndCues();
        if (HasFatalFailure())
            return;
        if (c.playedBefore) {
            ASSERT_TRUE(state->activateSceneConfig("chase"));
            run(1.0);
            stop();
        }
        state->sceneConfigPlayback().setSpeedMultiplier(2.0f);
        if (c.beatSyncSet)
            state->sceneConfigPlayback().enableBeatSync(beat_sync::EveryBeat{});
        state->tapTempoEngine().tap();
        run(0.5);
        state->tapTempoEngine().tap();  // 120 BPM, beat 1
        run(1.3);
        const int beat = state->tapTempoEngine().beatNumber();
        const double lastBeat = clock.now() - state->tapTempoEngine().sinceBeat() - down;
        const auto beatAfter = [&](double t) { return int(std::floor((t - lastBeat) / 0.5 + 1e-9)) + 1; };
        const auto numberOf = [&](int m) { return (beat - 1 + m) % 4 + 1; };
        relaunchAfter(c.ending, down);
        if (HasFatalFailure())
            return;
        SceneConfigPlaybackCoordinator& playback = state->sceneConfigPlayback();
        TapTempoEngine& tap = state->tapTempoEngine();
        EXPECT_FALSE(playback.activeConfigId());
        EXPECT_EQ(playback.speedMultiplier(), 2.0f);
        ASSERT_TRUE(tap.isRunning());
        EXPECT_NEAR(tap.currentBPM().value_or(0), 120.0, 1e-6);
        EXPECT_EQ(tap.beatNumber(), numberOf(beatAfter(clock.now()) - 1));
        if (c.beatSyncSet)
            EXPECT_EQ(playback.beatSyncMode(), std::optional<BeatSyncMode>(beat_sync::EveryBeat{}));
        else
            playback.enableBeatSync(beat_sync::EveryBeat{});
        ASSERT_TRUE(state->activateSceneConfig("chase"));
        const int step = playback.currentStepIndex();
        const double start = clock.now();
        const int m = beatAfter(start);
        ASSERT_TRUE(testing::waitUntil([&] {
            run(1.0 / 44.0);
            return playback.currentStepIndex() != step;
        }));
        EXPECT_NEAR(clock.now() - start, lastBeat + 0.5 * m - start, 2.0 / 44.0 + 0.01);
        EXPECT_EQ(tap.beatNumber(), numberOf(m));
        stop();
        run(0.5);
    }
}

// A chase whose step fades outlast its holds never reaches a step's look: the wire is always on
// its way. Killed inside a fade after it stepped on past the look kept last, it comes back on
// the wire where the evening without the kill stands at the same moment of the program, not
// from the kept look nor from the step before's: early in the evening too, where its first step
// faded in from the dark stage it began on, played on its own or as a cue's program, and stepping
// on the tap tempo's beats (whose length is kept with it).
TEST_F(RelaunchLayering, AChaseKilledInsideAFadeLongerThanItsHoldComesBackWhereTheWireStood) {
    enum class Player { list, cue, tapTempo };
    struct Case {
        const char* name;
        std::int64_t fadeMs, holdMs;
        bool loop;
        Player player;
        double killedAt;  // seconds into the program
        Ending ending = Ending::crash;
        bool signedOut = false;  // the operator signed out as it began, and nobody signs in to the relaunch
    };
    const std::vector<Case> cases{
        {"fades three times their holds", 1200, 400, true, Player::list, 8.3},
        {"fades within their holds", 300, 600, true, Player::list, 8.5},
        {"before the loop came round", 3000, 1000, true, Player::list, 2.6},
        {"before the loop came round, then a launch killed at once", 3000, 1000, true, Player::list, 2.6,
         Ending::crashThenPushedByALaunchKilledAtOnce},
        {"before the loop came round, quit", 3000, 1000, true, Player::list, 2.6, Ending::quitLiveStateWins},
        {"the loop come round, its live state winning", 3000, 1000, true, Player::list, 7.2, Ending::crashLiveStateWins},
        {"before the loop came round, signed out", 3000, 1000, true, Player::list, 2.6, Ending::crash, true},
        {"the loop come round once", 3000, 1000, true, Player::list, 4.2},
        {"not looping", 3000, 1000, false, Player::list, 2.6},
        {"a cue's program", 3000, 1000, true, Player::cue, 2.6},
        {"a cue's program in the second pass of its loop", 3000, 1000, true, Player::cue, 7.6},
        {"on the tap tempo's beats, fades of three", 1500, 1000, true, Player::tapTempo, 3.3},
        {"on the tap tempo's beats, early", 1500, 1000, true, Player::tapTempo, 1.2},
    };
    sink->device = "this-computer";
    auto& clock = scheduler->clock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shows->publish(CurrentShow{"show-1", "One", std::nullopt});
        SceneConfig glide = parProgram("glide", {rawStep("r", c.fadeMs, c.holdMs, {{"dimmer", 255}, {"red", 255}, {"green", 0}, {"blue", 0}}),
                                                 rawStep("g", c.fadeMs, c.holdMs, {{"dimmer", 255}, {"red", 0}, {"green", 255}, {"blue", 0}}),
                                                 rawStep("b", c.fadeMs, c.holdMs, {{"dimmer", 200}, {"red", 0}, {"green", 0}, {"blue", 255}})},
                                       2);
        glide.loop = c.loop;
        const auto play = [&] {
            addProgram(glide);
            if (c.signedOut)
                signOut();
            if (c.player != Player::cue) {
                ASSERT_TRUE(state->activateSceneConfig("glide"));
                if (c.player == Player::tapTempo) {
                    // 120 BPM: a step on every beat, its fade three beats long.
                    state->sceneConfigPlayback().enableBeatSync(beat_sync::EveryBeat{});
                    state->tapTempoEngine().tap();
                    run(0.5);
                    state->tapTempoEngine().tap();
                }
                return;
            }
            state->saveCueList(std::make_shared<CueList>("glides", "Glides",
                                                         std::vector<Cue>{Cue{"c", 1, "Glide", "glide", 3, 0, std::nullopt}},
                                                         false, CueListEndBehavior::holdLastScene));
            settle();
            ASSERT_FALSE(state->cueLists().empty());
            startList();
            ASSERT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("glide"));
        };
        // The evening without the kill: its wire by the time into the program.
        firstLaunch();
        play();
        if (HasFatalFailure())
            return;
        double started = clock.now();
        std::vector<std::pair<double, std::vector<int>>> evening;
        while (clock.now() - started < c.killedAt + 0.5) {
            auto look = wire();
            evening.emplace_back(clock.now() - started, std::move(look));
        }
        // The same evening, killed.
        firstLaunch();
        play();
        if (HasFatalFailure())
            return;
        started = clock.now();
        run(c.killedAt);
        const int step = state->sceneConfigPlayback().currentStepIndex();
        const double elapsed = state->sceneConfigPlayback().stepElapsed();
        ASSERT_LT(elapsed, double(c.fadeMs) / 1000.0);
        const double killedAt = clock.now() - started;
        if (c.signedOut)
            launchSignedOut();
        else
            relaunchAfter(c.ending);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(state->sceneConfigPlayback().currentStepIndex(), step);
        // Where the program stands now (the clocks noted last), one frame on.
        const double at = killedAt - (elapsed - state->sceneConfigPlayback().stepElapsed()) + 1.0 / 44.0;
        const auto first = wire();
        const auto after = std::find_if(evening.begin(), evening.end(), [&](const auto& frame) { return frame.first >= at; });
        ASSERT_TRUE(after != evening.begin() && after != evening.end());
        const auto& [t0, look0] = *(after - 1);
        const auto& [t1, look1] = *after;
        ASSERT_EQ(first.size(), look0.size());
        for (std::size_t channel = 0; channel < first.size(); ++channel) {
            const double expected = look0[channel] + (look1[channel] - look0[channel]) * (at - t0) / (t1 - t0);
            EXPECT_NEAR(first[channel], expected, 3.0) << "channel " << channel + 1;
        }
        stop();
        run(0.5);
    }
}

// A timeline clip of a chase whose fades outlast its holds never shows a step whole: each step
// fades in from where the one before had come. Ended (a quit or a crash) anywhere in it, the
// first frame after the relaunch is where the wire stood, and the clip goes on from there as the
// evening without the relaunch: in its first steps, where a clip starts from black, through its
// own fade-in, with a second clip on another track, paused, and beside a channel set by hand.
TEST_F(RelaunchLayering, AClipInsideAFadeLongerThanItsHoldComesBackWhereTheWireStood) {
    enum class Shape { oneClip, twoTracks, fadeIn, paused, byHand };
    struct Case {
        const char* name;
        std::int64_t fadeMs, holdMs;
        double endedAt;  // seconds into the timeline
        Shape shape;
        bool crash = true;
    };
    const std::vector<Case> cases{
        {"fades three times their holds, crash", 1200, 400, 8.3, Shape::oneClip},
        {"fades three times their holds, quit", 1200, 400, 8.3, Shape::oneClip, false},
        {"in the clip's first steps", 1200, 400, 1.3, Shape::oneClip},
        {"fades as long as their holds", 400, 400, 8.5, Shape::oneClip},
        {"fades within their holds", 300, 600, 8.5, Shape::oneClip},
        {"two clips on two tracks", 1200, 400, 8.3, Shape::twoTracks},
        {"inside the clip's own fade-in", 1200, 400, 1.3, Shape::fadeIn},
        {"paused inside a fade", 1200, 400, 8.3, Shape::paused},
        {"beside a channel set by hand", 1200, 400, 8.3, Shape::byHand},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chase = [&](const std::string& id, std::int64_t fade, std::int64_t hold, int pars) {
            SceneConfig glide = parProgram(id, {rawStep("r", fade, hold, {{"dimmer", 255}, {"red", 255}, {"green", 0}, {"blue", 0}}),
                                                rawStep("g", fade, hold, {{"dimmer", 160}, {"red", 0}, {"green", 255}, {"blue", 0}}),
                                                rawStep("b", fade, hold, {{"dimmer", 90}, {"red", 40}, {"green", 0}, {"blue", 255}})},
                                           pars);
            glide.loop = true;
            return glide;
        };
        // The timeline, played: `evening` records the wire by the time the clips have played.
        const auto start = [&] {
            if (c.shape == Shape::twoTracks) {
                addProgram(chase("glideA", c.fadeMs, c.holdMs, 1));
                addProgram(chase("glideB", c.fadeMs + 500, c.holdMs + 200, 1));
                clipOf("glideA", {"par-a"});
                clipOf("glideB", {"par-b"});
            } else {
                addProgram(chase("glide", c.fadeMs, c.holdMs, 2));
                clipOf("glide", {"par-a", "par-b"}, c.shape == Shape::fadeIn ? 3000 : 0);
            }
            if (HasFatalFailure())
                return;
            state->showRunner().play();
        };
        const auto handAt = [&](double played) {
            if (c.shape == Shape::byHand && played < 1.0 && played + 1.0 / 44.0 >= 1.0)
                state->setChannel(9, 200, 0);  // par-b's red
        };
        // How long a clip's program has played: its steps all hold as long (in 0.2 s ticks).
        const auto clipClock = [&] {
            const auto& layers = state->showRunner().layersByClip();
            if (layers.empty())
                return -1.0;
            const SceneConfigPlaybackCoordinator& program = *layers.begin()->second.coordinator;
            const double ranFor = std::ceil(double(program.activeConfig()->steps.front().holdMs) / 200.0) * 0.2;
            return (program.stepsRun() - 1) * ranFor + program.stepElapsed();
        };
        // The evening without the relaunch (a pause of a second at the end).
        firstLaunch();
        start();
        if (HasFatalFailure())
            return;
        std::vector<std::pair<double, std::vector<int>>> evening;
        double played = 0;
        while (played < c.endedAt + 2.5) {
            handAt(played);
            if (c.shape == Shape::paused && played < c.endedAt && played + 1.0 / 44.0 >= c.endedAt) {
                state->showRunner().pause();
                run(1.0);
                state->showRunner().resume();
            }
            auto look = wire();
            played += 1.0 / 44.0;
            evening.emplace_back(played, std::move(look));
        }
        clearTimeline();
        // The same evening, ended and relaunched.
        firstLaunch();
        start();
        if (HasFatalFailure())
            return;
        played = 0;
        while (played + 1.0 / 44.0 < c.endedAt) {
            handAt(played);
            run(1.0 / 44.0);
            played += 1.0 / 44.0;
        }
        if (c.shape == Shape::paused) {
            state->showRunner().pause();
            run(1.0);
        }
        const auto stood = wire();
        played += c.shape == Shape::paused ? 0.0 : 1.0 / 44.0;
        const double ran = clipClock();
        ASSERT_GT(ran, 0.0);
        relaunchAfter(c.crash ? Ending::crash : Ending::quit);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(state->showRunner().isPlaying());
        // Where the clips stand now (the clocks noted last).
        double at = played - (ran - clipClock());
        if (c.shape == Shape::paused) {
            EXPECT_EQ(wire(), stood) << "paused, the look stands";
            state->showRunner().resume();
        }
        // Each frame from the first after the relaunch as the evening's at that time.
        const auto goesOnAsTheEvening = [&](int frames) {
            for (int frame = 0; frame < frames; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame) + " after the relaunch");
                const auto look = wire();
                at += 1.0 / 44.0;
                const auto after =
                    std::find_if(evening.begin(), evening.end(), [&](const auto& f) { return f.first >= at - 1e-9; });
                ASSERT_TRUE(after != evening.begin() && after != evening.end());
                const auto& [t0, look0] = *(after - 1);
                const auto& [t1, look1] = *after;
                ASSERT_EQ(look.size(), look0.size());
                for (std::size_t channel = 0; channel < look.size(); ++channel) {
                    const double expected = look0[channel] + (look1[channel] - look0[channel]) * (at - t0) / (t1 - t0);
                    EXPECT_NEAR(look[channel], expected, 3.0) << "channel " << channel + 1;
                }
                if (HasFailure())
                    return;
            }
        };
        goesOnAsTheEvening(46);
        if (HasFailure())
            return;
        // And again after a crash a second later: the clips go on counting their steps (the
        // one paused, resumed, took no longer than the steps before it are worked out with).
        const double ranThen = clipClock();
        relaunchAfter(Ending::crash);
        if (HasFatalFailure())
            return;
        at -= ranThen - clipClock();
        goesOnAsTheEvening(44);
        if (HasFailure())
            return;
        state->showRunner().stop();
        run(0.2);
        clearTimeline();
    }
}

// A quit stops the output with the copy it keeps; the show's live state it writes lands a moment
// later. Whoever moved the wire (a cue's crossfade, a program's step fade, a timeline clip, a
// fade begun by hand), the relaunch's first frame is where the wire last stood, and the
// timeline's playhead where it stood: neither the time until that write nor the time the quit
// took to come (the window closing first, the clips' passes held up) is played.
TEST_F(RelaunchLayering, AQuitComesBackWhereTheWireLastStoodThoughItsLiveStateLandsLater) {
    enum class Owner { cue, program, clip, byHand };
    sink->device = "this-computer";
    const SceneConfig glide = [] {
        SceneConfig chase = parProgram("glide", {rawStep("r", 3000, 4000, {{"dimmer", 255}, {"red", 255}, {"green", 0}, {"blue", 0}}),
                                                 rawStep("b", 3000, 4000, {{"dimmer", 120}, {"red", 0}, {"green", 0}, {"blue", 255}})},
                                       2);
        chase.loop = true;
        return chase;
    }();
    for (const auto& [name, owner] : {std::pair{"a cue's crossfade", Owner::cue}, std::pair{"a program's step fade", Owner::program},
                                      std::pair{"a timeline clip", Owner::clip}, std::pair{"a fade begun by hand", Owner::byHand}}) {
        SCOPED_TRACE(name);
        firstLaunch();
        switch (owner) {
            case Owner::cue:
                programsAndCues();
                if (HasFatalFailure())
                    return;
                startList();
                run(2.0);
                cues().go();  // four seconds from the wash to the single par
                break;
            case Owner::program:
                addProgram(glide);
                ASSERT_TRUE(state->activateSceneConfig("glide"));
                run(4.5);  // into the second step's fade
                break;
            case Owner::clip:
                addProgram(glide);
                clipOf("glide", {"par-a", "par-b"});
                if (HasFatalFailure())
                    return;
                state->showRunner().play();
                run(4.5);
                break;
            case Owner::byHand:
                state->lightingCoordinator().setColor({255, 0, 0});
                run(1.0);
                state->dmxStateManager().dmxEngine().beginTransition(4.0);
                state->lightingCoordinator().setColor({0, 0, 255});
                break;
        }
        run(1.5);
        const auto stood = wire();
        const auto playhead = state->showRunner().positionMs();
        // The window closes before the quit and nothing on the main thread runs meanwhile: the
        // clips' passes wait, so their look stands on the wire (the engine's own fades go on).
        if (owner == Owner::clip)
            scheduler->manualClock().advance(0.1);
        relaunchAfter(Ending::quitLiveStateWins);
        if (HasFatalFailure())
            return;
        const auto first = wire();
        ASSERT_EQ(first.size(), stood.size());
        // One frame on: under two levels on these fades; the 0.2 s to the live state's write is over ten.
        for (std::size_t channel = 0; channel < first.size(); ++channel)
            EXPECT_NEAR(first[channel], stood[channel], 2) << "channel " << channel + 1;
        if (owner == Owner::clip) {
            ASSERT_TRUE(state->showRunner().isPlaying());
            EXPECT_NEAR(double(state->showRunner().positionMs()), double(playhead), 50.0);
            state->showRunner().stop();
            run(0.2);
            clearTimeline();
        }
        stop();
        run(0.2);
    }
}

// The main thread may stand still a while just before a quit (the window closing first), past
// the end of a program's hold and past a beat of the tapped tempo, their timers running late
// before the quit or not at all. After the relaunch the program steps, and the tempo beats,
// where they would have without the hold-up: on the times the evening had set.
TEST_F(RelaunchLayering, AMainThreadHeldUpBeforeTheQuitMovesNoStepNorBeat) {
    sink->device = "this-computer";
    auto& clock = scheduler->clock();
    SceneConfig turns = parProgram("turns", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 255}}),
                                             rawStep("b", 0, 1000, {{"dimmer", 120}, {"blue", 255}})},
                                   2);
    turns.loop = true;
    for (const bool timersRanLate : {true, false}) {
        SCOPED_TRACE(timersRanLate ? "the timers ran late before the quit" : "no timer ran before the quit");
        firstLaunch();
        addProgram(turns);
        TapTempoEngine* tap = &state->tapTempoEngine();
        tap->tap();
        run(0.5);
        tap->tap();  // 120 BPM, beat 1
        const double grid = clock.now();
        ASSERT_TRUE(state->activateSceneConfig("turns"));
        const double start = clock.now();
        run(0.8);
        scheduler->manualClock().advance(0.35);  // over the hold's end and a beat
        if (timersRanLate)
            scheduler->runDue();
        relaunchAfter(Ending::quit, 2.0);
        if (HasFatalFailure())
            return;
        tap = &state->tapTempoEngine();
        SceneConfigPlaybackCoordinator& playback = state->sceneConfigPlayback();
        ASSERT_TRUE(tap->isRunning());
        const auto offGrid = [&] {
            const double since = std::fmod(clock.now() - tap->sinceBeat() - grid, 0.5);
            return std::min(since, 0.5 - since);
        };
        const auto beatNow = [&] { return int(std::floor((clock.now() - grid) / 0.5 + 1e-9)) % 4 + 1; };
        EXPECT_NEAR(offGrid(), 0.0, 0.01);
        const int step = playback.currentStepIndex();
        EXPECT_EQ(step, 1);
        ASSERT_TRUE(testing::waitUntil([&] {
            run(1.0 / 44.0);
            return playback.currentStepIndex() != step;
        }));
        EXPECT_NEAR(clock.now() - start, 2.0, 2.0 / 44.0);
        run(0.7);
        EXPECT_NEAR(offGrid(), 0.0, 0.01);
        EXPECT_EQ(tap->beatNumber(), beatNow());
        stop();
        tap->stop();
        run(0.5);
    }
}

// A seek moves a timeline's clips as a GO moves a program's step: an undo from before it gives
// the timeline back at its playhead, the clip at its step, playing on from there.
TEST_F(RelaunchLayering, UndoFromBeforeASeekGivesTheClipsTheirSteps) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    clipOver({"par-a", "par-b"});
    if (HasFatalFailure())
        return;
    ShowRunner& runner = state->showRunner();
    const auto clipStep = [&] {
        return runner.layersByClip().empty() ? -1 : runner.layersByClip().begin()->second.coordinator->currentStepIndex();
    };
    runner.play();
    run(2.1);  // 0.4 s a step: the third
    const int step = clipStep();
    ASSERT_EQ(step, 2);
    const std::int64_t position = runner.positionMs();
    state->lightingCoordinator().saveUndoState();
    state->lightingCoordinator().setColor({0, 0, 255});
    runner.seek(0);
    run(0.2);
    ASSERT_EQ(clipStep(), 0);
    state->lightingCoordinator().undo();
    EXPECT_TRUE(runner.isPlaying());
    EXPECT_EQ(runner.positionMs(), position);
    EXPECT_EQ(clipStep(), step);
    EXPECT_EQ(channelsAt(onWire(14), 1, 7), (std::vector<int>{150, 0, 0, 255, 0, 0, 0}));
    run(0.4);
    EXPECT_EQ(clipStep(), 0);
    EXPECT_EQ(channelsAt(onWire(14), 1, 7), (std::vector<int>{255, 255, 0, 0, 0, 0, 0}));
    runner.stop();
}

// A channel no fixture listens to, set by hand (a fader, MIDI, the bridge) in any universe,
// comes back after a quit or a crash as the operator left it: at its value, 0 once set back to
// 0, still there after Stop took the marks away, into what Restore brings back under a
// blackout; where a fixture has been patched since, that fixture starts at rest. The rest of
// the evening (Restore, a GO and Stop) reads the same as without the relaunch.
TEST_F(RelaunchLayering, ChannelsNoFixtureListensToComeBackAsSetByHand) {
    patch("par-u2", 1, 2);  // universe 2 has a fixture; its channel 40 none
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    ASSERT_GE(engine().universeCount(), 2);
    const auto setBoth = [this](int first, int second) {
        state->setChannel(100, std::uint8_t(first), 0);
        state->setChannel(40, std::uint8_t(second), 1);
    };
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<int> lit;  // channel 100 of universe 1 and 40 of universe 2, with the light on
        // From the last action to the quit or crash: the keeper's next look at the frames.
        double wait = SettledLookKeeper::checkInterval + 0.1;
    };
    const auto patchThere = [&] {
        setBoth(77, 123);
        run(1.0);
        state->addFixture("par-c", testing::kPar, 100, std::nullopt, std::nullopt, 1);
        state->syncManager().save();
        state->refreshFixtures();
    };
    const std::vector<Case> cases{
        {"set by hand", [&] { setBoth(77, 123); }, {77, 123}},
        {"set, then back to 0 by hand",
         [&] {
             setBoth(77, 123);
             run(1.0);
             setBoth(0, 0);
         },
         {0, 0}},
        {"set, then another value by hand",
         [&] {
             setBoth(77, 123);
             run(1.0);
             setBoth(33, 44);
         },
         {33, 44}},
        {"set, then a blackout",
         [&] {
             setBoth(77, 123);
             run(1.0);
             state->lightingCoordinator().toggleBlackout();
         },
         {77, 123}},
        {"set over a cue, then Stop",
         [&] {
             startList();
             run(1.0);
             setBoth(77, 123);
             run(1.0);
             state->stopCueAndScenePlayback();
         },
         {77, 123}},
        {"set, then a fixture patched there", patchThere, {0, 123}},
        // Before the keeper has looked: the kept record still holds the channel by hand.
        {"set, then a fixture patched there a moment before", patchThere, {0, 123}, 0.0},
    };
    // What goes out on channel 100 (on the wire) and on universe 2's channel 40, and their marks.
    const auto read = [this] {
        return std::vector<int>{onWire(120)[99], engine().sentFrame(1).channel(40), int(engine().byHandChannels(0).test(100)),
                                int(engine().byHandChannels(1).test(40))};
    };
    // The evening after the moment: Restore when dark, then a cue and Stop.
    const auto evening = [&] {
        std::vector<std::vector<int>> frames{read()};
        if (state->dmxStateManager().isBlackout()) {
            state->lightingCoordinator().toggleBlackout();
            run(0.2);
            frames.push_back(read());
        }
        startList();
        run(1.0);
        frames.push_back(read());
        stop();
        run(0.5);
        frames.push_back(read());
        return frames;
    };
    enum class Relaunch { none, quit, crash };
    for (const Case& c : cases) {
        std::vector<std::vector<int>> without;
        for (const Relaunch relaunch : {Relaunch::none, Relaunch::quit, Relaunch::crash}) {
            SCOPED_TRACE(std::string(c.name) + (relaunch == Relaunch::quit ? ", quit" : relaunch == Relaunch::crash ? ", crash" : ""));
            firstLaunch();
            // The rig as it began: a fixture patched by an earlier run goes.
            std::vector<std::string> added;
            for (const auto& fixture : state->fixtures())
                if (fixture->id() != "par-a" && fixture->id() != "par-b" && fixture->id() != "par-u2")
                    added.push_back(fixture->id());
            for (const auto& id : added)
                state->removeFixture(id);
            run(0.1);
            c.act();
            // A crash comes at most the keeper's look at the frames after the last write.
            run(c.wait);
            if (relaunch == Relaunch::quit)
                state->saveDMXStateForTermination();
            if (relaunch != Relaunch::none) {
                launch();
                if (HasFatalFailure())
                    return;
            }
            const auto frames = evening();
            if (relaunch == Relaunch::none) {
                without = frames;
                const bool dark = frames.size() == 4;  // Restore came first
                if (dark)
                    EXPECT_EQ(std::vector<int>(frames[0].begin(), frames[0].begin() + 2), (std::vector<int>{0, 0}));
                const auto& lit = frames.at(dark ? 1 : 0);
                EXPECT_EQ(std::vector<int>(lit.begin(), lit.begin() + 2), c.lit);
                EXPECT_EQ(std::vector<int>(frames.back().begin(), frames.back().begin() + 2), c.lit) << "after a cue and Stop";
                continue;
            }
            EXPECT_EQ(frames, without);
        }
    }
}

// A fixture removed from the patch, moved (in its universe or to another), given another mode
// or disabled a while and enabled again while a timeline's clip plays it: from then on nothing
// of it goes out where it listened, playing or paused, a fixture it overlapped in the clip shows
// its own values of the step again, and where it listens now the clip plays it as it would
// after a relaunch (in its new mode, and the step now, at once, paused too). Stop then takes
// what the clip lit.
TEST_F(RelaunchLayering, AFixtureLeavingThePatchUnderAPlayingClipLeavesNothingBehind) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    struct Case {
        const char* name;
        std::int64_t address;                     // of par-c, which leaves
        std::function<void(PatchedFixture&)> change;  // none: removed
        int playsAt;                              // where par-c plays then (0: nowhere)
        int universe;                             // its universe then, 0-based
        bool threeChannels;                       // in its three-channel mode
        bool paused;
        bool disabledAWhile = false;              // disabled over a step, then enabled again
    };
    const auto moveTo = [](std::int64_t address, std::int64_t universe = 1) {
        return [address, universe](PatchedFixture& f) {
            f.setDmxAddress(address);
            f.setUniverse(universe);
        };
    };
    const auto threeChannels = [](PatchedFixture& f) { f.setSelectedModeId(std::string("3ch")); };
    const std::vector<Case> cases{
        {"removed alone", 15, {}, 0, 0, false, false},
        {"removed alone, paused", 15, {}, 0, 0, false, true},
        {"removed over par-a", 4, {}, 0, 0, false, false},
        {"removed over par-a, paused", 4, {}, 0, 0, false, true},
        {"moved away", 15, moveTo(22), 22, 0, false, false},
        {"moved away, paused", 15, moveTo(22), 22, 0, false, true},
        {"moved to universe 2", 15, moveTo(22, 2), 22, 1, false, false},
        {"moved to universe 2, paused", 15, moveTo(22, 2), 22, 1, false, true},
        {"given another mode", 15, threeChannels, 15, 0, true, false},
        {"given another mode, paused", 15, threeChannels, 15, 0, true, true},
        {"given another mode and moved", 15,
         [](PatchedFixture& f) {
             f.setSelectedModeId(std::string("3ch"));
             f.setDmxAddress(22);
         },
         22, 0, true, true},
        {"disabled a while", 15, {}, 15, 0, false, false, true},
        {"disabled a while, enabled paused", 15, {}, 15, 0, false, true, true},
    };
    // par-c's bytes in its new place for the step par-a shows: the whole step in seven
    // channels, red, green and blue of it in three.
    const auto expectedParC = [](const std::vector<int>& parA, bool three) {
        return three ? std::vector<int>(parA.begin() + 1, parA.begin() + 4) : parA;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parC = state->addFixture("par-c", testing::kPar, c.address, std::nullopt, std::nullopt, 1);
        state->refreshFixtures();
        ASSERT_TRUE(parC);
        clipOver({"par-a", "par-b", parC->id()});
        if (HasFatalFailure())
            return;
        state->showRunner().play();
        run(1.0);
        ASSERT_EQ(state->showRunner().layersByClip().size(), 1u);
        if (c.address == 15) {
            const auto look = onWire(28);
            EXPECT_TRUE(aStepOfThree(channelsAt(look, 15, 7))) << "par-c plays before it leaves: " << ::testing::PrintToString(look);
        }
        if (c.disabledAWhile) {
            state->setFixturesEnabled({parC->id()}, false);
            run(0.5);  // the clip's next step
            EXPECT_EQ(channelsAt(onWire(28), 15, 7), std::vector<int>(7, 0)) << "a disabled fixture puts out nothing";
        }
        if (c.paused) {
            state->showRunner().pause();
            run(0.2);
        }
        if (c.disabledAWhile) {
            state->setFixturesEnabled({parC->id()}, true);
        } else if (c.change) {
            const auto fixtures = state->fixtures();
            const auto changing = std::find_if(fixtures.begin(), fixtures.end(), [&](const auto& f) { return f->id() == parC->id(); });
            ASSERT_NE(changing, fixtures.end());
            state->updateFixturePatch(**changing, c.change);
        } else {
            state->removeFixture(parC->id());
        }
        const int footprint = c.threeChannels ? 3 : 7;
        const auto check = [&](bool cycling) {
            std::set<int> dimmers;
            for (int frame = 0; frame < (cycling ? 2 * 53 : 3); ++frame) {
                const auto look = onWire(28);
                const auto parA = channelsAt(look, 1, 7);
                EXPECT_TRUE(aStepOfThree(parA)) << "frame " << frame;
                EXPECT_TRUE(aStepOfThree(channelsAt(look, 8, 7))) << "frame " << frame;
                auto left = channelsAt(look, 15, 7);
                auto beyond = channelsAt(look, 22, 7);
                if (c.playsAt == 15)
                    left.erase(left.begin(), left.begin() + footprint);
                if (c.playsAt == 22 && c.universe == 0)
                    beyond.erase(beyond.begin(), beyond.begin() + footprint);
                EXPECT_EQ(left, std::vector<int>(left.size(), 0)) << "frame " << frame;
                EXPECT_EQ(beyond, std::vector<int>(beyond.size(), 0)) << "frame " << frame;
                if (c.playsAt) {
                    const DMXFrame there = engine().currentFrame(c.universe);
                    std::vector<int> parC;
                    for (int i = 0; i < footprint; ++i)
                        parC.push_back(there.channel(c.playsAt + i));
                    EXPECT_EQ(parC, expectedParC(parA, c.threeChannels)) << "frame " << frame << ": par-c plays where it listens now, as it does now";
                }
                dimmers.insert(look[0]);
            }
            if (cycling) {
                EXPECT_EQ(dimmers, (std::set<int>{150, 200, 255})) << "the clip plays on";
            }
        };
        check(!c.paused);
        if (c.paused) {
            state->showRunner().resume();
            check(true);
        }
        state->showRunner().stop();
        run(0.2);
        EXPECT_EQ(onWire(28), std::vector<int>(28, 0)) << "Stop takes what the clip lit";
        if (c.universe != 0) {
            EXPECT_EQ(engine().currentFrame(c.universe).channel(c.playsAt), 0) << "and in the other universe";
        }
        if (c.change || c.disabledAWhile)
            state->removeFixture(parC->id());
        state->refreshFixtures();
        ShowTimeline empty = state->showTimelineStore().timeline();
        empty.tracks.clear();
        state->showTimelineStore().persist(empty);
        settle();
    }
}

// A fixture re-patched while a timeline clip's step fades (moved, to another universe, or given
// another mode): the clip's fade runs on over the time it has left, for the fixtures that stayed
// and for the re-patched one where it listens now; nothing snaps to the end or freezes.
TEST_F(RelaunchLayering, APatchChangeUnderAClipsFadeLetsItRunItsCourse) {
    firstLaunch();
    SceneConfig fading = parProgram("clipFade", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 255}, {"blue", 0}}),
                                                 rawStep("b", 4000, 60000, {{"dimmer", 100}, {"red", 0}, {"blue", 255}})},
                                    2, true);
    addProgram(fading);
    clipOf("clipFade", {"par-a", "par-b"});
    if (HasFatalFailure())
        return;
    struct Case {
        const char* name;
        std::function<void(PatchedFixture&)> change;
        int universe;  // par-b's then, 0-based
        int blue;      // its blue channel then
    };
    for (const Case& c : {Case{"moved away", [](PatchedFixture& f) { f.setDmxAddress(30); }, 0, 33},
                          Case{"moved to universe 2", [](PatchedFixture& f) { f.setUniverse(2); }, 1, 11},
                          Case{"given another mode", [](PatchedFixture& f) { f.setSelectedModeId(std::string("3ch")); }, 0, 10}}) {
        SCOPED_TRACE(c.name);
        for (const auto& f : state->fixtures())
            if (f->id() == "par-b")
                state->updateFixturePatch(*f, [](PatchedFixture& b) {
                    b.setSelectedModeId(std::nullopt);
                    b.setDmxAddress(8);
                    b.setUniverse(1);
                });
        state->showRunner().play();
        run(2.5);  // 1.5 s into step b's fade
        const int parA = wire()[0];
        ASSERT_GT(parA, 120);
        ASSERT_LT(parA, 240);
        for (const auto& f : state->fixtures())
            if (f->id() == "par-b")
                state->updateFixturePatch(*f, c.change);
        run(0.1);
        const auto blue = [&] { return int(engine().currentFrame(c.universe).channel(c.blue)); };
        EXPECT_GT(wire()[0], 120) << "par-a's fade snapped to its end";
        const int mid = blue();
        EXPECT_GT(mid, 0) << "par-b went dark";
        EXPECT_LT(mid, 200) << "par-b's fade snapped to its end";
        run(1.0);
        EXPECT_GT(blue(), mid) << "par-b froze";
        EXPECT_LT(blue(), 255) << "par-b's fade snapped to its end";
        run(2.0);
        EXPECT_EQ(wire()[0], 100);
        EXPECT_EQ(blue(), 255) << "par-b ends its fade where it listens now";
        state->showRunner().stop();
        run(0.2);
    }
}

// A timeline played before its clip's program is listed (a relaunch whose programs are still on
// their way), or before its track's fixtures are in the rig: the clip starts once they arrive
// while the playhead is in it, playing or paused (standing on its first step, shown at once,
// until resumed).
TEST_F(RelaunchLayering, AClipWhoseProgramOrFixturesArriveLaterStartsThen) {
    const std::vector<int> dark(14, 0);
    const std::vector<int> stepA{255, 0, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0};
    const std::vector<int> stepB{120, 0, 90, 0, 0, 0, 0, 120, 0, 90, 0, 0, 0, 0};
    struct Case {
        const char* name;
        bool paused;
        bool relaunch;  // played just after a relaunch that kept it playing
        bool fixturesLate;  // the track's pars come, not the program
    };
    for (const Case& c : {Case{"its program, playing", false, false, false}, Case{"its program, paused", true, false, false},
                          Case{"its program, played just after a relaunch", false, true, false},
                          Case{"its pars, playing", false, false, true}, Case{"its pars, paused", true, false, true}}) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        const std::string id = std::string("later-") + c.name;
        const SceneConfig program = parProgram(id, {rawStep("a", 0, 1000, {{"dimmer", 255}, {"green", 255}}),
                                                    rawStep("b", 0, 1000, {{"dimmer", 120}, {"green", 90}})},
                                               2, true);
        clipOf(id, {"par-a", "par-b"});
        if (HasFatalFailure())
            return;
        if (c.relaunch) {
            addProgram(program);
            state->showRunner().play();
            run(1.5);  // on its second step: the look put back is not the first
            deleteProgramHere(id);
            if (HasFatalFailure())
                return;
            state->saveDMXStateForTermination();
            launch();
            if (HasFatalFailure())
                return;
        }
        if (c.fixturesLate) {
            addProgram(program);
            state->removeFixture("par-a");
            state->removeFixture("par-b");
        }
        state->showRunner().play();
        run(1.0);
        ASSERT_NE(wire(), stepA);
        if (!c.relaunch) {
            ASSERT_EQ(wire(), dark);
        }
        if (c.paused)
            state->showRunner().pause();
        if (c.fixturesLate) {
            patch("par-a", 1);
            patch("par-b", 8);
            state->refreshFixtures();
        } else {
            addProgram(program);
        }
        settle();
        run(0.1);
        EXPECT_EQ(wire(), stepA) << "the clip starts as they arrive";
        if (c.paused) {
            run(2.0);
            EXPECT_EQ(wire(), stepA) << "and stands while paused";
            state->showRunner().resume();
        }
        run(1.5);
        EXPECT_EQ(wire(), stepB) << "and plays on";
        state->showRunner().stop();
        run(0.5);
        EXPECT_EQ(wire(), dark);
        clearTimeline();
    }
}

// A relaunch while the show timeline plays or stands paused, by quit or crash, brings it back at
// its playhead: its clip goes on (or stands until resumed), and Stop then takes what it lit, as
// without the relaunch. So does a quit whose live state, written here a moment later, wins.
TEST_F(RelaunchLayering, AShowTimelineComesBackAtItsPlayheadAndStopTakesWhatItLit) {
    sink->device = "this-computer";
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    clipOver({"par-a", "par-b"});
    if (HasFatalFailure())
        return;
    enum class Relaunch { quit, crash, quitLiveStateWins };
    struct Case {
        const char* name;
        Relaunch relaunch;
        bool paused;
    };
    const std::vector<Case> cases{
        {"quit while playing", Relaunch::quit, false},   {"crash while playing", Relaunch::crash, false},
        {"quit while paused", Relaunch::quit, true},     {"crash while paused", Relaunch::crash, true},
        {"quit while playing, the live state wins", Relaunch::quitLiveStateWins, false},
        {"quit while paused, the live state wins", Relaunch::quitLiveStateWins, true},
    };
    const auto cycling = [&] {
        std::set<int> dimmers;
        for (int frame = 0; frame < 2 * 53; ++frame) {
            const auto look = onWire(14);
            EXPECT_TRUE(aStepOfThree(channelsAt(look, 1, 7))) << "frame " << frame;
            EXPECT_TRUE(aStepOfThree(channelsAt(look, 8, 7))) << "frame " << frame;
            dimmers.insert(look[0]);
        }
        EXPECT_EQ(dimmers, (std::set<int>{150, 200, 255})) << "the clip plays on";
    };
    ShowRunner* runner = &state->showRunner();
    // The step the clip's program stands at.
    const auto clipStep = [&] {
        const auto& layers = runner->layersByClip();
        return layers.size() == 1 ? layers.begin()->second.coordinator->currentStepIndex() : -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The relaunched application has read the timeline and listed the clip's program.
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return state->showTimelineStore().hasLoaded() && state->sceneConfigSyncManager().config("three");
        }));
        runner->play();
        run(4.1);
        if (c.paused) {
            runner->pause();
            run(0.3);
        }
        const auto before = onWire(14);
        const std::int64_t position = runner->positionMs();
        ASSERT_GT(position, 3500);
        // Past its first step: a relaunch that starts it over would show.
        const int stepBefore = clipStep();
        ASSERT_GT(stepBefore, 0);
        if (c.relaunch == Relaunch::crash) {
            launch();
        } else {
            state->saveDMXStateForTermination();
            if (c.relaunch == Relaunch::quitLiveStateWins) {
                ASSERT_FALSE(sink->pushes.empty());
                FirestoreLiveState written = sink->pushes.back();
                const auto saved = DMXStateStorage::load(*defaults);
                ASSERT_TRUE(saved && saved->owner && saved->owner->timeline);
                written.updatedAt = saved->savedAt + 0.2;  // the server's time of the write
                launch({}, &written);
            } else {
                launch();
            }
        }
        if (HasFatalFailure())
            return;
        runner = &state->showRunner();
        // Once the show's timeline is read and its programs listed.
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return runner->isPlaying();
        }));
        EXPECT_EQ(runner->isPaused(), c.paused);
        // The clip's program stands at the step it had come to, not at its first; a crash too,
        // though the copy kept last may hold an earlier one.
        EXPECT_EQ(clipStep(), stepBefore);
        EXPECT_EQ(onWire(14), before) << "the step it stood at, playing or paused";
        // A crash takes back at most what ran since the running clocks were last noted.
        const std::int64_t back = c.relaunch == Relaunch::crash && !c.paused
                                      ? std::int64_t(SettledLookKeeper::runningInterval * 1000) + 2 * 23
                                      : 100;
        EXPECT_GE(runner->positionMs(), position - back);
        EXPECT_LE(runner->positionMs(), position + 1000);
        EXPECT_EQ(runner->layersByClip().size(), 1u);
        if (c.paused) {
            EXPECT_EQ(onWire(14), before) << "paused, the look stands as it was";
            run(1.0);
            EXPECT_EQ(onWire(14), before);
            runner->resume();
            EXPECT_EQ(onWire(14), before) << "resumed, the clip goes on from the step it stood at";
        }
        cycling();
        runner->stop();
        run(0.2);
        EXPECT_EQ(onWire(14), std::vector<int>(14, 0)) << "Stop takes what the clip lit";
        // Stopped, it stays stopped across the next relaunch.
        state->saveDMXStateForTermination();
        launch();
        if (HasFatalFailure())
            return;
        runner = &state->showRunner();
        EXPECT_FALSE(runner->isPlaying());
        EXPECT_EQ(onWire(14), std::vector<int>(14, 0));
    }
}

// A kill (no quit path) comes back where a quit would: a playing program's step time, a chase
// that stepped on since its look was kept, and a cue's wait, where they stood the last moment
// the application ran, measured on its own clock; the time it was not running is not played.
TEST_F(RelaunchLayering, AKillComesBackWhereTheClocksStoodAsAQuitDoes) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    state->saveCueList(std::make_shared<CueList>(
        "waits", "Waits",
        std::vector<Cue>{Cue{"w1", 1, "Once", "once", 1, 3.0, std::nullopt}, Cue{"w2", 2, "Wash", "wash", 1, 0, std::nullopt}},
        false, CueListEndBehavior::holdLastScene));
    settle();
    enum class Player { step, chase, wait };
    struct Case {
        const char* name;
        Player player;
        double ran;  // seconds played before the end
    };
    const std::vector<Case> cases{
        {"a step's hold", Player::step, 4.5},
        {"a chase stepped on since its look was kept", Player::chase, 2.0},
        {"a cue's wait for the next cue", Player::wait, 3.5},
    };
    enum class End { quit, kill, killWithSettingsInAFile };
    // Settings in a file, as the application keeps them: read again by the next launch.
    QTemporaryDir settings;
    const QString settingsFile = settings.filePath(QStringLiteral("velumbra.ini"));
    // A launch on the settings `end` keeps; `fresh`: none kept yet.
    const auto launchOn = [&](End end, bool fresh) {
        endRun();
        if (end == End::killWithSettingsInAFile && fresh) {
            // An earlier process's note, longer than any this launch writes, is still there.
            QFile note(settingsFile + QStringLiteral(".running"));
            ASSERT_TRUE(note.open(QIODevice::WriteOnly | QIODevice::Truncate));
            note.write("{\"keptAt\":0,\"at\":0,\"pad\":\"" + QByteArray(4000, 'x') + "\"}");
        }
        if (end == End::killWithSettingsInAFile)
            defaults = std::make_unique<UserDefaults>(settingsFile);
        else if (fresh)
            defaults = UserDefaults::inMemory();
        launch();
    };
    auto& clock = scheduler->clock();
    for (const Case& c : cases) {
        for (const End end : {End::quit, End::kill, End::killWithSettingsInAFile}) {
            const bool kill = end != End::quit;
            SCOPED_TRACE(std::string(c.name) + (end == End::quit ? ", quit" : end == End::kill ? ", killed" : ", killed, settings in a file"));
            launchOn(end, true);
            if (HasFatalFailure())
                return;
            stop();
            run(0.1);
            if (c.player == Player::wait) {
                const auto list = std::find_if(state->cueLists().begin(), state->cueLists().end(),
                                               [](const CueListPtr& l) { return l && l->id() == "waits"; });
                ASSERT_NE(list, state->cueLists().end());
                cues().activate(*list);
                cues().go();
            } else {
                ASSERT_TRUE(state->activateSceneConfig(c.player == Player::step ? "slow" : "chase"));
            }
            run(c.ran);
            if (end == End::killWithSettingsInAFile) {
                // The clock here runs far ahead of the disk: the copy under way lands first (a
                // note waits for the copy it names), then one frame notes the clocks.
                ASSERT_TRUE(testing::waitUntil([&] {
                    QCoreApplication::processEvents();
                    return !state->lookKeeper().writing();
                }));
                run(1.0 / 44.0);
            }
            const auto before = wire();
            const int step = state->sceneConfigPlayback().currentStepIndex();
            const double elapsed = state->sceneConfigPlayback().stepElapsed();
            if (c.player == Player::chase && end != End::killWithSettingsInAFile) {
                // The look kept last is of another step: a relaunch from it alone would show.
                // (In a file, a copy whose write met the file's lock is written again later.)
                const auto kept = DMXStateStorage::load(*defaults);
                ASSERT_TRUE(kept && kept->owner);
                ASSERT_NE(kept->owner->stepIndex, step);
            }
            if (!kill)
                state->saveDMXStateForTermination();
            launchOn(end, false);
            if (HasFatalFailure())
                return;
            auto& playback = state->sceneConfigPlayback();
            EXPECT_EQ(playback.currentStepIndex(), step);
            // Within two output frames of where it stood, never past it.
            EXPECT_LE(playback.stepElapsed(), elapsed + 1e-6);
            EXPECT_GE(playback.stepElapsed(), elapsed - 2.0 / 44.0);
            EXPECT_EQ(wire(), before);
            if (c.player == Player::wait) {
                // The program played through 1 s into its last step: the next cue follows 3 s later.
                ASSERT_EQ(cues().currentCueIndex(), 0);
                const double start = clock.now();
                ASSERT_TRUE(testing::waitUntil([&] {
                    run(1.0 / 44.0);
                    return cues().currentCueIndex() == 1;
                }));
                EXPECT_NEAR(clock.now() - start, 3.0 - (elapsed - 1.0), 2.0 / 44.0 + 0.05);
            }
        }
    }
}

// A crash a moment after the operator moved a player (a timeline seek, playing or paused, a
// pause or resume, a program's GO, BACK or jump, a cue list's jump to a cue) comes back where
// the operator put it, not where the look was kept before: a move is kept at once, as a GO is.
TEST_F(RelaunchLayering, ACrashJustAfterAPlayerWasMovedComesBackWhereTheOperatorPutIt) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    clipOver({"par-a", "par-b"});
    if (HasFatalFailure())
        return;
    ShowRunner* runner = &state->showRunner();
    const auto timelineReady = [&] {
        runner = &state->showRunner();
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return state->showTimelineStore().hasLoaded() && state->sceneConfigSyncManager().config("three");
        }));
    };
    // Where the player stands after the relaunch, as the operator left it.
    struct Where {
        bool timeline = false;
        bool paused = false;
        std::optional<std::string> program;
        int step = -1;
        int cue = -1;
    };
    struct Case {
        const char* name;
        std::function<void()> reach, move;
        Where where;
    };
    const auto playTimeline = [&] {
        timelineReady();
        runner->play();
        run(4.1);
    };
    const auto playSlow = [&] {
        ASSERT_TRUE(state->activateSceneConfig("slow"));
        run(1.0);
    };
    const std::vector<Case> cases{
        {"a seek of the playing timeline", playTimeline, [&] { runner->seek(20000); }, {true, false}},
        {"a seek of the paused timeline",
         [&] {
             playTimeline();
             runner->pause();
             run(0.3);
         },
         [&] { runner->seek(20000); },
         {true, true}},
        {"the timeline paused", playTimeline, [&] { runner->pause(); }, {true, true}},
        {"the timeline resumed after a long pause",
         [&] {
             playTimeline();
             runner->pause();
             run(5.0);
         },
         [&] { runner->resume(); },
         {true, false}},
        {"a program's GO", playSlow, [&] { state->sceneConfigPlayback().goNext(); }, {false, false, "slow", 1}},
        {"a program's BACK",
         [&] {
             playSlow();
             state->sceneConfigPlayback().goNext();
             run(3.5);
         },
         [&] { state->sceneConfigPlayback().goBack(); },
         {false, false, "slow", 0}},
        {"a paused program's jump",
         [&] {
             playSlow();
             state->sceneConfigPlayback().pause();
             run(0.3);
         },
         [&] { state->sceneConfigPlayback().jump(1); },
         {false, true, "slow", 1}},
        {"a cue list's jump to a cue",
         [&] {
             startList();
             run(4.0);
         },
         [&] { cues().jump(1); },
         {false, false, "single", 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        c.reach();
        if (HasFatalFailure())
            return;
        c.move();
        const std::int64_t at = runner->positionMs();  // where the operator put the playhead
        run(0.3);
        launch();  // the crash: what was kept on disk by now
        if (HasFatalFailure())
            return;
        runner = &state->showRunner();
        if (c.where.timeline) {
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return runner->isPlaying();
            }));
            EXPECT_EQ(runner->isPaused(), c.where.paused);
            // Playing, it has gone on from there by the relaunch's time at most.
            EXPECT_GE(runner->positionMs(), at);
            EXPECT_LE(runner->positionMs(), c.where.paused ? at : at + 1000);
            runner->stop();
        } else {
            SceneConfigPlaybackCoordinator& playback = state->sceneConfigPlayback();
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return playback.activeConfigId().has_value();
            }));
            EXPECT_EQ(playback.activeConfigId(), c.where.program);
            EXPECT_EQ(playback.currentStepIndex(), c.where.step);
            EXPECT_EQ(playback.isPaused(), c.where.paused);
            if (c.where.cue >= 0)
                EXPECT_EQ(cues().currentCueIndex(), c.where.cue);
            stop();
        }
        run(0.5);
    }
}

// Signed out, the show timeline plays on as a cue list or a program does, from the copy of the
// show's timeline and programs kept on this computer: through the sign-out, a sign-in again to
// the same show, and a relaunch nobody signs in to (by quit or crash, playing or paused), after
// which Stop takes what it lit.
TEST_F(RelaunchLayering, AShowTimelinePlaysOnWhileSignedOutAndAcrossASignedOutRelaunch) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    clipOver({"par-a", "par-b"});
    if (HasFatalFailure())
        return;
    const std::vector<int> dark(14, 0);
    // Every frame a step of the clip's program; all three steps within two seconds.
    const auto cycling = [&] {
        std::set<int> dimmers;
        for (int frame = 0; frame < 2 * 53; ++frame) {
            const auto look = onWire(14);
            EXPECT_TRUE(aStepOfThree(channelsAt(look, 1, 7)) && aStepOfThree(channelsAt(look, 8, 7))) << "frame " << frame;
            dimmers.insert(look[0]);
        }
        EXPECT_EQ(dimmers, (std::set<int>{150, 200, 255})) << "the clip plays on";
    };
    state->showRunner().play();
    run(1.5);
    {
        SCOPED_TRACE("signed out, then signed in again");
        signOut();
        EXPECT_TRUE(state->showRunner().isPlaying());
        cycling();
        // Following the show again: no frame goes dark while its timeline is read again.
        shows->publish(CurrentShow{"show-1", "One", std::nullopt});
        state->switchToShow("show-1", "user");
        int frame = 0;
        ASSERT_TRUE(testing::waitUntil([&] {
            EXPECT_TRUE(aStepOfThree(channelsAt(onWire(14), 1, 7))) << "frame " << frame++;
            settle();
            return state->showTimelineStore().hasLoaded();
        }));
        cycling();
        signOut();
    }
    struct Case {
        const char* name;
        bool crash;
        bool paused;
    };
    for (const Case& c : {Case{"quit while playing", false, false}, Case{"crash while playing", true, false},
                          Case{"quit while paused", false, true}}) {
        SCOPED_TRACE(c.name);
        ShowRunner* runner = &state->showRunner();
        if (!runner->isPlaying())
            runner->play();
        run(1.0);
        if (c.paused) {
            runner->pause();
            run(0.3);
        }
        const auto before = onWire(14);
        const std::int64_t position = runner->positionMs();
        if (!c.crash)
            state->saveDMXStateForTermination();
        launchSignedOut();
        if (HasFatalFailure())
            return;
        runner = &state->showRunner();
        ASSERT_TRUE(runner->isPlaying()) << "the kept timeline comes back signed out";
        EXPECT_EQ(runner->isPaused(), c.paused);
        const std::int64_t back = c.crash ? std::int64_t(SettledLookKeeper::saveInterval * 1000) + 100 : 100;
        EXPECT_GE(runner->positionMs(), position - back);
        EXPECT_EQ(runner->layersByClip().size(), 1u);
        if (!c.crash)
            EXPECT_EQ(onWire(14), before);
        if (c.paused) {
            run(1.0);
            EXPECT_EQ(onWire(14), before) << "paused, the look stands";
            runner->resume();
        }
        cycling();
        EXPECT_EQ(state->playedTimeline().tracks.size(), 1u);
        // Nothing the operator does waits for it.
        bool acted = false;
        state->whenStageIsBack([&] { acted = true; });
        EXPECT_TRUE(acted);
        if (c.paused) {
            runner->stop();
            run(0.2);
            EXPECT_EQ(onWire(14), dark) << "Stop takes what the clip lit";
        }
    }
}

// A kept timeline whose clips cannot all play again after a relaunch lets go of what they lit:
// a clip whose program was deleted meanwhile (signed in, once the kept owner's wait is over;
// signed out, at once) leaves its par's look to nobody, as the delete does while the clip plays,
// while the other clip plays on; with no copy of the timeline kept signed out the look stays
// until Stop takes it. No owner that cannot come back is kept for the next relaunch.
TEST_F(RelaunchLayering, AKeptTimelineWhoseClipsCannotAllPlayLetsGoOfWhatTheyLit) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    clipOver({"par-b"});
    if (HasFatalFailure())
        return;
    const std::vector<int> dark(14, 0);
    const std::vector<int> soloLook{255, 0, 255, 0, 0, 0, 0};
    // par-b plays the looping clip on; par-a is whatever the case expects every frame.
    const auto parBCycles = [&](const std::vector<int>& parA) {
        std::set<int> dimmers;
        for (int frame = 0; frame < 2 * 53; ++frame) {
            const auto look = onWire(14);
            EXPECT_EQ(channelsAt(look, 1, 7), parA) << "frame " << frame;
            EXPECT_TRUE(aStepOfThree(channelsAt(look, 8, 7))) << "frame " << frame;
            dimmers.insert(look[7]);
        }
        EXPECT_EQ(dimmers, (std::set<int>{150, 200, 255})) << "par-b's clip plays on";
    };
    struct Case {
        const char* name;
        bool signedOut;
        bool copyGone;  // signed out, the kept timeline removed before the relaunch
    };
    for (const Case& c : {Case{"a clip's program deleted, signed in", false, false},
                          Case{"a clip's program deleted, signed out", true, false},
                          Case{"no copy of the timeline kept, signed out", true, true}}) {
        SCOPED_TRACE(c.name);
        if (c.signedOut)
            firstLaunch();  // followed again, to edit
        const SceneConfig solo = parProgram("solo", {rawStep("s", 0, 0, {{"dimmer", 255}, {"green", 255}})}, 1, true);
        addProgram(solo);
        clipOf("solo", {"par-a"});
        if (HasFatalFailure())
            return;
        state->showRunner().play();
        run(1.5);
        ASSERT_EQ(channelsAt(wire(), 1, 7), (std::vector<int>{255, 0, 255, 0, 0, 0, 0}));
        if (!c.copyGone) {
            deleteProgramHere("solo");
            if (HasFatalFailure())
                return;
        }
        if (c.signedOut)
            signOut();
        state->saveDMXStateForTermination();
        if (c.copyGone)
            ASSERT_TRUE(QFile::remove(keptPrograms.path() + QStringLiteral("/timelines/show-1.json")));
        const auto before = wire();
        if (c.signedOut)
            launchSignedOut();
        else
            launch();
        if (HasFatalFailure())
            return;
        ShowRunner& runner = state->showRunner();
        std::vector<int> afterStop = dark;
        if (c.copyGone) {
            EXPECT_FALSE(runner.isPlaying());
            run(1.0);
            EXPECT_EQ(wire(), before) << "the look stays until the operator acts";
            state->saveDMXStateForTermination();
            const auto kept = DMXStateStorage::load(*defaults);
            EXPECT_FALSE(kept && kept->owner) << "an owner that cannot come back is not kept again";
            // A dimmer set by hand since is the operator's: Stop leaves it.
            state->setChannel(1, 127, 0);
            run(0.2);
            afterStop[0] = 127;
        } else {
            if (!c.signedOut) {
                EXPECT_TRUE(testing::waitUntil([&] {
                    settle();
                    return state->showTimelineStore().hasLoaded();
                }));
                run(AppState::keptOwnerWait + 0.5);
            }
            ASSERT_TRUE(runner.isPlaying()) << "the timeline comes back without the clip whose program is gone";
            run(0.2);
            parBCycles(soloLook);
            // Nobody's: the timeline's Stop leaves it.
            std::copy(soloLook.begin(), soloLook.end(), afterStop.begin());
        }
        runner.stop();
        run(0.3);
        EXPECT_EQ(wire(), afterStop) << "Stop takes what the kept timeline lit";
        state->setChannel(1, 0, 0);
        // The show as it was for the next case.
        if (c.signedOut)
            firstLaunch();
        ShowTimelineStore& timeline = state->showTimelineStore();
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return timeline.hasLoaded();
        }));
        ShowTimeline edited = timeline.timeline();
        std::erase_if(edited.tracks, [](const TimelineTrack& track) { return track.fixtureIds == std::vector<std::string>{"par-a"}; });
        bool saved = false;
        timeline.persist(edited, [&](std::optional<std::string>) { saved = true; });
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return saved;
        }));
    }
}

// A relaunch's wait for a clip's program deleted while the application was down is time the
// evening ran: the timeline comes back moved on by it; another clip playing there comes back at
// its step as kept, so its look does not jump. A quit inside the wait keeps the playhead where
// it had come to.
TEST_F(RelaunchLayering, AKeptTimelineWaitingForADeletedClipsProgramRunsOnThroughTheWait) {
    struct Case {
        const char* name;
        bool anotherClipPlays;
        double movedOn;  // seconds the playhead is ahead of where it stood, beyond what ran after the wait
        double quitInTheWait = 0;  // the relaunch quits this long into its wait, and is launched again
    };
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    for (const Case& c : {Case{"nothing else at the playhead", false, AppState::keptOwnerWait},
                          Case{"another clip plays there", true, AppState::keptOwnerWait},
                          Case{"another clip plays there, a quit inside the wait", true, AppState::keptOwnerWait + 1.0, 1.0}}) {
        SCOPED_TRACE(c.name);
        if (c.anotherClipPlays)
            clipOver({"par-b"});
        addProgram(parProgram("solo", {rawStep("s", 0, 0, {{"dimmer", 255}, {"green", 255}})}, 1, true));
        clipOf("solo", {"par-a"});
        if (HasFatalFailure())
            return;
        state->showRunner().play();
        run(1.5);
        deleteProgramHere("solo");
        if (HasFatalFailure())
            return;
        state->saveDMXStateForTermination();
        const std::int64_t stood = state->showRunner().positionMs();
        launch();
        if (HasFatalFailure())
            return;
        if (c.quitInTheWait > 0) {
            run(c.quitInTheWait);
            ASSERT_FALSE(state->showRunner().isPlaying()) << "still waiting";
            state->saveDMXStateForTermination();
            launch();
            if (HasFatalFailure())
                return;
        }
        const double back = scheduler->clock().now();
        ASSERT_TRUE(testing::waitUntil([&] {
            run(0.05);
            return state->showRunner().isPlaying();
        }));
        run(0.5);
        const double ranSinceBack = scheduler->clock().now() - back;
        const double ahead = double(state->showRunner().positionMs() - stood) / 1000.0;
        EXPECT_NEAR(ahead, ranSinceBack - AppState::keptOwnerWait + c.movedOn, 0.1);
        if (c.anotherClipPlays) {
            std::set<int> dimmers;
            for (int frame = 0; frame < 2 * 53; ++frame)
                dimmers.insert(onWire(14)[7]);
            EXPECT_EQ(dimmers, (std::set<int>{150, 200, 255})) << "par-b's clip plays on";
        }
        state->showRunner().stop();
        clearTimeline();
        run(0.3);
    }
}

// So does a pause of a kept timeline waiting for a clip's late program: its playhead stands
// where the pause found it, the timeline comes back paused there, and ▶ plays it on from there.
TEST_F(RelaunchLayering, APauseInsideTheWaitForALateClipsProgramPausesTheTimelineComingBack) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    const SceneConfig solo = parProgram("solo", {rawStep("s", 0, 0, {{"dimmer", 255}, {"green", 255}})}, 1, true);
    addProgram(solo);
    clipOf("solo", {"par-a"});
    if (HasFatalFailure())
        return;
    state->showRunner().play();
    run(1.5);
    deleteProgramHere("solo");
    if (HasFatalFailure())
        return;
    state->saveDMXStateForTermination();
    const std::int64_t stood = state->showRunner().positionMs();
    launch();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(state->stageOnItsWay()) << "the relaunch waits for the clip's program";
    const double back = scheduler->clock().now();
    run(0.5);
    const auto pause = [&](bool paused) {
        // As the transport's press and the bridge's routes pass it.
        state->whenStageIsBack([&, paused] { state->setTimelinePaused(paused); }, AppState::StageAct::pausesIt);
        settle();
    };
    pause(true);
    const double pausedAfter = scheduler->clock().now() - back;
    EXPECT_TRUE(state->stageOnItsWay()) << "the pause leaves the wait running";
    run(1.0);
    addProgram(solo);  // on its way until now
    ASSERT_TRUE(testing::waitUntil([&] {
        run(0.05);
        return state->showRunner().isPlaying();
    })) << "the timeline came back";
    EXPECT_TRUE(state->showRunner().isPaused());
    const double ahead = double(state->showRunner().positionMs() - stood) / 1000.0;
    EXPECT_NEAR(ahead, pausedAfter, 0.1) << "the playhead stood from the pause";
    run(1.0);
    EXPECT_NEAR(double(state->showRunner().positionMs() - stood) / 1000.0, pausedAfter, 0.1);
    pause(false);
    run(1.0);
    EXPECT_FALSE(state->showRunner().isPaused());
    EXPECT_NEAR(double(state->showRunner().positionMs() - stood) / 1000.0, pausedAfter + 1.0, 0.15);
}

// The wait for a deleted clip's program ends with that clip: the clip after it on the track
// comes when the playhead reaches it, as without the quit, not when the whole wait is over.
TEST_F(RelaunchLayering, AKeptTimelineWaitsForADeletedClipsProgramOnlyTillThatClipEnds) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    addProgram(parProgram("solo", {rawStep("s", 0, 0, {{"dimmer", 255}, {"green", 255}})}, 1, true));
    addProgram(parProgram("after", {rawStep("s", 0, 0, {{"dimmer", 255}, {"blue", 255}})}, 1, true));
    ShowTimelineStore& timeline = state->showTimelineStore();
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return timeline.hasLoaded();
    }));
    std::optional<QUuid> track;
    timeline.addTrack(std::string("Pars"), {"par-a"}, [&](const QUuid& id, std::optional<std::string>) { track = id; });
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return track.has_value();
    }));
    int added = 0;
    timeline.addClip(*track, TimelineClip(QUuid::createUuid(), "solo", 0, 2500, 0, 0, "#E74C3C"),
                     [&](std::optional<std::string>) { ++added; });
    timeline.addClip(*track, TimelineClip(QUuid::createUuid(), "after", 3000, 60000, 0, 0, "#E74C3C"),
                     [&](std::optional<std::string>) { ++added; });
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return added == 2;
    }));
    state->showRunner().play();
    run(1.5);
    deleteProgramHere("solo");
    if (HasFatalFailure())
        return;
    state->saveDMXStateForTermination();
    const double stood = double(state->showRunner().positionMs()) / 1000.0;
    launch();
    if (HasFatalFailure())
        return;
    const double from = scheduler->clock().now();
    ASSERT_TRUE(testing::waitUntil([&] {
        run(0.05);
        const auto look = wire();
        return look[0] == 255 && look[3] == 255;
    }));
    EXPECT_NEAR(scheduler->clock().now() - from, 3.0 - stood, 0.3);
}

// While a relaunch waits for a deleted clip's program, the playhead passes the ends and starts
// of clips on the other tracks as it does on an evening without the quit, the program deleted
// at the same moment: a clip that ends lets go of its fixtures at its end, one that begins is as
// far into itself as the playhead is, and the deleted clip's look goes on after its end as it
// does that evening. Compared on the wire, position by position, with that evening.
TEST_F(RelaunchLayering, AKeptTimelineWaitingForADeletedClipsProgramPassesTheOtherClipsAsTheEveningDoes) {
    struct Case {
        const char* name;
        const char* other;  // par-b's clip: its program, from, to
        std::int64_t otherFrom, otherTo;
    };
    constexpr std::int64_t soloEnds = 2500;
    SceneConfig chase = parProgram("chase", {rawStep("r", 0, 400, {{"dimmer", 255}, {"red", 255}, {"green", 0}, {"blue", 0}}),
                                             rawStep("g", 0, 400, {{"dimmer", 200}, {"red", 0}, {"green", 255}, {"blue", 0}}),
                                             rawStep("b", 0, 400, {{"dimmer", 150}, {"red", 0}, {"green", 0}, {"blue", 255}})});
    chase.loop = true;
    for (const Case& c : {Case{"a clip on another track ends in the wait", "blue", 0, 2000},
                          Case{"a clip on another track begins in the wait", "chase", 2000, 60000}}) {
        SCOPED_TRACE(c.name);
        // Positions the looks are not compared at: a frame either side of a clip's or a step's edge.
        const auto nearAnEdge = [&](std::int64_t at) {
            std::vector<std::int64_t> edges{soloEnds, c.otherFrom, c.otherTo};
            for (std::int64_t step = c.otherFrom; c.other == std::string("chase") && step < 8000; step += 400)
                edges.push_back(step);
            return std::any_of(edges.begin(), edges.end(), [&](std::int64_t edge) { return std::llabs(at - edge) <= 60; });
        };
        std::vector<std::pair<std::int64_t, std::vector<int>>> evening;
        for (const bool quit : {false, true}) {
            SCOPED_TRACE(quit ? "relaunched" : "the evening without the quit");
            firstLaunch();
            addProgram(parProgram("solo", {rawStep("s", 0, 0, {{"dimmer", 255}, {"green", 255}})}, 1, true));
            addProgram(chase);
            addProgram(parProgram("blue", {rawStep("s", 0, 0, {{"dimmer", 255}, {"blue", 255}})}, 1, true));
            ShowTimelineStore& timeline = state->showTimelineStore();
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return timeline.hasLoaded();
            }));
            ShowTimeline edited = timeline.timeline();
            edited.tracks.clear();
            for (const auto& [fixture, clip] :
                 {std::pair{"par-a", TimelineClip(QUuid::createUuid(), "solo", 0, soloEnds, 0, 0, "#E74C3C")},
                  std::pair{"par-b", TimelineClip(QUuid::createUuid(), c.other, c.otherFrom, c.otherTo - c.otherFrom, 0, 0,
                                                  "#3498DB")}}) {
                TimelineTrack track;
                track.id = QUuid::createUuid();
                track.name = fixture;
                track.fixtureIds = {fixture};
                track.clips = {clip};
                edited.tracks.push_back(std::move(track));
            }
            bool saved = false;
            timeline.persist(edited, [&](std::optional<std::string>) { saved = true; });
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return saved;
            }));
            state->showRunner().play();
            run(1.5);
            deleteProgramHere("solo");
            if (HasFatalFailure())
                return;
            const std::int64_t stood = state->showRunner().positionMs();
            double from = scheduler->clock().now();
            if (quit) {
                state->saveDMXStateForTermination();
                launch();
                if (HasFatalFailure())
                    return;
                from = scheduler->clock().now();
            }
            // Where the playhead of the evening is: after a relaunch, as far on from where it
            // stood as the relaunch has run.
            const auto playhead = [&] { return stood + std::llround((scheduler->clock().now() - from) * 1000.0); };
            int compared = 0;
            while (playhead() < 3600) {
                const auto look = wire();
                const std::int64_t at = playhead();
                if (!quit) {
                    EXPECT_NEAR(double(state->showRunner().positionMs()), double(at), 60.0);
                    evening.emplace_back(at, look);
                    continue;
                }
                // A clip that begins inside the wait need not show until the wait is over (the
                // deleted clip's end at the latest); from then on, all is as that evening.
                if (nearAnEdge(at) || (at < soloEnds && c.otherFrom > stood && at >= c.otherFrom))
                    continue;
                const auto same = std::min_element(evening.begin(), evening.end(), [&](const auto& a, const auto& b) {
                    return std::llabs(a.first - at) < std::llabs(b.first - at);
                });
                ASSERT_NE(same, evening.end());
                if (std::llabs(same->first - at) > 15)
                    continue;
                EXPECT_EQ(look, same->second) << "at " << at << "ms";
                ++compared;
            }
            if (quit)
                EXPECT_GT(compared, 50);
            state->showRunner().stop();
            clearTimeline();
            run(0.3);
        }
    }
}

// A signed-in launch whose engine is ready before the kept look's show is followed: an action
// on the stage meanwhile (a blackout from the window, MIDI or the bridge) waits for the show's
// look and acts on it, and one that acted once waiting was over is kept by the show's restore.
TEST_F(RelaunchLayering, AnActionBeforeTheKeptLooksShowIsFollowedIsNotUndoneByItsRestore) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    for (const bool waitingOver : {false, true}) {
        SCOPED_TRACE(waitingOver ? "followed after waiting was over" : "followed in time");
        startList();
        run(1.0);
        const auto lit = wire();
        ASSERT_NE(lit, std::vector<int>(14, 0));
        state->saveDMXStateForTermination();
        endRun();
        makeState();
        addSacnReceiver();
        state->stateRestorationCoordinator().restoreFixturesOnEngineReady();
        settle();
        bool acted = false;
        state->whenStageIsBack([&] {
            acted = true;
            state->dmxStateManager().toggleBlackout();
        });
        if (waitingOver) {
            run(AppState::launchOutputHold + 0.5);
            EXPECT_TRUE(acted);
        } else {
            run(0.5);
            EXPECT_FALSE(acted) << "the show's look is still to come";
        }
        const std::size_t pushed = sink->pushes.size();
        state->switchToShow("show-1", "user");
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return state->stateRestorationCoordinator().isLookRestored() && acted;
        }));
        run(2.0);
        EXPECT_TRUE(state->dmxStateManager().isBlackout()) << "the show's restore lifted the blackout";
        EXPECT_EQ(wire(), std::vector<int>(14, 0));
        if (waitingOver) {
            // The stage kept is the show's live state from now on, not the look read back.
            ASSERT_GT(sink->pushes.size(), pushed);
            EXPECT_TRUE(sink->pushes.back().isBlackout);
        }
        state->dmxStateManager().toggleBlackout();
        stop();
        state->dmxStateManager().setGlobalColor(RGBColor{0, 0, 0});
        run(0.5);
    }
}

// What waited for a relaunch's stage acts on it as the operator left it: a Stop the moment a
// playing timeline comes back takes what it lit, before the clips' first pass too; an owner
// that cannot come back (a timeline signed out with no copy kept) keeps nothing waiting; a switch to another show
// before the look is back leaves that look in its live state, and coming back brings it.
TEST_F(RelaunchLayering, WhatWaitedForARelaunchsStageActsOnItAsLeft) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    clipOver({"par-a", "par-b"});
    if (HasFatalFailure())
        return;
    const std::vector<int> dark(14, 0);
    {
        SCOPED_TRACE("a Stop as a playing timeline comes back");
        state->showRunner().play();
        run(2.0);
        ASSERT_NE(wire(), dark);
        state->saveDMXStateForTermination();
        bool stopped = false;
        launch([&] {
            state->whenStageIsBack([&] {
                stopped = true;
                state->showRunner().stop();
            });
        });
        if (HasFatalFailure())
            return;
        // Once the show's timeline is read.
        EXPECT_TRUE(testing::waitUntil([&] {
            settle();
            return stopped;
        }));
        run(1.0);
        EXPECT_EQ(wire(), dark);
        EXPECT_FALSE(state->showRunner().isPlaying());
    }
    {
        SCOPED_TRACE("a timeline kept signed out, its copy gone");
        state->showRunner().play();
        run(2.0);
        signOut();
        state->saveDMXStateForTermination();
        ASSERT_TRUE(QFile::remove(keptPrograms.path() + QStringLiteral("/timelines/show-1.json")));
        launchSignedOut();
        if (HasFatalFailure())
            return;
        bool acted = false;
        state->whenStageIsBack([&] { acted = true; });
        EXPECT_TRUE(acted) << "nothing waits for a timeline that cannot come back";
        state->showRunner().stop();
        run(0.5);
    }
    {
        SCOPED_TRACE("another show before the look is back");
        firstLaunch();
        startList();
        run(2.0);
        const auto wash = wire();
        ASSERT_NE(wash, dark);
        state->saveDMXStateForTermination();
        launch([&] {
            // Left before its look is back, then followed again.
            QMetaObject::invokeMethod(state.get(), [this] { state->switchToShow("show-2", "user"); }, Qt::QueuedConnection);
        });
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return state->stateRestorationCoordinator().isLookRestored();
        }));
        state->switchToShow("show-1", "user");
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return state->stateRestorationCoordinator().isLookRestored();
        }));
        run(3.0);
        EXPECT_EQ(wire(), wash) << "the show's look comes back as it was left";
    }
}

// A hand look made from the window or by MIDI while a relaunch still brings the show's look
// back (a colour from a fixture's card, a channel fader, the console's blackout and master, a
// MIDI knob or pad) waits for that look and its owner, then acts on that stage: the look, the
// owners, an undo and the next GO are those of the same evening with the action taken on the
// stage as left, and nothing is published as the show's state without its cue list meanwhile.
TEST_F(RelaunchLayering, AHandLookFromTheWindowOrMIDIBeforeTheLookIsBackActsOnThatStage) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    // The show's mappings of a plain controller: knobs on the master and the hue, program
    // changes for blackout and GO.
    const std::string generic = midiDeviceModelRawValue(MIDIDeviceModel::generic);
    using Key = MIDITrigger::TriggerKey;
    const std::vector<std::pair<Key, MIDIMappingAction>> bound{
        {Key::controlChange(0, 20), MIDIMappingAction::globalIntensity()},
        {Key::controlChange(0, 21), MIDIMappingAction::globalColorHue()},
        {Key::programChange(0, 5), MIDIMappingAction::simple(MIDIMappingAction::Kind::toggleBlackout)},
        {Key::programChange(0, 6), MIDIMappingAction::simple(MIDIMappingAction::Kind::goNextCue)},
    };
    for (const auto& [key, action] : bound) {
        MIDIMapping mapping;
        mapping.id = QUuid::createUuid();
        mapping.trigger = MIDITrigger{generic, key, std::nullopt};
        mapping.action = action;
        state->midiMappingStore().upsert(mapping);
        settle();
    }
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return state->midiMappingStore().mappings().size() == bound.size();
    }));
    const auto midi = [this](const MIDIEvent& event) { state->midiManager().simulateEvent(event, "Nano Port 1"); };
    const auto fixture = [this](const std::string& id) -> PatchedFixture* {
        for (const auto& f : state->fixtures())
            if (f->id() == id)
                return f.get();
        ADD_FAILURE() << id;
        return nullptr;
    };
    // What the fixture's colour card (and a colour palette on it) writes through.
    LiveDMXSnapshot card;
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Case> cases{
        {"a colour from a fixture's card",
         [&] {
             card.setColor(RGBColor{0, 0, 255}, {fixture("par-a")}, state->dmxApplicationContext());
             // The card shows the colour chosen at once, and a read of the stage before the
             // write acts does not take it back.
             const auto profile = state->fixtureManager().effectiveProfile(*fixture("par-a"));
             card.refresh({fixture("par-a")}, profile.get(), state->dmxApplicationContext());
             EXPECT_EQ(card.color(), std::optional<RGBColor>(RGBColor{0, 0, 255}));
         }},
        {"a channel fader", [&] { state->setChannel(10, 180, 0); }},
        {"the console's blackout",
         [&] { EXPECT_TRUE(VirtualConsoleDispatcher::trigger(VCWidget(), state->virtualConsoleContext()).ok()); }},
        {"the console's master",
         [&] {
             VCWidget slider;
             slider.type = VCWidgetType::slider;
             slider.action = VCWidgetAction::slider(VCSliderTarget::masterIntensity);
             EXPECT_TRUE(VirtualConsoleDispatcher::setSlider(slider, 0.4, state->virtualConsoleContext()).ok());
         }},
        {"a MIDI knob on the master", [&] { midi(MIDIEvent::controlChange(0, 20, 50)); }},
        {"a MIDI knob on the hue", [&] { midi(MIDIEvent::controlChange(0, 21, 80)); }},
        {"a MIDI pad for blackout", [&] { midi(MIDIEvent::programChange(0, 5)); }},
        {"a MIDI pad for GO", [&] { midi(MIDIEvent::programChange(0, 6)); }},
    };
    struct Evening {
        std::vector<int> look, afterUndo, afterGo;
        std::optional<std::string> list, program;
        int cue = -1;
        bool blackout = false;
    };
    const auto rest = [&] {
        Evening e;
        run(5.0);
        e.look = wire();
        e.list = cues().activeCueListId();
        e.cue = cues().currentCueIndex();
        e.program = state->sceneConfigPlayback().activeConfigId();
        e.blackout = engine().isBlackout();
        state->lightingCoordinator().undo();
        run(5.0);
        e.afterUndo = wire();
        cues().go();
        run(5.0);
        e.afterGo = wire();
        return e;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        // The show's mappings are read, as in the relaunch below.
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return state->midiMappingStore().mappings().size() == bound.size();
        }));
        startList();
        run(4.0);
        c.act();
        const Evening without = rest();

        firstLaunch();
        startList();
        run(4.0);
        state->saveDMXStateForTermination();
        bool waited = false;
        std::size_t pushed = 0;
        launch([&] {
            // The show's mappings are read as the application is made; the stage is not back.
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return state->midiMappingStore().mappings().size() == bound.size();
            }));
            ASSERT_TRUE(state->stageOnItsWay());
            pushed = sink->pushes.size();
            c.act();
            waited = state->hasActionsWaitingForStage();
        });
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(waited) << "acted before the look was back";
        const Evening with = rest();
        EXPECT_EQ(with.look, without.look);
        EXPECT_EQ(with.list, without.list);
        EXPECT_EQ(with.cue, without.cue);
        EXPECT_EQ(with.program, without.program);
        EXPECT_EQ(with.blackout, without.blackout);
        EXPECT_EQ(with.afterUndo, without.afterUndo);
        EXPECT_EQ(with.afterGo, without.afterGo);
        for (std::size_t i = pushed; i < sink->pushes.size(); ++i)
            EXPECT_TRUE(sink->pushes[i].cueState && sink->pushes[i].cueState->activeCueListName == std::optional<std::string>("Evening"))
                << "push " << i - pushed << " of the relaunch left the cue list out";
    }
}

// A kept timeline waits for the programs of its clips; an action that takes the stage meanwhile
// (a GO, a program played, the timeline stopped) keeps it from coming back over that action.
TEST_F(RelaunchLayering, AnActionBeforeAKeptTimelineIsBackKeepsItAway) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    clipOver({"par-a", "par-b"});
    if (HasFatalFailure())
        return;
    const SceneConfig three = *state->sceneConfigSyncManager().config("three");
    struct Case {
        const char* name;
        std::function<void()> act;
        std::optional<std::string> program;  // playing after it
    };
    const std::vector<Case> cases{
        {"a GO", [this] { startList(); }, std::string("wash")},
        {"a program played", [this] { ASSERT_TRUE(state->activateSceneConfig("single")); }, std::string("single")},
        {"the timeline stopped", [this] { state->showRunner().stop(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->showRunner().play();
        run(2.0);
        // Its clip's program goes from the show's list: the kept timeline waits for it.
        deleteProgramHere("three");
        if (HasFatalFailure())
            return;
        state->saveDMXStateForTermination();
        const auto saved = DMXStateStorage::load(*defaults);
        ASSERT_TRUE(saved && saved->owner && saved->owner->timeline);
        launch();
        if (HasFatalFailure())
            return;
        run(0.5);
        EXPECT_FALSE(state->showRunner().isPlaying()) << "the clip's program is not listed";
        c.act();
        run(0.5);
        addProgram(three);
        run(1.0);
        EXPECT_FALSE(state->showRunner().isPlaying()) << "the kept timeline came back over the action";
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), c.program);
        stop();
        run(0.5);
    }
}

// Undo after a GO that stopped the show timeline gives the timeline back, playing on from where
// it stood; an undo of a look set by hand over it leaves it playing.
TEST_F(RelaunchLayering, UndoAfterAGoGivesTheTimelineBack) {
    firstLaunch();
    programsAndCues();
    if (HasFatalFailure())
        return;
    clipOver({"par-a", "par-b"});
    if (HasFatalFailure())
        return;
    const auto clipPlays = [&] {
        std::set<int> dimmers;
        for (int frame = 0; frame < 2 * 53; ++frame) {
            const auto look = onWire(14);
            EXPECT_TRUE(aStepOfThree(channelsAt(look, 1, 7))) << "frame " << frame;
            EXPECT_TRUE(aStepOfThree(channelsAt(look, 8, 7))) << "frame " << frame;
            dimmers.insert(look[0]);
        }
        EXPECT_EQ(dimmers, (std::set<int>{150, 200, 255})) << "the clip plays";
    };
    ShowRunner& runner = state->showRunner();
    runner.play();
    run(2.0);
    const std::int64_t position = runner.positionMs();
    state->lightingCoordinator().saveUndoState();
    startList();
    run(1.0);
    ASSERT_FALSE(runner.isPlaying());
    state->lightingCoordinator().undo();
    run(0.5);
    EXPECT_TRUE(runner.isPlaying());
    EXPECT_GE(runner.positionMs(), position);
    EXPECT_FALSE(cues().activeCueListId());
    EXPECT_FALSE(state->sceneConfigPlayback().activeConfigId());
    clipPlays();

    state->lightingCoordinator().saveUndoState();
    state->lightingCoordinator().setColor({0, 0, 255});
    run(1.0);
    state->lightingCoordinator().undo();
    run(0.5);
    EXPECT_TRUE(runner.isPlaying());
    clipPlays();
    runner.stop();
    run(0.2);
    EXPECT_EQ(onWire(14), std::vector<int>(14, 0));
}


// A clip's track edited while it plays or stands paused, here or in a blackout, and a program's
// slots bound anew while a clip, a cue or the Scenes list plays it: the par let go of rests at
// once (and stays dark once the light is back), the one taken in shows the step at once.
TEST_F(RelaunchLayering, ATrackOrBindingEditedUnderAPlayingOrPausedClipIsFollowedAtOnce) {
    const auto trackFixtures = [this](std::vector<std::string> ids) {
        ShowTimelineStore& timeline = state->showTimelineStore();
        ASSERT_FALSE(timeline.timeline().tracks.empty());
        bool done = false;
        timeline.setTrackFixtures(timeline.timeline().tracks.front().id, std::move(ids), [&](std::optional<std::string> error) {
            EXPECT_EQ(error, std::nullopt);
            done = true;
        });
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return done;
        }));
    };
    const auto bindPars = [this](const std::vector<std::string>& ids) {
        bool done = false;
        state->saveSceneBinding(SceneBinding{"wash", {{"pars", ids}}, 0}, [&](std::optional<std::string> error) {
            EXPECT_EQ(error, std::nullopt);
            done = true;
        });
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            const SceneBinding* listed = state->sceneConfigSyncManager().binding("wash");
            return done && listed && listed->slotBindings.at("pars") == ids;
        }));
    };
    struct Case {
        std::string name;
        enum { clip, pausedClip, cue, list } plays;
        std::vector<std::string> track;  // the clip's track before the edit
        std::function<void()> edit;
        bool aLit, bLit;  // par-a (1...7) and par-b (8...14) after the edit
        bool inBlackout = false;
        bool boundToABefore = false;
    };
    const auto offTheTrack = [&] { trackFixtures({"par-a"}); };
    // Written by another computer into the show's document: the store's snapshot brings it.
    const auto offTheTrackByACollaborator = [&] {
        ShowTimeline theirs = state->showTimelineStore().timeline();
        ASSERT_FALSE(theirs.tracks.empty());
        theirs.tracks.front().fixtureIds = {"par-a"};
        const auto other = testing::openDocumentFile(documentFile, 10);
        bool written = false;
        other->setData(ShowTimelineStore::timelineDocument("show-1"),
                       TimelineJson::encode(ShowTimelineDocument{theirs, wallClockStart + 100, std::string("them")},
                                            DateForm::documentTimestamp),
                       [&](const auto& error) {
                           EXPECT_FALSE(error);
                           written = true;
                       });
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            const auto& tracks = state->showTimelineStore().timeline().tracks;
            return written && !tracks.empty() && tracks.front().fixtureIds == std::vector<std::string>{"par-a"};
        }));
    };
    const auto emptied = [&] { trackFixtures({}); };
    // The clip itself gone from the playhead: paused too, what it lit goes at once.
    const auto clipRemoved = [this] {
        ShowTimelineStore& timeline = state->showTimelineStore();
        ASSERT_FALSE(timeline.timeline().tracks.empty() || timeline.timeline().tracks.front().clips.empty());
        bool done = false;
        timeline.removeClip(timeline.timeline().tracks.front().clips.front().id, [&](std::optional<std::string> error) {
            EXPECT_EQ(error, std::nullopt);
            done = true;
        });
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return done;
        }));
    };
    const auto ontoTheTrack = [&] { trackFixtures({"par-a", "par-b"}); };
    const auto reordered = [&] { trackFixtures({"par-b", "par-a"}); };
    const auto boundToA = [&] { bindPars({"par-a"}); };
    const auto boundToBoth = [&] { bindPars({"par-a", "par-b"}); };
    const std::vector<std::string> both{"par-a", "par-b"}, onlyA{"par-a"};
    std::vector<Case> cases;
    for (const bool dark : {false, true})
        for (const auto plays : {Case::clip, Case::pausedClip}) {
            const std::string how = std::string(plays == Case::clip ? ", playing" : ", paused") + (dark ? " in a blackout" : "");
            cases.push_back({"a par taken off the track" + how, plays, both, offTheTrack, true, false, dark});
            cases.push_back({"a par taken off the track by a collaborator" + how, plays, both, offTheTrackByACollaborator, true, false, dark});
            cases.push_back({"the track emptied" + how, plays, both, emptied, false, false, dark});
            cases.push_back({"the clip removed" + how, plays, both, clipRemoved, false, false, dark});
            cases.push_back({"a par added to the track" + how, plays, onlyA, ontoTheTrack, true, true, dark});
            cases.push_back({"the track's pars reordered" + how, plays, both, reordered, true, true, dark});
            cases.push_back({"the program's slot bound to one par" + how, plays, both, boundToA, true, false, dark});
            cases.push_back({"the program's slot bound to both pars again" + how, plays, both, boundToBoth, true, true, dark, true});
        }
    for (const bool dark : {false, true}) {
        const std::string where = dark ? " in a blackout" : "";
        cases.push_back({"the program's slot bound to one par, under a cue" + where, Case::cue, {}, boundToA, true, false, dark});
        cases.push_back({"the program's slot bound to one par, from the Scenes list" + where, Case::list, {}, boundToA, true, false, dark});
        cases.push_back({"the program's slot bound to both pars again, under a cue" + where, Case::cue, {}, boundToBoth, true, true, dark, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        programsAndCues();
        if (HasFatalFailure())
            return;
        // As the case before left it, or bound to par-a alone.
        bindPars(c.boundToABefore ? onlyA : both);
        if (c.plays == Case::cue) {
            startList();
        } else if (c.plays == Case::list) {
            ASSERT_TRUE(state->activateSceneConfig("wash"));
        } else {
            clipOf("wash", c.track);
            if (HasFatalFailure())
                return;
            state->showRunner().play();
        }
        run(0.5);
        if (c.plays == Case::pausedClip)
            state->showRunner().pause();
        const std::vector<int> lit{255, 255, 0, 0, 0, 0, 0}, dark(7, 0);
        ASSERT_EQ(channelsAt(onWire(14), 1, 7), lit);
        if (c.inBlackout) {
            state->dmxStateManager().toggleBlackout();
            run(0.5);
        }
        c.edit();
        run(0.5);
        if (c.inBlackout) {
            EXPECT_EQ(onWire(14), std::vector<int>(14, 0)) << "the blackout holds";
            state->dmxStateManager().toggleBlackout();
            run(0.5);
        }
        const auto look = onWire(14);
        EXPECT_EQ(channelsAt(look, 1, 7), c.aLit ? lit : dark) << "par-a";
        EXPECT_EQ(channelsAt(look, 8, 7), c.bLit ? lit : dark) << "par-b";
        if (c.plays == Case::pausedClip) {
            state->showRunner().resume();
            run(0.5);
            EXPECT_EQ(onWire(14), look) << "resume plays on what the edit left";
        }
        stop();
        state->showRunner().stop();
        run(0.5);
        EXPECT_EQ(onWire(14), std::vector<int>(14, 0)) << "a Stop leaves the stage dark";
        clearTimeline();
    }
}

// A clip paused inside its fade-in or inside its program's step fade holds its look where the
// fade stood, playing or in a blackout meanwhile, and on resume goes on from there; so does one
// a relaunch brings back inside its step's fade, paused or playing.
TEST_F(RelaunchLayering, AClipPausedInsideAFadeHoldsItAndGoesOnFromThereOnResume) {
    enum class Relaunch { none, paused, playing };
    struct Case {
        const char* name;
        std::int64_t stepFadeMs, clipFadeInMs;
        bool blackoutWhilePaused;
        Relaunch relaunch = Relaunch::none;
    };
    const std::vector<Case> cases{
        {"the program's step fade", 2000, 0, false},
        {"the clip's fade-in", 0, 2000, false},
        {"both at once", 2000, 2000, false},
        {"the program's step fade, a blackout while paused", 2000, 0, true},
        {"the clip's fade-in, a blackout while paused", 0, 2000, true},
        {"the program's step fade, a relaunch while paused", 2000, 0, false, Relaunch::paused},
        {"the program's step fade, a relaunch while it plays", 2000, 0, false, Relaunch::playing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        addProgram(parProgram("rise", {rawStep("up", c.stepFadeMs, -1, {{"dimmer", 200}, {"red", 255}})}, 2, true));
        clipOf("rise", {"par-a", "par-b"}, c.clipFadeInMs);
        if (HasFatalFailure())
            return;
        state->showRunner().play();
        run(1.0);
        if (c.relaunch == Relaunch::playing) {
            const int before = onWire(14)[0];
            state->saveDMXStateForTermination();
            launch();
            if (HasFatalFailure())
                return;
            // The owner comes back once the show's timeline is read, which may be after the look.
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return state->showRunner().isPlaying();
            }));
            const int back = onWire(14)[0];
            EXPECT_GE(back, before) << "the fade went back to its start";
            EXPECT_LT(back, 190) << "the fade snapped to its end";
            run(2.0);
            EXPECT_EQ(onWire(14)[0], 200) << "and ends on its step";
            state->showRunner().stop();
            run(0.5);
            clearTimeline();
            continue;
        }
        state->showRunner().pause();
        const int held = onWire(14)[0];
        EXPECT_GT(held, 20);
        EXPECT_LT(held, 180);
        if (c.blackoutWhilePaused) {
            state->dmxStateManager().toggleBlackout();
            run(3.0);
            state->dmxStateManager().toggleBlackout();
        } else {
            run(3.0);
        }
        if (c.relaunch == Relaunch::paused) {
            state->saveDMXStateForTermination();
            launch();
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return state->showRunner().isPlaying();
            }));
            ASSERT_TRUE(state->showRunner().isPaused());
        }
        EXPECT_NEAR(onWire(14)[0], held, 1) << "the fade stands while paused";
        state->showRunner().resume();
        EXPECT_NEAR(onWire(14)[0], held, 12) << "resume goes on from where it stood";
        run(0.45);
        const int goingOn = onWire(14)[0];
        EXPECT_GT(goingOn, held + 10);
        EXPECT_LT(goingOn, 190);
        run(1.0);
        EXPECT_EQ(onWire(14)[0], 200) << "and ends on its step";
        state->showRunner().stop();
        run(0.5);
        EXPECT_EQ(onWire(14), std::vector<int>(14, 0));
        clearTimeline();
    }
}

// A value set by hand in a blackout over a playing clip is discarded when the light comes back,
// and so is its hold on the channel, across a quit or a crash in the dark too: the clip's next
// step drives it, as it drives the par nobody touched.
TEST_F(RelaunchLayering, AHandsHoldSetInTheDarkGoesWithItsValueAcrossARelaunch) {
    enum class Relaunch { none, quit, crash };
    for (const Relaunch relaunch : {Relaunch::none, Relaunch::quit, Relaunch::crash}) {
        SCOPED_TRACE(relaunch == Relaunch::none ? "no relaunch" : relaunch == Relaunch::quit ? "a quit" : "a crash");
        firstLaunch();
        auto chase = parProgram("two", {rawStep("a", 0, 1000, {{"dimmer", 255}, {"red", 255}}),
                                        rawStep("b", 0, 1000, {{"dimmer", 255}, {"red", 100}})},
                                2);
        chase.loop = true;
        addProgram(chase);
        clipOf("two", {"par-a", "par-b"});
        if (HasFatalFailure())
            return;
        state->showRunner().play();
        run(0.5);
        state->dmxStateManager().toggleBlackout();
        state->setChannel(2, 55, 0);  // par-a's red, in the dark
        run(1.0);
        if (relaunch == Relaunch::quit)
            state->saveDMXStateForTermination();
        if (relaunch != Relaunch::none) {
            launch();
            if (HasFatalFailure())
                return;
            // The clip comes back once the show's timeline is read, which may be after the look.
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return state->showRunner().isPlaying();
            }));
        }
        state->dmxStateManager().toggleBlackout();
        std::set<int> reds;
        for (int i = 0; i < 25; ++i) {
            run(0.1);
            const auto look = onWire(14);
            EXPECT_EQ(look[1], look[8]) << "par-a's red is not the clip's";
            reds.insert(look[8]);
        }
        EXPECT_EQ(reds, (std::set<int>{100, 255})) << "the clip steps on";
        state->showRunner().stop();
        run(0.5);
        clearTimeline();
    }
}

// A fixture that leaves addresses another fixture now listens at (par-a moved onto par-c's,
// then par-c moved on, to another universe, removed or disabled) leaves par-a as it is shown
// there, whoever plays it: a clip paused or playing, a cue, a program from the Scenes list, a
// look set by hand; in the light and in a blackout (Restore brings par-a's look back).
TEST_F(RelaunchLayering, AFixtureLeavingAnotherOnesAddressesLeavesItAsItIsShown) {
    const auto change = [this](const char* id, const std::function<void(PatchedFixture&)>& edit) {
        const auto fixtures = state->fixtures();
        for (const auto& fixture : fixtures)
            if (fixture->id() == id)
                state->updateFixturePatch(*fixture, edit);
    };
    enum Leaves { movedOn, toAnotherUniverse, removed, disabled };
    const std::function<void()> leave[] = {
        [&] { change("par-c", [](PatchedFixture& f) { f.setDmxAddress(40); }); },
        [&] { change("par-c", [](PatchedFixture& f) { f.setUniverse(2); }); },
        [&] { state->removeFixture("par-c"); },
        [&] { state->setFixturesEnabled({"par-c"}, false); },
    };
    // The last: a clip that plays par-c alone, whose light par-a was shown at; par-a rests once
    // par-c's light has gone.
    enum Player { pausedClip, clip, pausedClipOfParA, cue, program, pausedProgram, hand, clipOfTheOneLeaving };
    for (const Leaves leaves : {movedOn, toAnotherUniverse, removed, disabled})
        for (const Player player : {pausedClip, clip, pausedClipOfParA, cue, program, pausedProgram, hand, clipOfTheOneLeaving})
            for (const bool dark : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "leaves " << int(leaves) << ", player " << int(player)
                                                  << (dark ? ", in a blackout" : ""));
                patch("par-a", 1);
                patch("par-c", 20);
                firstLaunch();
                addProgram(parProgram("held", {rawStep("s", 0, 0, {{"dimmer", 255}, {"red", 200}, {"green", 90}})}, 3, true));
                state->saveCueList(std::make_shared<CueList>("list", "Evening",
                                                             std::vector<Cue>{Cue{"c1", 1, "Held", "held", 1, 0, std::nullopt}},
                                                             false, CueListEndBehavior::holdLastScene));
                settle();
                if (player == pausedClip || player == clip || player == pausedClipOfParA || player == clipOfTheOneLeaving) {
                    clipOf("held", player == clipOfTheOneLeaving ? std::vector<std::string>{"par-c"}
                                   : player == pausedClipOfParA  ? std::vector<std::string>{"par-a"}
                                                                 : std::vector<std::string>{"par-a", "par-b", "par-c"});
                    if (HasFatalFailure())
                        return;
                    state->showRunner().play();
                } else if (player == cue) {
                    ASSERT_FALSE(state->cueLists().empty());
                    cues().activate(state->cueLists().front());
                    cues().go();
                } else if (player == program || player == pausedProgram) {
                    ASSERT_TRUE(state->activateSceneConfig("held"));
                }
                run(0.5);
                change("par-a", [](PatchedFixture& f) { f.setDmxAddress(20); });
                run(0.5);
                if (player == hand) {
                    state->setChannel(20, 180, 0);
                    state->setChannel(22, 60, 0);
                }
                if (player == pausedClip || player == pausedClipOfParA)
                    state->showRunner().pause();
                if (player == pausedProgram)
                    state->sceneConfigPlayback().pause();
                run(0.5);
                const auto shown = channelsAt(onWire(30), 20, 7);
                ASSERT_NE(shown, std::vector<int>(7, 0));
                if (dark)
                    state->dmxStateManager().toggleBlackout();
                leave[leaves]();
                run(0.5);
                if (dark) {
                    EXPECT_EQ(channelsAt(onWire(30), 20, 7), std::vector<int>(7, 0)) << "dark until Restore";
                    state->dmxStateManager().toggleBlackout();
                }
                run(0.5);
                const auto expected = player == clipOfTheOneLeaving ? std::vector<int>(7, 0) : shown;
                EXPECT_EQ(channelsAt(onWire(30), 20, 7), expected) << "par-a as it was shown";
                run(1.0);
                EXPECT_EQ(channelsAt(onWire(30), 20, 7), expected) << "and as it stays";
                stop();
                state->showRunner().stop();
                clearTimeline();
            }
}

// A hand write in a blackout that Restore discards does not take the channel from the program
// playing it, a cue's or one from the Scenes list: the program goes on after the light comes
// back. A write that stands after Restore (a head's pan keeps its place) takes it, as a hand
// write in the light does. Written by a channel (a fader, the inspector) or as a colour (the
// palette, the colour wheel).
TEST_F(RelaunchLayering, AHandWriteRestoreDiscardsLeavesTheProgramPlaying) {
    patch("spot", 40, 1, "vireo-spot-230");  // pan at 40
    SceneConfig both;
    both.id = both.name = "both";
    both.fixtures["pars"] = SceneFixtureSlot(testing::kPar, std::nullopt, 2);
    both.fixtures["spot"] = SceneFixtureSlot("vireo-spot-230", std::nullopt, 1);
    const auto step = [](const char* name, std::uint8_t dimmer, std::uint8_t pan) {
        return SceneStep(name, std::nullopt, 0, 600,
                         {{"pars", testing::rawValues({{"dimmer", dimmer}, {"red", 255}})},
                          {"spot", testing::rawValues({{"pan", pan}, {"dimmer", 255}})}});
    };
    both.steps = {step("a", 255, 30), step("b", 120, 30)};
    both.loop = true;
    enum Write { channel, colour, spotColour, pan, aim, aimAgain };
    enum Player { list, cue, clip };
    for (const Player player : {list, cue, clip})
        for (const Write write : {channel, colour, spotColour, pan, aim, aimAgain}) {
            SCOPED_TRACE(::testing::Message() << "player " << int(player) << ", write " << int(write));
            firstLaunch();
            addProgram(both);
            state->saveCueList(std::make_shared<CueList>("list", "Evening",
                                                         std::vector<Cue>{Cue{"c1", 1, "Both", "both", 0, 0, std::nullopt}},
                                                         false, CueListEndBehavior::holdLastScene));
            settle();
            if (player == cue) {
                ASSERT_FALSE(state->cueLists().empty());
                cues().activate(state->cueLists().front());
                cues().go();
            } else if (player == list) {
                ASSERT_TRUE(state->activateSceneConfig("both"));
            } else {
                clipOf("both", {"par-a", "par-b", "spot"});
                if (HasFatalFailure())
                    return;
                state->showRunner().play();
            }
            run(1.0);
            ASSERT_FALSE(state->sceneConfigPlayback().isPaused());
            const auto fixture = [this](const char* id) {
                for (const auto& f : state->fixtures())
                    if (f->id() == id)
                        return f.get();
                return static_cast<PatchedFixture*>(nullptr);
            };
            state->dmxStateManager().toggleBlackout();
            run(0.2);
            const auto aimSpot = [&](float pan) {
                state->pauseScenePlaybackIfControlling(*fixture("spot"));
                state->dmxStateManager().setFixturePanTilt(*fixture("spot"), pan, 0.3f, std::nullopt,
                                                           state->fixtureManager().profiles().at("vireo-spot-230"));
            };
            switch (write) {
                case channel: state->setChannel(1, 77, 0); break;
                // The par's speed is the program's and keeps its place, but a colour does not touch it.
                case colour: applyColorToFixtures({fixture("par-a")}, RGBColor{0, 0, 255}, state->dmxApplicationContext(), 1.0f); break;
                // The spot's colour is its wheel, which keeps its place.
                case spotColour: applyColorToFixtures({fixture("spot")}, RGBColor{0, 0, 255}, state->dmxApplicationContext(), 1.0f); break;
                case pan: state->setChannel(40, 200, 0); break;
                // As the console's position control aims a head.
                case aim: aimSpot(0.8f); break;
                // Aimed, resumed (the program spares what the hand holds) and aimed again: the
                // channels already held by hand take no new mark, and the write still takes the stage.
                case aimAgain:
                    aimSpot(0.8f);
                    run(0.1);
                    if (player != clip) {
                        state->sceneConfigPlayback().resume();
                        run(0.1);
                        ASSERT_FALSE(state->sceneConfigPlayback().isPaused());
                    }
                    aimSpot(0.2f);
                    break;
            }
            run(0.2);
            state->dmxStateManager().toggleBlackout();
            // A clip is never paused by a hand: what stands is held over it by its marks.
            const bool stands = player != clip && (write == spotColour || write == pan || write == aim || write == aimAgain);
            EXPECT_EQ(state->sceneConfigPlayback().isPaused(), stands);
            EXPECT_TRUE(player != clip || state->showRunner().isPlaying());
            // Over two turns of the chase par-a's dimmer shows both steps while it plays; the
            // pan stays where the hand put it, over a clip too.
            std::set<int> dimmers;
            for (int frame = 0; frame < 106; ++frame) {
                const auto look = onWire(40);
                dimmers.insert(look[0]);
                if (write == pan) {
                    EXPECT_EQ(look[39], 200);
                }
            }
            if (stands)
                EXPECT_EQ(dimmers.size(), 1u);
            else
                EXPECT_EQ(dimmers, (std::set<int>{255, 120}));
            stop();
            state->showRunner().stop();
            clearTimeline();
        }
}

// A fixture arriving on the addresses of one a program plays (moved there, or enabled there)
// starts from its rest, but the played one keeps its look: the step's values beat that rest,
// in the light and through a blackout.
TEST_F(RelaunchLayering, AFixtureArrivingOnAPlayedFixturesAddressesLeavesItsLook) {
    patch("spot", 40, 1, "vireo-spot-230");
    patch("par-c", 100);
    SceneConfig spot;
    spot.id = spot.name = "spot";
    spot.fixtures["spot"] = SceneFixtureSlot("vireo-spot-230", std::nullopt, 1);
    spot.steps = {SceneStep("on", std::nullopt, 0, -1, {{"spot", testing::rawValues({{"pan", 30}, {"dimmer", 255}, {"red", 200}})}})};
    spot.holdLastStep = true;
    enum class Arrives { moved, enabled, added };
    for (const bool cue : {false, true})
        for (const Arrives arrives : {Arrives::moved, Arrives::enabled, Arrives::added})
            for (const bool dark : {false, true}) {
                SCOPED_TRACE(::testing::Message() << (cue ? "a cue" : "the list") << (arrives == Arrives::moved ? ", moved" : arrives == Arrives::enabled ? ", enabled" : ", added")
                                                  << (dark ? ", in a blackout" : ""));
                firstLaunch();
                addProgram(spot);
                if (arrives == Arrives::enabled) {
                    const auto fixtures = state->fixtures();  // the edit refreshes the state's list
                    for (const auto& f : fixtures)
                        if (f->id() == "par-c")
                            state->updateFixturePatch(*f, [](PatchedFixture& c) { c.setDmxAddress(42); });
                    state->setFixturesEnabled({"par-c"}, false);
                }
                if (cue) {
                    state->saveCueList(std::make_shared<CueList>(
                        "list", "Evening", std::vector<Cue>{Cue{"c1", 1, "Spot", "spot", 0, 0, std::nullopt}}, false,
                        CueListEndBehavior::holdLastScene));
                    settle();
                    ASSERT_FALSE(state->cueLists().empty());
                    cues().activate(state->cueLists().front());
                    cues().go();
                } else {
                    ASSERT_TRUE(state->activateSceneConfig("spot"));
                }
                run(0.5);
                const auto look = onWire(60);
                ASSERT_EQ(look[39], 30) << "the spot's pan";
                if (dark)
                    state->dmxStateManager().toggleBlackout();
                if (arrives == Arrives::moved) {
                    const auto fixtures = state->fixtures();  // the edit refreshes the state's list
                    for (const auto& f : fixtures)
                        if (f->id() == "par-c")
                            state->updateFixturePatch(*f, [](PatchedFixture& c) { c.setDmxAddress(42); });
                } else if (arrives == Arrives::enabled) {
                    state->setFixturesEnabled({"par-c"}, true);
                } else {
                    state->addFixture("Par N", testing::kPar, 42, std::nullopt, std::nullopt, 1);
                    state->refreshFixtures();
                }
                run(0.5);
                if (dark) {
                    state->dmxStateManager().toggleBlackout();
                    run(0.5);
                }
                EXPECT_EQ(onWire(60), look);
                stop();
                run(0.5);
                clearTimeline();
            }
}

// A fixture moving off the addresses of one a player keeps lit (par-a off par-c's, which share
// par-a's blue, strobe, macro and speed) arrives with its own look, not par-c's values from the
// channels they shared: its step where a program plays it too, else its rest. Moved in its
// universe, to another, while disabled, or by a collaborator; par-c played by a program from the
// Scenes list, a cue or a clip.
TEST_F(RelaunchLayering, AFixtureMovedOffAPlayedFixturesAddressesTakesOnlyItsOwnLook) {
    std::shared_ptr<PulledSync> pulls;
    adjustServices = [&pulls](AppStateServices& services) {
        pulls = std::make_shared<PulledSync>();
        services.sync = pulls;
    };
    const auto change = [this](const std::function<void(PatchedFixture&)>& edit) {
        const auto fixtures = state->fixtures();  // the edit refreshes the state's list
        for (const auto& fixture : fixtures)
            if (fixture->id() == "par-a")
                state->updateFixturePatch(*fixture, edit);
    };
    enum Way { inItsUniverse, toAnotherUniverse, whileDisabled, byACollaborator };
    const std::function<void()> move[] = {
        [&] { change([](PatchedFixture& f) { f.setDmxAddress(40); }); },
        [&] { change([](PatchedFixture& f) { f.setUniverse(2); }); },
        [&] {
            state->setFixturesEnabled({"par-a"}, false);
            run(0.2);
            change([](PatchedFixture& f) { f.setDmxAddress(40); });
            run(0.2);
            state->setFixturesEnabled({"par-a"}, true);
        },
        [&] {
            for (const auto& fixture : state->fixtures())
                if (fixture->id() == "par-a") {
                    PatchedFixture theirs(fixture->attributes());
                    theirs.setDmxAddress(40);
                    storePatchedFixture(*store, theirs);
                }
            store->save();
            pulls->pulled(SyncedCollection::fixtures);
        },
    };
    enum Player { list, cue, clip };
    const std::vector<int> parAsStep{255, 200, 0, 180, 0, 0, 0}, parCsStep{100, 50, 60, 70, 0, 0, 0};
    for (const Way way : {inItsUniverse, toAnotherUniverse, whileDisabled, byACollaborator})
        for (const Player player : {list, cue, clip})
            for (const bool parAPlayed : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "way " << int(way) << ", player " << int(player)
                                                  << (parAPlayed ? ", par-a played too" : ", par-a not played"));
                patch("par-a", 1);
                patch("par-b", 100);
                patch("par-c", 4);
                firstLaunch();
                SceneConfig program;
                program.id = program.name = "shared";
                program.fixtures["par-c"] = SceneFixtureSlot(testing::kPar, std::nullopt, 1);
                SceneStep step("s", std::nullopt, 0, -1, {{"par-c", testing::rawValues({{"dimmer", 100}, {"red", 50}, {"green", 60}, {"blue", 70}})}});
                if (parAPlayed) {
                    program.fixtures["par-a"] = SceneFixtureSlot(testing::kPar, std::nullopt, 1);
                    step.values["par-a"] = testing::rawValues({{"dimmer", 255}, {"red", 200}, {"blue", 180}});
                }
                program.steps = {step};
                program.holdLastStep = true;
                addProgram(program);
                if (player == clip) {
                    clipOf("shared", parAPlayed ? std::vector<std::string>{"par-a", "par-c"} : std::vector<std::string>{"par-c"});
                    if (HasFatalFailure())
                        return;
                    state->showRunner().play();
                } else if (player == cue) {
                    state->saveCueList(std::make_shared<CueList>("list", "Evening",
                                                                 std::vector<Cue>{Cue{"c1", 1, "Shared", "shared", 1, 0, std::nullopt}},
                                                                 false, CueListEndBehavior::holdLastScene));
                    settle();
                    ASSERT_FALSE(state->cueLists().empty());
                    startList();
                } else {
                    ASSERT_TRUE(state->activateSceneConfig("shared"));
                }
                run(0.5);
                // par-c, later in the patch, shows its own step where they share.
                ASSERT_EQ(channelsAt(onWire(14), 4, 7), parCsStep);
                move[way]();
                run(0.5);
                const int universe = way == toAnotherUniverse ? 1 : 0;
                const int address = way == toAnotherUniverse ? 1 : 40;
                ASSERT_GT(engine().universeCount(), universe);
                const auto frame = engine().currentFrame(universe);
                std::vector<int> parA;
                for (int a = address; a < address + 7; ++a)
                    parA.push_back(frame.channel(a));
                EXPECT_EQ(parA, parAPlayed ? parAsStep : std::vector<int>(7, 0)) << "par-a where it listens now";
                const auto look = onWire(14);
                EXPECT_EQ(channelsAt(look, 4, 7), parCsStep) << "par-c as it was";
                EXPECT_EQ(channelsAt(look, 1, 3), std::vector<int>(3, 0)) << "par-a's old place";
                stop();
                state->showRunner().stop();
                clearTimeline();
            }
}

// On a channel two fixtures of one step share, the fixture later in the patch's order (its
// address, then its name) wins: whatever the program's slots are named, which player plays
// it, or the order a colour set by hand lists the fixtures in.
TEST_F(RelaunchLayering, AChannelTwoFixturesShareGoesToTheOneLaterInThePatch) {
    const auto named = [this](const char* id, const char* name, std::int64_t address) {
        storePatchedFixture(*store, PatchedFixture(id, name, testing::kPar, address, 1));
        store->save();
    };
    enum Player { list, cue, clip, colour };
    // The fixture at 4 shares its dimmer, red, green and blue with the one at 1's blue, strobe,
    // macro and speed. Each slot plays the fixture named like it.
    for (const bool atFourFirstByName : {true, false})
        for (const Player player : {list, cue, clip, colour})
            for (const bool listedBackwards : {false, true}) {
                SCOPED_TRACE(::testing::Message() << (atFourFirstByName ? "Able at 4" : "Able at 1") << ", player " << int(player)
                                                  << (listedBackwards ? ", listed backwards" : ""));
                deletePatchedFixture(*store, "par-a");
                deletePatchedFixture(*store, "par-b");
                named("fx-1", atFourFirstByName ? "Zed" : "Able", 1);
                named("fx-4", atFourFirstByName ? "Able" : "Zed", 4);
                firstLaunch();
                const char* atOne = atFourFirstByName ? "Zed" : "Able";
                const char* atFour = atFourFirstByName ? "Able" : "Zed";
                std::vector<int> expected;
                if (player == colour) {
                    std::vector<PatchedFixture*> both;
                    for (const auto& fixture : state->fixtures())
                        both.push_back(fixture.get());
                    if (listedBackwards)
                        std::reverse(both.begin(), both.end());
                    ASSERT_EQ(both.size(), 2u);
                    applyColorToFixtures(both, RGBColor{255, 0, 0}, state->dmxApplicationContext(), 1.0f);
                    run(0.5);
                    // The one at 4: full, red; the one at 1's blue (0) is under its dimmer.
                    expected = {255, 255, 0, 0};
                } else {
                    SceneConfig program;
                    program.id = program.name = "both";
                    program.fixtures[text::lowercased(atOne)] = SceneFixtureSlot(testing::kPar, std::nullopt, 1);
                    program.fixtures[text::lowercased(atFour)] = SceneFixtureSlot(testing::kPar, std::nullopt, 1);
                    program.steps = {SceneStep("s", std::nullopt, 0, -1,
                                               {{text::lowercased(atOne), testing::rawValues({{"dimmer", 255}, {"blue", 180}, {"strobe", 10}})},
                                                {text::lowercased(atFour), testing::rawValues({{"dimmer", 100}, {"red", 50}})}})};
                    program.holdLastStep = true;
                    addProgram(program);
                    if (player == clip) {
                        clipOf("both", listedBackwards ? std::vector<std::string>{"fx-4", "fx-1"} : std::vector<std::string>{"fx-1", "fx-4"});
                        if (HasFatalFailure())
                            return;
                        state->showRunner().play();
                    } else if (player == cue) {
                        state->saveCueList(std::make_shared<CueList>("list", "Evening",
                                                                     std::vector<Cue>{Cue{"c1", 1, "Both", "both", 1, 0, std::nullopt}},
                                                                     false, CueListEndBehavior::holdLastScene));
                        settle();
                        ASSERT_FALSE(state->cueLists().empty());
                        startList();
                    } else {
                        ASSERT_TRUE(state->activateSceneConfig("both"));
                    }
                    run(0.5);
                    // The one at 4's values (its green and blue at rest beat the one at 1's
                    // strobe and speed only as rests: a step's value beats a rest).
                    expected = {100, 50, 0, 0};
                }
                const auto look = onWire(14);
                EXPECT_EQ(channelsAt(look, 4, 4), expected);
                stop();
                state->showRunner().stop();
                clearTimeline();
                deletePatchedFixture(*store, "fx-1");
                deletePatchedFixture(*store, "fx-4");
                store->save();
            }
}

// Two fixtures at one address share its channels; the one later in the patch's order (names as
// the app's lists read them) wins, and a rename that changes that order takes effect at once
// for every player, and across a relaunch.
TEST_F(RelaunchLayering, ARenameThatReordersFixturesAtOneAddressChangesTheWinnerAtOnce) {
    struct Case {
        const char* parName;
        const char* rgbName;
        bool parWins;
        const char* renamed;  // fixture id
        const char* to;
    };
    const Case cases[] = {
        {"b", "C", false, "fx-rgb", "a"},                 // case ignored: b before C
        {"Par 10", "Par 9", true, "fx-par", "Par 8"},     // numbers by value: 9 before 10
    };
    const std::vector<int> parsStep{11, 22, 33, 44}, rgbsStep{55, 66, 77, 88};
    enum Player { list, cue, clip };
    for (const Case& c : cases)
        for (const Player player : {list, cue, clip}) {
            SCOPED_TRACE(::testing::Message() << c.parName << " / " << c.rgbName << ", player " << int(player));
            playAtOne(c.parName, c.rgbName, player);
            if (HasFatalFailure())
                return;
            run(0.5);
            EXPECT_EQ(channelsAt(onWire(14), 1, 4), c.parWins ? parsStep : rgbsStep) << "before the rename";
            const auto fixtures = state->fixtures();  // the edit refreshes the state's list
            for (const auto& fixture : fixtures)
                if (fixture->id() == c.renamed)
                    state->updateFixturePatch(*fixture, [&c](PatchedFixture& f) { f.setName(c.to); });
            run(0.5);
            const auto after = c.parWins ? rgbsStep : parsStep;
            EXPECT_EQ(channelsAt(onWire(14), 1, 4), after) << "after the rename";
            run(SettledLookKeeper::saveInterval + 0.5);  // kept at the saving pace
            launch();
            run(0.5);
            EXPECT_EQ(channelsAt(onWire(14), 1, 4), after) << "after a relaunch";
            stop();
            state->showRunner().stop();
            clearTimeline();
            deletePatchedFixture(*store, "fx-par");
            deletePatchedFixture(*store, "fx-rgb");
            store->save();
        }
}

// The same rename made after a relaunch: the program comes back over the look it left, playing
// or paused, and the rename still hands the shared channels to the other fixture at once, and
// that is what the next relaunch brings back.
TEST_F(RelaunchLayering, ARenameAfterARelaunchChangesTheWinnerAtOnce) {
    const std::vector<int> parsStep{11, 22, 33, 44}, rgbsStep{55, 66, 77, 88};
    enum Player { list, cue, clip };
    for (const Player player : {list, cue, clip})
        for (const bool paused : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "player " << int(player) << (paused ? ", paused" : ""));
            playAtOne("b", "C", player);
            if (HasFatalFailure())
                return;
            run(0.5);
            if (paused) {
                if (player == clip)
                    state->showRunner().pause();
                else
                    state->sceneConfigPlayback().pause();
            }
            // "C" is later than "b": the RGB par wins.
            ASSERT_EQ(channelsAt(onWire(14), 1, 4), rgbsStep) << "before the relaunch";
            run(SettledLookKeeper::saveInterval + 0.5);
            launch();
            run(0.5);
            ASSERT_EQ(channelsAt(onWire(14), 1, 4), rgbsStep) << "after the relaunch";
            ASSERT_EQ(player == clip ? state->showRunner().isPaused() : state->sceneConfigPlayback().isPaused(), paused);
            const auto fixtures = state->fixtures();  // the edit refreshes the state's list
            for (const auto& fixture : fixtures)
                if (fixture->id() == "fx-rgb")
                    state->updateFixturePatch(*fixture, [](PatchedFixture& f) { f.setName("a"); });
            run(0.5);
            EXPECT_EQ(channelsAt(onWire(14), 1, 4), parsStep) << "after the rename";
            run(SettledLookKeeper::saveInterval + 0.5);
            launch();
            run(0.5);
            EXPECT_EQ(channelsAt(onWire(14), 1, 4), parsStep) << "after the next relaunch";
            stop();
            state->showRunner().stop();
            clearTimeline();
            deletePatchedFixture(*store, "fx-par");
            deletePatchedFixture(*store, "fx-rgb");
            store->save();
        }
}

// par-a at 1 and par-c at 4 share 4-7 (par-a's blue, strobe, macro and speed; par-c's dimmer and
// colour), which par-c, later in the patch, wins. Either one moved away inside a step's fade
// goes on on its own course where it listens now, and the one that stays goes on on its own
// there: neither starts from the other's value nor dips to its rest.
TEST_F(RelaunchLayering, AFixtureMovedOffASharedChannelInsideAStepsFadeKeepsEachOnItsOwnCourse) {
    static const char* const channels[] = {"dimmer", "red", "green", "blue", "strobe", "macro", "speed"};
    struct Course {
        std::vector<int> from, to;
    };
    const std::map<std::string, Course> courses{{"par-a", {{200, 10, 20, 100, 0, 0, 240}, {100, 30, 60, 200, 0, 0, 40}}},
                                                {"par-c", {{20, 40, 60, 80, 0, 0, 0}, {220, 240, 160, 0, 0, 0, 0}}}};
    const auto values = [&](const std::vector<int>& bytes) {
        std::map<std::string, std::uint8_t> named;
        for (std::size_t i = 0; i < bytes.size(); ++i)
            named[channels[i]] = std::uint8_t(bytes[i]);
        return testing::rawValues(named);
    };
    const double fadeSeconds = 4.0;
    enum Player { list, clip };
    for (const Player player : {list, clip})
    for (const std::string mover : {"par-a", "par-c"}) {
        const std::string stayer = mover == "par-a" ? "par-c" : "par-a";
        SCOPED_TRACE(mover + (player == clip ? " moved under a clip" : " moved"));
        patch("par-a", 1);
        patch("par-b", 100);
        patch("par-c", 4);
        firstLaunch();
        SceneConfig program;
        program.id = program.name = "shared";
        program.fixtures["par-a"] = SceneFixtureSlot(testing::kPar, std::nullopt, 1);
        program.fixtures["par-c"] = SceneFixtureSlot(testing::kPar, std::nullopt, 1);
        program.steps = {SceneStep("s1", std::nullopt, 0, 1000, {{"par-a", values(courses.at("par-a").from)}, {"par-c", values(courses.at("par-c").from)}}),
                         SceneStep("s2", std::nullopt, std::int64_t(fadeSeconds * 1000), -1,
                                   {{"par-a", values(courses.at("par-a").to)}, {"par-c", values(courses.at("par-c").to)}})};
        program.holdLastStep = true;
        addProgram(program);
        if (player == clip) {
            clipOf("shared", {"par-a", "par-c"});
            if (HasFatalFailure())
                return;
            state->showRunner().play();
        } else {
            ASSERT_TRUE(state->activateSceneConfig("shared"));
        }
        const double fadeStart = scheduler->clock().now() + 1.0;
        run(1.0 + fadeSeconds / 2);
        const auto fixtures = state->fixtures();  // the edit refreshes the state's list
        for (const auto& fixture : fixtures)
            if (fixture->id() == mover)
                state->updateFixturePatch(*fixture, [](PatchedFixture& f) { f.setDmxAddress(40); });
        // Where each channel of a fixture stands on its own course, frame by frame to the fade's end.
        const auto check = [&](const std::string& id, int address, const std::vector<int>& frame, double progress) {
            const Course& course = courses.at(id);
            for (std::size_t i = 0; i < course.from.size(); ++i) {
                const double expected = course.from[i] + (course.to[i] - course.from[i]) * std::clamp(progress, 0.0, 1.0);
                EXPECT_NEAR(frame[std::size_t(address) + i], expected, 4.0)
                    << id << "'s " << channels[i] << " at " << progress << " of the fade";
            }
        };
        for (int step = 0; step < 44 * 3 && !HasFailure(); ++step) {
            run(1.0 / 44);
            const auto current = engine().currentFrame(0);
            std::vector<int> frame(64);
            for (int a = 1; a < 64; ++a)
                frame[std::size_t(a)] = current.channel(a);
            const double progress = (scheduler->clock().now() - fadeStart) / fadeSeconds;
            check(mover, 40, frame, progress);
            check(stayer, stayer == "par-a" ? 1 : 4, frame, progress);
        }
        stop();
        state->showRunner().stop();
        clearTimeline();
    }
}

// A program deleted while it owns the stage, however the delete arrives (a collaborator's while
// this computer listens, one from this window, one made while this computer was quit, heard after
// the relaunch brought its owner back or before), lets go
// wherever it plays, playing or paused: the look stays, owned by nobody, nothing plays or reports
// the program, a resume plays nothing, and a cue list stays at its cue, so BACK plays the cue
// before it. A clip's look stays through the timeline's Stop.
TEST_F(RelaunchLayering, AProgramDeletedWhileItOwnsTheStageLeavesItsLookToNobody) {
    enum class Owner { list, cue, clip };
    enum class Arrives { collaborator, here, whileQuit, beforeTheRelaunch };
    struct Case {
        Owner owner;
        bool paused;
        Arrives arrives;
    };
    std::vector<Case> cases;
    for (const Owner owner : {Owner::list, Owner::cue, Owner::clip})
        for (const bool paused : {false, true})
            for (const Arrives arrives : {Arrives::collaborator, Arrives::here, Arrives::whileQuit, Arrives::beforeTheRelaunch})
                cases.push_back({owner, paused, arrives});
    const std::vector<int> washLook{255, 255, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0};
    const std::vector<int> doomedLook{200, 0, 255, 0, 0, 0, 0, 200, 0, 255, 0, 0, 0, 0};
    const auto deleteElsewhere = [&] { deleteProgramElsewhere("doomed"); };
    for (const Case& c : cases) {
        const std::string name = std::string(c.owner == Owner::list ? "from the list" : c.owner == Owner::cue ? "for a cue" : "in a clip")
                                 + (c.paused ? ", paused, " : ", playing, ")
                                 + (c.arrives == Arrives::collaborator ? "a collaborator's delete"
                                    : c.arrives == Arrives::here      ? "deleted here"
                                    : c.arrives == Arrives::whileQuit ? "deleted while quit"
                                                                      : "deleted while quit, heard before the relaunch");
        SCOPED_TRACE(name);
        adjustServices = nullptr;
        firstLaunch();
        addProgram(parProgram("wash", {rawStep("s", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 2, true));
        addProgram(parProgram("doomed", {rawStep("s", 0, 0, {{"dimmer", 200}, {"green", 255}})}, 2, true));
        state->saveCueList(std::make_shared<CueList>(
            "doom-list", "Doom",
            std::vector<Cue>{Cue{"d1", 1, "Wash", "wash", 1, 0, 0}, Cue{"d2", 2, "Doomed", "doomed", 1, 0, 0}}, false,
            CueListEndBehavior::holdLastScene));
        settle();
        const auto list = std::find_if(state->cueLists().begin(), state->cueLists().end(),
                                       [](const CueListPtr& l) { return l->id() == "doom-list"; });
        ASSERT_NE(list, state->cueLists().end());
        if (c.owner == Owner::clip) {
            clipOf("doomed", {"par-a", "par-b"});
            if (HasFatalFailure())
                return;
        }
        switch (c.owner) {
        case Owner::list:
            ASSERT_TRUE(state->activateSceneConfig("doomed"));
            break;
        case Owner::cue:
            cues().activate(*list);
            cues().go();
            run(0.5);
            cues().go();
            break;
        case Owner::clip:
            state->showRunner().play();
            break;
        }
        run(1.0);
        if (c.paused)
            c.owner == Owner::clip ? state->showRunner().pause() : state->sceneConfigPlayback().pause();
        run(0.5);
        ASSERT_EQ(wire(), doomedLook);

        switch (c.arrives) {
        case Arrives::collaborator:
            deleteElsewhere();
            break;
        case Arrives::here:
            state->deleteSceneConfig("doomed");
            break;
        case Arrives::whileQuit: {
            state->saveDMXStateForTermination();
            // The show's programs as this computer kept them, read again at the launch: the
            // delete arrives once the show's programs are read from the document file.
            programs->stopSync();
            deleteElsewhere();
            auto relaunched = std::make_shared<SceneConfigSyncManager>(database, noBuiltInPrograms.path());
            relaunched->setKeptCopiesFolder(keptPrograms.path());
            adjustServices = [relaunched](AppStateServices& services) { services.scenePrograms = relaunched; };
            launch();
            if (HasFatalFailure())
                return;
            break;
        }
        case Arrives::beforeTheRelaunch:
            // The copies here know it before the relaunch: the owner it names is gone as it comes.
            state->saveDMXStateForTermination();
            endRun();
            deleteElsewhere();
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return !programs->config("doomed");
            }));
            launch();
            if (HasFatalFailure())
                return;
            break;
        }
        SceneProgramCatalog& catalog = state->sceneConfigSyncManager();
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return !catalog.config("doomed");
        }));
        run(AppState::keptOwnerWait + 0.5);
        // Deleted here, the player's program stops as its Stop would; a clip's look stays.
        const bool stoppedHere = c.arrives == Arrives::here && c.owner != Owner::clip;
        const std::vector<int> leftLook = stoppedHere ? std::vector<int>(doomedLook.size(), 0) : doomedLook;
        EXPECT_EQ(wire(), leftLook) << "the look stays";
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::nullopt) << "the deleted program still plays";
        EXPECT_TRUE(state->showRunner().layersByClip().empty()) << "a clip still plays the deleted program";
        const auto owner = state->lookOwner();
        switch (c.owner) {
        case Owner::list:
            EXPECT_EQ(owner, std::nullopt);
            break;
        case Owner::cue:
            EXPECT_EQ(cues().activeCueListId(), std::optional<std::string>("doom-list"));
            EXPECT_EQ(cues().currentCueIndex(), 1) << "the list stays at its cue";
            EXPECT_TRUE(owner && !owner->programId);
            break;
        case Owner::clip:
            EXPECT_TRUE(state->showRunner().isPlaying()) << "the timeline goes on";
            break;
        }
        // What would have played it goes on with nothing.
        if (c.paused)
            c.owner == Owner::clip ? state->showRunner().resume() : state->sceneConfigPlayback().resume();
        run(1.0);
        EXPECT_EQ(wire(), leftLook);
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::nullopt);
        if (c.owner == Owner::cue) {
            cues().back();
            run(0.5);
            EXPECT_EQ(wire(), washLook) << "BACK plays the cue before it";
        }
        if (c.owner == Owner::clip) {
            state->showRunner().stop();
            run(0.5);
            EXPECT_EQ(wire(), doomedLook) << "Stop leaves what nobody owns";
            clearTimeline();
        }
        stop();
    }
    adjustServices = nullptr;
}

// A cue's program deleted elsewhere while it plays leaves its look to nobody; the list goes on
// by time as the program would have taken it: the cue's loops, its wait, then the next cue. A
// program paused there would not have gone on: the list waits for GO.
TEST_F(RelaunchLayering, ACueWhoseProgramIsDeletedGoesOnAfterItsWaitAsItWouldHave) {
    struct Case {
        const char* name;
        std::int64_t loops;
        bool paused;
        double nextCueAt;  // seconds after the GO; 0: never by itself
    };
    const std::vector<int> doomedLook{200, 0, 255, 0, 0, 0, 0, 200, 0, 255, 0, 0, 0, 0};
    const std::vector<int> washLook{255, 255, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0};
    for (const Case& c :
         {Case{"one pass", 1, false, 3.0 + 1.0}, Case{"two loops", 2, false, 6.0 + 1.0}, Case{"paused", 1, true, 0}}) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        addProgram(parProgram("wash", {rawStep("s", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 2, true));
        // Three seconds a pass, then it ends: in a queue the cue waits a second and follows on.
        addProgram(parProgram("doomed", {rawStep("s", 0, 3000, {{"dimmer", 200}, {"green", 255}})}, 2));
        state->saveCueList(
            std::make_shared<CueList>("doom-list", "Doom",
                                      std::vector<Cue>{Cue{"d1", 1, "Doomed", "doomed", c.loops, 1.0, std::nullopt},
                                                       Cue{"d2", 2, "Wash", "wash", 1, 0, 0}},
                                      false, CueListEndBehavior::holdLastScene));
        settle();
        ASSERT_FALSE(state->cueLists().empty());
        startList();
        run(1.0);
        if (c.paused)
            state->sceneConfigPlayback().pause();
        programDeletedElsewhere("doomed");
        if (HasFatalFailure())
            return;
        ASSERT_EQ(state->sceneConfigPlayback().activeConfigId(), std::nullopt);
        ASSERT_EQ(wire(), doomedLook);
        if (c.nextCueAt == 0) {
            run(10.0);
            EXPECT_EQ(cues().currentCueIndex(), 0) << "no GO came";
            EXPECT_EQ(wire(), doomedLook);
            cues().go();
        } else {
            run(c.nextCueAt - 1.0 - 0.3);
            EXPECT_EQ(cues().currentCueIndex(), 0) << "followed on before the wait was over";
            EXPECT_EQ(wire(), doomedLook);
            run(0.6);
            EXPECT_EQ(cues().currentCueIndex(), 1) << "did not follow on";
        }
        run(0.3);
        EXPECT_EQ(wire(), washLook);
        stop();
    }
}

// Relaunched paused inside a cue's crossfade, only the last cue's program's fixtures are on
// their way out: a par left lit by nobody (its program deleted) stays lit through ▶.
TEST_F(RelaunchLayering, ARelaunchInsideAPausedCrossfadeTakesOutOnlyTheLastCuesFixtures) {
    sink->device = "this-computer";
    enum class Way { crash, quit, liveStateWrittenHere };
    for (const Way way : {Way::crash, Way::quit, Way::liveStateWrittenHere}) {
        SCOPED_TRACE(way == Way::crash ? "crash" : way == Way::quit ? "quit" : "the live state written here");
        firstLaunch();
        addProgram(parProgram("doomed", {rawStep("s", 0, 0, {{"dimmer", 200}, {"green", 255}})}, 2, true));
        addProgram(parProgram("blueOne", {rawStep("s", 0, 0, {{"dimmer", 255}, {"blue", 255}})}, 1, true));
        addProgram(parProgram("redOne", {rawStep("s", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 1, true));
        state->saveCueList(
            std::make_shared<CueList>("one", "One par",
                                      std::vector<Cue>{Cue{"b", 1, "Blue", "blueOne", 1, 0, std::nullopt},
                                                       Cue{"r", 2, "Red", "redOne", 1, 0, 4000}},
                                      false, CueListEndBehavior::holdLastScene));
        settle();
        ASSERT_TRUE(state->activateSceneConfig("doomed"));
        run(0.5);
        programDeletedElsewhere("doomed");
        if (HasFatalFailure())
            return;
        const std::vector<int> leftToNobody{200, 0, 255, 0, 0, 0, 0};
        ASSERT_EQ(channelsAt(wire(), 8, 7), leftToNobody);
        startList();  // par-a blue; par-b stays as nobody left it
        run(1.0);
        cues().go();  // par-a to red over 4 s
        run(1.5);
        state->sceneConfigPlayback().pause();
        const auto held = wire();
        ASSERT_EQ(channelsAt(held, 8, 7), leftToNobody);
        settle();
        if (way != Way::crash)
            state->saveDMXStateForTermination();
        if (way == Way::liveStateWrittenHere) {
            ASSERT_FALSE(sink->pushes.empty());
            FirestoreLiveState written = sink->pushes.back();
            const auto saved = DMXStateStorage::load(*defaults);
            ASSERT_TRUE(saved && saved->owner);
            written.updatedAt = saved->savedAt + 0.2;  // the server's time of the write
            launch({}, &written);
        } else {
            launch();
        }
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(state->sceneConfigPlayback().isPaused());
        ASSERT_EQ(cues().currentCueIndex(), 1);
        run(1.0);
        EXPECT_EQ(wire(), held);
        EXPECT_TRUE(cues().isTransitioning());
        EXPECT_NEAR(cues().transitionProgress(), 1.5 / 4.0, 0.03) << "the cue's bar stands where the crossfade stood";
        state->sceneConfigPlayback().resume();
        run(1.25);
        EXPECT_NEAR(cues().transitionProgress(), 2.75 / 4.0, 0.03);
        run(1.75);
        EXPECT_FALSE(cues().isTransitioning());
        const auto cue = wire();
        EXPECT_EQ(channelsAt(cue, 1, 4), (std::vector<int>{255, 255, 0, 0}));
        EXPECT_EQ(channelsAt(cue, 8, 7), leftToNobody) << "a par nobody lit went dark with the crossfade";
        stop();
    }
}

// A clip whose program is deleted lets go of it, as a cue list does: a program saved again under
// that id does not bring the clip back while the timeline plays on; played again, it plays.
TEST_F(RelaunchLayering, AClipLetGoOfStaysLetGoUntilTheTimelinePlaysAgain) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        firstLaunch();
        addProgram(parProgram("doomed", {rawStep("s", 0, 0, {{"dimmer", 200}, {"green", 255}})}, 2, true));
        clipOf("doomed", {"par-a", "par-b"});
        if (HasFatalFailure())
            return;
        ShowRunner& runner = state->showRunner();
        runner.play();
        run(1.0);
        const std::vector<int> doomedLook{200, 0, 255, 0, 0, 0, 0, 200, 0, 255, 0, 0, 0, 0};
        ASSERT_EQ(wire(), doomedLook);
        if (paused)
            runner.pause();
        programDeletedElsewhere("doomed");
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(runner.layersByClip().empty());
        addProgram(parProgram("doomed", {rawStep("s", 0, 0, {{"dimmer", 100}, {"blue", 255}})}, 2, true));
        settle();
        if (paused)
            runner.resume();
        run(1.0);
        EXPECT_TRUE(runner.layersByClip().empty()) << "the clip came back";
        EXPECT_EQ(wire(), doomedLook);
        runner.stop();
        runner.play();
        run(1.0);
        EXPECT_EQ(wire(), (std::vector<int>{100, 0, 0, 255, 0, 0, 0, 100, 0, 0, 255, 0, 0, 0})) << "played again";
        runner.stop();
        clearTimeline();
    }
}

// A chase edited while the application is down (its steps removed or recoloured, or all of
// them taken away) comes back where the wire stood and goes on as the program now stands: from
// the step it stood at, or, that step gone, the one its index comes round to (a loop) or its
// last; its fade never ends on a look no step has any more. Emptied, it leaves the look where
// it stood.
TEST_F(RelaunchLayering, AChaseEditedWhileDownGoesOnAsItNowStands) {
    const auto step = [](const char* name, int dimmer, int red, int green, int blue) {
        return rawStep(name, 3000, 1000, {{"dimmer", std::uint8_t(dimmer)}, {"red", std::uint8_t(red)},
                                          {"green", std::uint8_t(green)}, {"blue", std::uint8_t(blue)}});
    };
    // Only the last two steps light blue.
    SceneConfig five = parProgram("five", {step("a", 255, 255, 0, 0), step("b", 255, 0, 255, 0), step("c", 200, 255, 255, 0),
                                           step("d", 120, 0, 0, 255), step("e", 120, 0, 255, 255)},
                                  2);
    five.loop = true;
    const auto dropTwo = [](SceneConfig& c) { c.steps.resize(3); };
    struct Case {
        const char* name;
        std::function<void(SceneConfig&)> edit;
        bool byCue = false;
        bool loop = true;
        int stepAfter = -1;  // -1: nothing plays
    };
    const std::vector<Case> cases{
        {"its last two steps removed", dropTwo, false, true, 0},
        {"its last two steps removed, a cue's program", dropTwo, true, true, 0},
        {"its last two steps removed, not looping", dropTwo, false, false, 2},
        {"its blue taken out", [](SceneConfig& c) {
             for (auto& s : c.steps)
                 s.values["pars"].channels["blue"] = 0;
         }, false, true, 3},
        {"emptied", [](SceneConfig& c) { c.steps.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneConfig played = five;
        played.loop = c.loop;
        played.holdLastStep = !c.loop;
        firstLaunch();
        addProgram(played);
        if (c.byCue) {
            playAsTheListsOnlyCue("five");
            if (HasFatalFailure())
                return;
        } else {
            ASSERT_TRUE(state->activateSceneConfig("five"));
        }
        ASSERT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("five"));
        run(3.6);
        ASSERT_EQ(state->sceneConfigPlayback().currentStepIndex(), 3);
        const auto before = wire();
        // Killed inside the fourth step's fade; the program is edited before the relaunch.
        endRun();
        SceneConfig edited = played;
        c.edit(edited);
        addProgram(edited);
        launch();
        if (HasFatalFailure())
            return;
        const auto first = wire();
        ASSERT_EQ(first.size(), before.size());
        // Within some 60 ms of these fades: the clocks noted last, not the kill's moment.
        for (std::size_t channel = 0; channel < first.size(); ++channel)
            EXPECT_NEAR(first[channel], before[channel], 5) << "channel " << channel + 1;
        auto& playback = state->sceneConfigPlayback();
        if (c.stepAfter < 0) {
            EXPECT_EQ(playback.activeConfigId(), std::nullopt);
            run(3.0);
            const auto later = wire();
            for (std::size_t channel = 0; channel < first.size(); ++channel)
                EXPECT_NEAR(later[channel], first[channel], 3) << "channel " << channel + 1 << ": the fade went on";
            continue;
        }
        EXPECT_EQ(playback.activeConfigId(), std::optional<std::string>("five"));
        EXPECT_EQ(playback.stepCount(), int(edited.steps.size()));
        EXPECT_EQ(playback.currentStepIndex(), c.stepAfter);
        // No step has blue now: from the first frame on it only falls (each step's fade takes
        // it a third of the way down before the next begins).
        int blue = first[3];
        for (int frame = 0; frame < 4 * 44; ++frame) {
            const auto look = wire();
            if (look[3] > blue || look[10] != look[3]) {
                ADD_FAILURE() << "blue " << look[3] << "/" << look[10] << " after " << blue << " at frame " << frame;
                break;
            }
            blue = look[3];
        }
        EXPECT_LT(blue, first[3] / 3);
        EXPECT_EQ(playback.activeConfigId(), std::optional<std::string>("five"));
        stop();
        run(0.5);
    }

    // A clip of it, quit by the system, comes back where the wire stood: it goes on at the step
    // its index comes round to, fading in from there, not from its start in the dark nor from
    // the steps before as they now stand; emptied, its look stays.
    struct ClipCase {
        const char* name;
        std::function<void(SceneConfig&)> edit;
        int stepAfter = -1;  // -1: the clip let go
    };
    const std::vector<ClipCase> clipCases{
        {"a clip, its last two steps removed", dropTwo, 1},
        {"a clip, emptied", [](SceneConfig& c) { c.steps.clear(); }},
    };
    for (const ClipCase& c : clipCases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        addProgram(five);
        clipOf("five", {"par-a", "par-b"});
        if (HasFatalFailure())
            return;
        state->showRunner().play();
        run(4.6);
        const auto before = wire();
        state->saveDMXStateForTermination();
        endRun();
        SceneConfig edited = five;
        c.edit(edited);
        addProgram(edited);
        launch();
        if (HasFatalFailure())
            return;
        const auto first = wire();
        ASSERT_EQ(first.size(), before.size());
        for (std::size_t channel = 0; channel < first.size(); ++channel)
            EXPECT_NEAR(first[channel], before[channel], 5) << "channel " << channel + 1;
        ShowRunner& runner = state->showRunner();
        ASSERT_TRUE(runner.isPlaying());
        if (c.stepAfter < 0) {
            EXPECT_TRUE(runner.layersByClip().empty());
            run(2.0);
            EXPECT_EQ(wire(), first) << "the look did not stay";
        } else {
            ASSERT_EQ(runner.layersByClip().size(), 1u);
            EXPECT_EQ(runner.layersByClip().begin()->second.coordinator->currentStepIndex(), c.stepAfter);
            // Step b has no blue: from the first frame on it only falls.
            int blue = first[3];
            for (int frame = 0; frame < 22; ++frame) {
                const auto look = wire();
                if (look[3] > blue) {
                    ADD_FAILURE() << "blue " << look[3] << " after " << blue << " at frame " << frame;
                    break;
                }
                blue = look[3];
            }
            EXPECT_LT(blue, first[3]);
        }
        runner.stop();
        clearTimeline();
    }
}

// A chase of steps without fades, a step edited away while the application was down: the step
// its index comes round to is on stage from the relaunch's first frames, not the look kept of
// the step that is gone, and the next one follows when the step's time is up. Played from the
// list, as a cue's program and as a clip; left by a quit and a crash.
TEST_F(RelaunchLayering, ASnapChaseWhoseStepWasEditedAwayShowsTheStepItComesRoundTo) {
    const auto step = [](const char* name, int dimmer) { return rawStep(name, 0, 900, {{"dimmer", std::uint8_t(dimmer)}, {"red", 255}}); };
    SceneConfig four = parProgram("four", {step("a", 255), step("b", 235), step("c", 215), step("d", 195)}, 2);
    four.loop = true;
    enum class Player { list, cue, clip };
    struct Case {
        const char* name;
        Player player;
        bool quit;
        std::vector<std::size_t> kept;  // the steps left
        int dimmerAfter, dimmerNext;    // at the step its index comes round to, and the one after
    };
    const std::vector<Case> cases{
        {"from the list, quit, the second step removed", Player::list, true, {0, 2, 3}, 255, 215},
        {"from the list, crash, the second step removed", Player::list, false, {0, 2, 3}, 255, 215},
        {"a cue's program, crash, the second step removed", Player::cue, false, {0, 2, 3}, 255, 215},
        {"a clip, quit, the last two steps removed", Player::clip, true, {0, 1}, 235, 255},
        {"a clip, crash, the last two steps removed", Player::clip, false, {0, 1}, 235, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        addProgram(four);
        SceneConfigPlaybackCoordinator* program = nullptr;
        if (c.player == Player::clip) {
            clipOf("four", {"par-a", "par-b"});
            if (HasFatalFailure())
                return;
            state->showRunner().play();
            run(0.1);
            ASSERT_EQ(state->showRunner().layersByClip().size(), 1u);
            program = state->showRunner().layersByClip().begin()->second.coordinator;
        } else if (c.player == Player::cue) {
            playAsTheListsOnlyCue("four");
            if (HasFatalFailure())
                return;
            program = &state->sceneConfigPlayback();
        } else {
            ASSERT_TRUE(state->activateSceneConfig("four"));
            program = &state->sceneConfigPlayback();
        }
        ASSERT_TRUE(testing::waitUntil([&] {
            run(0.05);
            return program->currentStepIndex() == 3;
        }));
        run(0.3);  // 0.7 s of the last step left
        ASSERT_EQ(wire()[0], 195);
        if (c.quit)
            state->saveDMXStateForTermination();
        endRun();
        SceneConfig edited = four;
        edited.steps.clear();
        for (const std::size_t kept : c.kept)
            edited.steps.push_back(four.steps[kept]);
        addProgram(edited);
        launch();
        if (HasFatalFailure())
            return;
        run(0.1);
        EXPECT_EQ(wire()[0], c.dimmerAfter) << "the step it came round to is not on stage";
        EXPECT_EQ(wire()[7], c.dimmerAfter);
        run(0.3);
        EXPECT_EQ(wire()[0], c.dimmerAfter);
        run(0.5);
        EXPECT_EQ(wire()[0], c.dimmerNext) << "the next step did not follow when the step's time was up";
        if (c.player == Player::clip) {
            state->showRunner().stop();
            clearTimeline();
        } else {
            stop();
        }
        run(0.5);
    }
}

// A chase of steps without fades left inside a step's hold, that step edited while the
// application was down (its level changed, or a step before it removed so that its index comes
// round to another): played, the step as it stands is on stage from the relaunch on; paused,
// the look stays as the pause left it and ▶ puts the step as it stands on stage at once, the next
// one following when the step's time is up.
TEST_F(RelaunchLayering, AHeldStepEditedWhileDownShowsAsItStandsPlayedOrAfterResume) {
    const auto step = [](const char* name, int dimmer) { return rawStep(name, 0, 900, {{"dimmer", std::uint8_t(dimmer)}, {"red", 255}}); };
    SceneConfig four = parProgram("four", {step("a", 255), step("b", 235), step("c", 215), step("d", 195)}, 2);
    four.loop = true;
    const auto relevel = [](SceneConfig& c) { c.steps[3].values["pars"].channels["dimmer"] = 100; };
    const auto dropSecond = [](SceneConfig& c) { c.steps.erase(c.steps.begin() + 1); };
    struct Case {
        const char* name;
        bool byCue;
        bool paused;
        std::function<void(SceneConfig&)> edit;
        int dimmerAfter, dimmerNext;  // the step as it stands, and the one after it
    };
    const std::vector<Case> cases{
        {"played, its level changed", false, false, relevel, 100, 255},
        {"a cue's program played, its level changed", true, false, relevel, 100, 255},
        {"paused, its level changed", false, true, relevel, 100, 255},
        {"a cue's program paused, its level changed", true, true, relevel, 100, 255},
        {"paused, a step before it removed", false, true, dropSecond, 255, 215},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        addProgram(four);
        if (c.byCue) {
            playAsTheListsOnlyCue("four");
            if (HasFatalFailure())
                return;
        } else {
            ASSERT_TRUE(state->activateSceneConfig("four"));
        }
        auto* program = &state->sceneConfigPlayback();
        ASSERT_TRUE(testing::waitUntil([&] {
            run(0.05);
            return program->currentStepIndex() == 3;
        }));
        run(0.3);  // 0.6 s of the step's hold left
        if (c.paused) {
            state->setProgramPaused(true);
            run(0.2);
        }
        ASSERT_EQ(wire()[0], 195);
        state->saveDMXStateForTermination();
        endRun();
        SceneConfig edited = four;
        c.edit(edited);
        addProgram(edited);
        launch();
        if (HasFatalFailure())
            return;
        program = &state->sceneConfigPlayback();
        run(0.1);
        if (c.paused) {
            ASSERT_TRUE(program->isPaused());
            EXPECT_EQ(wire()[0], 195) << "the pause's look did not stay";
            run(0.5);
            EXPECT_EQ(wire()[0], 195) << "the pause's look did not stay";
            state->setProgramPaused(false);
            run(0.1);
        }
        EXPECT_EQ(wire()[0], c.dimmerAfter) << "the step as it stands is not on stage";
        EXPECT_EQ(wire()[7], c.dimmerAfter);
        run(0.3);
        EXPECT_EQ(wire()[0], c.dimmerAfter);
        run(0.5);
        EXPECT_EQ(wire()[0], c.dimmerNext) << "the next step did not follow when the step's time was up";
        stop();
        run(0.5);
    }
}

// A program come back paused in its step's hold, ▶ pressed while a colour fades in by hand on
// one of its pars (begun before the quit, or after the relaunch): the step goes on stage, and
// the hand's fade goes on its own course to its end rather than jumping there.
TEST_F(RelaunchLayering, ResumeAfterARelaunchLeavesAFadeByHandOnItsCourse) {
    SceneConfig four = parProgram("four", {rawStep("a", 0, 4000, {{"dimmer", 255}, {"red", 255}}),
                                           rawStep("b", 0, 4000, {{"dimmer", 200}, {"red", 255}})},
                                  2);
    four.loop = true;
    for (const bool beforeTheQuit : {true, false}) {
        SCOPED_TRACE(beforeTheQuit ? "begun before the quit" : "begun after the relaunch");
        firstLaunch();
        addProgram(four);
        ASSERT_TRUE(state->activateSceneConfig("four"));
        run(0.5);
        state->setProgramPaused(true);
        const PatchedFixture* parB = nullptr;
        const auto handFade = [&] {
            parB = nullptr;
            for (const auto& f : state->fixtures())
                if (f->id() == "par-b")
                    parB = f.get();
            ASSERT_NE(parB, nullptr);
            engine().beginTransition(4.0);
            state->dmxStateManager().setFixtureColor(*parB, {0, 255, 0}, state->fixtureManager().profiles().at(testing::kPar), 1.0f);
        };
        if (beforeTheQuit) {
            handFade();
            run(0.5);
        }
        relaunchAfter(Ending::quit, 1.0);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(state->sceneConfigPlayback().isPaused());
        if (!beforeTheQuit) {
            handFade();
            if (HasFatalFailure())
                return;
        }
        run(1.0);
        const int green = wire()[9];
        ASSERT_GT(green, 20);
        ASSERT_LT(green, 200);
        state->setProgramPaused(false);
        run(0.1);
        EXPECT_LT(wire()[9], green + 20) << "the hand's fade jumped at ▶";
        EXPECT_EQ(wire()[0], 255) << "the step is on stage";
        run(1.0);
        EXPECT_GT(wire()[9], green + 30) << "the hand's fade stopped";
        EXPECT_LT(wire()[9], 250);
        stop();
        run(0.5);
    }
}

// A program's slots bound elsewhere while the application was down: the fixture they played
// and play no more rests from the relaunch on, as a binding changed while it plays leaves it;
// the one they play follows the steps. Played or paused at the quit, left by a quit or a crash.
TEST_F(RelaunchLayering, AFixtureItsSlotsNoLongerPlayRestsAfterARelaunch) {
    const SceneConfig chase = parProgram("four", {rawStep("a", 0, 900, {{"dimmer", 255}, {"red", 255}}),
                                           rawStep("b", 0, 900, {{"dimmer", 200}, {"red", 255}})},
                                  2);
    struct Case {
        const char* name;
        bool paused;
        Ending ending;
        const char* id;  // a program of its own: the binding edited stays in the show
    };
    for (const Case& c : {Case{"played, quit", false, Ending::quit, "four-1"}, Case{"played, crash", false, Ending::crash, "four-2"},
                          Case{"paused, quit", true, Ending::quit, "four-3"}}) {
        SCOPED_TRACE(c.name);
        SceneConfig four = chase;
        four.id = four.name = c.id;
        four.loop = true;
        firstLaunch();
        addProgram(four);
        ASSERT_TRUE(state->activateSceneConfig(c.id));
        run(0.5);
        if (c.paused)
            state->setProgramPaused(true);
        run(0.2);
        ASSERT_EQ(wire()[0], 255);
        ASSERT_EQ(wire()[7], 255);
        relaunchAfter(c.ending, 1.0, [&] {
            bool saved = false;
            programs->saveBinding(SceneBinding{c.id, {{"pars", {"par-b"}}}, 0}, [&](std::optional<std::string> error) {
                EXPECT_EQ(error, std::nullopt);
                saved = true;
            });
            ASSERT_TRUE(testing::waitUntil([&] {
                const SceneBinding* listed = saved ? programs->binding(c.id) : nullptr;
                return listed && listed->slotBindings.at("pars") == std::vector<std::string>{"par-b"};
            }));
        });
        if (HasFatalFailure())
            return;
        run(0.1);
        EXPECT_EQ(wire()[0], 0) << "par-a, which the slots play no more, stays lit";
        EXPECT_EQ(wire()[1], 0);
        if (c.paused) {
            EXPECT_EQ(wire()[7], 255) << "the pause's look";
            state->setProgramPaused(false);
        }
        run(1.0);
        EXPECT_EQ(wire()[7], 200) << "par-b follows the steps";
        EXPECT_EQ(wire()[0], 0);
        stop();
        run(0.5);
        EXPECT_EQ(wire()[0], 0);
        EXPECT_EQ(wire()[7], 0) << "Stop takes what the program lit";
    }
}

// A colour set by hand on one par while a chase whose fades outlast its holds runs: the par
// approaches it on the course each step's fade gives it. Killed anywhere, the first frame after
// the relaunch is where the wire stood, the hand par included, and it goes on approaching.
TEST_F(RelaunchLayering, AColourSetByHandOverAFadingChaseComesBackWhereItStood) {
    const auto step = [](const char* name, int dimmer, int red, int green, int blue) {
        return rawStep(name, 3000, 1000, {{"dimmer", std::uint8_t(dimmer)}, {"red", std::uint8_t(red)},
                                          {"green", std::uint8_t(green)}, {"blue", std::uint8_t(blue)}});
    };
    SceneConfig five = parProgram("five", {step("a", 255, 255, 0, 0), step("b", 255, 0, 255, 0), step("c", 200, 255, 255, 0),
                                           step("d", 120, 255, 0, 255), step("e", 120, 0, 255, 255)},
                                  2);
    five.loop = true;
    enum class Player { list, cue };
    struct Case {
        const char* name;
        double killedAt;
        Player player = Player::list;
    };
    const std::vector<Case> cases{
        {"just after the loop came round", 5.2},
        {"before the loop came round", 4.4},
        {"later", 6.3},
        {"a cue's program, just after the loop came round", 5.2, Player::cue},
        {"a cue's program, later", 6.3, Player::cue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        addProgram(five);
        if (c.player == Player::cue) {
            playAsTheListsOnlyCue("five");
            if (HasFatalFailure())
                return;
        } else {
            ASSERT_TRUE(state->activateSceneConfig("five"));
        }
        run(1.0);
        const PatchedFixture* parB = nullptr;
        for (const auto& f : state->fixtures())
            if (f->id() == "par-b")
                parB = f.get();
        ASSERT_NE(parB, nullptr);
        state->dmxStateManager().setFixtureColor(*parB, {0, 0, 255}, state->fixtureManager().profiles().at(testing::kPar), 1.0f);
        run(c.killedAt - 1.0);
        const auto before = wire();
        ASSERT_LT(before[10], 250) << "par B is still on its way";
        launch();
        if (HasFatalFailure())
            return;
        const auto first = wire();
        ASSERT_EQ(first.size(), before.size());
        for (std::size_t channel = 0; channel < first.size(); ++channel)
            EXPECT_NEAR(first[channel], before[channel], 3) << "channel " << channel + 1;
        // Still on its way, and still going there.
        run(1.0);
        const auto later = wire();
        EXPECT_GT(later[10], first[10]);
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("five"));
        stop();
        run(0.5);
    }
}

}  // namespace relaunch_layering_wire_test
}  // namespace velumbra
