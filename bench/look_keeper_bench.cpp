// How often the look on stage is written while the built-in "Color Chase" plays (150 ms fade,
// 600 ms hold) on six pars: the copy kept on this computer for a restart and the show's live
// state, per minute of play. The application state runs on a manual clock shared with the DMX
// engine, so the figures count the writes the program's own timing causes, whatever the load.

#include "cloud/sync/built_in_scene_programs.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/dmx_state_storage.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_embedded.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace velumbra {
namespace {

// The single iteration builds an AppState over in-memory stores, starts the chase and plays five
// simulated minutes in steps of 1/44 s, without sleeping. Writes are counted where they leave the
// state: copies kept for a restart through the changed signal of the defaults, live state through
// this sink, which stands in for the show's real one. Both counts are divided by the simulated
// minutes, so the speed of the machine doesn't enter into them.
struct CountingSink final : LiveStateSink {
    std::optional<std::string> currentShowId() const override { return std::string("show-1"); }
    // Completes within the call, as a write that takes no time. `done` may be empty, and calling
    // an empty std::function throws, hence the test.
    void pushLiveState(const FirestoreLiveState&, const std::string&, std::function<void()> done) override {
        ++pushes;
        if (done)
            done();
    }
    int pushes = 0;
};

void BM_KeeperWritesWhileColorChasePlays(benchmark::State& bm) {
    for (auto _ : bm) {
        auto store = LocalObjectStore::inMemory(
            {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
        for (int i = 0; i < 6; ++i)
            storePatchedFixture(*store, PatchedFixture("P" + std::to_string(i), "Par " + std::to_string(i + 1),
                                                       "generic-rgb-par", 1 + i * 8, 1));
        store->save();
        auto defaults = UserDefaults::inMemory();
        auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
        auto sink = std::make_shared<CountingSink>();
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        // The engine reads the scheduler's own clock, so one advance() moves both.
        services.engineClock = scheduler->sharedClock();
        services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                    std::make_shared<SIUDIInterface>());
        services.shows = std::make_shared<ShowService>();
        services.database = std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{});
        services.liveStateSink = sink;
        // Built after the store and the defaults, which it is given by reference and raw pointer,
        // so it is destroyed before them.
        AppState state(*store, std::move(services));
        state.refreshFixtures();

        const auto programs = BuiltInScenePrograms::load();
        const auto chase = std::find_if(programs.begin(), programs.end(),
                                        [](const SceneConfig& c) { return c.name == "Color Chase"; });
        if (chase == programs.end()) {
            bm.SkipWithError("the built-in Color Chase is missing");
            return;
        }
        int saves = 0;
        // The signal names the key that changed, and only the stage look's key counts. Connecting
        // after set-up leaves out writes made while the state was built.
        QObject::connect(defaults.get(), &UserDefaults::changed, [&](const QString& key) {
            saves += key == QLatin1String(DMXStateStorage::stateKey) ? 1 : 0;
        });
        int steps = 0;
        QObject::connect(&state.sceneConfigPlayback(), &SceneConfigPlaybackCoordinator::currentStepIndexChanged,
                         [&] { ++steps; });
        state.playSceneConfig(*chase);
        // Read after playSceneConfig returns, so pushes made during that call are left out.
        const int pushesBefore = sink->pushes;
        DMXEngine& engine = state.dmxStateManager().dmxEngine();
        constexpr double minutes = 5.0;
        // 5 × 60 × 44 = 13,200 ticks, which at 1/44 s each make 300 s.
        const int ticks = int(minutes * 60.0 * 44.0);
        for (int i = 0; i < ticks; ++i) {
            // Events posted by the previous round are delivered first, then time moves on and the
            // engine ticks at the new time. Ticking before the advance would leave the engine one
            // step behind the scheduler.
            QCoreApplication::processEvents();
            scheduler->advance(1.0 / 44.0);
            engine.tick();
        }
        bm.counters["keptPerMinute"] = double(saves) / minutes;
        bm.counters["liveStatePerMinute"] = double(sink->pushes - pushesBefore) / minutes;
        // Shows that the chase really ran: steps of 150 ms fade and 600 ms hold would give 60 /
        // 0.75 = 80 per minute.
        bm.counters["stepsPerMinute"] = double(steps) / minutes;
    }
}
BENCHMARK(BM_KeeperWritesWhileColorChasePlays)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
