/*
 * Clicks the player panel's buttons and reads back what it shows, with the coordinator's timers on
 * a clock that moves only when a test calls advance(). The fixture wires scheduler, lighting,
 * coordinator and view together. start() activates a program but begins no step: it waits at Ready
 * until a button, goNext() or jump() begins one. The view gets no refresh call in between, so each
 * expectation also shows that it followed the coordinator's change.
 */
#include "show/programs/ui/scene_config_player_view.h"

#include "ui/ui_test_support.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/testing/profiles.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/lighting_coordinator.h"
#include "view_snapshot.h"

#include <QCoreApplication>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Every step gets the id "s", so tests can tell steps apart only by position or name. The slot
// "wash" has to match the one start() declares, or the step would address no fixture.
SceneStep playerStep(std::optional<std::string> name, std::int64_t fadeMs, std::int64_t holdMs) {
    SceneStep s("s", std::move(name), fadeMs, holdMs,
                {{"wash", StepSlotValues(std::nullopt, std::nullopt, {{"dimmer", 200}})}});
    return s;
}

// Member order matters: the view keeps a reference to `playback` and a pointer to `lighting`, so
// it is declared last and destroyed first. The manager shares the scheduler's clock, so one
// advance() moves both in step.
struct PlayerViewTest : ViewTest {
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    DMXStateManager manager{nullptr, nullptr, nullptr, scheduler->sharedClock()};
    LightingCoordinator lighting{manager, nullptr, scheduler};
    SceneConfigPlaybackCoordinator playback{scheduler};
    std::vector<PatchedFixturePtr> fixtures{std::make_shared<PatchedFixture>("p1", "Par 1", "rgbd", 1, 1)};
    std::map<std::string, FixtureProfile> profiles{{"rgbd", velumbra::testing::rgbdPar()}};
    int pushes = 0;
    SceneConfigPlayerView view{playback, &lighting, [this] { ++pushes; }};

    void start(std::vector<SceneStep> steps, bool loop = false, bool queueDriven = false) {
        SceneConfig config;
        config.id = "prog";
        config.name = "Program";
        config.fixtures["wash"] = SceneFixtureSlot("rgbd", std::nullopt, 1);
        config.steps = std::move(steps);
        config.loop = loop;
        playback.activate(config, std::nullopt, fixtures, profiles, {}, std::nullopt, {}, queueDriven, std::nullopt);
    }
};

TEST_F(PlayerViewTest, ShowsNothingUntilAProgramPlaysThenReadyWithItsControls) {
    EXPECT_EQ(view.sizeHint(), QSize(0, 0));
    std::vector<SceneStep> steps;
    // Only the first step has a name; the others hold an empty string rather than no value, which
    // the check on step 2 below relies on.
    for (int i = 0; i < 5; ++i)
        steps.push_back(playerStep(i == 0 ? std::optional<std::string>("Intro") : std::optional<std::string>(""), 1000, 3200));
    start(steps);
    EXPECT_EQ(view.positionText(), "Ready");
    EXPECT_EQ(view.durationText(), "-:-");
    EXPECT_EQ(view.durationCaption(), "");
    EXPECT_FALSE(view.previousButton()->isEnabled());
    EXPECT_TRUE(view.nextButton()->isEnabled());
    EXPECT_EQ(view.stripGlyph(), "play.circle");
    EXPECT_EQ(view.percentText(), "\u2014");
    EXPECT_EQ(view.stripValue(), 0);

    view.nextButton()->click();  // GO: step 1 fades
    // In this fixture only the view is handed both the coordinator and `lighting`, so the undo
    // entry comes by way of the view.
    EXPECT_EQ(lighting.undoStack().size(), 1u);
    EXPECT_EQ(view.positionText(), "1/5");
    EXPECT_EQ(view.stepNameText(), "Intro");
    EXPECT_EQ(view.durationText(), "Fading");
    EXPECT_EQ(view.durationGlyph(), "waveform.circle.fill");
    scheduler->advance(0.5);
    // The expected text comes from the coordinator's own progress, not from a fixed number, and
    // int() cuts the fraction off as the label must.
    EXPECT_EQ(view.percentText().toStdString(), fmt::format("{}%", int(playback.transitionProgress() * 100)));

    // After the fade the hold counts down from the step's start: 3.2 s hold, 2 s left.
    scheduler->advance(0.9);
    // Everything below depends on this value, hence the ASSERT. With 2.0 s left of 3.2 s the strip
    // stands at 1 - 2.0 / 3.2 = 0.375, and the label cuts 37.5 down to 37%.
    ASSERT_NEAR(playback.holdTimeRemaining(), 2.0, 1e-9);
    EXPECT_EQ(view.durationText(), "0:02");
    EXPECT_EQ(view.durationCaption(), "remaining");
    EXPECT_EQ(view.stripGlyph(), "hourglass.bottomhalf.fill");
    EXPECT_NEAR(view.stripValue(), 0.375, 1e-9);
    EXPECT_EQ(view.percentText(), "37%");

    // Paused: the programmed hold and the idle strip, "Resume" on the play glyph.
    view.playPauseButton()->click();
    EXPECT_TRUE(playback.isPaused());
    EXPECT_EQ(view.playPauseGlyph(), "play.fill");
    EXPECT_EQ(view.playPauseButton()->toolTip(), "Resume");
    // The programmed 3.2 s shows as 0:03, not the 2 s that were left, so the caption has to change
    // with it.
    EXPECT_EQ(view.durationText(), "0:03");
    EXPECT_EQ(view.durationCaption(), "hold time");
    EXPECT_EQ(view.stripGlyph(), "play.circle");
    view.playPauseButton()->click();
    EXPECT_FALSE(playback.isPaused());
    EXPECT_EQ(view.playPauseButton()->toolTip(), "Pause");
    EXPECT_EQ(view.durationCaption(), "remaining");
    EXPECT_EQ(view.durationGlyph(), "hourglass.bottomhalf.fill");

    // An empty name shows only the position.
    view.nextButton()->click();
    EXPECT_EQ(view.positionText(), "2/5");
    EXPECT_EQ(view.stepNameText(), "");
    // Previous was disabled at Ready and opens up now that a step lies before the current one.
    EXPECT_TRUE(view.previousButton()->isEnabled());
    velumbra::testing::snapshotView(view, "velumbra_scene_config_player_view", QSize(360, 190));

    view.stopButton()->click();
    EXPECT_FALSE(playback.isPlaying());
    EXPECT_EQ(view.sizeHint(), QSize(0, 0));
    EXPECT_EQ(pushes, 0);  // the push follows in a later turn
    // The push waits in Qt's event loop, not in the manual scheduler, so processEvents() delivers
    // it and advance() is not needed.
    QCoreApplication::processEvents();
    EXPECT_EQ(pushes, 1);
}

