// The sync manager over a real store file and a real document file, a scripted authentication
// client and a manual clock.

#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/command_sync_handler.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/model/scene_program_records.h"
#include "cloud/sync/scene_config_sync_manager.h"
#include "cloud/sync/sync_manager.h"
#include "log_capture.h"
#include "model/patched_fixture_store.h"
#include "platform/format.h"
#include "platform/sqlite.h"
#include "platform/user_defaults.h"
#include "show/scenes/built_in_scenes.h"
#include "show/scenes/current_show_source.h"
#include "show/scenes/palette_store.h"
#include "show/scenes/show_record_store.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <random>

namespace velumbra {
namespace {

using testing::waitUntil;

// The document file, whose writes and reads a test can make fail, and whose next merged write
// or transaction can be followed by something else before its writer hears the answer.
class SyncDocumentFile final : public EmbeddedDocumentDatabase {
public:
    explicit SyncDocumentFile(const QString& path) : EmbeddedDocumentDatabase(EmbeddedDocumentDatabaseOptions{path, {}, 50}) {}
    // Writes of every kind by default: a merged edit goes up in a transaction.
    void fail(std::optional<DocumentDatabaseErrorCode> code, unsigned operations = writes | transactions) {
        setInjectedError(code ? std::optional(DocumentDatabaseError::make(*code, "injected")) : std::nullopt, operations);
    }
    // Runs once, after the next write's success and before its completion.
    std::function<void()> beforeNextAnswer;
    // When set, written time stamps are kept to the microsecond, as the cloud service keeps them.
    bool microsecondTimes = false;
    int documentReads = 0;

    // Reads of this one document fail with this error while it is set.
    std::optional<std::pair<std::string, DocumentDatabaseErrorCode>> failedDocument;
    void getDocument(const DocumentPath& path, std::function<void(DocumentResult<DocumentSnapshot>)> completion) override {
        ++documentReads;
        if (failedDocument && path.toString() == failedDocument->first) {
            const auto error = DocumentDatabaseError::make(failedDocument->second, "injected");
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [completion, error] { completion(DocumentResult<DocumentSnapshot>(error)); },
                Qt::QueuedConnection);
            return;
        }
        EmbeddedDocumentDatabase::getDocument(path, std::move(completion));
    }
    using EmbeddedDocumentDatabase::setData;
    void setData(const DocumentPath& path, Json data, SetOptions options, WriteCompletion completion) override {
        if (microsecondTimes)
            toMicroseconds(data);
        EmbeddedDocumentDatabase::setData(path, std::move(data), options,
                                          [this, completion](const std::optional<DocumentDatabaseError>& error) {
                                              if (!error)
                                                  answering();
                                              if (completion)
                                                  completion(error);
                                          });
    }
    // Listeners of collections of this name (and of documents in them) are refused while it
    // is set, as rules would.
    std::optional<std::string> refusedCollection;
    ListenerRegistration addQueryListener(const Query& query, QueryListener listener) override {
        const std::string path = query.collection().toString();
        if (!refusedCollection || !path.ends_with("/" + *refusedCollection))
            return EmbeddedDocumentDatabase::addQueryListener(query, std::move(listener));
        return refused([listener](const DocumentDatabaseError& error) { listener(nullptr, &error); });
    }
    ListenerRegistration addDocumentListener(const DocumentPath& path, DocumentListener listener) override {
        if (!refusedCollection || path.toString().find("/" + *refusedCollection + "/") == std::string::npos)
            return EmbeddedDocumentDatabase::addDocumentListener(path, std::move(listener));
        return refused([listener](const DocumentDatabaseError& error) { listener(nullptr, &error); });
    }
    ListenerRegistration refused(std::function<void(const DocumentDatabaseError&)> deliver) {
        auto token = std::make_shared<ListenerRegistration::Token>();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [token, deliver] {
                const auto error = DocumentDatabaseError::make(DocumentDatabaseErrorCode::permissionDenied, "refused");
                if (token->active.exchange(false))
                    deliver(error);
            },
            Qt::QueuedConnection);
        return ListenerRegistration(token);
    }
    void runTransaction(TransactionBody body, std::function<void(DocumentResult<Json>)> completion) override {
        EmbeddedDocumentDatabase::runTransaction(std::move(body), [this, completion](DocumentResult<Json> result) {
            if (result)
                answering();
            completion(std::move(result));
        });
    }

private:
    static void toMicroseconds(Json& value) {
        if (auto time = timestampFromValue(value)) {
            time->nanoseconds -= time->nanoseconds % 1000;
            value = Json(*time);
        } else if (value.is_object() || value.is_array()) {
            for (auto& member : value)
                toMicroseconds(member);
        }
    }
    void answering() {
        if (auto hook = std::exchange(beforeNextAnswer, {}))
            hook();
    }
};

std::vector<StoreEntitySchema> syncManagerSchemas() {
    return {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema(),
            syncOutboxEntitySchema()};
}

PatchedFixture syncFixture(const std::string& id, const std::string& name, std::int64_t address = 1) {
    return PatchedFixture(id, name, "generic-par", address, 1);
}

// Places a fixture on the "main" layout here, as the stage's edit does, and queues the layout.
void placeOnMain(SyncManager& manager, const std::string& fixtureId, double x) {
    auto layouts = manager.layoutHandler().storage().loadLayouts();
    for (auto& layout : layouts)
        if (layout.id == "main")
            layout.setPosition(FixturePosition(x, 0.5, 0, 0, 3, true), fixtureId);
    manager.layoutHandler().storage().saveLayouts(layouts);
    manager.layoutHandler().markUpsert("main");
    manager.save();
}

class SyncManagerTest : public ::testing::Test {
protected:
    SyncManagerTest() {
        auth->user = AuthUser{"U1", false};
        defaults->setValue(QString::fromUtf8(SyncManager::localContentQueuedKey), true);
    }

    std::shared_ptr<SyncManager> makeManager(bool withStore = true) {
        SyncManager::Dependencies deps;
        deps.database = db;
        deps.auth = auth;
        deps.scheduler = scheduler;
        deps.defaults = defaults.get();
        deps.report = [this](const std::string& operation, const std::string&) { reports.push_back(operation); };
        auto manager = std::make_shared<SyncManager>(std::move(deps));
        manager->setLayoutStorage(LayoutStorage(defaults.get()));
        if (withStore)
            manager->setModelContext(store.get());
        return manager;
    }
    // Until the manager's show is live and nothing waits in the outbox.
    static void settle(SyncManager& manager) {
        ASSERT_TRUE(waitUntil([&] {
            return manager.listenersAttachedForShow() == manager.currentShowId() && !manager.isDraining() &&
                   manager.pendingChanges() == 0;
        }));
    }
    DocumentSnapshot document(std::string_view collection, const std::string& id, const std::string& show = "S1") {
        return testing::getAndWait(*db, FirestorePath::showDocument(show, collection, id));
    }
    void writeDocument(std::string_view collection, const std::string& id, Json fields, const std::string& show = "S1") {
        ASSERT_FALSE(testing::setAndWait(*other, FirestorePath::showDocument(show, collection, id), std::move(fields)));
    }
    std::vector<std::string> localFixtureNames() {
        std::vector<std::string> names;
        for (const auto& f : fetchPatchedFixtures(*store))
            names.push_back(f->id() + ":" + f->name());
        std::sort(names.begin(), names.end());
        return names;
    }

    QString storeFile = testing::testHome() + "/sync-store-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".sqlite";
    QString documentFile = testing::newDocumentFile();
    std::shared_ptr<SyncDocumentFile> db = std::make_shared<SyncDocumentFile>(documentFile);
    // A collaborator's connection to the same document file.
    std::shared_ptr<EmbeddedDocumentDatabase> other = testing::openDocumentFile(documentFile);
    std::unique_ptr<LocalObjectStore> store = LocalObjectStore::openFile(storeFile, syncManagerSchemas());
    std::shared_ptr<testing::ScriptedAuthClient> auth = std::make_shared<testing::ScriptedAuthClient>();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::vector<std::string> reports;
};

TEST_F(SyncManagerTest, RunsStartWithAUserAndAShowCollapseDuringARunAndStopCleanly) {
    auth->user.reset();
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    QCoreApplication::processEvents();
    EXPECT_EQ(manager->syncStatus().kind, SyncStatus::Kind::syncing);
    EXPECT_FALSE(manager->initialSyncCompleted());
    EXPECT_FALSE(manager->listenersAttachedForShow());

    // The client's user arrives: the run pulls and attaches.
    auth->setUser(AuthUser{"U1", false});
    settle(*manager);
    EXPECT_TRUE(manager->initialSyncCompleted());
    EXPECT_EQ(manager->syncStatus().kind, SyncStatus::Kind::synced);

    // A switch while the next run is in flight: one follow-up run, for the show current then.
    manager->setCurrentShow("S2", "U1");
    manager->setCurrentShow("S3", "U1");
    settle(*manager);
    EXPECT_EQ(manager->listenersAttachedForShow(), std::optional<std::string>("S3"));
    EXPECT_TRUE(manager->fixtureHandler().isListening());

    // The client's user goes: the listeners go, the show and status stay; it returns: a new run.
    auth->setUser(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_FALSE(manager->listenersAttachedForShow());
    EXPECT_FALSE(manager->fixtureHandler().isListening());
    EXPECT_EQ(manager->currentShowId(), std::optional<std::string>("S3"));
    auth->setUser(AuthUser{"U1", false});
    settle(*manager);
    EXPECT_TRUE(manager->fixtureHandler().isListening());

    manager->stopSync();
    EXPECT_EQ(manager->syncStatus().kind, SyncStatus::Kind::idle);
    EXPECT_FALSE(manager->currentShowId());
    EXPECT_FALSE(manager->initialSyncCompleted());
    EXPECT_FALSE(manager->fixtureHandler().isListening());
}

TEST_F(SyncManagerTest, SavesWriteOneRowPerDocumentThatUploadsToItsOwnShowWithClearedFieldsDeleted) {
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);

    db->fail(DocumentDatabaseErrorCode::unavailable);
    auto fixture = syncFixture("F1", "First");
    fixture.setSelectedModeId("mode-a");
    manager->addFixture(fixture);
    manager->save();
    fixture.setName("Second");
    fixture.setSelectedModeId(std::nullopt);
    manager->trackFixtureChange(fixture);
    manager->save();
    // One row per document: the later change replaced the first.
    ASSERT_TRUE(waitUntil([&] { return !manager->isDraining(); }));
    EXPECT_EQ(manager->pendingChanges(), 1);
    EXPECT_EQ(manager->syncStatus().kind, SyncStatus::Kind::offline);
    // A save just before a switch still goes to its own show.
    auto other = syncFixture("F2", "Before switch");
    manager->addFixture(other);
    manager->save();

    db->fail(std::nullopt);
    manager->setCurrentShow("S2", "U1");
    settle(*manager);
    const auto first = document("fixtures", "F1");
    ASSERT_TRUE(first.exists);
    EXPECT_EQ(first.data["name"], "Second");
    EXPECT_EQ(first.data["updatedBy"], "U1");
    EXPECT_FALSE(first.data.contains("selectedModeId"));
    EXPECT_TRUE(document("fixtures", "F2").exists);
    EXPECT_FALSE(document("fixtures", "F2", "S2").exists);

    // A collaborator's mode set in the cloud is cleared by a local edit that has none.
    writeDocument("fixtures", "F3", {{"name", "Cloud"}, {"profileId", "p"}, {"dmxAddress", 1}, {"universe", 1},
                                     {"isEnabled", true}, {"selectedModeId", "m"}},
                  "S2");
    ASSERT_TRUE(waitUntil([&] { return localFixtureNames() == std::vector<std::string>{"F3:Cloud"}; }));
    auto cloud = syncFixture("F3", "Cloud");
    manager->trackFixtureChange(cloud);
    manager->save();
    settle(*manager);
    EXPECT_FALSE(document("fixtures", "F3", "S2").data.contains("selectedModeId"));
    EXPECT_EQ(manager->syncStatus().kind, SyncStatus::Kind::synced);
}

