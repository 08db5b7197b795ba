#pragma once
// Monotonic time in seconds, injectable so that timing logic can be tested by hand.

#include <atomic>
#include <memory>

namespace velumbra {

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    // Seconds since an arbitrary fixed point; never goes backwards.
    virtual double now() const = 0;
};

// std::chrono::steady_clock as double seconds.
class SteadyClock final : public MonotonicClock {
public:
    double now() const override;
    static std::shared_ptr<MonotonicClock> shared();
};

// A clock that moves only when told to.
class ManualClock final : public MonotonicClock {
public:
    explicit ManualClock(double start = 0.0) : now_(start) {}
    double now() const override { return now_.load(); }
    void set(double seconds) { now_.store(seconds); }
    void advance(double seconds) { now_.store(now_.load() + seconds); }

private:
    std::atomic<double> now_;
};

// The process's steady clock in seconds.
double monotonicSeconds();

}  // namespace velumbra
