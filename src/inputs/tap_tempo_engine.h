#pragma once
// Turns the operator's taps into a tempo and a running four-beat clock. One of the three
// beat sources. Everything runs on the main thread; time and the beat clock's delays come
// from the injected scheduler, so tests move a ManualClock by hand.

#include "platform/delayed_task_scheduler.h"
#include "platform/log.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velumbra {

class TapTempoEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    static constexpr double maxTapGap = 2.0;      // seconds; a longer gap starts over
    static constexpr double minInterval = 0.2;    // 300 BPM
    static constexpr double maxInterval = 1.5;    // 40 BPM
    static constexpr std::size_t maxIntervals = 8;

    explicit TapTempoEngine(std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread(),
                            QObject* parent = nullptr);
    ~TapTempoEngine() override;

    std::optional<double> currentBPM() const { return currentBPM_; }
    bool isRunning() const { return isRunning_; }

    // Beat number in the bar (1, 2, 3, 4, 1, ...) and the current tempo.
    std::function<void(int beatNumber, double bpm)> onBeat;

    void tap();
    void stop();
    // The beat clock as it stands: the last beat's number (1-4, 0 before the first) and how
    // long ago it fell.
    int beatNumber() const { return beatNumber_; }
    double sinceBeat() const;
    // Runs the beat clock on from a kept one (a relaunch): `bpm` as it was, the next beat
    // falling one period after `beatNumber` fell `sinceBeat` ago. The next tap starts over.
    void resume(double bpm, int beatNumber, double sinceBeat);

    // Mean of the two middle values for an even count; 0 for an empty list.
    static double median(std::vector<double> values);

Q_SIGNALS:
    void currentBPMChanged();
    void isRunningChanged(bool);

private:
    // `due`: where the beat falls on the grid; none for now.
    void fireBeat(std::optional<double> due = std::nullopt);
    void startBeatClock(double period);
    void scheduleNextBeat(double period, double delay);
    void cancelBeatClock();
    void setCurrentBPM(std::optional<double> value);
    void setRunning(bool value);

    Logger log_{"com.velumbra", "TapTempo"};
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    std::optional<double> currentBPM_;
    bool isRunning_ = false;
    std::optional<double> lastTapTime_;
    std::vector<double> intervals_;
    int beatNumber_ = 0;
    std::optional<double> lastBeatAt_;  // on the scheduler's clock
    DelayedTaskScheduler::TaskId beatClock_ = 0;
};

}  // namespace velumbra
