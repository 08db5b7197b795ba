/*
 * Shows the current element selection and turns field edits into writes to the active layout.
 * Signals from the coordinator and the context lead to refresh, which reads the selection again,
 * renews the panel's copy of a single element, and either rebuilds the widgets or only sets the
 * field values. A text key made from the names, connections and mounts on display decides between
 * the two. Edits go the other way: a field calls updateElement, which changes a copy of the
 * element and passes a whole layout to the coordinator, while removing and unmounting are left to
 * the context. The field pointers and list layouts belong to the latest rebuild and must not be
 * kept across one.
 */
#include "stage/layout/ui/stage_element_inspector_view.h"

#include "ui/steppable_number_field.h"
#include "ui/system_colors.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "fixtures/ui/inspector_card.h"
#include "platform/format.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/stage_element_catalog.h"
#include "stage/layout/stage_editing_context.h"
#include "stage/layout/ui/stage_panel_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velumbra {
namespace {

// Lowers the whole text, then raises a letter that stands first or right after white space: "LEFT
// end" becomes "Left End". Other characters do not start a word, so "front-left" becomes
// "Front-left" and "2ND" becomes "2nd".
QString capitalizeWords(const std::string& label) {
    QString text = QString::fromStdString(label).toLower();
    bool start = true;
    for (QChar& c : text) {
        if (start && c.isLetter())
            c = c.toUpper();
        start = c.isSpace();
    }
    return text;
}

// The 8-point dot of a connector row.
class ConnectorDot : public QWidget {
public:
    ConnectorDot(bool connected, QWidget* parent) : QWidget(parent), connected_(connected) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(connected_ ? SystemColor::blue(0.6) : SystemColor::gray(0.4));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    bool connected_;
};

// Handles direct child widgets, which is what rebuild puts into the root layout. Deleting the item
// frees the layout's entry and not the widget. The widget itself has to outlive this call because
// a rebuild can be started by a click on one of its own buttons, whose signal is then still being
// delivered.
void clearInspectorLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();  // gone at once, though deleted on the next turn of the loop
            widget->deleteLater();
        }
        delete item;
    }
}

StageActionButton* deleteButton(const QString& text, QWidget* parent) {
    auto* button = new StageActionButton(
        QStringLiteral("trash"), text, StagePanelStyle::body(), [] { return SystemColor::red(); },
        [] { return SystemColor::red(0.1); }, parent);
    button->setCornerRadius(8);
    return button;
}

// The reading counterpart of the switch in updateElement; a new Field needs a case in both. The
// final return is reached only for a value outside the enumeration.
float fieldValue(const StageElement& element, StageElementInspectorView::Field field) {
    using F = StageElementInspectorView::Field;
    switch (field) {
    case F::x: return element.position.x;
    case F::y: return element.position.y;
    case F::z: return element.position.z;
    case F::rotation: return element.rotation;
    case F::width: return element.width;
    case F::height: return element.height;
    case F::depth: return element.depth;
    }
    return 0;
}

}  // namespace

// The panel follows changes from its construction on, shown or not. The fixture signal matters
// because mounted rows show fixture names. The closing refresh builds the first set of widgets, so
// the header exists when the constructor returns.
StageElementInspectorView::StageElementInspectorView(StageEditingContext& context, QWidget* parent)
    : QWidget(parent), context_(context), root_(new QVBoxLayout(this)) {
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSpacing(0);
    LayoutCoordinator& coordinator = context_.layoutCoordinator();
    connect(&coordinator, &LayoutCoordinator::stageLayoutsChanged, this, &StageElementInspectorView::refresh);
    connect(&coordinator, &LayoutCoordinator::activeLayoutIdChanged, this, &StageElementInspectorView::refresh);
    connect(&context_, &StageEditingContext::selectionChanged, this, &StageElementInspectorView::refresh);
    connect(&context_, &StageEditingContext::fixturesChanged, this, &StageElementInspectorView::refresh);
    refresh();
}

StageElementInspectorView::~StageElementInspectorView() = default;

