// The running application's show sync: real application states with the cloud sync manager
// behind their sync seam, each on a store file of its own, sharing one document file.

#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/sync/scene_config_sync_manager.h"
#include "cloud/sync/sync_outbox.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/sacn_output_backend.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/testing/recording_udp_transport.h"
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
#include "fixtures/library/fixture_manager.h"
#include "show/scenes/lighting_coordinator.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::waitUntil;

// Runs complete application states against one shared document file and checks that what is edited
// in one turns up in the other. CloudSyncInstance builds a state with its own store, settings and
// sync manager. A test opens the same show on two of them, edits on one side and polls the other
// with waitUntil, because changes arrive asynchronously. SacnWire attaches a network output to one
// state's engine and reads the packets back over loopback, so the patch test judges what a
// receiver gets and not what the engine holds. The document-file failure test restarts a state on
// the same store to show that queued edits survive.
class CloudSyncShows final : public ShowService {
public:
    void publish(std::optional<CurrentShow> show) { setCurrentShow(std::move(show)); }
};

// A MIDI client without sources, whose connect returns null with status 1, so devices plugged into
// the machine running the tests cannot feed events into a state.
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
    // With no database passed in, the instance opens the shared document file itself, so two
    // instances meet in the file and not in a common database object. A test that needs a database
    // in a particular condition passes its own.
    CloudSyncInstance(const QString& documentFile, std::shared_ptr<AuthClient> auth,
                      std::shared_ptr<DocumentDatabase> database = nullptr) {
        // The outbox schema sits in the same store file as the content, so changes waiting for
        // upload stay with the rows they describe when the state is torn down and started again.
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema(), syncOutboxEntitySchema()});
        // Has to be set before start(), which hands these settings to the sync manager.
        defaults->setValue(QString::fromUtf8(SyncManager::localContentQueuedKey), true);
        this->database = database ? database : testing::openDocumentFile(documentFile, 10);
        start(std::move(auth));
    }

    // Builds the sync manager and the state on the store, settings and database that already
    // exist. It runs once from the constructor and may run again after a test has dropped the
    // state and the sync service, so it must not recreate the store or the settings: what the
    // earlier run left in them is what the next one has to find.
    void start(std::shared_ptr<AuthClient> auth) {
        SyncManager::Dependencies deps;
        deps.database = database;
        deps.auth = auth;
        deps.defaults = defaults.get();
        auto cloud = std::make_shared<CloudShowSyncService>(std::make_shared<SyncManager>(std::move(deps)));
        // Kept beside the copy given to the state, so tests can ask the manager about listeners
        // and pending changes directly.
        sync = cloud;
        AppStateServices services;
        services.defaults = defaults.get();
        services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                    std::make_shared<SIUDIInterface>());
        services.shows = shows;
        services.database = database;
        services.sync = cloud;
        // The sink and the live-state handler come from the same service as the sync seam, so the
        // state talks to a single sync manager in all three roles.
        services.liveStateSink = cloud->liveStateSink();
        services.liveStates = cloud->sharedManager()->liveStateHandler();
        // Programs get a folder per instance; two states can therefore share them through the
        // database alone and not through the disk.
        services.scenePrograms = std::make_shared<SceneConfigSyncManager>(database, programsFolder.path());
        // Creating the client succeeds with status 0; it is the client itself that offers no
        // sources.
        services.midi.createClient = [](int& status) {
            status = 0;
            return std::make_unique<NoMIDIForCloudSync>();
        };
        state = std::make_unique<AppState>(*store, std::move(services));
    }

    // Opens a show and returns once edits can be expected to travel. It is void because the ASSERT
    // macros need a function without a return value.
    void open(const std::string& showId) {
        shows->publish(CurrentShow{showId, showId, std::nullopt});
        state->switchToShow(showId, "U1");
        // Both conditions are needed: listeners may be attached while the switch is still running,
        // and a finished switch alone does not say that changes from the other side are being
        // heard.
        ASSERT_TRUE(waitUntil([&] {
            return sync->manager().listenersAttachedForShow() == showId && !state->isSwitchingShow();
        }));
    }
    // Returns the names in the state's own order. Tests compare the whole vector, so a duplicate
    // or an unexpected extra fixture fails them as surely as a missing one.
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

    // Declaration order matters: members are destroyed in reverse, so the state goes first, then
    // the sync service, database, settings and store, and the temporary folders are removed after
    // the store file in them is closed.
    testing::ScopedAppSupportFolder support;
    QTemporaryDir folder;
    QTemporaryDir programsFolder;
    std::unique_ptr<LocalObjectStore> store;
    // Held in memory but outside the state, so settings carry over a second start() without
    // touching the user's own.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<CloudSyncShows> shows = std::make_shared<CloudSyncShows>();
    std::shared_ptr<DocumentDatabase> database;
    std::shared_ptr<CloudShowSyncService> sync;
    std::unique_ptr<AppState> state;
};

