/*
 * Turns a stage point or a preset into pan and tilt fractions. Both aiming functions bring the
 * target into the fixture's own axes with localOffset, take angles in degrees with atan2, then
 * divide by the range, add 0.5 and clamp with limited. panTiltForPreset only chooses a target
 * point and hands it to panTiltForTarget, except for home and sweep, which return given pairs.
 */
#include "lasers/movement/orientation_calculator.h"

#include <cmath>

namespace velumbra::OrientationCalculator {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Above 1 or not a number: 1; below 0: 0. A range of 0 thus gives 1 or 0 by the angle's sign.
float limited(double fraction) {
    const float value = static_cast<float>(fraction);
    if (std::isnan(value) || value > 1.0f)
        return 1.0f;
    if (value < 0.0f)
        return 0.0f;
    return value;
}

struct Local {
    double lx;
    double ly;
};

// Scales stage fractions to stage units, then undoes the fixture's rotation. At rotation 90 an
// offset of (1, 0) becomes (0, -1), which panTiltForTarget reads as pan 0.
Local localOffset(const FixturePosition& p, const StageConfiguration& stage, double targetX, double targetY) {
    const double dx = targetX * stage.width - p.x * stage.width;
    const double dy = targetY * stage.depth - p.y * stage.depth;
    const double theta = -p.rotation * kPi / 180.0;
    return {dx * std::cos(theta) - dy * std::sin(theta), dx * std::sin(theta) + dy * std::cos(theta)};
}

}  // namespace

double tiltReference(const FixtureProfile& profile, bool overhead) {
    if (profile.category != FixtureCategory::movingHead || overhead)
        return 0;
    return !profile.heads || profile.heads->size() < 2 ? 90 : 0;
}

PanTilt panTiltForTarget(const FixturePosition& position, const StageConfiguration& stage, double targetX,
                         double targetY, double targetHeight, double panRange, double tiltRange, double reference) {
    const auto [lx, ly] = localOffset(position, stage, targetX, targetY);
    // Pan 0 points towards negative ly. Directly above or below the fixture the direction would be
    // rounding noise, so pan stays in the middle.
    const double panAngle = std::abs(lx) < 0.001 && std::abs(ly) < 0.001 ? 0.0 : std::atan2(lx, -ly) * 180.0 / kPi;
    const double d = std::sqrt(lx * lx + ly * ly);
    const double a = std::atan2(position.height - targetHeight, d) * 180.0 / kPi;
    // a is the angle below the horizontal. Reference 0 makes straight down (a = 90) tilt 0,
    // reference 90 makes straight up (a = -90) tilt 0.
    const double tiltAngle = reference > 45 ? a + 90 : 90 - a;
    return {limited(panAngle / panRange + 0.5), limited(tiltAngle / tiltRange + 0.5)};
}

PanTilt barPanTiltForTarget(const FixturePosition& position, const StageConfiguration& stage, double targetX,
                            double targetY, double targetHeight, double panRange, double tiltRange) {
    const auto [lx, ly] = localOffset(position, stage, targetX, targetY);
    const double dz = position.height - targetHeight;
    double body = std::abs(dz) < 0.001 && std::abs(ly) < 0.001 ? 0.0 : std::atan2(-ly, dz) * 180.0 / kPi;
    body += position.tilt;
    // Distance across the bar's axis, so the swing along the bar is measured from the already
    // rocked beam.
    const double e = std::sqrt(dz * dz + ly * ly);
    const double lateral = std::abs(lx) < 0.001 && e < 0.001 ? 0.0 : std::atan2(lx, e) * 180.0 / kPi;
    return {limited(body / panRange + 0.5), limited(lateral / tiltRange + 0.5)};
}

PanTilt panTiltForPreset(OrientationPreset preset, const FixturePosition& p, const StageConfiguration& stage,
                         std::optional<PanTilt> home, float fallbackPan, float fallbackTilt, double panRange,
                         double tiltRange, double reference) {
    using P = OrientationPreset;
    StagePoint target;
    switch (preset) {
    case P::home: return home.value_or(PanTilt{0.5f, 0.5f});
    case P::sweep: return {fallbackPan, fallbackTilt};
    case P::up: target = {p.x, p.y, p.height + 100}; break;
    case P::down: target = {p.x, p.y, 0}; break;
    case P::horizontal:
    // y is a stage fraction, so -10 lies far outside the stage; the fixture's own height keeps the
    // beam level.
    case P::horizontalForward: target = {p.x, -10, p.height}; break;
    case P::horizontalBack: target = {p.x, 10, p.height}; break;
    case P::horizontalLeft: target = {-10, p.y, p.height}; break;
    case P::horizontalRight: target = {10, p.y, p.height}; break;
    default: target = stageTarget(preset).value_or(StagePoint{0.5, 0.5, 0}); break;
    }
    return panTiltForTarget(p, stage, target.x, target.y, target.height, panRange, tiltRange, reference);
}

}  // namespace velumbra::OrientationCalculator