// Returns copies in the iteration order of the id set, so a caller may change the layout or the
// selection while walking the result. Ids without an element are skipped, which means the count
// can be smaller than the number of selected ids.
std::vector<StageElement> StageElementInspectorView::selectedElements() const {
    std::vector<StageElement> result;
    for (const std::string& id : context_.selectedElementIds()) {
        const StageLayout layout = context_.layoutCoordinator().activeLayout();
        if (auto it = layout.stageElements.find(id); it != layout.stageElements.end())
            result.push_back(it->second);
    }
    return result;
}

// Null unless a single element is shown. The pointer is good until the next rebuild, and the index
// is the enumerator's own value.
SteppableFloatField* StageElementInspectorView::field(Field which) const {
    return fields_.empty() ? nullptr : fields_[std::size_t(which)];
}

QString StageElementInspectorView::headerText() const { return headerLabel_ ? headerLabel_->text() : QString(); }
QString StageElementInspectorView::bodyText() const { return bodyLabel_ ? bodyLabel_->text() : QString(); }

void StageElementInspectorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

// Called for signals, on showing and at construction. The order is fixed: the key is computed and
// element_ renewed first, because rebuild and its helpers read element_, and the field values are
// set last.
void StageElementInspectorView::refresh() {
    const std::vector<StageElement> elements = selectedElements();
    // Rebuild only when what the widgets show changes shape; otherwise update the values in
    // place, so a field being stepped keeps its focus and its text.
    std::string key = std::to_string(elements.size());
    // With none or several elements the key is just the count, "0" or "2". Swapping {A, B} for {A,
    // C} therefore rebuilds nothing, which is enough because those views show only the number and
    // deleteAll reads the selection when clicked.
    if (elements.size() == 1) {
        const StageElement& element = elements.front();
        const StageLayout layout = context_.layoutCoordinator().activeLayout();
        // For a truss A joined to Truss B and carrying F1, the key holds "1|A|Truss A|", the type
        // number, then "|c:left+Truss B" and "|m:F1=Wash 1". Position, rotation and size are left
        // out on purpose: they change with each edit and would rebuild the field being edited.
        // Whatever else a row comes to show must be added here, or the row goes stale.
        key += "|" + element.id + "|" + element.name + "|" + std::to_string(int(element.type));
        for (const ConnectorPoint& connector : element.connectors) {
            key += "|c:" + connector.label;
            if (connector.connectedTo) {
                auto other = layout.stageElements.find(connector.connectedTo->elementId);
                // A bare "+" marks a connection whose target is gone. It differs from an
                // unconnected point, which adds nothing, because the two rows have different dots.
                key += other == layout.stageElements.end() ? "+" : "+" + other->second.name;
            }
        }
        for (const std::string& id : element.mountedFixtureIds) {
            // The fixture's name is part of the key so that a rename rebuilds the row. An id
            // without a fixture adds no name, matching the row that falls back to the id.
            key += "|m:" + id;
            for (const PatchedFixturePtr& fixture : context_.fixtures())
                if (fixture->id() == id) {
                    key += "=" + fixture->name();
                    break;
                }
        }
        // A fresh copy each time, so updateElement starts from the stored values. References into
        // the former copy end here.
        element_ = std::make_unique<StageElement>(element);
    } else {
        element_.reset();
    }
    if (key != shownKey_ || !header_) {
        shownKey_ = key;
        rebuild();
    }
    if (element_)
        for (std::size_t i = 0; i < fields_.size(); ++i)
            fields_[i]->setValue(fieldValue(*element_, Field(i)));
}

