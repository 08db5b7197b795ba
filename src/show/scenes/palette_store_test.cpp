/*
 * Exercises PaletteStore against a document database, with a scheduler moved by hand and a clock
 * the test sets, so debounce times are exact while database deliveries are awaited through
 * waitUntil. A typical test attaches the store to a show, then opens a second listener on the same
 * document and counts the snapshots it gets as writes. Edits go in through the store, and the
 * checks compare the palettes it shows, the document as stored and the last error. Failures come
 * from errors injected into listens or transactions, and the closing test lets two stores share
 * one database file.
 */
#include "show/scenes/palette_store.h"

#include "log_capture.h"
#include "platform/document_database_embedded.h"
#include "platform/document_database_in_memory.h"
#include "show/scenes/current_show_source.h"
#include "test_environment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::waitUntil;

// State listeners are dropped, so a change of `user` reaches the store only when it asks for
// currentUser(). Token requests fail at once, and an anonymous sign-in never calls back, so code
// waiting for one would wait forever.
class FakeAuthClient : public AuthClient {
public:
    std::optional<AuthUser> currentUser() const override { return user; }
    int addStateListener(AuthStateListener) override { return 0; }
    void removeStateListener(int) override {}
    void getIdToken(bool, std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> done) override {
        done(std::nullopt, AuthClientError{AuthClientErrorCode::notSignedIn, "no"});
    }
    void signInAnonymously(std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)>) override {}
    std::optional<AuthClientError> signOut() override { return std::nullopt; }

    // Public so that a test can sign out in mid-run by resetting it; the next write then carries
    // no user.
    std::optional<AuthUser> user = AuthUser{"user-1", false};
};

// Both dates are 5, far from the fixture's clock, so a check on updatedAt can tell the store's
// stamp from the caller's value.
Palette colorPalette(std::string id, RGBColor color) {
    Palette p;
    p.id = std::move(id);
    // Copied from p.id because `id` has already been moved from.
    p.name = p.id;
    p.color = color;
    p.createdAt = 5;
    p.updatedAt = 5;
    return p;
}

// Keeps the list order, which the tests compare as well as the membership.
std::vector<std::string> ids(const std::vector<Palette>& palettes) {
    std::vector<std::string> out;
    for (const auto& p : palettes)
        out.push_back(p.id);
    return out;
}

// Counts the writes that reach a show's palette document, as another reader would see them.
struct DocumentWatch {
    // The first entry is the document's state when listening began, not a write; later entries
    // count as writes.
    std::vector<DocumentSnapshot> snapshots;
    ListenerRegistration registration;

    // Returns only once the opening snapshot is in, which gives writes() its baseline. EXPECT_TRUE
    // is used because googletest's fatal assertions cannot stand in a constructor.
    DocumentWatch(DocumentDatabase& db, const std::string& showId) {
        registration = db.addDocumentListener(PaletteStore::documentPath(showId),
                                              [this](const DocumentSnapshot* s, const DocumentDatabaseError*) {
                                                  // The snapshot is null when an error is delivered;
                                                  // skipping it keeps errors out of the write count.
                                                  if (s)
                                                      snapshots.push_back(*s);
                                              });
        EXPECT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    }
    // The callback captures `this`, so the listener has to go before the members it fills are
    // destroyed.
    ~DocumentWatch() { registration.remove(); }
    // Leaves out the opening snapshot: four snapshots mean three writes. With none at all the
    // unsigned subtraction would wrap, which the constructor's wait is there to prevent.
    std::size_t writes() const { return snapshots.size() - 1; }
    // Has to decode with the same date form that put() encodes with, or the dates would not match.
    PaletteDocument last() const {
        return PaletteJson::decodeDocument(snapshots.back().data, DateForm::documentTimestamp);
    }
};

class PaletteStoreTest : public ::testing::Test {
protected:
    // The store shares the fixture's user, scheduler and clock. The clock lambda reads `wallClock`
    // at each call, so a test can move time on after the store is built; it also means the store
    // must not outlive the fixture.
    std::unique_ptr<PaletteStore> makeStore(std::shared_ptr<DocumentDatabase> database) {
        PaletteStore::Dependencies deps;
        deps.database = std::move(database);
        deps.auth = auth;
        deps.scheduler = scheduler;
        deps.wallClock = [this] { return wallClock; };
        return std::make_unique<PaletteStore>(deps);
    }

