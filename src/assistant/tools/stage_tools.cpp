// Readers of the five stage tools; their definitions are `StageToolSchemas`, taken as they are.
#include "assistant/tools/scene_editing_functions.h"
#include "assistant/tools/tool_arguments.h"

namespace velumbra::SceneEditingFunctions {

using namespace ToolArguments;

// Refuses the call without a text under "type". The other members are optional, and one that
// cannot be read stays empty without failing the call.
std::optional<SceneEditAction> parseAddStageElement(const Json& args) {
    auto type = readString(args, "type");
    if (!type)
        return std::nullopt;
    // The values fill the struct by position, so their order must match its members; swapping two
    // of the float reads would still compile.
    return SceneEditAction{SceneEditAction::AddStageElement{
        std::move(*type), readString(args, "name"), readFloat(args, "x"), readFloat(args, "y"), readFloat(args, "z"),
        readFloat(args, "rotation"), readFloat(args, "width"), readFloat(args, "height"), readFloat(args, "depth")}};
}

// element_name selects the element and is required, whereas "name" is the new name. It comes last
// here, unlike in AddStageElement, where it is second.
std::optional<SceneEditAction> parseUpdateStageElement(const Json& args) {
    auto elementName = readString(args, "element_name");
    if (!elementName)
        return std::nullopt;
    return SceneEditAction{SceneEditAction::UpdateStageElement{
        std::move(*elementName), readFloat(args, "x"), readFloat(args, "y"), readFloat(args, "z"),
        readFloat(args, "rotation"), readFloat(args, "width"), readFloat(args, "height"), readFloat(args, "depth"),
        readString(args, "name")}};
}

std::optional<SceneEditAction> parseMountFixtureOnElement(const Json& args) {
    auto fixtureName = readString(args, "fixture_name");
    auto elementName = readString(args, "element_name");
    // Both names are needed to form a mount; the three offsets may be absent.
    if (!fixtureName || !elementName)
        return std::nullopt;
    return SceneEditAction{SceneEditAction::MountFixtureOnElement{std::move(*fixtureName), std::move(*elementName),
                                                                  readFloat(args, "offset_x"), readFloat(args, "offset_y"),
                                                                  readFloat(args, "offset_z")}};
}

// Reads the values first and then judges them together, since no single member is required.
std::optional<SceneEditAction> parseConfigureStage(const Json& args) {
    SceneEditAction::ConfigureStage stage{readNumber(args, "width"),           readNumber(args, "depth"),
                                          readBoolean(args, "show_grid"),      readNumber(args, "grid_size"),
                                          readString(args, "background_color"), readString(args, "floor_color")};
    // These tests ask whether a value is present, not what it is, so {"show_grid": false} alone
    // passes. Without this check an empty call would become an action that changes nothing.
    if (!stage.width && !stage.depth && !stage.showGrid && !stage.gridSize && !stage.backgroundColorHex
        && !stage.floorColorHex)
        return std::nullopt;
    return SceneEditAction{std::move(stage)};
}

}  // namespace velumbra::SceneEditingFunctions
