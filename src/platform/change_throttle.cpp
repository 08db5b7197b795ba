/*
 * Limits how often a callback runs by keeping one scheduled window open after each delivery;
 * triggers inside the window collapse into one flag, which is checked when it ends.
 */
#include "platform/change_throttle.h"

#include <utility>

namespace velumbra {

ChangeThrottle::ChangeThrottle(double intervalSeconds, std::function<void()> deliver, QObject* context,
                               std::shared_ptr<DelayedTaskScheduler> scheduler)
    : interval_(intervalSeconds), deliver_(std::move(deliver)), context_(context), scheduler_(std::move(scheduler)) {}

ChangeThrottle::~ChangeThrottle() {
    scheduler_->cancel(window_);
}

void ChangeThrottle::trigger() {
    if (window_ != 0) {
        pending_ = true;
        return;
    }
    // The window opens before delivery, so a trigger made from inside the callback is held back
    // instead of recursing.
    window_ = scheduler_->schedule(interval_, context_, [this] { windowEnded(); });
    deliver_();
}

void ChangeThrottle::windowEnded() {
    window_ = 0;
    if (!std::exchange(pending_, false))
        return;
    window_ = scheduler_->schedule(interval_, context_, [this] { windowEnded(); });
    deliver_();
}

}  // namespace velumbra
