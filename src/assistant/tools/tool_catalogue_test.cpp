/*
 * Pins the tool catalogue from both ends: the definitions offered to the model are compared with
 * stored JSON files, and the dispatcher is called by name with parsed arguments. Between the two,
 * the tests tie the reader table, the offered groups and the action cases together, so that a tool
 * added in one place only shows up as a failure. The hexadecimal colour parser is covered at the
 * end.
 */
#include "assistant/tools/scene_editing_functions.h"
#include "stage/layout/stage_tool_schemas.h"
#include "test_environment.h"

#include <gtest/gtest.h>

#include <QFile>

#include <set>

using namespace velumbra;
using namespace velumbra::SceneEditingFunctions;

namespace {

// Loads a stored definition and writes it out again through the same JSON code as the tested one.
// The file may therefore be indented freely, while a change of value or number kind still shows.
// If the file cannot be opened, the returned text equals no definition, so the comparison fails
// with the reason in its output.
std::string catalogueGolden(const char* name) {
    QFile file(velumbra::testing::sourceTreePath(QString("src/assistant/tools/testdata/%1.json").arg(name)));
    if (!file.open(QIODevice::ReadOnly))
        return "cannot open " + std::string(name);
    // Canonical: sorted keys, compact, UTF-8 unescaped.
    return parseJson(file.readAll().toStdString()).dump();
}

// Goes through the public dispatcher, so the name lookup and the reader are tested together.
std::optional<SceneEditAction> catalogueCall(std::string_view name, const char* arguments) {
    return handleToolCall(name, parseJson(arguments));
}

// Uses at(), which throws for a definition without a name instead of yielding an empty one.
std::vector<std::string> namesOf(const std::vector<Json>& definitions) {
    std::vector<std::string> names;
    for (const Json& definition : definitions)
        names.push_back(definition.at("name").get<std::string>());
    return names;
}

}  // namespace

// Covers the larger definitions and the shared slot values schema; the remaining offered tools are
// in the next test.
TEST(ToolCatalogue, DefinitionsEqualTheHandWrittenGoldensByteForByte) {
    EXPECT_EQ(setSceneMetadataTool().dump(), catalogueGolden("set_scene_metadata"));
    EXPECT_EQ(programSceneTool().dump(), catalogueGolden("program_scene"));
    EXPECT_EQ(modifySceneTool().dump(), catalogueGolden("modify_scene"));
    EXPECT_EQ(aimFixtureTool().dump(), catalogueGolden("aim_fixture"));
    EXPECT_EQ(slotValuesSchema().dump(), catalogueGolden("slot_values_schema"));
    // The modify tool embeds the one sub-schema twice, and the definitions are built once.
    const Json& operation = modifySceneTool()["parameters"]["properties"]["operations"]["items"]["properties"];
    // Both places are compared with the schema itself, so a change to only one of the embedded
    // copies fails.
    EXPECT_EQ(operation["changes"], slotValuesSchema());
    EXPECT_EQ(operation["values"]["additionalProperties"], slotValuesSchema());
    // Compares addresses, not contents: two calls must return the same object, and tools() must be
    // the very list allTools() returns.
    EXPECT_EQ(&programSceneTool(), &programSceneTool());
    EXPECT_EQ(&allTools(), &tools());
    // Bounds are integers: 0 and 0.0 are written differently.
    EXPECT_TRUE(slotValuesSchema()["properties"]["intensity"]["maximum"].is_number_integer());
}

