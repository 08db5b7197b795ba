#include "app/stage_area_view.h"

#include "app/window_test_support.h"
#include "show/timeline/ui/show_timeline_dock_view.h"
#include "show/timeline/ui/timeline_lanes_area.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/ui/stage_settings_floating_panel.h"
#include "state/app_state_stage.h"
#include "state/navigation.h"
#include "state/scene_config_sync_service.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

class StageAreaStandInScene : public StageSceneWidget {
public:
    explicit StageAreaStandInScene(QWidget* parent) : StageSceneWidget(parent) {}
    void setInputs(BabylonStageInputs) override {}
};

// Counts the presses and keys that reach a widget.
class StageAreaRecorder : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        if (event->type() == QEvent::KeyPress)
            ++keys;
        return false;
    }
    int presses = 0;
    int keys = 0;
};

class StageAreaViewTest : public window_test::WindowTest {
protected:
    StageAreaView& makeView() {
        makeState();
        view = std::make_unique<StageAreaView>(*state, defaults.get(), nullptr,
                                               [](BabylonStageInputs, QWidget* parent) { return new StageAreaStandInScene(parent); });
        view->resize(1000, 700);
        view->show();
        settle();
        return *view;
    }
    std::unique_ptr<StageAreaView> view;
};

TEST_F(StageAreaViewTest, EscapeClosesTheSettingsPanelAndIsNotDelivered) {
    auto& area = makeView();
    EXPECT_FALSE(area.isMonitorInstalled());
    state->stage().setShowStageSettingsPanel(true);
    ASSERT_TRUE(area.settingsPanel());
    EXPECT_TRUE(area.isMonitorInstalled());
    EXPECT_EQ(area.stageButton()->toolTip(), QStringLiteral("Close stage settings"));

    StageAreaRecorder recorder;
    area.stageView()->installEventFilter(&recorder);
    area.stageView()->setFocus();
    QTest::keyClick(area.stageView(), Qt::Key_Escape);
    EXPECT_FALSE(state->stage().showStageSettingsPanel());
    EXPECT_EQ(area.settingsPanel(), nullptr);
    EXPECT_FALSE(area.isMonitorInstalled());
    EXPECT_EQ(recorder.keys, 0);
    EXPECT_EQ(area.stageButton()->toolTip(), QStringLiteral("Stage settings"));

    // Closed: Escape reaches the window as usual.
    QTest::keyClick(area.stageView(), Qt::Key_Escape);
    EXPECT_EQ(recorder.keys, 1);
}

