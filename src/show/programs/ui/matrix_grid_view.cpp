/*
 * Draws a program as a scrolling table, steps down and fixture slots across, and turns pointer
 * input into edits of the bound document. The layout helpers give rectangles in content
 * coordinates, before scrolling, and both hit testing and painting use them, so a click lands on
 * what is drawn there. A pointer position becomes a Hit, and the Hit decides on hover, click, drag
 * or menu. Step and slot edits pass through apply(), which refreshes the view before it calls the
 * editor. Bindings are saved through the app state instead, and pendingBinding_ stands in until
 * the catalogue publishes the same value.
 */
#include "show/programs/ui/matrix_grid_view.h"

#include "show/programs/playback/scene_editor_preview_coordinator.h"
#include "show/programs/ui/matrix_rules.h"
#include "state/app_state.h"
#include "state/scene_config_sync_service.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDrag>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

// Sizes in logical pixels. Column 0 starts at x = 4 + 56 + 4 = 64 and the following ones 100
// further each time; the first step row starts at y = 4 + 64 + 4 = 72.
constexpr int kPad = 4;
constexpr int kGap = 4;
constexpr int kRailWidth = 56;
constexpr int kColumnWidth = 96;
constexpr int kHeaderHeight = 64;
constexpr int kAddStepHeight = 28;
const QColor kGridTeal(0x0F, 0x76, 0x6E);
const QColor kSystemYellow(0xFF, 0xCC, 0x00);

QString gridText(const std::string& text) { return QString::fromStdString(text); }

// Fonts by size, weight and family, made once: a new font on the painter for every text is slow.
const QFont& gridFont(int pixels, QFont::Weight weight = QFont::Normal, bool mono = false) {
    // Shared without a lock, which holds as long as fonts are asked for on the GUI thread. An
    // insertion can move the entries, so use or copy the returned reference before the next call.
    static QHash<int, QFont> fonts;
    // Size, weight and family share one number without overlap, since weights end at 1000 and so
    // add at most 2001: 11 pixels, DemiBold (600), body font gives 110000 + 1200 + 0 = 111200.
    const int key = pixels * 10000 + int(weight) * 2 + (mono ? 1 : 0);
    auto it = fonts.find(key);
    if (it == fonts.end()) {
        QFont font = BrandPalette::font(mono ? FontToken::mono : FontToken::body);
        font.setPixelSize(pixels);
        font.setWeight(weight);
        it = fonts.insert(key, font);
    }
    return *it;
}

QPainterPath gridRounded(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Measures with the painter's current font, so set the font before calling. The width is cut to
// whole pixels, so the shortened text does not come out wider than the box.
void gridDrawElided(QPainter& p, const QRectF& box, const QString& text, Qt::Alignment align) {
    p.drawText(box, align, p.fontMetrics().elidedText(text, Qt::ElideRight, int(box.width())));
}

}  // namespace

// Ids for new steps are upper-case UUIDs without braces. They come from a stored function because
// the edit functions take their id source as an argument.
MatrixGridView::MatrixGridView(AppState& state, matrix::GridDocument& document, Callbacks callbacks, QWidget* parent)
    : QAbstractScrollArea(parent), state_(state), doc_(document), callbacks_(std::move(callbacks)),
      makeId_([] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without tracking, move events come only while a button is held, and hovering would neither
    // highlight nor preview anything.
    viewport()->setMouseTracking(true);
    viewport()->setAcceptDrops(true);
    setAcceptDrops(true);
    connect(&state.sceneConfigSyncManager(), &SceneProgramCatalog::sceneBindingsChanged, this, [this] {
        // Only an equal binding ends the pending state. After two quick toggles the echo of the
        // first differs from the pending second, so the second stays in force until its own echo
        // arrives.
        if (pendingBinding_) {
            const SceneBinding* published = state_.sceneConfigSyncManager().binding(doc_.config.id);
            if (published && *published == *pendingBinding_)
                pendingBinding_.reset();
        }
        viewport()->update();
    });
    // Header status, bound marks and automatic picks depend on the rig, so a change there needs a
    // repaint though the document is the same.
    connect(&state, &AppState::fixturesChanged, viewport(), qOverload<>(&QWidget::update));
    connect(&Theme::shared(), &Theme::appearanceChanged, viewport(), qOverload<>(&QWidget::update));
    updateScrollBars();
}

// Takes the full route of a document change, so that scroll ranges and the rename field are worked
// out again and not just the pixels.
void MatrixGridView::setDisplayMode(DisplayMode mode) {
    mode_ = mode;
    documentChanged();
}

void MatrixGridView::documentChanged() {
    // Must come before the field is placed: a smaller range can pull the scroll value down, and
    // placeRenameField() reads that value.
    updateScrollBars();
    placeRenameField();
    viewport()->update();
}

// --- Layout ------------------------------------------------------------------------------

QRect MatrixGridView::headerRect(int column) const {
    // `column` is an index into slotOrder(). One past the last slot is allowed and gives the place
    // of the add tile: with two slots, column 2 starts at x = 264.
    return {kPad + kRailWidth + kGap + column * (kColumnWidth + kGap), kPad, kColumnWidth, kHeaderHeight};
}

QRect MatrixGridView::addSlotRect() const { return headerRect(int(doc_.config.fixtures.size())); }

QRect MatrixGridView::railRect(int step) const {
    return {kPad, kPad + kHeaderHeight + kGap + step * (rowHeight() + kGap), kRailWidth, rowHeight()};
}

QRect MatrixGridView::cellRect(int step, int column) const {
    const QRect rail = railRect(step);
    return {headerRect(column).x(), rail.y(), kColumnWidth, rowHeight()};
}

// Needs a valid step index. paintRail() and hitAt() both take the badge from here, so drawing and
// clicking agree.
QRect MatrixGridView::badgeRect(int step) const {
    // The tracking badge ends the badge line under the number (and name).
    const QRect rail = railRect(step);
    const auto& s = doc_.config.steps[std::size_t(step)];
    const bool named = s.name && !s.name->empty();
    const int linesHeight = 16 + (named ? 12 : 0) + 2 + 11;
    const int top = rail.y() + (rail.height() - linesHeight) / 2 + linesHeight - 11;
    // The same font as the durations are painted in; another one would push the badge off its
    // text.
    QFontMetrics metrics(gridFont(7, QFont::Normal, true));
    // Starts with the badge itself, then each duration shown adds its text and 2 pixels of space.
    int width = 11;
    if (s.fadeMs > 0)
        width += metrics.horizontalAdvance(matrix::durationText(s.fadeMs)) + 2;
    if (s.holdMs > 0)
        width += metrics.horizontalAdvance(QStringLiteral("h") + matrix::durationText(s.holdMs)) + 2;
    const int left = rail.x() + (rail.width() - width) / 2 + width - 11;
    return {left, top, 11, 11};
}

