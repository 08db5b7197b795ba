/*
 * Builds a column with draggable element templates on top and the elements placed in the active
 * layout below. A drag from a library row carries only the element type, and placing it is left to
 * whatever accepts the drop. Placed rows never change the list themselves: a click or Delete goes
 * to the StageEditingContext, and signals from it and its LayoutCoordinator lead back to
 * refreshPlaced, which throws the rows away and builds new ones. A row is therefore a snapshot of
 * its element, and a pointer to one is good only until the next refresh.
 */
#include "stage/layout/ui/stage_elements_section.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "fixtures/ui/inspector_card.h"
#include "platform/format.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/stage_element_catalog.h"
#include "stage/layout/stage_editing_context.h"
#include "stage/layout/ui/stage_panel_widgets.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace velumbra {
namespace {

// Shift counts the same as Ctrl here, so the placed list has no range selection.
bool additiveClick(Qt::KeyboardModifiers modifiers) {
    return modifiers & (Qt::ControlModifier | Qt::ShiftModifier);
}

// Empties a layout whose items hold widgets directly. The widgets of a nested layout would be left
// behind, since only item->widget() is looked at.
void clearSectionLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();  // gone at once, though deleted on the next turn of the loop
            // A refresh can be set off from a row's own click or menu handler, so deleting the
            // widget directly could destroy the object whose method is still running.
            widget->deleteLater();
        }
        // takeAt hands the item to the caller, and deleting a widget's layout item does not delete
        // the widget.
        delete item;
    }
}

}  // namespace

std::vector<StageElement> placedElements(const StageLayout& layout) {
    std::vector<StageElement> elements;
    elements.reserve(layout.stageElements.size());
    for (const auto& [id, element] : layout.stageElements)
        elements.push_back(element);
    // Stable, so elements with equal createdAt keep the order of the layout's container and do not
    // swap places from one refresh to the next.
    std::stable_sort(elements.begin(), elements.end(),
                     [](const StageElement& a, const StageElement& b) { return a.createdAt < b.createdAt; });
    return elements;
}

// Texts and icon are copied into child widgets and only the type is kept, so the template need not
// outlive the row.
ElementLibraryRow::ElementLibraryRow(const StageElementTemplate& elementTemplate, QWidget* parent)
    : QWidget(parent), typeIndex_(int(elementTemplate.type)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);
    row->addWidget(new SymbolTile(QString::fromStdString(elementTemplate.icon), 14, 24, 0,
                                  [] { return themeColor(ColorToken::accent); }, {}, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(StagePanelStyle::text(QString::fromStdString(elementTemplate.name), StagePanelStyle::body(),
                                           ColorToken::textPrimary, this));
    texts->addWidget(
        StagePanelStyle::text(dimensionsText(elementTemplate), StagePanelStyle::caption(), ColorToken::textTertiary, this));
    row->addLayout(texts);
    row->addStretch(1);
    row->addWidget(new SymbolView(QStringLiteral("plus.circle"), 14, ColorToken::textTertiary, this));
    setCursor(Qt::OpenHandCursor);
}

QString ElementLibraryRow::dimensionsText(const StageElementTemplate& t) {
    return qFormatFixed(t.defaultWidth, 1) + QStringLiteral(" x ") + qFormatFixed(t.defaultHeight, 1) +
           QStringLiteral(" x ") + qFormatFixed(t.defaultDepth, 1) + QStringLiteral("m");
}

// The caller owns the result; in a drag it passes to the QDrag through setMimeData.
QMimeData* ElementLibraryRow::makeMimeData() const {
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(StageElementDragData::mimeType),
                  StageElementDragData{StageElementType(typeIndex_)}.encoded());
    return data;
}

void ElementLibraryRow::paintEvent(QPaintEvent*) {
    // A barely visible fill, so the whole row (padding included) takes the pointer.
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(ColorToken::surfaceTertiary, 0.001));
}

