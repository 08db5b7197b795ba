// 100,000 info entries from 8 threads through PersistentLogger into the log files: how fast
// callers get away, the slowest single call, and that every entry reaches the disk.

#include "logging/log_collector.h"
#include "logging/persistent_logger.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace velumbra;
using Clock = std::chrono::steady_clock;

// Each iteration sets up a fresh collector over a temporary folder, lets eight threads log at once
// through one shared logger, and reads the clock twice: when the last thread is joined, and again
// after flush and drain. The entries are then read back and counted, so a run that lost some ends
// in an error instead of a rate. Time sums and the slowest call carry over from one iteration to
// the next and become counters at the end.
constexpr int kThreads = 8;
constexpr int kEntriesPerThread = 12'500;
constexpr int kEntries = kThreads * kEntriesPerThread;

void BM_LogFromEightThreads(benchmark::State& state) {
    double callerSeconds = 0, totalSeconds = 0, slowestCall = 0;
    for (auto _ : state) {
        // Declared before the collector and so destroyed after it; QTemporaryDir then deletes the
        // folder with its contents.
        QTemporaryDir folder;
        auto defaults = UserDefaults::inMemory();
        defaults->setValue(LogCollector::enabledDefaultsKey, true);
        LogCollector::Options options;
        options.directory = folder.path();
        options.defaults = defaults.get();
        LogCollector collector(options);
        const PersistentLogger logger("DMXEngine", "com.velumbra", &collector);

        std::atomic<int> ready{0};
        // One slot per thread, so no lock is needed; the slots are read only after the joins.
        std::vector<double> slowest(kThreads, 0.0);
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                // Spins until all threads have started, so that they compete from the first entry.
                // Starting them still counts, as the start time was taken earlier.
                while (ready.load() < kThreads) {
                }
                for (int i = 0; i < kEntriesPerThread; ++i) {
                    const auto before = Clock::now();
                    logger.info("Applying lighting action", LogMetadata{{"action", "go"}, {"fixtureCount", i}});
                    slowest[t] = std::max(slowest[t], std::chrono::duration<double>(Clock::now() - before).count());
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        const auto logged = Clock::now();
        collector.flush();
        collector.queue().drain();
        const auto written = Clock::now();

        callerSeconds += std::chrono::duration<double>(logged - start).count();
        totalSeconds += std::chrono::duration<double>(written - start).count();
        slowestCall = std::max(slowestCall, *std::max_element(slowest.begin(), slowest.end()));
        // Only the callers' part becomes the reported time; flushing and reading back stay out of
        // it.
        state.SetIterationTime(std::chrono::duration<double>(logged - start).count());

        const auto entries = collector.readAllEntries();
        if (entries.size() != std::size_t(kEntries)) {
            state.SkipWithError("entries were lost");
            return;
        }
        QCoreApplication::processEvents();  // the figures posted to the main thread
    }
    const double runs = double(state.iterations());
    // Five iterations whose callers took 2 s in all give 5 × 100,000 / 2 = 250,000 per second.
    // written_per_s divides by a time that includes the callers' share, so it can't come out
    // higher.
    state.counters["logged_per_s"] = kEntries * runs / callerSeconds;
    state.counters["written_per_s"] = kEntries * runs / totalSeconds;
    state.counters["slowest_call_us"] = slowestCall * 1e6;
    state.counters["entries"] = kEntries;
}
BENCHMARK(BM_LogFromEightThreads)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Measure the persistent path; the unified log's own output is not under test here.
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
