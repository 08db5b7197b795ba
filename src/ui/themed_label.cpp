/*
 * Small widgets that keep a colour token instead of a colour, so an appearance change needs no
 * rebuilding. Most look the token up whenever they paint, and the theme's repaint request is
 * enough for them. ThemedLabel leaves normal drawing to QLabel, which paints from the palette, so
 * it writes its colour there again on each theme signal. Two free functions help with disabled
 * controls and centred rows.
 */
#include "ui/themed_label.h"

#include "ui/button_style.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

namespace velumbra {

ThemedLabel::ThemedLabel(const QString& text, FontToken font, ColorToken color, QWidget* parent)
    : QLabel(text, parent), color_(color) {
    setFont(BrandPalette::font(font));
    applyColor();
    // The application palette changes with the appearance; this label's own colour must follow.
    connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] { applyColor(); });
}

void ThemedLabel::setColorToken(ColorToken color) {
    color_ = color;
    applyColor();
}

QColor ThemedLabel::textColor() const {
    return palette().color(QPalette::WindowText);
}

void ThemedLabel::setElided(bool elided) {
    elided_ = elided;
    if (elided)
        setMinimumWidth(1);
    update();
}

void ThemedLabel::paintEvent(QPaintEvent* event) {
    // elidedText works on a single line, so a wrapped label is drawn by QLabel even when eliding
    // is on.
    if (!elided_ || wordWrap()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(textColor());
    const QRect box = contentsRect();
    // The text is drawn as it stands, so rich text would show its tags here.
    painter.drawText(box, int(alignment()) | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
}

void ThemedLabel::applyColor() {
    // Starts from a copy so that only the two text roles change. textColor, and with it the elided
    // drawing, reads WindowText back from this palette.
    QPalette p = palette();
    const QColor color = themeColor(color_);
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

Divider::Divider(QWidget* parent) : Divider(ColorToken::divider, parent) {}

Divider::Divider(ColorToken color, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColor(color_));
}

RoundedPanel::RoundedPanel(ColorToken fill, double radius, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius) {}

void RoundedPanel::setBorder(std::optional<ColorToken> border) {
    border_ = border;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so the one-pixel border falls on whole pixels. The inset also applies
    // without a border, so the shape keeps its size when one is added.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A painter starts with a black pen, so having no border must be said explicitly.
    painter.setPen(border_ ? QPen(themeColor(*border_), 1.0) : QPen(Qt::NoPen));
    painter.setBrush(themeColor(fill_));
    painter.drawRoundedRect(box, radius_, radius_);
}

SymbolView::SymbolView(const QString& symbol, int size, ColorToken color, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), color_(color) {
    setFixedSize(size, size);
    // A screen reader gets the symbol's name unless the owner sets a better one.
    setAccessibleName(symbol);
}

void SymbolView::setColorToken(ColorToken color) {
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Icons::paint(painter, symbol_, QRectF(rect()), themeColor(color_));
}

}  // namespace velumbra

#include <QGraphicsOpacityEffect>

namespace velumbra {

void setEnabledDimmed(QWidget* widget, bool enabled) {
    widget->setEnabled(enabled);
    // A button in the application's style draws its own disabled look; fading it again would
    // make it nearly invisible.
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
        button && VelumbraButtonStyle::styleOf(button, nullptr))
        return;
    if (enabled) {
        // Passing null deletes whatever effect the widget has, including one that was set
        // elsewhere.
        widget->setGraphicsEffect(nullptr);
    } else if (!widget->graphicsEffect()) {
        // Reached only when there is no effect yet, so disabling twice does not replace the first
        // one. The widget owns the effect.
        auto* effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(0.45);
        widget->setGraphicsEffect(effect);
    }
}

void addHorizontallyCentred(QBoxLayout* column, QWidget* widget) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The widget grows first, up to its maximum width; the two spacers share what is left.
    row->addStretch(0);
    // In a column 500 wide, a widget with a maximum of 300 gets 300 and each spacer 100.
    row->addWidget(widget, 1);
    row->addStretch(0);
    // The column takes ownership of the row, which was created without a parent.
    column->addLayout(row);
}

}  // namespace velumbra