// The base handler is not called, which leaves the event accepted, so the press stays with this
// row and does not travel on to its parents.
void ElementLibraryRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        pressPoint_ = event->position().toPoint();
    }
}

void ElementLibraryRow::mouseMoveEvent(QMouseEvent* event) {
    // The distance is the sum of both axes: with a start distance of 10, a move of 6 across and 4
    // down is enough. The comparison works because both points are in the row's own coordinates.
    if (!pressed_ || (event->position().toPoint() - pressPoint_).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before exec, which returns only when the drag is over; otherwise further moves with
    // the same press could start a second drag.
    pressed_ = false;
    auto* drag = new QDrag(this);
    drag->setMimeData(makeMimeData());
    // The drag picture is a snapshot of the row itself.
    drag->setPixmap(grab());
    drag->exec(Qt::CopyAction);
}

// Name, icon, mounted count and selection are read once, here. A later change of the element shows
// only when the section builds a new row.
PlacedElementRow::PlacedElementRow(const StageElement& element, bool isSelected,
                                   std::function<void(bool additive)> onSelect, std::function<void()> onDelete,
                                   QWidget* parent)
    : QWidget(parent), id_(element.id), selected_(isSelected), onSelect_(std::move(onSelect)),
      onDelete_(std::move(onDelete)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(8);
    const StageElementTemplate& t = StageElementCatalog::templateFor(element.type);
    // The flag is captured by value, so the colour function does not depend on this row. The theme
    // is looked up at each call, not fixed now.
    row->addWidget(new SymbolTile(QString::fromStdString(t.icon), 12, 20, 0, [isSelected] {
        return themeColor(isSelected ? ColorToken::accent : ColorToken::textSecondary);
    }, {}, this));
    row->addWidget(StagePanelStyle::text(QString::fromStdString(element.name), StagePanelStyle::body(),
                                         ColorToken::textPrimary, this));
    row->addStretch(1);
    // An element with nothing mounted shows no count at all, not a zero.
    if (!element.mountedFixtureIds.empty()) {
        auto* count = StagePanelStyle::text(QString::number(element.mountedFixtureIds.size()),
                                            StagePanelStyle::caption(), ColorToken::textTertiary, this);
        count->setObjectName(QStringLiteral("mountedCount"));
        row->addWidget(count);
        row->addWidget(new SymbolView(QStringLiteral("lightbulb.2"), 10, ColorToken::textTertiary, this));
    }
}

void PlacedElementRow::paintEvent(QPaintEvent*) {
    if (!selected_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The pen is 1 wide and centred on the path, so half a pixel of inset keeps it inside the
    // widget: in a row 200 wide the path runs from 0.5 to 199.5 and the stroke covers 0 to 200.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(shape, themeColor(ColorToken::accent, 0.15));
    painter.setPen(QPen(themeColor(ColorToken::accent, 0.3), 1));
    painter.drawPath(shape);
}

void PlacedElementRow::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the row cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onSelect_)
        onSelect_(additiveClick(event->modifiers()));
}

void PlacedElementRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* remove = menu.addAction(Icons::icon(QStringLiteral("trash")), QStringLiteral("Delete"));
    // exec returns null when the menu is dismissed, which never equals the Delete action.
    if (menu.exec(event->globalPos()) == remove && onDelete_)
        onDelete_();
}

