// Collection sync handlers: the first batch of a show's fixtures and scenes applied to a fresh
// object store, and the time from a fixture write in one process to its batch applied in
// another (a second connection to the same SQLite document file, noticed by polling).
//
// Run: build/bench/sync_handlers_bench
// The two-process case starts this program again as the writer ("--writer <file> <count>"),
// which puts its steady-clock time (shared by processes on Linux) into each fixture's name.
#include "cloud/model/firestore_path.h"
#include "cloud/sync/collection_sync_handlers.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_embedded.h"
#include "platform/format.h"
#include "show/scenes/show_record_store.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

namespace {

using namespace velumbra;

// Measures how fast documents in a SQLite document file reach a local object store through the
// collection sync handlers. One case fills the file and times two handlers that start listening
// with an empty store. The other keeps a handler listening while a child process rewrites one
// fixture, whose name carries the send time from which the latency is computed. Waits go through
// spinUntil, which pumps the Qt event loop until its condition holds and has no timeout, so a
// condition that may never come true needs its own time limit.
void spinUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Takes the list by value, so sorting leaves the caller's order alone. The index is p * n rounded
// down and capped at the last element: 200 samples at 0.9 give index 180, five at 0.5 give index
// 2. An empty list yields 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// Monotonic, so differences are unaffected by changes to the wall clock. The value means something
// only relative to another reading on the same machine.
std::int64_t steadyMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::shared_ptr<EmbeddedDocumentDatabase> openFile(const QString& path) {
    EmbeddedDocumentDatabaseOptions options;
    options.filePath = path;
    return std::make_shared<EmbeddedDocumentDatabase>(options);
}

std::unique_ptr<LocalObjectStore> openStore(const QString& path) {
    return LocalObjectStore::openFile(path, {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                             fixtureGroupEntitySchema(), cueListEntitySchema()});
}

void fillShow(DocumentDatabase& db, int fixtures, int scenes) {
    // Set to the full total before the first write, so the count cannot reach zero early. The
    // callbacks hold a reference to this local, which is why the function must not return before
    // all of them have run.
    int pending = fixtures + scenes;
    for (int i = 0; i < fixtures; ++i) {
        FirestoreFixture record;
        record.name = fmt::format("Par {}", i);
        record.profileId = "generic-par";
        // Five channels per fixture and 100 fixtures per universe: i = 105 gets address 1 + 5 * 5
        // = 26 in universe 2. The last start address in a universe is 496, which keeps five
        // channels within 512.
        record.dmxAddress = 1 + (i % 100) * 5;
        record.universe = 1 + i / 100;
        record.selectedModeId = "5ch";
        db.setData(FirestorePath::showDocument("B1", "fixtures", fmt::format("F{:04}", i)), encodeDocument(record),
                   [&](const auto&) { --pending; });
    }
    for (int i = 0; i < scenes; ++i) {
        FirestoreScene record;
        record.name = fmt::format("Scene {}", i);
        record.fixtureStatesData = QByteArray(R"({"F0001":{"color":{"r":255,"g":0,"b":0},"intensity":1}})");
        record.transitionMs = 500;
        db.setData(FirestorePath::showDocument("B1", "scenes", fmt::format("S{:04}", i)), encodeDocument(record),
                   [&](const auto&) { --pending; });
    }
    spinUntil([&] { return pending == 0; });
}

void BM_FirstBatchOf1000FixturesAnd500Scenes(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = openFile(dir.filePath("documents.sqlite"));
    fillShow(*db, 1000, 500);
    std::vector<double> fixtureMs, sceneMs;
    int round = 0;
    for (auto _ : state) {
        // A new store file each round makes every pass a first batch. The store is declared before
        // the handlers, so it outlives them when the round ends.
        auto store = openStore(dir.filePath(fmt::format("store-{}.sqlite", round++).c_str()));
        FixtureSyncHandler fixtures(db);
        SceneSyncHandler scenes(db);
        // Zero stands for "not synced yet", which the wait below tests.
        double fixturesDone = 0, scenesDone = 0;
        const auto start = steadyMicroseconds();
        // The callbacks are set before listening starts, so an early notification is not missed.
        fixtures.onSynced = [&] { fixturesDone = double(steadyMicroseconds() - start) / 1000.0; };
        scenes.onSynced = [&] { scenesDone = double(steadyMicroseconds() - start) / 1000.0; };
        fixtures.startListening("B1", *store);
        scenes.startListening("B1", *store);
        spinUntil([&] { return fixturesDone > 0 && scenesDone > 0; });
        // Manual time is in seconds and covers the slower of the two handlers; opening the store
        // and checking the counts stay outside it.
        state.SetIterationTime(std::max(fixturesDone, scenesDone) / 1000.0);
        fixtureMs.push_back(fixturesDone);
        sceneMs.push_back(scenesDone);
        if (store->count(patchedFixtureEntityName) != 1000 || store->count(lightingSceneEntityName) != 500)
            state.SkipWithError("the store did not receive every record");
    }
    state.counters["fixtures_applied_ms"] = percentile(fixtureMs, 0.5);
    state.counters["both_applied_ms"] = percentile(sceneMs, 0.5);
}
BENCHMARK(BM_FirstBatchOf1000FixturesAnd500Scenes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_WriteInOneProcessToBatchAppliedInAnother(benchmark::State& state) {
    QTemporaryDir dir;
    const QString file = dir.filePath("documents.sqlite");
    auto db = openFile(file);
    auto store = openStore(dir.filePath("store.sqlite"));
    FixtureSyncHandler handler(db);
    std::vector<double> samples;
    // The send time last recorded. onSynced reads the whole store again, so without this a stamp
    // seen twice would count as two samples.
    std::int64_t lastSent = 0;
    handler.onSynced = [&] {
        for (const auto& fixture : fetchPatchedFixtures(*store)) {
            std::int64_t sent = 0;
            const auto& name = fixture->name();
            // Only fixture "T" with a name that starts with a number carries a send time. A name
            // stamped 5000000 and seen at 5012500 gives a sample of 12.5 ms.
            if (fixture->id() != "T" || std::from_chars(name.data(), name.data() + name.size(), sent).ec != std::errc())
                continue;
            if (sent != lastSent) {
                samples.push_back(double(steadyMicroseconds() - sent) / 1000.0);
                lastSent = sent;
            }
        }
    };
    // Listening begins before the writer is started, so its first write can already be timed.
    handler.startListening("B1", *store);
    for (auto _ : state) {
        QProcess writer;
        writer.start(QCoreApplication::applicationFilePath(), {"--writer", file, "200"});
        // Events are pumped while the child runs, so batches are applied and timed as they come
        // instead of piling up until it exits.
        spinUntil([&] { return writer.state() == QProcess::NotRunning; });
        QCoreApplication::processEvents();
        // Allows stragglers to arrive, but gives up once the last stamp seen is more than 2 s old.
        // Writes can therefore go uncounted, and the "samples" counter shows how many were caught.
        spinUntil([&] { return samples.size() >= 200 || steadyMicroseconds() - lastSent > 2'000'000; });
        if (writer.exitCode() != 0) {
            state.SkipWithError("the writer process failed");
            break;
        }
    }
    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["p90_ms"] = percentile(samples, 0.9);
    state.counters["samples"] = double(samples.size());
}
// The benchmark's own time spans the child's whole run, pauses included; the latencies are in the
// counters.
BENCHMARK(BM_WriteInOneProcessToBatchAppliedInAnother)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Writes fixture "T" `count` times, 80 ms apart (so each write is a batch of its own there).
int runWriter(const QString& file, int count) {
    auto db = openFile(file);
    for (int i = 0; i < count; ++i) {
        FirestoreFixture record;
        // Stamped before encoding and writing, so the latency includes both.
        record.name = fmt::format("{}", steadyMicroseconds());
        record.profileId = "generic-par";
        bool done = false;
        db->setData(FirestorePath::showDocument("B1", "fixtures", "T"), encodeDocument(record),
                    [&](const auto&) { done = true; });
        spinUntil([&] { return done; });
        // The gap is counted from the finished write, not from its start.
        const auto until = steadyMicroseconds() + 80'000;
        spinUntil([&] { return steadyMicroseconds() >= until; });
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Checked before the benchmark library parses the arguments, so the child becomes a plain
    // writer and runs no benchmarks.
    if (argc == 4 && std::strcmp(argv[1], "--writer") == 0)
        return runWriter(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
