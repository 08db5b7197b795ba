/*
 * Runs the three collection handlers against a real document file and a real SQLite store. A
 * typical test seeds local rows, writes cloud documents, lets a handler listen and reads the store
 * back to see what the batch did. The `synced` counter, raised by onSynced, marks the end of a
 * batch. Where handler and test share one connection, a write made after listening has settled is
 * already applied when the helper returns; with two connections the tests have to wait for the
 * store to change.
 */
#include "cloud/model/firestore_path.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/sync/collection_sync_handlers.h"
#include "log_capture.h"
#include "model/patched_fixture_store.h"
#include "platform/sqlite.h"
#include "show/scenes/show_record_store.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

constexpr double kCollectionCreated = 700'000'000;

// Serves both the first opening of the store file and the later reopening, so the two agree on the
// schema.
std::vector<StoreEntitySchema> collectionSyncSchemas() {
    return {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()};
}

// Address 17 and universe 2 differ from the rows the first test stores locally, so a check on
// either shows which side a value came from.
FirestoreFixture cloudFixture(const std::string& id, const std::string& name, std::optional<std::string> mode) {
    FirestoreFixture record;
    record.id = id;
    record.name = name;
    record.profileId = "generic-par";
    record.dmxAddress = 17;
    record.universe = 2;
    record.selectedModeId = std::move(mode);
    return record;
}

// A real document file and a real store file; the handlers listen on the file's connection,
// whose write completions come after its listeners have applied the write.
class CollectionSyncTest : public ::testing::Test {
protected:
    template <typename Record>
    void write(std::string_view collection, const std::string& id, const Record& record) {
        // Waits for the write's completion, so a test may check the store straight afterwards.
        // ASSERT_FALSE passes when no error came back.
        ASSERT_FALSE(testing::setAndWait(*db, FirestorePath::showDocument("S1", collection, id), encodeDocument(record)));
    }
    void remove(std::string_view collection, const std::string& id) {
        bool done = false;
        db->deleteDocument(FirestorePath::showDocument("S1", collection, id), [&](const auto&) { done = true; });
        // Without this wait a test could look at the store before the removal had been applied.
        ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    }
    template <typename Handler>
    void listen(Handler& handler) {
        // Installed before listening starts, so that the first batch is counted too.
        handler.onSynced = [this] { ++synced; };
        handler.startListening("S1", *store);
    }
    // Returns a copy of the attributes, so each check calls this again to see the current row.
    std::optional<PatchedFixtureAttributes> fixture(const std::string& id) {
        for (const auto& f : fetchPatchedFixtures(*store))
            if (f->id() == id)
                return f->attributes();
        return std::nullopt;
    }

    // The random name keeps the tests' store files apart. It is a member because tests open the
    // same file a second time, and it must stay declared before `store`, whose initialiser reads
    // it.
    QString storeFile = testing::testHome() + "/store-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".sqlite";
    std::shared_ptr<EmbeddedDocumentDatabase> db = testing::openDocumentFile(testing::newDocumentFile());
    std::unique_ptr<LocalObjectStore> store = LocalObjectStore::openFile(storeFile, collectionSyncSchemas());
    int synced = 0;
};

