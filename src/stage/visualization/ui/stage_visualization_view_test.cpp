#include "stage/visualization/ui/stage_visualization_view.h"

#include "stage/layout/ui/fixture_icons_layer.h"
#include "stage/layout/ui/stage_canvas_view.h"
#include "stage/visualization/ui/stage_canvas_layers.h"

#include "ui/ui_test_support.h"
#include "fixtures/ui/atmospheric_layer.h"
#include "platform/app_notifications.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace velumbra {
namespace stage_visualization_view_test {

// Stand-ins for the 3D view and the 2D canvas: they only record what they are given.
class StandInScene : public StageSceneWidget {
public:
    explicit StandInScene(QWidget* parent) : StageSceneWidget(parent) {}
    void setInputs(BabylonStageInputs inputs) override { last = std::move(inputs); }
    // Filled by the factory in open() when the scene is made, then replaced by each later
    // setInputs(), so a test can read it even if setInputs() has not run yet.
    BabylonStageInputs last;
};

class StandInCanvas : public StageCanvasWidget {
public:
    using StageCanvasWidget::StageCanvasWidget;
    void setInputs(const StageCanvasInputs& inputs) override { last = inputs; }
    // Changes the snapshot alone and keeps the other recorded inputs, as the base class asks. The
    // counter moves only here, which lets a test tell a light live update from a full setInputs().
    void setSnapshot(const std::optional<VisualizationSnapshot>& snapshot) override {
        last.snapshot = snapshot;
        ++snapshotCalls;
    }
    StageCanvasInputs last;
    int snapshotCalls = 0;
};

// The profile id is the key under which the real-canvas tests register their profile. A different
// id here would leave those fixtures without a matching entry in the map.
PatchedFixtureAttributes fixture(const std::string& id) {
    PatchedFixtureAttributes f;
    f.id = id;
    f.profileId = "par";
    return f;
}

class StageVisualizationViewTest : public ViewTest {
protected:
    // Builds a fresh input set from the members on each call. The bindings are made over the
    // members themselves, so a write by the view lands in the test, while plain values such as the
    // fixtures and the snapshot are copies that need refresh() after a change.
    StageVisualizationInputs inputs() {
        StageVisualizationInputs in;
        in.layout.stageConfig = StageConfiguration::makeDefault();
        in.fixtures = fixtures;
        in.isEditing = StageBinding<bool>::over(editing);
        in.selectedFixtureIds = StageBinding<IdSet>::over(selected);
        in.selectedElementIds = StageBinding<IdSet>::over(selectedElements);
        in.snapshot = snapshot;
        in.isSwitchingShow = switching;
        in.onFixtureDrop = [this](const FixtureDragData& d, const FixturePosition& p) { drops.emplace_back(d, p); };
        // Both card callbacks are left empty together when the flag is off, which is how a test
        // checks that the card hides buttons that have nothing to call.
        if (withCardCallbacks) {
            in.onAddFixture = [this] { ++addFixtureCalls; };
            in.onOpenAIChat = [] {};
        }
        return in;
    }

    // Members that shape the view, such as realCanvas, selected and fixtures, must be set before
    // this call, because the inputs and the factory are taken here. The default size matters too:
    // 1040 x 740 gives a canvas 1000 wide, and the pointer positions in the drop test are worked
    // out from it.
    void open(QSize size = QSize(1040, 740)) {
        StageCanvasFactory canvasFactory;
        // An empty factory makes the view fall back to its default one, which supplies the real
        // StageCanvasLayers.
        if (!realCanvas)
            canvasFactory = [](QWidget* parent) { return new StandInCanvas(parent); };
        view = std::make_unique<StageVisualizationView>(
            inputs(), nullptr, canvasFactory,
            [this](BabylonStageInputs in, QWidget* parent) {
                auto* s = new StandInScene(parent);
                s->last = std::move(in);
                scenes.push_back(s);
                return s;
            });
        view->resize(size);
        view->show();
        // Lets the show and resize events run, so that geometry and visibility are settled before
        // a test looks at them.
        QApplication::processEvents();
    }
    // Rebuilds everything from the members, so it also drops any change a test made only to its
    // own copy of the inputs. Tests that set positions or profiles on a copy pass that copy to
    // setInputs() instead.
    void refresh() { view->setInputs(inputs()); }
    // The cast is unchecked and holds only while realCanvas is false. Tests with the real canvas
    // go through view->canvasWidget() and a dynamic_cast.
    StandInCanvas* canvas() { return static_cast<StandInCanvas*>(view->canvasWidget()); }

