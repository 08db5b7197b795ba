#include "inputs/tap_tempo_engine.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velumbra {
namespace tap_tempo_engine_test {

struct Fixture {
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>(
        std::make_shared<ManualClock>(1000.0));
    TapTempoEngine engine{scheduler};
    std::vector<std::pair<double, int>> beats;  // (time, beat number)

    Fixture() {
        engine.onBeat = [this](int beat, double) { beats.emplace_back(scheduler->clock().now(), beat); };
    }
    // Taps after each gap (the first tap at once).
    void taps(const std::vector<double>& gaps) {
        engine.tap();
        for (double gap : gaps) {
            scheduler->advance(gap);
            engine.tap();
        }
    }
    std::vector<int> beatNumbers() const {
        std::vector<int> out;
        for (const auto& b : beats)
            out.push_back(b.second);
        return out;
    }
};

TEST(TapTempoEngine, ASingleTapChangesNothingVisible) {
    Fixture f;
    f.engine.tap();
    EXPECT_FALSE(f.engine.isRunning());
    EXPECT_FALSE(f.engine.currentBPM());
    f.scheduler->advance(5.0);
    EXPECT_TRUE(f.beats.empty());
}

TEST(TapTempoEngine, TwoTapsHalfASecondApartRunAFourBeatClockOnTheirOwn) {
    Fixture f;
    f.taps({0.5});
    EXPECT_TRUE(f.engine.isRunning());
    ASSERT_TRUE(f.engine.currentBPM());
    EXPECT_DOUBLE_EQ(*f.engine.currentBPM(), 120.0);
    ASSERT_EQ(f.beats.size(), 1u);  // beat 1 at the second tap
    f.scheduler->advance(2.0);
    EXPECT_EQ(f.beatNumbers(), (std::vector<int>{1, 2, 3, 4, 1}));
    EXPECT_DOUBLE_EQ(f.beats[1].first - f.beats[0].first, 0.5);
    EXPECT_DOUBLE_EQ(f.beats[4].first - f.beats[0].first, 2.0);
}

TEST(TapTempoEngine, TempoIsTheClampedMedianOfTheRecentIntervals) {
    struct Case {
        const char* name;
        std::vector<double> gaps;
        std::optional<double> bpm;
    };
    const std::vector<Case> cases = {
        {"fast taps clamp at 300", {0.1, 0.1, 0.1}, 300.0},
        {"slow taps clamp at 40", {1.8, 1.8}, 40.0},
        {"gaps over 2 s never give a tempo", {2.5, 2.5, 2.5}, std::nullopt},
        {"even count: mean of the middle two", {0.5, 0.5, 0.6, 0.7}, 60.0 / 0.55},
        // Ten taps: nine intervals, of which the first (1.0 s) has left the window of eight.
        {"only the last eight intervals count", {1.0, 0.4, 0.4, 0.4, 0.4, 0.6, 0.6, 0.6, 0.6}, 60.0 / 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.taps(c.gaps);
        EXPECT_EQ(f.engine.isRunning(), c.bpm.has_value());
        if (c.bpm) {
            ASSERT_TRUE(f.engine.currentBPM());
            EXPECT_NEAR(*f.engine.currentBPM(), *c.bpm, 1e-9);
        } else {
            EXPECT_FALSE(f.engine.currentBPM());
        }
    }
    EXPECT_NEAR(60.0 / 0.55, 109.09, 0.005);
}

TEST(TapTempoEngine, ATapAfterALongGapKeepsTheClockAndTheNextOneRestartsIt) {
    Fixture f;
    f.taps({0.5});
    f.scheduler->advance(3.0);  // beats keep coming at 120 BPM
    const auto beatsBefore = f.beats.size();
    f.engine.tap();  // 3 s after the last tap: nothing changes
    EXPECT_EQ(f.beats.size(), beatsBefore);
    EXPECT_DOUBLE_EQ(*f.engine.currentBPM(), 120.0);
    f.scheduler->advance(0.4);
    f.engine.tap();
    EXPECT_NEAR(*f.engine.currentBPM(), 150.0, 1e-9);
    // The tap fired a beat and re-phased the clock to it: the next comes 0.4 s later.
    const double tapTime = f.scheduler->clock().now();
    EXPECT_EQ(f.beats.back().first, tapTime);
    f.beats.clear();
    f.scheduler->advance(0.45);
    ASSERT_EQ(f.beats.size(), 1u);
    EXPECT_NEAR(f.beats[0].first - tapTime, 0.4, 1e-9);
}

TEST(TapTempoEngine, StopEndsTheBeatsAndTheNextRunStartsAtBeatOne) {
    testing::LogCapture log;
    Fixture f;
    f.taps({0.5});
    f.scheduler->advance(0.6);  // beats 1, 2
    f.engine.stop();
    EXPECT_FALSE(f.engine.isRunning());
    EXPECT_FALSE(f.engine.currentBPM());
    EXPECT_EQ(log.count("Tap tempo stopped"), 1);
    const auto beatsAtStop = f.beats.size();
    f.scheduler->advance(5.0);
    EXPECT_EQ(f.beats.size(), beatsAtStop);

    f.beats.clear();
    f.taps({0.5});  // the tap before stop no longer counts: this needs two new taps
    EXPECT_EQ(f.beatNumbers(), (std::vector<int>{1}));
}

TEST(TapTempoEngine, AHandlerThatStopsTheEngineEndsTheClock) {
    Fixture f;
    f.engine.onBeat = [&](int beat, double) {
        f.beats.emplace_back(0.0, beat);
        if (beat == 3)
            f.engine.stop();
    };
    f.taps({0.5});
    f.scheduler->advance(5.0);
    EXPECT_EQ(f.beatNumbers(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(f.scheduler->pendingCount(), 0u);
}

// A clock taken up again (a relaunch) beats on from where it stood: the next beat one period
// after the last one, numbered on from it, and every period after; a tap then starts over.
// A main thread held up past its beat timer (the window closing) moves no beat: the late one
// is played at once but counts from where it was due on the grid, the beats slept through are
// counted in the bar, and the next comes on time.
TEST(TapTempoEngine, ABeatTimerHeldUpKeepsTheGridAndTheBar) {
    for (const double held : {0.2, 0.65, 1.9, 2.3}) {
        SCOPED_TRACE(held);
        Fixture f;
        f.taps({0.5});  // beat 1 at the second tap, the grid every 0.5 s from it
        const double grid = f.beats[0].first;
        f.scheduler->manualClock().advance(0.5 + held);  // the next timer due at 0.5, run late
        f.scheduler->advance(0);
        ASSERT_EQ(f.beats.size(), 2u);
        const double lastDue = std::floor((0.5 + held) / 0.5) * 0.5;
        EXPECT_NEAR(f.engine.sinceBeat(), 0.5 + held - lastDue, 1e-9);
        EXPECT_EQ(f.beats[1].second, int(std::lround(lastDue / 0.5)) % 4 + 1);
        f.scheduler->advance(1.0);
        ASSERT_EQ(f.beats.size(), 4u);
        for (std::size_t i = 2; i < f.beats.size(); ++i) {
            const double sinceGrid = f.beats[i].first - grid;
            const double onGrid = std::round(sinceGrid / 0.5);
            EXPECT_NEAR(sinceGrid, onGrid * 0.5, 1e-9) << i;
            EXPECT_EQ(f.beats[i].second, int(onGrid) % 4 + 1) << i;
        }
    }
}

TEST(TapTempoEngine, AResumedClockBeatsOnWhereItStood) {
    Fixture f;
    f.taps({0.5});
    f.scheduler->advance(1.2);  // beats 1, 2, 3; the last 0.2 s ago
    EXPECT_EQ(f.engine.beatNumber(), 3);
    EXPECT_NEAR(f.engine.sinceBeat(), 0.2, 1e-9);

    Fixture again;
    again.engine.resume(*f.engine.currentBPM(), f.engine.beatNumber(), f.engine.sinceBeat());
    EXPECT_TRUE(again.engine.isRunning());
    EXPECT_DOUBLE_EQ(*again.engine.currentBPM(), 120.0);
    const double resumed = again.scheduler->clock().now();
    again.scheduler->advance(1.35);
    EXPECT_EQ(again.beatNumbers(), (std::vector<int>{4, 1, 2}));
    ASSERT_EQ(again.beats.size(), 3u);
    EXPECT_NEAR(again.beats[0].first - resumed, 0.3, 1e-9);
    EXPECT_NEAR(again.beats[2].first - resumed, 1.3, 1e-9);
    // The first tap after it keeps the clock; the second sets a new tempo from itself.
    again.engine.tap();
    EXPECT_DOUBLE_EQ(*again.engine.currentBPM(), 120.0);
    again.scheduler->advance(0.4);
    again.engine.tap();
    EXPECT_NEAR(*again.engine.currentBPM(), 150.0, 1e-9);
}

}  // namespace
}  // namespace velumbra
