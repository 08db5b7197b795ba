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
    if (isRotating_)
        return;
    isRotating_ = true;
    if (!Motion::animationsEnabled())
        return;
    auto* animation = new QPropertyAnimation(this, "angle", this);
    animation->setStartValue(0.0);
    animation->setEndValue(360.0);
    animation->setDuration(1000);
    animation->setEasingCurve(QEasingCurve::Linear);
    animation->setLoopCount(-1);
    animation->start();
}

void SpinnerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center = QRectF(rect()).center();
    painter.translate(center);
    painter.rotate(angle_);
    QPen pen(color_, lineWidth_, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    const double radius = size_ / 2.0;
    // From the rightmost point, 252 degrees clockwise (Qt angles run counter-clockwise).
    painter.drawArc(QRectF(-radius, -radius, 2 * radius, 2 * radius), 0, -int(std::lround(252.0 * 16)));
}

}  // namespace velumbra