TEST_F(SyncManagerTest, SaveWithoutAStoreKeepsTheMarksAndAFailingSaveStillUploads) {
    auto bare = makeManager(false);
    bare->trackFixtureChange(syncFixture("F1", "x"));
    bare->save();
    EXPECT_EQ(bare->fixtureHandler().pending.upserts, std::set<std::string>{"F1"});

    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    SqliteDatabase(storeFile).exec("CREATE TRIGGER refuse BEFORE INSERT ON \"PatchedFixture\" "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    manager->addFixture(syncFixture("F9", "Refused locally"));
    manager->save();
    ASSERT_TRUE(manager->lastError());
    EXPECT_EQ(manager->lastError()->operation, SyncManager::localSaveOperation);
    EXPECT_TRUE(manager->lastError()->description().starts_with("Sync failed during save local changes: "));
    EXPECT_EQ(reports, std::vector<std::string>{SyncManager::localSaveOperation});
    ASSERT_TRUE(waitUntil([&] { return document("fixtures", "F9").exists; }));
}

TEST_F(SyncManagerTest, ThePullKeepsProtectedAndUndecodableModelsAndFollowsTheCloudOtherwise) {
    storePatchedFixture(*store, syncFixture("pending", "Local edit"));
    storePatchedFixture(*store, syncFixture("gone", "Deleted in the cloud"));
    storePatchedFixture(*store, syncFixture("broken", "Kept"));
    storePatchedFixture(*store, syncFixture("stale", "Old name"));
    store->save();
    writeDocument("fixtures", "pending", {{"name", "Cloud"}, {"profileId", "p"}, {"dmxAddress", 1}, {"universe", 1}, {"isEnabled", true}});
    writeDocument("fixtures", "broken", {{"name", 42}});
    writeDocument("fixtures", "stale", {{"name", "New name"}, {"profileId", "p"}, {"dmxAddress", 3}, {"universe", 1}, {"isEnabled", true}});
    writeDocument("fixtures", "new", {{"name", "Cloud only"}, {"profileId", "p"}, {"dmxAddress", 5}, {"universe", 1}, {"isEnabled", true}});

    auto manager = makeManager();
    // The edit waits in the outbox (writes fail), so the pull must not undo it.
    db->fail(DocumentDatabaseErrorCode::unavailable);
    manager->setCurrentShow("S1", "U1");
    manager->trackFixtureChange(syncFixture("pending", "Local edit 2"));
    manager->save();
    testing::LogCapture log;
    ASSERT_TRUE(waitUntil([&] { return manager->initialSyncCompleted(); }));
    const auto lines = log.messages("com.velumbra.SyncManager").filter("Failed to decode");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("Failed to decode FirestoreFixture broken: ")) << lines[0].toStdString();
    EXPECT_EQ(localFixtureNames(), (std::vector<std::string>{"broken:Kept", "new:Cloud only", "pending:Local edit 2",
                                                             "stale:New name"}));
    // The refused attempt has come back and scheduled its retry on the test's clock.
    ASSERT_TRUE(waitUntil([&] {
        return !manager->isDraining() && manager->syncStatus().kind == SyncStatus::Kind::offline
               && manager->pendingChanges() == 1;
    }));
    db->fail(std::nullopt);
    scheduler->advance(SyncManager::maxRetryDelay);
    settle(*manager);
    EXPECT_EQ(document("fixtures", "pending").data["name"], "Local edit 2");
}

TEST_F(SyncManagerTest, AFailedPullEndsOfflineOrInErrorAndTheRunStillCompletes) {
    struct Case {
        DocumentDatabaseErrorCode code;
        SyncStatus status;
    };
    for (const auto& [code, status] : {Case{DocumentDatabaseErrorCode::unavailable, {SyncStatus::Kind::offline, {}}},
                                       Case{DocumentDatabaseErrorCode::permissionDenied, {SyncStatus::Kind::error, "injected"}}}) {
        reports.clear();
        auto manager = makeManager();
        db->fail(code, EmbeddedDocumentDatabase::reads);
        manager->setCurrentShow("S1", "U1");
        ASSERT_TRUE(waitUntil([&] { return manager->initialSyncCompleted(); }));
        EXPECT_EQ(manager->syncStatus(), status);
        EXPECT_EQ(manager->listenersAttachedForShow(), std::optional<std::string>("S1"));
        EXPECT_EQ(reports, std::vector<std::string>{"initialSync"});
        db->fail(std::nullopt, EmbeddedDocumentDatabase::reads);
        manager->stopSync();
    }
}

// The live state is read last: a read of it alone that does not reach the cloud leaves the
// show's look unknown, so the pull is missed as when any other part of it fails.
TEST_F(SyncManagerTest, AFailedReadOfTheLiveStateAloneIsAMissedPull) {
    struct Case {
        DocumentDatabaseErrorCode code;
        SyncStatus status;
        bool missed;
    };
    const auto liveState = FirestorePath::showDocument("S1", "state", "current").toString();
    for (const auto& [code, status, missed] :
         {Case{DocumentDatabaseErrorCode::unavailable, {SyncStatus::Kind::offline, {}}, true},
          Case{DocumentDatabaseErrorCode::permissionDenied, {SyncStatus::Kind::error, "injected"}, false}}) {
        auto manager = makeManager();
        db->failedDocument = {{liveState, code}};
        manager->setCurrentShow("S1", "U1");
        ASSERT_TRUE(waitUntil([&] { return manager->initialSyncCompleted(); }));
        EXPECT_EQ(manager->pullMissed(), missed);
        EXPECT_EQ(manager->syncStatus(), status);
        EXPECT_EQ(manager->listenersAttachedForShow(), std::optional<std::string>("S1"));
        db->failedDocument.reset();
        manager->stopSync();
    }
}

// An edit that goes up merged over the cloud's copy reads that copy first: while reads are
// refused the edit is neither dropped nor written blind; it waits, is said, and goes out once
// reads are let through again.
TEST_F(SyncManagerTest, AMergedEditWhoseReadIsRefusedWaitsAndGoesOutOnceReadsComeBack) {
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    manager->addFixture(syncFixture("F1", "First"));
    manager->save();
    settle(*manager);
    ASSERT_EQ(document("fixtures", "F1").data["name"], "First");

    db->fail(DocumentDatabaseErrorCode::permissionDenied, EmbeddedDocumentDatabase::reads);
    manager->trackFixtureChange(syncFixture("F1", "Renamed"));
    manager->save();
    ASSERT_TRUE(waitUntil([&] { return manager->lastError().has_value(); }));
    EXPECT_EQ(manager->lastError()->operation, "read fixture before its upload");
    EXPECT_EQ(manager->pendingChanges(), 1);
    EXPECT_EQ(manager->waitingRows("S1", "fixtures").size(), 1u);
    EXPECT_EQ(manager->syncStatus().kind, SyncStatus::Kind::offline);
    EXPECT_EQ(testing::getAndWait(*other, FirestorePath::showDocument("S1", "fixtures", "F1")).data["name"], "First");

    db->fail(std::nullopt, EmbeddedDocumentDatabase::reads);
    scheduler->advance(SyncManager::maxRetryDelay);
    settle(*manager);
    EXPECT_EQ(document("fixtures", "F1").data["name"], "Renamed");
}

TEST_F(SyncManagerTest, AHundredEditsWaitOfflineAndArriveInOrderWithBackoff) {
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    std::vector<std::string> arrived;
    // The manager's own connection: its write completions come after its listeners saw the write.
    auto registration = db->addQueryListener(
        Query(FirestorePath::showCollection("S1", "fixtures")), [&](const QuerySnapshot* snapshot, const auto*) {
            if (snapshot)
                for (const auto& change : snapshot->changes)
                    arrived.push_back(change.document.documentId());
        });

    db->fail(DocumentDatabaseErrorCode::unavailable);
    testing::LogCapture log;
    std::vector<std::string> edited;
    for (int i = 0; i < 100; ++i) {
        const auto id = fmt::format("F{:03}", 99 - i);
        manager->addFixture(syncFixture(id, "Edit " + std::to_string(i), i + 1));
        manager->save();
        edited.push_back(id);
    }
    ASSERT_TRUE(waitUntil([&] { return !manager->isDraining(); }));
    EXPECT_EQ(manager->pendingChanges(), 100);
    EXPECT_EQ(manager->syncStatus().kind, SyncStatus::Kind::offline);

    // Retries after 1 s, then 2 s, 4 s ... while the database stays away.
    auto attempts = [&] { return log.count("com.velumbra.SyncManager", "[SyncManager] Offline"); };
    const auto before = attempts();
    scheduler->advance(0.99);
    EXPECT_EQ(attempts(), before);
    scheduler->advance(0.01);
    ASSERT_TRUE(waitUntil([&] { return attempts() == before + 1; }));
    scheduler->advance(1.99);
    EXPECT_EQ(attempts(), before + 1);
    scheduler->advance(0.01);
    ASSERT_TRUE(waitUntil([&] { return attempts() == before + 2; }));

    db->fail(std::nullopt);
    scheduler->advance(4);
    settle(*manager);
    ASSERT_TRUE(waitUntil([&] { return arrived.size() == 100; }));
    EXPECT_EQ(arrived, edited);
    EXPECT_EQ(manager->pendingChanges(), 0);
    EXPECT_EQ(manager->syncStatus().kind, SyncStatus::Kind::synced);
    registration.remove();
}

