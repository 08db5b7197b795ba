/*
 * Supplies the panels' fonts and labels and paints two small widgets, a clickable symbol-and-text
 * button and a passive symbol tile. The button measures its content in sizeHint for the layout and
 * again in paintEvent for centring. The two sums must stay alike, or the content will no longer
 * fit the size that was asked for.
 */
#include "stage/layout/ui/stage_panel_widgets.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace velumbra {
namespace StagePanelStyle {
namespace {
QFont sized(int size, QFont::Weight weight) {
    QFont font = themeFont(FontToken::body);
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}
}  // namespace

QFont title() { return sized(14, QFont::DemiBold); }
QFont body() { return sized(13, QFont::Normal); }
QFont caption() { return sized(11, QFont::Normal); }
QFont label() { return sized(11, QFont::DemiBold); }

QLabel* text(const QString& text, const QFont& font, ColorToken color, QWidget* parent) {
    auto* result = new ThemedLabel(text, FontToken::body, color, parent);
    result->setFont(font);
    return result;
}

}  // namespace StagePanelStyle

StageActionButton::StageActionButton(const QString& symbol, const QString& text, QFont font, ColorSource foreground,
                                     ColorSource background, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), font_(std::move(font)), foreground_(std::move(foreground)),
      background_(std::move(background)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, for instance in a text field.
    setFocusPolicy(Qt::NoFocus);
}

void StageActionButton::setPadding(int horizontal, int vertical) {
    padH_ = horizontal;
    padV_ = vertical;
    // sizeHint depends on the padding, so the layout has to ask for it again.
    updateGeometry();
}

void StageActionButton::setFixedSquare(int side, bool circle) {
    square_ = side;
    circle_ = circle;
    setFixedSize(side, side);
}

QSize StageActionButton::sizeHint() const {
    // 0 means that no fixed square was set.
    if (square_)
        return QSize(square_, square_);
    const QFontMetrics metrics(font_);
    int width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    // The gap of 6 counts only when both parts are present: a symbol of 13 and text 40 wide with a
    // padding of 10 give 13 + 6 + 40 + 20 = 79.
    if (!symbol_.isEmpty())
        width += symbolSize_ + (text().isEmpty() ? 0 : 6);
    return QSize(width + 2 * padH_, std::max(metrics.height(), symbolSize_) + 2 * padV_);
}

void StageActionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.setOpacity(0.6);
    // An empty background source means no fill, just symbol and text.
    if (background_) {
        QPainterPath shape;
        if (circle_)
            shape.addEllipse(QRectF(rect()));
        else
            shape.addRoundedRect(QRectF(rect()), radius_, radius_);
        painter.fillPath(shape, background_());
    }
    const QColor color = foreground_ ? foreground_() : themeColor(ColorToken::textPrimary);
    const QFontMetrics metrics(font_);
    const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    const int symbolWidth = symbol_.isEmpty() ? 0 : symbolSize_ + (text().isEmpty() ? 0 : 6);
    // Centres symbol and text as one group. A widget narrower than its content gives a negative x,
    // which cuts both ends alike.
    int x = (width() - textWidth - symbolWidth) / 2;
    if (!symbol_.isEmpty()) {
        Icons::paint(painter, symbol_, QRectF(x, (height() - symbolSize_) / 2.0, symbolSize_, symbolSize_), color);
        x += symbolWidth;
    }
    if (!text().isEmpty()) {
        painter.setFont(font_);
        painter.setPen(color);
        // The measured advance is a whole number, so the spare pixel leaves room for a fractional
        // end.
        painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
}

SymbolTile::SymbolTile(const QString& symbol, int symbolSize, int side, double radius, ColorSource symbolColor,
                       ColorSource fill, QWidget* parent)
    : QWidget(parent), symbol_(symbol), symbolSize_(symbolSize), radius_(radius), symbolColor_(std::move(symbolColor)),
      fill_(std::move(fill)) {
    setFixedSize(side, side);
}

void SymbolTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill_) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), radius_, radius_);
        painter.fillPath(shape, fill_());
    }
    // Dividing by 2.0 keeps half pixels: a symbol of 13 on a side of 28 starts at 7.5.
    const QRectF box((width() - symbolSize_) / 2.0, (height() - symbolSize_) / 2.0, symbolSize_, symbolSize_);
    Icons::paint(painter, symbol_, box, symbolColor());
}

}  // namespace velumbra
