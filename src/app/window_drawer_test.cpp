// The drawer of the real main window over the real application state, with the views that
// register themselves: every section, second-level case, the assistant column, the fixture
// inspector and the show settings find their view, and no region opens without one.

#include "app/content_view.h"
#include "app/drawer_container_view.h"
#include "app/fixture_inspector_overlay.h"
#include "app/main_window.h"
#include "app/sidebar_navigation_view.h"
#include "ui/motion.h"
#include "ui/segmented_control.h"
#include "app/velumbra_app.h"
#include "app/window_test_support.h"
#include "cloud/shows/ui/show_settings_view.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/ui/dmx_output_section.h"
#include "dmx/output/usb_dmx_interface.h"
#include "platform/auth_client.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/programs/model/scene_config.h"
#include "show/programs/ui/scene_config_player_view.h"
#include "show/programs/ui/matrix_grid_view.h"
#include "show/programs/ui/scene_config_list_view.h"
#include "show/programs/ui/scene_matrix_editor_view.h"
#include "show/programs/ui/scene_step_slot_inspector.h"
#include "fixtures/ui/profile_picker_sheet.h"
#include "state/selection_manager.h"
#include "show/scenes/ui/cue_list_panel.h"
#include "show/scenes/ui/palettes_panel_view.h"
#include "show/timeline/ui/show_timeline_panel_view.h"
#include "show/timeline/ui/timeline_help_view.h"
#include "stage/layout/ui/stage_element_inspector_view.h"
#include "fixtures/ui/inspector/fixture_inspector_panel.h"
#include "fixtures/ui/inspector/inspector_pickers.h"
#include "stage/layout/ui/stage_position_section.h"
#include "state/app_state.h"
#include "state/navigation.h"
#include "state/scene_config_sync_service.h"
#include "test_environment.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

SceneConfig washProgram() {
    SceneConfig config;
    config.id = "red-wash";
    config.name = "Red Wash";
    config.fixtures["wash"] = SceneFixtureSlot("vireo-wash-19", std::nullopt, 1);
    config.steps = {SceneStep("s", std::nullopt, 0, 1000, {{"wash", StepSlotValues(std::nullopt, std::nullopt, {{"dimmer", 200}})}})};
    return config;
}

class WindowDrawerTest : public window_test::RunningWindowTest {
protected:
    void SetUp() override {
        RunningWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        state().saveSceneConfig(washProgram());
        ASSERT_TRUE(testing::waitUntil([&] { return state().sceneConfigSyncManager().config("red-wash") != nullptr; }));
        ASSERT_EQ(state().sceneConfigSyncManager().sceneConfigs().size(), 4u);  // with the three built-in ones
    }

    // No region is on screen without content, and the stage takes what the shown ones leave.
    void expectNoEmptyRegion(const char* where) {
        SCOPED_TRACE(where);
        EXPECT_EQ(drawer->isLevelOneShown(), drawer->levelOneContent() != nullptr);
        EXPECT_EQ(drawer->isLevelTwoShown(), drawer->levelTwoContent() != nullptr);
        EXPECT_EQ(drawer->isAssistantShown(), drawer->assistantPanel()->isVisible());
        if (!drawer->isLevelOneShown())
            EXPECT_EQ(drawer->levelOneWidth(), 0);
        if (!drawer->isLevelTwoShown())
            EXPECT_EQ(drawer->levelTwoWidth(), 0);
        EXPECT_EQ(drawer->stageArea()->width(),
                  drawer->width() - 49 - drawer->levelOneWidth() - drawer->levelTwoWidth() - drawer->assistantWidth());
    }

    template <typename View>
    View* levelOne(SidebarSection section) {
        state().selectionManager().setActiveSection(section);
        settle();
        expectNoEmptyRegion(rawValue(section));
        return qobject_cast<View*>(drawer->levelOneContent());
    }
};