// A listener the database refuses ends; the manager says it is offline and attaches every
// listener again with back-off (1 s, then 2 s ...), its pull taking what changed meanwhile.
TEST_F(SyncManagerTest, AListenerThatEndsWithAnErrorIsAttachedAgainWithBackOffAndTheStatusSaysSoMeanwhile) {
    const Json wash{{"name", "Wash"}, {"profileId", "p"}, {"dmxAddress", 1}, {"universe", 1}, {"isEnabled", true}};
    db->fail(DocumentDatabaseErrorCode::permissionDenied, EmbeddedDocumentDatabase::listens);
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    ASSERT_TRUE(waitUntil([&] {
        return std::count(reports.begin(), reports.end(), "fixture listener") == 1 && !manager->isDraining();
    }));
    EXPECT_EQ(manager->syncStatus().kind, SyncStatus::Kind::offline);
    writeDocument("fixtures", "F1", wash);

    // Still refused at the first retry: offline, and the next waits twice as long.
    scheduler->advance(0.99);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), "fixture listener"), 1);
    scheduler->advance(0.01);
    ASSERT_TRUE(waitUntil([&] { return std::count(reports.begin(), reports.end(), "fixture listener") == 2; }));
    EXPECT_EQ(manager->syncStatus().kind, SyncStatus::Kind::offline);

    db->fail(std::nullopt);
    scheduler->advance(1.99);
    QCoreApplication::processEvents();
    EXPECT_FALSE(manager->fixtureHandler().isListening());
    scheduler->advance(0.01);
    ASSERT_TRUE(waitUntil([&] { return localFixtureNames() == std::vector<std::string>{"F1:Wash"}; }));
    settle(*manager);
    EXPECT_TRUE(manager->fixtureHandler().isListening());
    ASSERT_TRUE(waitUntil([&] { return manager->syncStatus().kind == SyncStatus::Kind::synced; }));

    // Live again: the next change is heard.
    Json renamed = wash;
    renamed["name"] = "Key Light";
    writeDocument("fixtures", "F1", renamed);
    ASSERT_TRUE(waitUntil([&] { return localFixtureNames() == std::vector<std::string>{"F1:Key Light"}; }));
}

