// Slots: resolving the assistant's semantic values for a slot, binding a new slot to one fixture
// of the show, aligning the slot with the mode its fixture is patched in; adding and removing slots.

#include "assistant/actions/applier_work.h"
#include "model/named_colors.h"
#include "model/text_utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace velumbra::applier {

namespace {

// A colour by bytes, or by a name of the common table (looked up lower-cased).
std::optional<RGBColor> slotColor(const ColorInput& input, std::optional<std::string>& warning) {
    if (const auto* rgb = input.asRGB())
        return *rgb;
    // A ColorInput that holds no bytes is taken to hold a name, so asNamed is dereferenced
    // unchecked.
    const auto& name = input.asNamed()->name;
    const auto& table = CommonColors::colors();
    const auto it = table.find(text::lowercased(name));
    if (it != table.end())
        return it->second;
    // The warning is written only on failure, so a successful look-up leaves an earlier message in
    // place.
    warning = "Unknown color " + quoted(name);
    return std::nullopt;
}

// The same look-up with its message thrown away, for the per-head fallback, which writes a warning
// of its own.
std::optional<RGBColor> tableColor(const ColorInput& input) {
    std::optional<std::string> ignored;
    return slotColor(input, ignored);
}

// Two passes: first a fixture with the slot's own name, ignoring case, then the first one not in
// used. With namedMayBeUsed the first pass accepts a fixture that is already bound; the second
// never does. Null means that neither pass found one.
const PatchedFixture* chooseFixture(const std::vector<const PatchedFixture*>& candidates, const std::string& slotName,
                                    const std::set<std::string>& used, bool namedMayBeUsed) {
    const auto lower = text::lowercased(slotName);
    for (const auto* fixture : candidates)
        if (text::lowercased(fixture->name()) == lower && (namedMayBeUsed || !used.contains(fixture->id())))
            return fixture;
    for (const auto* fixture : candidates)
        if (!used.contains(fixture->id()))
            return fixture;
    return nullptr;
}

}  // namespace

ResolvedSlot resolveSlot(ApplierWork& work, const SemanticSlotValues& input, const std::string& slotName,
                         const SceneConfig& config) {
    // Works through colour, heads, aim, features, channels and intensity in that order; later
    // steps override or depend on earlier ones. Problems end up in out.warning, and whatever could
    // be resolved is still returned.
    ResolvedSlot out;
    // The profile is needed to know the slot's head groups, so without one nothing is resolved and
    // the values stay empty.
    const auto* slotProfile = work.slotProfile(config, slotName);
    if (!slotProfile) {
        out.warning = "Profile not found for slot " + quoted(slotName);
        return out;
    }
    auto& values = out.values;
    std::optional<RGBColor> color;
    if (input.color)
        color = slotColor(*input.color, out.warning);

    // Remembered for the intensity at the end, which defaults to full once head colours have been
    // used.
    bool perHeadApplied = false;
    if (input.perHeadColors && !input.perHeadColors->empty()) {
        const auto& colors = *input.perHeadColors;
        const auto& groups = slotProfile->headGroups;
        if (!groups.empty()) {
            // Stops at the shorter list. Three colours for four heads fill the first three, add
            // nothing for the fourth, and produce the count warning below.
            for (std::size_t j = 0; j < groups.size() && j < colors.size(); ++j) {
                std::optional<RGBColor> head = RGBColor{0, 0, 0};  // a null entry is black
                if (colors[j])
                    head = slotColor(*colors[j], out.warning);
                // An unknown colour name skips its head, so that head gets no channel values here,
                // unlike a null entry, which writes zeros.
                if (!head)
                    continue;
                // Each key is optional: a head without, say, a blue channel gets its red and green
                // values and no blue entry.
                if (groups[j].redKey)
                    values.channels[*groups[j].redKey] = head->r;
                if (groups[j].greenKey)
                    values.channels[*groups[j].greenKey] = head->g;
                if (groups[j].blueKey)
                    values.channels[*groups[j].blueKey] = head->b;
            }
            // Per-head colours replace the slot's single colour, so the two are not both sent.
            color.reset();
            perHeadApplied = true;
            if (colors.size() != groups.size())
                out.warning = fmt::format("Slot {}: {} per-head colors provided for {} heads", quoted(slotName),
                                          colors.size(), groups.size());
        } else if (!color) {
            // Reached when the profile has no head groups and no single colour was resolved. Null
            // entries are passed over, so a list of null and red applies red to the whole slot.
            const auto first = std::find_if(colors.begin(), colors.end(), [](const auto& c) { return c.has_value(); });
            if (first != colors.end()) {
                if (const auto fallback = tableColor(**first)) {
                    color = fallback;
                    out.warning = "Slot " + quoted(slotName) +
                                  " has no per-head color channels; applied the first color to all heads";
                }
            }
        }
    }
    values.color = color;

    if (input.aim) {
        if (const auto* point = input.aim->asCoordinates())
            values.aim = AimTarget::coordinates(point->x, point->y, point->height);
        else
            values.aim = AimTarget::preset(input.aim->asPreset()->name);
    }
    if (input.features) {
        std::map<std::string, FeatureValue> features;
        for (const auto& [name, feature] : *input.features)
            features[name] = feature.asSemantic() ? FeatureValue::semantic(*feature.asSemantic())
                                                  : FeatureValue::numeric(*feature.asNumeric());
        values.features = std::move(features);
    }
    if (input.channels)
        for (const auto& [key, byte] : *input.channels)
            values.channels[key] = byte;  // an explicit channel wins over a head colour
    // An explicit intensity is clamped and wins. Otherwise head colours bring the slot to full,
    // and in the remaining case intensity stays unset.
    if (input.intensity)
        values.intensity = clampedUnitIntensity(*input.intensity);
    else if (perHeadApplied)
        values.intensity = 1.0f;
    return out;
}

