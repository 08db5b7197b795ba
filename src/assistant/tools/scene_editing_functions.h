#pragma once
// The assistant's tools: the definitions offered to the language model (each built once and
// shared read-only), and the readers and dispatcher that turn one tool call into one
// `SceneEditAction` or into none. Readers are pure: they look nothing up in the show, write no
// message and never throw; "no action" is the only failure. Arguments come from `parseJson`,
// so their nesting is bounded by `kMaxJsonDepth`.

#include "assistant/tools/scene_edit_action.h"
#include "platform/json_coding.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra::SceneEditingFunctions {

// ---------------------------------------------------------------------------------------
// Catalogue

// The groups in catalogue order.
const std::vector<Json>& coreTools();
const std::vector<Json>& semanticTools();
const std::vector<Json>& showTools();
const std::vector<Json>& stageTools();
const std::vector<Json>& consoleTools();
const std::vector<Json>& onboardingTools();
// The groups concatenated; `tools` is the same list under the chat client's name for it.
const std::vector<Json>& allTools();
const std::vector<Json>& tools();
// Groups 1 to 5, then the onboarding group when asked for.
std::vector<Json> toolDefinitions(bool includeOnboarding);

// The one entry from the model: an exact, case-sensitive name and the argument object.
std::optional<SceneEditAction> handleToolCall(std::string_view name, const Json& arguments);
// Every name the dispatcher knows, offered or not.
std::vector<std::string_view> knownToolNames();

// "#14141a", blanks and extra "#" allowed; exactly six hexadecimal digits.
std::optional<RGBColor> parseHexColor(std::string_view text);

// ---------------------------------------------------------------------------------------
// Scene-step tools

const Json& setSceneMetadataTool();
// "step_index", "slot_name", "channels", "color", "intensity": never read as channel names.
const std::set<std::string, std::less<>>& reservedStepValueKeys();

std::optional<SceneEditAction> parseSetSceneMetadata(const Json& args);
std::optional<SceneEditAction> parseAddStep(const Json& args);
std::optional<SceneEditAction> parseUpdateStepTiming(const Json& args);
std::optional<SceneEditAction> parseSetStepValues(const Json& args);
std::optional<SceneEditAction> parseSetStepsBatch(const Json& args);
std::optional<SceneEditAction> parseAddFixtureSlot(const Json& args);
std::optional<SceneEditAction> parseClearStepSlot(const Json& args);
std::optional<SceneEditAction> parseSetStepTrackingMode(const Json& args);

// "track", "block", "cue_only" and "cueOnly", exactly; nothing for anything else.
std::optional<StepTrackingMode> parseTrackingMode(const Json* value);
// The `values` object of add_step: slot name to plain step values; none when nothing is left.
std::optional<std::map<std::string, StepSlotValues>> parseStepValues(const Json* values);
// {"r","g","b"} all whole numbers, each clamped to 0...255.
std::optional<RGBColor> rgbColorArgument(const Json& args, std::string_view key);

// ---------------------------------------------------------------------------------------
// Scene programming

const Json& programSceneTool();
// The semantic values of one slot; modify_scene embeds this very value twice.
const Json& slotValuesSchema();

std::optional<SceneEditAction> parseProgramScene(const Json& args);
ProgramSceneStep parseProgramSceneStep(const Json& step);
SemanticSlotValues parseSlotValues(const Json& slot);
std::optional<ColorInput> parseColorInput(const Json& value);

// The feature names read from a slot, in reading order; the last one is advertised nowhere.
const std::vector<std::string_view>& semanticFeatureNames();

// ---------------------------------------------------------------------------------------
// Scene modification and aiming

const Json& modifySceneTool();
const Json& aimFixtureTool();

std::optional<SceneEditAction> parseModifyScene(const Json& args);
std::vector<SceneModifyOperation> parseModifyOperation(const Json& operation);
std::vector<SceneModifyOperation> expandSlotChanges(const std::map<std::string, SemanticSlotValues>& changes,
                                                    std::int64_t stepIndex);
std::optional<SceneEditAction> parseAimFixture(const Json& args);
std::optional<AimHeadEntry> parseAimHeadEntry(const Json& entry);

// ---------------------------------------------------------------------------------------
// Show and fixture tools

const Json& getAvailableProfilesTool();
const Json& suggestFixtureOptionsTool();
const Json& addFixtureToShowTool();
const Json& updateFixturePositionTool();
const Json& arrangeFixturesTool();
const Json& moveFixtureToUniverseTool();
const Json& removeFixtureFromShowTool();
const Json& setFixtureEnabledTool();
const Json& renameShowTool();
const Json& completeOnboardingTool();

// Each kept option gets a fresh upper-case UUID as its id.
std::optional<SceneEditAction> parseSuggestFixtureOptions(const Json& args);
std::optional<FixtureOption> parseFixtureOption(const Json& option);
std::optional<SceneEditAction> parseAddFixtureToShow(const Json& args);
std::optional<SceneEditAction> parseUpdateFixturePosition(const Json& args);
std::optional<SceneEditAction> parseArrangeFixtures(const Json& args);
std::optional<SceneEditAction> parseMoveFixtureToUniverse(const Json& args);
std::optional<SceneEditAction> parseSetFixtureEnabled(const Json& args);
std::optional<SceneEditAction> parseRenameShow(const Json& args);

// ---------------------------------------------------------------------------------------
// Movement, preset and positional chase tools

const Json& generateMovementTool();
const Json& applyPresetTool();
const Json& programPositionalChaseTool();

// A missing "start_step" is the largest integer: after the last step.
std::optional<SceneEditAction> parseGenerateMovement(const Json& args);
std::optional<SceneEditAction> parseApplyPreset(const Json& args);
std::optional<SceneEditAction> parseProgramPositionalChase(const Json& args);

// ---------------------------------------------------------------------------------------
// Stage and console tools (the stage definitions are `StageToolSchemas`)

std::optional<SceneEditAction> parseAddStageElement(const Json& args);
std::optional<SceneEditAction> parseUpdateStageElement(const Json& args);
std::optional<SceneEditAction> parseMountFixtureOnElement(const Json& args);
std::optional<SceneEditAction> parseConfigureStage(const Json& args);

const Json& configureVirtualConsoleTool();
std::optional<SceneEditAction> parseConfigureVirtualConsole(const Json& args);
std::optional<VCWidgetSpec> parseVCWidgetSpec(const Json& widget);

}  // namespace velumbra::SceneEditingFunctions
