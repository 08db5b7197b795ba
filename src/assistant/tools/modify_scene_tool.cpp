// modify_scene (a list of operations on the open scene program) and aim_fixture (one slot of
// one step pointed at a stage point, a named direction, or per head).
#include "assistant/tools/scene_editing_functions.h"
#include "assistant/tools/tool_arguments.h"
#include "model/text_utils.h"

#include <algorithm>

namespace velumbra::SceneEditingFunctions {

using namespace ToolArguments;

namespace {

Json modifyTyped(const char* type, const char* description) {
    return Json{{"type", type}, {"description", description}};
}

// With no maximum the key is left out altogether, which leaves the range open upwards, as for fade
// and hold times. Both limits are whole numbers, which is enough for the 0 to 1 stage coordinates
// too.
Json modifyBounded(const char* type, const char* description, int minimum, std::optional<int> maximum = std::nullopt) {
    Json property = modifyTyped(type, description);
    property["minimum"] = minimum;
    if (maximum)
        property["maximum"] = *maximum;
    return property;
}

// All ten actions share one flat operation object, and only "action" is required in it. Which
// other fields an action needs is decided in parseModifyOperation, so an action added to this list
// also needs a branch there or its operations are dropped.
Json buildModifySceneTool() {
    Json action = modifyTyped("string", "Operation type");
    action["enum"] = {"update_step", "add_step",  "remove_step",    "set_timing", "set_metadata",
                      "set_step_tracking_mode", "clear_step", "duplicate_step", "add_slot",   "remove_slot"};
    Json trackingMode =
        modifyTyped("string", "For add_step / set_step_tracking_mode. 'track' inherits prior, 'block' is absolute "
                              "(chase steps), 'cue_only' applies but doesn't propagate.");
    // These names must stay in line with what parseTrackingMode reads. A mode it does not read
    // becomes track in add_step but drops a set_step_tracking_mode operation.
    trackingMode["enum"] = {"track", "block", "cue_only"};
    Json values = modifyTyped(
        "object",
        "Slot-keyed values map { \"Slot Name\": {color/intensity/aim/...} }. Used by add_step (the new step's slots) "
        "AND by update_step to change MULTIPLE slots in one op (pair with step_index, or step_index:\"all\").");
    // The keys are slot names chosen by the user, so they cannot be listed as properties. Each
    // value under them follows the same schema as the single-slot "changes" field.
    values["additionalProperties"] = slotValuesSchema();
    // step_index has a description but no type, because both an integer and the string "all" are
    // accepted. Declaring it an integer would rule out the whole-scene form that the description
    // recommends.
    Json operation{
        {"type", "object"},
        {"properties",
         {{"action", std::move(action)},
          {"step_index",
           {{"description",
             "0-based step index (integer). For update_step OR set_timing you may instead pass the string \"all\" — "
             "or, for set_timing, omit it entirely — to apply the change to EVERY step in one operation (e.g. \"make "
             "the whole scene faster\")."}}},
          {"slot", modifyTyped("string", "Slot name (single-slot update_step)")},
          {"slot_name", modifyTyped("string", "Slot name (alias for slot)")},
          {"changes", slotValuesSchema()},
          {"name", {{"type", "string"}}},
          {"fade_ms", modifyBounded("integer", "Fade time in ms (500=default, see TIMING KEYWORDS)", 0)},
          {"hold_ms", modifyBounded("integer", "Hold time in ms (1500=default, see TIMING KEYWORDS)", 0)},
          {"after", modifyTyped("integer", "Insert after this step index")},
          {"loop", {{"type", "boolean"}}},
          {"hold_last_step", modifyTyped("boolean", "Stay on last step instead of deactivating")},
          {"tracking_mode", std::move(trackingMode)},
          {"profile_id", {{"type", "string"}}},
          {"mode_id", {{"type", "string"}}},
          {"values", std::move(values)}}},
        {"required", {"action"}}};
    Json operations = modifyTyped("array", "List of operations to apply in order");
    operations["items"] = std::move(operation);
    return Json{
        {"name", "modify_scene"},
        {"description",
         "Apply multiple modifications to the current scene in one call. Supports updating step values, "
         "adding/removing steps, changing timing, and updating metadata. Uses the same semantic values as "
         "program_scene (named colors, aim targets, features). PREFERRED over individual "
         "set_step_values/add_step/remove_step calls when making multiple changes.\n"
         "update_step can target ONE slot (slot_name + changes) OR MANY slots at once (a slot-keyed `values` map). "
         "Set step_index to a number for one step, or to \"all\" to apply the change to EVERY step in a single "
         "operation — that is the correct, reliable way to aim or recolor a whole chase the same way (e.g. \"point "
         "the entire rainbow forward\"). Do NOT emit one op per step — you will run out and only cover the first "
         "few steps."},
        {"parameters",
         {{"type", "object"}, {"properties", {{"operations", std::move(operations)}}}, {"required", {"operations"}}}}};
}

// One list feeds both the fixture target and the per-head target, so a new name appears in both.
// parseAimFixture does not compare a target with it.
const std::vector<const char*>& aimTargetNames() {
    static const std::vector<const char*> names{
        "center", "audience", "front-left", "front-right", "back-left",  "back-right",
        "up",     "down",     "home",       "left",        "right",      "forward",
        "back",   "horizontal", "horizontal-left", "horizontal-right", "horizontal-forward", "horizontal-back"};
    return names;
}

Json buildAimFixtureTool() {
    Json target = modifyTyped(
        "string",
        "Named target. NOTE: 'center'/'home' = mechanical neutral (pan/tilt ~128, straight up on a floor fixture), "
        "NOT center stage — for center-stage geometry use target_x=0.5, target_y=0.5. Directional presets (left, "
        "right, forward, back) aim at the floor in that direction. Horizontal presets aim beams level (parallel to "
        "floor) in a direction.");
    target["enum"] = aimTargetNames();
    Json headTarget = modifyTyped("string", "Named target for this head");
    // Heads get 17 of the 18 names, since "home" is offered for the whole fixture only.
    Json headNames = Json::array();
    // The string_view makes the comparison look at the text; comparing the two char pointers
    // directly would compare addresses.
    for (const char* name : aimTargetNames())
        if (std::string_view(name) != "home")
            headNames.push_back(name);
    headTarget["enum"] = std::move(headNames);
    Json head{{"type", "object"},
              {"properties",
               {{"head", modifyBounded("integer", "Head number (1-based, e.g., 1-6 for a 6-head fixture)", 1)},
                {"target", std::move(headTarget)},
                {"target_x", modifyBounded("number", "Custom target X for this head", 0, 1)},
                {"target_y", modifyBounded("number", "Custom target Y for this head", 0, 1)}}},
              {"required", {"head"}}};
    Json heads = modifyTyped("array",
                             "Per-head targeting for multi-head fixtures (e.g., 6-head laser bars). Each entry aims one "
                             "head independently. The fixture's shared pan axis is computed from the average target.");
    heads["items"] = std::move(head);
    // Neither target, target_x and target_y, nor heads is required, because they are alternative
    // ways to aim. The step index and slot name are needed in each case, and parseAimFixture
    // refuses a call without them.
    return Json{
        {"name", "aim_fixture"},
        {"description",
         "Aim a fixture's beam at a stage position. Converts spatial targets to pan/tilt DMX values automatically, "
         "accounting for the fixture's position and mechanical range. Use custom x/y coordinates for stage geometry, "
         "or named presets. NOTE: 'center'/'home' park the head at mechanical neutral (pan/tilt ~128 — points "
         "straight up on a floor fixture), NOT center stage; for an actual center-stage aim use target_x=0.5, "
         "target_y=0.5. For multi-head fixtures (e.g., laser bars), use the 'heads' array to aim individual heads at "
         "different targets — the bar's shared pan axis is computed automatically."},
        {"parameters",
         {{"type", "object"},
          {"properties",
           {{"step_index", modifyBounded("integer", "Index of the step (0-based)", 0)},
            {"slot_name", modifyTyped("string", "Name of the fixture slot")},
            {"target", std::move(target)},
            {"target_x",
             modifyBounded("number", "Custom target X (0=stage left, 0.5=center, 1=stage right). Use with target_y.",
                           0, 1)},
            {"target_y",
             modifyBounded("number", "Custom target Y (0=front/audience, 0.5=mid-stage, 1=back). Use with target_x.",
                           0, 1)},
            {"speed", modifyBounded("integer",
                                    "Pan/tilt speed (0=fastest, 255=slowest). Sets panSpeed/tiltSpeed channels if "
                                    "available.",
                                    0, 255)},
            {"heads", std::move(heads)}}},
          {"required", {"step_index", "slot_name"}}}}};
}

// "slot", else "slot_name" (or the pair given).
std::optional<std::string> modifyFirstString(const Json& args, std::string_view first, std::string_view second) {
    // The second key is tried whenever the first does not read as a string. When both are strings
    // the first wins, so add_slot with slot_name "A" and name "B" adds "A".
    if (auto value = readString(args, first))
        return value;
    return readString(args, second);
}

// Null, a non-object and an object with a non-object entry all give an empty map, so one bad slot
// discards the others too. A caller that must tell an empty map from an unusable one has to test
// isObjectOfObjects itself, as add_step does.
std::map<std::string, SemanticSlotValues> modifySlotMap(const Json* value) {
    std::map<std::string, SemanticSlotValues> map;
    if (value && isObjectOfObjects(*value))
        for (const auto& [slotName, slot] : value->items())
            map.emplace(slotName, parseSlotValues(slot));
    return map;
}

// Letter case does not matter, so "ALL" counts as well. An integer index does not read as a string
// and gives false.
bool modifyStepIndexIsAll(const Json& args) {
    const auto text = readString(args, "step_index");
    return text && text::lowercased(*text) == "all";
}

using ModifyOp = SceneModifyOperation;

// Accepts two shapes: a slot name with that slot's values, or a map keyed by slot name. Both end
// up in the same map, so the choice between one step and all steps is made once, after it is
// filled. Nothing is returned if no slot or no usable index is found.
std::vector<ModifyOp> readUpdateStep(const Json& operation) {
    std::map<std::string, SemanticSlotValues> changes;
    if (auto slotName = modifyFirstString(operation, "slot", "slot_name")) {
        // The source is picked by the presence of the key, not by whether its value is usable.
        // With "changes": 5 next to a good "values" object, "changes" is still chosen and the slot
        // gets empty values.
        const Json* slot = hasKey(operation, "changes") ? member(operation, "changes") : member(operation, "values");
        changes.emplace(std::move(*slotName),
                        slot && slot->is_object() ? parseSlotValues(*slot) : SemanticSlotValues{});
    } else {
        // Without a slot name the preference is reversed: the slot-keyed "values" comes first and
        // "changes" is the fallback.
        changes = modifySlotMap(hasKey(operation, "values") ? member(operation, "values") : member(operation, "changes"));
    }
    // Only the map form can get here empty, because the named-slot form always inserts one entry,
    // even with empty values.
    if (changes.empty())
        return {};
    if (modifyStepIndexIsAll(operation))
        return {ModifyOp{ModifyOp::UpdateAllSteps{std::move(changes)}}};
    // An index given as text, such as "3", is not converted, and the operation is dropped. Unlike
    // set_timing, a missing index does not mean every step here.
    if (const auto index = readInteger(operation, "step_index"))
        return expandSlotChanges(changes, *index);
    return {};
}

// With an integer index one step is changed; with "all" or no index the change goes to every step.
// Times that are absent stay unset instead of taking the add_step defaults, so fade_ms 200 alone
// does not touch the hold time.
std::vector<ModifyOp> readSetTiming(const Json& operation) {
    const auto fadeMs = readInteger(operation, "fade_ms");
    const auto holdMs = readInteger(operation, "hold_ms");
    // The name travels only with a single step. SetTimingAll is built without one, so a name sent
    // with "all" is left out.
    if (const auto index = readInteger(operation, "step_index"))
        return {ModifyOp{ModifyOp::SetTiming{*index, fadeMs, holdMs, readString(operation, "name")}}};
    // Text other than "all", such as "last", is refused here; otherwise it would fall through and
    // retime the whole scene.
    if (readString(operation, "step_index") && !modifyStepIndexIsAll(operation))
        return {};
    return {ModifyOp{ModifyOp::SetTimingAll{fadeMs, holdMs}}};
}

}  // namespace

const Json& modifySceneTool() {
    static const Json definition = buildModifySceneTool();
    return definition;
}

const Json& aimFixtureTool() {
    static const Json definition = buildAimFixtureTool();
    return definition;
}

// Gives one UpdateStep per slot, all with the same index. The order is that of the map's sorted
// keys, not of the incoming JSON, so "Spot" comes before "Wash" however they were written. No
// changes give an empty list.
std::vector<SceneModifyOperation> expandSlotChanges(const std::map<std::string, SemanticSlotValues>& changes,
                                                    std::int64_t stepIndex) {
    std::vector<SceneModifyOperation> operations;
    operations.reserve(changes.size());
    for (const auto& [slotName, values] : changes)
        operations.push_back(ModifyOp{ModifyOp::UpdateStep{stepIndex, slotName, values}});
    return operations;
}

// Reads one operation object. An empty result means it was dropped, either for an unknown action
// or for a missing field the action needs. Several results come only from update_step with a slot
// map and an integer index. Action names are compared exactly, so "Update_Step" is unknown. Step
// indexes are passed on without a range check, since the number of steps is not known here.
std::vector<SceneModifyOperation> parseModifyOperation(const Json& operation) {
    const auto action = readString(operation, "action");
    if (!action)
        return {};
    const std::string& name = *action;
    if (name == "update_step")
        return readUpdateStep(operation);
    if (name == "add_step") {
        ModifyOp::AddStep step;
        // The defaults of 500 and 1500 repeat those stated in the tool schema and must match them.
        // They replace only an absent or unreadable time: an explicit 0 is kept and gives a fade
        // of no length.
        step.fadeMs = readInteger(operation, "fade_ms").value_or(500);
        step.holdMs = readInteger(operation, "hold_ms").value_or(1500);
        step.trackingMode = parseTrackingMode(member(operation, "tracking_mode")).value_or(StepTrackingMode::track);
        // "slots" is accepted as a second name for "values", although the schema does not offer
        // it.
        const Json* slotSource = hasKey(operation, "values") ? member(operation, "values") : member(operation, "slots");
        // step.values is set only for a usable map. {} gives a map that is present but empty,
        // while {"A": 1} leaves the field unset. Calling modifySlotMap without this test would
        // turn both into an empty map.
        if (slotSource && isObjectOfObjects(*slotSource))
            step.values = modifySlotMap(slotSource);
        step.after = readInteger(operation, "after");
        step.name = readString(operation, "name");
        return {ModifyOp{std::move(step)}};
    }
    if (name == "remove_step") {
        if (const auto index = readInteger(operation, "step_index"))
            return {ModifyOp{ModifyOp::RemoveStep{*index}}};
        return {};
    }
    if (name == "set_timing")
        return readSetTiming(operation);
    // Each field is optional and there is no emptiness check, so an operation with no readable
    // field still yields a SetMetadata with everything unset.
    if (name == "set_metadata")
        return {ModifyOp{ModifyOp::SetMetadata{readString(operation, "name"), readBoolean(operation, "loop"),
                                   readBoolean(operation, "hold_last_step")}}};
    if (name == "set_step_tracking_mode") {
        const auto index = readInteger(operation, "step_index");
        const auto mode = parseTrackingMode(member(operation, "tracking_mode"));
        // No mode is assumed here, unlike in add_step: falling back to track would change an
        // existing step in a way that was not asked for.
        if (index && mode)
            return {ModifyOp{ModifyOp::SetStepTrackingMode{*index, *mode}}};
        return {};
    }
    if (name == "clear_step") {
        const auto index = readInteger(operation, "step_index");
        auto slotName = modifyFirstString(operation, "slot", "slot_name");
        if (index && slotName)
            return {ModifyOp{ModifyOp::ClearStep{*index, std::move(*slotName)}}};
        return {};
    }
    if (name == "duplicate_step") {
        if (const auto index = readInteger(operation, "step_index"))
            return {ModifyOp{ModifyOp::DuplicateStep{*index}}};
        return {};
    }
    if (name == "add_slot") {
        // For adding and removing slots the second key is "name", not "slot" as in update_step and
        // clear_step.
        auto slotName = modifyFirstString(operation, "slot_name", "name");
        auto profileId = readString(operation, "profile_id");
        // The slot name and the profile are both needed, while the mode is handed on unset when it
        // is missing.
        if (slotName && profileId)
            return {ModifyOp{ModifyOp::AddSlot{std::move(*slotName), std::move(*profileId), readString(operation, "mode_id")}}};
        return {};
    }
    if (name == "remove_slot") {
        if (auto slotName = modifyFirstString(operation, "slot_name", "name"))
            return {ModifyOp{ModifyOp::RemoveSlot{std::move(*slotName)}}};
        return {};
    }
    return {};
}

// Flattens the results of all operations into one list, in the order given, which matters because
// later step indexes may depend on earlier insertions or removals. An operation that parses to
// nothing is left out without stopping the rest, whereas an entry that is not an object makes
// readObjectArray refuse the whole call.
std::optional<SceneEditAction> parseModifyScene(const Json& args) {
    const auto operations = readObjectArray(args, "operations");
    if (!operations || operations->empty())
        return std::nullopt;
    SceneEditAction::ModifyScene modify;
    for (const Json* operation : *operations)
        for (auto& op : parseModifyOperation(*operation))
            modify.operations.push_back(std::move(op));
    // Reached with an empty list when every operation was dropped, for example a single unknown
    // action. The call is then refused instead of producing an edit that does nothing.
    if (modify.operations.empty())
        return std::nullopt;
    return SceneEditAction{std::move(modify)};
}

// Only the head number decides whether the entry is kept. A head with neither a target nor
// coordinates passes, and so does a negative number, so whoever uses the entries has to check the
// number against the fixture.
std::optional<AimHeadEntry> parseAimHeadEntry(const Json& entry) {
    const auto head = readInteger(entry, "head");
    if (!head)
        return std::nullopt;
    return AimHeadEntry{*head, readString(entry, "target"), readNumber(entry, "target_x"), readNumber(entry, "target_y")};
}

std::optional<SceneEditAction> parseAimFixture(const Json& args) {
    const auto index = readInteger(args, "step_index");
    auto slotName = readString(args, "slot_name");
    if (!index || !slotName)
        return std::nullopt;
    SceneEditAction::AimFixture aim;
    aim.stepIndex = *index;
    aim.slotName = std::move(*slotName);
    aim.target = readString(args, "target");
    aim.targetX = readNumber(args, "target_x");
    aim.targetY = readNumber(args, "target_y");
    // The clamp has to come before the narrowing cast: 300 becomes 255 and -1 becomes 0, whereas
    // casting 300 directly would give 44. An absent speed stays unset, which differs from 0, the
    // fastest setting.
    if (const auto speed = readInteger(args, "speed"))
        aim.speed = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*speed, 0, 255));
    // An empty or unreadable list leaves aim.heads unset. A list whose entries all lack a head
    // number still sets it, to an empty vector, so users of the action must expect that case as
    // well.
    if (const auto heads = readObjectArray(args, "heads"); heads && !heads->empty()) {
        std::vector<AimHeadEntry> entries;
        for (const Json* head : *heads)
            if (auto entry = parseAimHeadEntry(*head))
                entries.push_back(std::move(*entry));
        aim.heads = std::move(entries);
    }
    return SceneEditAction{std::move(aim)};
}

}  // namespace velumbra::SceneEditingFunctions
