/*
 * Drives a real grid view of fixed size over a test store and checks what placement, drops, moves,
 * resizes, clicks and live values do to it. Most tests add widgets through the context or call the
 * grid, let pending work run with settle(), and then compare the store's layout, so the layout and
 * not the pixels is the main evidence. Mouse tests send events to a container or to its live face,
 * depending on which of the two should react in the current mode. Expected cells follow from a
 * pitch of 100 in both directions.
 */
#include "show/console/ui/vc_grid_view.h"

#include "ui/ui_test_support.h"
#include "show/console/ui/console_view_mouse.h"
#include "show/console/ui/console_view_test_support.h"
#include "show/console/ui/vc_widget_container.h"
#include "show/console/ui/vc_widget_palette.h"
#include "show/console/ui/vc_widget_views.h"
#include "view_snapshot.h"

#include <QLabel>
#include <QMimeData>
#include <QPushButton>

namespace velumbra {
namespace {

using testing::dragWidget;

// 12 x 8 cells of 92 points with 8 between them: a pitch of 100 on both axes.
constexpr QSize kGridSize(1208, 808);

// Each test gets its own loaded context and a grid that has not been shown. Tests that depend on
// painting or on show events have to call show() themselves.
class ConsoleGrid : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // Loading comes before the grid is built, because the empty state offers no add button
        // while the console is loading.
        context.load();
        grid = std::make_unique<VCGridView>(*context.store, context);
        grid->resize(kGridSize);
    }
    VirtualConsoleStore& store() { return *context.store; }

    testing::TestConsoleViewContext context;
    // Declared after the context, so it is destroyed first; the grid keeps references to the
    // context and its store.
    std::unique_ptr<VCGridView> grid;
};

// The expected cells come from the point's cell, pushed back until the widget fits. A 2 x 3 slider
// dropped in the last cell, column 11 and row 7, moves to column 12 - 2 = 10 and row 8 - 3 = 5,
// and counts as valid.
TEST_F(ConsoleGrid, DropPlacementPushesInsideAndRefusesOnlyRealOverlaps) {
    store().setEditMode(true);
    const VCDropPreview corner = grid->placement(VCWidgetType::slider, QPointF(1200, 800));
    EXPECT_EQ(corner, (VCDropPreview{10, 5, 2, 3, true}));

    // Occupies columns 4 and 5 of row 0, which the three placements below approach from the left,
    // from the right and with one shared column.
    context.addWidget(VCWidgetType::button, 4, 0, 2, 1);
    // Touching along an edge is fine; sharing a cell is not.
    EXPECT_TRUE(grid->placement(VCWidgetType::button, QPointF(250, 50)).valid);  // 2..3
    EXPECT_TRUE(grid->placement(VCWidgetType::button, QPointF(650, 50)).valid);  // 6..7
    EXPECT_FALSE(grid->placement(VCWidgetType::button, QPointF(350, 50)).valid);  // 3..4

    // A widget of another page does not block.
    VCWidget elsewhere(QUuid::createUuid(), QUuid::createUuid(), VCWidgetType::button,
                       defaultAction(VCWidgetType::button), 0, 5, 2, 1);
    // Its random page id matches no page here, yet its cells 0..1 in row 5 are the ones the next
    // placement asks for. Only a check that compares pages can accept the drop.
    store().upsertWidget(elsewhere);
    context.settle();
    EXPECT_TRUE(grid->placement(VCWidgetType::button, QPointF(50, 550)).valid);

    // An XY pad on a page of two columns starts at 0 and sticks out.
    auto layout = store().layout();
    for (auto& page : layout.pages)
        page.columns = 2;
    // Persisting changes just the column count; the widgets are passed back as they were read.
    store().persist(layout.pages, layout.widgets);
    context.settle();
    grid->resize(kGridSize);
    // The pad is 3 wide on 2 columns, so the last column that could hold it would be 2 - 3 = -1.
    // The start stops at 0 and the width is kept, not shrunk to the page.
    const VCDropPreview narrow = grid->placement(VCWidgetType::xyPad, QPointF(1000, 50));
    EXPECT_EQ(narrow.x, 0);
    EXPECT_EQ(narrow.w, 3);
}

