/*
 * Builds the JSON definitions of five tools that edit a stage layout, each with a name, a
 * description and an object schema for its arguments. Two helpers do the assembly: argument()
 * makes one property, and tool() wraps a finished set of properties with the list of mandatory
 * names. Each accessor keeps its result in a function-local static and hands out a reference,
 * while all() copies the five into a new vector. Limits and choices are only stated in the schema;
 * these functions check no call against them.
 */
#include "stage/layout/stage_tool_schemas.h"

#include <initializer_list>
#include <utility>

namespace velumbra::StageToolSchemas {

namespace {

// Returns by value so a caller can add further schema keywords, such as "enum" or "minimum",
// before passing the property on.
Json argument(const char* type, const char* description) {
    return Json{{"type", type}, {"description", description}};
}

// `properties` maps each argument name to its schema, and `required` lists the names a call must
// supply. With `hasRequired` false the "required" key is left out altogether and the list is
// ignored; an empty list with it true would give "required": [] instead.
Json tool(const char* name, const char* description, Json properties, std::initializer_list<const char*> required,
          bool hasRequired = true) {
    Json parameters{{"type", "object"}, {"properties", std::move(properties)}};
    if (hasRequired) {
        // An explicit array, because a default Json is null and an empty `required` would then be
        // written as null.
        Json names = Json::array();
        for (const char* n : required)
            names.push_back(n);
        parameters["required"] = std::move(names);
    }
    return Json{{"name", name}, {"description", description}, {"parameters", std::move(parameters)}};
}

}  // namespace

const Json& addStageElement() {
    // The lambda runs once, under the language's thread-safe initialization of local statics. It
    // is needed because the "type" property must gain its "enum" before the definition becomes
    // const.
    static const Json definition = [] {
        Json type = argument("string", "Type of stage element to add");
        // The model's order, not the declaration order of the element types.
        type["enum"] = {"trussStraight", "trussCorner", "trussTee", "floorSection", "riser"};
        // The word "type" is used at two levels: it is also the name of an argument here, so the
        // result holds properties.type = {"type": "string", "enum": [...]}. The property list
        // copies `type`, so the "enum" has to be in place by now.
        return tool("add_stage_element",
                    "Add a stage element (truss, platform, riser) to the stage layout. Position uses world-space "
                    "meters with Y-up: x = left/right (0 = center), y = height (0 = floor), z = front/back "
                    "(positive = front). See STAGE ELEMENT TYPES for available types and default dimensions.",
                    {{"type", type},
                     {"name", argument("string",
                                       "Display name (e.g., 'Front Truss', 'Drum Riser'). Auto-generated if omitted.")},
                     {"x", argument("number",
                                    "X position in meters (0 = center, negative = stage left, positive = stage right)")},
                     {"y", argument("number",
                                    "Y position in meters (height above floor, 0 = floor level, 3.0 = typical truss "
                                    "height)")},
                     {"z", argument("number",
                                    "Z position in meters (positive = downstage/front, negative = upstage/back, 0 = "
                                    "center)")},
                     {"rotation", argument("number", "Y-axis rotation in degrees (0 = default orientation)")},
                     {"width", argument("number", "Width in meters (overrides default from element type)")},
                     {"height", argument("number", "Height in meters (overrides default)")},
                     {"depth", argument("number", "Depth in meters (overrides default)")}},
                    {"type"});
    }();
    return definition;
}

const Json& removeStageElement() {
    static const Json definition =
        tool("remove_stage_element",
             "Remove a stage element from the stage by name. Any fixtures mounted on it will be unmounted.",
             {{"element_name", argument("string", "Name of the stage element to remove (as shown in STAGE ELEMENTS)")}},
             {"element_name"});
    return definition;
}

// `element_name` identifies the element and `name` is its new name, so a rename carries both. Just
// the identifier is mandatory: moving an element to x = 2 needs only element_name and x.
const Json& updateStageElement() {
    static const Json definition =
        tool("update_stage_element",
             "Modify an existing stage element's position, rotation, dimensions, or name. Only provided fields are "
             "changed; omitted fields keep their current values.",
             {{"element_name", argument("string", "Current name of the stage element to modify")},
              {"x", argument("number", "New X position in meters")},
              {"y", argument("number", "New Y position (height) in meters")},
              {"z", argument("number", "New Z position in meters")},
              {"rotation", argument("number", "New Y-axis rotation in degrees")},
              {"width", argument("number", "New width in meters")},
              {"height", argument("number", "New height in meters")},
              {"depth", argument("number", "New depth in meters")},
              {"name", argument("string", "New display name for the element")}},
             {"element_name"});
    return definition;
}

const Json& mountFixtureOnElement() {
    static const Json definition =
        tool("mount_fixture_on_element",
             "Mount a fixture onto a stage element (e.g., hang a moving head on a truss). The fixture will move with "
             "the element. Use offset to position along the element.",
             {{"fixture_name", argument("string", "Name of the fixture to mount (from FIXTURES IN THE SHOW)")},
              {"element_name", argument("string", "Name of the stage element to mount onto (from STAGE ELEMENTS)")},
              {"offset_x", argument("number",
                                    "Mount offset X in meters along element's local X axis (e.g., position along "
                                    "truss length)")},
              {"offset_y", argument("number", "Mount offset Y in meters (typically 0 or negative to hang below)")},
              {"offset_z", argument("number", "Mount offset Z in meters along element's local Z axis")}},
             {"fixture_name", "element_name"});
    return definition;
}

const Json& configureStage() {
    static const Json definition = [] {
        Json width = argument("number",
                              "Stage WIDTH in meters = the LEFT-TO-RIGHT span (the length of the front and back "
                              "edges, from the audience's view).");
        // JSON Schema bounds are inclusive: 2 and 50 are accepted, 1.9 is not. The depth below has
        // the same range.
        width["minimum"] = 2;
        width["maximum"] = 50;
        Json depth = argument("number",
                              "Stage DEPTH in meters = the FRONT-TO-BACK span (audience-to-backstage distance).");
        depth["minimum"] = 2;
        depth["maximum"] = 50;
        Json gridSize = argument("number", "Grid cell size in meters");
        gridSize["minimum"] = 0.25;
        gridSize["maximum"] = 5.0;
        // No argument is mandatory, so a call can change show_grid by itself. The trailing `{},
        // false` drops "required" from the schema, and the shape test expects exactly that.
        return tool(
            "configure_stage",
            "Set the stage dimensions, grid visibility, grid cell size, or stage appearance colors (background and "
            "floor). Width = the LEFT-TO-RIGHT span (audience view); depth = the FRONT-TO-BACK span. width > depth "
            "is a wide/landscape stage; depth > width is a deep/narrow one. When a dimension request is ambiguous "
            "(e.g. 'make the front and back shorter than the sides'), restate the resulting geometry in plain terms "
            "(e.g. '12 m wide left-to-right × 6 m deep front-to-back') so a misread can be caught.",
            {{"width", width},
             {"depth", depth},
             {"show_grid", argument("boolean", "Whether to show the grid overlay")},
             {"grid_size", gridSize},
             {"background_color",
              argument("string", "Stage background color as a hex string (e.g., '#333340'). Default is '#141419'.")},
             {"floor_color",
              argument("string", "Stage floor color as a hex string (e.g., '#2a2a30'). Default is '#14141a'.")}},
            {}, false);
    }();
    return definition;
}

// Copies all five on each call, so changes to the returned values don't reach the shared
// definitions. The golden test compares by index, so a new order here needs the same order in its
// file.
std::vector<Json> all() {
    return {addStageElement(), removeStageElement(), updateStageElement(), mountFixtureOnElement(), configureStage()};
}

}  // namespace velumbra::StageToolSchemas