// Sits where the row after the last step would begin, so it moves down as steps are added.
QRect MatrixGridView::addStepRect() const {
    const int steps = int(doc_.config.steps.size());
    return {kPad, kPad + kHeaderHeight + kGap + steps * (rowHeight() + kGap), kRailWidth, kAddStepHeight};
}

QSize MatrixGridView::contentSize() const {
    const int columns = int(doc_.config.fixtures.size());
    // The extra column is the add tile, and the gap after it is taken off again. Two slots give 64
    // + 3 * 100 - 4 + 4 = 364.
    const int width = kPad + kRailWidth + kGap + (columns + 1) * (kColumnWidth + kGap) - kGap + kPad;
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. Another 40 pixels stay
    // free below the button.
    const int height = addStepRect().bottom() + 1 + kGap + 32 + kPad;
    return {width, height};
}

void MatrixGridView::updateScrollBars() {
    const QSize content = contentSize();
    const QSize view = viewport()->size();
    // The range is what does not fit: content 364 wide in a viewport of 300 scrolls from 0 to 64.
    // Content that fits gives 0, never a negative range.
    horizontalScrollBar()->setRange(0, std::max(0, content.width() - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setRange(0, std::max(0, content.height() - view.height()));
    verticalScrollBar()->setPageStep(view.height());
}

QPoint MatrixGridView::toContent(const QPoint& viewportPoint) const {
    return viewportPoint + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// Takes viewport coordinates. Tiles outside the step rows carry step -1, and gaps between tiles
// give an empty Hit.
MatrixGridView::Hit MatrixGridView::hitAt(const QPoint& viewportPoint) const {
    const QPoint p = toContent(viewportPoint);
    // Must be the same order as in paintContent(), as the column index is all that ties a
    // rectangle to a slot name.
    const auto slotNames = matrix::slotOrder(doc_.config);
    for (int c = 0; c < int(slotNames.size()); ++c)
        if (headerRect(c).contains(p))
            return {Hit::Kind::header, -1, slotNames[std::size_t(c)]};
    if (addSlotRect().contains(p))
        return {Hit::Kind::addSlot, -1, {}};
    if (addStepRect().contains(p))
        return {Hit::Kind::addStep, -1, {}};
    const int steps = int(doc_.config.steps.size());
    for (int s = 0; s < steps; ++s) {
        const QRect rail = railRect(s);
        // The row is settled by height first, so the columns are searched for one row at most.
        if (p.y() < rail.top() || p.y() > rail.bottom())
            continue;
        // The badge lies inside the rail, so it is looked for only once the rail is hit.
        if (rail.contains(p))
            return {badgeRect(s).contains(p) ? Hit::Kind::badge : Hit::Kind::rail, s, {}};
        for (int c = 0; c < int(slotNames.size()); ++c)
            if (cellRect(s, c).contains(p))
                return {Hit::Kind::cell, s, slotNames[std::size_t(c)]};
    }
    return {};
}

// --- Bindings -------------------------------------------------------------------------------

const SceneBinding* MatrixGridView::currentBinding() const {
    // The pending binding wins, so header, menu and highlight show a toggle before it is saved.
    // The result is null when nothing is pending and the catalogue has no binding for this
    // program.
    if (pendingBinding_)
        return &*pendingBinding_;
    return state_.sceneConfigSyncManager().binding(doc_.config.id);
}

std::set<std::string> MatrixGridView::boundFixtureIds(const std::string& slotName) const {
    return matrix::boundFixtureIds(doc_.config, slotName, currentBinding(), state_.fixtures());
}

// --- Edits ----------------------------------------------------------------------------------

void MatrixGridView::apply(const matrix::EditOutcome& outcome) {
    // A refused edit or one without effect stops here, so the editor is not marked dirty for it.
    if (!outcome.applied())
        return;
    // The view is brought up to date first, so a callback already finds scroll ranges and rename
    // field matching the edited document.
    documentChanged();
    if (outcome.dirty && callbacks_.onDirty)
        callbacks_.onDirty();
    if (outcome.refreshPreview && callbacks_.onRefreshPreview)
        callbacks_.onRefreshPreview();
}

void MatrixGridView::addStep() { apply(matrix::addStep(doc_, makeId_)); }
void MatrixGridView::duplicateStep(int index) { apply(matrix::duplicateStep(doc_, index, makeId_)); }
// The edit functions judge the index or id themselves; deleting the only step, for example, comes
// back as not applied and apply() does nothing.
void MatrixGridView::deleteStep(int index) { apply(matrix::deleteStep(doc_, index)); }
void MatrixGridView::moveStep(const std::string& stepId, int target) { apply(matrix::moveStep(doc_, stepId, target)); }
void MatrixGridView::renameStep(const std::string& stepId, const QString& text) {
    apply(matrix::renameStep(doc_, stepId, text));
}
void MatrixGridView::setTrackingMode(StepTrackingMode mode, int index) { apply(matrix::setTrackingMode(doc_, mode, index)); }
void MatrixGridView::removeSlot(const std::string& slotName) { apply(matrix::removeSlot(doc_, slotName)); }

void MatrixGridView::toggleBinding(const std::string& fixtureId, const std::string& slotName) {
    // Built on the binding last saved, so a second toggle before the catalogue's echo keeps the first.
    const SceneBinding binding = matrix::toggledBinding(doc_.config, currentBinding(), fixtureId, slotName, state_.now());
    // Set before the save is queued, so the repaint and the preview refresh below already work
    // with the new binding.
    pendingBinding_ = binding;
    // The save runs on a later turn of the event loop. By then the state may be gone, which the
    // QPointer shows as null, or pendingBinding_ may have changed, so the binding is captured by
    // value.
    QPointer<AppState> target(&state_);
    QMetaObject::invokeMethod(
        &state_,
        [target, binding] {
            if (target)
                target->saveSceneBinding(binding);
        },
        Qt::QueuedConnection);
    viewport()->update();
    // No onDirty here: the binding is saved through the app state and the program itself has not
    // changed.
    if (callbacks_.onRefreshPreview)
        callbacks_.onRefreshPreview();
}

// --- Pointer ----------------------------------------------------------------------------

void MatrixGridView::cancelClearPreview() {
    // The handle is dropped after cancelling, so a task is not cancelled a second time through it.
    if (clearPreviewTask_)
        state_.scheduler()->cancel(*clearPreviewTask_);
    clearPreviewTask_.reset();
}

void MatrixGridView::scheduleClearPreview() {
    // Keeps at most one clear waiting. The short delay lets the pointer cross the gap between two
    // cells: entering the second cancels the clear in hoverTo(), so the preview passes straight
    // from one step to the next.
    cancelClearPreview();
    clearPreviewTask_ = state_.scheduler()->schedule(0.08, this, [this] { state_.editorPreview().clearPreview(doc_.config); });
}

void MatrixGridView::hoverTo(const Hit& hit) {
    // Mouse moves within one tile end here, so a preview is asked for on a change of tile and not
    // on every move.
    if (hit == hover_)
        return;
    const Hit old = hover_;
    hover_ = hit;
    // Leaving first, so that entering the next rail or cell cancels the clear just scheduled.
    switch (old.kind) {
    case Hit::Kind::header:
        state_.setHoveredFixtureIds({});
        break;
    case Hit::Kind::rail:
    case Hit::Kind::badge:
        // Going between the number and the badge of one row is not leaving it. The entering half
        // below skips this case too, so the running preview is left alone.
        if (hit.kind == Hit::Kind::rail || hit.kind == Hit::Kind::badge)
            if (hit.step == old.step)
                break;  // still the same rail row
        if (!suppressHoverPreview_)
            scheduleClearPreview();
        break;
    case Hit::Kind::cell:
        if (!suppressHoverPreview_) {
            // A cell has both a fixture highlight and a step preview to take back. The highlight
            // goes at once, the preview after the delay.
            state_.setHoveredFixtureIds({});
            scheduleClearPreview();
        }
        break;
    default:
        break;
    }
    switch (hit.kind) {
    case Hit::Kind::header:
        // Highlights the fixtures that play the slot, whether bound by hand or picked
        // automatically. The switch for hover previews has no say here.
        state_.setHoveredFixtureIds(boundFixtureIds(hit.slot));
        break;
    case Hit::Kind::rail:
    case Hit::Kind::badge:
        if ((old.kind == Hit::Kind::rail || old.kind == Hit::Kind::badge) && old.step == hit.step)
            break;
        if (!suppressHoverPreview_) {
            cancelClearPreview();
            state_.editorPreview().previewStep(doc_.config, hit.step, 0);
        }
        break;
    case Hit::Kind::cell:
        if (!suppressHoverPreview_) {
            // From one cell to its neighbour in the same row, the clear was scheduled just above
            // and is cancelled here; the highlight then changes to the new slot.
            cancelClearPreview();
            if (doc_.config.fixtures.count(hit.slot))
                state_.setHoveredFixtureIds(boundFixtureIds(hit.slot));
            state_.editorPreview().previewStep(doc_.config, hit.step, 0);
        }
        break;
    default:
        break;
    }
}

// Cases that break have moved a cursor and go on to the repaint and onCursorChanged. Cases that
// return have moved none here: a new step reports through apply(), a new slot through its own
// callback.
void MatrixGridView::clickAt(const Hit& hit, Qt::KeyboardModifiers modifiers) {
    switch (hit.kind) {
    case Hit::Kind::header:
        doc_.editCursorSlot = hit.slot;
        break;
    case Hit::Kind::addSlot:
        if (callbacks_.onAddSlot)
            callbacks_.onAddSlot();
        return;
    case Hit::Kind::addStep:
        addStep();
        return;
    case Hit::Kind::rail:
        // A step chosen on the rail moves edit cursor and playhead together and leaves the
        // selected slot as it was.
        doc_.editCursorStep = hit.step;
        doc_.playheadStep = hit.step;
        break;
    case Hit::Kind::badge:
        return;  // the badge opens its menu on press
    case Hit::Kind::cell:
        doc_.editCursorSlot = hit.slot;
        doc_.editCursorStep = hit.step;
        // With Alt held only the edit cursor moves: with the playhead on step 0, an Alt-click in
        // row 3 edits row 3 while playhead and preview stay.
        if (!modifiers.testFlag(Qt::AltModifier)) {
            doc_.playheadStep = hit.step;
            state_.editorPreview().previewStep(doc_.config, hit.step, 0);
        }
        break;
    case Hit::Kind::none:
        return;
    }
    viewport()->update();
    if (callbacks_.onCursorChanged)
        callbacks_.onCursorChanged();
}

// The result tells whether the drop carried an item, not whether a step moved. Text that names no
// step is taken and changes nothing. Only the first item counts.
bool MatrixGridView::dropOnRail(int step, const QStringList& items) {
    dropTargetStep_ = -1;
    viewport()->update();
    if (items.isEmpty())
        return false;
    moveStep(items.front().toStdString(), step);
    return true;
}

bool MatrixGridView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = toolTipAt(hitAt(help->pos()));
        // A tooltip from the previous tile could still be up, so a spot without text has to hide
        // it.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    case QEvent::Leave:
        // No move event follows once the pointer is outside, so the empty Hit runs the leaving
        // half of hoverTo() for the last tile.
        hoverTo({});
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void MatrixGridView::mousePressEvent(QMouseEvent* event) {
    const Hit hit = hitAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    // Returns before the drag start is noted and before clickAt(), so a press on the badge neither
    // selects the step nor begins a drag.
    if (hit.kind == Hit::Kind::badge) {
        QMenu* menu = makeBadgeMenu(hit.step);
        // A menu is made for each press with the view as its parent. Unless it deletes itself on
        // closing, they would pile up until the view goes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPosition().toPoint());
        return;
    }
    // Only notes where a drag could begin. The click below still takes effect on the press, so a
    // dragged step is selected as well.
    if (hit.kind == Hit::Kind::rail) {
        dragStart_ = event->position().toPoint();
        dragStep_ = hit.step;
    }
    clickAt(hit, event->modifiers());
}

void MatrixGridView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // A drag needs a noted press, the held button and the platform's minimum distance, so a
    // slightly shaky click stays a click. The step index is checked again because the document may
    // have changed since the press.
    if (dragStart_ && (event->buttons() & Qt::LeftButton) &&
        (pos - *dragStart_).manhattanLength() >= QApplication::startDragDistance() && dragStep_ >= 0 &&
        dragStep_ < int(doc_.config.steps.size())) {
        const SceneStep& step = doc_.config.steps[std::size_t(dragStep_)];
        auto* mime = new QMimeData;
        // Carries the id and not the index, as moveStep() looks the step up by id and the order
        // may differ by the time of the drop.
        mime->setText(gridText(step.id));
        // The drag takes over the mime data, and Qt deletes the drag object itself once it has
        // ended.
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        // The preview label: name or "Step 3", on the selected surface.
        const QString text = matrix::stepDragText(step, dragStep_);
        const QFont font = gridFont(11);
        const QFontMetrics metrics(font);
        const qreal dpr = devicePixelRatioF();
        // Measured in logical pixels and then scaled: text 40 wide gives 52 with its margins, and
        // 104 real pixels at a density of 2.
        QPixmap pixmap(QSize(metrics.horizontalAdvance(text) + 12, metrics.height() + 6) * dpr);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is handed over; a pixmap should
            // not be copied while it is being painted on.
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            const QRectF box(QPointF(0, 0), QSizeF(pixmap.size()) / dpr);
            p.fillPath(gridRounded(box, 4), themeColor(ColorToken::surfaceActive));
            p.setFont(font);
            p.setPen(themeColor(ColorToken::textPrimary));
            p.drawText(box, Qt::AlignCenter, text);
        }
        drag->setPixmap(pixmap);
        // Cleared before exec(), which runs its own event loop and may swallow the release.
        // Otherwise the next move could start a second drag. The drop can also reorder the steps
        // in there, so `step` must not be used afterwards.
        dragStart_.reset();
        drag->exec(Qt::MoveAction);
        return;
    }
    hoverTo(hitAt(pos));
}

void MatrixGridView::mouseReleaseEvent(QMouseEvent* event) {
    // dragStep_ may keep its old value, since a drag cannot start without dragStart_.
    dragStart_.reset();
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void MatrixGridView::contextMenuEvent(QContextMenuEvent* event) {
    const Hit hit = hitAt(event->pos());  // the viewport's own coordinates
    QMenu* menu = nullptr;
    if (hit.kind == Hit::Kind::header)
        menu = makeHeaderMenu(hit.slot);
    else if (hit.kind == Hit::Kind::rail || hit.kind == Hit::Kind::badge)
        menu = makeRailMenu(hit.step);
    // Cells, the add tiles and the gaps have no menu. The badge gets the rail's full menu here,
    // and its short one on a left press.
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void MatrixGridView::dragEnterEvent(QDragEnterEvent* event) {
    // Any text gets in at this point; whether the spot can take a drop is decided in
    // dragMoveEvent().
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MatrixGridView::dragMoveEvent(QDragMoveEvent* event) {
    const Hit hit = hitAt(event->position().toPoint());
    // The badge counts as part of the rail, or the target mark would go out while the pointer
    // crosses it.
    const bool onRail = (hit.kind == Hit::Kind::rail || hit.kind == Hit::Kind::badge) && event->mimeData()->hasText();
    const int target = onRail ? hit.step : -1;
    // Repaints when the target row changes, not for every move within it.
    if (target != dropTargetStep_) {
        dropTargetStep_ = target;
        viewport()->update();
    }
    if (onRail)
        event->acceptProposedAction();
    else
        event->ignore();
}

void MatrixGridView::dragLeaveEvent(QDragLeaveEvent*) {
    dropTargetStep_ = -1;
    viewport()->update();
}

void MatrixGridView::dropEvent(QDropEvent* event) {
    const Hit hit = hitAt(event->position().toPoint());
    QStringList items;
    if (event->mimeData()->hasText())
        items << event->mimeData()->text();
    // A drop outside the rail never reaches dropOnRail(), so dropped text cannot move a step from
    // there.
    if ((hit.kind == Hit::Kind::rail || hit.kind == Hit::Kind::badge) && dropOnRail(hit.step, items))
        event->acceptProposedAction();
    else
        event->ignore();
    dropTargetStep_ = -1;
}

// --- Menus and tooltips ---------------------------------------------------------------

QMenu* MatrixGridView::makeHeaderMenu(const std::string& slotName) {
    auto* menu = new QMenu(this);
    const auto slot = doc_.config.fixtures.find(slotName);
    auto* binding = menu->addMenu(QStringLiteral("Edit Binding"));
    // Without such a slot the binding submenu stays empty, and the rest of the menu is built all
    // the same.
    if (slot != doc_.config.fixtures.end()) {
        // Both lists are needed: the fixtures that could play the slot, and those the binding
        // names, which decide the check marks.
        const auto compatible = matrix::compatibleFixtures(slot->second, state_.fixtures());
        const auto bound = matrix::explicitlyBoundFixtures(slotName, currentBinding(), state_.fixtures());
        for (const auto& item : matrix::bindingMenuItems(bound, compatible)) {
            QAction* action = binding->addAction(item.label);
            if (item.checked)
                action->setIcon(Icons::icon(QStringLiteral("checkmark")));
            action->setData(QString::fromStdString(item.fixtureId));
            // The loop's item and the caller's slot name are gone when the action fires, so the
            // lambda holds copies of both.
            const std::string fixtureId = item.fixtureId;
            connect(action, &QAction::triggered, this, [this, fixtureId, slotName] { toggleBinding(fixtureId, slotName); });
        }
    }
    QAction* remove = menu->addAction(QStringLiteral("Remove Slot"));
    remove->setObjectName(QStringLiteral("destructive"));
    connect(remove, &QAction::triggered, this, [this, slotName] { removeSlot(slotName); });
    return menu;
}

QMenu* MatrixGridView::makeBadgeMenu(int step) {
    auto* menu = new QMenu(this);
    for (const auto& [text, mode] : matrix::trackingModeItems()) {
        // Before C++20 a lambda cannot capture a structured binding, hence the plain copy.
        const auto m = mode;
        connect(menu->addAction(text), &QAction::triggered, this, [this, m, step] { setTrackingMode(m, step); });
    }
    return menu;
}

QMenu* MatrixGridView::makeRailMenu(int step) {
    auto* menu = new QMenu(this);
    // The actions keep the step's index as it was when the menu was made.
    connect(menu->addAction(QStringLiteral("Rename Step")), &QAction::triggered, this, [this, step] { startRename(step); });
    connect(menu->addAction(QStringLiteral("Duplicate Step")), &QAction::triggered, this, [this, step] { duplicateStep(step); });
    menu->addSeparator();
    auto* tracking = menu->addMenu(QStringLiteral("Tracking Mode"));
    for (const auto& [text, mode] : matrix::trackingModeItems()) {
        const auto m = mode;
        connect(tracking->addAction(text), &QAction::triggered, this, [this, m, step] { setTrackingMode(m, step); });
    }
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Delete Step"));
    remove->setObjectName(QStringLiteral("destructive"));
    // Mirrors the rule in deleteStep() that the last step stays.
    remove->setEnabled(doc_.config.steps.size() >= 2);
    connect(remove, &QAction::triggered, this, [this, step] { deleteStep(step); });
    return menu;
}

QString MatrixGridView::toolTipAt(const Hit& hit) const {
    switch (hit.kind) {
    case Hit::Kind::header: {
        // at() throws for a name that does not exist, so the Hit has to come from the document as
        // it is now, as it does in viewportEvent().
        const auto& slot = doc_.config.fixtures.at(hit.slot);
        return matrix::headerTooltip(hit.slot, matrix::explicitlyBoundFixtures(hit.slot, currentBinding(), state_.fixtures()),
                                     matrix::compatibleFixtures(slot, state_.fixtures()));
    }
    case Hit::Kind::addSlot:
        return QStringLiteral("Add Fixture Slot");
    case Hit::Kind::addStep:
        return QStringLiteral("Add Step");
    case Hit::Kind::badge:
        return matrix::trackingBadge(doc_.config.steps[std::size_t(hit.step)].trackingMode).tooltip;
    case Hit::Kind::cell: {
        const auto& step = doc_.config.steps[std::size_t(hit.step)];
        // A step without an entry for the slot is treated as one with empty values, so what it
        // inherits can still be told.
        const auto own = step.values.count(hit.slot) ? step.values.at(hit.slot) : StepSlotValues();
        const auto inherited = matrix::inheritedInfo(doc_.config, hit.slot, hit.step);
        const auto& slot = doc_.config.fixtures.at(hit.slot);
        std::optional<FixtureProfile> profile;
        // The profile may not be in the library. The summary then gets a null pointer and has to
        // do without it.
        if (const auto it = state_.profiles().find(slot.profileId); it != state_.profiles().end())
            profile = it->second.applyingMode(slot.modeId);
        return matrix::valuesSummary(own, inherited.values, inherited.fromStep, profile ? &*profile : nullptr);
    }
    default:
        // The rail and the gaps have no tooltip; the empty text makes viewportEvent() hide any
        // that is showing.
        return {};
    }
}

void MatrixGridView::startRename(int step) {
    if (step < 0 || step >= int(doc_.config.steps.size()))
        return;
    const SceneStep& s = doc_.config.steps[std::size_t(step)];
    // Kept by id, so the field follows its step when others are moved, added or deleted around it.
    renamingStepId_ = s.id;
    // Created once and used again for later renames. Its handler therefore reads renamingStepId_
    // when Return is pressed and captures no step.
    if (!renameField_) {
        renameField_ = new QLineEdit(viewport());
        renameField_->setFrame(false);
        renameField_->setAlignment(Qt::AlignCenter);
        renameField_->setPlaceholderText(QStringLiteral("Name"));
        renameField_->setFont(gridFont(9));
        renameField_->setStyleSheet(QStringLiteral("background: transparent;"));
        connect(renameField_, &QLineEdit::returnPressed, this, [this] {
            const std::string id = renamingStepId_;
            const QString text = renameField_->text();
            // The rename is ended before the edit is made: renameStep() leads back through
            // documentChanged() to placeRenameField(), which would otherwise go on placing the
            // field.
            renamingStepId_.clear();
            renameField_->hide();
            renameStep(id, text);
            // An unchanged name makes no edit and so no repaint, yet the number hidden during the
            // rename has to come back.
            viewport()->update();
        });
    }
    renameField_->setText(s.name ? gridText(*s.name) : QString());
    renameField_->show();
    // Has to follow the setting of renamingStepId_, because without an id the call returns at
    // once.
    placeRenameField();
    renameField_->setFocus();
    viewport()->update();
}

void MatrixGridView::placeRenameField() {
    if (!renameField_ || renamingStepId_.empty())
        return;
    const auto& steps = doc_.config.steps;
    const auto it = std::find_if(steps.begin(), steps.end(), [&](const SceneStep& s) { return s.id == renamingStepId_; });
    // The step was deleted or the document replaced while its name was being typed. The rename is
    // dropped and the text with it.
    if (it == steps.end()) {
        renamingStepId_.clear();
        renameField_->hide();
        return;
    }
    const QRect rail = railRect(int(it - steps.begin()));
    const QPoint offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // The field is a child of the viewport, so the scroll offset is taken off the content
    // position. It is 52 wide, the 56 of the rail less 2 on either side.
    renameField_->setGeometry(QRect(rail.x() + 2, rail.y() + rail.height() / 2 - 20, 52, 18).translated(-offset));
}

// --- Painting --------------------------------------------------------------------------

void MatrixGridView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void MatrixGridView::scrollContentsBy(int, int) {
    // The field is a widget and not part of the painted content, so it has to be moved by hand on
    // each scroll.
    placeRenameField();
    viewport()->update();
}

void MatrixGridView::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    // Filled before the translation, since the event's rectangle is in viewport coordinates.
    p.fillRect(event->rect(), themeColor(ColorToken::surface));
    const QPoint offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
    p.translate(-offset);
    // The exposed part goes over to content coordinates as well. Scrolled down by 100, viewport
    // rows 0 to 300 become 100 to 400, which compare directly with the layout rectangles.
    paintContent(p, event->rect().translated(offset));
}

void MatrixGridView::paintIcon(QPainter& p, const QString& symbol, const QRectF& rect, const QColor& color) const {
    // Symbols are rendered from their SVG once per size, colour and density, not on every paint.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const int size = int(std::ceil(std::max(rect.width(), rect.height())));
    // Everything that alters the picture is in the key. A theme change leads to new keys, so old
    // colours are not drawn again and the cache need not be emptied.
    const QString key = symbol + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
                        QString::number(color.rgba(), 16) + QLatin1Char('|') + QString::number(dpr);
    auto it = iconCache_.find(key);
    if (it == iconCache_.end())
        it = iconCache_.insert(key, Icons::pixmap(symbol, size, color, dpr).toImage());
    // A symbol that gives no image is cached as well, so it is not rendered again at each paint;
    // it just draws nothing.
    if (!it->isNull())
        p.drawImage(rect, *it, QRectF(QPointF(0, 0), QSizeF(it->size())));
}

// `draw` works in logical pixels and runs only on a miss. The key must therefore name whatever
// else changes the picture, such as colour or variant; size and density are added here. Use the
// returned image at once, as a later call may add to the cache.
const QImage& MatrixGridView::cachedShape(const QString& key, QSize size, qreal dpr,
                                          const std::function<void(QPainter&)>& draw) const {
    const QString fullKey = key + QLatin1Char('|') + QString::number(size.width()) + QLatin1Char('x') +
                            QString::number(size.height()) + QLatin1Char('@') + QString::number(dpr);
    auto it = shapeCache_.find(fullKey);
    if (it == shapeCache_.end()) {
        QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter q(&image);
        q.setRenderHint(QPainter::Antialiasing);
        draw(q);
        // The painter has to let go of the image before it is copied into the cache.
        q.end();
        it = shapeCache_.insert(fullKey, image);
    }
    return *it;
}

void MatrixGridView::paintContent(QPainter& p, const QRect& exposed) const {
    p.setRenderHint(QPainter::Antialiasing);
    const auto slotNames = matrix::slotOrder(doc_.config);
    // What every cell of a column shares, worked out once per paint.
    std::vector<SlotPaint> columns;
    for (int c = 0; c < int(slotNames.size()); ++c) {
        const std::string& name = slotNames[std::size_t(c)];
        // A header out of sight is not painted, but its column is still added below, because the
        // cells find their data by column index.
        if (headerRect(c).intersects(exposed))
            paintHeader(p, c, name);
        // The last value tells whether more than one fixture plays the slot; paintCell() marks
        // that with a bar.
        SlotPaint info{name, std::nullopt, boundFixtureIds(name).size() > 1};
        const auto& slot = doc_.config.fixtures.at(name);
        if (const auto it = state_.profiles().find(slot.profileId); it != state_.profiles().end())
            info.profile = it->second.applyingMode(slot.modeId);
        columns.push_back(std::move(info));
    }
    const int steps = int(doc_.config.steps.size());
    for (int s = 0; s < steps; ++s) {
        const QRect rail = railRect(s);
        // Rows out of sight are skipped before any cell is looked at, which keeps long programs
        // cheap to paint.
        if (rail.bottom() < exposed.top() || rail.top() > exposed.bottom())
            continue;
        // Tested apart from the row, because scrolled to the right the rail is hidden while its
        // cells are not.
        if (rail.intersects(exposed))
            paintRail(p, s);
        for (int c = 0; c < int(slotNames.size()); ++c)
            if (cellRect(s, c).intersects(exposed))
                paintCell(p, s, c, columns[std::size_t(c)]);
    }
    paintButtons(p);
}

void MatrixGridView::paintHeader(QPainter& p, int column, const std::string& slotName) const {
    const QRectF box = headerRect(column);
    const auto& slot = doc_.config.fixtures.at(slotName);
    const auto& profiles = state_.profiles();
    const auto profile = profiles.find(slot.profileId);
    const auto compatible = matrix::compatibleFixtures(slot, state_.fixtures());
    const auto bound = matrix::explicitlyBoundFixtures(slotName, currentBinding(), state_.fixtures());
    // A pen of 0.5 reaches 0.25 to either side of its path, so this inset keeps the outline within
    // the tile.
    const QPainterPath shape = gridRounded(box.adjusted(0.25, 0.25, -0.25, -0.25), 6);
    p.fillPath(shape, themeColor(ColorToken::surfaceSecondary));
    p.setPen(QPen(themeColor(ColorToken::border), 0.5));
    p.drawPath(shape);
    // Moves down the tile as a text cursor: each part sets the height for its own font, then
    // shifts the line by that height plus 2.
    QRectF line = box.adjusted(6, 4, -6, -4);
    p.setFont(gridFont(11, QFont::DemiBold));
    p.setPen(themeColor(ColorToken::textPrimary));
    line.setHeight(p.fontMetrics().height());
    gridDrawElided(p, line, gridText(slotName), Qt::AlignLeft | Qt::AlignVCenter);
    line.translate(0, line.height() + 2);
    // With an unknown profile the line is left out and the status moves up into its place.
    if (profile != profiles.end()) {
        p.setFont(gridFont(9));
        p.setPen(themeColor(ColorToken::textTertiary));
        line.setHeight(p.fontMetrics().height());
        gridDrawElided(p, line, gridText(profile->second.name), Qt::AlignLeft | Qt::AlignVCenter);
        line.translate(0, line.height() + 2);
    }
    const auto status = matrix::headerStatus(bound, compatible);
    p.setFont(gridFont(8));
    line.setHeight(p.fontMetrics().height());
    qreal x = line.left();
    if (status.noRigFixture) {
        const QColor warning = themeColor(ColorToken::warning);
        paintIcon(p, QStringLiteral("exclamationmark.triangle.fill"), QRectF(x, line.center().y() - 4, 8, 8), warning);
        p.setPen(warning);
        p.drawText(QRectF(x + 10, line.top(), line.right() - x - 10, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   status.text);
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(themeColor(ColorToken::accent));
    // Dots are 4 wide and 6 apart, and x ends where the text begins: three dots leave it 18
    // further right.
    for (int i = 0; i < status.dots; ++i, x += 6)
        p.drawEllipse(QRectF(x, line.center().y() - 2, 4, 4));
    // The brush is taken off again because the outline in paintRail() uses drawRect(), which would
    // fill the whole rail with it.
    p.setBrush(Qt::NoBrush);
    if (!status.text.isEmpty()) {
        p.setPen(themeColor(ColorToken::textTertiary));
        p.drawText(QRectF(x, line.top(), line.right() - x, line.height()), Qt::AlignLeft | Qt::AlignVCenter, status.text);
    }
}

void MatrixGridView::paintRail(QPainter& p, int stepIndex) const {
    const QRectF box = railRect(stepIndex);
    const SceneStep& step = doc_.config.steps[std::size_t(stepIndex)];
    const bool cursor = stepIndex == doc_.editCursorStep;
    if (cursor)
        p.fillRect(box, themeColor(ColorToken::surfaceActive));
    // Drawn over the cursor's fill, so both marks show when they are on the same step.
    if (stepIndex == doc_.playheadStep)
        p.fillRect(QRectF(box.left(), box.top(), 3, box.height()), kGridTeal);
    // The outline is drawn in any case, but fully transparent unless a drag is over this row.
    QColor outline = themeColor(ColorToken::accent, dropTargetStep_ == stepIndex ? 0.6 : 0.0);
    p.setPen(QPen(outline, 1));
    p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    const bool named = step.name && !step.name->empty();
    // The text field lies over number and name, so neither is painted below it; durations and
    // badge stay visible.
    const bool renaming = renameField_ && renameField_->isVisible() && renamingStepId_ == step.id;
    const qreal linesHeight = 16 + (named ? 12 : 0) + 2 + 11;
    qreal y = box.top() + (box.height() - linesHeight) / 2;
    if (!renaming) {
        p.setFont(gridFont(13, QFont::DemiBold, true));
        p.setPen(cursor ? themeColor(ColorToken::accent) : themeColor(ColorToken::textSecondary));
        p.drawText(QRectF(box.left(), y, box.width(), 16), Qt::AlignCenter, QString::number(stepIndex + 1));
        if (named) {
            p.setFont(gridFont(8));
            p.setPen(themeColor(ColorToken::textTertiary));
            gridDrawElided(p, QRectF(box.left() + 2, y + 16, 52, 12), gridText(*step.name), Qt::AlignCenter);
        }
    }
    y += 16 + (named ? 12 : 0) + 2;
    // Badge line: fade, "h" + hold, tracking badge, centred.
    const QRect badge = badgeRect(stepIndex);
    p.setFont(gridFont(7, QFont::Normal, true));
    p.setPen(themeColor(ColorToken::textTertiary));
    QString durations;
    if (step.fadeMs > 0)
        durations = matrix::durationText(step.fadeMs);
    if (step.holdMs > 0)
        durations += (durations.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("h") + matrix::durationText(step.holdMs);
    if (!durations.isEmpty()) {
        // Right-aligned to end 2 pixels before the badge, as badgeRect() has already moved the
        // badge along to make room for them.
        const qreal width = p.fontMetrics().horizontalAdvance(durations);
        p.drawText(QRectF(badge.left() - 2 - width, badge.top(), width, 11), Qt::AlignRight | Qt::AlignVCenter, durations);
    }
    const auto look = matrix::trackingBadge(step.trackingMode);
    p.fillPath(gridRounded(badge, 2), look.boxColor);
    p.setFont(gridFont(7, QFont::Bold, true));
    p.setPen(look.letterColor);
    p.drawText(QRectF(badge), Qt::AlignCenter, look.letter);
}

void MatrixGridView::paintCell(QPainter& p, int stepIndex, int column, const SlotPaint& info) const {
    const std::string& slotName = info.name;
    const QRectF cell = cellRect(stepIndex, column);
    const SceneStep& step = doc_.config.steps[std::size_t(stepIndex)];
    const auto own = step.values.count(slotName) ? step.values.at(slotName) : StepSlotValues();
    const auto inherited = matrix::inheritedInfo(doc_.config, slotName, stepIndex);
    // Settles from own values, inherited values and profile what the cell shows. The painting
    // below asks this object and does not weigh own against inherited again.
    const matrix::CellLook look(own, inherited.values, info.profile ? &*info.profile : nullptr);
    const bool selected = stepIndex == doc_.editCursorStep && doc_.editCursorSlot == slotName;

    // The rounded corners and the outline come from images made once per look: antialiased
    // paths per cell cost more than the rest of the cell together.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSize cellSize = cellRect(stepIndex, column).size();
    // Called after the cell's content, which is painted as a plain square: the four corners are
    // covered with the canvas colour and the outline goes on top. That gives round cells without a
    // clip path.
    const auto cornersAndBorder = [&] {
        const qreal opacity = p.opacity();
        p.setOpacity(1.0);  // the corners are the canvas itself, whatever the cell's opacity
        const QColor canvas = themeColor(ColorToken::surface);
        p.drawImage(cell.topLeft(), cachedShape(QStringLiteral("corners|%1").arg(canvas.rgba()), cellSize, dpr, [&](QPainter& q) {
            QPainterPath outside;
            outside.addRect(QRectF(QPointF(0, 0), QSizeF(cellSize)));
            q.fillPath(outside.subtracted(gridRounded(QRectF(QPointF(0, 0), QSizeF(cellSize)), 6)), canvas);
        }));
        p.setOpacity(opacity);
        // Selection goes before content: accent when selected, a thin border when the cell shows
        // values, a dashed line when it is blank.
        const int variant = selected ? 0 : !look.isBlank() ? 1 : 2;
        const QColor stroke = themeColor(variant == 0 ? ColorToken::accent : variant == 1 ? ColorToken::border : ColorToken::divider);
        p.drawImage(cell.topLeft(),
                    cachedShape(QStringLiteral("border|%1|%2").arg(variant).arg(stroke.rgba()), cellSize, dpr, [&](QPainter& q) {
                        QPen pen(stroke, variant == 0 ? 2 : variant == 1 ? 0.5 : 1);
                        // Dash lengths count in pen widths, which at width 1 makes 3 pixels of
                        // line and 3 of gap.
                        if (variant == 2)
                            pen.setDashPattern({3, 3});
                        q.setPen(pen);
                        q.setBrush(Qt::NoBrush);
                        q.drawPath(gridRounded(QRectF(QPointF(0, 0), QSizeF(cellSize)).adjusted(0.5, 0.5, -0.5, -0.5), 6));
                    }));
    };

    if (mode_ == DisplayMode::raw) {
        p.fillRect(cell, themeColor(ColorToken::surfaceSecondary));
        const auto lines = look.rawLines();
        qreal y = cell.top() + 6;
        const qreal left = cell.left() + 6, right = cell.right() - 6;
        p.setFont(gridFont(8, QFont::Normal, true));
        // Seven rows of 15 fill the cell down to 111 below its top, where the line for the rest
        // begins. Ten channels show seven and "+3 more"; exactly seven show no such line.
        for (std::size_t i = 0; i < lines.size() && i < 7; ++i, y += 15) {
            p.setPen(themeColor(ColorToken::textTertiary));
            p.drawText(QRectF(left, y, 22, 14), Qt::AlignLeft | Qt::AlignVCenter, gridText(lines[i].first).left(3));
            const QRectF track(left + 25, y + 5, right - left - 25, 4);
            p.fillPath(gridRounded(track, 1), themeColor(ColorToken::background));
            // The bar's length is the value's share of 255. The track is 96 - 12 - 25 = 59 wide,
            // so a value of 51 fills 11.8 of it.
            p.fillPath(gridRounded(QRectF(track.left(), track.top(), track.width() * lines[i].second / 255.0, 4), 1),
                       themeColor(ColorToken::accent));
        }
        if (lines.size() >= 8) {
            p.setFont(gridFont(7));
            p.setPen(themeColor(ColorToken::textTertiary));
            p.drawText(QRectF(left, y, right - left, 10), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("+%1 more").arg(lines.size() - 7));
        }
        cornersAndBorder();
        return;
    }

    // The cell's shapes in its own coordinates, made once: painting through a clip path costs
    // far more than filling a few paths.
    static const QPainterPath cellShape = gridRounded(QRectF(0.5, 0.5, kColumnWidth - 1, 63), 6);
    // The upper 36 pixels with the cell's round top corners; the stripes are cut to this shape.
    static const QPainterPath areaShape = [] {
        QPainterPath top;
        top.addRect(QRectF(0, 0, kColumnWidth, 36));
        return cellShape.intersected(top);
    }();
    static const QPainterPath stripeShape = [] {
        const qreal w = kColumnWidth, h = 36;
        QPainterPath stripes;
        // Each stripe is 3 wide and leans right by its full height. The first begins at -36, so
        // that its foot reaches x = 0 and the lower left corner is covered too.
        for (qreal x = -h; x < w; x += 8) {
            QPolygonF poly;
            poly << QPointF(x, 0) << QPointF(x + 3, 0) << QPointF(x + 3 + h, h) << QPointF(x + h, h);
            stripes.addPolygon(poly);
            stripes.closeSubpath();
        }
        return stripes.intersected(areaShape);
    }();
    // Opacity and translation change from here on, and restore() at the end undoes them for the
    // next cell.
    p.save();
    if (look.isShowingInherited())
        p.setOpacity(0.6);
    // The picture area and the stripes are given from the cell's own corner, so the origin moves
    // there until the info row.
    p.translate(cell.topLeft());
    p.fillRect(QRectF(QPointF(0, 0), cell.size()), themeColor(ColorToken::surfaceSecondary));
    const QRectF area(0, 0, cell.width(), 36);
    if (look.isBlank()) {
        p.fillRect(area, themeColor(ColorToken::background));
        paintIcon(p, QStringLiteral("plus"), QRectF(area.center() - QPointF(6, 6), QSizeF(12, 12)),
                  themeColor(ColorToken::textTertiary));
    } else if (look.isOff()) {
        p.setFont(BrandPalette::font(FontToken::caption));
        p.setPen(themeColor(ColorToken::textTertiary));
        p.drawText(area, Qt::AlignCenter, QStringLiteral("Off"));
    } else {
        p.fillRect(area, themeColor(ColorToken::background));
        // Values without a colour use a neutral swatch. The level becomes the swatch's opacity
        // over the background, so 0.5 shows half of each; it is clamped because an alpha outside 0
        // to 1 is not valid.
        QColor swatch = look.swatchColor().value_or(themeColor(ColorToken::surfaceSecondary));
        swatch.setAlphaF(float(std::clamp(look.swatchLevel(), 0.0, 1.0)));
        p.fillRect(area, swatch);
        if (look.activeStrobeValue()) {
            // Antialiased stripes are dear to fill; they are drawn once per density and reused.
            const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
            // Made again when the density differs, as after a move to another screen. The stripe
            // colour is a constant, so a theme change does not matter.
            if (stripeImage_.isNull() || stripeImage_.devicePixelRatio() != dpr) {
                stripeImage_ = QImage(QSize(kColumnWidth, 36) * dpr, QImage::Format_ARGB32_Premultiplied);
                stripeImage_.setDevicePixelRatio(dpr);
                stripeImage_.fill(Qt::transparent);
                QPainter sp(&stripeImage_);
                sp.setRenderHint(QPainter::Antialiasing);
                QColor stripe = kSystemYellow;
                stripe.setAlphaF(0.45f);
                sp.fillPath(stripeShape, stripe);
            }
            p.drawImage(QPointF(0, 0), stripeImage_);
        }
        if (look.isLaserProfile())
            if (const auto pattern = look.patternName())
                paintIcon(p, matrix::CellLook::patternIcon(*pattern), QRectF(area.right() - 17, area.bottom() - 17, 14, 14),
                          QColor(255, 255, 255, 230));
    }
    p.translate(-cell.topLeft());
    // Info row: badge, flexible space, level.
    const QRectF infoRow(cell.left() + 6, cell.top() + 36, cell.width() - 12, 22);
    qreal x = infoRow.left();
    // The level is measured first, since the badge label may only use what it leaves. With a level
    // text 20 wide, the label gets 84 - 24 - 13 = 47 pixels.
    qreal levelWidth = 0;
    if (const auto level = look.levelPercent()) {
        p.setFont(gridFont(8, QFont::Medium));
        p.setPen(themeColor(ColorToken::textTertiary));
        const QString text = QString::number(*level) + QLatin1Char('%');
        levelWidth = p.fontMetrics().horizontalAdvance(text) + 4;
        p.drawText(infoRow, Qt::AlignRight | Qt::AlignVCenter, text);
    }
    if (const auto badge = look.badge()) {
        const QColor tint = badge->tint == matrix::CellBadge::Tint::yellow ? kSystemYellow
                            : badge->tint == matrix::CellBadge::Tint::teal ? kGridTeal
                                                                           : themeColor(ColorToken::textSecondary);
        paintIcon(p, badge->icon, QRectF(x, infoRow.center().y() - 4.5, 9, 9), tint);
        x += 13;
        p.setFont(gridFont(9, QFont::Medium));
        p.setPen(themeColor(ColorToken::textSecondary));
        // On a narrow row the remainder can fall below zero, and a negative width must not reach
        // the eliding.
        gridDrawElided(p, QRectF(x, infoRow.top(), std::max<qreal>(0, infoRow.right() - levelWidth - x), infoRow.height()), badge->label,
                   Qt::AlignLeft | Qt::AlignVCenter);
    }
    // After the content, so that the corners cover it, and before the two marks below, which must
    // not be covered.
    cornersAndBorder();
    if (info.multiBound)
        p.fillRect(QRectF(cell.right() - 2, cell.top() + 6, 2, cell.height() - 12), themeColor(ColorToken::accent));
    // Drawn at the reduced opacity like the rest of the cell, since cornersAndBorder() puts that
    // back when it is done.
    if (look.isShowingInherited())
        paintIcon(p, QStringLiteral("arrow.turn.left.down"), QRectF(cell.left() + 3, cell.top() + 3, 8, 8),
                     themeColor(ColorToken::textTertiary));
    p.restore();
}

void MatrixGridView::paintButtons(QPainter& p) const {
    const QColor accent = themeColor(ColorToken::accent);
    const QRectF slot = addSlotRect();
    QPen dashed(themeColor(ColorToken::accent, 0.3), 1);
    dashed.setDashPattern({4, 4});
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    // The inset of half a pixel puts the 1 pixel pen wholly inside the tile.
    p.drawPath(gridRounded(slot.adjusted(0.5, 0.5, -0.5, -0.5), 6));
    paintIcon(p, QStringLiteral("plus.circle"), QRectF(slot.center().x() - 9, slot.center().y() - 17, 18, 18), accent);
    p.setFont(gridFont(9));
    p.setPen(accent);
    p.drawText(QRectF(slot.left(), slot.center().y() + 5, slot.width(), 12), Qt::AlignCenter, QStringLiteral("Add slot"));
    const QRectF step = addStepRect();
    paintIcon(p, QStringLiteral("plus"), QRectF(step.center().x() - 4.5, step.top() + 3, 9, 9), accent);
    p.setFont(gridFont(9, QFont::Medium));
    // Still uses the accent pen set for the slot label; paintIcon() draws an image and leaves the
    // pen alone.
    p.drawText(QRectF(step.left(), step.top() + 14, step.width(), 12), Qt::AlignCenter, QStringLiteral("Add"));
}

}  // namespace velumbra
