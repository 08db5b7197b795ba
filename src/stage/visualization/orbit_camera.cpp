/*
 * Holds the camera's spherical maths, its JSON form and the controller that animates it. A
 * movement passes through three copies of the state: input edits targetState_, each tick moves
 * internalState_ towards it and places the node from there, and publish copies the outcome to
 * state_. Ticks are one-shot scheduler tasks that queue their successor, and a task id of 0 means
 * none is pending. Drags, presets and keys all write to the target, while initializeFromPreset and
 * jumpToTarget also set the other two copies at once.
 */
#include "stage/visualization/orbit_camera.h"

#include <QGuiApplication>

#include <cmath>
#include <numbers>

namespace velumbra {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kFrameSeconds = 1.0 / 30.0;
constexpr double kStartDelay = 0.1;
// Tolerance for calling a movement finished, applied separately to the radius and, in radians, to
// both angles.
constexpr double kSettled = 0.001;

// Adds or removes whole turns until the angle lies in -pi...pi: 3.19 becomes about -3.093. Applied
// to a difference of two angles, it gives the shorter way round.
double wrapAngle(double a) {
    while (a > kPi)
        a -= 2 * kPi;
    while (a < -kPi)
        a += 2 * kPi;
    return a;
}

}  // namespace

// The upper elevation limit, 1.5, stays just short of pi/2 (about 1.571), where cos(elevation)
// reaches 0 and azimuth would no longer move the camera.
void OrbitCameraState::clamp() {
    radius = std::min(radius, maxRadius);
    if (radius < minRadius)
        radius = minRadius;
    elevation = std::min(elevation, maxElevation);
    if (elevation < minElevation)
        elevation = minElevation;
    azimuth = wrapAngle(azimuth);
}

// Spherical to Cartesian around the pivot. The default state (radius 12, azimuth 0, elevation 0.3,
// pivot height 2) gives about (0, 5.55, 11.46).
CameraPoint OrbitCameraState::cameraPosition() const {
    return {double(pivot.x) + radius * std::cos(elevation) * std::sin(azimuth),
            double(pivot.y) + radius * std::sin(elevation),
            double(pivot.z) + radius * std::cos(elevation) * std::cos(azimuth)};
}

// The reverse of cameraPosition. For the audience preset on a 12 x 8 stage the offset from the
// target is (0, 1, 12), so the radius is sqrt(145) = 12.04 and the elevation atan2(1, 12) = 0.083,
// which is below minElevation. Callers must expect such values.
OrbitCameraState OrbitCameraState::preset(CameraPreset preset, const StageConfiguration& stage) {
    const CameraPoint p = CameraPresets::cameraPosition(preset, stage);
    const CameraPoint t = CameraPresets::lookAtTarget(preset);
    const double dx = p.x - t.x, dy = p.y - t.y, dz = p.z - t.z;
    OrbitCameraState s;
    s.radius = std::sqrt(dx * dx + dy * dy + dz * dz);
    s.azimuth = std::atan2(dx, dz);
    s.elevation = std::atan2(dy, std::sqrt(dx * dx + dz * dz));
    s.pivot = {float(t.x), float(t.y), float(t.z)};
    return s;
}

void to_json(Json& j, const OrbitCameraState& s) {
    j = Json{{"radius", finiteForJson(s.radius, "radius")},
             {"azimuth", finiteForJson(s.azimuth, "azimuth")},
             {"elevation", finiteForJson(s.elevation, "elevation")},
             {"pivot", Json::array({shortestFloatJson(s.pivot.x, "pivot"), shortestFloatJson(s.pivot.y, "pivot"),
                                    shortestFloatJson(s.pivot.z, "pivot")})}};
}

void from_json(const Json& j, OrbitCameraState& s) {
    // Values are taken as stored, without clamping, so an unclamped preset state survives a round
    // trip.
    s.radius = requireField<double>(j, "radius");
    s.azimuth = requireField<double>(j, "azimuth");
    s.elevation = requireField<double>(j, "elevation");
    const auto pivot = requireField<std::vector<float>>(j, "pivot");
    if (pivot.size() != 3)
        throw DecodeError("Field \"pivot\": expected three numbers");
    s.pivot = {pivot[0], pivot[1], pivot[2]};
}

