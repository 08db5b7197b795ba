#include "show/scenes/per_show_store_core.h"

#include "platform/auth_client_local.h"
#include "platform/document_database_in_memory.h"
#include "platform/user_defaults.h"
#include "show/scenes/current_show_source.h"
#include "test_environment.h"

#include <QObject>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace velumbra {
namespace {

using testing::waitUntil;

// Keeps every listener it hands out, so a test can deliver to one the store has removed, as a
// backend racing the removal would.
class RecordingDatabase : public InMemoryDocumentDatabase {
public:
    ListenerRegistration addDocumentListener(const DocumentPath& path, DocumentListener listener) override {
        listeners.push_back(listener);
        return InMemoryDocumentDatabase::addDocumentListener(path, std::move(listener));
    }
    std::vector<DocumentListener> listeners;
};

// A store reduced to what the core calls: each hook records the show it saw, a flush only when
// an edit is pending.
struct Store {
    QObject owner;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<LocalAuthClient> auth = std::make_shared<LocalAuthClient>(*defaults);
    std::shared_ptr<RecordingDatabase> database = std::make_shared<RecordingDatabase>();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    bool pending = false;
    std::vector<std::string> flushedTo;
    std::vector<std::string> resetFor;
    std::vector<std::string> deliveredFor;
    PerShowStoreCore core{
        &owner, PerShowStoreDependencies{database, auth, scheduler, [] { return 1.0; }},
        PerShowStoreCore::Hooks{
            .documentPath =
                [](const std::string& showId) {
                    return CollectionPath::fromString("shows").document(showId).collection("x").document("doc");
                },
            .flush =
                [this] {
                    if (std::exchange(pending, false))
                        flushedTo.push_back(core.showId().value_or("none"));
                },
            .reset = [this] { resetFor.push_back(core.showId().value_or("none")); },
            .applySnapshot =
                [this](const DocumentSnapshot* snapshot, const DocumentDatabaseError*) {
                    if (snapshot)
                        deliveredFor.push_back(snapshot->path.segments().at(1));
                }}};

    ~Store() { core.close(); }

    void edit(double delay) {
        pending = true;
        core.scheduleFlush(delay);
    }
};

TEST(PerShowStoreCore, FollowsTheShowFlushingToTheOldOneAndDroppingItsLateDeliveries) {
    Store store;
    CurrentShowSource source;
    source.publish("a");
    store.core.follow(&source);
    EXPECT_EQ(store.resetFor, std::vector<std::string>{"a"});
    ASSERT_TRUE(waitUntil([&] { return store.deliveredFor.size() == 1; }));
    EXPECT_EQ(store.core.generation(), 1u);

    // A republished show (a rename) changes nothing.
    source.publish("a");
    EXPECT_EQ(store.resetFor.size(), 1u);
    EXPECT_EQ(store.core.generation(), 1u);

    store.edit(0.25);
    source.publish("b");
    // The flush ran before the switch, for the show being left, and no scheduled one is left.
    EXPECT_EQ(store.flushedTo, (std::vector<std::string>{"a"}));
    EXPECT_EQ(store.resetFor, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(store.core.isFlushScheduled());
    ASSERT_TRUE(waitUntil([&] { return store.deliveredFor.size() == 2; }));
    EXPECT_EQ(store.deliveredFor.back(), "b");

    // A late delivery to show a's listener is dropped.
    ASSERT_EQ(store.database->listeners.size(), 2u);
    DocumentSnapshot late;
    late.path = DocumentPath::fromString("shows/a/x/doc");
    store.database->listeners[0](&late, nullptr);
    EXPECT_EQ(store.deliveredFor.size(), 2u);

    // None: nothing listens; attach() re-attaches even to the same show.
    source.publish(std::nullopt);
    EXPECT_FALSE(store.core.isListening());
    store.core.attach(std::nullopt);
    EXPECT_EQ(store.resetFor, (std::vector<std::string>{"a", "b", "none", "none"}));

    // Following nothing stops following.
    store.core.follow(nullptr);
    source.publish("c");
    EXPECT_EQ(store.resetFor.size(), 4u);
}

TEST(PerShowStoreCore, AScheduledFlushRunsOnceReplacedByTheLastScheduleAndCloseFlushes) {
    Store store;
    store.core.attach("a");
    store.edit(0.25);
    store.scheduler->advance(0.125);
    store.edit(0.25);
    store.scheduler->advance(0.125);
    EXPECT_TRUE(store.flushedTo.empty());
    store.scheduler->advance(0.125);
    EXPECT_EQ(store.flushedTo, std::vector<std::string>{"a"});
    EXPECT_FALSE(store.core.isFlushScheduled());

    store.pending = true;
    store.core.scheduleFlushAt(store.scheduler->clock().now() + 1.0);
    store.core.cancelScheduledFlush();
    store.scheduler->advance(2.0);
    EXPECT_EQ(store.flushedTo.size(), 1u);

    store.edit(0.25);
    store.core.close();
    EXPECT_EQ(store.flushedTo, (std::vector<std::string>{"a", "a"}));
    EXPECT_FALSE(store.core.isListening());
    EXPECT_EQ(store.scheduler->pendingCount(), 0u);
}

}  // namespace
}  // namespace velumbra
