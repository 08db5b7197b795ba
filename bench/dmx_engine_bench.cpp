// Hot paths of the DMX engine: the output tick, the output period's jitter, fixture colour
// writes and the playback compositor. Run by hand: build/bench/dmx_engine_bench
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/testing/recording_output_backend.h"
#include "platform/clock.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace velumbra;
using SteadyTime = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::min<double>(values.size() - 1, std::floor(p * values.size())));
    return values[index];
}

void quietLogs() {
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*=false"));
}

// One output tick over N universes, each with one counting backend. Every universe changes
// between ticks (so visualisation copies are made); with crossfade=1 every universe fades.
void BM_OutputTick(benchmark::State& state) {
    quietLogs();
    const int universes = static_cast<int>(state.range(0));
    const bool crossfading = state.range(1) != 0;
    auto clock = std::make_shared<ManualClock>(1000.0);
    DMXEngine engine(universes, clock);
    for (int u = 0; u < universes; ++u) {
        engine.outputRegistry().setBackends({std::make_shared<testing::RecordingOutputBackend>("b", false)}, u);
        for (int c = 1; c <= 512; c += 3)
            engine.setChannel(c, static_cast<std::uint8_t>(c), u);
    }
    auto subscription = engine.framePublisher().subscribe([](const UniverseFrameUpdate& update) {
        benchmark::DoNotOptimize(update.frame.data());
    });
    std::vector<double> micros;
    micros.reserve(1 << 20);
    std::uint8_t value = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++value;
        for (int u = 0; u < universes; ++u)
            engine.setTargetChannel(1, value, u);
        if (crossfading && value % 64 == 1)
            engine.beginTransition(10.0);
        else if (!crossfading)
            engine.snapAll();
        clock->advance(DMXConstants::frameInterval * 2);
        state.ResumeTiming();

        const auto begin = SteadyTime::now();
        engine.tick();
        micros.push_back(std::chrono::duration<double, std::micro>(SteadyTime::now() - begin).count());
    }
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["budget_used_p99_%"] = percentile(micros, 0.99) / (DMXConstants::frameInterval * 1e6) * 100;
}
BENCHMARK(BM_OutputTick)
    ->ArgsProduct({{4, 64, 512}, {0, 1}})
    ->ArgNames({"universes", "crossfade"})
    ->Unit(benchmark::kMicrosecond);

// The real output thread for 10 s at 64 universes: deviation of universe 0's delivery
// interval from 1/44 s.
class TimestampBackend final : public DMXOutputBackend {
public:
    explicit TimestampBackend(std::size_t capacity) : times_(capacity) {}
    std::string id() const override { return "timestamps"; }
    std::string displayName() const override { return id(); }
    bool isConnected() const override { return true; }
    void start() override {}
    void stop() override {}
    void send(const DMXFrame& frame, int) override {
        benchmark::DoNotOptimize(frame.data());
        const auto n = count_.load(std::memory_order_relaxed);
        if (n < times_.size()) {
            times_[n] = monotonicSeconds();
            count_.store(n + 1, std::memory_order_release);
        }
    }
    std::vector<double> times() const {
        return {times_.begin(), times_.begin() + static_cast<long>(count_.load(std::memory_order_acquire))};
    }

private:
    std::vector<double> times_;
    std::atomic<std::size_t> count_{0};
};

void BM_OutputPeriodJitter(benchmark::State& state) {
    quietLogs();
    const int universes = 64;
    const double seconds = 10.0;
    for (auto _ : state) {
        DMXEngine engine(universes);
        auto probe = std::make_shared<TimestampBackend>(1000);
        engine.outputRegistry().setBackends({probe}, 0);
        for (int u = 1; u < universes; ++u)
            engine.outputRegistry().setBackends({std::make_shared<testing::RecordingOutputBackend>("b", false)}, u);
        engine.start();
        const double begin = monotonicSeconds();
        while (monotonicSeconds() - begin < seconds) {
            for (int u = 0; u < universes; ++u)
                engine.setChannel(1, static_cast<std::uint8_t>(u + static_cast<int>(monotonicSeconds() * 100)), u);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        engine.stop();

        const auto times = probe->times();
        std::vector<double> deviationsUs;
        double worstInterval = 0;
        for (std::size_t i = 1; i < times.size(); ++i) {
            const double interval = times[i] - times[i - 1];
            worstInterval = std::max(worstInterval, interval);
            deviationsUs.push_back(std::abs(interval - DMXConstants::frameInterval) * 1e6);
        }
        state.counters["ticks"] = static_cast<double>(times.size());
        state.counters["rate_hz"] = times.size() > 1 ? (times.size() - 1) / (times.back() - times.front()) : 0;
        state.counters["dev_p50_us"] = percentile(deviationsUs, 0.5);
        state.counters["dev_p99_us"] = percentile(deviationsUs, 0.99);
        state.counters["dev_max_us"] = deviationsUs.empty() ? 0 : *std::max_element(deviationsUs.begin(), deviationsUs.end());
        state.counters["worst_interval_periods"] = worstInterval / DMXConstants::frameInterval;
    }
}
BENCHMARK(BM_OutputPeriodJitter)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
