/*
 * Turns one edit action into a change of the scene program or the show, and reports the outcome as
 * an ActionResult. SceneChatActionApplier::apply builds an ApplierWork from the locked application
 * state, switches on the action's kind and hands the payload to a function in the applier
 * namespace. Handlers that need profiles or the show receive the work object, while those that
 * edit only the scene receive just the config. The helpers here look up profiles, word the error
 * texts and build results. A success made through succeeded() carries a summary of the scene as it
 * stands at that moment.
 */
#include "assistant/actions/scene_chat_action_applier.h"

#include "assistant/actions/applier_work.h"
#include "model/stage_configuration.h"
#include "model/text_utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velumbra {

namespace applier {

// Null means either no application state or an unknown id. The result points at the map's own
// entry and is no copy, so it must not be kept beyond the life of that entry.
const FixtureProfile* ApplierWork::storedProfile(const std::string& profileId) const {
    if (!app_)
        return nullptr;
    const auto& profiles = app_->fixtureProvider().profiles();
    const auto it = profiles.find(profileId);
    return it == profiles.end() ? nullptr : &it->second;
}

// Unlike storedProfile, this takes the mode into account and returns shared ownership, so the
// caller may hold on to the result.
std::shared_ptr<const FixtureProfile> ApplierWork::effectiveProfile(const std::string& profileId,
                                                                    const std::optional<std::string>& modeId) const {
    return app_ ? app_->effectiveProfile(profileId, modeId) : nullptr;
}

// Resolves a profile in a given mode once per work object and then answers from modeProfiles_. The
// key includes the optional mode, so the same profile without a mode and with one are separate
// entries. The cache owns what the returned pointer refers to.
const ModeProfile* ApplierWork::modeProfile(const std::string& profileId, const std::optional<std::string>& modeId) {
    auto key = std::make_pair(profileId, modeId);
    auto it = modeProfiles_.find(key);
    if (it == modeProfiles_.end()) {
        // An entry left empty is stored as well, so a profile that could not be resolved is not
        // asked for again during this action.
        std::optional<ModeProfile> entry;
        if (auto effective = effectiveProfile(profileId, modeId)) {
            entry.emplace();
            // The head groups must be read before the next line moves the profile pointer away.
            entry->headGroups = effective->headColorChannelGroups();
            entry->profile = std::move(effective);
        }
        // The key is moved only now, after the lookup above has used it, and nothing reads it
        // later.
        it = modeProfiles_.emplace(std::move(key), std::move(entry)).first;
    }
    return it->second ? &*it->second : nullptr;
}

// Goes from a slot's name to its profile and mode. Null covers an unknown slot, no application
// state and a profile that cannot be resolved, so a caller that needs to tell these apart must
// check for itself.
const ModeProfile* ApplierWork::slotProfile(const SceneConfig& config, const std::string& slotName) {
    const auto slot = config.fixtures.find(slotName);
    if (slot == config.fixtures.end() || !app_)
        return nullptr;
    return modeProfile(slot->second.profileId, slot->second.modeId);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The separator goes before each part except the first, so {"a", "b"} with "/" gives
        // "a/b", one part stands alone and an empty list gives an empty string.
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

// Indices are zero-based and signed, so a negative one is rejected here instead of wrapping to a
// huge unsigned value. With 3 steps, 0 to 2 pass and 3 fails.
bool stepInRange(std::int64_t index, const SceneConfig& config) {
    return index >= 0 && index < static_cast<std::int64_t>(config.steps.size());
}

// Names the step counted from one but gives the valid range as zero-based indices, the form the
// actions use. Index 5 in a scene of 3 steps reads "Step 6 does not exist. The scene has 3 steps
// (indices 0-2)."
std::string missingStepText(std::int64_t index, const SceneConfig& config) {
    const auto count = static_cast<std::int64_t>(config.steps.size());
    // The model may send the largest integer; index + 1 must not overflow.
    const std::string number = index == std::numeric_limits<std::int64_t>::max() ? "9223372036854775808" : fmt::format("{}", index + 1);
    return fmt::format("Step {} does not exist. The scene has {} step{} (indices 0-{}).", number, count,
                       count == 1 ? "" : "s", count - 1);
}

// Lists the names that do exist, so the reader of the error can pick a valid one for the next try.
std::string missingSlotText(const std::string& slotName, const SceneConfig& config) {
    std::vector<std::string> names;
    for (const auto& [name, slot] : config.fixtures)
        names.push_back(name);  // the map's order is byte order
    return "Fixture slot " + quoted(slotName) + " does not exist. Available slots: " +
           (names.empty() ? std::string("none") : joined(names));
}

// The summary is taken from config during this call, so a handler must finish its edits first or
// the summary will describe the old scene.
ActionResult succeeded(std::string description, const SceneConfig& config, std::vector<std::string> warnings) {
    return ActionResult{true, std::move(description), SceneChatActionApplier::sceneSummary(config),
                        std::move(warnings), {}, {}};
}

// Carries no scene summary, and it does not undo anything: a handler that fails must not have
// touched the config yet, or must restore it.
ActionResult failed(std::string description) { return ActionResult{false, std::move(description), std::nullopt, {}, {}, {}}; }

// Compares without regard to case, so "Front Par" equals "front par". Surrounding blanks are not
// trimmed and still make a difference.
bool sameName(const std::string& a, const std::string& b) { return text::lowercased(a) == text::lowercased(b); }

// Each step gets a fresh id, also when the values come from another step. Negative times are
// raised to 0, so a fade of -500 ms becomes an immediate change.
SceneStep newStep(std::optional<std::string> name, std::int64_t fadeMs, std::int64_t holdMs,
                  std::map<std::string, StepSlotValues> values, StepTrackingMode mode) {
    return SceneStep(newUUIDString(), std::move(name), std::max<std::int64_t>(fadeMs, 0),
                     std::max<std::int64_t>(holdMs, 0), std::move(values), mode);
}

// Writes only the fields that the payload carries and collects their names for the reply. An
// absent field keeps its old value.
ActionResult setMetadata(const SceneEditAction::SetMetadata& payload, SceneConfig& config) {
    std::vector<std::string> changed;
    if (payload.name) {
        config.name = *payload.name;
        changed.emplace_back("name");
    }
    // The description is optional in the config too, so it is assigned whole. The check matters:
    // without it, a payload that has no description would erase the existing one.
    if (payload.description) {
        config.description = payload.description;
        changed.emplace_back("description");
    }
    if (payload.loop) {
        config.loop = *payload.loop;
        changed.emplace_back("loop");
    }
    if (payload.holdLastStep) {
        config.holdLastStep = *payload.holdLastStep;
        changed.emplace_back("holdLastStep");
    }
    // Here newScene affects only the reply. When it comes together with another field, the usual
    // "Updated" text is used.
    if (changed.empty() && payload.newScene)  // only declared another scene
        return succeeded("Kept the scene; the next edits make another", config);
    return succeeded("Updated " + joined(changed), config);
}

}  // namespace applier

// The plural is chosen for each count, so one slot and no steps read "1 fixture slot, 0 steps".
// The warning depends on slots alone: a scene with slots but no steps does not get it.
std::string SceneChatActionApplier::sceneSummary(const SceneConfig& config) {
    const auto slotCount = config.fixtures.size();
    const auto steps = config.steps.size();
    std::string text = fmt::format("{} fixture slot{}, {} step{}", slotCount, slotCount == 1 ? "" : "s", steps,
                                   steps == 1 ? "" : "s");
    if (slotCount == 0)
        text += " — scene is EMPTY and produces NO light. Call program_scene with a 'fixtures' field + step values "
                "to add fixtures and colors; re-setting metadata or listing profiles will NOT add output.";
    return text;
}

ActionResult SceneChatActionApplier::apply(const SceneEditAction& action, SceneConfig& config) const {
    using Case = SceneEditAction::Case;
    // The state is locked once for the whole action and may be null, which the handlers using it
    // have to allow for. The work object ends with this call, so its cached profiles do not carry
    // over to the next action.
    applier::ApplierWork work(appState_.lock());
    const auto& value = action.value;
    // Each case must name the payload type that belongs to its kind, because std::get throws on a
    // mismatch and apply promises not to throw. A new kind needs its own case here, or it ends in
    // the failure at the bottom.
    switch (action.kind()) {
    case Case::setMetadata:
        return applier::setMetadata(std::get<SceneEditAction::SetMetadata>(value), config);
    case Case::addStep:
        return applier::addStep(work, std::get<SceneEditAction::AddStep>(value), config);
    case Case::removeStep:
        return applier::removeStep(std::get<SceneEditAction::RemoveStep>(value).index, config);
    case Case::updateStepTiming:
        return applier::updateStepTiming(std::get<SceneEditAction::UpdateStepTiming>(value), config);
    case Case::setStepTrackingMode: {
        const auto& payload = std::get<SceneEditAction::SetStepTrackingMode>(value);
        return applier::setStepTrackingMode(payload.stepIndex, payload.mode, config);
    }
    case Case::setStepValues: {
        const auto& payload = std::get<SceneEditAction::SetStepValues>(value);
        // The single edit is repacked as a StepValueEntry. The fields are passed by position, so
        // their order here must follow that type.
        return applier::setStepValues(
            work, StepValueEntry{payload.stepIndex, payload.slotName, payload.channels, payload.color, payload.intensity},
            config);
    }
    case Case::setStepsBatch:
        return applier::setStepsBatch(work, std::get<SceneEditAction::SetStepsBatch>(value).entries, config);
    case Case::addSlot:
        return applier::addSlot(work, std::get<SceneEditAction::AddSlot>(value), config);
    case Case::removeSlot:
        return applier::removeSlot(std::get<SceneEditAction::RemoveSlot>(value).name, config);
    case Case::clearStepSlot: {
        const auto& payload = std::get<SceneEditAction::ClearStepSlot>(value);
        return applier::clearStepSlot(payload.stepIndex, payload.slotName, config);
    }
    case Case::duplicateStep:
        return applier::duplicateStep(std::get<SceneEditAction::DuplicateStep>(value).index, config);
    case Case::suggestFixtureOptions:
        // The chat client answers these itself; this keeps apply total.
        return ActionResult{true, "", std::nullopt, {}, {}, {}};
    // Only the reply is produced here; neither the scene nor the application state is touched.
    case Case::completeOnboarding:
        return ActionResult{true, "Onboarding completed.", std::nullopt, {}, {}, {}};
    case Case::programScene:
        return applier::programScene(work, std::get<SceneEditAction::ProgramScene>(value).input, config);
    case Case::modifyScene:
        return applier::modifyScene(work, std::get<SceneEditAction::ModifyScene>(value).operations, config);
    case Case::getAvailableProfiles:
        return applier::getAvailableProfiles(work, std::get<SceneEditAction::GetAvailableProfiles>(value));
    case Case::getFixtureDetails:
        return applier::getFixtureDetails(work, std::get<SceneEditAction::GetFixtureDetails>(value).profileId);
    case Case::addFixtureToShow:
        return applier::addFixtureToShow(work, std::get<SceneEditAction::AddFixtureToShow>(value), config);
    // From here to configureVirtualConsole the handlers get the work object but not the config:
    // they act on the show, and the scene program stays out of their reach.
    case Case::updateFixturePosition:
        return applier::updateFixturePosition(work, std::get<SceneEditAction::UpdateFixturePosition>(value));
    case Case::arrangeFixtures:
        return applier::arrangeFixtures(work, std::get<SceneEditAction::ArrangeFixtures>(value));
    case Case::moveFixtureToUniverse:
        return applier::moveFixtureToUniverse(work, std::get<SceneEditAction::MoveFixtureToUniverse>(value));
    case Case::removeFixtureFromShow:
        return applier::removeFixtureFromShow(work, std::get<SceneEditAction::RemoveFixtureFromShow>(value).fixtureName);
    case Case::addStageElement:
        return applier::addStageElement(work, std::get<SceneEditAction::AddStageElement>(value));
    case Case::removeStageElement:
        return applier::removeStageElement(work, std::get<SceneEditAction::RemoveStageElement>(value).elementName);
    case Case::updateStageElement:
        return applier::updateStageElement(work, std::get<SceneEditAction::UpdateStageElement>(value));
    case Case::mountFixtureOnElement:
        return applier::mountFixtureOnElement(work, std::get<SceneEditAction::MountFixtureOnElement>(value));
    case Case::configureStage:
        return applier::configureStage(work, std::get<SceneEditAction::ConfigureStage>(value));
    case Case::setFixtureEnabled:
        return applier::setFixtureEnabled(work, std::get<SceneEditAction::SetFixtureEnabled>(value));
    case Case::renameShow:
        return applier::renameShow(work, std::get<SceneEditAction::RenameShow>(value).name);
    case Case::configureVirtualConsole:
        return applier::configureVirtualConsole(work, std::get<SceneEditAction::ConfigureVirtualConsole>(value));
    // Movement is computed from the input and the scene alone, so this handler takes no work
    // object and runs without the application state.
    case Case::generateMovement:
        return applier::generateMovement(std::get<SceneEditAction::GenerateMovement>(value).input, config);
    case Case::applyPreset:
        return applier::applyPreset(work, std::get<SceneEditAction::ApplyPreset>(value).input, config);
    case Case::programPositionalChase:
        return applier::programPositionalChase(work, std::get<SceneEditAction::ProgramPositionalChase>(value).input,
                                               config);
    case Case::aimFixture:
        return applier::aimFixture(work, std::get<SceneEditAction::AimFixture>(value), config);
    }
    // Reached by a kind that has no case above. It answers with an ordinary failure naming the
    // kind, and the config has not been changed.
    return applier::failed(fmt::format("{} is not available yet; nothing was changed.", caseName(action.kind())));
}

}  // namespace velumbra