TEST_F(CollectionSyncTest, FixturesKeepLocalValuesInTheFirstBatchThenFollowTheCloudModeIncluded) {
    // F1 exists on both sides with different values, F2 only in the cloud, and F3 on both sides
    // until it is removed later.
    storePatchedFixture(*store, PatchedFixture("F1", "Local", "generic-par", 1, 1, true, std::nullopt, "m-local"));
    storePatchedFixture(*store, PatchedFixture("F3", "Doomed", "generic-par", 9, 1));
    store->save();
    write("fixtures", "F1", cloudFixture("F1", "Cloud", "m-cloud"));
    write("fixtures", "F2", cloudFixture("F2", "Cloud only", "m-2"));
    write("fixtures", "F3", cloudFixture("F3", "Doomed", std::nullopt));

    FixtureSyncHandler handler(db);
    listen(handler);
    ASSERT_TRUE(testing::waitUntil([&] { return synced == 1; }));
    EXPECT_TRUE(handler.hasReceivedInitialSnapshot);
    // The cloud already says "Cloud" and "m-cloud" for F1, but the first batch must not touch a
    // fixture that exists here.
    EXPECT_EQ(fixture("F1")->name, "Local");
    EXPECT_EQ(fixture("F1")->selectedModeId, "m-local");
    ASSERT_TRUE(fixture("F2"));
    EXPECT_EQ(fixture("F2")->dmxAddress, 17);
    EXPECT_EQ(fixture("F2")->selectedModeId, "m-2");

    write("fixtures", "F1", cloudFixture("F1", "Renamed", "m-collaborator"));
    remove("fixtures", "F3");
    // One batch from the start, one from the rename and one from the removal: 1 + 1 + 1 = 3. No
    // wait is needed, as both helpers return after the listener has run.
    EXPECT_EQ(synced, 3);
    EXPECT_EQ(fixture("F1")->name, "Renamed");
    EXPECT_EQ(fixture("F1")->selectedModeId, "m-collaborator");
    EXPECT_EQ(fixture("F1")->universe, 2);
    EXPECT_FALSE(fixture("F3"));
    // Saved: a fresh store on the same file sees it.
    EXPECT_FALSE(store->hasChanges());
    auto reopened = LocalObjectStore::openFile(storeFile, collectionSyncSchemas());
    // F1 and F2 are left, so the removal of F3 has reached the file as well.
    EXPECT_EQ(fetchPatchedFixtures(*reopened).size(), 2u);

    // Listening again makes the next first batch keep local values once more.
    storePatchedFixture(*store, PatchedFixture("F1", "Local again", "generic-par", 1, 1));
    store->save();
    handler.startListening("S1", *store);
    ASSERT_TRUE(testing::waitUntil([&] { return synced == 4; }));
    // The cloud still holds "Renamed" for F1, so the surviving local name shows that this batch
    // was treated as a first one again.
    EXPECT_EQ(fixture("F1")->name, "Local again");
}

TEST_F(CollectionSyncTest, AnEmptyCollectionSendsNoBatchUntilItsFirstDocumentWhichCountsAsTheFirst) {
    storePatchedFixture(*store, PatchedFixture("F1", "Local", "generic-par", 1, 1));
    store->save();
    FixtureSyncHandler handler(db);
    listen(handler);
    write("shows", "unrelated", Json::object());  // a write to wait behind
    // Listening to an empty collection must not count as a batch. The flag stays false, so the
    // document written next still falls under the first-batch rule and F1 keeps its local name.
    EXPECT_EQ(synced, 0);
    EXPECT_FALSE(handler.hasReceivedInitialSnapshot);
    write("fixtures", "F1", cloudFixture("F1", "Cloud", std::nullopt));
    EXPECT_EQ(synced, 1);
    EXPECT_EQ(fixture("F1")->name, "Local");
}

TEST_F(CollectionSyncTest, ScenesUpdateInTheFirstBatchAndKeepFavouriteOrderAndDates) {
    // The flag, the order 7 and the two dates are given distinct values so that any of them being
    // overwritten shows up. The cloud record below sends a creation date 99 later than this one.
    LightingScene local(LightingSceneAttributes{"SC1", "Old", std::nullopt, 100, kCollectionCreated, kCollectionCreated + 5, true, 7});
    storeLightingScene(*store, local);
    store->save();
    FirestoreScene cloud;
    cloud.name = "Sunset";
    cloud.fixtureStatesData = QByteArray("{}");
    cloud.transitionMs = 2500;
    cloud.createdAt = kCollectionCreated + 99;
    write("scenes", "SC1", cloud);
    write("scenes", "SC2", cloud);  // not stored here: inserted

    SceneSyncHandler handler(db);
    listen(handler);
    ASSERT_TRUE(testing::waitUntil([&] { return synced == 1; }));
    auto scenes = fetchLightingScenes(*store);
    ASSERT_EQ(scenes.size(), 2u);
    // Name, states and transition time (100 becomes 2500) come from the cloud; the other values
    // are still the local ones. Scenes, unlike fixtures, take this update in the very first batch.
    EXPECT_EQ(scenes[0]->attributes(), (LightingSceneAttributes{"SC1", "Sunset", QByteArray("{}"), 2500,
                                                                kCollectionCreated, kCollectionCreated + 5, true, 7}));
    EXPECT_EQ(scenes[1]->name(), "Sunset");
    // SC2 had no local row, so it was built from the record and starts without the favourite flag.
    EXPECT_FALSE(scenes[1]->attributes().isFavorite);
}

