// A relaunch while the cloud says nothing: the look kept on this computer for the show followed
// goes out about when the cloud would have given it, not after the whole output hold, and the
// show's live state still replaces it when it comes. Read back by an sACN receiver on loopback
// over the real application state.

#include "show/scenes/cue_list.h"
#include "show/timeline/show_runner.h"
#include "state/testing/relaunch_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace silent_cloud_relaunch_wire_test {

using testing::parProgram;
using testing::rawStep;
using testing::waitUntil;

// The show's first sync does not complete until the test answers for the cloud.
class SilentShowSync final : public ShowSyncService {
public:
    void setCurrentShow(const std::string& showId, const std::string&) override {
        currentShowId_ = showId;
        setPullMissed(false);
        setInitialSyncCompleted(false);
    }
    void answer() {
        setPullMissed(false);
        setInitialSyncCompleted(true);
    }
    // The sync gives up on the cloud and completes with what this computer holds.
    void completeUnreached() {
        setPullMissed(true);
        setInitialSyncCompleted(true);
    }
};

class SilentCloudRelaunch : public testing::RelaunchFixture {
protected:
    // A launch as the running application makes it, with the cloud silent: the output held
    // for the show's look, show-1 followed, then the engine started. The engine is ticked by
    // hand from then on.
    void launchWhileTheCloudIsSilent() {
        endRun();
        silent = std::make_shared<SilentShowSync>();
        adjustServices = [this](AppStateServices& services) { services.sync = silent; };
        makeState();
        state->holdOutputUntilLookRestored(AppState::launchOutputHold);
        state->switchToShow("show-1", "user");
        state->startServices();
        ASSERT_TRUE(waitUntil([&] { return state->dmxStateManager().isEngineRunning(); }));
        engine().stop();
        addSacnReceiver();
        settle();
    }
    // Whether any frame reaches the receiver over `seconds`.
    bool anythingSentWithin(double seconds) {
        while (receiver.receiveNow()) {
        }  // the last run's
        last.clear();
        run(seconds);
        return !last.empty();
    }
    // Par A red, then (kept here at quit) blue: the first reached the show's live state.
    FirestoreLiveState quitOnBlueAfterRedWasPushed() {
        adjustServices = nullptr;
        firstLaunch();
        for (const auto& [address, value] : std::map<int, std::uint8_t>{{1, 255}, {2, 255}})
            state->setChannel(address, value, 0);
        run(1.0);
        EXPECT_FALSE(sink->pushes.empty());
        FirestoreLiveState red = sink->pushes.empty() ? FirestoreLiveState{} : sink->pushes.back();
        state->setChannel(2, 0, 0);
        state->setChannel(4, 255, 0);
        run(1.0);
        state->saveDMXStateForTermination();
        return red;
    }

    std::shared_ptr<SilentShowSync> silent;
};

TEST_F(SilentCloudRelaunch, TheKeptLookOfTheShowGoesOutWhileTheCloudIsSilentAndItsLiveStateStillReplacesIt) {
    FirestoreLiveState red = quitOnBlueAfterRedWasPushed();
    const auto kept = DMXStateStorage::load(*defaults);
    ASSERT_TRUE(kept);
    const std::size_t pushedBefore = sink->pushes.size();

    launchWhileTheCloudIsSilent();
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(anythingSentWithin(AppState::keptLookGrace - 0.5)) << "sent before the cloud had its time";
    run(1.0);
    EXPECT_EQ(onWire(4), (std::vector<int>{255, 0, 0, 255})) << "the look kept for the show";

    // Not the show's restore: nothing keeps or pushes it, and actions still wait for the stage.
    run(SettledLookKeeper::saveInterval + 1.0);
    EXPECT_FALSE(state->stateRestorationCoordinator().isLookRestored());
    EXPECT_TRUE(state->stageOnItsWay());
    EXPECT_EQ(sink->pushes.size(), pushedBefore);
    const auto keptNow = DMXStateStorage::load(*defaults);
    ASSERT_TRUE(keptNow);
    EXPECT_EQ(keptNow->savedAt, kept->savedAt);

    // The cloud answers with a live state newer than the copy kept here: it replaces the look.
    red.updatedAt = kept->savedAt + 60.0;
    state->stateRestorationCoordinator().restoreInitialLiveState(red);
    settle();
    EXPECT_TRUE(state->stateRestorationCoordinator().isLookRestored());
    EXPECT_EQ(onWire(4), (std::vector<int>{255, 255, 0, 0}));
}

