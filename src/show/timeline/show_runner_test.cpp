/*
 * Drives a ShowRunner against an in-memory context and a compositor with no engine, on a clock
 * that moves when a test moves it. Tests edit the context's timeline in place, start or seek the
 * runner, and let due ticks run. They then read the result from the playhead, the layer map, the
 * compositor's active layers and the captured log. Layers are compared by pointer: the same
 * pointer means a clip played on, a new one means its program started again.
 */
#include "show/timeline/show_runner.h"

#include "fixtures/library/rich_profile_decoder.h"
#include "log_capture.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"

#include <QFile>

#include <gtest/gtest.h>

namespace velumbra {
namespace show_runner_test {

constexpr const char* kPar = "lumora-par-7x10-rgb";  // dimmer, red, green, blue, ...

// Reads the profile from the Qt resources. A failed open is recorded without ending the test, so
// value() is what throws if nothing could be decoded.
FixtureProfile parProfile() {
    QFile file(QStringLiteral(":/profiles/%1.json").arg(QString::fromLatin1(kPar)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return RichProfileDecoder::decode(file.readAll().toStdString()).value();
}

// Builds a program of a single step that holds for 1000 ms, with one slot for one par. With the
// default fade of 0 the step's values apply without a ramp.
SceneConfig program(std::string id, std::map<std::string, std::uint8_t> channels, std::int64_t fadeMs = 0) {
    SceneConfig config;
    config.id = id;
    config.name = id;
    config.fixtures["pars"] = SceneFixtureSlot(kPar, std::nullopt, 1);
    config.steps = {SceneStep("s", std::nullopt, fadeMs, 1000,
                              {{"pars", StepSlotValues(std::nullopt, std::nullopt, std::move(channels))}})};
    return config;
}

struct TestContext : ShowRunnerContext {
    // Handed to the runner by pointer, so a change a test makes here (a mute, a shorter duration)
    // counts from the runner's next look at the timeline, with nothing to notify.
    ShowTimeline current;
    std::vector<PatchedFixturePtr> patched;
    std::map<std::string, FixtureProfile> profileMap;
    std::map<std::string, SceneConfig> programs;
    int stopCalls = 0;

    const ShowTimeline* timeline() const override { return &current; }
    void stopCueAndScenePlayback() override { ++stopCalls; }
    std::vector<PatchedFixturePtr> fixtures() const override { return patched; }
    std::map<std::string, FixtureProfile> profiles() const override { return profileMap; }
    std::optional<SceneConfig> sceneConfig(const std::string& id) const override {
        auto it = programs.find(id);
        return it == programs.end() ? std::nullopt : std::optional(it->second);
    }
};

// Each call draws a fresh id. A test keeps its own copy of the clip and puts another into a track;
// both carry the same id, which is how layerOf finds the layer later.
TimelineClip clip(std::optional<std::string> program, std::int64_t start, std::int64_t duration,
                  std::int64_t fadeIn = 0) {
    return TimelineClip(QUuid::createUuid(), std::move(program), start, duration, fadeIn, 0, "#4A90D9");
}

class ShowRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        context->patched = {std::make_shared<PatchedFixture>("par-a", "Par A", kPar, 1, 1),
                            std::make_shared<PatchedFixture>("par-b", "Par B", kPar, 8, 1)};
        context->profileMap = {{kPar, parProfile()}};
        context->programs = {{"red", program("red", {{"dimmer", 255}, {"red", 255}})},
                             {"blue", program("blue", {{"dimmer", 255}, {"blue", 255}})}};
        runner.setContext(context);
        runner.setCompositor(&compositor);
    }

    // The reference points into the track vector, so a further addTrack may leave it dangling.
    TimelineTrack& addTrack(std::vector<std::string> fixtureIds, std::vector<TimelineClip> clips, std::string name = "T") {
        context->current.tracks.push_back(
            TimelineTrack{QUuid::createUuid(), std::move(name), std::move(fixtureIds), std::move(clips), false});
        return context->current.tracks.back();
    }

    // Moves the clock without running the walk, then lets the one due tick run.
    void tickAfter(double seconds) {
        // However long the jump, the playhead takes it in whole: 0.25 s moves it 250 ms in a
        // single tick, not one 33 ms period.
        scheduler->manualClock().advance(seconds);
        scheduler->runDue();
    }

    // Null when the clip has no layer. The shared pointer returned keeps a stopped layer alive, so
    // its address can't be reused and comparing it with a later layer is reliable.
    std::shared_ptr<PlaybackLayer> layerOf(const TimelineClip& c) const {
        auto it = runner.layersByClip().find(c.id);
        return it == runner.layersByClip().end() ? nullptr : it->second.layer;
    }

    // Declared first because the compositor and the runner are built from its clock. The runner
    // comes last and so is destroyed first, while the context and compositor it refers to still
    // exist.
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    PlaybackCompositor compositor{scheduler->sharedClock()};
    std::shared_ptr<TestContext> context = std::make_shared<TestContext>();
    ShowRunner runner{scheduler, scheduler->sharedClock()};
};

TEST_F(ShowRunnerTest, TransportStates) {
    testing::LogCapture log;
    // Without a running timeline both calls change nothing and log nothing.
    runner.pause();
    runner.resume();
    EXPECT_FALSE(runner.isPlaying());
    EXPECT_TRUE(log.messages("com.velumbra.ShowRunner").isEmpty());

    runner.togglePlayPause();  // play
    EXPECT_TRUE(runner.isPlaying() && !runner.isPaused());
    EXPECT_EQ(context->stopCalls, 1);
    EXPECT_TRUE(compositor.isTicking());
    runner.play();  // already playing: nothing
    EXPECT_EQ(context->stopCalls, 1);
    tickAfter(0);
    tickAfter(0.25);
    EXPECT_EQ(runner.positionMs(), 250);

    runner.togglePlayPause();  // pause
    EXPECT_TRUE(runner.isPlaying() && runner.isPaused());
    EXPECT_FALSE(compositor.isTicking());
    tickAfter(10);  // paused time does not count
    EXPECT_EQ(runner.positionMs(), 250);
    runner.togglePlayPause();  // resume
    EXPECT_TRUE(runner.isPlaying() && !runner.isPaused());
    tickAfter(0);
    tickAfter(0.1);
    EXPECT_EQ(runner.positionMs(), 350);
    runner.pause();
    runner.play();  // play while paused resumes, without stopping the other playback again
    EXPECT_FALSE(runner.isPaused());
    EXPECT_EQ(context->stopCalls, 1);

    runner.stop();
    runner.stop();
    EXPECT_FALSE(runner.isPlaying());
    EXPECT_EQ(runner.positionMs(), 0);
    // The walk reschedules itself while playing, so a task left here would mean that stop did not
    // cancel it.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    const QStringList lines = log.messages("com.velumbra.ShowRunner");
    // Resuming writes no line, whether by toggle or by play, while a stop does even when nothing
    // was playing: hence two stop lines and a single start line.
    EXPECT_EQ(lines, (QStringList{"Show timeline playing from 0ms", "Show timeline paused at 250ms",
                                  "Show timeline paused at 350ms", "Show timeline stopped", "Show timeline stopped"}));
}

TEST_F(ShowRunnerTest, EndStopsAndPlayRewinds) {
    context->current.durationMs = 1000;
    // The end itself is a valid position to seek to, but play has nothing left there and starts
    // from 0. At 999, one millisecond earlier, it starts where it stands.
    runner.seek(1000);
    EXPECT_EQ(runner.positionMs(), 1000);
    runner.play();
    EXPECT_EQ(runner.positionMs(), 0);
    runner.stop();

    runner.seek(999);
    runner.play();
    EXPECT_EQ(runner.positionMs(), 999);
    std::vector<std::int64_t> seen;
    QObject::connect(&runner, &ShowRunner::positionMsChanged, [&] { seen.push_back(runner.positionMs()); });
    tickAfter(0);
    // 999 plus about 33 ms passes the end, so the position is held to 1000 before the stop sets it
    // to 0. Counting from the back of the list leaves out whatever earlier ticks emitted.
    tickAfter(1.0 / 30);
    EXPECT_FALSE(runner.isPlaying());
    EXPECT_EQ(runner.positionMs(), 0);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[seen.size() - 2], 1000);  // observers see the end, then 0

