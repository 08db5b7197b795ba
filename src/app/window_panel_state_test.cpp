// Controls of the running window that must follow what they show: the type panel's enable
// switch, the strobe's remaining channels, the scene editor's loop chip, the edit sheet's
// stored values, the inspector's colour swatches and the setup page under repeated edits.

#include "app/drawer_container_view.h"
#include "app/fixture_inspector_overlay.h"
#include "app/window_test_support.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/ui/cards/color_card.h"
#include "fixtures/ui/cards/quick_color_button.h"
#include "fixtures/ui/channel_controls_card.h"
#include "fixtures/ui/fixture_inspector_content.h"
#include "fixtures/ui/inspector/control_panel_frame.h"
#include "fixtures/ui/inspector/fixture_inspector_panel.h"
#include "fixtures/ui/inspector/inspector_pickers.h"
#include "fixtures/ui/panels/panel_test_support.h"
#include "fixtures/ui/panels/strobe_control_panel.h"
#include "fixtures/ui/patch/dmx_address_editor.h"
#include "fixtures/ui/patch/fixture_patch_sheet.h"
#include "fixtures/ui/patch/fixture_row.h"
#include "fixtures/ui/setup/behavior_section.h"
#include "fixtures/ui/setup/edit_fixture_sheet.h"
#include "fixtures/ui/setup/fixture_setup_view.h"
#include "fixtures/ui/setup/mode_chips.h"
#include "fixtures/ui/setup/settings_rows.h"
#include "show/programs/ui/scene_config_list_view.h"
#include "show/programs/ui/scene_matrix_editor_view.h"
#include "state/navigation.h"
#include "state/selection_manager.h"
#include "ui/continuous_slider.h"
#include "ui/switch_toggle.h"
#include "ui/toggle_chip.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

class WindowPanelStateTest : public window_test::RunningWindowTest {
protected:
    PatchedFixturePtr patch(const std::string& name, const std::string& profile, std::int64_t address) {
        const std::string id = state().addFixture(name, profile, address, std::nullopt, std::nullopt, 1)->id();
        state().modelContext().save();
        state().refreshFixtures();
        // The application's own record, the one every view edits.
        for (const auto& fixture : state().fixtures())
            if (fixture->id() == id)
                return fixture;
        return nullptr;
    }
    void select(const PatchedFixturePtr& fixture) {
        state().selectionManager().selectFixture(fixture->id(), false);
        settle();
    }
    FixtureInspectorPanel* inspector() { return drawer->inspector()->findChild<FixtureInspectorPanel*>(); }
    // The mode picker on screen: the type panel's frame, else the generic inspector's.
    InspectorModePicker* modePicker() {
        for (auto* picker : drawer->inspector()->findChildren<InspectorModePicker*>())
            if (picker->isVisible())
                return picker;
        return nullptr;
    }
    std::uint8_t channel(int address) { return state().dmxStateManager().dmxEngine().getChannel(address, 0); }
};

