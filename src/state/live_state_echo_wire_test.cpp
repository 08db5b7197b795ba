// The show's live state written by another device is that device's: a collaborator that takes
// it (a crossfade with it) pushes nothing of it back, neither when the fade lands nor at quit,
// until its own operator changes the look. The device that wrote a crossfade into it and comes
// back inside it pushes the fade as it goes on here. Over the real application state.

#include "state/testing/relaunch_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace live_state_echo_wire_test {

class LiveStateEcho : public testing::RelaunchFixture {
protected:
    double wallNow() const { return wallClockStart + scheduler->clock().now(); }
    // Par A red, pushed by this computer: the live state the cases change.
    FirestoreLiveState redPushed() {
        sink->device = "this-computer";
        firstLaunch();
        state->setChannel(1, 255, 0);
        state->setChannel(2, 255, 0);
        run(1.0);
        EXPECT_FALSE(sink->pushes.empty());
        return sink->pushes.empty() ? FirestoreLiveState{} : sink->pushes.back();
    }
    // Par A fading from red to blue over `seconds` from `at`.
    static void fadeToBlue(FirestoreLiveState& live, double at, double seconds) {
        for (auto& snapshot : *live.fixtureColors)
            if (snapshot.fixtureId == "par-a" && snapshot.channels) {
                auto blue = *snapshot.channels;
                blue[1] = 0;
                blue[3] = 255;
                snapshot.fadingTo = blue;
                snapshot.fadeKeptAt = at;
                snapshot.fadeEndsAt = at + seconds;
            }
    }
};

TEST_F(LiveStateEcho, AnotherDevicesCrossfadeIsNotPushedBackHereUntilTheOperatorChangesTheLook) {
    for (const bool editWaiting : {false, true}) {
        SCOPED_TRACE(editWaiting ? "an edit's push waiting for its turn" : "nothing waiting");
        FirestoreLiveState theirs = redPushed();
        ASSERT_TRUE(theirs.fixtureColors);
        theirs.updatedByDevice = "the-other";
        theirs.updatedAt = wallNow();
        fadeToBlue(theirs, wallNow(), 2.0);
        if (editWaiting) {
            // An edit here, its push held back by the last one a moment ago.
            state->setChannel(8, 255, 0);
            state->lightingCoordinator().pushCurrentStateToCloud();
            state->lightingCoordinator().pushCurrentStateToCloud();
        }
        const std::size_t before = sink->pushes.size();
        state->stateRestorationCoordinator().handleRemoteLiveState(theirs);
        run(2.0 + SettledLookKeeper::saveInterval + 1.0);
        EXPECT_EQ(onWire(4), (std::vector<int>{255, 0, 0, 255})) << "the fade did not land";
        EXPECT_EQ(sink->pushes.size(), before) << "the landed look was pushed back";
        state->saveDMXStateForTermination();
        EXPECT_EQ(sink->pushes.size(), before) << "the quit pushed the other device's look";
    }
    // The operator's own change is pushed, over the look as it stands.
    FirestoreLiveState theirs = redPushed();
    theirs.updatedByDevice = "the-other";
    theirs.updatedAt = wallNow();
    fadeToBlue(theirs, wallNow(), 1.0);
    state->stateRestorationCoordinator().handleRemoteLiveState(theirs);
    run(2.0);
    const std::size_t before = sink->pushes.size();
    state->setChannel(8, 255, 0);
    run(1.0);
    ASSERT_GT(sink->pushes.size(), before);
    EXPECT_EQ(sink->pushes.back().updatedByDevice, std::optional<std::string>("this-computer"));
}

// Kept here at quit, another device's look is only as new as its live state: a relaunch takes
// that live state again rather than pushing the copy back over it.
TEST_F(LiveStateEcho, AnotherDevicesLookKeptHereIsNotPushedBackAtARelaunch) {
    FirestoreLiveState theirs = redPushed();
    ASSERT_TRUE(theirs.fixtureColors);
    theirs.updatedByDevice = "the-other";
    theirs.updatedAt = wallNow();
    fadeToBlue(theirs, wallNow(), 1.0);
    state->stateRestorationCoordinator().handleRemoteLiveState(theirs);
    run(2.0 + SettledLookKeeper::saveInterval);
    state->saveDMXStateForTermination();
    const auto kept = DMXStateStorage::load(*defaults);
    ASSERT_TRUE(kept);
    ASSERT_GT(kept->savedAt, *theirs.updatedAt);
    EXPECT_EQ(kept->fromLiveStateAt, theirs.updatedAt);
    const std::size_t before = sink->pushes.size();
    launch({}, &theirs);
    run(2.0);
    EXPECT_EQ(onWire(4), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(sink->pushes.size(), before) << "the kept copy of the other device's look was pushed";
}

// Back inside the crossfade this computer wrote: the show hears of it going on from here at
// once, not once it has ended.
TEST_F(LiveStateEcho, ARelaunchInsideItsOwnCrossfadePushesItAsItGoesOn) {
    FirestoreLiveState mine = redPushed();
    ASSERT_TRUE(mine.fixtureColors);
    state->saveDMXStateForTermination();
    const auto kept = DMXStateStorage::load(*defaults);
    ASSERT_TRUE(kept);
    mine.updatedByDevice = sink->device;
    mine.updatedAt = kept->savedAt + 1.0;
    fadeToBlue(mine, *mine.updatedAt, 3.0);
    launch({}, &mine);
    const std::size_t before = sink->pushes.size();
    run(SettledLookKeeper::checkInterval * 2 + 0.1);
    ASSERT_GT(sink->pushes.size(), before) << "nothing pushed while the fade goes on";
    bool fading = false;
    for (const auto& snapshot : *sink->pushes.back().fixtureColors)
        fading = fading || (snapshot.fixtureId == "par-a" && snapshot.fadingTo && snapshot.fadeEndsAt);
    EXPECT_TRUE(fading) << "the push does not carry the fade";
}

// A chase whose step fades outlast its holds never settles; the show's live state still hears
// of it playing, with the fade it is in.
TEST_F(LiveStateEcho, AChaseThatNeverSettlesIsPushedAsItSteps) {
    sink->device = "this-computer";
    firstLaunch();
    SceneConfig chase = testing::parProgram("overlap", {testing::rawStep("red", 2000, 500, {{"dimmer", 255}, {"red", 255}}),
                                                        testing::rawStep("green", 2000, 500, {{"dimmer", 255}, {"green", 255}})},
                                            2);
    chase.loop = true;
    addProgram(chase);
    settle();
    const std::size_t before = sink->pushes.size();
    ASSERT_TRUE(state->activateSceneConfig("overlap"));
    run(6.0);
    ASSERT_TRUE(engine().isFading()) << "the chase settled: not the case under test";
    ASSERT_GT(sink->pushes.size(), before) << "nothing pushed while the chase plays";
    const FirestoreLiveState& last = sink->pushes.back();
    ASSERT_TRUE(last.sceneConfigState);
    EXPECT_EQ(last.sceneConfigState->activeConfigId, std::optional<std::string>("overlap"));
}

}  // namespace live_state_echo_wire_test
}  // namespace velumbra
