#include "app/stage_area_view.h"

#include "app/window_test_support.h"
#include "platform/delayed_task_scheduler.h"
#include "show/timeline/ui/show_timeline_dock_view.h"
#include "show/timeline/ui/timeline_lanes_area.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/ui/stage_canvas_view.h"
#include "stage/layout/ui/stage_settings_floating_panel.h"
#include "stage/visualization/ui/stage_canvas_layers.h"
#include "stage/visualization/visualization_engine.h"
#include "fixtures/library/fixture_manager.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "show/programs/model/scene_config.h"
#include "state/app_state_stage.h"
#include "state/navigation.h"
#include "state/scene_config_sync_service.h"
#include "view_snapshot.h"

#include <QElapsedTimer>

#include <QLabel>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

class StageAreaStandInScene : public StageSceneWidget {
public:
    explicit StageAreaStandInScene(QWidget* parent, BabylonStageInputs* last = nullptr)
        : StageSceneWidget(parent), last_(last) {}
    void setInputs(BabylonStageInputs inputs) override {
        if (last_)
            *last_ = std::move(inputs);
    }

private:
    BabylonStageInputs* last_;
};

// Counts the paints of a widget.
class StageAreaPaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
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
    // The real 2D canvas over a wash at address 1 placed in a stored layout; snapshots paced
    // by a scheduler the test moves.
    StageCanvasLayers& makeLiveStage() {
        makeState();
        state->stage().layoutCoordinator().createLayout("Main");
        washId = state->addFixture("Wash", "vireo-wash-19", 1, std::nullopt, std::nullopt, 1)->id();
        state->syncManager().save();
        state->refreshFixtures();
        state->stage().layoutCoordinator().setFixturePosition(FixturePosition(0.5, 0.5, 0, 0, 3, true), washId);
        // What the running state hands the engine (the services are not started here).
        std::vector<PatchedFixtureAttributes> rig;
        for (const auto& fixture : state->fixtures())
            rig.push_back(fixture->attributes());
        state->visualizationEngine().updateFixtures(std::move(rig), state->fixtureManager().profiles());
        view = std::make_unique<StageAreaView>(
            *state, defaults.get(), nullptr,
            [this](BabylonStageInputs, QWidget* parent) { return new StageAreaStandInScene(parent, &sceneInputs); },
            scheduler);
        view->resize(1000, 700);
        view->show();
        view->stageView()->setViewMode(StageViewMode::topDown2D);
        settle();
        auto* layers = dynamic_cast<StageCanvasLayers*>(view->stageView()->canvasWidget());
        EXPECT_NE(layers, nullptr);
        return *layers;
    }
    // The wash's DMX as the engine sees it: dimmer and red, head centred.
    void publish(std::uint8_t dimmer, std::uint8_t red) {
        std::vector<std::uint8_t> bytes(512, 0);
        bytes[0] = bytes[2] = 128;
        bytes[5] = dimmer;
        bytes[7] = red;
        state->visualizationEngine().setChannels(bytes, 0);
        state->visualizationEngine().updateSnapshot();
    }
    // Pixels of light the canvas draws from what it holds.
    static int litPixels(StageCanvasLayers& layers) {
        QImage image(layers.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            layers.canvasView()->renderFrame(painter, QSizeF(layers.size()));
        }
        int lit = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                lit += qRed(image.pixel(x, y)) > 8;
        return lit;
    }

    std::unique_ptr<StageAreaView> view;
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    BabylonStageInputs sceneInputs;
    std::string washId;
};

TEST_F(StageAreaViewTest, APublishedSnapshotReachesThe2DCanvasWithinOneFrame) {
    StageCanvasLayers& layers = makeLiveStage();
    ASSERT_EQ(state->stage().layoutCoordinator().activeLayout().fixturePositions.count(washId), 1u);
    EXPECT_NEAR(view->snapshotIntervalSeconds(), 1.0 / 60, 1.0 / 60);
    EXPECT_EQ(litPixels(layers), 0);

    // The first snapshot of a quiet spell is drawn at once.
    publish(255, 255);
    EXPECT_EQ(view->stageView()->snapshot(), state->visualizationEngine().currentSnapshot());
    EXPECT_GT(litPixels(layers), 50);

    // Within the same frame the next waits for the frame's end; a burst shows its last.
    publish(0, 255);
    publish(0, 0);
    EXPECT_GT(litPixels(layers), 50);
    scheduler->advance(view->snapshotIntervalSeconds());
    EXPECT_EQ(view->stageView()->snapshot(), state->visualizationEngine().currentSnapshot());
    EXPECT_EQ(litPixels(layers), 0);

    // The same light again (a new timestamp only) draws nothing.
    publish(255, 255);
    scheduler->advance(view->snapshotIntervalSeconds());
    settle();
    StageAreaPaintCounter counter;
    layers.canvasView()->installEventFilter(&counter);
    publish(255, 255);
    scheduler->advance(view->snapshotIntervalSeconds());
    settle();
    EXPECT_EQ(counter.paints, 0);
    EXPECT_FALSE(layers.canvasView()->isAnimating());
}

