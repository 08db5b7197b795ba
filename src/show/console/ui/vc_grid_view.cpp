/*
 * Shows the widgets of the layout's first page as containers on a cell grid, and lets tiles
 * dragged in edit mode be dropped as new widgets. The store is the source of truth: its layout,
 * selection and edit mode signals lead to rebuild(), which matches containers to widgets by id. A
 * drop does not touch the containers; it writes a widget to the store and the change comes back
 * the same way. Content changes take a lighter path through refreshContent(). The empty state and
 * the drop preview are child layers kept above the containers.
 */
#include "show/console/ui/vc_grid_view.h"

#include "ui/themed_label.h"
#include "ui/button_style.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "show/console/ui/console_view_context.h"
#include "show/console/ui/vc_widget_container.h"
#include "show/console/virtual_console_store.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velumbra {

namespace {

// Matches the drag's text exactly, case included; an unknown name gives nullopt, and performDrop()
// then adds nothing.
std::optional<VCWidgetType> widgetTypeNamed(const QString& text) {
    if (text == QLatin1String("button"))
        return VCWidgetType::button;
    if (text == QLatin1String("slider"))
        return VCWidgetType::slider;
    if (text == QLatin1String("xyPad"))
        return VCWidgetType::xyPad;
    return std::nullopt;
}

QLabel* captionLabel(const QString& text, ColorToken color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(themeFont(FontToken::caption));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1").arg(themeColor(color).name(QColor::HexArgb)));
    return label;
}

}  // namespace

// The preview rectangle of a drag in progress; never takes the pointer.
class VCDropPreviewLayer : public QWidget {
public:
    explicit VCDropPreviewLayer(VCGridView& grid) : QWidget(&grid), grid_(grid) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& preview = grid_.dropPreview();
        if (!preview)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = themeColor(preview->valid ? ColorToken::accent : ColorToken::warning);
        // The preview is held in cells and turned into pixels at each paint, so it fits the grid's
        // current size. The layer covers the grid's whole rectangle, so both share the same
        // coordinates.
        const VCGridGeometry::Rect r = grid_.geometryNow().frame(preview->x, preview->y, preview->w, preview->h);
        const QRectF rect(r.x, r.y, r.width, r.height);
        QPainterPath path;
        path.addRoundedRect(rect, 8, 8);
        QColor fill = color;
        fill.setAlphaF(0.18f);
        painter.fillPath(path, fill);
        QPen pen(color, 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        pen.setDashPattern({3, 2});  // 6 on, 4 off at a width of 2
        painter.setPen(pen);
        QPainterPath inner;
        // The outline is 2 wide and centred on its path, so an inset of 1 keeps it within the
        // filled shape; the corner radius shrinks with it from 8 to 7.
        inner.addRoundedRect(rect.adjusted(1, 1, -1, -1), 7, 7);
        painter.drawPath(inner);
    }

private:
    VCGridView& grid_;
};

// MARK: - Empty state

VCEmptyStateView::VCEmptyStateView(VirtualConsoleStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::pixmap(QStringLiteral("square.grid.3x3"), 40, themeColor(ColorToken::textTertiary),
                                  devicePixelRatioF()));
    icon->setAlignment(Qt::AlignHCenter);
    column->addWidget(icon);
    auto* title = new QLabel(tr("Build your console"), this);
    title->setFont(themeFont(FontToken::headline));
    title->setAlignment(Qt::AlignHCenter);
    title->setStyleSheet(QStringLiteral("color: %1").arg(themeColor(ColorToken::textPrimary).name()));
    column->addWidget(title);
    auto* body = captionLabel(tr("Add buttons, faders and XY pads to trigger scenes, cues and blackout."),
                              ColorToken::textSecondary, this);
    body->setMaximumWidth(280);
    addHorizontallyCentred(column, body);
    hint_ = captionLabel(tr("Drag a widget from the left onto the grid."), ColorToken::textTertiary, this);
    column->addWidget(hint_);
    add_ = new QPushButton(Icons::pixmap(QStringLiteral("plus"), 13, Qt::white, devicePixelRatioF()), tr("Add Widget"),
                           this);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(add_);
    // Adds nothing by itself: it enters edit mode, where this button gives way to the hint about
    // dragging.
    connect(add_, &QPushButton::clicked, this, [this] { store_.setEditMode(true); });
    column->addWidget(add_, 0, Qt::AlignHCenter);
    loading_ = captionLabel(tr("Loading console\u2026"), ColorToken::textTertiary, this);
    column->addWidget(loading_);
    column->addStretch(1);
    // Edit mode changes are not connected here, since the grid's rebuild() calls refresh() for
    // them.
    connect(&store_, &VirtualConsoleStore::loadedChanged, this, &VCEmptyStateView::refresh);
    refresh();
}

// Uses the same condition as the button's visibility in refresh(), so callers get null while it is
// hidden for either reason.
QPushButton* VCEmptyStateView::addButton() const {
    return store_.isEditMode() || store_.isLoading() ? nullptr : add_;
}

