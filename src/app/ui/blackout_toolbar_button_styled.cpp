/*
 * Paints a rounded gradient button with a glow, a bulb and a label, and runs the owner's callback
 * on a click. After construction a new state comes in through setBlackout, which swaps the label
 * at once, starts or stops the bulb's pulse and lets the colours glide over. Press and hover
 * animate numbers of their own, scale and glow, through the Qt properties of those names. The
 * property setters store a value and ask for a repaint; paintEvent then builds the whole picture
 * from the fields.
 */
#include "app/ui/blackout_toolbar_button_styled.h"

#include "ui/icons.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

// Room around the face for the widest glow (radius 12, 2 down) and the press scale.
constexpr double kGlowRoom = 12.0;

// Shared by sizeHint and paintEvent: measuring with a font other than the painted one would
// misplace the label or cut it off.
QFont blackoutButtonFont() {
    QFont font = themeFont(FontToken::body);
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Mixes each channel linearly: t 0 gives `from`, 1 gives `to`. A red of 239 (0xEF) on its way to
// 245 (0xF5) is 242 at 0.5. Alpha is not mixed; the result is opaque.
QColor blackoutButtonMix(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

QString blackoutButtonSymbol(bool blackout) {
    return blackout ? QStringLiteral("lightbulb.fill") : QStringLiteral("lightbulb.slash.fill");
}

}  // namespace

BlackoutToolbarButtonStyled::BlackoutToolbarButtonStyled(bool isBlackout, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), isBlackout_(isBlackout), action_(std::move(action)) {
    setObjectName(QStringLiteral("blackoutButton"));
    // A click leaves the keyboard focus where it was, and Tab skips the button.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setText(isBlackout_ ? QStringLiteral("Restore") : QStringLiteral("Blackout"));
    setAccessibleName(text());
    // Set directly instead of animated, so a button created during a blackout starts out amber.
    stateBlend_ = isBlackout_ ? 1.0 : 0.0;
    // Calling an empty std::function throws, so without an action the click is ignored.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_)
            action_();
    });
    pulse_ = new QVariantAnimation(this);
    Motion::configure(*pulse_, MotionPreset::pulse);
    pulse_->setStartValue(1.0);
    pulse_->setEndValue(0.35);
    connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        bulbOpacity_ = value.toDouble();
        update();
    });
    // Uses both pulse_ and isBlackout_, so it can run only once the animation exists.
    updatePulse();
}

// Pressing moves the gradient one step darker: the pressed pair ends in the colour the resting
// pair starts with, 0xDC2626 for red and 0xF59E0B for amber.
std::pair<QColor, QColor> BlackoutToolbarButtonStyled::gradientColors(bool isBlackout, bool isPressed) {
    if (isBlackout)
        return isPressed ? std::pair{QColor(0xD9, 0x77, 0x06), QColor(0xF5, 0x9E, 0x0B)}
                         : std::pair{QColor(0xF5, 0x9E, 0x0B), QColor(0xFB, 0xBF, 0x24)};
    return isPressed ? std::pair{QColor(0xB9, 0x1C, 0x1C), QColor(0xDC, 0x26, 0x26)}
                     : std::pair{QColor(0xDC, 0x26, 0x26), QColor(0xEF, 0x44, 0x44)};
}

QColor BlackoutToolbarButtonStyled::stateColor(bool isBlackout) {
    return isBlackout ? QColor(0xF5, 0x9E, 0x0B) : QColor(0xEF, 0x44, 0x44);
}

bool BlackoutToolbarButtonStyled::isPulsing() const {
    return pulse_->state() == QAbstractAnimation::Running;
}

// Repeating the current state returns early, so an owner may pass it on every refresh without
// restarting the transition.
void BlackoutToolbarButtonStyled::setBlackout(bool blackout) {
    if (blackout == isBlackout_)
        return;
    isBlackout_ = blackout;
    setText(isBlackout_ ? QStringLiteral("Restore") : QStringLiteral("Blackout"));
    setAccessibleName(text());
    updatePulse();
    // The string names the Q_PROPERTY to drive, so it must be renamed together with the header's
    // declaration.
    Motion::animate(this, "stateBlend", isBlackout_ ? 1.0 : 0.0, MotionPreset::smooth);
    updateGeometry();
    update();
}

void BlackoutToolbarButtonStyled::setStateBlend(double value) {
    stateBlend_ = value;
    update();
}

// Brings the pulse in line with isBlackout_, which must already hold the new state. With
// animations disabled the bulb stays solid during a blackout too.
void BlackoutToolbarButtonStyled::updatePulse() {
    if (isBlackout_ && Motion::animationsEnabled()) {
        if (pulse_->state() != QAbstractAnimation::Running)
            pulse_->start();
        return;
    }
    // Stopping leaves the bulb at whatever opacity the pulse had reached, hence the reset to full.
    // The repaint is left to the caller.
    pulse_->stop();
    bulbOpacity_ = 1.0;
}

// Only the picture shrinks; the widget's geometry and the area that takes clicks stay the same.
void BlackoutToolbarButtonStyled::setScale(double value) {
    scale_ = value;
    update();
}

void BlackoutToolbarButtonStyled::setGlow(double value) {
    glow_ = value;
    update();
}

void BlackoutToolbarButtonStyled::setPressed(bool pressed) {
    if (pressed == isPressed_)
        return;
    isPressed_ = pressed;
    Motion::animate(this, "scale", isPressed_ ? 0.95 : 1.0, MotionPreset::snappy);
    update();
}

