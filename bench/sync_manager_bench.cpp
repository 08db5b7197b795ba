// The sync manager on a document file: the time from `save()` of a fixture edit in one process
// to the edit applied in another process's object store (200 edits), the replay of 5,000
// outbox rows (3,000 fixtures, 1,500 scenes, 500 cue lists) once the database answers again,
// with the show's listeners attached (/1, as after a run) and without them (/0), and the full pull of a show of 1,000 fixtures,
// 500 scenes, 200 cue lists and 20 layouts into a fresh store (and again onto that store).
//
// Run: build/bench/sync_manager_bench
// The two-process case starts this program again as the editor ("--editor <documents> <store>
// <count>"), which puts its steady-clock time (shared by processes on Linux) into the fixture's
// name just before each save and prints its own save() times.
#include "cloud/model/firestore_path.h"
#include "cloud/sync/sync_manager.h"
#include "model/patched_fixture_store.h"
#include "platform/auth_client_local.h"
#include "platform/document_database_embedded.h"
#include "platform/format.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "stage/layout/layout_storage.h"
#include "stage/layout/stage_element_catalog.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using namespace velumbra;

// Measures the sync manager on a SQLite document file: the delay of an edit between two processes,
// the replay of queued changes after an outage, and the pull of a whole show. A Syncer bundles
// what one process needs; a case sets its current show and calls settle() before the measured
// work, except for the full pull, which names its show itself. The bench builders produce records
// with fixed ids, so the cases can check how many arrived. Waits use spinUntil, which pumps the Qt
// event loop until its condition holds and has no timeout.
void spinUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Sorts its own copy and picks index p * n rounded down, capped at the last element: 200 samples
// at 0.99 give index 198. An empty list yields 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// Monotonic microseconds; only the difference between two readings has a meaning.
std::int64_t steadyMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The document file, whose writes the replay case makes fail while rows pile up.
class BenchDocumentFile final : public EmbeddedDocumentDatabase {
public:
    explicit BenchDocumentFile(const QString& path) : EmbeddedDocumentDatabase(EmbeddedDocumentDatabaseOptions{path, {}, 50}) {}
    // An error code makes writes fail from now on, and nullopt lets them through again. The error
    // applies to writes only, so the injected outage does not cover reads.
    void fail(std::optional<DocumentDatabaseErrorCode> code) {
        setInjectedError(code ? std::optional(DocumentDatabaseError::make(*code, "bench")) : std::nullopt, writes);
    }
};

std::unique_ptr<LocalObjectStore> openStore(const QString& path) {
    return LocalObjectStore::openFile(path, {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                             fixtureGroupEntitySchema(), cueListEntitySchema(), syncOutboxEntitySchema()});
}

// One process's sync: its own store, defaults, signed-in local user and manager.
struct Syncer {
    // The member order matters: the auth client and the manager use the defaults, and the manager
    // also gets a raw pointer to the store. Members are destroyed in reverse, so the manager's
    // reference goes first and the defaults last.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<LocalAuthClient> auth;
    std::unique_ptr<LocalObjectStore> store;
    std::shared_ptr<SyncManager> manager;
    // Counts the manager's reports. The report callback captures this, so a Syncer has to stay at
    // one address while its manager lives.
    int errors = 0;

    Syncer(std::shared_ptr<DocumentDatabase> db, const QString& storeFile,
           std::shared_ptr<DelayedTaskScheduler> scheduler = nullptr) {
        // The user and sign-in values are stored before the auth client is created on these
        // defaults.
        defaults->setValue(QStringLiteral("localAuth.guestUserId"), QStringLiteral("U1"));
        defaults->setValue(QStringLiteral("localAuth.signedIn"), true);
        defaults->setValue(QString::fromUtf8(SyncManager::localContentQueuedKey), true);
        auth = std::make_shared<LocalAuthClient>(*defaults);
        store = openStore(storeFile);
        SyncManager::Dependencies deps;
        deps.database = std::move(db);
        deps.auth = auth;
        deps.scheduler = std::move(scheduler);
        deps.defaults = defaults.get();
        deps.report = [this](const std::string&, const std::string&) { ++errors; };
        manager = std::make_shared<SyncManager>(std::move(deps));
        manager->setLayoutStorage(LayoutStorage(defaults.get()));
        manager->setModelContext(store.get());
    }
    // Until the show is live and the outbox is empty.
    void settle() {
        // All three conditions are needed: attached listeners say nothing about queued edits, and
        // a drain that has stopped may have left rows behind. With writes failing this would not
        // return, so the replay case waits on isDraining() alone during its outage.
        spinUntil([&] {
            return manager->listenersAttachedForShow() == manager->currentShowId() && !manager->isDraining() &&
                   manager->pendingChanges() == 0;
        });
    }
};

