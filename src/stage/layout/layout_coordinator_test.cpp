/*
 * Drives a coordinator over real settings in a temporary directory, with a hand-moved clock and a
 * sync service that records its calls. Tests edit through the coordinator, advance the scheduler
 * across the 0.3 s quiet period and compare memory, storage and the recorded events. Remote
 * changes are played by emitting the sync service's own signal. The start helper fixes the order
 * the tests rely on: store layouts, set the rig, load, then subscribe.
 */
#include "platform/user_defaults.h"
#include "show/scenes/fixture_provider.h"
#include "stage/layout/layout_coordinator.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Records what the coordinator asks of the cloud sync, and what the stored list held when
// each upload started (uploads read the stored list).
class RecordingSyncService : public LayoutSyncService {
public:
    explicit RecordingSyncService(LayoutStorage* storage) : storage_(storage) {}
    void markUpsert(const std::string& id) override { events.push_back("upsert " + id); }
    void markDelete(const std::string& id) override { events.push_back("delete " + id); }
    // Storage is read at the moment of the call, so a test can prove that an edit was stored
    // before its upload was requested.
    void save() override {
        events.push_back("save");
        storedAtSave.push_back(storage_->loadLayouts());
    }

    std::vector<std::string> events;
    std::vector<std::vector<StageLayout>> storedAtSave;

private:
    // Not owned: it points to the storage of the test fixture, which is declared before the
    // service and so outlives it there.
    LayoutStorage* storage_;
};

// A rig with fixtures named F0, F1 and so on, whose last constructor argument steps by 16: 1, 17,
// 33. Profiles and groups stay empty.
class Rig : public FixtureProvider {
public:
    explicit Rig(int count) {
        for (int i = 0; i < count; ++i)
            fixtures_.push_back(std::make_shared<PatchedFixture>(fmt::format("F{}", i), "Spot", "p", 1 + i * 16));
    }
    const std::vector<PatchedFixturePtr>& fixtures() const override { return fixtures_; }
    const std::map<std::string, FixtureProfile>& profiles() const override { return profiles_; }
    const std::vector<FixtureGroupPtr>& fixtureGroups() const override { return groups_; }

private:
    std::vector<PatchedFixturePtr> fixtures_;
    std::map<std::string, FixtureProfile> profiles_;
    std::vector<FixtureGroupPtr> groups_;
};

// The id doubles as the name. With content there is one position, for X; without it the position
// map is empty, which is what lets loadLayouts arrange the rig.
StageLayout layoutWith(const std::string& id, bool content) {
    StageLayout layout(id, id, StageConfiguration::makeDefault());
    if (content)
        layout.setPosition(FixturePosition(0.1, 0.1, 0, 0, 3, true), "X");
    return layout;
}

// Declaration order matters: storage points to defaults, and sync points to storage. The
// coordinator gets its own LayoutStorage value, yet its writes are visible through this one
// because both work on the same settings.
struct LayoutCoordinatorTest : ::testing::Test {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("settings.ini")};
    LayoutStorage storage{&defaults, std::make_shared<ManualClock>()};
    // Time passes only when a test calls advance, so the quiet periods are exact and need no
    // waiting.
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::shared_ptr<RecordingSyncService> sync = std::make_shared<RecordingSyncService>(&storage);
    std::unique_ptr<LayoutCoordinator> coordinator;

    // The rig is set before loading because loadLayouts arranges it. An empty list writes nothing,
    // which leaves storage in its first-start state, and a repeated call replaces the coordinator
    // while keeping the settings.
    void start(const std::vector<StageLayout>& stored = {}, const FixtureProvider* rig = nullptr) {
        if (!stored.empty())
            storage.saveLayouts(stored);
        coordinator = std::make_unique<LayoutCoordinator>(sync, storage, scheduler);
        coordinator->setFixtureProvider(rig);
        coordinator->loadLayouts();
        coordinator->observeRemoteLayouts();
    }
    // Reads the key from the settings rather than from the coordinator, so tests can tell a stored
    // id from one held in memory only.
    std::optional<std::string> stored(const char* key) const {
        auto value = defaults.string(key);
        return value ? std::optional<std::string>(value->toStdString()) : std::nullopt;
    }
    StageLayout storedLayout(const std::string& id) {
        for (const auto& layout : storage.loadLayouts())
            if (layout.id == id)
                return layout;
        // A missing id gives a default-constructed layout, so the comparison in the test fails
        // instead of the lookup.
        return {};
    }
};