// Tears down the old widgets and builds the view for one, none or several elements. The pointers
// to the old fields and lists are dropped at once, since those widgets are about to be deleted;
// the header pointers need no reset because both branches assign them.
void StageElementInspectorView::rebuild() {
    clearInspectorLayout(root_);
    fields_.clear();
    connectorsList_ = nullptr;
    mountedList_ = nullptr;
    bodyLabel_ = nullptr;
    // Read again for the count in the header and note; the single view works from element_
    // instead.
    const std::vector<StageElement> elements = selectedElements();

    header_ = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(12, 8, 12, 8);
    headerRow->setSpacing(8);
    if (element_) {
        const StageElementTemplate& shape = StageElementCatalog::templateFor(element_->type);
        headerRow->addWidget(new SymbolTile(
            QString::fromStdString(shape.icon), 14, 28, 6, [] { return themeColor(ColorToken::accent); },
            [] { return themeColor(ColorToken::accent, 0.15); }, header_));
        headerLabel_ = StagePanelStyle::text(QString::fromStdString(element_->name), StagePanelStyle::title(),
                                             ColorToken::textPrimary, header_);
    } else {
        headerLabel_ = StagePanelStyle::text(QString::number(elements.size()) + QStringLiteral(" Elements"),
                                             StagePanelStyle::title(), ColorToken::textPrimary, header_);
    }
    headerRow->addWidget(headerLabel_);
    headerRow->addStretch(1);
    auto* close = new StageActionButton(
        QStringLiteral("xmark"), QString(), StagePanelStyle::body(), [] { return themeColor(ColorToken::textSecondary); },
        [] { return themeColor(ColorToken::surfaceTertiary); }, header_);
    close->setSymbolSize(12);
    close->setFixedSquare(28, true);
    // The panel does not hide itself; it asks the context to drop the selection and follows the
    // resulting signal like any other change.
    connect(close, &QAbstractButton::clicked, this, [this] { context_.clearElementSelection(); });
    headerRow->addWidget(close);
    root_->addWidget(header_);
    root_->addWidget(new Divider(this));

    if (element_) {
        auto* scroll = new QScrollArea(this);
        // Lets the content take the width of the panel; without it the scroll area would keep the
        // content at its own size.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setWidget(buildSingle(*element_));
        body_ = scroll;
        root_->addWidget(body_, 1);
        // Must follow buildSingle, which creates the two list layouts that this fills.
        fillLists();
        return;
    }
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setSpacing(12);
    // Together with the stretch added at the end, this keeps the note and the button in the
    // vertical middle.
    column->addStretch(1);
    if (elements.empty()) {
        bodyLabel_ = StagePanelStyle::text(QStringLiteral("No element selected"), StagePanelStyle::body(),
                                           ColorToken::textTertiary, body_);
        column->addWidget(bodyLabel_, 0, Qt::AlignHCenter);
    } else {
        bodyLabel_ = StagePanelStyle::text(QString::number(elements.size()) + QStringLiteral(" elements selected"),
                                           StagePanelStyle::body(), ColorToken::textSecondary, body_);
        column->addWidget(bodyLabel_, 0, Qt::AlignHCenter);
        StageActionButton* all = deleteButton(QStringLiteral("Delete All"), body_);
        all->setObjectName(QStringLiteral("deleteAll"));
        all->setPadding(16, 8);
        connect(all, &QAbstractButton::clicked, this, &StageElementInspectorView::deleteAll);
        column->addWidget(all, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    root_->addWidget(body_, 1);
}

// Needs element_ set and fields_ already sized, as buildSingle arranges. The box is made without a
// parent and gets one when the caller's layout, once installed on a widget, takes it in.
QWidget* StageElementInspectorView::numericField(Field which, const QString& label, float step, const QString& unit) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(StagePanelStyle::text(label, StagePanelStyle::label(), ColorToken::textTertiary, box));
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    // The callback captures the enumerator and not the element, so it edits whatever element_
    // holds at that moment, including values renewed by a later refresh.
    auto* edit = new SteppableFloatField(fieldValue(*element_, which), step, QStringLiteral("%.2f"),
                                         [this, which](float value) { updateElement(which, value); }, box);
    edit->setFixedSize(60, 22);
    fields_[std::size_t(which)] = edit;
    row->addWidget(edit);
    row->addWidget(StagePanelStyle::text(unit, StagePanelStyle::caption(), ColorToken::textTertiary, box));
    column->addLayout(row);
    return box;
}

QWidget* StageElementInspectorView::buildSingle(const StageElement& element) {
    // One slot for each of the seven Field enumerators, sized before numericField stores by index.
    // Each slot must be filled below, because refresh calls setValue on them without a null test.
    fields_.assign(7, nullptr);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    const QString metres = QStringLiteral("m");

    auto* position = new QWidget;
    auto* positionRows = new QVBoxLayout(position);
    positionRows->setContentsMargins(0, 0, 0, 0);
    positionRows->setSpacing(8);
    auto* xyz = new QHBoxLayout;
    xyz->setSpacing(8);
    // The step is the size of one plain step in the field's unit: 0.1 m for position, 1 degree for
    // rotation and 0.05 m for the dimensions.
    xyz->addWidget(numericField(Field::x, QStringLiteral("X"), 0.1f, metres));
    xyz->addWidget(numericField(Field::y, QStringLiteral("Y"), 0.1f, metres));
    xyz->addWidget(numericField(Field::z, QStringLiteral("Z"), 0.1f, metres));
    xyz->addStretch(1);
    positionRows->addLayout(xyz);
    auto* rotationRow = new QHBoxLayout;
    rotationRow->addWidget(numericField(Field::rotation, QStringLiteral("Rotation"), 1.0f, QStringLiteral("°")));
    rotationRow->addStretch(1);
    positionRows->addLayout(rotationRow);
    column->addWidget(new InspectorCard(QStringLiteral("Position"), QStringLiteral("move.3d"), std::nullopt, position));

    auto* dimensions = new QWidget;
    auto* whd = new QHBoxLayout(dimensions);
    whd->setContentsMargins(0, 0, 0, 0);
    whd->setSpacing(8);
    whd->addWidget(numericField(Field::width, QStringLiteral("W"), 0.05f, metres));
    whd->addWidget(numericField(Field::height, QStringLiteral("H"), 0.05f, metres));
    whd->addWidget(numericField(Field::depth, QStringLiteral("D"), 0.05f, metres));
    whd->addStretch(1);
    column->addWidget(new InspectorCard(QStringLiteral("Dimensions"), QStringLiteral("ruler"), std::nullopt, dimensions));

    auto* connectors = new QWidget;
    // Left empty here and filled by fillLists, once the scroll area has taken over the content.
    connectorsList_ = new QVBoxLayout(connectors);
    connectorsList_->setContentsMargins(0, 0, 0, 0);
    connectorsList_->setSpacing(4);
    column->addWidget(new InspectorCard(QStringLiteral("Connections"), QStringLiteral("link"), std::nullopt, connectors));

    auto* mounted = new QWidget;
    mountedList_ = new QVBoxLayout(mounted);
    mountedList_->setContentsMargins(0, 0, 0, 0);
    mountedList_->setSpacing(4);
    column->addWidget(
        new InspectorCard(QStringLiteral("Mounted Fixtures"), QStringLiteral("lightbulb.2"), std::nullopt, mounted));

    StageActionButton* remove = deleteButton(QStringLiteral("Delete Element"), content);
    remove->setObjectName(QStringLiteral("deleteElement"));
    remove->setPadding(0, 8);
    remove->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The click handler needs its own copy of the id: the parameter refers to *element_, which the
    // next refresh replaces while this button may live on.
    const std::string id = element.id;
    connect(remove, &QAbstractButton::clicked, this, [this, id] { context_.removeStageElement(id); });
    column->addWidget(remove);
    column->addStretch(1);
    return content;
}

// Fills both lists from element_, looking up connected names in the layout and fixture names in
// the context. It only adds rows, so it runs once for each pair of new lists. What it looks up has
// to agree with the key built in refresh.
void StageElementInspectorView::fillLists() {
    const StageLayout layout = context_.layoutCoordinator().activeLayout();
    if (element_->connectors.empty())
        connectorsList_->addWidget(
            StagePanelStyle::text(QStringLiteral("No connectors"), StagePanelStyle::caption(), ColorToken::textTertiary));
    for (const ConnectorPoint& connector : element_->connectors) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("connector"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(8);
        // The dot goes by the stored reference and the text at the row's end by the element found.
        // A connection to a removed element thus has the connected dot but reads "Available".
        line->addWidget(new ConnectorDot(connector.connectedTo.has_value(), row));
        line->addWidget(StagePanelStyle::text(capitalizeWords(connector.label), StagePanelStyle::body(),
                                              ColorToken::textPrimary, row));
        line->addStretch(1);
        // Points into the local layout copy, which lives until the end of this function; the label
        // takes its own text from it.
        const StageElement* other = nullptr;
        if (connector.connectedTo)
            if (auto it = layout.stageElements.find(connector.connectedTo->elementId); it != layout.stageElements.end())
                other = &it->second;
        line->addWidget(other ? StagePanelStyle::text(QString::fromStdString(other->name), StagePanelStyle::caption(),
                                                      ColorToken::textSecondary, row)
                              : StagePanelStyle::text(QStringLiteral("Available"), StagePanelStyle::caption(),
                                                      ColorToken::textTertiary, row));
        connectorsList_->addWidget(row);
    }

    if (element_->mountedFixtureIds.empty())
        mountedList_->addWidget(StagePanelStyle::text(QStringLiteral("Drag fixtures onto this element to mount"),
                                                      StagePanelStyle::caption(), ColorToken::textTertiary));
    for (const std::string& id : element_->mountedFixtureIds) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("mounted"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(8);
        line->addWidget(new SymbolView(QStringLiteral("lightbulb"), 11, ColorToken::textSecondary, row));
        // The id stands in as the name until a fixture with that id is found, so a mount left
        // behind by a missing fixture can still be seen and unmounted.
        QString name = QString::fromStdString(id);
        for (const PatchedFixturePtr& fixture : context_.fixtures())
            if (fixture->id() == id) {
                name = QString::fromStdString(fixture->name());
                break;
            }
        line->addWidget(StagePanelStyle::text(name, StagePanelStyle::body(), ColorToken::textPrimary, row));
        line->addStretch(1);
        auto* unmount = new StageActionButton(QString(), QStringLiteral("Unmount"), StagePanelStyle::caption(),
                                              [] { return themeColor(ColorToken::warning); }, {}, row);
        // The string is copied into the handler, since unmounting changes the layout and can
        // replace the element this loop refers to.
        connect(unmount, &QAbstractButton::clicked, this, [this, id] { context_.unmountFixture(id); });
        line->addWidget(unmount);
        mountedList_->addWidget(row);
    }
}

// Does nothing unless a single element is shown. Otherwise it bounds or rejects the value, puts it
// into a copy of the element, and stores that copy in the active layout. The panel's own copy is
// not written here; refresh renews it from the stored layout.
void StageElementInspectorView::updateElement(Field which, float value) {
    if (!element_)
        return;
    StageElement copy = *element_;
    const StageElementTemplate& shape = StageElementCatalog::templateFor(copy.type);
    // Limits a dimension to the catalog's range for the type: with limits 1 and 4, 20 gives 4 and
    // -1 gives 1. Infinity ends at the upper limit. NaN needs its own test because comparisons
    // with it are false, so max and min would let it through.
    const auto bound = [&](float lower, float upper) {
        return std::isnan(value) ? lower : std::min(std::max(value, lower), upper);
    };
    // Position and rotation are taken as they are, but never as NaN or infinity: a layout
    // holding one can no longer be encoded, and every later save of it would fail.
    if (which <= Field::rotation && !std::isfinite(value))
        return;
    // The tests around this switch compare enumerators by order: position and rotation come before
    // width, the dimensions from width on. A new Field has to be placed on the right side of that
    // border.
    switch (which) {
    case Field::x: copy.position.x = value; break;
    case Field::y: copy.position.y = value; break;
    case Field::z: copy.position.z = value; break;
    case Field::rotation: copy.rotation = value; break;
    case Field::width: copy.width = bound(shape.minDimensions.x, shape.maxDimensions.x); break;
    case Field::height: copy.height = bound(shape.minDimensions.y, shape.maxDimensions.y); break;
    case Field::depth: copy.depth = bound(shape.minDimensions.z, shape.maxDimensions.z); break;
    }
    if (which >= Field::width)
        copy.rescaleConnectors();
    // Taken fresh from the coordinator, so changes to other elements and to fixture positions are
    // kept and only this element's entry is replaced.
    StageLayout layout = context_.layoutCoordinator().activeLayout();
    layout.stageElements[copy.id] = copy;
    // Stamps the layout. The element's own updatedAt is not set in this function.
    layout.updatedAt = ReferenceDate::now();
    // Stores and schedules the save and the upload; drops the edit when the active layout is
    // the fallback that is not among the stored layouts.
    context_.layoutCoordinator().setActiveLayout(layout);
}

// The list is copied before the first removal, so it stays intact while each call shrinks the
// selection and the layout. Selected ids that name no element are not passed on.
void StageElementInspectorView::deleteAll() {
    for (const StageElement& element : selectedElements())
        context_.removeStageElement(element.id);
}

}  // namespace velumbra
