// The type panels in the running drawer's fixture inspector, with the views registered in the
// shared registry: a click on a moving head, LED bar, flame, smoke or haze machine, dimmer pack,
// strobe, effect light or LED strobe shows its panel; their states are left as PNGs in light
// and dark.

#include "app/drawer_container_view.h"
#include "app/fixture_inspector_overlay.h"
#include "app/window_test_support.h"
#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/ui/cards/moving_head_control_panel.h"
#include "fixtures/ui/inspector/fixture_inspector_panel.h"
#include "fixtures/ui/panels/effect_control_panel.h"
#include "fixtures/ui/panels/effect_device_controllers.h"
#include "fixtures/ui/panels/flame_control_panel.h"
#include "fixtures/ui/panels/haze_control_panel.h"
#include "fixtures/ui/panels/dimmer_control_panel.h"
#include "fixtures/ui/panels/led_bar_control_panel.h"
#include "fixtures/ui/panels/led_strobe_control_panel.h"
#include "fixtures/ui/panels/panel_test_support.h"
#include "fixtures/ui/panels/smoke_control_panel.h"
#include "fixtures/ui/panels/strobe_control_panel.h"
#include "fixtures/ui/panels/type_panel_pieces.h"
#include "state/selection_manager.h"
#include "ui/switch_toggle.h"
#include "view_snapshot.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

// Stores fixtures, builds the application state over that store and drives the drawer as a user
// would, checking which control panel the inspector puts up for the selected fixture and how it
// answers clicks. The order matters: profiles and fixtures go in first, then makeManualState
// builds the state, then makeDrawer builds the window on it. From there click selects a fixture,
// and settleAll lets widgets and scheduler catch up before anything is read. Scheduled time moves
// when a test advances the shared manual scheduler, so bursts and cool-downs pass without real
// waiting.
class TypePanelDrawerTest : public WindowTest {
protected:
    // The window's state, on a manual clock so that bursts and cool-downs run by hand.
    void makeManualState() {
        AppStateServices services;
        services.defaults = defaults.get();
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        services.shows = shows;
        services.liveStates = liveStates;
        services.scenePrograms = ownScenePrograms();
        // The state gets the same scheduler object that settleAll, click and the tests advance;
        // with a separate one, those advances would not move its bursts and cool-downs.
        services.scheduler = scheduler;
        state = std::make_unique<AppState>(*store, std::move(services));
    }
    // Needs makeManualState first, since the state is dereferenced here. The caller holds the
    // drawer in a local variable, so it is destroyed at the end of the test body, before the state
    // it was built on. It is shown because isVisible on a child widget is true only while its
    // ancestors are visible too.
    std::unique_ptr<DrawerContainerView> makeDrawer() {
        DrawerServices services;
        services.defaults = defaults.get();
        auto drawer = std::make_unique<DrawerContainerView>(*state, std::move(services), &ViewFactories::shared());
        drawer->resize(1600, 1000);
        drawer->show();
        settleAll();
        return drawer;
    }
    // Each round delivers queued events, carries out pending deletions and runs tasks due at the
    // current time. One step can queue work for another, such as a task that posts an event, so
    // there are four rounds; a longer chain would still be pending on return.
    void settleAll() {
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
            // Deferred deletions are sent by hand because processEvents leaves them queued when no
            // event loop is running, and widgets waiting for deletion would linger.
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            scheduler->advance(0);
        }
    }
    // Settles before advancing so that tasks queued by the selection are already scheduled when
    // the clock moves. Each call also uses up half a second of scheduler time, which counts
    // towards a burst or cool-down still running from an earlier step.
    void click(const std::string& id) {
        state->selectionManager().selectFixture(id, false);  // a click on the 2D stage
        settleAll();
        scheduler->advance(0.5);  // the entrance
        settleAll();
    }
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
};

