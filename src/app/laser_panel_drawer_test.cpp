// The laser control panel in the running drawer's fixture inspector, with the views registered
// in the shared registry: a click on a pattern laser on the stage shows the panel, whose "Browse
// All" and "DMX Channel Monitor" open their sheets; PNGs of the panel and the browser playing.

#include "app/drawer_container_view.h"
#include "app/fixture_inspector_overlay.h"
#include "app/window_test_support.h"
#include "fixtures/ui/inspector/fixture_inspector_panel.h"
#include "fixtures/ui/setup/dmx_channel_monitor.h"
#include "lasers/laser_effects_engine.h"
#include "lasers/laser_service.h"
#include "lasers/ui/laser_control_panel.h"
#include "lasers/ui/laser_components.h"
#include "lasers/ui/laser_effects_browser.h"
#include "lasers/ui/laser_view_support.h"
#include "state/selection_manager.h"
#include "view_snapshot.h"

#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

class LaserPanelDrawerTest : public WindowTest {
protected:
    // Builds the state by hand so that the test's own scheduler goes into its services. The store
    // and the other services must be ready before this call, and the fixtures are stored before it
    // too.
    void makeLaserState() {
        AppStateServices services;
        services.defaults = defaults.get();
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        services.shows = shows;
        services.liveStates = liveStates;
        services.scenePrograms = ownScenePrograms();
        services.scheduler = scheduler;
        state = std::make_unique<AppState>(*store, std::move(services));
    }
    // Each round handles pending events, carries out deferred deletions explicitly, then runs
    // scheduler work that is due without moving time on. Work from one round can post events or
    // deletions for the next, hence several rounds.
    void settleLaser() {
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            scheduler->advance(0);
        }
    }
    // Shared with the state through its services, so delayed work given to this scheduler waits
    // for advance() and the test does not depend on real time.
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
};

TEST_F(LaserPanelDrawerTest, ClickingAPatternLaserShowsItsPanelAndSheets) {
    storeFixture("laser", "Laser", 1, 1, "strahlwerk-rgb-2000");
    storeFixture("beams", "Beam Bar", 101, 1, "strahlwerk-beambar-4");
    makeLaserState();
    DrawerServices services;
    services.defaults = defaults.get();
    auto drawer = std::make_unique<DrawerContainerView>(*state, std::move(services), &ViewFactories::shared());
    drawer->resize(1600, 1000);
    drawer->show();
    settleLaser();
    auto* inspector = qobject_cast<FixtureInspectorPanel*>(drawer->inspector()->inspector());
    ASSERT_NE(inspector, nullptr);
    // Selects through the selection manager, without a mouse event. The first settling lets the
    // panel change begin, the half second moves its delayed work on, and the second settling
    // handles what that produced.
    const auto click = [&](const std::string& id) {
        state->selectionManager().selectFixture(id, false);  // a click on the 2D stage
        settleLaser();
        scheduler->advance(0.5);  // the entrance
        settleLaser();
    };

    click("beams");
    // The four-head beam bar is expected to count as a laser here, not as the separate laserBar
    // kind.
    EXPECT_EQ(inspector->kind(), InspectorPanelKind::laser);
    auto* beams = qobject_cast<LaserControlPanel*>(inspector->typePanel());
    ASSERT_NE(beams, nullptr);
    ASSERT_NE(beams->modeButton(LaserHeadControlMode::individual), nullptr);
    // Individual mode comes first, because the head buttons are counted and clicked in that mode.
    QTest::mouseClick(beams->modeButton(LaserHeadControlMode::individual), Qt::LeftButton);
    ASSERT_EQ(beams->headButtons().size(), 4u);
    QTest::mouseClick(beams->headButtons().at(1), Qt::LeftButton);
    settleLaser();
    // Head indices start at zero: the button at position 1 is the second of the four, and the
    // model must report 1.
    EXPECT_EQ(beams->model().values().selectedHeadIndex, 1);
    testing::snapshotView(*beams, QStringLiteral("velumbra_laser_panel_beambar_4"), QSize(380, 1700));

    click("laser");
    // The type panel is fetched again after the selection changes, and `beams` is not used from
    // here on, since the earlier panel may have been replaced.
    auto* panel = qobject_cast<LaserControlPanel*>(inspector->typePanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->monitorButton()->isVisible());
    testing::snapshotView(*panel, QStringLiteral("velumbra_laser_panel_rgb_2000"), QSize(380, 2000));

    QTest::mouseClick(panel->monitorButton(), Qt::LeftButton);
    settleLaser();
    ASSERT_NE(panel->monitorSheet(), nullptr);
    EXPECT_TRUE(panel->monitorSheet()->isVisible());
    EXPECT_GE(panel->monitorSheet()->minimumWidth(), 700);
    EXPECT_NE(panel->monitorSheet()->findChild<DMXChannelMonitor*>(), nullptr);
    // The monitor is closed and settled before the browser opens, so the two sheets are not open
    // together.
    panel->monitorSheet()->close();
    settleLaser();

    ASSERT_NE(panel->browseAllButton(), nullptr);
    QTest::mouseClick(panel->browseAllButton(), Qt::LeftButton);
    settleLaser();
    ASSERT_NE(panel->effectsBrowserSheet(), nullptr);
    // Window modality blocks only the windows the sheet belongs to, not the whole application.
    EXPECT_EQ(panel->effectsBrowserSheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->effectsBrowserSheet()->size(), QSize(720, 560));
    auto* browser = panel->effectsBrowser();
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(browser->card("slow-wave"), nullptr);
    // The effect is started from its card in the browser, so the engine check at the end covers
    // the path from button to playback.
    QTest::mouseClick(browser->card("slow-wave")->playButton(), Qt::LeftButton);
    settleLaser();
    testing::snapshotView(*browser, QStringLiteral("velumbra_laser_effects_browser_playing"), QSize(720, 560));
    // Closing the sheet leaves the effect playing.
    QTest::mouseClick(browser->closeButton(), Qt::LeftButton);
    settleLaser();
    EXPECT_EQ(panel->effectsBrowserSheet(), nullptr);
    // The engine is reached through the state's DMX manager, not through the browser, so the check
    // still works once the sheet is gone.
    auto& effects = LaserService::of(state->dmxStateManager())->laserEffectsEngine();
    EXPECT_EQ(effects.currentEffectId(), "slow-wave");
    // Ends playback before the drawer and the state are torn down; the effect would otherwise
    // still be current at that point.
    effects.stop();
}

}  // namespace
}  // namespace velumbra::window_test