TEST(ToolCatalogue, EveryOtherDefinitionEqualsItsGolden) {
    // Holds pointers, so the definitions are not copied. The name serves both as the file to
    // compare with and as the label of a failure, so each row must pair a definition with its own
    // file.
    const std::pair<const char*, const Json*> definitions[] = {
        {"get_available_profiles", &getAvailableProfilesTool()},
        {"suggest_fixture_options", &suggestFixtureOptionsTool()},
        {"add_fixture_to_show", &addFixtureToShowTool()},
        {"update_fixture_position", &updateFixturePositionTool()},
        {"arrange_fixtures", &arrangeFixturesTool()},
        {"move_fixture_to_universe", &moveFixtureToUniverseTool()},
        {"remove_fixture_from_show", &removeFixtureFromShowTool()},
        {"set_fixture_enabled", &setFixtureEnabledTool()},
        {"rename_show", &renameShowTool()},
        {"complete_onboarding", &completeOnboardingTool()},
        {"generate_movement", &generateMovementTool()},
        {"apply_preset", &applyPresetTool()},
        {"program_positional_chase", &programPositionalChaseTool()},
        {"add_stage_element", &StageToolSchemas::addStageElement()},
        {"remove_stage_element", &StageToolSchemas::removeStageElement()},
        {"update_stage_element", &StageToolSchemas::updateStageElement()},
        {"mount_fixture_on_element", &StageToolSchemas::mountFixtureOnElement()},
        {"configure_stage", &StageToolSchemas::configureStage()},
        {"configure_virtual_console", &configureVirtualConsoleTool()},
    };
    for (const auto& [name, definition] : definitions)
        EXPECT_EQ(definition->dump(), catalogueGolden(name)) << name;
    // 0.25 and 5.0 stay floats; the catalogue's stage group is the stage layout's own definitions.
    EXPECT_EQ(StageToolSchemas::configureStage()["parameters"]["properties"]["grid_size"]["maximum"].dump(), "5.0");
    // Compares contents and order, since the catalogue keeps a list of its own.
    EXPECT_EQ(stageTools(), StageToolSchemas::all());
    // The onboarding pair: no "required", the twelve categories in order.
    EXPECT_FALSE(getAvailableProfilesTool()["parameters"].contains("required"));
    EXPECT_FALSE(completeOnboardingTool()["parameters"].contains("required"));
    EXPECT_EQ(getAvailableProfilesTool()["parameters"]["properties"]["category"]["enum"].size(), 12u);
}

// The stored file holds two name lists, one for each value of the flag, and they fix the order as
// well as the members.
TEST(ToolCatalogue, GroupsInOrderWithOnboardingOnlyWhenAsked) {
    const Json golden = parseJson(catalogueGolden("names/tool_names"));
    const auto without = namesOf(toolDefinitions(false));
    const auto with = namesOf(toolDefinitions(true));
    EXPECT_EQ(Json(without), golden["without_onboarding"]);
    EXPECT_EQ(Json(with), golden["with_onboarding"]);
    // The last names show that onboarding is appended at the end and does not displace the console
    // tool.
    EXPECT_EQ(without.back(), "configure_virtual_console");
    EXPECT_EQ(with.back(), "complete_onboarding");
    // allTools() and toolDefinitions() each spell out the groups; this catches a group added to
    // only one of them.
    EXPECT_EQ(namesOf(allTools()), with);
    EXPECT_EQ(namesOf(tools()), with);
    // Eleven known names are offered by no definition.
    std::vector<std::string> unoffered;
    // Walks the reader table and keeps the names missing from the full offer. The result follows
    // table order, so the expected list below must be in that order too.
    for (auto name : knownToolNames())
        if (std::find(with.begin(), with.end(), name) == with.end())
            unoffered.emplace_back(name);
    // A tool that gains a reader but no definition, or one of these that becomes offered, changes
    // this list and has to be entered here deliberately.
    EXPECT_EQ(unoffered, (std::vector<std::string>{"add_step", "remove_step", "update_step_timing", "set_step_values",
                                                   "set_steps_batch", "add_fixture_slot", "remove_fixture_slot",
                                                   "clear_step_slot", "duplicate_step", "set_step_tracking_mode",
                                                   "get_fixture_details"}));
}

