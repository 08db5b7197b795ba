/*
 * Queued callbacks are ordered by deadline and then by id, so equal deadlines run in the order
 * they were added; a second map finds an id's deadline for cancelling. Adding or cancelling moves
 * the single scheduled task to the earliest entry. When it runs, everything due is taken out of
 * both maps and called, and the next deadline is scheduled.
 */
#include "bridge/mcp_deadlines.h"

#include <vector>

namespace velumbra {

MCPDeadlines::MCPDeadlines(std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent)
    : QObject(parent), scheduler_(std::move(scheduler)) {}

MCPDeadlines::~MCPDeadlines() {
    scheduler_->cancel(armed_);
}

MCPDeadlines::Id MCPDeadlines::add(double deadline, std::function<void()> task) {
    const Id id = nextId_++;
    queue_.emplace(std::make_pair(deadline, id), std::move(task));
    byId_.emplace(id, deadline);
    arm();
    return id;
}

void MCPDeadlines::cancel(Id id) {
    const auto it = byId_.find(id);
    if (it == byId_.end())
        return;
    queue_.erase(std::make_pair(it->second, id));
    byId_.erase(it);
    arm();
}

// Keeps the one scheduled task at the earliest deadline.
void MCPDeadlines::arm() {
    if (queue_.empty()) {
        scheduler_->cancel(armed_);
        armed_ = 0;
        return;
    }
    const double earliest = queue_.begin()->first.first;
    if (armed_ && armedFor_ == earliest)
        return;
    scheduler_->cancel(armed_);
    armedFor_ = earliest;
    armed_ = scheduler_->scheduleAt(earliest, this, [this] {
        // Cleared first, so that arm() sees nothing scheduled and does not skip an entry with the
        // same deadline.
        armed_ = 0;
        fire();
    });
}

void MCPDeadlines::fire() {
    const double now = scheduler_->clock().now();
    // Taken out first: a task may add or cancel deadlines.
    std::vector<std::function<void()>> due;
    while (!queue_.empty() && queue_.begin()->first.first <= now) {
        auto node = queue_.extract(queue_.begin());
        byId_.erase(node.key().second);
        due.push_back(std::move(node.mapped()));
    }
    for (auto& task : due)
        task();
    arm();
}

}  // namespace velumbra
