/*
 * Paints the hue and saturation disc with its selector and turns left-button presses and moves
 * into values. Both go through dragTo, which marks the drag, asks ColorWheelMath for the values
 * under the pointer and stores them with the setters the owner uses. Geometry is computed from the
 * current widget rectangle, so painting and picking still agree after a resize. A release ends the
 * drag and leaves the values alone.
 */
#include "model/ui/color_wheel_view.h"

#include "ui/motion.h"
#include "model/ui/color_wheel_math.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

// A disc of `radius` blurred by `blur` (a Gaussian of deviation blur / 2), drawn as a radial
// gradient: the platform's drop shadow of a circle.
void paintCircleShadow(QPainter& painter, QPointF center, double radius, double blur, QColor color) {
    // A blur of 0 would make sigma 0, which the coverage below divides by.
    if (blur <= 0 || color.alpha() == 0)
        return;
    const double sigma = blur / 2.0;
    // Three deviations past the rim the coverage is about 0.001, so the edge of the drawn ellipse
    // does not show.
    const double outer = radius + 3.0 * sigma;
    QRadialGradient gradient(center, outer);
    const double alpha = color.alphaF();
    constexpr int kStops = 12;
    for (int i = 0; i <= kStops; ++i) {
        const double t = double(i) / kStops;
        const double d = t * outer;
        // Half coverage falls exactly on the rim, where d equals radius and erfc(0) is 1. It rises
        // towards 1 inside and falls towards 0 outside.
        const double coverage = 0.5 * std::erfc((d - radius) / (sigma * std::sqrt(2.0)));
        QColor stop = color;
        stop.setAlphaF(float(alpha * coverage));
        gradient.setColorAt(t, stop);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(center, outer, outer);
}

}  // namespace

QConicalGradient ColorWheelGradient::gradient(QPointF center) {
    // Qt's conic gradient turns counter-clockwise on screen from its start angle; starting at
    // 90° (straight up) the stop at position p shows hue 1 − p, so the hues run clockwise.
    QConicalGradient gradient(center, 90.0);
    for (int i = 0; i <= 6; ++i) {
        const double hue = double(i) / 6.0;
        // Hue 1 is passed as 0, so the gradient starts and ends on the same red and closes without
        // a seam at the top. Hue 1/6 sits at position 5/6.
        gradient.setColorAt(1.0 - hue, QColor::fromHsvF(float(hue >= 1.0 ? 0.0 : hue), 1.0f, 1.0f));
    }
    return gradient;
}

ColorWheelView::ColorWheelView(double size, double selectorSize, QWidget* parent)
    : QWidget(parent), size_(size), selectorSize_(selectorSize) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::CrossCursor);
    setAccessibleName(QStringLiteral("Colour wheel"));
}

QSize ColorWheelView::sizeHint() const {
    // The default size of 120 gives 120 + 2 * 16 = 152 pixels a side.
    const int side = int(std::ceil(size_)) + 2 * kOverflow;
    return QSize(side, side);
}

void ColorWheelView::setHue(double hue) {
    // Without this return, an owner that answers hueChanged by setting the same hue again would
    // loop. The value is stored as given, with no clamping.
    if (hue == hue_)
        return;
    hue_ = hue;
    update();
    Q_EMIT hueChanged(hue);
}

void ColorWheelView::setSaturation(double saturation) {
    if (saturation == saturation_)
        return;
    saturation_ = saturation;
    update();
    Q_EMIT saturationChanged(saturation);
}

void ColorWheelView::setSelectorScale(double scale) {
    selectorScale_ = scale;
    update();
}

QRectF ColorWheelView::wheelFrame() const {
    // Converted to QRectF before the centre is taken, because QRect's centre is in whole pixels: a
    // side of 152 gives 76 here but 75 there.
    return QRectF(rect()).adjusted(kOverflow, kOverflow, -kOverflow, -kOverflow);
}

QPointF ColorWheelView::wheelCenter() const {
    return wheelFrame().center();
}

