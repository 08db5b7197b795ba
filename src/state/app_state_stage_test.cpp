/*
 * Drives the stage state through a real AppState that works on a SQLite file in a temporary
 * folder, in-memory defaults and a hand-advanced scheduler. Most tests begin with makeState, which
 * builds the state and makes a freshly created layout the active one; patch then stores a fixture
 * record, refreshes the mirror and gives the fixture a position. Results are read at two points:
 * active() shows an edit at once, while stored() shows it after the scheduler has passed the
 * debounce. Tests of the shared default layout check the opposite, that nothing stored changes.
 */
#include "state/app_state_stage.h"

#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "fixtures/library/fixture_manager.h"
#include "log_capture.h"
#include "model/patched_fixture_store.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/stage_element_catalog.h"
#include "state/app_state.h"
#include "state/navigation.h"
#include "test_environment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

constexpr const char* stageParProfile = "lumora-par-7x10-rgb";

class AppStageStateTest : public ::testing::Test {
protected:
    AppStageStateTest() {
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
    }

    // The returned reference belongs to `state`, so it dangles once `state` is reset or replaced.
    AppStageState& makeState() {
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        state = std::make_unique<AppState>(*store, std::move(services));
        // A stored layout of its own is the active one.
        coordinator().createLayout("Test");
        // Kept so that stored() finds this layout among the saved ones whichever layout is active
        // later.
        layoutId = coordinator().activeLayout().id;
        return state->stage();
    }

    LayoutCoordinator& coordinator() { return state->stage().layoutCoordinator(); }
    StageLayout active() { return coordinator().activeLayout(); }
    // Reads the saved layouts from storage instead of the coordinator's current layout, so a
    // debounced edit is missing here until it has been written. An unknown id gives an empty
    // layout; pair a check for emptiness with one for something that must be present.
    StageLayout stored() {
        for (const auto& layout : coordinator().storage().loadLayouts())
            if (layout.id == layoutId)
                return layout;
        return {};
    }

    // Leaves the fixture both patched and standing at (x, y), given as shares of the stage from 0
    // to 1. The record is saved and the mirror refreshed before the position is set, so the state
    // already knows the fixture when it is placed. With the shared default layout active the
    // record is still stored but the position is dropped.
    void patch(const std::string& id, std::int64_t address, std::int64_t universe, double x, double y,
               bool enabled = true, const std::string& profile = stageParProfile) {
        storePatchedFixture(*store, PatchedFixture(id, id, profile, address, universe, enabled));
        store->save();
        state->refreshFixtures();
        coordinator().setFixturePosition(FixturePosition(x, y, 0, 0, 3.0, true), id);
    }

    // Taken from the loaded profile so that the address arithmetic in the tests follows the
    // library's channel count.
    std::int64_t parChannels() { return state->fixtureManager().profiles().at(stageParProfile).channelCount; }

    // Boxes are centres with half sizes, so two overlap when the centres are closer than the
    // summed halves on both axes. With halves of 0.125, centres at 0.5 and 0.75 just touch and do
    // not count. Both ids must have a footprint, as the optionals are dereferenced unchecked.
    bool overlaps(const std::string& a, const std::string& b) {
        const StageLayout layout = active();
        const auto boxA = state->stage().fixtureFootprint(a, layout.position(a), layout.stageConfig);
        const auto boxB = state->stage().fixtureFootprint(b, layout.position(b), layout.stageConfig);
        return std::abs(boxA->x - boxB->x) < boxA->halfX + boxB->halfX &&
               std::abs(boxA->y - boxB->y) < boxA->halfY + boxB->halfY;
    }

    testing::ScopedAppSupportFolder support;
    QTemporaryDir folder;
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Time moves when a test calls advance(), so the debounce is checked without real waiting.
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    // Declared after the store, the defaults and the scheduler and therefore destroyed before
    // them; AppState is handed a reference to the store and a raw pointer to the defaults.
    std::unique_ptr<AppState> state;
    std::string layoutId;
};

StageElement stageTruss(const std::string& id) {
    StageElement element = StageElementCatalog::createElement(StageElementType::trussStraight, Simd3{1, 2, 3});
    // Replaces the id from the catalog with a fixed one that the tests can mount to and remove by
    // name.
    element.id = id;
    return element;
}