// performDrop is called directly, without a drag event. The dragging type is therefore set by
// hand, so that the test can see the drop clear it.
TEST_F(ConsoleGrid, ADropCreatesTheWidgetSelectedWithItsDefaultsAndClearsTheDrag) {
    store().setEditMode(true);
    store().setDraggingWidgetType(VCWidgetType::slider);
    grid->performDrop("slider", QPointF(1200, 800));
    context.settle();
    ASSERT_EQ(store().layout().widgets.size(), 1u);
    const VCWidget made = store().layout().widgets.front();
    EXPECT_EQ(made.type, VCWidgetType::slider);
    EXPECT_EQ(made.action, VCWidgetAction::slider(VCSliderTarget::masterIntensity));
    // The same cells that placement gives for this point, so the preview and the finished drop
    // agree.
    EXPECT_EQ(std::make_tuple(made.x, made.y, made.w, made.h), std::make_tuple(10, 5, 2, 3));
    EXPECT_FALSE(made.label);
    EXPECT_FALSE(made.tintHex);
    EXPECT_EQ(store().selectedWidgetId(), made.id);
    EXPECT_FALSE(store().draggingWidgetType());
    ASSERT_NE(grid->container(made.id), nullptr);

    // Overlapping, unknown names and operate mode create nothing.
    grid->performDrop("slider", QPointF(1150, 750));
    // Cell 0,0 is free and edit mode is still on, so the unknown name is the sole reason for
    // refusal. The button below aims at the same cell with a valid name, which leaves operate mode
    // as its sole reason.
    grid->performDrop("knob", QPointF(50, 50));
    store().setEditMode(false);
    grid->performDrop("button", QPointF(50, 50));
    context.settle();
    EXPECT_EQ(store().layout().widgets.size(), 1u);
    EXPECT_FALSE(grid->dropPreview());
}

// Edit mode, the format, the name and the cell would all allow this drop, so the refusal can come
// only from the event's missing source.
TEST_F(ConsoleGrid, DragsFromOutsideThisProcessAreRefused) {
    store().setEditMode(true);
    QMimeData data;
    data.setData(vcWidgetDragType, "button");
    // No source: the drag did not start in this process.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    // Sent although the enter event was refused: the drop handler has to check the source itself
    // and not rely on an earlier enter.
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid.get(), &drop);
    context.settle();
    EXPECT_TRUE(store().layout().widgets.empty());
}

TEST_F(ConsoleGrid, PaletteDragCarriesTheRawNameAndAnnouncesTheType) {
    VCWidgetPaletteView palette(store());
    ASSERT_EQ(palette.tiles().size(), 3u);
    EXPECT_EQ(palette.tiles()[0]->tileName(), "Button");
    EXPECT_EQ(palette.tiles()[1]->tileName(), "Slider");
    EXPECT_EQ(palette.tiles()[2]->tileName(), "XY Pad");
    EXPECT_EQ(palette.tiles()[2]->toolTip(), "Drag onto the grid to add a XY Pad");
    // The caller owns the mime data, hence the unique_ptr. Making it also records the dragged type
    // in the store, which the next line checks.
    std::unique_ptr<QMimeData> item(palette.tiles()[2]->makeDragItem());
    EXPECT_EQ(store().draggingWidgetType(), VCWidgetType::xyPad);
    // Comparing the whole list also proves that no plain text format is added, which other drop
    // targets might accept.
    EXPECT_EQ(item->formats(), QStringList{vcWidgetDragType});
    EXPECT_EQ(item->data(vcWidgetDragType), QByteArray("xyPad"));
    testing::snapshotView(palette, "velumbra_vc_widget_palette", QSize(260, 110));
}

TEST_F(ConsoleGrid, GuidesAndEmptyStateFollowTheMode) {
    const auto [xs, ys] = grid->guideLines();
    // One line more than there are cells: 12 columns give 13 lines and 8 rows give 9.
    EXPECT_EQ(xs.size(), 13u);
    EXPECT_EQ(ys.size(), 9u);
    // Guides run through the middle of the gaps. Column 0 ends at 8 + 92 = 100 and column 1 starts
    // at 108, so the line between them is at 104.
    EXPECT_DOUBLE_EQ(xs[1], 104);
    ASSERT_NE(grid->emptyState()->addButton(), nullptr);
    grid->emptyState()->addButton()->click();
    EXPECT_TRUE(store().isEditMode());
    EXPECT_EQ(grid->emptyState()->addButton(), nullptr);
    // The grid is not shown, so isVisible() would be false for every child. isHidden() tells
    // whether the label itself was hidden.
    EXPECT_FALSE(grid->emptyState()->hintLabel()->isHidden());
    testing::snapshotView(*grid, "velumbra_vc_grid_empty_edit", QSize(604, 404));
}

