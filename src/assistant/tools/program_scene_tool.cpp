// program_scene: a whole scene program in one call, with the semantic values of each slot
// (colour, intensity, aim, features, raw channels) that the applier resolves later.
#include "assistant/tools/scene_editing_functions.h"
#include "assistant/tools/tool_arguments.h"

#include <algorithm>

namespace velumbra::SceneEditingFunctions {

using namespace ToolArguments;

namespace {

Json programSceneDescribed(const char* description) {
    return Json{{"description", description}};
}

Json programSceneTyped(const char* type, const char* description) {
    return Json{{"type", type}, {"description", description}};
}

// The eleven slot-value properties; program_scene and the shared sub-schema differ only in the
// texts of color and aim.
Json slotValueProperties(const char* colorDescription, const char* aimDescription) {
    Json intensity = programSceneTyped("number", "Brightness 0.0-1.0");
    intensity["minimum"] = 0;
    intensity["maximum"] = 1;
    Json channels = programSceneTyped("object", "Raw channel overrides (escape hatch). Channel name → DMX 0-255.");
    channels["additionalProperties"] = Json{{"type", "integer"}, {"minimum", 0}, {"maximum", 255}};
    return Json{
        {"color", programSceneDescribed(colorDescription)},
        {"intensity", std::move(intensity)},
        {"aim", programSceneTyped("object", aimDescription)},
        {"zoom", programSceneDescribed("Beam width: 'wide', 'narrow', or 0.0-1.0")},
        {"gobo", programSceneDescribed("Gobo: 'off' or 0.0-1.0")},
        {"focus", programSceneDescribed("Focus: 'sharp', 'soft', or 0.0-1.0")},
        {"prism", programSceneDescribed("Prism: 'on', 'off'")},
        {"speed", programSceneDescribed("Movement speed: 'slow', 'fast', or 0.0-1.0")},
        {"pattern", programSceneDescribed("Laser/gobo pattern name from FIXTURE SLOTS (e.g., 'circle', 'star')")},
        {"strobe", programSceneDescribed("Strobe: 'off', 'slow', 'fast', or 0.0-1.0")},
        {"channels", std::move(channels)},
    };
}

Json buildProgramSceneTool() {
    Json fadeMs = programSceneTyped(
        "integer", "Fade time in ms. 0=instant, 100-300=punchy, 500=default, 1500-2000=slow. MUST set.");
    fadeMs["minimum"] = 0;
    Json holdMs = programSceneTyped("integer", "Hold time in ms. 300=punchy, 1500=default, 3000+=slow. MUST set.");
    holdMs["minimum"] = 0;
    Json trackingMode = programSceneTyped(
        "string",
        "How this step relates to prior steps. 'track' (default) inherits values from prior steps. 'block' ignores "
        "inheritance — use for chase steps so only the active fixture lights up. 'cue_only' applies for this step "
        "but doesn't propagate.");
    trackingMode["enum"] = {"track", "block", "cue_only"};
    Json values = programSceneTyped("object", "Per-slot values. Keys are slot names.");
    values["additionalProperties"] = Json{
        {"type", "object"},
        {"properties",
         slotValueProperties(
             "Either ONE slot-wide color — a named color string ('red', 'warm amber') or {r,g,b} object (sets ALL "
             "heads the same color) — OR, for a multi-head fixture, an ARRAY of colors (one per head, ordered head 1 "
             "→ N, e.g. [{\"r\":255,\"g\":0,\"b\":0},{\"r\":0,\"g\":255,\"b\":0}]) to give each head a DIFFERENT "
             "color. The app maps each array entry to that head's RGB channels.",
             "Where to point the fixture. Use {x, y} for stage positions (normalized 0-1, 0=front-left) OR {preset: "
             "name} for directions. Presets: 'center' / 'home' (park head at neutral mechanical center, pan & tilt "
             "~128 — points straight up on a floor fixture), 'up' / 'straight up' (tilt up — straight up on a floor "
             "fixture, toward the ceiling on an overhead fixture), 'down' (straight down), 'horizontal' "
             "(level/parallel to floor), 'forward' (toward audience), 'back' (upstage), 'audience'. For an actual "
             "center-stage AIM use coordinates {x:0.5, y:0.5}, not the 'center' preset. For tilt sweeps, use "
             "presets — overhead fixtures barely change tilt angle with small coord shifts.")}};
    Json step{{"type", "object"},
              {"properties",
               {{"name", programSceneTyped("string", "Step name")},
                {"fade_ms", std::move(fadeMs)},
                {"hold_ms", std::move(holdMs)},
                {"tracking_mode", std::move(trackingMode)},
                {"values", std::move(values)}}},
              {"required", {"fade_ms", "hold_ms"}}};
    Json fixtures = programSceneTyped(
        "object",
        "REQUIRED. Fixture slots for this scene. Keys are slot names (use EXACT fixture names from FIXTURES IN THE "
        "SHOW for auto-binding), values have profile_id and optional mode_id. Every fixture that should produce "
        "light must have a slot here, and every step's 'values' must reference these slot names.");
    fixtures["additionalProperties"] =
        Json{{"type", "object"},
             {"properties", {{"profile_id", {{"type", "string"}}}, {"mode_id", {{"type", "string"}}}}},
             {"required", {"profile_id"}}};
    Json steps = programSceneTyped("array",
                                   "Scene steps in order. Each step has timing and per-slot values with semantic controls.");
    steps["items"] = std::move(step);
    return Json{
        {"name", "program_scene"},
        {"description",
         "Create a complete scene in a single call. Specify fixtures, steps, colors, aiming targets, and features "
         "using semantic values — the app resolves everything to DMX automatically. Use named colors (\"red\", "
         "\"warm amber\"), aim coordinates (x/y normalized 0-1), presets (\"center\", \"front-left\"), and feature "
         "names (\"zoom\": \"wide\", \"pattern\": \"circle\"). Raw channel overrides available via 'channels' dict "
         "for edge cases. PREFERRED over individual add_step/set_step_values calls."},
        {"parameters",
         {{"type", "object"},
          {"properties",
           {{"name", programSceneTyped("string", "Scene name (2-4 words, e.g., 'Blue Wash Chase')")},
            {"loop", programSceneTyped("boolean", "Whether the scene loops (default false)")},
            {"hold_last_step",
             programSceneTyped("boolean", "When true, a non-looping scene stays on the last step instead of "
                                          "deactivating (default false)")},
            {"fixtures", std::move(fixtures)},
            {"steps", std::move(steps)}}},
          {"required", {"steps", "fixtures"}}}}};
}

}  // namespace

const Json& programSceneTool() {
    static const Json definition = buildProgramSceneTool();
    return definition;
}

const Json& slotValuesSchema() {
    static const Json schema = Json{
        {"type", "object"},
        {"properties",
         slotValueProperties(
             "Either ONE slot-wide color — a named color string ('red', 'warm amber') or {r,g,b} object — OR an "
             "ARRAY of {r,g,b} (one per head, ordered head 1 → N) for per-head colors on a multi-head fixture.",
             "Where to point the fixture. {x, y} stage coords (normalized 0-1, 0=front-left) OR {preset: name} "
             "('center','home','up','down','horizontal','forward','back','audience'). For tilt sweeps prefer presets "
             "or vary x/y across steps — overhead fixtures barely change tilt with small coord shifts.")}};
    return schema;
}

const std::vector<std::string_view>& semanticFeatureNames() {
    static const std::vector<std::string_view> names{"zoom",  "gobo",    "focus",  "prism",
                                                     "speed", "pattern", "strobe", "gobo_rotation"};
    return names;
}

std::optional<ColorInput> parseColorInput(const Json& value) {
    if (value.is_string())
        return ColorInput::named(value.get<std::string>());
    if (!value.is_object())
        return std::nullopt;
    const auto r = readInteger(value, "r");
    const auto g = readInteger(value, "g");
    const auto b = readInteger(value, "b");
    if (!r || !g || !b)
        return std::nullopt;
    auto byte = [](std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); };
    return ColorInput::rgb(byte(*r), byte(*g), byte(*b));
}

