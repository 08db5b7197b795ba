// A movement path for one slot as new steps of the working program: each step aims the slot at
// the next point of the path and carries the slot's last look, so a moving head keeps its colour.

#include "assistant/actions/applier_work.h"
#include "lasers/movement/movement_generator.h"

#include <fmt/format.h>

#include <algorithm>

namespace velumbra::applier {

ActionResult generateMovement(const MovementInput& input, SceneConfig& config) {
    if (!config.fixtures.count(input.slot)) {
        std::vector<std::string> names;
        for (const auto& [name, slot] : config.fixtures)
            names.push_back(name);  // byte order
        return failed("Fixture slot " + applier::quoted(input.slot) +
                      " does not exist. Available: " + (names.empty() ? std::string("none") : joined(names)));
    }
    // The look of the last step that sets the slot, with what that step inherits.
    std::optional<StepSlotValues> look;
    for (auto k = std::int64_t(config.steps.size()) - 1; k >= 0; --k)
        if (config.steps[std::size_t(k)].values.count(input.slot)) {
            look = config.effectiveValues(input.slot, k);
            break;
        }
    std::vector<std::string> warnings;
    if (!look || (!look->color && look->channels.empty()))
        warnings.push_back("Movement steps for " + applier::quoted(input.slot) +
                           " have no color to carry forward — the fixture will be dark. Program a color/look for this "
                           "slot first, then add movement (aim alone produces no light).");

    const auto points = MovementGenerator::points(input);
    const auto named = MovementGenerator::aimSteps(input);
    // A negative start (never sent by the tool layer) counts as the first step.
    const auto at = std::size_t(std::clamp<std::int64_t>(input.startStep, 0, std::int64_t(config.steps.size())));
    for (std::size_t j = 0; j < points.size(); ++j) {
        StepSlotValues values = look.value_or(StepSlotValues());
        values.aim = AimTarget::coordinates(points[j].x, points[j].y);
        std::optional<std::string> name = j < named.size() ? named[j].name : std::nullopt;
        config.steps.insert(config.steps.begin() + std::ptrdiff_t(at + j),
                            newStep(std::move(name), input.fadeMs, input.holdMs, {{input.slot, std::move(values)}},
                                    StepTrackingMode::track));
    }
    return succeeded(fmt::format("Generated {}-step {} movement for {} (inserted at step {})", points.size(),
                                 rawValue(input.type), applier::quoted(input.slot), at),
                     config, std::move(warnings));
}

}  // namespace velumbra::applier
