/*
 * Keeps one process-wide deadline in an atomic, which threads can read without a lock. The first
 * start fixes it, and remaining turns it into a shrinking wait.
 */
#include "platform/quit_budget.h"

#include <algorithm>
#include <atomic>

namespace velumbra::QuitBudget {

namespace {
using Clock = std::chrono::steady_clock;
// The end of the budget in steady-clock ticks; 0 while no quit has begun.
std::atomic<Clock::rep> endTicks{0};
}  // namespace

void start(std::chrono::milliseconds total) {
    const auto end = (Clock::now() + total).time_since_epoch().count();
    Clock::rep none = 0;
    // Succeeds only while the value is 0, so the first caller's deadline stays.
    endTicks.compare_exchange_strong(none, std::max<Clock::rep>(end, 1));
}

std::chrono::milliseconds remaining(std::chrono::milliseconds fallback) {
    const auto end = endTicks.load();
    if (end == 0)
        return fallback;
    const auto left = Clock::time_point(Clock::duration(end)) - Clock::now();
    // Rounded up: 0.3 ms left gives 1 ms.
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

bool started() {
    return endTicks.load() != 0;
}

void resetForTesting() {
    endTicks.store(0);
}

}  // namespace velumbra::QuitBudget