// What the launch puts out meanwhile is the kept look of the show followed only: a copy kept
// for another show, or none, leaves the output held until the show's look or the hold's end.
TEST_F(SilentCloudRelaunch, NoOtherShowsLookGoesOutWhileTheCloudIsSilent) {
    struct Case {
        const char* name;
        std::function<void()> keep;
    };
    const std::vector<Case> cases{
        {"another show's look",
         [&] {
             auto other = DMXStateStorage::load(*defaults);
             ASSERT_TRUE(other);
             other->showId = "show-2";
             DMXStateStorage::save(*defaults, *other);
         }},
        {"no look kept", [&] { defaults = UserDefaults::inMemory(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quitOnBlueAfterRedWasPushed();
        c.keep();
        if (HasFatalFailure())
            return;
        launchWhileTheCloudIsSilent();
        if (HasFatalFailure())
            return;
        EXPECT_FALSE(anythingSentWithin(AppState::keptLookGrace + 2.0));
        EXPECT_TRUE(engine().isOutputHeld());
        EXPECT_EQ(channel(4), 0) << "no look put on stage";
    }
}

// Another show followed while the kept look stands in for the first one's, its sync completing
// without reaching the cloud: the switch holds the output as any switch does, and the new show
// has no look back, so a quit leaves the first show's copy as it was and nothing reaches
// either show's live state. When the cloud is reached, the new show's look is what it has.
TEST_F(SilentCloudRelaunch, AnotherShowFollowedMeanwhileHasNoLookToKeepOrPush) {
    struct Case {
        const char* name;
        bool hasLiveState;
        std::vector<int> look;
    };
    for (const Case& c : {Case{"its live state", true, {255, 255, 0, 0}}, Case{"no live state", false, {0, 0, 0, 0}}}) {
        SCOPED_TRACE(c.name);
        const FirestoreLiveState red = quitOnBlueAfterRedWasPushed();
        const auto kept = DMXStateStorage::load(*defaults);
        ASSERT_TRUE(kept);
        const std::size_t pushedBefore = sink->pushes.size();

        launchWhileTheCloudIsSilent();
        if (HasFatalFailure())
            return;
        run(AppState::keptLookGrace + 0.5);
        ASSERT_EQ(onWire(4), (std::vector<int>{255, 0, 0, 255})) << "show-1's kept look stands in";

        shows->publish(CurrentShow{"show-2", "Two", std::nullopt});
        state->switchToShow("show-2", "user");
        silent->completeUnreached();
        settle();
        EXPECT_FALSE(anythingSentWithin(AppState::keptLookGrace - 0.5)) << "no output hold for the switch";
        run(SettledLookKeeper::saveInterval + 1.0);
        EXPECT_FALSE(state->stateRestorationCoordinator().isLookRestored());
        EXPECT_EQ(sink->pushes.size(), pushedBefore) << "pushed a look no show had back";

        state->saveDMXStateForTermination();
        settle();
        const auto keptAtQuit = DMXStateStorage::load(*defaults);
        ASSERT_TRUE(keptAtQuit);
        EXPECT_EQ(keptAtQuit->showId, std::optional<std::string>("show-1"));
        EXPECT_EQ(keptAtQuit->savedAt, kept->savedAt) << "show-1's copy was kept over";
        EXPECT_EQ(sink->pushes.size(), pushedBefore);

        // The cloud is reached: show-2's live state, older than any copy here, is its look.
        if (c.hasLiveState) {
            FirestoreLiveState two = red;
            two.updatedAt = kept->savedAt - 600.0;
            state->stateRestorationCoordinator().restoreInitialLiveState(two);
        }
        silent->answer();
        settle();
        run(AppState::showSwitchOutputHold);
        EXPECT_TRUE(state->stateRestorationCoordinator().isLookRestored());
        EXPECT_EQ(onWire(4), c.look);
        EXPECT_EQ(sink->pushes.size(), pushedBefore) << "the cloud's look pushed back as newer";
        endRun();
        defaults = UserDefaults::inMemory();
    }
}

// Another show picked while a relaunch holds the first one's kept owner, the cloud silent: the
// hold ends for the first show. Once the new show's records are read, its own owner (one this
// computer wrote into its live state) comes back, or none; what the operator pressed during the
// hold acts then, and a later action acts at once rather than waiting for the first show again.
TEST_F(SilentCloudRelaunch, AShowPickedDuringAHeldRelaunchEndsTheHoldForTheShowLeft) {
    struct Case {
        const char* name;
        bool ownerInShowTwo;
    };
    for (const Case& c : {Case{"the new show's own owner", true}, Case{"no owner in the new show", false}}) {
        SCOPED_TRACE(c.name);
        adjustServices = nullptr;
        sink->device = "this-computer";
        firstLaunch();
        // Show-2 plays "two" from the list, pushed into its live state by this computer.
        programs->startSync("show-2", "user");
        addProgram(parProgram("two", {rawStep("s", 0, 0, {{"dimmer", 90}, {"green", 255}})}, 2, true));
        shows->publish(CurrentShow{"show-2", "Two", std::nullopt});
        state->switchToShow("show-2", "user");
        settle();
        ASSERT_TRUE(state->activateSceneConfig("two"));
        run(1.0);
        ASSERT_FALSE(sink->pushes.empty());
        FirestoreLiveState two = sink->pushes.back();
        two.updatedByDevice = sink->device;
        if (!c.ownerInShowTwo)
            two.sceneConfigState.reset();
        // Back in show-1: a cue list stands at its cue, kept here at quit.
        shows->publish(CurrentShow{"show-1", "One", std::nullopt});
        state->switchToShow("show-1", "user");
        settle();
        addProgram(parProgram("wash", {rawStep("s", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 2, true));
        state->saveCueList(std::make_shared<CueList>("list", "Evening", std::vector<Cue>{Cue{"c1", 1, "Wash", "wash", 1, 0, std::nullopt}},
                                                     false, CueListEndBehavior::holdLastScene));
        settle();
        startList();
        run(1.0);
        ASSERT_EQ(state->lookOwner().value_or(LookOwner{}).cueListId, std::optional<std::string>("list"));
        state->saveDMXStateForTermination();
        const auto kept = DMXStateStorage::load(*defaults);
        ASSERT_TRUE(kept);
        FirestoreLiveState one = sink->pushes.back();
        one.updatedByDevice = sink->device;
        one.updatedAt = kept->savedAt + 1.0;

        launchWhileTheCloudIsSilent();
        if (HasFatalFailure())
            return;
        run(AppState::keptLookGrace + 0.5);
        ASSERT_TRUE(state->ownerOnItsWay());
        bool pressedDuringTheHold = false;
        state->whenStageIsBack([&] { pressedDuringTheHold = true; });
        settle();
        ASSERT_FALSE(pressedDuringTheHold);

        // Show-1's live state, read as the switch comes, is published on the same turn.
        liveStates->publishInitial(Json(one));
        shows->publish(CurrentShow{"show-2", "Two", std::nullopt});
        state->switchToShow("show-2", "user");
        settle();
        two.updatedAt = kept->savedAt - 60.0;
        state->stateRestorationCoordinator().restoreInitialLiveState(two);
        silent->answer();
        settle();
        run(AppState::showSwitchOutputHold);
        EXPECT_TRUE(state->stateRestorationCoordinator().isLookRestored());
        EXPECT_TRUE(pressedDuringTheHold) << "the press made during the hold was not acted on";
        EXPECT_FALSE(state->ownerOnItsWay());
        EXPECT_EQ(cues().activeCueListId(), std::nullopt) << "show-1's list stands in show-2";
        if (c.ownerInShowTwo)
            EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("two"));
        else
            EXPECT_EQ(state->lookOwner(), std::nullopt);
        bool later = false;
        state->whenStageIsBack([&] { later = true; });
        settle();
        EXPECT_TRUE(later) << "an action after the switch waits again";
        endRun();
        defaults = UserDefaults::inMemory();
        programs->startSync("show-1", "user");
    }
}

// The operator acts in a show the cloud never answered, nothing kept here for it: once waiting
// for its look is given up, what the action did is the show's look, kept at quit as its own.
TEST_F(SilentCloudRelaunch, AnOperatorsActionInAShowTheCloudNeverAnsweredIsKept) {
    quitOnBlueAfterRedWasPushed();
    launchWhileTheCloudIsSilent();
    if (HasFatalFailure())
        return;
    run(AppState::keptLookGrace + 0.5);
    shows->publish(CurrentShow{"show-2", "Two", std::nullopt});
    state->switchToShow("show-2", "user");
    silent->completeUnreached();
    settle();
    bool acted = false;
    state->whenStageIsBack([&] {
        state->setChannel(1, 180, 0);
        acted = true;
    });
    run(AppState::launchOutputHold + 0.5);
    ASSERT_TRUE(acted);
    EXPECT_TRUE(state->stateRestorationCoordinator().isLookRestored());
    run(SettledLookKeeper::checkInterval * 2);
    state->saveDMXStateForTermination();
    settle();
    const auto keptAtQuit = DMXStateStorage::load(*defaults);
    ASSERT_TRUE(keptAtQuit);
    EXPECT_EQ(keptAtQuit->showId, std::optional<std::string>("show-2")) << "the operator's look was not kept";
}

// The look's owner kept here, deleted by a collaborator while this computer was away: a paused
// program played from the list, a cue's program (its list standing at the cue), a paused clip.
// A relaunch that cannot reach the cloud brings it back from the copies here; once the cloud is
// read, whether its delete arrives before or after, it lets go and the look stays, owned by
// nobody: nothing plays it, a resume plays nothing, the cue list stays at its cue. One still in
// the show stays the owner.
TEST_F(SilentCloudRelaunch, AProgramDeletedElsewhereWhileAwayLetsGoOnceTheCloudIsRead) {
    enum class Owner { list, cue, clip };
    enum class Delete { no, beforeTheCloudIsRead, afterItIsRead };
    struct Case {
        Owner owner;
        Delete deleted;
    };
    std::vector<Case> cases;
    for (const Owner owner : {Owner::list, Owner::cue, Owner::clip})
        for (const Delete deleted : {Delete::beforeTheCloudIsRead, Delete::afterItIsRead, Delete::no})
            cases.push_back({owner, deleted});
    const auto deleteRed = [&] {
        bool done = false;
        programs->deleteConfig("red", [&](std::optional<std::string> error) {
            EXPECT_EQ(error, std::nullopt);
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return done && !programs->config("red");
        }));
        settle();
    };
    const auto playing = [&] {
        return state->sceneConfigPlayback().activeConfigId() == std::optional<std::string>("red")
               || !state->showRunner().layersByClip().empty();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owner == Owner::list ? "from the list" : c.owner == Owner::cue ? "for a cue" : "in a clip")
                     + (c.deleted == Delete::no                     ? ", still in the show"
                        : c.deleted == Delete::beforeTheCloudIsRead ? ", the delete heard before the pull reaches the cloud"
                                                                    : ", the delete heard after the pull reached the cloud"));
        adjustServices = nullptr;
        firstLaunch();
        addProgram(parProgram("red", {rawStep("r", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 2, true));
        switch (c.owner) {
        case Owner::list:
            ASSERT_TRUE(state->activateSceneConfig("red"));
            run(0.5);
            state->sceneConfigPlayback().pause();
            break;
        case Owner::cue:
            state->saveCueList(std::make_shared<CueList>("red-list", "Red", std::vector<Cue>{Cue{"r1", 1, "Red", "red", 1, 0, 0}},
                                                         false, CueListEndBehavior::holdLastScene));
            settle();
            ASSERT_EQ(state->cueLists().size(), 1u);
            cues().activate(state->cueLists().front());
            cues().go();
            break;
        case Owner::clip:
            clipOf("red", {"par-a", "par-b"});
            if (HasFatalFailure())
                return;
            state->showRunner().play();
            run(0.5);
            state->showRunner().pause();
            break;
        }
        run(1.0);
        const std::vector<int> look = onWire(14);
        ASSERT_EQ(look, (std::vector<int>{255, 255, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0}));
        state->saveDMXStateForTermination();

        launchWhileTheCloudIsSilent();
        if (HasFatalFailure())
            return;
        silent->completeUnreached();
        run(AppState::keptOwnerWait + 1.0);
        ASSERT_TRUE(playing()) << "not brought back from the copies here";
        if (c.owner == Owner::cue)
            ASSERT_EQ(cues().activeCueListId(), std::optional<std::string>("red-list"));

        if (c.deleted == Delete::beforeTheCloudIsRead) {
            deleteRed();
            EXPECT_TRUE(playing()) << "let go before the cloud was read";
        }
        silent->answer();
        run(1.0);
        if (c.deleted == Delete::afterItIsRead)
            deleteRed();
        run(1.0);

        if (c.deleted == Delete::no) {
            EXPECT_TRUE(playing());
            EXPECT_TRUE(c.owner == Owner::cue || state->sceneConfigPlayback().isPaused() || state->showRunner().isPaused());
        } else {
            EXPECT_FALSE(playing()) << "the deleted program still plays";
            if (c.owner == Owner::list)
                EXPECT_EQ(state->lookOwner(), std::nullopt);
        }
        if (c.owner == Owner::cue) {
            EXPECT_EQ(cues().activeCueListId(), std::optional<std::string>("red-list")) << "the list stays";
            EXPECT_EQ(cues().currentCueIndex(), 0);
        }
        EXPECT_EQ(onWire(14), look) << "the look stays";
        c.owner == Owner::clip ? state->showRunner().resume() : state->sceneConfigPlayback().resume();
        run(1.0);
        EXPECT_EQ(onWire(14), look);
        if (c.deleted != Delete::no)
            EXPECT_FALSE(playing()) << "a resume played what was deleted";
        state->showRunner().stop();
        cues().deactivate();
        if (c.owner == Owner::clip) {
            ShowTimeline empty = state->showTimelineStore().timeline();
            empty.tracks.clear();
            state->showTimelineStore().persist(empty);
            settle();
        }
        if (c.owner == Owner::cue) {
            state->removeCueList("red-list");
            settle();
        }
    }
}

}  // namespace silent_cloud_relaunch_wire_test
}  // namespace velumbra
