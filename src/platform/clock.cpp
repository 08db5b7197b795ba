/*
 * Reads the standard steady clock as fractional seconds and hands out one shared instance, created
 * on first use.
 */
#include "platform/clock.h"

#include <chrono>

namespace velumbra {

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double SteadyClock::now() const {
    return monotonicSeconds();
}

std::shared_ptr<MonotonicClock> SteadyClock::shared() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace velumbra