// Built while a launch holds its output for the restored look, the 2D stage shows its floor
// without the rig, however the visualisation stands meanwhile; the look back, the rig shows at
// once with what the visualisation holds then, not a frame later.
TEST_F(StageAreaViewTest, ALaunchsStageShowsTheRigOnlyWithItsRestoredLook) {
    makeState();
    // The launch follows its show, whose first sync brings the look back.
    shows->publish(CurrentShow{"show-1", "show-1", std::nullopt});
    state->switchToShow("show-1", "user");
    state->holdOutputUntilLookRestored(AppState::launchOutputHold);
    ASSERT_TRUE(state->isOutputHeld());
    view = std::make_unique<StageAreaView>(
        *state, defaults.get(), nullptr,
        [this](BabylonStageInputs, QWidget* parent) { return new StageAreaStandInScene(parent, &sceneInputs); }, scheduler);
    view->resize(1000, 700);
    view->show();
    view->stageView()->setViewMode(StageViewMode::topDown2D);
    // Until the show's first sync has run (the next turns of the event loop).
    ASSERT_TRUE(state->isOutputHeld());
    EXPECT_FALSE(view->stageView()->isRigShown());
    ASSERT_NE(view->stageView()->canvasWidget(), nullptr);
    EXPECT_FALSE(view->stageView()->canvasWidget()->isVisible()) << "the rig shows before its look";
    publish(255, 255);
    EXPECT_FALSE(view->stageView()->canvasWidget()->isVisible());

    // Nothing kept: the show's restore finds no look, and that is the look.
    publish(0, 255);  // inside the throttle's frame: it would wait for the frame's end
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return !state->isOutputHeld();
    }));
    settle();
    EXPECT_TRUE(view->stageView()->isRigShown());
    EXPECT_TRUE(view->stageView()->canvasWidget()->isVisible());
    EXPECT_EQ(view->stageView()->snapshot(), state->visualizationEngine().currentSnapshot())
        << "the look back waited for the next frame";
    // A 3D round trip keeps it.
    view->stageView()->setViewMode(StageViewMode::scene3D);
    view->stageView()->setViewMode(StageViewMode::topDown2D);
    settle();
    EXPECT_TRUE(view->stageView()->canvasWidget()->isVisible());
}

// The real page: where it cannot draw (the offscreen platform has no WebGL) the area shows 2D.
TEST_F(StageAreaViewTest, WebEngine_WithoutWebGLTheStageAreaShows2DAndSaysSo) {
    using namespace std::chrono_literals;
    makeState();
    view = std::make_unique<StageAreaView>(*state, defaults.get());
    StageVisualizationView& stage = *view->stageView();
    ASSERT_NE(stage.sceneWidget(), nullptr);
    QPointer<BabylonStageCoordinator> page = stage.sceneWidget()->findChild<BabylonStageCoordinator*>();
    ASSERT_TRUE(page);
    page->setErrorReporter([](const std::string&) {});
    view->resize(1000, 700);
    view->show();
    ASSERT_TRUE(testing::waitUntil([&] { return stage.isSceneUnavailable() || (page && page->ready()); }, 90s));
    if (!stage.isSceneUnavailable())
        GTEST_SKIP() << "this display has WebGL";
    settle();
    EXPECT_EQ(stage.viewMode(), StageViewMode::topDown2D);
    EXPECT_EQ(stage.sceneWidget(), nullptr);
    EXPECT_TRUE(stage.canvasWidget()->isVisible());
    EXPECT_TRUE(stage.sceneUnavailableNote()->isVisible());
}

// The state's editing flag reaches the stage when it changes (the show switch's flag too:
// StageAreaShowSwitchTest).
TEST_F(StageAreaViewTest, TheEditingFlagReachesTheStage) {
    makeLiveStage();
    EXPECT_FALSE(view->stageView()->editingBar()->isVisible());
    state->setEditingLayout(true);
    EXPECT_TRUE(view->stageView()->editingBar()->isVisible());
    state->setEditingLayout(false);
    EXPECT_FALSE(view->stageView()->editingBar()->isVisible());
}