SemanticSlotValues parseSlotValues(const Json& slot) {
    SemanticSlotValues values;
    if (const Json* color = member(slot, "color")) {
        if (auto single = parseColorInput(*color)) {
            values.color = std::move(single);
        } else if (color->is_array()) {
            std::vector<std::optional<ColorInput>> heads;
            heads.reserve(color->size());
            bool anyColor = false;
            for (const Json& element : *color) {
                heads.push_back(parseColorInput(element));
                anyColor = anyColor || heads.back().has_value();
            }
            if (heads.size() == 1)
                values.color = std::move(heads.front());
            else if (anyColor)
                values.perHeadColors = std::move(heads);
        }
    }
    if (const auto intensity = readFloat(slot, "intensity"))
        values.intensity = std::clamp(*intensity, 0.0f, 1.0f);
    if (const Json* aim = member(slot, "aim")) {
        if (aim->is_string()) {
            values.aim = AimInput::preset(aim->get<std::string>());
        } else if (aim->is_object()) {
            if (auto preset = readString(*aim, "preset")) {
                values.aim = AimInput::preset(std::move(*preset));
            } else {
                const auto x = readNumber(*aim, "x");
                const auto y = readNumber(*aim, "y");
                if (x && y)
                    values.aim = AimInput::coordinates(*x, *y, readNumber(*aim, "height"));
            }
        }
    }
    std::map<std::string, FeatureInput> features;
    const Json* nested = readObject(slot, "features");
    for (const Json* source : {&slot, nested}) {
        if (!source)
            continue;
        for (std::string_view name : semanticFeatureNames()) {
            if (features.count(std::string(name)))
                continue;
            const Json* value = member(*source, name);
            if (!value)
                continue;
            if (value->is_string())
                features.emplace(name, FeatureInput::semantic(value->get<std::string>()));
            else if (const auto level = floatValue(*value))
                features.emplace(name, FeatureInput::numeric(*level));
        }
    }
    if (!features.empty())
        values.features = std::move(features);
    if (const Json* channels = readObject(slot, "channels")) {
        std::map<std::string, std::uint8_t> bytes;
        for (const auto& [name, value] : channels->items())
            if (const auto byte = channelByte(value))
                bytes[name] = *byte;
        values.channels = std::move(bytes);
    }
    return values;
}