// Each scene covers 24 consecutive fixtures, starting 7 further on than the scene before and
// wrapping at 1000. Scene 142 starts at 994, so it holds F0994 to F0999 and then F0000 to F0017.
LightingScene benchScene(int index) {
    FixtureSceneStates states;
    for (int f = 0; f < 24; ++f)
        states[fmt::format("F{:04}", (index * 7 + f) % 1000)] =
            FixtureSceneState(RGBWColor(std::uint8_t(index), 128, 255, 0), float(f % 10) / 10.0f, std::nullopt);
    return LightingScene(fmt::format("S{:04}", index), fmt::format("Scene {}", index), states, 500, false, index);
}

// Sixteen cues share eight program ids, two cues to each. Odd values of c carry the optional last
// field and even ones leave it empty, so both forms are encoded: c = 3 gives 750, c = 4 gives
// none.
CueList benchCueList(int index) {
    std::vector<Cue> cues;
    for (int c = 0; c < 16; ++c)
        cues.push_back({fmt::format("cue-{}-{}", index, c), double(c + 1), fmt::format("Cue {}", c + 1),
                        fmt::format("program-{}", c % 8), c % 3, 0.5 * (c % 5),
                        c % 2 ? std::optional<std::int64_t>(250 * c) : std::nullopt});
    return CueList(fmt::format("C{:04}", index), fmt::format("Cue list {}", index), cues, false,
                   CueListEndBehavior::holdLastScene);
}

// The ids begin with "L", which pulledLayouts relies on to tell these layouts from the default
// one.
StageLayout benchLayout(int index) {
    StageLayout layout(fmt::format("L{:02}", index), fmt::format("Layout {}", index), StageConfiguration::makeDefault());
    for (int f = 0; f < 100; ++f)
        layout.fixturePositions.emplace(fmt::format("F{:04}", f), FixturePosition(f / 100.0, (f % 17) / 17.0, f * 1.5, 10, 3.25, true));
    const auto types = allCases<StageElementType>();
    for (int e = 0; e < 20; ++e) {
        auto element = StageElementCatalog::createElement(types[std::size_t(e) % types.size()], {float(e) * 0.3f, 3, 0});
        layout.stageElements.emplace(element.id, element);
    }
    return layout;
}

// Numbers fixtures at 100 to a universe, five addresses apart: index 2999 gets address 496 in
// universe 30. The ids match those used by the scenes and layouts.
PatchedFixture benchFixture(int index) {
    return PatchedFixture(fmt::format("F{:04}", index), fmt::format("Par {}", index), "generic-par",
                          1 + (index % 100) * 5, 1 + index / 100);
}

