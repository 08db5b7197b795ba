#include "dmx/engine/dmx_engine.h"
#include "log_capture.h"
#include "dmx/engine/testing/profiles.h"
#include "dmx/engine/testing/recording_output_backend.h"
#include "model/command_vocabulary.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "test_environment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace velumbra {
namespace {

using testing::LogCapture;
using testing::RecordingOutputBackend;

QString outOfRange(int universe, int count) {
    return QString::fromStdString(
        fmt::format("[DMXEngine] dropping writes to universe {}: out of range (have {} universes). A fixture is "
                    "likely patched to a universe that was removed — re-add it in DMX Output settings.",
                    universe, count));
}

class DMXEngineTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100.0);
    DMXEngine engine{4, clock};
};

TEST_F(DMXEngineTest, ChannelWritesAndReadsWithoutCrossfade) {
    LogCapture log;
    engine.setChannel(1, 255, 0);
    EXPECT_EQ(engine.getChannel(1, 0), 255);
    EXPECT_EQ(log.count("[DMXEngine] u0 setChannel(1, 255) was 0"), 1);
    engine.setChannel(1, 255, 0);  // unchanged: no line
    EXPECT_EQ(log.messages("com.velumbra.DMXEngine").size(), 1);

    const std::uint8_t values[] = {1, 2, 3};
    engine.setChannels(511, values, 1);
    EXPECT_EQ(engine.getChannel(511, 1), 1);
    EXPECT_EQ(engine.getChannel(512, 1), 2);
    EXPECT_EQ(engine.currentFrame(1).activeChannels().size(), 2u);
    EXPECT_EQ(engine.getChannel(1, 1), 0);  // universes are separate
}

// Writes by hand mark their channels; a program's targets, restores, immediate writes and the
// writes of a preview do not; clears take the marks away with the channels.
TEST_F(DMXEngineTest, WritesByHandMarkTheirChannels) {
    const FixtureProfile par = testing::rgbdPar();
    const FixtureProfile head = testing::movingHead();
    using Mask = DMXEngine::ChannelMask;
    const auto marked = [](std::initializer_list<int> channels) {
        Mask m;
        for (int c : channels)
            m.set(std::size_t(c));
        return m;
    };
    const std::uint8_t two[] = {9, 9};
    struct Case {
        const char* name;
        std::function<void()> write;
        Mask expected;
    };
    const std::vector<Case> cases{
        {"setChannel", [&] { engine.setChannel(5, 1, 0); }, marked({5})},
        {"setChannels", [&] { engine.setChannels(511, two, 0); }, marked({511, 512})},
        {"fixture colour", [&] { engine.setFixtureColor(10, {255, 0, 0}, par, nullptr, 0, 1.0f); },
         marked({10, 11, 12, 13})},
        {"pan and tilt", [&] { engine.setFixturePanTilt(20, std::nullopt, head, nullptr, 0, 0.5f, 0.5f); },
         marked({20, 21, 22, 23})},
        {"a feature", [&] { engine.setFeature(20, FixtureFeature::speed, 3, head, 0); }, marked({24})},
        {"a program's target", [&] { engine.setTargetChannel(30, 1, 0); }, {}},
        {"a look put back", [&] { engine.restoreChannels(30, two, 0); }, {}},
        {"an immediate write", [&] { engine.setChannelsImmediately({{30, 1}}, 0); }, {}},
        {"a preview's write, given back later", [&] { engine.setChannelLeavingMarks(30, 1, 0); }, {}},
    };
    for (const auto& c : cases) {
        engine.releaseByHandChannels();
        c.write();
        EXPECT_EQ(engine.byHandChannels(0), c.expected) << c.name;
        EXPECT_TRUE(engine.byHandChannels(1).none()) << c.name;
    }
    engine.setFixtureColor(10, {255, 0, 0}, par, nullptr, 0, 1.0f);
    engine.clearChannels(11, 2, 0);
    EXPECT_EQ(engine.byHandChannels(0), marked({10, 13}));
    engine.setByHandChannels(marked({1, 2}), 3);
    EXPECT_EQ(engine.byHandChannels(3), marked({1, 2}));
    engine.clearAllUniverses();
    for (int universe = 0; universe < 4; ++universe)
        EXPECT_TRUE(engine.byHandChannels(universe).none());
}

TEST_F(DMXEngineTest, OutOfRangeUniverseIsReportedOncePerCountChange) {
    LogCapture log;
    engine.setChannel(1, 9, 7);
    EXPECT_EQ(engine.getChannel(1, 7), 0);
    engine.setChannel(1, 9, -1);
    EXPECT_EQ(engine.currentFrame(7), DMXFrame());
    EXPECT_EQ(log.count(outOfRange(7, 4)), 1);
    EXPECT_EQ(log.count(outOfRange(-1, 4)), 1);

    // Zero or negative durations do nothing at all, not even a lookup.
    engine.beginTransition(9, 0.0);
    EXPECT_EQ(log.count(outOfRange(9, 4)), 0);

    engine.setUniverseCount(8);
    engine.setUniverseCount(2);
    engine.setChannel(1, 9, 7);
    engine.setChannel(2, 9, 7);
    EXPECT_EQ(log.count(outOfRange(7, 2)), 1);
}

