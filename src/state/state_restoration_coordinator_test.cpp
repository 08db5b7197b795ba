/*
 * Checks which look ends up on the engine when a copy saved on this computer, a show's first live
 * state and later live-state updates compete. Most tests put a saved look or switches into the
 * defaults first and then build the state, because restoring starts while the state is built. They
 * then publish documents as an initial or a received live state, let events settle, and compare
 * the global colour, which differs between the competing copies. Two tests look at channels
 * instead, where per-fixture colours show, and the last one runs the real live-state handler on a
 * document file.
 */
#include "state/state_restoration_coordinator.h"

#include "cloud/model/live_state_coding.h"
#include "dmx/engine/dmx_state_storage.h"
#include "platform/environment.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/timeline/show_runner.h"
#include "show/timeline/show_timeline_store.h"
#include "state/testing/rig_fixture.h"

namespace velumbra {
namespace {

using testing::RigFixture;

// Each look built by savedState carries this time, so cloud times are written as offsets from it.
// Doubles of this size are about 0.0000001 apart, so even an offset of 0.05 s is kept.
constexpr double kLocalSavedAt = 8.0e8;  // seconds since 2001

// The intensity of 0.5 differs from the 0.75 of liveDocument, so a test can tell from the level as
// well as the colour which copy was applied. The time is set by hand to keep comparisons
// independent of the clock.
PersistedDMXState savedState(RGBColor color, std::optional<std::vector<FixtureColorSnapshot>> fixtureColors = std::nullopt) {
    PersistedDMXState saved(color, 0.5f, false, std::nullopt, std::move(fixtureColors), std::nullopt);
    saved.savedAt = kLocalSavedAt;
    return saved;
}

// Builds the document of a live state written by the device "phone". It is turned into Json
// because the handler is fed documents, so each test also passes through decoding. Without
// `updatedAt` the document has no time to compare.
Json liveDocument(RGBColor color, std::optional<double> updatedAt, bool blackout = false) {
    FirestoreLiveState state(color.r, color.g, color.b, 0.75f, blackout, updatedAt, std::nullopt, std::string("phone"),
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    return Json(state);
}

// Both accessors go through `state` on each call instead of keeping a reference, since some tests
// destroy and rebuild the state in a loop and a kept reference would dangle.
struct Restoration : RigFixture {
    StateRestorationCoordinator& coordinator() { return state->stateRestorationCoordinator(); }
    RGBColor global() { return state->dmxStateManager().globalColor(); }
};

// The saved look comes back while the state is being built: the checks follow makeState directly,
// with no settling between. So the saved look, the switches and the selected show must all be in
// place before it.
TEST_F(Restoration, LocalRestoreAtLaunch) {
    struct Case {
        const char* name;
        bool testInstance, autoRestore, showSelected, restored;
    };
    // Each row after the first changes one switch from "plain", so a look that stays away is due
    // to that switch alone.
    for (const Case& c : {Case{"plain", false, true, false, true}, Case{"test instance", true, true, false, false},
                          Case{"auto-restore off", false, false, false, false},
                          Case{"show selected", false, true, true, false}}) {
        SCOPED_TRACE(c.name);
        DMXStateStorage::save(*defaults, savedState({10, 20, 30}));
        DMXStateStorage::setAutoRestoreEnabled(*defaults, c.autoRestore);
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_TEST_INSTANCE"),
                                         c.testInstance ? std::optional<QString>(QStringLiteral("auto")) : std::nullopt);
        shows->publish(c.showSelected ? std::optional<CurrentShow>(CurrentShow{"show-1", "Show", std::nullopt})
                                      : std::nullopt);
        state.reset();
        makeState();
        // Comparing the equality with the expected flag checks both directions: a row that expects
        // no restore fails if the colour does appear.
        EXPECT_EQ(global() == RGBColor(10, 20, 30), c.restored);
        EXPECT_EQ(coordinator().localStateTimestamp().has_value(), c.restored);
    }
    // The override is set through a static call and not held by the fixture, so it is cleared here
    // to keep it from later tests.
    EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_TEST_INSTANCE"), std::nullopt);
}

// On a tie the cloud wins, and a cloud state without a time loses to the saved look. With the
// saved look at 800000000, a cloud state at 799999999 leaves 10, 20, 30 on stage, while one at
// 800000000 replaces it with 200, 0, 0.
TEST_F(Restoration, InitialCloudStateAgainstTheLocalSnapshot) {
    struct Case {
        const char* name;
        std::optional<double> cloudAt;
        bool applied;
    };
    for (const Case& c : {Case{"local newer", kLocalSavedAt - 1, false}, Case{"equal", kLocalSavedAt, true},
                          Case{"cloud newer", kLocalSavedAt + 1, true}, Case{"no time stamp", std::nullopt, false}}) {
        SCOPED_TRACE(c.name);
        DMXStateStorage::save(*defaults, savedState({10, 20, 30}));
        state.reset();
        // Cleared after the old state is gone and before the new one is built, so the pushes
        // counted below belong to this row only.
        sink->pushes.clear();
        makeState();
        liveStates->publishInitial(liveDocument({200, 0, 0}, c.cloudAt));
        settle();
        scheduler->advance(1.0);  // the coalesced push
        settle();
        EXPECT_TRUE(coordinator().cloudStateRestored());
        EXPECT_EQ(global() == RGBColor(200, 0, 0), c.applied);
        // A newer local snapshot is pushed to the cloud instead.
        EXPECT_EQ(!sink->pushes.empty(), !c.applied);
        if (!c.applied) {
            EXPECT_EQ(sink->pushes.back().globalColor(), RGBColor(10, 20, 30));
        }
        // Later engine-start or fallback restorations do nothing.
        coordinator().restoreFixturesOnEngineReady();
        // The flag stays false because the first cloud state has already settled the look,
        // whichever copy won, and the engine's start then has nothing left to restore.
        EXPECT_FALSE(coordinator().didRunInitialFixtureRestore());
    }
}

// A show's first live state against the look saved here: the newer copy wins, and the saved
// one counts only for the show it was taken in (or, saved without a show, for the first show
// followed after launch). A dark saved look is dark before its channels come back.
TEST_F(Restoration, TheNewestCopyOfTheFollowedShowsLookWins) {
    struct Case {
        const char* name;
        std::optional<std::string> savedIn;
        double cloudAt;
        bool blackout;
        bool local;
    };
    // `local` says whether the saved copy should win. The third row is saved a second after the
    // cloud state and still loses, because it belongs to show-2. In the last row the cloud state
    // is not blacked out, so a dark stage can only come from the saved copy.
    for (const Case& c : {Case{"this show's, newer", "show-1", kLocalSavedAt - 1, false, true},
                          Case{"this show's, older", "show-1", kLocalSavedAt + 1, false, false},
                          Case{"another show's, newer", "show-2", kLocalSavedAt - 1, false, false},
                          Case{"saved without a show, newer", std::nullopt, kLocalSavedAt - 1, false, true},
                          Case{"this show's, newer, blacked out", "show-1", kLocalSavedAt - 1, true, true}}) {
        SCOPED_TRACE(c.name);
        PersistedDMXState saved = savedState({10, 20, 30});
        saved.showId = c.savedIn;
        saved.isBlackout = c.blackout;
        DMXStateStorage::save(*defaults, saved);
        shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        // A fresh state for each row makes show-1 the first show followed after launch again. The
        // row saved without a show depends on that.
        state.reset();
        makeState();
        state->switchToShow("show-1", "user");
        liveStates->publishInitial(liveDocument({200, 0, 0}, c.cloudAt));
        settle();
        EXPECT_TRUE(coordinator().isLookRestored());
        EXPECT_EQ(global(), c.local ? RGBColor(10, 20, 30) : RGBColor(200, 0, 0));
        // Colour and level are checked together to show that the whole look comes from one copy
        // and is not mixed from both.
        EXPECT_FLOAT_EQ(state->dmxStateManager().globalIntensity(), c.local ? 0.5f : 0.75f);
        EXPECT_EQ(state->dmxStateManager().isBlackout(), c.blackout);
    }
}

// This computer's push of the live state can land just after the copy kept here of a later
// owner change (a pause, a Stop): the copy kept here is the newer one then. A push landing long
// after, naming the same owner, or from another computer is the newer one as before.
TEST_F(Restoration, APushOfThisComputersThatLandsAfterAnOwnerChangeKeptHereIsOlder) {
    struct Case {
        const char* name;
        double cloudAfter;
        bool cloudPaused;
        const char* writer;
        bool local;
    };
    // All four documents are later than the saved look, so by time alone the cloud would win each
    // row. Only the first keeps the saved look: written by this computer, 0.05 s later, and
    // playing where the kept owner is paused. Each other row changes one of these three
    // conditions.
    for (const Case& c : {Case{"playing, landed just after the pause was kept", 0.05, false, "this-mac", true},
                          Case{"playing, landed long after", 30.0, false, "this-mac", false},
                          Case{"paused as kept, landed just after", 0.05, true, "this-mac", false},
                          Case{"playing, from another computer", 0.05, false, "phone", false}}) {
        SCOPED_TRACE(c.name);
        // Gives this computer its identifier, against which the writer named in the document is
        // compared.
        sink->device = "this-mac";
        PersistedDMXState saved = savedState({10, 20, 30});
        saved.showId = "show-1";
        LookOwner owner;
        owner.programId = "chase";
        owner.stepIndex = 1;
        owner.paused = true;
        saved.owner = owner;
        DMXStateStorage::save(*defaults, saved);
        shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        state.reset();
        makeState();
        std::optional<LookOwner> restored;
        // The state's own handler is put aside so the test can catch the owner, and is put back at
        // the end of the row, because the replacement writes to `restored`, which lives only that
        // long.
        const auto given = state->stateRestorationCoordinator().onLookOwner;
        state->stateRestorationCoordinator().onLookOwner = [&](std::optional<LookOwner> o) { restored = o; };
        state->switchToShow("show-1", "user");
        FirestoreLiveState live(200, 0, 0, 0.75f, false, kLocalSavedAt + c.cloudAfter, std::nullopt, std::string(c.writer),
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                FirestoreSceneConfigState(std::string("chase"), std::string("chase"), 2, 3, true, c.cloudPaused));
        liveStates->publishInitial(Json(live));
        settle();
        EXPECT_TRUE(coordinator().isLookRestored());
        EXPECT_EQ(global(), c.local ? RGBColor(10, 20, 30) : RGBColor(200, 0, 0));
        if (c.local) {
            ASSERT_TRUE(restored && restored->programId);
            EXPECT_TRUE(restored->paused);
            // The step and the pause must come from the owner kept with the look, not from the
            // program state in the document.
            EXPECT_EQ(restored->stepIndex, 1);
        }
        state->stateRestorationCoordinator().onLookOwner = given;
    }
}

// One state runs through the whole sequence, so each step depends on the time applied last: 100 at
// first, then 200.
TEST_F(Restoration, RemoteUpdatesStaleOrWhileLocalPlaybackOwnsTheLights) {
    patch("par-a", 1);
    makeState();
    liveStates->publishInitial(liveDocument({1, 1, 1}, 100));
    settle();
    ASSERT_EQ(global(), RGBColor(1, 1, 1));

    liveStates->publishReceived(liveDocument({2, 2, 2}, 100));  // equal time: stale
    settle();
    EXPECT_EQ(global(), RGBColor(1, 1, 1));

    // Suppressed while a program plays, the timeline plays or a step is previewed; an ignored
    // update is not remembered, so an older one after it still applies.
    addProgram(testing::parProgram("p", {testing::rawStep("s", 0, 1000, {{"dimmer", 255}})}));
    ASSERT_TRUE(state->activateSceneConfig("p"));
    liveStates->publishReceived(liveDocument({3, 3, 3}, 300));
    settle();
    EXPECT_EQ(global(), RGBColor(1, 1, 1));
    state->sceneConfigPlayback().deactivate();

    state->setPreviewingSceneStep(true);
    liveStates->publishReceived(liveDocument({4, 4, 4}, 300));
    settle();
    EXPECT_EQ(global(), RGBColor(1, 1, 1));
    state->setPreviewingSceneStep(false);

    bool appliedFlagSeen = false;
    // The flag is up only while a remote state is being applied, so it has to be read from inside
    // a change signal. After settling it is already down again.
    QObject::connect(&state->dmxStateManager(), &DMXStateManager::globalColorChanged, [&] {
        appliedFlagSeen = coordinator().isApplyingRemoteState();
    });
    // 200 is later than the applied 100 but earlier than the two updates ignored at 300. Had
    // either of those been remembered, this one would count as stale.
    liveStates->publishReceived(liveDocument({5, 5, 5}, 200));
    settle();
    EXPECT_EQ(global(), RGBColor(5, 5, 5));
    EXPECT_TRUE(appliedFlagSeen);
    EXPECT_FALSE(coordinator().isApplyingRemoteState());
    EXPECT_EQ(coordinator().lastAppliedLiveStateAt(), std::optional<double>(200));

    // A document that does not decode changes nothing.
    Json broken = liveDocument({6, 6, 6}, 400);
    // 300 is beyond the range of a colour component, so decoding fails. The time of 400 is newer
    // than the applied 200, which rules out staleness as the reason nothing changes.
    broken["globalColorR"] = 300;
    liveStates->publishReceived(broken);
    settle();
    EXPECT_EQ(global(), RGBColor(5, 5, 5));
}

TEST_F(Restoration, RemoteUpdatesWaitWhileTheTimelinePlays) {
    patch("par-a", 1);
    shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
    makeState();
    addProgram(testing::parProgram("p", {testing::rawStep("s", 0, 1000, {{"dimmer", 255}})}));
    auto& timeline = state->showTimelineStore();
    // The store has to finish loading before a timeline is written to it, and the write has to
    // finish before playback starts.
    ASSERT_TRUE(::velumbra::testing::waitUntil([&] { return timeline.hasLoaded(); }));
    TimelineTrack track{QUuid::createUuid(), "Pars", {"par-a"}, {}, false};
    track.clips.push_back(TimelineClip(QUuid::createUuid(), std::string("p"), 0, 10000, 0, 0, "#FF0000"));
    bool written = false;
    timeline.persist(ShowTimeline(1, {track}, 60000, std::nullopt, 250), [&] { written = true; });
    ASSERT_TRUE(::velumbra::testing::waitUntil([&] { return written; }));

    state->showRunner().play();
    scheduler->advance(0.1);
    // Makes sure the clip is really playing; otherwise the update below would not be tested
    // against a timeline that owns the lights.
    ASSERT_FALSE(state->showRunner().layersByClip().empty());
    liveStates->publishReceived(liveDocument({3, 3, 3}, 100));
    settle();
    EXPECT_NE(global(), RGBColor(3, 3, 3));

    state->showRunner().stop();
    // The same document with the same time applies once the timeline has stopped, which shows that
    // the ignored one left no mark.
    liveStates->publishReceived(liveDocument({3, 3, 3}, 100));
    settle();
    EXPECT_EQ(global(), RGBColor(3, 3, 3));
}

// An equal time is not enough here, unlike against the saved look: a received state at 500 beats
// initial ones at both 400 and 500. The initial state still counts as restored, so nothing goes on
// waiting for it.
TEST_F(Restoration, AnInitialStateOlderThanAnAppliedRemoteOneIsNotApplied) {
    makeState();
    liveStates->publishReceived(liveDocument({7, 7, 7}, 500));
    settle();
    ASSERT_EQ(global(), RGBColor(7, 7, 7));
    for (double at : {400.0, 500.0}) {
        liveStates->publishInitial(liveDocument({8, 8, 8}, at));
        settle();
        EXPECT_EQ(global(), RGBColor(7, 7, 7)) << at;
        EXPECT_TRUE(coordinator().cloudStateRestored());
    }
    EXPECT_EQ(coordinator().lastAppliedLiveStateAt(), std::optional<double>(500));
}

TEST_F(Restoration, AutoRestoreOffMarksTheInitialStateButStillAppliesRemoteUpdates) {
    DMXStateStorage::setAutoRestoreEnabled(*defaults, false);
    makeState();
    liveStates->publishInitial(liveDocument({9, 9, 9}, 100));
    settle();
    EXPECT_TRUE(coordinator().cloudStateRestored());
    EXPECT_NE(global(), RGBColor(9, 9, 9));
    // 50 is earlier than the initial state's 100 and still applies: an initial state that was only
    // marked, not applied, does not set the time later updates must beat.
    liveStates->publishReceived(liveDocument({9, 9, 9}, 50));
    settle();
    EXPECT_EQ(global(), RGBColor(9, 9, 9));
}

TEST_F(Restoration, EngineStartPutsTheSavedPerFixtureColoursOnTheWire) {
    patch("par-a", 1);
    patch("par-b", 8);
    // par-a is listed twice, black and then red, to show which entry wins; par-b is not listed and
    // has to fall back to the master colour.
    DMXStateStorage::save(*defaults, savedState({0, 0, 255}, std::vector<FixtureColorSnapshot>{
                                                                 {"par-a", 0, 0, 0}, {"par-a", 255, 0, 0}}));
    makeState();
    addSacnReceiver();
    coordinator().restoreFixturesOnEngineReady();
    EXPECT_TRUE(coordinator().didRunInitialFixtureRestore());
    const auto wire = onWire(14);
    // par-a: its own colour (the later snapshot wins); par-b: the saved master colour; both at
    // the saved intensity of 0.5, the master's level, which scales the dimmer on the way out
    // (the colour comes back as saved, the dimmer's channel at full).
    EXPECT_FLOAT_EQ(state->dmxStateManager().masterIntensity(), 0.5f);
    EXPECT_EQ(channel(1), 255);
    // The wire is indexed from 0, so wire[0] is channel 1, par-a's dimmer: 255 at a level of 0.5
    // is 127.5 and leaves as 127. Likewise wire[10] is channel 11, the blue of par-b, which starts
    // at channel 8.
    EXPECT_EQ(wire[0], 127);
    EXPECT_EQ(wire[1], 255);
    EXPECT_EQ(wire[3], 0);
    EXPECT_EQ(wire[8], 0);
    EXPECT_GT(wire[10], 0);
    // A second engine-ready call does nothing.
    state->dmxStateManager().dmxEngine().setChannel(2, 0, 0);
    coordinator().restoreFixturesOnEngineReady();
    EXPECT_EQ(channel(2), 0);
}

TEST_F(Restoration, EngineReadyDuringTheShowsFirstSyncDefersToTheFallback) {
    patch("par-a", 1);
    // The master colour is black, so the 255 expected on channel 3 can only come from par-a's own
    // green. The look is saved without a show, and counts for show-1 as the first show followed.
    DMXStateStorage::save(*defaults, savedState({0, 0, 0}, std::vector<FixtureColorSnapshot>{{"par-a", 0, 255, 0}}));
    shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
    makeState();
    state->switchToShow("show-1", "user");
    coordinator().restoreFixturesOnEngineReady();
    EXPECT_FALSE(coordinator().didRunInitialFixtureRestore());
    EXPECT_EQ(channel(3), 0);
    // The first sync completes without a live state: the fallback restores once.
    ASSERT_TRUE(::velumbra::testing::waitUntil([&] { return !state->isSwitchingShow(); }));
    EXPECT_TRUE(coordinator().didRunInitialFixtureRestore());
    EXPECT_EQ(channel(3), 255);
}

}  // namespace
}  // namespace velumbra

