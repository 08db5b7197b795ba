// Layout of the running window where text or controls were cut off: the "DMX Mapping" page
// with several fixtures in the universe, the scene editor's first tip, the empty console and
// timeline. Each check measures what a person would miss: a control outside its page, a
// wrapped text given less height than its lines need. With VELUMBRA_WINDOW_SHOTS set to a
// folder, the window is also saved there as PNGs at 1440 x 900 and 900 x 700.

#include "app/drawer_container_view.h"
#include "app/fixture_inspector_overlay.h"
#include "app/window_test_support.h"
#include "fixtures/ui/inspector/inspector_pickers.h"
#include "fixtures/ui/roster/fixture_roster_content.h"
#include "fixtures/ui/patch/dip_switch_view.h"
#include "fixtures/ui/patch/dmx_address_editor.h"
#include "fixtures/ui/setup/behavior_section.h"
#include "fixtures/ui/setup/fixture_setup_view.h"
#include "show/console/ui/vc_grid_view.h"
#include "show/programs/ui/matrix_empty_state.h"
#include "show/programs/ui/scene_matrix_editor_view.h"
#include "show/timeline/ui/show_timeline_dock_view.h"
#include "state/app_state.h"
#include "state/navigation.h"
#include "state/selection_manager.h"
#include "ui/dmx_help.h"
#include "ui/segmented_control.h"
#include "ui/theme.h"
#include "ui/value_range_selector.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFontMetrics>
#include <functional>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Every word-wrapped label on screen under `root` has the height its lines need.
void expectWrappedTextFits(QWidget* root, const char* where) {
    int checked = 0;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->wordWrap() || !label->isVisible() || label->text().isEmpty())
            continue;
        ++checked;
        EXPECT_GE(label->height(), label->heightForWidth(label->width()))
            << where << ": \"" << label->text().toStdString() << "\" is cut at " << label->width() << " wide";
    }
    EXPECT_GT(checked, 0) << where;
}

// Every text on screen under `root` is whole: a one-line label as wide as its text, a wrapped
// one as tall as its lines, a range button as tall as its wrapped face, a segment as wide as its
// label at the size it is drawn.
void expectTextsFit(QWidget* root, const std::string& where) {
    int checked = 0;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->textFormat() == Qt::RichText ||
            Qt::mightBeRichText(label->text()))
            continue;
        ++checked;
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << where << ": \"" << label->text().toStdString() << "\" is cut at " << label->width() << " wide";
            continue;
        }
        const int needed = label->fontMetrics().boundingRect(QRect(0, 0, 10000, 10000), 0, label->text()).width();
        EXPECT_LE(needed, label->contentsRect().width() + 1)
            << where << ": \"" << label->text().toStdString() << "\" needs " << needed << ", has "
            << label->contentsRect().width();
    }
    for (ValueRangeButton* button : root->findChildren<ValueRangeButton*>()) {
        if (!button->isVisible())
            continue;
        ++checked;
        EXPECT_GE(button->height(), button->heightForWidth(button->width()))
            << where << ": \"" << button->faceText().toStdString() << "\" is " << button->height() << " tall at "
            << button->width() << " wide";
    }
    for (SegmentedControl* control : root->findChildren<SegmentedControl*>()) {
        if (!control->isVisible())
            continue;
        for (int i = 0; i < control->segments().size(); ++i) {
            ++checked;
            const QString text = control->segments()[i];
            const int width = control->segmentRect(i).width() - 4;
            const QFont drawn = fittedFont(themeFont(FontToken::body), text, width);
            EXPECT_LE(QFontMetrics(drawn).horizontalAdvance(text), width)
                << where << ": segment \"" << text.toStdString() << "\" is cut at " << width << " wide";
        }
    }
    EXPECT_GT(checked, 0) << where;
}

