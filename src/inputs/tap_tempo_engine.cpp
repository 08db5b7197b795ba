#include "inputs/tap_tempo_engine.h"

#include "platform/format.h"

#include <algorithm>
#include <cmath>

namespace velumbra {

TapTempoEngine::TapTempoEngine(std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent)
    : QObject(parent), scheduler_(std::move(scheduler)) {}

TapTempoEngine::~TapTempoEngine() { cancelBeatClock(); }

double TapTempoEngine::median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

void TapTempoEngine::tap() {
    const double now = scheduler_->clock().now();
    if (lastTapTime_ && now - *lastTapTime_ <= maxTapGap) {
        intervals_.push_back(now - *lastTapTime_);
        if (intervals_.size() > maxIntervals)
            intervals_.erase(intervals_.begin());
    } else {
        intervals_.clear();
    }

    if (!intervals_.empty()) {
        const double interval = std::clamp(median(intervals_), minInterval, maxInterval);
        setCurrentBPM(60.0 / interval);
        setRunning(true);
        fireBeat();
        startBeatClock(interval);
        log_.debug(fmt::format("Tap tempo: {:.1f} BPM", *currentBPM_));
    }
    lastTapTime_ = now;
}

void TapTempoEngine::fireBeat(std::optional<double> due) {
    if (!currentBPM_)
        return;
    beatNumber_ = beatNumber_ % 4 + 1;
    lastBeatAt_ = due.value_or(scheduler_->clock().now());
    if (onBeat)
        onBeat(beatNumber_, *currentBPM_);
}

void TapTempoEngine::startBeatClock(double period) {
    cancelBeatClock();
    scheduleNextBeat(period, period);
}

double TapTempoEngine::sinceBeat() const {
    return lastBeatAt_ ? std::max(0.0, scheduler_->clock().now() - *lastBeatAt_) : 0.0;
}

void TapTempoEngine::resume(double bpm, int beatNumber, double sinceBeat) {
    if (!std::isfinite(bpm) || bpm <= 0)
        return;
    const double period = std::clamp(60.0 / bpm, minInterval, maxInterval);
    intervals_.clear();
    lastTapTime_.reset();
    beatNumber_ = std::clamp(beatNumber, 0, 4);
    sinceBeat = std::isfinite(sinceBeat) ? std::clamp(sinceBeat, 0.0, period) : 0.0;
    lastBeatAt_ = scheduler_->clock().now() - sinceBeat;
    setCurrentBPM(60.0 / period);
    setRunning(true);
    cancelBeatClock();
    scheduleNextBeat(period, period - sinceBeat);
    log_.debug(fmt::format("Tap tempo resumed: {:.1f} BPM, beat {}", *currentBPM_, beatNumber_));
}

// Each beat falls on the grid the taps set, however late its timer ran (the main thread held
// up, as when the window closes): a late timer would otherwise move every beat after it. The
// beats a longer hold slept through are counted, not played: the beat played is the last one
// due, on the grid, and the bar goes on where the grid is. A new tap re-anchors it.
void TapTempoEngine::scheduleNextBeat(double period, double delay) {
    const double due = scheduler_->clock().now() + delay;
    beatClock_ = scheduler_->scheduleAt(due, this, [this, period, due] {
        beatClock_ = 0;
        if (!isRunning_ || !currentBPM_)
            return;
        const double late = std::max(0.0, scheduler_->clock().now() - due);
        const double missed = std::floor(late / period);
        for (int i = 0; i < int(std::fmod(missed, 4.0)); ++i)
            beatNumber_ = beatNumber_ % 4 + 1;
        fireBeat(due + missed * period);
        // The handler may have stopped the engine or tapped anew.
        if (isRunning_ && beatClock_ == 0)
            scheduleNextBeat(period, period - std::max(0.0, scheduler_->clock().now() - *lastBeatAt_));
    });
}

void TapTempoEngine::cancelBeatClock() {
    if (beatClock_ != 0)
        scheduler_->cancel(beatClock_);
    beatClock_ = 0;
}

void TapTempoEngine::stop() {
    cancelBeatClock();
    setRunning(false);
    setCurrentBPM(std::nullopt);
    intervals_.clear();
    lastTapTime_.reset();
    beatNumber_ = 0;
    lastBeatAt_.reset();
    log_.debug("Tap tempo stopped");
}

void TapTempoEngine::setCurrentBPM(std::optional<double> value) {
    if (currentBPM_ == value)
        return;
    currentBPM_ = value;
    Q_EMIT currentBPMChanged();
}

void TapTempoEngine::setRunning(bool value) {
    if (isRunning_ == value)
        return;
    isRunning_ = value;
    Q_EMIT isRunningChanged(value);
}

}  // namespace velumbra
