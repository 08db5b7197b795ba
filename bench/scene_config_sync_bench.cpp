// The scene-program sync: the first snapshot of a show with 500 programs, which rebuilds and
// re-sorts the published list after every single program, and 10,000 lookups by id over the
// merged list. Runs over an in-memory document database.

#include "cloud/model/firestore_path.h"
#include "cloud/model/scene_program_records.h"
#include "cloud/sync/scene_config_sync_manager.h"
#include "platform/document_database_embedded.h"
#include "platform/format.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

namespace velumbra {
namespace {

// Times the scene-program sync over an in-memory document database filled with 500 encoded
// programs. Each benchmark builds its own database, then starts a manager on the show id the
// documents were stored under. Results arrive while Qt events are processed, so each wait pumps
// the event loop until the manager's user list holds the full count. That makes the
// QCoreApplication in main a precondition for both benchmarks.
constexpr int kPrograms = 500;

SceneConfig benchProgram(int n) {
    SceneConfig config;
    config.id = fmt::format("program-{:03}", n);
    // 7919 shares no factor with 500, so the 500 names are distinct and merely shuffled: n = 1
    // gives 419, n = 2 gives 338.
    config.name = fmt::format("Program {}", (n * 7919) % kPrograms);  // names out of id order
    for (int s = 0; s < 4; ++s)
        config.fixtures[fmt::format("slot-{}", s)] = SceneFixtureSlot("generic-rgb-par", std::nullopt, 4);
    for (int i = 0; i < 8; ++i)
        config.steps.emplace_back(fmt::format("s{}", i), std::nullopt, 500, 2000,
                                  std::map<std::string, StepSlotValues>{
                                      {"slot-0", StepSlotValues(RGBColor{255, std::uint8_t(i * 30), 0}, 1.0f)}});
    config.createdAt = 700'000'000;
    config.updatedAt = 700'000'000;
    return config;
}

std::shared_ptr<DocumentDatabase> benchDatabase() {
    auto db = std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{});
    int written = 0;
    for (int n = 0; n < kPrograms; ++n)
        db->setData(FirestorePath::showDocument("bench", "sceneConfigs", benchProgram(n).id),
                    encodeDocument(FirestoreSceneConfig(benchProgram(n), std::string("bench"))),
                    [&written](const auto&) { ++written; });
    // The completion callbacks write to the local counter by reference, so the function may not
    // return until all 500 have run.
    while (written < kPrograms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return db;
}

void BM_FirstSnapshotOf500Programs(benchmark::State& state) {
    auto db = benchDatabase();
    SceneConfigSyncManager manager(db);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        manager.startSync("bench", "bench");
        while (manager.userScenes().size() < std::size_t(kPrograms))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The manual time is in seconds and covers the span from startSync to the full list. It is
        // taken before stopSync, so tearing the sync down is not measured.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        manager.stopSync();
    }
    state.counters["listed"] = double(manager.bundledScenes().size() + kPrograms);
}
BENCHMARK(BM_FirstSnapshotOf500Programs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TenThousandLookupsById(benchmark::State& state) {
    auto db = benchDatabase();
    SceneConfigSyncManager manager(db);
    manager.startSync("bench", "bench");
    while (manager.userScenes().size() < std::size_t(kPrograms))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::vector<std::string> ids;
    // 31 shares no factor with 500, so the ids visit every program 20 times in scattered order: i
    // = 1 asks for program-031, i = 17 for program-027. They are built ahead so that formatting
    // stays out of the timing.
    for (int i = 0; i < 10'000; ++i)
        ids.push_back(benchProgram((i * 31) % kPrograms).id);
    for (auto _ : state) {
        // Summing the hits gives the loop a result that must be kept, so the lookups cannot be
        // optimised away.
        std::size_t found = 0;
        for (const auto& id : ids)
            found += manager.config(id) != nullptr;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_TenThousandLookupsById)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*=false\ncom.velumbra.app.*=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
