#pragma once
// The console's floating 3D preview over the application state: a camera-only stage view (no
// selection, editing or drops) showing what the stage area shows, with its own camera preset
// and orbit camera. It follows the layouts and the patched fixtures while it lives.

#include "stage/visualization/ui/babylon_stage_view.h"

namespace velumbra {

class AppState;

class AppStagePreviewView final : public BabylonStageView {
    Q_OBJECT

public:
    // `state` must outlive the view.
    explicit AppStagePreviewView(AppState& state, QWidget* parent = nullptr);

    CameraPreset cameraPreset() const { return cameraPreset_; }
    void setCameraPreset(CameraPreset preset);
    OrbitCameraController& orbitCameraController() { return *orbitCameraController_; }

private:
    BabylonStageInputs inputs();
    void refresh();

    AppState& state_;
    CameraPreset cameraPreset_ = CameraPreset::audience;
    OrbitCameraController* orbitCameraController_ = nullptr;
};

}  // namespace velumbra
