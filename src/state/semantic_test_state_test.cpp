/*
 * Tests the virtual fixture against a real AppState with a temporary object store, in-memory
 * defaults and a manual scheduler. Results are read back from the engine's frame for universe 0
 * and from the visualisation's fixture list. The cases cover the address search, selecting a
 * profile, re-applying a run after a move, leaving the test, and calls made before any selection.
 */
#include "state/semantic_test_state.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "fixtures/library/fixture_manager.h"
#include "model/patched_fixture_store.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "stage/visualization/visualization_engine.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "show/scenes/cue_list_coordinator.h"
#include "test_environment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

constexpr const char* semanticParProfile = "lumora-par-7x10-rgb";

class SemanticTestStateTest : public ::testing::Test {
protected:
    // The defaults and the scheduler come from member initialisers, so they already exist when
    // this body runs; the store has to be opened before the AppState that refers to it.
    SemanticTestStateTest() {
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        state = std::make_unique<AppState>(*store, std::move(services));
    }

    // Saving alone does not suffice: the address search goes through the AppState's fixtures, so
    // they are refreshed from the store as well.
    void patch(const std::string& id, std::int64_t address, std::int64_t universe = 1) {
        storePatchedFixture(*store, PatchedFixture(id, id, semanticParProfile, address, universe));
        store->save();
        state->refreshFixtures();
    }

    const FixtureProfile& par() { return state->fixtureManager().profiles().at(semanticParProfile); }
    SemanticTestState& test() { return state->stage().semanticTestState(); }
    // Addresses are DMX addresses from 1 to 512, and a fresh frame is read on each call.
    std::uint8_t channel(int address) { return state->dmxStateManager().dmxEngine().currentFrame(0).channel(address); }

    testing::ScopedAppSupportFolder support;
    QTemporaryDir folder;
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    // Declared last so that it is destroyed first, while the store and the defaults it was given
    // by reference and raw pointer are still alive.
    std::unique_ptr<AppState> state;
};

TEST_F(SemanticTestStateTest, FindsTheHighestFreeAddress) {
    EXPECT_EQ(SemanticTestState::findFreeAddress(16, *state), 497);
    EXPECT_EQ(SemanticTestState::findFreeAddress(1, *state), 512);
    EXPECT_EQ(SemanticTestState::findFreeAddress(0, *state), 512);
    EXPECT_EQ(SemanticTestState::findFreeAddress(512, *state), 1);
    EXPECT_EQ(SemanticTestState::findFreeAddress(600, *state), 1);
    // Fixtures covering 490...512, in another universe too, push a 16-channel fixture to 474.
    const std::int64_t n = par().channelCount;
    // Fixtures stand back to back from 490 with no gap, whatever the profile's channel count is.
    for (std::int64_t address = 490; address <= 512; address += n)
        patch("at" + std::to_string(address), address, 2);
    patch("last", 513 - n, 1);
    // 474 + 16 - 1 = 489, just below the first occupied channel.
    EXPECT_EQ(SemanticTestState::findFreeAddress(16, *state), 474);
}

TEST_F(SemanticTestStateTest, SelectingStopsPlaybackAndWritesTheDefaults) {
    test().selectProfile(par(), *state);
    EXPECT_FALSE(state->sceneConfigPlayback().isPlaying());
    EXPECT_FALSE(state->cueListCoordinator().activeCueListId());
    ASSERT_TRUE(test().virtualFixture());
    const auto& fixture = *test().virtualFixture();
    EXPECT_EQ(fixture.id(), SemanticTestState::virtualFixtureId);
    EXPECT_EQ(fixture.universe(), 1);
    const FixtureProfile profile = par().applyingMode(test().selectedModeId());
    // Nothing is patched here, so the footprint ends exactly at 512.
    EXPECT_EQ(fixture.dmxAddress(), 513 - profile.channelCount);
    for (const auto& definition : profile.channels())
        EXPECT_EQ(channel(int(fixture.dmxAddress() + definition.index)), definition.defaultValue) << definition.name;
    // The visualisation shows the virtual fixture alone.
    ASSERT_EQ(state->visualizationEngine().fixtures().size(), 1u);
    EXPECT_EQ(state->visualizationEngine().fixtures().front().id, SemanticTestState::virtualFixtureId);
}

TEST_F(SemanticTestStateTest, MovingReappliesAColourRunButNotAnIntensityRun) {
    // A real fixture at the other end of the universe, to tell the rig from the virtual fixture
    // once the visualisation is restored.
    patch("real", 1);
    test().selectProfile(par(), *state);
    const std::int64_t address = test().virtualFixture()->dmxAddress();
    const std::int64_t n = par().applyingMode(test().selectedModeId()).channelCount;
    // Address and count are held by value outside the fixture, so this still works after
    // deactivate() has dropped it.
    auto sum = [&] {
        int total = 0;
        for (std::int64_t i = 0; i < n; ++i)
            total += channel(int(address + i));
        return total;
    };
    auto& engine = state->dmxStateManager().dmxEngine();

    // An intensity-only run leaves the engine alone.
    test().setLastRunSlotValues(StepSlotValues(std::nullopt, 1.0f));
    // A marker no run would leave in place: any re-application zeroes the footprint first, so 77
    // surviving shows that nothing was written.
    engine.setChannel(int(address), 77, 0);
    engine.snapAll();
    FixturePosition moved;
    moved.x = 0.2;
    // Moving only stores the position; the call after it is what could write to the engine.
    test().setLocalPosition(moved);
    test().reapplyLastRun(*state);
    EXPECT_EQ(channel(int(address)), 77);

    // A colour run is written again (the fixture's channels zeroed first).
    test().setLastRunSlotValues(StepSlotValues(RGBColor{255, 0, 0}, 1.0f));
    test().reapplyLastRun(*state);
    // Only the total is checked, so the test does not depend on which channels the profile uses
    // for colour.
    EXPECT_GT(sum(), 0);
    EXPECT_NE(channel(int(address)), 77);

    // Leaving gives the visualisation the real rig again, and a later refresh keeps it there.
    test().restoreVisualization();
    ASSERT_EQ(state->visualizationEngine().fixtures().size(), 1u);
    EXPECT_EQ(state->visualizationEngine().fixtures().front().id, "real");
    state->refreshFixtures();
    ASSERT_EQ(state->visualizationEngine().fixtures().size(), 1u);
    EXPECT_EQ(state->visualizationEngine().fixtures().front().id, "real");

    test().deactivate();
    EXPECT_FALSE(test().virtualFixture());
    EXPECT_EQ(sum(), 0);
}

TEST_F(SemanticTestStateTest, WithoutAProfileNothingIsWritten) {
    test().setLastRunSlotValues(StepSlotValues(RGBColor{255, 0, 0}));
    // Returns at once, as there is a run to apply but no virtual fixture to write it to.
    test().reapplyLastRun(*state);
    test().deactivate();  // before any selection: only the fields reset
    EXPECT_FALSE(test().selectedProfileId());
    // On an empty rig a selected fixture would end at channel 512, so a stray write of its
    // footprint would reach this channel.
    EXPECT_EQ(state->dmxStateManager().dmxEngine().currentFrame(0).channel(512), 0);
}

}  // namespace
}  // namespace velumbra