ProgramSceneStep parseProgramSceneStep(const Json& step) {
    ProgramSceneStep result;
    result.fadeMs = readInteger(step, "fade_ms").value_or(500);
    result.holdMs = readInteger(step, "hold_ms").value_or(1500);
    result.name = readString(step, "name");
    result.trackingMode = parseTrackingMode(member(step, "tracking_mode")).value_or(StepTrackingMode::track);
    const Json* slotSource = hasKey(step, "values") ? member(step, "values") : member(step, "slots");
    if (slotSource && isObjectOfObjects(*slotSource))
        for (const auto& [slotName, slot] : slotSource->items())
            result.values.emplace(slotName, parseSlotValues(slot));
    return result;
}

std::optional<SceneEditAction> parseProgramScene(const Json& args) {
    const auto steps = readObjectArray(args, "steps");
    if (!steps || steps->empty())
        return std::nullopt;
    ProgramSceneInput input;
    if (const Json* fixtures = readObjectOfObjects(args, "fixtures")) {
        std::map<std::string, ProgramSceneFixture> fixtureSlots;
        for (const auto& [slotName, slot] : fixtures->items())
            if (auto profileId = readString(slot, "profile_id"))
                fixtureSlots.emplace(slotName, ProgramSceneFixture{std::move(*profileId), readString(slot, "mode_id")});
        input.fixtures = std::move(fixtureSlots);
    }
    input.steps.reserve(steps->size());
    for (const Json* step : *steps)
        input.steps.push_back(parseProgramSceneStep(*step));
    input.name = readString(args, "name");
    input.loop = readBoolean(args, "loop");
    input.holdLastStep = readBoolean(args, "hold_last_step");
    return SceneEditAction{SceneEditAction::ProgramScene{std::move(input)}};
}

}  // namespace velumbra::SceneEditingFunctions