OrbitCameraController::OrbitCameraController(double radius, double azimuth, double elevation, Simd3 pivot,
                                             std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent)
    : QObject(parent),
      scheduler_(scheduler ? std::move(scheduler) : DelayedTaskScheduler::mainThread()),
      shiftHeld_([] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); }) {
    const OrbitCameraState initial{radius, azimuth, elevation, pivot};
    // All three copies start equal, so with values inside the limits nothing is published until
    // the target moves.
    state_ = targetState_ = internalState_ = initial;
}

// The scheduler is shared and may outlive the controller, while its pending tasks capture `this`;
// they have to be cancelled here.
OrbitCameraController::~OrbitCameraController() {
    stopFrameClock();
}

// state_ is set before the signal goes out, so a slot that calls state() already sees the new
// value.
void OrbitCameraController::publish(const OrbitCameraState& value) {
    state_ = value;
    emit stateChanged(state_);
}

// Only a change between no node and a node touches the clock; swapping one node for another lets
// it run on.
void OrbitCameraController::setCameraNode(OrbitCameraNode* node) {
    const bool had = cameraNode_ != nullptr;
    cameraNode_ = node;
    if (!had && node) {
        // cameraNode_ is a QPointer and turns null by itself when the node is destroyed, which
        // leaves the clock running. A node attached after that must not start a second one, nor
        // may a start already pending be doubled.
        if (!clockRunning_ && !startTask_)
            startTask_ = scheduler_->schedule(kStartDelay, this, [this] {
                startTask_ = 0;
                isSceneReady_ = true;
                startFrameClock();
            });
    } else if (had && !node) {
        stopFrameClock();
        isSceneReady_ = false;
    }
}

void OrbitCameraController::startFrameClock() {
    if (clockRunning_)
        return;
    clockRunning_ = true;
    scheduleTick();
}

// The tick clears its own id first, since that task has already fired, and queues the next one
// only after update() has returned, so updates follow one another.
void OrbitCameraController::scheduleTick() {
    tickTask_ = scheduler_->schedule(kFrameSeconds, this, [this] {
        tickTask_ = 0;
        if (!clockRunning_)
            return;
        update();
        scheduleTick();
    });
}

// Cancels the delayed start as well as the tick, so detaching within the first 0.1 s leaves
// nothing behind to start the clock.
void OrbitCameraController::stopFrameClock() {
    scheduler_->cancel(startTask_);
    scheduler_->cancel(tickTask_);
    startTask_ = tickTask_ = 0;
    clockRunning_ = false;
}

// The order matters: held keys move the target first, so their step counts in this frame, and the
// node is placed only after the glide has been worked out.
void OrbitCameraController::update() {
    if (!isSceneReady_ || !cameraNode_)
        return;
    applyHeldKeys();
    interpolate();
    applyToCameraNode();
    // Settled against the target as the camera can show it: an unclamped preset (the audience
    // view sits below the lowest elevation) would otherwise never count as reached.
    OrbitCameraState reachable = targetState_;
    reachable.clamp();
    // The azimuth difference is wrapped, so 3.1415 and -3.1415 count as about 0.0002 apart, not
    // 6.283. The comparison with state_ keeps a resting camera from emitting the same state on
    // every tick.
    if (std::fabs(reachable.radius - internalState_.radius) <= kSettled &&
        std::fabs(wrapAngle(reachable.azimuth - internalState_.azimuth)) <= kSettled &&
        std::fabs(reachable.elevation - internalState_.elevation) <= kSettled && !(internalState_ == state_))
        publish(internalState_);
}

// Covers the fraction dampingFactor of the remaining distance per call. At 0.25, a radius going
// from 12 to 20 passes 14 and then 15.5, and about 6% of the way is left after ten calls.
void OrbitCameraController::interpolate() {
    const double k = dampingFactor;
    internalState_.radius += (targetState_.radius - internalState_.radius) * k;
    internalState_.elevation += (targetState_.elevation - internalState_.elevation) * k;
    const float kf = float(k);
    internalState_.pivot.x += (targetState_.pivot.x - internalState_.pivot.x) * kf;
    internalState_.pivot.y += (targetState_.pivot.y - internalState_.pivot.y) * kf;
    internalState_.pivot.z += (targetState_.pivot.z - internalState_.pivot.z) * kf;
    // Azimuth follows the wrapped difference: from 3.1 to -3.093 it advances by a quarter of 0.09,
    // through pi, instead of sweeping back through 0.
    const double delta = wrapAngle(targetState_.azimuth - internalState_.azimuth);
    internalState_.azimuth += k * delta;
    // A preset target may lie outside the limits; clamping here keeps the glided state within
    // them.
    internalState_.clamp();
}