TEST_F(WindowPanelStateTest, TheTypePanelsEnableSwitchFollowsTheFixture) {
    auto fog = patch("Fogger", "nebulor-fog-1500", 1);
    select(fog);
    ASSERT_NE(inspector(), nullptr);
    auto* header = inspector()->findChild<ControlPanelHeader*>();
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->enableSwitch()->isOn());

    // Disabled elsewhere (the roster's menu): the switch shows it, and one click enables again.
    state().setFixturesEnabled({fog->id()}, false);
    settle();
    EXPECT_FALSE(header->enableSwitch()->isOn());
    QTest::mouseClick(header->enableSwitch(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(fog->isEnabled());
    EXPECT_TRUE(header->enableSwitch()->isOn());
}

class WindowStrobePanelTest : public WindowPanelStateTest {
protected:
    void SetUp() override {
        // In the profile cache before the application reads it.
        panel_test::cacheTestProfile("window-strobe", "strobe", {{"dimmer", {}}, {"strobe", {}}, {"speed", {}}});
        WindowPanelStateTest::SetUp();
    }
};

TEST_F(WindowStrobePanelTest, TheExtraControlsReadTheOutputAgainWhenThePanelComesBack) {
    auto strobe = patch("Strobe", "window-strobe", 21);
    select(strobe);
    auto* panel = qobject_cast<StrobeControlPanel*>(inspector() ? inspector()->typePanel() : nullptr);
    ASSERT_NE(panel, nullptr);
    ChannelControlsCard* extra = panel->extraControls();
    ASSERT_NE(extra, nullptr);
    ASSERT_EQ(extra->channels().size(), 1u);  // "speed", at 23
    EXPECT_EQ(extra->byteText(0)->text(), QStringLiteral("0"));

    // The scene editor takes the inspector's place while a program moves the channel; the
    // selection stays, so the same panel comes back.
    state().selectionManager().setActiveLevelTwo(LevelTwoContent::sceneEditor());
    settle();
    EXPECT_FALSE(panel->isVisible());
    state().setChannel(23, 200, 0);
    state().selectionManager().setActiveLevelTwo(LevelTwoContent::fixtureInspector());
    settle();
    ASSERT_EQ(inspector()->typePanel(), panel);
    ASSERT_TRUE(panel->isVisible());
    // Reading the output again may build the card's rows anew: ask the panel for them again.
    extra = panel->extraControls();
    ASSERT_NE(extra, nullptr);
    ASSERT_EQ(extra->channels().size(), 1u);
    EXPECT_EQ(extra->byteText(0)->text(), QStringLiteral("200"));
    EXPECT_DOUBLE_EQ(extra->slider(0)->value(), 200 / 255.0);
}

TEST_F(WindowPanelStateTest, ATemplatesLoopShowsOnItsChipAndAClickTurnsItOff) {
    defaults->setValue(QStringLiteral("hasSeenSceneMatrixCoach"), true);
    window->resize(std::max(window->width(), 1200), std::max(window->height(), 900));
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    state().selectionManager().setActiveLevelTwo(LevelTwoContent::sceneEditor());
    settle();
    auto* editor = qobject_cast<SceneMatrixEditorView*>(drawer->levelTwoContent());
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->emptyState(), nullptr);
    QAbstractButton* cycle = nullptr;
    for (auto* card : editor->emptyState()->templateCards())
        if (card->text() == QStringLiteral("Slow color cycle"))
            cycle = card;
    ASSERT_NE(cycle, nullptr);
    QTest::mouseClick(cycle, Qt::LeftButton);
    settle();
    ASSERT_TRUE(editor->document().config.loop);
    ToggleChip* loop = editor->loopChip();
    EXPECT_TRUE(loop->isOn());
    EXPECT_EQ(loop->onProgress(), 1.0);  // drawn on, not only checked
    EXPECT_EQ(loop->fillColor(), themeColor(ColorToken::accent));

    QTest::mouseClick(loop, Qt::LeftButton);
    settle();
    EXPECT_FALSE(editor->document().config.loop);
    EXPECT_EQ(loop->onProgress(), 0.0);
}

TEST_F(WindowPanelStateTest, TheEditSheetShowsAndStepsAStoredValueBeyondItsRange) {
    auto fog = patch("Fogger", "nebulor-fog-1500", 1);
    SmokeMachineSettings settings;
    settings.warmupTimeSeconds = 66;  // the setup page allows up to 120, the sheet 60
    fog->setSettings(FixtureSettingsContainer(settings));
    state().syncManager().trackFixtureChange(*fog);
    state().syncManager().save();
    state().refreshFixtures();
    state().setFlag(AppState::Flag::showFixturePatch, true);
    settle();
    QDialog* dialog = drawer->sheet(SheetKind::fixturePatch);
    ASSERT_NE(dialog, nullptr);
    FixturePatchView* view = dialog->findChild<FixturePatchSheet*>()->patchView();
    ASSERT_EQ(view->rows().size(), 1u);
    std::unique_ptr<QMenu> menu(view->makeContextMenu(view->rows().front(), nullptr));
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Edit"))
            action->trigger();
    settle();
    auto* edit = qobject_cast<EditFixtureSheetStyled*>(view->presentedSheet());
    ASSERT_NE(edit, nullptr);
    SettingsIntRow* warmup = nullptr;
    for (auto* row : edit->findChildren<SettingsIntRow*>())
        if (row->readout().endsWith(QLatin1Char('s')) && !warmup)
            warmup = row;  // the first seconds row: "Warmup Time"
    ASSERT_NE(warmup, nullptr);
    EXPECT_EQ(warmup->readout(), QStringLiteral("66s"));
    EXPECT_FALSE(warmup->stepper()->incrementButton()->isEnabled());
    warmup->stepper()->decrementButton()->click();
    EXPECT_EQ(warmup->readout(), QStringLiteral("65s"));
    edit->saveButton()->click();
    settle();
    const auto stored = fog->settings();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(std::get<SmokeMachineSettings>(stored->payload()).warmupTimeSeconds, 65);
}