TEST_F(CollectionSyncTest, CueListUpdatesTakeTheEndBehaviourAndStampMissingDates) {
    // The first two members go into the cloud record; `stored` is the end behaviour expected in
    // the local list afterwards.
    struct Case {
        std::optional<std::string> sent;
        std::optional<double> updatedAt;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "holdLastScene"},
        {"goToBlack", kCollectionCreated + 60, "goToBlack"},
        {"spinForever", kCollectionCreated + 60, "spinForever"},  // an update copies an unknown one as it is
    };
    // Starts with "goToBlack", so the first case shows that a missing end behaviour replaces the
    // old value instead of leaving it.
    CueList existing(CueListAttributes{"CL", "Old", std::nullopt, kCollectionCreated, kCollectionCreated, false, "goToBlack"});
    storeCueList(*store, existing);
    store->save();
    CueListSyncHandler handler(db);
    // The cloud collection is still empty here, so each write in the loop arrives as a batch of
    // its own.
    listen(handler);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.value_or("none"));
        FirestoreCueList record;
        record.name = "Main";
        record.isActive = true;
        record.endBehaviorRaw = c.sent;
        record.updatedAt = c.updatedAt;
        record.createdAt = kCollectionCreated + 1;
        // Taken before the write because an undated record is stamped while it is applied; the
        // stamp must not be earlier than this.
        const double before = ReferenceDate::now();
        write("cueLists", "CL", record);
        const auto lists = fetchCueLists(*store);
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0]->name(), "Main");
        EXPECT_TRUE(lists[0]->attributes().isActive);
        EXPECT_EQ(lists[0]->endBehaviorRaw(), c.stored);
        // The record sends a creation date one later, yet the list keeps its own.
        EXPECT_EQ(lists[0]->attributes().createdAt, kCollectionCreated);
        if (c.updatedAt) {
            EXPECT_EQ(lists[0]->attributes().updatedAt, *c.updatedAt);
        } else {
            EXPECT_GE(lists[0]->attributes().updatedAt, before);
        }
    }
    // A new list from the cloud turns an unknown end behaviour into holdLastScene.
    FirestoreCueList fresh;
    fresh.name = "New";
    fresh.endBehaviorRaw = "spinForever";
    write("cueLists", "CL2", fresh);
    // Relies on the new list coming last in the fetched order.
    EXPECT_EQ(fetchCueLists(*store).back()->endBehaviorRaw(), "holdLastScene");
}

TEST_F(CollectionSyncTest, AnUnknownRemovalAndAFailedSaveStillEndTheBatch) {
    SceneSyncHandler handler(db);
    SceneSyncHandler::Event removal;
    removal.kind = SceneSyncHandler::Event::Kind::removed;
    // No record is set for a removal: the path alone says which scene is meant, and the store
    // holds none called "nowhere".
    removal.change.document.path = FirestorePath::showDocument("S1", "scenes", "nowhere");
    handler.onSynced = [this] { ++synced; };
    // Called directly, without a listener, so the batch is over when the call returns.
    handler.applyBatch({removal}, *store);
    EXPECT_EQ(synced, 1);
    EXPECT_TRUE(handler.hasReceivedInitialSnapshot);

    // Another program refuses every new scene row in the file: the save fails, the batch ends
    // anyway and the change stays pending.
    SqliteDatabase(storeFile).exec("CREATE TRIGGER refuse BEFORE INSERT ON \"LightingScene\" "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    testing::LogCapture log;
    // The batch above has set the flag; unless it is cleared, the check below would pass even if
    // the failing batch left it alone.
    handler.hasReceivedInitialSnapshot = false;
    SceneSyncHandler::Event added;
    added.kind = SceneSyncHandler::Event::Kind::added;
    added.record = FirestoreScene();
    added.record->name = "Kept pending";
    added.change.document.path = FirestorePath::showDocument("S1", "scenes", "SC9");
    handler.applyBatch({added}, *store);
    EXPECT_EQ(synced, 2);
    EXPECT_TRUE(handler.hasReceivedInitialSnapshot);
    // The scene is not dropped with the failed save: the store still holds it as an unsaved
    // change.
    EXPECT_TRUE(store->hasChanges());
    const auto lines = log.messages("com.velumbra.SceneSyncHandler");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("Failed to save remote scene changes: ")) << lines[0].toStdString();
}

