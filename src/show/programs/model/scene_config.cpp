/*
 * Works out what a scene program's slots show at a step, checks the program's references and joins
 * two edits of it. Inheritance is computed from the step list on each call: inheritedValues folds
 * earlier steps together with StepSlotValues::overlay, effectiveValues lays the step's own values
 * on top, and materializeInheritedValues writes such a result back into the step. The merge
 * compares whole parts of each edit with their common base.
 */
#include "show/programs/model/scene_config.h"
#include "show/programs/model/program_merge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace velumbra {

std::string_view rawValue(StepTrackingMode mode) {
    return enumName(mode);
}

std::optional<StepTrackingMode> stepTrackingModeFromRaw(std::string_view text) {
    return enumFromName<StepTrackingMode>(text);
}

std::vector<StepTrackingMode> allStepTrackingModes() {
    return allCases<StepTrackingMode>();
}

float clampedUnitIntensity(float value) {
    // std::clamp would hand NaN back, since its comparisons with NaN are false, so NaN is caught
    // first.
    if (std::isnan(value))
        return 1.0f;
    return std::clamp(value, 0.0f, 1.0f);
}

// Clamping happens only on construction; overlay copies the source's intensity as it stands. An
// absent intensity stays absent rather than becoming 0, which isEmpty counts as a set value.
StepSlotValues::StepSlotValues(std::optional<RGBColor> color_, std::optional<float> intensity_,
                               std::map<std::string, std::uint8_t> channels_, std::optional<AimTarget> aim_,
                               std::optional<std::map<std::string, FeatureValue>> features_,
                               std::optional<std::string> colorPaletteId_,
                               std::optional<std::string> positionPaletteId_,
                               std::optional<std::string> goboPaletteId_)
    : color(color_),
      intensity(intensity_ ? std::optional<float>(clampedUnitIntensity(*intensity_)) : std::nullopt),
      channels(std::move(channels_)),
      aim(std::move(aim_)),
      features(std::move(features_)),
      colorPaletteId(std::move(colorPaletteId_)),
      positionPaletteId(std::move(positionPaletteId_)),
      goboPaletteId(std::move(goboPaletteId_)) {}

bool StepSlotValues::isEmpty() const {
    return !color && !intensity && !aim && channels.empty() && (!features || features->empty()) && !colorPaletteId
           && !positionPaletteId && !goboPaletteId;
}

void StepSlotValues::overlay(const StepSlotValues& source) {
    if (source.color)
        color = source.color;
    if (source.intensity)
        intensity = source.intensity;
    if (source.aim)
        aim = source.aim;
    if (source.features) {
        // Even an empty source map creates the target map. isEmpty treats both forms alike, but
        // operator== tells an absent map from an empty one.
        if (!features)
            features.emplace();
        for (const auto& [name, value] : *source.features)
            (*features)[name] = value;
    }
    for (const auto& [name, value] : source.channels)
        channels[name] = value;
    if (source.colorPaletteId)
        colorPaletteId = source.colorPaletteId;
    if (source.positionPaletteId)
        positionPaletteId = source.positionPaletteId;
    if (source.goboPaletteId)
        goboPaletteId = source.goboPaletteId;
}

SceneFixtureSlot::SceneFixtureSlot(std::string profileId_, std::optional<std::string> modeId_, std::int64_t count_,
                                   std::optional<std::string> description_)
    : profileId(std::move(profileId_)),
      modeId(std::move(modeId_)),
      count(std::max<std::int64_t>(count_, 1)),
      description(std::move(description_)) {}

SceneStep::SceneStep(std::string id_, std::optional<std::string> name_, std::int64_t fadeMs_, std::int64_t holdMs_,
                     std::map<std::string, StepSlotValues> values_, StepTrackingMode trackingMode_)
    : id(std::move(id_)),
      name(std::move(name_)),
      fadeMs(std::max<std::int64_t>(fadeMs_, 0)),
      holdMs(std::max<std::int64_t>(holdMs_, 0)),
      values(std::move(values_)),
      trackingMode(trackingMode_) {}

std::string SceneConfigValidationError::errorDescription() const {
    struct Describe {
        std::string operator()(const MissingSlotProfile& e) const {
            return fmt::format("Slot '{}' references unknown profile '{}'", e.slotName, e.profileId);
        }
        std::string operator()(const StepReferencesUndefinedSlot& e) const {
            return fmt::format("Step {} references undefined slot '{}'", e.stepIndex, e.slotName);
        }
        std::string operator()(const NoSteps&) const { return "Scene has no steps"; }
    };
    return std::visit(Describe{}, value);
}

std::vector<SceneConfigValidationError> SceneConfig::validate(
    const std::map<std::string, FixtureProfile>& profiles) const {
    std::vector<SceneConfigValidationError> errors;
    if (steps.empty())
        errors.push_back(SceneConfigValidationError::noSteps());
    for (const auto& [slotName, slot] : fixtures)
        if (!profiles.contains(slot.profileId))
            errors.push_back(SceneConfigValidationError::missingSlotProfile(slotName, slot.profileId));
    // Steps are numbered from 0 here, so an error in the first step reads "Step 0".
    for (std::size_t n = 0; n < steps.size(); ++n)
        for (const auto& entry : steps[n].values)
            if (!fixtures.contains(entry.first))
                errors.push_back(
                    SceneConfigValidationError::stepReferencesUndefinedSlot(static_cast<std::int64_t>(n), entry.first));
    return errors;
}

