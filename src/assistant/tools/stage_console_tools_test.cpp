/*
 * Checks how the stage and virtual console tools turn JSON arguments into actions, again by way of
 * parseJson and handleToolCall. The stage cases form a table compared by equality. The console
 * cases are separate because they deal with a nested widget list, where one bad entry may be
 * skipped or may refuse the call, and with grid numbers that are converted to integers.
 */
#include "assistant/tools/scene_editing_functions.h"

#include <gtest/gtest.h>

using namespace velumbra;
using namespace velumbra::SceneEditingFunctions;
using A = SceneEditAction;

namespace {

std::optional<SceneEditAction> stageToolCall(std::string_view name, const char* arguments) {
    return handleToolCall(name, parseJson(arguments));
}

}  // namespace

TEST(StageTools, ReadersCarryTextsAndSinglePrecisionNumbers) {
    // Element positions and sizes are floats, so 0.1 must equal 0.1f, and 1e39, beyond the float
    // range of about 3.4e38, reads as absent. configure_stage keeps doubles instead, as its
    // grid_size of 0.1 shows.
    const struct {
        const char* name;
        const char* arguments;
        // configure_stage needs one usable member: false for show_grid is enough, but "yes" and
        // "10" have the wrong types. Colours are carried as text without a check, so "nope"
        // passes.
        std::optional<SceneEditAction> action;
    } cases[] = {
        {"add_stage_element", R"({"type": "stageLeftTower"})", A{A::AddStageElement{"stageLeftTower"}}},
        {"add_stage_element", R"({"name": "Truss"})", std::nullopt},
        {"add_stage_element", R"({"type": "riser", "x": "1.5", "y": 0.1, "z": 1e39, "name": "Drums", "depth": 2})",
         A{A::AddStageElement{"riser", "Drums", std::nullopt, 0.1f, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2.0f}}},
        {"update_stage_element", R"({"element_name": "Front Truss"})", A{A::UpdateStageElement{"Front Truss"}}},
        {"update_stage_element", R"({"element_name": "Front Truss", "name": "Back Truss", "rotation": 90})",
         A{A::UpdateStageElement{"Front Truss", std::nullopt, std::nullopt, std::nullopt, 90.0f, std::nullopt, std::nullopt,
                                 std::nullopt, "Back Truss"}}},
        {"update_stage_element", R"({"name": "Back Truss"})", std::nullopt},
        {"mount_fixture_on_element", R"({"fixture_name": "Head 1"})", std::nullopt},
        {"mount_fixture_on_element", R"({"fixture_name": "Head 1", "element_name": "Truss", "offset_y": -0.3})",
         A{A::MountFixtureOnElement{"Head 1", "Truss", std::nullopt, -0.3f}}},
        {"configure_stage", "{}", std::nullopt},
        {"configure_stage", R"({"show_grid": "yes", "width": "10"})", std::nullopt},
        {"configure_stage", R"({"show_grid": false})", A{A::ConfigureStage{std::nullopt, std::nullopt, false}}},
        {"configure_stage", R"({"width": 100, "grid_size": 0.1, "floor_color": "nope"})",
         A{A::ConfigureStage{100.0, std::nullopt, std::nullopt, 0.1, std::nullopt, "nope"}}},
        {"remove_stage_element", R"({"element_name": "Riser"})", A{A::RemoveStageElement{"Riser"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stageToolCall(c.name, c.arguments), c.action) << c.name << " " << c.arguments;
}

TEST(ConsoleTool, WidgetsAndGridNumbers) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The leading true is the value replace_existing takes when it is left out.
    EXPECT_EQ(stageToolCall("configure_virtual_console", R"({"widgets": [{"type": "button"}]})"),
              (A{A::ConfigureVirtualConsole{true, {VCWidgetSpec{"button"}}}}));
    // A number or text among the widgets refuses the whole call, even next to a valid button.
    EXPECT_EQ(stageToolCall("configure_virtual_console", R"({"widgets": [{"type": "button"}, 5]})"), std::nullopt);
    EXPECT_EQ(stageToolCall("configure_virtual_console", R"({"widgets": [{"type": "button"}, "slider"]})"), std::nullopt);
    EXPECT_EQ(stageToolCall("configure_virtual_console", R"({"widgets": []})"), std::nullopt);
    EXPECT_EQ(stageToolCall("configure_virtual_console", R"({"widgets": [{"label": "x"}]})"), std::nullopt);
    // A widget object without a type is skipped and the slider survives; the same object alone, as
    // above, leaves nothing and refuses the call.
    EXPECT_EQ(stageToolCall("configure_virtual_console", R"({"replace_existing": false, "widgets": [{"label": "x"}, {"type": "slider"}]})"),
              (A{A::ConfigureVirtualConsole{false, {VCWidgetSpec{"slider"}}}}));
    // The text "no" is not a boolean, so replace_existing falls back to true.
    EXPECT_EQ(stageToolCall("configure_virtual_console", R"({"replace_existing": "no", "widgets": [{"type": "knob"}]})"),
              (A{A::ConfigureVirtualConsole{true, {VCWidgetSpec{"knob"}}}}));

    // Grid members truncate and also accept booleans: x 3.7 gives 3, y true gives 1 and w 2.2
    // gives 2, while h as the text "2" stays absent.
    const auto action = stageToolCall("configure_virtual_console", R"({"widgets": [{"type": "button",
        "button_action": "activateScene", "scene": "Blue Wash", "slider_target": "sceneSpeed", "group": "Heads",
        "label": "Go", "tint_hex": "#FF3B30", "x": 3.7, "y": true, "w": 2.2, "h": "2"}]})");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->as<A::ConfigureVirtualConsole>()->widgets,
              (std::vector<VCWidgetSpec>{{"button", "activateScene", "Blue Wash", "sceneSpeed", "Heads", "Go", "#FF3B30", 3,
                                          1, 2, std::nullopt}}));
    // Truncation goes toward zero, so -0.5 becomes 0 and not -1, and false becomes 0.
    const auto negative = stageToolCall("configure_virtual_console", R"({"widgets": [{"type": "xyPad", "x": -0.5, "y": false}]})");
    EXPECT_EQ(negative->as<A::ConfigureVirtualConsole>()->widgets[0].x, 0);
    EXPECT_EQ(negative->as<A::ConfigureVirtualConsole>()->widgets[0].y, 0);
}
