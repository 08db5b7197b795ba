/*
 * Shows one console widget as a live face with a paint-only overlay above it, and turns mouse
 * gestures in edit mode into moves and resizes. A gesture only changes dragOffset_ or
 * resizeDelta_; frameRect() adds these to the grid rectangle and place() derives the geometry and
 * mask from the result. On release the pointer's travel is converted to whole cells, clamped to
 * the grid, checked for overlap and sent to the store in a later event-loop turn. widget_ itself
 * changes only through setWidget().
 */
#include "show/console/ui/vc_widget_container.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "model/colors.h"
#include "show/console/ui/console_view_context.h"
#include "show/console/ui/vc_widget_views.h"
#include "show/console/virtual_console_dispatcher.h"
#include "show/console/virtual_console_resolver.h"
#include "show/console/virtual_console_store.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

// Room right and below the frame for the handle that straddles the corner.
constexpr int kMargin = int(VCWidgetContainer::handleOverhang) + 2;

QPainterPath rounded(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, 8, 8);
    return path;
}

}  // namespace

// Drawn over the live face: the warning outline, and in edit mode the tile outline and handle.
class VCWidgetContainerOverlay : public QWidget {
public:
    explicit VCWidgetContainerOverlay(VCWidgetContainer& container)
        : QWidget(&container), container_(container) {
        // Presses fall through to the face in operate mode, or to the container when the face is
        // transparent too.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Copied from the store by place(), so a mode change shows only after place() has run.
    bool editMode = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // frameRect() is in grid coordinates, but the container's origin already sits at its
        // corner, so only the size is used here.
        const VCGridGeometry::Rect r = container_.frameRect();
        const QRectF frame(0, 0, r.width, r.height);
        if (!container_.targetResolves()) {
            const QColor warning = themeColor(ColorToken::warning);
            painter.setPen(QPen(warning, 1.5));
            // Insetting by half of the 1.5 pen keeps the whole stroke inside the frame, where the
            // mask would otherwise cut its outer half.
            painter.drawPath(rounded(frame.adjusted(0.75, 0.75, -0.75, -0.75)));
            Icons::paint(painter, "exclamationmark.triangle.fill", QRectF(4, 4, 11, 11), warning);
        }
        if (!editMode)
            return;
        const bool selected = container_.isSelected();
        // A selected tile gets a 2 wide outline inset by 1, the others a 1 wide outline inset by
        // 0.5, so neither reaches past the frame.
        const double width = selected ? 2 : 1;
        painter.setPen(QPen(themeColor(selected ? ColorToken::accent : ColorToken::borderSubtle), width));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(rounded(frame.adjusted(width / 2, width / 2, -width / 2, -width / 2)));
        if (selected) {
            const QRectF handle = container_.handleRect();
            painter.setPen(Qt::NoPen);
            painter.setBrush(themeColor(ColorToken::accent));
            painter.drawEllipse(handle);
            Icons::paint(painter, "arrow.down.right", handle.adjusted(4.5, 4.5, -4.5, -4.5), Qt::white);
        }
    }

private:
    VCWidgetContainer& container_;
};

VCWidgetContainer::VCWidgetContainer(VCWidget widget, VCGridGeometry geom, VirtualConsoleStore& store,
                                     ConsoleViewContext& context, QWidget* parent)
    : QWidget(parent), widget_(std::move(widget)), geom_(geom), store_(store), context_(context) {
    // The face comes first, while overlay_ is still null; refresh() needs both, because place()
    // uses them without a check.
    buildLiveView();
    overlay_ = new VCWidgetContainerOverlay(*this);
    overlay_->raise();
    refresh();
}

void VCWidgetContainer::setWidget(VCWidget widget, VCGridGeometry geom) {
    // The face is replaced only when the type differs. With the same type it stays, along with
    // whatever the user is doing on it, and only its texts, tint and values are refreshed.
    const bool typeChanged = widget.type != widget_.type;
    widget_ = std::move(widget);
    geom_ = geom;
    if (typeChanged) {
        delete live_;
        buildLiveView();
    }
    refresh();
}

bool VCWidgetContainer::isSelected() const {
    return store_.selectedWidgetId() && *store_.selectedWidgetId() == widget_.id;
}

QColor VCWidgetContainer::tint() const {
    if (widget_.tintHex)
        return ColorConversion::colorFromHex(*widget_.tintHex);
    return themeColor(ColorToken::accent);
}

// Adds the gesture's raw pointer travel to the cell rectangle. A resize can't shrink the frame
// below one cell: with cells 50 wide, a width of 100 and a delta of -80 give 50, not 20.
VCGridGeometry::Rect VCWidgetContainer::frameRect() const {
    VCGridGeometry::Rect r = geom_.frame(widget_);
    if (!dragOffset_.isNull()) {
        r.x += dragOffset_.width();
        r.y += dragOffset_.height();
    }
    if (!resizeDelta_.isNull()) {
        r.width = std::max(geom_.cellWidth(), r.width + resizeDelta_.width());
        r.height = std::max(geom_.cellHeight(), r.height + resizeDelta_.height());
    }
    return r;
}

