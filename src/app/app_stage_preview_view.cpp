#include "app/app_stage_preview_view.h"

#include "app/stage_scene_content.h"
#include "state/app_state.h"

namespace velumbra {

namespace {

// What the view is built with: the content and the camera-only mode (which keeps the view
// from announcing itself as the stage's web view). The camera binding follows in the body.
BabylonStageInputs initialInputs(AppState& state) {
    BabylonStageInputs in;
    fillStageContent(state, in);
    in.cameraControlOnly = true;
    return in;
}

}  // namespace

AppStagePreviewView::AppStagePreviewView(AppState& state, QWidget* parent)
    : BabylonStageView(initialInputs(state), parent), state_(state) {
    setObjectName(QStringLiteral("stagePreviewView"));
    // A new camera for every preview on screen, at the stage area's starting place.
    orbitCameraController_ = new OrbitCameraController(12, 0, 0.3, {0, 2, 0}, nullptr, this);
    onStageContentChanged(state_, this, [this] { refresh(); });
    refresh();
}

void AppStagePreviewView::setCameraPreset(CameraPreset preset) {
    if (preset == cameraPreset_)
        return;
    cameraPreset_ = preset;
    refresh();
}

BabylonStageInputs AppStagePreviewView::inputs() {
    BabylonStageInputs in;
    fillStageContent(state_, in);
    // Nothing is selected, targeted or hovered, and no callback is set: a click, a drag or a
    // drop on the preview changes nothing in the show.
    in.selectedFixtureIds = StageBinding<IdSet>::constant({});
    in.selectedElementIds = StageBinding<IdSet>::constant({});
    in.cameraPreset = {[this] { return cameraPreset_; }, [this](const CameraPreset& preset) { cameraPreset_ = preset; }};
    in.orbitCameraController = orbitCameraController_;
    in.enableDebugLabels = false;
    in.cameraControlOnly = true;
    return in;
}

void AppStagePreviewView::refresh() {
    setInputs(inputs());
}

}  // namespace velumbra
