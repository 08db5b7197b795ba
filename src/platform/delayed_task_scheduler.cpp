/*
 * Runs callbacks after a delay, either on Qt timers or by hand on a manual clock. Relative delays
 * become absolute deadlines in schedule(), which then calls the scheduler's own scheduleAt(). Both
 * schedulers drop their record of a task before running it, so a task may schedule or cancel
 * freely, itself included. A Qt timer fires on the thread that created it, so scheduleAt() must be
 * called on the main thread for main-thread work.
 */
#include "platform/delayed_task_scheduler.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace velumbra {

namespace {

class QtDelayedTaskScheduler final : public DelayedTaskScheduler {
public:
    TaskId scheduleAt(double deadline, QObject* context, std::function<void()> task) override {
        // The cap of 20 days is 1,728,000,000 ms, below the int limit of 2,147,483,647.
        const double seconds = std::max(0.0, deadline - clock_->now());
        // Cap far deadlines so the millisecond count fits QTimer's int.
        const int ms = int(std::lround(std::min(seconds, 86400.0 * 20) * 1000.0));
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        const TaskId id = nextId_++;
        timers_.emplace(id, timer);
        // A null guard alone could mean "no context given" or "context destroyed"; hasContext
        // tells them apart.
        QPointer<QObject> guard(context);
        const bool hasContext = context != nullptr;
        // finish() only defers the timer's deletion, so this closure and its task outlive the call
        // below.
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, guard, hasContext, task = std::move(task)] {
            finish(id);
            if (!hasContext || guard)
                task();
        });
        // With the timer as receiver, this connection goes away with it and does not pile up on a
        // long-lived context.
        if (context)
            QObject::connect(context, &QObject::destroyed, timer, [this, id] { finish(id); });
        timer->start(ms);
        return id;
    }

    void cancel(TaskId id) override { finish(id); }
    const MonotonicClock& clock() const override { return *clock_; }

private:
    // Safe to repeat: an unknown or finished id is not in the map. The timers have no parent, so
    // this is where they are released.
    void finish(TaskId id) {
        auto it = timers_.find(id);
        if (it == timers_.end())
            return;
        it->second->stop();
        it->second->deleteLater();
        timers_.erase(it);
    }

    std::shared_ptr<MonotonicClock> clock_ = SteadyClock::shared();
    std::unordered_map<TaskId, QTimer*> timers_;
    TaskId nextId_ = 1;
};

}  // namespace

DelayedTaskScheduler::TaskId DelayedTaskScheduler::schedule(double seconds, QObject* context,
                                                            std::function<void()> task) {
    // NaN and both infinities count as no delay.
    const double delay = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    return scheduleAt(clock().now() + delay, context, std::move(task));
}

std::shared_ptr<DelayedTaskScheduler> DelayedTaskScheduler::mainThread() {
    static const std::shared_ptr<DelayedTaskScheduler> instance = std::make_shared<QtDelayedTaskScheduler>();
    return instance;
}

DelayedTaskScheduler::TaskId ManualDelayedTaskScheduler::scheduleAt(double deadline, QObject* context,
                                                                    std::function<void()> task) {
    const TaskId id = nextId_++;
    tasks_.push_back(Task{deadline, id, context, context != nullptr, std::move(task)});
    return id;
}

void ManualDelayedTaskScheduler::cancel(TaskId id) {
    std::erase_if(tasks_, [id](const Task& task) { return task.id == id; });
}

bool ManualDelayedTaskScheduler::runNext() {
    // Equal due times run in the order they were scheduled, as ids only grow.
    auto next = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
        return a.due < b.due || (a.due == b.due && a.id < b.id);
    });
    if (next == tasks_.end())
        return false;
    // Moved out first, because the task may add to tasks_ and invalidate the iterator.
    Task task = std::move(*next);
    tasks_.erase(next);
    clock_->set(std::max(clock_->now(), task.due));
    if (!task.hasContext || task.context)
        task.run();
    return true;
}

void ManualDelayedTaskScheduler::advance(double seconds) {
    const double target = clock_->now() + std::max(0.0, seconds);
    // Searches afresh each round: in advance(5) from 0, a task due at 2 that schedules another 1
    // second later gets that one run at 3 too.
    for (;;) {
        auto next = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
            return a.due < b.due || (a.due == b.due && a.id < b.id);
        });
        if (next == tasks_.end() || next->due > target)
            break;
        Task task = std::move(*next);
        tasks_.erase(next);
        clock_->set(std::max(clock_->now(), task.due));
        if (!task.hasContext || task.context)
            task.run();
    }
    clock_->set(std::max(clock_->now(), target));
}

}  // namespace velumbra
