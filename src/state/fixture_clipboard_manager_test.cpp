/*
 * Runs the clipboard against a real AppState and LayoutCoordinator, over a store file in a
 * temporary folder, in-memory defaults and a scheduler moved by hand. Tests put fixtures into the
 * store first, then call makeState, then place, select, copy and paste. Results are read back from
 * the state's fixtures, its selection and the active layout.
 */
#include "state/fixture_clipboard_manager.h"

#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "fixtures/library/fixture_manager.h"
#include "model/patched_fixture_store.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state.h"
#include "test_environment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace fixture_clipboard_test {

class FixtureClipboardTest : public ::testing::Test {
protected:
    FixtureClipboardTest() {
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
    }

    // Builds the state from what the store holds at this moment, then a layout coordinator on the
    // same defaults and scheduler. Layouts must be loaded before the first one can be selected,
    // and the clipboard gets its provider last, when a layout is active.
    void makeState() {
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        state = std::make_unique<AppState>(*store, std::move(services));
        layouts = std::make_unique<LayoutCoordinator>(nullptr, LayoutStorage(defaults.get()), scheduler);
        layouts->loadLayouts();
        layoutId = layouts->stageLayouts().front().id;
        layouts->selectLayout(layoutId);
        clipboard().setLayoutProvider(layouts.get());
    }

    // Writes to the store and not to the state, so the tests call it before makeState.
    void storeFixture(const std::string& id, const std::string& name, const std::string& profile, std::int64_t address,
                      std::int64_t universe, std::optional<std::string> mode = std::nullopt) {
        storePatchedFixture(*store, PatchedFixture(id, name, profile, address, universe, true, std::nullopt, mode));
        store->save();
    }

    // The height of 4 differs from the default of 3, so a paste that lost the copied position
    // would be noticed.
    void place(const std::string& id, double x, double y) {
        layouts->modifyActiveLayout([&](StageLayout& layout) { layout.setPosition(FixturePosition(x, y, 0, 0, 4, false), id); });
    }

    FixtureClipboardManager& clipboard() { return state->fixtureClipboard(); }
    // Gives null for an unknown id.
    PatchedFixturePtr fixture(const std::string& id) const {
        for (const auto& f : state->fixtures())
            if (f->id() == id)
                return f;
        return nullptr;
    }
    FixturePosition storedPosition(const std::string& id) const {
        // at() throws for an id without a stored position, which fails the test instead of
        // comparing a default.
        return layouts->activeLayout().fixturePositions.at(id);
    }

    testing::ScopedAppSupportFolder support;
    QTemporaryDir folder;
    // Members are destroyed in reverse order, so the layouts and the state go before the
    // scheduler, the defaults and the store they were built on.
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Time passes only through advance(), so delayed saves wait until a test asks for them.
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::unique_ptr<AppState> state;
    std::unique_ptr<LayoutCoordinator> layouts;
    std::string layoutId;
};

