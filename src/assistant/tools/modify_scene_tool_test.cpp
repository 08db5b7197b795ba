/*
 * Checks how JSON arguments for modify_scene and aim_fixture become edit actions, without applying
 * them to a scene. Some tests go through handleToolCall, where a refused call is nullopt, and
 * others call parseModifyOperation directly, where a dropped operation is an empty list. Expected
 * values are written as whole action objects and compared for equality, so a field that is set by
 * accident fails a test just as a missing one does. Much of the input is deliberately malformed,
 * which makes these cases the record of what is skipped, defaulted or refused.
 */
#include "assistant/tools/scene_editing_functions.h"

#include <gtest/gtest.h>

using namespace velumbra;
using namespace velumbra::SceneEditingFunctions;
using A = SceneEditAction;
using Op = SceneModifyOperation;

namespace {

// Takes the full path of a tool call and unwraps the operations. nullopt stands for a refused
// call, which keeps it apart from an accepted call with a list. The pointer from as is used
// unchecked, as modify_scene is expected to give a ModifyScene action.
std::optional<std::vector<Op>> modifyOperations(const char* arguments) {
    const auto action = handleToolCall("modify_scene", parseJson(arguments));
    if (!action)
        return std::nullopt;
    return action->as<A::ModifyScene>()->operations;
}

// Skips the list handling, so a dropped operation shows up as an empty vector instead of a refused
// call.
std::vector<Op> oneOperation(const char* operation) {
    return parseModifyOperation(parseJson(operation));
}

SemanticSlotValues coloured(const char* name) {
    SemanticSlotValues values;
    values.color = ColorInput::named(name);
    return values;
}

}  // namespace

// Separates the two levels of failure: an unreadable operation is left out on its own, while a
// list that is malformed or ends up empty refuses the call.
TEST(ModifySceneTool, OperationListsDropWhatDoesNotRead) {
    EXPECT_EQ(modifyOperations(R"({"operations": []})"), std::nullopt);
    EXPECT_EQ(modifyOperations(R"({})"), std::nullopt);
    EXPECT_EQ(modifyOperations(R"({"operations": [{"action": "explode"}]})"), std::nullopt);
    // The unknown action disappears and the valid removal before it survives.
    EXPECT_EQ(modifyOperations(R"({"operations": [{"action": "remove_step", "step_index": 2}, {"action": "explode"}]})"),
              (std::vector<Op>{Op{Op::RemoveStep{2}}}));
    // The same valid removal is lost here, because the bare 3 is not an object and spoils the
    // whole list.
    EXPECT_EQ(modifyOperations(R"({"operations": [{"action": "remove_step", "step_index": 2}, 3]})"), std::nullopt);
    // Index, slot and changes are all usable, so only the capital letters in the action name can
    // be the reason for the empty result.
    EXPECT_EQ(oneOperation(R"({"action": "Update_Step", "slot": "Wash", "changes": {}, "step_index": 1})"), std::vector<Op>{});
}