// Calls every name once with arguments its reader accepts, then checks the kind of the resulting
// action. Keys a reader does not use are ignored, which is what lets one object serve nearly all
// of them.
TEST(ToolCatalogue, EachNameGivesItsCaseAndOnlyTheExactName) {
    using C = SceneEditAction::Case;
    // One argument object that satisfies every reader.
    const char* arguments = R"({"name": "n", "step_index": 1, "slot_name": "A", "profile_id": "p", "tracking_mode": "block",
        "entries": [{"step_index": 0, "slot_name": "A"}], "fixture_name": "F", "element_name": "E",
        "steps": [{}], "operations": [{"action": "remove_step", "step_index": 0}], "question": "Which?",
        "options": [{"label": "L", "profile_id": "p"}], "universe": 2, "fixture_names": ["F"], "enabled": true,
        "type": "riser", "slot": "A", "preset": "head_chase", "path": "center_out", "width": 10, "widgets": [{"type": "button"}]})";
    const std::pair<const char*, C> names[] = {
        {"set_scene_metadata", C::setMetadata},
        {"add_step", C::addStep},
        {"remove_step", C::removeStep},
        {"update_step_timing", C::updateStepTiming},
        {"set_step_values", C::setStepValues},
        {"set_steps_batch", C::setStepsBatch},
        {"add_fixture_slot", C::addSlot},
        {"remove_fixture_slot", C::removeSlot},
        {"clear_step_slot", C::clearStepSlot},
        {"duplicate_step", C::duplicateStep},
        {"set_step_tracking_mode", C::setStepTrackingMode},
        {"suggest_fixture_options", C::suggestFixtureOptions},
        {"add_fixture_to_show", C::addFixtureToShow},
        {"update_fixture_position", C::updateFixturePosition},
        {"arrange_fixtures", C::arrangeFixtures},
        {"move_fixture_to_universe", C::moveFixtureToUniverse},
        {"remove_fixture_from_show", C::removeFixtureFromShow},
        {"set_fixture_enabled", C::setFixtureEnabled},
        {"rename_show", C::renameShow},
        {"add_stage_element", C::addStageElement},
        {"remove_stage_element", C::removeStageElement},
        {"update_stage_element", C::updateStageElement},
        {"mount_fixture_on_element", C::mountFixtureOnElement},
        {"configure_stage", C::configureStage},
        {"aim_fixture", C::aimFixture},
        {"program_scene", C::programScene},
        {"modify_scene", C::modifyScene},
        {"generate_movement", C::generateMovement},
        {"apply_preset", C::applyPreset},
        {"program_positional_chase", C::programPositionalChase},
        {"configure_virtual_console", C::configureVirtualConsole},
        {"get_available_profiles", C::getAvailableProfiles},
        {"get_fixture_details", C::getFixtureDetails},
        {"complete_onboarding", C::completeOnboarding},
    };
    // Stops the build when an action case is added without a row above; the next line does the
    // same for the reader table when the test runs.
    static_assert(std::size(names) == SceneEditAction::kCaseCount);
    EXPECT_EQ(knownToolNames().size(), std::size(names));
    // Collects the kinds seen. Together with the count at the end it proves that no two names
    // share a case and that no case is left without a name.
    std::set<C> cases;
    // "steps" is an array for program_scene and a count for generate_movement.
    const char* movement = R"({"slot": "A", "type": "sweep", "from": {"x": 0, "y": 0}, "to": {"x": 1, "y": 1}, "steps": 4,
        "fade_ms": 0, "hold_ms": 0})";
    for (const auto& [name, kind] : names) {
        const char* own = kind == C::generateMovement ? movement : arguments;
        const auto action = catalogueCall(name, own);
        // Must stop the test on a refusal, because the next line dereferences the action.
        ASSERT_TRUE(action) << name;
        EXPECT_EQ(action->kind(), kind) << name;
        cases.insert(kind);
        // The same arguments with one trailing blank after the name must find nothing, so a miss
        // here comes from the name alone.
        EXPECT_EQ(catalogueCall(std::string(name) + " ", own), std::nullopt) << name;
    }
    EXPECT_EQ(cases.size(), SceneEditAction::kCaseCount);
    // The arguments would be valid for remove_step; only the capital letter makes the lookup fail.
    EXPECT_EQ(catalogueCall("Remove_step", R"({"step_index": 2})"), std::nullopt);
    EXPECT_EQ(catalogueCall("", "{}"), std::nullopt);
    EXPECT_EQ(catalogueCall("unknown_tool", "{}"), std::nullopt);
}

