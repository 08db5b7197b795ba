#pragma once
// The four shared motion presets and the one helper every view animates through.
// Animations can be switched off process-wide (tests, view snapshots): values then jump to
// their end at once.

#include <QByteArray>
#include <QEasingCurve>
#include <QVariant>

#include <optional>
#include <string_view>

class QObject;
class QPropertyAnimation;
class QVariantAnimation;

namespace velumbra {

enum class MotionPreset {
    snappy,  // spring, response 0.25 s, damping fraction 0.85
    smooth,  // spring, response 0.5 s, damping fraction 0.8
    quick,   // ease-out, 0.15 s
    pulse,   // ease-in-out, 2.0 s per pass, forever, reversing every other pass
};

struct MotionSpec {
    QEasingCurve curve;
    int durationMs = 0;
    int loopCount = 1;       // -1: forever
    bool reversing = false;  // every other pass runs backwards
};

namespace Motion {

const MotionSpec& spec(MotionPreset preset);

// Other names views use for the presets ("Brand.quickSpring", "Theme.smoothSpring", ...).
std::optional<MotionPreset> presetForAlias(std::string_view alias);

bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

// Sets up `animation` with the preset (curve, duration, loops). A reversing preset runs a
// forward-and-back pass pair per loop.
void configure(QVariantAnimation& animation, MotionPreset preset);

// Animates `property` of `target` to `to` with the preset, after `delaySeconds`; replaces a
// running animation of the same property. With animations off the value is set at once.
// Returns the running animation (owned by `target`), or null when the value was set directly.
QPropertyAnimation* animate(QObject* target, const QByteArray& property, const QVariant& to, MotionPreset preset,
                            double delaySeconds = 0.0);

// Stops a running animate() animation of that property, leaving the value where it is.
void stop(QObject* target, const QByteArray& property);

}  // namespace Motion

}  // namespace velumbra
