// The catalogue of tool definitions offered to the model, and the dispatcher from a tool name
// to its reader. The tools without a reader of their own are read here.
#include "assistant/tools/scene_editing_functions.h"
#include "assistant/tools/tool_arguments.h"
#include "stage/layout/stage_tool_schemas.h"

#include <charconv>
#include <unordered_map>

namespace velumbra::SceneEditingFunctions {

using namespace ToolArguments;

namespace {

using AssistantToolReader = std::optional<SceneEditAction> (*)(const Json&);

// Only the kind is checked here: 2.0 reads as 2 and "2" is refused, but -1 passes into the action.
// Whoever applies the action has to deal with an index outside the steps.
std::optional<SceneEditAction> readRemoveStep(const Json& args) {
    if (const auto index = readInteger(args, "step_index"))
        return SceneEditAction{SceneEditAction::RemoveStep{*index}};
    return std::nullopt;
}

// Follows the same rule as readRemoveStep: a missing or fractional index gives no action, a
// negative one is passed on.
std::optional<SceneEditAction> readDuplicateStep(const Json& args) {
    if (const auto index = readInteger(args, "step_index"))
        return SceneEditAction{SceneEditAction::DuplicateStep{*index}};
    return std::nullopt;
}

// The name goes into the action exactly as sent, without trimming, and an empty text counts as a
// name.
std::optional<SceneEditAction> readRemoveFixtureSlot(const Json& args) {
    if (auto name = readString(args, "slot_name"))
        return SceneEditAction{SceneEditAction::RemoveSlot{std::move(*name)}};
    return std::nullopt;
}

// Surrounding blanks are kept: " Par 1 " stays " Par 1 ", so matching it to a fixture is left to
// the code that applies the action.
std::optional<SceneEditAction> readRemoveFixtureFromShow(const Json& args) {
    if (auto name = readString(args, "fixture_name"))
        return SceneEditAction{SceneEditAction::RemoveFixtureFromShow{std::move(*name)}};
    return std::nullopt;
}

// A null name counts as missing and gives no action.
std::optional<SceneEditAction> readRemoveStageElement(const Json& args) {
    if (auto name = readString(args, "element_name"))
        return SceneEditAction{SceneEditAction::RemoveStageElement{std::move(*name)}};
    return std::nullopt;
}

// The id is required but not looked up here, so an unknown profile still yields an action.
std::optional<SceneEditAction> readGetFixtureDetails(const Json& args) {
    if (auto profileId = readString(args, "profile_id"))
        return SceneEditAction{SceneEditAction::GetFixtureDetails{std::move(*profileId)}};
    return std::nullopt;
}

// Cannot refuse: both filters are optional, and one of the wrong kind is dropped rather than
// failing the call. {"category": 5, "query": "par"} gives no category and the query "par".
std::optional<SceneEditAction> readGetAvailableProfiles(const Json& args) {
    return SceneEditAction{SceneEditAction::GetAvailableProfiles{readString(args, "category"), readString(args, "query")}};
}

// Also always yields an action; an absent or non-text context is passed on as none.
std::optional<SceneEditAction> readCompleteOnboarding(const Json& args) {
    return SceneEditAction{SceneEditAction::CompleteOnboarding{readString(args, "show_context")}};
}

// Name to reader, in the dispatcher's table order: one per case of `SceneEditAction`.
const std::vector<std::pair<std::string_view, AssistantToolReader>>& assistantToolReaders() {
    // The keys are views of string literals, which live as long as the program, so the views may
    // be copied into the index and handed to callers. A new action case needs its row here, since
    // the dispatcher finds readers only through this table.
    static const std::vector<std::pair<std::string_view, AssistantToolReader>> readers{
        {"set_scene_metadata", parseSetSceneMetadata},
        {"add_step", parseAddStep},
        {"remove_step", readRemoveStep},
        {"update_step_timing", parseUpdateStepTiming},
        {"set_step_values", parseSetStepValues},
        {"set_steps_batch", parseSetStepsBatch},
        {"add_fixture_slot", parseAddFixtureSlot},
        {"remove_fixture_slot", readRemoveFixtureSlot},
        {"clear_step_slot", parseClearStepSlot},
        {"duplicate_step", readDuplicateStep},
        {"set_step_tracking_mode", parseSetStepTrackingMode},
        {"suggest_fixture_options", parseSuggestFixtureOptions},
        {"add_fixture_to_show", parseAddFixtureToShow},
        {"update_fixture_position", parseUpdateFixturePosition},
        {"arrange_fixtures", parseArrangeFixtures},
        {"move_fixture_to_universe", parseMoveFixtureToUniverse},
        {"remove_fixture_from_show", readRemoveFixtureFromShow},
        {"set_fixture_enabled", parseSetFixtureEnabled},
        {"rename_show", parseRenameShow},
        {"add_stage_element", parseAddStageElement},
        {"remove_stage_element", readRemoveStageElement},
        {"update_stage_element", parseUpdateStageElement},
        {"mount_fixture_on_element", parseMountFixtureOnElement},
        {"configure_stage", parseConfigureStage},
        {"aim_fixture", parseAimFixture},
        {"program_scene", parseProgramScene},
        {"modify_scene", parseModifyScene},
        {"generate_movement", parseGenerateMovement},
        {"apply_preset", parseApplyPreset},
        {"program_positional_chase", parseProgramPositionalChase},
        {"configure_virtual_console", parseConfigureVirtualConsole},
        {"get_available_profiles", readGetAvailableProfiles},
        {"get_fixture_details", readGetFixtureDetails},
        {"complete_onboarding", readCompleteOnboarding},
    };
    return readers;
}

// A hash index over the same table, built on first use, so that a call does not scan the rows. Its
// order is unspecified, which is why knownToolNames walks the table instead. Names must be unique:
// the map would keep a single row of a repeated name.
const std::unordered_map<std::string_view, AssistantToolReader>& assistantReaderIndex() {
    static const std::unordered_map<std::string_view, AssistantToolReader> index(assistantToolReaders().begin(), assistantToolReaders().end());
    return index;
}

}  // namespace

// Like the other groups, built on the first call and kept, so the returned reference stays valid.
// The order inside a group is the order in which its definitions are offered.
const std::vector<Json>& coreTools() {
    static const std::vector<Json> group{setSceneMetadataTool(), getAvailableProfilesTool(), suggestFixtureOptionsTool()};
    return group;
}

const std::vector<Json>& semanticTools() {
    static const std::vector<Json> group{programSceneTool(),    modifySceneTool(),
                                         generateMovementTool(), applyPresetTool(),
                                         programPositionalChaseTool(), aimFixtureTool()};
    return group;
}

const std::vector<Json>& showTools() {
    static const std::vector<Json> group{addFixtureToShowTool(),     updateFixturePositionTool(),
                                         arrangeFixturesTool(),      moveFixtureToUniverseTool(),
                                         removeFixtureFromShowTool(), setFixtureEnabledTool(),
                                         renameShowTool()};
    return group;
}

// Takes the group whole from the stage layout, so a definition added there is offered without a
// change here.
const std::vector<Json>& stageTools() {
    static const std::vector<Json> group = StageToolSchemas::all();
    return group;
}

const std::vector<Json>& consoleTools() {
    static const std::vector<Json> group{configureVirtualConsoleTool()};
    return group;
}

const std::vector<Json>& onboardingTools() {
    static const std::vector<Json> group{completeOnboardingTool()};
    return group;
}

const std::vector<Json>& allTools() {
    // The lambda runs once, when the static is initialised, and lets the merged list be const. The
    // group order sets the order of the offered tools, with onboarding last.
    static const std::vector<Json> all = [] {
        std::vector<Json> list;
        for (const auto* group : {&coreTools(), &semanticTools(), &showTools(), &stageTools(), &consoleTools(),
                                  &onboardingTools()})
            list.insert(list.end(), group->begin(), group->end());
        return list;
    }();
    return all;
}

const std::vector<Json>& tools() {
    return allTools();
}

// Returns a fresh list of copies that the caller may change. The groups are named here a second
// time, in the order allTools uses, so a new group has to be added in both places for
// toolDefinitions(true) to equal allTools().
std::vector<Json> toolDefinitions(bool includeOnboarding) {
    std::vector<Json> list;
    for (const auto* group : {&coreTools(), &semanticTools(), &showTools(), &stageTools(), &consoleTools()})
        list.insert(list.end(), group->begin(), group->end());
    if (includeOnboarding)
        list.insert(list.end(), onboardingTools().begin(), onboardingTools().end());
    return list;
}

// The name must match exactly, including case and blanks. An unknown name and arguments the reader
// refuses both give nullopt, so the caller cannot tell them apart from the result. Names that no
// definition offers, such as add_step, are still dispatched.
std::optional<SceneEditAction> handleToolCall(std::string_view name, const Json& arguments) {
    const auto& index = assistantReaderIndex();
    const auto it = index.find(name);
    if (it == index.end())
        return std::nullopt;
    return it->second(arguments);
}

// Lists the names in table order, including those that are not offered to the model.
std::vector<std::string_view> knownToolNames() {
    std::vector<std::string_view> names;
    for (const auto& [name, reader] : assistantToolReaders())
        names.push_back(name);
    return names;
}

// Reads six hexadecimal digits as red, green and blue. Blanks around the text are trimmed and
// every '#' is dropped wherever it stands, so "  #14141a\n", "##14141a" and "14#141a" all give 20,
// 20, 26.
std::optional<RGBColor> parseHexColor(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return std::nullopt;
    // A non-blank character was found above, so the search from the end succeeds too and the
    // length is at least 1.
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    std::string digits;
    for (char c : text)
        if (c != '#')
            digits.push_back(c);
    // The count includes a sign: "+14141" has six characters and passes with five digits, giving
    // 0x014141, that is 1, 65, 65. Short forms such as "#141" are refused.
    if (digits.size() != 6)
        return std::nullopt;
    // The sign is taken off by hand because std::from_chars accepts no plus sign, and no minus
    // sign for an unsigned type.
    std::string_view number = digits;
    bool negative = false;
    if (number.front() == '+') {
        number.remove_prefix(1);
    } else if (number.front() == '-') {
        negative = true;
        number.remove_prefix(1);
    }
    if (number.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value, 16);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // has to be compared too. "0x1414" parses only its "0" and "14 141" only its "14"; both are
    // refused here.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    // A minus sign is tolerated only before zero: "-00000" is black, "-00001" is refused.
    if (negative && value != 0)
        return std::nullopt;
    // At most six digits were parsed, so the value fits 24 bits. 0x14141a splits into 0x14, 0x14
    // and 0x1a.
    return RGBColor{std::uint8_t((value >> 16) & 0xFF), std::uint8_t((value >> 8) & 0xFF), std::uint8_t(value & 0xFF)};
}

}  // namespace velumbra::SceneEditingFunctions
