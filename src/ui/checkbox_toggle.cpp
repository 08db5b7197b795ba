/*
 * Draws a checkbox from two animated numbers: the progress from off to on, and a scale for hover
 * and press. Mouse events set the hover and press flags, and updateScale animates towards the
 * scale they ask for. The base button decides when the value flips, and its toggled signal starts
 * the progress animation. Both setters request a repaint, and paintEvent derives colours and sizes
 * from the two numbers.
 */
#include "ui/checkbox_toggle.h"

#include "ui/icons.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace velumbra {

namespace {

QColor blend(const QColor& from, const QColor& to, double t) {
    // setOnProgress stores its argument unchecked, so the clamp here keeps the colour channels
    // between the two end colours.
    t = std::clamp(t, 0.0, 1.0);
    auto mix = [t](float a, float b) { return a + (b - a) * float(t); };
    QColor result;
    result.setRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                   mix(from.alphaF(), to.alphaF()));
    return result;
}

constexpr double kCheckSize = 10.0;
constexpr int kWidgetSide = 20;  // room for the 1.05 hover scale

}  // namespace

CheckboxToggle::CheckboxToggle(bool isOn, QWidget* parent) : QAbstractButton(parent), onProgress_(isOn ? 1.0 : 0.0) {
    // setChecked has no effect on a button that is not checkable, so this comes first. The signal
    // is connected after the initial value is set, so a box created as on appears that way without
    // animating.
    setCheckable(true);
    setChecked(isOn);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::toggled, this,
            [this](bool on) { Motion::animate(this, "onProgress", on ? 1.0 : 0.0, MotionPreset::snappy); });
}

double CheckboxToggle::targetScale() const {
    if (isPressed_)
        return 0.9;
    return isHovered_ ? 1.05 : 1.0;
}

void CheckboxToggle::setScale(double value) {
    scale_ = value;
    update();
}

void CheckboxToggle::setOnProgress(double value) {
    onProgress_ = value;
    update();
}

void CheckboxToggle::updateScale() { Motion::animate(this, "scale", targetScale(), MotionPreset::snappy); }

QColor CheckboxToggle::fillColor() const {
    return blend(themeColor(ColorToken::surfaceTertiary), themeColor(ColorToken::accent), onProgress_);
}

QColor CheckboxToggle::strokeColor() const {
    return blend(themeColor(ColorToken::border), themeColor(ColorToken::accent), onProgress_);
}

QSize CheckboxToggle::sizeHint() const { return QSize(kWidgetSide, kWidgetSide); }

void CheckboxToggle::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    isHovered_ = true;
    updateScale();
}

void CheckboxToggle::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    isHovered_ = false;
    updateScale();
}

void CheckboxToggle::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        isPressed_ = true;
        updateScale();
    }
    QAbstractButton::mousePressEvent(event);
}

void CheckboxToggle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Cleared before the base class runs, because that call can emit toggled and a listener
        // should find the press already over.
        isPressed_ = false;
        updateScale();
    }
    // The button flips the value only when released over the box.
    QAbstractButton::mouseReleaseEvent(event);
}

void CheckboxToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center = QRectF(rect()).center();
    painter.translate(center);
    painter.scale(scale_, scale_);
    // The origin is now the widget's centre, so the box spans -9 to 9 and scales about its middle.
    // At 1.05 it is 18.9 wide and still fits the 20-pixel widget.
    const QRectF box(-kBoxSize / 2, -kBoxSize / 2, kBoxSize, kBoxSize);
    QPainterPath path;
    path.addRoundedRect(box, kCornerRadius, kCornerRadius);
    painter.fillPath(path, fillColor());
    QPainterPath outline;
    // Half a pixel of inset keeps the whole 1-pixel pen inside the box.
    outline.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.setPen(QPen(strokeColor(), 1.0));
    painter.drawPath(outline);

    if (onProgress_ > 0.0) {
        // The floor keeps the scale from getting so small that the painter's transform can no
        // longer be inverted.
        const double s = std::max(0.00001, onProgress_);
        painter.save();
        painter.setOpacity(std::clamp(onProgress_, 0.0, 1.0));
        painter.scale(s, s);
        Icons::paint(painter, QStringLiteral("checkmark"), QRectF(-kCheckSize / 2, -kCheckSize / 2, kCheckSize, kCheckSize),
                     QColor(Qt::white));
        painter.restore();
    }
}

}  // namespace velumbra