// A drag is divided by the pitch and rounded, with halves going away from zero: 49 gives 0
// columns, 50 gives 1, -49 gives 0 and -50 gives -1. The container is looked up again after each
// settled step instead of being held across a layout change.
TEST_F(ConsoleGrid, MovesSnapAtHalfAPitchAndClampToThePage) {
    const VCWidget button = context.addWidget(VCWidgetType::button, 0, 0, 2, 1);
    const VCWidget neighbour = context.addWidget(VCWidgetType::button, 6, 2, 2, 1);
    store().setEditMode(true);
    auto* c = grid->container(button.id);
    ASSERT_NE(c, nullptr);
    const auto at = [&] { return std::make_pair(store().layout().widget(button.id)->x, store().layout().widget(button.id)->y); };

    dragWidget(c, QPointF(20, 20), QPointF(69, 20));  // 49
    context.settle();
    EXPECT_EQ(at(), std::make_pair(std::int64_t(0), std::int64_t(0)));
    // The temporary drag offset has to be cleared even when the move rounds to nothing, or the
    // container would stay 49 points off its cell.
    EXPECT_TRUE(c->dragOffset().isNull());

    c = grid->container(button.id);
    dragWidget(c, QPointF(20, 20), QPointF(70, 20));  // 50
    context.settle();
    EXPECT_EQ(at(), std::make_pair(std::int64_t(1), std::int64_t(0)));

    c = grid->container(button.id);
    dragWidget(c, QPointF(20, 20), QPointF(-29, 20));  // -49
    context.settle();
    EXPECT_EQ(at().first, 1);
    c = grid->container(button.id);
    dragWidget(c, QPointF(20, 20), QPointF(-30, 20));  // -50
    context.settle();
    EXPECT_EQ(at().first, 0);

    // Far past the page: clamped to the last columns that hold it.
    c = grid->container(button.id);
    dragWidget(c, QPointF(20, 20), QPointF(5000, 20));
    context.settle();
    EXPECT_EQ(at().first, 10);

    // Right edge meets the neighbour's left edge: fine; one more column overlaps: refused.
    c = grid->container(button.id);
    // From 10,0 to 4,2: the button takes columns 4 and 5, right beside the neighbour at 6 and 7.
    // One more column would share column 6, so the next move is dropped whole and neither widget
    // shifts.
    c->commitMove(-6, 2);
    context.settle();
    EXPECT_EQ(at(), std::make_pair(std::int64_t(4), std::int64_t(2)));
    grid->container(button.id)->commitMove(1, 0);
    context.settle();
    EXPECT_EQ(at().first, 4);
    EXPECT_EQ(store().layout().widget(neighbour.id)->x, 6);
}

// Resizing changes width and height while the top-left cell stays. The button starts against the
// right edge, so it can grow downwards but not sideways.
TEST_F(ConsoleGrid, ResizesKeepTheCornerAndClamp) {
    const VCWidget button = context.addWidget(VCWidgetType::button, 10, 0, 2, 1);
    store().setEditMode(true);
    store().setSelectedWidgetId(button.id);
    context.settle();
    auto* c = grid->container(button.id);
    ASSERT_NE(c, nullptr);
    // The handle straddles the bottom-right corner.
    const QPointF handle = c->handleRect().center();
    // Two cells and the gap between them are 2 * 92 + 8 = 192 wide, so the handle's centre lies
    // within 9 points of the right edge or beyond it.
    EXPECT_GT(handle.x(), 192 - 9);
    // 500 points ask for 5 more columns, but only 12 - 10 = 2 fit from column 10, so the width
    // stays 2. 150 points are 1.5 rows, rounded to 2, and the height becomes 1 + 2 = 3.
    dragWidget(c, handle, handle + QPointF(500, 150));
    context.settle();
    const VCWidget* grown = store().layout().widget(button.id);
    EXPECT_EQ(std::make_tuple(grown->x, grown->y, grown->w, grown->h), std::make_tuple(10, 0, 2, 3));

    // 2 - 3 would be -1; the width stops at 1 cell and the column does not move.
    grid->container(button.id)->commitResize(-3, 0);
    context.settle();
    EXPECT_EQ(store().layout().widget(button.id)->w, 1);
    EXPECT_EQ(store().layout().widget(button.id)->x, 10);
}