    // A timeline shortened below the playhead while playing stops at the next tick.
    context->current.durationMs = 5000;
    runner.seek(3000);
    runner.play();
    tickAfter(0);
    context->current.durationMs = 2000;
    tickAfter(1.0 / 30);
    EXPECT_FALSE(runner.isPlaying());
}

TEST_F(ShowRunnerTest, SeekClampsAndStartsNothingUnlessPlaying) {
    const TimelineClip red = clip("red", 0, 10000);
    addTrack({"par-a"}, {red});
    runner.seek(-5);
    EXPECT_EQ(runner.positionMs(), 0);
    runner.seek(90000);
    // 60000 is the duration of a timeline nobody has changed, so a seek beyond it lands on the
    // end.
    EXPECT_EQ(runner.positionMs(), 60000);
    runner.seek(500);
    EXPECT_TRUE(runner.layersByClip().empty());

    runner.play();
    tickAfter(0);
    const auto first = layerOf(red);
    ASSERT_TRUE(first);
    EXPECT_EQ(compositor.activeLayers, std::vector{first});
    runner.seek(700);  // inside the same clip: its program starts again
    const auto second = layerOf(red);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);

    runner.pause();
    runner.seek(800);  // paused: the programs stop, resume starts them afresh
    EXPECT_TRUE(runner.layersByClip().empty());
    EXPECT_TRUE(compositor.activeLayers.empty());
    runner.resume();
    // Started with the resume, before the compositor's first frame: no dark frame between.
    EXPECT_TRUE(layerOf(red));
    EXPECT_EQ(compositor.activeLayers.size(), 1u);
    tickAfter(0);
    EXPECT_TRUE(layerOf(red));
    EXPECT_NE(layerOf(red), second);
}

