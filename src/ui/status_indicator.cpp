/*
 * Paints status dots and the pill that combines a dot, a ring and a label. Both widgets draw their
 * dot through paintDot, so the colours and glow stay the same. In the pill, a status change or the
 * first show starts an animation of pulsePhase, each step repaints, and paintEvent turns the phase
 * into the ring's size and opacity.
 */
#include "ui/status_indicator.h"

#include "ui/motion.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace velumbra {

namespace {

constexpr double kIndicatorDot = 8.0;
constexpr double kIndicatorDotGlow = 4.0;
// The square set aside for dot and ring: the 8-pixel dot with 4 pixels of glow on either side
// fills it exactly, and the ring at rest fits inside.
constexpr double kDotStack = 16.0;
constexpr double kRingDiameter = 14.0;
constexpr double kSpacing = 4.0;
constexpr double kPaddingX = 8.0;
constexpr double kPaddingY = 4.0;

}  // namespace

StatusDot::StatusDot(bool isActive, double size, QWidget* parent)
    : QWidget(parent), isActive_(isActive), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusDot::setActive(bool isActive) {
    if (isActive_ == isActive)
        return;
    isActive_ = isActive;
    update();
}

QSize StatusDot::sizeHint() const {
    // A dot of size 10 has a glow radius of 5 and so asks for 20 by 20 pixels.
    const int side = int(std::ceil(size_ + 2 * glowRadius()));
    return QSize(side, side);
}

void StatusDot::paintDot(QPainter& painter, QPointF center, double size, double glowRadius, bool isActive) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (isActive && glowRadius > 0) {
        // The glow: the green at half opacity under the dot, fading out over the blur radius.
        const double outer = size / 2.0 + glowRadius;
        QRadialGradient glow(center, outer);
        QColor strong = themeColor(ColorToken::success, 0.5);
        QColor clear = strong;
        // The same green with zero alpha, so that the fade changes strength and not hue.
        clear.setAlpha(0);
        glow.setColorAt(0.0, strong);
        // Holds full strength up to the dot's rim. For size 10 and glow 5 the outer radius is 10
        // and this stop lies at 0.5.
        glow.setColorAt(size / 2.0 / outer, strong);
        glow.setColorAt(1.0, clear);
        painter.setBrush(glow);
        painter.drawEllipse(center, outer, outer);
    }
    painter.setBrush(themeColor(isActive ? ColorToken::success : ColorToken::danger));
    painter.drawEllipse(center, size / 2.0, size / 2.0);
    painter.restore();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintDot(painter, QRectF(rect()).center(), size_, glowRadius(), isActive_);
}

StatusIndicatorStyled::StatusIndicatorStyled(bool isActive, const QString& label, bool showPulse, QWidget* parent)
    : QWidget(parent), isActive_(isActive), label_(label), showPulse_(showPulse) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusIndicatorStyled::setActive(bool isActive) {
    if (isActive_ == isActive)
        return;
    isActive_ = isActive;
    // The early return above matters here: setting the same status again must not restart a
    // running pulse.
    if (isActive_ && showPulse_)
        startPulse();
    else
        stopPulse();
    update();
}

void StatusIndicatorStyled::setLabel(const QString& label) {
    label_ = label;
    // The label's width enters sizeHint, so the layout has to be told to ask again.
    updateGeometry();
    update();
}

void StatusIndicatorStyled::setShowPulse(bool showPulse) {
    // Only a change of the status starts or stops the pulse.
    showPulse_ = showPulse;
    update();
}

void StatusIndicatorStyled::setPulsePhase(double phase) {
    pulsePhase_ = phase;
    update();
}

void StatusIndicatorStyled::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Later shows neither start nor restart the pulse; from here on setActive controls it.
    if (appeared_)
        return;
    appeared_ = true;
    if (isActive_ && showPulse_)
        startPulse();
}

void StatusIndicatorStyled::startPulse() {
    isPulsing_ = true;
    // The old animation must stop before the phase is reset, or its next step could overwrite the
    // 0 and the new pulse would not begin at rest.
    Motion::stop(this, "pulsePhase");
    pulsePhase_ = 0.0;
    Motion::animate(this, "pulsePhase", 1.0, MotionPreset::pulse);
}

void StatusIndicatorStyled::stopPulse() {
    isPulsing_ = false;
    Motion::stop(this, "pulsePhase");
    pulsePhase_ = 0.0;
}

QSize StatusIndicatorStyled::sizeHint() const {
    const QFontMetrics metrics(themeFont(FontToken::caption));
    // A 40-pixel label gives 8 + 16 + 4 + 40 + 8 = 76. The height is 24 until the font grows
    // taller than the 16-pixel dot square.
    const double width = kPaddingX + kDotStack + kSpacing + metrics.horizontalAdvance(label_) + kPaddingX;
    const double height = kPaddingY + std::max(kDotStack, double(metrics.height())) + kPaddingY;
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

void StatusIndicatorStyled::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so that the 1-pixel outline centred on this edge stays within the
    // widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2.0, bounds.height() / 2.0);
    painter.fillPath(capsule, themeColor(ColorToken::surfaceSecondary));
    painter.setPen(QPen(themeColor(ColorToken::border), 1.0));
    painter.drawPath(capsule);

    const QPointF dotCenter(kPaddingX + kDotStack / 2.0, height() / 2.0);
    if (isRingShown()) {
        // The ring can be shown without a running pulse, when showPulse is turned on while already
        // active; it then stays at rest.
        const double phase = isPulsing_ ? pulsePhase_ : 0.0;
        const double scale = 1.0 + 0.5 * phase;
        const double opacity = 0.6 * (1.0 - phase);
        painter.save();
        painter.setOpacity(opacity);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(themeColor(ColorToken::success, 0.4), 2.0 * scale));
        // The stroke is centred on the radius, so its width of 2 comes off the diameter: at rest
        // the radius is 6 and the outer edge 7. At phase 1 the radius is 9 and the stroke 3,
        // reaching 10.5 pixels from the centre and so into the padding.
        const double radius = (kRingDiameter - 2.0) / 2.0 * scale;
        painter.drawEllipse(dotCenter, radius, radius);
        painter.restore();
    }
    StatusDot::paintDot(painter, dotCenter, kIndicatorDot, kIndicatorDotGlow, isActive_);

    painter.setFont(themeFont(FontToken::caption));
    painter.setPen(themeColor(ColorToken::textSecondary));
    const QRectF textRect(kPaddingX + kDotStack + kSpacing, 0, width() - (kPaddingX + kDotStack + kSpacing), height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, label_);
}

}  // namespace velumbra
