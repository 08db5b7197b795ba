/*
 * Draws an on/off pill whose colours glide between two looks. Clicks and setChecked() both lead to
 * followCheckedState, which animates onProgress towards the new state; the three colour methods
 * blend by that value at each repaint. Hovering works separately, by animating an opacity for the
 * whole chip.
 */
#include "ui/toggle_chip.h"

#include "ui/motion.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

QColor blend(const QColor& from, const QColor& to, double t) {
    // Clamped so that a progress beyond 0..1 cannot push a channel out of range. Halfway between
    // 0.2 and 0.6 a channel is 0.4; alpha is mixed too, because the outline's on colour is
    // translucent.
    t = std::clamp(t, 0.0, 1.0);
    auto mix = [t](float a, float b) { return a + (b - a) * float(t); };
    QColor result;
    result.setRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                   mix(from.alphaF(), to.alphaF()));
    return result;
}

constexpr int kChipPaddingX = 8;
constexpr int kChipPaddingY = 3;

}  // namespace

ToggleChip::ToggleChip(bool isOn, const QString& label, QWidget* parent)
    : QAbstractButton(parent), onProgress_(isOn ? 1.0 : 0.0), shownState_(onProgress_) {
    // Has to precede setChecked(), which has no effect on a button that is not checkable.
    setCheckable(true);
    setChecked(isOn);
    setText(label);
    setFont(BrandPalette::font(FontToken::caption));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The look follows the checked state itself, not the toggled signal: an owner that sets the
// state under a signal blocker must still see the chip redraw.
void ToggleChip::checkStateSet() {
    QAbstractButton::checkStateSet();
    followCheckedState();
}

// Qt calls this on a click. The base class flips the state first, so that followCheckedState reads
// the new one.
void ToggleChip::nextCheckState() {
    QAbstractButton::nextCheckState();
    followCheckedState();
}

void ToggleChip::followCheckedState() {
    const double target = isChecked() ? 1.0 : 0.0;
    // Compared with the target, not with onProgress_: halfway through a run onProgress_ differs
    // from both ends, and a repeated call would restart the animation.
    if (target != shownState_) {
        shownState_ = target;
        Motion::animate(this, "onProgress", target, MotionPreset::snappy);
    }
}

void ToggleChip::setOnProgress(double value) {
    onProgress_ = value;
    update();
}

void ToggleChip::setHoverOpacity(double value) {
    hoverOpacity_ = value;
    update();
}

void ToggleChip::setHovered(bool hovered) {
    // A repeated enter or leave must not start the animation again.
    if (isHovered_ == hovered)
        return;
    isHovered_ = hovered;
    Motion::animate(this, "hoverOpacity", hovered ? 0.85 : 1.0, MotionPreset::quick);
}

void ToggleChip::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void ToggleChip::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

QColor ToggleChip::fillColor() const {
    return blend(themeColor(ColorToken::surfaceTertiary), themeColor(ColorToken::accent), onProgress_);
}

QColor ToggleChip::textColor() const {
    return blend(themeColor(ColorToken::textSecondary), QColor(Qt::white), onProgress_);
}

QColor ToggleChip::outlineColor() const {
    return blend(themeColor(ColorToken::border), themeColor(ColorToken::accent, 0.4), onProgress_);
}

QSize ToggleChip::sizeHint() const {
    const QFontMetrics metrics(font());
    // A label 24 wide and 13 high gives a chip of 24 + 16 by 13 + 6, that is 40 by 19.
    return QSize(metrics.horizontalAdvance(text()) + 2 * kChipPaddingX, metrics.height() + 2 * kChipPaddingY);
}

void ToggleChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(hoverOpacity_);
    // The half-pixel inset keeps the 1-pixel outline inside the widget, where it is not cut off.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2.0, bounds.height() / 2.0);
    painter.fillPath(capsule, fillColor());
    painter.setPen(QPen(outlineColor(), 1.0));
    painter.drawPath(capsule);
    painter.setFont(font());
    painter.setPen(textColor());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace velumbra
