/*
 * Drives the store through a counting database, a hand-turned scheduler and a fixed wall clock, so
 * that the number and timing of writes can be checked. Scheduler time stands still until a case
 * advances it, while database callbacks arrive on their own and are waited for with waitUntil. The
 * cases cover refused edits, coalesced writes, rollback, held-back snapshots, a change of show,
 * read failures and the selection. Changes by another device go straight to the inner database and
 * so are not counted.
 */
#include "show/console/virtual_console_store.h"

#include "cloud/model/testing/document_file.h"
#include "log_capture.h"
#include "platform/auth_client_local.h"
#include "platform/document_database_in_memory.h"
#include "platform/user_defaults.h"
#include "show/scenes/current_show_source.h"
#include "test_environment.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velumbra {
namespace {

using velumbra::testing::waitUntil;

// Counts the whole-document sets that reach the database.
class CountingDatabase : public DocumentDatabase {
public:
    explicit CountingDatabase(std::shared_ptr<DocumentDatabase> inner) : inner_(std::move(inner)) {}
    int sets = 0;

    void setData(const DocumentPath& path, Json data, SetOptions options, WriteCompletion completion) override {
        // Counted before forwarding, so a write that then fails counts too, while an edit the
        // store refuses does not.
        ++sets;
        inner_->setData(path, std::move(data), options, std::move(completion));
    }
    void updateData(const DocumentPath& path, Json fields, WriteCompletion completion) override {
        inner_->updateData(path, std::move(fields), std::move(completion));
    }
    void deleteDocument(const DocumentPath& path, WriteCompletion completion) override {
        inner_->deleteDocument(path, std::move(completion));
    }
    void addDocument(const CollectionPath& collection, Json data,
                     std::function<void(DocumentResult<DocumentPath>)> completion) override {
        inner_->addDocument(collection, std::move(data), std::move(completion));
    }
    void getDocument(const DocumentPath& path, std::function<void(DocumentResult<DocumentSnapshot>)> completion) override {
        inner_->getDocument(path, std::move(completion));
    }
    void getDocuments(const Query& query, std::function<void(DocumentResult<QuerySnapshot>)> completion) override {
        inner_->getDocuments(query, std::move(completion));
    }
    ListenerRegistration addDocumentListener(const DocumentPath& path, DocumentListener listener) override {
        return inner_->addDocumentListener(path, std::move(listener));
    }
    ListenerRegistration addQueryListener(const Query& query, QueryListener listener) override {
        return inner_->addQueryListener(query, std::move(listener));
    }
    void runTransaction(TransactionBody body, std::function<void(DocumentResult<Json>)> completion) override {
        inner_->runTransaction(std::move(body), std::move(completion));
    }

private:
    std::shared_ptr<DocumentDatabase> inner_;
};

// Makes a new id on each call: two calls give two widgets, and passing the same object again
// updates the first.
VCWidget button(std::int64_t x = 0, std::optional<std::string> tint = std::nullopt) {
    return VCWidget(QUuid::createUuid(), VCPage::defaultPage().id, VCWidgetType::button,
                    VCWidgetAction::button(VCButtonAction::cueGo()), x, 0, 2, 1, std::nullopt, std::move(tint));
}

// The store writes through db, which counts; inner is the same data without the counting. The
// scheduler is manual and the wall clock always reads 1000, which fixes updatedAt.
struct Console {
    std::shared_ptr<DocumentDatabase> inner;
    std::shared_ptr<CountingDatabase> db;
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::unique_ptr<VirtualConsoleStore> store;

    Console(std::shared_ptr<DocumentDatabase> database, std::shared_ptr<AuthClient> auth)
        : inner(std::move(database)), db(std::make_shared<CountingDatabase>(inner)) {
        store = std::make_unique<VirtualConsoleStore>(
            VirtualConsoleStore::Dependencies{db, std::move(auth), scheduler, [] { return 1000.0; }});
    }
    // Runs the edit and waits for its write (or its refusal).
    void edit(const std::function<void(VirtualConsoleStore::Done)>& run) {
        bool done = false;
        run([&] { done = true; });
        // Releases an edit that had to wait for its slot. For one written at once it just moves
        // time on, so the next edit is free of the limit.
        scheduler->advance(VirtualConsoleStore::minWriteInterval);
        // A failed ASSERT in a helper ends the helper, not the calling case.
        ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(10)));
    }
    void attachAndLoad(const std::string& showId) {
        store->attach(showId);
        // isLoaded turns true for a show without a document too, so a new show id gets past this
        // wait.
        ASSERT_TRUE(waitUntil([&] { return store->isLoaded(); }, std::chrono::seconds(10)));
    }
};

