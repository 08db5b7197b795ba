// Step values in raw terms: channel bytes by name, an RGB colour and an intensity for one slot
// in one step, many at once, or cleared.

#include "assistant/actions/applier_work.h"
#include "fixtures/library/channel_name_resolver.h"
#include "model/text_utils.h"

#include <fmt/format.h>

namespace velumbra::applier {

namespace {

// Edits what one step of a scene program stores for a fixture slot, working directly on the
// caller's SceneConfig. A single entry passes through three stages: refusals for a bad step, slot
// or channel name, a merge over what the step already holds, and warnings that never block the
// write. Since the refusals come first, a failed entry leaves the program as it was. The batch
// runs that same path once per entry, and clearing erases the slot's values from one step.
constexpr const char* kNoRgbWarning = "This fixture has no RGB channels — the color field is ignored.";
constexpr const char* kNoRgbMacroWarning =
    "This fixture has no RGB channels — the color field is ignored. Use channels: {\"colorMacro\": VALUE} instead "
    "(check FIXTURE SLOT DETAILS for value ranges).";
// Where the head points when a step sets no pan or tilt: a tracked step keeps what the steps
// before it set; anything they leave unset rests at the profile's default.
std::string noPanTiltWarning(const FixtureProfile& profile, const std::optional<StepSlotValues>& inherited) {
    // Each axis the profile has lands in one list: kept with a tracked byte, rest with the
    // profile's default. With pan tracked at 128 and tilt unset with default 0, the text says it
    // keeps "pan 128" and rests for the rest at "tilt 0".
    std::vector<std::string> kept;
    std::vector<std::string> rest;
    for (const auto& [type, word] : {std::pair{ChannelType::pan, "pan"}, std::pair{ChannelType::tilt, "tilt"}}) {
        // A missing axis goes into neither list, so a pan-only head is never told about tilt.
        const auto index = profile.channelIndex(type);
        if (!index)
            continue;
        // Stored keys may spell a channel in different ways, so each is resolved to an index
        // before comparing. If several keys reach the same channel, the last in key order wins.
        std::optional<int> tracked;
        if (inherited)
            for (const auto& [key, byte] : inherited->channels)
                if (ChannelNameResolver::resolveChannelName(key, profile) == index)
                    tracked = int(byte);
        // Tests presence, not value: a tracked byte of 0 is still a kept position.
        if (tracked) {
            kept.push_back(fmt::format("{} {}", word, *tracked));
            continue;
        }
        // The index is matched against each channel's own index field, not used as a position in
        // the list.
        for (const auto& channel : profile.channels())
            if (channel.index == *index) {
                rest.push_back(fmt::format("{} {}", word, int(channel.defaultValue)));
                break;
            }
    }
    const char* ask = " Set pan/tilt in every step.";
    if (kept.empty())
        return "Moving head has no pan/tilt in this step — it will rest at its default position (" + joined(rest)
               + ")." + ask;
    std::string text = "Moving head has no pan/tilt in this step — it keeps the position the steps before it set ("
                       + joined(kept) + ")";
    if (!rest.empty())
        text += " and rests at its default for the rest (" + joined(rest) + ")";
    return text + "." + ask;
}

}  // namespace

ActionResult setStepValues(ApplierWork& work, const StepValueEntry& entry, SceneConfig& config) {
    // The cast and subscript into config.steps further down rely on this check.
    if (!stepInRange(entry.stepIndex, config))
        return failed(missingStepText(entry.stepIndex, config));
    if (!config.fixtures.contains(entry.slotName))
        return failed(missingSlotText(entry.slotName, config));
    // Without a known profile the entry is still applied, but channel names go unchecked and no
    // warning is raised.
    const auto* slotProfile = work.slotProfile(config, entry.slotName);
    const FixtureProfile* profile = slotProfile ? slotProfile->profile.get() : nullptr;

    // One unknown name refuses the whole entry, its colour and intensity included. All bad names
    // are gathered first so that the answer lists them together.
    if (profile && !entry.channels.empty()) {
        std::vector<std::string> invalid;
        for (const auto& [key, byte] : entry.channels)
            if (!ChannelNameResolver::resolveChannelName(key, *profile))
                invalid.push_back(key);
        if (!invalid.empty()) {
            std::vector<std::string> references;
            for (const auto& channel : ChannelNameResolver::availableChannelNames(*profile))
                references.push_back(channel.name);
            auto result = failed("Invalid channel name" + std::string(invalid.size() == 1 ? "" : "s") + ": " +
                                 joined(invalid) + ". Valid channels: " + joined(references));
            // Moved only after the message above has read the list.
            result.unresolvedChannels[entry.slotName] = std::move(invalid);
            return result;
        }
    }

    std::vector<std::string> warnings;
    bool colorRefused = false;
    // A refused colour is only a warning: the slot keeps the colour it had in this step, while
    // intensity and channels still apply.
    if (profile && entry.color && !profile->hasChannel(ChannelType::red) && !profile->hasChannel(ChannelType::laserRed)) {
        colorRefused = true;
        warnings.emplace_back(profile->hasChannel(ChannelType::colorMacro) ? kNoRgbMacroWarning : kNoRgbWarning);
    }

    auto& step = config.steps[std::size_t(entry.stepIndex)];
    // Works on a copy of the present values, so fields the entry omits survive: red at 0.5 plus an
    // entry with only intensity 1 gives red at 1.
    StepSlotValues values = step.values.contains(entry.slotName) ? step.values.at(entry.slotName) : StepSlotValues();
    if (entry.color && !colorRefused)
        values.color = entry.color;
    if (entry.intensity)
        values.intensity = entry.intensity;
    // Bytes replace key by key; channels the entry does not name keep theirs.
    for (const auto& [key, byte] : entry.channels)
        values.channels[key] = byte;

    // Indices count from 0 and the text from 1, so index 0 reads "step 1".
    std::string description = fmt::format("{} in step {}", entry.slotName, entry.stepIndex + 1);
    if (entry.color)
        description += fmt::format(" — RGB({},{},{})", int(entry.color->r), int(entry.color->g), int(entry.color->b));
    if (!entry.channels.empty())
        description += fmt::format(" — {} ch", entry.channels.size());

    // Looks at the merged values, so a pan or tilt set in this step by an earlier edit also
    // silences the warning, and either axis is enough.
    if (profile && (profile->channelIndex(ChannelType::pan) || profile->channelIndex(ChannelType::tilt))) {
        bool positioned = false;
        for (const auto& [key, byte] : values.channels) {
            const auto lower = text::lowercased(key);
            if (text::contains(lower, "pan") || text::contains(lower, "tilt")) {
                positioned = true;
                break;
            }
        }
        if (!positioned)
            warnings.push_back(noPanTiltWarning(*profile, config.inheritedValues(entry.slotName, entry.stepIndex)));
    }
    // The only write, placed after the last read of the merged values and before the result is
    // built from the config.
    step.values[entry.slotName] = std::move(values);
    return succeeded(std::move(description), config, std::move(warnings));
}

ActionResult setStepsBatch(ApplierWork& work, const std::vector<StepValueEntry>& entries, SceneConfig& config) {
    std::size_t applied = 0;
    std::optional<std::string> firstError;
    for (const auto& entry : entries) {
        // Entries run in order on the same config, so a later one builds on an earlier one. A
        // failure neither stops the loop nor undoes what was applied.
        const auto result = setStepValues(work, entry, config);
        if (result.success)
            ++applied;
        else if (!firstError)
            firstError = fmt::format("Entry {}/{}: {}", entry.stepIndex, entry.slotName, result.description);
    }
    // An empty list also ends here, as a success with 0 values applied.
    if (!firstError)
        return succeeded(fmt::format("Applied {} step values", applied), config);
    // The snapshot goes with a partial failure too; the answer shows it only on success.
    auto result = succeeded(fmt::format("{}/{} entries applied. First error: {}", applied, entries.size(), *firstError),
                            config);
    // One applied entry is enough: 2 of 3 counts as success with the first error in the text, 0 of
    // 3 as failure.
    result.success = applied > 0;
    return result;
}

ActionResult clearStepSlot(std::int64_t stepIndex, const std::string& slotName, SceneConfig& config) {
    if (!stepInRange(stepIndex, config))
        return failed(missingStepText(stepIndex, config));
    if (!config.fixtures.contains(slotName))
        return failed(missingSlotText(slotName, config));
    // Erasing a slot that has no values here does nothing and still succeeds. The slot itself and
    // the other steps stay.
    config.steps[std::size_t(stepIndex)].values.erase(slotName);
    return succeeded(fmt::format("Cleared {} from step {}", quoted(slotName), stepIndex + 1), config);
}

}  // namespace velumbra::applier