double ColorWheelView::wheelRadius() const {
    const QRectF frame = wheelFrame();
    // A widget smaller than its two margins has a negative frame. The radius then becomes 0, which
    // paintEvent and hueSaturation both handle.
    return std::max(0.0, std::min(frame.width(), frame.height()) * 0.5);
}

QPointF ColorWheelView::selectorCenter() const {
    return ColorWheelMath::point(hue_, saturation_, wheelCenter(), wheelRadius(), kScale);
}

QColor ColorWheelView::currentColor() const {
    // The setters accept values outside 0 to 1, but fromHsvF does not, hence the clamps.
    return QColor::fromHsvF(float(std::clamp(hue_, 0.0, 1.0)), float(std::clamp(saturation_, 0.0, 1.0)), 1.0f);
}

void ColorWheelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center = wheelCenter();
    const double radius = wheelRadius();
    if (radius <= 0)
        return;

    // The wheel with its drop shadow, then the white-to-clear overlay that lowers saturation
    // towards the centre.
    paintCircleShadow(painter, center + QPointF(0, 4), radius, 10.0, QColor(0, 0, 0, 77));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ColorWheelGradient::gradient(center));
    painter.drawEllipse(center, radius, radius);
    QRadialGradient overlay(center, radius);
    overlay.setColorAt(0.0, Qt::white);
    overlay.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.setBrush(overlay);
    painter.drawEllipse(center, radius, radius);

    // The selector: glow, shadow, fill and white ring, scaled about its centre while dragging.
    const QPointF selector = selectorCenter();
    painter.save();
    // With the origin moved first, the scale leaves the selector's centre in place, and everything
    // below is drawn around (0, 0).
    painter.translate(selector);
    painter.scale(selectorScale_, selectorScale_);
    const double r = selectorSize_ / 2.0;
    QColor glow = currentColor();
    glow.setAlphaF(isDragging_ ? 0.8f : 0.4f);
    paintCircleShadow(painter, QPointF(0, 0), r, isDragging_ ? 20.0 : 8.0, glow);
    paintCircleShadow(painter, QPointF(0, 2), r, 4.0, QColor(0, 0, 0, 77));
    // paintCircleShadow leaves its own brush and no pen on the painter, so both are set again
    // after the last shadow.
    painter.setBrush(currentColor());
    painter.setPen(QPen(Qt::white, 3.0));
    // The 3 px pen straddles the outline. For a selector of 24, r is 12, the outline lies at 10.5
    // and the ring covers 9 to 12, staying within the selector's size.
    painter.drawEllipse(QPointF(0, 0), r - 1.5, r - 1.5);
    painter.restore();
}

void ColorWheelView::mousePressEvent(QMouseEvent* event) {
    // Other buttons go to the base class, which ignores the event so that a parent widget can
    // handle it.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    dragTo(event->position());
}

void ColorWheelView::mouseMoveEvent(QMouseEvent* event) {
    // A move event reports no single button, so the set of held buttons is tested instead.
    if (!(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    dragTo(event->position());
}

void ColorWheelView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    setDragging(false);
}

void ColorWheelView::dragTo(QPointF position) {
    // The drag is marked before the values change, so a slot on hueChanged already sees
    // isDragging() as true. It still reads the old saturation, which is set last.
    setDragging(true);
    const auto value = ColorWheelMath::hueSaturation(position, wheelCenter(), wheelRadius(), kScale);
    setHue(value.hue);
    setSaturation(value.saturation);
}

void ColorWheelView::setDragging(bool dragging) {
    // dragTo calls this on every move. The test limits the animation and the signal to the start
    // and end of a drag.
    if (dragging == isDragging_)
        return;
    isDragging_ = dragging;
    // The property is passed by name, so the text must match the Q_PROPERTY in the header.
    Motion::animate(this, "selectorScale", dragging ? 1.15 : 1.0, MotionPreset::snappy);
    update();
    Q_EMIT isDraggingChanged(dragging);
}

}  // namespace velumbra