struct ConsoleStore : ::testing::Test {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<LocalAuthClient> auth = std::make_shared<LocalAuthClient>(*defaults);
    std::shared_ptr<InMemoryDocumentDatabase> memory = std::make_shared<InMemoryDocumentDatabase>();

    // Reads what the database holds, not what the store shows. Callers check contains("layout")
    // where the document may not exist yet.
    Json stored(DocumentDatabase& db, const std::string& showId) {
        return velumbra::testing::getAndWait(db, VirtualConsoleStore::consoleDocument(showId)).data;
    }
};

TEST_F(ConsoleStore, WithoutAShowEditsOnlyReport) {
    Console console(memory, auth);
    auto& store = *console.store;
    // The store holds the default layout even before a show is attached.
    ASSERT_EQ(store.layout().pages.size(), 1u);
    EXPECT_EQ(store.layout().pages[0].name, "Page 1");
    EXPECT_EQ(store.layout().pages[0].columns, 12);
    EXPECT_EQ(store.layout().pages[0].rows, 8);
    console.edit([&](auto done) { store.upsertWidget(button(), done); });
    // Refused, so the layout stays empty; done still ran, or edit would have timed out.
    EXPECT_TRUE(store.layout().widgets.empty());
    EXPECT_EQ(store.lastError(), "No active show \u2014 Virtual Console won't sync");
    EXPECT_EQ(console.db->sets, 0);
}