void VCEmptyStateView::refresh() {
    const bool edit = store_.isEditMode();
    // A console not read yet offers nothing to add: the edit would be refused.
    const bool loading = store_.isLoading();
    // Exactly one of the three shows: the loading text while loading, in either mode, else the
    // hint in edit mode or the button outside it.
    loading_->setVisible(loading);
    hint_->setVisible(edit && !loading);
    add_->setVisible(!edit && !loading);
    // In edit mode drops and clicks pass through to the grid.
    setAttribute(Qt::WA_TransparentForMouseEvents, edit);
}

// MARK: - Grid

VCGridView::VCGridView(VirtualConsoleStore& store, ConsoleViewContext& context, QWidget* parent)
    : QWidget(parent), store_(store), context_(context) {
    setAcceptDrops(true);
    // Qt does not clear the background of an opaque widget, so paintEvent() must fill the whole
    // rectangle, which it does first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    empty_ = new VCEmptyStateView(store_, this);
    previewLayer_ = new VCDropPreviewLayer(*this);
    connect(&store_, &VirtualConsoleStore::layoutChanged, this, &VCGridView::rebuild);
    connect(&store_, &VirtualConsoleStore::isEditModeChanged, this, [this] {
        // A drag can still be under way when edit mode ends; its rectangle must not stay behind.
        if (!store_.isEditMode())
            setDropPreview(std::nullopt);
        rebuild();
    });
    connect(&store_, &VirtualConsoleStore::selectedWidgetIdChanged, this, &VCGridView::rebuild);
    connect(&context_, &ConsoleViewContext::contentChanged, this, &VCGridView::refreshContent);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] {
        update();
    });
    rebuild();
}

VCPage VCGridView::page() const {
    return store_.layout().firstPage();
}

VCGridGeometry VCGridView::geometryNow() const {
    const VCPage p = page();
    VCGridGeometry geom;
    // A page with 0 or fewer columns or rows is treated as having 1, so the geometry has at least
    // one cell.
    geom.columns = std::max<std::int64_t>(1, p.columns);
    geom.rows = std::max<std::int64_t>(1, p.rows);
    geom.containerSize = {double(width()), double(height())};
    geom.spacing = spacing;
    return geom;
}

// Finds where a widget of this type would go if dropped at the point: its top-left cell is the one
// under the pointer, moved back so that it fits the page. An overlap does not move it further, it
// only marks the place as invalid.
VCDropPreview VCGridView::placement(VCWidgetType type, QPointF point) const {
    const VCGridGeometry geom = geometryNow();
    const auto [w, h] = defaultSize(type);
    const VCGridGeometry::Cell cell = geom.cell(point.x(), point.y());
    VCDropPreview preview;
    preview.w = w;
    preview.h = h;
    // With 12 columns and a width of 2, a pointer in column 11 gives min(10, 11) = 10, and one in
    // column -1 gives 0. A widget wider than the page starts at 0.
    preview.x = std::min(std::max<std::int64_t>(0, geom.columns - w), std::max<std::int64_t>(0, cell.column));
    preview.y = std::min(std::max<std::int64_t>(0, geom.rows - h), std::max<std::int64_t>(0, cell.row));
    const QUuid pageId = page().id;
    preview.valid = true;
    for (const VCWidget& other : store_.layout().widgets) {
        if (other.pageId != pageId)
            continue;
        // The ranges are half open, so neighbours that touch do not collide: one at x 0 with width
        // 2 leaves x 2 free, as 2 < 0 + 2 is false.
        if (preview.x < other.x + other.w && other.x < preview.x + preview.w && preview.y < other.y + other.h &&
            other.y < preview.y + preview.h) {
            preview.valid = false;
            break;
        }
    }
    return preview;
}

std::vector<VCWidgetContainer*> VCGridView::containers() const {
    std::vector<VCWidgetContainer*> result;
    for (const VCWidget& widget : store_.layout().widgetsOnPage(page().id)) {
        if (auto* c = container(widget.id))
            result.push_back(c);
    }
    return result;
}

VCWidgetContainer* VCGridView::container(const QUuid& id) const {
    const auto it = containers_.find(id);
    return it == containers_.end() ? nullptr : it->second;
}

std::pair<std::vector<double>, std::vector<double>> VCGridView::guideLines() const {
    const VCGridGeometry geom = geometryNow();
    std::vector<double> xs;
    std::vector<double> ys;
    // Runs to columns inclusive, giving one line more than there are cells. With a cell width of
    // 50 and a spacing of 8 the lines stand at 4, 62, 120 and so on.
    for (std::int64_t i = 0; i <= geom.columns; ++i)
        xs.push_back(double(i) * (geom.cellWidth() + geom.spacing) + geom.spacing / 2);
    for (std::int64_t j = 0; j <= geom.rows; ++j)
        ys.push_back(double(j) * (geom.cellHeight() + geom.spacing) + geom.spacing / 2);
    return {xs, ys};
}