TEST_F(StageAreaViewTest, AFixtureDraggedPastTheStageEdgeInThe3DViewStaysOnTheStage) {
    makeLiveStage();
    view->stageView()->setViewMode(StageViewMode::scene3D);
    settle();
    ASSERT_TRUE(sceneInputs.onPositionChange);
    // What the page reports goes through the view's own event handling.
    BabylonStageCoordinator page(sceneInputs);
    page.handleEvent(QStringLiteral("viewReady"), {});
    page.handleEvent(QStringLiteral("fixtureMoved"), QJsonObject{{"id", QString::fromStdString(washId)}, {"x", 1.4}, {"y", -0.3}});
    auto placed = state->stage().layoutCoordinator().activeLayout().position(washId);
    // At the corner it was dragged past, with its whole footprint still on the stage.
    EXPECT_GT(placed.x, 0.9);
    EXPECT_LT(placed.x, 1.0);
    EXPECT_GT(placed.y, 0.0);
    EXPECT_LT(placed.y, 0.1);
    page.handleEvent(QStringLiteral("fixtureMoved"), QJsonObject{{"id", QString::fromStdString(washId)}, {"x", 0.25}, {"y", 0.75}});
    placed = state->stage().layoutCoordinator().activeLayout().position(washId);
    EXPECT_EQ(placed.x, 0.25);
    EXPECT_EQ(placed.y, 0.75);
}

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
    auto labelled = [&](const QString& name) {
        return testing::waitUntil([&] { return TrackLaneView::label(clip, dock->lanesArea()->sceneNames()) == name; });
    };
    EXPECT_TRUE(labelled(QStringLiteral("Red wash")));

    red.name = "Deep red";
    programs.saveConfig(red, {});
    EXPECT_TRUE(labelled(QStringLiteral("Deep red")));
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

// A picture of the live stage under a running program, for a person to look at: only when
// VELUMBRA_VIEW_SNAPSHOTS names a folder. The window stays up for VELUMBRA_STAGE_PICTURE_SECONDS
// (default 1) while the program runs, so a screen grab under Xvfb can be taken meanwhile.
TEST_F(StageAreaViewTest, PictureOfAProgramRunningOnTheStage) {
    if (testing::viewSnapshotFolder().isEmpty())
        GTEST_SKIP() << "VELUMBRA_VIEW_SNAPSHOTS is not set";
    makeState();
    state->stage().layoutCoordinator().createLayout("Main");
    const char* par = "lumora-par-7x10-rgb";  // dimmer, red, green, blue, ...
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i) {
        ids.push_back(state->addFixture("Par " + std::to_string(i + 1), par, 1 + 8 * i, std::nullopt, std::nullopt, 1)->id());
        state->stage().layoutCoordinator().setFixturePosition(
            FixturePosition(0.15 + 0.14 * i, i % 2 ? 0.35 : 0.6, i * 20.0 - 50, 0, 3, true), ids.back());
    }
    state->syncManager().save();
    state->refreshFixtures();
    // The live engine and its visualisation, as the running application starts them.
    std::vector<PatchedFixture*> rig;
    for (const auto& fixture : state->fixtures())
        rig.push_back(fixture.get());
    state->dmxStateManager().start(rig, state->fixtureManager().profiles(), {});

    SceneConfig program;
    program.id = "colours";
    program.name = "Colours";
    program.fixtures["pars"] = SceneFixtureSlot(par, std::nullopt, 6);
    const auto step = [](const char* id, std::int64_t holdMs, std::map<std::string, std::uint8_t> channels) {
        return SceneStep(id, std::nullopt, 1500, holdMs,
                         {{"pars", StepSlotValues(std::nullopt, std::nullopt, std::move(channels))}});
    };
    program.steps = {step("red", 4000, {{"dimmer", 255}, {"red", 255}, {"green", 40}}),
                     step("blue", 600000, {{"dimmer", 255}, {"blue", 255}, {"green", 90}})};
    view = std::make_unique<StageAreaView>(*state, defaults.get());
    view->resize(1200, 800);
    view->show();
    const double seconds = qEnvironmentVariableIsSet("VELUMBRA_STAGE_PICTURE_SECONDS")
                               ? qEnvironmentVariable("VELUMBRA_STAGE_PICTURE_SECONDS").toDouble()
                               : 1.0;
    QElapsedTimer clock;
    clock.start();
    bool playing = false;
    while (clock.elapsed() < seconds * 1000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Once the engine is up.
        if (!playing && clock.elapsed() > 300)
            playing = (state->playSceneConfig(program), true);
        // Where the 3D view can draw, the picture is still of the 2D stage.
        if (clock.elapsed() > 3000 && view->stageView()->viewMode() == StageViewMode::scene3D)
            view->stageView()->setViewMode(StageViewMode::topDown2D);
    }
    EXPECT_TRUE(view->stageView()->snapshot().has_value());
    testing::snapshotView(*view, "stage-area-live-program", QSize(1200, 800));
}

}  // namespace
}  // namespace velumbra