TEST_F(WindowDrawerTest, EachSectionFindsItsViewAndNoRegionOpensEmpty) {
    // At launch the assistant's flag is on and its column shows the chat panel.
    EXPECT_TRUE(state().flag(AppState::Flag::showSceneAIChat));
    EXPECT_TRUE(drawer->isAssistantShown());
    EXPECT_GE(drawer->assistantWidth(), 520);
    expectNoEmptyRegion("launch");
    // The sections below are measured without it.
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    settle();
    EXPECT_FALSE(drawer->isAssistantShown());
    EXPECT_EQ(drawer->stageArea()->width(), drawer->width() - 49);

    // The rail's buttons open the sections with their views.
    drawer->rail()->sectionButton(SidebarSection::cues)->click();
    settle();
    EXPECT_NE(qobject_cast<CueListPanel*>(drawer->levelOneContent()), nullptr);
    EXPECT_EQ(drawer->levelOneWidth(), 281);
    expectNoEmptyRegion("cues");

    auto* scenes = levelOne<SceneConfigListView>(SidebarSection::scenes);
    ASSERT_NE(scenes, nullptr);
    EXPECT_FALSE(scenes->isPlayerShown());
    EXPECT_EQ(scenes->listedTexts(),
              (QStringList{"EXAMPLES", "Color Chase", "Dramatic Reveal", "Warm Wash", "MY SCENES", "Red Wash"}));

    auto* timeline = levelOne<ShowTimelinePanelView>(SidebarSection::timeline);
    ASSERT_NE(timeline, nullptr);
    timeline->helpButton()->click();
    settle();
    ASSERT_NE(timeline->helpCard(), nullptr);
    EXPECT_TRUE(timeline->helpCard()->isVisible());

    // Sections nobody fills open no drawer at all.
    for (SidebarSection section : allSidebarSections()) {
        state().selectionManager().setActiveSection(section);
        settle();
        expectNoEmptyRegion(rawValue(section));
    }
    state().selectionManager().setActiveSection(SidebarSection::stageBuilder);
    settle();
    EXPECT_FALSE(drawer->isLevelOneShown());
    state().selectionManager().setActiveSection(std::nullopt);
    settle();

    // The element selection opens the element inspector; a case without a view opens nothing.
    state().selectionManager().selectElement(std::string("truss-1"), false);
    settle();
    EXPECT_NE(qobject_cast<StageElementInspectorView*>(drawer->levelTwoContent()), nullptr);
    EXPECT_EQ(drawer->levelTwoWidth(), 361);
    expectNoEmptyRegion("element inspector");
    state().selectionManager().clearElementSelection();
    // The editor's panel (640) and the stage's least width (320) need a wider window.
    window->resize(std::max(window->width(), 1200), window->height());
    settle();
    state().selectionManager().setActiveLevelTwo(LevelTwoContent::sceneEditor(std::string("p1")));
    settle();
    if (!ViewFactories::shared().levelTwo(LevelTwoKind::sceneEditor))
        EXPECT_FALSE(drawer->isLevelTwoShown());
    expectNoEmptyRegion("scene editor");
    state().selectionManager().setActiveLevelTwo(std::nullopt);
    settle();
}

TEST_F(WindowDrawerTest, NewSceneOpensTheEditorWhoseTemplatesInspectorPickerAndAssistantWork) {
    defaults->setValue(QStringLiteral("hasSeenSceneMatrixCoach"), true);
    window->resize(std::max(window->width(), 1200), std::max(window->height(), 900));
    drawer->rail()->sectionButton(SidebarSection::scenes)->click();
    settle();
    auto* list = qobject_cast<SceneConfigListView*>(drawer->levelOneContent());
    ASSERT_NE(list, nullptr);
    QAbstractButton* newScene = nullptr;
    for (auto* button : list->findChildren<QAbstractButton*>())
        if (button->toolTip() == QStringLiteral("New Scene") && button->isVisible())
            newScene = button;
    ASSERT_NE(newScene, nullptr);
    newScene->click();
    settle();
    auto* editor = qobject_cast<SceneMatrixEditorView*>(drawer->levelTwoContent());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->document().config.name, "New Scene");
    ASSERT_NE(editor->emptyState(), nullptr);
    EXPECT_TRUE(editor->emptyState()->isVisible());

    QAbstractButton* cycle = nullptr;
    for (auto* card : editor->emptyState()->templateCards())
        if (card->text() == QStringLiteral("Slow color cycle"))
            cycle = card;
    ASSERT_NE(cycle, nullptr);
    QTest::mouseClick(cycle, Qt::LeftButton);
    settle();
    EXPECT_EQ(editor->document().config.fixtures.size(), 2u);
    EXPECT_TRUE(editor->grid()->isVisible());
    EXPECT_TRUE(state().selectionManager().isSceneEditorDirty());

    // The template opened the inspector on the first slot; closed, a cell click opens it again.
    ASSERT_NE(editor->inspector(), nullptr);
    editor->inspector()->closeButton()->click();
    settle();
    EXPECT_EQ(editor->inspector(), nullptr);
    const auto second = matrix::slotOrder(editor->document().config).back();
    QTest::mouseClick(editor->grid()->viewport(), Qt::LeftButton, {}, editor->grid()->cellRect(2, 1).center());
    settle();
    ASSERT_NE(editor->inspector(), nullptr);
    EXPECT_EQ(editor->inspector()->slotName(), second);
    EXPECT_EQ(editor->inspector()->stepIndex(), 2);

    // "Add slot" opens the profile picker; a pick adds the slot and closes it.
    QTest::mouseClick(editor->grid()->viewport(), Qt::LeftButton, {}, editor->grid()->addSlotRect().center());
    settle();
    ProfilePickerSheet* sheet = editor->addSlotSheet();
    ASSERT_NE(sheet, nullptr);
    int row = 0;
    while (row < int(sheet->entries().size()) && sheet->entries()[std::size_t(row)].isHeading)
        ++row;
    ASSERT_LT(row, int(sheet->entries().size()));
    sheet->activateRow(row);
    settle();
    EXPECT_EQ(editor->document().config.fixtures.size(), 3u);
    EXPECT_EQ(editor->addSlotSheet(), nullptr);

    // The sparkles button opens the assistant.
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    editor->assistantButton()->click();
    EXPECT_TRUE(state().flag(AppState::Flag::showSceneAIChat));
}

