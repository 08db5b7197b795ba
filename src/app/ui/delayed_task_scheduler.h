#pragma once
// One-shot work on the main thread after a delay, injectable so that tests move time by hand.

#include "platform/clock.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace velumbra {

class DelayedTaskScheduler {
public:
    virtual ~DelayedTaskScheduler() = default;
    // Runs `task` once after `seconds`, unless `context` is destroyed before.
    virtual void schedule(double seconds, QObject* context, std::function<void()> task) = 0;

    // QTimer on the main thread's event loop.
    static std::shared_ptr<DelayedTaskScheduler> mainThread();
};

// Runs tasks only when advanced by hand; time comes from a ManualClock.
class ManualDelayedTaskScheduler final : public DelayedTaskScheduler {
public:
    explicit ManualDelayedTaskScheduler(std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>())
        : clock_(std::move(clock)) {}

    void schedule(double seconds, QObject* context, std::function<void()> task) override;

    // Moves the clock forward, running every task that falls due, in due order.
    void advance(double seconds);
    std::size_t pendingCount() const { return tasks_.size(); }
    ManualClock& clock() { return *clock_; }

private:
    struct Task {
        double due;
        std::size_t order;
        QPointer<QObject> context;
        std::function<void()> run;
    };
    std::shared_ptr<ManualClock> clock_;
    std::vector<Task> tasks_;
    std::size_t nextOrder_ = 0;
};

}  // namespace velumbra
