#pragma once
// The orbit camera: drags, zoom and held keys move a target state around a pivot; every frame
// (30 a second once a camera node is attached) the shown state glides a fraction of the way
// there and the node is placed. `state` is published only when a movement has come to rest.

#include "model/simd3.h"
#include "model/stage_configuration.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/json_coding.h"
#include "stage/visualization/camera_preset.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace velumbra {

struct OrbitCameraState {
    static constexpr double minRadius = 3, maxRadius = 30, minElevation = 0.1, maxElevation = 1.5;

    double radius = 12;
    double azimuth = 0;      // radians; 0 on the +z (audience) side, +pi/2 on +x
    double elevation = 0.3;  // radians above the pivot's plane
    Simd3 pivot{0, 2, 0};

    // Radius and elevation into their limits; azimuth wrapped into -pi...pi.
    void clamp();
    CameraPoint cameraPosition() const;
    Simd3 lookAtPoint() const { return pivot; }
    // The unclamped state that looks from the preset's position at its target.
    static OrbitCameraState preset(CameraPreset preset, const StageConfiguration& stage);

    bool operator==(const OrbitCameraState&) const = default;
};

void to_json(Json& j, const OrbitCameraState& state);
void from_json(const Json& j, OrbitCameraState& state);

// What the controller places: a camera of whichever 3D scene is drawn.
class OrbitCameraNode : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void setPosition(const CameraPoint& position) = 0;
    // Moves the node's look-at target, when it has one.
    virtual void setLookAtTarget(const Simd3& target) = 0;
};

// Movement keys and preset digits, by their ANSI key positions.
enum class OrbitKey : std::uint16_t {
    a = 0, s = 1, d = 2, q = 12, w = 13, e = 14,
    digit1 = 18, digit2 = 19, digit3 = 20, digit4 = 21, digit6 = 22, digit5 = 23,
    equal = 24, minus = 27,
    left = 123, right = 124, down = 125, up = 126,
};

class OrbitCameraController : public QObject {
    Q_OBJECT

public:
    OrbitCameraController(double radius = 12, double azimuth = 0, double elevation = 0.3, Simd3 pivot = {0, 2, 0},
                          std::shared_ptr<DelayedTaskScheduler> scheduler = nullptr, QObject* parent = nullptr);
    ~OrbitCameraController() override;

    const OrbitCameraState& state() const { return state_; }
    const OrbitCameraState& targetState() const { return targetState_; }
    const OrbitCameraState& internalState() const { return internalState_; }
    bool isSceneReady() const { return isSceneReady_; }
    bool hasFrameClock() const { return clockRunning_; }

    double dampingFactor = 0.25;
    double orbitSensitivity = 0.005;
    double zoomSensitivity = 0.1;
    double keyboardSensitivity = 0.03;
    double panSensitivity = 0.15;

    // Attaching a node starts the frame clock 0.1 s later; detaching stops it.
    void setCameraNode(OrbitCameraNode* node);
    OrbitCameraNode* cameraNode() const { return cameraNode_; }

    const StageConfiguration& stageConfig() const { return stageConfig_; }
    void setStageConfig(StageConfiguration config) { stageConfig_ = std::move(config); }

    // Shift for held keys; the application's keyboard state unless replaced (tests).
    void setShiftSource(std::function<bool()> source) { shiftHeld_ = std::move(source); }

    void update();
    void interpolate();
    void applyToCameraNode();
    void orbit(double deltaAzimuth, double deltaElevation);
    void zoom(double delta);
    void setZoomNormalized(double level);
    double zoomNormalized() const { return 1 - (state_.radius - 3) / 27; }
    void goToPreset(CameraPreset preset, const StageConfiguration& stage);
    void reset();
    void jumpToTarget();
    // Ctrl held: not handled. Digits pick presets; movement keys step once and stay held.
    bool handleKeyDown(OrbitKey key, bool shift, bool command);
    bool handleKeyUp(OrbitKey key);
    // The same for Qt key events (digits shifted on a US layout count as digits).
    bool handleKeyDown(int qtKey, Qt::KeyboardModifiers modifiers);
    bool handleKeyUp(int qtKey);
    void applyKey(OrbitKey key, double delta);
    void pan(double deltaX, double deltaZ);
    void move(double forward, double right);
    void initializeFromPreset(CameraPreset preset, StageConfiguration stage);
    void applyHeldKeys();
    const std::set<std::uint16_t>& pressedKeys() const { return pressedKeys_; }

signals:
    void stateChanged(const velumbra::OrbitCameraState& state);

private:
    void publish(const OrbitCameraState& value);
    void startFrameClock();
    void scheduleTick();
    void stopFrameClock();
    static bool isMovementKey(OrbitKey key);

    OrbitCameraState state_;
    OrbitCameraState targetState_;
    OrbitCameraState internalState_;
    QPointer<OrbitCameraNode> cameraNode_;
    std::set<std::uint16_t> pressedKeys_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    DelayedTaskScheduler::TaskId startTask_ = 0;
    DelayedTaskScheduler::TaskId tickTask_ = 0;
    bool clockRunning_ = false;
    bool isSceneReady_ = false;
    StageConfiguration stageConfig_ = StageConfiguration::makeDefault();
    std::function<bool()> shiftHeld_;
};

std::optional<OrbitKey> orbitKeyForQtKey(int qtKey);

}  // namespace velumbra