TEST_F(StageAreaViewTest, ClicksOutsideCloseAndPassOnToolWindowsAndTheButtonDoNot) {
    auto& area = makeView();
    state->stage().setShowStageSettingsPanel(true);

    // A click inside the panel keeps it open.
    QTest::mouseClick(area.settingsPanel(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(state->stage().showStageSettingsPanel());

    // A click in a tool window keeps it open.
    QWidget tool(nullptr, Qt::Tool);
    tool.resize(100, 100);
    tool.show();
    QTest::mouseClick(&tool, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(state->stage().showStageSettingsPanel());

    // The Stage button closes it once (its press passes the monitor).
    QTest::mouseClick(area.stageButton(), Qt::LeftButton);
    EXPECT_FALSE(state->stage().showStageSettingsPanel());
    QTest::mouseClick(area.stageButton(), Qt::LeftButton);
    EXPECT_TRUE(state->stage().showStageSettingsPanel());

    // A click on the stage closes it and still reaches the stage.
    StageAreaRecorder recorder;
    QWidget* target = area.stageView()->childAt(QPoint(600, 200));
    if (!target)
        target = area.stageView();
    target->installEventFilter(&recorder);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(area.stageView(), QPoint(600, 200)));
    EXPECT_FALSE(state->stage().showStageSettingsPanel());
    EXPECT_EQ(recorder.presses, 1);
}

TEST_F(StageAreaViewTest, HitRegionsKeepOneBoxPerViewAndPruneReleasedOnes) {
    StageSettingsHitRegions regions;
    QWidget window;
    auto* a = new QWidget(&window);
    auto* b = new QWidget(&window);
    regions.add(a);
    regions.add(a);
    regions.add(b);
    EXPECT_EQ(regions.size(), 2u);
    delete b;
    regions.prune();
    EXPECT_EQ(regions.size(), 1u);
}

TEST_F(StageAreaViewTest, TimelineDockDragsWithinItsLimitsAndTheSemanticTestWins) {
    auto& area = makeView();
    EXPECT_EQ(area.dockHeight(), 280);
    state->selectionManager().setActiveSection(SidebarSection::timeline);
    settle();
    ASSERT_EQ(area.content(), StageAreaView::Content::timeline);
    EXPECT_TRUE(area.dockHandle()->isVisible());
    EXPECT_TRUE(area.stageView()->isVisible());
    EXPECT_FALSE(area.stageButton()->isVisible());

    area.dragDock(-25);
    area.dragDock(-50);
    area.endDockDrag();
    EXPECT_EQ(area.dockHeight(), 330);
    EXPECT_EQ(defaults->doubleValue(QStringLiteral("timelineDockHeight")), 330);
    EXPECT_EQ(area.dockHost()->height(), 330);
    area.dragDock(200);
    area.endDockDrag();
    EXPECT_EQ(area.dockHeight(), 160);

    // A persisted height outside the limits is used as it is until a drag clamps it.
    defaults->setValue(QStringLiteral("timelineDockHeight"), 900.0);
    EXPECT_EQ(area.dockHeight(), 900);
    area.dragDock(0);
    EXPECT_EQ(area.dockHeight(), 600);
    area.endDockDrag();

    state->selectionManager().setActiveLevelTwo(LevelTwoContent::semanticTestDetail("p"));
    settle();
    EXPECT_EQ(area.content(), StageAreaView::Content::semanticTest);
    EXPECT_FALSE(area.stageView()->isVisible());
    EXPECT_FALSE(area.dockHandle()->isVisible());
    EXPECT_FALSE(area.dockHost()->isVisible());
    EXPECT_TRUE(area.emptyTestLabel()->isVisible());
    EXPECT_EQ(area.emptyTestLabel()->text(), QStringLiteral("Select a fixture to test"));
}

// The dock's clips are labelled from the state's program catalogue and follow its changes.
TEST_F(StageAreaViewTest, TimelineDockNamesClipsFromTheProgramCatalogue) {
    auto& area = makeView();
    SceneConfigSyncService& programs = state->sceneConfigSyncManager();
    programs.startSync("show-1", "user-1");
    SceneConfig red;
    red.id = "red";
    red.name = "Red wash";
    programs.saveConfig(red, {});
    state->selectionManager().setActiveSection(SidebarSection::timeline);
    settle();
    auto* dock = area.dockHost()->findChild<ShowTimelineDockView*>();
    ASSERT_TRUE(dock);
    const TimelineClip clip(QUuid::createUuid(), "red", 0, 1000, 0, 0, "#4A90D9");
    EXPECT_EQ(TrackLaneView::label(clip, dock->lanesArea()->sceneNames()), QStringLiteral("Red wash"));

    red.name = "Deep red";
    programs.saveConfig(red, {});
    EXPECT_EQ(TrackLaneView::label(clip, dock->lanesArea()->sceneNames()), QStringLiteral("Deep red"));
}

TEST_F(StageAreaViewTest, AssistantPillShowsWhileTheAssistantIsHidden) {
    auto& area = makeView();
    EXPECT_FALSE(area.assistantPill()->isVisible());
    state->setFlag(AppState::Flag::showSceneAIChat, false);
    settle();
    ASSERT_TRUE(area.assistantPill()->isVisible());
    QTest::mouseClick(area.assistantPill(), Qt::LeftButton);
    EXPECT_TRUE(state->flag(AppState::Flag::showSceneAIChat));
}

}  // namespace
}  // namespace velumbra