// Every listener of a show, whoever keeps it, lives one lifecycle: refused while the show is
// opened, it reads offline, is attached again with back-off, and then hears the change made
// meanwhile and the next one.
TEST_F(SyncManagerTest, EveryListenerOfTheShowRefusedInTurnHearsTheNextChangeAndReadsOfflineMeanwhile) {
    QTemporaryDir noBuiltIns;
    const auto fixture = [](const std::string& name) {
        return Json{{"name", name}, {"profileId", "p"}, {"dmxAddress", 1}, {"universe", 1}, {"isEnabled", true}};
    };
    const auto program = [](const std::string& name) {
        SceneConfig config;
        config.id = "P1";
        config.name = name;
        config.steps = {SceneStep("s", std::nullopt, 0, 1000)};
        return encodeDocument(FirestoreSceneConfig(config, std::string("U9")));
    };
    const auto binding = [](const std::string& fixtureId) {
        SceneBinding bound;
        bound.sceneConfigId = "P1";
        bound.slotBindings["wash"] = {fixtureId};
        return encodeDocument(FirestoreSceneBinding(bound, std::string("U9")));
    };
    const auto cueList = [](const std::string& name) {
        return encodeDocument(FirestoreCueList(CueList("L1", name, {}, false, CueListEndBehavior::holdLastScene),
                                               std::string("U9")));
    };
    const auto layout = [](const std::string& name) {
        return encodeDocument(FirestoreLayout(StageLayout("main", name, StageConfiguration::makeDefault()), std::string("U9")));
    };
    const auto scene = [](const std::string& name) {
        LightingScene made("warm", name, {}, 0, false, 0);
        return encodeDocument(FirestoreScene(made, std::string("U9")));
    };
    const auto presence = [](const std::string& device) {
        return Json{{"isOnline", true}, {"lastSeen", Timestamp::fromSecondsSinceReferenceDate(ReferenceDate::now())},
                    {"deviceName", device}, {"deviceType", "linux"}};
    };
    struct Case {
        std::string collection, document, operation;
        std::function<Json(const std::string&)> make;
        // What this machine has of the document now.
        std::function<std::string(SyncManager&, SceneConfigSyncManager&)> heard;
    };
    const std::vector<Case> cases{
        {"fixtures", "F1", "fixture listener", fixture,
         [&](SyncManager&, SceneConfigSyncManager&) {
             for (const auto& f : fetchPatchedFixtures(*store))
                 if (f->id() == "F1")
                     return f->name();
             return std::string();
         }},
        {"scenes", "warm", "scene listener", scene,
         [&](SyncManager&, SceneConfigSyncManager&) {
             for (const auto& s : fetchLightingScenes(*store))
                 if (s->id() == "warm")
                     return s->name();
             return std::string();
         }},
        {"cueLists", "L1", "cue list listener", cueList,
         [&](SyncManager&, SceneConfigSyncManager&) {
             for (const auto& c : fetchCueLists(*store))
                 if (c->id() == "L1")
                     return c->name();
             return std::string();
         }},
        {"layouts", "main", "layout listener", layout,
         [&](SyncManager& manager, SceneConfigSyncManager&) {
             for (const auto& l : manager.layoutHandler().storage().loadLayouts())
                 if (l.id == "main")
                     return l.name;
             return std::string();
         }},
        {"sceneConfigs", "P1", "program listener", program,
         [](SyncManager&, SceneConfigSyncManager& programs) {
             const SceneConfig* config = programs.config("P1");
             return config ? config->name : std::string();
         }},
        {"sceneBindings", "P1", "binding listener", binding,
         [](SyncManager&, SceneConfigSyncManager& programs) {
             const auto found = programs.sceneBindings().find("P1");
             return found == programs.sceneBindings().end() || !found->second.slotBindings.count("wash")
                            || found->second.slotBindings.at("wash").empty()
                        ? std::string()
                        : found->second.slotBindings.at("wash").front();
         }},
        {"presence", "U9", "presence listener", presence,
         [](SyncManager& manager, SceneConfigSyncManager&) {
             const auto found = manager.presence().presence().find("U9");
             return found == manager.presence().presence().end() ? std::string() : found->second.deviceName;
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.collection);
        const std::string show = "R" + std::to_string(++round);
        writeDocument(c.collection, c.document, c.make("First"), show);
        auto manager = makeManager();
        auto programs = std::make_shared<SceneConfigSyncManager>(db, noBuiltIns.path());
        programs->setOutbox(manager);
        db->refusedCollection = c.collection;
        manager->setCurrentShow(show, "U1");
        programs->startSync(show, "U1");
        ASSERT_TRUE(waitUntil([&] { return manager->downListeners().contains(c.operation) && !manager->isDraining(); }));
        ASSERT_TRUE(waitUntil([&] { return manager->listenersAttachedForShow() == show; }));
        EXPECT_EQ(manager->syncStatus().kind, SyncStatus::Kind::offline);
        writeDocument(c.collection, c.document, c.make("Meanwhile"), show);

        // Let in again: at the next attempt of the back-off it hears what it missed, then the
        // next change, and the sync reads in step.
        db->refusedCollection.reset();
        scheduler->advance(SyncManager::maxListenerRetryDelay);
        ASSERT_TRUE(waitUntil([&] { return c.heard(*manager, *programs) == "Meanwhile"; }))
            << c.heard(*manager, *programs);
        ASSERT_TRUE(waitUntil([&] { return manager->downListeners().empty(); }));
        settle(*manager);
        EXPECT_TRUE(waitUntil([&] { return manager->syncStatus().kind == SyncStatus::Kind::synced; }))
            << int(manager->syncStatus().kind);
        writeDocument(c.collection, c.document, c.make("Next"), show);
        EXPECT_TRUE(waitUntil([&] { return c.heard(*manager, *programs) == "Next"; })) << c.heard(*manager, *programs);
        programs->stopSync();
        manager->stopSync();
    }
}

// The listeners other components keep for the show (remote commands, the per-show documents) and the manager's room scans live the same lifecycle: refused, each is
// counted and the sync reads offline; let in again, each is attached again at the back-off and
// the sync reads in step.
TEST_F(SyncManagerTest, EveryComponentsListenerThatEndsIsCountedAndAttachedAgain) {
    struct Case {
        std::string collection, operation;
        std::function<std::shared_ptr<void>(const std::shared_ptr<SyncManager>&, const std::string&, CurrentShowSource&)>
            start;
    };
    const std::vector<Case> cases{
        {"roomScans", "room scan listener", [](const auto&, const auto&, auto&) { return std::shared_ptr<void>(); }},
        {"commands", "command listener",
         [&](const std::shared_ptr<SyncManager>& manager, const std::string& show, CurrentShowSource&) {
             auto handler = std::make_shared<CommandSyncHandler>(db);
             handler->setListenerLifecycle(manager);
             handler->startListening(show);
             return std::shared_ptr<void>(handler);
         }},
        {"palettes", "palette listener",
         [&](const std::shared_ptr<SyncManager>& manager, const std::string&, CurrentShowSource& source) {
             auto palettes = std::make_shared<PaletteStore>(PaletteStore::Dependencies{db, auth, scheduler, {}});
             palettes->setListenerLifecycle(manager);
             palettes->observeCurrentShow(&source);
             return std::shared_ptr<void>(palettes);
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        const std::string show = "J" + std::to_string(++round);
        auto manager = makeManager();
        CurrentShowSource source;
        source.publish(show);
        db->refusedCollection = c.collection;
        manager->setCurrentShow(show, "U1");
        auto component = c.start(manager, show, source);
        ASSERT_TRUE(waitUntil([&] { return manager->downListeners().contains(c.operation); }));
        ASSERT_TRUE(waitUntil([&] { return manager->listenersAttachedForShow() == show && !manager->isDraining(); }));
        EXPECT_EQ(manager->syncStatus().kind, SyncStatus::Kind::offline);

        db->refusedCollection.reset();
        scheduler->advance(SyncManager::maxListenerRetryDelay);
        ASSERT_TRUE(waitUntil([&] { return manager->downListeners().empty(); }))
            << ::testing::PrintToString(manager->downListeners());
        EXPECT_TRUE(waitUntil([&] { return manager->syncStatus().kind == SyncStatus::Kind::synced; }))
            << int(manager->syncStatus().kind);
        component.reset();
        manager->stopSync();
    }
}

// Offline edits meet another machine's edits made meanwhile: different parts of one program,
// or different cues of one cue list, both stay; an edit of a fixture the other deleted follows
// the delete and leaves nothing behind in the cloud.
TEST_F(SyncManagerTest, OfflineEditsOfOtherPartsMergeAndAnEditOfADeletedFixtureFollowsTheDelete) {
    QTemporaryDir noBuiltIns;
    auto manager = makeManager();
    auto programs = std::make_shared<SceneConfigSyncManager>(db, noBuiltIns.path());
    programs->setOutbox(manager);
    SceneConfig chase;
    chase.id = "P1";
    chase.name = "Chase";
    chase.steps = {SceneStep("s", std::nullopt, 0, 1000)};
    const auto cue = [](const std::string& id, const std::string& name) {
        Cue made;
        made.id = id;
        made.number = id == "C1" ? 1 : 2;
        made.name = name;
        return made;
    };
    writeDocument("sceneConfigs", "P1", encodeDocument(FirestoreSceneConfig(chase, std::string("U9"))));
    writeDocument("cueLists", "L1", encodeDocument(FirestoreCueList(
                                        CueList("L1", "Set", {cue("C1", "Intro"), cue("C2", "Verse")}, false,
                                                CueListEndBehavior::holdLastScene),
                                        std::string("U9"))));
    writeDocument("fixtures", "F1", Json{{"name", "Spot"}, {"profileId", "p"}, {"dmxAddress", 1}, {"universe", 1}, {"isEnabled", true}});
    manager->setCurrentShow("S1", "U1");
    programs->startSync("S1", "U1");
    settle(*manager);
    ASSERT_TRUE(waitUntil([&] { return programs->config("P1") && localFixtureNames() == std::vector<std::string>{"F1:Spot"}; }));

    // Offline here: the loop, the second cue and the fixture's name change.
    db->fail(DocumentDatabaseErrorCode::unavailable);
    SceneConfig looped = *programs->config("P1");
    looped.loop = true;
    programs->saveConfig(looped, {});
    for (const auto& list : fetchCueLists(*store)) {
        list->changeCues([](std::vector<Cue>& cues) { cues[1].name = "Verse (long)"; });
        manager->trackCueListChange(*list);
    }
    for (const auto& fixture : fetchPatchedFixtures(*store)) {
        fixture->setName("Spot renamed");
        manager->trackFixtureChange(*fixture);
    }
    manager->save();
    ASSERT_TRUE(waitUntil([&] { return !manager->isDraining() && manager->pendingChanges() == 3; }));

    // Meanwhile elsewhere: the program renamed, the first cue renamed, the fixture deleted.
    SceneConfig renamed = chase;
    renamed.name = "Chase Fast";
    writeDocument("sceneConfigs", "P1", encodeDocument(FirestoreSceneConfig(renamed, std::string("U9"))));
    writeDocument("cueLists", "L1", encodeDocument(FirestoreCueList(
                                        CueList("L1", "Set", {cue("C1", "Intro (short)"), cue("C2", "Verse")}, false,
                                                CueListEndBehavior::holdLastScene),
                                        std::string("U9"))));
    ASSERT_FALSE(testing::deleteAndWait(*other, FirestorePath::showDocument("S1", "fixtures", "F1")));

    // What the program's upload says it wrote is the merge, not this machine's own copy: the
    // listener may have delivered the merge before, and it stands in for the listener's copy.
    std::vector<SyncOutboxRow> written;
    QObject::connect(manager.get(), &SyncManager::rowWritten, [&](const SyncOutboxRow& row) { written.push_back(row); });
    db->fail(std::nullopt);
    scheduler->advance(SyncManager::maxRetryDelay);
    settle(*manager);
    bool migrate = false;
    const auto cloudProgram = document("sceneConfigs", "P1").decode<FirestoreSceneConfig>().toSceneConfig(migrate);
    ASSERT_TRUE(cloudProgram);
    EXPECT_EQ(cloudProgram->name, "Chase Fast");
    EXPECT_TRUE(cloudProgram->loop);
    const auto cloudCues = CueList::decodeCues(document("cueLists", "L1").decode<FirestoreCueList>().cuesData.value_or(QByteArray()));
    ASSERT_EQ(cloudCues.size(), 2u);
    EXPECT_EQ(cloudCues[0].name, "Intro (short)");
    EXPECT_EQ(cloudCues[1].name, "Verse (long)");
    EXPECT_FALSE(document("fixtures", "F1").exists) << document("fixtures", "F1").data.dump();
    const auto program = std::find_if(written.begin(), written.end(), [](const auto& row) { return row.collection == "sceneConfigs"; });
    ASSERT_NE(program, written.end());
    ASSERT_TRUE(program->fields);
    const auto landed = DocumentSnapshot{FirestorePath::showDocument("S1", "sceneConfigs", "P1"), true, *program->fields}
                            .decode<FirestoreSceneConfig>()
                            .toSceneConfig(migrate);
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->name, "Chase Fast");
    EXPECT_TRUE(landed->loop);
    EXPECT_TRUE(waitUntil([&] { return localFixtureNames().empty(); })) << ::testing::PrintToString(localFixtureNames());
    EXPECT_TRUE(waitUntil([&] { return programs->config("P1") && programs->config("P1")->name == "Chase Fast" && programs->config("P1")->loop; }));
    EXPECT_TRUE(waitUntil([&] {
        const auto lists = fetchCueLists(*store);
        return lists.size() == 1 && lists[0]->cues().size() == 2 && lists[0]->cues()[0].name == "Intro (short)"
               && lists[0]->cues()[1].name == "Verse (long)";
    }));
    programs->stopSync();
}

// An edit made on a copy that missed another machine's change uploads only what it changed:
// the other's rename stays, here and in the cloud.
TEST_F(SyncManagerTest, AnEditOfAStaleCopyKeepsWhatAnotherMachineChangedMeanwhile) {
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    manager->addFixture(syncFixture("F1", "Spot", 1));
    manager->save();
    settle(*manager);
    ASSERT_EQ(document("fixtures", "F1").data.value("name", ""), "Spot");

    // This machine hears nothing while the other renames the fixture.
    manager->fixtureHandler().stopListening();
    Json renamed = document("fixtures", "F1").data;
    renamed["name"] = "Key Light";
    writeDocument("fixtures", "F1", renamed);

    // Its next edit, offline first so that it waits as a row (across a restart of the manager).
    db->fail(DocumentDatabaseErrorCode::unavailable);
    manager->trackFixtureChange(syncFixture("F1", "Spot", 40));
    manager->save();
    ASSERT_TRUE(waitUntil([&] { return !manager->isDraining() && manager->pendingChanges() == 1; }));
    manager.reset();
    db->fail(std::nullopt);
    manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    const Json stored = document("fixtures", "F1").data;
    EXPECT_EQ(stored.value("name", ""), "Key Light");
    EXPECT_EQ(stored.value("dmxAddress", 0), 40);
    ASSERT_TRUE(waitUntil([&] { return localFixtureNames() == std::vector<std::string>{"F1:Key Light"}; }));
}

// A merged upload leaves this machine with what the merge wrote even when the listener never
// tells it (its echo came before the upload finished, or it is not attached): fixtures merged
// by field, cue lists by cue.
TEST_F(SyncManagerTest, AMergedUploadLeavesThisMachineWithWhatTheMergeWrote) {
    const auto cue = [](const std::string& id, const std::string& name) {
        Cue made;
        made.id = id;
        made.number = id == "C1" ? 1 : 2;
        made.name = name;
        return made;
    };
    const auto cueList = [&](const std::string& first, const std::string& second) {
        return encodeDocument(FirestoreCueList(
            CueList("L1", "Set", {cue("C1", first), cue("C2", second)}, false, CueListEndBehavior::holdLastScene),
            std::string("U9")));
    };
    writeDocument("cueLists", "L1", cueList("Intro", "Verse"));
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    manager->addFixture(syncFixture("F1", "Spot", 1));
    manager->save();
    settle(*manager);
    ASSERT_EQ(fetchCueLists(*store).size(), 1u);

    // Deaf here while the other machine renames the fixture and the first cue.
    manager->fixtureHandler().stopListening();
    manager->cueListHandler().stopListening();
    Json renamed = document("fixtures", "F1").data;
    renamed["name"] = "Key Light";
    writeDocument("fixtures", "F1", renamed);
    writeDocument("cueLists", "L1", cueList("Intro (short)", "Verse"));

    db->fail(DocumentDatabaseErrorCode::unavailable);
    manager->trackFixtureChange(syncFixture("F1", "Spot", 40));
    for (const auto& list : fetchCueLists(*store)) {
        list->changeCues([](std::vector<Cue>& cues) { cues[1].name = "Verse (long)"; });
        manager->trackCueListChange(*list);
    }
    manager->save();
    ASSERT_TRUE(waitUntil([&] { return !manager->isDraining() && manager->pendingChanges() == 2; }));
    db->fail(std::nullopt);
    scheduler->advance(SyncManager::maxRetryDelay);
    ASSERT_TRUE(waitUntil([&] { return !manager->isDraining() && manager->pendingChanges() == 0; }));

    EXPECT_EQ(document("fixtures", "F1").data.value("name", ""), "Key Light");
    EXPECT_EQ(document("fixtures", "F1").data.value("dmxAddress", 0), 40);
    EXPECT_TRUE(waitUntil([&] {
        const auto fixtures = fetchPatchedFixtures(*store);
        return fixtures.size() == 1 && fixtures[0]->name() == "Key Light" && fixtures[0]->dmxAddress() == 40;
    })) << ::testing::PrintToString(localFixtureNames());
    EXPECT_TRUE(waitUntil([&] {
        const auto lists = fetchCueLists(*store);
        return lists.size() == 1 && lists[0]->cues().size() == 2 && lists[0]->cues()[0].name == "Intro (short)"
               && lists[0]->cues()[1].name == "Verse (long)";
    }));
}

// A record new on this machine goes up whole however often it is edited first: an edit before
// the save, or while its row waits offline, never turns the cloud's first copy into a part of it.
TEST_F(SyncManagerTest, ANewRecordEditedBeforeItWentUpGoesUpWhole) {
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    manager->addFixture(syncFixture("F1", "Spot", 1));
    manager->trackFixtureChange(syncFixture("F1", "Spot", 20));
    manager->save();
    settle(*manager);

    db->fail(DocumentDatabaseErrorCode::unavailable);
    manager->addFixture(syncFixture("F2", "Wash", 5));
    manager->save();
    ASSERT_TRUE(waitUntil([&] { return !manager->isDraining() && manager->pendingChanges() == 1; }));
    manager->trackFixtureChange(syncFixture("F2", "Wash", 30));
    manager->save();
    db->fail(std::nullopt);
    writeDocument("fixtures", "F9", {{"name", "Spot"}, {"profileId", "p"}, {"dmxAddress", 9}, {"universe", 1}, {"isEnabled", true}});
    ASSERT_TRUE(waitUntil([&] { return manager->pendingChanges() == 0 && !manager->isDraining(); }));
    settle(*manager);

    for (const auto& [id, name, address] : {std::tuple{"F1", "Spot", 20}, std::tuple{"F2", "Wash", 30}}) {
        const Json stored = document("fixtures", id).data;
        EXPECT_EQ(stored.value("name", ""), name) << id << " " << stored.dump();
        EXPECT_EQ(stored.value("dmxAddress", 0), address) << id;
    }
}

// A launch that could not read the show pulls it again once the service answers: what was
// deleted elsewhere while this machine was away goes here too, in every collection the pull
// merges, and a waiting edit of a deleted record follows the delete instead of bringing it back.
TEST_F(SyncManagerTest, ACatchUpPullTakesWhatWasDeletedElsewhereWhileThisMachineWasAway) {
    const auto cueList = [](const std::string& id) {
        Cue cue;
        cue.id = id + "-C1";
        cue.number = 1;
        cue.name = "Intro";
        return CueList(id, "Evening " + id, {cue}, false, CueListEndBehavior::holdLastScene);
    };
    const auto ids = [&](std::string_view collection) {
        std::vector<std::string> found;
        if (collection == "fixtures")
            for (const auto& f : fetchPatchedFixtures(*store))
                found.push_back(f->id());
        else
            for (const auto& l : fetchCueLists(*store))
                found.push_back(l->id());
        std::sort(found.begin(), found.end());
        return found;
    };
    writeDocument("fixtures", "F1", {{"name", "Spot"}, {"profileId", "p"}, {"dmxAddress", 1}, {"universe", 1}, {"isEnabled", true}});
    writeDocument("cueLists", "L1", encodeDocument(FirestoreCueList(cueList("L1"), std::string("U9"))));
    {
        auto before = makeManager();
        before->setCurrentShow("S1", "U1");
        settle(*before);
        ASSERT_EQ(ids("fixtures"), std::vector<std::string>{"F1"});
        // Made here and edited while its creation was on its way: the creation goes up, the
        // service is lost, and the edit waits when the process ends.
        auto made = cueList("L2");
        auto edited = cueList("L2");
        edited.changeCues([](std::vector<Cue>& cues) { cues[0].name = "Intro (long)"; });
        db->beforeNextAnswer = [&] {
            before->trackCueListChange(edited);
            before->save();
            db->fail(DocumentDatabaseErrorCode::unavailable);
        };
        before->addCueList(made);
        before->save();
        ASSERT_TRUE(waitUntil([&] { return !before->isDraining() && before->pendingChanges() == 1; }));
        ASSERT_TRUE(document("cueLists", "L2").exists);
        before->stopSync();
    }
    db->fail(std::nullopt);
    ASSERT_EQ(ids("cueLists"), (std::vector<std::string>{"L1", "L2"}));
    // Meanwhile elsewhere: every one of them deleted.
    for (const auto& [collection, id] : {std::pair{"fixtures", "F1"}, std::pair{"cueLists", "L1"}, std::pair{"cueLists", "L2"}})
        ASSERT_FALSE(testing::deleteAndWait(*other, FirestorePath::showDocument("S1", collection, id)));

    // Launched while the service could not be read: the copies here are all there is.
    db->fail(DocumentDatabaseErrorCode::unavailable, EmbeddedDocumentDatabase::allOperations);
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    ASSERT_TRUE(waitUntil([&] { return manager->initialSyncCompleted(); }));
    EXPECT_EQ(ids("cueLists"), (std::vector<std::string>{"L1", "L2"}));

    // Told, so that what shows them lets go of them: the emptied collections' listeners say nothing.
    std::set<SyncedCollection> told;
    manager->onRemoteCollectionChanged = [&](SyncedCollection collection) { told.insert(collection); };
    db->fail(std::nullopt, EmbeddedDocumentDatabase::allOperations);
    ASSERT_TRUE(waitUntil([&] {
        scheduler->advance(SyncManager::maxRetryDelay);
        return ids("fixtures").empty() && ids("cueLists").empty() && manager->pendingChanges() == 0
               && !manager->isDraining() && manager->listenersAttachedForShow() == manager->currentShowId();
    })) << ::testing::PrintToString(ids("fixtures")) << ::testing::PrintToString(ids("cueLists"));
    for (const auto& [collection, id] : {std::pair{"fixtures", "F1"}, std::pair{"cueLists", "L1"}, std::pair{"cueLists", "L2"}})
        EXPECT_FALSE(document(collection, id).exists) << collection << " " << id << " came back";
    // (The fixture had no waiting change read back: only the pull can have told it.)
    EXPECT_TRUE(told.contains(SyncedCollection::fixtures));
    EXPECT_TRUE(told.contains(SyncedCollection::cueLists));
}

// The service answers a listener again while an edit waits for the back-off: the edit goes out
// at once, without the retry's time passing.
TEST_F(SyncManagerTest, AReconnectionSendsWaitingEditsAtOnce) {
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    db->fail(DocumentDatabaseErrorCode::unavailable);
    manager->addFixture(syncFixture("F1", "Wash"));
    manager->save();
    ASSERT_TRUE(waitUntil([&] { return !manager->isDraining() && manager->syncStatus().kind == SyncStatus::Kind::offline; }));
    EXPECT_EQ(manager->pendingChanges(), 1);

    db->fail(std::nullopt);
    writeDocument("fixtures", "F9", {{"name", "Spot"}, {"profileId", "p"}, {"dmxAddress", 9}, {"universe", 1}, {"isEnabled", true}});
    settle(*manager);
    EXPECT_EQ(document("fixtures", "F1").data.value("name", ""), "Wash");
    EXPECT_EQ(manager->syncStatus().kind, SyncStatus::Kind::synced);
}

// Two machines place a fixture each on the one layout while both are offline; once both are
// back every position is in the cloud and on both machines, and nothing waits. The second
// machine sends at once when it hears the first one's upload.
TEST_F(SyncManagerTest, TwoMachinesPlacingFixturesOfflineKeepEveryPosition) {
    StageLayout stage("main", "Main Stage", StageConfiguration::makeDefault());
    stage.setPosition(FixturePosition(0.1, 0.1, 0, 0, 3, true), "F0");
    writeDocument("layouts", "main", encodeDocument(FirestoreLayout(stage, std::string("U9"))));

    // Machine B: its own connection, store, settings and clock.
    auto dbB = std::make_shared<SyncDocumentFile>(documentFile);
    auto storeB = LocalObjectStore::openFile(
        testing::testHome() + "/sync-store-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".sqlite",
        syncManagerSchemas());
    auto defaultsB = UserDefaults::inMemory();
    defaultsB->setValue(QString::fromUtf8(SyncManager::localContentQueuedKey), true);
    SyncManager::Dependencies deps;
    deps.database = dbB;
    deps.auth = auth;
    deps.scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    deps.defaults = defaultsB.get();
    auto b = std::make_shared<SyncManager>(std::move(deps));
    b->setLayoutStorage(LayoutStorage(defaultsB.get()));
    b->setModelContext(storeB.get());
    auto a = makeManager();

    const auto positions = [](SyncManager& manager) {
        std::vector<std::string> ids;
        for (const auto& layout : manager.layoutHandler().storage().loadLayouts())
            if (layout.id == "main")
                for (const auto& [id, position] : layout.fixturePositions)
                    ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    for (auto* manager : {a.get(), b.get()}) {
        manager->setCurrentShow("S1", "U1");
        settle(*manager);
        ASSERT_TRUE(waitUntil([&] { return positions(*manager) == std::vector<std::string>{"F0"}; }));
    }

    // Layouts go out in transactions.
    const unsigned away = EmbeddedDocumentDatabase::writes | EmbeddedDocumentDatabase::transactions;
    db->fail(DocumentDatabaseErrorCode::unavailable, away);
    dbB->fail(DocumentDatabaseErrorCode::unavailable, away);
    placeOnMain(*a, "FA", 0.3);
    placeOnMain(*b, "FB", 0.7);
    for (auto* manager : {a.get(), b.get()})
        ASSERT_TRUE(waitUntil([&] {
            return !manager->isDraining() && manager->syncStatus().kind == SyncStatus::Kind::offline
                   && manager->pendingChanges() == 1;
        }));

    db->fail(std::nullopt);
    dbB->fail(std::nullopt);
    scheduler->advance(1);  // A's retry; B's clock never moves
    settle(*a);
    settle(*b);
    const std::vector<std::string> all{"F0", "FA", "FB"};
    const auto cloud = LayoutSyncHandler::positionsOf(document("layouts", "main").data);
    ASSERT_TRUE(cloud);
    std::vector<std::string> cloudIds;
    for (const auto& [id, position] : cloud->items())
        cloudIds.push_back(id);
    EXPECT_EQ(cloudIds, all);
    EXPECT_EQ((*cloud)["FA"]["x"], 0.3);
    EXPECT_EQ((*cloud)["FB"]["x"], 0.7);
    EXPECT_TRUE(waitUntil([&] { return positions(*a) == all; })) << ::testing::PrintToString(positions(*a));
    EXPECT_TRUE(waitUntil([&] { return positions(*b) == all; })) << ::testing::PrintToString(positions(*b));
}

// A placement made while the previous upload of the layout is being answered waits in a row
// taken before that upload merged a collaborator's position in: its upload keeps that
// position instead of counting it as removed here, in the cloud and on this machine.
TEST_F(SyncManagerTest, AnEditQueuedDuringALayoutUploadKeepsThePositionsThatUploadMergedIn) {
    StageLayout stage("main", "Main Stage", StageConfiguration::makeDefault());
    stage.setPosition(FixturePosition(0.1, 0.1, 0, 0, 3, true), "F0");
    writeDocument("layouts", "main", encodeDocument(FirestoreLayout(stage, std::string("U9"))));
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    const auto place = [&](const std::string& fixtureId, double x) { placeOnMain(*manager, fixtureId, x); };
    const auto ids = [](const std::optional<Json>& positions) {
        std::vector<std::string> out;
        if (positions)
            for (const auto& [id, position] : positions->items())
                out.push_back(id);
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto localIds = [&] {
        Json positions = Json::object();
        for (const auto& layout : manager->layoutHandler().storage().loadLayouts())
            if (layout.id == "main")
                for (const auto& [id, position] : layout.fixturePositions)
                    positions[id] = position;
        return ids(positions);
    };

    // The first placement waits offline while a collaborator places FX (heard, and skipped).
    db->fail(DocumentDatabaseErrorCode::unavailable);
    place("FA", 0.3);
    ASSERT_TRUE(waitUntil([&] { return !manager->isDraining() && manager->pendingChanges() == 1; }));
    stage.setPosition(FixturePosition(0.9, 0.1, 0, 0, 3, true), "FX");
    writeDocument("layouts", "main", encodeDocument(FirestoreLayout(stage, std::string("U9"))));
    // Back: the upload merges FX in; before it is answered, FB is placed.
    db->fail(std::nullopt);
    db->beforeNextAnswer = [&] { place("FB", 0.7); };
    scheduler->advance(SyncManager::maxRetryDelay);
    settle(*manager);

    const std::vector<std::string> all{"F0", "FA", "FB", "FX"};
    const auto cloud = LayoutSyncHandler::positionsOf(document("layouts", "main").data);
    EXPECT_EQ(ids(cloud), all);
    EXPECT_TRUE(waitUntil([&] { return localIds() == all; })) << ::testing::PrintToString(localIds());
}

// A collaborator's change written after this machine's own write but heard before that write
// was answered (its row still waiting): it is taken once the row is done, and this machine's
// next edit does not write its older copy back. For a layout and for a cue list.
TEST_F(SyncManagerTest, ARemoteChangeHeardWhileTheOwnRowWaitsIsTakenOnceTheRowIsWritten) {
    StageLayout stage("main", "Main Stage", StageConfiguration::makeDefault());
    for (const auto& [id, x] : std::map<std::string, double>{{"F1", 0.1}, {"F2", 0.2}, {"F3", 0.3}})
        stage.setPosition(FixturePosition(x, 0.5, 0, 0, 3, true), id);
    writeDocument("layouts", "main", encodeDocument(FirestoreLayout(stage, std::string("U9"))));
    writeDocument("cueLists", "L1", encodeDocument(FirestoreCueList(CueList("L1", "Start", {}, false,
                                                                            CueListEndBehavior::holdLastScene), std::string("U9"))));
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);

    const auto localX = [&](const std::string& fixtureId) {
        for (const auto& layout : manager->layoutHandler().storage().loadLayouts())
            if (layout.id == "main" && layout.fixturePositions.count(fixtureId))
                return layout.fixturePositions.at(fixtureId).x;
        return -1.0;
    };
    const auto cloudX = [&](const std::string& fixtureId) {
        const auto positions = LayoutSyncHandler::positionsOf(document("layouts", "main").data).value_or(Json::object());
        return positions.contains(fixtureId) ? positions[fixtureId].value("x", -1.0) : -1.0;
    };
    const auto localListName = [&] {
        for (const auto& list : fetchCueLists(*store))
            if (list->id() == "L1")
                return list->name();
        return std::string();
    };
    const auto moveHere = [&](const std::string& fixtureId, double x) { placeOnMain(*manager, fixtureId, x); };
    // The collaborator's write lands after this machine's and this machine's listener hears
    // it, all before this machine's write is answered.
    const auto collaboratorWritesFirst = [&](std::function<void()> write) {
        auto ran = std::make_shared<bool>(false);
        db->beforeNextAnswer = [ran, write] {
            write();
            *ran = true;
            // Its listener's batch (skipped: the row still waits).
            waitUntil([] { return false; }, std::chrono::milliseconds(300));
        };
        return [ran] { return *ran; };
    };

    // The layout: this machine moves F1; the collaborator, who has that already, moves F2.
    auto layoutRan = collaboratorWritesFirst([&] {
        StageLayout theirs = stage;
        theirs.setPosition(FixturePosition(0.9, 0.5, 0, 0, 3, true), "F1");
        theirs.setPosition(FixturePosition(0.6, 0.5, 0, 0, 3, true), "F2");
        Json fields = encodeDocument(FirestoreLayout(theirs, std::string("U9")));
        fields["updatedAt"] = FieldValue::serverTimestamp();
        writeDocument("layouts", "main", std::move(fields));
    });
    moveHere("F1", 0.9);
    ASSERT_TRUE(waitUntil(layoutRan));
    settle(*manager);
    EXPECT_TRUE(waitUntil([&] { return localX("F2") == 0.6; })) << localX("F2");
    EXPECT_EQ(localX("F1"), 0.9);
    // The next ordinary edit keeps the collaborator's move.
    moveHere("F3", 0.7);
    settle(*manager);
    EXPECT_EQ(cloudX("F2"), 0.6);
    EXPECT_EQ(cloudX("F3"), 0.7);
    EXPECT_EQ(localX("F2"), 0.6);

    // The cue list: this machine renames it; the collaborator renames it again after that.
    auto listRan = collaboratorWritesFirst([&] {
        Json fields = encodeDocument(FirestoreCueList(CueList("L1", "Theirs", {}, false, CueListEndBehavior::holdLastScene),
                                                      std::string("U9")));
        fields["updatedAt"] = FieldValue::serverTimestamp();
        writeDocument("cueLists", "L1", std::move(fields));
    });
    for (const auto& list : fetchCueLists(*store))
        if (list->id() == "L1") {
            list->setName("Mine");
            manager->trackCueListChange(*list);
        }
    manager->save();
    ASSERT_TRUE(waitUntil(listRan));
    settle(*manager);
    EXPECT_TRUE(waitUntil([&] { return localListName() == "Theirs"; })) << localListName();
    EXPECT_EQ(document("cueLists", "L1").data.value("name", ""), "Theirs");
}

// A change heard while its id waited for a save that then queued nothing (the record had
// gone here meanwhile) is read again once nothing is left to write, not kept back for good.
TEST_F(SyncManagerTest, AChangeSkippedForAnIdThatQueuedNothingIsTakenOnceTheOutboxIsEmpty) {
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    CueList gone("L9", "Never stored here", {}, false, CueListEndBehavior::holdLastScene);
    manager->trackCueListChange(gone);
    writeDocument("cueLists", "L9", encodeDocument(FirestoreCueList(CueList("L9", "Theirs", {}, false,
                                                                            CueListEndBehavior::holdLastScene),
                                                                    std::string("U9"))));
    waitUntil([] { return false; }, std::chrono::milliseconds(300));  // heard and skipped
    store->remove(cueListEntityName, QStringLiteral("L9"));
    manager->save();
    const auto localName = [&] {
        for (const auto& list : fetchCueLists(*store))
            if (list->id() == "L9")
                return list->name();
        return std::string();
    };
    EXPECT_TRUE(waitUntil([&] { return localName() == "Theirs"; })) << localName();
}

// This machine's own write heard back while its row still waits is not read again once the
// row is done, also where the service keeps time stamps to the microsecond and a cleared field
// is simply absent.
TEST_F(SyncManagerTest, AnOwnWriteHeardBackWhileItsRowWaitsIsNotReadAgain) {
    db->microsecondTimes = true;
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    const int before = db->documentReads;
    auto heard = std::make_shared<bool>(false);
    db->beforeNextAnswer = [heard] {
        waitUntil([] { return false; }, std::chrono::milliseconds(300));  // the listener's batch
        *heard = true;
    };
    PatchedFixture fixture = syncFixture("F1", "Mine");  // no mode: the field is cleared
    manager->trackFixtureChange(fixture);
    manager->save();
    ASSERT_TRUE(waitUntil([&] { return *heard; }));
    settle(*manager);
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(db->documentReads, before);
    EXPECT_EQ(document("fixtures", "F1").data.value("name", ""), "Mine");
}

// Both machines move fixtures that already exist while offline (B also places a new one).
// Whichever comes back first, every move is in the cloud and on both machines, and stays there
// through each machine's next ordinary edit: a stale position counted as that machine's own
// change would put a move back. A machine restarted while its move waited still merges from
// the copy it had before the move.
TEST_F(SyncManagerTest, OfflineMovesOfExistingFixturesSurviveEitherReconnectionOrder) {
    struct Machine {
        std::shared_ptr<SyncDocumentFile> db;
        std::unique_ptr<LocalObjectStore> store;
        std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
        std::shared_ptr<ManualDelayedTaskScheduler> clock = std::make_shared<ManualDelayedTaskScheduler>();
        std::shared_ptr<SyncManager> manager;
    };
    const auto start = [&](Machine& machine, const std::string& show) {
        SyncManager::Dependencies deps;
        deps.database = machine.db;
        deps.auth = auth;
        deps.scheduler = machine.clock;
        deps.defaults = machine.defaults.get();
        machine.manager = std::make_shared<SyncManager>(std::move(deps));
        machine.manager->setLayoutStorage(LayoutStorage(machine.defaults.get()));
        machine.manager->setModelContext(machine.store.get());
        machine.manager->setCurrentShow(show, "U1");
    };
    const auto makeMachine = [&] {
        Machine machine;
        machine.db = std::make_shared<SyncDocumentFile>(documentFile);
        machine.store = LocalObjectStore::openFile(
            testing::testHome() + "/sync-store-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".sqlite",
            syncManagerSchemas());
        machine.defaults->setValue(QString::fromUtf8(SyncManager::localContentQueuedKey), true);
        return machine;
    };
    using Xs = std::map<std::string, double>;
    const auto xsOf = [](const Json& positions) {
        Xs xs;
        for (const auto& [id, position] : positions.items())
            xs[id] = position.value("x", -1.0);
        return xs;
    };
    const auto local = [&](Machine& machine) {
        Json positions = Json::object();
        for (const auto& layout : machine.manager->layoutHandler().storage().loadLayouts())
            if (layout.id == "main")
                for (const auto& [id, position] : layout.fixturePositions)
                    positions[id] = Json(position);
        return xsOf(positions);
    };
    const auto move = [](Machine& machine, const std::string& fixtureId, double x) {
        auto layouts = machine.manager->layoutHandler().storage().loadLayouts();
        for (auto& layout : layouts)
            if (layout.id == "main")
                layout.setPosition(FixturePosition(x, 0.5, 0, 0, 3, true), fixtureId);
        machine.manager->layoutHandler().storage().saveLayouts(layouts);
        machine.manager->layoutHandler().markUpsert("main");
        machine.manager->save();
    };
    const auto settled = [](Machine& machine) {
        return waitUntil([&] {
            return machine.manager->listenersAttachedForShow() == machine.manager->currentShowId()
                   && !machine.manager->isDraining() && machine.manager->pendingChanges() == 0;
        });
    };

    struct Case {
        const char* name;
        bool aFirst;
        bool bRestartsWhileAway;
    };
    const Case cases[] = {
        {"A back first", true, false},
        {"B back first", false, false},
        {"B restarted while away, A back first", true, true},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string show = "M" + std::to_string(++run);
        StageLayout stage("main", "Main Stage", StageConfiguration::makeDefault());
        for (const auto& [id, x] : Xs{{"F1", 0.1}, {"F2", 0.2}, {"F3", 0.3}})
            stage.setPosition(FixturePosition(x, 0.5, 0, 0, 3, true), id);
        writeDocument("layouts", "main", encodeDocument(FirestoreLayout(stage, std::string("U9"))), show);
        const auto cloud = [&] { return xsOf(LayoutSyncHandler::positionsOf(document("layouts", "main", show).data).value_or(Json::object())); };

        Machine a = makeMachine(), b = makeMachine();
        for (auto* machine : {&a, &b}) {
            start(*machine, show);
            ASSERT_TRUE(settled(*machine));
            ASSERT_TRUE(waitUntil([&] { return local(*machine).size() == 3; }));
        }

        const unsigned away = EmbeddedDocumentDatabase::writes | EmbeddedDocumentDatabase::transactions;
        a.db->fail(DocumentDatabaseErrorCode::unavailable, away);
        b.db->fail(DocumentDatabaseErrorCode::unavailable, away);
        move(a, "F1", 0.9);
        move(b, "F2", 0.8);
        move(b, "FB", 0.7);
        for (auto* machine : {&a, &b})
            ASSERT_TRUE(waitUntil([&] {
                return !machine->manager->isDraining() && machine->manager->pendingChanges() == 1
                       && machine->manager->syncStatus().kind == SyncStatus::Kind::offline;
            }));
        if (c.bRestartsWhileAway) {
            b.manager.reset();
            start(b, show);
            ASSERT_TRUE(waitUntil([&] { return b.manager->listenersAttachedForShow() == show && !b.manager->isDraining(); }));
        }

        Machine& first = c.aFirst ? a : b;
        Machine& second = c.aFirst ? b : a;
        first.db->fail(std::nullopt);
        first.clock->advance(SyncManager::maxRetryDelay);
        ASSERT_TRUE(settled(first));
        second.db->fail(std::nullopt);
        second.clock->advance(SyncManager::maxRetryDelay);
        ASSERT_TRUE(settled(second));
        Xs expected{{"F1", 0.9}, {"F2", 0.8}, {"F3", 0.3}, {"FB", 0.7}};
        EXPECT_EQ(cloud(), expected);
        EXPECT_TRUE(waitUntil([&] { return local(a) == expected && local(b) == expected; }))
            << "A " << ::testing::PrintToString(local(a)) << "\nB " << ::testing::PrintToString(local(b));

        // Each machine's next ordinary edit.
        move(a, "F3", 0.35);
        ASSERT_TRUE(settled(a));
        ASSERT_TRUE(waitUntil([&] { return local(b).count("F3") && local(b).at("F3") == 0.35; })) << ::testing::PrintToString(local(b));
        move(b, "FB", 0.75);
        ASSERT_TRUE(settled(b));
        expected["F3"] = 0.35;
        expected["FB"] = 0.75;
        EXPECT_EQ(cloud(), expected);
        EXPECT_TRUE(waitUntil([&] { return local(a) == expected && local(b) == expected; }))
            << "A " << ::testing::PrintToString(local(a)) << "\nB " << ::testing::PrintToString(local(b));
        a.manager->stopSync();
        b.manager->stopSync();
    }
}

// A sign-out stops the sync; the next show opened afterwards starts from its own layouts and
// records alone, while the same show again keeps what is here.
TEST_F(SyncManagerTest, AShowOpenedAfterASignOutStartsFromItsOwnContent) {
    StageLayout first("first-layout", "Default Layout", StageConfiguration::makeDefault());
    first.setPosition(FixturePosition(0.2, 0.5, 0, 0, 3, true), "F1");
    writeDocument("layouts", "first-layout", encodeDocument(FirestoreLayout(first, std::string("U9"))), "S1");
    writeDocument("fixtures", "F1", {{"name", "Wash"}, {"profileId", "p"}, {"dmxAddress", 1}, {"universe", 1}, {"isEnabled", true}}, "S1");
    StageLayout second("second-layout", "Default Layout", StageConfiguration::makeDefault());
    writeDocument("layouts", "second-layout", encodeDocument(FirestoreLayout(second, std::string("U9"))), "S2");

    auto manager = makeManager();
    const auto layoutIds = [&] {
        std::vector<std::string> ids;
        if (manager->layoutHandler().storage().hasSavedLayouts())
            for (const auto& layout : manager->layoutHandler().storage().loadLayouts())
                ids.push_back(layout.id);
        return ids;
    };
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    ASSERT_TRUE(waitUntil([&] { return layoutIds() == std::vector<std::string>{"first-layout"}; }));
    manager->stopSync();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    EXPECT_EQ(localFixtureNames(), std::vector<std::string>{"F1:Wash"});
    manager->stopSync();
    manager->setCurrentShow("S2", "U1");
    settle(*manager);
    EXPECT_TRUE(waitUntil([&] { return layoutIds() == std::vector<std::string>{"second-layout"}; }))
        << ::testing::PrintToString(layoutIds());
    EXPECT_TRUE(localFixtureNames().empty());
    EXPECT_EQ(testing::queryAndWait(*db, Query(FirestorePath::showCollection("S2", "layouts"))).size(), 1u);
}

// The show's programs wait in the outbox like every other edit: an offline save and delete
// show at once, stay through the failed attempts and reach the document file once it is back;
// a refused save is told in plain words and the program falls back to what the database holds.
TEST_F(SyncManagerTest, ProgramEditsWaitOfflineAndARefusalIsToldPlainly) {
    QTemporaryDir noBuiltIns;
    auto manager = makeManager();
    auto programs = std::make_shared<SceneConfigSyncManager>(db, noBuiltIns.path());
    programs->setOutbox(manager);
    manager->setCurrentShow("S1", "U1");
    programs->startSync("S1", "U1");
    settle(*manager);
    const auto program = [](const std::string& id, const std::string& name) {
        SceneConfig config;
        config.id = id;
        config.name = name;
        config.fixtures["wash"] = SceneFixtureSlot("generic-rgb-par", std::nullopt, 2);
        config.steps = {SceneStep("s", std::nullopt, 0, 1000, {{"wash", StepSlotValues(std::nullopt, 0.5)}})};
        config.createdAt = 700'000'000;
        config.updatedAt = 700'000'100;
        return config;
    };
    using Names = std::vector<std::string>;
    const auto names = [&] {
        Names out;
        for (const auto& config : programs->sceneConfigs())
            out.push_back(config.id + ":" + config.name);
        return out;
    };
    writeDocument("sceneConfigs", "P1", encodeDocument(FirestoreSceneConfig(program("P1", "Chase"), std::string("U9"))));
    writeDocument("sceneConfigs", "P2", encodeDocument(FirestoreSceneConfig(program("P2", "Sweep"), std::string("U9"))));
    ASSERT_TRUE(waitUntil([&] { return names() == Names{"P1:Chase", "P2:Sweep"}; })) << ::testing::PrintToString(names());

    db->fail(DocumentDatabaseErrorCode::unavailable);
    std::optional<std::optional<std::string>> saved;
    programs->saveConfig(program("P1", "Chase Fast"), [&](std::optional<std::string> error) { saved = error; });
    programs->deleteConfig("P2", {});
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    EXPECT_FALSE(*saved);
    EXPECT_EQ(names(), Names{"P1:Chase Fast"});
    ASSERT_TRUE(waitUntil([&] { return !manager->isDraining() && manager->syncStatus().kind == SyncStatus::Kind::offline; }));
    EXPECT_EQ(manager->pendingChanges(), 2);
    EXPECT_EQ(names(), Names{"P1:Chase Fast"}) << "shown while it waits";
    EXPECT_EQ(document("sceneConfigs", "P1").data.value("name", ""), "Chase");

    db->fail(std::nullopt);
    scheduler->advance(SyncManager::maxRetryDelay);
    settle(*manager);
    EXPECT_EQ(document("sceneConfigs", "P1").data.value("name", ""), "Chase Fast");
    EXPECT_FALSE(document("sceneConfigs", "P2").exists);
    EXPECT_TRUE(waitUntil([&] { return names() == Names{"P1:Chase Fast"}; })) << ::testing::PrintToString(names());

    std::vector<QString> notices;
    QObject::connect(manager.get(), &SyncManager::userNotice, [&](const QString& text) { notices.push_back(text); });
    db->fail(DocumentDatabaseErrorCode::permissionDenied);
    programs->saveConfig(program("P1", "Mine"), {});
    EXPECT_EQ(names(), Names{"P1:Mine"});
    settle(*manager);
    db->fail(std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return names() == Names{"P1:Chase Fast"}; })) << ::testing::PrintToString(names());
    EXPECT_EQ(document("sceneConfigs", "P1").data.value("name", ""), "Chase Fast");
    EXPECT_EQ(notices, std::vector<QString>{"The program change was not saved: you don't have permission to edit this show."});
    programs->stopSync();
}

// A program or binding shown while it waited stays shown once it is written, before its
// listener hands over the database's copy (here a listener on another file, which never does):
// in between, a route or view looking it up must still find it.
TEST_F(SyncManagerTest, AWrittenProgramStaysListedUntilItsListenerDeliversIt) {
    QTemporaryDir noBuiltIns;
    auto manager = makeManager();
    auto quiet = std::make_shared<SyncDocumentFile>(testing::newDocumentFile());
    auto programs = std::make_shared<SceneConfigSyncManager>(quiet, noBuiltIns.path());
    programs->setOutbox(manager);
    manager->setCurrentShow("S1", "U1");
    programs->startSync("S1", "U1");
    settle(*manager);
    SceneConfig config;
    config.id = "P1";
    config.name = "Chase";
    config.steps = {SceneStep("s", std::nullopt, 0, 1000)};
    programs->saveConfig(config, {});
    SceneBinding binding;
    binding.sceneConfigId = "P1";
    binding.slotBindings["wash"] = {"F1"};
    programs->saveBinding(binding, {});
    ASSERT_NE(programs->config("P1"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return manager->pendingChanges() == 0 && !manager->isDraining(); }));
    settle(*manager);
    EXPECT_EQ(document("sceneConfigs", "P1").data.value("name", ""), "Chase");
    ASSERT_NE(programs->config("P1"), nullptr) << "vanished once written";
    EXPECT_EQ(programs->config("P1")->name, "Chase");
    EXPECT_EQ(programs->sceneBindings().count("P1"), 1u);

    programs->deleteConfig("P1", {});
    EXPECT_EQ(programs->config("P1"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return manager->pendingChanges() == 0 && !manager->isDraining(); }));
    settle(*manager);
    EXPECT_EQ(programs->config("P1"), nullptr) << "came back once deleted";
    programs->stopSync();
}

