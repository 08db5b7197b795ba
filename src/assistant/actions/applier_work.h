#pragma once
// The applier's workers and what they share; private to src/assistant/actions. One `ApplierWork`
// lives for one applied action: it holds the application state for that call and resolves each
// slot's profile once (the shared mode-applied profile, its head groups and channel keys).

#include "assistant/actions/action_result.h"
#include "assistant/actions/assistant_app_context.h"
#include "assistant/actions/scene_chat_action_applier.h"
#include "assistant/tools/scene_edit_action.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "show/programs/model/scene_config.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velumbra::applier {

// A profile as seen through one mode, with what the workers read of it more than once.
struct ModeProfile {
    std::shared_ptr<const FixtureProfile> profile;  // never null
    std::vector<FixtureProfile::HeadColorChannelGroup> headGroups;
};

// One slot's semantic values made concrete; `warning` is the last problem met.
struct ResolvedSlot {
    StepSlotValues values;
    std::optional<std::string> warning;
};

class ApplierWork {
public:
    explicit ApplierWork(std::shared_ptr<AssistantAppContext> app) : app_(std::move(app)) {}

    AssistantAppContext* app() const { return app_.get(); }
    // The stored profile, or null (also without the application state).
    const FixtureProfile* storedProfile(const std::string& profileId) const;
    // The profile through the mode, shared with the rest of the application; null when unknown.
    std::shared_ptr<const FixtureProfile> effectiveProfile(const std::string& profileId,
                                                           const std::optional<std::string>& modeId) const;
    // The profile through the mode, or null; built once per pair.
    const ModeProfile* modeProfile(const std::string& profileId, const std::optional<std::string>& modeId);
    // The profile of a program's slot through the slot's mode, or null.
    const ModeProfile* slotProfile(const SceneConfig& config, const std::string& slotName);

private:
    std::shared_ptr<AssistantAppContext> app_;
    std::map<std::pair<std::string, std::optional<std::string>>, std::optional<ModeProfile>> modeProfiles_;
};

// ---- shared texts
std::string quoted(const std::string& text);
std::string joined(const std::vector<std::string>& parts, const char* separator = ", ");
// "Step 4 does not exist. The scene has 3 steps (indices 0-2)."
std::string missingStepText(std::int64_t index, const SceneConfig& config);
// "Fixture slot \"x\" does not exist. Available slots: a, b" (or "none").
std::string missingSlotText(const std::string& slotName, const SceneConfig& config);
bool stepInRange(std::int64_t index, const SceneConfig& config);
ActionResult succeeded(std::string description, const SceneConfig& config, std::vector<std::string> warnings = {});
ActionResult failed(std::string description);
// Names compare after Unicode lower-casing.
bool sameName(const std::string& a, const std::string& b);
// A step with a fresh upper-case UUID.
SceneStep newStep(std::optional<std::string> name, std::int64_t fadeMs, std::int64_t holdMs,
                  std::map<std::string, StepSlotValues> values, StepTrackingMode mode);

// ---- slot resolution and binding
ResolvedSlot resolveSlot(ApplierWork& work, const SemanticSlotValues& values, const std::string& slotName,
                         const SceneConfig& config);
std::string bindSlot(ApplierWork& work, const std::string& slotName, const std::string& profileId,
                     const std::optional<std::string>& modeId, SceneConfig& config);
std::string alignSlotMode(ApplierWork& work, const std::string& slotName, const PatchedFixture& fixture,
                          const std::optional<std::string>& modeId, SceneConfig& config);
// The fixture's patched mode: its selected one, else its profile's default; none without either.
std::optional<std::string> effectiveModeId(ApplierWork& work, const PatchedFixture& fixture);
// Saves the program's binding with `slotName` bound to one fixture, over the binding as seen.
void saveSlotBinding(ApplierWork& work, const SceneConfig& config, const std::string& slotName,
                     const std::string& fixtureId);

// ---- workers on the scene program
ActionResult setMetadata(const SceneEditAction::SetMetadata& payload, SceneConfig& config);
ActionResult addStep(ApplierWork& work, const SceneEditAction::AddStep& payload, SceneConfig& config);
ActionResult removeStep(std::int64_t index, SceneConfig& config);
ActionResult updateStepTiming(const SceneEditAction::UpdateStepTiming& payload, SceneConfig& config);
ActionResult setStepTrackingMode(std::int64_t stepIndex, StepTrackingMode mode, SceneConfig& config);
ActionResult duplicateStep(std::int64_t index, SceneConfig& config);
ActionResult setStepValues(ApplierWork& work, const StepValueEntry& entry, SceneConfig& config);
ActionResult setStepsBatch(ApplierWork& work, const std::vector<StepValueEntry>& entries, SceneConfig& config);
ActionResult clearStepSlot(std::int64_t stepIndex, const std::string& slotName, SceneConfig& config);
ActionResult addSlot(ApplierWork& work, const SceneEditAction::AddSlot& payload, SceneConfig& config);
ActionResult removeSlot(const std::string& name, SceneConfig& config);
ActionResult programScene(ApplierWork& work, const ProgramSceneInput& input, SceneConfig& config);
ActionResult modifyScene(ApplierWork& work, const std::vector<SceneModifyOperation>& operations, SceneConfig& config);
ActionResult generateMovement(const MovementInput& input, SceneConfig& config);
// Makes sure a slot of the name exists: one bound to the enabled show fixture of that name
// when the program has none. Whether the slot exists afterwards.
bool ensureSlot(ApplierWork& work, const std::string& name, SceneConfig& config);
// One list per count from the flat list, in order; negative counts take nothing, slices past
// the end are cut (or empty), and the offset moves by the whole count.
std::vector<std::vector<RGBColor>> splitHeadColors(const std::vector<RGBColor>& colors,
                                                   const std::vector<std::int64_t>& counts);
