/*
 * Paints the small laser buttons and turns the head control modes and colour presets into text,
 * lists and swatch colours. The three button types share one base, which keeps the hover flag and
 * turns a click into the callback given at construction. Their setters store what the owner passes
 * and call update(), so painting happens later from the stored members. A click changes no
 * selected or active flag here, so the owner has to send the new state back through a setter.
 */
#include "lasers/ui/laser_components.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace velumbra {

std::string_view rawValue(LaserHeadControlMode mode) {
    return mode == LaserHeadControlMode::allHeads ? "all" : "individual";
}

// Compares the text with rawValue() of each listed mode, so both directions share one spelling.
// The match is exact: "All" or an empty text gives nullopt.
std::optional<LaserHeadControlMode> laserHeadControlModeFromRawValue(std::string_view text) {
    for (const auto mode : allLaserHeadControlModes())
        if (rawValue(mode) == text)
            return mode;
    return std::nullopt;
}

const std::vector<LaserHeadControlMode>& allLaserHeadControlModes() {
    // Built on first use and kept until the program ends, so the returned reference stays valid.
    // LaserControlPanel creates its mode buttons in this order and then takes index 0 as all heads
    // and index 1 as individual.
    static const std::vector<LaserHeadControlMode> modes{LaserHeadControlMode::allHeads,
                                                         LaserHeadControlMode::individual};
    return modes;
}

const std::vector<LaserColorPreset>& allLaserColorPresets() {
    static const std::vector<LaserColorPreset> presets{
        LaserColorPreset::red,    LaserColorPreset::green, LaserColorPreset::blue,   LaserColorPreset::cyan,
        LaserColorPreset::magenta, LaserColorPreset::yellow, LaserColorPreset::white, LaserColorPreset::orange,
        LaserColorPreset::purple, LaserColorPreset::pink};
    return presets;
}

QColor laserPresetSwatchColor(LaserColorPreset preset, bool hasBlue) {
    const RGBColor c = rgb(preset);
    // Scales components from 0...255 down to the 0...1 that fromRgbF takes. Without blue, a colour
    // of 255, 0, 255 comes out as plain red.
    return QColor::fromRgbF(c.r / 255.0, c.g / 255.0, hasBlue ? c.b / 255.0 : 0.0, 1.0);
}

