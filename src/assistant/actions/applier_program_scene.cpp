// program_scene: metadata, slots and the whole step list of the working program in one call,
// with the texts that steer the model's next call.

#include "assistant/actions/applier_work.h"
#include "model/text_utils.h"

#include <fmt/format.h>

#include <set>

namespace velumbra::applier {

namespace {

// Black means all three RGB parts are exactly 0, or the name "black" in any case. The second
// branch relies on a colour that is not RGB being a named one.
bool isBlackColor(const ColorInput& color) {
    if (const auto* rgb = color.asRGB())
        return rgb->r == 0 && rgb->g == 0 && rgb->b == 0;
    return text::lowercased(color.asNamed()->name) == "black";
}

void addSlotsFromFixtures(ApplierWork& work, const std::map<std::string, ProgramSceneFixture>& fixtures,
                          SceneConfig& config, std::vector<std::string>& notes) {
    // Adds slots but never removes any, so slots from earlier calls stay in the program and count
    // in the checks on missing values.
    for (const auto& [slotName, fixture] : fixtures) {
        if (config.fixtures.contains(slotName))
            continue;  // an existing slot keeps its profile, mode and binding
        config.fixtures[slotName] = SceneFixtureSlot(fixture.profileId, fixture.modeId, 1);
        auto note = bindSlot(work, slotName, fixture.profileId, fixture.modeId, config);
        if (!note.empty())
            notes.push_back(std::move(note));
    }
}

// Slots named like an enabled fixture of the show, for step values that name no slot yet.
void addSlotsFromStepNames(ApplierWork& work, const std::vector<ProgramSceneStep>& steps, SceneConfig& config,
                           std::vector<std::string>& notes) {
    auto* app = work.app();
    if (!app)
        return;
    // The set drops repeats: a slot used in ten steps is looked up and bound once, and yields at
    // most one note.
    std::set<std::string> names;
    for (const auto& step : steps)
        for (const auto& [slotName, values] : step.values)
            names.insert(slotName);
    // A name that matches no enabled fixture gets no slot here and is passed over silently; its
    // values still go through resolveSlot later.
    for (const auto& slotName : names) {
        if (config.fixtures.contains(slotName))
            continue;
        const PatchedFixture* match = nullptr;
        // The first enabled match in the provider's order wins.
        for (const auto& fixture : app->fixtureProvider().fixtures())
            if (fixture->isEnabled() && sameName(fixture->name(), slotName)) {
                match = fixture.get();
                break;
            }
        if (!match)
            continue;
        const auto mode = effectiveModeId(work, *match);
        config.fixtures[slotName] = SceneFixtureSlot(match->profileId(), mode, 1);
        auto note = bindSlot(work, slotName, match->profileId(), mode, config);
        if (!note.empty())
            notes.push_back(std::move(note));
    }
}

}  // namespace

// Name, loop and holdLastStep change only if the call supplies them, while the step list is
// replaced as a whole.
ActionResult programScene(ApplierWork& work, const ProgramSceneInput& input, SceneConfig& config) {
    if (input.name)
        config.name = *input.name;
    if (input.loop)
        config.loop = *input.loop;
    if (input.holdLastStep)
        config.holdLastStep = *input.holdLastStep;

    std::vector<std::string> bindingNotes;
    // Slots come first because resolveSlot reads them from config while the steps are built. Once
    // a fixtures map is given, even an empty one, step names are not used to find slots.
    if (input.fixtures)
        addSlotsFromFixtures(work, *input.fixtures, config, bindingNotes);
    else
        addSlotsFromStepNames(work, input.steps, config, bindingNotes);

    std::vector<std::string> stepWarnings;
    config.steps.clear();
    config.steps.reserve(input.steps.size());
    for (std::size_t i = 0; i < input.steps.size(); ++i) {
        const auto& step = input.steps[i];
        const auto n = i + 1;
        std::map<std::string, StepSlotValues> values;
        for (const auto& [slotName, semantic] : step.values) {
            auto resolved = resolveSlot(work, semantic, slotName, config);
            // Values that resolve to nothing are left out of the step, but their warning is still
            // reported.
            if (!resolved.values.isEmpty())
                values[slotName] = std::move(resolved.values);
            if (resolved.warning)
                stepWarnings.push_back(fmt::format("Step {}, {}: {}", n, slotName, *resolved.warning));
        }
        // The checks below look at the request's values, not the resolved ones, so a slot that
        // resolved to nothing still counts as mentioned.
        if (step.values.empty()) {
            stepWarnings.push_back(fmt::format(
                "Step {}: completely empty — all fixtures inherit previous state. Use intensity:0 per fixture for "
                "blackout",
                n));
        } else {
            std::vector<std::string> untouched;
            // Compared with every slot of the program: with slots A, B and C, a step that names
            // only A is reported as missing B and C.
            for (const auto& [slotName, slot] : config.fixtures)
                if (!step.values.contains(slotName))
                    untouched.push_back(slotName);
            if (!untouched.empty())
                stepWarnings.push_back(fmt::format("Step {}: missing values for {} — these fixtures will inherit "
                                                   "previous state, not blackout. Use intensity:0 for blackout",
                                                   n, joined(untouched)));
        }
        // Matches the word anywhere in the name, in any case, so "Full Blackout 2" is checked too.
        if (step.name && text::contains(text::lowercased(*step.name), "blackout")) {
            for (const auto& [slotName, semantic] : step.values) {
                // Passes a slot with no colour or with black, and below also one whose intensity
                // is exactly 0. Red without an intensity is warned about, and so is red at 0.1.
                if (!semantic.color || isBlackColor(*semantic.color))
                    continue;
                if (semantic.intensity && *semantic.intensity == 0.0f)
                    continue;
                stepWarnings.push_back(fmt::format("Step {} {}, {}: blackout step has color but no intensity:0 — use "
                                                   "{{\"intensity\": 0}} for blackout, not colors",
                                                   n, quoted(*step.name), slotName));
            }
        }
        config.steps.push_back(newStep(step.name, step.fadeMs, step.holdMs, std::move(values), step.trackingMode));
    }

    const auto slotCount = config.fixtures.size();
    const auto steps = config.steps.size();
    // Comes after the steps are built, so the summary returned with the error already shows the
    // new metadata and steps. Without slots the call counts as failed, and the text lists enabled
    // fixtures for the next try.
    if (slotCount == 0) {
        std::string names = "none";
        if (auto* app = work.app()) {
            std::vector<std::string> enabled;
            for (const auto& fixture : app->fixtureProvider().fixtures())
                if (fixture->isEnabled())
                    enabled.push_back(fixture->name());
            names = joined(enabled);
        }
        return ActionResult{false,
                            "ERROR: Scene has 0 fixture slots — no light output possible. You MUST include the "
                            "'fixtures' field with slot entries for each fixture that should produce light. Use exact "
                            "names from FIXTURES IN THE SHOW: [" +
                                names +
                                "]. Each step's 'values' must also reference these slot names with "
                                "color/aim/feature settings.",
                            SceneChatActionApplier::sceneSummary(config),
                            {},
                            {},
                            {}};
    }
    std::string description = "Created scene";
    if (input.name)
        description += " " + quoted(*input.name);
    description += fmt::format(" — {} fixture{}, {} step{}", slotCount, slotCount == 1 ? "" : "s", steps, steps == 1 ? "" : "s");
    std::vector<std::string> warnings;
    warnings.reserve(bindingNotes.size() + stepWarnings.size());
    // Binding notes come before the step warnings and carry a prefix, since they concern a slot
    // and not a numbered step.
    for (auto& note : bindingNotes)
        warnings.push_back("binding: " + note);
    for (auto& warning : stepWarnings)
        warnings.push_back(std::move(warning));
    return succeeded(std::move(description), config, std::move(warnings));
}

}  // namespace velumbra::applier
