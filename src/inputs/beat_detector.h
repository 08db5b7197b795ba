#pragma once
// Finds the beat in a stream of mono audio frames: marks energy onsets, estimates the beat
// period from the intervals between them, runs a beat schedule locked to that period and
// counts beats in a four-beat bar. Knows nothing of audio devices.
//
// No lock: the owner calls process() from one serial queue only, and reset() and changes of
// onBeatDetected must not overlap a running process().

#include <cstddef>
#include <functional>
#include <vector>

namespace velumbra {

class BeatDetector {
public:
    // Beat in bar (1 to 4), tempo in BPM (0 without a period), confidence (0 to 1), energy.
    using BeatHandler = std::function<void(int beatInBar, double bpm, double confidence, float energy)>;

    // Called synchronously on the thread that runs process().
    BeatHandler onBeatDetected;
    // Samples per second of the frames, set by the owner like onBeatDetected. When known, an
    // onset is placed at its first loud sample instead of at the frame's start: at 1024-frame
    // frames the start alone rounds every interval by up to 23 ms, which reads 120 BPM as
    // 117.5. 0 keeps onsets at the frame's time.
    double sampleRate = 0.0;

    // Tuning, fixed at construction.
    const double minOnsetGap = 0.2;
    const float onsetThreshold = 1.5f;
    const float silenceGate = 0.005f;
    const std::size_t maxIntervals = 16;
    const double clusterTolerance = 0.1;
    const double minBPM = 60.0;
    const double maxBPM = 180.0;
    static constexpr std::size_t energyHistory = 43;

    // One frame; `samples` may be null (silence). `time` is the first sample's time in seconds
    // on the caller's time base: 0 for the first frame after a reset, never decreasing.
    void process(const float* samples, std::size_t count, double time);
    void reset();

    double estimatedPeriod() const { return estimatedPeriod_; }
    double confidence() const { return confidence_; }
    double nextBeatTime() const { return nextBeatTime_; }
    int beatInBar() const { return beatInBar_; }
    const std::vector<double>& onsetIntervals() const { return onsetIntervals_; }

    // Square root of the mean of the squared samples, in single precision; 0 when empty.
    static float rms(const float* samples, std::size_t count);

private:
    double onsetTime(const float* samples, std::size_t count, double time, float level) const;
    void registerOnset(double time, float energy);
    void estimateTempo(double time);
    void emitBeat(float energy);

    std::vector<float> energyBuffer_;  // oldest first
    double lastOnsetTime_ = 0.0;       // 0: no onset yet
    std::vector<double> onsetIntervals_;
    double estimatedPeriod_ = 0.0;  // 0: no estimate
    double nextBeatTime_ = 0.0;
    int beatInBar_ = 0;
    double confidence_ = 0.0;
};

}  // namespace velumbra
