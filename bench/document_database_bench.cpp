// The embedded document database: time from a set to its listener callback in one process
// and across two processes, and write throughput for 10,000 small documents.
//
// Run: build/bench/document_database_bench
// The cross-process case starts this program again as the writer ("--writer <file> <count>");
// both sides read the system-wide monotonic clock, so the writer stamps each document with
// its send time and the listener subtracts.
#include "platform/document_database_embedded.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

using namespace velumbra;

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void spinUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

std::unique_ptr<EmbeddedDocumentDatabase> openFile(const QString& path) {
    EmbeddedDocumentDatabaseOptions options;
    options.filePath = path;
    return std::make_unique<EmbeddedDocumentDatabase>(options);
}

// Latency samples of one listener on "bench/latency", from the "sentAt" stamp to the callback.
struct LatencyListener {
    std::vector<double> samples;  // microseconds
    int deliveries = 0;
    ListenerRegistration registration;

    explicit LatencyListener(DocumentDatabase& db) {
        registration = db.addDocumentListener(
            DocumentPath::fromString("bench/latency"), [this](const DocumentSnapshot* s, const DocumentDatabaseError*) {
                const std::int64_t now = steadyNanoseconds();
                ++deliveries;
                if (s && s->exists && s->data.contains("sentAt"))
                    samples.push_back(double(now - s->data["sentAt"].get<std::int64_t>()) / 1000.0);
            });
        spinUntil([this] { return deliveries >= 1; });
    }
    ~LatencyListener() { registration.remove(); }
};

void BM_SetToListenerInProcess(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = openFile(dir.filePath("bench.sqlite"));
    LatencyListener listener(*db);
    int i = 0;
    for (auto _ : state) {
        const size_t before = listener.samples.size();
        db->setData(DocumentPath::fromString("bench/latency"), {{"i", ++i}, {"sentAt", steadyNanoseconds()}});
        spinUntil([&] { return listener.samples.size() > before; });
    }
    state.counters["median_us"] = percentile(listener.samples, 0.5);
    state.counters["p90_us"] = percentile(listener.samples, 0.9);
}
BENCHMARK(BM_SetToListenerInProcess)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_SetToListenerAcrossProcesses(benchmark::State& state) {
    QTemporaryDir dir;
    const QString file = dir.filePath("bench.sqlite");
    auto db = openFile(file);
    // Every set makes its own document, so sets closer together than one poll each count.
    std::vector<double> samples;
    bool initial = false;
    auto registration = db->addQueryListener(
        Query(CollectionPath::fromString("latency")), [&](const QuerySnapshot* s, const DocumentDatabaseError*) {
            const std::int64_t now = steadyNanoseconds();
            initial = true;
            if (s)
                for (const auto& change : s->changes)
                    if (change.kind == DocumentChangeKind::added)
                        samples.push_back(double(now - change.document.data["sentAt"].get<std::int64_t>()) / 1000.0);
        });
    spinUntil([&] { return initial; });
    const int writes = 200;
    for (auto _ : state) {
        QProcess writer;
        writer.start(QCoreApplication::applicationFilePath(), {"--writer", file, QString::number(writes)});
        spinUntil([&] { return writer.state() == QProcess::NotRunning; });
        if (writer.exitCode() != 0)
            state.SkipWithError("the writer process failed");
        else
            spinUntil([&] { return samples.size() >= size_t(writes); });
    }
    registration.remove();
    state.counters["median_ms"] = percentile(samples, 0.5) / 1000.0;
    state.counters["p90_ms"] = percentile(samples, 0.9) / 1000.0;
    state.counters["max_ms"] = percentile(samples, 1.0) / 1000.0;
}
BENCHMARK(BM_SetToListenerAcrossProcesses)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 10,000 small documents: queued all at once (the store's own pace), or one after another
// waiting for each completion (a caller that awaits every write).
void writeDocuments(benchmark::State& state, bool awaitEach) {
    const int count = 10000;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = openFile(dir.filePath("bench.sqlite"));
        const CollectionPath collection = CollectionPath::fromString(fmt::format("shows/bench{}/fixtures", ++round));
        int completed = 0;
        state.ResumeTiming();
        for (int i = 0; i < count; ++i) {
            db->setData(collection.document(fmt::format("f{}", i)),
                        {{"name", "Fixture"}, {"dmxAddress", i % 512 + 1}, {"universe", 1}, {"isEnabled", true}},
                        [&completed](const auto&) { ++completed; });
            if (awaitEach)
                spinUntil([&] { return completed == i + 1; });
        }
        spinUntil([&] { return completed == count; });
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_Write10000SmallDocumentsQueued(benchmark::State& state) {
    writeDocuments(state, false);
}
BENCHMARK(BM_Write10000SmallDocumentsQueued)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Write10000SmallDocumentsAwaited(benchmark::State& state) {
    writeDocuments(state, true);
}
BENCHMARK(BM_Write10000SmallDocumentsAwaited)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The other process of the cross-process case: stamped sets at uneven intervals, so the
// samples do not line up with the listener's poll.
int runWriter(const QString& file, int count) {
    auto db = openFile(file);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pauseMs(5, 40);
    for (int i = 0; i < count; ++i) {
        bool done = false;
        db->setData(DocumentPath::fromString(fmt::format("latency/d{}", i)), {{"sentAt", steadyNanoseconds()}},
                    [&done](const auto&) { done = true; });
        spinUntil([&] { return done; });
        QThread::msleep(static_cast<unsigned long>(pauseMs(random)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--writer") == 0)
        return runWriter(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