TEST_F(SyncManagerTest, RefusedWritesDropTheRowAndPutBackWhatTheDatabaseHolds) {
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    writeDocument("fixtures", "F1", {{"name", "Theirs"}, {"profileId", "p"}, {"dmxAddress", 1}, {"universe", 1}, {"isEnabled", true}});
    ASSERT_TRUE(waitUntil([&] { return localFixtureNames() == std::vector<std::string>{"F1:Theirs"}; }));

    std::vector<QString> notices;
    QObject::connect(manager.get(), &SyncManager::userNotice, [&](const QString& text) { notices.push_back(text); });
    db->fail(DocumentDatabaseErrorCode::permissionDenied);
    manager->trackFixtureChange(syncFixture("F1", "Mine"));
    manager->save();
    settle(*manager);
    ASSERT_TRUE(waitUntil([&] { return localFixtureNames() == std::vector<std::string>{"F1:Theirs"}; }));
    ASSERT_TRUE(waitUntil([&] { return manager->lastError().has_value(); }));
    EXPECT_EQ(manager->lastError()->operation, "push fixture");
    // The user is told why the edit went back.
    EXPECT_EQ(notices, std::vector<QString>{"The fixture change was not saved: you don't have permission to edit this show."});
    db->fail(std::nullopt);
}