QRectF VCWidgetContainer::handleRect() const {
    const VCGridGeometry::Rect r = frameRect();
    // The handle ends handleOverhang past the corner. For a width of 100 the left edge is 100 - 9
    // - (9 - 6) = 88 and the right edge 88 + 18 = 106.
    return QRectF(r.width - handleSize / 2 - (handleSize / 2 - handleOverhang),
                  r.height - handleSize / 2 - (handleSize / 2 - handleOverhang), handleSize, handleSize);
}

// Creates the face with empty texts, which updateLiveView() fills in. The callbacks capture this
// and read widget_ when they fire, so a face kept across setWidget() dispatches the new copy.
void VCWidgetContainer::buildLiveView() {
    const auto fire = [this] {
        VirtualConsoleDispatcher::trigger(widget_, context_.dispatchContext());
    };
    switch (widget_.type) {
    case VCWidgetType::button:
        live_ = new VCButtonWidgetView({}, {}, tint(), fire, this);
        break;
    case VCWidgetType::slider:
        live_ = new VCSliderWidgetView({}, {}, tint(), 0, [this](double v) {
            VirtualConsoleDispatcher::setSlider(widget_, v, context_.dispatchContext());
        }, this);
        break;
    case VCWidgetType::xyPad:
        live_ = new VCXYPadWidgetView({}, {}, tint(), std::nullopt, [this](double x, double y) {
            VirtualConsoleDispatcher::setXY(widget_, x, y, context_.dispatchContext());
        }, this);
        break;
    }
    // A child added to a parent that is already visible stays hidden until shown. It also lands on
    // top of its siblings, so an existing overlay has to be raised again.
    live_->show();
    if (overlay_)
        overlay_->raise();
}

void VCWidgetContainer::updateLiveView() {
    const VirtualConsoleContext dispatch = context_.dispatchContext();
    const ResolvedWidget resolved = VirtualConsoleResolver::resolve(widget_, dispatch);
    // A slider or pad moved while its write waits for a relaunch's look keeps where it was put.
    const bool holding = dispatch.handWritesWaiting && dispatch.handWritesWaiting();
    targetResolves_ = resolved.targetResolves;
    const QString label = QString::fromStdString(resolved.label);
    const QString subtitle = QString::fromStdString(resolved.subtitle);
    if (auto* button = qobject_cast<VCButtonWidgetView*>(live_)) {
        button->setTexts(label, subtitle);
        button->setTint(tint());
    } else if (auto* slider = qobject_cast<VCSliderWidgetView*>(live_)) {
        slider->setTexts(label, subtitle);
        slider->setTint(tint());
        // Without a live value a slider drops to 0, while a pad below keeps its last position.
        if (!holding)
            slider->setInitialValue(resolved.liveValue.value_or(0.0));
    } else if (auto* pad = qobject_cast<VCXYPadWidgetView*>(live_)) {
        pad->setTexts(label, subtitle);
        pad->setTint(tint());
        if (resolved.liveXY && !holding)
            pad->setInitialValue(QPointF(resolved.liveXY->x, resolved.liveXY->y));
    }
    // In edit mode the face must let presses through, or the container's own mouse handlers would
    // never see them.
    live_->setAttribute(Qt::WA_TransparentForMouseEvents, store_.isEditMode());
}

void VCWidgetContainer::refresh() {
    updateLiveView();
    place();
    update();
}

// Leaves geometry and mask alone, which suits frequent value updates. The overlay is repainted
// only when the warning outline has to appear or go.
void VCWidgetContainer::refreshContent() {
    const bool resolvedBefore = targetResolves_;
    updateLiveView();
    if (targetResolves_ != resolvedBefore)
        overlay_->update();
}

void VCWidgetContainer::place() {
    const VCGridGeometry::Rect r = frameRect();
    const QRect frame(int(std::lround(r.x)), int(std::lround(r.y)), int(std::lround(r.width)),
                      int(std::lround(r.height)));
    // The container is kMargin (6 + 2 = 8) larger than the frame on the right and bottom, which
    // leaves room for the handle; the face gets the bare frame size.
    setGeometry(frame.adjusted(0, 0, kMargin, kMargin));
    live_->setGeometry(0, 0, frame.width(), frame.height());
    overlay_->editMode = store_.isEditMode();
    overlay_->setGeometry(rect());
    overlay_->update();
    // Only the frame (and the handle when shown) takes the pointer; the margin passes through.
    QRegion mask(0, 0, frame.width(), frame.height());
    if (store_.isEditMode() && isSelected())
        mask += QRegion(handleRect().toAlignedRect(), QRegion::Ellipse);
    // The mask clips painting as well as the pointer, so the handle's overhanging part is visible
    // and can be pressed only because its ellipse was added.
    setMask(mask);
}

