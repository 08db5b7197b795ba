// The two document database backends side by side: time from a write of one client to the
// listener of another, and the pull of a show's collections (1,000 fixtures, 500 scenes,
// 200 cue lists) by one-time queries.
//
// Run: scripts/firestore-emulator start /tmp/fs && scripts/firestore-emulator run /tmp/fs \
//        build/bench/document_backends_bench
// Without VELUMBRA_TEST_FIRESTORE_EMULATOR only the embedded store is measured.
#include "platform/document_database_embedded.h"
#include "platform/document_database_firestore.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

using namespace velumbra;
using Clock = std::chrono::steady_clock;

// Callbacks and this wait share plain, unsynchronised variables, so the condition relies on
// callbacks being run by this thread's event loop. It is tested before the first pass, so a
// condition already met returns at once. There is no time limit: the awaited event has to come.
void spinUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Takes its own copy, so sorting leaves the caller's samples in order. The index is p times the
// count, cut to a whole number and held to the last element: with 200 samples, 0.5 reads index 100
// and 0.99 reads index 198. The vector must hold at least one value.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// Both calls of open must reach the same stored data, or the reader never sees the writer's values
// and the first wait does not end.
void measure(const std::string& name, const std::function<std::unique_ptr<DocumentDatabase>()>& open) {
    auto writer = open();
    auto reader = open();
    // The clock reading gives each run its own subtree, so documents left by an earlier run are
    // not counted.
    const std::string root = fmt::format("bench/{}", Clock::now().time_since_epoch().count());

    // Write to listener: the writer stamps nothing; the listener notes when each value arrives.
    const DocumentPath latencyPath = DocumentPath::fromString(root + "/latency/doc");
    // No write carries -1, so the first wait cannot end before a real value has arrived.
    int seen = -1;
    Clock::time_point arrived;
    auto registration = reader->addDocumentListener(latencyPath, [&](const DocumentSnapshot* s, const auto*) {
        if (s && s->exists) {
            seen = s->data.value("n", -1);
            arrived = Clock::now();
        }
    });
    std::vector<double> latencies;
    // One write is in flight at a time: the next goes out only after the reader has seen this n,
    // which ties each arrival time to its own send time.
    for (int n = 0; n < 200; ++n) {
        const auto sent = Clock::now();
        writer->setData(latencyPath, {{"n", n}});
        spinUntil([&] { return seen == n; });
        latencies.push_back(std::chrono::duration<double, std::milli>(arrived - sent).count());
    }
    registration.remove();

    // The pull: write the show's documents, then read each collection whole.
    const std::vector<std::pair<std::string, int>> collections = {{"fixtures", 1000}, {"scenes", 500}, {"cueLists", 200}};
    int pending = 0;
    for (const auto& [collection, count] : collections)
        for (int i = 0; i < count; ++i) {
            // Counted before the call, so the total is right however soon the completion runs.
            ++pending;
            writer->setData(DocumentPath::fromString(fmt::format("{}/{}/{}{:04}", root, collection, collection, i)),
                            {{"name", fmt::format("{} {}", collection, i)}, {"order", i}, {"x", 0.5}, {"y", 0.25}},
                            [&](const auto&) { --pending; });
        }
    // The pull must not start until every write has completed, or it would time the writes too.
    spinUntil([&] { return pending == 0; });
    const auto pullStart = Clock::now();
    size_t pulled = 0;
    int queries = 0;
    for (const auto& [collection, count] : collections) {
        ++queries;
        // The queries are all issued before any wait, so the measured time runs to the last answer
        // rather than being a sum of three.
        reader->getDocuments(Query(CollectionPath::fromString(root + "/" + collection)), [&](auto result) {
            // A failed query adds no documents but still counts down, so the wait ends and the
            // printed total falls short of 1,700.
            if (result.ok())
                pulled += result.value().documents.size();
            --queries;
        });
    }
    spinUntil([&] { return queries == 0; });
    const double pullMs = std::chrono::duration<double, std::milli>(Clock::now() - pullStart).count();
    std::printf("%-10s write to listener: median %.2f ms, p99 %.2f ms; pull of %zu documents: %.0f ms\n",
                name.c_str(), percentile(latencies, 0.5), percentile(latencies, 0.99), pulled, pullMs);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Both clients open the same file in the temporary directory, which outlives them because
    // measure closes them before it returns.
    measure("embedded", [&] {
        EmbeddedDocumentDatabaseOptions options;
        options.filePath = dir.filePath("CloudDocuments.sqlite");
        return std::make_unique<EmbeddedDocumentDatabase>(options);
    });
    const char* host = std::getenv("VELUMBRA_TEST_FIRESTORE_EMULATOR");
    // An empty variable counts as unset.
    if (!host || !*host) {
        std::printf("firestore: no emulator (VELUMBRA_TEST_FIRESTORE_EMULATOR unset)\n");
        return 0;
    }
    measure("firestore", [&] {
        FirestoreDocumentDatabaseOptions options;
        options.target = host;
        options.projectId = "demo-velumbra";
        options.emulator = true;
        return std::make_unique<FirestoreDocumentDatabase>(options);
    });
    return 0;
}
