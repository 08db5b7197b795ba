#include "show/programs/playback/scene_config_playback_coordinator.h"

#include "dmx/engine/testing/profiles.h"
#include "log_capture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace velumbra {
namespace {

using testing::LogCapture;

constexpr const char* kCategory = "com.velumbra.app.SceneConfigPlayback";

SceneStep step(std::string id, std::int64_t fadeMs, std::int64_t holdMs, std::map<std::string, StepSlotValues> values = {},
               StepTrackingMode mode = StepTrackingMode::track) {
    SceneStep s(std::move(id), std::nullopt, fadeMs, holdMs, std::move(values), mode);
    s.fadeMs = fadeMs;  // the constructor raises negative times; a negative hold means "never by time"
    s.holdMs = holdMs;
    return s;
}

StepSlotValues dimmer(std::uint8_t value) {
    return StepSlotValues(std::nullopt, std::nullopt, {{"dimmer", value}});
}

// A recording owner on a manual clock with two RGBD pars in slot "wash".
struct Player : ::testing::Test {
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    SceneConfigPlaybackCoordinator playback{scheduler};
    std::vector<PatchedFixturePtr> fixtures{
        std::make_shared<PatchedFixture>("p1", "Par 1", "rgbd", 1, 1),
        std::make_shared<PatchedFixture>("p2", "Par 2", "rgbd", 5, 2),
    };
    std::map<std::string, FixtureProfile> profiles{{"rgbd", velumbra::testing::rgbdPar()}};
    std::vector<std::string> events;
    std::vector<std::vector<PlaybackLayerCoordinator::FixtureSpan>> deactivations;
    int playthroughs = 0;

    void SetUp() override {
        playback.onApplyChannels = [this](const std::string& id, int start, int universe,
                                          const std::map<int, std::uint8_t>& values, double fade) {
            std::string text = id + "@" + std::to_string(start) + "/u" + std::to_string(universe) + " {";
            for (const auto& [k, v] : values)
                text += std::to_string(k) + ":" + std::to_string(v) + " ";
            events.push_back(text + "} " + std::to_string(int(std::lround(fade * 1000))));
        };
        playback.onCommitTransition = [this](double fade) {
            events.push_back("commit " + std::to_string(int(std::lround(fade * 1000))));
        };
        playback.onDeactivate = [this](const auto& spans) { deactivations.push_back(spans); };
        playback.onPlaythroughComplete = [this] { ++playthroughs; };
    }

    SceneConfig program(std::vector<SceneStep> steps, bool loop = false, bool holdLastStep = false) {
        SceneConfig config;
        config.id = "prog";
        config.name = "Program";
        config.fixtures["wash"] = SceneFixtureSlot("rgbd", std::nullopt, 2);
        config.steps = std::move(steps);
        config.loop = loop;
        config.holdLastStep = holdLastStep;
        return config;
    }

    void start(const SceneConfig& config, bool queueDriven = false, std::optional<bool> holdOverride = std::nullopt) {
        playback.activate(config, std::nullopt, fixtures, profiles, {}, std::nullopt, {}, queueDriven, holdOverride);
    }

