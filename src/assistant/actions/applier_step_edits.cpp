// Step edits: add, remove, retime, tracking mode and duplicate, one step at a time.

#include "assistant/actions/applier_work.h"
#include "fixtures/library/channel_name_resolver.h"
#include "model/stage_configuration.h"

#include <fmt/format.h>

#include <algorithm>

namespace velumbra::applier {

namespace {

// Indexes count from 0 but the assistant reads steps from 1, so an unnamed step at index 0 is
// shown as "Step 1".
std::string stepDisplayName(const SceneStep& step, std::int64_t index) {
    return step.name ? *step.name : fmt::format("Step {}", index + 1);
}

}  // namespace

// Channel names that do not resolve do not stop the step: it is inserted with them, and they are
// returned both as warning text and, by slot, in unresolvedChannels.
ActionResult addStep(ApplierWork& work, const SceneEditAction::AddStep& payload, SceneConfig& config) {
    auto step = newStep(payload.name, payload.fadeMs, payload.holdMs,
                        payload.values.value_or(std::map<std::string, StepSlotValues>{}), payload.trackingMode);

    std::vector<std::string> warnings;
    std::map<std::string, std::vector<std::string>> unresolved;
    for (const auto& [slotName, values] : step.values) {
        if (values.channels.empty())
            continue;
        // Without a profile there is nothing to check the names against, so the slot's channels
        // pass without a warning.
        const auto* profile = work.slotProfile(config, slotName);
        if (!profile)
            continue;
        std::vector<std::string> invalid;
        for (const auto& [key, byte] : values.channels)
            if (!ChannelNameResolver::resolveChannelName(key, *profile->profile))
                invalid.push_back(key);
        if (invalid.empty())
            continue;
        std::vector<std::string> references;
        for (const auto& entry : ChannelNameResolver::availableChannelNames(*profile->profile))
            references.push_back(entry.name);
        warnings.push_back("Slot " + quoted(slotName) + ": invalid channel name" + (invalid.size() == 1 ? "" : "s") +
                           " " + joined(invalid) + ". Valid: " + joined(references));
        // Moved out last, because the warning above still needs the list.
        unresolved[slotName] = std::move(invalid);
    }

    const auto count = static_cast<std::int64_t>(config.steps.size());
    std::int64_t position = count;
    // With three steps, insertAfter 0 gives position 1. A missing, negative or too large value,
    // such as 7, keeps position 3 and appends the step.
    if (payload.insertAfter && *payload.insertAfter >= 0 && *payload.insertAfter < count)
        position = *payload.insertAfter + 1;
    // Taken before the insert, which moves step away. An unnamed step is reported by the place it
    // is about to have.
    const std::string name = stepDisplayName(step, position);
    config.steps.insert(config.steps.begin() + position, std::move(step));

    auto result = succeeded("Added step " + quoted(name), config, std::move(warnings));
    result.unresolvedChannels = std::move(unresolved);
    return result;
}

ActionResult removeStep(std::int64_t index, SceneConfig& config) {
    // Keeps at least one step in the scene. It is checked before the range, so with a single step
    // any index gets this message.
    if (config.steps.size() < 2)
        return failed("Cannot remove the only step");
    if (!stepInRange(index, config))
        return failed(missingStepText(index, config));
    const std::string name = stepDisplayName(config.steps[std::size_t(index)], index);
    config.steps.erase(config.steps.begin() + index);
    return succeeded("Removed " + quoted(name), config);
}

// Changes only the values that were sent, on the step in place.
ActionResult updateStepTiming(const SceneEditAction::UpdateStepTiming& payload, SceneConfig& config) {
    if (!stepInRange(payload.index, config))
        return failed(missingStepText(payload.index, config));
    auto& step = config.steps[std::size_t(payload.index)];
    std::vector<std::string> changes;
    if (payload.name) {
        step.name = payload.name;
        changes.emplace_back("name");
    }
    if (payload.fadeMs) {
        // Times do not go below zero: a fade of -50 is stored as 0. The hold time has the same
        // floor.
        step.fadeMs = std::max<std::int64_t>(*payload.fadeMs, 0);
        changes.push_back(fmt::format("fade: {}ms", *payload.fadeMs));
    }
    if (payload.holdMs) {
        step.holdMs = std::max<std::int64_t>(*payload.holdMs, 0);
        changes.push_back(fmt::format("hold: {}ms", *payload.holdMs));
    }
    return succeeded(fmt::format("Step {}: ", payload.index + 1) + joined(changes), config);
}

// Switching to the mode the step already has succeeds without changing anything, so its values are
// not filled in again.
ActionResult setStepTrackingMode(std::int64_t stepIndex, StepTrackingMode mode, SceneConfig& config) {
    if (!stepInRange(stepIndex, config))
        return failed(missingStepText(stepIndex, config));
    auto& step = config.steps[std::size_t(stepIndex)];
    if (step.trackingMode == mode)
        return succeeded(fmt::format("Step {} is already {}", stepIndex + 1, rawValue(mode)), config);
    // A step that stops inheriting first keeps what it showed.
    if (mode == StepTrackingMode::block)
        config.materializeInheritedValues(stepIndex);
    // Looked up again instead of going through step, so the write does not depend on the call
    // above leaving that reference valid. The mode is set last, after the inherited values have
    // been filled in.
    config.steps[std::size_t(stepIndex)].trackingMode = mode;
    return succeeded(fmt::format("Step {} tracking mode → {}", stepIndex + 1, rawValue(mode)), config);
}

ActionResult duplicateStep(std::int64_t index, SceneConfig& config) {
    if (!stepInRange(index, config))
        return failed(missingStepText(index, config));
    SceneStep copy = config.steps[std::size_t(index)];
    // The copy gets its own id so that the two steps can be told apart.
    copy.id = newUUIDString();
    // The original's place is used for an unnamed step: duplicating index 1 puts "Step 2 copy" at
    // index 2, directly after it.
    copy.name = stepDisplayName(copy, index) + " copy";
    config.steps.insert(config.steps.begin() + index + 1, std::move(copy));
    return succeeded(fmt::format("Duplicated step {}", index + 1), config);
}

}  // namespace velumbra::applier
