// A quit leaves the nodes on the look last sent: from the termination save to the end of the
// process no other frame goes out, whoever owned the stage, and a cloud that does not answer
// the last push holds the quit only briefly. The real application state with its engine's
// output thread running, read back by an sACN receiver on loopback.

#include "app/app_delegate.h"
#include "show/scenes/cue_list.h"
#include "show/timeline/show_runner.h"
#include "state/testing/relaunch_fixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace velumbra {
namespace quit_leaves_the_look_wire_test {

using testing::parProgram;
using testing::rawStep;
using testing::waitUntil;

// A cloud that takes every push and never answers.
struct SilentLiveStateSink final : LiveStateSink {
    std::optional<std::string> currentShowId() const override { return std::string("show-1"); }
    void pushLiveState(const FirestoreLiveState& state, const std::string&, std::function<void()> done) override {
        pushes.push_back(state);
        unanswered.push_back(std::move(done));
    }
    std::vector<FirestoreLiveState> pushes;
    std::vector<std::function<void()>> unanswered;
};

// A cloud that takes every push at once, and lets `meanwhile` look at the wire as it does.
struct WatchingLiveStateSink final : LiveStateSink {
    std::optional<std::string> currentShowId() const override { return std::string("show-1"); }
    void pushLiveState(const FirestoreLiveState&, const std::string&, std::function<void()> done) override {
        if (meanwhile)
            meanwhile();
        if (done)
            done();
    }
    std::function<void()> meanwhile;
};

class QuitLeavesTheLook : public testing::RelaunchFixture {
protected:
    // Two cues of both pars, the second reached by a 4 s crossfade.
    void twoCues() {
        addProgram(parProgram("blue", {rawStep("s", 0, 0, {{"dimmer", 255}, {"blue", 255}})}, 2, true));
        addProgram(parProgram("red", {rawStep("s", 4000, 0, {{"dimmer", 120}, {"red", 255}})}, 2, true));
        state->saveCueList(std::make_shared<CueList>(
            "list", "Evening",
            std::vector<Cue>{Cue{"c1", 1, "Blue", "blue", 1, 0, std::nullopt}, Cue{"c2", 2, "Red", "red", 1, 0, std::nullopt}},
            false, CueListEndBehavior::holdLastScene));
        settle();
        ASSERT_FALSE(state->cueLists().empty());
    }
    // From here the engine's own output thread sends, as in the running application.
    void startOutputThread() {
        state->startServices();
        ASSERT_TRUE(waitUntil([&] { return state->dmxStateManager().isEngineRunning(); }));
    }
    // Quits as the application does, then ends the process's state; every frame that reached
    // the receiver from the termination save on, and the frame on the wire at the save.
    std::pair<std::vector<std::vector<int>>, std::vector<int>> quit() {
        while (takeArrived()) {
        }
        AppDelegate delegate;
        delegate.appState = state.get();
        delegate.applicationWillTerminate();
        const DMXFrame atQuit = engine().sentFrame(0);
        std::vector<int> look(atQuit.channels().begin(), atQuit.channels().begin() + 14);
        state.reset();
        std::vector<std::vector<int>> after;
        std::uint8_t sequence = lastSequence;
        const std::uint8_t sentLast = backend->lastSequence();
        receiver.receiveUntil(
            [&](const std::vector<std::uint8_t>& packet) {
                if (packet.size() != 126 + 512)
                    return;
                after.emplace_back(packet.begin() + 126, packet.begin() + 126 + 14);
                sequence = packet[SACNPacketizer::kSequenceOffset];
            },
            [&] { return sequence == sentLast; });
        backend->stop();
        backend.reset();
        return {after, look};
    }
};

TEST_F(QuitLeavesTheLook, NoFrameButTheLastLookLeavesBetweenTheQuitAndTheEnd) {
    struct Case {
        const char* name;
        std::function<void()> play;
        bool dark = false;
    };
    const std::vector<Case> cases{
        {"a paused timeline",
         [&] {
             clipOver({"par-a", "par-b"});
             state->showRunner().play();
             run(1.0);
             state->showRunner().pause();
         }},
        {"a playing timeline",
         [&] {
             clipOver({"par-a", "par-b"});
             state->showRunner().play();
             run(1.0);
         }},
        {"a cue list inside a crossfade",
         [&] {
             twoCues();
             startList();
             run(1.0);
             cues().go();
             run(1.8);
         }},
        {"a paused program",
         [&] {
             SceneConfig steps = parProgram("green", {rawStep("a", 0, 300, {{"dimmer", 255}, {"green", 255}}),
                                                      rawStep("b", 0, 300, {{"dimmer", 90}, {"blue", 255}})},
                                            2);
             steps.loop = true;
             addProgram(steps);
             ASSERT_TRUE(state->activateSceneConfig("green"));
             run(1.0);
             state->sceneConfigPlayback().pause();
         }},
        {"a look by hand",
         [&] {
             for (const auto& [address, value] : std::map<int, std::uint8_t>{{1, 200}, {3, 255}, {8, 90}})
                 state->setChannel(address, value, 0);
         }},
        {"a blackout over a program",
         [&] {
             addProgram(parProgram("wash", {rawStep("s", 0, 0, {{"dimmer", 255}, {"blue", 255}})}, 2, true));
             ASSERT_TRUE(state->activateSceneConfig("wash"));
             run(0.5);
             state->lightingCoordinator().toggleBlackout(false);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        c.play();
        if (HasFatalFailure())
            return;
        run(0.5);
        startOutputThread();
        if (HasFatalFailure())
            return;
        const auto [after, look] = quit();
        EXPECT_EQ(std::all_of(look.begin(), look.end(), [](int v) { return v == 0; }), c.dark) << "the look at quit";
        for (const auto& frame : after)
            EXPECT_EQ(frame, look) << "a frame other than the last look left after the quit";
    }
}

// With the cloud out of reach, the quit waits for its last push no more than a moment, the look
// already on disk, and sends nothing but the last look meanwhile.
TEST_F(QuitLeavesTheLook, ACloudThatDoesNotAnswerHoldsTheQuitOnlyBriefly) {
    auto silent = std::make_shared<SilentLiveStateSink>();
    adjustServices = [silent](AppStateServices& services) { services.liveStateSink = silent; };
    firstLaunch();
    clipOver({"par-a", "par-b"});
    state->showRunner().play();
    run(1.0);
    state->showRunner().pause();
    run(0.5);
    startOutputThread();
    if (HasFatalFailure())
        return;
    const std::size_t pushedBefore = silent->pushes.size();
    QElapsedTimer quitting;
    quitting.start();
    const auto [after, look] = quit();
    EXPECT_LT(quitting.elapsed(), std::int64_t(AppDelegate::quitPushWait * 1000) + 1000);
    EXPECT_GT(silent->pushes.size(), pushedBefore) << "the last look was pushed";
    const auto kept = DMXStateStorage::load(*defaults);
    ASSERT_TRUE(kept && kept->owner && kept->owner->timeline);
    EXPECT_TRUE(kept->owner->timeline->paused);
    for (const auto& frame : after)
        EXPECT_EQ(frame, look) << "a frame other than the last look left while the quit waited";
}

// From the moment the quit begins nothing more goes out: the engine's output thread, left
// running, would send a fade under way a frame or two past the copy the quit keeps. Frames are
// looked for while the quit pushes its last look, which is while it keeps it.
TEST_F(QuitLeavesTheLook, NothingLeavesOnceTheQuitHasBegun) {
    auto watching = std::make_shared<WatchingLiveStateSink>();
    adjustServices = [watching](AppStateServices& services) { services.liveStateSink = watching; };
    std::vector<std::vector<int>> duringTheQuit;
    bool quitting = false;
    watching->meanwhile = [&] {
        if (!quitting)
            return;
        // Time goes on while the quit keeps its look (a fade under way moves on), and a frame
        // the output thread sends comes within a tick or two.
        waitUntil(
            [&] {
                scheduler->manualClock().advance(0.01);
                while (const auto packet = receiver.receiveNow())
                    if (packet->size() == 126 + 512)
                        duringTheQuit.emplace_back(packet->begin() + 126, packet->begin() + 126 + 14);
                return !duringTheQuit.empty();
            },
            std::chrono::milliseconds(300));
    };
    struct Case {
        const char* name;
        std::function<void()> play;
    };
    const std::vector<Case> cases{
        {"a cue list inside a crossfade",
         [&] {
             twoCues();
             startList();
             run(1.0);
             cues().go();
             run(1.8);
         }},
        {"a paused timeline",
         [&] {
             clipOver({"par-a", "par-b"});
             state->showRunner().play();
             run(1.0);
             state->showRunner().pause();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        c.play();
        if (HasFatalFailure())
            return;
        run(0.5);
        startOutputThread();
        if (HasFatalFailure())
            return;
        duringTheQuit.clear();
        quitting = true;
        const auto [after, look] = quit();
        quitting = false;
        EXPECT_TRUE(duringTheQuit.empty()) << duringTheQuit.size() << " frames left while the quit kept its look";
        EXPECT_TRUE(after.empty()) << after.size() << " frames left after the quit";
    }
}

}  // namespace quit_leaves_the_look_wire_test
}  // namespace velumbra