TEST_F(SyncManagerTest, LocalOnlyRecordsAreQueuedOnceAndCommandsNeedAShow) {
    defaults->remove(QString::fromUtf8(SyncManager::localContentQueuedKey));
    storePatchedFixture(*store, syncFixture("old", "From before"));
    CueList list("L1", "Old list", {}, false, CueListEndBehavior::holdLastScene);
    storeCueList(*store, list);
    store->save();

    auto manager = makeManager();
    std::optional<DocumentResult<std::string>> sent;
    manager->sendCommand(CommandType::blackout, Json::object(), "U1", "D1", [&](auto result) { sent.emplace(result); });
    ASSERT_TRUE(waitUntil([&] { return sent.has_value(); }));
    ASSERT_FALSE(sent->ok());
    EXPECT_EQ(sent->error().domain, "SyncManager");
    EXPECT_EQ(sent->error().numericCode, -1);
    EXPECT_EQ(sent->error().message, "No active show");

    // A show this user created. The placeholder of a machine without saved layouts stays out:
    // it would be one more, empty "Default Layout" beside the show's own.
    ASSERT_FALSE(testing::setAndWait(*other, FirestorePath::showDocument("S1"), {{"name", "Mine"}, {"ownerId", "U1"}}));
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    EXPECT_TRUE(document("fixtures", "old").exists);
    EXPECT_TRUE(document("cueLists", "L1").exists);
    EXPECT_TRUE(testing::queryAndWait(*db, Query(FirestorePath::showCollection("S1", "layouts"))).empty());
    EXPECT_EQ(localFixtureNames(), std::vector<std::string>{"old:From before"});
    EXPECT_TRUE(defaults->boolValue(QString::fromUtf8(SyncManager::localContentQueuedKey)));

    sent.reset();
    manager->sendCommand(CommandType::blackout, Json::object(), "U1", "D1", [&](auto result) { sent.emplace(result); });
    ASSERT_TRUE(waitUntil([&] { return sent.has_value(); }));
    ASSERT_TRUE(sent->ok());
    EXPECT_TRUE(document("commands", sent->value()).exists);
}


