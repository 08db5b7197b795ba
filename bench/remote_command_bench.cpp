// Remote commands: time from a device's write of a command to the moment it sees the command
// "completed", with the sender in the application's process (one connection) and in a
// process of its own (a second connection to the same SQLite file, noticed by polling).
//
// Run: build/bench/remote_command_bench
// The two-process case starts this program again as the sender ("--sender <file> <count>"); it
// prints one sample in microseconds per line.
#include "cloud/model/command_sync_handler.h"
#include "cloud/model/firebase_command_manager.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/user_records.h"
#include "platform/document_database_embedded.h"
#include "platform/format.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

using namespace velumbra;

// Measures GO commands on their round trip through an embedded document database. Application
// holds the receiving side: its constructor writes the show and starts listening before a sender
// runs. sendAndTime is the sending side for both cases, called either on the application's own
// database or in a child process that opens the same file and returns its samples on standard
// output. Both sides depend on the Qt event loop, which spinUntil runs until a callback has set
// its flag; the flag is tested before the first wait, so a callback that has already run does not
// leave it sleeping.
void spinUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Sorts its own copy and picks one sample without interpolating: with 200 samples, p = 0.9 gives
// index 180. The clamp keeps p = 1 on the last element, and an empty list gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

std::shared_ptr<EmbeddedDocumentDatabase> openFile(const QString& path) {
    EmbeddedDocumentDatabaseOptions options;
    options.filePath = path;
    return std::make_shared<EmbeddedDocumentDatabase>(options);
}

// Show "B1" and user "sender" are the ids that sendAndTime and startListening use too, so they
// must change together.
void writeShow(DocumentDatabase& db) {
    const double now = ReferenceDate::now();
    FirestoreShow show(std::nullopt, "Bench", false, "sender",
                       {{"sender", Collaborator{CollaboratorRole::owner, CollaboratorStatus::accepted, now, {}, {}}}},
                       now, std::nullopt, std::nullopt, 2);
    // The callback writes to this local by reference, so the function must not return before it
    // has run.
    bool done = false;
    db.setData(FirestorePath::showDocument("B1"), encodeDocument(show), [&](const auto&) { done = true; });
    spinUntil([&] { return done; });
}

// Sends `count` GO commands one after another; each sample runs from the send to the sender's
// own listener seeing "completed".
std::vector<double> sendAndTime(DocumentDatabase& db, int count) {
    // The caller owns the database, so the shared pointer has a deleter that does nothing; a
    // normal one would destroy it a second time.
    auto sender = std::make_shared<CommandSyncHandler>(std::shared_ptr<DocumentDatabase>(&db, [](DocumentDatabase*) {}));
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        // The clock starts before the send, so a sample includes the wait for the id and the
        // registration of the listener.
        const auto start = std::chrono::steady_clock::now();
        std::optional<std::string> id;
        // A failed send stores an empty string, which ends the wait below; nullopt means no answer
        // yet.
        sender->sendCommand(CommandType::cueGo, EmptyCommandPayload{}, "B1", "sender", "bench",
                            [&](DocumentResult<std::string> r) { id = r ? r.value() : std::string(); });
        spinUntil([&] { return id.has_value(); });
        if (id->empty())
            return samples;
        bool completed = false;
        auto registration = db.addDocumentListener(
            FirestorePath::showDocument("B1", "commands", *id),
            [&](const DocumentSnapshot* s, const DocumentDatabaseError*) {
                // A missing status reads as "", and the completed flag keeps it to one sample per
                // command if the listener is called again.
                if (s && s->exists && s->data.value("status", "") == "completed" && !completed) {
                    completed = true;
                    samples.push_back(
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
                }
            });
        spinUntil([&] { return completed; });
        // The listener refers to locals of this pass, so it is removed before they go out of
        // scope.
        registration.remove();
    }
    return samples;
}

// The callback set in the constructor captures this, so the object must stay where it was built.
// Members are destroyed in reverse order: manager, then handler, then database.
struct Application {
    std::shared_ptr<EmbeddedDocumentDatabase> db;
    std::shared_ptr<CommandSyncHandler> handler;
    std::unique_ptr<FirebaseCommandManager> manager;
    int handled = 0;

    explicit Application(const QString& file) : db(openFile(file)) {
        writeShow(*db);
        handler = std::make_shared<CommandSyncHandler>(db);
        manager = std::make_unique<FirebaseCommandManager>(handler);
        // Set before startListening, so it is in place when the first command arrives. It reports
        // no failure and does almost no work, leaving the samples to show the cost of the command
        // path.
        manager->onCueGo = [this]() -> FirebaseCommandManager::Failure {
            ++handled;
            return std::nullopt;
        };
        manager->startListening("B1");
    }
};

void report(benchmark::State& state, const std::vector<double>& samples) {
    state.counters["median_ms"] = percentile(samples, 0.5) / 1000.0;
    state.counters["p90_ms"] = percentile(samples, 0.9) / 1000.0;
    state.counters["samples"] = double(samples.size());
}

void BM_WriteToCompletedInProcess(benchmark::State& state) {
    QTemporaryDir dir;
    Application app(dir.filePath("bench.sqlite"));
    std::vector<double> samples;
    for (auto _ : state) {
        const auto round = sendAndTime(*app.db, 200);
        samples.insert(samples.end(), round.begin(), round.end());
    }
    report(state, samples);
}
// One iteration already sends 200 commands, so the reported time is for the whole batch; the
// counters hold the figures per command.
BENCHMARK(BM_WriteToCompletedInProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_WriteToCompletedAcrossProcesses(benchmark::State& state) {
    QTemporaryDir dir;
    const QString file = dir.filePath("bench.sqlite");
    Application app(file);
    std::vector<double> samples;
    for (auto _ : state) {
        QProcess sender;
        sender.start(QCoreApplication::applicationFilePath(), {"--sender", file, "100"});
        // The event loop must keep running here, because this process has to answer the child's
        // commands before the child can finish.
        spinUntil([&] { return sender.state() == QProcess::NotRunning; });
        if (sender.exitCode() != 0) {
            state.SkipWithError("the sender process failed");
            break;
        }
        // The output ends with a newline, so the last piece is empty; from_chars rejects it and no
        // sample is added.
        for (const auto& line : sender.readAllStandardOutput().split('\n')) {
            double sample = 0;
            if (std::from_chars(line.constData(), line.constData() + line.size(), sample).ec == std::errc())
                samples.push_back(sample);
        }
    }
    report(state, samples);
}
BENCHMARK(BM_WriteToCompletedAcrossProcesses)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int runSender(const QString& file, int count) {
    auto db = openFile(file);
    const auto samples = sendAndTime(*db, count);
    for (double sample : samples)
        std::cout << fmt::format("{}\n", sample);
    // A send that failed leaves fewer samples than asked for, and the exit code 1 tells the parent
    // to discard the run.
    return samples.size() == static_cast<size_t>(count) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Checked before the benchmark library sees the arguments, but after the application object
    // exists, since the sender needs its event loop.
    if (argc == 4 && std::strcmp(argv[1], "--sender") == 0)
        return runSender(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