void OrbitCameraController::applyToCameraNode() {
    if (!cameraNode_)
        return;
    cameraNode_->setPosition(internalState_.cameraPosition());
    cameraNode_->setLookAtTarget(internalState_.pivot);
}

// A positive deltaAzimuth lowers the azimuth. At the default sensitivity, 100 units of drag turn
// the camera by 0.5 radians.
void OrbitCameraController::orbit(double deltaAzimuth, double deltaElevation) {
    targetState_.azimuth -= deltaAzimuth * orbitSensitivity;
    targetState_.elevation += deltaElevation * orbitSensitivity;
    targetState_.clamp();
}

void OrbitCameraController::zoom(double delta) {
    targetState_.radius -= delta * zoomSensitivity;
    targetState_.clamp();
}

void OrbitCameraController::setZoomNormalized(double level) {
    // Maps level 0 to maxRadius (30) and level 1 to minRadius (3), with 0.5 giving 16.5; the clamp
    // catches levels outside 0...1. zoomNormalized() inverts this from the published state, so it
    // lags behind the target.
    targetState_.radius = (1 - level) * 27 + 3;
    targetState_.clamp();
}

// The stage serves this call only. stageConfig_ is untouched, so the digit keys go on using the
// stage stored there.
void OrbitCameraController::goToPreset(CameraPreset preset, const StageConfiguration& stage) {
    targetState_ = OrbitCameraState::preset(preset, stage);
}

// Returns to the struct's default values, not to the ones given to the constructor, and the view
// glides there.
void OrbitCameraController::reset() {
    targetState_ = OrbitCameraState{};
}

// Skips the glide and publishes even if nothing has changed. The target is taken over as it is, so
// an unclamped preset stays unclamped until the next interpolate().
void OrbitCameraController::jumpToTarget() {
    internalState_ = targetState_;
    publish(internalState_);
    applyToCameraNode();
}

bool OrbitCameraController::isMovementKey(OrbitKey key) {
    switch (key) {
    case OrbitKey::a: case OrbitKey::s: case OrbitKey::d: case OrbitKey::q: case OrbitKey::w: case OrbitKey::e:
    case OrbitKey::equal: case OrbitKey::minus:
    case OrbitKey::left: case OrbitKey::right: case OrbitKey::down: case OrbitKey::up:
        return true;
    default:
        return false;
    }
}

bool OrbitCameraController::handleKeyDown(OrbitKey key, bool shift, bool command) {
    if (command)
        return false;
    std::optional<CameraPreset> preset;
    switch (key) {
    case OrbitKey::digit1: preset = CameraPreset::audience; break;
    case OrbitKey::digit2: preset = CameraPreset::topDown; break;
    case OrbitKey::digit3: preset = CameraPreset::stageLeft; break;
    case OrbitKey::digit4: preset = CameraPreset::stageRight; break;
    case OrbitKey::digit5: preset = CameraPreset::backstage; break;
    default: break;
    }
    // digit6 selects no preset and is no movement key either, so it ends up as not handled.
    if (preset) {
        targetState_ = OrbitCameraState::preset(*preset, stageConfig_);
        return true;
    }
    if (!isMovementKey(key))
        return false;
    // The set ignores a repeated press of the same key, but each call still steps once. That
    // immediate step lets a tap shorter than a frame move the camera; Shift triples it.
    pressedKeys_.insert(std::uint16_t(key));
    applyKey(key, shift ? 3 : 1);
    return true;
}

bool OrbitCameraController::handleKeyUp(OrbitKey key) {
    if (!isMovementKey(key))
        return false;
    pressedKeys_.erase(std::uint16_t(key));
    return true;
}

bool OrbitCameraController::handleKeyDown(int qtKey, Qt::KeyboardModifiers modifiers) {
    const auto key = orbitKeyForQtKey(qtKey);
    if (!key)
        return false;
    return handleKeyDown(*key, modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier));
}

bool OrbitCameraController::handleKeyUp(int qtKey) {
    const auto key = orbitKeyForQtKey(qtKey);
    return key && handleKeyUp(*key);
}

