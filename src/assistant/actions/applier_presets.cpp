// Ready-made chases dropped into the working program: one slot played through a preset of the
// library, or several slots played as one strip of heads. Value-less placeholder steps give way
// to the chase, but only once every check has passed: a refused preset changes no step.

#include "assistant/actions/applier_work.h"
#include "lasers/movement/preset_sequence_library.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velumbra::applier {

namespace {

namespace Presets = PresetSequenceLibrary;

// Ties the preset name used in requests to the library's enum value. minHeads only words the
// refusal text in applyPreset; whether a preset may run is decided by playable().
struct PresetEntry {
    const char* name;
    Presets::PresetType type;
    std::int64_t minHeads;
};

// Built on the first call and kept for the rest of the run, so findPreset can hand out pointers
// into it. The row order is also the order in which the error texts list the names.
const std::array<PresetEntry, 5>& presetTable() {
    static const std::array<PresetEntry, 5> table{{{"head_chase", Presets::PresetType::headChase, 2},
                                                   {"color_chase", Presets::PresetType::colorChase, 2},
                                                   {"build_up", Presets::PresetType::buildUp, 2},
                                                   {"pattern_sequence", Presets::PresetType::patternSequence, 1},
                                                   {"strobe_chase", Presets::PresetType::strobeChase, 2}}};
    return table;
}

// Exact, case-sensitive match. Returns null for an unknown name, which both apply functions turn
// into unknownPresetText before they use the entry.
const PresetEntry* findPreset(const std::string& name) {
    for (const auto& entry : presetTable())
        if (name == entry.name)
            return &entry;
    return nullptr;
}

std::string unknownPresetText(const std::string& name) {
    std::vector<std::string> names;
    for (const auto& entry : presetTable())
        names.emplace_back(entry.name);
    return "Unknown preset " + applier::quoted(name) + ". Available: " + joined(names);
}

// Used once ensureSlot has had its try, so the names listed are the slots of the working program,
// including any that ensureSlot has just added for earlier names of a strip.
std::string missingPresetSlotText(const std::string& name, const SceneConfig& config) {
    std::vector<std::string> names;
    for (const auto& [slot, value] : config.fixtures)
        names.push_back(slot);
    return "Fixture slot " + applier::quoted(name) + " does not exist. Available: " +
           (names.empty() ? std::string("none") : joined(names));
}

// A step with no slot entries counts as empty too, because all_of is true for an empty map.
bool hasOnlyEmptyValues(const std::map<std::string, StepSlotValues>& values) {
    return std::all_of(values.begin(), values.end(), [](const auto& entry) { return entry.second.isEmpty(); });
}

// Steps that set nothing (placeholders) give way to a chase.
void clearPlaceholderSteps(SceneConfig& config) {
    // All or nothing: three empty steps are removed together, but two empty steps beside one that
    // sets a value all stay, and the chase is then inserted among them.
    if (!config.steps.empty() &&
        std::all_of(config.steps.begin(), config.steps.end(), [](const SceneStep& step) { return hasOnlyEmptyValues(step.values); }))
        config.steps.clear();
}

// The values are passed by position, so their order here must follow the order of the members in
// Presets::Parameters.
Presets::Parameters parametersOf(const PresetSequenceInput& input) {
    return Presets::Parameters{input.colors,    input.speed,     input.direction, input.headSelection,
                               input.intensity, input.stepCount, input.features};
}

// The head count is that of one fixture in applyPreset and the sum over the strip in
// applyStripPreset. The pattern sequence does not depend on it. The strip's colour chase does not
// come through here, as it works from colorChaseGrid.
std::vector<Presets::PresetStep> generated(const PresetEntry& preset, const Presets::Parameters& parameters,
                                           std::int64_t heads) {
    switch (preset.type) {
    case Presets::PresetType::headChase: return Presets::headChase(parameters, heads);
    case Presets::PresetType::colorChase: return Presets::colorChase(parameters, heads);
    case Presets::PresetType::buildUp: return Presets::buildUp(parameters, heads);
    case Presets::PresetType::patternSequence: return Presets::patternSequence(parameters);
    case Presets::PresetType::strobeChase: return Presets::strobeChase(parameters, heads);
    }
    // Reached only for an enum value without a case above; callers report the empty list as
    // "Preset generated no steps".
    return {};
}

// Asks the library with the profile's own capabilities and head count. In a strip this runs for
// each slot alone, before the heads are added up, so every slot must support the preset by itself.
bool playable(const PresetEntry& preset, const FixtureProfile& profile) {
    const FixtureCapabilities capabilities = profile.capabilities();
    const auto available = Presets::availablePresets(capabilities, capabilities.headCount);
    return std::find(available.begin(), available.end(), preset.type) != available.end();
}

// One new chase step: block mode, so every step is complete in itself.
struct ChaseRecord {
    std::optional<std::string> name;
    std::int64_t fadeMs = 0;
    std::int64_t holdMs = 0;
    // Keyed by slot name and still in semantic form; insertRecords resolves it against the config
    // after the checks have passed.
    std::map<std::string, SemanticSlotValues> values;
};

// Inserts the records at `at`, resolving each slot's values; warnings in record order.
void insertRecords(ApplierWork& work, const std::vector<ChaseRecord>& records, std::size_t at, SceneConfig& config,
                   std::vector<std::string>& warnings) {
    // Expects `at` to be no larger than the current number of steps, which both callers ensure by
    // clamping after the placeholders are gone.
    for (std::size_t j = 0; j < records.size(); ++j) {
        std::map<std::string, StepSlotValues> values;
        for (const auto& [slot, semantic] : records[j].values) {
            ResolvedSlot resolved = resolveSlot(work, semantic, slot, config);
            if (resolved.warning)
                warnings.push_back(*resolved.warning);
            // The slot is entered even when its resolved values are empty, unlike in programScene,
            // which leaves such slots out of the step.
            values[slot] = std::move(resolved.values);
        }
        // Each earlier insertion moves the insertion point on by one, hence at + j. With at = 1
        // and three records the new steps become 1, 2 and 3, and the old step 1 becomes step 4.
        config.steps.insert(config.steps.begin() + std::ptrdiff_t(at + j),
                            newStep(records[j].name, records[j].fadeMs, records[j].holdMs, std::move(values),
                                    StepTrackingMode::block));
    }
}

}  // namespace