struct AppStateCloudSync : ::testing::Test {
    // The user is set before a test body can build an instance. Both sides share this client and
    // so act as the same user, U1.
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
    // The edit is saved first and A's list refreshed from the store afterwards; B learns of it
    // through the document file alone.
    a.state->syncManager().save();
    a.state->refreshFixtures();
    ASSERT_TRUE(waitUntil([&] { return b.fixtureNames() == std::vector<std::string>{"Wash left"}; }));

    auto list = std::make_shared<CueList>("L1", "Opening", std::vector<Cue>{}, false, CueListEndBehavior::goToBlack);
    a.state->saveCueList(list);
    ASSERT_TRUE(waitUntil([&] { return b.cueListNames() == std::vector<std::string>{"Opening"}; }));
    // The list has no cues, so its end behaviour is the detail that shows more than the name made
    // the trip.
    EXPECT_EQ(b.state->cueLists().front()->endBehaviorRaw(), "goToBlack");

    // Stage edits go out through the layout coordinator's sync service. They are made on a layout
    // of A's own: both states share this process's default layout id, and an upload of a layout
    // B already holds under that id arrives as an addition, which keeps B's.
    a.state->stage().layoutCoordinator().createLayout("Second stage");
    // A copy, so changing the width has no effect until the whole configuration is set again
    // below.
    StageConfiguration stage = a.state->stage().layoutCoordinator().activeLayout().stageConfig;
    stage.width = 22;
    a.state->stage().setStageConfiguration(stage);
    // Without the flush, the wait for zero pending changes could be met simply because the edit
    // had not been queued yet.
    a.state->stage().layoutCoordinator().flushPendingSaves();
    ASSERT_TRUE(waitUntil([&] { return a.sync->manager().pendingChanges() == 0; }));
    const auto layoutId = a.state->stage().layoutCoordinator().activeLayout().id;
    // Looked up by id because B also holds layouts of its own. The width is part of the condition,
    // since the layout may arrive as first created and get its width of 22 in a later change.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& layout : b.state->stage().layoutCoordinator().stageLayouts())
            if (layout.id == layoutId)
                return layout.stageConfig.width == 22;
        return false;
    }));

    // B removes the fixture; A follows.
    b.state->removeFixture(fixture->id());
    // The opposite direction: a removal made on B has to empty A's list.
    ASSERT_TRUE(waitUntil([&] { return a.fixtureNames().empty(); }));
    // Following a remote removal must not queue an upload on A, or the two sides would echo each
    // other's changes.
    EXPECT_EQ(a.sync->manager().pendingChanges(), 0);
    EXPECT_EQ(a.state->syncManager().syncStatus().kind, SyncStatus::Kind::synced);
}

