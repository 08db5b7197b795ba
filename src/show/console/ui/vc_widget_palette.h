#pragma once
// The "Add Widget" block of the editor drawer: one tile per widget type, dragged onto the grid.
// A drag announces its type to the store and carries the type's raw name as the console's own
// drag type; the grid creates the widget.

#include "show/console/virtual_console_layout.h"

#include <QPointF>
#include <QWidget>

#include <vector>

class QMimeData;

namespace velumbra {

class VirtualConsoleStore;

class VCWidgetPaletteTile : public QWidget {
    Q_OBJECT
public:
    VCWidgetPaletteTile(VCWidgetType type, VirtualConsoleStore& store, QWidget* parent = nullptr);
    VCWidgetType type() const { return type_; }
    QString tileName() const;
    // Starts a drag: sets the store's dragging type and returns the drag's one data item.
    QMimeData* makeDragItem();
    QSize sizeHint() const override { return {72, 56}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    VCWidgetType type_;
    VirtualConsoleStore& store_;
    QPointF pressPosition_;
    bool pressed_ = false;
};

class VCWidgetPaletteView : public QWidget {
    Q_OBJECT
public:
    explicit VCWidgetPaletteView(VirtualConsoleStore& store, QWidget* parent = nullptr);
    const std::vector<VCWidgetPaletteTile*>& tiles() const { return tiles_; }

private:
    std::vector<VCWidgetPaletteTile*> tiles_;
};

}  // namespace velumbra
