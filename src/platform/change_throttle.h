#pragma once
// Coalesces bursts of change notifications: the first change of a quiet period is delivered at
// once, later ones at most once per interval, and the last change of a burst is always
// delivered. Runs on the main thread through the platform scheduler.

#include "platform/delayed_task_scheduler.h"

#include <QObject>

#include <functional>
#include <memory>

namespace velumbra {

class ChangeThrottle {
public:
    ChangeThrottle(double intervalSeconds, std::function<void()> deliver, QObject* context,
                   std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread());
    ~ChangeThrottle();
    ChangeThrottle(const ChangeThrottle&) = delete;
    ChangeThrottle& operator=(const ChangeThrottle&) = delete;

    void trigger();

private:
    void windowEnded();

    double interval_;
    std::function<void()> deliver_;
    QObject* context_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    DelayedTaskScheduler::TaskId window_ = 0;
    bool pending_ = false;
};

}  // namespace velumbra
