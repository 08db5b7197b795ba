/*
 * Draws the palette tiles and turns a mouse press on one into a drag. A left press records where
 * it began, and a move far enough from that point builds the drag data, renders a preview and runs
 * the drag. The widget type travels two ways, as state set on the shared store and as text in the
 * mime data. Nothing is added to the layout here.
 */
#include "show/console/ui/vc_widget_palette.h"

#include "ui/icons.h"
#include "ui/section_header.h"
#include "ui/theme.h"
#include "show/console/ui/vc_grid_view.h"
#include "show/console/virtual_console_store.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// The text carried by the drag, so whoever decodes the drop must use the same spelling, including
// the capital in "xyPad". The final return covers a value that no case names.
const char* rawName(VCWidgetType type) {
    switch (type) {
    case VCWidgetType::button:
        return "button";
    case VCWidgetType::slider:
        return "slider";
    case VCWidgetType::xyPad:
        return "xyPad";
    }
    return "button";
}

const char* tileSymbol(VCWidgetType type) {
    switch (type) {
    case VCWidgetType::button:
        return "rectangle.fill";
    case VCWidgetType::slider:
        return "slider.vertical.3";
    case VCWidgetType::xyPad:
        return "dot.squareshape.split.2x2";
    }
    return "rectangle.fill";
}

}  // namespace

VCWidgetPaletteTile::VCWidgetPaletteTile(VCWidgetType type, VirtualConsoleStore& store, QWidget* parent)
    : QWidget(parent), type_(type), store_(store) {
    setToolTip(tr("Drag onto the grid to add a ") + tileName());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::OpenHandCursor);
}

QString VCWidgetPaletteTile::tileName() const {
    return QString::fromStdString(displayName(type_));
}

// The store is told first, so it already knows the type when the drag starts running. The caller
// owns the returned data until it hands it to a QDrag.
QMimeData* VCWidgetPaletteTile::makeDragItem() {
    store_.setDraggingWidgetType(type_);
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(vcWidgetDragType), QByteArray(rawName(type_)));
    return data;
}

void VCWidgetPaletteTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel outline inside the widget and centred on whole
    // pixels.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(bounds, 8, 8);
    painter.fillPath(path, themeColor(ColorToken::surface));
    painter.setPen(QPen(themeColor(ColorToken::borderSubtle), 1));
    painter.drawPath(path);
    const QColor fg = themeColor(ColorToken::textSecondary);
    const QFont& caption = themeFont(FontToken::caption);
    // Icon, gap and text are centred as one block. At a height of 56 with text 14 high, the total
    // is 36, the icon starts at 10 and the text at 32, which is the top plus 18 and 4.
    const double textHeight = QFontMetricsF(caption).height();
    const double total = 18 + 4 + textHeight;
    const double top = (height() - total) / 2;
    Icons::paint(painter, QString::fromLatin1(tileSymbol(type_)), QRectF((width() - 18) / 2.0, top, 18, 18), fg);
    painter.setFont(caption);
    painter.setPen(fg);
    painter.drawText(QRectF(0, top + 22, width(), textHeight), Qt::AlignHCenter | Qt::AlignVCenter, tileName());
}

void VCWidgetPaletteTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        pressPosition_ = event->position();
    }
}

void VCWidgetPaletteTile::mouseMoveEvent(QMouseEvent* event) {
    // No release handler clears pressed_, so it can stay true after a plain click. Testing the
    // held buttons as well stops a later move without the left button from starting a drag.
    if (!pressed_ || !(event->buttons() & Qt::LeftButton))
        return;
    // Distance is horizontal plus vertical travel: 6 across and 5 down count as 11, which passes a
    // threshold of 10. Shorter moves remain a click.
    if ((event->position() - pressPosition_).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before the drag runs, so one press starts at most one drag.
    pressed_ = false;
    // Qt deletes the QDrag once the drag is over, and the QDrag owns its mime data, so neither is
    // deleted here.
    auto* drag = new QDrag(this);
    drag->setMimeData(makeDragItem());
    // The preview: the tile at 88 points wide, slightly transparent.
    const QSize previewSize(88, height());
    // Sized in device pixels but painted in logical ones: a tile 56 high at a ratio of 2 gives a
    // pixmap of 176 by 112.
    QPixmap tile(previewSize * devicePixelRatioF());
    tile.setDevicePixelRatio(devicePixelRatioF());
    tile.fill(Qt::transparent);
    {
        // The tile is briefly resized so that its own paintEvent lays out the preview, then put
        // back. Leaving out the window background keeps the corners transparent. The block ends
        // the painter before the pixmap is handed on.
        const QSize old = size();
        QPainter painter(&tile);
        painter.setOpacity(0.9);
        resize(previewSize);
        render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        resize(old);
    }
    drag->setPixmap(tile);
    drag->setHotSpot(QPoint(previewSize.width() / 2, previewSize.height() / 2));
    // Returns only when the drag has ended by a drop or a cancel; the result is not used.
    drag->exec(Qt::CopyAction);
}

VCWidgetPaletteView::VCWidgetPaletteView(VirtualConsoleStore& store, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new SectionHeader(tr("Add Widget"), this));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // This order is both the order on screen and the order of tiles(). The tiles belong to this
    // view as Qt children, so tiles_ holds plain pointers that it must not delete. Equal stretch
    // gives them equal widths.
    for (VCWidgetType type : {VCWidgetType::button, VCWidgetType::slider, VCWidgetType::xyPad}) {
        auto* tile = new VCWidgetPaletteTile(type, store, this);
        tiles_.push_back(tile);
        row->addWidget(tile, 1);
    }
    column->addLayout(row);
    auto* hint = new QLabel(tr("Drag a tile onto the grid to add it."), this);
    hint->setFont(themeFont(FontToken::caption));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1").arg(themeColor(ColorToken::textTertiary).name()));
    column->addWidget(hint);
}

}  // namespace velumbra
