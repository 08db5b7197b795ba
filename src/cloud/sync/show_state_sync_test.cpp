// Layouts, live state, room scans and presence over a real SQLite document file.

#include "cloud/model/firestore_path.h"
#include "cloud/model/live_state_coding.h"
#include "cloud/model/projection_records.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/sync/layout_sync_handler.h"
#include "cloud/sync/live_state_sync_handler.h"
#include "cloud/sync/presence_manager.h"
#include "cloud/sync/room_scan_sync_handler.h"
#include "log_capture.h"
#include "platform/quit_budget.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace {

using testing::getAndWait;
using testing::setAndWait;
using testing::waitUntil;

// The completion ignores its argument, so a failed delete also ends the wait: the helper proves
// that the delete was answered, not that it succeeded. ASSERT_TRUE needs a void function and on a
// timeout returns from this helper only; the calling test goes on.
void deleteAndWait(DocumentDatabase& db, const DocumentPath& path) {
    bool done = false;
    db.deleteDocument(path, [&](const auto&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

// ---- Layouts

StageLayout stageLayoutNamed(const std::string& id, const std::string& name, double updatedAt) {
    StageLayout layout(id, name, StageConfiguration());
    // The stamp is set by hand so that a case decides which copy is older: 0 loses to a cloud
    // copy, a time in the future wins over it.
    layout.updatedAt = updatedAt;
    return layout;
}

// A removed event carries only the document path, so the handler has to find the id there. Added
// and modified events also carry a record whose id is the same as the last part of the path.
LayoutSyncHandler::Event layoutEvent(LayoutSyncHandler::Event::Kind kind, const std::string& id, const std::string& name = {}) {
    LayoutSyncHandler::Event event;
    event.kind = kind;
    event.change.document.path = FirestorePath::showDocument("S1", "layouts", id);
    if (kind != LayoutSyncHandler::Event::Kind::removed) {
        event.record = FirestoreLayout(stageLayoutNamed(id, name, 0), std::nullopt);
        event.record->id = id;
    }
    return event;
}

// The order of the fields matters. The storage holds a raw pointer to the defaults and the handler
// is built from the storage, so each must be declared before its user, which also makes it outlive
// that user. The defaults live in memory and the document file is new, so no test sees another's
// layouts.
struct LayoutSyncTest : ::testing::Test {
    // Reads the stored list back rather than what the handler published, and keeps its order. An
    // entry reads like "A:Cloud", so both a wrong position and a surviving duplicate show up in a
    // comparison.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& layout : storage.loadLayouts())
            out.push_back(layout.id + ":" + layout.name);
        return out;
    }
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    LayoutStorage storage{defaults.get()};
    std::shared_ptr<EmbeddedDocumentDatabase> db = testing::openDocumentFile(testing::newDocumentFile());
    LayoutSyncHandler handler{storage, db};
    int published = 0;
};

TEST_F(LayoutSyncTest, BatchesMergeIntoTheStoredListAndPublishOnceWhenChanged) {
    using Kind = LayoutSyncHandler::Event::Kind;
    // One hour ahead, so a layout stamped with it is newer than any time taken while the test
    // runs.
    const double future = ReferenceDate::now() + 3600;
    struct Case {
        const char* what;
        std::vector<StageLayout> stored;
        std::vector<LayoutSyncHandler::Event> batch;
        std::vector<std::string> after;
        int publishes;
    };
    // Each row is the stored list, one batch, the list expected afterwards and the number of
    // publishes. In the modified duplicates row, A:One and A:Two are stored and one change for A
    // arrives: the first match becomes A:Cloud and A:Two stays. A removal behaves differently and
    // takes out every match. Only batches whose every change is ignored publish nothing.
    const std::vector<Case> cases = {
        // A listener that attached after the full pull read the layout hears a newer copy as added.
        {"added replaces an older stored layout",
         {stageLayoutNamed("A", "Local", 0)}, {layoutEvent(Kind::added, "A", "Cloud")}, {"A:Cloud"}, 1},
        {"added leaves a layout stored later than the conversion",
         {stageLayoutNamed("A", "Local", future)}, {layoutEvent(Kind::added, "A", "Cloud")}, {"A:Local"}, 0},
        {"added for a new id is appended",
         {stageLayoutNamed("A", "Local", 0)}, {layoutEvent(Kind::added, "B", "Cloud")}, {"A:Local", "B:Cloud"}, 1},
        {"modified replaces an older stored layout",
         {stageLayoutNamed("A", "Local", 0)}, {layoutEvent(Kind::modified, "A", "Cloud")}, {"A:Cloud"}, 1},
        {"modified leaves a layout stored later than the conversion",
         {stageLayoutNamed("A", "Local", future)}, {layoutEvent(Kind::modified, "A", "Cloud")}, {"A:Local"}, 0},
        {"modified for an unknown id is appended",
         {stageLayoutNamed("A", "Local", 0)}, {layoutEvent(Kind::modified, "C", "Cloud")}, {"A:Local", "C:Cloud"}, 1},
        {"duplicates: modified replaces the first only",
         {stageLayoutNamed("A", "One", 0), stageLayoutNamed("A", "Two", 0)},
         {layoutEvent(Kind::modified, "A", "Cloud")}, {"A:Cloud", "A:Two"}, 1},
        {"duplicates: removed removes both",
         {stageLayoutNamed("A", "One", 0), stageLayoutNamed("B", "Keep", 0), stageLayoutNamed("A", "Two", 0)},
         {layoutEvent(Kind::removed, "A")}, {"B:Keep"}, 1},
        {"an unknown removal still writes and publishes",
         {stageLayoutNamed("A", "Local", 0)}, {layoutEvent(Kind::removed, "Z")}, {"A:Local"}, 1},
        {"an ignored added and a removal publish once",
         {stageLayoutNamed("A", "Local", future), stageLayoutNamed("B", "Gone", 0)},
         {layoutEvent(Kind::added, "A", "Cloud"), layoutEvent(Kind::removed, "B")}, {"A:Local"}, 1},
    };
    // Connected once, outside the loop. A connection made in each pass would add up, and the
    // second case would already count every publish twice.
    QObject::connect(&handler, &LayoutSyncService::layoutsChanged, [this](const auto&) { ++published; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Saving replaces the list that the case before left behind, so the rows do not depend on
        // their order.
        ASSERT_TRUE(storage.saveLayouts(c.stored));
        published = 0;
        // The batch is handed over directly, without a listener. The handler merges, saves and
        // publishes before it returns, which is why the checks below need no wait.
        handler.applyRemoteChanges(c.batch);
        EXPECT_EQ(names(), c.after);
        EXPECT_EQ(published, c.publishes);
    }
}

TEST_F(LayoutSyncTest, TheListenerMergesPushesAndSkipsPendingIds) {
    storage.saveLayouts({stageLayoutNamed("A", "Local", 0)});
    std::vector<std::vector<StageLayout>> lists;
    QObject::connect(&handler, &LayoutSyncService::layoutsChanged, [&](const auto& layouts) { lists.push_back(layouts); });
    int synced = 0;
    handler.onSynced = [&] { ++synced; };
    std::vector<std::string> errors;
    handler.onError = [&](const std::string& operation, const DocumentDatabaseError&) { errors.push_back(operation); };
    std::set<std::string> waiting;
    // The handler gets a function, not a set, and asks it when changes arrive. That is how filling
    // the set further down takes effect without listening again.
    handler.pendingIds = [&] { return waiting; };
    handler.startListening("S1");

    bool pushed = false;
    handler.pushLayout(stageLayoutNamed("B", "Pushed", 0), "S1", std::string("U1"), [&] { pushed = true; });
    // The checks below do not wait any further. They count on the listener having merged the
    // pushed layout by the time the push is answered.
    ASSERT_TRUE(waitUntil([&] { return pushed; }));
    const auto document = getAndWait(*db, FirestorePath::showDocument("S1", "layouts", "B"));
    EXPECT_EQ(document.data["updatedBy"], "U1");
    EXPECT_TRUE(document.data["updatedAt"].contains("__timestamp__"));
    EXPECT_EQ(names(), (std::vector<std::string>{"A:Local", "B:Pushed"}));
    // The push comes back through the listener and is published once, as one list that holds both
    // the stored layout and the new one.
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(synced, 1);

    // A layout with a waiting upload keeps its local content against the cloud's copy.
    waiting = {"A"};
    // setAndWait hands back the error, if there was one, so ASSERT_FALSE means that the write
    // succeeded. It goes straight to the database, past the handler, and reaches the handler only
    // through its listener.
    ASSERT_FALSE(setAndWait(*db, FirestorePath::showDocument("S1", "layouts", "A"),
                            encodeDocument(FirestoreLayout(stageLayoutNamed("A", "Stale echo", 0), std::nullopt))));
    EXPECT_EQ(names(), (std::vector<std::string>{"A:Local", "B:Pushed"}));
    // A skipped change still counts as synced: the counter goes from 1 to 2 although the stored
    // list is the same as before.
    EXPECT_EQ(synced, 2);

    // Marks collect for the sync's upload; save() asks for it.
    int saves = 0;
    handler.onSaveRequested = [&] { ++saves; };
    // An id is in one set at most, and the last mark wins: D is first an upsert, then a delete,
    // and ends up only in the deletes. The marks themselves ask for nothing; the single save
    // request comes from save().
    handler.markUpsert("C");
    handler.markUpsert("D");
    handler.markDelete("D");
    handler.save();
    EXPECT_EQ(handler.pending.upserts, (std::set<std::string>{"C"}));
    EXPECT_EQ(handler.pending.deletes, (std::set<std::string>{"D"}));
    EXPECT_EQ(saves, 1);

    int answered = 0;
    // A show id with a slash in it is refused. Both calls still run their completion, so a caller
    // waiting for an answer is not left hanging, and the failure itself goes to onError under the
    // operation's name.
    handler.pushLayout(stageLayoutNamed("B", "x", 0), "bad/show", std::nullopt, [&] { ++answered; });
    handler.deleteDocument("B", "bad/show", [&] { ++answered; });
    ASSERT_TRUE(waitUntil([&] { return answered == 2; }));
    EXPECT_EQ(errors, (std::vector<std::string>{"push layout", "delete layout"}));
}

// ---- Live state

FirestoreLiveState liveState(std::uint8_t red, std::optional<std::string> device, std::optional<std::string> user = "U1") {
    return FirestoreLiveState(red, 0, 0, 1.0f, false, std::nullopt, std::move(user), std::move(device), std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// Two handlers share one database. Tests push through the writer when a state should reach the
// other handler from outside. Only the other handler's signals and errors are recorded, so a
// failure in the writer would not appear in the error list.
struct LiveStateSyncTest : ::testing::Test {
    // Live and initial states arrive by different signals and are kept apart, so a test can tell a
    // state heard by the listener from one restored by the first read.
    LiveStateSyncTest() {
        QObject::connect(&mine, &LiveStateSyncHandler::liveStateReceived,
                         [this](const Json& fields) { received.push_back(fields.get<FirestoreLiveState>()); });
        QObject::connect(&mine, &LiveStateSyncHandler::initialLiveStateRestored,
                         [this](const Json& fields) { initial.push_back(fields.get<FirestoreLiveState>()); });
        mine.onError = [this](const std::string& operation, const DocumentDatabaseError&) { errors.push_back(operation); };
    }
    // The completion carries no error. A refused push ends the wait just like a good one and shows
    // only in the collected errors or in the stored document.
    void push(LiveStateSyncHandler& handler, const FirestoreLiveState& state) {
        bool done = false;
        handler.pushLiveState(state, "S1", [&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    void fetchInitial() {
        bool done = false;
        // The error passed to the completion is dropped here on purpose of the checks: the tests
        // look for failures in what onError collected.
        mine.fetchInitialLiveState("S1", [&](const std::optional<DocumentDatabaseError>&) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    DocumentPath document = FirestorePath::showDocument("S1", "state", "current");
    std::shared_ptr<EmbeddedDocumentDatabase> db = testing::openDocumentFile(testing::newDocumentFile());
    LiveStateSyncHandler mine{db};
    LiveStateSyncHandler writer{db};
    std::vector<FirestoreLiveState> received, initial;
    std::vector<std::string> errors;
};

TEST_F(LiveStateSyncTest, OtherDevicesStatesArePublishedOwnEchoesDeletionsAndStrangersAreNot) {
    // A state that names no user passes this check, because an empty optional is unequal to any
    // string.
    mine.mayEditShow = [](const std::optional<std::string>& user) { return user != "stranger"; };
    // The second argument is this device's id. States that carry the same id are taken for echoes
    // of its own writes.
    mine.startListening("S1", "D1");
    struct Case {
        FirestoreLiveState state;
        bool published;
    };
    const std::vector<Case> cases = {
        {liveState(1, "D1"), false},              // this device's own write coming back
        {liveState(2, "D2"), true},               // another device
        {liveState(3, std::nullopt), true},       // no device named
        {liveState(4, "D2", "stranger"), false},  // a writer who may not edit the show
    };
    testing::LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.state.globalColorR));
        // The count is compared with the one before the push, so each row stands alone: a
        // published state adds one, a dropped one adds nothing. Over the four rows only red 2 and
        // red 3 get through.
        const auto before = received.size();
        push(writer, c.state);
        ASSERT_EQ(received.size(), before + (c.published ? 1 : 0));
        if (c.published) {
            EXPECT_EQ(received.back().globalColorR, c.state.globalColorR);
        }
    }
    // Exactly one line is expected for the whole table. The device's own echo is a normal event
    // and is dropped without a log entry; only the writer without permission is reported.
    EXPECT_EQ(log.messages("com.velumbra.LiveStateSyncHandler"),
              QStringList{"Dropping live state from stranger: not allowed to edit this show"});
    // The deletion publishes nothing and must not end the listening either. Two states came
    // through the table, and red 5 after the deletion is the third.
    deleteAndWait(*db, document);
    push(writer, liveState(5, "D2"));
    EXPECT_EQ(received.size(), 3u);
    EXPECT_TRUE(errors.empty());

    mine.stopListening();
    push(writer, liveState(6, "D2"));
    EXPECT_EQ(received.size(), 3u);
}

TEST_F(LiveStateSyncTest, TheInitialReadPublishesWhatIsThereOwnStatesIncluded) {
    // Nothing has been written yet. A missing document is a normal answer for a new show: the
    // completion runs, but neither a state nor an error is reported.
    fetchInitial();
    EXPECT_TRUE(initial.empty());
    EXPECT_TRUE(errors.empty());

    // The echo rule belongs to the listener alone. After a restart the last look may well be this
    // device's own, so the first read restores it.
    push(mine, liveState(9, "D1"));
    fetchInitial();
    ASSERT_EQ(initial.size(), 1u);
    EXPECT_EQ(initial[0].globalColorR, 9);
    EXPECT_EQ(initial[0].updatedByDevice, "D1");
    EXPECT_TRUE(initial[0].updatedAt.has_value());  // the server's time

    // The permission check also covers the first read: the same document that was restored a
    // moment ago is now held back and the count stays at 1.
    mine.mayEditShow = [](const auto&) { return false; };
    fetchInitial();
    EXPECT_EQ(initial.size(), 1u);

    // A read that answers once its show was left (a switch while the cloud was slow) publishes
    // nothing: it would be restored as the next show's look.
    mine.mayEditShow = nullptr;
    // With the permission check cleared, only the show can be the reason for silence. The variable
    // is captured by reference and changes after the read was started but before its answer is
    // waited for, so the handler has to ask for the current show when the answer arrives, not when
    // the read begins.
    std::string followed = "S1";
    mine.isCurrentShow = [&](const std::string& show) { return show == followed; };
    bool done = false;
    mine.fetchInitialLiveState("S1", [&](const std::optional<DocumentDatabaseError>&) { done = true; });
    followed = "S2";
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(initial.size(), 1u);
}

TEST_F(LiveStateSyncTest, APushReplacesTheWholeDocumentAndBadStatesFailWithoutAWrite) {
    // The first push fills two optional fields and the second leaves them empty. Had the second
    // been merged into the document, the old cue state would survive beside the new color.
    auto full = liveState(7, "D1");
    full.cueState = FirestoreCueState();
    full.fixtureColors = std::vector<FixtureColorSnapshot>{};
    push(mine, full);
    EXPECT_TRUE(getAndWait(*db, document).data.contains("cueState"));
    push(mine, liveState(8, "D1"));
    const auto fields = getAndWait(*db, document).data;
    EXPECT_FALSE(fields.contains("cueState"));
    EXPECT_FALSE(fields.contains("fixtureColors"));
    EXPECT_EQ(fields["globalColorR"], 8);

    // NaN has no representation in JSON. The push must fail before it touches the document, so red
    // 8 from the push before is still stored afterwards, and the completion runs all the same.
    auto broken = liveState(9, "D1");
    broken.globalIntensity = std::nanf("");
    push(mine, broken);
    EXPECT_EQ(getAndWait(*db, document).data["globalColorR"], 8);
    EXPECT_EQ(errors, std::vector<std::string>{"push live state"});

    // A document another program wrote that does not decode: the listener delivers nothing,
    // the initial read reports it.
    mine.startListening("S1", "D1");
    // 900 does not fit a color channel of 0 to 255, and a string is no flag. The state stored
    // before this write, red 8, names D1 and so counts as an own echo; the received list stays
    // empty whichever of the two the listener gets to see.
    ASSERT_FALSE(setAndWait(*db, document, {{"globalColorR", 900}, {"isBlackout", "no"}}));
    fetchInitial();
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(initial.empty());
    EXPECT_EQ(errors, (std::vector<std::string>{"push live state", "fetch initial live state"}));
}

// ---- Room scans

RoomScan roomScan(const std::string& id, double scanDate) {
    RoomScan scan;
    scan.id = id;
    scan.name = "Scan " + id;
    scan.storageURL = "file:///scans/" + id;
    scan.storagePath = "roomScans/" + id;
    scan.scanDate = scanDate;
    scan.dimensions = RoomDimensions{12, 4, 20};
    scan.fileSizeBytes = 1'000'000;
    scan.createdBy = "U1";
    return scan;
}

TEST(RoomScanSyncTest, ScansArePublishedWholeNewestFirstBrokenPartsReadAsZerosOrAreLeftOut) {
    auto db = testing::openDocumentFile(testing::newDocumentFile());
    RoomScanSyncHandler handler(db);
    std::vector<std::vector<RoomScan>> lists;
    QObject::connect(&handler, &RoomScanSyncHandler::scansChanged, [&](const auto& scans) { lists.push_back(scans); });
    std::vector<std::string> errors;
    handler.onError = [&](const std::string& operation, const DocumentDatabaseError&) { errors.push_back(operation); };
    handler.startListening("S1");
    // An empty collection is published too, as an empty list. Waiting for it here makes sure that
    // the listener is running before the first push.
    ASSERT_TRUE(waitUntil([&] { return lists.size() == 1; }));
    EXPECT_TRUE(lists[0].empty());

    int done = 0;
    // Pushed oldest first, so the expected order, newest first, cannot come from the order of
    // writing.
    handler.pushRoomScan(roomScan("old", 100), "S1", [&] { ++done; });
    handler.pushRoomScan(roomScan("new", 300), "S1", [&] { ++done; });
    ASSERT_TRUE(waitUntil([&] { return done == 2; }));
    auto broken = encodeDocument(FirestoreRoomScan(roomScan("mid", 200)));
    // These bytes open like JSON but do not parse. Only the dimensions are lost and read as zeros;
    // the scan itself stays in the list, placed by its date between the other two.
    broken["dimensionsData"] = bytesValue(QByteArray("{not json"));
    ASSERT_FALSE(setAndWait(*db, FirestorePath::showDocument("S1", "roomScans", "mid"), broken));
    // This document has a name and a date but no storage paths, and without them there is no
    // usable scan. Four documents are stored now and three are listed.
    ASSERT_FALSE(setAndWait(*db, FirestorePath::showDocument("S1", "roomScans", "bad"),
                            {{"name", "No paths"}, {"scanDate", Timestamp{978307200 + 250, 0}}}));
    // A reference into the vector of lists. The next publish appends to that vector and may move
    // its contents, so it must not be used after the pushes below.
    const auto& latest = lists.back();
    ASSERT_EQ(latest.size(), 3u);
    EXPECT_EQ(latest[0], roomScan("new", 300));
    EXPECT_EQ(latest[1].id, "mid");
    EXPECT_EQ(latest[1].dimensions, RoomDimensions{});
    EXPECT_EQ(latest[2], roomScan("old", 100));

    // A write replaces the whole document.
    auto anonymous = roomScan("new", 300);
    anonymous.createdBy.reset();
    handler.pushRoomScan(anonymous, "S1", [&] { ++done; });
    ASSERT_TRUE(waitUntil([&] { return done == 3; }));
    EXPECT_FALSE(getAndWait(*db, FirestorePath::showDocument("S1", "roomScans", "new")).data.contains("createdBy"));

    handler.deleteRoomScan("old", "S1", [&] { ++done; });
    ASSERT_TRUE(waitUntil([&] { return done == 4; }));
    // Of the four documents three remain, and the one without paths is still left out: "new" and
    // "mid" make two.
    EXPECT_EQ(lists.back().size(), 2u);

    // Failures: the push and the delete report, the upload hands its error back instead.
    std::optional<DocumentDatabaseError> uploadError;
    bool uploaded = false;
    // The upload gives its error to the caller and leaves onError alone, so the error list below
    // holds only the push and the delete.
    handler.uploadRoomScan(roomScan("x", 1), "bad/show", [&](const auto& error) {
        uploadError = error;
        uploaded = true;
    });
    handler.pushRoomScan(roomScan("x", 1), "bad/show", [&] { ++done; });
    handler.deleteRoomScan("x", "bad/show", [&] { ++done; });
    ASSERT_TRUE(waitUntil([&] { return uploaded && done == 6; }));
    EXPECT_TRUE(uploadError.has_value());
    EXPECT_EQ(errors, (std::vector<std::string>{"push room scan", "delete room scan"}));

    handler.stopListening();
    // Taken after listening stopped. The push that follows still reaches the database, but no
    // further list may be published.
    const auto count = lists.size();
    handler.pushRoomScan(roomScan("later", 400), "S1", [&] { ++done; });
    ASSERT_TRUE(waitUntil([&] { return done == 7; }));
    EXPECT_EQ(lists.size(), count);
}

// ---- Presence

constexpr double kPresenceEpoch = 800'000'000;  // seconds since 2001
// Carries the path of the shared document file to the child process. It also tells the child test
// that it runs as one: where it is not set, that test skips itself.
constexpr const char* presenceFileVariable = "VELUMBRA_PRESENCE_CHILD_FILE";

// Time in the scheduler moves only when a test advances it, so heartbeats a minute apart are
// checked without waiting, and none fires unasked.
struct PresenceTest : ::testing::Test {
    // The user's stored entry.
    FirestorePresence entry(const std::string& user) {
        return getAndWait(*db, FirestorePath::showDocument("S1", "presence", user)).decode<FirestorePresence>();
    }
    // Waits until every write queued before has landed.
    void settle() {
        // The marker lies outside the presence collection, so it neither counts as a presence
        // write nor turns up in the map of users.
        ASSERT_FALSE(setAndWait(*db, FirestorePath::showDocument("S1", "marker", "m"), Json::object()));
    }
    std::shared_ptr<EmbeddedDocumentDatabase> db = testing::openDocumentFile(testing::newDocumentFile());
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
};

TEST_F(PresenceTest, TrackingWritesOnceBeatsEveryMinuteAndAgesEntriesByTheLocalClock) {
    // The manager reads its time from the manual clock as well. The lastSeen values and the ages
    // computed from them therefore move in step with the heartbeats.
    PresenceManager presence(db, scheduler, [this] { return kPresenceEpoch + scheduler->clock().now(); });
    int writes = 0;
    // Counts the snapshots in which the entry exists. The one for the still missing document adds
    // nothing, and neither does a null snapshot.
    auto registration = db->addDocumentListener(FirestorePath::showDocument("S1", "presence", "U1"),
                                                [&](const DocumentSnapshot* s, const auto*) { writes += s && s->exists; });
    presence.startTracking("S1", "U1");
    // Starting again with the same show and user changes nothing: one write and one scheduled
    // heartbeat in all.
    presence.startTracking("S1", "U1");
    settle();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(scheduler->pendingCount(), 1u);
    const auto first = entry("U1");
    EXPECT_TRUE(first.isOnline);
    EXPECT_EQ(first.lastSeen, kPresenceEpoch);
    EXPECT_EQ(first.deviceType, "linux");
    EXPECT_FALSE(first.deviceName.empty());
    EXPECT_EQ(first.deviceName, presence.deviceName());
    ASSERT_TRUE(waitUntil([&] { return presence.isOnline("U1"); }));

    // 59 s is just short of the interval and must not write; one more second makes 60 and does.
    // The further 60 s show that each heartbeat schedules the next.
    scheduler->advance(59);
    settle();
    EXPECT_EQ(writes, 1);
    scheduler->advance(1);
    settle();
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(entry("U1").lastSeen, kPresenceEpoch + 60);
    scheduler->advance(60);
    settle();
    EXPECT_EQ(writes, 3);
    registration.remove();

    // Ages by this computer's clock: a peer's entry from 119 s ago is online, from 120 s not;
    // one from the future is online.
    struct Case {
        double age;
        bool online;
    };
    // The clock stands at 120 s by now (59 + 1 + 60). A peer aged 119 was last seen at second 1
    // and is online; one aged 120 was seen at second 0 and is not. Each entry says isOnline, so
    // the age alone decides.
    for (const auto& c : std::vector<Case>{{119, true}, {120, false}, {-30, true}}) {
        FirestorePresence peer;
        peer.isOnline = true;
        peer.lastSeen = kPresenceEpoch + scheduler->clock().now() - c.age;
        peer.deviceName = "laptop";
        peer.deviceType = "linux";
        ASSERT_FALSE(setAndWait(*db, FirestorePath::showDocument("S1", "presence", "PEER"), encodeDocument(peer)));
        EXPECT_EQ(presence.isOnline("PEER"), c.online) << c.age;
        const auto online = presence.onlineUserIds();
        EXPECT_EQ(std::find(online.begin(), online.end(), "PEER") != online.end(), c.online);
    }
}

// Tracking starts while the service cannot be reached: the online write and the listener
// fail. Once the listener is attached again and hears the service, the entry is written at
// once, not at the next heartbeat a minute later.
TEST_F(PresenceTest, AnEntryMissedWhileOfflineIsWrittenAsSoonAsTheListenerIsBack) {
    class Cuttable final : public EmbeddedDocumentDatabase {
    public:
        using EmbeddedDocumentDatabase::EmbeddedDocumentDatabase;
        // Only writes and listens fail while the service is away; passing no error lifts the block
        // again.
        void cut(bool away) {
            setInjectedError(away ? std::optional(DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "away"))
                                  : std::nullopt,
                             writes | listens);
        }
    };
    struct Lifecycle final : ListenerLifecycle {
        // Keeps the function instead of calling it, so the test chooses when the listener is
        // attached again.
        void joinListener(const std::string&, std::function<void()> again) override { reattach = std::move(again); }
        void listenerEnded(const std::string&, const DocumentDatabaseError&) override { ++ended; }
        std::function<void()> reattach;
        int ended = 0;
    };
    auto file = std::make_shared<Cuttable>(EmbeddedDocumentDatabaseOptions{testing::newDocumentFile(), {}, 10});
    Lifecycle lifecycle;
    PresenceManager presence(file, scheduler, [this] { return kPresenceEpoch + scheduler->clock().now(); });
    presence.setListenerLifecycle(&lifecycle);
    // Cut off before tracking starts, so that already the first online write is lost and there is
    // no entry to fall back on.
    file->cut(true);
    presence.startTracking("S1", "U1");
    ASSERT_TRUE(waitUntil([&] { return lifecycle.ended > 0; }));
    ASSERT_TRUE(lifecycle.reattach);
    file->cut(false);
    lifecycle.reattach();
    ASSERT_TRUE(waitUntil([&] { return presence.isOnline("U1"); }));
    EXPECT_TRUE(getAndWait(*file, FirestorePath::showDocument("S1", "presence", "U1")).decode<FirestorePresence>().isOnline);
    // The manual clock was never advanced, so no heartbeat can have written the entry.
    EXPECT_EQ(scheduler->clock().now(), 0.0) << "the heartbeat was waited for";
    presence.setListenerLifecycle(nullptr);
}

TEST_F(PresenceTest, AUserChangeMarksTheOldEntryOfflineAndStoppingEmptiesTheMap) {
    PresenceManager presence(db, scheduler, [this] { return kPresenceEpoch + scheduler->clock().now(); });
    presence.startTracking("S1", "U1");
    ASSERT_TRUE(waitUntil([&] { return presence.isOnline("U1"); }));
    presence.startTracking("S1", "U2");
    // isOnline is also false for a user the map does not know. The count makes sure that U1's
    // entry is there and says offline.
    ASSERT_TRUE(waitUntil([&] { return presence.isOnline("U2") && presence.presence().count("U1") && !presence.isOnline("U1"); }));
    EXPECT_FALSE(entry("U1").isOnline);
    EXPECT_TRUE(entry("U2").isOnline);
    EXPECT_EQ(scheduler->pendingCount(), 1u);

    presence.stopTracking();
    // The map is emptied at once, before the offline write has landed. Only the stored entry has
    // to wait for settle().
    EXPECT_TRUE(presence.presence().empty());
    EXPECT_FALSE(presence.isOnline("U2"));
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    settle();
    EXPECT_FALSE(entry("U2").isOnline);

    // Stopping again writes nothing; an offline write for a document that never existed is
    // only logged.
    presence.stopTracking();
    testing::LogCapture log;
    presence.startTracking("S1", "U3");
    // The online write was queued first, so the delete lands after it and the entry stays gone.
    // The offline write is an update, which needs an existing document, so it fails; its
    // completion still runs.
    deleteAndWait(*db, FirestorePath::showDocument("S1", "presence", "U3"));
    bool done = false;
    presence.setOffline([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(log.messages("com.velumbra.PresenceManager").size(), 1);
}

// The document file, telling when an update's completion has run.
class AnsweringDocumentFile final : public EmbeddedDocumentDatabase {
public:
    using EmbeddedDocumentDatabase::EmbeddedDocumentDatabase;
    using EmbeddedDocumentDatabase::updateData;
    // Counts the answer before passing it on, so the count is already right when whoever waits for
    // the completion is released. The caller may pass an empty completion, hence the check.
    void updateData(const DocumentPath& path, Json fields, WriteCompletion completion) override {
        EmbeddedDocumentDatabase::updateData(path, std::move(fields),
                                             [this, completion = std::move(completion)](const auto& error) {
                                                 ++answered;
                                                 if (completion)
                                                     completion(error);
                                             });
    }
    int answered = 0;
};

// At quit the offline write is waited for: it has been answered when the quit handler returns.
TEST_F(PresenceTest, QuittingWaitsForTheOfflineWriteAndStopsTheHeartbeat) {
    EmbeddedDocumentDatabaseOptions options;
    options.filePath = testing::newDocumentFile();
    auto file = std::make_shared<AnsweringDocumentFile>(options);
    PresenceManager presence(file, scheduler, [this] { return kPresenceEpoch + scheduler->clock().now(); });
    presence.startTracking("S1", "U1");
    ASSERT_TRUE(waitUntil([&] { return presence.isOnline("U1"); }));
    presence.setOfflineBeforeQuit(std::chrono::seconds(30));
    // Checked without pumping events in between: the answer must have come inside the call above.
    // The 30 s are an upper bound, not a fixed wait.
    EXPECT_EQ(file->answered, 1);
    EXPECT_FALSE(getAndWait(*file, FirestorePath::showDocument("S1", "presence", "U1")).decode<FirestorePresence>().isOnline);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

// The document file, whose updates are never answered: a service out of reach.
class SilentUpdatesDocumentFile final : public EmbeddedDocumentDatabase {
public:
    using EmbeddedDocumentDatabase::EmbeddedDocumentDatabase;
    using EmbeddedDocumentDatabase::updateData;
    // Drops the completion unanswered. Only updates are silenced; the online entry is not written
    // as an update, so the user can still come online first.
    void updateData(const DocumentPath&, Json, WriteCompletion) override { ++asked; }
    int asked = 0;
};

// The offline write queues behind the quit's last push: with the service out of reach it waits
// only for what is left of the quit's budget, not for a bound of its own after it.
TEST_F(PresenceTest, QuittingWithTheServiceSilentWaitsOnlyForWhatIsLeftOfTheQuitsBudget) {
    EmbeddedDocumentDatabaseOptions options;
    options.filePath = testing::newDocumentFile();
    auto file = std::make_shared<SilentUpdatesDocumentFile>(options);
    PresenceManager presence(file, scheduler, [this] { return kPresenceEpoch + scheduler->clock().now(); });
    presence.startTracking("S1", "U1");
    ASSERT_TRUE(waitUntil([&] { return presence.isOnline("U1"); }));
    struct Budget {
        // The budget is shared by the whole process. A destructor resets it even when an assertion
        // leaves the test early, so later tests do not inherit a spent budget.
        ~Budget() { QuitBudget::resetForTesting(); }
    } budget;
    QuitBudget::start(std::chrono::milliseconds(300));
    QElapsedTimer quitting;
    quitting.start();
    presence.setOfflineBeforeQuit(std::chrono::seconds(30));
    EXPECT_EQ(file->asked, 1) << "the offline write still goes out";
    // The timer starts just after the 300 ms budget, so slightly less may be measured; 250 leaves
    // room for that. The upper limit is far below the 30 s passed in, which shows that the budget
    // ended the wait.
    EXPECT_GE(quitting.elapsed(), 250);
    EXPECT_LT(quitting.elapsed(), 10000);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

// Two processes on one document file: this one tracks U1, the child U2. Each sees the other
// online; the child then sees U1 go offline and leaves, and this process sees U2 offline.
TEST_F(PresenceTest, TwoProcessesOnOneFileSeeEachOtherOnlineThenOffline) {
    const auto file = testing::newDocumentFile();
    auto shared = testing::openDocumentFile(file, 10);
    // Two processes cannot share a manual clock, so ages use real time. The scheduler stays manual
    // and sends no heartbeat, which is fine as long as the test ends within the 120 s an entry
    // stays fresh.
    PresenceManager presence(shared, scheduler, [] { return ReferenceDate::now(); });
    presence.startTracking("S1", "U1");

    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(presenceFileVariable, file);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QString output;
    QObject::connect(&child, &QProcess::readyRead, [&] { output += QString::fromUtf8(child.readAll()); });
    // Runs this same test program again, limited to the one test that plays the second process.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PresenceTest.ChildProcess"});
    ASSERT_TRUE(waitUntil([&] { return presence.isOnline("U2") && output.contains("CHILD SAW U1 ONLINE"); },
                          std::chrono::seconds(30)))
        << output.toStdString();

    // Only now may U1 leave: the child has reported seeing it online and is waiting for it to go
    // offline before it ends.
    presence.stopTracking();
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
    output += QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code alone is not enough, because a child that skipped its test would also exit
    // with 0. The line proves that it got to the end.
    EXPECT_TRUE(output.contains("CHILD SAW U1 OFFLINE")) << output.toStdString();

    // The first manager has stopped and its map is empty, so a new one under a third user reads
    // the entries afresh. Waiting for both counts keeps a missing entry from passing as an offline
    // one.
    PresenceManager observer(shared, scheduler, [] { return ReferenceDate::now(); });
    observer.startTracking("S1", "U3");
    ASSERT_TRUE(waitUntil([&] { return observer.presence().count("U2") && observer.presence().count("U1"); },
                          std::chrono::seconds(10)));
    EXPECT_FALSE(observer.isOnline("U2"));
    EXPECT_FALSE(observer.isOnline("U1"));
    EXPECT_TRUE(observer.isOnline("U3"));
}

TEST_F(PresenceTest, ChildProcess) {
    const auto file = qEnvironmentVariable(presenceFileVariable);
    if (file.isEmpty())
        GTEST_SKIP() << "runs as the second process of TwoProcessesOnOneFileSeeEachOtherOnlineThenOffline";
    auto shared = testing::openDocumentFile(file, 10);
    PresenceManager presence(shared, scheduler, [] { return ReferenceDate::now(); });
    presence.startTracking("S1", "U2");
    ASSERT_TRUE(waitUntil([&] { return presence.isOnline("U1"); }, std::chrono::seconds(20)));
    std::printf("CHILD SAW U1 ONLINE\n");
    // Output to a pipe is buffered. Without the flush the parent would not see the line while this
    // process waits, would not stop tracking U1, and both would run into their timeouts.
    std::fflush(stdout);
    ASSERT_TRUE(waitUntil([&] { return presence.presence().count("U1") && !presence.isOnline("U1"); },
                          std::chrono::seconds(20)));
    std::printf("CHILD SAW U1 OFFLINE\n");
    std::fflush(stdout);
    bool done = false;
    // The offline write is waited for before the process ends, since a write still under way could
    // be lost and the parent would find U2 online.
    presence.setOffline([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(10)));
    presence.stopTracking();
}

}  // namespace
}  // namespace velumbra
