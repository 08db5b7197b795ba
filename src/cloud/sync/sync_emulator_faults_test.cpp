// The sync manager's outbox over the cloud client while the Firestore emulator (started by
// scripts/firestore-emulator) is stopped and started again on its port. The emulator keeps no
// data across the restart, so what counts is what was saved while it was away. Its listen
// targets can miss writes committed while they are being added (it reads a new target's result
// at a time taken before it registers the target for changes; slow on a cold, loaded emulator),
// so the outbox is drained only once the listeners are live again.

#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/firestore_path.h"
#include "cloud/sync/sync_manager.h"
#include "log_capture.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_firestore.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QUuid>

#include <gtest/gtest.h>

#include <map>

namespace velumbra {
namespace sync_emulator_faults_test {

using testing::waitUntil;

// The emulator stops under live listeners and starts again: the listeners report offline and
// stay; edits saved meanwhile wait in the outbox and arrive once it is back; the collaborator's
// listener resumes and reports no document twice.
TEST(FirestoreEmulatorFaults, OutboxKeepsEditsWhileTheServiceRestartsAndListenersResume) {
    const char* host = std::getenv("VELUMBRA_TEST_FIRESTORE_EMULATOR");
    const char* emulatorDir = std::getenv("VELUMBRA_TEST_FIRESTORE_EMULATOR_DIR");
    if (!host || !*host || !emulatorDir || !*emulatorDir)
        GTEST_SKIP() << "No Firestore emulator: VELUMBRA_TEST_FIRESTORE_EMULATOR(_DIR) is unset (scripts/firestore-emulator "
                        "starts one; it needs the google-cloud-cli-firestore-emulator package and Java)";
    const auto emulatorScript = [&](const QString& command) {
        return QProcess::execute(testing::sourceTreePath("scripts/firestore-emulator"),
                                 {command, QString::fromUtf8(emulatorDir)});
    };
    FirestoreDocumentDatabaseOptions options;
    options.target = host;
    options.projectId = "demo-velumbra";
    options.emulator = true;
    options.callTimeout = std::chrono::seconds(5);
    auto database = std::make_shared<FirestoreDocumentDatabase>(options);
    FirestoreDocumentDatabase collaborator(options);

    const QString storeFile = testing::testHome() + "/sync-faults-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".sqlite";
    auto store = LocalObjectStore::openFile(storeFile, {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                                        fixtureGroupEntitySchema(), cueListEntitySchema(),
                                                        syncOutboxEntitySchema()});
    auto auth = std::make_shared<testing::ScriptedAuthClient>();
    auth->user = AuthUser{"U1", false};
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    auto defaults = UserDefaults::inMemory();
    defaults->setValue(QString::fromUtf8(SyncManager::localContentQueuedKey), true);
    SyncManager::Dependencies deps;
    deps.database = database;
    deps.auth = auth;
    deps.scheduler = scheduler;
    deps.defaults = defaults.get();
    std::vector<std::string> reports;
    deps.report = [&](const std::string& operation, const std::string&) { reports.push_back(operation); };
    SyncManager manager(std::move(deps));
    manager.setLayoutStorage(LayoutStorage(defaults.get()));
    manager.setModelContext(store.get());

    const std::string show = "faults" + std::to_string(QRandomGenerator::global()->generate64());
    testing::LogCapture log;
    manager.setCurrentShow(show, "U1");
    ASSERT_TRUE(waitUntil([&] { return manager.listenersAttachedForShow() == show && manager.pendingChanges() == 0; },
                          std::chrono::seconds(30)));

    std::vector<QuerySnapshot> seen;
    std::vector<DocumentDatabaseError> errors;
    auto registration = collaborator.addQueryListener(
        Query(FirestorePath::showCollection(show, "fixtures")),
        [&](const QuerySnapshot* snapshot, const DocumentDatabaseError* error) {
            if (snapshot)
                seen.push_back(*snapshot);
            if (error)
                errors.push_back(*error);
        });
    const auto names = [&] {
        std::map<std::string, std::string> out;
        if (!seen.empty())
            for (const auto& document : seen.back().documents)
                out[document.documentId()] = document.data.value("name", "");
        return out;
    };
    // The emulator misses writes committed while it still sets a new listen target up: write
    // only once the collaborator's listener has had its first snapshot.
    ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }, std::chrono::seconds(30)));
    PatchedFixture front("F1", "Front", "generic-par", 1, 1);
    manager.addFixture(front);
    manager.save();
    ASSERT_TRUE(waitUntil([&] { return names().size() == 1; }, std::chrono::seconds(30)));

    ASSERT_EQ(emulatorScript("down"), 0);
    ASSERT_TRUE(waitUntil([&] { return !errors.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(errors.front().code, DocumentDatabaseErrorCode::unavailable);
    EXPECT_TRUE(registration.isActive());
    ASSERT_TRUE(waitUntil([&] { return log.count("com.velumbra.SyncManager", "Offline (fixture listener") > 0; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(manager.syncStatus().kind, SyncStatus::Kind::offline);

    // Saved while the service is away: kept in the outbox.
    manager.addFixture(PatchedFixture("F2", "Back", "generic-par", 10, 1));
    front.setName("Front wash");
    manager.trackFixtureChange(front);
    manager.save();
    ASSERT_TRUE(waitUntil([&] { return !manager.isDraining(); }, std::chrono::seconds(30)));
    EXPECT_EQ(manager.pendingChanges(), 2);

    ASSERT_EQ(emulatorScript("up"), 0);
    // Both listeners resume: the collaborator's with a snapshot, the manager's as "synced".
    const std::size_t beforeRestart = seen.size();
    ASSERT_TRUE(waitUntil(
        [&] { return seen.size() > beforeRestart && manager.syncStatus().kind == SyncStatus::Kind::synced; },
        std::chrono::seconds(90)));
    EXPECT_EQ(manager.pendingChanges(), 2);
    // The manager's retries come from its scheduler: move it on until the rows are taken.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!manager.isDraining())
                scheduler->advance(SyncManager::maxRetryDelay);
            return manager.pendingChanges() == 0 && !manager.isDraining();
        },
        std::chrono::seconds(120)));
    // The emulator keeps its documents in memory: once restarted it no longer holds F1, so the
    // offline rename of F1 finds it gone and follows the delete, as an edit of a fixture deleted
    // elsewhere does; the fixture added offline arrives.
    const std::map<std::string, std::string> expected{{"F2", "Back"}};
    ASSERT_TRUE(waitUntil([&] { return names() == expected; }, std::chrono::seconds(60)))
        << seen.size() << " snapshots, last with " << names().size() << " documents";
    EXPECT_EQ(manager.syncStatus().kind, SyncStatus::Kind::synced);
    EXPECT_TRUE(reports.empty()) << reports.front();

    // Every snapshot's changes follow from the one before: nothing twice, nothing skipped.
    std::map<std::string, int> present;
    for (const auto& snapshot : seen) {
        for (const auto& change : snapshot.changes) {
            int& count = present[change.document.documentId()];
            if (change.kind == DocumentChangeKind::added) {
                EXPECT_EQ(++count, 1) << change.document.documentId() << " reported twice";
            } else if (change.kind == DocumentChangeKind::removed) {
                EXPECT_EQ(--count, 0);
            }
        }
        std::size_t live = 0;
        for (const auto& [id, count] : present)
            live += count;
        EXPECT_EQ(live, snapshot.documents.size());
    }
    for (const auto& error : errors)
        EXPECT_EQ(error.code, DocumentDatabaseErrorCode::unavailable);
    registration.remove();
    manager.stopSync();
}

}  // namespace sync_emulator_faults_test
}  // namespace velumbra