TEST_F(WindowPanelStateTest, ASwatchKeepsTheLevelAProgramSetSinceTheInspectorOpened) {
    auto par = patch("Par", "lumora-par-7x10-rgb", 1);  // dimmer 1, red 2, green 3, blue 4
    select(par);
    ASSERT_NE(inspector(), nullptr);
    FixtureInspectorContent* content = inspector()->outputContent();
    ASSERT_NE(content, nullptr);
    // One par: its category's cards, the colour card among them.
    auto* colorCard = content->findChild<ColorCard*>();
    ASSERT_NE(colorCard, nullptr);
    ASSERT_EQ(channel(1), 0);  // unlit when the inspector read it

    // A program brings the par to full white; then the operator picks a colour.
    for (int address : {1, 2, 3, 4})
        state().setChannel(address, 255, 0);
    const auto& colors = ColorCard::quickColors();
    const auto at = std::find(colors.begin(), colors.end(), QuickColor::green);
    ASSERT_NE(at, colors.end());
    QuickColorButton* green = colorCard->quickButtons().at(std::size_t(at - colors.begin()));
    QTest::mouseClick(green, Qt::LeftButton);
    settle();
    EXPECT_EQ(channel(1), 255);
    EXPECT_EQ(channel(2), 0);
    EXPECT_EQ(channel(3), 255);
}

TEST_F(WindowPanelStateTest, RepeatedBehaviourEditsKeepTheSetupPageWhereItWas) {
    // Five fixtures in the universe, the fogger led.
    patch("Par 1", "lumora-par-7x10-rgb", 10);
    patch("Par 2", "lumora-par-7x10-rgb", 20);
    patch("Wash", "vireo-wash-19", 30);
    patch("Hazer", "nebulor-haze-900", 60);
    auto fog = patch("Fogger", "nebulor-fog-1500", 1);
    window->resize(1440, 900);
    select(fog);
    InspectorModePicker* picker = modePicker();
    ASSERT_NE(picker, nullptr);
    picker->buttons()[2]->click();  // "DMX Mapping"
    settle();
    auto* setup = drawer->inspector()->findChild<FixtureSetupView*>();
    ASSERT_NE(setup, nullptr);
    ASSERT_TRUE(setup->isVisible());
    QScrollBar* bar = setup->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page fits: nothing to scroll";
    bar->setValue(bar->maximum());
    settle();
    const int scrolled = bar->value();
    DMXAddressEditor* editor = setup->addressEditor();

    QWidget* warmup = setup->behaviorSection()->findChild<QWidget*>(QStringLiteral("Warmup Time"));
    ASSERT_NE(warmup, nullptr);
    auto* plus = warmup->findChild<QAbstractButton*>(QStringLiteral("plus"));
    ASSERT_NE(plus, nullptr);
    const QPoint aim = plus->mapTo(setup, plus->rect().center());
    for (int i = 0; i < 5; ++i) {
        // Each click lands where the button was when the page was scrolled.
        QWidget* target = setup->childAt(aim);
        ASSERT_NE(target, nullptr) << i;
        ASSERT_TRUE(target == plus || plus->isAncestorOf(target))
            << i << ": the click lands on " << target->metaObject()->className();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(setup, aim));
        settle();
        EXPECT_EQ(bar->value(), scrolled) << i;
    }
    const auto stored = fog->settings();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(std::get<SmokeMachineSettings>(stored->payload()).warmupTimeSeconds, 5);
    EXPECT_EQ(setup->addressEditor(), editor);  // updated in place, not rebuilt
}

// A DMX mode chosen on the setup page builds the type panel anew for the other channel layout:
// the inspector stays on "DMX Mapping", where the operator chose it.
TEST_F(WindowPanelStateTest, ADMXModeChosenOnTheSetupPageKeepsTheInspectorThere) {
    auto fog = patch("Fogger", "nebulor-fog-1500", 1);
    window->resize(1440, 900);
    select(fog);
    ASSERT_NE(modePicker(), nullptr);
    modePicker()->buttons()[2]->click();  // "DMX Mapping"
    settle();
    const auto visibleSetup = [&]() -> FixtureSetupView* {
        for (auto* page : drawer->inspector()->findChildren<FixtureSetupView*>())
            if (page->isVisible())
                return page;
        return nullptr;
    };
    for (const char* mode : {"1ch", "2ch"}) {
        SCOPED_TRACE(mode);
        FixtureSetupView* setup = visibleSetup();
        ASSERT_NE(setup, nullptr);
        ASSERT_NE(setup->modeChips(), nullptr);
        for (ModeChip* chip : setup->modeChips()->chips())
            if (chip->modeId() == mode)
                chip->click();
        settle();
        EXPECT_EQ(fog->selectedModeId(), std::optional<std::string>(mode));
        ASSERT_NE(modePicker(), nullptr);
        EXPECT_EQ(modePicker()->mode(), InspectorMode::setup);
        EXPECT_NE(visibleSetup(), nullptr) << "the setup page is gone";
    }
}

}  // namespace
}  // namespace velumbra
