// Tools that write several steps at once: a movement path for one slot, a preset sequence for
// one slot or a strip of slots, and a chase that travels across the rig by stage position.
#include "assistant/tools/scene_editing_functions.h"
#include "assistant/tools/tool_arguments.h"

#include <algorithm>
#include <limits>
#include <set>

namespace velumbra::SceneEditingFunctions {

using namespace ToolArguments;

namespace {

// The common base of the property builders below, which add their own keys to the object it
// returns.
Json sequenceProperty(const char* type, const char* description) {
    return Json{{"type", type}, {"description", description}};
}

// `minimum` is written in each case, `maximum` only when one is passed, so times such as `fade_ms`
// have no advertised upper limit. The bounds are whole numbers but also serve "number" properties,
// for example 0 to 1 for `radius`. They only describe the argument to the model; any limit that
// must hold has to be applied again in the reader.
Json sequenceBounded(const char* type, const char* description, int minimum, std::optional<int> maximum = std::nullopt) {
    Json property = sequenceProperty(type, description);
    property["minimum"] = minimum;
    if (maximum)
        property["maximum"] = *maximum;
    return property;
}

// The readers compare against their own copies of these strings, so a value added or renamed here
// usually needs the matching branch in the reader as well.
Json sequenceEnum(const char* description, std::vector<const char*> values) {
    Json property = sequenceProperty("string", description);
    property["enum"] = values;
    return property;
}

Json sequenceColourItems(const char* description) {
    Json colors = sequenceProperty("array", description);
    colors["items"] = sequenceProperty("string", "Color name string or {r,g,b} object");
    return colors;
}

// Both axes share one 0 to 1 schema and both are required, which matches `movementArgumentPoint`,
// where a point with a single coordinate counts as no point.
Json sequenceStagePoint(const char* description) {
    Json unit{{"type", "number"}, {"minimum", 0}, {"maximum", 1}};
    Json point = sequenceProperty("object", description);
    point["properties"] = Json{{"x", unit}, {"y", unit}};
    point["required"] = {"x", "y"};
    return point;
}

// Puts the pieces into the name, description and parameters layout shared by the three
// definitions. Each entry of `required` has to be a key of `properties`, and nothing here checks
// that.
Json sequenceTool(const char* name, const char* description, Json properties, std::vector<const char*> required) {
    return Json{{"name", name},
                {"description", description},
                {"parameters", {{"type", "object"}, {"properties", std::move(properties)}, {"required", required}}}};
}

// Stands for "append". The readers look nothing up in the show, so they cannot know the real step
// count and pass this marker on instead. It must be limited to the actual count before any
// arithmetic, since adding even 1 to it overflows.
constexpr std::int64_t kSequenceAppend = std::numeric_limits<std::int64_t>::max();

// Brings the count into the range the schemas advertise, instead of rejecting the call: 1 and -5
// become 2, 100 becomes 64, and 12 stays 12. The limits are repeated in the schemas and their
// texts, so change them together.
std::int64_t clampedSequenceStepCount(std::int64_t steps) {
    return std::clamp<std::int64_t>(steps, 2, 64);
}

// Gives a point only when the object and both coordinates can be read; a missing `y` is not filled
// in with 0. The range is not checked here, so a coordinate outside 0 to 1 is neither rejected nor
// pulled back.
std::optional<MovementPoint> movementArgumentPoint(const Json& args, std::string_view key) {
    const Json* point = readObject(args, key);
    if (!point)
        return std::nullopt;
    const auto x = readNumber(*point, "x");
    const auto y = readNumber(*point, "y");
    if (!x || !y)
        return std::nullopt;
    return MovementPoint{*x, *y};
}

}  // namespace

const Json& generateMovementTool() {
    // A function-local static is built on the first call, and C++ makes that initialisation
    // thread-safe. Callers therefore share one object, and the returned reference stays valid
    // while the program runs. The required list names the arguments without which
    // `parseGenerateMovement` gives no action; `start_step` and `radius` are the optional ones.
    static const Json definition = sequenceTool(
        "generate_movement",
        "Generate a standalone multi-step movement sequence for ONE fixture slot. Interpolates aim positions along a "
        "path (sweep, bounce, circle, figure_eight) and INSERTS them as NEW steps at start_step — it ADDS steps, it "
        "does NOT add motion onto existing steps, and the slot's current color/look is carried forward (held static) "
        "across the inserted steps. The app calculates pan/tilt for each position from the fixture's actual stage "
        "location. Use this only to BUILD a movement look from scratch. To make an EXISTING color chase also move, do "
        "NOT call this (it would multiply the step count and freeze the colors) — instead set `aim` directly on the "
        "chase steps via program_scene/modify_scene. Never call it once per fixture for the same move; each call "
        "inserts a full set of steps.",
        {{"slot", sequenceProperty("string", "Fixture slot name to generate movement for")},
         {"type", sequenceEnum("Movement pattern. sweep: linear A→B. bounce: A→B→A. circle: around center. "
                               "figure_eight: lissajous pattern.",
                               {"sweep", "bounce", "circle", "figure_eight"})},
         {"from", sequenceStagePoint("Start position (normalized 0-1 stage coords). For circle/figure_eight, this is a "
                             "reference point on the path.")},
         {"to", sequenceStagePoint("End position for sweep/bounce. Center point for circle/figure_eight.")},
         {"steps", sequenceBounded("integer", "Number of steps to generate (2-64)", 2, 64)},
         {"fade_ms", sequenceBounded("integer", "Fade time between positions in ms (500=default, see TIMING KEYWORDS)", 0)},
         {"hold_ms", sequenceBounded("integer", "Hold time at each position in ms (1500=default, see TIMING KEYWORDS)", 0)},
         {"start_step", sequenceBounded("integer",
                                        "Step index to start inserting at (0-based). Default: appends after existing "
                                        "steps.",
                                        0)},
         {"radius", sequenceBounded("number",
                                    "Radius for circle/figure_eight (normalized). Defaults to distance between from and "
                                    "to.",
                                    0, 1)}},
        {"slot", "type", "from", "to", "steps", "fade_ms", "hold_ms"});
    return definition;
}

const Json& applyPresetTool() {
    // The lambda runs once, for the static's initialisation. It is needed because the two array
    // properties get their `items` in separate statements before they can be moved into the
    // definition.
    static const Json definition = [] {
        Json slotNames = sequenceProperty(
            "array",
            "Multiple fixture slot names, ordered left→right, treated as ONE continuous strip of heads. Use for a chase "
            "that must flow across several bars without resetting at each fixture. Takes precedence over `slot` when "
            "both are given.");
        slotNames["items"] = Json{{"type", "string"}};
        Json heads = sequenceProperty("array", "Specific heads to include (1-based). Default: all heads.");
        // Head numbers count from 1, unlike `start_step`, which counts from 0. The reader passes
        // them on without converting them.
        heads["items"] = Json{{"type", "integer"}, {"minimum", 1}};
        // Only `preset` is listed as required, because either `slot` or `slots` can name the
        // target and this plain list cannot express a choice. `parseApplyPreset` enforces that
        // part by giving no action when no usable name is left.
        return sequenceTool(
            "apply_preset",
            "Apply a preset sequence to a fixture slot (or ACROSS several slots as one strip). Generates multi-step "
            "sequences with per-head colors, intensity, and effects. Available presets depend on fixture capabilities "
            "(head count, color mode, laser patterns, strobe). Steps are inserted at start_step. Use for chases, "
            "build-ups, pattern sequences, and strobe effects. Presets auto-adapt to the head count. CROSS-FIXTURE: "
            "for a chase that flows CONTINUOUSLY across MULTIPLE multi-head bars as ONE strip (e.g. a color gradient "
            "that travels across several per-head bars — laser bars, LED/pixel battens, multi-cell washes — without "
            "resetting at each bar; a rainbow is just one palette), pass EVERY bar's slot name in `slots` (ordered "
            "left→right) instead of `slot`. The app concatenates their heads into one strip and auto-sizes the step "
            "count to the total head count, so the effect crosses bar boundaries and loops seamlessly. Single "
            "fixture: use `slot`.",
            {{"slot", sequenceProperty("string", "Fixture slot name (single fixture). For a chase spanning multiple "
                                                 "bars, use `slots` instead.")},
             {"slots", std::move(slotNames)},
             {"preset",
              sequenceEnum("Preset type. head_chase: heads activate one-by-one. color_chase: colors cycle across heads "
                           "with offset (a rainbow/gradient chase — the best choice for \"rainbow flowing across the "
                           "bars\"; combine with `slots` to flow across multiple bars). build_up: progressive head "
                           "activation to full then blackout. pattern_sequence: cycle laser/gobo patterns. "
                           "strobe_chase: strobe propagating across heads. With `slots`, head_chase / color_chase / "
                           "build_up / strobe_chase flow across the whole strip; pattern_sequence runs in unison.",
                           {"head_chase", "color_chase", "build_up", "pattern_sequence", "strobe_chase"})},
             {"colors", sequenceColourItems("Color palette for the sequence. Each item is a color name (string like \"red\", "
                                    "\"warm amber\") or an RGB object ({\"r\": 255, \"g\": 0, \"b\": 0}). Defaults: "
                                    "white for chase/build_up, RGB for color_chase.")},
             {"speed", sequenceEnum("Speed preset (slow: 500/1500ms, medium: 200/800ms, fast: 50/200ms fade/hold). "
                                    "Ignored if fade_ms/hold_ms set.",
                                    {"slow", "medium", "fast"})},
             {"fade_ms", sequenceBounded("integer", "Custom fade time in ms (overrides speed)", 0)},
             {"hold_ms", sequenceBounded("integer", "Custom hold time in ms (overrides speed)", 0)},
             {"direction", sequenceEnum("Sequence direction (default: forward). ping_pong goes forward then backward.",
                                        {"forward", "reverse", "ping_pong"})},
             {"heads", std::move(heads)},
             {"intensity", sequenceBounded("number", "Override intensity (0-1). Default: 1.0.", 0, 1)},
             {"steps", sequenceBounded("integer", "Override step count (for color_chase). Default varies by preset.", 2,
                                       64)},
             {"start_step", sequenceBounded("integer",
                                            "Step index to insert at (0-based). Default: appends after existing steps.",
                                            0)},
             {"patterns", sequenceProperty("string", "Comma-separated pattern names for pattern_sequence (e.g., "
                                                     "'circle,triangle,star'). Default: common laser patterns.")}},
            {"preset"});
    }();
    return definition;
}

const Json& programPositionalChaseTool() {
    // Built once through a lambda, as for the preset tool, because the name list needs its `items`
    // set first. The defaults quoted in the descriptions, such as 200 and 600 ms, are literals in
    // `parseProgramPositionalChase`; change both places together, or the model is told something
    // the reader does not do.
    static const Json definition = [] {
        Json names = sequenceProperty("array",
                                      "Exact fixture names to include (from FIXTURES IN THE SHOW). Order does NOT "
                                      "matter — the app sorts by stage position. Omit to use ALL enabled fixtures.");
        names["items"] = Json{{"type", "string"}};
        return sequenceTool(
            "program_positional_chase",
            "Build a complete spotlight chase that travels across the rig BY PHYSICAL POSITION — the BEST tool "
            "whenever a chase moves through space (center-out, left→right, front→back) and especially when it spans "
            "DIFFERENT fixture types (e.g. \"starts at the lasers in the middle and continues out along the washers "
            "and strobes\"). You ONLY name the fixtures and the path; the app sorts them by their real stage positions "
            "and emits ONE step per position — so two fixtures at DIFFERENT positions (e.g. a washer and a strobe at "
            "different depths) can NEVER end up in the same step. This REPLACES hand-authoring such a chase with "
            "program_scene. With per_head=true, multi-head bars are chased head-by-head: a center_out chase across "
            "four 6-head laser bars lights the two innermost heads first, then expands outward one mirrored pair at a "
            "time. mirrored=true lights the symmetric left+right position together in one step.",
            {{"name", sequenceProperty("string", "Scene name (2-4 words, e.g., 'Center-Out Chase')")},
             {"path", sequenceEnum("Direction the lit position travels. center_out starts in the middle and expands to "
                                   "both sides (use for 'out from the middle', 'mirrored center-out').",
                                   {"center_out", "left_to_right", "right_to_left", "front_to_back", "back_to_front"})},
             {"fixture_names", std::move(names)},
             {"per_head", sequenceProperty("boolean",
                                           "When true (default), multi-head bars chase head-by-head (each head is its "
                                           "own position). When false, each bar lights as a whole. Use true for 'the "
                                           "individual laser heads should light up one at a time'.")},
             {"mirrored", sequenceProperty("boolean",
                                           "When true (default for center_out), light the symmetric left+right "
                                           "position together in one step. Use for 'mirrored', 'the same on both "
                                           "sides', 'out to both sides'.")},
             {"colors", sequenceColourItems("Color palette cycled across the steps. Each item is a color name ('white', "
                                    "'red') or {r,g,b} object. Default: white.")},
             {"fade_ms", sequenceBounded("integer", "Fade between positions in ms (200=default, see TIMING KEYWORDS)", 0)},
             {"hold_ms", sequenceBounded("integer", "Hold at each position in ms (600=default, see TIMING KEYWORDS)", 0)},
             {"loop", sequenceProperty("boolean", "Loop the chase continuously (default true)")}},
            {"path"});
    }();
    return definition;
}

// All or nothing: the slot, type, both points, step count and both times must be readable, or
// there is no action. Only `start_step` and `radius` may be left out. This is stricter than the
// chase reader below, which needs nothing but a path.
std::optional<SceneEditAction> parseGenerateMovement(const Json& args) {
    auto slot = readString(args, "slot");
    const auto typeText = readString(args, "type");
    if (!slot || !typeText)
        return std::nullopt;
    MovementInput input;
    // The match is exact, and an unknown pattern rejects the call instead of falling back to one
    // of the four. "figureEight" is accepted next to the advertised "figure_eight".
    if (*typeText == "sweep")
        input.type = MovementType::sweep;
    else if (*typeText == "bounce")
        input.type = MovementType::bounce;
    else if (*typeText == "circle")
        input.type = MovementType::circle;
    else if (*typeText == "figure_eight" || *typeText == "figureEight")
        input.type = MovementType::figureEight;
    else
        return std::nullopt;
    const auto from = movementArgumentPoint(args, "from");
    const auto to = movementArgumentPoint(args, "to");
    const auto steps = readInteger(args, "steps");
    const auto fadeMs = readInteger(args, "fade_ms");
    const auto holdMs = readInteger(args, "hold_ms");
    // These tests ask whether a value is present, not whether it is non-zero, so a fade or hold of
    // 0 ms passes.
    if (!from || !to || !steps || !fadeMs || !holdMs)
        return std::nullopt;
    input.slot = std::move(*slot);
    input.from = *from;
    input.to = *to;
    // An out-of-range count is adjusted, not refused: a request for 1 step yields 2, because a
    // movement needs at least two positions.
    input.steps = clampedSequenceStepCount(*steps);
    input.fadeMs = *fadeMs;
    input.holdMs = *holdMs;
    const auto start = readInteger(args, "start_step");
    // A negative index becomes 0, the front of the sequence, while a missing one becomes the
    // append marker. Raising the value with `max` leaves any other index alone, including one
    // beyond the last step.
    input.startStep = start ? std::max<std::int64_t>(*start, 0) : kSequenceAppend;
    // Stays unset when absent, so a missing radius remains distinguishable from an explicit 0.
    input.radius = readNumber(args, "radius");
    return SceneEditAction{SceneEditAction::GenerateMovement{std::move(input)}};
}

// Needs a preset and at least one non-empty slot name; the other arguments fall back to defaults
// when they are missing or unusable. Results are collected in `PresetSequenceInput`, whose own
// initial values stay in place for `intensity`, `stepCount` and `features` when those arguments
// are not given.
std::optional<SceneEditAction> parseApplyPreset(const Json& args) {
    auto preset = readString(args, "preset");
    if (!preset)
        return std::nullopt;
    std::vector<std::string> requested;
    // Once `slots` reads as a list, `slot` is not consulted. With `slots` as ["", ""] and `slot`
    // as "Bar A", both list entries are dropped below and the call gives no action.
    if (auto list = readStringArray(args, "slots"))
        requested = std::move(*list);
    else if (auto single = readString(args, "slot"))
        requested = {std::move(*single)};
    std::vector<std::string> slotNames;
    std::set<std::string, std::less<>> seen;
    // Drops blanks and repeats but keeps the first occurrence in place, because the order is the
    // left-to-right order of the strip. For example, "Bar A", "", "Bar B", "Bar A" becomes "Bar
    // A", "Bar B". `insert` copies the name into `seen`, so moving the original out afterwards
    // does no harm.
    for (auto& name : requested)
        if (!name.empty() && seen.insert(name).second)
            slotNames.push_back(std::move(name));
    if (slotNames.empty())
        return std::nullopt;

    PresetSequenceInput input;
    // Copy the first name before the next line moves the vector away. The emptiness check above is
    // what makes `front()` valid. With several slots, `slot` thus equals the first entry of
    // `slotNames`.
    input.slot = slotNames.front();
    input.slotNames = std::move(slotNames);
    // The preset stays plain text and is not compared with the advertised names here, so a new
    // preset needs no change in this reader.
    input.preset = std::move(*preset);
    input.colors = readColorList(args, "colors");
    const auto fadeMs = readInteger(args, "fade_ms");
    const auto holdMs = readInteger(args, "hold_ms");
    // Custom timing needs both times. With `fade_ms` 100 alone and speed "fast", the 100 is
    // ignored and the fast timing applies. With -50 and 300, the fade is raised to 0 and the hold
    // stays 300.
    if (fadeMs && holdMs) {
        input.speed = PresetSequenceLibrary::Speed::custom(std::max<std::int64_t>(*fadeMs, 0),
                                                           std::max<std::int64_t>(*holdMs, 0));
    } else {
        // Comparing an optional with text is false when the optional is empty, so no separate
        // check is needed: a missing speed, an unknown word and "medium" all end in the last
        // branch.
        const auto speed = readString(args, "speed");
        input.speed = speed == "slow"   ? PresetSequenceLibrary::Speed::slow()
                      : speed == "fast" ? PresetSequenceLibrary::Speed::fast()
                                        : PresetSequenceLibrary::Speed::medium();
    }
    // Falls back in the same way: a missing or unknown direction means forward.
    const auto direction = readString(args, "direction");
    input.direction = direction == "reverse"     ? PresetSequenceLibrary::Direction::reverse
                      : direction == "ping_pong" ? PresetSequenceLibrary::Direction::pingPong
                                                 : PresetSequenceLibrary::Direction::forward;
    // Start from all heads; the selection is replaced only if the complete list below can be read.
    input.headSelection = PresetSequenceLibrary::HeadSelection::all();
    if (const Json* heads = readArray(args, "heads"); heads && !heads->empty()) {
        std::vector<std::int64_t> numbers;
        for (const Json& head : *heads) {
            const auto number = integerValue(head);
            if (!number) {
                // One unreadable entry discards the whole list. Without the clear, [1, "two", 3]
                // would leave [1] behind and light only head 1; with it, the check after the loop
                // sees an empty list and all heads stay selected.
                numbers.clear();
                break;
            }
            numbers.push_back(*number);
        }
        if (!numbers.empty())
            input.headSelection = PresetSequenceLibrary::HeadSelection::specific(std::move(numbers));
    }
    if (const auto intensity = readFloat(args, "intensity"))
        input.intensity = std::clamp(*intensity, 0.0f, 1.0f);
    if (const auto steps = readInteger(args, "steps"))
        input.stepCount = clampedSequenceStepCount(*steps);
    const auto start = readInteger(args, "start_step");
    // Gives the same result as the `max` in `parseGenerateMovement`: -2 and 0 become 0, 5 stays 5,
    // and a missing index becomes the append marker.
    input.startStep = !start ? kSequenceAppend : (*start < 1 ? 0 : *start);
    if (auto patterns = readString(args, "patterns"))
        input.features = std::map<std::string, FeatureInput>{{"patterns", FeatureInput::semantic(std::move(*patterns))}};
    return SceneEditAction{SceneEditAction::ApplyPreset{std::move(input)}};
}

// Only a missing `path` prevents an action; each other argument has a default or stays unset. The
// order of the statements matters in one place, because the default for `mirrored` depends on the
// path chosen first.
std::optional<SceneEditAction> parseProgramPositionalChase(const Json& args) {
    const auto pathText = readString(args, "path");
    if (!pathText)
        return std::nullopt;
    PositionalChaseInput input;
    // Text that matches none of the four names means centre-out, where an unknown movement type
    // would reject the call. The comparison uses the snake-case tool spelling, so even
    // "leftToRight" ends up as centre-out.
    input.path = *pathText == "left_to_right"   ? PositionalChasePath::leftToRight
                 : *pathText == "right_to_left" ? PositionalChasePath::rightToLeft
                 : *pathText == "front_to_back" ? PositionalChasePath::frontToBack
                 : *pathText == "back_to_front" ? PositionalChasePath::backToFront
                                                : PositionalChasePath::centerOut;
    if (auto names = readStringArray(args, "fixture_names")) {
        // Blank names are removed first, so that a list such as [""] counts as no list.
        // `fixtureNames` then stays unset, which the tool description defines as using all enabled
        // fixtures, instead of becoming an empty selection. Repeated names are kept, unlike the
        // slot names of a preset.
        std::erase_if(*names, [](const std::string& name) { return name.empty(); });
        if (!names->empty())
            input.fixtureNames = std::move(*names);
    }
    input.colors = readColorList(args, "colors");
    input.perHead = readBoolean(args, "per_head").value_or(true);
    // Reads `input.path`, so it must come after the path is set. An unknown path such as
    // "diagonal" has become centre-out by now and therefore mirrors by default. An explicit value
    // wins in either direction.
    input.mirrored = readBoolean(args, "mirrored").value_or(input.path == PositionalChasePath::centerOut);
    // The default is filled in before the lower limit is applied: a missing fade gives 200, -40
    // gives 0, and an explicit 0 remains 0.
    input.fadeMs = std::max<std::int64_t>(readInteger(args, "fade_ms").value_or(200), 0);
    input.holdMs = std::max<std::int64_t>(readInteger(args, "hold_ms").value_or(600), 0);
    input.loop = readBoolean(args, "loop").value_or(true);
    // A missing name is left unset; no title is made up here.
    input.name = readString(args, "name");
    return SceneEditAction{SceneEditAction::ProgramPositionalChase{std::move(input)}};
}

}  // namespace velumbra::SceneEditingFunctions
