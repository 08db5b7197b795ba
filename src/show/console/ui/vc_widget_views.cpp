/*
 * Paints the console's three live controls, a push button, a fader and an XY pad, and turns mouse
 * input into callbacks. The fader and the pad work alike: press and move go through dragTo, which
 * marks the drag, stores a value from 0 to 1, asks for a repaint and calls onChange_ at once.
 * Values coming from outside enter through setInitialValue, which is ignored during a drag and
 * does not call back, so the two directions cannot chase each other. The button leaves click
 * handling to QAbstractButton and adds only the press animation.
 */
#include "show/console/ui/vc_widget_views.h"

#include "ui/motion.h"
#include "ui/theme.h"
#include "model/colors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

constexpr double kCornerRadius = 8;

QPainterPath roundedTile(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, kCornerRadius, kCornerRadius);
    return path;
}

// NaN needs its own test because std::clamp would return it unchanged, its comparisons with NaN
// being false.
double clamp01(double value) {
    if (std::isnan(value))
        return 0;
    return std::clamp(value, 0.0, 1.0);
}

// Word-wrapped lines of `text` at `width`, at most `maxLines`, the last one elided when cut.
QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines) {
    QStringList lines;
    // With no text or no room there are no lines, and the caller then reserves no height for them.
    if (text.isEmpty() || width <= 0)
        return lines;
    QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    // Breaks between words where possible, and inside a word only when it is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before the line's length is read and before the next line is
        // created, since it decides how much text the line takes.
        line.setLineWidth(width);
        // With maxLines at 2, the first pass appends a normal line; the second finds one line in
        // the list, takes all the remaining text and stops.
        if (lines.size() == maxLines - 1) {
            // The last line takes the rest, elided.
            const QString rest = text.mid(line.textStart()).simplified();
            // Text that fits comes back without an ellipsis. simplified() has already turned line
            // breaks in the rest into single spaces, so it stays on one line.
            lines << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

}  // namespace

QColor vcButtonTextColor(const QColor& tint) {
    return textColorOn(tint);
}

// Gives a whole percentage without a sign: 0.456 becomes 46, 1.7 is limited to 100 and NaN shows
// 0.
QString vcSliderLevelText(double value) {
    return QString::number(static_cast<long long>(std::lround(clamp01(value) * 100.0)));
}

// MARK: - Button

VCButtonWidgetView::VCButtonWidgetView(QString label, QString actionLabel, QColor tint, std::function<void()> onFire,
                                       QWidget* parent)
    : QAbstractButton(parent), label_(std::move(label)), actionLabel_(std::move(actionLabel)), tint_(tint) {
    // Without focus, a click takes no keyboard focus from another control, and keys cannot press
    // the button.
    setFocusPolicy(Qt::NoFocus);
    // clicked comes on release inside the button, so onFire does not run on the press itself. The
    // test is needed because calling an empty std::function throws.
    connect(this, &QAbstractButton::clicked, this, [fire = std::move(onFire)] {
        if (fire)
            fire();
    });
}

// The toolkit's pressed state changes on press, on moves in and out and on release (also a
// release outside, which sends no signal); the feedback follows it.
void VCButtonWidgetView::syncPress() {
    // shownDown_ is the state last animated. Moves arrive in numbers during a press, and without
    // this test each would start another animation.
    if (isDown() == shownDown_)
        return;
    shownDown_ = isDown();
    animatePress(shownDown_);
}

void VCButtonWidgetView::mousePressEvent(QMouseEvent* event) {
    // The base class runs first in all three handlers, because it updates isDown(), which
    // syncPress then reads.
    QAbstractButton::mousePressEvent(event);
    syncPress();
}

void VCButtonWidgetView::mouseMoveEvent(QMouseEvent* event) {
    QAbstractButton::mouseMoveEvent(event);
    syncPress();
}

void VCButtonWidgetView::mouseReleaseEvent(QMouseEvent* event) {
    // A click runs onFire inside this call, so the callback must not destroy the view directly:
    // syncPress still uses it afterwards.
    QAbstractButton::mouseReleaseEvent(event);
    syncPress();
}

void VCButtonWidgetView::setTexts(QString label, QString actionLabel) {
    if (label == label_ && actionLabel == actionLabel_)
        return;
    label_ = std::move(label);
    actionLabel_ = std::move(actionLabel);
    update();
}

void VCButtonWidgetView::setTint(QColor tint) {
    if (tint == tint_)
        return;
    tint_ = tint;
    update();
}

// The 8 is the 4-pixel margin on both sides and has to match the inner rectangle in paintEvent, or
// lines would be wrapped for a width they don't get. actionLine uses the same margin.
QStringList VCButtonWidgetView::labelLines() const {
    return wrappedLines(label_, themeFont(FontToken::headline), width() - 8.0, 2);
}

QString VCButtonWidgetView::actionLine() const {
    return QFontMetricsF(themeFont(FontToken::caption)).elidedText(actionLabel_, Qt::ElideRight, width() - 8.0);
}

// Moves scale and brightness together over 100 ms, or sets them at once when animations are off.
void VCButtonWidgetView::animatePress(bool down) {
    const double scaleTarget = down ? 0.96 : 1.0;
    const double brightnessTarget = down ? 0.08 : 0.0;
    if (!Motion::animationsEnabled()) {
        pressScale_ = scaleTarget;
        pressBrightness_ = brightnessTarget;
        update();
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(100);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // Starts from the current values, not from the resting ones, so a release partway through a
    // press does not jump. From 0.98 back to 1.0, the halfway point is 0.99.
    const double fromScale = pressScale_;
    const double fromBrightness = pressBrightness_;
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // The start and target values are captured by copy because this function has returned by the
    // time the animation ticks. Passing this as the context ends the connection with the view.
    connect(animation, &QVariantAnimation::valueChanged, this, [=, this](const QVariant& t) {
        const double f = t.toDouble();
        pressScale_ = fromScale + (scaleTarget - fromScale) * f;
        pressBrightness_ = fromBrightness + (brightnessTarget - fromBrightness) * f;
        update();
    });
    // Every press and release makes a new animation; deleting it when it stops keeps them from
    // piling up as children of the view.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void VCButtonWidgetView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    // Scales about the centre: move the centre to the origin, scale, move back. At 0.96 a tile 100
    // wide shrinks to 96 and leaves 2 on either side.
    painter.translate(bounds.center());
    painter.scale(pressScale_, pressScale_);
    painter.translate(-bounds.center());

    QColor fill = tint_;
    if (pressBrightness_ > 0) {
        // Adds the same amount to each colour channel and caps it at 1, since 0.95 plus 0.08 would
        // leave the valid range. Alpha is kept.
        fill = QColor::fromRgbF(std::min(1.0f, float(fill.redF() + pressBrightness_)),
                                std::min(1.0f, float(fill.greenF() + pressBrightness_)),
                                std::min(1.0f, float(fill.blueF() + pressBrightness_)), fill.alphaF());
    }
    painter.fillPath(roundedTile(bounds), fill);

    // Based on the plain tint, not the brightened fill, so the text colour cannot flip during a
    // press.
    const QColor text = vcButtonTextColor(tint_);
    const QFont& headline = themeFont(FontToken::headline);
    const QFont& caption = themeFont(FontToken::caption);
    const QStringList lines = labelLines();
    const QString action = actionLine();
    const QFontMetricsF head(headline);
    const QFontMetricsF cap(caption);
    // The height of the whole text block, used to centre it. Two lines of 20 and an action line of
    // 14 give 40 + 2 + 14 = 56, so the text starts 28 above the centre. Without an action line its
    // gap goes too.
    const double total = lines.size() * head.height() + (action.isEmpty() ? 0 : 2 + cap.height());
    double y = bounds.center().y() - total / 2;
    const QRectF inner = bounds.adjusted(4, 4, -4, -4);
    painter.save();
    // A block taller than the tile is cut at the margin instead of running over the rounded edge.
    painter.setClipRect(inner);
    painter.setPen(text);
    painter.setFont(headline);
    for (const QString& line : lines) {
        painter.drawText(QRectF(inner.left(), y, inner.width(), head.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                         line);
        y += head.height();
    }
    if (!action.isEmpty()) {
        QColor faded = text;
        faded.setAlphaF(0.75f);
        painter.setPen(faded);
        painter.setFont(caption);
        painter.drawText(QRectF(inner.left(), y + 2, inner.width(), cap.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                         action);
    }
    painter.restore();
}

// MARK: - Fader

VCSliderWidgetView::VCSliderWidgetView(QString label, QString targetLabel, QColor tint, double initialValue,
                                       std::function<void(double)> onChange, QWidget* parent)
    : QWidget(parent),
      label_(std::move(label)),
      targetLabel_(std::move(targetLabel)),
      tint_(tint),
      onChange_(std::move(onChange)),
      value_(clamp01(initialValue)) {}

void VCSliderWidgetView::setTexts(QString label, QString targetLabel) {
    if (label == label_ && targetLabel == targetLabel_)
        return;
    label_ = std::move(label);
    targetLabel_ = std::move(targetLabel);
    update();
}

void VCSliderWidgetView::setTint(QColor tint) {
    if (tint == tint_)
        return;
    tint_ = tint;
    update();
}

// Dropped while the user drags, so an outside update cannot pull the fader from under the pointer.
// The clamped value is what gets compared, so 1.5 on a full fader causes no repaint.
void VCSliderWidgetView::setInitialValue(double value) {
    if (isDragging_ || clamp01(value) == value_)
        return;
    value_ = clamp01(value);
    update();
}

// The top edge is 1 and the bottom 0: in a fader 200 high, y = 50 gives 0.75, and y = 230, below
// the widget, gives 0. Treating the height as at least 1 avoids dividing by zero. The drag flag
// and value are set before the callback, so a setInitialValue call made from inside it is ignored.
void VCSliderWidgetView::dragTo(double y) {
    isDragging_ = true;
    const double level = std::clamp(1.0 - y / std::max(1.0, double(height())), 0.0, 1.0);
    value_ = level;
    update();
    if (onChange_)
        onChange_(level);
}

// A press alone already moves the fader to the pointer. Other buttons go to the base class, which
// ignores the event and so lets the parent have it.
void VCSliderWidgetView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    dragTo(event->position().y());
}

void VCSliderWidgetView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        dragTo(event->position().y());
}

// Only reopens the fader to outside values. The level stays where the last dragTo put it, and no
// further callback is sent.
void VCSliderWidgetView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        isDragging_ = false;
}

void VCSliderWidgetView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const QPainterPath tile = roundedTile(bounds);
    painter.fillPath(tile, themeColor(ColorToken::surface));
    // The fill grows from the bottom edge: a level of 0.25 in a fader 200 high fills the lowest
    // 50.
    const double fillHeight = std::max(0.0, bounds.height() * value_);
    QColor fill = tint_;
    // Multiplies the tint's own alpha, so a tint that is already translucent stays proportionally
    // so.
    fill.setAlphaF(fill.alphaF() * 0.85f);
    painter.fillPath(roundedTile(QRectF(bounds.left(), bounds.bottom() - fillHeight, bounds.width(), fillHeight)),
                     fill);

    const QFont& strong = themeFont(FontToken::captionStrong);
    const QFont& caption = themeFont(FontToken::caption);
    painter.setFont(strong);
    painter.setPen(themeColor(ColorToken::textPrimary));
    // Both texts are drawn after the fill, which would otherwise cover them at high levels.
    painter.drawText(bounds.adjusted(0, 4, 0, 0), Qt::AlignHCenter | Qt::AlignTop, levelText());
    painter.setFont(caption);
    painter.setPen(themeColor(ColorToken::textSecondary));
    const QString target = QFontMetricsF(caption).elidedText(targetLabel_, Qt::ElideRight, bounds.width());
    painter.drawText(bounds.adjusted(0, 0, 0, -4), Qt::AlignHCenter | Qt::AlignBottom, target);

    // The outline comes last so that the fill cannot hide it.
    painter.setPen(QPen(themeColor(ColorToken::borderSubtle), 1));
    painter.drawPath(roundedTile(bounds.adjusted(0.5, 0.5, -0.5, -0.5)));
}

