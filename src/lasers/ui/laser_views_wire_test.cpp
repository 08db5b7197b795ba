// The laser cards and the bar panel on a real rig: writes through a live store reach the
// engine (a step store's do not), the power cap and the colour fallbacks on the wire, and the
// motor reset's timeline on a manual clock, also after the panel closed.

#include "lasers/ui/laser_bar_control_panel.h"

#include "dmx/engine/live_dmx_snapshot.h"
#include "fixtures/library/fixture_manager.h"
#include "fixtures/ui/fixture_control_store.h"
#include "lasers/ui/laser_bar_card.h"
#include "lasers/ui/laser_card.h"
#include "lasers/ui/laser_components.h"
#include "lasers/ui/laser_ui_test_support.h"
#include "lasers/ui/pattern_selector_grid.h"
#include "state/testing/rig_fixture.h"
#include "ui/continuous_slider.h"
#include "ui/motion.h"
#include "view_snapshot.h"

#include <QLabel>
#include <QTest>

namespace velumbra {
namespace {

// Profile ids that the tests pass when patching; the fixture manager must know them.
constexpr const char* kRgb2000 = "strahlwerk-rgb-2000";
constexpr const char* kSixEyes = "lighting-plus-6-eyes-laser-bar";

struct LaserViewsWireTest : testing::RigFixture {
    // Gives null for an id that is not in the state. profileOf() dereferences the result and the
    // profile unchecked, so it needs a patched id and a state that has been made.
    PatchedFixturePtr fixture(const std::string& id) {
        for (const auto& f : state->fixtures())
            if (f->id() == id)
                return f;
        return nullptr;
    }
    FixtureProfile profileOf(const std::string& id) { return *state->fixtureManager().profile(*fixture(id)); }
    // Writes the fixture to the store, so the tests call it before makeState(). maxPower is a
    // percentage: 50 halves the colour values on the wire.
    void patchLaser(const std::string& id, std::int64_t address, const std::string& profile, float maxPower = 100) {
        storePatchedFixture(*store, PatchedFixture(id, id, profile, address, 1, true,
                                                   FixtureSettingsContainer(LaserSettings{true, maxPower, 0.5f, false})));
        store->save();
    }
};

// Makes the same clicks on two cards that differ only in their store, then compares what the
// engine holds.
TEST_F(LaserViewsWireTest, CardActionsReachTheEngineOnlyThroughTheLiveStore) {
    patchLaser("laser", 1, kRgb2000);
    patchLaser("bar", 101, kSixEyes);
    makeState();
    settle();
    const FixtureProfile laserProfile = profileOf("laser");
    const FixtureProfile barProfile = profileOf("bar");
    // Over a step store nothing reaches the engine.
    {
        testing::LaserStepStore step(laserProfile);
        LaserCard card(step);
        card.resize(320, 1600);
        card.show();
        QTest::mouseClick(card.patternGrid()->tiles().at(1), Qt::LeftButton);
        QTest::mouseClick(card.pad(), Qt::LeftButton, {}, QPoint(0, 0));
        QTest::mouseClick(card.presetButtons().at(int(LaserColorPreset::white)), Qt::LeftButton);
        // Proves that the clicks landed, so the zeros below mean the engine was not reached, not
        // that nothing was pressed.
        EXPECT_FALSE(step.channels().empty());
        for (int address = 1; address <= 13; ++address)
            EXPECT_EQ(channel(address), 0) << address;
    }
    LiveDMXSnapshot snapshot;
    snapshot.refresh({fixture("laser").get()}, &laserProfile, state->dmxApplicationContext());
    LiveFixtureControlStore live(*state, {fixture("laser")}, laserProfile, snapshot);
    LaserCard card(live);
    card.resize(320, 1600);
    card.show();
    // The profile's own ranges: the second tile is "Circle", 8-15.
    PatternTile* circle = card.patternGrid()->tiles().at(1);
    EXPECT_EQ(circle->pattern().name, "Circle");
    QTest::mouseClick(circle, Qt::LeftButton);
    // The middle of 8-15 is 11.5, truncated to 11.
    EXPECT_EQ(channel(2), 11);
    // The expected values fit a pad 200 wide and high: 199 / 200 × 255 = 253.7 becomes 253, and
    // 100 / 200 × 255 = 127.5 becomes 127.
    QTest::mouseClick(card.pad(), Qt::LeftButton, {}, QPoint(199, 100));
    EXPECT_EQ(channel(10), 253);
    EXPECT_EQ(channel(11), 127);
    QTest::mouseClick(card.presetButtons().at(int(LaserColorPreset::white)), Qt::LeftButton);
    EXPECT_EQ(channel(5), 255);
    EXPECT_EQ(channel(6), 255);
    EXPECT_EQ(channel(7), 255);

    // "Individual" writes the bar's master tilt (channel 5 of the bar).
    engine().setChannel(105, 40, 0);
    LiveDMXSnapshot barSnapshot;
    barSnapshot.refresh({fixture("bar").get()}, &barProfile, state->dmxApplicationContext());
    LiveFixtureControlStore barStore(*state, {fixture("bar")}, barProfile, barSnapshot);
    LaserBarCard bar(barStore);
    bar.show();
    EXPECT_EQ(bar.tiltMode(), LaserBarTiltMode::master);
    QTest::mouseClick(bar.tiltModeButton(LaserBarTiltMode::individual), Qt::LeftButton);
    EXPECT_EQ(channel(105), 0);
}

// Checks values as they leave on the wire, which can differ from those in the store because the
// power cap is applied in between.
TEST_F(LaserViewsWireTest, ColourOnTheWireHonoursPowerAndPlainChannels) {
    patchLaser("half", 1, kRgb2000, 50);
    patchLaser("bar", 101, kSixEyes);
    patch("blue-only", 301, 1, kRgb2000);
    makeState();
    addSacnReceiver();
    settle();
    const FixtureProfile profile = profileOf("half");
    LiveDMXSnapshot snapshot;
    LiveFixtureControlStore live(*state, {fixture("half")}, profile, snapshot);
    LaserCardActions::applyPreset(live, LaserColorPreset::orange);
    auto wire = onWire(7);
    // Skips four addresses to look at 5 to 7. The store holds green 127; the 50% cap makes that
    // 63.5, sent as 63, while full red becomes 127.
    EXPECT_EQ((std::vector<int>(wire.begin() + 4, wire.end())), (std::vector<int>{127, 63, 0}));
    // The card shows what was set.
    EXPECT_EQ(live.channels().at("laserGreen"), 127);

    // A laser whose only colour channel is a plain blue one: "B" lights it.
    const auto blueOnly = testing::laserTestProfile({{ChannelType::blue, "Blue"}});
    LiveDMXSnapshot blueSnapshot;
    LiveFixtureControlStore blueStore(*state, {fixture("blue-only")}, blueOnly, blueSnapshot);
    LaserCard blueCard(blueStore);
    ASSERT_NE(blueCard.colorSlider("B"), nullptr);
    // Emitting the signal directly gives an exact 200, with no dependence on pixel positions.
    Q_EMIT blueCard.colorSlider("B")->valueChanged(200);
    EXPECT_EQ(onWire(301).back(), 200);

    // The bar's master red: plain red channel 14, read back after a re-read.
    LaserBarControlPanel panel(*state, fixture("bar"), profileOf("bar"));
    panel.resize(420, 900);
    panel.show();
    settle();
    ASSERT_NE(panel.card()->colorSlider("R"), nullptr);
    Q_EMIT panel.card()->colorSlider("R")->valueChanged(180);
    EXPECT_EQ(onWire(114).back(), 180);
    // Changes the engine behind the panel's back. The slider keeps 180 until syncFromDMX() reads
    // again, which shows that the panel does not follow the engine by itself here.
    engine().setChannel(114, 90, 0);
    EXPECT_EQ(panel.card()->colorSlider("R")->value(), 180);
    panel.syncFromDMX();
    EXPECT_EQ(panel.card()->colorSlider("R")->value(), 90);
}

TEST_F(LaserViewsWireTest, ResetMotorsHoldsFiveSecondsAndRereadsAlsoWhenClosed) {
    patchLaser("bar", 1, kSixEyes);
    makeState();
    addSacnReceiver();
    settle();
    // The same timeline runs twice, first with the panel open throughout, then with it destroyed
    // after one second.
    for (const bool closeAtOneSecond : {false, true}) {
        SCOPED_TRACE(closeAtOneSecond);
        // The engine outlives the panel, so both channels are cleared to give each round the same
        // start; the first round leaves 77 on channel 2.
        engine().setChannel(1, 0, 0);
        engine().setChannel(2, 0, 0);
        auto panel = std::make_unique<LaserBarControlPanel>(*state, fixture("bar"), profileOf("bar"));
        panel->show();
        settle();
        ASSERT_NE(panel->resetButton(), nullptr);
        EXPECT_EQ(panel->header()->badgeLabels().at(0)->text(), "6-Head");
        QTest::mouseClick(panel->resetButton(), Qt::LeftButton);
        EXPECT_EQ(onWire(1).at(0), 255);
        run(1.0);
        LaserBarControlPanel* open = panel.get();
        if (closeAtOneSecond) {
            // Destroys the panel in the middle of the hold. The wire checks below still apply, so
            // the release to 0 must not depend on the panel being alive; the panel checks are
            // skipped through the null pointer.
            panel.reset();
            open = nullptr;
        }
        engine().setChannel(2, 77, 0);  // the dimmer, changed elsewhere
        // One second has already run, so this reaches 4.9 s, just short of the release; the next
        // 0.1 completes the five seconds.
        scheduler->advance(3.9);
        EXPECT_EQ(onWire(1).at(0), 255);  // 4.9 s plus one frame
        scheduler->advance(0.1);
        EXPECT_EQ(onWire(1).at(0), 0);
        if (open) {
            // At the release the snapshot still has the old dimmer value. The 77 appears only
            // after the re-read, within the next half second, and 77 / 255 = 30.2% is shown as
            // "30%".
            EXPECT_EQ(open->snapshot().channels().at("dimmer"), 0);
            EXPECT_EQ(open->snapshot().channels().at("mode"), 0);
        }
        scheduler->advance(0.5);
        if (open) {
            EXPECT_EQ(open->snapshot().channels().at("dimmer"), 77);
            EXPECT_EQ(open->card()->dimmerReadout()->text(), "30%");
        }
    }
}

// Pictures for a person to look at (only with VELUMBRA_VIEW_SNAPSHOTS set).
TEST_F(LaserViewsWireTest, Snapshots) {
    if (testing::viewSnapshotFolder().isEmpty())
        GTEST_SKIP() << "snapshots off";
    // Keeps pictures from catching a half-finished transition. The setting is static and would
    // carry over into other tests, so it is turned back on at the end.
    Motion::setAnimationsEnabled(false);
    patchLaser("laser", 1, kRgb2000);
    patchLaser("bar", 101, kSixEyes);
    makeState();
    settle();
    // Fills the engine before the snapshot is read, so the card shows these values. Addresses up
    // to 12 belong to the laser at 1, those from 102 to the bar at 101.
    for (const auto& [address, value] : std::vector<std::pair<int, int>>{
             {1, 75}, {2, 11}, {3, 240}, {5, 255}, {6, 127}, {8, 200}, {9, 180}, {10, 90}, {11, 160}, {12, 128},
             {102, 200}, {104, 128}, {105, 0}, {106, 60}, {107, 90}, {108, 120}, {114, 255}, {115, 40}, {117, 20},
             {123, 80}}) 
        engine().setChannel(address, std::uint8_t(value), 0);
    const FixtureProfile laserProfile = profileOf("laser");
    LiveDMXSnapshot snapshot;
    snapshot.refresh({fixture("laser").get()}, &laserProfile, state->dmxApplicationContext());
    LiveFixtureControlStore live(*state, {fixture("laser")}, laserProfile, snapshot);
    LaserCard card(live);
    testing::snapshotView(card, QStringLiteral("laser-card-rgb-2000"), QSize(360, 1500));

    std::string selected = "spiral";
    // The getter always answers "spiral" and the setter ignores its argument, so the selection is
    // fixed for the picture.
    PatternSelectorGrid grid(StandardLaserPatterns::all(), {[&] { return selected; }, [](const std::string&) {}},
                             QColor(0x25, 0x63, 0xEB), {});
    testing::snapshotView(grid, QStringLiteral("laser-pattern-grid-spiral"), QSize(360, 400));

    LaserBarControlPanel panel(*state, fixture("bar"), profileOf("bar"));
    panel.resize(420, 1500);
    panel.show();
    settle();
    // Moves the manual clock on, so that work the panel has scheduled for its first second is done
    // before the picture is taken.
    scheduler->advance(1.0);
    testing::snapshotView(panel, QStringLiteral("laser-bar-panel"), QSize(420, 1700));
    // Borrows the panel's store, so the panel has to outlive this card; being declared later, the
    // card is destroyed first.
    LaserBarCard barCard(panel.store());
    testing::snapshotView(barCard, QStringLiteral("laser-bar-card"), QSize(380, 1500));
    Motion::setAnimationsEnabled(true);
}

}  // namespace
}  // namespace velumbra
