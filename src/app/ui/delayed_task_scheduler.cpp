#include "app/ui/delayed_task_scheduler.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

class QtDelayedTaskScheduler final : public DelayedTaskScheduler {
public:
    void schedule(double seconds, QObject* context, std::function<void()> task) override {
        const int ms = int(std::lround(std::max(0.0, seconds) * 1000.0));
        QTimer::singleShot(ms, context, std::move(task));
    }
};

}  // namespace

std::shared_ptr<DelayedTaskScheduler> DelayedTaskScheduler::mainThread() {
    static const std::shared_ptr<DelayedTaskScheduler> instance = std::make_shared<QtDelayedTaskScheduler>();
    return instance;
}

void ManualDelayedTaskScheduler::schedule(double seconds, QObject* context, std::function<void()> task) {
    tasks_.push_back(Task{clock_->now() + std::max(0.0, seconds), nextOrder_++, context, std::move(task)});
}

void ManualDelayedTaskScheduler::advance(double seconds) {
    const double target = clock_->now() + seconds;
    for (;;) {
        auto next = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
            return a.due < b.due || (a.due == b.due && a.order < b.order);
        });
        if (next == tasks_.end() || next->due > target)
            break;
        Task task = std::move(*next);
        tasks_.erase(next);
        clock_->set(std::max(clock_->now(), task.due));
        if (task.context)
            task.run();
    }
    clock_->set(target);
}

}  // namespace velumbra
