// Show list: building and laying out the list of a user with 200 shows (rows with badge, member
// count and both dates), and re-sorting it by name and back; milliseconds per pass.

#include "cloud/shows/show_manager.h"
#include "cloud/shows/ui/show_list_view.h"
#include "platform/document_database_embedded.h"
#include "platform/user_defaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace velumbra {
namespace {

// Measures the show list widget with 200 shows, both when built from nothing and when re-sorted.
// The shows are written to a temporary document file and loaded by a listening ShowManager just
// once, on first use, and both benchmarks share that loaded manager. Layout and painting depend on
// Qt events, so each pass ends by processing them. The widgets need a QApplication, which main
// creates after it has prepared the environment.
constexpr int benchShowCount = 200;

struct ListedShows {
    QTemporaryDir folder;
    std::shared_ptr<EmbeddedDocumentDatabase> database;
    // Kept ahead of the manager, which is given a plain pointer to it.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<ShowManager> manager;

    ListedShows() {
        EmbeddedDocumentDatabaseOptions options;
        options.filePath = folder.filePath(QStringLiteral("documents.sqlite"));
        database = std::make_shared<EmbeddedDocumentDatabase>(options);
        int written = 0;
        for (int i = 0; i < benchShowCount; ++i) {
            // The shows are dated one hour apart, so the order by last edit follows the index,
            // while the names below are shuffled: show1 is Night 37 and show6 is Night 22. Sorting
            // by name therefore really moves rows.
            const Json added = Timestamp::fromSecondsSince1970(1.6e9 + i * 3600.0);
            // Every third show, 67 of the 200, gives u1 the owner role and the others the editor
            // role, so the list has both kinds of row.
            Json collaborators{{"u1", {{"role", i % 3 == 0 ? "owner" : "editor"}, {"status", "accepted"}, {"addedAt", added}}},
                               {"u2", {{"role", "viewer"}, {"status", "accepted"}, {"addedAt", added}}}};
            database->setData(DocumentPath::fromString("shows/show" + std::to_string(i)),
                              Json{{"name", "Festival Night " + std::to_string((i * 37) % benchShowCount)},
                                   {"ownerId", "u1"},
                                   {"schemaVersion", 2},
                                   {"createdAt", added},
                                   {"updatedAt", added},
                                   {"collaborators", collaborators}},
                              SetOptions{}, [&written](const std::optional<DocumentDatabaseError>&) { ++written; });
        }
        // The documents are all in place before the manager starts to listen, so its load does not
        // mix with the writes.
        waitFor([&] { return written == benchShowCount; });
        ShowManager::Options shows;
        shows.database = database;
        shows.defaults = defaults.get();
        manager = std::make_unique<ShowManager>(std::move(shows));
        manager->startListening("u1");
        waitFor([&] { return manager->shows().size() == std::size_t(benchShowCount); });
    }

    // Pumps events until the condition holds, but for 30 seconds at most. It returns in either
    // case, so a return alone does not prove that the condition was met.
    static void waitFor(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

ListedShows& listedShows() {
    // Built on the first call, which must come after the QApplication exists because the
    // constructor processes events. It is never deleted, so no destructor of it runs after the
    // application has gone.
    static ListedShows* shows = new ListedShows();
    return *shows;
}

void BM_BuildAndLayOut200Shows(benchmark::State& state) {
    ListedShows& shows = listedShows();
    for (auto _ : state) {
        ShowListView::Options options;
        options.manager = shows.manager.get();
        // A new view for each pass; its destruction at the end of the pass is part of the measured
        // time.
        ShowListView view(std::move(options));
        view.resize(640, 800);
        view.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(view.rows().size());
    }
}
BENCHMARK(BM_BuildAndLayOut200Shows)->Unit(benchmark::kMillisecond);

void BM_ResortByName200Shows(benchmark::State& state) {
    ListedShows& shows = listedShows();
    ShowListView::Options options;
    options.manager = shows.manager.get();
    ShowListView view(std::move(options));
    view.resize(640, 800);
    view.show();
    QApplication::processEvents();
    bool byName = false;
    for (auto _ : state) {
        // Flipping the order makes each pass a real change: name first, then last edited, then
        // name again. The reported time is thus a mean over both directions.
        byName = !byName;
        view.setSortOrder(byName ? ShowSortOrder::name : ShowSortOrder::lastEdited);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ResortByName200Shows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    // A private home: the shared auth manager and settings must not touch the user's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    // Must be set before the QApplication is constructed, as Qt picks its platform plugin there.
    // Offscreen lets the benchmark run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules(QStringLiteral("qt.*=false"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