// Cuts one row of head colours into consecutive slices, one for each count and in the same order.
// Counts {4, 2} over six colours give colours 0-3 and 4-5. The result has as many slices as there
// are counts, even if some are empty.
std::vector<std::vector<RGBColor>> splitHeadColors(const std::vector<RGBColor>& colors, const std::vector<std::int64_t>& counts) {
    std::vector<std::vector<RGBColor>> slices;
    std::size_t offset = 0;
    for (const auto count : counts) {
        const auto n = std::size_t(std::max<std::int64_t>(count, 0));
        // Both ends are clamped to the row's length, so a short row gives short or empty slices
        // instead of iterators past the end: counts {4, 2} over five colours give slices of 4 and
        // 1.
        const auto begin = std::min(offset, colors.size());
        const auto end = std::min(offset + n, colors.size());
        slices.emplace_back(colors.begin() + std::ptrdiff_t(begin), colors.begin() + std::ptrdiff_t(end));
        offset += n;
    }
    return slices;
}

// Returns true if the slot exists already or can be made from the first enabled fixture of the
// show whose name matches by sameName. The new slot is written to config at once, ahead of the
// caller's later checks.
bool ensureSlot(ApplierWork& work, const std::string& name, SceneConfig& config) {
    if (config.fixtures.count(name))
        return true;
    if (!work.app())
        return false;
    for (const auto& fixture : work.app()->fixtureProvider().fixtures()) {
        if (!fixture->isEnabled() || !sameName(fixture->name(), name))
            continue;
        // The mode is worked out once so that the slot and its binding are given the same one.
        const auto mode = effectiveModeId(work, *fixture);
        // Stored under the requested name, not the fixture's own spelling, because callers look
        // the slot up again by the name they passed in.
        config.fixtures[name] = SceneFixtureSlot(fixture->profileId(), mode, 1);
        bindSlot(work, name, fixture->profileId(), mode, config);
        return true;
    }
    return false;
}