void OrbitCameraController::applyKey(OrbitKey key, double delta) {
    const double s = keyboardSensitivity * delta;
    const float m = float(panSensitivity * delta);
    const double phi = targetState_.azimuth;
    const float sinPhi = float(std::sin(phi)), cosPhi = float(std::cos(phi));
    Simd3& p = targetState_.pivot;
    switch (key) {
    case OrbitKey::a: p.x -= m * cosPhi; p.z += m * sinPhi; break;
    case OrbitKey::s: p.x += m * sinPhi; p.z += m * cosPhi; break;
    case OrbitKey::d: p.x += m * cosPhi; p.z -= m * sinPhi; break;
    case OrbitKey::q: p.y -= m; break;
    case OrbitKey::w: p.x -= m * sinPhi; p.z -= m * cosPhi; break;
    case OrbitKey::e: p.y += m; break;
    case OrbitKey::equal: targetState_.radius -= 3 * s; break;
    case OrbitKey::minus: targetState_.radius += 3 * s; break;
    case OrbitKey::left: targetState_.azimuth -= s; break;
    case OrbitKey::right: targetState_.azimuth += s; break;
    case OrbitKey::down: targetState_.elevation -= s; break;
    case OrbitKey::up: targetState_.elevation += s; break;
    default: break;
    }
    targetState_.clamp();
}

// Shifts the pivot along the world axes whatever the azimuth, unlike move(). Neither limits how
// far the pivot can go.
void OrbitCameraController::pan(double deltaX, double deltaZ) {
    targetState_.pivot.x += float(deltaX * panSensitivity);
    targetState_.pivot.z += float(deltaZ * panSensitivity);
}

// Turns forward and right into world axes by the same rule as the w and d keys: at azimuth pi/2,
// one unit to the right lowers z by 0.15.
void OrbitCameraController::move(double forward, double right) {
    const double a = forward * panSensitivity, b = right * panSensitivity;
    const double phi = targetState_.azimuth;
    targetState_.pivot.x += float(-a * std::sin(phi) + b * std::cos(phi));
    targetState_.pivot.z += float(-a * std::cos(phi) - b * std::sin(phi));
}

void OrbitCameraController::initializeFromPreset(CameraPreset preset, StageConfiguration stage) {
    // Stored first, because the argument is moved from and the preset below reads the stored copy;
    // later digit keys use it too.
    stageConfig_ = std::move(stage);
    const OrbitCameraState s = OrbitCameraState::preset(preset, stageConfig_);
    internalState_ = s;
    targetState_ = s;
    publish(s);
}

void OrbitCameraController::applyHeldKeys() {
    if (pressedKeys_.empty())
        return;
    // Shift is asked for on every tick, so pressing or releasing it while a key is held changes
    // the speed at once.
    const double delta = shiftHeld_ && shiftHeld_() ? 3 : 1;
    for (std::uint16_t code : std::set<std::uint16_t>(pressedKeys_))
        applyKey(OrbitKey(code), delta);
}

std::optional<OrbitKey> orbitKeyForQtKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_A: return OrbitKey::a;
    case Qt::Key_S: return OrbitKey::s;
    case Qt::Key_D: return OrbitKey::d;
    case Qt::Key_Q: return OrbitKey::q;
    case Qt::Key_W: return OrbitKey::w;
    case Qt::Key_E: return OrbitKey::e;
    // With Shift down, Qt may report the symbol instead of the digit, so both codes lead to the
    // same key.
    case Qt::Key_1: case Qt::Key_Exclam: return OrbitKey::digit1;
    case Qt::Key_2: case Qt::Key_At: return OrbitKey::digit2;
    case Qt::Key_3: case Qt::Key_NumberSign: return OrbitKey::digit3;
    case Qt::Key_4: case Qt::Key_Dollar: return OrbitKey::digit4;
    case Qt::Key_5: case Qt::Key_Percent: return OrbitKey::digit5;
    case Qt::Key_6: case Qt::Key_AsciiCircum: return OrbitKey::digit6;
    case Qt::Key_Equal: case Qt::Key_Plus: return OrbitKey::equal;
    case Qt::Key_Minus: case Qt::Key_Underscore: return OrbitKey::minus;
    case Qt::Key_Left: return OrbitKey::left;
    case Qt::Key_Right: return OrbitKey::right;
    case Qt::Key_Down: return OrbitKey::down;
    case Qt::Key_Up: return OrbitKey::up;
    default: return std::nullopt;
    }
}

}  // namespace velumbra