TEST_F(ConsoleStore, ACollaboratorsCopySeesEachEdit) {
    bool signedIn = false;
    // Signed in so that updatedBy has an id to carry.
    auth->signInAnonymously([&](auto, auto) { signedIn = true; });
    ASSERT_TRUE(waitUntil([&] { return signedIn; }));
    const QString file = velumbra::testing::newDocumentFile();
    // Two stores with a database each on one file stand for two devices.
    Console mine(velumbra::testing::openDocumentFile(file), auth);
    Console theirs(velumbra::testing::openDocumentFile(file), auth);
    mine.attachAndLoad("show-1");
    theirs.attachAndLoad("show-1");

    const VCWidget widget = button(3, "#FF3B30");
    mine.edit([&](auto done) { mine.store->upsertWidget(widget, done); });
    ASSERT_TRUE(waitUntil([&] { return theirs.store->layout().widget(widget.id); }, std::chrono::seconds(10)));
    EXPECT_EQ(theirs.store->layout(), mine.store->layout());

    // x is -3 to meet the lower limit: the widget goes from column 3 to 0 instead of a negative
    // place. The wait below looks at y, so x is checked once the move has arrived.
    theirs.edit([&](auto done) { theirs.store->moveWidget(widget.id, -3, 2, done); });
    ASSERT_TRUE(waitUntil([&] { return mine.store->layout().widget(widget.id)->y == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(mine.store->layout().widget(widget.id)->x, 0);

    const Json document = stored(*mine.inner, "show-1");
    ASSERT_TRUE(auth->currentUser());
    EXPECT_EQ(document["updatedBy"], auth->currentUser()->uid);
    // 1000 comes from the wall clock given to Console, not from the scheduler.
    EXPECT_EQ(document["updatedAt"], Json(Timestamp::fromSecondsSinceReferenceDate(1000.0)));
}

TEST_F(ConsoleStore, AFailedWriteRollsBackOnlyAnUnchangedLayout) {
    velumbra::testing::LogCapture log;
    Console console(memory, auth);
    auto& store = *console.store;
    console.attachAndLoad("show-1");
    const auto before = store.layout();

    // Fails writes alone; the listener goes on working.
    memory->injectError(DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "offline"),
                        EmbeddedDocumentDatabase::writes);
    console.edit([&](auto done) { store.upsertWidget(button(), done); });
    // Nothing changed since the write began, so the layout it replaced is back.
    EXPECT_EQ(store.layout(), before);
    EXPECT_EQ(store.lastError(), "Failed to save Virtual Console: offline");
    EXPECT_EQ(log.count("com.velumbra.VirtualConsoleStore", "Save failed: offline"), 1);

    // A newer edit made while the failing write is out stays.
    bool firstDone = false;
    // Starts at once, since edit has moved time on by a full interval.
    store.upsertWidget(button(0), [&] { firstDone = true; });
    const VCWidget newer = button(4);
    store.upsertWidget(newer);  // joins the next write
    ASSERT_TRUE(waitUntil([&] { return firstDone; }));
    // The failed write's layout lacked this widget, so the comparison in finishWrite found a
    // difference and nothing was rolled back.
    EXPECT_TRUE(store.layout().widget(newer.id));

    memory->injectError(std::nullopt);
    // Joins the batch that still waits with the newer widget; advancing the time sends both.
    console.edit([&](auto done) { store.moveWidget(newer.id, 6, 1, done); });
    EXPECT_EQ(store.lastError(), "Failed to save Virtual Console: offline") << "the message stays";
    // The edit whose write failed is in there too: it stayed in the layout, and a write carries
    // the whole of it.
    const auto saved = stored(*memory, "show-1").get<VirtualConsoleDocument>().layout;
    EXPECT_EQ(saved, store.layout());
}

TEST_F(ConsoleStore, ARepublishedShowKeepsItsConsoleAndEditsWaitForTheFirstSnapshot) {
    Console console(memory, auth);
    auto& store = *console.store;
    CurrentShowSource shows;
    shows.publish("show-1");
    store.bind(&shows);
    // Nothing read yet: an edit changes nothing and writes nothing.
    store.upsertWidget(button());
    EXPECT_EQ(store.lastError(), "Virtual Console is still loading");
    EXPECT_TRUE(store.layout().widgets.empty());
    ASSERT_TRUE(waitUntil([&] { return store.isLoaded(); }));
    EXPECT_EQ(console.db->sets, 0);

    const VCWidget first = button(0);
    console.edit([&](auto done) { store.upsertWidget(first, done); });
    const auto layout = store.layout();
    // Publishing the same id again must neither reset the layout nor start another load.
    shows.publish("show-1");
    shows.publish("show-1");
    EXPECT_EQ(store.layout(), layout);
    const VCWidget second = button(2);
    // Had a republish emptied the layout, this edit would save one widget in place of two.
    console.edit([&](auto done) { store.upsertWidget(second, done); });
    const auto saved = stored(*memory, "show-1").get<VirtualConsoleDocument>().layout;
    EXPECT_EQ(saved.widgets.size(), 2u);
    EXPECT_EQ(saved.pages, layout.pages);
}

TEST_F(ConsoleStore, EchoesDoNotReplaceNewerLocalEdits) {
    Console console(memory, auth);
    auto& store = *console.store;
    console.attachAndLoad("show-1");

    bool firstWritten = false;
    const VCWidget first = button(0);
    store.upsertWidget(first, [&] { firstWritten = true; });  // written at once
    const VCWidget second = button(2);
    store.upsertWidget(second);  // waits for the next write slot
    ASSERT_TRUE(waitUntil([&] { return firstWritten; }));
    // The echo of the first write has been delivered by now and changed nothing.
    EXPECT_TRUE(store.layout().widget(second.id));

    // An edit made now builds on the newer layout.
    const VCWidget third = button(4);
    // Joins the batch of the second widget, which is still waiting as the time has not moved.
    store.upsertWidget(third);
    EXPECT_EQ(store.layout().widgets.size(), 3u);
    console.scheduler->advance(VirtualConsoleStore::minWriteInterval);
    ASSERT_TRUE(waitUntil([&] { return stored(*memory, "show-1").get<VirtualConsoleDocument>().layout.widgets.size() == 3; }));
    // One write for the first widget and one for the other two.
    EXPECT_EQ(console.db->sets, 2);

    // Once idle, another device's change applies again.
    VirtualConsoleDocument remote{VirtualConsoleLayout{{VCPage::defaultPage()}, {button(9)}}, Timestamp{5, 0}, {}};
    velumbra::testing::setAndWait(*memory, VirtualConsoleStore::consoleDocument("show-1"), Json(remote));
    ASSERT_TRUE(waitUntil([&] { return store.layout() == remote.layout; }));
}

TEST_F(ConsoleStore, ABurstOfTintChangesWritesAtMostFourTimesASecondAndTheLastTint) {
    Console console(memory, auth);
    auto& store = *console.store;
    console.attachAndLoad("show-1");
    VCWidget widget = button();
    // 100 edits 0.01 apart last one second. The first is written at 0 and the rest are gathered
    // into writes at about 0.25, 0.5, 0.75 and 1.0, which makes the limit of 5 below.
    for (int i = 0; i < 100; ++i) {
        widget.tintHex = fmt::format("#0000{:02X}", i);
        store.upsertWidget(widget);
        console.scheduler->advance(0.01);
    }
    // Lets the last scheduled write run; without it the final tint could remain in the batch.
    console.scheduler->advance(1.0);
    // The last i is 99, which is 63 in hexadecimal.
    const std::string lastTint = "#000063";
    ASSERT_TRUE(waitUntil([&] {
        // Early polls may come before the first write has landed, hence the contains check.
        auto s = stored(*memory, "show-1");
        return s.contains("layout") && s["layout"]["widgets"][0].value("tintHex", "") == lastTint;
    }));
    EXPECT_LE(console.db->sets, 5);
    EXPECT_EQ(store.layout().widgets[0].tintHex, lastTint);
}

TEST_F(ConsoleStore, APendingWriteGoesToItsOwnShowBeforeLeaving) {
    Console console(memory, auth);
    auto& store = *console.store;
    console.attachAndLoad("show-1");
    // Takes the free slot, so that the next edit has to wait.
    store.upsertWidget(button(0));
    const VCWidget late = button(5);
    store.upsertWidget(late);  // scheduled
    // The time is not advanced: leaving the show has to send the waiting write.
    console.attachAndLoad("show-2");
    EXPECT_TRUE(store.layout().widgets.empty());
    ASSERT_TRUE(waitUntil([&] {
        auto s = stored(*memory, "show-1");
        return s.contains("layout") && s["layout"]["widgets"].size() == 2;
    }));
    // Neither the flushed write nor the new default layout may reach the second show.
    EXPECT_FALSE(stored(*memory, "show-2").contains("layout"));
}

// A load that failed (a refused read) says so until the console is delivered, not after. A
// cloud out of reach is no failure: its listener waits and delivers once it is reached.
TEST_F(ConsoleStore, ALoadFailureGoesOnceTheConsoleIsDelivered) {
    Console console(memory, auth);
    auto& store = *console.store;
    // Fails the listener, so the error comes in through applySnapshot.
    memory->injectError(DocumentDatabaseError::make(DocumentDatabaseErrorCode::permissionDenied, "refused"),
                        EmbeddedDocumentDatabase::listens);
    store.attach("show-1");
    ASSERT_TRUE(waitUntil([&] { return store.lastError().has_value(); }));
    EXPECT_EQ(store.lastError(), "Failed to load Virtual Console: refused");
    memory->injectError(std::nullopt);
    // Attaching again does not clear the text by itself; the first delivery does, through
    // clearReadError.
    console.attachAndLoad("show-1");
    EXPECT_EQ(store.lastError(), std::nullopt);
}

TEST_F(ConsoleStore, AShowIdWithASlashWritesNothing) {
    Console console(memory, auth);
    auto& store = *console.store;
    // A slash separates the parts of a Firestore path, so this id cannot stand as one part of it.
    // It surfaces as a load failure, and the console never counts as read.
    store.attach("a/b");
    ASSERT_TRUE(waitUntil([&] { return store.lastError().has_value(); }));
    EXPECT_EQ(store.lastError()->rfind("Failed to load Virtual Console: ", 0), 0u) << *store.lastError();
    console.edit([&](auto done) { store.upsertWidget(button(), done); });
    // persist asks refuseEdit itself, so a direct call is refused like the edit above.
    console.edit([&](auto done) { store.persist({VCPage::makeNewLayoutPage()}, {}, done); });
    EXPECT_EQ(console.db->sets, 0);
    EXPECT_TRUE(store.layout().widgets.empty());
}

TEST_F(ConsoleStore, RemoveMoveAndSelection) {
    Console console(memory, auth);
    auto& store = *console.store;
    std::vector<QUuid> removed;
    store.setOnWidgetRemoved([&](const QUuid& id) { removed.push_back(id); });
    console.attachAndLoad("show-1");
    const VCWidget a = button(0), b = button(3);
    console.edit([&](auto done) { store.upsertWidget(a, done); });
    console.edit([&](auto done) { store.upsertWidget(b, done); });
    VCWidget changedA = a;
    changedA.label = "GO";
    console.edit([&](auto done) { store.upsertWidget(changedA, done); });
    EXPECT_EQ(store.layout().widgets[0], changedA) << "an existing id keeps its place";

    const int sets = console.db->sets;
    // done still runs, with no error, so edit returns.
    console.edit([&](auto done) { store.moveWidget(QUuid::createUuid(), 1, 1, done); });
    EXPECT_EQ(console.db->sets, sets) << "moving an unknown id does nothing";
    console.edit([&](auto done) { store.removeWidget(QUuid::createUuid(), done); });
    EXPECT_EQ(console.db->sets, sets + 1) << "removing an unknown id writes the layout again";
    EXPECT_TRUE(removed.empty());

    // Removing the selected widget clears the selection without waiting for a snapshot.
    store.setSelectedWidgetId(a.id);
    console.edit([&](auto done) { store.removeWidget(a.id, done); });
    EXPECT_FALSE(store.selectedWidgetId());
    EXPECT_EQ(removed, std::vector<QUuid>{a.id});

    // A remote change that keeps the selected widget keeps the selection; one that drops it clears it.
    store.setSelectedWidgetId(b.id);
    // Starts from the store's own layout, so b is the first widget and the added one comes second;
    // the erase further down then takes b out.
    VirtualConsoleDocument remote{store.layout(), Timestamp{5, 0}, {}};
    remote.layout.widgets.push_back(button(8));
    velumbra::testing::setAndWait(*memory, VirtualConsoleStore::consoleDocument("show-1"), Json(remote));
    ASSERT_TRUE(waitUntil([&] { return store.layout() == remote.layout; }));
    EXPECT_EQ(store.selectedWidgetId(), b.id);
    remote.layout.widgets.erase(remote.layout.widgets.begin());
    velumbra::testing::setAndWait(*memory, VirtualConsoleStore::consoleDocument("show-1"), Json(remote));
    ASSERT_TRUE(waitUntil([&] { return store.layout() == remote.layout; }));
    EXPECT_FALSE(store.selectedWidgetId());

    // Deleting the document gives a fresh default page.
    bool deleted = false;
    memory->deleteDocument(VirtualConsoleStore::consoleDocument("show-1"), [&](const auto&) { deleted = true; });
    ASSERT_TRUE(waitUntil([&] { return deleted && store.layout().widgets.empty(); }));
    // The default layout has a page with an id of its own, not that of the shared default page.
    EXPECT_NE(store.layout().pages[0].id, VCPage::defaultPage().id);

    // An undecodable document keeps the console and reports.
    const auto kept = store.layout();
    velumbra::testing::setAndWait(*memory, VirtualConsoleStore::consoleDocument("show-1"), Json{{"layout", 3}});
    // lastError is empty up to here, as nothing above fails, so a value now comes from the
    // decoding.
    ASSERT_TRUE(waitUntil([&] { return store.lastError().has_value(); }));
    EXPECT_EQ(store.lastError()->rfind("Failed to decode Virtual Console: ", 0), 0u);
    EXPECT_EQ(store.layout(), kept);
}

}  // namespace
}  // namespace velumbra