// The mode chosen when the fixture was patched comes first, then the default mode of its stored
// profile. The result is nullopt when the fixture has no mode of its own and the profile is
// missing or has no default.
std::optional<std::string> effectiveModeId(ApplierWork& work, const PatchedFixture& fixture) {
    if (fixture.selectedModeId())
        return fixture.selectedModeId();
    if (const auto* profile = work.storedProfile(fixture.profileId()))
        if (auto mode = profile->defaultMode())
            return mode->id;
    return std::nullopt;
}

// Writes the fixture's effective mode into the slot, overriding the requested one, and returns a
// note to append to the reply, or an empty string. The slot must already be in config to be
// changed, so addSlot creates it first.
std::string alignSlotMode(ApplierWork& work, const std::string& slotName, const PatchedFixture& fixture,
                          const std::optional<std::string>& modeId, SceneConfig& config) {
    const auto effective = effectiveModeId(work, fixture);
    if (!effective)
        return "";
    const auto slot = config.fixtures.find(slotName);
    if (slot != config.fixtures.end()) {
        if (slot->second.modeId == effective)
            return "";
        slot->second.modeId = effective;
    }
    // If the slot asked for mode A and its fixture is patched in B, the slot now holds B and the
    // note tells the assistant why A was not used.
    if (modeId && *modeId != *effective)
        return " (kept its patched mode " + *effective + ", not " + *modeId +
               " — re-patch the fixture to change its DMX mode)";
    return "";
}

void saveSlotBinding(ApplierWork& work, const SceneConfig& config, const std::string& slotName,
                     const std::string& fixtureId) {
    // Needs a non-null app, which both callers check first.
    auto* app = work.app();
    SceneBinding binding;
    // Starts from the stored binding so that the other slots keep their fixtures; saving a fresh
    // one would drop them.
    if (auto seen = app->sceneBinding(config.id))
        binding.slotBindings = std::move(seen->slotBindings);
    binding.sceneConfigId = config.id;
    // Replaces the slot's list instead of appending to it, so a slot bound here has exactly one
    // fixture.
    binding.slotBindings[slotName] = {fixtureId};
    binding.updatedAt = app->now();
    app->saveSceneBinding(binding);
}

