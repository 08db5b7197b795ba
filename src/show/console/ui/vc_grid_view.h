#pragma once
// One page of the console as a grid of cells: guides in edit mode, a container per widget, an
// empty state, and the drop target for palette tiles with a preview of the cells a new widget
// would take. Always the first page.

#include "show/console/vc_grid_geometry.h"
#include "show/console/virtual_console_layout.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>

class QLabel;
class QPushButton;

namespace velumbra {

class ConsoleViewContext;
class VCWidgetContainer;
class VirtualConsoleStore;

// The drag type of palette tiles; the data is the widget type's raw name in UTF-8.
inline constexpr const char* vcWidgetDragType = "com.velumbra.vcwidget";

struct VCDropPreview {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;
    bool valid = false;
    bool operator==(const VCDropPreview&) const = default;
};

class VCEmptyStateView : public QWidget {
    Q_OBJECT
public:
    explicit VCEmptyStateView(VirtualConsoleStore& store, QWidget* parent = nullptr);
    // "Add Widget" in operate mode; null in edit mode and while the console is loading.
    QPushButton* addButton() const;
    QLabel* hintLabel() const { return hint_; }
    QLabel* loadingLabel() const { return loading_; }
    void refresh();

private:
    VirtualConsoleStore& store_;
    QPushButton* add_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* loading_ = nullptr;
};

class VCGridView : public QWidget {
    Q_OBJECT
public:
    static constexpr double spacing = 8;

    VCGridView(VirtualConsoleStore& store, ConsoleViewContext& context, QWidget* parent = nullptr);

    VCGridGeometry geometryNow() const;
    VCPage page() const;
    const std::optional<VCDropPreview>& dropPreview() const { return dropPreview_; }
    // Where a widget of `type` dropped at `point` would land, and whether it fits.
    VCDropPreview placement(VCWidgetType type, QPointF point) const;
    // The containers, in the page's stored order.
    std::vector<VCWidgetContainer*> containers() const;
    VCWidgetContainer* container(const QUuid& id) const;
    VCEmptyStateView* emptyState() const { return empty_; }
    // The guides' lines: vertical x positions and horizontal y positions.
    std::pair<std::vector<double>, std::vector<double>> guideLines() const;

    // The drop of `text` at `point`, as the drop handling does once the data has arrived.
    void performDrop(const QString& text, QPointF point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void rebuild();
    // Labels and live values of the application changed: the containers read them again.
    void refreshContent();
    void setDropPreview(std::optional<VCDropPreview> preview);
    bool acceptsDrag(const QDropEvent* event) const;
    void updatePreviewAt(QPointF point);

    VirtualConsoleStore& store_;
    ConsoleViewContext& context_;
    std::map<QUuid, VCWidgetContainer*> containers_;
    VCEmptyStateView* empty_ = nullptr;
    QWidget* previewLayer_ = nullptr;
    std::optional<VCDropPreview> dropPreview_;
    bool contentStale_ = false;
    bool contentRefreshQueued_ = false;
};

}  // namespace velumbra