    // Plays a drag as an enter followed directly by the drop, with no move between them. Both
    // events are delivered synchronously and only point at the mime data, so it can live on this
    // stack frame.
    void drop(QPointF at, const QByteArray& json) {
        QMimeData mime;
        mime.setData(QStringLiteral("application/json"), json);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(view.get(), &enter);
        QDropEvent dropEvent(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(view.get(), &dropEvent);
    }

    std::vector<PatchedFixtureAttributes> fixtures{fixture("A")};
    bool editing = false;
    bool switching = false;
    bool realCanvas = false;
    bool withCardCallbacks = true;
    int addFixtureCalls = 0;
    IdSet selected, selectedElements;
    std::optional<VisualizationSnapshot> snapshot;
    std::vector<std::pair<FixtureDragData, FixturePosition>> drops;
    // Not owned: the view's scenes in the order they were made. A scene goes away when the view
    // leaves 3D, so an entry may be dereferenced only while its scene is up; the size stays valid
    // as a count of scenes made.
    std::vector<StandInScene*> scenes;
    // Declared last so that it is destroyed first: its bindings and callbacks refer to the members
    // above, which must outlive it.
    std::unique_ptr<StageVisualizationView> view;
};

TEST(StageViewModeTest, RawValuesAreExact) {
    EXPECT_EQ(StageViewModes::fromRawValue("2D"), StageViewMode::topDown2D);
    EXPECT_EQ(StageViewModes::fromRawValue("3D"), StageViewMode::scene3D);
    // Matching is case-sensitive, so a lower-case letter gives no mode rather than a near match.
    EXPECT_EQ(StageViewModes::fromRawValue("3d"), std::nullopt);
}

TEST(StageCanvasFitTest, TheCanvasKeepsTheStageAspectTwentyPointsIn) {
    const auto stage = StageConfiguration::makeDefault();  // 12 x 8 m
    // Twenty points off each edge leave 1000 x 700. At an aspect of 1.5 the full width needs a
    // height of 666.67, which fits, so the width decides.
    const QSizeF a = StageVisualizationView::fitCanvas(QSizeF(1040, 740), stage);
    EXPECT_DOUBLE_EQ(a.width(), 1000);
    EXPECT_NEAR(a.height(), 666.67, 0.01);
    // Here the height decides: 2000 x 500 is left, and 500 x 1.5 gives a width of 750.
    EXPECT_EQ(StageVisualizationView::fitCanvas(QSizeF(2040, 540), stage), QSizeF(750, 500));
}

TEST(GridLayerTest, LinesEndOnTheStageEdges) {
    auto stage = StageConfiguration::makeDefault();
    auto lines = GridLayer::lines(stage, QSizeF(1000, 666));
    // There is one more line than there are cells, since both edges get a line: 12 columns need 13
    // lines and 8 rows need 9.
    EXPECT_EQ(lines.xs.size(), 13u);
    EXPECT_EQ(lines.ys.size(), 9u);
    EXPECT_DOUBLE_EQ(lines.xs.back(), 1000);
    // A width that is no multiple of the grid rounds up to 13 columns, and the cells shrink to
    // fit: 1300 / 13 puts the second line at 100 and the last one still on the edge.
    stage.width = 12.5;
    lines = GridLayer::lines(stage, QSizeF(1300, 800));
    ASSERT_EQ(lines.xs.size(), 14u);
    EXPECT_DOUBLE_EQ(lines.xs[1], 100);
    // A zero grid size would mean dividing by zero, so the result is no lines at all.
    stage.gridSize = 0;
    EXPECT_TRUE(GridLayer::lines(stage, QSizeF(100, 100)).xs.empty());
}

TEST_F(StageVisualizationViewTest, ItStartsIn3DWithTheAudiencePresetAndForwardsItsInputs) {
    selected = {"A"};
    open();
    EXPECT_EQ(view->viewMode(), StageViewMode::scene3D);
    ASSERT_EQ(scenes.size(), 1u);
    const auto& in = scenes[0]->last;
    EXPECT_FALSE(in.cameraControlOnly);
    EXPECT_EQ(in.cameraPreset.value(), CameraPreset::audience);
    EXPECT_EQ(in.selectedFixtureIds.value(), IdSet{"A"});
    EXPECT_EQ(in.orbitCameraController.data(), &view->orbitCameraController());
    EXPECT_EQ(view->orbitCameraController().state(), OrbitCameraState{});
    // The preset binding works both ways: a choice made inside the scene is written back and
    // becomes the view's own preset.
    in.cameraPreset.assign(CameraPreset::backstage);
    EXPECT_EQ(view->cameraPreset(), CameraPreset::backstage);
}

TEST_F(StageVisualizationViewTest, TheShortcutSwitchesModesUnlessTextHasTheFocus) {
    open();
    QTest::keyClick(view.get(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(view->viewMode(), StageViewMode::topDown2D);
    EXPECT_EQ(view->sceneWidget(), nullptr);  // the web view leaves with the mode
    QTest::keyClick(view.get(), Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(view->viewMode(), StageViewMode::scene3D);
    // The scene is built anew on each return to 3D instead of being kept hidden, hence a second
    // entry.
    EXPECT_EQ(scenes.size(), 2u);

    // A field holding text keeps Ctrl+2; an empty one has nothing to do with it and lets it pass.
    QLineEdit field(view.get());
    field.setText(QStringLiteral("Wash"));
    field.show();
    field.setFocus();
    // A widget has the keyboard focus only within the active window, so without this the field
    // would not count as focused and the shortcut would not be held back.
    QApplication::setActiveWindow(view.get());
    QTest::keyClick(&field, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(view->viewMode(), StageViewMode::scene3D);
    field.clear();
    QTest::keyClick(&field, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(view->viewMode(), StageViewMode::topDown2D);
}

TEST_F(StageVisualizationViewTest, ModeRequestsFollowTheNotification) {
    open();
    view->setViewMode(StageViewMode::topDown2D);
    AppNotifications::shared().post(AppNotifications::stageViewModeRequested, QStringLiteral("3D"));
    // The payload must hold a StageViewMode; the text "3D" is ignored even though it is a valid
    // raw value. The mode is checked right after the post, so the request has to be handled
    // synchronously.
    EXPECT_EQ(view->viewMode(), StageViewMode::topDown2D);
    AppNotifications::shared().post(AppNotifications::stageViewModeRequested,
                                    QVariant::fromValue(StageViewMode::scene3D));
    EXPECT_EQ(view->viewMode(), StageViewMode::scene3D);
}

TEST_F(StageVisualizationViewTest, DropsLandUnderThePointerAtAnyZoom) {
    open();
    view->setViewMode(StageViewMode::topDown2D);
    // Canvas 1000 x 666.67 centred in 1040 x 740: left edge at 20, top at 36.67.
    drop(QPointF(520, 370), R"([{"profileId":"p1","profileName":"Par","category":"parLight","channelCount":3},
                                 {"profileId":"p2","profileName":"Wash","category":"movingHead","channelCount":12}])");
    // The payload lists two fixtures, but one drop places just the first.
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].first.profileId, "p1");
    // The pointer is in the middle of the view and so of the canvas: (520 - 20) / 1000 = 0.5
    // across and (370 - 36.67) / 666.67 = 0.5 down.
    EXPECT_DOUBLE_EQ(drops[0].second.x, 0.5);
    EXPECT_DOUBLE_EQ(drops[0].second.y, 0.5);
    // The payload gives no height, so this value is the one the view fills in for a drop.
    EXPECT_DOUBLE_EQ(drops[0].second.height, 3.0);
    // Left of the canvas edge the raw fraction is (2 - 20) / 1000 = -0.018, which is clamped to
    // the lower bound.
    EXPECT_EQ(view->dropPosition(QPointF(2, 2)).x, 0.05);

    view->pinch(2.0);
    EXPECT_DOUBLE_EQ(view->dropPosition(QPointF(520, 370)).x, 0.5);
    // 100 points right of the centre is 50 canvas points at 2x: 0.55, not 0.6.
    EXPECT_DOUBLE_EQ(view->dropPosition(QPointF(620, 370)).x, 0.55);
    // The canvas gets the zoomed size, 2000 x 1333.33, rather than the fitted size and a separate
    // scale.
    EXPECT_EQ(canvas()->last.stageSize, QSizeF(2000, 2000.0 * 8 / 12));

    // An empty list and unreadable text both reach the drop handler but report no fixture, and the
    // drop highlight must still be cleared afterwards.
    drop(QPointF(520, 370), "[]");
    drop(QPointF(520, 370), "not json");
    EXPECT_EQ(drops.size(), 1u);
    EXPECT_FALSE(view->isDropTargeted());
}

TEST_F(StageVisualizationViewTest, PinchClampsAndPanSpringsBackUnlessEditing) {
    open();
    view->setViewMode(StageViewMode::topDown2D);
    view->pinch(4);
    EXPECT_DOUBLE_EQ(view->scale(), 3.0);
    // The factor counts from the pinch's start and is not multiplied onto the current scale: 3 x
    // 1.02 would have stayed clamped at 3.
    view->pinch(1.02);
    EXPECT_DOUBLE_EQ(view->scale(), 1.02);

    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(view.get(), QPoint(160, 130));
    // The offset is the pointer's travel since the press: 160 - 100 and 130 - 100. It lasts only
    // as long as the button is held.
    EXPECT_EQ(view->offset(), QPointF(60, 30));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(160, 130));
    EXPECT_EQ(view->offset(), QPointF(0, 0));

    editing = true;
    refresh();
    EXPECT_TRUE(view->editingBar()->isVisible());
    testing::snapshotView(*view, "stage-area-editing", QSize(1040, 740));
    // The same drag while editing must leave the offset alone.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(view.get(), QPoint(160, 130));
    EXPECT_EQ(view->offset(), QPointF(0, 0));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(160, 130));
    QTest::mouseClick(view->editingBar()->findChild<QToolButton*>("editingDone"), Qt::LeftButton);
    // No refresh() is needed here: the Done button writes through the isEditing binding straight
    // into the test's member.
    EXPECT_FALSE(editing);
}

TEST_F(StageVisualizationViewTest, TheEmptyRigAndLoadingCards) {
    fixtures.clear();
    open();
    EXPECT_TRUE(view->emptyRigCard()->isVisible());
    testing::snapshotView(*view, "stage-area-empty-rig", QSize(1040, 740));
    QTest::mouseClick(view->emptyRigCard()->findChild<QPushButton*>("addFixture"), Qt::LeftButton);
    EXPECT_EQ(addFixtureCalls, 1);
    QTest::mouseClick(view->emptyRigCard()->findChild<QToolButton*>("dismissEmptyRig"), Qt::LeftButton);
    EXPECT_FALSE(view->emptyRigCard()->isVisible());
    refresh();
    EXPECT_FALSE(view->emptyRigCard()->isVisible());  // stays dismissed while the rig stays empty

    // One refresh with a fixture in the rig is what ends the dismissal. Emptying the rig again
    // then counts as a new empty rig, so the card returns.
    fixtures = {fixture("A")};
    refresh();
    fixtures.clear();
    refresh();
    EXPECT_TRUE(view->emptyRigCard()->isVisible());  // back after the rig had fixtures

    // The rig is still empty here, so this shows that the loading card takes precedence over the
    // empty-rig card.
    switching = true;
    refresh();
    EXPECT_FALSE(view->emptyRigCard()->isVisible());
    EXPECT_TRUE(view->loadingCard()->isVisible());
    testing::snapshotView(*view, "stage-area-loading", QSize(1040, 740));
    switching = false;
    withCardCallbacks = false;
    refresh();
    EXPECT_TRUE(view->emptyRigCard()->isVisible());
    // The card itself stays without callbacks; only the buttons that would call them are hidden.
    EXPECT_FALSE(view->emptyRigCard()->findChild<QPushButton*>("addFixture")->isVisible());
    EXPECT_FALSE(view->emptyRigCard()->findChild<QPushButton*>("askAssistant")->isVisible());
}

TEST_F(StageVisualizationViewTest, TheTwoDLayersFollowTheStageAndTheAtmosphere) {
    open();
    view->setViewMode(StageViewMode::topDown2D);
    EXPECT_TRUE(view->gridLayer()->isVisible());
    EXPECT_FALSE(view->atmosphericLayer()->isVisible());  // no snapshot

    struct Row {
        float haze, smoke, flame;
        bool shown;
    };
    // The layer shows when at least one level is above the limit, and exactly 0.01 is not enough.
    // The first row passes on flame alone, the second has all three levels on the limit and stays
    // hidden, and the third passes on haze and smoke.
    for (const Row& r : {Row{0.005f, 0, 0.02f, true}, Row{0.01f, 0.01f, 0.01f, false}, Row{0.5f, 0.4f, 0, true}}) {
        VisualizationSnapshot s;
        s.ambientHaze = r.haze;
        s.ambientSmoke = r.smoke;
        s.ambientFlame = r.flame;
        snapshot = s;
        refresh();
        EXPECT_EQ(view->atmosphericLayer()->isVisible(), r.shown) << r.haze << " " << r.smoke << " " << r.flame;
        // The levels are handed on even when the layer stays hidden, as in the second row.
        EXPECT_EQ(view->atmosphericLayer()->hazeLevel(), r.haze);
        EXPECT_EQ(canvas()->last.smokeLevel, r.smoke);
    }
    testing::snapshotView(*view, "stage-area-2d", QSize(1040, 740));
    auto in = inputs();
    in.layout.stageConfig.showGrid = false;
    view->setInputs(in);
    EXPECT_FALSE(view->gridLayer()->isVisible());
}

TEST_F(StageVisualizationViewTest, ALiveSnapshotReachesThe2DLayersAndAnUnchangedOneNothing) {
    open();
    VisualizationSnapshot s;
    s.timestamp = 1;
    s.ambientHaze = 0.5f;
    view->setSnapshot(s);  // in 3D: kept for the 2D canvas
    // The canvas widget already exists in 3D, but live snapshots are not pushed to it there. The
    // switch to 2D has to bring it up to date.
    EXPECT_EQ(canvas()->snapshotCalls, 0);
    view->setViewMode(StageViewMode::topDown2D);
    EXPECT_EQ(canvas()->last.snapshot, s);
    EXPECT_TRUE(view->atmosphericLayer()->isVisible());

    // The baseline is read after the switch, so the checks below do not depend on whether the
    // switch delivered the snapshot through setSnapshot() or setInputs().
    const int calls = canvas()->snapshotCalls;
    VisualizationSnapshot later = s;
    later.timestamp = 2;
    view->setSnapshot(later);
    // Only the timestamp differs, so nothing is passed on. The next snapshot changes the haze,
    // which counts as one update and also hides the atmosphere.
    EXPECT_EQ(canvas()->snapshotCalls, calls);
    later.ambientHaze = 0;
    view->setSnapshot(later);
    EXPECT_EQ(canvas()->snapshotCalls, calls + 1);
    EXPECT_EQ(canvas()->last.snapshot, later);
    EXPECT_FALSE(view->atmosphericLayer()->isVisible());
    // Losing the snapshot is a change too and must reach the canvas, or it would go on drawing the
    // last light.
    view->setSnapshot(std::nullopt);
    EXPECT_EQ(canvas()->last.snapshot, std::nullopt);
}

TEST_F(StageVisualizationViewTest, WithoutWebGLTheAreaSaysSoAndStaysIn2D) {
    open();
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_FALSE(view->sceneUnavailableNote()->isVisible());
    // The report comes from inside the scene that the view then drops, so the checks wait for a
    // turn of the event loop.
    scenes[0]->reportUnavailable();
    QApplication::processEvents();
    EXPECT_TRUE(view->isSceneUnavailable());
    EXPECT_EQ(view->viewMode(), StageViewMode::topDown2D);
    EXPECT_EQ(view->sceneWidget(), nullptr);
    EXPECT_TRUE(view->sceneUnavailableNote()->isVisible());
    EXPECT_EQ(view->sceneUnavailableNote()->text(), QStringLiteral("WebGL is not available here, so the stage shows in 2D"));
    EXPECT_FALSE(view->sceneUnavailableNote()->wordWrap());
    testing::snapshotView(*view, "stage-area-no-webgl", QSize(1040, 740));

    // No way back to a blank 3D view: button, shortcut and requests keep 2D.
    auto* button3D = view->modeSwitcher()->findChildren<QToolButton*>().at(1);
    // The switcher holds the 2D button first and the 3D button second, which is why index 1 is the
    // one that must be disabled.
    EXPECT_FALSE(button3D->isEnabled());
    QTest::keyClick(view.get(), Qt::Key_3, Qt::ControlModifier);
    AppNotifications::shared().post(AppNotifications::stageViewModeRequested, QVariant::fromValue(StageViewMode::scene3D));
    EXPECT_EQ(view->viewMode(), StageViewMode::topDown2D);
    // The count proves that none of the requests built a scene, even briefly.
    EXPECT_EQ(scenes.size(), 1u);
}

TEST_F(StageVisualizationViewTest, TheRealCanvasDrawsTheRigUnderItsIcons) {
    realCanvas = true;
    fixtures = {fixture("A"), fixture("B")};
    selected = {"A"};
    VisualizationSnapshot s;
    s.ambientHaze = 0.3f;
    for (const char* id : {"A", "B"}) {
        FixtureVisualizationState st;
        st.fixtureId = id;
        st.colorR = 255;
        // A different green level per fixture gives the two lights distinct colours, so they can
        // be told apart in the image.
        st.colorG = id[0] == 'A' ? 40 : 160;
        st.intensity = 1;
        s.fixtureStates[id] = st;
    }
    snapshot = s;
    open();
    view->setViewMode(StageViewMode::topDown2D);
    auto in = inputs();
    in.layout.fixturePositions["A"] = FixturePosition(0.3, 0.4, 0, 0, 3, true);
    in.layout.fixturePositions["B"] = FixturePosition(0.7, 0.6, 0, 0, 3, true);
    auto profiles = std::make_shared<ProfileMap>();
    profiles->emplace("par", FixtureProfile("par", "Par", "Demo", 4, {}, FixtureCategory::parLight));
    in.profiles = profiles;
    view->setInputs(in);
    auto* layers = dynamic_cast<StageCanvasLayers*>(view->canvasWidget());
    ASSERT_NE(layers, nullptr);
    // The icons work with the bare stage size, 1000 x 666.67 here at a scale of 1, without the
    // extra room the widget has around it.
    EXPECT_EQ(layers->iconsLayer()->stageSize(), StageVisualizationView::fitCanvas(view->size(), in.layout.stageConfig));
    EXPECT_EQ(layers->iconsLayer()->selectedFixtureIds(), IdSet{"A"});
    EXPECT_TRUE(layers->iconsLayer()->iconCenter("B").has_value());
    testing::snapshotView(*view, "stage-area-2d-rig", QSize(1040, 740));
}

// Fixtures on the stage's corners are drawn whole: the icons reach past the stage rectangle by
// an icon's radius, while the light stays on the stage.
TEST_F(StageVisualizationViewTest, IconsOnTheStageEdgeAreWhole) {
    realCanvas = true;
    fixtures = {fixture("A"), fixture("B")};
    open();
    view->setViewMode(StageViewMode::topDown2D);
    auto in = inputs();
    // The positions are fractions of the stage, so 0, 0 and 1, 1 are opposite corners, where half
    // of each icon lies outside the stage.
    in.layout.fixturePositions["A"] = FixturePosition(0, 0, 0, 0, 3, true);
    in.layout.fixturePositions["B"] = FixturePosition(1, 1, 0, 0, 3, true);
    auto profiles = std::make_shared<ProfileMap>();
    profiles->emplace("par", FixtureProfile("par", "Par", "Demo", 4, {}, FixtureCategory::parLight));
    in.profiles = profiles;
    view->setInputs(in);
    QApplication::processEvents();
    auto* layers = dynamic_cast<StageCanvasLayers*>(view->canvasWidget());
    ASSERT_NE(layers, nullptr);
    const QSizeF stage = StageVisualizationView::fitCanvas(view->size(), in.layout.stageConfig);
    // The tolerance is for whole-pixel widget sizes, as the fitted height is 666.67.
    EXPECT_NEAR(layers->canvasView()->width(), stage.width(), 1.5);
    EXPECT_NEAR(layers->canvasView()->height(), stage.height(), 1.5);
    EXPECT_GT(layers->iconsLayer()->width(), layers->canvasView()->width());
    FixtureIconsLayer* icons = layers->iconsLayer();
    // The icon layer's rectangle in view coordinates, cut to the view, is the area where an icon
    // can actually be seen.
    const QRect shown = QRect(icons->mapTo(view.get(), QPoint(0, 0)), icons->size()) & view->rect();
    for (const char* id : {"A", "B"}) {
        SCOPED_TRACE(id);
        const QPointF centre = icons->mapTo(view.get(), icons->iconCenter(id)->toPoint());
        // A square of 38 stays one pixel inside the 20 pixels of room on each side, which leaves
        // space for rounding. For A the centre is 20 from the left edge, so the square starts at
        // 1.
        EXPECT_TRUE(shown.contains(QRectF(centre - QPointF(19, 19), QSizeF(38, 38)).toAlignedRect()));
    }
}

// A lit rig in haze that nothing changes costs nothing: no layer runs a frame timer and no
// paint is scheduled; smoke, which drifts, is the only atmosphere drawn on a timer.
TEST_F(StageVisualizationViewTest, AnIdleStageSchedulesNoRepaint) {
    realCanvas = true;
    VisualizationSnapshot s;
    s.ambientHaze = 0.5f;
    FixtureVisualizationState lit;
    lit.fixtureId = "A";
    lit.colorR = 255;
    lit.intensity = 1;
    lit.beamAngle = 20;
    s.fixtureStates["A"] = lit;
    snapshot = s;
    open();
    view->setViewMode(StageViewMode::topDown2D);
    auto in = inputs();
    auto profiles = std::make_shared<ProfileMap>();
    profiles->emplace("par", FixtureProfile("par", "Par", "Demo", 4, {}, FixtureCategory::parLight));
    in.profiles = profiles;
    view->setInputs(in);
    auto* layers = dynamic_cast<StageCanvasLayers*>(view->canvasWidget());
    ASSERT_NE(layers, nullptr);
    // The atmosphere has to be on screen first; a hidden layer would pass the idle checks below
    // without proving anything.
    ASSERT_TRUE(view->atmosphericLayer()->isVisible());
    // The light drawing must be finished and the paints still queued must have run before counting
    // starts, or they would be taken for idle repaints.
    ASSERT_TRUE(testing::waitUntil([&] { return layers->canvasView()->isLayerCurrent(); }));
    QApplication::processEvents();

    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest)
                ++count;
            return QObject::eventFilter(watched, event);
        }
    } paints;
    // Installed on the application object, the filter sees the events of every widget in this
    // thread, so a repaint of any layer is counted, not just one of the view itself.
    qApp->installEventFilter(&paints);
    EXPECT_FALSE(layers->canvasView()->isAnimating());
    EXPECT_FALSE(view->atmosphericLayer()->isAnimating());
    QApplication::processEvents();
    // The same light again, with a later time stamp.
    VisualizationSnapshot later = s;
    later.timestamp += 5;
    view->setSnapshot(later);
    QApplication::processEvents();
    EXPECT_EQ(paints.count, 0);
    // Removed before the smoke is added, because the changes that follow are meant to cause
    // repaints.
    qApp->removeEventFilter(&paints);

    later.ambientSmoke = 0.5f;
    view->setSnapshot(later);
    EXPECT_TRUE(view->atmosphericLayer()->isAnimating());
    // Hiding the view has to stop the smoke's timer as well, although the snapshot still contains
    // smoke.
    view->hide();
    EXPECT_FALSE(view->atmosphericLayer()->isAnimating());
}

}  // namespace
}  // namespace velumbra
