// The timeline routes of the running application's route table drive what the real main window
// shows: the timeline section (Ctrl+Shift+T) lists the track they add and the stage area's
// timeline dock paints the clip.

#include "app/drawer_container_view.h"
#include "app/main_window.h"
#include "app/velumbra_app.h"
#include "app/window_test_support.h"
#include "bridge/mcp_route_table.h"
#include "show/timeline/show_timeline_store.h"
#include "state/scene_config_sync_service.h"
#include "show/timeline/ui/show_timeline_dock_view.h"
#include "show/timeline/ui/show_timeline_panel_view.h"
#include "show/timeline/ui/timeline_lanes_area.h"

#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

class TimelineRoutesWindowTest : public window_test::RunningWindowTest {
protected:
};

TEST_F(TimelineRoutesWindowTest, TheSectionAndTheDockShowWhatTheRoutesAdd) {
    // The dock's lanes need the stage's width, which the assistant column would take.
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    settle();
    SceneConfig red;
    red.id = "red";
    red.name = "Red";
    red.steps = {SceneStep("s", std::nullopt, 0, 1000)};
    state().saveSceneConfig(red);
    ASSERT_TRUE(testing::waitUntil([&] { return state().showTimelineStore().hasLoaded(); }, std::chrono::seconds(15)));
    // The program is listed once the show's collection delivers it.
    ASSERT_TRUE(testing::waitUntil([&] { return state().sceneConfigSyncManager().config("red") != nullptr; },
                                   std::chrono::seconds(15)));

    const Json track = post("/timeline/addTrack", {{"name", "Reds"}});
    ASSERT_EQ(track["ok"], true) << dumpJson(track);
    const Json clip = post("/timeline/addClip", {{"trackId", track["trackId"]}, {"sceneConfigId", "red"},
                                                 {"startMs", 0}, {"durationMs", 4000}, {"colorHex", "#FF0000"}});
    ASSERT_EQ(clip["ok"], true) << dumpJson(clip);

    window->contentView()->drawer()->setFocus();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window,
                    Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    auto* panel = qobject_cast<ShowTimelinePanelView*>(drawer->levelOneContent());
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(panel->content()->findChild<QWidget*>(QStringLiteral("trackRow:Reds")), nullptr);

    auto* dock = drawer->stageArea()->findChild<ShowTimelineDockView*>();
    ASSERT_NE(dock, nullptr);
    EXPECT_FALSE(dock->showsEmptyState());
    // The clip's red fills its lane from 0 s; past its end the lane is bare.
    TimelineLanesArea* lanes = dock->lanesArea();
    const QImage image = lanes->viewport()->grab().toImage();
    const int y = int(TimelineLanesArea::rulerHeight + TimelineLanesArea::laneHeight / 2) + 12;
    const int clipEndX = int(4.0 * lanes->pxPerSecond());
    ASSERT_LT(clipEndX + 40, image.width());
    const QColor inside = image.pixelColor(clipEndX / 2, y);
    const QColor outside = image.pixelColor(clipEndX + 30, y);
    EXPECT_GT(inside.red(), inside.blue() + 60) << inside.name().toStdString();
    EXPECT_NE(inside, outside);
}

}  // namespace
}  // namespace velumbra