TEST_F(DMXEngineTest, TargetWritesShowOnlyAfterSnapOrCrossfade) {
    engine.setTargetChannel(5, 80, 0);
    EXPECT_EQ(engine.getChannel(5, 0), 0);
    engine.snapAll();
    EXPECT_EQ(engine.getChannel(5, 0), 80);

    engine.setTargetChannel(5, 160, 0);
    engine.beginTransition(1.0);
    clock->advance(0.5);
    engine.tick();
    EXPECT_EQ(engine.getChannel(5, 0), 120);
    clock->advance(0.6);
    engine.tick();
    EXPECT_EQ(engine.getChannel(5, 0), 160);
}

TEST_F(DMXEngineTest, TransitionsRejectNonPositiveDurations) {
    engine.setTargetChannel(1, 100, 0);
    for (double d : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        engine.beginTransition(d);
        engine.beginTransition(0, d);
    }
    auto buffer = engine.universeBuffer(0);
    EXPECT_FALSE(buffer->transition.isActive);
    EXPECT_EQ(buffer->transitionDuration, 0);
}

TEST_F(DMXEngineTest, WritesDuringACrossfade) {
    engine.setChannel(1, 200, 0);
    engine.setTargetChannel(1, 0, 0);
    engine.beginTransition(2.0);
    clock->advance(0.5);
    engine.tick();
    EXPECT_EQ(engine.getChannel(1, 0), 150);

    // An ordinary write changes only the target while fading, and moves from the value on
    // stage over the fade's remaining 1.5 s.
    engine.setChannel(2, 100, 0);
    EXPECT_EQ(engine.getChannel(2, 0), 0);
    // Immediate writes reach both frames and survive the end of the crossfade.
    engine.setChannelsImmediately({{3, 33}, {600, 1}}, 0);
    EXPECT_EQ(engine.getChannel(3, 0), 33);
    clock->advance(0.5);
    engine.tick();
    EXPECT_EQ(engine.getChannel(1, 0), 100);  // channel 1 keeps its course
    EXPECT_EQ(engine.getChannel(2, 0), 33);
    EXPECT_EQ(engine.getChannel(3, 0), 33);
    clock->advance(5);
    engine.tick();
    EXPECT_EQ(engine.getChannel(1, 0), 0);
    EXPECT_EQ(engine.getChannel(2, 0), 100);
    EXPECT_EQ(engine.getChannel(3, 0), 33);
    engine.setChannel(4, 4, 0);
    EXPECT_EQ(engine.getChannel(4, 0), 4);  // idle again

    LogCapture log;
    engine.setChannelsImmediately({}, 9);  // empty: no lookup
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(DMXEngineTest, BlackoutAndRestore) {
    QSignalSpy blackoutSpy(&engine, &DMXEngine::isBlackoutChanged);
    LogCapture log;
    engine.setChannel(1, 255, 0);
    engine.setChannel(2, 10, 3);
    engine.setTargetChannel(3, 99, 0);
    engine.beginTransition(1.0);

    engine.blackout();
    EXPECT_TRUE(engine.isBlackout());
    EXPECT_EQ(engine.getChannel(1, 0), 0);
    EXPECT_EQ(engine.getChannel(2, 3), 0);
    EXPECT_FALSE(engine.universeBuffer(0)->transition.isActive);  // the crossfade ends
    EXPECT_EQ(log.count("[DMXEngine] BLACKOUT"), 1);

    engine.blackout();  // already blacked out: nothing
    EXPECT_EQ(log.count("[DMXEngine] BLACKOUT"), 1);

    // Writes during a blackout show at once and are discarded by the restore.
    engine.setChannel(7, 70, 0);
    EXPECT_EQ(engine.getChannel(7, 0), 70);
    engine.restoreFromBlackout();
    EXPECT_FALSE(engine.isBlackout());
    EXPECT_EQ(engine.getChannel(1, 0), 255);
    EXPECT_EQ(engine.getChannel(2, 3), 10);
    EXPECT_EQ(engine.getChannel(7, 0), 0);
    EXPECT_EQ(engine.universeBuffer(0)->targetFrame.channel(1), 255);
    EXPECT_EQ(log.count("[DMXEngine] Restored from blackout"), 1);
    EXPECT_EQ(blackoutSpy.count(), 2);

    engine.toggleBlackout();
    EXPECT_TRUE(engine.isBlackout());
    engine.toggleBlackout();
    EXPECT_EQ(engine.getChannel(1, 0), 255);
}

TEST_F(DMXEngineTest, CancelledBlackoutKeepsTheDarkAndAddedUniversesAreNotRestored) {
    engine.setChannel(1, 255, 0);
    engine.blackout();
    engine.setUniverseCount(5);  // a new universe has no saved frame
    engine.setChannel(1, 9, 4);
    engine.restoreFromBlackout();
    EXPECT_EQ(engine.getChannel(1, 4), 9);
    EXPECT_EQ(engine.getChannel(1, 0), 255);

    LogCapture log;
    engine.blackout();
    engine.setChannel(2, 20, 0);
    engine.cancelBlackoutForSceneConfig();
    EXPECT_FALSE(engine.isBlackout());
    EXPECT_EQ(engine.getChannel(1, 0), 0);
    EXPECT_EQ(engine.getChannel(2, 0), 20);
    EXPECT_EQ(log.count("[DMXEngine] Blackout cancelled (scene config override)"), 1);
    engine.restoreFromBlackout();  // nothing to restore
    EXPECT_EQ(engine.getChannel(1, 0), 0);
}

TEST_F(DMXEngineTest, TickSendsTheSameFrameToEveryBackendAndLeavesTheNewestInTheSlots) {
    auto a = std::make_shared<RecordingOutputBackend>("a");
    auto b = std::make_shared<RecordingOutputBackend>("b");
    engine.outputRegistry().setBackends({a, b}, 0);

    engine.setChannel(1, 42, 0);
    engine.setChannel(2, 1, 2);  // no backends on universe 2: still rendered and published
    engine.tick();
    std::vector<std::string> published;
    std::vector<std::uint64_t> seen;
    engine.collectVisualizationFrames(seen, [&](const UniverseFrameUpdate& update) {
        published.push_back(fmt::format("u{}:{}", update.universe, update.frame.channel(update.universe == 0 ? 1 : 2)));
    });

    const auto da = a->deliveries(), db = b->deliveries();
    ASSERT_EQ(da.size(), 1u);
    ASSERT_EQ(db.size(), 1u);
    EXPECT_EQ(da[0].frameAddress, db[0].frameAddress);
    EXPECT_EQ(da[0].frame.channel(1), 42);
    EXPECT_EQ(da[0].universe, 0);
    EXPECT_EQ(published, (std::vector<std::string>{"u0:42", "u2:1"}));
    // Read once: nothing newer until a tick publishes again.
    engine.collectVisualizationFrames(seen, [&](const UniverseFrameUpdate&) { ADD_FAILURE(); });
}

TEST_F(DMXEngineTest, VisualisationIsThrottledAndOnlyOnChange) {
    std::vector<int> published;
    std::vector<std::uint64_t> seen;
    const auto tickAndRead = [&] {
        engine.tick();
        engine.collectVisualizationFrames(
            seen, [&](const UniverseFrameUpdate& update) { published.push_back(update.frame.channel(1)); });
    };

    tickAndRead();  // nothing changed
    EXPECT_TRUE(published.empty());
    engine.setChannel(1, 10, 0);
    tickAndRead();
    EXPECT_EQ(published, std::vector<int>{10});
    engine.setChannel(1, 20, 0);
    clock->advance(0.010);
    tickAndRead();  // too soon
    clock->advance(0.020);
    tickAndRead();  // 30 ms: still too soon
    EXPECT_EQ(published.size(), 1u);
    clock->advance(0.004);
    tickAndRead();
    EXPECT_EQ(published, (std::vector<int>{10, 20}));
    clock->advance(1);
    tickAndRead();  // unchanged
    EXPECT_EQ(published.size(), 2u);

}

TEST_F(DMXEngineTest, ShrinkingStopsTheBackendsOfDroppedUniverses) {
    auto onThree = std::make_shared<RecordingOutputBackend>("three");
    auto onZero = std::make_shared<RecordingOutputBackend>("zero");
    engine.outputRegistry().setBackends({onThree}, 3);
    engine.outputRegistry().setBackends({onZero}, 0);
    LogCapture log;
    engine.setUniverseCount(4);
    EXPECT_TRUE(log.entries().empty());

    engine.setUniverseCount(2);
    EXPECT_EQ(onThree->stopCount(), 1);
    EXPECT_EQ(onZero->stopCount(), 0);
    EXPECT_EQ(engine.universeCount(), 2);
    const auto snapshot = engine.outputRegistry().snapshot();
    EXPECT_TRUE(snapshot->at(2).empty());
    EXPECT_TRUE(snapshot->at(3).empty());
    EXPECT_EQ(
        log.messages("com.velumbra.DMXEngine"),
        (QStringList{"[DMXEngine] stopped 1 backend(s) on dropped universe 3", "[DMXEngine] universe count: 4 → 2"}));
    engine.setChannel(1, 1, 3);
    engine.setChannel(1, 1, 3);
    EXPECT_EQ(log.count(outOfRange(3, 2)), 1);
}

TEST(DMXEngine, CountsBelowOneBecomeOne) {
    DMXEngine engine(0);
    EXPECT_EQ(engine.universeCount(), 1);
    engine.setUniverseCount(-3);
    EXPECT_EQ(engine.universeCount(), 1);
}

TEST_F(DMXEngineTest, DebugLineListsUniverseZeroEveryTwoSecondsFromTheMainThread) {
    engine.setChannel(1, 255, 0);
    engine.setChannel(7, 40, 0);
    engine.setChannel(9, 9, 1);
    LogCapture log;
    const QString line = QStringLiteral("[DMXEngine] Active channels (u0): ch1=255 ch7=40");
    for (int i = 0; i < 3; ++i) {
        engine.tick();  // the tick never logs
        clock->advance(2.0);
    }
    EXPECT_EQ(log.count(line), 0);
    // The fps timer (once a second, main thread) writes it when 2 s have passed on the clock.
    engine.start();
    ASSERT_TRUE(velumbra::testing::waitUntil([&] { return log.count(line) == 1; }));
    clock->advance(2.0);
    ASSERT_TRUE(velumbra::testing::waitUntil([&] { return log.count(line) == 2; }));
    engine.stop();
}

TEST_F(DMXEngineTest, StartAndStopAreIdempotent) {
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    engine.start();
    engine.start();
    EXPECT_TRUE(engine.isRunning());
    engine.stop();
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(engine.fps(), 0);
}

// Whether a thread of this process may take the real-time slot the output loop asks for.
bool realTimeSlotAllowed() {
    bool allowed = false;
    std::thread([&allowed] {
        sched_param param{};
        param.sched_priority = 10;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    return allowed;
}

// The real output thread: about 44 ticks a second reach every backend, universe 0 before
// universe 1 in each tick. A loaded machine may drop a late tick, but the ticks keep to their
// grid and never bunch up to catch up.
TEST(DMXEngineOutputThread, DeliversAbout44FramesASecondInOrder) {
    DMXEngine engine(2);
    auto backend0 = std::make_shared<RecordingOutputBackend>("u0");
    auto backend1 = std::make_shared<RecordingOutputBackend>("u1");
    backend0->reserve(400);
    backend1->reserve(400);
    engine.outputRegistry().setBackends({backend0}, 0);
    engine.outputRegistry().setBackends({backend1}, 1);

    // A writer on this thread counts up while the loop renders on its own.
    engine.start();
    const double begin = monotonicSeconds();
    std::uint8_t counter = 0;
    while (monotonicSeconds() - begin < 1.3) {
        engine.setChannel(1, ++counter, 0);
        engine.setChannel(1, counter, 1);
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The fps display follows once its one-second timer has fired.
    EXPECT_TRUE(velumbra::testing::waitUntil([&] { return engine.fps() > 0; }, std::chrono::seconds(5)));
    const double fps = engine.fps();
    engine.stop();
    EXPECT_EQ(engine.fps(), 0);

    // Read once the thread has stopped, so both hold every tick.
    const auto d0 = backend0->deliveries(), d1 = backend1->deliveries();
    ASSERT_EQ(d0.size(), d1.size());
    ASSERT_GE(d0.size(), 2u);
    for (std::size_t i = 0; i < d0.size(); ++i) {
        EXPECT_EQ(d0[i].universe, 0);
        EXPECT_EQ(d1[i].universe, 1);
        EXPECT_LE(d0[i].time, d1[i].time);
        if (i + 1 < d0.size()) {
            EXPECT_LE(d1[i].time, d0[i + 1].time);
        }
    }
    // Never faster than the grid: a late tick runs at once and the next keeps to its deadline,
    // so no second holds more than 44 ticks and two stragglers.
    std::size_t busiest = 0;
    for (std::size_t i = 0, end = 0; i < d0.size(); ++i) {
        while (end < d0.size() && d0[end].time < d0[i].time + 1.0)
            ++end;
        busiest = std::max(busiest, end - i);
    }
    EXPECT_LE(busiest, 46u);
    // About 44 a second when the loop gets its real-time slot. Without one, a machine loaded
    // far beyond its cores wakes the loop late and it drops ticks (about a third of them at a
    // load of 30 on 2 cores): then only half the rate is asked for.
    const double least = realTimeSlotAllowed() ? 40.0 : 20.0;
    const double span = d0.back().time - d0.front().time;
    EXPECT_GE(static_cast<double>(d0.size() - 1) / span, least) << d0.size() << " ticks in " << span << " s";
    EXPECT_GT(fps, least);
    EXPECT_LT(fps, 46.0);
}

}  // namespace
}  // namespace velumbra