TEST_F(LayoutCoordinatorTest, TenPositionWritesGiveOneSaveAndOneUploadOfTheLastState) {
    start({layoutWith("A", true)});
    for (int i = 0; i < 10; ++i) {
        coordinator->setFixturePosition(FixturePosition(0.1 * i, 0.5, 0, 0, 3, true), "F");
        // Each pause is just short of 0.3 s, so each further write restarts both timers. Ten
        // pauses make 2.9 s without a single save.
        scheduler->advance(0.29);
    }
    EXPECT_TRUE(sync->events.empty());
    EXPECT_FALSE(storedLayout("A").fixturePositions.contains("F"));  // not yet written

    // The last write is 0.29 s old here; another 0.02 s brings it to 0.31 s and past the limit.
    scheduler->advance(0.02);
    EXPECT_EQ(sync->events, (std::vector<std::string>{"upsert A", "save"}));
    ASSERT_EQ(sync->storedAtSave.size(), 1u);
    EXPECT_EQ(storedLayout("A"), coordinator->activeLayout());
    // The last pass has i = 9, so x is 0.1 * 9; the tolerance allows for floating-point rounding.
    EXPECT_NEAR(storedLayout("A").position("F").x, 0.9, 1e-12);
    EXPECT_EQ(sync->storedAtSave[0], storage.loadLayouts());  // the upload saw the stored edit
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(LayoutCoordinatorTest, TwoLayoutsEditedInOneQuietPeriodAreBothStoredAndMarked) {
    start({layoutWith("A", true), layoutWith("B", true)});
    auto a = coordinator->stageLayouts()[0];
    auto b = coordinator->stageLayouts()[1];
    a.name = "A edited";
    b.name = "B edited";
    for (const auto& edited : {a, b}) {
        // Selecting writes the identifiers but schedules nothing, so only the edits that follow
        // account for the events.
        coordinator->selectLayout(edited.id);
        coordinator->setActiveLayout(edited);
        // A is edited at 0 s and B at 0.1 s. B restarts the shared timers, so both are due at 0.4
        // s, and the clock ends at 0.5 s.
        scheduler->advance(0.1);
    }
    scheduler->advance(0.3);
    EXPECT_EQ(storedLayout("A").name, "A edited");
    EXPECT_EQ(storedLayout("B").name, "B edited");
    // The marks follow the order of the edits, and one save covers both.
    EXPECT_EQ(sync->events, (std::vector<std::string>{"upsert A", "upsert B", "save"}));
}

TEST_F(LayoutCoordinatorTest, FlushWritesAtOnceAndTheCancelledTasksDoNothingLater) {
    start({layoutWith("A", true)});
    coordinator->setFixturePosition(FixturePosition(0.7, 0.7, 0, 0, 3, true), "F");
    coordinator->flushPendingSaves();
    EXPECT_EQ(storedLayout("A").position("F").x, 0.7);
    EXPECT_EQ(sync->events, (std::vector<std::string>{"upsert A", "save"}));

    // The raw stored data is kept for comparison, so that even a rewrite with different content
    // after the flush would show.
    const auto stored = defaults.data(LayoutStorage::layoutsKey);
    scheduler->advance(1.0);
    EXPECT_EQ(sync->events.size(), 2u);
    EXPECT_EQ(defaults.data(LayoutStorage::layoutsKey), stored);
}

TEST_F(LayoutCoordinatorTest, SaveMergesIntoTheStoredListNotTheMemoryList) {
    start({layoutWith("A", true), layoutWith("B", true)});
    // A change written to storage elsewhere meanwhile survives the coordinator's save of A.
    auto storedB = layoutWith("B", true);
    storedB.name = "stored elsewhere";
    // Only storage learns of the new name: no signal is emitted, so the coordinator still holds
    // the old B in memory. Saving its whole list would undo the rename.
    storage.saveLayouts({storedLayout("A"), storedB});
    coordinator->setFixturePosition(FixturePosition(0.2, 0.2, 0, 0, 3, true), "F");
    coordinator->flushPendingSaves();
    EXPECT_EQ(storedLayout("B").name, "stored elsewhere");
    EXPECT_EQ(storedLayout("A").position("F").x, 0.2);
}

// A copy heard from the cloud while an edit waits for its quiet period (another machine's
// move, or this machine's own earlier write read back): the edit stays on screen and in the
// save, and everything else the copy brings is taken around it.
TEST_F(LayoutCoordinatorTest, ACopyHeardDuringTheQuietPeriodKeepsTheWaitingEditAndTakesTheRest) {
    auto a = layoutWith("A", true);
    a.setPosition(FixturePosition(0.3, 0.3, 0, 0, 3, true), "F");
    a.setPosition(FixturePosition(0.4, 0.4, 0, 0, 3, true), "G");
    start({a});
    coordinator->setFixturePosition(FixturePosition(0.9, 0.9, 0, 0, 3, true), "F");
    scheduler->advance(0.1);

    // Heard: F where it was before the edit (an older read), G moved and H placed elsewhere, X gone.
    StageLayout heard = storedLayout("A");
    heard.setPosition(FixturePosition(0.6, 0.6, 0, 0, 3, true), "G");
    heard.setPosition(FixturePosition(0.5, 0.5, 0, 0, 3, true), "H");
    // X is unchanged between the base and the waiting edit, so its absence from the heard copy is
    // accepted and the merge does not put it back.
    heard.removePosition("X");
    heard.name = "renamed elsewhere";
    storage.saveLayouts({heard});  // the sync stores what it hears before it tells
    Q_EMIT sync->layoutsChanged({heard});

    // The same expectations are applied twice, to the screen before the save and to storage after
    // it, because the merge has to reach both.
    const auto check = [&](const StageLayout& layout) {
        EXPECT_EQ(layout.position("F").x, 0.9);
        EXPECT_EQ(layout.position("G").x, 0.6);
        EXPECT_EQ(layout.position("H").x, 0.5);
        EXPECT_FALSE(layout.fixturePositions.contains("X"));
        EXPECT_EQ(layout.name, "renamed elsewhere");
    };
    check(coordinator->activeLayout());
    scheduler->advance(0.3);
    check(storedLayout("A"));
    // Hearing a copy requests no upload of its own; this pair comes from the edit.
    EXPECT_EQ(sync->events, (std::vector<std::string>{"upsert A", "save"}));

    // Once saved, a heard copy is taken whole again (the sync merges from here on).
    Q_EMIT sync->layoutsChanged({heard});
    // The save cleared the waiting edit and its base, so nothing is laid over the copy and its F
    // at 0.3 replaces 0.9.
    EXPECT_EQ(coordinator->activeLayout().position("F").x, 0.3);
}

TEST_F(LayoutCoordinatorTest, LoadArrangesTheRigOnAnActiveLayoutWithoutPositions) {
    Rig rig(5);
    start({layoutWith("A", false)}, &rig);
    const auto active = coordinator->activeLayout();
    // Five fixtures in two rows give three in the first and two in the second. The shorter row
    // uses the first two columns, 0.1 and 0.5, rather than spreading out.
    const std::vector<std::pair<double, double>> expected = {
        {0.1, 0.15}, {0.5, 0.15}, {0.9, 0.15}, {0.1, 0.85}, {0.5, 0.85}};
    for (int i = 0; i < 5; ++i) {
        const auto p = active.position(fmt::format("F{}", i));
        EXPECT_NEAR(p.x, expected[std::size_t(i)].first, 1e-12) << i;
        EXPECT_NEAR(p.y, expected[std::size_t(i)].second, 1e-12) << i;
    }
    // One task stores the arrangement and the other marks it for upload.
    EXPECT_EQ(scheduler->pendingCount(), 2u);  // the save pair
    scheduler->advance(0.3);
    EXPECT_EQ(storedLayout("A"), active);

    // With one position present nothing is arranged.
    sync->events.clear();
    // The second rig is smaller, so a new arrangement would differ from the stored one and could
    // not pass unnoticed.
    Rig other(3);
    coordinator->setFixtureProvider(&other);
    coordinator->loadLayouts();
    EXPECT_EQ(coordinator->activeLayout(), active);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(LayoutCoordinatorTest, AnUnstoredPlaceholderFollowsTheRigAsTheNextLaunchArrangesIt) {
    // The rig grows from one fixture to three before the edit and to four after it, so each
    // rearrangement would change the positions.
    Rig one(1), three(3), four(4);
    start({}, &one);
    coordinator->setFixtureProvider(&three);
    coordinator->rigChanged();
    // What a launch over the same rig and the same (empty) storage shows.
    LayoutCoordinator next(sync, storage, scheduler);
    next.setFixtureProvider(&three);
    next.loadLayouts();
    EXPECT_EQ(coordinator->activeLayout().fixturePositions, next.activeLayout().fixturePositions);
    EXPECT_EQ(coordinator->activeLayout().fixturePositions.size(), 3u);
    EXPECT_FALSE(storage.hasSavedLayouts());
    // Neither coordinator has queued a save or an upload, so the placeholder exists on screen
    // only.
    EXPECT_EQ(scheduler->pendingCount(), 0u);

    // Once edited it is stored, and keeps its positions as the rig grows.
    coordinator->setFixturePosition(FixturePosition(0.3, 0.3, 0, 0, 3, true), "F0");
    const auto edited = coordinator->activeLayout();
    coordinator->setFixtureProvider(&four);
    // The edit is still waiting and storage is empty, so it is the pending save that stops the
    // rearrangement.
    coordinator->rigChanged();
    EXPECT_EQ(coordinator->activeLayout(), edited);
    scheduler->advance(0.3);
    // Now the save has been written and nothing is pending, so the stored list is what stops it.
    coordinator->rigChanged();
    EXPECT_EQ(coordinator->activeLayout(), edited);
    EXPECT_EQ(storedLayout(edited.id), edited);
}

TEST_F(LayoutCoordinatorTest, StaleActiveIdentifierReadsTheDefaultLayoutAndDropsWrites) {
    start({layoutWith("A", true)});
    // The id is stored although no layout carries it, and the active layout then falls back to the
    // default one.
    coordinator->selectLayout("gone");
    EXPECT_EQ(stored(LayoutStorage::activeLayoutIdKey), "gone");
    EXPECT_EQ(coordinator->activeLayout().name, "Default Layout");
    coordinator->setFixturePosition(FixturePosition(), "F");
    coordinator->autoArrangeFixtures();
    // Here the layout itself carries the unknown id. Like the two calls before it, this must queue
    // nothing, or the save would add the layout to storage.
    coordinator->setActiveLayout(layoutWith("gone", true));
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    EXPECT_TRUE(sync->events.empty());
}

TEST_F(LayoutCoordinatorTest, FirstStartMakesTheDefaultLayoutActive) {
    start();
    EXPECT_EQ(coordinator->stageLayouts(), std::vector<StageLayout>{StageLayout::defaultLayout()});
    EXPECT_EQ(coordinator->activeLayoutId(), StageLayout::defaultLayout().id);
    // The first layout becomes active in memory only; loading does not write the key.
    EXPECT_FALSE(stored(LayoutStorage::activeLayoutIdKey));
}

TEST_F(LayoutCoordinatorTest, CreateAndDeleteLayouts) {
    Rig rig(2);
    start({layoutWith("A", true)}, &rig);
    coordinator->createLayout("Second");
    const auto created = coordinator->activeLayout();
    EXPECT_EQ(created.name, "Second");
    EXPECT_NE(created.id, created.stageConfig.id);
    // Two fixtures in two rows leave one in each, so F1 sits in the second row at 0.85.
    EXPECT_EQ(created.position("F1").y, 0.85);
    EXPECT_EQ(storage.loadLayouts().size(), 2u);
    EXPECT_EQ(stored(LayoutStorage::activeLayoutIdKey), created.id);
    EXPECT_EQ(stored(LayoutStorage::userSetLayoutIdKey), created.id);
    EXPECT_EQ(sync->events, (std::vector<std::string>{"upsert " + created.id, "save"}));

    // Deleting the active layout makes the first remaining one active and user-set, and a
    // pending save of the deleted layout does not bring it back.
    coordinator->setFixturePosition(FixturePosition(), "F0");
    sync->events.clear();
    coordinator->deleteLayout(created.id);
    // The timers still run out after the deletion, but both queues are empty by then.
    scheduler->advance(1);
    EXPECT_EQ(coordinator->activeLayoutId(), "A");
    EXPECT_EQ(coordinator->userSetLayoutId(), "A");
    EXPECT_EQ(stored(LayoutStorage::userSetLayoutIdKey), "A");
    EXPECT_EQ(storage.loadLayouts().size(), 1u);
    // Had the queued upload survived, an upsert of the deleted id would follow these two events.
    EXPECT_EQ(sync->events, (std::vector<std::string>{"delete " + created.id, "save"}));

    // Deleting the last layout leaves the default layout active.
    coordinator->deleteLayout("A");
    EXPECT_EQ(coordinator->activeLayout().name, "Default Layout");
    EXPECT_EQ(coordinator->activeLayoutId(), StageLayout::defaultLayout().id);
}

TEST_F(LayoutCoordinatorTest, DeletingTheUserSetLayoutFallsBackToTheActiveOne) {
    start({layoutWith("A", true), layoutWith("B", true)});
    coordinator->selectLayout("B");
    // selectLayout has set both identifiers to B. Changing one key by hand and reloading gives an
    // active layout that differs from the user-set one.
    defaults.setValue(LayoutStorage::activeLayoutIdKey, "A");
    coordinator->loadLayouts();
    EXPECT_EQ(coordinator->activeLayoutId(), "A");
    EXPECT_EQ(coordinator->userSetLayoutId(), "B");
    // B is not active, so only the user-set id moves to A and the active id is untouched.
    coordinator->deleteLayout("B");
    EXPECT_EQ(coordinator->userSetLayoutId(), "A");
    EXPECT_EQ(stored(LayoutStorage::userSetLayoutIdKey), "A");
}

TEST_F(LayoutCoordinatorTest, AutoArrangeUploadsAtOnceAndAgainAfterTheQuietPeriod) {
    Rig rig(1);
    start({layoutWith("A", true)}, &rig);
    coordinator->autoArrangeFixtures();
    // A single fixture lands in the first row, at y 0.15.
    EXPECT_EQ(coordinator->activeLayout().position("F0").y, 0.15);
    EXPECT_EQ(sync->events, (std::vector<std::string>{"upsert A", "save"}));
    scheduler->advance(0.3);
    // The first mark and save come at once, and the second pair comes when the quiet period ends.
    EXPECT_EQ(sync->events.size(), 4u);
}

// Each case starts with A active and stored with content, then delivers a list and checks both ids
// in memory and in the settings. The user-set id decides whether an empty A keeps its place.
TEST_F(LayoutCoordinatorTest, RemoteListsFollowTheActiveLayoutRules) {
    struct Case {
        const char* name;
        std::vector<StageLayout> received;
        std::optional<std::string> userSet;
        std::optional<std::string> expectedActive;
        std::optional<std::string> expectedUserSet;
    };
    const Case cases[] = {
        {"active missing: first layout with content", {layoutWith("L1", false), layoutWith("L2", true)}, "A",
         "L2", std::nullopt},
        {"active missing, none with content: first layout", {layoutWith("L1", false)}, std::nullopt, "L1",
         std::nullopt},
        {"active empty and user-set: stays", {layoutWith("A", false), layoutWith("L2", true)}, "A", "A", "A"},
        {"active empty, not user-set: content wins", {layoutWith("A", false), layoutWith("L2", true)}, std::nullopt,
         "L2", "L2"},
        {"active with content: stays", {layoutWith("A", true), layoutWith("L2", true)}, std::nullopt, "A",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings are shared by the cases, so a user-set id left by one would leak into the
        // next. Both keys must be in place before start, because the coordinator reads them while
        // loading.
        defaults.remove(LayoutStorage::userSetLayoutIdKey);
        if (c.userSet)
            defaults.setValue(LayoutStorage::userSetLayoutIdKey, QString::fromStdString(*c.userSet));
        defaults.setValue(LayoutStorage::activeLayoutIdKey, "A");
        start({layoutWith("A", true)});
        Q_EMIT sync->layoutsChanged(c.received);
        // No edit is waiting, so the received list is taken exactly as it came.
        EXPECT_EQ(coordinator->stageLayouts(), c.received);
        EXPECT_EQ(coordinator->activeLayoutId(), c.expectedActive);
        EXPECT_EQ(stored(LayoutStorage::activeLayoutIdKey), c.expectedActive);
        EXPECT_EQ(coordinator->userSetLayoutId(), c.expectedUserSet);
        EXPECT_EQ(stored(LayoutStorage::userSetLayoutIdKey), c.expectedUserSet);
    }

    // An empty remote list leaves no active identifier; the stored key stays.
    Q_EMIT sync->layoutsChanged({});
    EXPECT_FALSE(coordinator->activeLayoutId());
    EXPECT_EQ(stored(LayoutStorage::activeLayoutIdKey), "A");
}

}  // namespace
}  // namespace velumbra