bool VCWidgetContainer::overlapsOthers(const VCWidget& candidate) const {
    for (const VCWidget& other : store_.layout().widgets) {
        // The store still holds this widget at its old place, so its own id must be skipped or
        // short moves would collide with themselves.
        if (other.pageId != candidate.pageId || other.id == candidate.id)
            continue;
        // Strict comparisons let tiles touch: one at x 0 with width 2 covers cells 0 and 1 and
        // doesn't overlap one at x 2.
        if (candidate.x < other.x + other.w && other.x < candidate.x + candidate.w && candidate.y < other.y + other.h &&
            other.y < candidate.y + candidate.h)
            return true;
    }
    return false;
}

void VCWidgetContainer::commitMove(std::int64_t dx, std::int64_t dy) {
    if (dx == 0 && dy == 0)
        return;
    VCWidget candidate = widget_;
    // Keeps the whole tile on the grid: with 12 columns, width 3, x 8 and dx 5, 13 is cut to 12 -
    // 3 = 9. A tile wider than the grid goes to 0.
    candidate.x = std::min(std::max<std::int64_t>(0, widget_.x + dx), std::max<std::int64_t>(0, geom_.columns - widget_.w));
    candidate.y = std::min(std::max<std::int64_t>(0, widget_.y + dy), std::max<std::int64_t>(0, geom_.rows - widget_.h));
    if (overlapsOthers(candidate))
        return;
    QPointer<VirtualConsoleStore> store(&store_);
    // The call waits until the mouse handler has returned. The lambda holds copies and the store
    // is the timer's context, so the move still goes through if this container is destroyed first.
    QTimer::singleShot(0, &store_, [store, id = candidate.id, x = candidate.x, y = candidate.y] {
        if (store)
            store->moveWidget(id, x, y);
    });
}

void VCWidgetContainer::commitResize(std::int64_t dw, std::int64_t dh) {
    if (dw == 0 && dh == 0)
        return;
    const std::int64_t maxW = geom_.columns - widget_.x;
    const std::int64_t maxH = geom_.rows - widget_.y;
    VCWidget candidate = widget_;
    // The left edge stays put and the width is held between 1 and the columns left: with 12
    // columns, x 9 and width 2, a dw of 5 gives 3 and a dw of -5 gives 1.
    candidate.w = maxW <= 0 ? 1 : std::min(maxW, std::max<std::int64_t>(1, widget_.w + dw));
    candidate.h = maxH <= 0 ? 1 : std::min(maxH, std::max<std::int64_t>(1, widget_.h + dh));
    if (overlapsOthers(candidate))
        return;
    QPointer<VirtualConsoleStore> store(&store_);
    QTimer::singleShot(0, &store_, [store, candidate] {
        if (store)
            store->upsertWidget(candidate);
    });
}

void VCWidgetContainer::mousePressEvent(QMouseEvent* event) {
    if (!store_.isEditMode() || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // A press alone selects and moves nothing; the travel that follows decides between tap, move
    // and resize.
    gesture_ = Gesture::pending;
    pressOnHandle_ = isSelected() && handleRect().contains(event->position());
    // Global coordinates are needed because the container moves under the pointer during a drag,
    // which would shift local positions.
    pressGlobal_ = event->globalPosition();
}

void VCWidgetContainer::mouseMoveEvent(QMouseEvent* event) {
    if (gesture_ == Gesture::none)
        return;
    const QPointF t = event->globalPosition() - pressGlobal_;
    const double distance = std::hypot(t.x(), t.y());
    if (gesture_ == Gesture::pending) {
        // The handle reacts after 2 units and the body after 6, so a slightly shaky tap still
        // selects. Once decided, the gesture keeps its kind until release.
        if (pressOnHandle_ && distance >= resizeMinimumDistance)
            gesture_ = Gesture::resize;
        else if (!pressOnHandle_ && distance >= moveMinimumDistance)
            gesture_ = Gesture::move;
        else
            return;
    }
    if (gesture_ == Gesture::move)
        dragOffset_ = QSizeF(t.x(), t.y());
    else
        resizeDelta_ = QSizeF(t.x(), t.y());
    raise();
    place();
}

void VCWidgetContainer::mouseReleaseEvent(QMouseEvent* event) {
    if (gesture_ == Gesture::none || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    const Gesture gesture = gesture_;
    gesture_ = Gesture::none;
    const QPointF t = event->globalPosition() - pressGlobal_;
    if (gesture == Gesture::pending) {
        // A tap on the handle changes nothing, since the handle only counts on a tile that is
        // already selected.
        if (!pressOnHandle_)
            store_.setSelectedWidgetId(widget_.id);
        return;
    }
    const VCGridGeometry::Cell cells = geom_.cellDelta(t.x(), t.y());
    if (gesture == Gesture::move) {
        commitMove(cells.column, cells.row);
        // The commit works from widget_ and not from the offset, so clearing it puts the tile back
        // in its cell, also when the drop was refused for overlap.
        dragOffset_ = QSizeF(0, 0);
    } else {
        commitResize(cells.column, cells.row);
        resizeDelta_ = QSizeF(0, 0);
    }
    place();
}

}  // namespace velumbra
