#pragma once
// The one cancellable scheduler for main-thread work after a delay. Time comes from a
// MonotonicClock, so tests move a ManualClock by hand instead of sleeping.

#include "platform/clock.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velumbra {

class DelayedTaskScheduler {
public:
    // Identifies a scheduled task; 0 never names one, so it can mean "nothing pending".
    using TaskId = std::uint64_t;

    virtual ~DelayedTaskScheduler() = default;

    // Runs `task` once at `deadline` on clock(), unless it is cancelled or `context` is
    // destroyed first. A deadline in the past runs on the next turn of the event loop.
    virtual TaskId scheduleAt(double deadline, QObject* context, std::function<void()> task) = 0;
    // Cancelling a task that already ran, or 0, does nothing.
    virtual void cancel(TaskId id) = 0;
    virtual const MonotonicClock& clock() const = 0;

    // Runs `task` once after `seconds` (negative counts as 0).
    TaskId schedule(double seconds, QObject* context, std::function<void()> task);

    // QTimer on the main thread's event loop, on the steady clock.
    static std::shared_ptr<DelayedTaskScheduler> mainThread();
};

// Runs tasks only when advanced by hand; time comes from a ManualClock.
class ManualDelayedTaskScheduler final : public DelayedTaskScheduler {
public:
    explicit ManualDelayedTaskScheduler(std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>())
        : clock_(std::move(clock)) {}

    using DelayedTaskScheduler::schedule;
    TaskId scheduleAt(double deadline, QObject* context, std::function<void()> task) override;
    void cancel(TaskId id) override;
    const MonotonicClock& clock() const override { return *clock_; }

    // Moves the clock forward, running every task that falls due (including tasks scheduled
    // by the tasks it runs), in due order.
    void advance(double seconds);
    // Runs what is due now without moving the clock.
    void runDue() { advance(0.0); }
    // Moves the clock to the earliest pending task and runs it; false when none is pending.
    bool runNext();
    std::size_t pendingCount() const { return tasks_.size(); }
    ManualClock& manualClock() { return *clock_; }
    const std::shared_ptr<ManualClock>& sharedClock() const { return clock_; }

private:
    struct Task {
        double due;
        TaskId id;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> run;
    };
    std::shared_ptr<ManualClock> clock_;
    std::vector<Task> tasks_;
    TaskId nextId_ = 1;
};

}  // namespace velumbra
