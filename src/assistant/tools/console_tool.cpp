// configure_virtual_console: the widgets of the operator console in one call.
#include "assistant/tools/scene_editing_functions.h"
#include "assistant/tools/tool_arguments.h"

namespace velumbra::SceneEditingFunctions {

using namespace ToolArguments;

namespace {

Json consoleProperty(const char* type, const char* description) {
    return Json{{"type", type}, {"description", description}};
}

// Columns and rows pass 0 as the minimum while width and height pass 1, so the schema never offers
// a widget of zero size. There is no maximum here; the 12 by 8 grid is mentioned only in the
// tool's description text.
Json consoleGridNumber(const char* description, int minimum) {
    Json property = consoleProperty("integer", description);
    property["minimum"] = minimum;
    return property;
}

// The strings offered here are not checked again in parseVCWidgetSpec, so a renamed value has to
// be renamed wherever the parsed spec is acted on as well.
Json consoleEnum(const char* description, std::vector<const char*> values) {
    Json property = consoleProperty("string", description);
    property["enum"] = values;
    return property;
}

}  // namespace

// The lambda runs once, on the first call, and every later call returns a reference to the same
// object. Initialising a function-local static is thread-safe, and callers may keep the reference
// while the program runs.
const Json& configureVirtualConsoleTool() {
    static const Json definition = [] {
        // A braced list whose entries are all pairs starting with a string becomes a JSON object,
        // and other lists become arrays. That is why {"type"} under "required" stays a list of one
        // name. Only the type is required, which matches the one field parseVCWidgetSpec insists
        // on.
        Json widget{
            {"type", "object"},
            {"properties",
             {{"type", consoleEnum("Widget kind. button = one-tap action; slider = a fader; xyPad = a 2D pad for "
                                   "steering a fixture group's pan/tilt.",
                                   {"button", "slider", "xyPad"})},
              {"button_action", consoleEnum("For type=button. activateScene fires a saved scene (set `scene`); "
                                            "cueGo/cueBack step the cue list; toggleBlackout kills/restores all output. "
                                            "Defaults to toggleBlackout.",
                                            {"activateScene", "cueGo", "cueBack", "toggleBlackout"})},
              {"scene", consoleProperty("string", "For button_action=activateScene: the saved scene's NAME (preferred, "
                                                  "from SAVED SCENES) or its id.")},
              {"slider_target", consoleEnum("For type=slider. masterIntensity = global dimmer; sceneSpeed = playback "
                                            "speed of the active scene. Defaults to masterIntensity.",
                                            {"masterIntensity", "sceneSpeed"})},
              {"group", consoleProperty("string", "For type=xyPad: the fixture group's NAME (preferred, from FIXTURE "
                                                  "GROUPS) or its id. The pad steers that group's pan/tilt.")},
              {"label", consoleProperty("string",
                                        "Optional text shown on the widget. Defaults to a sensible label from the action.")},
              {"tint_hex", consoleProperty("string", "Optional hex tint like '#FF3B30' to color-code the widget.")},
              {"x", consoleGridNumber("Optional grid column (0-indexed). Omit to auto-arrange.", 0)},
              {"y", consoleGridNumber("Optional grid row (0-indexed). Omit to auto-arrange.", 0)},
              {"w", consoleGridNumber("Optional width in grid cells. Defaults by type (button 2×1, slider 2×3, xyPad "
                                      "3×3).",
                                      1)},
              {"h", consoleGridNumber("Optional height in grid cells.", 1)}}},
            {"required", {"type"}}};
        Json widgets = consoleProperty("array", "The widgets to place. Order matters only for auto-arrangement (row-major).");
        widgets["items"] = std::move(widget);
        // replace_existing is left out of "required" because parseConfigureVirtualConsole fills in
        // true when it is missing. The default named in the description and the one in the parser
        // have to change together.
        return Json{
            {"name", "configure_virtual_console"},
            {"description",
             "Build or extend the Virtual Console — the operator dashboard of buttons, sliders, and XY pads that "
             "trigger existing app actions during a live show. Use this when the user asks for a control surface / "
             "console / dashboard / \"buttons for my scenes\" / \"a master fader\" / \"a blackout button\" / an XY pad "
             "to steer a group of moving heads. Pass the full set of widgets in one call. Widgets you omit x/y for are "
             "auto-arranged on the grid (12 cols × 8 rows). Reference scenes and fixture groups by their NAME (from "
             "SAVED SCENES / FIXTURE GROUPS in context) or their id."},
            {"parameters",
             {{"type", "object"},
              {"properties",
               {{"replace_existing",
                 consoleProperty("boolean", "true (default) = clear the current console and build fresh; false = add "
                                            "these widgets to the existing console.")},
                {"widgets", std::move(widgets)}}},
              {"required", {"widgets"}}}}};
    }();
    return definition;
}

// Turns one widget object into a spec, or into nothing if it has no readable type. The other
// fields stay unset when absent, so defaults promised in the schema, such as toggleBlackout or
// auto-arrangement, are not applied at this stage. Nor is a slider checked for button fields;
// whatever was sent is carried along.
std::optional<VCWidgetSpec> parseVCWidgetSpec(const Json& widget) {
    auto type = readString(widget, "type");
    if (!type)
        return std::nullopt;
    // The values are matched to members by position, so this order must follow the declaration of
    // VCWidgetSpec. Swapping two of the optional strings would still compile and would put a label
    // into the tint, for example.
    return VCWidgetSpec{std::move(*type),
                        readString(widget, "button_action"),
                        readString(widget, "scene"),
                        readString(widget, "slider_target"),
                        readString(widget, "group"),
                        readString(widget, "label"),
                        readString(widget, "tint_hex"),
                        readGridNumber(widget, "x"),
                        readGridNumber(widget, "y"),
                        readGridNumber(widget, "w"),
                        readGridNumber(widget, "h")};
}

// Widgets that cannot be read are skipped and the rest kept: of three widgets with one lacking a
// type, two are placed. The call is refused only when the list itself is unusable or no widget
// survives.
std::optional<SceneEditAction> parseConfigureVirtualConsole(const Json& args) {
    // The result holds pointers into args, so args has to stay alive and unchanged until the loop
    // below is done.
    const auto widgets = readObjectArray(args, "widgets");
    if (!widgets || widgets->empty())
        return std::nullopt;
    SceneEditAction::ConfigureVirtualConsole console;
    // A missing flag means a fresh console, so adding to the existing one takes an explicit false.
    console.replaceExisting = readBoolean(args, "replace_existing").value_or(true);
    // Input order is kept because widgets without x and y are arranged row by row in list order.
    for (const Json* widget : *widgets)
        if (auto spec = parseVCWidgetSpec(*widget))
            console.widgets.push_back(std::move(*spec));
    // The check above catches an empty list; this one catches a list such as [{"label": "Go"}],
    // where no entry had a type. Without it an action with replaceExisting set and nothing to
    // place could be returned.
    if (console.widgets.empty())
        return std::nullopt;
    return SceneEditAction{std::move(console)};
}

}  // namespace velumbra::SceneEditingFunctions