// Blackout is the witness for firing: a button added without an action toggles it. It has to be
// off at the start for the later checks to mean anything.
TEST_F(ConsoleGrid, EditModeSelectsInsteadOfFiringAndOperateModeFires) {
    const VCWidget first = context.addWidget(VCWidgetType::button, 0, 0, 2, 1);
    const VCWidget second = context.addWidget(VCWidgetType::button, 3, 0, 2, 1);
    ASSERT_FALSE(context.rig.dmx.isBlackout());
    store().setEditMode(true);
    // The face takes no pointer: a click reaches the container, which selects.
    EXPECT_TRUE(grid->container(first.id)->liveView()->testAttribute(Qt::WA_TransparentForMouseEvents));
    QTest::mouseClick(grid->container(first.id), Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_EQ(store().selectedWidgetId(), first.id);
    EXPECT_FALSE(context.rig.dmx.isBlackout());
    QTest::mouseClick(grid->container(second.id), Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_EQ(store().selectedWidgetId(), second.id);
    testing::snapshotView(*grid, "velumbra_vc_grid_edit", QSize(604, 404));

    store().setEditMode(false);
    EXPECT_FALSE(grid->container(first.id)->liveView()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The click now goes to the live face, which takes the pointer again. It fires, and the
    // selection stays on the second widget although the first was clicked.
    QTest::mouseClick(grid->container(first.id)->liveView(), Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_TRUE(context.rig.dmx.isBlackout());
    EXPECT_EQ(store().selectedWidgetId(), second.id);
}

TEST_F(ConsoleGrid, ContainerTintAndWarningFollowTheWidget) {
    // No scene has the id "gone", so the container must report a missing target. Without a tint of
    // its own it uses the accent colour.
    VCWidget widget = context.addWidget(VCWidgetType::button, 0, 0, 2, 1,
                                        VCWidgetAction::button(VCButtonAction::activateScene("gone")));
    auto* c = grid->container(widget.id);
    EXPECT_EQ(c->tint(), themeColor(ColorToken::accent));
    EXPECT_FALSE(c->targetResolves());
    widget.tintHex = "FF8000";
    widget.action = VCWidgetAction::button(VCButtonAction::cueGo());
    // The id is unchanged, so this replaces the widget. The cue action names no target that could
    // be missing, so the warning goes away.
    store().upsertWidget(widget);
    context.settle();
    c = grid->container(widget.id);
    EXPECT_EQ(c->tint(), QColor(255, 128, 0));
    EXPECT_TRUE(c->targetResolves());
}

TEST_F(ConsoleGrid, ASliderMovedInOperateModeSetsTheMasterIntensity) {
    const VCWidget slider = context.addWidget(VCWidgetType::slider, 0, 0, 2, 3);
    auto* live = grid->container(slider.id)->liveView();
    ASSERT_NE(qobject_cast<VCSliderWidgetView*>(live), nullptr);
    const double h = live->height();
    // The top of the face is 1 and the bottom 0, so a press at a quarter of the height gives 1 -
    // 0.25 = 0.75. There is no move event: the position of the press alone sets the value.
    testing::sendMouse(live, QEvent::MouseButtonPress, QPointF(20, h * 0.25));
    testing::sendMouse(live, QEvent::MouseButtonRelease, QPointF(20, h * 0.25));
    EXPECT_FLOAT_EQ(context.rig.dmx.masterIntensity(), 0.75f);
    testing::snapshotView(*grid, "velumbra_vc_grid_operate", QSize(604, 404));
}

// A new live value repaints only the widget that shows it; a hidden grid reads nothing until
// it is shown again.
TEST_F(ConsoleGrid, ALiveValueRepaintsOnlyItsWidgetAndAHiddenGridCatchesUpWhenShown) {
    const VCWidget master = context.addWidget(VCWidgetType::slider, 0, 0, 1, 3);
    const VCWidget speed =
        context.addWidget(VCWidgetType::slider, 2, 0, 1, 3, VCWidgetAction::slider(VCSliderTarget::sceneSpeed));
    const VCWidget blackout = context.addWidget(VCWidgetType::button, 4, 0, 2, 1);
    grid->show();
    // Lets the first paints finish before the filter is installed, so that they are not counted as
    // repaints.
    QApplication::processEvents();
    QApplication::processEvents();

    // Counts paint events per widget and returns false, so the widgets still paint. A widget
    // without an entry reads as 0.
    struct Paints : QObject {
        std::map<QObject*, int> counts;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                ++counts[watched];
            return false;
        }
    } paints;
    auto* fader = qobject_cast<VCSliderWidgetView*>(grid->container(master.id)->liveView());
    ASSERT_NE(fader, nullptr);
    QWidget* others[] = {grid->container(speed.id)->liveView(), grid->container(blackout.id)->liveView()};
    for (QWidget* w : {static_cast<QWidget*>(fader), others[0], others[1]})
        w->installEventFilter(&paints);

    context.rig.dmx.setMasterIntensity(0.25f);
    emit context.contentChanged();
    // Repaints arrive through the event loop, so the test waits for the fader's paint before it
    // requires zero for the others.
    ASSERT_TRUE(testing::waitUntil([&] { return paints.counts[fader] > 0; }));
    EXPECT_DOUBLE_EQ(fader->value(), 0.25);
    for (QWidget* w : others)
        EXPECT_EQ(paints.counts[w], 0);

    grid->hide();
    context.rig.dmx.setMasterIntensity(0.75f);
    emit context.contentChanged();
    // The old value must remain while the grid is hidden, even though the signal was sent.
    EXPECT_DOUBLE_EQ(fader->value(), 0.25);
    grid->show();
    // Read right after show() without running the event loop, so the catch-up has to happen during
    // the show itself.
    EXPECT_DOUBLE_EQ(fader->value(), 0.75);
}

}  // namespace
}  // namespace velumbra
