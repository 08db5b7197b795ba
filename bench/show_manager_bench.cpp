// The show manager on a document file: the time from the start of listening to `shows` holding
// a user's 200 shows (query, decode, publish), and the deletion of a show with 500 documents
// under it (every document read and deleted one after another, as the deletion does).
//
// Run: build/bench/show_manager_bench
#include "cloud/auth/auth_manager.h"
#include "cloud/model/firestore_path.h"
#include "cloud/shows/show_manager.h"
#include "platform/document_database_embedded.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace velumbra;

// Times two ShowManager operations on a SQLite document file: listing a user's shows and deleting
// a show with many documents. The shows are seeded straight through the database with blocking
// writes, and a fresh manager is then built for each iteration. Both benchmarks report manual
// time, started just before the manager call and stopped once the event loop has delivered the
// result, so seeding and construction are left out.
void spinUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

std::shared_ptr<EmbeddedDocumentDatabase> openFile(const QString& path) {
    EmbeddedDocumentDatabaseOptions options;
    options.filePath = path;
    return std::make_shared<EmbeddedDocumentDatabase>(options);
}

// Blocks until the write has completed. The callback refers to a local flag, which must outlive
// it.
void write(DocumentDatabase& db, const DocumentPath& path, Json data) {
    bool done = false;
    db.setData(path, std::move(data), [&](const auto&) { done = true; });
    spinUntil([&] { return done; });
}

Json showFields(const std::string& owner, int index) {
    // The index only varies the name; the owner passed in decides whose show it is.
    FirestoreShow show = FirestoreShow::makeNew("Show " + std::to_string(index), owner, false);
    show.collaborators["someone-else"] = Collaborator{CollaboratorRole::viewer, CollaboratorStatus::accepted, 0, {}, {}};
    return encodeDocument(show);
}

// Bundles a manager with what it depends on. The order of the members matters: the manager comes
// last and is destroyed first, while the defaults it points to still exist.
struct Manager {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<AuthManager> auth = std::make_shared<AuthManager>();
    std::unique_ptr<ShowManager> manager;
    explicit Manager(std::shared_ptr<DocumentDatabase> db, const std::string& userId) {
        ShowManager::Options options;
        options.database = std::move(db);
        options.defaults = defaults.get();
        options.auth = auth;
        // Reports a fixed signed-in user, with the id captured by value because the constructor's
        // argument may be gone when the manager asks.
        options.currentUser = [userId] { return User{userId, std::string("bench@example.com"), {}, {}, false}; };
        manager = std::make_unique<ShowManager>(std::move(options));
    }
};

void BM_ListingTwoHundredShows(benchmark::State& state) {
    QTemporaryDir folder;
    auto db = openFile(folder.filePath(QStringLiteral("docs.sqlite")));
    for (int i = 0; i < 200; ++i)
        write(*db, FirestorePath::showDocument("S" + std::to_string(i)), showFields("owner", i));
    // Shows of other users the query leaves out.
    for (int i = 0; i < 200; ++i)
        write(*db, FirestorePath::showDocument("T" + std::to_string(i)), showFields("stranger", i));
    for (auto _ : state) {
        // A new manager starts with no shows, so each iteration measures a full load and not a
        // repeat on a filled list.
        Manager m(db, "owner");
        const auto start = std::chrono::steady_clock::now();
        m.manager->startListening("owner");
        // The exact count also checks the query: with the stranger's shows included there would be
        // 400, and the wait would not end on that list.
        spinUntil([&] { return m.manager->shows().size() == 200; });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    state.counters["shows"] = 200;
}
BENCHMARK(BM_ListingTwoHundredShows)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

void BM_DeletingAShowOfFiveHundredDocuments(benchmark::State& state) {
    QTemporaryDir folder;
    auto db = openFile(folder.filePath(QStringLiteral("docs.sqlite")));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous round deleted its show, so each round fills a new id: D0, D1 and so on.
        const std::string showId = "D" + std::to_string(round++);
        write(*db, FirestorePath::showDocument(showId), showFields("owner", 0));
        const char* collections[] = {"fixtures", "scenes", "layouts", "cueLists", "sceneConfigs"};
        // The remainder spreads the documents evenly, 100 to a collection: doc0 and doc5 go to
        // fixtures, doc1 and doc6 to scenes. These writes are issued without waiting for each one.
        for (int i = 0; i < 500; ++i)
            db->setData(FirestorePath::showDocument(showId, collections[i % 5], "doc" + std::to_string(i)),
                        Json{{"value", i}});
        // The one document write here that is waited for, issued after the 500 above so that the
        // event loop runs before the clock starts.
        write(*db, FirestorePath::showDocument(showId, "fixtures", "last"), Json{{"value", 0}});
        Manager m(db, "owner");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        bool done = false;
        // The callback ignores its result, so the clock stops when the deletion reports back,
        // whatever the outcome.
        m.manager->deleteShow(showId, [&](const auto&) { done = true; });
        spinUntil([&] { return done; });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The 500 spread documents and the last one; the show document itself is not counted.
    state.counters["documents"] = 501;
}
// The count is fixed because every iteration has to write its 502 documents again before it can
// delete them.
BENCHMARK(BM_DeletingAShowOfFiveHundredDocuments)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    // The benchmarks wait by processing events, so the application object has to exist before they
    // run.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