// Both fixtures sit at address 1, in universes 2 and 1, so a search that mixed the universes would
// give different addresses.
TEST_F(FixtureClipboardTest, PasteAddsCopiesBesideTheOriginalsInTheirOwnUniverse) {
    storeFixture("w1", "Wash 1", "vireo-wash-19", 1, 2);
    storeFixture("u1", "Front", "vireo-wash-19", 1, 1);
    makeState();
    place("w1", 0.2, 0.4);

    clipboard().paste(*state);  // nothing copied yet
    EXPECT_EQ(state->fixtures().size(), 2u);

    state->selectionManager().selectFixtures({"w1"});
    clipboard().copy(*state);
    ASSERT_EQ(clipboard().entries().size(), 1u);
    EXPECT_EQ(clipboard().entries()[0].position.x, 0.2);

    std::vector<std::string> pasted;
    // Two pastes from one copy show that the second builds on the first: it takes the next address
    // and position, and its fixture replaces the first in the selection.
    for (int round = 0; round < 2; ++round) {
        const auto result = clipboard().paste(*state);
        ASSERT_EQ(result.pastedIds.size(), 1u);
        pasted.push_back(result.pastedIds[0]);
        EXPECT_EQ(state->selectedFixtureIds(), std::set<std::string>{result.pastedIds[0]});
    }
    ASSERT_EQ(state->fixtures().size(), 4u);
    // With 15 channels the copies are expected at 1 + 15 = 16 and 1 + 30 = 31.
    const auto channels = state->fixtureManager().profiles().at("vireo-wash-19").channelCount;
    for (int round = 0; round < 2; ++round) {
        auto copy = fixture(pasted[round]);
        ASSERT_TRUE(copy);
        // Not "Wash 1 Copy Copy"; the second copy takes the next free name.
        EXPECT_EQ(copy->name(), round == 0 ? "Wash 1 Copy" : "Wash 1 Copy 2");
        EXPECT_EQ(copy->universe(), 2);
        // Universe 1's fixture at address 1 does not push the copies away.
        EXPECT_EQ(copy->dmxAddress(), 1 + channels * (round + 1));
        // Expected at 0.23 and 0.26; the tolerance absorbs rounding from adding 0.03 repeatedly,
        // while y and height are copied unchanged and compared exactly.
        EXPECT_NEAR(storedPosition(pasted[round]).x, 0.2 + 0.03 * (round + 1), 1e-12);
        EXPECT_EQ(storedPosition(pasted[round]).y, 0.4);
        EXPECT_EQ(storedPosition(pasted[round]).height, 4);
    }
    // The layout edit is stored after the coordinator's quiet period.
    scheduler->advance(LayoutCoordinator::debounceSeconds + 0.01);
    // A second storage object on the same defaults reads what was really written, not what the
    // coordinator holds in memory.
    LayoutStorage reread(defaults.get());
    const auto stored = reread.loadLayouts();
    const auto it = std::find_if(stored.begin(), stored.end(), [&](const StageLayout& l) { return l.id == layoutId; });
    ASSERT_NE(it, stored.end());
    // The id from the second paste is the telling one, since it is present only if the latest edit
    // was stored.
    EXPECT_TRUE(it->fixturePositions.count(pasted[1]));
}

// The fixture is never placed, so copy finds no position for it; the second copy, with nothing
// selected, must return before it replaces the entries.
TEST_F(FixtureClipboardTest, CopyKeepsEntriesWithoutSelectionAndDefaultsMissingPositions) {
    storeFixture("w1", "Wash 1", "vireo-wash-19", 1, 1);
    makeState();
    state->selectionManager().selectFixtures({"w1"});
    clipboard().copy(*state);
    ASSERT_EQ(clipboard().entries().size(), 1u);
    EXPECT_EQ(clipboard().entries()[0].position, FixturePosition());  // 0.5, 0.5, 3 m, overhead
    state->selectionManager().selectFixtures({});
    clipboard().copy(*state);
    EXPECT_EQ(clipboard().entries().size(), 1u);
}

TEST_F(FixtureClipboardTest, PastesStopAtTheRightEdge) {
    storeFixture("w1", "Wash 1", "vireo-wash-19", 1, 1);
    makeState();
    place("w1", 0.99, 0.5);
    state->selectionManager().selectFixtures({"w1"});
    clipboard().copy(*state);
    for (int round = 0; round < 2; ++round) {
        const auto result = clipboard().paste(*state);
        ASSERT_EQ(result.pastedIds.size(), 1u);
        EXPECT_EQ(storedPosition(result.pastedIds[0]).x, 1.0);
    }
}

// paste has to return before its closing steps, because those would select the empty list of
// pasted ids and w1 would lose its selection.
TEST_F(FixtureClipboardTest, WithoutTheActiveLayoutNothingIsPastedAndTheSelectionStays) {
    storeFixture("w1", "Wash 1", "vireo-wash-19", 1, 1);
    makeState();
    state->selectionManager().selectFixtures({"w1"});
    clipboard().copy(*state);
    layouts->selectLayout("no-such-layout");
    const auto result = clipboard().paste(*state);
    EXPECT_TRUE(result.pastedIds.empty());
    EXPECT_EQ(state->fixtures().size(), 1u);
    EXPECT_EQ(state->selectedFixtureIds(), std::set<std::string>{"w1"});
}