namespace velumbra {
namespace {

// The real live-state handler on the document file: another device's write puts its look on
// the engine; this device's own write does not come back.
TEST_F(Restoration, AnotherDevicesLiveStateReachesTheEngineThroughTheDocumentFile) {
    // Must be replaced before makeState, so that the state is built on the real handler.
    liveStates = std::make_shared<LiveStateSyncHandler>(database);
    patch("par-a", 1);
    makeState();
    liveStates->startListening("show-1", "this-device");
    // A second handler on the same file plays the other device. The two pushes use different
    // colours, so the one that arrives can be told apart.
    LiveStateSyncHandler tablet(testing::openDocumentFile(documentFile, 10));
    const auto push = [](LiveStateSyncHandler& handler, RGBColor color, const std::string& device) {
        FirestoreLiveState pushed(color.r, color.g, color.b, 1.0f, false, std::nullopt, std::string("user"), device,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        bool done = false;
        handler.pushLiveState(pushed, "show-1", [&] { done = true; });
        // Waiting for each write keeps the pushes in order and keeps `done` alive until the
        // callback has set it.
        ASSERT_TRUE(testing::waitUntil([&] { return done; }, std::chrono::seconds(10)));
    };
    push(*liveStates, RGBColor{9, 9, 9}, "this-device");
    settle();
    EXPECT_NE(global(), RGBColor(9, 9, 9));
    push(tablet, RGBColor{200, 10, 30}, "tablet");
    // The change arrives through the file at no fixed moment, so events are settled again on each
    // poll until the colour shows or ten seconds pass.
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            settle();
            return global() == RGBColor(200, 10, 30);
        },
        std::chrono::seconds(10)));
}

}  // namespace
}  // namespace velumbra
