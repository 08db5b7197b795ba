// The console routes of the running application's route table drive what the real main window
// shows: the console section (Ctrl+Shift+V) holds the widgets they add, where they placed them,
// with the label and the live value they set.

#include "app/app_console_view_context.h"
#include "app/content_view.h"
#include "app/main_window.h"
#include "app/velumbra_app.h"
#include "app/window_test_support.h"
#include "bridge/mcp_route_table.h"
#include "show/console/ui/controllers_section_view.h"
#include "show/console/ui/vc_grid_view.h"
#include "show/console/ui/vc_stage_preview.h"
#include "show/console/ui/vc_widget_container.h"
#include "show/console/ui/vc_widget_inspector.h"
#include "show/console/ui/vc_widget_views.h"
#include "show/console/virtual_console_store.h"
#include "show/programs/model/scene_config_sync_service.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Adds nothing to its base and only gives these tests a suite name of their own.
class ConsoleRoutesWindowTest : public window_test::RunningWindowTest {
protected:
};

TEST_F(ConsoleRoutesWindowTest, TheConsoleSectionShowsWhatTheRoutesAdd) {
    defaults->setValue(QString::fromLatin1(ControllersSectionView::showStagePreviewKey), false);
    // The grid must hold exactly two containers later, so the widgets are added only once the
    // store has finished loading.
    ASSERT_TRUE(testing::waitUntil([&] { return state().virtualConsoleStore().isLoaded(); }, std::chrono::seconds(15)));
    const Json button = post("/vc/addWidget", {{"type", "button"}, {"label", "Out"}, {"x", 3}, {"y", 2}});
    ASSERT_EQ(button["ok"], true) << dumpJson(button);
    // Posted without a position or label, unlike the button, so the position checked further down
    // is the one the application picks.
    const Json slider = post("/vc/addWidget", {{"type", "slider"}});
    ASSERT_EQ(slider["ok"], true) << dumpJson(slider);
    ASSERT_EQ(post("/vc/setSlider", {{"widgetId", slider["widget"]["id"]}, {"value", 0.25}})["ok"], true);

    // Puts the keyboard focus inside the main window before the key press, since the section
    // shortcuts have window scope. The window itself is the fallback target when no widget has
    // focus.
    window->contentView()->drawer()->setFocus();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_V,
                    Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    auto* section = window->findChild<ControllersSectionView*>();
    ASSERT_NE(section, nullptr);
    VCGridView* grid = section->grid();
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(grid->isVisible());
    ASSERT_EQ(grid->containers().size(), 2u);

    // Replies carry the widget id as a string, while the grid looks containers up by QUuid.
    auto idOf = [](const Json& reply) { return QUuid::fromString(QString::fromStdString(reply["widget"]["id"])); };
    VCWidgetContainer* out = grid->container(idOf(button));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ((std::pair<std::int64_t, std::int64_t>{out->widget().x, out->widget().y}),
              (std::pair<std::int64_t, std::int64_t>{3, 2}));
    // qobject_cast gives null for another class, so the assertion below also proves that the
    // posted type produced a button view. The slider is checked the same way.
    auto* face = qobject_cast<VCButtonWidgetView*>(out->liveView());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->label(), QStringLiteral("Out"));
    VCWidgetContainer* master = grid->container(idOf(slider));
    ASSERT_NE(master, nullptr);
    EXPECT_EQ((std::pair<std::int64_t, std::int64_t>{master->widget().x, master->widget().y}),
              (std::pair<std::int64_t, std::int64_t>{0, 0}));
    auto* level = qobject_cast<VCSliderWidgetView*>(master->liveView());
    ASSERT_NE(level, nullptr);
    EXPECT_NEAR(level->value(), 0.25, 1e-6);

    // A widget removed over the route leaves the grid.
    ASSERT_EQ(post("/vc/removeWidget", {{"widgetId", button["widget"]["id"]}})["ok"], true);
    settle();
    // The container is looked up by id as well as counted, so removing the wrong widget would not
    // pass.
    EXPECT_EQ(grid->container(idOf(button)), nullptr);
    EXPECT_EQ(grid->containers().size(), 1u);
}

