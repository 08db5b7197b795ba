// The running application's show sync: real application states with the cloud sync manager
// behind their sync seam, each on a store file of its own, sharing one document file.

#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/sync/scene_config_sync_manager.h"
#include "cloud/sync/sync_outbox.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/environment.h"
#include "platform/user_defaults.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/show_record_store.h"
#include "stage/layout/layout_coordinator.h"
#include "platform/midi_input.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/cloud_show_sync_service.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::waitUntil;

class CloudSyncShows final : public ShowService {
public:
    void publish(std::optional<CurrentShow> show) { setCurrentShow(std::move(show)); }
};

struct NoMIDIForCloudSync final : MIDIInputClient {
    std::string apiName() const override { return "ALSA"; }
    std::vector<std::string> sourceNames() override { return {}; }
    std::unique_ptr<MIDIInputConnection> connect(const std::string&, const std::string&, BytesHandler,
                                                 int& status) override {
        status = 1;
        return nullptr;
    }
};

// One application's state: its own store file and settings, the document file shared.
struct CloudSyncInstance {
    CloudSyncInstance(const QString& documentFile, std::shared_ptr<AuthClient> auth,
                      std::shared_ptr<DocumentDatabase> database = nullptr) {
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema(), syncOutboxEntitySchema()});
        defaults->setValue(QString::fromUtf8(SyncManager::localContentQueuedKey), true);
        this->database = database ? database : testing::openDocumentFile(documentFile, 10);
        start(std::move(auth));
    }

    void start(std::shared_ptr<AuthClient> auth) {
        SyncManager::Dependencies deps;
        deps.database = database;
        deps.auth = auth;
        deps.defaults = defaults.get();
        auto cloud = std::make_shared<CloudShowSyncService>(std::make_shared<SyncManager>(std::move(deps)));
        sync = cloud;
        AppStateServices services;
        services.defaults = defaults.get();
        services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                    std::make_shared<SIUDIInterface>());
        services.shows = shows;
        services.database = database;
        services.sync = cloud;
        services.liveStateSink = cloud->liveStateSink();
        services.liveStates = cloud->sharedManager()->liveStateHandler();
        services.scenePrograms = std::make_shared<SceneConfigSyncManager>(database, programsFolder.path());
        services.midi.createClient = [](int& status) {
            status = 0;
            return std::make_unique<NoMIDIForCloudSync>();
        };
        state = std::make_unique<AppState>(*store, std::move(services));
    }

    void open(const std::string& showId) {
        shows->publish(CurrentShow{showId, showId, std::nullopt});
        state->switchToShow(showId, "U1");
        ASSERT_TRUE(waitUntil([&] {
            return sync->manager().listenersAttachedForShow() == showId && !state->isSwitchingShow();
        }));
    }
    std::vector<std::string> fixtureNames() const {
        std::vector<std::string> names;
        for (const auto& f : state->fixtures())
            names.push_back(f->name());
        return names;
    }
    std::vector<std::string> cueListNames() const {
        std::vector<std::string> names;
        for (const auto& l : state->cueLists())
            names.push_back(l->name());
        return names;
    }

    testing::ScopedAppSupportFolder support;
    QTemporaryDir folder;
    QTemporaryDir programsFolder;
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<CloudSyncShows> shows = std::make_shared<CloudSyncShows>();
    std::shared_ptr<DocumentDatabase> database;
    std::shared_ptr<CloudShowSyncService> sync;
    std::unique_ptr<AppState> state;
};

struct AppStateCloudSync : ::testing::Test {
    AppStateCloudSync() { auth->user = AuthUser{"U1", false}; }
    QString documentFile = testing::newDocumentFile();
    std::shared_ptr<testing::ScriptedAuthClient> auth = std::make_shared<testing::ScriptedAuthClient>();
};