// MARK: - XY pad

VCXYPadWidgetView::VCXYPadWidgetView(QString label, QString groupLabel, QColor tint,
                                     std::optional<QPointF> initialValue, std::function<void(double, double)> onChange,
                                     QWidget* parent)
    : QWidget(parent),
      label_(std::move(label)),
      groupLabel_(std::move(groupLabel)),
      tint_(tint),
      onChange_(std::move(onChange)) {
    // Taken as given, without the clamping dragTo does, so callers supply coordinates from 0 to 1.
    // With no value, pos_ keeps its default.
    if (initialValue)
        pos_ = *initialValue;
}

void VCXYPadWidgetView::setTexts(QString label, QString groupLabel) {
    if (label == label_ && groupLabel == groupLabel_)
        return;
    label_ = std::move(label);
    groupLabel_ = std::move(groupLabel);
    update();
}

void VCXYPadWidgetView::setTint(QColor tint) {
    if (tint == tint_)
        return;
    tint_ = tint;
    update();
}

// An absent value means "no change": the dot stays where it is and is not moved to a default.
void VCXYPadWidgetView::setInitialValue(std::optional<QPointF> value) {
    if (isDragging_ || !value || *value == pos_)
        return;
    pos_ = *value;
    update();
}

// Turns widget coordinates into a position with x growing to the right and y growing upwards, the
// reverse of Qt's y. In a pad of 200 by 100, the point (50, 25) gives (0.25, 0.75). Points outside
// the pad stick to the nearest edge, so a drag may leave the widget.
void VCXYPadWidgetView::dragTo(QPointF local) {
    isDragging_ = true;
    const double w = width();
    const double h = height();
    // A side shorter than one pixel is not divided by, which avoids a division by zero; the raw
    // coordinate is then just clamped.
    const double nx = w >= 1 ? local.x() / w : local.x();
    const double ny = h >= 1 ? local.y() / h : local.y();
    const double x = std::clamp(nx, 0.0, 1.0);
    const double y = 1.0 - std::clamp(ny, 0.0, 1.0);
    pos_ = QPointF(x, y);
    update();
    if (onChange_)
        onChange_(x, y);
}