// The inspector's program list stays open, and keeps its rows, while a program plays and the
// state changes many times a second; it is refilled when the programs themselves change.
TEST_F(ConsoleRoutesWindowTest, AnOpenProgramPickerKeepsItsListWhileAProgramPlays) {
    ASSERT_TRUE(testing::waitUntil([&] { return state().virtualConsoleStore().isLoaded(); }, std::chrono::seconds(15)));
    // Two steps in a loop keep the program playing, and with it the state changes, for as long as
    // the test needs them.
    auto program = [](const std::string& id) {
        SceneConfig config;
        config.id = id;
        config.name = id;
        config.loop = true;
        config.steps = {SceneStep("a", std::string("A"), 0, 0), SceneStep("b", std::string("B"), 0, 0)};
        return config;
    };
    auto listed = [&](const std::string& id) {
        const auto& configs = state().sceneConfigSyncManager().sceneConfigs();
        return std::any_of(configs.begin(), configs.end(), [&](const SceneConfig& c) { return c.id == id; });
    };
    state().saveSceneConfig(program("Intro"));
    state().saveSceneConfig(program("Drop"));
    ASSERT_TRUE(testing::waitUntil([&] { return listed("Intro") && listed("Drop"); }));
    // The show's own programs may still be arriving from its collection: the list settles first.
    std::size_t settled = 0;
    QElapsedTimer still;
    still.start();
    // Ends once the number of programs has stayed the same for more than 600 ms. A program
    // arriving at 500 ms restarts the clock, so the wait then lasts beyond 1100 ms. The result is
    // not asserted: after 10 seconds the test goes on with the list as it is.
    testing::waitUntil(
        [&] {
            const auto now = state().sceneConfigSyncManager().sceneConfigs().size();
            if (now != settled) {
                settled = now;
                still.restart();
            }
            return still.elapsed() > 600;
        },
        std::chrono::seconds(10));
    const Json button = post("/vc/addWidget", {{"type", "button"}});
    ASSERT_EQ(button["ok"], true) << dumpJson(button);

    // Declared before the inspector that receives it, so it is destroyed after it.
    AppConsoleViewContext context(state());
    VCWidgetInspector inspector(state().virtualConsoleStore(), context);
    inspector.resize(280, 600);
    inspector.show();
    // The inspector edits the widget selected in the store, so the selection comes before the
    // button kind, and that kind is what makes the program picker appear.
    state().virtualConsoleStore().setSelectedWidgetId(QUuid::fromString(QString::fromStdString(button["widget"]["id"])));
    inspector.setButtonKind(VCWidgetInspector::ButtonKind::scene);
    ASSERT_TRUE(testing::waitUntil([&] { return !inspector.scenePicker()->isHidden(); }));
    QComboBox* picker = inspector.scenePicker();
    const int choices = picker->count();  // "— Select —" and every listed program
    ASSERT_EQ(choices, int(state().sceneConfigSyncManager().sceneConfigs().size()) + 1);
    // Counts rebuilds of the list, by removed rows or by a model reset. Comparing the row count
    // alone would miss a list that was cleared and filled again with the same number of entries.
    int refills = 0;
    const auto removed = QObject::connect(picker->model(), &QAbstractItemModel::rowsRemoved, [&] { ++refills; });
    const auto reset = QObject::connect(picker->model(), &QAbstractItemModel::modelReset, [&] { ++refills; });
    // The popup has to be open before playback starts, because the test is about a list that is in
    // use while the state changes.
    picker->showPopup();
    ASSERT_TRUE(testing::waitUntil([&] { return picker->view()->isVisible(); }));

    int changes = 0;
    const auto counting = QObject::connect(&state(), &AppState::changed, [&] { ++changes; });
    ASSERT_TRUE(state().activateSceneConfig("Intro"));  // steps every 200 ms
    // The outcome of the wait is left to the next line, which reports the number reached. At one
    // change per 200 ms step, five take about a second, well within the limit.
    testing::waitUntil([&] { return changes >= 5; }, std::chrono::seconds(5));
    // Gives the zero below its meaning: without state changes during playback, an untouched list
    // would prove nothing.
    EXPECT_GE(changes, 5);
    EXPECT_EQ(refills, 0);
    EXPECT_TRUE(picker->view()->isVisible());
    EXPECT_EQ(picker->count(), choices);
    picker->hidePopup();

    // A new program is a change of the choices: the list takes it.
    state().saveSceneConfig(program("Outro"));
    // Exactly one more row than before: the placeholder and the earlier programs remain, and the
    // new one joins them.
    EXPECT_TRUE(testing::waitUntil([&] { return picker->count() == choices + 1; }));
    state().sceneConfigPlayback().deactivate();
    // The handlers capture local counters by reference and have no context object to end them.
    // Those counters go out of scope before the inspector and its picker do, and the application
    // state outlives this function, so the connections are cut by hand.
    QObject::disconnect(removed);
    QObject::disconnect(reset);
    QObject::disconnect(counting);
}

}  // namespace
}  // namespace velumbra