TEST(ModifySceneTool, UpdateStepForOneSlotManySlotsOrEveryStep) {
    // The shared expectation for three spellings of one change: "slot" with "changes", "slot_name"
    // with "changes", and "slot" with "values".
    const std::vector<Op> washRed{Op{Op::UpdateStep{3, "Wash", coloured("red")}}};
    EXPECT_EQ(oneOperation(R"({"action": "update_step", "slot": "Wash", "changes": {"color": "red"}, "step_index": 3})"), washRed);
    EXPECT_EQ(oneOperation(R"({"action": "update_step", "slot_name": "Wash", "changes": {"color": "red"}, "step_index": 3})"),
              washRed);
    // With a slot name, "changes" wins, then "values"; a value that is not an object changes nothing.
    EXPECT_EQ(oneOperation(R"({"action": "update_step", "slot": "Wash", "values": {"color": "red"}, "step_index": 3})"), washRed);
    EXPECT_EQ(oneOperation(R"({"action": "update_step", "slot": "Wash", "changes": 5, "values": {"color": "red"},
                              "step_index": 3})"),
              (std::vector<Op>{Op{Op::UpdateStep{3, "Wash", {}}}}));
    // With no values at all the operation is still produced, holding empty slot values; a missing
    // source does not drop it.
    EXPECT_EQ(oneOperation(R"({"action": "update_step", "slot": "Wash", "step_index": 0})"),
              (std::vector<Op>{Op{Op::UpdateStep{0, "Wash", {}}}}));
    // A slot-keyed map under a slot name is read as that slot's own values.
    EXPECT_EQ(oneOperation(R"({"action": "update_step", "slot": "Wash", "values": {"Spot": {"color": "red"}}, "step_index": 0})"),
              (std::vector<Op>{Op{Op::UpdateStep{0, "Wash", {}}}}));

    SemanticSlotValues full;
    full.intensity = 1.0f;
    SemanticSlotValues down;
    down.aim = AimInput::preset("down");
    const char* many = R"({"action": "update_step", "values": {"Wash": {"intensity": 1}, "Spot": {"aim": "down"}},
                          "step_index": %s})";
    // The index is pasted in as raw JSON text in place of %s, so the caller chooses its type: 0
    // arrives as a number, while "all" and "3" carry their own quotes and arrive as strings.
    // Replacing two characters removes exactly the placeholder.
    auto withIndex = [&](const char* index) {
        std::string text(many);
        text.replace(text.find("%s"), 2, index);
        return parseModifyOperation(parseJson(text));
    };
    // For every step the map stays together in one operation, instead of being split by slot.
    EXPECT_EQ(withIndex(R"("all")"), (std::vector<Op>{Op{Op::UpdateAllSteps{{{"Wash", full}, {"Spot", down}}}}}));
    EXPECT_EQ(withIndex(R"("ALL")"), (std::vector<Op>{Op{Op::UpdateAllSteps{{{"Wash", full}, {"Spot", down}}}}}));
    // The input names Wash first, yet Spot is expected first, because the slots are walked in
    // sorted key order. Changing the container would change this result.
    EXPECT_EQ(withIndex("0"), (std::vector<Op>{Op{Op::UpdateStep{0, "Spot", down}}, Op{Op::UpdateStep{0, "Wash", full}}}));
    // Neither a number in quotes nor null is taken as an index, and neither falls back to every
    // step.
    EXPECT_EQ(withIndex(R"("3")"), std::vector<Op>{});
    EXPECT_EQ(withIndex("null"), std::vector<Op>{});
    // The last two checks use a valid index, so it is the missing or empty slot map that drops the
    // operation.
    EXPECT_EQ(oneOperation(R"({"action": "update_step", "step_index": 0})"), std::vector<Op>{});
    EXPECT_EQ(oneOperation(R"({"action": "update_step", "values": {}, "step_index": 0})"), std::vector<Op>{});
}

// One row per case, pairing an operation with its exact result; an empty list means dropped. The
// bare add_step row compares with a default-built AddStep, so the defaults in that struct and the
// parser's fallbacks must agree. The set_timing rows show which kinds of index reach every step:
// none, "all" and 1.5 do, while "last" gives nothing. The duplicate_step row with -1 records that
// negative indexes are passed on.
TEST(ModifySceneTool, TheOtherActions) {
    const struct {
        const char* operation;
        std::vector<Op> result;
    } cases[] = {
        {R"({"action": "add_step"})", {Op{Op::AddStep{}}}},
        {R"({"action": "add_step", "values": {}})", {Op{Op::AddStep{std::nullopt, std::nullopt, 500, 1500,
                                                                     std::map<std::string, SemanticSlotValues>{}}}}},
        {R"({"action": "add_step", "after": 1, "name": "N", "fade_ms": 0, "hold_ms": 9, "tracking_mode": "chase",
             "slots": {"Wash": {"color": "red"}}})",
         {Op{Op::AddStep{1, "N", 0, 9, std::map<std::string, SemanticSlotValues>{{"Wash", coloured("red")}}}}}},
        {R"({"action": "add_step", "tracking_mode": "block", "values": {"A": 1}})",
         {Op{Op::AddStep{std::nullopt, std::nullopt, 500, 1500, std::nullopt, StepTrackingMode::block}}}},
        {R"({"action": "remove_step"})", {}},
        {R"({"action": "set_timing", "fade_ms": 200})", {Op{Op::SetTimingAll{200, std::nullopt}}}},
        {R"({"action": "set_timing", "fade_ms": 200, "step_index": "all"})", {Op{Op::SetTimingAll{200, std::nullopt}}}},
        {R"({"action": "set_timing", "fade_ms": 200, "step_index": "last"})", {}},
        {R"({"action": "set_timing", "fade_ms": 200, "step_index": 1.5})", {Op{Op::SetTimingAll{200, std::nullopt}}}},
        {R"({"action": "set_timing", "hold_ms": 5, "step_index": 2, "name": "X"})", {Op{Op::SetTiming{2, std::nullopt, 5, "X"}}}},
        {R"({"action": "set_metadata"})", {Op{Op::SetMetadata{}}}},
        {R"({"action": "set_metadata", "name": "S", "loop": true, "hold_last_step": 1})", {Op{Op::SetMetadata{"S", true, std::nullopt}}}},
        {R"({"action": "set_step_tracking_mode", "step_index": 1, "tracking_mode": "chase"})", {}},
        {R"({"action": "set_step_tracking_mode", "step_index": 1, "tracking_mode": "cue_only"})",
         {Op{Op::SetStepTrackingMode{1, StepTrackingMode::cueOnly}}}},
        {R"({"action": "clear_step", "step_index": 1, "slot_name": "W"})", {Op{Op::ClearStep{1, "W"}}}},
        {R"({"action": "clear_step", "step_index": 1})", {}},
        {R"({"action": "duplicate_step", "step_index": -1})", {Op{Op::DuplicateStep{-1}}}},
        {R"({"action": "add_slot", "name": "Wash", "profile_id": "p1"})", {Op{Op::AddSlot{"Wash", "p1", std::nullopt}}}},
        {R"({"action": "add_slot", "slot_name": "A", "name": "B", "profile_id": "p1", "mode_id": "m"})",
         {Op{Op::AddSlot{"A", "p1", "m"}}}},
        {R"({"action": "add_slot", "name": "Wash"})", {}},
        {R"({"action": "remove_slot", "name": "Wash"})", {Op{Op::RemoveSlot{"Wash"}}}},
        {R"({"action": "remove_slot"})", {}},
    };
    // The operation text is added to the failure message, since all rows share this one line and
    // could not be told apart otherwise.
    for (const auto& c : cases)
        EXPECT_EQ(oneOperation(c.operation), c.result) << c.operation;
}

