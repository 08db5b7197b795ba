#include "assistant/tools/scene_editing_functions.h"
#include "test_environment.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace velumbra;
using namespace velumbra::SceneEditingFunctions;

namespace {

std::string catalogueGolden(const char* name) {
    QFile file(velumbra::testing::sourceTreePath(QString("src/assistant/tools/testdata/%1.json").arg(name)));
    if (!file.open(QIODevice::ReadOnly))
        return "cannot open " + std::string(name);
    // Canonical: sorted keys, compact, UTF-8 unescaped.
    return parseJson(file.readAll().toStdString()).dump();
}

std::optional<SceneEditAction> catalogueCall(std::string_view name, const char* arguments) {
    return handleToolCall(name, parseJson(arguments));
}

std::vector<std::string> namesOf(const std::vector<Json>& definitions) {
    std::vector<std::string> names;
    for (const Json& definition : definitions)
        names.push_back(definition.at("name").get<std::string>());
    return names;
}

}  // namespace

TEST(ToolCatalogue, DefinitionsEqualTheHandWrittenGoldensByteForByte) {
    EXPECT_EQ(setSceneMetadataTool().dump(), catalogueGolden("set_scene_metadata"));
    EXPECT_EQ(programSceneTool().dump(), catalogueGolden("program_scene"));
    EXPECT_EQ(modifySceneTool().dump(), catalogueGolden("modify_scene"));
    EXPECT_EQ(aimFixtureTool().dump(), catalogueGolden("aim_fixture"));
    EXPECT_EQ(slotValuesSchema().dump(), catalogueGolden("slot_values_schema"));
    // The modify tool embeds the one sub-schema twice, and the definitions are built once.
    const Json& operation = modifySceneTool()["parameters"]["properties"]["operations"]["items"]["properties"];
    EXPECT_EQ(operation["changes"], slotValuesSchema());
    EXPECT_EQ(operation["values"]["additionalProperties"], slotValuesSchema());
    EXPECT_EQ(&programSceneTool(), &programSceneTool());
    EXPECT_EQ(&allTools(), &tools());
    // Bounds are integers: 0 and 0.0 are written differently.
    EXPECT_TRUE(slotValuesSchema()["properties"]["intensity"]["maximum"].is_number_integer());
}

TEST(ToolCatalogue, GroupsInOrderWithOnboardingOnlyWhenAsked) {
    const std::vector<std::string> offered{"set_scene_metadata", "program_scene", "modify_scene", "aim_fixture"};
    EXPECT_EQ(namesOf(toolDefinitions(false)), offered);
    EXPECT_EQ(namesOf(toolDefinitions(true)), namesOf(allTools()));
    EXPECT_EQ(namesOf(allTools()), offered);
    // Every offered definition has a reader.
    for (const auto& name : offered)
        EXPECT_NE(std::find(knownToolNames().begin(), knownToolNames().end(), name), knownToolNames().end()) << name;
}

TEST(ToolCatalogue, EachNameGivesItsCaseAndOnlyTheExactName) {
    const std::pair<const char*, SceneEditAction::Case> names[] = {
        {"set_scene_metadata", SceneEditAction::Case::setMetadata},
        {"add_step", SceneEditAction::Case::addStep},
        {"remove_step", SceneEditAction::Case::removeStep},
        {"update_step_timing", SceneEditAction::Case::updateStepTiming},
        {"set_step_values", SceneEditAction::Case::setStepValues},
        {"set_steps_batch", SceneEditAction::Case::setStepsBatch},
        {"add_fixture_slot", SceneEditAction::Case::addSlot},
        {"remove_fixture_slot", SceneEditAction::Case::removeSlot},
        {"clear_step_slot", SceneEditAction::Case::clearStepSlot},
        {"duplicate_step", SceneEditAction::Case::duplicateStep},
        {"set_step_tracking_mode", SceneEditAction::Case::setStepTrackingMode},
        {"remove_fixture_from_show", SceneEditAction::Case::removeFixtureFromShow},
        {"remove_stage_element", SceneEditAction::Case::removeStageElement},
        {"aim_fixture", SceneEditAction::Case::aimFixture},
        {"program_scene", SceneEditAction::Case::programScene},
        {"modify_scene", SceneEditAction::Case::modifyScene},
        {"get_available_profiles", SceneEditAction::Case::getAvailableProfiles},
        {"get_fixture_details", SceneEditAction::Case::getFixtureDetails},
        {"complete_onboarding", SceneEditAction::Case::completeOnboarding},
    };
    // One argument object that satisfies every one of these readers.
    const char* arguments = R"({"name": "n", "step_index": 1, "slot_name": "A", "profile_id": "p", "tracking_mode": "block",
        "entries": [{"step_index": 0, "slot_name": "A"}], "fixture_name": "F", "element_name": "E",
        "steps": [{}], "operations": [{"action": "remove_step", "step_index": 0}]})";
    EXPECT_EQ(knownToolNames().size(), std::size(names));
    for (const auto& [name, kind] : names) {
        const auto action = catalogueCall(name, arguments);
        ASSERT_TRUE(action) << name;
        EXPECT_EQ(action->kind(), kind) << name;
        EXPECT_EQ(catalogueCall(std::string(name) + " ", arguments), std::nullopt) << name;
    }
    EXPECT_EQ(catalogueCall("Remove_step", R"({"step_index": 2})"), std::nullopt);
    EXPECT_EQ(catalogueCall("", "{}"), std::nullopt);
    EXPECT_EQ(catalogueCall("unknown_tool", "{}"), std::nullopt);
}

TEST(ToolCatalogue, InlineToolsReadTheirOwnArguments) {
    using A = SceneEditAction;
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
    for (const auto& c : cases)
        EXPECT_EQ(catalogueCall(c.name, c.arguments), c.action) << c.name << " " << c.arguments;
}

TEST(ToolCatalogue, HexColourText) {
    const RGBColor expected{20, 20, 26};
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