// Covers the small readers that live in the catalogue itself, comparing whole actions rather than
// only their kind.
TEST(ToolCatalogue, InlineToolsReadTheirOwnArguments) {
    using A = SceneEditAction;
    // An expected action of nullopt means the call is refused. The rows set the limits of
    // leniency: 2.0 is an index but "2" and 2.5 are not, -1 and an empty slot name pass unchecked,
    // and blanks around a fixture name survive. An optional filter of the wrong kind is dropped
    // while the other is kept.
    const struct {
        const char* name;
        const char* arguments;
        std::optional<SceneEditAction> action;
    } cases[] = {
        {"remove_step", R"({"step_index": 2.0})", A{A::RemoveStep{2}}},
        {"remove_step", R"({"step_index": "2"})", std::nullopt},
        {"remove_step", R"({"step_index": 2.5})", std::nullopt},
        {"remove_step", "{}", std::nullopt},
        {"remove_step", R"({"step_index": -1})", A{A::RemoveStep{-1}}},
        {"duplicate_step", R"({"step_index": -1})", A{A::DuplicateStep{-1}}},
        {"remove_fixture_slot", R"({"slot_name": ""})", A{A::RemoveSlot{""}}},
        {"remove_fixture_slot", R"({"slot_name": 3})", std::nullopt},
        {"remove_fixture_from_show", R"({"fixture_name": " Par 1 "})", A{A::RemoveFixtureFromShow{" Par 1 "}}},
        {"remove_stage_element", R"({"element_name": null})", std::nullopt},
        {"get_fixture_details", "{}", std::nullopt},
        {"get_fixture_details", R"({"profile_id": "generic-rgb"})", A{A::GetFixtureDetails{"generic-rgb"}}},
        {"get_available_profiles", "{}", A{A::GetAvailableProfiles{}}},
        {"get_available_profiles", R"({"category": 5, "query": "par"})",
         A{A::GetAvailableProfiles{std::nullopt, "par"}}},
        {"complete_onboarding", "{}", A{A::CompleteOnboarding{}}},
        {"complete_onboarding", R"({"show_context": "Club"})", A{A::CompleteOnboarding{"Club"}}},
        // Accepted although no definition offers it.
        {"add_step", "{}", A{A::AddStep{}}},
    };
    // Prints the name with the arguments, since several rows share a name.
    for (const auto& c : cases)
        EXPECT_EQ(catalogueCall(c.name, c.arguments), c.action) << c.name << " " << c.arguments;
}

TEST(ToolCatalogue, HexColourText) {
    // 0x14 is 20 and 0x1a is 26, so each spelling of 14141a below must give this colour.
    const RGBColor expected{20, 20, 26};
    // The rows cover trimming, stray '#' signs, letter case, wrong lengths, a character that is no
    // digit, and signs. "######" is refused because nothing is left once the signs are dropped.
    // "+14141" spends one of its six characters on the sign, so its value is 0x014141. "0x1414"
    // and "14 141" have the right length but stop parsing early.
    const struct {
        const char* text;
        std::optional<RGBColor> color;
    } cases[] = {
        {"#14141a", expected},   {"14141a", expected},   {"   #14141a", expected}, {"#14141a\n", expected},
        {"##14141a", expected},  {"#14141A", expected},  {"14#141a", expected},    {"#141", std::nullopt},
        {"#14141a0", std::nullopt}, {"#14141g", std::nullopt}, {"", std::nullopt},  {"######", std::nullopt},
        {"+14141", RGBColor{1, 65, 65}}, {"-00000", RGBColor{0, 0, 0}}, {"-00001", std::nullopt},
        {"0x1414", std::nullopt}, {"14 141", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseHexColor(c.text), c.color) << c.text;
}