TEST_F(PlayerViewTest, NextOnTheLastStepFollowsLoopingAndQueueDriving) {
    struct Case {
        bool loop;
        bool queueDriven;
        bool nextEnabled;
    };
    // On the last step Next needs a loop to wrap round to the first, and queue driving overrules
    // the loop: loop alone enables it, loop with queue driving does not.
    for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{true, true, false}}) {
        start({playerStep("a", 0, 1000), playerStep("b", 0, 1000)}, c.loop, c.queueDriven);
        // The index counts from zero, so 1 is the second and last step.
        playback.jump(1);
        EXPECT_EQ(view.nextButton()->isEnabled(), c.nextEnabled) << c.loop << c.queueDriven;
        // The cases share one coordinator and view, so each ends its program before the next
        // starts.
        playback.deactivate();
    }
}

TEST_F(PlayerViewTest, WarningsShowOnTwoLinesAndClickingDoesNothing) {
    SceneStep bad = playerStep("x", 0, 1000);
    // start() declares only the slot "wash", so "nowhere" has no fixtures to go to; the second
    // entry names a real slot but a made-up attribute.
    bad.values = {{"nowhere", StepSlotValues(std::nullopt, std::nullopt, {{"dimmer", 1}})},
                  {"wash", StepSlotValues(std::nullopt, std::nullopt, {{"nothing-here", 1}})}};
    start({bad});
    playback.goNext();
    ASSERT_GE(playback.playbackWarnings().size(), 1u);
    // isHidden() reads the button's own flag, whereas isVisible() would also need its parents to
    // be on screen.
    EXPECT_FALSE(view.warningButton()->isHidden());
    QStringList expected;
    // The tooltip is compared with the coordinator's list, one warning per line in the same order,
    // so the wording of the warnings is free to change.
    for (const auto& w : playback.playbackWarnings())
        expected << QString::fromStdString(w);
    EXPECT_EQ(view.warningButton()->toolTip(), expected.join('\n'));
    view.warningButton()->click();
    EXPECT_TRUE(playback.isPlaying());
}

TEST_F(PlayerViewTest, FormatTimeTable) {
    // Seconds are cut, not rounded (75.9 gives 1:15, 0.6 gives 0:00), and minutes run on past the
    // hour: 3725 = 62 * 60 + 5.
    const std::pair<double, const char*> cases[] = {{75.9, "1:15"}, {4.2, "0:04"}, {0.6, "0:00"}, {3725, "62:05"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(SceneConfigPlayerView::formatTime(seconds), text) << seconds;
}

TEST_F(PlayerViewTest, HoldFractionIsFiniteAtSpeedTwoAndAtHoldZero) {
    // At speed 2 the 4000 ms hold lasts 2 s. Dividing by the unscaled 4 s instead would give a
    // fraction that is already above one half at the start.
    playback.setSpeedMultiplier(2.0f);
    start({playerStep("a", 0, 4000), playerStep("b", 0, 4000)});
    playback.goNext();
    scheduler->advance(0.2);
    // Scaled hold 2 s, 0.2 s in.
    ASSERT_GT(playback.holdTimeRemaining(), 0);
    EXPECT_NEAR(SceneConfigPlayerView::holdFraction(playback), 1 - playback.holdTimeRemaining() / 2.0, 1e-9);
    EXPECT_GE(view.stripValue(), 0);
    EXPECT_LE(view.stripValue(), 1);
    playback.deactivate();

    playback.setSpeedMultiplier(1.0f);
    // With a hold of 0 the 1 s fade becomes the length to divide by. The eight ticks of 0.1 s end
    // at 0.8 s, so every sample falls inside the first step's fade.
    start({playerStep("a", 1000, 0), playerStep("b", 1000, 0)});
    playback.goNext();
    for (int i = 0; i < 8; ++i) {
        scheduler->advance(0.1);
        const double f = SceneConfigPlayerView::holdFraction(playback);
        EXPECT_TRUE(std::isfinite(f));
        EXPECT_GE(f, 0);
        EXPECT_LE(f, 1);
    }
}

}  // namespace
}  // namespace velumbra
