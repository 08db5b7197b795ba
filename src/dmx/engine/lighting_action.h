#pragma once
// A lighting command as the assistant, the bridge and the scenes give it to the engine. Group
// names resolve through FixtureGroupRef, which the scenes side fills from its stored groups.

#include "model/colors.h"
#include "model/fixture_group_ref.h"
#include "platform/json_coding.h"

#include <optional>
#include <string>
#include <vector>

namespace velumbra {

enum class LightingActionType { setColor, setIntensity, blackout, restore, fade, pulse };
VELUMBRA_JSON_ENUM(LightingActionType, {{LightingActionType::setColor, "setColor"},
                                        {LightingActionType::setIntensity, "setIntensity"},
                                        {LightingActionType::blackout, "blackout"},
                                        {LightingActionType::restore, "restore"},
                                        {LightingActionType::fade, "fade"},
                                        {LightingActionType::pulse, "pulse"}})

enum class TransitionType { instant, fade, slowFade, custom };
VELUMBRA_JSON_ENUM(TransitionType, {{TransitionType::instant, "instant"},
                                    {TransitionType::fade, "fade"},
                                    {TransitionType::slowFade, "slowFade"},
                                    {TransitionType::custom, "custom"}})

// The nominal length of each kind; `custom` takes its real length from durationMs.
constexpr int defaultDurationMs(TransitionType type) {
    switch (type) {
        case TransitionType::instant:
            return 0;
        case TransitionType::fade:
            return 500;
        case TransitionType::slowFade:
            return 2000;
        case TransitionType::custom:
            return 1000;
    }
    return 0;
}

struct LightingAction {
    LightingActionType action = LightingActionType::setColor;
    // Fixture identifiers, group identifiers or names (any letter case), or "all".
    std::vector<std::string> fixtures;
    std::optional<RGBColor> color;
    std::optional<float> intensity;  // 1.0 = full
    TransitionType transition = TransitionType::instant;
    int durationMs = 0;  // used by `custom`

    bool operator==(const LightingAction&) const = default;
};

// {"action", "fixtures", "color"?, "intensity"?, "transition", "durationMs"} in this order;
// colour and intensity only when present.
void to_json(OrderedJson& j, const LightingAction& action);
// Strict: the four unconditional keys are required, names match exactly, other keys are ignored.
void from_json(const Json& j, LightingAction& action);

}  // namespace velumbra