TEST_F(WindowDrawerTest, CtrlShiftSAndTheRailShowTheScenesListWhoseProgramsOpenInTheEditor) {
    // Wide enough for the list beside the assistant and the stage's floor (this screen is too
    // small for the window to grow by itself; at 900 the list would fold).
    window->resize(1440, 900);
    settle();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    auto* list = qobject_cast<SceneConfigListView*>(drawer->levelOneContent());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->listedTexts(),
              (QStringList{"EXAMPLES", "Color Chase", "Dramatic Reveal", "Warm Wash", "MY SCENES", "Red Wash"}));
    drawer->rail()->sectionButton(SidebarSection::scenes)->click();  // closes it again
    settle();
    EXPECT_FALSE(drawer->isLevelOneShown());
    drawer->rail()->sectionButton(SidebarSection::scenes)->click();
    settle();
    list = qobject_cast<SceneConfigListView*>(drawer->levelOneContent());
    ASSERT_NE(list, nullptr);

    // A click on the row opens the editor's panel on that program, with its grid.
    QWidget* row = list->rowWidget("red-wash");
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
    settle();
    EXPECT_EQ(state().selectionManager().activeLevelTwo(), LevelTwoContent::sceneEditor("red-wash"));
    auto* editor = qobject_cast<SceneMatrixEditorView*>(drawer->levelTwoContent());
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(drawer->isLevelTwoShown());
    EXPECT_EQ(editor->document().config.id, "red-wash");
    ASSERT_NE(editor->grid(), nullptr);
    // An edit in the grid marks the editor dirty, which the list asks about before switching.
    editor->grid()->addStep();
    EXPECT_TRUE(state().selectionManager().isSceneEditorDirty());
    list->startNewScene();
    settle();
    ASSERT_NE(list->discardAlert(), nullptr);
    list->discardAlert()->reject();
    list->cancelPendingSwitch();
    settle();

    // The collapse button folds the list into the narrow strip; expand brings it back.
    static_cast<QAbstractButton*>(list->collapseButton())->click();
    settle();
    EXPECT_TRUE(state().selectionManager().isSceneListCollapsed());
    EXPECT_EQ(drawer->levelOneContent(), list);
    EXPECT_TRUE(list->isCollapsedLayout());
    EXPECT_LE(drawer->levelOneWidth(), 41);
    static_cast<QAbstractButton*>(list->expandButton())->click();
    settle();
    EXPECT_FALSE(list->isCollapsedLayout());
    EXPECT_GT(drawer->levelOneWidth(), 41);
}

