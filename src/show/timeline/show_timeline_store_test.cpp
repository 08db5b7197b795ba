/*
 * Runs ShowTimelineStore mostly against a real document file, with a hand-driven scheduler and a
 * set wall clock so that delays and time stamps are exact. The store works through one connection,
 * db, while put and DocumentWatch use a second one, other, on the same file, so they show what
 * truly passed through storage. Most tests call attach first, since saves are refused until the
 * show's document has been read. Immediate edits go through wait, which returns once the write has
 * finished or was refused; delayed edits wait for the test to advance the scheduler or switch
 * shows.
 */
#include "show/timeline/show_timeline_store.h"

#include "log_capture.h"
#include "platform/document_database_embedded.h"
#include "platform/document_database_in_memory.h"
#include "show/scenes/current_show_source.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::waitUntil;

// Reports user-1 as signed in from the start, which is the updatedBy expected in written
// documents. State listeners are never called, so no test sees a change of user.
class FakeAuth : public AuthClient {
public:
    std::optional<AuthUser> currentUser() const override { return AuthUser{"user-1", false}; }
    int addStateListener(AuthStateListener) override { return 0; }
    void removeStateListener(int) override {}
    void getIdToken(bool, std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> done) override {
        done(std::nullopt, AuthClientError{AuthClientErrorCode::notSignedIn, "no"});
    }
    void signInAnonymously(std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)>) override {}
    std::optional<AuthClientError> signOut() override { return std::nullopt; }
};

ShowTimeline timelineWithTrack(const std::string& name, std::int64_t durationMs = 60000) {
    ShowTimeline t;
    t.durationMs = durationMs;
    t.tracks.push_back(TimelineTrack{QUuid::createUuid(), name, {"f1"}, {}, false});
    return t;
}

// What another process sees of a show's timeline document, over its own connection.
struct DocumentWatch {
    std::vector<DocumentSnapshot> snapshots;
    ListenerRegistration registration;

    // Waits for the first snapshot, which shows the document as it stands or its absence. That one
    // is the baseline: with it alone writes() gives 0, and last() can rely on the list not being
    // empty. The listener holds this object's address, so a watch must stay where it was built.
    DocumentWatch(DocumentDatabase& db, const std::string& showId) {
        registration = db.addDocumentListener(ShowTimelineStore::timelineDocument(showId),
                                              [this](const DocumentSnapshot* s, const DocumentDatabaseError*) {
                                                  if (s)
                                                      snapshots.push_back(*s);
                                              });
        EXPECT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    }
    ~DocumentWatch() { registration.remove(); }
    std::size_t writes() const { return snapshots.size() - 1; }
    // Before the first write arrives the watch holds only the document's absence.
    ShowTimelineDocument last() const {
        if (!snapshots.back().exists)
            return {};
        return TimelineJson::decodeDocument(snapshots.back().data, DateForm::documentTimestamp);
    }
};

class ShowTimelineStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<EmbeddedDocumentDatabase> open() {
        EmbeddedDocumentDatabaseOptions options;
        options.filePath = dir.filePath("CloudDocuments.sqlite");
        options.pollIntervalMs = 20;
        return std::make_shared<EmbeddedDocumentDatabase>(options);
    }

    void SetUp() override {
        db = open();
        other = open();
        store = std::make_unique<ShowTimelineStore>(
            ShowTimelineStore::Dependencies{db, std::make_shared<FakeAuth>(), scheduler, [this] { return wallClock; }});
    }

    // Publishes before bind, because bind attaches to the source's current show at once; later
    // switches need only source.publish. If the load times out, the ASSERT ends just this helper
    // and the calling test goes on.
    void attach(const std::string& showId) {
        source.publish(showId);
        store->bind(&source);
        ASSERT_TRUE(waitUntil([&] { return store->hasLoaded(); }));
    }

    // Stores a timeline as another computer would, with no author and an updatedAt of 5, far from
    // wallClock. Once the write is confirmed, the store's own connection is told to look now
    // instead of at its next poll.
    void put(const std::string& showId, const ShowTimeline& timeline) {
        Json data = TimelineJson::encode(ShowTimelineDocument{timeline, 5.0, std::nullopt}, DateForm::documentTimestamp);
        bool done = false;
        other->setData(ShowTimelineStore::timelineDocument(showId), std::move(data), [&](const auto& error) {
            EXPECT_FALSE(error);
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        db->pollNow();
    }

    // Runs one operation and waits for its completion callback. The callback also comes for a
    // refused save and for an edit that writes nothing, so getting through here is no sign of
    // success; tests check lastError or the document for that.
    static void wait(const std::function<void(ShowTimelineStore::Done)>& operation) {
        bool done = false;
        operation([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // Members are destroyed in reverse order: the store goes first, while the source, clock and
    // connections it uses still exist, and the temporary folder goes last, after the connections
    // to its file.
    QTemporaryDir dir;
    std::shared_ptr<EmbeddedDocumentDatabase> db;
    std::shared_ptr<EmbeddedDocumentDatabase> other;
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    // The half second is exact in a double, so comparing it with the stored time also shows that
    // fractions of a second survive.
    double wallClock = 800'000'000.5;
    CurrentShowSource source;
    std::unique_ptr<ShowTimelineStore> store;
};

// An immediate edit without a show leaves the timeline alone and reports the reason, while a
// delayed one is dropped silently. The error is cleared between the two, as the old text would
// hide whether the delayed save set one.
TEST_F(ShowTimelineStoreTest, WithoutAShowSavesAreRefusedAndDelayedSavesDoNothing) {
    wait([&](auto done) { store->addTrack(std::nullopt, {}, done); });
    EXPECT_EQ(store->timeline(), ShowTimeline());
    EXPECT_EQ(store->lastError(), "No active show \u2014 timeline won't sync");

    store->setLastError(std::nullopt);
    store->persistDebounced(timelineWithTrack("A"));
    EXPECT_EQ(store->timeline(), ShowTimeline());
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(ShowTimelineStoreTest, SnapshotsApplyAndEveryWriteReachesAnotherConnection) {
    const ShowTimeline stored = timelineWithTrack("Front", 90000);
    put("show-1", stored);
    attach("show-1");
    EXPECT_EQ(store->timeline(), stored);

    DocumentWatch watch(*other, "show-1");
    wait([&](auto done) { store->addTrack(std::nullopt, {"f2"}, done); });
    ASSERT_TRUE(waitUntil([&] { return watch.writes() == 1; }));
    const ShowTimelineDocument written = watch.last();
    EXPECT_EQ(written.timeline, store->timeline());
    // A track added without a name is numbered by its place: one stored track plus the new one
    // gives Track 2.
    EXPECT_EQ(written.timeline.tracks.at(1).name, "Track 2");
    EXPECT_EQ(written.updatedBy, "user-1");
    EXPECT_DOUBLE_EQ(written.updatedAt, wallClock);
    EXPECT_TRUE(watch.snapshots.back().data["updatedAt"].contains("__timestamp__"));

    // A change from elsewhere replaces the timeline whole and drops a selection it no longer has.
    store->setSelectedClipId(QUuid::createUuid());
    const ShowTimeline remote = timelineWithTrack("Remote");
    put("show-1", remote);
    ASSERT_TRUE(waitUntil([&] { return store->timeline() == remote; }));
    EXPECT_FALSE(store->selectedClipId());

    // A show without a document shows the default timeline.
    source.publish("show-2");
    ASSERT_TRUE(waitUntil([&] { return store->hasLoaded(); }));
    EXPECT_EQ(store->timeline(), ShowTimeline());
}

// Each show's timeline is kept here as last read (an edit through its echo), for a stage that
// plays on signed out; a copy that does not read, or of a newer schema, is none, and a show id
// that would name a path of its own keeps nothing.
TEST_F(ShowTimelineStoreTest, EachShowsTimelineIsKeptHereAsLastRead) {
    QTemporaryDir kept;
    store->setKeptCopiesFolder(kept.path());
    EXPECT_FALSE(store->keptTimeline("show-1"));
    const ShowTimeline stored = timelineWithTrack("Front", 90000);
    put("show-1", stored);
    attach("show-1");
    EXPECT_EQ(store->keptTimeline("show-1"), stored);
    wait([&](auto done) { store->addTrack(std::nullopt, {"f2"}, done); });
    ASSERT_TRUE(waitUntil([&] {
        db->pollNow();
        return store->keptTimeline("show-1") == store->timeline();
    }));
    EXPECT_EQ(store->timeline().tracks.size(), 2u);
    // Another show read leaves the first one's copy as it was.
    source.publish("show-2");
    ASSERT_TRUE(waitUntil([&] { return store->hasLoaded(); }));
    // A show with no document still counts as read, so the default timeline is kept for it.
    EXPECT_EQ(store->keptTimeline("show-2"), ShowTimeline());
    EXPECT_EQ(store->keptTimeline("show-1")->tracks.size(), 2u);

    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(kept.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write("broken.json", "{\"tracks\": [");
    EXPECT_FALSE(store->keptTimeline("broken"));
    ShowTimeline newer = stored;
    newer.schemaVersion = ShowTimeline::currentSchemaVersion + 1;
    write("newer.json", QByteArray::fromStdString(TimelineJson::encode(newer).dump()));
    EXPECT_FALSE(store->keptTimeline("newer"));
    for (const std::string id : {"../show-1", "a/b", ".hidden"})
        EXPECT_FALSE(store->keptTimeline(id)) << id;
}

// Each call restarts the delay. The saves come at 0, 0.1 and 0.2 s, so the write is due at 0.5 s:
// at 0.499 s nothing has gone out, and the last 0.001 s releases C. Had the delay run from the
// first call, a write would have gone out at 0.3 s.
TEST_F(ShowTimelineStoreTest, ABurstOfDelayedSavesWritesOnlyTheLastAfterTheDelay) {
    attach("show");
    DocumentWatch watch(*other, "show");
    const ShowTimeline a = timelineWithTrack("A"), b = timelineWithTrack("B"), c = timelineWithTrack("C");
    store->persistDebounced(a);
    EXPECT_EQ(store->timeline(), a);
    scheduler->advance(0.1);
    store->persistDebounced(b);
    scheduler->advance(0.1);
    store->persistDebounced(c);
    EXPECT_EQ(store->timeline(), c);
    scheduler->advance(0.299);
    // Gives the watch the chance to see a write that went out too early; without it a count of 0
    // would prove little.
    other->pollNow();
    QCoreApplication::processEvents();
    EXPECT_EQ(watch.writes(), 0u);
    scheduler->advance(0.001);
    ASSERT_TRUE(waitUntil([&] { return watch.writes() == 1; }));
    EXPECT_EQ(watch.last().timeline, c);
}

TEST_F(ShowTimelineStoreTest, AFailedWriteRollsBackOnlyWhenNothingChangedSince) {
    auto memory = std::make_shared<InMemoryDocumentDatabase>();
    store = std::make_unique<ShowTimelineStore>(
        ShowTimelineStore::Dependencies{memory, std::make_shared<FakeAuth>(), scheduler, [this] { return wallClock; }});
    attach("show");
    const ShowTimeline before = store->timeline();
    memory->injectError(DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "offline"),
                    EmbeddedDocumentDatabase::writes);
    testing::LogCapture log;
    wait([&](auto done) { store->persist(timelineWithTrack("A"), done); });
    EXPECT_EQ(store->timeline(), before);
    EXPECT_EQ(store->lastError(), "Failed to save timeline: offline");
    EXPECT_EQ(log.count("com.velumbra.ShowTimelineStore", "Save failed: offline"), 1);

    // Edited again while the write was under way: the newer edit stays.
    const ShowTimeline newer = timelineWithTrack("B");
    // Both edits are made before the waiting starts. The failed write carried A, but the timeline
    // already shows B, so going back to the state before A would lose B. The delayed save of B
    // stays in the scheduler, which this test never advances.
    wait([&](auto done) {
        store->persist(timelineWithTrack("A"), done);
        store->persistDebounced(newer);
    });
    EXPECT_EQ(store->timeline(), newer);
}

TEST_F(ShowTimelineStoreTest, ANewerSchemaIsReportedAndNeverOverwritten) {
    attach("show");
    const ShowTimeline shown = store->timeline();
    ShowTimeline newer = timelineWithTrack("Future");
    newer.schemaVersion = 2;
    put("show", newer);
    ASSERT_TRUE(waitUntil([&] { return store->lastError().has_value(); }));
    EXPECT_EQ(store->lastError(), "Timeline was authored by a newer app version (v2).");
    EXPECT_EQ(store->timeline(), shown);

    DocumentWatch watch(*other, "show");
    // Cleared so that the text found below must come from the refused edits and not from the
    // snapshot.
    store->setLastError(std::nullopt);
    wait([&](auto done) { store->addTrack("Mine", {}, done); });
    store->updateClip(QUuid::createUuid(), {}, true);
    EXPECT_EQ(store->lastError(), "Timeline was authored by a newer app version (v2).");
    EXPECT_EQ(store->timeline(), shown);
    scheduler->advance(1);
    other->pollNow();
    QCoreApplication::processEvents();
    EXPECT_EQ(watch.writes(), 0u);

    // Schema 1 again: applied, and edits are saved again.
    put("show", timelineWithTrack("Back"));
    ASSERT_TRUE(waitUntil([&] { return store->timeline().tracks.size() == 1 && store->timeline().tracks[0].name == "Back"; }));
    EXPECT_EQ(store->lastError(), std::nullopt) << "the read's failure is over";
    wait([&](auto done) { store->addTrack("Mine", {}, done); });
    // Two since the watch began: the document put back by the other connection and the track added
    // here.
    ASSERT_TRUE(waitUntil([&] { return watch.writes() == 2; }));
}

TEST_F(ShowTimelineStoreTest, NoSaveBeforeTheFirstSnapshot) {
    put("show", timelineWithTrack("Stored"));
    source.publish("show");
    // Binds by hand, as attach would wait for the load. The snapshot has not been applied yet, so
    // both edits below fall in the gap before it. If they were accepted, a timeline built on the
    // empty default would replace the stored document whole.
    store->bind(&source);
    ASSERT_FALSE(store->hasLoaded());
    store->addTrack("Early", {});
    EXPECT_EQ(store->lastError(), ShowTimelineStore::notLoadedMessage);
    store->persistDebounced(timelineWithTrack("Drag"));
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    ASSERT_TRUE(waitUntil([&] { return store->hasLoaded(); }));
    ASSERT_EQ(store->timeline().tracks.size(), 1u);
    EXPECT_EQ(store->timeline().tracks[0].name, "Stored");
}

TEST_F(ShowTimelineStoreTest, ARenameKeepsEverythingAndASwitchWritesThePendingEditToTheOldShow) {
    attach("show-a");
    const ShowTimeline dragged = timelineWithTrack("Dragged");
    // The id is accepted although the timeline has no such track yet; the drag edit that follows
    // brings it in.
    store->setSelectedTrackId(dragged.tracks[0].id);
    store->persistDebounced(dragged);

    source.publish("show-a");  // renamed: republished with the same id
    EXPECT_EQ(store->timeline(), dragged);
    EXPECT_EQ(store->selectedTrackId(), dragged.tracks[0].id);
    EXPECT_EQ(scheduler->pendingCount(), 1u);

    DocumentWatch watchA(*other, "show-a");
    store->persistDebounced(timelineWithTrack("Dragged further"));
    const ShowTimeline pending = store->timeline();
    // The switch itself sends the pending save, to show-a and without the scheduler moving. The
    // new show starts with the default timeline and no selected track.
    source.publish("show-b");
    EXPECT_EQ(store->timeline(), ShowTimeline());
    EXPECT_FALSE(store->selectedTrackId());
    EXPECT_EQ(store->currentShowId(), "show-b");
    ASSERT_TRUE(waitUntil([&] { return watchA.writes() == 1; }));
    EXPECT_EQ(watchA.last().timeline, pending);
    // Past the old deadline: the delayed save must not go out again after the switch has sent it.
    scheduler->advance(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(watchA.writes(), 1u);
}

TEST_F(ShowTimelineStoreTest, EditOperations) {
    attach("show");
    DocumentWatch watch(*other, "show");
    wait([&](auto done) { store->addTrack(std::nullopt, {"f1"}, done); });
    wait([&](auto done) { store->addTrack(std::nullopt, {}, done); });
    wait([&](auto done) { store->addTrack(std::nullopt, {}, done); });
    ASSERT_EQ(store->timeline().tracks.size(), 3u);
    EXPECT_EQ(store->timeline().tracks[2].name, "Track 3");
    const QUuid trackId = store->timeline().tracks[0].id;
    wait([&](auto done) { store->renameTrack(trackId, "", done); });
    wait([&](auto done) { store->setTrackMuted(trackId, true, done); });
    wait([&](auto done) { store->setTrackFixtures(trackId, {"f9", "f9"}, done); });
    EXPECT_EQ(store->timeline().tracks[0].name, "");
    EXPECT_TRUE(store->timeline().tracks[0].isMuted);
    EXPECT_EQ(store->timeline().tracks[0].fixtureIds, (std::vector<std::string>{"f9", "f9"}));

    const TimelineClip clip(QUuid::createUuid(), "prog", 1000, 2000, 0, 0, "#4A90D9");
    wait([&](auto done) { store->addClip(trackId, clip, done); });
    // Values out of range are raised to the nearest allowed one: start -5 to 0, duration 0 to 1
    // ms, and both fades to 0.
    wait([&](auto done) { store->updateClip(clip.id, {-5, 0, -1, -2}, false, done); });
    TimelineClip updated = store->timeline().tracks[0].clips.at(0);
    EXPECT_EQ(updated.startMs, 0);
    EXPECT_EQ(updated.durationMs, 1);
    EXPECT_EQ(updated.fadeInMs, 0);
    EXPECT_EQ(updated.fadeOutMs, 0);
    // Fades left empty are not changed. The clip now ends at 70000 + 5000 = 75000 ms, past the
    // default 60000, so the show is lengthened to fit.
    wait([&](auto done) { store->updateClip(clip.id, {70000, 5000, std::nullopt, std::nullopt}, false, done); });
    EXPECT_EQ(store->timeline().durationMs, 75000);
    // Another connection may see a burst of writes as one change: compare the documents.
    ASSERT_TRUE(waitUntil([&] { return watch.last().timeline == store->timeline(); }));

    // Unknown tracks write nothing; unknown clips still write (a new updatedAt).
    const double written = watch.last().updatedAt;
    wallClock += 1;
    wait([&](auto done) { store->renameTrack(QUuid::createUuid(), "x", done); });
    wait([&](auto done) { store->addClip(QUuid::createUuid(), clip, done); });
    other->pollNow();
    QCoreApplication::processEvents();
    EXPECT_EQ(watch.last().updatedAt, written);
    wait([&](auto done) { store->updateClip(QUuid::createUuid(), {1, 1, 1, 1}, false, done); });
    ASSERT_TRUE(waitUntil([&] { return watch.last().updatedAt == wallClock; }));

    store->setSelectedClipId(clip.id);
    store->setSelectedTrackId(trackId);
    wait([&](auto done) { store->removeClip(clip.id, done); });
    EXPECT_FALSE(store->selectedClipId());
    EXPECT_TRUE(store->timeline().tracks[0].clips.empty());
    wait([&](auto done) { store->removeTrack(trackId, done); });
    // Removing a track leaves its id selected, unlike removing a clip, so code that uses
    // selectedTrackId must cope with an id the timeline lacks.
    EXPECT_EQ(store->selectedTrackId(), trackId);
    EXPECT_EQ(store->timeline().tracks.size(), 2u);
    // The show does not shrink again when the clip that lengthened it is gone.
    EXPECT_EQ(store->timeline().durationMs, 75000);
}

}  // namespace
}  // namespace velumbra