    // Attaches to the show and waits for its first snapshot.
    void attach(PaletteStore& store, CurrentShowSource& source, const std::string& showId) {
        // Published first because observeCurrentShow attaches at once to whatever show the source
        // holds at that moment.
        source.publish(showId);
        store.observeCurrentShow(&source);
        // The store's listener was registered first, so it has had its first snapshot too.
        DocumentWatch settled(*db, showId);
    }

    // Writes straight to the database, past the store, as another device would, and returns once
    // the write has completed.
    void put(DocumentDatabase& database, const std::string& showId, const PaletteDocument& document) {
        bool done = false;
        database.setData(PaletteStore::documentPath(showId), PaletteJson::encode(document, DateForm::documentTimestamp),
                         [&](const auto& error) {
                             EXPECT_FALSE(error);
                             done = true;
                         });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // Hands the operation a completion callback and waits until it has run. It suits refused and
    // empty edits too, since those also call `done`; an edit that never did would fail here. The
    // callback takes no argument, while others in these tests take the error text: Done accepts
    // either.
    static void wait(const std::function<void(PaletteStore::Done)>& operation) {
        bool done = false;
        operation([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    std::shared_ptr<InMemoryDocumentDatabase> db = std::make_shared<InMemoryDocumentDatabase>();
    std::shared_ptr<FakeAuthClient> auth = std::make_shared<FakeAuthClient>();
    // Time moves only through advance(), so a debounced write starts exactly when a test says so.
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    // The quarter second is exact in binary, so equality checks after a round trip through the
    // document hold, and a date cut to whole seconds would fail them.
    double wallClock = 800'000'000.25;
    CurrentShowSource source;
    const std::vector<Palette> builtIns = Palette::builtInColorPalettes();
};

// The store never observes a source here, so it stays without a show throughout.
TEST_F(PaletteStoreTest, WithoutAShowTheBuiltInsShowAndWritesAreRefused) {
    auto store = makeStore(db);
    EXPECT_EQ(store->collection().palettes, builtIns);

    wait([&](auto done) { store->upsert(colorPalette("mine", {1, 2, 3}), done); });
    EXPECT_EQ(store->collection().palettes, builtIns);
    EXPECT_EQ(store->lastError(), "No active show \u2014 palettes won't sync");

    store->clearLastError();
    store->upsertDebounced(colorPalette("mine", {1, 2, 3}));
    EXPECT_EQ(store->lastError(), PaletteStore::noShowMessage);
    // A refused debounced edit must not leave a timer behind that would later try to write it.
    EXPECT_EQ(scheduler->pendingCount(), 0u);

    // Finding nothing to change stops before the show is consulted.
    store->clearLastError();
    wait([&](auto done) { store->rename("missing", "x", done); });
    wait([&](auto done) { store->deletePalette("builtin-color-red", done); });
    EXPECT_FALSE(store->lastError());
    // Renaming a built-in is a real change, so unlike the two calls above it gets as far as the
    // check for a show and is refused, leaving the name as it was.
    wait([&](auto done) { store->rename("builtin-color-red", "Crimson", done); });
    EXPECT_EQ(store->lastError(), PaletteStore::noShowMessage);
    EXPECT_EQ(store->collection().palettes, builtIns);
}

TEST_F(PaletteStoreTest, UpsertRenameAndDeleteWriteTheWholeCollection) {
    auto store = makeStore(db);
    attach(*store, source, "show-1");
    EXPECT_EQ(store->collection().palettes, builtIns);
    DocumentWatch watch(*db, "show-1");

    wait([&](auto done) { store->upsert(colorPalette("mine", {1, 2, 3}), done); });
    // Read with no further wait, so the test relies on the watch having its snapshot by the time
    // the write's `done` runs.
    ASSERT_EQ(watch.writes(), 1u);
    PaletteDocument stored = watch.last();
    // The show had no document, so the first write stores the 17 built-ins along with the new
    // palette: 17 + 1 = 18.
    ASSERT_EQ(stored.collection.palettes.size(), 18u);
    EXPECT_EQ(stored.collection.palettes.back().id, "mine");
    EXPECT_EQ(stored.collection.palettes.back().updatedAt, wallClock);   // the caller's date is replaced
    EXPECT_EQ(stored.updatedBy, "user-1");
    EXPECT_EQ(stored.updatedAt, wallClock);
    EXPECT_EQ(store->collection(), stored.collection);

    // Replacing keeps the position; renaming a built-in is allowed.
    wallClock += 10;
    wait([&](auto done) { store->upsert(colorPalette("builtin-color-gold", {9, 9, 9}), done); });
    wait([&](auto done) { store->rename("builtin-color-red", "", done); });
    EXPECT_EQ(store->collection().palettes[4].color, (RGBColor{9, 9, 9}));
    // The replacement is taken whole, flag included, so a built-in overwritten by an ordinary
    // palette stops being one.
    EXPECT_FALSE(store->collection().palettes[4].isBuiltIn);
    EXPECT_EQ(store->collection().palettes[0].name, "");
    EXPECT_EQ(store->collection().palettes[0].updatedAt, wallClock);
    // One write from the first upsert plus one each for the replacement and the rename.
    EXPECT_EQ(watch.writes(), 3u);

    // Built-ins cannot be deleted; unknown ids write nothing; other palettes go.
    wait([&](auto done) { store->deletePalette("builtin-color-red", done); });
    wait([&](auto done) { store->deletePalette("missing", done); });
    wait([&](auto done) { store->rename("missing", "x", done); });
    EXPECT_EQ(watch.writes(), 3u);
    wait([&](auto done) { store->deletePalette("mine", done); });
    EXPECT_EQ(watch.writes(), 4u);
    EXPECT_EQ(watch.last().collection.palettes.size(), 17u);
    EXPECT_FALSE(store->collection().palette("mine"));

    // Signed out, the document carries no user.
    auth->user.reset();
    wait([&](auto done) { store->upsert(colorPalette("anon", {1, 1, 1}), done); });
    EXPECT_FALSE(watch.last().updatedBy);
    EXPECT_FALSE(store->lastError());
}

TEST_F(PaletteStoreTest, ThreeDebouncedCallsWriteOnceWithTheThirdState) {
    auto store = makeStore(db);
    attach(*store, source, "show-1");
    DocumentWatch watch(*db, "show-1");

    // The calls fall at 0, 0.1 and 0.2 s and the loop ends at 0.3 s. Each call restarts the delay,
    // so the write is due at 0.2 + 0.3 = 0.5 s; a timer left running from the first call would
    // already fire at 0.3 s.
    for (std::uint8_t level : {10, 20, 30}) {
        store->upsertDebounced(colorPalette("drag", {level, 0, 0}));
        EXPECT_EQ(store->collection().palette("drag")->color, (RGBColor{level, 0, 0}));   // shown at once
        scheduler->advance(0.1);
    }
    // Brings the time to 0.49 s, just short of the 0.5 s at which the write is due.
    scheduler->advance(0.19);
    // The condition is never true, so this processes events for the full 50 ms and gives an
    // unwanted write time to show up before the count is checked.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(watch.writes(), 0u);

    scheduler->advance(0.02);   // past 0.3 s after the third call
    ASSERT_TRUE(waitUntil([&] { return watch.writes() == 1; }));
    EXPECT_EQ(watch.last().collection.palette("drag")->color, (RGBColor{30, 0, 0}));
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(watch.writes(), 1u);
    EXPECT_EQ(store->collection(), watch.last().collection);

    // An immediate write takes the pending debounced change with it.
    store->upsertDebounced(colorPalette("drag", {40, 0, 0}));
    wait([&](auto done) { store->upsert(colorPalette("other", {1, 1, 1}), done); });
    EXPECT_EQ(watch.writes(), 2u);
    EXPECT_EQ(watch.last().collection.palette("drag")->color, (RGBColor{40, 0, 0}));
    // The immediate write has taken the pending change, so its timer must be gone too, or the same
    // change would be written again.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(PaletteStoreTest, AFailedWriteRollsBackOnlyWithoutANewerChange) {
    auto store = makeStore(db);
    attach(*store, source, "show-1");
    testing::LogCapture log;
    // Only transactions fail, which is how the store saves; its listener keeps working.
    db->injectError(DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "offline"),
                    EmbeddedDocumentDatabase::transactions);

    // No newer change: back to the list before the write.
    wait([&](auto done) { store->upsert(colorPalette("lost", {1, 2, 3}), done); });
    EXPECT_EQ(store->collection().palettes, builtIns);
    EXPECT_EQ(store->lastError(), "Failed to save palettes: offline");
    EXPECT_EQ(log.count("com.velumbra.PaletteStore", "Save failed: offline"), 1);

    // A newer change made while the write was in flight stays, and so does the failed one.
    store->clearLastError();
    // The error was cleared just before, so the wait below sees this write's failure and not the
    // earlier one.
    store->upsertDebounced(colorPalette("first", {1, 0, 0}));
    scheduler->advance(0.3);   // the write starts
    // The write has started but its failure has not been delivered yet, which makes this the newer
    // change that prevents a rollback.
    store->upsertDebounced(colorPalette("second", {2, 0, 0}));
    ASSERT_TRUE(waitUntil([&] { return store->lastError().has_value(); }));
    EXPECT_EQ(ids(store->collection().palettes).back(), "second");
    EXPECT_TRUE(store->collection().palette("first"));

    // ...and the failed change rides along with the next write.
    db->injectError(std::nullopt, EmbeddedDocumentDatabase::transactions);
    DocumentWatch watch(*db, "show-1");
    // "second" was scheduled when its edit was made and no time has passed since, so 0.31 s runs
    // its timer. That single write carries both changes.
    scheduler->advance(0.31);
    ASSERT_TRUE(waitUntil([&] { return watch.writes() == 1; }));
    const auto written = ids(watch.last().collection.palettes);
    // The failed change goes ahead of the newer one, so the palettes are appended in the order
    // they were edited.
    EXPECT_EQ(std::vector<std::string>(written.end() - 2, written.end()), (std::vector<std::string>{"first", "second"}));
}

// The newer change is already being written when the older write fails: the failed change is
// written again on its own, so the stored palettes catch up with the shown ones without an edit.
TEST_F(PaletteStoreTest, AFailedWriteOvertakenByAWriteInFlightIsRetried) {
    auto store = makeStore(db);
    attach(*store, source, "show-1");
    DocumentWatch watch(*db, "show-1");
    bool firstDone = false;
    bool secondDone = false;
    db->injectError(DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "offline"),
                    EmbeddedDocumentDatabase::transactions);
    store->upsert(colorPalette("first", {1, 0, 0}), [&] { firstDone = true; });
    // Lifted before either write has completed, so the test relies on a transaction's outcome
    // being settled when it starts: the first fails and the second succeeds.
    db->injectError(std::nullopt, EmbeddedDocumentDatabase::transactions);
    store->upsert(colorPalette("second", {2, 0, 0}), [&] { secondDone = true; });
    ASSERT_TRUE(waitUntil([&] { return firstDone && secondDone && watch.writes() == 1; }));
    EXPECT_EQ(store->lastError(), "Failed to save palettes: offline");
    EXPECT_TRUE(store->collection().palette("first"));
    // The store shows "first" while the document lacks it; this gap is what the retry has to
    // close.
    EXPECT_FALSE(watch.last().collection.palette("first"));
    // The one task is the retry, scheduled by the store itself, as both edits were immediate and
    // left no debounce timer.
    EXPECT_EQ(scheduler->pendingCount(), 1u);

    scheduler->advance(PaletteStore::debounceSeconds);
    ASSERT_TRUE(waitUntil([&] { return watch.writes() == 2; }));
    const auto written = ids(watch.last().collection.palettes);
    // Reversed against the order of editing, because the retry appends "first" to a stored list
    // that already ends with "second".
    EXPECT_EQ(std::vector<std::string>(written.end() - 2, written.end()), (std::vector<std::string>{"second", "first"}));
    // The shown order has to end up as the stored one, which may take until the retry's result
    // reaches the store, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return ids(store->collection().palettes) == written; }));
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(PaletteStoreTest, RemoteChangesFollowTheDocument) {
    auto store = makeStore(db);
    attach(*store, source, "show-1");

    put(*db, "show-1", PaletteDocument{PaletteCollection{{colorPalette("remote", {5, 5, 5})}}, 1, "someone"});
    ASSERT_TRUE(waitUntil([&] { return store->collection().palettes.size() == 1; }));
    EXPECT_EQ(store->collection().palettes[0].id, "remote");   // no built-ins added

    // One unreadable palette leaves the collection as it was.
    Json broken = PaletteJson::encode(PaletteDocument{PaletteCollection{{colorPalette("x", {})}}, 2, std::nullopt},
                                      DateForm::documentTimestamp);
    // Without this field the palette cannot be decoded, and that fails the whole document instead
    // of dropping one entry.
    broken["collection"]["palettes"][0].erase("isBuiltIn");
    bool written = false;
    db->setData(PaletteStore::documentPath("show-1"), broken, [&](const auto&) { written = true; });
    ASSERT_TRUE(waitUntil([&] { return written; }));
    ASSERT_TRUE(store->lastError());
    EXPECT_TRUE(store->lastError()->starts_with("Failed to decode palettes: ")) << *store->lastError();
    EXPECT_EQ(store->collection().palettes[0].id, "remote");

    // Nor is an unreadable document written over.
    wait([&](auto done) { store->upsert(colorPalette("mine", {1, 1, 1}), done); });
    EXPECT_TRUE(store->lastError()->starts_with("Failed to save palettes: ")) << *store->lastError();
    EXPECT_FALSE(store->collection().palette("mine"));

    // A deleted document falls back to the built-ins.
    written = false;
    // Deletion also replaces the last readable list: "remote" must go, not linger as the last good
    // state.
    db->deleteDocument(PaletteStore::documentPath("show-1"), [&](const auto&) { written = true; });
    ASSERT_TRUE(waitUntil([&] { return written; }));
    EXPECT_EQ(store->collection().palettes, builtIns);
}

TEST_F(PaletteStoreTest, ListenerErrorsAreReported) {
    auto store = makeStore(db);
    db->injectError(DocumentDatabaseError::make(DocumentDatabaseErrorCode::permissionDenied, "denied"),
                    EmbeddedDocumentDatabase::listens);
    source.publish("show-1");
    store->observeCurrentShow(&source);
    ASSERT_TRUE(waitUntil([&] { return store->lastError().has_value(); }));
    EXPECT_EQ(store->lastError(), "Failed to load palettes: denied");
    EXPECT_EQ(store->collection().palettes, builtIns);

    // The next delivery ends the failure: the panel shows no stale error.
    db->injectError(std::nullopt);
    put(*db, "show-2", PaletteDocument{PaletteCollection{{colorPalette("stored", {7, 7, 7})}}, 1, std::nullopt});
    // The store already follows the source, so publishing another id is enough to make it attach
    // and listen anew.
    source.publish("show-2");
    ASSERT_TRUE(waitUntil([&] { return store->collection().palette("stored") != nullptr; }));
    EXPECT_EQ(store->lastError(), std::nullopt);
}

// Palettes not read yet are not edited: the edit is refused as still loading and nothing is
// written; once they are read the refusal goes and an edit keeps what was stored.
TEST_F(PaletteStoreTest, AnEditBeforeTheFirstSnapshotIsRefusedAsStillLoading) {
    put(*db, "show-1", PaletteDocument{PaletteCollection{{colorPalette("stored", {7, 7, 7})}}, 1, std::nullopt});
    auto store = makeStore(db);
    source.publish("show-1");
    store->observeCurrentShow(&source);
    // No events have been processed since attaching, so the first snapshot cannot have been
    // delivered yet. A wait placed before the edits below would defeat the test.
    ASSERT_TRUE(store->isLoading());
    std::optional<std::string> refused;
    store->upsert(colorPalette("new", {1, 1, 1}), [&](std::optional<std::string> error) { refused = error; });
    // Checked without waiting: a refused edit runs `done` inside the call.
    EXPECT_EQ(refused, PaletteStore::notLoadedMessage);
    store->upsertDebounced(colorPalette("dragged", {2, 2, 2}));
    // "stored" is in the document but not yet in the shown list. The edit has to be refused as
    // loading, not quietly finished as an unknown id, which is what happens when there is no show.
    store->deletePalette("stored", [&](std::optional<std::string> error) { refused = error; });
    EXPECT_EQ(refused, PaletteStore::notLoadedMessage);
    EXPECT_EQ(store->lastError(), PaletteStore::notLoadedMessage);
    EXPECT_EQ(scheduler->pendingCount(), 0u) << "a debounced edit waits to be written";
    DocumentWatch watch(*db, "show-1");
    ASSERT_TRUE(waitUntil([&] { return store->hasLoaded(); }));
    // Reading the palettes removes the refusal text without a call to clearLastError().
    EXPECT_EQ(store->lastError(), std::nullopt);
    EXPECT_EQ(watch.writes(), 0u);
    wait([&](auto done) { store->upsert(colorPalette("new", {1, 1, 1}), done); });
    ASSERT_TRUE(waitUntil([&] { return watch.writes() == 1; }));
    // The stored list is kept and added to; the built-ins shown while loading do not leak into it.
    EXPECT_EQ(ids(watch.last().collection.palettes), (std::vector<std::string>{"stored", "new"}));
}

TEST_F(PaletteStoreTest, ShowSwitchWritesThePendingEditToItsOwnShowAndARenameChangesNothing) {
    auto store = makeStore(db);
    attach(*store, source, "show-a");
    DocumentWatch watchA(*db, "show-a");
    DocumentWatch watchB(*db, "show-b");

    // A republished show (renamed) keeps the list and the pending write.
    store->upsertDebounced(colorPalette("dragged", {50, 0, 0}));
    // Same id, so the store must not attach again, which would reset the list and flush the
    // pending edit early.
    source.publish("show-a");
    EXPECT_TRUE(store->collection().palette("dragged"));
    EXPECT_EQ(scheduler->pendingCount(), 1u);

    // Switching shows writes it to show A at once; show B starts from the built-ins.
    source.publish("show-b");
    EXPECT_EQ(store->currentShowId(), "show-b");
    EXPECT_EQ(store->collection().palettes, builtIns);
    ASSERT_TRUE(waitUntil([&] { return watchA.writes() == 1; }));
    EXPECT_TRUE(watchA.last().collection.palette("dragged"));
    // Well past the 0.3 s delay, so a timer left over from show A would fire now and write its
    // edit into show B.
    scheduler->advance(1);
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(watchB.writes(), 0u);
    EXPECT_EQ(store->collection().palettes, builtIns);   // show A's deliveries are not shown

    // Show A's later changes do not reach the store either.
    put(*db, "show-a", PaletteDocument{PaletteCollection{{colorPalette("a-only", {})}}, 3, std::nullopt});
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(store->collection().palettes, builtIns);

    source.publish(std::nullopt);
    EXPECT_FALSE(store->currentShowId());
}

// Checks that saving merges by palette: if each store wrote its whole list as it knew it, the
// later write would drop the other's palette.
TEST(PaletteStoreSharedFile, TwoStoresEditingDifferentPalettesAtOnceKeepBoth) {
    // Declared first so that it is destroyed last, after the stores and databases using the file
    // inside it.
    QTemporaryDir dir;
    auto open = [&] {
        EmbeddedDocumentDatabaseOptions options;
        options.filePath = dir.filePath("CloudDocuments.sqlite");
        // Each database object learns of the other's writes by polling the file, so a short
        // interval keeps the test quick.
        options.pollIntervalMs = 20;
        return std::make_shared<EmbeddedDocumentDatabase>(options);
    };
    auto dbA = open();
    auto dbB = open();
    // Shared and never advanced: both edits are immediate and need no timer.
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    auto auth = std::make_shared<FakeAuthClient>();
    auto make = [&](std::shared_ptr<DocumentDatabase> db) {
        return std::make_unique<PaletteStore>(PaletteStore::Dependencies{db, auth, scheduler, [] { return 10.0; }});
    };
    auto a = make(dbA);
    auto b = make(dbB);
    CurrentShowSource sourceA, sourceB;
    sourceA.publish("show");
    sourceB.publish("show");
    a->observeCurrentShow(&sourceA);
    b->observeCurrentShow(&sourceB);
    // Both have to be loaded first, or an edit would be refused instead of racing the other.
    ASSERT_TRUE(waitUntil([&] { return a->hasLoaded() && b->hasLoaded(); }, std::chrono::seconds(10)));

    int finished = 0;
    a->upsert(colorPalette("from-a", {1, 0, 0}), [&] { ++finished; });
    // Issued without waiting for the first, so neither store has been shown the other's palette
    // when it edits.
    b->upsert(colorPalette("from-b", {0, 1, 0}), [&] { ++finished; });
    ASSERT_TRUE(waitUntil([&] { return finished == 2; }, std::chrono::seconds(10)));
    EXPECT_FALSE(a->lastError());
    EXPECT_FALSE(b->lastError());

    auto holdsBoth = [](const PaletteStore& store) {
        return store.collection().palette("from-a") && store.collection().palette("from-b");
    };
    ASSERT_TRUE(waitUntil([&] { return holdsBoth(*a) && holdsBoth(*b); }, std::chrono::seconds(10)));
    // 17 built-ins plus the two new palettes. Both stores began from an absent document, yet the
    // built-ins are stored once, not once per store.
    EXPECT_EQ(a->collection().palettes.size(), 19u);
    // Also compares the order, which has to follow the stored document and not the order in which
    // each store saw the edits.
    EXPECT_EQ(a->collection(), b->collection());
}

}  // namespace
}  // namespace velumbra