QString laserPresetHelpText(LaserColorPreset preset) {
    QString text = QString::fromUtf8(id(preset).data(), qsizetype(id(preset).size()));
    // Writing to the first character of an empty string would be out of range.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

LaserHoverButton::LaserHoverButton(std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Calling an empty std::function throws, so a button without an action gets no connection. The
    // lambda owns the action, which therefore lives as long as the connection.
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void LaserHoverButton::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void LaserHoverButton::leaveEvent(QEvent* event) {
    isHovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

LaserColorButton::LaserColorButton(LaserColorPreset preset, bool isSelected, bool hasBlue,
                                   std::function<void()> action, QWidget* parent)
    : LaserHoverButton(std::move(action), parent), preset_(preset), isSelected_(isSelected), hasBlue_(hasBlue) {
    setToolTip(laserPresetHelpText(preset));
    setAccessibleName(laserPresetHelpText(preset));
}

void LaserColorButton::setSelected(bool selected) {
    if (selected == isSelected_)
        return;
    isSelected_ = selected;
    update();
}

void LaserColorButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = displayColor();
    const double scale = isHovered() ? 1.1 : 1.0;
    // Hovering grows the diameter from 32 to 35.2 around the same centre; the 8 extra pixels in
    // sizeHint() leave room for that growth.
    const double d = kDiameter * scale;
    const QRectF circle(width() / 2.0 - d / 2, height() / 2.0 - d / 2, d, d);
    if (isHovered()) {
        QColor glow = color;
        glow.setAlphaF(0.25);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(circle.adjusted(-3, -3, 3, 3));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(circle);
    if (isSelected_) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, 2));
        // The pen is 2 wide and centred on its path, so insetting the ring by 1 keeps it inside
        // the circle's edge.
        painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
}

HeadIndicatorButton::HeadIndicatorButton(int headIndex, LaserState state, bool isSelected, bool isInteractive,
                                         std::function<void()> action, QWidget* parent)
    : LaserHoverButton(std::move(action), parent), headIndex_(headIndex), state_(state), isSelected_(isSelected) {
    // A disabled button emits no clicked signal, so the action can't run while the dot isn't
    // interactive.
    setEnabled(isInteractive);
    setAccessibleName(QStringLiteral("Head %1").arg(headIndex + 1));
}

void HeadIndicatorButton::setState(const LaserState& state) {
    state_ = state;
    update();
}

void HeadIndicatorButton::setSelected(bool selected) {
    if (selected == isSelected_)
        return;
    isSelected_ = selected;
    update();
}

void HeadIndicatorButton::setInteractive(bool interactive) {
    setEnabled(interactive);
    update();
}

QColor HeadIndicatorButton::dotColor() const {
    if (!state_.isActive)
        return themeColor(ColorToken::textTertiary);
    return QColor::fromRgbF(state_.colorR / 255.0, state_.colorG / 255.0, state_.colorB / 255.0, 1.0);
}

void HeadIndicatorButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 6, 6);
    // Selection wins over hover, and a disabled dot gets no hover fill.
    if (isSelected_)
        painter.fillPath(shape, themeColor(ColorToken::accent, 0.3));
    else if (isHovered() && isEnabled())
        painter.fillPath(shape, themeColor(ColorToken::surfaceTertiary));
    if (isSelected_)
        painter.strokePath(shape, QPen(themeColor(ColorToken::accent), 1));

    QFont font = themeFont(FontToken::mono);
    painter.setFont(font);
    painter.setPen(isSelected_ ? QColor(Qt::white) : themeColor(ColorToken::textSecondary));
    const QFontMetricsF metrics(font);
    const double textHeight = metrics.height();
    // Centres the number, a gap of 4 and the 24 pixel dot as one block. With height 56 and text
    // height 16, top is (56 - 44) / 2 = 6 and the dot starts at 26.
    const double top = (height() - (textHeight + 4 + 24)) / 2.0;
    painter.drawText(QRectF(0, top, width(), textHeight), Qt::AlignCenter, QString::number(headIndex_ + 1));
    const QRectF dot(width() / 2.0 - 12, top + textHeight + 4, 24, 24);
    const QColor fill = dotColor();
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(dot);
    // The translucent glow is painted over the dot in the same colour, so it shows as a halo 3
    // pixels wide around it.
    if (state_.isActive) {
        QColor glow = fill;
        glow.setAlphaF(0.35);
        painter.setBrush(glow);
        painter.drawEllipse(dot.adjusted(-3, -3, 3, 3));
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(isSelected_ ? QPen(Qt::white, 2) : QPen(themeColor(ColorToken::border), 1));
    painter.drawEllipse(dot.adjusted(1, 1, -1, -1));
}

EffectQuickButton::EffectQuickButton(QString name, QString iconName, QColor color, bool isActive,
                                     std::function<void()> action, QWidget* parent)
    : LaserHoverButton(std::move(action), parent), name_(std::move(name)), iconName_(std::move(iconName)),
      color_(color), isActive_(isActive) {
    setAccessibleName(name_);
}

void EffectQuickButton::setActive(bool active) {
    if (active == isActive_)
        return;
    isActive_ = active;
    update();
}

void EffectQuickButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 6, 6);
    painter.fillPath(shape, isActive_ ? color_
                                      : themeColor(isHovered() ? ColorToken::surfaceTertiary : ColorToken::surfaceSecondary));
    painter.strokePath(shape, QPen(isActive_ ? color_ : themeColor(ColorToken::border), 1));
    // The active button is filled with its own colour, so the icon turns white to stay visible
    // against it.
    const QColor ink = isActive_ ? QColor(Qt::white) : color_;
    const QFont& font = themeFont(FontToken::caption);
    const double textHeight = QFontMetricsF(font).height();
    const double top = (height() - (16 + 4 + textHeight)) / 2.0;
    Icons::paint(painter, iconName_, QRectF(width() / 2.0 - 8, top, 16, 16), ink);
    painter.setFont(font);
    painter.setPen(isActive_ ? QColor(Qt::white) : themeColor(ColorToken::textSecondary));
    // Long names end in an ellipsis, which leaves 4 pixels of the width free.
    const QString text = QFontMetricsF(font).elidedText(name_, Qt::ElideRight, width() - 4);
    painter.drawText(QRectF(0, top + 20, width(), textHeight), Qt::AlignCenter, text);
}

}  // namespace velumbra
