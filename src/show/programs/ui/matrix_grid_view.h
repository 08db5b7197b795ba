#pragma once
// The scene-program editor's step-by-slot grid: slot headers with their binding status, one
// row per step with its rail (number, name, fade, hold, tracking badge) and one cell per slot
// in the visual or the raw look. Everything is painted into the scroll area's viewport and
// hit-tested there; the rename field, the menus and the step drag are real widgets.
//
// The grid owns no document: it edits the editor's `GridDocument` in place and reports each
// change through onDirty / onRefreshPreview. Hovering a rail or a cell previews its step on
// the rig; leaving clears the preview 80 ms later unless another rail or cell is entered.

#include "platform/delayed_task_scheduler.h"
#include "show/programs/ui/matrix_grid_edits.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>

#include <functional>
#include <optional>
#include <string>

class QLineEdit;
class QMenu;

namespace velumbra {

class AppState;

class MatrixGridView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class DisplayMode { visual, raw };

    struct Callbacks {
        std::function<void()> onDirty;
        std::function<void()> onRefreshPreview;
        std::function<void()> onAddSlot;
        // A click moved the edit cursor (the editor shows that cell in its inspector).
        std::function<void()> onCursorChanged;
    };

    // `document` must outlive the grid.
    MatrixGridView(AppState& state, matrix::GridDocument& document, Callbacks callbacks, QWidget* parent = nullptr);

    DisplayMode displayMode() const { return mode_; }
    void setDisplayMode(DisplayMode mode);
    void setSuppressHoverPreview(bool suppress) { suppressHoverPreview_ = suppress; }
    // New step ids (random UUIDs unless a test sets its own).
    void setIdMaker(matrix::MakeId makeId) { makeId_ = std::move(makeId); }

    // The document changed outside the grid (a new program, an undo).
    void documentChanged();

    // Edit operations, as the rails, headers and buttons call them.
    void addStep();
    void duplicateStep(int index);
    void deleteStep(int index);
    void moveStep(const std::string& stepId, int target);
    void renameStep(const std::string& stepId, const QString& text);
    void setTrackingMode(StepTrackingMode mode, int index);
    void removeSlot(const std::string& slotName);
    void toggleBinding(const std::string& fixtureId, const std::string& slotName);

    // The binding the grid builds on: the one it last saved until the catalogue publishes it.
    const SceneBinding* currentBinding() const;
    std::set<std::string> boundFixtureIds(const std::string& slotName) const;

    // Layout, in content coordinates (before scrolling).
    int rowHeight() const { return mode_ == DisplayMode::visual ? 64 : 140; }
    QRect headerRect(int column) const;
    QRect addSlotRect() const;
    QRect railRect(int step) const;
    QRect cellRect(int step, int column) const;
    QRect badgeRect(int step) const;
    QRect addStepRect() const;
    QSize contentSize() const;

    // What lies under a viewport point.
    struct Hit {
        enum class Kind { none, header, addSlot, rail, badge, cell, addStep } kind = Kind::none;
        int step = -1;
        std::string slot;
        bool operator==(const Hit&) const = default;
    };
    Hit hitAt(const QPoint& viewportPoint) const;
    // Pointer moves as the viewport reports them (tests drive them directly).
    void hoverTo(const Hit& hit);
    void clickAt(const Hit& hit, Qt::KeyboardModifiers modifiers);
    // A drop of `text` items on the rail of `step`; false (refused) without any item.
    bool dropOnRail(int step, const QStringList& items);

    // The menus as they open (owned by the caller).
    QMenu* makeHeaderMenu(const std::string& slotName);
    QMenu* makeRailMenu(int step);
    QMenu* makeBadgeMenu(int step);
    QString toolTipAt(const Hit& hit) const;
    void startRename(int step);
    QLineEdit* renameField() const { return renameField_; }

    // Paints the part of the content within `exposed` (content coordinates).
    void paintContent(QPainter& painter, const QRect& exposed) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void apply(const matrix::EditOutcome& outcome);
    void scheduleClearPreview();
    void cancelClearPreview();
    void updateScrollBars();
    QPoint toContent(const QPoint& viewportPoint) const;
    void paintHeader(QPainter& p, int column, const std::string& slotName) const;
    void paintRail(QPainter& p, int step) const;
    struct SlotPaint {
        std::string name;
        std::optional<FixtureProfile> profile;
        bool multiBound = false;
    };
    void paintCell(QPainter& p, int step, int column, const SlotPaint& slot) const;
    void paintButtons(QPainter& p) const;
    void placeRenameField();
    void paintIcon(QPainter& p, const QString& symbol, const QRectF& rect, const QColor& color) const;
    const QImage& cachedShape(const QString& key, QSize size, qreal dpr, const std::function<void(QPainter&)>& draw) const;

    AppState& state_;
    matrix::GridDocument& doc_;
    Callbacks callbacks_;
    matrix::MakeId makeId_;
    DisplayMode mode_ = DisplayMode::visual;
    bool suppressHoverPreview_ = false;
    Hit hover_;
    std::optional<DelayedTaskScheduler::TaskId> clearPreviewTask_;
    std::optional<SceneBinding> pendingBinding_;
    int dropTargetStep_ = -1;
    std::optional<QPoint> dragStart_;
    int dragStep_ = -1;
    QLineEdit* renameField_ = nullptr;
    std::string renamingStepId_;
    mutable QHash<QString, QImage> iconCache_;
    mutable QImage stripeImage_;
    mutable QHash<QString, QImage> shapeCache_;
};

}  // namespace velumbra