    SceneConfig timedProgram(int steps, std::int64_t fadeMs, std::int64_t holdMs, bool loop = false,
                             bool holdLast = false) {
        std::vector<SceneStep> list;
        for (int i = 0; i < steps; ++i)
            list.push_back(step("s" + std::to_string(i), fadeMs, holdMs, {{"wash", dimmer(std::uint8_t(10 * (i + 1)))}}));
        return program(std::move(list), loop, holdLast);
    }
};

TEST_F(Player, StartsIdleAndScalesTimesBySpeed) {
    SceneConfigPlaybackCoordinator fresh(scheduler);
    EXPECT_FALSE(fresh.activeConfigId());
    EXPECT_EQ(fresh.currentStepIndex(), -1);
    EXPECT_FALSE(fresh.isPlaying() || fresh.isPaused() || fresh.isTransitioning());
    EXPECT_EQ(fresh.transitionProgress(), 0);
    EXPECT_EQ(fresh.holdTimeRemaining(), 0);
    EXPECT_TRUE(fresh.playbackWarnings().empty());
    EXPECT_FALSE(fresh.beatSyncMode());
    EXPECT_EQ(fresh.speedMultiplier(), 1.0f);
    EXPECT_FALSE(fresh.onApplyChannels || fresh.onCommitTransition || fresh.onDeactivate || fresh.onPlaythroughComplete);

    struct Case {
        float speed;
        std::int64_t ms;
        std::int64_t scaled;
    };
    for (const Case& c : {Case{2.0f, 1000, 500}, Case{2.0f, 3, 2}, Case{4.0f, 1, 0}, Case{1.0f, 1001, 1001},
                          Case{2.0f, 0, 0}, Case{2.0f, -7, -7}, Case{0.25f, 100, 400}}) {
        fresh.setSpeedMultiplier(c.speed);
        EXPECT_EQ(fresh.scaledMs(c.ms), c.scaled) << c.speed << " " << c.ms;
    }

    int published = 0;
    QObject::connect(&fresh, &SceneConfigPlaybackCoordinator::speedMultiplierChanged, [&] { ++published; });
    fresh.setSpeedMultiplier(10);
    EXPECT_EQ(fresh.speedMultiplier(), 4.0f);
    fresh.setSpeedMultiplier(4.0f);
    EXPECT_EQ(published, 1);  // the same value publishes nothing
    fresh.setSpeedMultiplier(0);
    EXPECT_EQ(fresh.speedMultiplier(), 0.25f);
    fresh.setSpeedMultiplier(NAN);
    EXPECT_EQ(fresh.speedMultiplier(), 4.0f);

    EXPECT_FLOAT_EQ(SceneConfigPlaybackCoordinator::speedMultiplierForSlider(0), 0.25f);
    EXPECT_FLOAT_EQ(SceneConfigPlaybackCoordinator::speedMultiplierForSlider(0.5), 1.0f);
    EXPECT_FLOAT_EQ(SceneConfigPlaybackCoordinator::speedMultiplierForSlider(2), 4.0f);
    EXPECT_NEAR(SceneConfigPlaybackCoordinator::sliderPositionForSpeed(1.0f), 0.5, 1e-9);
    EXPECT_NEAR(SceneConfigPlaybackCoordinator::sliderPositionForSpeed(100.0f), 1.0, 1e-9);
}

TEST_F(Player, TransportMovesThroughStepsAndLogsWhatItRefuses) {
    LogCapture log;
    fixtures[1]->setUniverse(3);  // two universes: activeSceneAddresses ignores them
    start(timedProgram(3, 0, -1));
    EXPECT_EQ(playback.currentStepIndex(), -1);
    EXPECT_TRUE(playback.isPlaying());
    EXPECT_TRUE(playback.ownsAddress(1) && playback.ownsAddress(8) && !playback.ownsAddress(9));

    playback.goBack();
    EXPECT_EQ(log.count("Already at first step"), 1);
    playback.goNext();
    EXPECT_EQ(playback.currentStepIndex(), 0);
    EXPECT_FALSE(playback.canGoBack());
    playback.jump(2);
    EXPECT_EQ(playback.currentStepIndex(), 2);
    playback.goNext();
    EXPECT_EQ(log.count("Already at last step"), 1);
    EXPECT_EQ(scheduler->pendingCount(), 0u);  // a negative hold waits for GO, at the end too
    playback.jump(-1);
    playback.jump(3);
    EXPECT_EQ(log.count("Jump index -1 out of range (0..<3)"), 1);
    EXPECT_EQ(log.count("Jump index 3 out of range (0..<3)"), 1);
    EXPECT_EQ(playback.currentStepIndex(), 2);
    playback.goBack();
    EXPECT_EQ(playback.currentStepIndex(), 1);
    EXPECT_EQ(log.count(kCategory, "Executing step 1: \"unnamed\" mode=track (fade: 0ms, hold: -1ms)"), 1);

    // A looping program wraps forward, never back; queue-driven it does not wrap.
    start(timedProgram(2, 0, -1, true));
    playback.goNext();
    playback.goBack();
    EXPECT_EQ(log.count("Already at first step"), 2);
    playback.goNext();
    playback.goNext();
    EXPECT_EQ(playback.currentStepIndex(), 0);
    start(timedProgram(2, 0, -1, true), true);
    playback.jump(1);
    playback.goNext();
    EXPECT_EQ(playback.currentStepIndex(), 1);
    EXPECT_EQ(log.count("Already at last step"), 2);

    playback.deactivate();
    log.clear();
    playback.goNext();
    playback.goBack();
    playback.jump(0);
    EXPECT_EQ(log.count("GO called with no active scene config"), 1);
    EXPECT_EQ(log.count("BACK called with no active scene config"), 1);
    EXPECT_EQ(log.messages(kCategory).size(), 2);  // the jump logs nothing
    playback.deactivate();
    EXPECT_EQ(log.count("Deactivated scene config"), 1);
}

TEST_F(Player, AdvancesOnTheFirstCountdownTickAtOrAfterTheScaledDelay) {
    struct Case {
        std::int64_t fadeMs, holdMs;
        float speed;
        double expected;  // seconds after the step started; 0 = never
    };
    for (const Case& c : {Case{0, 0, 1, 0.2}, Case{0, 1, 1, 0.2}, Case{0, 199, 1, 0.2}, Case{0, 200, 1, 0.2},
                          Case{0, 250, 1, 0.4}, Case{5000, 3000, 1, 3.0}, Case{800, 0, 1, 0.8}, Case{0, 1000, 2, 0.6},
                          Case{0, -1, 1, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.fadeMs << "/" << c.holdMs << " x" << c.speed);
        playback.setSpeedMultiplier(c.speed);
        start(timedProgram(3, c.fadeMs, c.holdMs));
        playback.goNext();
        if (c.expected == 0) {
            scheduler->advance(60);
            EXPECT_EQ(playback.currentStepIndex(), 0);
            EXPECT_EQ(playback.holdTimeRemaining(), 0);
            continue;
        }
        EXPECT_DOUBLE_EQ(playback.holdTimeRemaining(), c.holdMs == 0 ? c.fadeMs / 1000.0 / c.speed : c.holdMs / 1000.0 / c.speed);
        scheduler->advance(c.expected - 0.001);
        EXPECT_EQ(playback.currentStepIndex(), 0);
        scheduler->advance(0.002);
        EXPECT_EQ(playback.currentStepIndex(), 1);
    }
}

// Holds shorter than a tick step five times a second, not once per millisecond of hold.
TEST_F(Player, StepRateOfShortHolds) {
    struct Case {
        std::int64_t holdMs;
        int stepsInTwoSeconds;
    };
    for (const Case& c : {Case{1, 10}, Case{199, 10}, Case{250, 5}}) {
        SCOPED_TRACE(c.holdMs);
        LogCapture log;
        start(timedProgram(3, 0, c.holdMs, true));
        playback.goNext();
        scheduler->advance(2.05);
        const auto executed = log.messages(kCategory).filter(QRegularExpression("^Executing step")).size();
        EXPECT_EQ(executed - 1, c.stepsInTwoSeconds);
        playback.deactivate();
    }
}

TEST_F(Player, CountdownPublishesEveryTwoHundredMilliseconds) {
    start(timedProgram(3, 0, 1000));
    playback.goNext();
    std::vector<double> seen;
    QObject::connect(&playback, &SceneConfigPlaybackCoordinator::holdTimeRemainingChanged,
                     [&] { seen.push_back(playback.holdTimeRemaining()); });
    scheduler->advance(1.0);
    ASSERT_EQ(seen.size(), 6u);  // 0.8, 0.6, 0.4, 0.2, then the advance's 0 and step 1's 1.0
    EXPECT_NEAR(seen[0], 0.8, 1e-9);
    EXPECT_NEAR(seen[3], 0.2, 1e-9);
    EXPECT_EQ(seen[4], 0);
    EXPECT_EQ(seen[5], 1.0);
}

TEST_F(Player, EndOfProgramFollowsLoopHoldOverrideAndQueue) {
    struct Case {
        const char* name;
        bool loop, holdLastStep;
        std::optional<bool> override;
        bool queueDriven;
        bool ends;          // deactivates after fade + hold of the last step
        bool playsThrough;  // reports to the queue instead
    };
    for (const Case& c : {Case{"plain", false, false, std::nullopt, false, true, false},
                          Case{"hold", false, true, std::nullopt, false, false, false},
                          Case{"override false", false, true, false, false, true, false},
                          Case{"override true", false, false, true, false, false, false},
                          Case{"queue", false, false, std::nullopt, true, false, true},
                          Case{"queue looping", true, false, std::nullopt, true, false, true},
                          // A look that holds waits for GO in a queue too; a loop still plays through.
                          Case{"queue holding", false, true, std::nullopt, true, false, false},
                          Case{"queue looping holding", true, true, std::nullopt, true, false, true}}) {
        SCOPED_TRACE(c.name);
        deactivations.clear();
        playthroughs = 0;
        start(timedProgram(2, 1000, 500, c.loop, c.holdLastStep), c.queueDriven, c.override);
        playback.jump(1);
        scheduler->advance(1.499);
        EXPECT_TRUE(playback.isPlaying());
        EXPECT_EQ(playthroughs, 0);
        scheduler->advance(0.002);
        EXPECT_EQ(playback.isPlaying(), !c.ends);
        EXPECT_EQ(playthroughs, c.playsThrough ? 1 : 0);
        EXPECT_EQ(playback.currentStepIndex(), c.ends ? -1 : 1);
        ASSERT_EQ(deactivations.size(), c.ends ? 1u : 0u);
        if (c.ends) {
            ASSERT_EQ(deactivations[0].size(), 2u);
            EXPECT_EQ(deactivations[0][1].address, 5);
            EXPECT_EQ(deactivations[0][1].universe, 1);
            EXPECT_EQ(deactivations[0][1].channelCount, 4);
        }
        playback.deactivate();
    }

    // A looping program that is not queue-driven wraps on the first tick after the last step's hold.
    start(timedProgram(2, 1000, 500, true));
    playback.jump(1);
    scheduler->advance(0.599);
    EXPECT_EQ(playback.currentStepIndex(), 1);
    scheduler->advance(0.002);
    EXPECT_EQ(playback.currentStepIndex(), 0);
    EXPECT_TRUE(playback.isPlaying());

    // The pending end of one program never ends the next one.
    deactivations.clear();
    start(timedProgram(2, 0, 500));
    playback.jump(1);
    start(program({}));
    playback.goNext();
    scheduler->advance(5);
    EXPECT_TRUE(playback.isPlaying());
    EXPECT_TRUE(deactivations.empty());
}

TEST_F(Player, PauseKeepsTheRemaindersAndResumeRestartsThem) {
    start(timedProgram(2, 0, 3000));
    playback.goNext();
    scheduler->advance(1.2);
    playback.pause();
    EXPECT_TRUE(playback.isPaused());
    EXPECT_EQ(playback.holdTimeRemaining(), 0);
    scheduler->advance(30);
    EXPECT_EQ(playback.currentStepIndex(), 0);
    playback.resume();
    EXPECT_NEAR(playback.holdTimeRemaining(), 1.8, 1e-9);
    scheduler->advance(1.799);
    EXPECT_EQ(playback.currentStepIndex(), 0);
    scheduler->advance(0.002);
    EXPECT_EQ(playback.currentStepIndex(), 1);

    // In the middle of a fade the progress goes on from where it stood for the fade time left.
    start(timedProgram(2, 2000, 5000));
    playback.goNext();
    scheduler->advance(0.5);
    EXPECT_TRUE(playback.isTransitioning());
    EXPECT_NEAR(playback.transitionProgress(), 0.25, 0.02);
    playback.pause();
    EXPECT_FALSE(playback.isTransitioning());
    EXPECT_EQ(playback.transitionProgress(), 0);
    playback.resume();
    EXPECT_TRUE(playback.isTransitioning());
    EXPECT_NEAR(playback.transitionProgress(), 0.25, 1e-9);
    scheduler->advance(1.49);
    EXPECT_TRUE(playback.isTransitioning());
    scheduler->advance(0.05);
    EXPECT_FALSE(playback.isTransitioning());
    EXPECT_EQ(playback.transitionProgress(), 1.0);

    // GO acts while paused; the flag stays until resume. A second pause changes nothing.
    playback.pause();
    playback.pause();
    playback.goNext();
    EXPECT_EQ(playback.currentStepIndex(), 1);
    EXPECT_TRUE(playback.isPaused());
    // Playing a program again plays it.
    start(timedProgram(2, 0, 1000));
    EXPECT_FALSE(playback.isPaused());

    // A queue-driven last step paused in its hold completes after the remainder.
    start(timedProgram(1, 0, 1000), true);
    playback.resume();
    playback.goNext();
    scheduler->advance(0.4);
    playback.pause();
    scheduler->advance(5);
    EXPECT_EQ(playthroughs, 0);
    playback.resume();
    scheduler->advance(0.599);
    EXPECT_EQ(playthroughs, 0);
    scheduler->advance(0.002);
    EXPECT_EQ(playthroughs, 1);
}

// A pause inside a fade the owner runs holds it where it stands (onHoldFade, with the footprints
// of the fixtures the slots play), and resume writes the step again over the time the fade had
// left, its progress going on from where it stood. Paused, a GO shows its step at once and no
// timer runs: the hold starts whole at resume. A fixture's own course stands where the fade did.
TEST_F(Player, APauseHoldsTheFadeAndResumeGoesOnFromThere) {
    std::vector<std::vector<PlaybackLayerCoordinator::FixtureSpan>> holds;
    std::vector<bool> whereBegun;
    playback.onHoldFade = [&](const auto& spans, bool begun) {
        holds.push_back(spans);
        whereBegun.push_back(begun);
    };
    start(timedProgram(3, 2000, 5000));
    playback.goNext();
    scheduler->advance(4.0);
    playback.goNext();  // step 1 fades dimmer 10 -> 20 over 2 s
    scheduler->advance(0.5);
    playback.pause();
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_FALSE(whereBegun[0]);  // where the running fade has come to
    ASSERT_EQ(holds[0].size(), 2u);
    EXPECT_EQ((std::vector<int>{holds[0][0].address, holds[0][0].universe, holds[0][0].channelCount,
                                holds[0][1].address, holds[0][1].universe, holds[0][1].channelCount}),
              (std::vector<int>{1, 0, 4, 5, 1, 4}));
    scheduler->advance(30);
    const auto course = playback.ownCourseOf({"p1"});
    ASSERT_EQ(course.count("p1"), 1u);
    EXPECT_EQ(course.at("p1").now.at(3), 12);  // a quarter of the way from 10 to 20
    EXPECT_EQ(course.at("p1").target.at(3), 20);

    events.clear();
    playback.resume();
    EXPECT_EQ(events, (std::vector<std::string>{"p1@1/u0 {0:0 1:0 2:0 3:20 } 1500", "p2@5/u1 {0:0 1:0 2:0 3:20 } 1500",
                                                "commit 1500"}));
    EXPECT_NEAR(playback.transitionProgress(), 0.25, 1e-9);
    scheduler->advance(1.49);
    EXPECT_TRUE(playback.isTransitioning());
    scheduler->advance(0.05);
    EXPECT_FALSE(playback.isTransitioning());
    EXPECT_EQ(holds.size(), 1u);

    // Paused, a jump snaps to its step and stands: nothing is held, nothing advances.
    playback.pause();
    events.clear();
    playback.jump(0);
    EXPECT_EQ(events.back(), "commit 0");
    EXPECT_EQ(holds.size(), 1u);
    scheduler->advance(30);
    EXPECT_EQ(playback.currentStepIndex(), 0);
    EXPECT_TRUE(playback.isPaused());
    playback.resume();
    EXPECT_FALSE(playback.isTransitioning());
    scheduler->advance(4.99);
    EXPECT_EQ(playback.currentStepIndex(), 0);
    scheduler->advance(0.02);
    EXPECT_EQ(playback.currentStepIndex(), 1);

    // A step written again while paused inside its fade (a patch change, an undo) stays held
    // where its fade begins: the stage as it stood.
    scheduler->advance(0.5);
    playback.pause();
    events.clear();
    playback.reapplyCurrentStep(0.0);
    EXPECT_EQ(events.back().rfind("commit ", 0), 0u);
    EXPECT_NE(events.back(), "commit 0");
    EXPECT_EQ(holds.size(), 3u);
    EXPECT_EQ(whereBegun, (std::vector<bool>{false, false, true}));
    EXPECT_FALSE(playback.isTransitioning());

    // Kept paused inside its fade, a relaunch's ▶ goes on with the fade from there.
    start(timedProgram(3, 2000, 5000));
    ASSERT_TRUE(playback.resumeAt(1, true, 0.5));
    events.clear();
    playback.resume();
    EXPECT_EQ(events.back(), "commit 1500");
    EXPECT_NEAR(playback.transitionProgress(), 0.25, 1e-9);

    // Kept playing inside its fade, the relaunch's fade is still the program's: a pause holds it.
    start(timedProgram(3, 2000, 5000));
    holds.clear();
    ASSERT_TRUE(playback.resumeAt(1, false, 0.5));
    EXPECT_TRUE(playback.isTransitioning());
    EXPECT_NEAR(playback.transitionProgress(), 0.25, 1e-9);
    scheduler->advance(0.5);
    playback.pause();
    EXPECT_EQ(holds.size(), 1u);
    events.clear();
    playback.resume();
    EXPECT_EQ(events.back(), "commit 1000");
}

// A relaunch picks a program up at its step over the look put back, writing nothing (the stage
// may hold a change by hand over the step): playing, its hold runs from then and the next step
// follows; paused, resume gives the step its whole hold, and a queue's last step its
// playthrough after it.
TEST_F(Player, ResumingAtAStepStandsThereAndGoesOnOrWaitsPaused) {
    start(timedProgram(3, 400, 1000, true));
    events.clear();
    ASSERT_TRUE(playback.resumeAt(1, false));
    EXPECT_EQ(playback.currentStepIndex(), 1);
    EXPECT_FALSE(playback.isPaused());
    EXPECT_TRUE(events.empty());
    scheduler->advance(0.999);
    EXPECT_TRUE(events.empty());
    scheduler->advance(0.002);
    EXPECT_EQ(playback.currentStepIndex(), 2);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "commit 400");

    events.clear();
    start(timedProgram(3, 400, 1000, true));
    ASSERT_TRUE(playback.resumeAt(2, true));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(playback.currentStepIndex(), 2);
    EXPECT_TRUE(playback.isPaused());
    scheduler->advance(30);
    EXPECT_EQ(playback.currentStepIndex(), 2);
    playback.resume();
    scheduler->advance(0.999);
    EXPECT_EQ(playback.currentStepIndex(), 2);
    scheduler->advance(0.002);
    EXPECT_EQ(playback.currentStepIndex(), 0);  // it loops on

    start(timedProgram(2, 0, 1000), true);
    ASSERT_TRUE(playback.resumeAt(1, true));
    playback.resume();
    scheduler->advance(0.999);
    EXPECT_EQ(playthroughs, 0);
    scheduler->advance(0.002);
    EXPECT_EQ(playthroughs, 1);

    EXPECT_FALSE(playback.resumeAt(2, false));  // no such step
    EXPECT_FALSE(playback.resumeAt(-1, true));

    // Picked up some way in, the step keeps its countdown's phase from its start: a hold of
    // 1.1 s ends on its sixth 0.2 s tick, 1.2 s after the step began, however far in it was.
    for (const double elapsed : {0.35, 0.45, 1.15}) {
        start(timedProgram(3, 400, 1100, true));
        ASSERT_TRUE(playback.resumeAt(1, false, elapsed));
        scheduler->advance(1.2 - elapsed - 0.001);
        EXPECT_EQ(playback.currentStepIndex(), 1) << elapsed;
        scheduler->advance(0.002);
        EXPECT_EQ(playback.currentStepIndex(), 2) << elapsed;
    }
}

TEST_F(Player, BeatsAdvanceByTheModeAndNeverWhilePaused) {
    start(timedProgram(4, 0, 0, true));
    playback.goNext();
    playback.enableBeatSync(beat_sync::EveryNBeats{4});
    EXPECT_EQ(playback.holdTimeRemaining(), 0);
    std::vector<int> advancedOn;
    for (int beat = 1; beat <= 12; ++beat) {
        const int before = playback.currentStepIndex();
        playback.handleBeat((beat - 1) % 4 + 1);
        if (playback.currentStepIndex() != before)
            advancedOn.push_back(beat);
    }
    EXPECT_EQ(advancedOn, (std::vector<int>{4, 8, 12}));
    scheduler->advance(10);  // no advance by time in beat sync
    EXPECT_EQ(playback.currentStepIndex(), 3);
    EXPECT_EQ(playback.holdTimeRemaining(), 0);

    playback.enableBeatSync(beat_sync::EveryBar{});
    playback.handleBeat(2);
    EXPECT_EQ(playback.currentStepIndex(), 3);
    playback.handleBeat(1);
    EXPECT_EQ(playback.currentStepIndex(), 0);  // wraps: loops and is not queue-driven

    playback.enableBeatSync(beat_sync::EveryBeat{});
    playback.pause();
    playback.handleBeat(1);
    EXPECT_EQ(playback.currentStepIndex(), 0);
    playback.resume();
    playback.handleBeat(1);
    EXPECT_EQ(playback.currentStepIndex(), 1);

    playback.disableBeatSync();
    playback.handleBeat(1);
    EXPECT_EQ(playback.currentStepIndex(), 1);
    playback.deactivate();
    playback.handleBeat(1);
    EXPECT_EQ(playback.currentStepIndex(), -1);
}

// Each fixture's channels leave once, its rest with the step's values over it: a channel the
// step keeps never passes through its rest on the way (a fade running there would dip).
TEST_F(Player, OwnerSeesEachFixtureOnceWithItsRestAndTheStepThenOneCommit) {
    SceneConfig config = program({step("a", 1500, 0, {{"wash", dimmer(200)}})});
    config.fixtures["unused"] = SceneFixtureSlot("missing", std::nullopt, 1);
    start(config);
    playback.goNext();
    EXPECT_EQ(events, (std::vector<std::string>{
                          "p1@1/u0 {0:0 1:0 2:0 3:200 } 1500",
                          "p2@5/u1 {0:0 1:0 2:0 3:200 } 1500",
                          "commit 1500",
                      }));
    EXPECT_TRUE(playback.isTransitioning());
    EXPECT_EQ(playback.transitionProgress(), 0);
    // The slot without values is skipped; a slot without fixtures is not reached at all.
    EXPECT_TRUE(playback.playbackWarnings().empty());

    // Re-applying writes the whole step again with no fade, rest included.
    events.clear();
    playback.reapplyCurrentStep();
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(events.front(), "p1@1/u0 {0:0 1:0 2:0 3:200 } 0");
    EXPECT_EQ(events.back(), "commit 0");
    EXPECT_FALSE(playback.isTransitioning());
    EXPECT_EQ(playback.transitionProgress(), 1.0);
}

// On a channel two fixtures share, a step's value beats the other fixture's rest, whichever
// fixture comes first.
TEST_F(Player, OnASharedChannelTheStepBeatsARest) {
    fixtures = {std::make_shared<PatchedFixture>("a", "A", "rgbd", 1, 0),
                std::make_shared<PatchedFixture>("b", "B", "rgbd", 3, 0)};  // b's red and green are a's blue and dimmer
    SceneConfig config = program({step("s", 0, -1, {{"wash", dimmer(200)}, {"spots", dimmer(50)}})});
    config.fixtures["wash"].count = 1;
    config.fixtures["spots"] = SceneFixtureSlot("rgbd", std::nullopt, 1);
    for (const auto& [wash, spots] : {std::pair<const char*, const char*>{"a", "b"}, {"b", "a"}}) {
        SCOPED_TRACE(wash);
        playback.activate(config, SceneBinding{"prog", {{"wash", {wash}}, {"spots", {spots}}}, 0}, fixtures, profiles, {},
                          std::nullopt, {}, false, std::nullopt);
        events.clear();
        playback.goNext();
        // In the patch's order, whatever the slots' order.
        if (std::string(wash) == "a")
            EXPECT_EQ(events, (std::vector<std::string>{"a@1/u0 {0:0 1:0 2:0 3:200 } 0", "b@3/u0 {0:0 1:200 2:0 3:50 } 0",
                                                        "commit 0"}));
        else
            EXPECT_EQ(events, (std::vector<std::string>{"a@1/u0 {0:0 1:0 2:0 3:50 } 0", "b@3/u0 {0:0 1:50 2:0 3:200 } 0",
                                                        "commit 0"}));
        playback.deactivate();
    }
}

TEST_F(Player, AHandOverStagesItsFixturesDarkAndCommitsNothing) {
    start(program({step("a", 0, 1000, {{"wash", dimmer(200)}})}, false, true));
    playback.goNext();
    scheduler->advance(0.5);
    events.clear();
    playback.handOver();
    // Target-only zeroes for the next program's first step to publish with its own fade.
    EXPECT_EQ(events, (std::vector<std::string>{"p1@1/u0 {0:0 1:0 2:0 3:0 } 0", "p2@5/u1 {0:0 1:0 2:0 3:0 } 0"}));
    EXPECT_TRUE(deactivations.empty());
    EXPECT_FALSE(playback.activeConfigId());
    EXPECT_FALSE(playback.isPlaying());
    scheduler->advance(10);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(Player, SlotProblemsBecomeWarningsAndSkipOnlyTheirFixture) {
    LogCapture log;
    fixtures = {std::make_shared<PatchedFixture>("a", "A", "rgbd", 1, 0),
                std::make_shared<PatchedFixture>("b", "B", "ghost", 10, 1),
                std::make_shared<PatchedFixture>("c", "C", "rgbd", 20, -3)};
    SceneConfig config = program({step("a", 0, -1, {{"wash", dimmer(9)}, {"spots", dimmer(1)}, {"blank", StepSlotValues(std::nullopt, std::nullopt, {{"no such channel", 5}})}})});
    config.fixtures["spots"] = SceneFixtureSlot("nobody", std::nullopt, 1);
    config.fixtures["blank"] = SceneFixtureSlot("rgbd", std::nullopt, 1);
    SceneBinding binding{"prog", {{"wash", {"a", "b", "c"}}}, 0};
    playback.activate(config, binding, fixtures, profiles, {}, std::nullopt, {}, false, std::nullopt);
    playback.onApplyChannels = {};
    playback.goNext();  // no owner: the resolution still logs and warns
    EXPECT_EQ(playback.playbackWarnings(),
              (std::vector<std::string>{"No channel values resolved for slot 'blank' in fixture 'A'",
                                        "No fixtures bound for slot 'spots' (profileId: nobody)",
                                        "Profile 'ghost' not found for fixture 'B'"}));
    EXPECT_EQ(log.count(kCategory, "Found 3 fixtures for slot 'wash'"), 1);
    EXPECT_EQ(log.count(kCategory, "Applying 1 channels to fixture 'C' at address 20: [3: 9]"), 1);

    SetUp();
    events.clear();
    playback.jump(0);
    // Two fixtures served (universes 0 and -3 both give index 0), one profile warning.
    EXPECT_EQ(std::count(events.begin(), events.end(), "a@1/u0 {0:0 1:0 2:0 3:9 } 0"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "c@20/u0 {0:0 1:0 2:0 3:9 } 0"), 1);
    EXPECT_EQ(playback.playbackWarnings().size(), 3u);  // cleared per step, not accumulated
}

// Fixtures of one profile and mode share one resolution; each mode has its own, also after a
// fixture changes its mode while the program runs.
TEST_F(Player, EachModeResolvesOnItsOwnAlsoAfterAModeChange) {
    using velumbra::testing::channel;
    FixtureProfile moded = velumbra::testing::rgbdPar();
    moded.modes = std::vector<FixtureDMXMode>{
        {"full", "Full", 4, moded.channels(), true, std::nullopt},
        {"dim", "Dimmer", 1, {channel(0, ChannelType::dimmer)}, false, std::nullopt}};
    profiles = {{"rgbd", moded}};
    fixtures = {std::make_shared<PatchedFixture>("a", "A", "rgbd", 1, 0, true, std::nullopt, std::string("full")),
                std::make_shared<PatchedFixture>("b", "B", "rgbd", 10, 0, true, std::nullopt, std::string("dim")),
                std::make_shared<PatchedFixture>("c", "C", "rgbd", 20, 0)};
    SceneConfig config = program({step("s", 0, -1, {{"wash", dimmer(200)}})});
    config.fixtures["wash"].count = 3;
    start(config);
    playback.goNext();
    EXPECT_EQ(events, (std::vector<std::string>{"a@1/u0 {0:0 1:0 2:0 3:200 } 0", "b@10/u0 {0:200 } 0",
                                                "c@20/u0 {0:0 1:0 2:0 3:200 } 0", "commit 0"}));
    EXPECT_TRUE(playback.ownsAddress(10, 0));
    EXPECT_FALSE(playback.ownsAddress(11, 0)) << "the dimmer mode covers one channel";

    fixtures[2]->setSelectedModeId(std::string("dim"));
    events.clear();
    playback.reapplyCurrentStep();
    EXPECT_EQ(events, (std::vector<std::string>{"a@1/u0 {0:0 1:0 2:0 3:200 } 0", "b@10/u0 {0:200 } 0",
                                                "c@20/u0 {0:200 } 0", "commit 0"}));
}

}  // namespace
}  // namespace velumbra
