#pragma once
// The application state's answers to the remote commands of the show that is open: direct
// lighting actions, blackout, scene recall and stop, and the cue list's GO, BACK and jump.
// Each handler holds the state weakly and returns the failure the command manager reports
// (scene not found, no active cue list, index out of range). Main thread only.

#include "dmx/engine/lighting_action.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class AppState;
class FirebaseCommandManager;

namespace RemoteCommandHandlers {

inline constexpr const char* noActiveCueListMessage = "No active cue list";

// The action a direct command carries out: a positive duration fades (custom), anything else
// is instant.
LightingAction directAction(LightingActionType type, std::vector<std::string> fixtureIds, std::optional<RGBColor> color,
                            std::optional<float> intensity, std::optional<std::int64_t> durationMs);

void install(FirebaseCommandManager& manager, AppState& state);

}  // namespace RemoteCommandHandlers
}  // namespace velumbra