TEST_F(CollectionSyncTest, ASecondConnectionsWriteArrivesAndAnEchoOfAPendingIdIsSkipped) {
    // Both connections on one file, as two processes would be.
    const auto file = testing::newDocumentFile();
    // The handler listens on `mine` while the test writes through `theirs`. A finished write
    // therefore does not tell when the handler has seen it, which is why this test waits on the
    // store's contents.
    auto mine = testing::openDocumentFile(file, 10);
    auto theirs = testing::openDocumentFile(file, 10);
    FixtureSyncHandler handler(mine);
    std::set<std::string> waiting;
    // Reads `waiting` by reference, so the changes below count the next time the handler asks,
    // without installing the callback again.
    handler.pendingIds = [&] { return waiting; };
    handler.onSynced = [this] { ++synced; };
    handler.startListening("S1", *store);

    ASSERT_FALSE(testing::setAndWait(*theirs, FirestorePath::showDocument("S1", "fixtures", "F1"),
                                     encodeDocument(cloudFixture("F1", "From B", "m-b"))));
    ASSERT_TRUE(testing::waitUntil([&] { return fixture("F1").has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(fixture("F1")->name, "From B");

    // F1's newer local edit waits for upload; the echo of its older upload must not undo it.
    storePatchedFixture(*store, PatchedFixture("F1", "Edit N+1", "generic-par", 17, 2));
    store->save();
    waiting = {"F1"};
    ASSERT_FALSE(testing::setAndWait(*theirs, FirestorePath::showDocument("S1", "fixtures", "F1"),
                                     encodeDocument(cloudFixture("F1", "Echo of edit N", "m-b"))));
    // F2 is a marker written after the echo of F1: once it is in the store, the echo has been
    // handled too, and F1 can be checked for not having changed.
    ASSERT_FALSE(testing::setAndWait(*theirs, FirestorePath::showDocument("S1", "fixtures", "F2"),
                                     encodeDocument(cloudFixture("F2", "After", std::nullopt))));
    ASSERT_TRUE(testing::waitUntil([&] { return fixture("F2").has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(fixture("F1")->name, "Edit N+1");

    // With F1 no longer waiting for upload, its next remote change is taken as usual.
    waiting.clear();
    ASSERT_FALSE(testing::setAndWait(*theirs, FirestorePath::showDocument("S1", "fixtures", "F1"),
                                     encodeDocument(cloudFixture("F1", "Uploaded", "m-b"))));
    ASSERT_TRUE(testing::waitUntil([&] { return fixture("F1")->name == "Uploaded"; }, std::chrono::seconds(10)));
}

TEST_F(CollectionSyncTest, PushesMergeWithTheServerTimeAndReportFailuresByEntity) {
    CueListSyncHandler handler(db);
    std::vector<std::string> errors;
    handler.onError = [&](const std::string& operation, const DocumentDatabaseError&) { errors.push_back(operation); };
    // The record pushed below has no "note", so that field survives only if the push merges
    // instead of replacing the document.
    ASSERT_FALSE(testing::setAndWait(*db, FirestorePath::showDocument("S1", "cueLists", "CL"),
                                     {{"name", "Old"}, {"note", "kept"}}));
    FirestoreCueList record;
    record.name = "Main";
    record.createdAt = kCollectionCreated;
    bool done = false;
    handler.push(record, "CL", "S1", [&] { done = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    const auto stored = testing::getAndWait(*db, FirestorePath::showDocument("S1", "cueLists", "CL"));
    EXPECT_EQ(stored.data["name"], "Main");
    EXPECT_EQ(stored.data["note"], "kept");
    // The record left its update time unset, so the timestamp found here was put in by the
    // handler's write.
    EXPECT_TRUE(stored.data["updatedAt"].contains("__timestamp__"));
    EXPECT_TRUE(errors.empty());

    int answered = 0;
    // The slash makes the show id invalid. Both operations must still call `done`, or the wait for
    // two answers would run out.
    handler.push(record, "CL", "bad/show", [&] { ++answered; });
    handler.deleteDocument("CL", "bad/show", [&] { ++answered; });
    ASSERT_TRUE(testing::waitUntil([&] { return answered == 2; }));
    // Each failure is reported once, in the order of the calls, with the handler's entity name
    // after the operation.
    EXPECT_EQ(errors, (std::vector<std::string>{"push cue list", "delete cue list"}));
}

}  // namespace
}  // namespace velumbra
