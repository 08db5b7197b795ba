/*
 * Lays out and paints a button as a symbol followed by text, both in one theme colour. sizeHint()
 * and paintEvent() share the same gap and margins, so a change to one must be matched in the
 * other. Symbol size affects layout, while colour needs just a repaint.
 */
#include "ui/plain_button.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QPainter>

namespace velumbra {

namespace {
constexpr int kGap = 4;
}

PlainButton::PlainButton(const QString& text, const QString& symbol, ColorToken color, FontToken font, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), color_(color) {
    setText(text);
    setFont(BrandPalette::font(font));
    symbolSize_ = QFontMetrics(this->font()).height();
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Without text the symbol name is what assistive tools can announce.
    if (text.isEmpty())
        setAccessibleName(symbol);
}

void PlainButton::setColorToken(ColorToken color) {
    color_ = color;
    update();
}

void PlainButton::setSymbolSize(int size) {
    symbolSize_ = size;
    updateGeometry();
}

QSize PlainButton::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = symbol_.isEmpty() ? 0 : symbolSize_;
    if (!text().isEmpty())
        width += (width ? kGap : 0) + metrics.horizontalAdvance(text());
    // A 12-pixel symbol and 30-pixel text give 12 + 4 + 30 + 2 = 48; painting starts the text at x
    // = 17, leaving 31 pixels.
    return QSize(width + 2, std::max(metrics.height(), symbolSize_) + 4);
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.setOpacity(0.6);
    const QColor color = themeColor(color_);
    double x = 1;
    if (!symbol_.isEmpty()) {
        const QRectF box(x, (height() - symbolSize_) / 2.0, symbolSize_, symbolSize_);
        Icons::paint(painter, symbol_, box, color);
        x += symbolSize_ + kGap;
    }
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(color);
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
}

}  // namespace velumbra
