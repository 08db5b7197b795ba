// Two application instances on one show over the Firestore emulator (started by
// scripts/firestore-emulator): each with its own object store, settings and cloud client, and a
// stage window of its own. A fixture moved on A's stage moves on B's.

#include "app/stage_area_view.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/sync/scene_config_sync_manager.h"
#include "cloud/sync/sync_outbox.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_firestore.h"
#include "platform/midi_input.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/cloud_show_sync_service.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace velumbra {
namespace {

using testing::waitUntil;

// Gives the test direct control of the current show: publish replaces it with whatever is passed,
// and an empty optional clears it.
class TwoInstanceShows final : public ShowService {
public:
    void publish(std::optional<CurrentShow> show) { setCurrentShow(std::move(show)); }
};

// Keeps the test independent of MIDI hardware: it lists no sources, and a connection attempt ends
// with a nonzero status and no connection.
struct TwoInstanceNoMIDI final : MIDIInputClient {
    std::string apiName() const override { return "ALSA"; }
    std::vector<std::string> sourceNames() override { return {}; }
    std::unique_ptr<MIDIInputConnection> connect(const std::string&, const std::string&, BytesHandler,
                                                 int& status) override {
        status = 1;
        return nullptr;
    }
};

// Accepts the stage's inputs and drops them, so that the window can be built without a 3D scene.
// The test works in the top-down 2D view.
class TwoInstanceStandInScene final : public StageSceneWidget {
public:
    using StageSceneWidget::StageSceneWidget;
    void setInputs(BabylonStageInputs) override {}
};

// One application: its own store file, settings, programs folder and cloud client.
struct TwoInstanceApp {
    // Builds one application from the bottom up: store and settings, then the database client, the
    // sync manager on top of both, and last the app state that receives them all. Each instance
    // has its own client, so a change can pass between the two only through the emulator. The
    // sign-in client is the one part they share.
    TwoInstanceApp(const FirestoreDocumentDatabaseOptions& options, std::shared_ptr<AuthClient> auth) {
        // One file holds the show entities and the sync outbox; each entity kind the app stores
        // needs its schema in this list.
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema(), syncOutboxEntitySchema()});
        // Written before the sync manager is built, because that manager is handed these same
        // settings below.
        defaults->setValue(QString::fromUtf8(SyncManager::localContentQueuedKey), true);
        database = std::make_shared<FirestoreDocumentDatabase>(options);
        SyncManager::Dependencies deps;
        deps.database = database;
        deps.auth = std::move(auth);
        // A borrowed pointer: the settings stay owned by this struct and must outlive the sync
        // manager and the app state.
        deps.defaults = defaults.get();
        sync = std::make_shared<CloudShowSyncService>(std::make_shared<SyncManager>(std::move(deps)));
        AppStateServices services;
        services.defaults = defaults.get();
        services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                    std::make_shared<SIUDIInterface>());
        services.shows = shows;
        services.database = database;
        services.sync = sync;
        // Both live-state ends come from the same sync service, one for sending and one for
        // receiving, so sync has to exist before the services are filled in.
        services.liveStateSink = sync->liveStateSink();
        services.liveStates = sync->sharedManager()->liveStateHandler();
        services.scenePrograms = std::make_shared<SceneConfigSyncManager>(database, programsFolder.path());
        // Creating the client succeeds with status 0; it is connecting that fails, in the client
        // itself.
        services.midi.createClient = [](int& status) {
            status = 0;
            return std::make_unique<TwoInstanceNoMIDI>();
        };
        state = std::make_unique<AppState>(*store, std::move(services));
    }
    // Takes things down from the top: the window was built on the state and goes first, then the
    // state, and sync stops once neither of them is left to use it. The remaining members follow
    // in reverse order of declaration.
    ~TwoInstanceApp() {
        window.reset();
        state.reset();
        sync->manager().stopSync();
    }

    // Publishes the show before switching to it, then waits for both halves of the switch: the
    // listeners attached for this very show, and the state no longer switching. Returning earlier
    // would let the test write before the other instance listens. The user id must match the one
    // the sign-in client reports. ASSERT_TRUE requires a function that returns void.
    void open(const std::string& showId) {
        shows->publish(CurrentShow{showId, showId, std::nullopt});
        state->switchToShow(showId, "U1");
        ASSERT_TRUE(waitUntil(
            [&] { return sync->manager().listenersAttachedForShow() == showId && !state->isSwitchingShow(); },
            std::chrono::seconds(30)));
    }
    void showWindow() {
        window = std::make_unique<StageAreaView>(*state, defaults.get(), nullptr, [](BabylonStageInputs, QWidget* parent) {
            // The new scene is owned by its Qt parent, so nothing here deletes it.
            return new TwoInstanceStandInScene(parent);
        });
        window->resize(1000, 700);
        window->show();
        window->stageView()->setViewMode(StageViewMode::topDown2D);
    }
    LayoutCoordinator& layouts() { return state->stage().layoutCoordinator(); }
    // Searches all layouts and not only the active one, since B may receive the layout before it
    // is selected there. The count check comes before position, so a fixture without an entry
    // gives nullopt instead of some position.
    std::optional<FixturePosition> positionIn(const std::string& layoutId, const std::string& fixtureId) {
        for (const auto& layout : layouts().stageLayouts())
            if (layout.id == layoutId && layout.fixturePositions.count(fixtureId))
                return layout.position(fixtureId);
        return std::nullopt;
    }

    // The order of the members matters, because they are destroyed from the bottom up: the store
    // closes before its temporary folder is removed, and the settings outlive the sync service
    // that borrows them.
    testing::ScopedAppSupportFolder support;
    QTemporaryDir folder;
    QTemporaryDir programsFolder;
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<TwoInstanceShows> shows = std::make_shared<TwoInstanceShows>();
    std::shared_ptr<FirestoreDocumentDatabase> database;
    std::shared_ptr<CloudShowSyncService> sync;
    std::unique_ptr<AppState> state;
    std::unique_ptr<StageAreaView> window;
};