TEST_F(AppStateCloudSync, ADocumentFileThatWillNotOpenIsToldAndItsEditsUploadOnTheNextGoodStart) {
    // A directory stands where the document file should be, so opening it as a database fails.
    QTemporaryDir notAFile;
    EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_DOCUMENTS_FILE"), notAFile.path());
    auto fallback = EmbeddedDocumentDatabase::makeDefault();
    // Cleared as soon as the database has been made, so nothing built later in this process picks
    // up the bad path.
    EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_DOCUMENTS_FILE"), std::nullopt);

    CloudSyncInstance broken(documentFile, auth, fallback);
    broken.shows->publish(CurrentShow{"show-1", "show-1", std::nullopt});
    broken.state->switchToShow("show-1", "U1");
    // Checked with no wait: the error has to be there by the time switchToShow returns, and its
    // text has to name the path that failed.
    ASSERT_TRUE(broken.state->lastSyncError());
    EXPECT_NE(broken.state->lastSyncError()->find(notAFile.path().toStdString()), std::string::npos)
        << *broken.state->lastSyncError();
    // The initial sync still completes on the fallback database, so the show stays usable and can
    // be edited.
    ASSERT_TRUE(waitUntil([&] { return broken.sync->manager().initialSyncCompleted(); }));
    broken.state->addFixture("Kept as a row", "generic-par", 1, std::nullopt, std::nullopt, 1);
    broken.state->syncManager().save();
    QCoreApplication::processEvents();
    // The edit counts as pending even though there is nowhere to send it; this queued change is
    // what the restart below must upload.
    EXPECT_EQ(broken.sync->manager().pendingChanges(), 1);
    EXPECT_EQ(broken.state->syncManager().syncStatus().kind, SyncStatus::Kind::offline);

    // The next start of that store, on a good file, uploads it.
    broken.state.reset();
    // State and sync service are both dropped before start() builds new ones, while the store and
    // settings stay. The good document file replaces the fallback in between.
    broken.sync.reset();
    broken.database = testing::openDocumentFile(documentFile, 10);
    broken.start(auth);
    broken.open("show-1");
    ASSERT_TRUE(waitUntil([&] { return broken.sync->manager().pendingChanges() == 0; }));
    // A new instance with an empty store of its own, so the fixture it lists can have come only
    // through the document file.
    CloudSyncInstance reader(documentFile, auth);
    reader.open("show-1");
    ASSERT_TRUE(waitUntil([&] { return reader.fixtureNames() == std::vector<std::string>{"Kept as a row"}; }));
}

// The first universe of one state's engine as a receiver on loopback reads it (sACN).
struct SacnWire {
    // Sends by unicast to the receiver's own port on loopback. The backend is started before it is
    // registered, so the first tick after that finds it running.
    explicit SacnWire(AppState& state) : state(state) {
        SACNOutputBackend::Options options;
        options.port = receiver.port();
        backend = std::make_shared<SACNOutputBackend>(1, 100, "Velumbra", QUuid::createUuid(), std::string("127.0.0.1"),
                                                      std::nullopt, std::move(options));
        backend->start();
        state.dmxStateManager().dmxEngine().outputRegistry().addBackend(backend, 0);
    }
    // The engine's registry was handed the shared pointer too, so letting go of this one need not
    // end the backend; it is stopped explicitly while the state is still alive.
    ~SacnWire() { backend->stop(); }
    // Channels from..to (1-based) of the last packet after one more output frame.
    std::vector<int> channels(int from, int to) {
        state.dmxStateManager().dmxEngine().tick();
        // The frame the backend sent last, though loopback hands it over late.
        const std::uint8_t sentLast = backend->lastSequence();
        // Packets from earlier frames may still be queued, so reading goes on until the sequence
        // number matches the one sent last. Each accepted packet overwrites the one before.
        receiver.receiveUntil(
            [&](const std::vector<std::uint8_t>& packet) {
                // A full universe is 126 + 512 = 638 bytes; packets of another size are skipped.
                if (packet.size() != kDmxData + 512)
                    return;
                last.assign(packet.begin() + kDmxData, packet.end());
                sequence = packet[SACNPacketizer::kSequenceOffset];
            },
            [&] { return sequence == sentLast; });
        // Empty until a first full packet has come in.
        if (last.empty())
            return {};
        // Addresses are 1-based and both ends count: channels(20, 34) copies indices 19 to 33,
        // which is 15 values.
        return std::vector<int>(last.begin() + (from - 1), last.begin() + to);
    }
    std::uint8_t sequence = 0;  // of the packet `last` came in
    // Offset of channel 1 in an sACN data packet; the byte before it is the DMX start code.
    static constexpr std::size_t kDmxData = 126;
    AppState& state;
    testing::LoopbackUdpReceiver receiver;
    std::shared_ptr<SACNOutputBackend> backend;
    std::vector<std::uint8_t> last;
};