// Works in three stages: check each slot and count its heads, build the records in memory, then
// change the steps. Each failure return lies before clearPlaceholderSteps, and that order has to
// stay if a refusal is to leave the step list alone.
ActionResult applyStripPreset(ApplierWork& work, const PresetSequenceInput& input, SceneConfig& config) {
    const PresetEntry* preset = findPreset(input.preset);
    if (!preset)
        return failed(unknownPresetText(input.preset));
    struct StripSlot {
        std::string name;
        std::int64_t cells = 1;
    };
    std::vector<StripSlot> strip;
    // A pattern sequence gives each slot the same values, so it needs neither per-head colour
    // channels nor a division of heads.
    const bool pattern = preset->type == Presets::PresetType::patternSequence;
    for (const auto& name : input.slotNames) {
        // The result can be ignored because the find below settles whether the slot is there.
        ensureSlot(work, name, config);
        const auto slot = config.fixtures.find(name);
        if (slot == config.fixtures.end())
            return failed(missingPresetSlotText(name, config));
        // Looked up by profile and mode together, since the head groups counted below must be
        // those of the mode the slot runs in.
        const auto shared = work.effectiveProfile(slot->second.profileId, slot->second.modeId);
        if (!shared)
            return failed("Profile " + applier::quoted(slot->second.profileId) + " not found for slot " + applier::quoted(name));
        const FixtureProfile& profile = *shared;
        if (!playable(*preset, profile))
            return failed("Preset " + applier::quoted(input.preset) + " is not compatible with slot " + applier::quoted(name) +
                          " (profile " + slot->second.profileId + ").");
        std::int64_t cells = 1;
        if (!pattern) {
            // Counts groups of colour channels instead of taking capabilities.headCount, because
            // these are the cells the strip's colours are dealt out to. A slot with none would
            // take no colours, so the whole strip is refused.
            cells = std::int64_t(profile.headColorChannelGroups().size());
            if (cells == 0)
                return failed("Slot " + applier::quoted(name) + " (profile " + slot->second.profileId + ", mode " +
                              slot->second.modeId.value_or("default") + ") has no per-head color channels — a full-strip " +
                              input.preset + " needs per-head RGB. Use a per-head mode, or call apply_preset once per bar.");
        }
        strip.push_back({name, cells});
    }

    std::vector<std::string> warnings;
    std::vector<ChaseRecord> records;
    std::int64_t total = 0;
    if (pattern) {
        // For patterns the total is simply the number of slots and serves only the closing
        // description.
        total = std::int64_t(strip.size());
        for (const auto& step : Presets::patternSequence(parametersOf(input))) {
            ChaseRecord record{step.name.value_or("Pattern"), step.fadeMs, step.holdMs, {}};
            for (const auto& slot : strip)
                record.values[slot.name] = step.slotValues;
            records.push_back(std::move(record));
        }
    } else {
        std::vector<std::int64_t> counts;
        for (const auto& slot : strip) {
            counts.push_back(slot.cells);
            total += slot.cells;
        }
        // The minimum applies to the strip as a whole: two bars with one head each make 2 and
        // pass, while a single one-head slot makes 1 and is refused.
        if (total < 2)
            return failed(fmt::format("Strip has {} heads but {} needs at least 2.", total, input.preset));
        // Deals one row of colours out to the slots. counts and strip were filled in the same
        // order, so slice k belongs to strip[k]: with bars of 8 and 4 heads, colours 0-7 go to the
        // first and 8-11 to the second. Intensity and features are the same for each slot.
        auto share = [&](ChaseRecord& record, const std::vector<RGBColor>& colors, std::optional<float> intensity,
                         const std::optional<std::map<std::string, FeatureInput>>& features) {
            const auto slices = splitHeadColors(colors, counts);
            for (std::size_t k = 0; k < strip.size(); ++k) {
                SemanticSlotValues values;
                values.intensity = intensity;
                values.features = features;
                std::vector<std::optional<ColorInput>> heads;
                for (const auto& color : slices[k])
                    heads.emplace_back(ColorInput::rgb(color.r, color.g, color.b));
                values.perHeadColors = std::move(heads);
                record.values[strip[k].name] = std::move(values);
            }
        };
        // The grid is generated for the total head count, so each frame spans the whole strip
        // instead of starting afresh on every bar.
        if (preset->type == Presets::PresetType::colorChase) {
            auto direction = input.direction;
            // Must come before the grid is generated, as the grid takes the replaced direction.
            // The single-slot path passes the requested direction on unchanged.
            if (direction == Presets::Direction::pingPong) {
                warnings.emplace_back("ping_pong isn't seamless for a gradient chase; using forward");
                direction = Presets::Direction::forward;
            }
            const auto [fade, hold] = Presets::speedTiming(input.speed);
            const auto frames = Presets::colorChaseGrid(total, input.colors, direction, input.stepCount);
            for (std::size_t i = 0; i < frames.size(); ++i) {
                ChaseRecord record{fmt::format("Color {}", i + 1), fade, hold, {}};
                share(record, frames[i], input.intensity.value_or(1.0f), std::nullopt);
                records.push_back(std::move(record));
            }
        } else {
            Presets::Parameters parameters = parametersOf(input);
            // The strip is treated as one fixture with `total` heads, so a head selection in the
            // request is overridden and the chase covers them all.
            parameters.headSelection = Presets::HeadSelection::all();
            for (const auto& step : generated(*preset, parameters, total)) {
                ChaseRecord record{step.name.value_or(input.preset), step.fadeMs, step.holdMs, {}};
                // Turns the step into a row of colours for `total` heads, which share then cuts
                // up. A missing intensity becomes full, 1.0.
                share(record, Presets::headColors(step, total), step.slotValues.intensity.value_or(1.0f),
                      step.slotValues.features);
                records.push_back(std::move(record));
            }
        }
    }
    // Tested before the placeholders are cleared; otherwise a preset without steps would leave an
    // empty program behind.
    if (records.empty())
        return failed("Preset generated no steps");

    clearPlaceholderSteps(config);
    // Clamped after clearing, because the size may just have dropped to 0. A startStep of 5
    // becomes 0 if three placeholders were removed, but 3 if three real steps remain, which
    // appends the chase. Negative values become 0.
    const auto at = std::size_t(std::clamp<std::int64_t>(input.startStep, 0, std::int64_t(config.steps.size())));
    insertRecords(work, records, at, config, warnings);
    // The sizes are equal only if the list was empty before the insertion, meaning the chase is
    // the whole program. Otherwise the program's loop setting is left as it was and a warning says
    // so.
    const bool looped = config.steps.size() == records.size();
    if (looped)
        config.loop = true;
    else
        warnings.emplace_back("Chase inserted into an existing scene — loop not auto-enabled; ask to enable looping for a "
                              "continuous chase.");
    // Slots of the program that the request did not name. The block-mode steps carry no values for
    // them, so the user is told which ones go dark.
    std::vector<std::string> dark;
    for (const auto& [name, slot] : config.fixtures)
        if (std::find(input.slotNames.begin(), input.slotNames.end(), name) == input.slotNames.end())
            dark.push_back(name);
    if (!dark.empty())
        warnings.push_back("Strip-chase steps are block-mode; these fixtures stay dark during the chase: " + joined(dark));
    std::string description = fmt::format("Applied {} across {} bars ({} heads): {} steps (inserted at step {})",
                                          input.preset, input.slotNames.size(), total, records.size(), at);
    if (looped)
        description += ". Auto-set loop=true and trackingMode=block for a seamless full-strip chase";
    return succeeded(std::move(description), config, std::move(warnings));
}