void VCGridView::rebuild() {
    contentStale_ = false;
    const VCGridGeometry geom = geometryNow();
    const std::vector<VCWidget> widgets = store_.layout().widgetsOnPage(page().id);
    std::map<QUuid, VCWidgetContainer*> next;
    for (const VCWidget& widget : widgets) {
        auto it = containers_.find(widget.id);
        VCWidgetContainer* c = nullptr;
        if (it != containers_.end()) {
            c = it->second;
            // Reused containers leave the old map, so what remains in it after the loop belongs to
            // widgets no longer on the page and is deleted. Reusing keeps the widget object alive
            // across a rebuild.
            containers_.erase(it);
            c->setWidget(widget, geom);
        } else {
            c = new VCWidgetContainer(widget, geom, store_, context_, this);
            c->show();
        }
        // Raising in layout order puts later widgets on top; the empty state and the preview layer
        // are raised afterwards and so stay above them.
        c->raise();
        next.emplace(widget.id, c);
    }
    for (auto& [id, stale] : containers_)
        delete stale;
    containers_ = std::move(next);

    empty_->setVisible(widgets.empty());
    empty_->refresh();
    empty_->setGeometry(rect());
    empty_->raise();
    previewLayer_->setGeometry(rect());
    previewLayer_->raise();
    update();
}

void VCGridView::refreshContent() {
    // A hidden grid catches up when it is shown; the changes of one turn are read once.
    if (!isVisible()) {
        contentStale_ = true;
        return;
    }
    if (contentRefreshQueued_)
        return;
    contentRefreshQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            contentRefreshQueued_ = false;
            // The grid can be hidden between queuing and running, so visibility is checked again
            // and the work left to showEvent().
            if (!isVisible()) {
                contentStale_ = true;
                return;
            }
            for (auto& [id, c] : containers_)
                c->refreshContent();
        },
        Qt::QueuedConnection);
}

void VCGridView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!contentStale_)
        return;
    contentStale_ = false;
    for (auto& [id, c] : containers_)
        c->refreshContent();
}

void VCGridView::resizeEvent(QResizeEvent*) {
    rebuild();
}

void VCGridView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::background));
    if (!store_.isEditMode())
        return;
    painter.setPen(QPen(themeColor(ColorToken::borderSubtle, 0.5), 1));
    const auto [xs, ys] = guideLines();
    QPainterPath path;
    for (double x : xs) {
        path.moveTo(x, 0);
        path.lineTo(x, height());
    }
    for (double y : ys) {
        path.moveTo(0, y);
        path.lineTo(width(), y);
    }
    painter.drawPath(path);
}

void VCGridView::setDropPreview(std::optional<VCDropPreview> preview) {
    // Pointer moves within one cell give an equal preview, which needs no repaint.
    if (dropPreview_ == preview)
        return;
    dropPreview_ = preview;
    previewLayer_->update();
}

bool VCGridView::acceptsDrag(const QDropEvent* event) const {
    // Only tiles dragged from this process's palette.
    return event->source() != nullptr && event->mimeData()->hasFormat(QString::fromLatin1(vcWidgetDragType)) &&
           store_.isEditMode();
}

void VCGridView::updatePreviewAt(QPointF point) {
    if (!store_.isEditMode() || !store_.draggingWidgetType()) {
        setDropPreview(std::nullopt);
        return;
    }
    setDropPreview(placement(*store_.draggingWidgetType(), point));
}

void VCGridView::dragEnterEvent(QDragEnterEvent* event) {
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    updatePreviewAt(event->position());
}

void VCGridView::dragMoveEvent(QDragMoveEvent* event) {
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    updatePreviewAt(event->position());
}

void VCGridView::dragLeaveEvent(QDragLeaveEvent*) {
    setDropPreview(std::nullopt);
}

void VCGridView::dropEvent(QDropEvent* event) {
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    // The text is copied out now, because the mime data belongs to the drag and may be gone when
    // the timer fires.
    const QString text = QString::fromUtf8(event->mimeData()->data(QString::fromLatin1(vcWidgetDragType)));
    const QPointF point = event->position();
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The placement is settled in a later turn, against the layout of that moment.
    QPointer<VCGridView> self(this);
    QTimer::singleShot(0, this, [self, text, point] {
        if (self)
            self->performDrop(text, point);
    });
}

// Runs after the drop event has returned, so edit mode, place and overlap are checked afresh.
void VCGridView::performDrop(const QString& text, QPointF point) {
    const std::optional<VCWidgetType> type = widgetTypeNamed(text);
    if (store_.isEditMode() && type) {
        const VCDropPreview place = placement(*type, point);
        if (place.valid) {
            VCWidget widget(QUuid::createUuid(), page().id, *type, defaultAction(*type), place.x, place.y, place.w,
                            place.h);
            // Selected before it is added, so the selection is already in the store when the
            // layout changes.
            store_.setSelectedWidgetId(widget.id);
            store_.upsertWidget(widget);
        }
    }
    // Reached whether or not a widget was added, so a refused drop also clears the rectangle and
    // the dragged type in the store.
    setDropPreview(std::nullopt);
    store_.setDraggingWidgetType(std::nullopt);
}

}  // namespace velumbra