TEST_F(AppStateCloudSync, TwoStatesOnOneDocumentFileSeeEachOthersFixturesCueListsAndLayouts) {
    CloudSyncInstance a(documentFile, auth);
    CloudSyncInstance b(documentFile, auth);
    a.open("show-1");
    b.open("show-1");

    const auto fixture = a.state->addFixture("Wash left", "generic-par", 1, std::nullopt, std::nullopt, 1);
    a.state->syncManager().save();
    a.state->refreshFixtures();
    ASSERT_TRUE(waitUntil([&] { return b.fixtureNames() == std::vector<std::string>{"Wash left"}; }));

    auto list = std::make_shared<CueList>("L1", "Opening", std::vector<Cue>{}, false, CueListEndBehavior::goToBlack);
    a.state->saveCueList(list);
    ASSERT_TRUE(waitUntil([&] { return b.cueListNames() == std::vector<std::string>{"Opening"}; }));
    EXPECT_EQ(b.state->cueLists().front()->endBehaviorRaw(), "goToBlack");

    // Stage edits go out through the layout coordinator's sync service. They are made on a layout
    // of A's own: both states share this process's default layout id, and an upload of a layout
    // B already holds under that id arrives as an addition, which keeps B's.
    a.state->stage().layoutCoordinator().createLayout("Second stage");
    StageConfiguration stage = a.state->stage().layoutCoordinator().activeLayout().stageConfig;
    stage.width = 22;
    a.state->stage().setStageConfiguration(stage);
    a.state->stage().layoutCoordinator().flushPendingSaves();
    ASSERT_TRUE(waitUntil([&] { return a.sync->manager().pendingChanges() == 0; }));
    const auto layoutId = a.state->stage().layoutCoordinator().activeLayout().id;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& layout : b.state->stage().layoutCoordinator().stageLayouts())
            if (layout.id == layoutId)
                return layout.stageConfig.width == 22;
        return false;
    }));

    // B removes the fixture; A follows.
    b.state->removeFixture(fixture->id());
    ASSERT_TRUE(waitUntil([&] { return a.fixtureNames().empty(); }));
    EXPECT_EQ(a.sync->manager().pendingChanges(), 0);
    EXPECT_EQ(a.state->syncManager().syncStatus().kind, SyncStatus::Kind::synced);
}

TEST_F(AppStateCloudSync, ADocumentFileThatWillNotOpenIsToldAndItsEditsUploadOnTheNextGoodStart) {
    QTemporaryDir notAFile;
    EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_DOCUMENTS_FILE"), notAFile.path());
    auto fallback = EmbeddedDocumentDatabase::makeDefault();
    EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_DOCUMENTS_FILE"), std::nullopt);

    CloudSyncInstance broken(documentFile, auth, fallback);
    broken.shows->publish(CurrentShow{"show-1", "show-1", std::nullopt});
    broken.state->switchToShow("show-1", "U1");
    ASSERT_TRUE(broken.state->lastSyncError());
    EXPECT_NE(broken.state->lastSyncError()->find(notAFile.path().toStdString()), std::string::npos)
        << *broken.state->lastSyncError();
    ASSERT_TRUE(waitUntil([&] { return broken.sync->manager().initialSyncCompleted(); }));
    broken.state->addFixture("Kept as a row", "generic-par", 1, std::nullopt, std::nullopt, 1);
    broken.state->syncManager().save();
    QCoreApplication::processEvents();
    EXPECT_EQ(broken.sync->manager().pendingChanges(), 1);
    EXPECT_EQ(broken.state->syncManager().syncStatus().kind, SyncStatus::Kind::offline);

    // The next start of that store, on a good file, uploads it.
    broken.state.reset();
    broken.sync.reset();
    broken.database = testing::openDocumentFile(documentFile, 10);
    broken.start(auth);
    broken.open("show-1");
    ASSERT_TRUE(waitUntil([&] { return broken.sync->manager().pendingChanges() == 0; }));
    CloudSyncInstance reader(documentFile, auth);
    reader.open("show-1");
    ASSERT_TRUE(waitUntil([&] { return reader.fixtureNames() == std::vector<std::string>{"Kept as a row"}; }));
}

}  // namespace
}  // namespace velumbra