// The figure is the time from the drop in A (before its 0.3 s quiet period) until B's layout
// holds the new position: the median of several moves is asked to stay under a second.
TEST(FirestoreEmulatorTwoInstances, AFixtureMovedInOneWindowMovesInTheOther) {
    // Unset and empty both skip the test, so a run without the emulator does not fail.
    const char* host = std::getenv("VELUMBRA_TEST_FIRESTORE_EMULATOR");
    if (!host || !*host)
        GTEST_SKIP() << "No Firestore emulator: VELUMBRA_TEST_FIRESTORE_EMULATOR is unset (scripts/firestore-emulator "
                        "starts one; it needs the google-cloud-cli-firestore-emulator package and Java)";
    FirestoreDocumentDatabaseOptions options;
    options.target = host;
    options.projectId = "demo-velumbra";
    options.emulator = true;
    options.callTimeout = std::chrono::seconds(5);
    // Both instances sign in as the same user, like one person with two computers.
    auto auth = std::make_shared<testing::ScriptedAuthClient>();
    auth->user = AuthUser{"U1", false};

    TwoInstanceApp a(options, auth);
    TwoInstanceApp b(options, auth);
    // A random id gives each run an empty show, even on an emulator that still holds the data of
    // earlier runs.
    const std::string show = "two-instances-" + std::to_string(QRandomGenerator::global()->generate64());
    a.open(show);
    b.open(show);

    // Both instances are already listening at this point, so the layout, the fixture and its first
    // position all reach B as changes.
    a.layouts().createLayout("Main");
    const std::string layoutId = a.layouts().activeLayout().id;
    const auto fixture = a.state->addFixture("Wash left", "vireo-wash-19", 1, std::nullopt, std::nullopt, 1);
    a.state->syncManager().save();
    a.state->refreshFixtures();
    a.layouts().setFixturePosition(FixturePosition(0.2, 0.5, 0, 0, 3, true), fixture->id());
    // Waits for the fixture and its first position together, which keeps the initial transfer out
    // of the times measured below.
    ASSERT_TRUE(waitUntil([&] { return b.state->fixtures().size() == 1 && b.positionIn(layoutId, fixture->id()); },
                          std::chrono::seconds(30)));
    // The comparison after the moves reads the active layout on both sides, so B has to be on A's
    // layout.
    if (b.layouts().activeLayoutId() != layoutId)
        b.layouts().selectLayout(layoutId);
    a.showWindow();
    b.showWindow();

    std::vector<double> latencies;
    for (int move = 1; move <= 5; ++move) {
        // Each target differs from the one before: x runs 0.32, 0.44, 0.56, 0.68, 0.80 while y
        // alternates between 0.3 and 0.6. A position left from the previous move can therefore not
        // end the wait early.
        const FixturePosition to(0.2 + 0.12 * move, move % 2 ? 0.3 : 0.6, 15.0 * move, 0, 3, true);
        QElapsedTimer clock;
        // Started before the write, so the quiet period in A counts towards the figure.
        clock.start();
        a.layouts().setFixturePosition(to, fixture->id());
        ASSERT_TRUE(waitUntil([&] { return b.positionIn(layoutId, fixture->id()) == to; }, std::chrono::seconds(10)))
            << "move " << move;
        // Nanoseconds to milliseconds, keeping the fraction.
        latencies.push_back(clock.nsecsElapsed() / 1e6);
    }
    EXPECT_EQ(b.layouts().activeLayout().position(fixture->id()), a.layouts().activeLayout().position(fixture->id()));
    // B can see a move (through its listener) before A's commit is acknowledged: nothing may
    // stay pending, but A's count falls only with that acknowledgement.
    EXPECT_TRUE(waitUntil([&] { return a.sync->manager().pendingChanges() == 0; }, std::chrono::seconds(10)))
        << a.sync->manager().pendingChanges() << " change(s) still pending in A";
    // Sorts a copy, so that the printout below still lists the moves in the order they were made.
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    // With five moves the index is 5 / 2 = 2, the third smallest, so up to two slow moves do not
    // fail the test.
    const double median = sorted[sorted.size() / 2];
    std::printf("move in A seen in B (ms, each move): ");
    for (const double ms : latencies)
        std::printf("%.0f ", ms);
    std::printf("; median %.0f, max %.0f\n", median, sorted.back());
    EXPECT_LT(median, 1000.0);

    // Pictures are taken only when a snapshot folder is configured; the checks above do not depend
    // on them.
    if (!testing::viewSnapshotFolder().isEmpty()) {
        testing::snapshotView(*a.window, "two-instances-window-a", QSize(1000, 700));
        testing::snapshotView(*b.window, "two-instances-window-b", QSize(1000, 700));
    }
}

}  // namespace
}  // namespace velumbra
