/*
 * Drives the MIDI mapping store against an embedded document database on a temporary SQLite file,
 * so its edits, reports and failures take their real asynchronous path. The fixture's helpers put
 * documents straight into the database, publish a show for the store to follow, and read back what
 * the store wrote. A test normally stores a document first, then follows the show and waits for it
 * to load, since edits are refused until then. Failures are injected into the database both share,
 * and checks made without waiting pin down what must happen within the call itself.
 */
#include "inputs/midi_mapping_store.h"

#include "log_capture.h"
#include "platform/document_database_embedded.h"
#include "show/scenes/current_show_source.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <numeric>

#include <gtest/gtest.h>

namespace velumbra {
namespace midi_mapping_store_test {

using testing::waitUntil;
using Key = MIDITrigger::TriggerKey;
using Kind = MIDIMappingAction::Kind;

// Supplies a signed-in user whose id, "user-1", is what the edit test expects in the written
// document's updatedBy. The other calls are inert answers that satisfy the interface.
class FakeAuth : public AuthClient {
public:
    std::optional<AuthUser> currentUser() const override { return AuthUser{"user-1", false}; }
    int addStateListener(AuthStateListener) override { return 0; }
    void removeStateListener(int) override {}
    void getIdToken(bool, std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> done) override {
        done(std::nullopt, std::nullopt);
    }
    // Drops its callback without calling it, so code that waits for a sign-in to finish would wait
    // forever with this fake.
    void signInAnonymously(std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)>) override {}
    std::optional<AuthClientError> signOut() override { return std::nullopt; }
};

// The embedded store on a real SQLite file, whose writes a test can make fail.
class FileDatabase : public EmbeddedDocumentDatabase {
public:
    explicit FileDatabase(const QString& path) : EmbeddedDocumentDatabase(EmbeddedDocumentDatabaseOptions{path, {}, 50}) {}
    // The injected error covers each write until failWrites(false) clears it. Its text "offline"
    // is what the store appends to its own prefix, giving "Failed to save mappings: offline".
    void failWrites(bool fail) {
        setInjectedError(fail ? std::optional(DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "offline"))
                              : std::nullopt,
                         writes);
    }
    // Hits a listener that is already attached as well as later attempts: the lifecycle test
    // attaches first, calls this, and then waits to hear "ended".
    void refuseListens(bool refuse) {
        setInjectedError(refuse ? std::optional(DocumentDatabaseError::make(DocumentDatabaseErrorCode::permissionDenied, "refused"))
                                : std::nullopt,
                         listens);
    }
};

// Each call draws a new id, so two mappings on the same trigger remain distinct. The timestamp of
// 100 seconds differs from the store's test clock at 5000, which makes a restamp by upsert
// visible.
MIDIMapping mapping(std::string model, Key key, std::optional<std::int64_t> bank, MIDIMappingAction action,
                    std::optional<std::string> label = std::nullopt) {
    return MIDIMapping{QUuid::createUuid(), MIDITrigger{std::move(model), key, bank}, std::move(action),
                       std::move(label), Timestamp{100, 0}};
}

// Compares lists by identity and order alone. Whole mappings would not match after an upsert,
// because it changes updatedAt.
std::vector<QUuid> ids(const std::vector<MIDIMapping>& list) {
    std::vector<QUuid> out;
    for (const auto& m : list)
        out.push_back(m.id);
    return out;
}