// The widget lies inside `page` horizontally (not cut off at its right edge).
void expectInside(QWidget* widget, QWidget* page, const char* what) {
    ASSERT_NE(widget, nullptr) << what;
    const QRect box(widget->mapTo(page, QPoint(0, 0)), widget->size());
    EXPECT_GE(box.left(), 0) << what;
    EXPECT_LE(box.right(), page->width() - 1) << what << " ends at " << box.right() << ", the page at " << page->width();
}

class WindowLayoutTest : public window_test::RunningWindowTest {
protected:
    void patch(const std::string& name, const std::string& profile, std::int64_t address) {
        state().addFixture(name, profile, address, std::nullopt, std::nullopt, 1);
        state().modelContext().save();
        state().refreshFixtures();
    }
    // Both window sizes of the review, in turn.
    static std::vector<QSize> sizes() { return {QSize(1440, 900), QSize(900, 700)}; }
    void resize(QSize size) {
        window->resize(size);
        settle();
    }
    std::string patchedId(const std::string& name) {
        for (const auto& fixture : state().fixtures())
            if (fixture->name() == name)
                return fixture->id();
        return {};
    }
    // The inspector of one fixture on the given page ("Output" 0, "DMX Mapping" 2).
    QWidget* inspect(const std::string& name, int page) {
        state().selectionManager().selectFixture(patchedId(name), false);
        settle();
        for (auto* picker : drawer->inspector()->findChildren<InspectorModePicker*>())
            if (picker->isVisible())
                picker->buttons()[std::size_t(page)]->click();
        settle();
        return drawer->inspector();
    }
    void shoot(const QString& name) {
        const QString folder = qEnvironmentVariable("VELUMBRA_WINDOW_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        window->grab().save(QDir(folder).filePath(
            QStringLiteral("%1-%2x%3.png").arg(name).arg(window->width()).arg(window->height())));
    }
};

TEST_F(WindowLayoutTest, TheSetupPageWithFiveFixturesKeepsItsControlsInside) {
    patch("Par 1", "lumora-par-7x10-rgb", 10);
    patch("Par 2", "lumora-par-7x10-rgb", 20);
    patch("Wash Left", "vireo-wash-19", 30);
    patch("Hazer", "nebulor-haze-900", 60);
    patch("Fogger", "nebulor-fog-1500", 1);
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    std::string fog;
    for (const auto& fixture : state().fixtures())
        if (fixture->name() == "Fogger")
            fog = fixture->id();
    state().selectionManager().selectFixture(fog, false);
    settle();
    InspectorModePicker* picker = nullptr;
    for (auto* candidate : drawer->inspector()->findChildren<InspectorModePicker*>())
        if (candidate->isVisible())
            picker = candidate;
    ASSERT_NE(picker, nullptr);
    picker->buttons()[2]->click();  // "DMX Mapping"
    settle();
    auto* setup = drawer->inspector()->findChild<FixtureSetupView*>();
    ASSERT_NE(setup, nullptr);
    for (const QSize size : sizes()) {
        SCOPED_TRACE(size.width());
        resize(size);
        QWidget* page = setup->scrollArea()->viewport();
        DMXAddressEditor* editor = setup->addressEditor();
        ASSERT_NE(editor, nullptr);
        ASSERT_NE(editor->fixtureList(), nullptr);
        EXPECT_EQ(editor->fixtureListItems().size(), 4u);
        expectInside(editor, page, "the address editor");
        expectInside(editor->incrementButton(), page, "its \"+\"");
        expectInside(editor->autoAssignButton(), page, "\"Auto-assign\"");
        setup->dipSwitchToggle()->click();
        settle();
        expectInside(setup->dipSwitches(), page, "the DIP switches");
        setup->dipSwitchToggle()->click();
        expectInside(setup->glossaryButton(), page, "\"DMX Glossary\"");
        shoot(QStringLiteral("setup-five-fixtures"));
    }

    // The header's glossary button opens the glossary; a divider parts the two sections.
    EXPECT_EQ(setup->glossaryButton()->toolTip(), QStringLiteral("DMX Glossary"));
    setup->glossaryButton()->click();
    settle();
    ASSERT_NE(setup->glossarySheet(), nullptr);
    EXPECT_TRUE(setup->glossarySheet()->isVisible());
    EXPECT_NE(setup->glossarySheet()->findChild<DMXGlossarySheet*>(), nullptr);
    setup->glossarySheet()->close();
    settle();
    EXPECT_EQ(setup->glossarySheet(), nullptr);
    QWidget* divider = setup->sectionDivider();
    ASSERT_TRUE(divider->isVisible());
    const int dividerY = divider->mapTo(setup, QPoint(0, 0)).y();
    EXPECT_GT(dividerY, setup->addressEditor()->mapTo(setup, QPoint(0, setup->addressEditor()->height())).y());
    EXPECT_LT(dividerY, setup->behaviorSection()->mapTo(setup, QPoint(0, 0)).y());
}

