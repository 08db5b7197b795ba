/*
 * Runs the starter rig against a real application state on a temporary store and checks which
 * fixtures are patched, at which addresses, and where the active layout puts them. The fixture
 * class opens the store, builds the state over it and creates a layout before each test. Layout
 * saves are debounced on a hand-driven scheduler, so positions are read back only after its clock
 * has been moved on. Missing profiles are imitated by overriding the lookup alone, which leaves
 * addressing and patching real.
 */
#include "state/app_quick_start_rig.h"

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
#include "state/app_state_stage.h"
#include "test_environment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace velumbra {
namespace {

// The real state's context with some of the library's profiles hidden.
class HidingRigContext final : public AppQuickStartRigContext {
public:
    HidingRigContext(AppState& state, std::set<std::string> hidden)
        : AppQuickStartRigContext(state), hidden_(std::move(hidden)) {}
    const FixtureProfile* profile(const std::string& profileId) const override {
        // Null is also what the base gives for a profile the library lacks, so the rig code cannot
        // tell hidden from missing.
        return hidden_.count(profileId) ? nullptr : AppQuickStartRigContext::profile(profileId);
    }

private:
    std::set<std::string> hidden_;
};

class QuickStartRigTest : public ::testing::Test {
protected:
    QuickStartRigTest() {
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        state = std::make_unique<AppState>(*store, std::move(services));
        coordinator().createLayout("Stage");
    }

    LayoutCoordinator& coordinator() { return state->stage().layoutCoordinator(); }
    std::int64_t channels(const std::string& profileId) {
        return state->fixtureManager().profiles().at(profileId).channelCount;
    }
    PatchedFixturePtr named(const std::string& name) {
        for (const auto& fixture : state->fixtures())
            if (fixture->name() == name)
                return fixture;
        return nullptr;
    }
    // The stored copy of the active layout, once its debounced save ran.
    StageLayout storedActive() {
        scheduler->advance(1.0);
        const auto id = coordinator().activeLayoutId();
        for (const auto& layout : coordinator().storage().loadLayouts())
            if (id && layout.id == *id)
                return layout;
        // With no stored match the empty layout lets the callers' position checks fail.
        return {};
    }
    void expectAt(const StageLayout& layout, const std::string& name, double x, double y) {
        SCOPED_TRACE(name);
        const auto fixture = named(name);
        // A failed assertion here leaves only this helper and the test goes on, hence the fixture
        // name in the trace.
        ASSERT_NE(fixture, nullptr);
        const auto position = layout.fixturePositions.find(fixture->id());
        ASSERT_NE(position, layout.fixturePositions.end());
        EXPECT_NEAR(position->second.x, x, 1e-9);
        EXPECT_NEAR(position->second.y, y, 1e-9);
        EXPECT_EQ(fixture->universe(), 1);
    }

    // Declaration order matters: members are destroyed from the last up, so the state goes before
    // the store and the defaults, which it was given by reference and raw pointer.
    testing::ScopedAppSupportFolder support;
    QTemporaryDir folder;
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::unique_ptr<AppState> state;
};

TEST_F(QuickStartRigTest, TheFullRigIsPatchedContiguouslyAndPlacedOnTwoRows) {
    EXPECT_EQ(state->addStarterRig(), 0);
    const char* names[] = {"PAR 1", "PAR 2", "PAR 3", "PAR 4", "Moving Head 1", "Moving Head 2", "Strobe 1", "Strobe 2"};
    ASSERT_EQ(state->fixtures().size(), 8u);
    // Each fixture must start where the one before it ends: after one of 8 channels at address 1,
    // the next is expected at 9.
    std::int64_t next = 1;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const auto fixture = named(name);
        ASSERT_NE(fixture, nullptr);
        EXPECT_EQ(fixture->dmxAddress(), next);
        next += channels(fixture->profileId());
    }
    // Four columns span 0.1 to 0.9 with three equal gaps, giving x of about 0.1, 0.367, 0.633 and
    // 0.9. Index 5 falls in column 1 of the second row, at 0.367 and 0.85.
    const double third = 0.8 / 3;
    const StageLayout layout = storedActive();
    const double xs[] = {0.1, 0.1 + third, 0.1 + 2 * third, 0.9};
    for (int i = 0; i < 8; ++i)
        expectAt(layout, names[i], xs[i % 4], i < 4 ? 0.15 : 0.85);
}