// Returns text for the caller's reply: empty without an app, a reason when nothing fits, otherwise
// the fixture's name and any mode note. The binding is saved and config may be changed on the way.
std::string bindSlot(ApplierWork& work, const std::string& slotName, const std::string& profileId,
                     const std::optional<std::string>& modeId, SceneConfig& config) {
    auto* app = work.app();
    if (!app)
        return "";
    // Holds fixtures bound to other slots that still exist in config. The slot's own earlier
    // fixture is left out and may be chosen again, and so may one bound to a slot since removed.
    std::set<std::string> used;
    if (const auto binding = app->sceneBinding(config.id))
        for (const auto& [name, ids] : binding->slotBindings)
            if (name != slotName && config.fixtures.contains(name))
                used.insert(ids.begin(), ids.end());
    std::vector<const PatchedFixture*> candidates;
    for (const auto& fixture : app->fixtureProvider().fixtures())
        if (fixture->profileId() == profileId && fixture->isEnabled() && !used.contains(fixture->id()))
            candidates.push_back(fixture.get());
    if (candidates.empty())
        return "no matching fixture for " + profileId;
    // The candidates already exclude used fixtures, so this prefers the one named like the slot
    // and otherwise takes the first. The list is not empty, so chosen is not null.
    const auto* chosen = chooseFixture(candidates, slotName, used, false);
    const auto note = alignSlotMode(work, slotName, *chosen, modeId, config);
    saveSlotBinding(work, config, slotName, chosen->id());
    return "bound to " + quoted(chosen->name()) + note;
}

ActionResult addSlot(ApplierWork& work, const SceneEditAction::AddSlot& payload, SceneConfig& config) {
    // Assigning replaces a slot that already has this name, while the loop below keeps any step
    // values stored under it.
    config.fixtures[payload.name] = SceneFixtureSlot(payload.profileId, payload.modeId, 1);
    for (auto& step : config.steps)
        if (!step.values.contains(payload.name))
            step.values[payload.name] = StepSlotValues(std::nullopt, std::nullopt, {{"dimmer", 200}});

    const std::string added = "Added slot " + quoted(payload.name);
    auto* app = work.app();
    if (!app)
        return succeeded(added, config);
    // Bound fixtures are kept in this list so that "no such fixture is patched" and "all of them
    // are taken" can be told apart. In both cases the slot is still added, unbound and with a
    // warning.
    std::vector<const PatchedFixture*> candidates;
    for (const auto& fixture : app->fixtureProvider().fixtures())
        if (fixture->isEnabled() && fixture->profileId() == payload.profileId)
            candidates.push_back(fixture.get());
    if (candidates.empty())
        return succeeded(added, config,
                         {"No patched fixtures use profile " + quoted(payload.profileId) +
                          ". Call get_available_profiles to check."});

    std::set<std::string> used;  // the slot's own earlier binding counts too
    if (const auto binding = app->sceneBinding(config.id))
        for (const auto& [name, ids] : binding->slotBindings)
            used.insert(ids.begin(), ids.end());
    // Passing true lets a name match win over an existing binding: a slot "Wash 1" gets the
    // fixture "wash 1" even if another slot uses it, while a slot matching no name gets the first
    // unused fixture.
    const auto* chosen = chooseFixture(candidates, payload.name, used, true);
    if (!chosen) {
        std::vector<std::string> names;
        for (const auto* fixture : candidates)
            names.push_back(quoted(fixture->name()));
        return succeeded(added, config,
                         {"All fixtures with this profile are already bound to other slots. Available: " + joined(names)});
    }
    saveSlotBinding(work, config, payload.name, chosen->id());
    // Must run before succeeded is given config, so that the returned scene carries the fixture's
    // mode and not the requested one.
    const auto note = alignSlotMode(work, payload.name, *chosen, payload.modeId, config);
    return succeeded(fmt::format("{} → bound to {} (CH {}){}", added, quoted(chosen->name()), chosen->dmxAddress(), note),
                     config);
}

ActionResult removeSlot(const std::string& name, SceneConfig& config) {
    if (!config.fixtures.contains(name))
        return failed(missingSlotText(name, config));
    // The slot's values go from every step too, so no step refers to a slot that is gone. The
    // stored binding is not touched: bindSlot ignores entries for missing slots, while addSlot
    // still counts their fixtures as used.
    config.fixtures.erase(name);
    for (auto& step : config.steps)
        step.values.erase(name);
    return succeeded("Removed slot " + quoted(name), config);
}

}  // namespace velumbra::applier