TEST_F(ShowRunnerTest, LevelsFollowFadesOnOneLayer) {
    const TimelineClip faded = clip("red", 1000, 4000, 1000);
    addTrack({"par-a"}, {faded});
    runner.seek(1000);
    runner.play();
    tickAfter(0);
    const auto layer = layerOf(faded);
    ASSERT_TRUE(layer);
    EXPECT_FLOAT_EQ(layer->masterLevel, 0.0f);
    tickAfter(0.5);
    // The clip begins at 1000 and fades in over 1000 ms, so at 1500 its level is (1500 - 1000) /
    // 1000 = 0.5. The layer must be the same one, as a restart would begin its program again.
    EXPECT_EQ(runner.positionMs(), 1500);
    EXPECT_EQ(layerOf(faded), layer);
    EXPECT_FLOAT_EQ(layer->masterLevel, 0.5f);
}

TEST_F(ShowRunnerTest, MutingAndEmptyClipsStopLayersAndUnmutingRestarts) {
    const TimelineClip a = clip("red", 0, 10000);
    // Lies over the first clip from 2000 up to 4000 on the same track.
    const TimelineClip b = clip(std::nullopt, 2000, 2000);
    addTrack({"par-a"}, {a, b});
    runner.play();
    tickAfter(0);
    const auto first = layerOf(a);
    ASSERT_TRUE(first);

    context->current.tracks[0].isMuted = true;
    tickAfter(0.1);
    EXPECT_TRUE(runner.layersByClip().empty());
    context->current.tracks[0].isMuted = false;
    tickAfter(0.1);
    ASSERT_TRUE(layerOf(a));
    EXPECT_NE(layerOf(a), first);

    runner.seek(3000);  // the clip without a program silences the track
    EXPECT_TRUE(runner.layersByClip().empty());
    // The end of a clip is exclusive: 2000 + 2000 = 4000 no longer belongs to the empty clip, so
    // the longer one plays again. The seek starts it at once, without waiting for a tick.
    runner.seek(4000);
    EXPECT_TRUE(layerOf(a));
}

TEST_F(ShowRunnerTest, TracksWithoutFixturesAreReportedOnceAndMissingProgramsSilently) {
    testing::LogCapture log;
    // Its track names a fixture that is not patched, while the other clip has a patched fixture
    // but a program the context does not know. Neither gets a layer.
    const TimelineClip unpatched = clip("red", 0, 10000);
    const TimelineClip unknown = clip("nowhere", 0, 10000);
    addTrack({"ghost"}, {unpatched}, "Ghosts");
    addTrack({"par-b"}, {unknown});
    runner.play();
    for (int i = 0; i < 10; ++i)
        tickAfter(1.0 / 30);
    EXPECT_TRUE(runner.layersByClip().empty());
    EXPECT_EQ(log.count("com.velumbra.ShowRunner", "Track 'Ghosts' has no fixtures \u2014 clip skipped"), 1);

    // Wanted again after it stopped being wanted: reported again.
    runner.seek(20000);
    tickAfter(1.0 / 30);
    runner.seek(0);
    tickAfter(1.0 / 30);
    // Counted over the whole log, so 2 is the earlier line plus one new one. At 20000 both clips
    // are over, which makes the runner forget that it had reported this one.
    EXPECT_EQ(log.count("com.velumbra.ShowRunner", "has no fixtures"), 2);
}

TEST_F(ShowRunnerTest, TwoTracksSharingAFixtureBothPlay) {
    const TimelineClip red = clip("red", 0, 5000);
    const TimelineClip blue = clip("blue", 0, 5000);
    addTrack({"par-a"}, {red});
    // Naming the fixture twice in one track still gives one entry in the conflict set and one
    // layer for the clip. The conflict is information for the caller and does not keep either clip
    // from starting.
    addTrack({"par-a", "par-a"}, {blue});
    EXPECT_EQ(context->current.conflictingFixtureIds(), std::set<std::string>{"par-a"});
    runner.play();
    tickAfter(0);
    EXPECT_EQ(runner.layersByClip().size(), 2u);
    EXPECT_EQ(compositor.activeLayers.size(), 2u);
}

TEST_F(ShowRunnerTest, WithoutAnApplicationStateTheDefaultTimelinePlays) {
    // Has neither context nor compositor set, so seeking, playing and stopping must work with both
    // absent. Play from the end at 60000 rewinds to 0 here as well.
    ShowRunner alone(scheduler, scheduler->sharedClock());
    alone.seek(90000);
    EXPECT_EQ(alone.positionMs(), 60000);
    alone.play();
    EXPECT_EQ(alone.positionMs(), 0);
    alone.stop();
}

}  // namespace
}  // namespace velumbra