// Measures both words and takes the wider, so the toolbar does not shift when the label changes.
// With a text 60.5 wide and 17 high, the face is 108.5 by 33 and the hint 133 by 57.
QSize BlackoutToolbarButtonStyled::sizeHint() const {
    const QFontMetricsF metrics(blackoutButtonFont());
    const double textWidth = std::max(metrics.horizontalAdvance(QStringLiteral("Blackout")),
                                      metrics.horizontalAdvance(QStringLiteral("Restore")));
    const double face = 12 + 16 + 8 + textWidth + 12;
    const double height = 8 + std::max(16.0, metrics.height()) + 8;
    return QSize(int(std::ceil(face + 2 * kGlowRoom)), int(std::ceil(height + 2 * kGlowRoom)));
}

QRectF BlackoutToolbarButtonStyled::faceRect() const {
    return QRectF(rect()).adjusted(kGlowRoom, kGlowRoom, -kGlowRoom, -kGlowRoom);
}

void BlackoutToolbarButtonStyled::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = faceRect();
    const QPointF centre = face.center();
    // Scales about the face's centre; without the two translations the button would shrink towards
    // its top-left corner.
    painter.translate(centre);
    painter.scale(scale_, scale_);
    painter.translate(-centre);

    // Glow: rings fading outwards, in the state colour, 2 down.
    const QColor state = blackoutButtonMix(stateColor(false), stateColor(true), stateBlend_);
    // glow_ slides both numbers between rest and hover: at 0.5 the opacity is 0.4 and the radius
    // 9.
    const auto [restOpacity, restRadius] = glowFor(false);
    const auto [hoverOpacity, hoverRadius] = glowFor(true);
    const double opacity = restOpacity + (hoverOpacity - restOpacity) * glow_;
    const double radius = restRadius + (hoverRadius - restRadius) * glow_;
    painter.setPen(Qt::NoPen);
    const int rings = 6;
    // The rings are filled shapes laid over each other from the widest inwards, so the glow is
    // densest at the face. The factors (1 - i/7) add up to 3, which makes the six alphas sum to
    // `opacity`: at rest they run from about 0.014 outside to 0.086 inside, 0.3 together.
    for (int i = rings; i >= 1; --i) {
        const double spread = radius * i / rings;
        QColor ring = state;
        ring.setAlphaF(opacity * (1.0 - double(i) / (rings + 1)) / rings * 2);
        painter.setBrush(ring);
        painter.drawRoundedRect(face.translated(0, 2).adjusted(-spread, -spread, spread, spread), 8 + spread, 8 + spread);
    }

    // A press swaps the colours at once, whereas a state change passes through stateBlend_; mixing
    // the two pressed pairs lets both happen together.
    const auto [offFirst, offSecond] = gradientColors(false, isPressed_);
    const auto [onFirst, onSecond] = gradientColors(true, isPressed_);
    const QColor first = blackoutButtonMix(offFirst, onFirst, stateBlend_);
    const QColor second = blackoutButtonMix(offSecond, onSecond, stateBlend_);
    QLinearGradient gradient(face.topLeft(), face.bottomRight());
    gradient.setColorAt(0, first);
    gradient.setColorAt(1, second);
    QPainterPath shape;
    shape.addRoundedRect(face, 8, 8);
    painter.fillPath(shape, gradient);
    QColor outline = state;
    outline.setAlphaF(0.5);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);

    // Label, bulb and their colour follow isBlackout_ immediately, while the background is still
    // blending.
    const QColor foreground = isBlackout_ ? themeColor(ColorToken::textInverse) : QColor(Qt::white);
    const QFont font = blackoutButtonFont();
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(text());
    const double contentWidth = 16 + 8 + textWidth;
    // Centres bulb, gap and the current word as one group, since the face is sized for the wider
    // word. The label starts 24 after x: 16 for the bulb and 8 for the gap.
    double x = face.center().x() - contentWidth / 2;
    const QPixmap bulb = Icons::pixmap(blackoutButtonSymbol(isBlackout_), 16, foreground, devicePixelRatioF());
    painter.setOpacity(bulbOpacity_);
    painter.drawPixmap(QPointF(x, face.center().y() - 8), bulb);
    // Back to full opacity, or the label would pulse with the bulb.
    painter.setOpacity(1.0);
    painter.setFont(font);
    painter.setPen(foreground);
    painter.drawText(QRectF(x + 24, face.top(), textWidth + 1, face.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void BlackoutToolbarButtonStyled::mousePressEvent(QMouseEvent* event) {
    // Pressed from the first contact until release, wherever the pointer goes meanwhile.
    if (event->button() == Qt::LeftButton)
        setPressed(true);
    QAbstractButton::mousePressEvent(event);
}

// The pressed look ends before the base class runs, because the base emits clicked from here and
// the action may change the button's state.
void BlackoutToolbarButtonStyled::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        setPressed(false);
    QAbstractButton::mouseReleaseEvent(event);
}

void BlackoutToolbarButtonStyled::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    Motion::animate(this, "glow", 1.0, MotionPreset::snappy);
    QAbstractButton::enterEvent(event);
}

void BlackoutToolbarButtonStyled::leaveEvent(QEvent* event) {
    isHovered_ = false;
    Motion::animate(this, "glow", 0.0, MotionPreset::snappy);
    QAbstractButton::leaveEvent(event);
}

// Colours are looked up at each paint, so a repaint is enough to pick up a new palette.
void BlackoutToolbarButtonStyled::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        update();
}

}  // namespace velumbra
