/*
 * Draws a widget's picture faded and shifted according to one progress value. setVisibleState
 * animates that value through the progress property, and each step requests a redraw.
 */
#include "ui/staggered_appear_modifier.h"

#include "ui/motion.h"

#include <QPainter>

#include <algorithm>

namespace velumbra {

StaggeredAppearModifier::StaggeredAppearModifier(int index, bool isVisible, QObject* parent)
    : QGraphicsEffect(parent), index_(index), isVisible_(isVisible), progress_(isVisible ? 1.0 : 0.0) {}

void StaggeredAppearModifier::setVisibleState(bool isVisible) {
    if (isVisible_ == isVisible)
        return;
    isVisible_ = isVisible;
    // Hiding waits for the same delay as showing: index 4 starts after 0.12 s either way.
    Motion::animate(this, "progress", isVisible ? 1.0 : 0.0, MotionPreset::smooth, index_ * kDelayPerIndex);
}

void StaggeredAppearModifier::setProgress(double value) {
    progress_ = value;
    update();
}

double StaggeredAppearModifier::opacity() const { return std::clamp(progress_, 0.0, 1.0); }

// Unlike opacity, this is not clamped, so a progress above 1 lifts the widget past its place.
double StaggeredAppearModifier::offset() const { return (1.0 - progress_) * kOffset; }

QRectF StaggeredAppearModifier::boundingRectFor(const QRectF& rect) const {
    // Reserves 20 pixels above as well as below, which covers progress from 0 to 2.
    return rect.adjusted(0, std::min(0.0, -kOffset), 0, kOffset);
}

void StaggeredAppearModifier::draw(QPainter* painter) {
    if (opacity() <= 0.0)
        return;
    QPoint origin;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &origin, QGraphicsEffect::PadToEffectiveBoundingRect);
    painter->save();
    painter->setOpacity(painter->opacity() * opacity());
    painter->drawPixmap(QPointF(origin) + QPointF(0, offset()), pixmap);
    painter->restore();
}

StaggeredAppearModifier* staggeredAppear(QWidget* widget, int index, bool isVisible) {
    auto* effect = new StaggeredAppearModifier(index, isVisible, widget);
    // The widget takes ownership of the effect and deletes one installed before, so callers must
    // not delete the returned pointer.
    widget->setGraphicsEffect(effect);
    return effect;
}

}  // namespace velumbra