void BM_SaveInOneProcessToAppliedInAnother(benchmark::State& state) {
    QTemporaryDir dir;
    const QString file = dir.filePath("documents.sqlite");
    Syncer reader(std::make_shared<BenchDocumentFile>(file), dir.filePath("reader-store.sqlite"));
    std::vector<double> samples;
    std::int64_t lastSent = 0;
    // Runs when a remote change has reached the reader's store, and takes the send time from the
    // name of fixture "T". The whole store is read each time, so lastSent keeps an unchanged name
    // from being counted twice.
    reader.manager->onRemoteCollectionChanged = [&](SyncedCollection collection) {
        if (collection != SyncedCollection::fixtures)
            return;
        for (const auto& fixture : fetchPatchedFixtures(*reader.store)) {
            std::int64_t sent = 0;
            const auto& name = fixture->name();
            if (fixture->id() != "T" || std::from_chars(name.data(), name.data() + name.size(), sent).ec != std::errc())
                continue;
            if (sent != lastSent) {
                samples.push_back(double(steadyMicroseconds() - sent) / 1000.0);
                lastSent = sent;
            }
        }
    };
    reader.manager->setCurrentShow("B1", "U1");
    // The reader's listeners must be attached before the editor starts, or its first edits would
    // arrive as part of the initial batch.
    reader.settle();
    std::vector<double> saveMs;
    for (auto _ : state) {
        QProcess editor;
        editor.start(QCoreApplication::applicationFilePath(),
                     {"--editor", file, dir.filePath("editor-store.sqlite"), "200"});
        // Keeps the reader's events running while the editor works, so edits are applied and timed
        // as they arrive.
        spinUntil([&] { return editor.state() == QProcess::NotRunning; });
        // Late edits get until 2 s after the last stamp seen. Fewer than 200 samples is possible,
        // and the counter reports the actual number.
        spinUntil([&] { return samples.size() >= 200 || steadyMicroseconds() - lastSent > 2'000'000; });
        if (editor.exitCode() != 0) {
            state.SkipWithError("the editor process failed");
            break;
        }
        // The editor prints one duration in milliseconds per line; its output is read once it has
        // exited.
        for (const auto& line : QString::fromUtf8(editor.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            saveMs.push_back(line.toDouble());
    }
    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["p90_ms"] = percentile(samples, 0.9);
    state.counters["p99_ms"] = percentile(samples, 0.99);
    state.counters["samples"] = double(samples.size());
    state.counters["save_median_ms"] = percentile(saveMs, 0.5);
    state.counters["save_p99_ms"] = percentile(saveMs, 0.99);
    state.counters["errors"] = reader.errors;
}
BENCHMARK(BM_SaveInOneProcessToAppliedInAnother)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Edits fixture "T" `count` times, each once the previous one reached the database and 80 ms
// later (so each arrives there as a batch of its own); prints each save()'s time in ms.
int runEditor(const QString& documents, const QString& storeFile, int count) {
    Syncer editor(std::make_shared<BenchDocumentFile>(documents), storeFile);
    editor.manager->setCurrentShow("B1", "U1");
    editor.settle();
    PatchedFixture fixture("T", "0", "generic-par", 1, 1);
    for (int i = 0; i < count; ++i) {
        // This stamp starts the end-to-end latency, which therefore includes tracking and saving.
        // The second reading below starts the save time alone, without the formatting of the name.
        fixture.setName(fmt::format("{}", steadyMicroseconds()));
        const auto start = steadyMicroseconds();
        editor.manager->trackFixtureChange(fixture);
        editor.manager->save();
        std::printf("%.3f\n", double(steadyMicroseconds() - start) / 1000.0);
        // Waits for the outbox to empty, so the next edit cannot be merged with this one while it
        // is still queued.
        editor.settle();
        const auto until = steadyMicroseconds() + 80'000;
        spinUntil([&] { return steadyMicroseconds() >= until; });
    }
    std::fflush(stdout);
    // A reported sync error becomes a failing exit code, which makes the parent skip the case.
    return editor.errors == 0 ? 0 : 1;
}

// Builds up the backlog with the timer paused, times only the flush, then pauses again to check
// the result in the database.
void BM_ReplayOf5000OutboxRows(benchmark::State& state) {
    double rows = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = std::make_shared<BenchDocumentFile>(dir.filePath("documents.sqlite"));
        // Retries wait for the manual clock, so only the flush below drains.
        Syncer syncer(db, dir.filePath("store.sqlite"), std::make_shared<ManualDelayedTaskScheduler>());
        const std::string show = "R" + std::to_string(round++);
        syncer.manager->setCurrentShow(show, "U1");
        // The show goes live while writes still work, so the outbox is empty and the later count
        // of 5000 comes from the rows added below.
        syncer.settle();
        db->fail(DocumentDatabaseErrorCode::unavailable);
        for (int i = 0; i < 3000; ++i)
            syncer.manager->addFixture(benchFixture(i));
        for (int i = 0; i < 1500; ++i) {
            auto scene = benchScene(i);
            syncer.manager->addScene(scene);
        }
        for (int i = 0; i < 500; ++i) {
            auto list = benchCueList(i);
            syncer.manager->addCueList(list);
        }
        syncer.manager->save();
        // save() may start a drain against the failing database. It has to end first, so that the
        // measured flush starts from rest.
        spinUntil([&] { return !syncer.manager->isDraining(); });
        // Confirms the starting point: 3000 + 1500 + 500 rows still queued and the manager
        // offline. If some had already gone through, the rate would be computed from too many
        // rows.
        if (syncer.manager->pendingChanges() != 5000 || syncer.manager->syncStatus().kind != SyncStatus::Kind::offline) {
            state.SkipWithError("the rows did not wait offline");
            break;
        }
        // Writes succeed from here on, before the timer resumes, so that the flush does not meet
        // the injected error.
        db->fail(std::nullopt);
        // Arg 0: the show's listeners are gone first (the drain alone, without its own echoes).
        if (state.range(0) == 0)
            syncer.manager->stopSync();
        state.ResumeTiming();
        syncer.manager->flushOfflineQueue();
        // An idle manager is not enough, since it is also idle before a drain begins; the queue
        // must be empty as well.
        spinUntil([&] { return !syncer.manager->isDraining() && syncer.manager->pendingChanges() == 0; });
        state.PauseTiming();
        rows += 5000;
        // An empty outbox shows only that the rows left the queue, so the documents are counted in
        // the database itself. A failed read adds nothing to landed but still lowers reads, so the
        // wait ends and the comparison with 5000 fails.
        std::size_t landed = 0;
        int reads = 3;
        for (const char* collection : {"fixtures", "scenes", "cueLists"})
            db->getDocuments(Query(FirestorePath::showCollection(show, collection)), [&](DocumentResult<QuerySnapshot> r) {
                if (r.ok())
                    landed += r.value().documents.size();
                --reads;
            });
        spinUntil([&] { return reads == 0; });
        if (landed != 5000 || syncer.errors != 0) {
            state.SkipWithError("not every row landed");
            break;
        }
        state.ResumeTiming();
    }
    // A rate counter is divided by the measured time: 5000 rows in 2 s are reported as 2500.
    state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplayOf5000OutboxRows)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The pulled layouts (the storage also lists its default layout).
std::size_t pulledLayouts(SyncManager& manager) {
    const auto layouts = manager.layoutHandler().storage().loadLayouts();
    return std::size_t(std::count_if(layouts.begin(), layouts.end(), [](const auto& l) { return l.id.starts_with("L"); }));
}

void BM_FullPullOfAShow(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = std::make_shared<BenchDocumentFile>(dir.filePath("documents.sqlite"));
    int pending = 0;
    // Counts a write before issuing it, so a callback that ran at once would still leave the count
    // correct. The wait after the last put ensures that the show is complete before the first
    // pull.
    auto put = [&](std::string_view collection, const std::string& id, Json fields) {
        ++pending;
        db->setData(FirestorePath::showDocument("P", collection, id), std::move(fields), [&](const auto&) { --pending; });
    };
    for (int i = 0; i < 1000; ++i) {
        auto fixture = benchFixture(i);
        fixture.setSelectedModeId("5ch");
        put("fixtures", fixture.id(), encodeDocument(FirestoreFixture(fixture, "U1")));
    }
    for (int i = 0; i < 500; ++i) {
        const auto scene = benchScene(i);
        put("scenes", scene.id(), encodeDocument(FirestoreScene(scene, "U1")));
    }
    for (int i = 0; i < 200; ++i) {
        const auto list = benchCueList(i);
        put("cueLists", list.id(), encodeDocument(FirestoreCueList(list, "U1")));
    }
    for (int i = 0; i < 20; ++i) {
        const auto layout = benchLayout(i);
        put("layouts", layout.id, encodeDocument(FirestoreLayout(layout, "U1")));
    }
    spinUntil([&] { return pending == 0; });
    std::vector<double> firstMs, againMs;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round gets a new store file on the shared database, so its first pull has to insert
        // every record.
        Syncer syncer(db, dir.filePath(fmt::format("store-{}.sqlite", round++).c_str()));
        state.ResumeTiming();
        bool done = false;
        const auto firstStart = steadyMicroseconds();
        // done is set on failure too, otherwise the wait below would never end.
        syncer.manager->performFullSync("P", [&](const auto& error) {
            if (error)
                state.SkipWithError(error->message.c_str());
            done = true;
        });
        spinUntil([&] { return done; });
        // The benchmark's own time leaves out the checks and the second pull, which is measured by
        // hand and reported as again_median_ms.
        state.PauseTiming();
        firstMs.push_back(double(steadyMicroseconds() - firstStart) / 1000.0);
        // Checks the store against the 1000, 500 and 200 records written above; the 20 layouts are
        // looked up in the layout storage instead, where the pull puts them.
        if (syncer.store->count(patchedFixtureEntityName) != 1000 || syncer.store->count(lightingSceneEntityName) != 500 ||
            syncer.store->count(cueListEntityName) != 200 ||
            pulledLayouts(*syncer.manager) != 20) {
            state.SkipWithError(fmt::format("the store did not receive the whole show: {} fixtures, {} scenes, {} cue lists, {} layouts",
                                            syncer.store->count(patchedFixtureEntityName),
                                            syncer.store->count(lightingSceneEntityName), syncer.store->count(cueListEntityName),
                                            pulledLayouts(*syncer.manager))
                                    .c_str());
            break;
        }
        // The same pull onto a store that already holds the show (every model updated in place).
        done = false;
        const auto start = steadyMicroseconds();
        syncer.manager->performFullSync("P", [&](const auto&) { done = true; });
        spinUntil([&] { return done; });
        againMs.push_back(double(steadyMicroseconds() - start) / 1000.0);
        state.ResumeTiming();
    }
    state.counters["median_ms"] = percentile(firstMs, 0.5);
    state.counters["again_median_ms"] = percentile(againMs, 0.5);
}
BENCHMARK(BM_FullPullOfAShow)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The editor role is recognised before the benchmark library sees the arguments, so the child
    // process makes its edits and runs no benchmarks.
    if (argc == 5 && std::strcmp(argv[1], "--editor") == 0)
        return runEditor(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
