// What goes out after a restart, a show switch and a blackout, read on the wire (sACN on
// loopback) over the real application state: a restart puts back the look that was sent, a
// switch starts from a dark stage at full master, and Restore brings back nothing that was
// stopped or cleared in the dark, nor a fade.

#include "dmx/engine/dmx_state_storage.h"
#include "dmx/output/artnet_packetizer.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/testing/recording_udp_transport.h"
#include "fixtures/library/fixture_manager.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/cue_list_coordinator.h"
#include "state/settled_look_keeper.h"
#include "state/testing/rig_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace velumbra {
namespace show_look_wire_test {

using testing::parProgram;
using testing::rawStep;

constexpr const char* kStrobe = "blitzkern-ledstrobe-960";  // dimmer, rate, duration, effect...: no colour

class ShowLookWire : public testing::RigFixture {
public:
    void SetUp() override {
        patch("par-a", 1);   // dimmer, red, green, blue, strobe, macro, speed
        patch("par-b", 8);
        patch("strobe", 20, 1, kStrobe);
    }
    // A state as a launch makes it: the saved look goes back on once the engine is ready.
    void launch() {
        if (backend) {
            backend->stop();
            backend.reset();
        }
        state.reset();
        last.clear();
        makeState();
        addSacnReceiver();
        state->stateRestorationCoordinator().restoreFixturesOnEngineReady();
    }
    void quit() { state->saveDMXStateForTermination(); }
    DMXStateManager& dmx() { return state->dmxStateManager(); }
    // Another machine, or a first launch: nothing saved.
    void freshDefaults() {
        if (backend) {
            backend->stop();
            backend.reset();
        }
        state.reset();
        defaults = UserDefaults::inMemory();
    }
    std::vector<int> wire() { return onWire(32); }
    LightingCoordinator& lighting() { return state->lightingCoordinator(); }
    PatchedFixture& fixture(const std::string& id) {
        for (const auto& f : state->fixtures())
            if (f->id() == id)
                return *f;
        throw std::runtime_error("no fixture " + id);
    }
    void color(const std::string& id, RGBColor c, float intensity = 1.0f) {
        auto& f = fixture(id);
        state->dmxStateManager().setFixtureColor(f, c, state->fixtureManager().profiles().at(f.profileId()), intensity);
    }
    static bool dark(const std::vector<int>& wire) {
        return std::all_of(wire.begin(), wire.end(), [](int v) { return v == 0; });
    }
};

TEST_F(ShowLookWire, ARestartPutsBackTheLookThatWasOnTheWire) {
    struct Case {
        const char* name;
        std::function<void(ShowLookWire&)> look;
    };
    const std::vector<Case> cases{
        {"dark rig", [](ShowLookWire&) {}},
        {"a blue par, the strobe at half",
         [](ShowLookWire& t) {
             t.color("par-b", {0, 0, 255});
             t.dmx().dmxEngine().setChannel(20, 128, 0);
         }},
        {"lit under a 50 % master",
         [](ShowLookWire& t) {
             t.color("par-a", {255, 100, 0});
             t.dmx().setMasterIntensity(0.5f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshDefaults();
        launch();
        c.look(*this);
        const auto before = wire();
        quit();
        launch();
        EXPECT_EQ(wire(), before);
        run(4.0);  // and nothing lights later
        EXPECT_EQ(wire(), before);
    }
}

TEST_F(ShowLookWire, ARestartInBlackoutStaysDarkAndRestoreBringsTheLookBack) {
    launch();
    color("par-a", {255, 0, 0});
    const auto lit = wire();
    state->dmxStateManager().toggleBlackout();
    ASSERT_TRUE(dark(wire()));
    quit();
    launch();
    EXPECT_TRUE(state->dmxStateManager().isBlackout());
    EXPECT_TRUE(dark(wire()));
    state->dmxStateManager().toggleBlackout();
    EXPECT_EQ(wire(), lit);
}

TEST_F(ShowLookWire, TheCloudLiveStateBringsBackTheLookItWasPushedWith) {
    launch();
    color("par-b", {0, 255, 0});
    lighting().pushCurrentStateToCloud();
    lighting().flushPendingPush();
    ASSERT_FALSE(sink->pushes.empty());
    FirestoreLiveState pushed = sink->pushes.back();
    const auto lit = wire();

    // Another machine with a dark rig (nothing saved) takes the show's state; then the dark
    // state of an untouched rig: the strobe's dimmer stays shut.
    freshDefaults();
    launch();
    pushed.updatedAt = 100.0;
    state->stateRestorationCoordinator().restoreInitialLiveState(pushed);
    EXPECT_EQ(wire(), lit);

    freshDefaults();
    launch();
    lighting().pushCurrentStateToCloud();
    lighting().flushPendingPush();
    FirestoreLiveState darkState = sink->pushes.back();
    color("par-a", {255, 255, 255});
    darkState.updatedAt = 200.0;
    state->stateRestorationCoordinator().restoreInitialLiveState(darkState);
    EXPECT_TRUE(dark(wire()));
}

TEST_F(ShowLookWire, AShowSwitchStartsFromADarkStageAtFullMaster) {
    shows->publish(CurrentShow{"show-1", "One", std::nullopt});
    launch();
    state->switchToShow("show-1", "user");
    color("par-a", {255, 0, 0});
    state->dmxStateManager().setMasterIntensity(0.5f);
    state->dmxStateManager().toggleBlackout();
    ASSERT_TRUE(dark(wire()));
    state->dmxStateManager().toggleBlackout();
    ASSERT_EQ(wire()[0], 127);

    const std::size_t pushesBefore = sink->pushes.size();
    shows->publish(CurrentShow{"show-2", "Two", std::nullopt});
    state->switchToShow("show-2", "user");
    // The old show's look went into its live state first, master and all.
    ASSERT_GT(sink->pushes.size(), pushesBefore);
    EXPECT_EQ(sink->pushes.back().globalIntensity, 0.5f);
    // The nodes hold show 1's last frame until show 2's own look (dark: it has none) is back.
    EXPECT_EQ(wire()[0], 127);
    ASSERT_TRUE(::velumbra::testing::waitUntil([&] {
        settle();
        return state->stateRestorationCoordinator().isLookRestored();
    }));
    EXPECT_TRUE(dark(wire()));
    EXPECT_FALSE(state->dmxStateManager().isBlackout());  // nothing of show 1 to restore
    EXPECT_EQ(state->dmxStateManager().masterIntensity(), 1.0f);
    color("par-b", {0, 0, 255});
    const auto two = wire();
    EXPECT_EQ((std::vector<int>{two[7], two[8], two[9], two[10]}), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(two[0], 0);
}

TEST_F(ShowLookWire, RestoreBringsBackNothingStoppedOrClearedInTheDarkAndNoFade) {
    launch();
    addProgram(parProgram("red", {rawStep("a", 0, 3600000, {{"dimmer", 255}, {"red", 200}})}, 1));
    ASSERT_TRUE(state->activateSceneConfig("red"));
    ASSERT_EQ(wire()[0], 255);
    color("par-b", {0, 255, 0});
    engine().setChannel(20, 255, 0);  // the strobe at full
    // An hour's fade of channel 30 under way.
    engine().beginTransition(DMXEngine::maxTransitionDuration, [](int, DMXUniverseBuffer& buffer) {
        buffer.writeChannelLocked(30, 200);
    });
    run(36.0);
    ASSERT_GT(wire()[29], 0);

    lighting().toggleBlackout();
    state->sceneConfigPlayback().deactivate();  // Stop in the dark
    state->removeFixture("strobe");
    lighting().toggleBlackout();  // Restore

    const auto back = wire();
    EXPECT_EQ((std::vector<int>{back[0], back[1], back[2], back[3]}), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(back[19], 0);
    EXPECT_EQ((std::vector<int>{back[7], back[9]}), (std::vector<int>{255, 255}));  // par-b, not stopped
    EXPECT_EQ(back[29], 200);    // the fade ended at its target with the blackout
    run(2.0);
    EXPECT_EQ(wire(), back);
}

// What went out last is what comes back: a quit in the middle of a fade keeps the frame the
// output sent, not one a few ticks older or the fade's end.
TEST_F(ShowLookWire, AQuitMidFadeKeepsTheFrameLastSent) {
    launch();
    addProgram(parProgram("slow", {rawStep("in", 4000, -1, {{"dimmer", 255}, {"red", 200}})}, 2));
    ASSERT_TRUE(state->activateSceneConfig("slow"));
    run(1.5);
    ASSERT_TRUE(engine().isFading());
    const DMXFrame sentAtQuit = engine().sentFrame(0);
    ASSERT_GT(sentAtQuit.channel(1), 0);
    ASSERT_LT(sentAtQuit.channel(1), 255);
    quit();
    EXPECT_EQ(engine().sentFrame(0), sentAtQuit);  // and it stays until the end
    launch();
    EXPECT_EQ(engine().sentFrame(0), sentAtQuit);
}

// An editor preview over the show is neither kept for a restart nor published: a crash during
// it brings back the show's look, and no push carries the preview.
TEST_F(ShowLookWire, AnEditorPreviewIsNeitherKeptNorPublished) {
    launch();
    color("par-a", {0, 255, 0});
    run(2.0);
    const auto show = wire();
    const std::size_t pushesBefore = sink->pushes.size();
    state->previewSceneStep(parProgram("edited", {rawStep("s", 0, -1, {{"dimmer", 255}, {"red", 255}})}, 2), 0);
    run(5.0);
    ASSERT_NE(wire(), show);
    for (std::size_t i = pushesBefore; i < sink->pushes.size(); ++i)
        for (const auto& snapshot : sink->pushes[i].fixtureColors.value_or(std::vector<FixtureColorSnapshot>{}))
            EXPECT_NE(snapshot.r, 255) << "push " << i << " carries the preview on " << snapshot.fixtureId;
    launch();  // after a crash
    EXPECT_EQ(wire(), show);
}

// A chase changes the look all the time; what is kept for a restart follows it at a bounded
// rate, and the look at quit is kept whole.
TEST_F(ShowLookWire, AChaseIsKeptAtABoundedRateAndAsItWasAtQuit) {
    launch();
    SceneConfig chase = parProgram("chase", {rawStep("r", 150, 600, {{"dimmer", 255}, {"red", 255}}),
                                             rawStep("g", 150, 600, {{"dimmer", 255}, {"green", 255}}),
                                             rawStep("b", 150, 600, {{"dimmer", 255}, {"blue", 255}})},
                                   2);
    chase.loop = true;
    addProgram(chase);
    int saves = 0;
    QObject::connect(defaults.get(), &UserDefaults::changed, [&](const QString& key) {
        saves += key == QLatin1String(DMXStateStorage::stateKey) ? 1 : 0;
    });
    ASSERT_TRUE(state->activateSceneConfig("chase"));
    constexpr double played = 30.0;
    run(played);
    EXPECT_LE(saves, int(played / SettledLookKeeper::saveInterval) + 1);
    EXPECT_GE(saves, 2);  // it keeps up with the chase
    const DMXFrame sentAtQuit = engine().sentFrame(0);
    quit();
    launch();
    EXPECT_EQ(engine().sentFrame(0), sentAtQuit);
}

// Signing out and back in to the show on stage: what plays there goes on, and no copy kept
// before is put over it.
TEST_F(ShowLookWire, BackToTheShowOnStagePutsNothingOverWhatPlays) {
    shows->publish(CurrentShow{"show-1", "One", std::nullopt});
    launch();
    state->switchToShow("show-1", "user");
    ASSERT_TRUE(::velumbra::testing::waitUntil([&] {
        settle();
        return state->stateRestorationCoordinator().isLookRestored();
    }));
    color("par-b", {0, 255, 0});
    run(1.0);  // kept with par-a dark
    SceneConfig chase = parProgram("chase", {rawStep("r", 0, 500, {{"dimmer", 255}, {"red", 255}}),
                                             rawStep("b", 0, 500, {{"dimmer", 255}, {"blue", 255}})},
                                   1);
    chase.loop = true;
    addProgram(chase);
    ASSERT_TRUE(state->activateSceneConfig("chase"));
    run(1.0);
    ASSERT_EQ(wire()[0], 255);

    state->stopShowSync();
    state->switchToShow("show-1", "user");
    int darkFrames = 0;
    for (int i = 0; i < 88; ++i)
        darkFrames += wire()[0] == 0 ? 1 : 0;
    EXPECT_TRUE(state->stateRestorationCoordinator().isLookRestored());
    EXPECT_EQ(darkFrames, 0);
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("chase"));
    EXPECT_EQ(wire()[9], 255);  // par-b's green, by hand
}

// Leaving a show takes its look off the outputs it leaves: an Art-Net node of the first show
// (which holds the last frame it got) goes dark when the next show (empty) has no output there,
// whatever made the look. Back in the first show, its look comes back as its live state says.
TEST_F(ShowLookWire, LeavingAShowTakesItsLookOffTheOutputsItLeaves) {
    constexpr const char* nodeAddress = "127.0.0.63";  // this test's own node
    ::velumbra::testing::LoopbackUdpReceiver node(nodeAddress, ArtNetPacketizer::kPort);
    if (!node.bound())
        GTEST_SKIP() << "the Art-Net port is taken on " << nodeAddress;
    // The frame the node holds: that of the last Art-Net data packet it got.
    std::vector<int> held;
    const auto nodeHolds = [&] {
        run(0.1);
        while (const auto packet = node.receiveNow()) {
            const auto& p = *packet;
            if (p.size() < 18 + 512 || std::memcmp(p.data(), "Art-Net\0", 8) != 0)
                continue;
            held.assign(p.begin() + 18, p.begin() + 18 + 32);
        }
        return held;
    };
    struct Case {
        const char* name;
        std::function<void()> look;
    };
    const std::vector<Case> cases{
        {"a look by hand", [this] { color("par-a", {255, 120, 0}); }},
        {"a program playing",
         [this] {
             SceneConfig chase = parProgram("chase", {rawStep("r", 0, 500, {{"dimmer", 255}, {"red", 255}}),
                                                      rawStep("b", 0, 500, {{"dimmer", 255}, {"blue", 255}})},
                                            2);
             chase.loop = true;
             addProgram(chase);
             ASSERT_TRUE(state->activateSceneConfig("chase"));
         }},
        {"a cue list at its cue",
         [this] {
             addProgram(parProgram("wash", {rawStep("s", 0, -1, {{"dimmer", 200}, {"green", 255}})}, 2, true));
             state->saveCueList(std::make_shared<CueList>("list", "Evening",
                                                          std::vector<Cue>{Cue{"c1", 1, "Wash", "wash", 1, 0, std::nullopt}},
                                                          false, CueListEndBehavior::holdLastScene));
             settle();
             ASSERT_FALSE(state->cueLists().empty());
             state->cueListCoordinator().activate(state->cueLists().front());
             state->cueListCoordinator().go();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshDefaults();
        shows->publish(CurrentShow{"show-1", "One", std::nullopt});
        launch();
        state->switchToShow("show-1", "user");
        ASSERT_TRUE(::velumbra::testing::waitUntil([&] {
            settle();
            return state->stateRestorationCoordinator().isLookRestored();
        }));
        state->physicalOutputs().addPatch(UniverseOutputPatch::artNet(nodeAddress, false, 0), 0);
        c.look();
        if (HasFatalFailure())
            return;
        run(1.0);
        const auto lit = nodeHolds();
        ASSERT_FALSE(dark(lit));

        shows->publish(CurrentShow{"show-2", "Two", std::nullopt});
        state->switchToShow("show-2", "user");
        ASSERT_FALSE(sink->pushes.empty());
        FirestoreLiveState leftWith = sink->pushes.back();  // the first show's live state
        EXPECT_TRUE(dark(nodeHolds())) << "the node keeps the first show's look";
        ASSERT_TRUE(::velumbra::testing::waitUntil([&] {
            settle();
            return state->stateRestorationCoordinator().isLookRestored();
        }));
        run(2.0);
        EXPECT_TRUE(dark(nodeHolds()));
        EXPECT_FALSE(state->sceneConfigPlayback().activeConfigId());

        // Back: the first show's outputs and, once its live state is read, its look.
        shows->publish(CurrentShow{"show-1", "One", std::nullopt});
        state->switchToShow("show-1", "user");
        leftWith.updatedAt = 1e9;
        state->stateRestorationCoordinator().restoreInitialLiveState(leftWith);
        settle();
        run(1.0);
        const auto back = nodeHolds();
        EXPECT_FALSE(dark(back));
        if (std::string(c.name) == "a look by hand")
            EXPECT_EQ(back, lit);
    }
}

}  // namespace show_look_wire_test
}  // namespace velumbra