std::optional<StepSlotValues> SceneConfig::inheritedValues(const std::string& slotName, std::int64_t stepIndex) const {
    const auto count = static_cast<std::int64_t>(steps.size());
    // The range tests must come before the index is used. A cue-only step passes and inherits like
    // a tracking one; its mode matters only to the steps after it.
    if (stepIndex <= 0 || stepIndex >= count || steps[std::size_t(stepIndex)].trackingMode == StepTrackingMode::block)
        return std::nullopt;

    // Walk back to the nearest block step, skipping cue-only steps; then lay the collected
    // steps' values on top of each other, earliest first.
    std::int64_t first = stepIndex;
    // A block step is itself the starting point, even if it sets nothing for this slot; without
    // one the walk ends at step 0. With step 0 tracking in red, step 1 blocking at intensity 0.5
    // and step 2 cue-only in blue, step 3 starts from 1, skips 2 and inherits just the intensity.
    for (std::int64_t k = stepIndex - 1; k >= 0; --k) {
        first = k;
        if (steps[std::size_t(k)].trackingMode == StepTrackingMode::block)
            break;
    }
    StepSlotValues result;
    for (std::int64_t k = first; k < stepIndex; ++k) {
        const SceneStep& step = steps[std::size_t(k)];
        if (step.trackingMode == StepTrackingMode::cueOnly)
            continue;
        if (auto it = step.values.find(slotName); it != step.values.end())
            result.overlay(it->second);
    }
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

StepSlotValues SceneConfig::effectiveValues(const std::string& slotName, std::int64_t stepIndex) const {
    StepSlotValues result = inheritedValues(slotName, stepIndex).value_or(StepSlotValues{});
    if (stepIndex >= 0 && stepIndex < static_cast<std::int64_t>(steps.size())) {
        const SceneStep& step = steps[std::size_t(stepIndex)];
        if (auto it = step.values.find(slotName); it != step.values.end())
            result.overlay(it->second);
    }
    return result;
}

bool SceneConfig::waitsForGoAtEnd() const {
    // The empty test comes first because back() needs at least one step. A negative hold waits
    // even when loop is set.
    if (steps.empty() || steps.back().holdMs < 0)
        return true;
    return holdLastStep && !loop;
}

// Call this before switching the step to block: inheritedValues gives nothing for a block step, so
// nothing would be stored afterwards. The tracking mode itself is left alone.
void SceneConfig::materializeInheritedValues(std::int64_t stepIndex) {
    if (stepIndex < 0 || stepIndex >= static_cast<std::int64_t>(steps.size()))
        return;
    SceneStep& step = steps[std::size_t(stepIndex)];
    for (const auto& entry : fixtures) {
        const std::string& slotName = entry.first;
        auto inherited = inheritedValues(slotName, stepIndex);
        if (!inherited)
            continue;
        // The step's own values go on top, so they win over inherited ones. Writing them back
        // inside the loop does not affect later slots, as inheritedValues reads values only from
        // earlier steps.
        if (auto it = step.values.find(slotName); it != step.values.end())
            inherited->overlay(it->second);
        step.values[slotName] = std::move(*inherited);
    }
}

SceneConfig mergedProgramParts(const SceneConfig& mine, const std::optional<SceneConfig>& base, const SceneConfig& theirs,
                               std::vector<std::string>* kept) {
    // Starting from mine means the id, schema version, timestamps and built-in flag stay mine's
    // whatever theirs holds.
    SceneConfig merged = mine;
    const auto note = [&](const char* what) {
        if (kept)
            kept->emplace_back(what);
    };
    // With base loop false, mine true and theirs false, mine stays and goes unnamed, as only one
    // side changed it. With base name A, mine B and theirs C, B stays and "name" is recorded; if
    // theirs is also B, nothing is.
    const auto take = [&](auto member, const char* what) {
        if (base && mine.*member == (*base).*member)
            merged.*member = theirs.*member;
        else if (!base || (theirs.*member != (*base).*member && theirs.*member != mine.*member))
            note(what);
    };
    take(&SceneConfig::name, "name");
    take(&SceneConfig::description, "description");
    take(&SceneConfig::loop, "loop");
    take(&SceneConfig::holdLastStep, "hold");
    const auto content = [](const SceneConfig& c) { return std::tie(c.fixtures, c.steps, c.channelOrder); };
    // Slots, steps and channel order move together because steps refer to slots by name: steps
    // from one side with slots from the other could name an undefined slot. std::tie compares them
    // by reference, without copying.
    if (base && content(mine) == content(*base)) {
        merged.fixtures = theirs.fixtures;
        merged.steps = theirs.steps;
        merged.channelOrder = theirs.channelOrder;
    } else if (!base || (content(theirs) != content(*base) && content(theirs) != content(mine))) {
        note("steps");
    }
    return merged;
}

}  // namespace velumbra