// A collaborator's first sync into a show someone else owns: the built-in scenes seeded on a
// new installation and its placeholder layout stay out of it, the owner's edits stay as they
// are, and the records from before wait for a show of this user's own.
TEST_F(SyncManagerTest, AJoinedShowKeepsItsContentAtTheFirstSync) {
    defaults->remove(QString::fromUtf8(SyncManager::localContentQueuedKey));
    seedDefaultScenes(*store, 0);
    ASSERT_FALSE(testing::setAndWait(*other, FirestorePath::showDocument("S1"), {{"name", "Theirs"}, {"ownerId", "U9"}}));
    auto warmWhite = LightingScene::builtInScenes()[1];
    ASSERT_EQ(warmWhite->id(), "warm-white");
    FirestoreScene edited(*warmWhite, std::string("U9"));
    edited.transitionMs = 1234;
    writeDocument("scenes", "warm-white", encodeDocument(edited));
    StageLayout stage("owners-layout", "Main Stage", StageConfiguration::makeDefault());
    writeDocument("layouts", "owners-layout", encodeDocument(FirestoreLayout(stage, std::string("U9"))));

    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    const auto scenes = testing::queryAndWait(*db, Query(FirestorePath::showCollection("S1", "scenes")));
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_EQ(scenes[0].data["transitionMs"], 1234);
    const auto layouts = testing::queryAndWait(*db, Query(FirestorePath::showCollection("S1", "layouts")));
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_EQ(layouts[0].documentId(), "owners-layout");
    std::vector<std::pair<std::string, std::int64_t>> local;
    for (const auto& scene : fetchLightingScenes(*store))
        local.emplace_back(scene->id(), scene->transitionMs());
    EXPECT_EQ(local, (std::vector<std::pair<std::string, std::int64_t>>{{"warm-white", 1234}}));
    std::vector<std::string> localLayouts;
    for (const auto& layout : LayoutStorage(defaults.get()).loadLayouts())
        localLayouts.push_back(layout.id);
    EXPECT_EQ(localLayouts, std::vector<std::string>{"owners-layout"});
    EXPECT_FALSE(defaults->boolValue(QString::fromUtf8(SyncManager::localContentQueuedKey)));
}