TEST_F(TypePanelDrawerTest, EachKindShowsItsPanelInTheInspector) {
    storeFixture("flame", "Flame Jet", 1, 1, "pyrion-flamejet-3");
    storeFixture("fog", "Fogger", 11, 1, "nebulor-fog-1500");
    storeFixture("haze", "Hazer", 21, 1, "nebulor-haze-900");
    storeFixture("bar", "Bar", 31, 1, "lumora-bar-8-rgb");
    storeFixture("head", "Wash", 101, 1, "vireo-wash-19");
    makeManualState();
    auto drawer = makeDrawer();
    auto* inspector = qobject_cast<FixtureInspectorPanel*>(drawer->inspector()->inspector());
    ASSERT_NE(inspector, nullptr);
    // The panel is looked up at the moment of the call, so the picture shows the fixture clicked
    // last. A failed ASSERT here returns from the lambda only; the test itself goes on.
    const auto panelShot = [&](const char* name) {
        ASSERT_NE(inspector->typePanel(), nullptr);
        testing::snapshotView(*inspector->typePanel(), QString::fromLatin1(name), QSize(380, 1000));
    };

    // Pairs each fixture id with the kind the inspector should report and the exact panel class.
    // The haze row has to stay last, because the snapshot after the loop takes whatever panel the
    // loop left showing.
    const struct {
        const char* id;
        InspectorPanelKind kind;
        const QMetaObject* panel;
    } kinds[] = {{"head", InspectorPanelKind::movingHead, &MovingHeadControlPanel::staticMetaObject},
                 {"bar", InspectorPanelKind::ledBar, &LEDBarControlPanel::staticMetaObject},
                 {"flame", InspectorPanelKind::flame, &FlameControlPanel::staticMetaObject},
                 {"fog", InspectorPanelKind::smoke, &SmokeControlPanel::staticMetaObject},
                 {"haze", InspectorPanelKind::haze, &HazeControlPanel::staticMetaObject}};
    for (const auto& kind : kinds) {
        click(kind.id);
        ASSERT_TRUE(drawer->inspector()->isVisible()) << kind.id;
        EXPECT_EQ(inspector->kind(), kind.kind) << kind.id;
        ASSERT_NE(inspector->typePanel(), nullptr) << kind.id;
        // Comparing meta-objects demands exactly this class, whereas qobject_cast would also
        // accept a subclass.
        EXPECT_EQ(inspector->typePanel()->metaObject(), kind.panel) << kind.id;
        EXPECT_TRUE(inspector->typePanel()->isVisible()) << kind.id;
    }
    panelShot("velumbra_haze_panel_auto");

    click("flame");
    auto* flame = qobject_cast<FlameControlPanel*>(inspector->typePanel());
    ASSERT_NE(flame, nullptr);
    // The panel must start disarmed; the next click toggles the switch, so starting from on it
    // would disarm instead.
    EXPECT_FALSE(flame->armSwitch()->isOn());
    panelShot("velumbra_flame_panel_disarmed");
    QTest::mouseClick(flame->armSwitch(), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(flame->banner()->word(), "Armed");
    panelShot("velumbra_flame_panel_armed");
    QTest::mouseClick(flame->burstButton(), Qt::LeftButton);
    // Four seconds carry the flame past the end of its burst but not past the cool-down that
    // follows, which is the phase the banner is checked for.
    scheduler->advance(4.0);
    settleAll();
    EXPECT_EQ(flame->banner()->word(), "Cooling Down");
    panelShot("velumbra_flame_panel_cooling");

    click("fog");
    auto* smoke = qobject_cast<SmokeControlPanel*>(inspector->typePanel());
    ASSERT_NE(smoke, nullptr);
    // No arming step comes before this burst, unlike the flame's, and 3.5 seconds are enough to
    // reach the cool-down.
    QTest::mouseClick(smoke->burstButton(), Qt::LeftButton);
    scheduler->advance(3.5);
    settleAll();
    EXPECT_EQ(smoke->banner()->word(), "Cooling Down");
    panelShot("velumbra_smoke_panel_cooling");
}

TEST_F(TypePanelDrawerTest, DimmerPacksStrobesAndEffectLightsShowTheirPanelsInTheInspector) {
    // The profile is cached before a fixture refers to it by id. Its speed channel goes beyond
    // dimmer and strobe, and the test later expects the panel to have extra controls.
    panel_test::cacheTestProfile("drawer-strobe", "strobe", {{"dimmer", {}}, {"strobe", {}}, {"speed", {}}});
    storeFixture("pack", "Dimmers", 1, 1, "voltaris-dp4");
    storeFixture("strobe", "Strobe", 21, 1, "drawer-strobe");
    storeFixture("fx", "Derby", 41, 1, "orbital-derby-fx");
    makeManualState();
    auto drawer = makeDrawer();
    auto* inspector = qobject_cast<FixtureInspectorPanel*>(drawer->inspector()->inspector());
    ASSERT_NE(inspector, nullptr);

    click("pack");
    ASSERT_TRUE(drawer->inspector()->isVisible());
    EXPECT_EQ(inspector->kind(), InspectorPanelKind::dimmer);
    auto* dimmer = qobject_cast<DimmerControlPanel*>(inspector->typePanel());
    ASSERT_NE(dimmer, nullptr);
    EXPECT_TRUE(dimmer->isVisible());
    // Index 3 is the fourth preset button, which the readout below ties to 75%.
    QTest::mouseClick(dimmer->presetButtons()[3], Qt::LeftButton);
    settleAll();
    EXPECT_EQ(dimmer->readout()->text(), "75%");
    testing::snapshotView(*dimmer, QStringLiteral("velumbra_dimmer_panel"), QSize(380, 1000));

    click("strobe");
    EXPECT_EQ(inspector->kind(), InspectorPanelKind::strobe);
    auto* strobe = qobject_cast<StrobeControlPanel*>(inspector->typePanel());
    ASSERT_NE(strobe, nullptr);
    EXPECT_TRUE(strobe->isVisible());
    ASSERT_NE(strobe->extraControls(), nullptr);
    // Turning the switch on is expected to bring the maximum frequency shown down to 3 Hz.
    QTest::mouseClick(strobe->photosensitivitySwitch(), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(strobe->maxFrequencyRow()->valueText(), "3 Hz");
    testing::snapshotView(*strobe, QStringLiteral("velumbra_strobe_panel"), QSize(380, 1000));

    click("fx");
    EXPECT_EQ(inspector->kind(), InspectorPanelKind::effect);
    auto* effect = qobject_cast<EffectControlPanel*>(inspector->typePanel());
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(effect->isVisible());
    // Nothing on this panel has been clicked yet, so this checks the blanking state it opens with.
    EXPECT_EQ(effect->blankingRow()->valueText(), "Enabled");
    testing::snapshotView(*effect, QStringLiteral("velumbra_effect_panel"), QSize(380, 1000));
}

TEST_F(TypePanelDrawerTest, LEDStrobesShowTheirPanelWithTheSelectedModesSections) {
    // A channel's place in this list is its number within the mode: red is the ninth entry, hence
    // channel 9. The named ranges of a channel join up without gaps, for example 0-5, 6-30 and
    // 31-255.
    std::vector<panel_test::ChannelSpec> twelve = {{"dimmer", {}},         {"strobe", {}},
                                                   {"rgbEffects", {{0, 5, "Manual"}, {6, 30, "Program"}, {31, 255, "Auto"}}},
                                                   {"rgbEffectSpeed", {}}, {"rgbEffectColor", {{0, 127, "Red"}, {128, 255, "Blue"}}},
                                                   {"whiteStrobe", {}},    {"whiteEffects", {{0, 5, "Manual"}, {6, 255, "Chase"}}},
                                                   {"whiteEffectSpeed", {}}, {"red", {}}, {"green", {}}, {"blue", {}}, {"white", {}}};
    // The mode adds up to 154 channels: 2 here, 144 for the 48 heads at three each, and 8 for the
    // white zones.
    std::vector<panel_test::ChannelSpec> pixel = {{"dimmer", {}}, {"strobe", {}}};
    for (const auto& head : panel_test::headChannels(48))
        pixel.push_back(head);
    for (int zone = 1; zone <= 8; ++zone)
        pixel.push_back({"white" + std::to_string(zone), {}});
    // The 12 by 4 grid matches the 48 heads of the larger mode. Both modes belong to one profile,
    // so the mode id stored with each fixture decides which channel list applies.
    panel_test::cacheGridStrobeProfile("drawer-ledstrobe", 12, 4, {{"12ch", "12 CH", twelve}, {"154ch", "154 CH", pixel}});
    storeFixture("blitz", "Blitz", 1, 1, "blitzkern-ledstrobe-960");
    // The mode string must equal an id in the cached profile. Starting at 21, this fixture takes
    // up channels 21 to 32, clear of the next one at 41.
    storePatchedFixture(*store, PatchedFixture("twelve", "LED Strobe 12", "drawer-ledstrobe", 21, 1, true, std::nullopt,
                                               std::string("12ch")));
    storePatchedFixture(*store, PatchedFixture("pixel", "LED Strobe 154", "drawer-ledstrobe", 41, 1, true,
                                               std::nullopt, std::string("154ch")));
    store->save();
    makeManualState();
    auto drawer = makeDrawer();
    auto* inspector = qobject_cast<FixtureInspectorPanel*>(drawer->inspector()->inspector());
    ASSERT_NE(inspector, nullptr);

    click("blitz");
    ASSERT_TRUE(drawer->inspector()->isVisible());
    EXPECT_EQ(inspector->kind(), InspectorPanelKind::ledStrobe);
    auto* blitz = qobject_cast<LEDStrobeControlPanel*>(inspector->typePanel());
    ASSERT_NE(blitz, nullptr);
    EXPECT_TRUE(blitz->isVisible());
    // Fatal on purpose, because the next line indexes the first badge.
    ASSERT_EQ(blitz->header()->badgeLabels().size(), 1u);
    EXPECT_EQ(blitz->header()->badgeLabels()[0]->text(), "6ch");
    EXPECT_EQ(blitz->testButtons().size(), 6u);

    click("twelve");
    auto* twelvePanel = qobject_cast<LEDStrobeControlPanel*>(inspector->typePanel());
    ASSERT_NE(twelvePanel, nullptr);
    ASSERT_NE(twelvePanel->section(LEDStrobeControlPanel::Section::rgbEffects), nullptr);
    QTest::mouseClick(twelvePanel->testButtons()[3], Qt::LeftButton);  // "CH9 Red"
    settleAll();
    // The fixture starts at 21, so its ninth channel is 21 + 9 - 1 = 29. The engine counts
    // universes from 0, so the fixture's universe 1 is 0 here.
    EXPECT_EQ(state->dmxStateManager().dmxEngine().getChannel(29, 0), 255);
    testing::snapshotView(*twelvePanel, QStringLiteral("velumbra_led_strobe_panel_12ch"), QSize(380, 1500));

    click("pixel");
    auto* pixelPanel = qobject_cast<LEDStrobeControlPanel*>(inspector->typePanel());
    ASSERT_NE(pixelPanel, nullptr);
    ASSERT_NE(pixelPanel->pixelGrid(), nullptr);
    EXPECT_TRUE(pixelPanel->pixelGrid()->isVisible());
    // The swatch is clicked before the fill so that the pattern is drawn in the chosen colour;
    // cell 0 is expected to be one of the cells that take it.
    QTest::mouseClick(pixelPanel->swatchButtons()[5], Qt::LeftButton);  // "C"
    QTest::mouseClick(pixelPanel->fillButtons()[2], Qt::LeftButton);    // "Checker"
    settleAll();
    EXPECT_EQ(pixelPanel->cellColor(0), (RGBColor{0, 255, 255}));
    testing::snapshotView(*pixelPanel, QStringLiteral("velumbra_led_strobe_panel_154ch"), QSize(380, 1300));
}

}  // namespace
}  // namespace velumbra::window_test
