/*
 * Turns frame energy into onsets, onset intervals into a period, and the period into scheduled
 * beats. process() drives it all: registerOnset() may re-estimate the tempo and emit a beat early,
 * and the schedule check after it emits beats that fall due without an onset. Both paths share
 * nextBeatTime_ and confidence_, which keeps one beat from being counted twice.
 */
#include "inputs/beat_detector.h"

#include <algorithm>
#include <cmath>

namespace velumbra {

float BeatDetector::rms(const float* samples, std::size_t count) {
    if (!samples || count == 0)
        return 0.0f;
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
        sum += samples[i] * samples[i];
    return std::sqrt(sum / float(count));
}

void BeatDetector::process(const float* samples, std::size_t count, double time) {
    const float energy = rms(samples, count);

    // The current frame is part of its own mean, so the first frame after a reset can never be an
    // onset: its energy equals the mean, not 1.5 times it.
    energyBuffer_.push_back(energy);
    if (energyBuffer_.size() > energyHistory)
        energyBuffer_.erase(energyBuffer_.begin());
    float sum = 0.0f;
    for (float e : energyBuffer_)
        sum += e;
    const float meanEnergy = sum / float(energyBuffer_.size());

    if (energy > silenceGate && energy > meanEnergy * onsetThreshold && time - lastOnsetTime_ >= minOnsetGap)
        registerOnset(onsetTime(samples, count, time, meanEnergy * onsetThreshold), energy);

    if (estimatedPeriod_ > 0.0 && confidence_ > 0.3 && time >= nextBeatTime_) {
        // At a period of 0.5 s a beat is still emitted if less than 0.25 s late. The schedule
        // stands still while confidence is low, so it can lag much further.
        if (time - nextBeatTime_ < estimatedPeriod_ / 2.0) {
            emitBeat(energy);
            nextBeatTime_ += estimatedPeriod_;
        } else {
            // Found too late to count: drop it and restart the schedule from here.
            nextBeatTime_ = time + estimatedPeriod_;
        }
    }
}

double BeatDetector::onsetTime(const float* samples, std::size_t count, double time, float level) const {
    if (!(sampleRate > 0.0) || !samples)
        return time;
    // The energy is an RMS above this level, so some sample has to exceed it too. Index 480 at
    // 48000 Hz adds 10 ms.
    for (std::size_t i = 0; i < count; ++i)
        if (std::abs(samples[i]) > level)
            return time + double(i) / sampleRate;
    return time;
}

void BeatDetector::registerOnset(double time, float energy) {
    if (lastOnsetTime_ > 0.0) {
        onsetIntervals_.push_back(time - lastOnsetTime_);
        if (onsetIntervals_.size() > maxIntervals)
            onsetIntervals_.erase(onsetIntervals_.begin());
        estimateTempo(time);
    }
    lastOnsetTime_ = time;

    // An onset close to the scheduled beat pulls the schedule onto it.
    if (estimatedPeriod_ > 0.0 && confidence_ > 0.3 && std::abs(time - nextBeatTime_) < 0.3 * estimatedPeriod_) {
        // Moved before emitting, so the schedule check in process() does not fire the same beat
        // again.
        nextBeatTime_ = time + estimatedPeriod_;
        emitBeat(energy);
    }
}

void BeatDetector::estimateTempo(double time) {
    if (onsetIntervals_.size() < 4) {
        confidence_ = 0.0;
        return;
    }
    std::vector<double> sorted = onsetIntervals_;
    std::sort(sorted.begin(), sorted.end());

    // Largest cluster of intervals within the tolerance of its shortest member; on a tie the
    // cluster of the shorter interval wins.
    std::size_t bestStart = 0;
    std::size_t bestSize = 0;
    // Sorted intervals 0.50, 0.50, 0.52 and 1.00 give a cluster of three from the first, hence
    // period 0.50 and confidence 0.75.
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        std::size_t size = 1;
        for (std::size_t j = i + 1; j < sorted.size(); ++j)
            if ((sorted[j] - sorted[i]) / sorted[i] < clusterTolerance)
                ++size;
        if (size > bestSize) {
            bestSize = size;
            bestStart = i;
        }
    }
    // The members follow their shortest one directly in sorted order.
    std::vector<double> cluster;
    for (std::size_t j = bestStart; j < sorted.size(); ++j)
        if (j == bestStart || (sorted[j] - sorted[bestStart]) / sorted[bestStart] < clusterTolerance)
            cluster.push_back(sorted[j]);
    double period = cluster[cluster.size() / 2];

    // Fold into the tempo range: halve slow periods, double fast ones.
    while (period > 0.01 && 60.0 / period < minBPM)
        period /= 2.0;
    // Guards the division for a zero period. As an example of folding, 0.3 s is 200 BPM and
    // becomes 0.6 s, 100 BPM.
    if (period > 0.0)
        while (60.0 / period > maxBPM)
            period *= 2.0;

    confidence_ = double(bestSize) / double(onsetIntervals_.size());

    if (estimatedPeriod_ > 0.0) {
        estimatedPeriod_ = 0.3 * period + 0.7 * estimatedPeriod_;
    } else {
        // Only the first estimate sets the schedule; later ones adjust the period gradually.
        estimatedPeriod_ = period;
        nextBeatTime_ = time + period;
    }
}

void BeatDetector::emitBeat(float energy) {
    beatInBar_ = beatInBar_ % 4 + 1;
    if (onBeatDetected)
        onBeatDetected(beatInBar_, estimatedPeriod_ > 0.0 ? 60.0 / estimatedPeriod_ : 0.0, confidence_, energy);
}

void BeatDetector::reset() {
    energyBuffer_.clear();
    onsetIntervals_.clear();
    lastOnsetTime_ = 0.0;
    estimatedPeriod_ = 0.0;
    nextBeatTime_ = 0.0;
    beatInBar_ = 0;
    confidence_ = 0.0;
}

}  // namespace velumbra
