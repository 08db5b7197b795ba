/*
 * Turns motion presets into easing curves, durations and loop counts, and runs property animations
 * with them. animate() first stops what it already runs on the property, then either sets the
 * value at once or configures and starts a new animation from the preset table. The running
 * animation is remembered in a dynamic property of the target, where stop() finds it and the
 * finished handler clears it. The process-wide switch is read when animate() is called, so turning
 * it off does not end animations already running.
 */
#include "ui/motion.h"

#include <QPauseAnimation>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

#include <array>
#include <atomic>
#include <cmath>

namespace velumbra::Motion {

namespace {

std::atomic<bool> gAnimationsEnabled{true};

// Step response of a damped spring, run until its remaining swing is below 0.1 %.
struct Spring {
    double response;  // period of the undamped oscillation, seconds
    double damping;   // fraction of critical damping, < 1

    double omega() const { return 2.0 * M_PI / response; }
    // The decay factor exp(-damping * omega * t) reaches 1/1000 at this time. For response 0.25
    // and damping 0.85 that is 6.908 / 21.36, about 0.323 s; for 0.5 and 0.8 it is about 0.687 s.
    double settleSeconds() const { return std::log(1000.0) / (damping * omega()); }
    double valueAt(double t) const {
        const double w0 = omega();
        const double decay = damping * w0;
        // Damping must stay below 1: at 1 the root is zero and the division by wd below breaks
        // down.
        const double wd = w0 * std::sqrt(1.0 - damping * damping);
        return 1.0 - std::exp(-decay * t) * (std::cos(wd * t) + decay / wd * std::sin(wd * t));
    }
    qreal curve(qreal progress) const {
        // The formula is merely close to 1 at the settle time, so the end is pinned to land
        // exactly on the target. Before that the curve may pass 1, by about 1.5 % at damping 0.8.
        if (progress >= 1.0)
            return 1.0;
        return valueAt(progress * settleSeconds());
    }
};

constexpr Spring kSnappySpring{0.25, 0.85};
constexpr Spring kSmoothSpring{0.5, 0.8};

qreal snappyCurve(qreal p) { return kSnappySpring.curve(p); }
qreal smoothCurve(qreal p) { return kSmoothSpring.curve(p); }

QEasingCurve bezier(double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

const QEasingCurve& easeInOut() {
    static const QEasingCurve curve = bezier(0.42, 0.0, 0.58, 1.0);
    return curve;
}

// One forward pass and one backward pass, each eased in and out.
qreal pulseThereAndBack(qreal p) {
    // Progress 0.25 and 0.75 both ask the curve for 0.5. The value is back at 0 when progress
    // reaches 1, so the next loop starts without a jump.
    return p < 0.5 ? easeInOut().valueForProgress(2.0 * p) : easeInOut().valueForProgress(2.0 - 2.0 * p);
}

QEasingCurve custom(QEasingCurve::EasingFunction function) {
    QEasingCurve curve;
    curve.setCustomType(function);
    return curve;
}

// The key includes the property name, so animations of different properties on one target do not
// replace each other.
QByteArray animationKey(const QByteArray& property) { return "_velumbraMotion_" + property; }

}  // namespace

const MotionSpec& spec(MotionPreset preset) {
    static const std::array<MotionSpec, 4> specs = [] {
        std::array<MotionSpec, 4> s;
        s[int(MotionPreset::snappy)] = {custom(&snappyCurve), int(std::lround(kSnappySpring.settleSeconds() * 1000)),
                                        1, false};
        s[int(MotionPreset::smooth)] = {custom(&smoothCurve), int(std::lround(kSmoothSpring.settleSeconds() * 1000)),
                                        1, false};
        s[int(MotionPreset::quick)] = {bezier(0.0, 0.0, 0.58, 1.0), 150, 1, false};
        s[int(MotionPreset::pulse)] = {easeInOut(), 2000, -1, true};
        return s;
    }();
    return specs[int(preset)];
}

std::optional<MotionPreset> presetForAlias(std::string_view alias) {
    struct Entry {
        std::string_view alias;
        MotionPreset preset;
    };
    static constexpr std::array kAliases{
        Entry{"quickSpring", MotionPreset::snappy},          Entry{"Brand.quickSpring", MotionPreset::snappy},
        Entry{"BrandAnimation.quickSpring", MotionPreset::snappy}, Entry{"Theme.quickSpring", MotionPreset::snappy},
        Entry{"panelSpringAnimation", MotionPreset::snappy}, Entry{"Brand.softSpring", MotionPreset::smooth},
        Entry{"Theme.smoothSpring", MotionPreset::smooth},   Entry{"gentleSpring", MotionPreset::smooth},
    };
    for (const Entry& entry : kAliases)
        if (entry.alias == alias)
            return entry.preset;
    return std::nullopt;
}

bool animationsEnabled() { return gAnimationsEnabled.load(); }
void setAnimationsEnabled(bool enabled) { gAnimationsEnabled.store(enabled); }

void configure(QVariantAnimation& animation, MotionPreset preset) {
    const MotionSpec& s = spec(preset);
    if (s.reversing) {
        animation.setEasingCurve(custom(&pulseThereAndBack));
        // One loop holds both passes, so the pulse takes 2 * 2000 = 4000 ms per loop.
        animation.setDuration(2 * s.durationMs);
    } else {
        animation.setEasingCurve(s.curve);
        animation.setDuration(s.durationMs);
    }
    animation.setLoopCount(s.loopCount);
}

void stop(QObject* target, const QByteArray& property) {
    const QVariant running = target->property(animationKey(property));
    // Deleting a delayed animation's group also deletes the property animation inside it.
    if (auto* previous = running.value<QObject*>())
        delete previous;
    target->setProperty(animationKey(property), QVariant());
}

QPropertyAnimation* animate(QObject* target, const QByteArray& property, const QVariant& to, MotionPreset preset,
                            double delaySeconds) {
    stop(target, property);
    if (!animationsEnabled()) {
        target->setProperty(property.constData(), to);
        return nullptr;
    }
    auto* animation = new QPropertyAnimation(target, property);
    configure(*animation, preset);
    // No start value is set, so Qt takes the property's current value when the animation starts; a
    // replacement carries on from where the old one stopped.
    animation->setEndValue(to);
    QAbstractAnimation* root = animation;
    if (delaySeconds > 0.0) {
        auto* group = new QSequentialAnimationGroup(target);
        group->addPause(int(std::lround(delaySeconds * 1000)));
        group->addAnimation(animation);
        root = group;
    } else {
        animation->setParent(target);
    }
    target->setProperty(animationKey(property), QVariant::fromValue<QObject*>(root));
    // The entry is cleared only if it still names this root, so a newer animation's entry
    // survives. deleteLater() is needed because root is still emitting its signal here.
    QObject::connect(root, &QAbstractAnimation::finished, target, [target, property, root] {
        if (target->property(animationKey(property)).value<QObject*>() == root)
            target->setProperty(animationKey(property), QVariant());
        root->deleteLater();
    });
    root->start();
    return animation;
}

}  // namespace velumbra::Motion