ActionResult applyPreset(ApplierWork& work, const PresetSequenceInput& input, SceneConfig& config) {
    if (input.slotNames.size() > 1)
        return applyStripPreset(work, input, config);
    const std::string& name = input.slot;
    ensureSlot(work, name, config);
    const auto slot = config.fixtures.find(name);
    if (slot == config.fixtures.end())
        return failed(missingPresetSlotText(name, config));
    const auto shared = work.effectiveProfile(slot->second.profileId, slot->second.modeId);
    if (!shared)
        return failed("Profile " + applier::quoted(slot->second.profileId) + " not found");
    const FixtureProfile& profile = *shared;
    const PresetEntry* preset = findPreset(input.preset);
    if (!preset)
        return failed(unknownPresetText(input.preset));
    if (!playable(*preset, profile)) {
        const FixtureCapabilities capabilities = profile.capabilities();
        // The head count is tested first, so it wins when several reasons hold: head_chase on a
        // one-head fixture gives "requires 2+ heads but fixture has 1". The general wording stays
        // when none of the cases below applies.
        std::string reason = "not compatible";
        if (capabilities.headCount < preset->minHeads)
            reason = fmt::format("requires {}+ heads but fixture has {}", preset->minHeads, capabilities.headCount);
        else if (preset->type == Presets::PresetType::patternSequence && !capabilities.hasLaserPatterns)
            reason = "requires laser patterns";
        else if (preset->type == Presets::PresetType::strobeChase && !capabilities.hasStrobe)
            reason = "requires strobe";
        std::vector<std::string> available;
        // Same library call as in playable(), so the presets offered here are ones that would pass
        // that check.
        const auto types = Presets::availablePresets(capabilities, capabilities.headCount);
        for (const auto& entry : presetTable())
            if (std::find(types.begin(), types.end(), entry.type) != types.end())
                available.emplace_back(entry.name);
        return failed("Preset " + applier::quoted(input.preset) + " " + reason + ". Available for this fixture: " +
                      (available.empty() ? std::string("none") : joined(available)));
    }
    // A profile without a head list, or with an empty one, is played as a single head.
    const std::int64_t heads = profile.heads && !profile.heads->empty() ? std::int64_t(profile.heads->size()) : 1;
    std::vector<ChaseRecord> records;
    // The step's values go to the one slot as they are, with no splitting by head. A step without
    // a name stays unnamed here, whereas the strip fills in a fallback.
    for (const auto& step : generated(*preset, parametersOf(input), heads))
        records.push_back(ChaseRecord{step.name, step.fadeMs, step.holdMs, {{name, step.slotValues}}});
    if (records.empty())
        return failed("Preset generated no steps");

    clearPlaceholderSteps(config);
    const auto at = std::size_t(std::clamp<std::int64_t>(input.startStep, 0, std::int64_t(config.steps.size())));
    std::vector<std::string> warnings;
    insertRecords(work, records, at, config, warnings);
    std::string description = fmt::format("Applied {} preset: {} steps for {} (inserted at step {})", input.preset,
                                          records.size(), applier::quoted(name), at);
    // As in the strip, equal sizes mean the chase is the whole program. If other steps remain,
    // loop keeps its value and no warning is added.
    if (config.steps.size() == records.size()) {
        config.loop = true;
        description += ". Auto-set loop=true and trackingMode=block on preset steps for chase playback";
    }
    return succeeded(std::move(description), config, std::move(warnings));
}

}  // namespace velumbra::applier
