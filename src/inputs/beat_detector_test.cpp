#include "inputs/beat_detector.h"

#include <gtest/gtest.h>

#include <vector>

namespace velumbra {
namespace {

constexpr double frameStep = 0.05;  // seconds between the quiet frames around the onsets

struct Beat {
    int beatInBar;
    double bpm;
    double confidence;
};

// Drives a detector with short frames: a loud frame (RMS 1) at each onset time and quiet
// frames every 50 ms in between, so the mean energy stays low and every loud frame is an onset.
struct Driver {
    BeatDetector detector;
    std::vector<Beat> beats;
    std::vector<float> loud = std::vector<float>(16, 1.0f);
    std::vector<float> quiet = std::vector<float>(16, 0.0f);
    double time = 0.0;

    Driver() {
        detector.onBeatDetected = [this](int beat, double bpm, double confidence, float) {
            beats.push_back({beat, bpm, confidence});
        };
    }
    void quietUntil(double until) {
        while (time + frameStep < until - 1e-9) {
            time += frameStep;
            detector.process(quiet.data(), quiet.size(), time);
        }
    }
    void onsetAt(double at) {
        quietUntil(at);
        time = at;
        detector.process(loud.data(), loud.size(), at);
    }
    // Onsets at `start` and then after each interval.
    void onsets(double start, const std::vector<double>& intervals) {
        onsetAt(start);
        double at = start;
        for (double interval : intervals)
            onsetAt(at += interval);
    }
};

TEST(BeatDetector, EstimatesThePeriodFromTheOnsetIntervals) {
    struct Case {
        const char* name;
        std::vector<double> intervals;
        double period;
        double confidence;
    };
    const std::vector<Case> cases = {
        {"slow tempo is halved into range", {1.2, 1.2, 1.2, 1.2}, 0.6, 1.0},
        {"fast tempo is doubled into range", {0.25, 0.25, 0.25, 0.25}, 0.5, 1.0},
        {"largest cluster, upper middle value", {0.50, 0.80, 0.52, 1.00, 0.53}, 0.52, 0.6},
        {"equal clusters: the shorter one wins", {0.70, 0.40, 0.71, 0.41}, 0.41, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        d.onsets(1.0, c.intervals);
        EXPECT_NEAR(d.detector.estimatedPeriod(), c.period, 1e-9);
        EXPECT_NEAR(d.detector.confidence(), c.confidence, 1e-12);
    }
}

TEST(BeatDetector, FirstEstimateComesWithTheFifthOnsetAndSchedulesABeatOnePeriodLater) {
    Driver d;
    d.onsets(1.0, {0.5, 0.5, 0.5});
    EXPECT_EQ(d.detector.estimatedPeriod(), 0.0);
    EXPECT_EQ(d.detector.confidence(), 0.0);
    d.onsetAt(3.0);
    EXPECT_NEAR(d.detector.estimatedPeriod(), 0.5, 1e-12);
    EXPECT_NEAR(d.detector.nextBeatTime(), 3.5, 1e-12);
    EXPECT_TRUE(d.beats.empty());
}

TEST(BeatDetector, CountsBeatsInABarOfFourAndKeepsTheScheduleThroughSilence) {
    Driver d;
    d.onsets(1.0, {0.5, 0.5, 0.5, 0.5});  // locked at 3.0: next beat due at 3.5
    // Onsets on the schedule phase-lock and emit; then silence keeps the schedule going.
    d.onsetAt(3.5);
    d.onsetAt(4.0);
    d.quietUntil(6.6);
    std::vector<int> numbers;
    for (const auto& beat : d.beats) {
        numbers.push_back(beat.beatInBar);
        EXPECT_NEAR(beat.bpm, 120.0, 1e-9);
        EXPECT_EQ(beat.confidence, 1.0);
    }
    ASSERT_GE(numbers.size(), 6u);
    EXPECT_EQ(std::vector<int>(numbers.begin(), numbers.begin() + 6), (std::vector<int>{1, 2, 3, 4, 1, 2}));
}

TEST(BeatDetector, ABeatFoundHalfAPeriodLateIsDroppedAndTheScheduleRestarts) {
    Driver d;
    d.onsets(1.0, {0.5, 0.5, 0.5, 0.5});  // next beat due at 3.5
    std::vector<float> quiet(16, 0.0f);
    d.detector.process(quiet.data(), quiet.size(), 3.75);  // exactly half a period late
    EXPECT_TRUE(d.beats.empty());
    EXPECT_NEAR(d.detector.nextBeatTime(), 4.25, 1e-12);
    d.detector.process(quiet.data(), quiet.size(), 4.49);  // 0.24 late: still counts
    ASSERT_EQ(d.beats.size(), 1u);
    EXPECT_EQ(d.beats[0].beatInBar, 1);
    EXPECT_NEAR(d.detector.nextBeatTime(), 4.75, 1e-12);
}

TEST(BeatDetector, QuietFramesAndClosePeaksAreNoOnsets) {
    Driver d;
    std::vector<float> faint(16, 0.004f);  // under the silence gate
    for (int i = 1; i <= 20; ++i)
        d.detector.process(faint.data(), faint.size(), i * 0.5);
    EXPECT_TRUE(d.detector.onsetIntervals().empty());

    Driver close;
    close.onsets(1.0, {0.5, 0.15, 0.5});  // the onset 0.15 s after another is no onset
    EXPECT_EQ(close.detector.onsetIntervals().size(), 2u);
}

TEST(BeatDetector, PlacesOnsetsAtTheirFirstLoudSampleWhenTheRateIsKnown) {
    BeatDetector detector;
    detector.sampleRate = 1000.0;
    std::vector<float> quiet(100, 0.0f);
    std::vector<float> lateClick(100, 0.0f);
    std::fill(lateClick.begin() + 60, lateClick.end(), 0.5f);  // loud from 60 ms into the frame
    double time = 0.0;
    for (int onset = 0; onset < 3; ++onset) {
        for (int i = 0; i < 4; ++i)
            detector.process(quiet.data(), quiet.size(), time += 0.1);
        detector.process(lateClick.data(), lateClick.size(), time += 0.1);
    }
    // Onsets at frame times 0.5 + 0.06, 1.0 + 0.06, 1.5 + 0.06.
    ASSERT_EQ(detector.onsetIntervals().size(), 2u);
    EXPECT_NEAR(detector.onsetIntervals()[0], 0.5, 1e-9);
}

TEST(BeatDetector, ResetForgetsTheRunningStateButKeepsTheHandler) {
    Driver d;
    d.onsets(1.0, {0.5, 0.5, 0.5, 0.5, 0.5});
    ASSERT_FALSE(d.beats.empty());
    d.detector.reset();
    EXPECT_EQ(d.detector.estimatedPeriod(), 0.0);
    EXPECT_EQ(d.detector.confidence(), 0.0);
    EXPECT_EQ(d.detector.beatInBar(), 0);
    EXPECT_TRUE(d.detector.onsetIntervals().empty());

    // A fresh run counts from beat 1 again.
    d.beats.clear();
    d.time = 0.0;
    d.onsets(1.0, {0.5, 0.5, 0.5, 0.5, 0.5});
    ASSERT_FALSE(d.beats.empty());
    EXPECT_EQ(d.beats.front().beatInBar, 1);
}

}  // namespace
}  // namespace velumbra