TEST_F(WindowDrawerTest, OneSelectedFixtureShowsItsStagePositionUnderStage) {
    // Pars: the generic inspector (a moving head shows its own panel).
    auto fixture = state().addFixture("Par", "lumora-par-7x10-rgb", 1, std::nullopt, std::nullopt, 1);
    ASSERT_NE(fixture, nullptr);
    state().modelContext().save();
    state().refreshFixtures();
    auto second = state().addFixture("Par 2", "lumora-par-7x10-rgb", 40, std::nullopt, std::nullopt, 1);
    state().modelContext().save();
    state().refreshFixtures();
    state().selectionManager().selectFixture(fixture->id(), false);
    settle();
    ASSERT_TRUE(drawer->inspector()->isVisible());
    auto* panel = drawer->inspector()->findChild<FixtureInspectorPanel*>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->modePicker()->isVisible());
    panel->modePicker()->buttons()[1]->click();  // "Stage"
    settle();
    EXPECT_NE(drawer->inspector()->findChild<StagePositionSection*>(), nullptr);
    // Two fixtures have no single place: the section goes.
    state().selectionManager().selectFixture(second->id(), true);
    settle();
    EXPECT_EQ(drawer->inspector()->findChild<StagePositionSection*>(), nullptr);
}

// Every sheet the state asks for names its window: none falls back to the program's name.
TEST_F(WindowDrawerTest, EverySheetTitlesItsOwnWindow) {
    const struct {
        SheetKind kind;
        AppState::Flag flag;
        const char* title;
    } sheets[] = {
        {SheetKind::fixturePatch, AppState::Flag::showFixturePatch, "Manage Fixtures"},
        {SheetKind::showList, AppState::Flag::showShowListSheet, "My Shows"},
        {SheetKind::renameShow, AppState::Flag::showRenameShowSheet, "Rename Show"},
        {SheetKind::invite, AppState::Flag::showInviteSheet, "Invite to Show"},
        {SheetKind::settings, AppState::Flag::showSettingsSheet, "Show Settings"},
    };
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet.title);
        state().setFlag(sheet.flag, true);
        settle();
        QDialog* dialog = drawer->sheet(sheet.kind);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowTitle(), QString::fromLatin1(sheet.title));
        // The title the window system is given, not only the widget's.
        ASSERT_NE(dialog->windowHandle(), nullptr);
        EXPECT_EQ(dialog->windowHandle()->title(), QString::fromLatin1(sheet.title));
        state().setFlag(sheet.flag, false);
        settle();
    }
}

TEST_F(WindowDrawerTest, TheShowSettingsHaveAPalettesTab) {
    window->contentView()->settingsButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return window->findChild<DMXOutputSection*>() != nullptr; }));
    auto* tabs = window->findChild<ShowSettingsView*>();
    ASSERT_NE(tabs, nullptr);
    auto* picker = tabs->findChild<SegmentedControl*>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->segments(), (QStringList{"General", "Palettes"}));
    QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier, picker->segmentRect(1).center());
    settle();
    auto* palettes = tabs->findChild<PalettesPanelView*>();
    ASSERT_NE(palettes, nullptr);
    EXPECT_TRUE(palettes->isVisible());
}

TEST_F(WindowDrawerTest, TheCueSheetCreatesAListThroughTheState) {
    // The stage keeps its least width only without the assistant beside the cue panel.
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    settle();
    auto* panel = levelOne<CueListPanel>(SidebarSection::cues);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->variant(), CueListPanel::Variant::empty);
    panel->createButton()->click();
    settle();
    CueEditorSheet* sheet = panel->sheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_FALSE(sheet->availableScenes().empty());
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Opening"));
    const SceneConfig* program = sheet->availableScenes().front();
    sheet->addCue(program->id, program->name);
    sheet->confirmButton()->click();
    settle();
    ASSERT_EQ(state().cueLists().size(), 1u);
    EXPECT_EQ(state().cueLists().front()->name(), "Opening");
    ASSERT_EQ(state().cueLists().front()->cues().size(), 1u);
    EXPECT_EQ(state().cueLists().front()->cues().front().sceneConfigId, program->id);
    EXPECT_EQ(panel->cueLists().size(), 1u);
    // The new list is the chosen one; GO then plays its first cue.
    EXPECT_EQ(panel->variant(), CueListPanel::Variant::list);
    panel->goButton()->click();
    settle();
    EXPECT_EQ(state().sceneConfigPlayback().activeConfigId(), program->id);
    EXPECT_TRUE(state().lightingCoordinator().canUndo());
    // The scenes drawer shows the running program's transport.
    auto* scenes = levelOne<SceneConfigListView>(SidebarSection::scenes);
    ASSERT_NE(scenes, nullptr);
    EXPECT_TRUE(scenes->isPlayerShown());
}

}  // namespace
}  // namespace velumbra