// Covers the fields a call cannot do without, then the handling of speed, then the difference
// between unset and empty heads.
TEST(AimFixtureTool, TargetsSpeedAndHeads) {
    auto aim = [](const char* arguments) { return handleToolCall("aim_fixture", parseJson(arguments)); };
    // The three refusals are a missing slot name, an index given as text, and a slot name under
    // the key "slot".
    EXPECT_EQ(aim(R"({"step_index": 0})"), std::nullopt);
    EXPECT_EQ(aim(R"({"step_index": "0", "slot_name": "A"})"), std::nullopt);
    EXPECT_EQ(aim(R"({"step_index": 0, "slot": "A"})"), std::nullopt);

    // An unknown target name and an x of 1.4 are kept as sent, the text "x" leaves target_y unset,
    // and speed 300 is limited to 255.
    A::AimFixture expected{0, "A", "somewhere", 1.4, std::nullopt, 255, std::nullopt};
    EXPECT_EQ(aim(R"({"step_index": 0, "slot_name": "A", "target": "somewhere", "target_x": 1.4, "target_y": "x",
                     "speed": 300})"),
              A{expected});
    // Whole numbers are clamped to 0 to 255, but 2.5 and true are not rounded or converted: the
    // speed stays unset and the call is still accepted.
    const std::pair<const char*, std::optional<std::uint8_t>> speeds[] = {
        {"-1", 0}, {"2.5", std::nullopt}, {"128", 128}, {"true", std::nullopt}};
    for (const auto& [text, speed] : speeds) {
        const std::string arguments = std::string(R"({"step_index": 0, "slot_name": "A", "speed": )") + text + "}";
        // The result is dereferenced without a check, which relies on the step index and slot name
        // being valid in each row. If such a call were refused, the test would break here instead
        // of reporting a mismatch.
        EXPECT_EQ(handleToolCall("aim_fixture", parseJson(arguments))->as<A::AimFixture>()->speed, speed) << text;
    }
    // An empty list and a list containing a non-object both leave heads unset. Entries without an
    // integer head number are skipped one by one, which can leave a vector that is set but empty,
    // as in the second row. Head -4 is kept, since the parser sets no range.
    const std::pair<const char*, std::optional<std::vector<AimHeadEntry>>> heads[] = {
        {"[]", std::nullopt},
        {R"([{"target": "up"}])", std::vector<AimHeadEntry>{}},
        {R"([{"head": 2, "target_x": 0.3, "target_y": 0.8}, {"head": "3"}])",
         std::vector<AimHeadEntry>{{2, std::nullopt, 0.3, 0.8}}},
        {R"([{"head": -4, "target": "down"}])", std::vector<AimHeadEntry>{{-4, "down", std::nullopt, std::nullopt}}},
        {R"([{"head": 1}, 2])", std::nullopt},
    };
    for (const auto& [text, entries] : heads) {
        const std::string arguments = std::string(R"({"step_index": 0, "slot_name": "A", "heads": )") + text + "}";
        EXPECT_EQ(handleToolCall("aim_fixture", parseJson(arguments))->as<A::AimFixture>()->heads, entries) << text;
    }
}