// The context is kept by reference and must outlive the section. The library is filled once, here;
// only the placed list follows later changes.
StageElementsSection::StageElementsSection(StageEditingContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* library = new QWidget;
    auto* libraryColumn = new QVBoxLayout(library);
    libraryColumn->setContentsMargins(0, 0, 0, 0);
    libraryColumn->setSpacing(8);
    libraryColumn->addWidget(StagePanelStyle::text(QStringLiteral("Drag onto the stage to place."),
                                                   StagePanelStyle::caption(), ColorToken::textTertiary));
    auto* categories = new QVBoxLayout;
    categories->setSpacing(4);
    for (const StageElementCategory& category : StageElementCatalog::categories()) {
        // The block and the widgets added to it have no parent yet; they get one when the nested
        // layouts join the library widget's layout.
        auto* block = new QVBoxLayout;
        block->setSpacing(2);
        QLabel* heading = StagePanelStyle::text(QString::fromStdString(category.name).toUpper(), StagePanelStyle::label(),
                                                ColorToken::textTertiary);
        heading->setObjectName(QStringLiteral("categoryHeading"));
        heading->setContentsMargins(4, 6, 0, 0);
        block->addWidget(heading);
        for (StageElementType type : category.types)
            block->addWidget(new ElementLibraryRow(StageElementCatalog::templateFor(type)));
        categories->addLayout(block);
    }
    libraryColumn->addLayout(categories);
    library->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column->addWidget(new InspectorCard(QStringLiteral("Element Library"), QStringLiteral("square.grid.2x2"),
                                        std::nullopt, library));

    auto* placed = new QWidget;
    placedList_ = new QVBoxLayout(placed);
    placedList_->setContentsMargins(0, 0, 0, 0);
    placedList_->setSpacing(2);
    placed->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    placedCard_ = new InspectorCard(QStringLiteral("Placed Elements"), QStringLiteral("square.stack.3d.up"),
                                    std::nullopt, placed);
    column->addWidget(placedCard_);

    LayoutCoordinator& coordinator = context_.layoutCoordinator();
    // All three signals rebuild the whole list. Even a mere selection change needs that, because a
    // row's highlight is fixed when it is constructed.
    connect(&coordinator, &LayoutCoordinator::stageLayoutsChanged, this, &StageElementsSection::refreshPlaced);
    connect(&coordinator, &LayoutCoordinator::activeLayoutIdChanged, this, &StageElementsSection::refreshPlaced);
    connect(&context_, &StageEditingContext::selectionChanged, this, &StageElementsSection::refreshPlaced);
    // The signals report only later changes, so the first fill is made by hand, after placedCard_
    // and placedList_ exist.
    refreshPlaced();
}

QString StageElementsSection::placedTitle() const { return placedCard_->title().value_or(QString()); }

// Rows come in display order. The cast skips the "No elements placed" label, so an empty layout
// gives an empty vector.
std::vector<PlacedElementRow*> StageElementsSection::placedRows() const {
    std::vector<PlacedElementRow*> rows;
    for (int i = 0; i < placedList_->count(); ++i)
        if (auto* row = qobject_cast<PlacedElementRow*>(placedList_->itemAt(i)->widget()))
            rows.push_back(row);
    return rows;
}

void StageElementsSection::refreshPlaced() {
    // These are copies, so the loop below does not lean on the layout's own storage.
    const std::vector<StageElement> elements = placedElements(context_.layoutCoordinator().activeLayout());
    placedCard_->setTitle(elements.empty() ? QStringLiteral("Placed Elements")
                                           : QStringLiteral("Placed Elements · ") + QString::number(elements.size()));
    clearSectionLayout(placedList_);
    if (elements.empty()) {
        QLabel* none = StagePanelStyle::text(QStringLiteral("No elements placed"), StagePanelStyle::caption(),
                                             ColorToken::textTertiary);
        none->setAlignment(Qt::AlignCenter);
        none->setContentsMargins(0, 8, 0, 8);
        placedList_->addWidget(none);
        return;
    }
    const auto selected = context_.selectedElementIds();
    for (const StageElement& element : elements) {
        // Copied for the handlers, which run long after the local vector behind `element` is gone.
        const std::string id = element.id;
        placedList_->addWidget(new PlacedElementRow(
            element, selected.count(id) > 0, [this, id](bool additive) { context_.selectElement(id, additive); },
            [this, id] { context_.removeStageElement(id); }));
    }
}

}  // namespace velumbra