class MIDIMappingStoreTest : public ::testing::Test {
protected:
    // Builds the store without a show, so a test can check the state before any is followed. Its
    // clock is fixed at 5000 seconds, which lets tests compare updatedAt exactly.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = std::make_shared<FileDatabase>(dir.filePath(QStringLiteral("documents.sqlite")));
        MIDIMappingStore::Dependencies deps;
        deps.database = db;
        deps.auth = std::make_shared<FakeAuth>();
        deps.wallClock = [] { return Timestamp{5000, 0}; };
        store_ = std::make_unique<MIDIMappingStore>(deps);
    }

    // Goes to the database directly and takes raw JSON, so a test can play another device or store
    // a document that does not decode.
    void write(const std::string& showId, const Json& data) {
        bool done = false;
        db->setData(MIDIMappingStore::documentPath(showId), data, [&](auto&) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    void storeDocument(const std::string& showId, const std::vector<MIDIMapping>& list) {
        write(showId, encodeMIDIMappingsDocument(MIDIMappingsDocument{list, Timestamp{1, 0}, std::nullopt}));
    }
    std::optional<MIDIMappingsDocument> stored(const std::string& showId) {
        std::optional<DocumentSnapshot> snapshot;
        db->getDocument(MIDIMappingStore::documentPath(showId), [&](DocumentResult<DocumentSnapshot> r) {
            // A failed read still fills the optional, with a default snapshot, so the wait below
            // ends on any answer and not only on success.
            snapshot = r.ok() ? r.value() : DocumentSnapshot{};
        });
        EXPECT_TRUE(waitUntil([&] { return snapshot.has_value(); }));
        if (!snapshot || !snapshot->exists)
            return std::nullopt;
        return decodeMIDIMappingsDocument(snapshot->data);
    }
    // On the first call the store observes nothing yet, so the show is published first and
    // observing attaches to it at once. On later calls publishing alone moves the store.
    void follow(const std::string& showId) {
        source.publish(showId);
        if (!store_->currentShowId())
            store_->observeCurrentShow(&source);
        ASSERT_TRUE(waitUntil([&] { return store_->hasLoaded(); }));
    }
    // Returns once the write has been answered, whether it was saved or failed, because done runs
    // in both cases. The caller checks lastError() for the outcome.
    void edit(const std::function<void(MIDIMappingStore::Done)>& operation) {
        bool done = false;
        operation([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // Members are destroyed in reverse order, so the store goes first, then the source it observes
    // and the database, and the directory holding the SQLite file goes last.
    QTemporaryDir dir;
    std::shared_ptr<FileDatabase> db;
    CurrentShowSource source;
    std::unique_ptr<MIDIMappingStore> store_;
};

// The mappings listener lives the show's listener lifecycle: it joins when it attaches, says
// what it hears, and once ended is attached again by the lifecycle and hears what it missed.
TEST_F(MIDIMappingStoreTest, AnEndedListenerIsAttachedAgainByTheShowsLifecycle) {
    // Records the calls in order and keeps the reattach function without running it, so the test
    // decides when the listener comes back.
    struct Lifecycle final : ListenerLifecycle {
        void joinListener(const std::string& operation, std::function<void()> again) override {
            reattach = std::move(again);
            heard.push_back("joined " + operation);
        }
        void leaveListener(const std::string&) override { heard.push_back("left"); }
        void listenerEnded(const std::string&, const DocumentDatabaseError&) override { heard.push_back("ended"); }
        void listenerDelivered(const std::string&) override { heard.push_back("delivered"); }
        std::function<void()> reattach;
        std::vector<std::string> heard;
    };
    auto lifecycle = std::make_shared<Lifecycle>();
    // Set before the show is followed, so that the very first attach is reported as a join.
    store_->setListenerLifecycle(lifecycle);
    // No document exists for S1, yet follow() waits for hasLoaded(): a missing document counts as
    // read, with an empty list.
    follow("S1");
    ASSERT_GE(lifecycle->heard.size(), 2u);
    EXPECT_EQ(lifecycle->heard[0], "joined MIDI mapping listener");
    EXPECT_EQ(lifecycle->heard[1], "delivered");

    db->refuseListens(true);
    ASSERT_TRUE(waitUntil([&] { return lifecycle->heard.back() == "ended"; }));
    db->refuseListens(false);
    const auto missed = mapping("akai-mpd218", Key::note(9, 36), std::nullopt, MIDIMappingAction::simple(Kind::goNextCue));
    // Written while no listener is attached, so the single mapping awaited below can only arrive
    // through the reattached listener.
    storeDocument("S1", {missed});
    ASSERT_TRUE(lifecycle->reattach);
    lifecycle->reattach();
    ASSERT_TRUE(waitUntil([&] { return store_->mappings().size() == 1; }));
    EXPECT_EQ(lifecycle->heard.back(), "delivered");
    // Leaving happens inside publish(), which is why the next line checks it without waiting.
    source.publish(std::nullopt);
    EXPECT_EQ(lifecycle->heard.back(), "left");
}

// Covers the lookup order by overlapping triggers: Akai note 36 is bound once for bank 1 and once
// without a bank, while note 40 exists only for the generic model in bank 0.
TEST_F(MIDIMappingStoreTest, ResolvesEventsThroughTheShowsDocument) {
    const auto akaiBank1 = mapping("akai-mpd218", Key::note(9, 36), 1, MIDIMappingAction::simple(Kind::goNextCue));
    const auto akaiAnyBank = mapping("akai-mpd218", Key::note(9, 36), std::nullopt, MIDIMappingAction::simple(Kind::toggleBlackout));
    const auto genericBank0 = mapping("generic", Key::note(0, 40), 0, MIDIMappingAction::simple(Kind::scenePause));
    const auto knob = mapping("akai-mpd218", Key::controlChange(0, 3), std::nullopt, MIDIMappingAction::globalIntensity());
    const auto programBank2 = mapping("generic", Key::programChange(0, 5), 2, MIDIMappingAction::simple(Kind::sceneResume));
    storeDocument("show-1", {akaiBank1, akaiAnyBank, genericBank0, knob, programBank2});
    follow("show-1");
    ASSERT_EQ(store_->mappings().size(), 5u);

    struct Case {
        MIDIEvent event;
        MIDIDeviceModel model;
        std::optional<std::int64_t> bank;
        std::optional<QUuid> expected;
    };
    const auto akai = MIDIDeviceModel::akaiMPD218;
    const auto generic = MIDIDeviceModel::generic;
    // Notes ignore the channel and on versus off: note 36 on channel 3 in bank 1 finds the binding
    // made on channel 9. Bank 0 has no binding of its own, so it falls back to the one without a
    // bank. Another model's note binding matches only in its exact bank. Control changes ignore
    // the bank (4 still finds the knob) but need the channel and model to match, and the program
    // change needs bank 2.
    const Case cases[] = {
        {MIDIEvent::noteOn(3, 36, 90), akai, 1, akaiBank1.id},
        {MIDIEvent::noteOff(0, 36), akai, 1, akaiBank1.id},
        {MIDIEvent::noteOn(9, 36, 90), akai, 0, akaiAnyBank.id},
        {MIDIEvent::noteOn(9, 36, 90), akai, std::nullopt, akaiAnyBank.id},
        {MIDIEvent::noteOn(9, 40, 90), akai, 0, genericBank0.id},  // another model's bank binding
        {MIDIEvent::noteOn(9, 40, 90), akai, 1, std::nullopt},
        {MIDIEvent::noteOn(9, 40, 90), akai, std::nullopt, std::nullopt},
        {MIDIEvent::noteOn(9, 77, 90), akai, 0, std::nullopt},
        {MIDIEvent::controlChange(0, 3, 10), akai, 4, knob.id},
        {MIDIEvent::controlChange(1, 3, 10), akai, std::nullopt, std::nullopt},
        {MIDIEvent::controlChange(0, 3, 10), generic, std::nullopt, std::nullopt},
        {MIDIEvent::programChange(0, 5), generic, 2, programBank2.id},
        {MIDIEvent::programChange(0, 5), generic, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = store_->resolveMapping(c.event, c.model, c.bank);
        // Compares optional ids, so "nothing found" is an expected result like any other. In a
        // failure message, bank -1 stands for no bank.
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.expected)
            << c.event.description() << " bank " << (c.bank ? int(*c.bank) : -1);
    }
    EXPECT_EQ(store_->mappingForTrigger(knob.trigger), knob);
    // Unlike resolveMapping, which finds the knob even for bank 4, this lookup has no fallback:
    // the same trigger with bank 0 is a different key.
    EXPECT_FALSE(store_->mappingForTrigger(MIDITrigger{"akai-mpd218", Key::controlChange(0, 3), 0}));
}

TEST_F(MIDIMappingStoreTest, EditsWriteTheWholeList) {
    const auto a = mapping("generic", Key::note(0, 36), 0, MIDIMappingAction::simple(Kind::goNextCue));
    const auto b = mapping("generic", Key::note(0, 36), 0, MIDIMappingAction::simple(Kind::goPreviousCue));
    const auto c = mapping("generic", Key::note(0, 37), 0, MIDIMappingAction::simple(Kind::scenePause));
    // The duplicates a and b sit on either side of c, so the result shows that both are dropped
    // and not just the first match.
    storeDocument("show-1", {a, c, b});
    follow("show-1");

    // A new mapping on a used trigger replaces every mapping there, at the end.
    const auto d = mapping("generic", Key::note(0, 36), 0, MIDIMappingAction::simple(Kind::toggleBlackout), "Dark");
    // The list goes from a, c, b to c alone, then d is appended, giving c, d.
    edit([&](auto done) { store_->upsert(d, done); });
    EXPECT_EQ(ids(store_->mappings()), (std::vector{c.id, d.id}));
    EXPECT_EQ(store_->mappings().back().updatedAt, (Timestamp{5000, 0}));
    auto document = stored("show-1");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->mappings, store_->mappings());
    EXPECT_EQ(document->updatedBy, "user-1");

    // An edit of an existing id keeps its place and leaves others on the same trigger.
    auto edited = c;
    // Gives c the trigger d already uses. Because c's id is in the list, the upsert takes the
    // in-place path and d survives, where a new id would have removed it.
    edited.trigger = d.trigger;
    edit([&](auto done) { store_->upsert(edited, done); });
    EXPECT_EQ(ids(store_->mappings()), (std::vector{c.id, d.id}));

    // Both mappings now share a trigger, so this also shows that removal goes by id and leaves d
    // alone.
    edit([&](auto done) { store_->removeMapping(c.id, done); });
    EXPECT_EQ(ids(stored("show-1")->mappings), (std::vector{d.id}));
    edit([&](auto done) { store_->clearAll(done); });
    // Clearing writes an empty list and does not delete the document, so stored() still returns a
    // value here.
    EXPECT_TRUE(stored("show-1")->mappings.empty());
    EXPECT_TRUE(store_->mappings().empty());
}

// Walks through the states in order: no show, a show still loading, loaded, the same show again,
// another show. The refusals are checked without waiting because they are set during the call.
TEST_F(MIDIMappingStoreTest, RefusesEditsWithoutAShowOrBeforeTheFirstReport) {
    const auto kept = mapping("generic", Key::note(0, 36), std::nullopt, MIDIMappingAction::simple(Kind::goNextCue));
    storeDocument("show-1", {kept});
    store_->upsert(mapping("generic", Key::note(0, 1), std::nullopt, MIDIMappingAction::simple(Kind::goNextCue)));
    EXPECT_EQ(store_->lastError(), "No active show \u2014 mappings won't sync");
    EXPECT_EQ(store_->editRefusal(), store_->lastError());
    EXPECT_TRUE(store_->mappings().empty());

    source.publish("show-1");
    store_->observeCurrentShow(&source);
    // The first report does not arrive within observeCurrentShow(), so the checks up to the wait
    // see the loading state. Processing events earlier would end it.
    EXPECT_FALSE(store_->hasLoaded());
    EXPECT_EQ(store_->lastError(), std::nullopt);  // a show is followed now
    store_->upsert(mapping("generic", Key::note(0, 2), std::nullopt, MIDIMappingAction::simple(Kind::goNextCue)));
    EXPECT_EQ(store_->lastError(), MIDIMappingStore::notLoadedMessage);
    EXPECT_EQ(store_->editRefusal(), MIDIMappingStore::notLoadedMessage);
    ASSERT_TRUE(waitUntil([&] { return store_->hasLoaded(); }));
    EXPECT_EQ(store_->editRefusal(), std::nullopt);
    EXPECT_EQ(store_->mappings(), std::vector{kept});
    // Had the refused upsert been written from the still empty list, the stored document would
    // have lost this mapping.
    EXPECT_EQ(stored("show-1")->mappings, std::vector{kept});

    // The same show again keeps its list and listener; another show starts empty.
    source.publish("show-1");
    // Checked with no wait in between: attaching anew would have reset the loaded flag and emptied
    // the list.
    EXPECT_TRUE(store_->hasLoaded());
    EXPECT_EQ(store_->mappings(), std::vector{kept});
    source.publish("show-2");
    EXPECT_TRUE(store_->mappings().empty());
    EXPECT_FALSE(store_->hasLoaded());
}

TEST_F(MIDIMappingStoreTest, AFailedWriteRollsBackOnlyAnUnchangedList) {
    const auto kept = mapping("generic", Key::note(0, 36), std::nullopt, MIDIMappingAction::simple(Kind::goNextCue));
    storeDocument("show-1", {kept});
    follow("show-1");
    db->failWrites(true);
    testing::LogCapture log;

    const auto lost = mapping("generic", Key::note(0, 40), std::nullopt, MIDIMappingAction::simple(Kind::goNextCue));
    // The size is checked inside the operation, before the write can be waited for, to catch the
    // edit while it is shown but not yet answered.
    edit([&](auto done) {
        store_->upsert(lost, done);
        EXPECT_EQ(store_->mappings().size(), 2u);  // shown at once
    });
    EXPECT_EQ(store_->mappings(), std::vector{kept});
    EXPECT_EQ(store_->lastError(), "Failed to save mappings: offline");
    EXPECT_EQ(log.count("com.velumbra.MIDIMappingStore", "Save failed: offline"), 1);

    // Two edits in flight: the first failure finds the list changed and leaves it.
    const auto first = mapping("generic", Key::note(0, 41), std::nullopt, MIDIMappingAction::simple(Kind::goNextCue));
    const auto second = mapping("generic", Key::note(0, 42), std::nullopt, MIDIMappingAction::simple(Kind::goNextCue));
    int finished = 0;
    // The first edit installs kept, first and the second installs kept, first, second. When the
    // first write fails, the list is no longer the one it installed, so nothing is restored. When
    // the second fails, its list is still in place and gives way to the one before it: kept,
    // first.
    store_->upsert(first, [&] { ++finished; });
    store_->upsert(second, [&] { ++finished; });
    ASSERT_TRUE(waitUntil([&] { return finished == 2; }));
    EXPECT_EQ(ids(store_->mappings()), (std::vector{kept.id, first.id}));
    EXPECT_EQ(store_->editRefusal(), std::nullopt);  // a failed save refuses nothing

    // The failure stands until a save gets through.
    db->failWrites(false);
    // The whole list is written again, so this one successful save brings the document and the
    // shown list back together and clears the error.
    edit([&](auto done) { store_->removeMapping(first.id, done); });
    EXPECT_EQ(store_->lastError(), std::nullopt);
    EXPECT_EQ(ids(stored("show-1")->mappings), (std::vector{kept.id}));
}

TEST_F(MIDIMappingStoreTest, EchoesOfEarlierWritesNeverUndoANewerEdit) {
    const auto kept = mapping("generic", Key::note(0, 36), std::nullopt, MIDIMappingAction::simple(Kind::goNextCue));
    storeDocument("show-1", {kept});
    follow("show-1");
    std::vector<std::vector<QUuid>> seen;
    // Connected after the load, so only changes from the edits below are recorded.
    QObject::connect(store_.get(), &MIDIMappingStore::mappingsChanged, [&] { seen.push_back(ids(store_->mappings())); });

    std::vector<MIDIMapping> added;
    int finished = 0;
    // The three edits are made without waiting, so reports of the earlier writes can arrive while
    // later ones are pending.
    for (int note : {40, 41, 42}) {
        added.push_back(mapping("generic", Key::note(0, note), std::nullopt, MIDIMappingAction::simple(Kind::goNextCue)));
        store_->upsert(added.back(), [&] { ++finished; });
    }
    ASSERT_TRUE(waitUntil([&] { return finished == 3; }));
    QCoreApplication::processEvents();
    const std::vector<std::vector<QUuid>> expected{{kept.id, added[0].id},
                                                   {kept.id, added[0].id, added[1].id},
                                                   {kept.id, added[0].id, added[1].id, added[2].id}};
    // Exactly three changes are allowed, one per edit. An older echo would show up as a shorter
    // list, and a final report equal to the current list must not signal again.
    EXPECT_EQ(seen, expected);
    ASSERT_TRUE(stored("show-1"));
    EXPECT_EQ(ids(stored("show-1")->mappings), expected.back());
}

TEST_F(MIDIMappingStoreTest, AnUnreadableDocumentKeepsTheListAndIsNotOverwritten) {
    const auto kept = mapping("generic", Key::note(0, 36), std::nullopt, MIDIMappingAction::simple(Kind::goNextCue));
    storeDocument("show-1", {kept});
    follow("show-1");
    // The entry has an id and nothing else, which does not decode as a mapping. The show is
    // already loaded, so this tests a bad report that follows a good one.
    write("show-1", Json{{"mappings", Json::array({Json{{"id", "x"}}})}, {"updatedAt", Timestamp{1, 0}}});
    ASSERT_TRUE(waitUntil([&] { return store_->lastError().has_value(); }));
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // decoder's own wording open.
    EXPECT_EQ(store_->lastError()->rfind("Failed to decode mappings: ", 0), 0u);
    EXPECT_EQ(store_->mappings(), std::vector{kept});
    // Once written by another device as a valid document, it is read again.
    storeDocument("show-1", {});
    ASSERT_TRUE(waitUntil([&] { return store_->mappings().empty(); }));
}

// What waits for the mappings waits only on a read still to come: a read that failed drops
// what waited and what comes after with the error the store shows, and edits are refused with
// that error, until a report reads again.
TEST_F(MIDIMappingStoreTest, AFailedReadDropsTheActionsWaitingForItWithItsError) {
    const Json undecodable{{"mappings", Json::array({Json{{"id", "x"}}})}, {"updatedAt", Timestamp{1, 0}}};
    struct Case {
        std::string show;
        // Run before the show is published, so that its very first read already fails.
        std::function<void()> breakRead;
        std::string error;
    };
    const std::vector<Case> cases{
        {"show-undecodable", [&] { write("show-undecodable", undecodable); }, "Failed to decode mappings: "},
        {"show-refused", [&] { db->refuseListens(true); }, "Failed to load MIDI mappings: refused"},
    };
    store_->observeCurrentShow(&source);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.show);
        c.breakRead();
        testing::LogCapture logs;
        int ran = 0;
        source.publish(c.show);
        // Asked for right after publishing, while the read is outstanding, so it has to queue. The
        // failure must then discard it without running it.
        store_->whenLoaded([&] { ++ran; });
        EXPECT_TRUE(store_->hasActionsAwaitingLoad());
        ASSERT_TRUE(waitUntil([&] { return store_->readFailed(); }));
        ASSERT_TRUE(store_->lastError());
        EXPECT_EQ(store_->lastError()->rfind(c.error, 0), 0u) << *store_->lastError();
        EXPECT_FALSE(store_->hasActionsAwaitingLoad());
        store_->whenLoaded([&] { ++ran; });
        EXPECT_FALSE(store_->hasActionsAwaitingLoad());
        // By now one action was dropped by the failed read and another was asked for after it, and
        // the log must hold the error exactly twice.
        EXPECT_EQ(logs.count("com.velumbra.MIDIMappingStore", *store_->lastError()), 2);

        std::optional<std::string> refusal;
        store_->upsert(mapping("generic", Key::note(0, 1), std::nullopt, MIDIMappingAction::simple(Kind::goNextCue)),
                       [&](std::optional<std::string> error) { refusal = std::move(error); });
        // A refused edit answers its caller within the call, with the same text as lastError().
        // That text remains the read error and is not replaced by the "haven't loaded yet"
        // message.
        EXPECT_EQ(refusal, store_->lastError());
        EXPECT_EQ(store_->lastError()->rfind(c.error, 0), 0u);
        // Gives an action that was queued by mistake the chance to run before the count is
        // checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(ran, 0);
        db->refuseListens(false);
    }
    // Another show followed: the failed read is not its cause.
    source.publish("show-undecodable");
    ASSERT_TRUE(waitUntil([&] { return store_->readFailed(); }));
    EXPECT_EQ(store_->editRefusal(), store_->lastError());
    // Following another show clears the read error at once, but that show is not read yet, so
    // edits are still refused, now as loading.
    source.publish("show-other");
    EXPECT_EQ(store_->lastError(), std::nullopt);
    EXPECT_EQ(store_->editRefusal(), MIDIMappingStore::notLoadedMessage);
    // A report that reads lifts the failure: the error goes and actions run at once.
    const auto kept = mapping("generic", Key::note(0, 36), std::nullopt, MIDIMappingAction::simple(Kind::goNextCue));
    source.publish("show-undecodable");
    ASSERT_TRUE(waitUntil([&] { return store_->readFailed(); }));
    // The show is not published again, so the recovery has to come from a new report on the show
    // already followed.
    storeDocument("show-undecodable", {kept});
    ASSERT_TRUE(waitUntil([&] { return store_->hasLoaded(); }));
    EXPECT_EQ(store_->lastError(), std::nullopt);
    int ran = 0;
    store_->whenLoaded([&] { ++ran; });
    // Once loaded, the action runs inside whenLoaded() itself, so no wait is needed.
    EXPECT_EQ(ran, 1);
}

// Played on while a read is outstanding, the actions that wait are bounded: the earliest wait
// and run in order once the mappings are read, the ones past the bound are dropped.
TEST_F(MIDIMappingStoreTest, ActionsWaitingForTheMappingsAreBounded) {
    storeDocument("show-1", {});
    source.publish("show-1");
    store_->observeCurrentShow(&source);
    ASSERT_TRUE(store_->isLoading());
    std::vector<std::size_t> ran;
    // With a bound of 256 this asks for 261 actions: 0 to 255 wait, and 256 to 260 are dropped. No
    // events are processed during the loop, so the load cannot finish partway.
    for (std::size_t i = 0; i < MIDIMappingStore::maxActionsAwaitingLoad + 5; ++i)
        store_->whenLoaded([&ran, i] { ran.push_back(i); });
    ASSERT_TRUE(waitUntil([&] { return store_->hasLoaded(); }));
    std::vector<std::size_t> expected(MIDIMappingStore::maxActionsAwaitingLoad);
    std::iota(expected.begin(), expected.end(), 0);
    // Comparing the full sequence checks the order as well as the bound. Dropping the oldest
    // actions instead would give 5 to 260.
    EXPECT_EQ(ran, expected);
    EXPECT_FALSE(store_->hasActionsAwaitingLoad());
}

}  // namespace
}  // namespace velumbra
