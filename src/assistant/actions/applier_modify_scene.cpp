// modify_scene: a batch of small edits on the working program, in order; a refused operation is
// counted and reported and the batch goes on.

#include "assistant/actions/applier_work.h"
#include "model/stage_configuration.h"

#include <fmt/format.h>

#include <algorithm>

namespace velumbra::applier {

namespace {

// What the patch sets replaces or joins the target's; palette references stay.
void mergeSlotValues(const StepSlotValues& patch, StepSlotValues& target) {
    // An absent optional in the patch means "leave as it is", not "clear", so no patch can remove
    // a colour, intensity or aim.
    if (patch.color)
        target.color = patch.color;
    if (patch.intensity)
        target.intensity = patch.intensity;
    if (patch.aim)
        target.aim = patch.aim;
    // Features are merged name by name instead of replacing the whole map: a target {a: 1, b: 2}
    // with a patch {b: 3} ends as {a: 1, b: 3}. The map is created first when the target has none.
    if (patch.features) {
        if (!target.features)
            target.features.emplace();
        for (const auto& [name, value] : *patch.features)
            (*target.features)[name] = value;
    }
    for (const auto& [key, byte] : patch.channels)
        target.channels[key] = byte;
}

void mergeIntoStep(const StepSlotValues& patch, const std::string& slotName, SceneStep& step) {
    auto& target = step.values[slotName];  // absent: starts empty
    mergeSlotValues(patch, target);
}

// The count is made signed before 1 is subtracted, as an unsigned 0 would wrap to a huge upper
// bound. For three steps the text ends in "(0-2)".
std::string outOfRange(const char* operation, std::int64_t index, std::size_t count) {
    return fmt::format("{} {}: out of range (0-{})", operation, index, static_cast<std::int64_t>(count) - 1);
}

std::string timingText(const std::optional<std::int64_t>& value) {
    return value ? fmt::format("{}", *value) : std::string("—");
}

}  // namespace

// Edits config in place with no rollback: operations applied before a refused one stay applied.
// The result's messages follow the order of the operations.
ActionResult modifyScene(ApplierWork& work, const std::vector<SceneModifyOperation>& operations, SceneConfig& config) {
    using Op = SceneModifyOperation;
    std::size_t failures = 0;
    std::vector<std::string> messages;
    auto refuse = [&](std::string message) {
        ++failures;
        messages.push_back(std::move(message));
    };

    for (const auto& operation : operations) {
        // Taken anew for each operation, because earlier ones may have added or removed steps.
        // Indexes therefore mean the program as edited so far: after remove_step 0, an update of
        // step 0 reaches what was step 1.
        const auto count = config.steps.size();
        const auto inRange = [&](std::int64_t index) { return stepInRange(index, config); };
        if (const auto* op = operation.as<Op::UpdateStep>()) {
            if (!inRange(op->stepIndex))
                refuse(fmt::format("Step {}: out of range", op->stepIndex));
            else if (!config.fixtures.contains(op->slotName))
                refuse("Slot " + quoted(op->slotName) + ": not found");
            else
                mergeIntoStep(resolveSlot(work, op->changes, op->slotName, config).values, op->slotName,
                              config.steps[std::size_t(op->stepIndex)]);
        } else if (const auto* op = operation.as<Op::UpdateAllSteps>()) {
            if (count == 0) {
                refuse("update_step (all steps): scene has no steps");
                continue;
            }
            // Unknown slots are reported but do not fail the operation as long as one slot is
            // known. It counts as one failure, whatever the number of slots, only when none could
            // be updated.
            std::size_t updated = 0;
            for (const auto& [slotName, changes] : op->changesBySlot) {
                if (!config.fixtures.contains(slotName)) {
                    messages.push_back("Slot " + quoted(slotName) + ": not found");
                    continue;
                }
                // Resolved once per slot and then merged into each step, so all steps receive the
                // same values.
                const auto patch = resolveSlot(work, changes, slotName, config).values;
                for (auto& step : config.steps)
                    mergeIntoStep(patch, slotName, step);
                ++updated;
            }
            if (updated > 0)
                messages.push_back(fmt::format("Updated {} slot(s) across all {} steps", updated, count));
            else
                refuse("update_step (all steps): no valid slots");
        } else if (const auto* op = operation.as<Op::AddStep>()) {
            std::map<std::string, StepSlotValues> values;
            if (op->values)
                for (const auto& [slotName, semantic] : *op->values)
                    values[slotName] = resolveSlot(work, semantic, slotName, config).values;
            auto step = newStep(op->name, op->fadeMs, op->holdMs, std::move(values), op->trackingMode);
            // The new step goes right behind the named one: with 3 steps, after=0 inserts at index
            // 1. A missing, negative or too large index appends at the end instead of being
            // refused.
            const bool insert = op->after && *op->after >= 0 && *op->after < static_cast<std::int64_t>(count);
            config.steps.insert(insert ? config.steps.begin() + *op->after + 1 : config.steps.end(), std::move(step));
        } else if (const auto* op = operation.as<Op::RemoveStep>()) {
            // The last remaining step cannot be removed, so this operation never empties a
            // program.
            if (!inRange(op->stepIndex) || count < 2)
                refuse(outOfRange("remove_step", op->stepIndex, count));
            else
                config.steps.erase(config.steps.begin() + op->stepIndex);
        } else if (const auto* op = operation.as<Op::SetTiming>()) {
            if (!inRange(op->stepIndex)) {
                refuse(outOfRange("set_timing step", op->stepIndex, count));
                continue;
            }
            // Only the fields that were given change, and negative times are stored as 0.
            auto& step = config.steps[std::size_t(op->stepIndex)];
            if (op->fadeMs)
                step.fadeMs = std::max<std::int64_t>(*op->fadeMs, 0);
            if (op->holdMs)
                step.holdMs = std::max<std::int64_t>(*op->holdMs, 0);
            if (op->name)
                step.name = op->name;
        } else if (const auto* op = operation.as<Op::SetTimingAll>()) {
            // Checked before the step count, so a request without any time is told what it lacks
            // even when the scene is empty.
            if (!op->fadeMs && !op->holdMs) {
                refuse("set_timing (all steps): provide fade_ms and/or hold_ms");
            } else if (count == 0) {
                refuse("set_timing (all steps): scene has no steps");
            } else {
                for (auto& step : config.steps) {
                    if (op->fadeMs)
                        step.fadeMs = std::max<std::int64_t>(*op->fadeMs, 0);
                    if (op->holdMs)
                        step.holdMs = std::max<std::int64_t>(*op->holdMs, 0);
                }
                messages.push_back(fmt::format("Retimed all {} steps (fade {}, hold {})", count, timingText(op->fadeMs),
                                               timingText(op->holdMs)));
            }
        } else if (const auto* op = operation.as<Op::SetMetadata>()) {
            if (op->name)
                config.name = *op->name;
            if (op->loop)
                config.loop = *op->loop;
            if (op->holdLastStep)
                config.holdLastStep = *op->holdLastStep;
        } else if (const auto* op = operation.as<Op::SetStepTrackingMode>()) {
            // The index check is left to the called function; its description is reported on
            // success and on failure alike, hence no use of refuse here.
            const auto result = setStepTrackingMode(op->stepIndex, op->mode, config);
            if (!result.success)
                ++failures;
            messages.push_back(fmt::format("set_step_tracking_mode step {}: {}", op->stepIndex, result.description));
        } else if (const auto* op = operation.as<Op::ClearStep>()) {
            if (!inRange(op->stepIndex))
                refuse(outOfRange("clear_step", op->stepIndex, count));
            else
                config.steps[std::size_t(op->stepIndex)].values.erase(op->slotName);
        } else if (const auto* op = operation.as<Op::DuplicateStep>()) {
            if (!inRange(op->stepIndex)) {
                refuse(outOfRange("duplicate_step", op->stepIndex, count));
                continue;
            }
            // A real copy, not a reference: the insert below may reallocate the vector and would
            // leave a reference into it dangling.
            SceneStep copy = config.steps[std::size_t(op->stepIndex)];
            // Without a fresh id the two steps would share one and could not be told apart by it.
            copy.id = newUUIDString();
            config.steps.insert(config.steps.begin() + op->stepIndex + 1, std::move(copy));
        } else if (const auto* op = operation.as<Op::AddSlot>()) {
            // An existing slot is kept with its profile and mode, and the operation still counts
            // as applied, so repeating it does no harm to the program.
            if (config.fixtures.contains(op->name))
                continue;
            config.fixtures[op->name] = SceneFixtureSlot(op->profileId, op->modeId, 1);
            bindSlot(work, op->name, op->profileId, op->modeId, config);
        } else if (const auto* op = operation.as<Op::RemoveSlot>()) {
            // The slot's values go from each step as well; otherwise steps would keep values for a
            // slot the program no longer has.
            config.fixtures.erase(op->name);
            for (auto& step : config.steps)
                step.values.erase(op->name);
        }
    }

    const auto n = operations.size();
    auto result = succeeded(fmt::format("Applied {}/{} operations", n - failures, n), config, std::move(messages));
    // One operation that went through is enough for success: with 2 of 5 refused the text reads
    // "Applied 3/5 operations" and success is true. It is false when all were refused, and also
    // for an empty batch, since 0 < 0 does not hold.
    result.success = failures < n;
    return result;
}

}  // namespace velumbra::applier
