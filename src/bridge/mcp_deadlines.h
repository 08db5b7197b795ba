#pragma once
// Many deadlines over one scheduled task: the bridge gives every connection a read deadline
// and every dispatched request a handler deadline, and hundreds of connections should not
// each hold a timer. Main thread only.

#include "platform/delayed_task_scheduler.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

namespace velumbra {

class MCPDeadlines : public QObject {
public:
    // Names one deadline; 0 never does.
    using Id = std::uint64_t;

    explicit MCPDeadlines(std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent = nullptr);
    ~MCPDeadlines() override;

    // Runs `task` once at `deadline` on the scheduler's clock, unless cancelled first.
    Id add(double deadline, std::function<void()> task);
    // Cancelling a deadline that ran, or 0, does nothing.
    void cancel(Id id);
    std::size_t size() const { return byId_.size(); }
    const MonotonicClock& clock() const { return scheduler_->clock(); }

private:
    void arm();
    void fire();

    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    std::map<std::pair<double, Id>, std::function<void()>> queue_;
    std::unordered_map<Id, double> byId_;
    DelayedTaskScheduler::TaskId armed_ = 0;
    double armedFor_ = 0;
    Id nextId_ = 1;
};

}  // namespace velumbra
