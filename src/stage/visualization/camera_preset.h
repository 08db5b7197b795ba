#pragma once
// The five fixed viewpoints of the 3D stage. The display name is the identifier people and
// commands use; the page only understands the script name.

#include "model/stage_configuration.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velumbra {

enum class CameraPreset { audience, topDown, stageLeft, stageRight, backstage };

struct CameraPoint {
    double x = 0, y = 0, z = 0;
    bool operator==(const CameraPoint&) const = default;
};

namespace CameraPresets {

inline constexpr std::array<CameraPreset, 5> allCases{CameraPreset::audience, CameraPreset::topDown,
                                                      CameraPreset::stageLeft, CameraPreset::stageRight,
                                                      CameraPreset::backstage};

// "Audience", "Top Down", "Stage Left", "Stage Right", "Backstage".
std::string_view rawValue(CameraPreset preset);
// Exact, case-sensitive match of a display name; a script name gives none.
std::optional<CameraPreset> fromRawValue(std::string_view text);
// "audience", "topDown", ...
std::string_view scriptName(CameraPreset preset);
// The next case, wrapping from backstage to audience.
CameraPreset next(CameraPreset preset);

CameraPoint cameraPosition(CameraPreset preset, const StageConfiguration& stage);
CameraPoint lookAtTarget(CameraPreset preset);

}  // namespace CameraPresets
}  // namespace velumbra
