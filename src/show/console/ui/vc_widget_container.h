#pragma once
// The frame the console grid puts around each widget of its page. In operate mode it shows the
// live face wired to the dispatcher; in edit mode the face stops taking input and the frame is
// an editable tile: a tap selects, a drag moves, the selected tile's corner handle resizes.
// Moves and resizes follow the pointer freely and settle in whole cells on release.

#include "show/console/vc_grid_geometry.h"
#include "show/console/virtual_console_layout.h"

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <cstdint>

namespace velumbra {

class ConsoleViewContext;
class VirtualConsoleStore;

class VCWidgetContainerOverlay;

class VCWidgetContainer : public QWidget {
    Q_OBJECT
public:
    static constexpr double moveMinimumDistance = 6;
    static constexpr double resizeMinimumDistance = 2;
    static constexpr double handleSize = 18;
    static constexpr double handleOverhang = 6;

    VCWidgetContainer(VCWidget widget, VCGridGeometry geom, VirtualConsoleStore& store, ConsoleViewContext& context,
                      QWidget* parent = nullptr);

    const VCWidget& widget() const { return widget_; }
    // A new copy of the widget or geometry (the grid redraws); keeps drags in progress.
    void setWidget(VCWidget widget, VCGridGeometry geom);
    // Re-reads the store's mode and selection and the resolved texts and live values.
    void refresh();
    // Re-reads only the resolved texts and live values; repaints only what changed.
    void refreshContent();

    bool isSelected() const;
    QSizeF dragOffset() const { return dragOffset_; }
    QSizeF resizeDelta() const { return resizeDelta_; }
    // The widget's rectangle in the grid's coordinates, with the drag in progress applied.
    VCGridGeometry::Rect frameRect() const;
    QColor tint() const;
    bool targetResolves() const { return targetResolves_; }
    // The live face (button, slider or XY pad view).
    QWidget* liveView() const { return live_; }
    // The resize handle's rectangle in the container's coordinates.
    QRectF handleRect() const;

    // Settle a drag of whole cells (the store call runs in a later main-thread turn).
    void commitMove(std::int64_t dx, std::int64_t dy);
    void commitResize(std::int64_t dw, std::int64_t dh);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Gesture { none, pending, move, resize };

    void buildLiveView();
    void updateLiveView();
    void place();
    bool overlapsOthers(const VCWidget& candidate) const;

    VCWidget widget_;
    VCGridGeometry geom_;
    VirtualConsoleStore& store_;
    ConsoleViewContext& context_;
    QPointer<QWidget> live_;
    VCWidgetContainerOverlay* overlay_ = nullptr;
    bool targetResolves_ = true;
    QSizeF dragOffset_{0, 0};
    QSizeF resizeDelta_{0, 0};
    Gesture gesture_ = Gesture::none;
    bool pressOnHandle_ = false;
    QPointF pressGlobal_;
};

}  // namespace velumbra