void VCXYPadWidgetView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    dragTo(event->position());
}

void VCXYPadWidgetView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        dragTo(event->position());
}

void VCXYPadWidgetView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        isDragging_ = false;
}

void VCXYPadWidgetView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const QPainterPath tile = roundedTile(bounds);
    painter.fillPath(tile, themeColor(ColorToken::surface));
    // The inverse of dragTo, including the flipped y: (0.25, 0.75) in 200 by 100 lands on (50, 25)
    // again. Change the two together, or the dot will not sit under the pointer.
    const double px = pos_.x() * bounds.width();
    const double py = (1.0 - pos_.y()) * bounds.height();
    QColor cross = tint_;
    cross.setAlphaF(cross.alphaF() * 0.4f);
    painter.setPen(QPen(cross, 1));
    painter.drawLine(QPointF(px, 0), QPointF(px, bounds.height()));
    painter.drawLine(QPointF(0, py), QPointF(bounds.width(), py));
    // The pen is turned off so that the dot is a plain disc without the faint outline left from
    // the cross lines.
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint_);
    painter.drawEllipse(QPointF(px, py), 9, 9);

    const QFont& caption = themeFont(FontToken::caption);
    painter.setFont(caption);
    painter.setPen(themeColor(ColorToken::textSecondary));
    const QRectF textRect = bounds.adjusted(4, 4, -4, -4);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop,
                     QFontMetricsF(caption).elidedText(groupLabel_, Qt::ElideRight, textRect.width()));

    // The dot's brush must be cleared first, because drawPath also fills and would cover the whole
    // pad with the tint.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(themeColor(ColorToken::borderSubtle), 1));
    painter.drawPath(roundedTile(bounds.adjusted(0.5, 0.5, -0.5, -0.5)));
}

}  // namespace velumbra