TEST_F(SyncManagerTest, GroupsStayWithTheirShowAndAnOlderStoreFileGainsTheColumn) {
    // A store file written before groups knew their show.
    const QString oldFile = testing::testHome() + "/old-store-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".sqlite";
    {
        auto oldGroups = fixtureGroupEntitySchema();
        oldGroups.attributes.pop_back();
        auto old = LocalObjectStore::openFile(oldFile, {oldGroups});
        FixtureGroup group("G1", "Front", {"F1"}, 0);
        storeFixtureGroup(*old, group);
        old->save();
    }
    store = LocalObjectStore::openFile(oldFile, syncManagerSchemas());
    ASSERT_EQ(fetchFixtureGroups(*store).size(), 1u);

    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    manager->setCurrentShow("S2", "U1");
    settle(*manager);
    EXPECT_TRUE(fetchFixtureGroups(*store).empty());
    FixtureGroup other("G2", "Back", {}, 1);
    storeFixtureGroup(*store, other);
    manager->save();
    manager->setCurrentShow("S1", "U1");
    settle(*manager);
    const auto groups = fetchFixtureGroups(*store);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups.front()->name(), "Front");
}

// ---- Crashes

constexpr const char* crashStoreVariable = "VELUMBRA_SYNC_CRASH_STORE";
constexpr const char* crashDocumentsVariable = "VELUMBRA_SYNC_CRASH_DOCUMENTS";
constexpr const char* crashEditsVariable = "VELUMBRA_SYNC_CRASH_EDITS";

int syncCrashSetting(const char* name, int fallback) {
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback;
}

// A process killed (SIGKILL) at a random point while it edits: every edit it acknowledged
// (printed after save() returned) reaches the document file once another process drains the
// same store. VELUMBRA_SYNC_CRASH_RUNS and VELUMBRA_SYNC_CRASH_EDITS set the runs and the edits
// of each (1 and 400 here; 20 and 2,000 by hand).
TEST_F(SyncManagerTest, EveryAcknowledgedEditOfAKilledProcessLandsOnceItsStoreDrains) {
    const int runs = syncCrashSetting("VELUMBRA_SYNC_CRASH_RUNS", 1);
    const int edits = syncCrashSetting(crashEditsVariable, 400);
    std::mt19937 random(std::random_device{}());
    for (int run = 0; run < runs; ++run) {
        const QString crashStore = testing::testHome() + "/crash-store-" + QString::number(run) + ".sqlite";
        const QString crashDocuments = testing::newDocumentFile();
        const int killAfter = std::uniform_int_distribution<int>(1, edits)(random);
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(crashStoreVariable, crashStore);
        environment.insert(crashDocumentsVariable, crashDocuments);
        environment.insert(crashEditsVariable, QString::number(edits));
        child.setProcessEnvironment(environment);
        QStringList acknowledged;
        QByteArray pending;
        QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
            pending += child.readAllStandardOutput();
            while (pending.contains('\n')) {
                const auto end = pending.indexOf('\n');
                const auto line = QString::fromUtf8(pending.left(end));
                pending.remove(0, end + 1);
                if (line.startsWith("ACK "))
                    acknowledged << line.mid(4);
            }
            if (acknowledged.size() >= killAfter && child.state() == QProcess::Running)
                ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        });
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=SyncManagerTest.CrashChildProcess"});
        ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(120)));
        ASSERT_FALSE(acknowledged.isEmpty());

        // Another process (here) on that store drains what the killed one left.
        auto documents = std::make_shared<SyncDocumentFile>(crashDocuments);
        auto drainStore = LocalObjectStore::openFile(crashStore, syncManagerSchemas());
        SyncManager::Dependencies deps;
        deps.database = documents;
        deps.auth = auth;
        deps.scheduler = scheduler;
        deps.defaults = defaults.get();
        deps.report = [](const std::string&, const std::string&) {};
        SyncManager drain(std::move(deps));
        drain.setModelContext(drainStore.get());
        drain.setCurrentShow("S1", "U1");
        // The killed process may leave the file busy for a moment: retries run as time passes.
        ASSERT_TRUE(waitUntil(
            [&] {
                scheduler->advance(0.1);
                return drain.initialSyncCompleted() && !drain.isDraining() && drain.pendingChanges() == 0;
            },
            std::chrono::seconds(120)))
            << "run " << run << ": " << drain.pendingChanges() << " rows left, status "
            << int(drain.syncStatus().kind);
        std::set<std::string> landed;
        for (const auto& d : testing::queryAndWait(*documents, Query(FirestorePath::showCollection("S1", "fixtures"))))
            landed.insert(d.documentId());
        for (const auto& id : acknowledged)
            ASSERT_TRUE(landed.contains(id.toStdString())) << "run " << run << ": " << id.toStdString() << " of "
                                                            << acknowledged.size() << " acknowledged";
        drain.stopSync();
        drain.setModelContext(nullptr);
    }
}

TEST_F(SyncManagerTest, CrashChildProcess) {
    const auto crashStore = qEnvironmentVariable(crashStoreVariable);
    if (crashStore.isEmpty())
        GTEST_SKIP() << "runs as the killed process of EveryAcknowledgedEditOfAKilledProcessLandsOnceItsStoreDrains";
    store = LocalObjectStore::openFile(crashStore, syncManagerSchemas());
    db = std::make_shared<SyncDocumentFile>(qEnvironmentVariable(crashDocumentsVariable));
    auto manager = makeManager();
    manager->setCurrentShow("S1", "U1");
    const int edits = syncCrashSetting(crashEditsVariable, 400);
    for (int i = 0; i < edits; ++i) {
        const auto id = fmt::format("F{:04}", i);
        manager->addFixture(syncFixture(id, "Edit"));
        manager->save();
        std::printf("ACK %s\n", id.c_str());
        std::fflush(stdout);
        if (i % 16 == 0)
            QCoreApplication::processEvents();  // lets the drain write some on the way
    }
    ASSERT_TRUE(waitUntil([&] { return false; }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace velumbra
