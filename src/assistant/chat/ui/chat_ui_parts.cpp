/*
 * Paints the chat's frames, buttons and symbols from a stored ChatShape or ChatColor. ChatFrame
 * and ChatFrameButton both go through paintChatShape, so fill and border come out alike. The
 * setters store the new value and call update(), which queues a repaint instead of drawing at
 * once.
 */
#include "assistant/chat/ui/chat_ui_parts.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QLayout>
#include <QPainter>
#include <QPainterPath>

namespace velumbra {

QColor ChatColor::resolve() const {
    // Without a token the colour is white with the opacity as its alpha: 0.5 gives
    // half-transparent white in either appearance.
    if (token)
        return themeColor(*token, opacity);
    QColor white(Qt::white);
    white.setAlphaF(float(opacity));
    return white;
}

void paintChatShape(QWidget& widget, const ChatShape& shape) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side keeps the one-pixel border inside the widget: at width 32 the
    // path runs from 0.5 to 31.5, so its stroke covers 0 to 32 unclipped.
    const QRectF r = QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, shape.radius, shape.radius);
    if (shape.fill)
        painter.fillPath(path, shape.fill->resolve());
    if (shape.border) {
        painter.setPen(QPen(shape.border->resolve(), 1.0));
        painter.drawPath(path);
    }
}

ChatFrame::ChatFrame(ChatShape shape, QWidget* parent) : QWidget(parent), shape_(std::move(shape)) {}

void ChatFrame::setShape(ChatShape shape) {
    shape_ = std::move(shape);
    update();
}

void ChatFrame::paintEvent(QPaintEvent*) { paintChatShape(*this, shape_); }

ChatFrameButton::ChatFrameButton(ChatShape shape, QWidget* parent) : QAbstractButton(parent), shape_(std::move(shape)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void ChatFrameButton::passClicks(QWidget* child) { child->setAttribute(Qt::WA_TransparentForMouseEvents); }

// Follows the content's layout; a button without one falls back to 32 by 32.
QSize ChatFrameButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(32, 32); }
QSize ChatFrameButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(32, 32); }

void ChatFrameButton::paintEvent(QPaintEvent*) {
    paintChatShape(*this, shape_);
    // While pressed, a faint veil of the text colour covers the frame, beneath the child widgets.
    if (isDown()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), shape_.radius, shape_.radius);
        painter.fillPath(path, themeColor(ColorToken::textPrimary, 0.06));
    }
}

ChatSymbol::ChatSymbol(const QString& symbol, int size, ChatColor color, int frame, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), color_(color), frame_(frame > 0 ? frame : size) {
    setFixedSize(frame_, frame_);
}

void ChatSymbol::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
}

void ChatSymbol::setColor(ChatColor color) {
    color_ = color;
    update();
}

void ChatSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the symbol: size 12 in a 32-pixel frame leaves 10 pixels on each side.
    const QRectF box((width() - size_) / 2.0, (height() - size_) / 2.0, size_, size_);
    Icons::paint(painter, symbol_, box, color_.resolve());
}

QFont chatFont(int pixels, QFont::Weight weight) {
    QFont font = themeFont(FontToken::body);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

}  // namespace velumbra