ActionResult applyPreset(ApplierWork& work, const PresetSequenceInput& input, SceneConfig& config);

// ---- positional chases
// One fixture of a chase; `headCount` is its per-head colour groups (0 without a profile).
struct ChaseFixtureInput {
    std::string name;
    std::string profileId;
    std::optional<std::string> modeId;
    std::int64_t headCount = 0;
    double x = 0.5;
    double y = 0.5;
    bool operator==(const ChaseFixtureInput&) const = default;
};
// One lit place: a whole fixture, or one head (from 0) spread along x.
struct ChaseStop {
    std::string name;
    std::optional<std::int64_t> head;
    double ex = 0;
    double y = 0;
    bool operator==(const ChaseStop&) const = default;
};
std::vector<std::vector<ChaseStop>> orderedChaseGroups(std::vector<ChaseStop> stops, PositionalChasePath path,
                                                       bool mirrored);
// The stops' labels joined by " + ", cut to 38 characters and "…" past 40.
std::string chaseStepName(const std::vector<ChaseStop>& group);
std::vector<ProgramSceneStep> buildChaseSteps(const std::vector<ChaseFixtureInput>& fixtures, PositionalChasePath path,
                                              bool perHead, bool mirrored, const std::vector<ColorInput>& colors,
                                              std::int64_t fadeMs, std::int64_t holdMs);
ActionResult programPositionalChase(ApplierWork& work, const PositionalChaseInput& input, SceneConfig& config);
ActionResult applyStripPreset(ApplierWork& work, const PresetSequenceInput& input, SceneConfig& config);

// ---- aiming
// v × 255 rounded half away from zero, within 0...255.
std::uint8_t fractionByte(double fraction);
// The (x, y) a single aim points at: a preset's stage point, coordinates (a missing one 0.5),
// or none for presets that aim relative to the fixture and for no target at all.
std::optional<std::pair<double, double>> aimPoint(const std::optional<std::string>& preset,
                                                  std::optional<double> targetX, std::optional<double> targetY);
// "front-left", "mid-center", "back-right", ...
std::string zoneDescription(double x, double y);
// "mid-center, 3.0m overhead"
std::string positionDescription(const FixturePosition& position);
// The key of the first channel of the type (with `preferAll`, the first whose key holds "All").
std::optional<std::string> channelKeyOfType(ChannelType type, bool preferAll, const FixtureProfile& profile);
ActionResult aimFixture(ApplierWork& work, const SceneEditAction::AimFixture& payload, SceneConfig& config);

// ---- library look-ups (read only)
// The catalogue text of the look-up, over any library: narrowed, or the whole library with a note.
std::string profileListText(const std::map<std::string, FixtureProfile>& library,
                            const std::optional<std::string>& category, const std::optional<std::string>& query,
                            bool showHasFixtures);
ActionResult getAvailableProfiles(ApplierWork& work, const SceneEditAction::GetAvailableProfiles& payload);
ActionResult getFixtureDetails(ApplierWork& work, const std::string& profileId);

// ---- edits of the show, the stage and the console
// "App state unavailable", or the access refusal when the signed-in user may not edit the show.
std::optional<ActionResult> showEditRefusal(const ApplierWork& work);
// Without a stored active layout a stage edit would be dropped: its refusal.
inline constexpr const char* kNoStoredLayoutText = "No stage layout is active; nothing was changed.";
// The first fixture of the show's list whose name matches regardless of letter case.
PatchedFixturePtr findFixture(const ApplierWork& work, const std::string& name);
// "a, b, c" of every fixture name in list order.
std::string fixtureNamesText(const ApplierWork& work);
// "3 fixtures, 1 stage element" over the stored active layout (0 elements without one).
std::string stageSummary(const ApplierWork& work);
ActionResult renameShow(ApplierWork& work, const std::string& name);
ActionResult setFixtureEnabled(ApplierWork& work, const SceneEditAction::SetFixtureEnabled& payload);
ActionResult moveFixtureToUniverse(ApplierWork& work, const SceneEditAction::MoveFixtureToUniverse& payload);
ActionResult removeFixtureFromShow(ApplierWork& work, const std::string& fixtureName);
ActionResult addFixtureToShow(ApplierWork& work, const SceneEditAction::AddFixtureToShow& payload,
                              const SceneConfig& config);
ActionResult updateFixturePosition(ApplierWork& work, const SceneEditAction::UpdateFixturePosition& payload);
ActionResult arrangeFixtures(ApplierWork& work, const SceneEditAction::ArrangeFixtures& payload);
// The width in metres a fixture takes in a row: its body width, else 0.3 m.
double fixtureFootprintWidth(const ApplierWork& work, const PatchedFixture& fixture);
ActionResult addStageElement(ApplierWork& work, const SceneEditAction::AddStageElement& payload);
ActionResult removeStageElement(ApplierWork& work, const std::string& elementName);
ActionResult updateStageElement(ApplierWork& work, const SceneEditAction::UpdateStageElement& payload);
ActionResult mountFixtureOnElement(ApplierWork& work, const SceneEditAction::MountFixtureOnElement& payload);
ActionResult configureStage(ApplierWork& work, const SceneEditAction::ConfigureStage& payload);
ActionResult configureVirtualConsole(ApplierWork& work, const SceneEditAction::ConfigureVirtualConsole& payload);

}  // namespace velumbra::applier