TEST_F(AppStageStateTest, ElementsMountsAndRemovals) {
    auto& stage = makeState();
    stage.upsertStageElement(stageTruss("T"));
    stage.mountFixture("A", "T", Simd3{0.1f, 0, 0});
    stage.mountFixture("A", "T", Simd3{0.2f, 0, 0});  // listed once
    stage.mountFixture("B", "T", Simd3{0.3f, 0, 0});
    stage.mountFixture("C", "missing", Simd3{});      // only the position changes

    StageLayout layout = active();
    // The second mount of A replaced its offset, 0.1 by 0.2, without listing A again.
    EXPECT_EQ(layout.stageElements.at("T").mountedFixtureIds, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(layout.position("A").mountOffset, (Simd3{0.2f, 0, 0}));
    EXPECT_EQ(layout.position("A").height, 3.0);  // the default position, mounted
    EXPECT_EQ(layout.position("C").mountedOnElementId, std::optional<std::string>("missing"));
    // Mounting to an unknown element does not create that element.
    EXPECT_FALSE(layout.stageElements.count("missing"));

    // A fixture never mounted gets a stored default position.
    stage.unmountFixture("D");
    ASSERT_TRUE(active().fixturePositions.count("D"));
    EXPECT_FALSE(active().position("D").mountedOnElementId);

    stage.unmountFixture("B");
    EXPECT_EQ(active().stageElements.at("T").mountedFixtureIds, (std::vector<std::string>{"A"}));

    // Removing the element unmounts what hangs on it and keeps the rest of its position.
    stage.mountFixture("B", "T", Simd3{});
    // U names no element of the layout; it is the part of the selection that removing T must leave
    // alone.
    state->selectionManager().setSelectedElementIds({"T", "U"});
    stage.removeStageElement("T");
    layout = active();
    EXPECT_FALSE(layout.stageElements.count("T"));
    EXPECT_FALSE(layout.position("A").mountedOnElementId);
    EXPECT_FALSE(layout.position("B").mountOffset);
    EXPECT_EQ(stage.selectedElementIds(), StageEditingContext::IdSet{"U"});

    // Removing the last selected element (even one not in the layout) closes the inspector.
    state->selectionManager().selectElement("U", false);
    state->selectionManager().setActiveLevelTwo(LevelTwoContent::elementInspector());
    const double before = active().updatedAt;
    stage.removeStageElement("U");
    EXPECT_TRUE(stage.selectedElementIds().empty());
    EXPECT_FALSE(state->selectionManager().activeLevelTwo());
    // Compared with "at least" because both edits can fall on the same clock reading.
    EXPECT_GE(active().updatedAt, before);

    // The edits reach storage after the quiet period.
    scheduler->advance(LayoutCoordinator::debounceSeconds + 0.01);
    EXPECT_TRUE(stored().stageElements.empty());
    // Also proves that stored() found the layout, since the empty one it returns for a missing id
    // would pass the check above as well.
    EXPECT_TRUE(stored().fixturePositions.count("D"));
    EXPECT_FALSE(stored().position("A").mountedOnElementId);
}

TEST_F(AppStageStateTest, EveryEditIsDroppedOnTheSharedDefaultLayout) {
    auto& stage = makeState();
    // Only "Test" is stored; the active id names nothing, so the shared default is in use.
    coordinator().deleteLayout(StageLayout::defaultLayout().id);
    ASSERT_EQ(coordinator().stageLayouts().size(), 1u);
    // An id without a stored layout makes the coordinator fall back to the shared default, which
    // is the case under test.
    coordinator().selectLayout("not-stored");
    // Whole layouts are compared at the end, so a change to any part of the stored one would show.
    const auto layouts = coordinator().stageLayouts();
    stage.upsertStageElement(stageTruss("T"));
    stage.addStageElement(StageElementType::trussStraight, Simd3{});
    stage.mountFixture("A", "T", Simd3{});
    stage.unmountFixture("A");
    stage.removeStageElement("T");
    StageConfiguration config = StageConfiguration::makeDefault();
    config.width = 3;
    stage.setStageConfiguration(config);
    patch("P", 1, 1, 0.5, 0.5);
    // The fixture is still patched; it gets no position.
    EXPECT_NE(stage.addFixtureFromProfile(stageParProfile, FixturePosition(), std::nullopt, 1), nullptr);
    EXPECT_EQ(coordinator().stageLayouts(), layouts);
}

TEST_F(AppStageStateTest, FixturesPatchedWithoutAPlaceStandOnThePlaceholderAsTheNextLaunchShowsThem) {
    AppStateServices services;
    services.defaults = defaults.get();
    services.scheduler = scheduler;
    // Built without makeState, because that would create a stored layout and the placeholder would
    // not be in use.
    state = std::make_unique<AppState>(*store, std::move(services));
    // The mirror is refreshed after each fixture, so the places are given one by one here, while
    // the second state meets three fixtures at once. Both ways must lead to the same positions.
    for (const auto& [id, address] : {std::pair<std::string, std::int64_t>{"A", 1}, {"B", 8}, {"C", 15}}) {
        storePatchedFixture(*store, PatchedFixture(id, id, stageParProfile, address, 1, true));
        store->save();
        state->refreshFixtures();
    }
    const auto shown = active().fixturePositions;
    EXPECT_EQ(shown.size(), 3u);
    // Nothing was saved, so the second state cannot simply load the positions; it has to arrive at
    // them again.
    EXPECT_FALSE(coordinator().storage().hasSavedLayouts());

    // The first state must be gone before another one opens on the same store and defaults.
    state.reset();
    AppStateServices again;
    again.defaults = defaults.get();
    again.scheduler = scheduler;
    state = std::make_unique<AppState>(*store, std::move(again));
    EXPECT_EQ(active().fixturePositions, shown);
}

TEST_F(AppStageStateTest, AFixtureDroppedAtTheStagesEdgeStandsWhollyOnIt) {
    auto& stage = makeState();
    const auto corner = stage.addFixtureFromProfile(stageParProfile, FixturePosition(1.0, 1.0, 0, 0, 3, true), std::nullopt, 1);
    ASSERT_TRUE(corner);
    const StageLayout layout = active();
    const auto box = stage.fixtureFootprint(corner->id(), layout.position(corner->id()), layout.stageConfig);
    ASSERT_TRUE(box);
    // The drop point is the box's centre, so it is pulled in by half the box: with a half width of
    // 0.05 the centre moves from 1.0 to 0.95 and the edge ends at 1.0.
    EXPECT_NEAR(box->x + box->halfX, 1.0, 1e-9);
    EXPECT_NEAR(box->y + box->halfY, 1.0, 1e-9);
    // At the opposite edge the centre lands at the half width. The box measured above serves for
    // comparison because the profile and the rotation are the same.
    EXPECT_NEAR(stage.suggestedPlacement(stageParProfile, FixturePosition(0.0, 0.0, 0, 0, 3, true)).x, box->halfX, 1e-9);
    // Away from the edges the drop point is kept.
    const auto inside = stage.addFixtureFromProfile(stageParProfile, FixturePosition(0.3, 0.4, 0, 0, 3, true), std::nullopt, 1);
    ASSERT_TRUE(inside);
    EXPECT_DOUBLE_EQ(active().position(inside->id()).x, 0.3);
    EXPECT_DOUBLE_EQ(active().position(inside->id()).y, 0.4);
}

TEST_F(AppStageStateTest, DroppedProfileIsPatchedNamedAndPlacedClear) {
    auto& stage = makeState();
    patch("A", 1, 1, 0.5, 0.5);
    patch("B", 1 + parChannels(), 1, 0.2, 0.2);
    patch("Other", 1, 2, 0.8, 0.8, true, "vireo-wash-19");  // another universe stays out of the search

    const auto fixture = stage.addFixtureFromProfile(stageParProfile, FixturePosition(0.5, 0.5, 0, 0, 3.0, true),
                                                     std::nullopt, 1);
    ASSERT_TRUE(fixture);
    // Two fixtures of this profile are patched already, which makes the new one the third; Other,
    // with a different profile, is not counted.
    EXPECT_EQ(fixture->name(), "PAR 3");
    EXPECT_EQ(fixture->universe(), 1);
    // A and B fill the first two blocks of parChannels() from address 1, so the next free address
    // follows them.
    EXPECT_EQ(fixture->dmxAddress(), 1 + 2 * parChannels());
    EXPECT_EQ(state->fixtures().size(), 4u);
    ASSERT_TRUE(active().fixturePositions.count(fixture->id()));
    EXPECT_FALSE(overlaps(fixture->id(), "A"));

    // Dragging a fixture onto another pushes it out; the layout is stored after the debounce.
    const auto placed = stage.resolveFixturePlacement("B", FixturePosition(0.5, 0.51, 0, 0, 3.0, true));
    EXPECT_TRUE(placed.collided);
    coordinator().setFixturePosition(FixturePosition(placed.x, placed.y, 0, 0, 3.0, true), "B");
    EXPECT_FALSE(overlaps("B", "A"));
    // The debounce ends between 0.2 and 0.3 seconds after the edit: the first step must still find
    // the old position, the second the new one.
    scheduler->advance(0.2);
    EXPECT_NE(stored().position("B").y, placed.y);
    scheduler->advance(0.1);
    EXPECT_EQ(stored().position("B").x, placed.x);
    EXPECT_EQ(stored().position("B").y, placed.y);
}

TEST_F(AppStageStateTest, PlacementIgnoresMountedAndDisabledFixtures) {
    auto& stage = makeState();
    patch("Off", 1, 1, 0.5, 0.5, false);
    patch("Hung", 20, 1, 0.3, 0.3);
    stage.upsertStageElement(stageTruss("T"));
    stage.mountFixture("Hung", "T", Simd3{});
    // Puts x and y back to 0.3 whatever mounting did to them, and keeps the mount. Hung then lies
    // exactly on the spot proposed below, and the mount alone keeps it from being an obstacle.
    coordinator().setFixturePosition([&] {
        FixturePosition p = active().position("Hung");
        p.x = p.y = 0.3;
        return p;
    }(), "Hung");
    // A standing, enabled fixture, so the proposals at 0.9 below would meet a real obstacle.
    patch("Mover", 40, 1, 0.9, 0.9);

    for (double where : {0.5, 0.3}) {
        const auto r = stage.suggestedPlacement(stageParProfile, FixturePosition(where, where, 0, 0, 3.0, true));
        EXPECT_FALSE(r.collided) << where;
        EXPECT_EQ(r.x, where);
    }
    // A mounted proposal comes back as it is, also over another fixture.
    FixturePosition mounted(0.9, 0.9, 0, 0, 3.0, true);
    mounted.mountedOnElementId = "T";
    const auto r = stage.resolveFixturePlacement("Off", mounted);
    EXPECT_FALSE(r.collided);
    EXPECT_EQ(r.x, 0.9);
    // An unknown fixture is not moved.
    EXPECT_FALSE(stage.resolveFixturePlacement("nobody", FixturePosition(0.9, 0.9, 0, 0, 3.0, true)).collided);
}

TEST_F(AppStageStateTest, AddressesAreSearchedInTheOwnUniverseAndAFullOnePatchesNothing) {
    auto& stage = makeState();
    const std::int64_t n = parChannels();
    // Universe 2 full up to fewer than n free channels; universe 1 holds one fixture.
    for (std::int64_t address = 1; address + n - 1 <= 512; address += n)
        storePatchedFixture(*store, PatchedFixture("U2-" + std::to_string(address), "x", stageParProfile, address, 2));
    storePatchedFixture(*store, PatchedFixture("U1", "x", stageParProfile, 1, 1));
    store->save();
    state->refreshFixtures();

    EXPECT_EQ(stage.nextAvailableAddress(n, 1), 1 + n);
    EXPECT_EQ(stage.nextAvailableAddress(n, 3), 1);
    // The patches cover 512 - 512 % n channels and the first free one follows. With n = 7, 73
    // patches cover 511 channels and the answer is 512. The profile's channel count must not
    // divide 512, or the expected address would be 513, outside the universe.
    EXPECT_EQ(stage.nextAvailableAddress(1, 2), 512 - (512 % n) + 1);

    testing::LogCapture logs;
    std::vector<std::pair<QString, qint64>> announced;
    QObject::connect(&stage, &AppStageState::noFreeAddress,
                     [&](const QString& name, qint64 universe) { announced.emplace_back(name, universe); });
    const auto before = state->fixtures().size();
    EXPECT_EQ(stage.addFixtureFromProfile(stageParProfile, FixturePosition(), std::nullopt, 2), nullptr);
    // A full universe must fail before anything is patched, not leave a fixture without an
    // address.
    EXPECT_EQ(state->fixtures().size(), before);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced.front().second, 2);
    int lines = 0;
    for (const auto& entry : logs.entries())
        lines += entry.message.contains(QStringLiteral("No free DMX address in universe 2")) ? 1 : 0;
    EXPECT_EQ(lines, 1);

    // Universe 1 still has room: the next fixture goes after its neighbour there.
    const auto fixture = stage.addFixtureFromProfile(stageParProfile, FixturePosition(), std::nullopt, 1);
    ASSERT_TRUE(fixture);
    EXPECT_EQ(fixture->dmxAddress(), 1 + n);
}

TEST_F(AppStageStateTest, CameraPresetWithoutAWebViewDoesNothing) {
    auto& stage = makeState();
    EXPECT_EQ(stage.stageWebView(), nullptr);
    stage.setCameraPreset(CameraPreset::topDown);  // no crash, nothing to run it in
}

}  // namespace
}  // namespace velumbra
