/*
 * Paints a switch by hand and turns a click into a request for the opposite state. After
 * construction only setOn changes on_, and paintEvent draws from on_, the tint and the theme's
 * colours as they are at that moment.
 */
#include "ui/switch_toggle.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace velumbra {

SwitchToggle::SwitchToggle(bool on, QWidget* parent) : QAbstractButton(parent), on_(on) {
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleDescription(on ? QStringLiteral("on") : QStringLiteral("off"));
    // Reads on_ at the time of the click, so a second click before the owner answers asks for the
    // same state again.
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT switchRequested(!on_); });
}

void SwitchToggle::setOn(bool on) {
    if (on_ == on)
        return;
    on_ = on;
    setAccessibleDescription(on ? QStringLiteral("on") : QStringLiteral("off"));
    update();
}

void SwitchToggle::setTint(std::optional<QColor> tint) {
    tint_ = std::move(tint);
    update();
}

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);
    // Half a pixel in on each side, so the one-pixel border is not cut off: 34 by 20 gives a track
    // of 33 by 19.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2.0;
    QPainterPath path;
    path.addRoundedRect(track, radius, radius);
    painter.fillPath(path, on_ ? tint_.value_or(themeColor(ColorToken::accent)) : themeColor(ColorToken::surfaceActive));
    if (!on_) {
        painter.setPen(QPen(themeColor(ColorToken::border), 1.0));
        painter.drawPath(path);
    }
    const double knob = track.height() - 4.0;
    // The knob is 19 - 4 = 15 wide; its left edge is at 33.5 - 2 - 15 = 16.5 when on and at 2.5
    // when off.
    const double x = on_ ? track.right() - 2.0 - knob : track.left() + 2.0;
    const QRectF knobRect(x, track.top() + 2.0, knob, knob);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
    if (hasFocus()) {
        painter.setPen(QPen(themeColor(ColorToken::accent, 0.5), 2.0));
        painter.setBrush(Qt::NoBrush);
        // The pen is two pixels wide, so an inset of one keeps the whole ring inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }
}

}  // namespace velumbra
