/*
 * Paints an arc whose start angle is driven by a looping property animation. The animation writes
 * the angle property, setAngle asks for a repaint, and paintEvent rotates the painter by it. Show
 * and hide events run and pause the animation, so callers need no start or stop call.
 */
#include "ui/spinner_view.h"

#include "ui/motion.h"

#include <QPainter>
#include <QPropertyAnimation>

#include <cmath>

namespace velumbra {

SpinnerView::SpinnerView(double size, double lineWidth, const QColor& color, QWidget* parent)
    : QWidget(parent), size_(size), lineWidth_(lineWidth), color_(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SpinnerView::setAngle(double degrees) {
    angle_ = degrees;
    update();
}

QSize SpinnerView::sizeHint() const {
    const int side = int(std::ceil(size_));
    return QSize(side, side);
}

void SpinnerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Set before the animation check, so isRotating() reports true for a shown spinner even when
    // animations are off and the arc stands still.
    isRotating_ = true;
    if (!Motion::animationsEnabled())
        return;
    // Created on the first show with animations enabled, then kept for later shows; the widget
    // owns it as its parent.
    if (!animation_) {
        animation_ = new QPropertyAnimation(this, "angle", this);
        animation_->setStartValue(0.0);
        animation_->setEndValue(360.0);
        animation_->setDuration(1000);
        animation_->setEasingCurve(QEasingCurve::Linear);
        animation_->setLoopCount(-1);
    }
    // resume() carries on from the angle at which hiding paused it, while start() would jump back
    // to 0.
    if (animation_->state() == QAbstractAnimation::Paused)
        animation_->resume();
    else if (animation_->state() == QAbstractAnimation::Stopped)
        animation_->start();
}

// A hidden spinner would still tick the animation timer at the display's rate.
void SpinnerView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    isRotating_ = false;
    if (animation_ && animation_->state() == QAbstractAnimation::Running)
        animation_->pause();
}

void SpinnerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center = QRectF(rect()).center();
    // The origin moves to the centre first, so that the rotation turns the arc about its own
    // middle.
    painter.translate(center);
    painter.rotate(angle_);
    QPen pen(color_, lineWidth_, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    // drawArc counts in sixteenths of a degree, so the 252 degrees below become 4032.
    const double radius = size_ / 2.0;
    // From the rightmost point, 252 degrees clockwise (Qt angles run counter-clockwise).
    painter.drawArc(QRectF(-radius, -radius, 2 * radius, 2 * radius), 0, -int(std::lround(252.0 * 16)));
}

}  // namespace velumbra
