/*
 * Maps between pointer positions and values and paints the slider from its stored state. A press
 * or drag goes through dragTo, which turns x into a value with valueAt, stores it and emits
 * valueChanged; the owner's setters store and repaint without a signal. Positions refer to the
 * thumb's centre, which travels from half a thumb inside the left edge to half a thumb inside the
 * right one.
 */
#include "ui/continuous_slider.h"

#include "ui/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

constexpr double kTrackHeight = 4.0;
constexpr double kInset = ContinuousSlider::kThumbDiameter / 2.0;

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& color) {
    // The width is negative when paintEvent draws a value far enough below the range.
    if (rect.width() <= 0)
        return;
    QPainterPath path;
    // Half the shorter side, so a fill narrower than the track height still gets round ends that
    // fit.
    const double radius = std::min(rect.width(), rect.height()) / 2.0;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

}  // namespace

ContinuousSlider::ContinuousSlider(double value, double lower, double upper, std::optional<double> step,
                                   const QColor& tint, std::optional<double> defaultMark, QWidget* parent)
    : QWidget(parent), value_(value), lower_(lower), upper_(upper), step_(step), tint_(tint),
      defaultMark_(defaultMark) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(kHeight));
}

void ContinuousSlider::setValue(double value) {
    value_ = value;
    update();
}

void ContinuousSlider::setRange(double lower, double upper) {
    lower_ = lower;
    upper_ = upper;
    update();
}

void ContinuousSlider::setTint(const QColor& tint) {
    tint_ = tint;
    update();
}

void ContinuousSlider::setDefaultMark(std::optional<double> mark) {
    defaultMark_ = mark;
    update();
}

double ContinuousSlider::fraction() const {
    const double span = upper_ - lower_;
    // An empty or reversed range gives 0, which avoids a division by zero.
    return span > 0 ? (value_ - lower_) / span : 0.0;
}

double ContinuousSlider::valueAt(double x, double width, double lower, double upper, std::optional<double> step) {
    const double track = width - kThumbDiameter;
    double t = (x - kInset) / track;
    // 0 / 0 arises when the slider is exactly as wide as the thumb and is pressed at its centre.
    // It counts as the upper end; std::clamp would let the NaN through.
    if (std::isnan(t))
        t = 1.0;
    t = std::clamp(t, 0.0, 1.0);
    double v = lower + (upper - lower) * t;
    // Multiples count from 0, not from lower, so snapping can leave the range: -10 with step 4 is
    // -2.5 steps, rounds to -3 and gives -12, which the final clamp brings back to a lower bound
    // of -10.
    if (step && *step > 0)
        v = std::round(v / *step) * *step;
    return std::max(lower, std::min(v, upper));
}

QSize ContinuousSlider::sizeHint() const { return QSize(160, int(kHeight)); }
QSize ContinuousSlider::minimumSizeHint() const { return QSize(int(kThumbDiameter), int(kHeight)); }

void ContinuousSlider::dragTo(double x) {
    // Stored before the signal goes out, so a listener finds the new value in value(). It may call
    // setValue in reply without causing a loop, since that emits nothing.
    value_ = valueAt(x, width(), lower_, upper_, step_);
    update();
    Q_EMIT valueChanged(value_);
}

void ContinuousSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragTo(event->position().x());
}

void ContinuousSlider::mouseMoveEvent(QMouseEvent* event) {
    // For a move event button() is empty; the buttons held down are in buttons().
    if (event->buttons() & Qt::LeftButton)
        dragTo(event->position().x());
}

void ContinuousSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const double track = trackWidth();
    const double f = fraction();
    const double midY = h / 2.0;

    fillCapsule(painter, QRectF(kInset, midY - kTrackHeight / 2, w - 2 * kInset, kTrackHeight),
                themeColor(ColorToken::textPrimary, 0.1));
    // The fill ends under the thumb's right edge: at width 116 and fraction 0.5 it runs from 8 to
    // 66 and the thumb covers 50 to 66. The thumb is painted last and hides that end.
    fillCapsule(painter, QRectF(kInset, midY - kTrackHeight / 2, f * track + kInset, kTrackHeight), tint_);

    const double span = upper_ - lower_;
    if (defaultMark_ && span > 0) {
        const double x = (*defaultMark_ - lower_) / span * track + kInset;
        painter.fillRect(QRectF(x - 1.0, midY - 5.0, 2.0, 10.0), themeColor(ColorToken::textPrimary, 0.35));
    }

    const QRectF thumb(f * track, midY - kThumbDiameter / 2, kThumbDiameter, kThumbDiameter);
    painter.setPen(Qt::NoPen);
    // Soft shadow: black at 18 %, radius 1.5, half a pixel down.
    for (int i = 3; i >= 1; --i) {
        // The ellipses grow by 1.5, 1.0 and 0.5 pixels at alpha 15, so the shadow is darkest where
        // all three overlap.
        const double grow = 1.5 * i / 3.0;
        painter.setBrush(QColor(0, 0, 0, int(0.18 * 255 / 3)));
        painter.drawEllipse(thumb.translated(0, 0.5).adjusted(-grow, -grow, grow, grow));
    }
    painter.setBrush(Qt::white);
    painter.drawEllipse(thumb);
}

}  // namespace velumbra