TEST_F(QuickStartRigTest, MissingProfilesAreLeftOutAndCounted) {
    // Without the wash: six fixtures in three columns.
    HidingRigContext noWash(*state, {"vireo-wash-19"});
    // Both moving heads drop out, and the columns are worked out from the six fixtures left: x is
    // 0.1, 0.5 or 0.9. PAR 4, the fourth, therefore opens the second row.
    EXPECT_EQ(addQuickStartRig(noWash), 2);
    ASSERT_EQ(state->fixtures().size(), 6u);
    const StageLayout layout = storedActive();
    expectAt(layout, "PAR 1", 0.1, 0.15);
    expectAt(layout, "PAR 3", 0.9, 0.15);
    expectAt(layout, "PAR 4", 0.1, 0.85);
    expectAt(layout, "Strobe 2", 0.9, 0.85);
    EXPECT_EQ(named("Moving Head 1"), nullptr);

    // Without any profile nothing changes.
    const StageLayout before = coordinator().activeLayout();
    // The six fixtures of the first run stay patched, so the unchanged count and layout show that
    // this run added nothing.
    HidingRigContext none(*state, {"lumora-par-12x8-rgbw", "vireo-wash-19", "blitzkern-ledstrobe-960"});
    EXPECT_EQ(addQuickStartRig(none), 8);
    EXPECT_EQ(state->fixtures().size(), 6u);
    EXPECT_EQ(coordinator().activeLayout(), before);
}

TEST_F(QuickStartRigTest, AStoredFixtureAtAHigherAddressTakesNoPosition) {
    // Patched in universe 1 but given no position, so it shows that the rig places only its own
    // fixtures even when another shares their profile.
    storePatchedFixture(*store, PatchedFixture("kept", "Kept", "vireo-wash-19", 400, 1));
    store->save();
    state->refreshFixtures();
    EXPECT_EQ(state->addStarterRig(), 0);
    const StageLayout layout = storedActive();
    EXPECT_EQ(layout.fixturePositions.count("kept"), 0u);
    expectAt(layout, "PAR 1", 0.1, 0.15);
    expectAt(layout, "Strobe 2", 0.9, 0.85);
}

TEST_F(QuickStartRigTest, AFullUniverseOneSkipsEveryFixture) {
    // Fillers of the rig's smallest profile leave a gap smaller than any rig fixture.
    std::string smallest;
    for (const auto& entry : quickStartRig())
        if (smallest.empty() || channels(entry.profileId) < channels(smallest))
            smallest = entry.profileId;
    const std::int64_t width = channels(smallest);
    int filler = 0;
    // Packs whole fillers from address 1 while the last channel stays within 512. At a width of 7
    // that is 73 fillers ending at 511, and the one channel left is too narrow for another.
    for (std::int64_t address = 1; address + width - 1 <= 512; address += width)
        storePatchedFixture(*store, PatchedFixture("f" + std::to_string(++filler), "Filler", smallest, address, 1));
    store->save();
    state->refreshFixtures();
    const StageLayout before = coordinator().activeLayout();
    EXPECT_EQ(state->addStarterRig(), 8);
    EXPECT_EQ(int(state->fixtures().size()), filler);
    EXPECT_EQ(coordinator().activeLayout(), before);
}

TEST_F(QuickStartRigTest, WithTheUnstoredDefaultLayoutActiveTheRigGetsALayoutOfItsOwn) {
    // Makes an id active that no stored layout has, so the rig has to add a layout and make it the
    // active one, as the next checks show.
    coordinator().selectLayout("not-stored");
    const auto layoutsBefore = coordinator().stageLayouts().size();
    EXPECT_EQ(state->addStarterRig(), 0);
    EXPECT_EQ(coordinator().stageLayouts().size(), layoutsBefore + 1);
    ASSERT_NE(coordinator().activeLayoutId(), std::optional<std::string>("not-stored"));
    const StageLayout layout = storedActive();
    EXPECT_EQ(layout.fixturePositions.size(), 8u);
    expectAt(layout, "PAR 1", 0.1, 0.15);
    expectAt(layout, "Strobe 2", 0.9, 0.85);
}

}  // namespace
}  // namespace velumbra