// A collaborator adds a fixture, re-addresses it, picks another mode and removes it: this
// machine's output follows as its own patch edits would (a fixture only re-addressed takes its
// look with it, what was set by hand on it included; a new footprint of another mode starts at
// rest; an old one goes dark; in a blackout into what Restore brings back), sends nothing back,
// and a rename leaves the output alone.
TEST_F(AppStateCloudSync, ACollaboratorsPatchEditsMoveThisMachinesOutput) {
    constexpr std::chrono::seconds kSyncWait(30);  // a loaded machine syncs slowly
    constexpr const char* kSpot = "vireo-spot-230";  // 15ch and 10ch modes; pan, tilt and focus rest at 128
    CloudSyncInstance a(documentFile, auth);
    CloudSyncInstance b(documentFile, auth);
    a.open("show-1");
    b.open("show-1");
    ASSERT_TRUE(waitUntil([&] { return a.sync->manager().initialSyncCompleted() && b.sync->manager().initialSyncCompleted(); }, kSyncWait));
    SacnWire wire(*b.state);

    const auto added = a.state->addFixture("Spot", kSpot, 20, std::string("15ch"), std::nullopt, 1);
    a.state->syncManager().save();
    a.state->refreshFixtures();
    // The object in A's refreshed list, held by raw pointer. The test uses it for edits up to the
    // rename and not after the fixture is removed.
    PatchedFixture* spotA = nullptr;
    for (const auto& f : a.state->fixtures())
        if (f->id() == added->id())
            spotA = f.get();
    ASSERT_NE(spotA, nullptr);
    // Looks the fixture up on every call, because B's list may be rebuilt when a remote change
    // arrives and a kept pointer could then dangle.
    const auto spotB = [&]() -> PatchedFixture* {
        for (const auto& f : b.state->fixtures())
            if (f->id() == added->id())
                return f.get();
        return nullptr;
    };
    // Resting bytes of the profile in the given mode. The length is used as well: it is the mode's
    // footprint, 15 or 10 channels.
    const auto rest = [&](const std::string& mode) {
        const auto bytes = b.state->fixtureManager().profiles().at(kSpot).applyingMode(mode).restingValues();
        return std::vector<int>(bytes.begin(), bytes.end());
    };
    ASSERT_TRUE(waitUntil([&] { return spotB() != nullptr; }, kSyncWait));
    EXPECT_EQ(wire.channels(20, 34), rest("15ch")) << "an added fixture starts at rest, as one added here does";
    // Lit and aimed by hand on B.
    DMXEngine& engineB = b.state->dmxStateManager().dmxEngine();
    // Writes straight to B's engine, as a hand on the controls would, without touching the patch.
    // For start 20 the channels are 20, 25 and 27.
    const auto lightB = [&](int start) {
        engineB.setChannel(start, 230, 0);      // pan
        engineB.setChannel(start + 5, 255, 0);  // dimmer
        engineB.setChannel(start + 7, 60, 0);   // colour wheel
    };
    lightB(20);
    ASSERT_EQ(wire.channels(20, 34)[5], 255);
    // Waits until A has nothing left to upload, so the waits on B that follow cover just the
    // arrival.
    const auto changeOnA = [&](const std::function<void(PatchedFixture&)>& change) {
        a.state->updateFixturePatch(*spotA, change);
        ASSERT_TRUE(waitUntil([&] { return a.sync->manager().pendingChanges() == 0; }, kSyncWait));
    };
    const auto dark = [](std::size_t n) { return std::vector<int>(n, 0); };

    struct Move {
        const char* name;
        std::function<void(PatchedFixture&)> change;
        int from, to;  // the old and the new address
        const char *fromMode, *toMode;
    };
    // The moves form a chain, each starting at the address and mode where the one before ended: 20
    // to 60, then 60 in place, then 60 to 100. Reordering them breaks the from values.
    const std::vector<Move> moves{
        {"a new address", [](PatchedFixture& f) { f.setDmxAddress(60); }, 20, 60, "15ch", "15ch"},
        {"another mode", [](PatchedFixture& f) { f.setSelectedModeId(std::string("10ch")); }, 60, 60, "15ch", "10ch"},
        {"both", [](PatchedFixture& f) {
             f.setDmxAddress(100);
             f.setSelectedModeId(std::string("15ch"));
         },
         60, 100, "10ch", "15ch"},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.name);
        // Lit again for every move, because a mode change leaves the fixture at rest and there
        // would be no look left to follow.
        lightB(move.from);
        const auto lit = wire.channels(move.from, move.from + int(rest(move.fromMode).size()) - 1);
        changeOnA(move.change);
        // Waits for address and mode together, since the output may be compared only once the
        // whole edit is in B's patch.
        ASSERT_TRUE(waitUntil([&] {
            const auto* f = spotB();
            return f && f->dmxAddress() == move.to && f->selectedModeId() == std::optional<std::string>(move.toMode);
        }, kSyncWait));
        const auto atRest = rest(move.toMode);
        const int end = move.to + int(atRest.size()) - 1;
        // With the mode unchanged the hand-set look must have moved along; with another mode the
        // new footprint must be at rest. One side is made a std::string so that the texts are
        // compared and not the pointers.
        EXPECT_EQ(wire.channels(move.to, end), std::string(move.fromMode) == move.toMode ? lit : atRest);
        const int oldEnd = move.from + int(rest(move.fromMode).size()) - 1;
        // Checks the old channels that the new footprint does not cover. Going from 15ch to 10ch
        // at 60, the old range is 60 to 74 and the new one 60 to 69, so 70 to 74 must be dark.
        for (int address = move.from; address <= oldEnd; ++address)
            if (address < move.to || address > end)
                EXPECT_EQ(wire.channels(address, address), dark(1)) << "channel " << address;
        EXPECT_EQ(b.sync->manager().pendingChanges(), 0) << "nothing goes back as B's own edit";
    }

    // In a blackout the move lands in what Restore brings back.
    lightB(100);
    // The look before the blackout; after Restore it is expected at the new address, 140 to 154,
    // with 100 to 114 dark.
    const auto lit = wire.channels(100, 114);
    b.state->lightingCoordinator().toggleBlackout();
    ASSERT_TRUE(b.state->dmxStateManager().isBlackout());
    changeOnA([](PatchedFixture& f) { f.setDmxAddress(140); });
    ASSERT_TRUE(waitUntil([&] { return spotB() && spotB()->dmxAddress() == 140; }, kSyncWait));
    EXPECT_EQ(wire.channels(140, 140), std::vector<int>{230}) << "a head's aim lands at once";
    // 145 is the dimmer at its new place, 140 + 5; it was 255 before the blackout and must read 0
    // until Restore.
    EXPECT_EQ(wire.channels(145, 145), dark(1)) << "the light stays out";
    b.state->lightingCoordinator().toggleBlackout();
    ASSERT_FALSE(b.state->dmxStateManager().isBlackout());
    EXPECT_EQ(wire.channels(140, 154), lit);
    EXPECT_EQ(wire.channels(100, 114), dark(15));

    // A rename is no patch change: what B sends stays.
    lightB(140);
    const auto stays = wire.channels(140, 154);
    changeOnA([](PatchedFixture& f) { f.setName("Spot left"); });
    ASSERT_TRUE(waitUntil([&] { return spotB() && spotB()->name() == "Spot left"; }, kSyncWait));
    // Several frames are read, so a reset that reached the output a little late would show too.
    for (int frame = 0; frame < 4; ++frame)
        EXPECT_EQ(wire.channels(140, 154), stays);
    EXPECT_EQ(b.sync->manager().pendingChanges(), 0);

    // Removed there, it sends nothing here any more.
    a.state->removeFixture(added->id());
    ASSERT_TRUE(waitUntil([&] { return spotB() == nullptr; }, kSyncWait));
    // The channels held light until the removal, so zeros here prove they were cleared and not
    // merely left unowned.
    EXPECT_EQ(wire.channels(140, 154), dark(15));
    EXPECT_EQ(b.sync->manager().pendingChanges(), 0);
}

}  // namespace
}  // namespace velumbra