// Views where texts were cut: each row brings one on screen; at both window sizes every text
// in it is whole.
TEST_F(WindowLayoutTest, TextsAreWholeInTheirWidgets) {
    patch("Par", "lumora-par-7x10-rgb", 1);
    patch("Laser", "strahlwerk-rgb-2000", 20);
    patch("Wash", "vireo-wash-19", 60);
    patch("Dimmers", "voltaris-dp4", 100);
    for (int i = 0; i < 7; ++i)
        patch("Par " + std::to_string(i + 2), "lumora-par-7x10-rgb", 200 + 10 * i);
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    settle();
    struct Row {
        const char* view;
        const char* shot;
        std::function<QWidget*()> show;
    };
    const std::vector<Row> rows = {
        {"the par's setup page (curve picker, steppers)", "texts-setup", [&] { return inspect("Par", 2); }},
        {"the dimmer pack's panel (curves)", "texts-dimmer", [&] { return inspect("Dimmers", 0); }},
        {"the laser's panel (two-line modes)", "texts-laser", [&] { return inspect("Laser", 0); }},
        {"the wash's panel (colour macros)", "texts-wash", [&] { return inspect("Wash", 0); }},
        {"the roster with 11 fixtures (title and count)", "texts-roster",
         [&]() -> QWidget* {
             state().selectionManager().clearSelection();
             state().selectionManager().setActiveSection(SidebarSection::fixtures);
             settle();
             return window->findChild<FixtureRosterContent*>();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.view);
        for (const QSize size : sizes()) {
            SCOPED_TRACE(size.width());
            resize(size);
            QWidget* root = row.show();
            ASSERT_NE(root, nullptr);
            settle();
            expectTextsFit(root, row.view);
            shoot(QString::fromLatin1(row.shot));
        }
    }
}

// The scene editor beside the scenes list, with and without the assistant, on a screen too
// narrow for the window to grow: at both window sizes the window keeps its width and every
// column and control is inside it; at 900 the list folds for the stage's floor and comes back
// when the window is wide again.
TEST_F(WindowLayoutTest, TheColumnsFitTheWindowAtBothSizes) {
    const std::string program = state().sceneConfigSyncManager().sceneConfigs().front().id;
    state().selectionManager().setActiveSection(SidebarSection::scenes);
    state().selectionManager().openLevelTwo(LevelTwoContent::sceneEditor(program));
    struct Row {
        const char* what;
        bool assistant;
        bool foldedAt900;
    };
    for (const Row row : {Row{"the editor", false, true}, Row{"the editor and the assistant", true, true}}) {
        SCOPED_TRACE(row.what);
        state().setFlag(AppState::Flag::showSceneAIChat, row.assistant);
        settle();
        auto* editor = qobject_cast<SceneMatrixEditorView*>(drawer->levelTwoContent());
        ASSERT_NE(editor, nullptr);
        for (const QSize size : {QSize(1440, 900), QSize(900, 700), QSize(1440, 900)}) {
            SCOPED_TRACE(size.width());
            resize(size);
            settle();
            EXPECT_EQ(window->width(), size.width());
            EXPECT_EQ(state().selectionManager().isSceneListCollapsed(), row.foldedAt900 && size.width() == 900);
            EXPECT_EQ(drawer->isAssistantShown(), row.assistant);
            if (size.width() == 1440 && !row.assistant)
                EXPECT_EQ(drawer->levelTwoWidth(), 641);  // the editor as wide as ever
            EXPECT_GE(drawer->stageArea()->width(), int(DrawerLayout::stageMinWidth));
            for (QWidget* column : std::vector<QWidget*>{drawer->levelOneContent(), drawer->levelTwoContent(),
                                                         drawer->assistantPanel()})
                if (column->isVisible())
                    expectInside(column, window, column->metaObject()->className());
            for (const char* name : {"programName", "closeEditor", "loopChip", "holdChip", "midiChip", "visualMode",
                                     "rawMode", "openAssistant"})
                expectInside(editor->findChild<QWidget*>(QString::fromLatin1(name)), editor, name);
            if (row.assistant)
                for (QAbstractButton* button : drawer->assistantPanel()->findChildren<QAbstractButton*>())
                    if (button->isVisible())
                        expectInside(button, window, "a button of the assistant");
            shoot(QStringLiteral("columns-%1").arg(row.assistant ? "assistant" : "editor"));
        }
    }
    // Closing the assistant leaves the editor short of room; closing the editor gives it back:
    // the list folded for it unfolds.
    resize(QSize(900, 700));
    ASSERT_TRUE(state().selectionManager().isSceneListCollapsed());
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    settle();
    EXPECT_TRUE(state().selectionManager().isSceneListCollapsed());
    state().selectionManager().closeLevelTwo();
    settle();
    EXPECT_FALSE(state().selectionManager().isSceneListCollapsed());
    // A list the user folds stays folded.
    state().selectionManager().setSceneListCollapsed(true);
    resize(QSize(1440, 900));
    EXPECT_TRUE(state().selectionManager().isSceneListCollapsed());
}

TEST_F(WindowLayoutTest, TheSceneEditorsFirstTipShowsAllItsText) {
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    state().selectionManager().setActiveLevelTwo(LevelTwoContent::sceneEditor());
    settle();
    auto* editor = qobject_cast<SceneMatrixEditorView*>(drawer->levelTwoContent());
    ASSERT_NE(editor, nullptr);
    for (const QSize size : sizes()) {
        SCOPED_TRACE(size.width());
        resize(size);
        ASSERT_NE(editor->coachMarks(), nullptr);
        ASSERT_TRUE(editor->coachMarks()->isVisible());
        expectWrappedTextFits(editor->coachMarks(), "the first tip");
        shoot(QStringLiteral("scene-editor-first-opening"));
    }
}

TEST_F(WindowLayoutTest, TheEmptyConsoleAndTimelineShowTheirWholeHints) {
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    state().selectionManager().setActiveSection(SidebarSection::virtualConsole);
    settle();
    auto* console = window->findChild<VCEmptyStateView*>();
    ASSERT_NE(console, nullptr);
    for (const QSize size : sizes()) {
        SCOPED_TRACE(size.width());
        resize(size);
        ASSERT_TRUE(console->isVisible());
        expectWrappedTextFits(console, "the empty console");
        shoot(QStringLiteral("console-empty"));
    }

    state().selectionManager().setActiveSection(SidebarSection::timeline);
    settle();
    auto* dock = window->findChild<ShowTimelineDockView*>();
    ASSERT_NE(dock, nullptr);
    ASSERT_TRUE(dock->showsEmptyState());
    for (const QSize size : sizes()) {
        SCOPED_TRACE(size.width());
        resize(size);
        expectWrappedTextFits(dock, "the empty timeline");
        shoot(QStringLiteral("timeline-empty"));
    }
}

}  // namespace
}  // namespace velumbra