// Unlike the case without a layout, paste runs to its end here: the one entry is skipped, and
// selecting no pasted ids clears the selection.
TEST_F(FixtureClipboardTest, EntriesOfRemovedProfilesAreSkippedAndTheSelectionEmptied) {
    storeFixture("x1", "Ghost", "no-such-profile", 1, 1);
    makeState();
    state->selectionManager().selectFixtures({"x1"});
    clipboard().copy(*state);
    const auto result = clipboard().paste(*state);
    EXPECT_TRUE(result.pastedIds.empty());
    EXPECT_EQ(state->fixtures().size(), 1u);
    EXPECT_TRUE(state->selectedFixtureIds().empty());
}

TEST_F(FixtureClipboardTest, AddressesCountTheModeAndCopiesPastedBeforeAndSkipAFullUniverse) {
    // Universe 1: the 5-channel mode of a 26-channel bar at 1, and a gap of exactly 5 at 6..10.
    makeState();
    // This first state serves only to look up the profiles: the id of the 5-channel mode is needed
    // before fixtures using it can be stored.
    const auto& bar = state->fixtureManager().profiles().at("lumora-bar-8-rgb");
    const auto washChannels = state->fixtureManager().profiles().at("vireo-wash-19").channelCount;
    ASSERT_TRUE(bar.modes);
    std::optional<std::string> small;
    for (const auto& mode : *bar.modes)
        if (mode.channelCount == 5)
            small = mode.id;
    ASSERT_TRUE(small);
    // If the mode were as large as the whole profile, the addresses below could not show which of
    // the two counts paste uses.
    ASSERT_GT(bar.channelCount, 5);
    // The clipboard does not own the provider, so it lets go of it before the coordinator is
    // destroyed. The store stays open for the second state.
    clipboard().setLayoutProvider(nullptr);
    layouts.reset();
    state.reset();
    // Universe 1: the 5-channel mode of a 26-channel bar at 1, a wash from 16, a second bar at
    // 31: a gap of 10 channels at 6..15.
    storeFixture("bar", "Bar", "lumora-bar-8-rgb", 1, 1, small);
    storeFixture("wash", "Wash", "vireo-wash-19", 16, 1);
    storeFixture("bar2", "Bar 2", "lumora-bar-8-rgb", 31, 1, small);
    // Universe 3 is full: a 15-channel wash every 15 channels up to 510, then 2 left.
    for (int i = 0; i < 34; ++i)
        storeFixture("full" + std::to_string(i), "Full " + std::to_string(i), "vireo-wash-19", 1 + 15 * i, 3);
    // Reads the fixtures stored above. In universe 3 the last wash starts at 1 + 15 * 33 = 496 and
    // ends at 510, leaving 511 and 512.
    makeState();
    // The spacing of universe 3 and the gap in universe 1 both rest on this count.
    ASSERT_EQ(washChannels, 15);

    state->selectionManager().selectFixtures({"bar", "bar2", "full0"});
    clipboard().copy(*state);
    ASSERT_EQ(clipboard().entries().size(), 3u);
    const auto result = clipboard().paste(*state);
    ASSERT_EQ(result.pastedIds.size(), 2u);
    // 15 channels do not fit in the 2 left, so this entry is named as skipped while the other two
    // are still pasted.
    EXPECT_EQ(result.skippedFullUniverse, std::vector<std::string>{"Full 0"});
    std::map<std::string, std::int64_t> addressByName;
    for (const auto& id : result.pastedIds)
        addressByName[fixture(id)->name()] = fixture(id)->dmxAddress();
    // The mode's 5 channels fit the gap, and the second copy does not land on the first.
    EXPECT_EQ(addressByName["Bar Copy"], 6);
    // The first copy takes 6 to 10 and this one 11 to 15, ending just before the wash at 16. With
    // the full 26 channels neither would fit the gap.
    EXPECT_EQ(addressByName["Bar 2 Copy"], 11);
    // 3 fixtures in universe 1, 34 in universe 3 and the 2 copies; the skipped entry adds none.
    EXPECT_EQ(state->fixtures().size(), 3u + 34u + 2u);
}

}  // namespace fixture_clipboard_test
}  // namespace velumbra
