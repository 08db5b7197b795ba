/*
 * Gives each camera preset its two names, its successor, and its position and aim on the stage.
 * The positions derive from the stage's width and depth, so the viewpoints move outwards as the
 * stage grows. fromRawValue searches by way of rawValue, so a changed display name takes effect in
 * both directions.
 */
#include "stage/visualization/camera_preset.h"

#include <algorithm>

namespace velumbra::CameraPresets {

std::string_view rawValue(CameraPreset preset) {
    switch (preset) {
    case CameraPreset::audience: return "Audience";
    case CameraPreset::topDown: return "Top Down";
    case CameraPreset::stageLeft: return "Stage Left";
    case CameraPreset::stageRight: return "Stage Right";
    case CameraPreset::backstage: return "Backstage";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "Audience";
}

std::optional<CameraPreset> fromRawValue(std::string_view text) {
    for (CameraPreset preset : allCases)
        if (rawValue(preset) == text)
            return preset;
    return std::nullopt;
}

std::string_view scriptName(CameraPreset preset) {
    switch (preset) {
    case CameraPreset::audience: return "audience";
    case CameraPreset::topDown: return "topDown";
    case CameraPreset::stageLeft: return "stageLeft";
    case CameraPreset::stageRight: return "stageRight";
    case CameraPreset::backstage: return "backstage";
    }
    return "audience";
}

CameraPreset next(CameraPreset preset) {
    const auto it = std::find(allCases.begin(), allCases.end(), preset);
    // A preset not in the list also restarts at the front. The end() test has to come first, since
    // it + 1 is not valid there.
    return (it == allCases.end() || it + 1 == allCases.end()) ? allCases.front() : *(it + 1);
}

CameraPoint cameraPosition(CameraPreset preset, const StageConfiguration& stage) {
    switch (preset) {
    case CameraPreset::audience: return {0, 3, stage.depth / 2 + 8};
    // A stage 10 wide and 8 deep puts the camera at height 12. The 0.01 keeps it off the point
    // straight above its target, so the line of sight is not exactly vertical.
    case CameraPreset::topDown: return {0, std::max(stage.width, stage.depth) + 2, 0.01};
    case CameraPreset::stageLeft: return {-stage.width / 2 - 5, 3, 0};
    case CameraPreset::stageRight: return {stage.width / 2 + 5, 3, 0};
    case CameraPreset::backstage: return {0, 3, -stage.depth / 2 - 5};
    }
    return {};
}

CameraPoint lookAtTarget(CameraPreset preset) {
    return preset == CameraPreset::topDown ? CameraPoint{0, 0, 0} : CameraPoint{0, 2, 0};
}

}  // namespace velumbra::CameraPresets
