/*
 * Covers the scene-step tools, with nearly all cases going from JSON text through the dispatcher
 * to a typed action. parseTrackingMode and rgbColorArgument are also called directly, since a
 * refused or defaulted call would hide what they returned. The cases fix which faults refuse a
 * call, which cost one entry or member, and where numbers are rounded, limited or carried as
 * given.
 */
#include "assistant/tools/scene_editing_functions.h"

#include <gtest/gtest.h>

using namespace velumbra;
using namespace velumbra::SceneEditingFunctions;
using A = SceneEditAction;

namespace {

std::optional<SceneEditAction> stepToolCall(std::string_view name, const char* arguments) {
    return handleToolCall(name, parseJson(arguments));
}

}  // namespace

TEST(StepTools, MetadataNeedsOneOfItsFourKeys) {
    EXPECT_EQ(stepToolCall("set_scene_metadata", "{}"), std::nullopt);
    EXPECT_EQ(stepToolCall("set_scene_metadata", R"({"colour": "red"})"), std::nullopt);
    // A known key with the wrong type counts as absent, so nothing is left to change.
    EXPECT_EQ(stepToolCall("set_scene_metadata", R"({"name": 5})"), std::nullopt);
    // false must count as a given value and not as a missing one.
    EXPECT_EQ(stepToolCall("set_scene_metadata", R"({"loop": false})"),
              (A{A::SetMetadata{std::nullopt, std::nullopt, false, std::nullopt}}));
    // An empty name is carried as it is, unlike in rename_show, which refuses it.
    EXPECT_EQ(stepToolCall("set_scene_metadata", R"({"name": "", "description": "d", "hold_last_step": true})"),
              (A{A::SetMetadata{"", "d", std::nullopt, true}}));
}

TEST(StepTools, AddStepDefaultsAndTrackingModes) {
    // With no arguments the reader's defaults must equal those of a default-built AddStep, so
    // changing one side alone fails here.
    EXPECT_EQ(stepToolCall("add_step", "{}"), (A{A::AddStep{}}));
    A::AddStep expected;
    expected.fadeMs = 500;  // 250.5 is not an integer
    expected.holdMs = -20;  // not clamped
    expected.name = "Go";
    expected.insertAfter = 3;
    expected.trackingMode = StepTrackingMode::track;
    // "Block" with a capital is not a known mode, and the step falls back to track without being
    // refused.
    EXPECT_EQ(stepToolCall("add_step", R"({"fade_ms": 250.5, "hold_ms": -20, "name": "Go", "insert_after": 3,
                                          "tracking_mode": "Block"})"),
              A{expected});
    // Both spellings, cue_only and cueOnly, give the same mode. Other words, a number and null
    // give none.
    const std::pair<const char*, std::optional<StepTrackingMode>> modes[] = {
        {R"("track")", StepTrackingMode::track},     {R"("block")", StepTrackingMode::block},
        {R"("cue_only")", StepTrackingMode::cueOnly}, {R"("cueOnly")", StepTrackingMode::cueOnly},
        {R"("Block")", std::nullopt},                 {R"("none")", std::nullopt},
        {"1", std::nullopt},                          {"null", std::nullopt},
    };
    for (const auto& [text, mode] : modes) {
        // Held in a named variable because parseTrackingMode takes a pointer, which must not
        // outlive its value.
        const Json value = parseJson(text);
        EXPECT_EQ(parseTrackingMode(&value), mode) << text;
    }
    EXPECT_EQ(parseTrackingMode(nullptr), std::nullopt);
}

TEST(StepTools, AddStepValuesKeepColourIntensityAndChannels) {
    // In "Wash" the colour is limited to 255, 0, 12, the intensity to 1, and 127.5 rounds to 128,
    // while the object, the text and the boolean leave no channel. "Spot" is not an object and
    // disappears, whereas "Blinder" keeps its slot although its colour lacks b.
    const auto action = stepToolCall("add_step", R"({"values": {
        "Wash": {"color": {"r": 300, "g": -1, "b": 12}, "intensity": 1.7, "dimmer": 127.5, "aim": {"x": 1},
                 "label": "x", "flag": true},
        "Spot": "string",
        "Beam": {"color": 9, "intensity": "high"},
        "Blinder": {"color": {"r": 1, "g": 2}},
        "Empty": {}}})");
    ASSERT_TRUE(action);
    const auto& values = action->as<A::AddStep>()->values;
    ASSERT_TRUE(values);
    std::map<std::string, StepSlotValues> expected{
        {"Wash", StepSlotValues(RGBColor{255, 0, 12}, 1.0f, {{"dimmer", 128}})},
        // A plain number under "color" becomes a channel of that name.
        {"Beam", StepSlotValues(std::nullopt, std::nullopt, {{"color", 9}})},
        {"Blinder", StepSlotValues()},
        {"Empty", StepSlotValues()},
    };
    EXPECT_EQ(*values, expected);
    // Three ways to end up without slots: an empty object, a slot that is not an object, and an
    // array in place of the object. The step itself is still created, with values unset.
    EXPECT_EQ(stepToolCall("add_step", R"({"values": {}})")->as<A::AddStep>()->values, std::nullopt);
    EXPECT_EQ(stepToolCall("add_step", R"({"values": {"A": 1}})")->as<A::AddStep>()->values, std::nullopt);
    EXPECT_EQ(stepToolCall("add_step", R"({"values": [{}]})")->as<A::AddStep>()->values, std::nullopt);
}

TEST(StepTools, SetStepValuesReadsChannelsColourAndIntensity) {
    // The index is not converted from text, so "2" refuses the call.
    EXPECT_EQ(stepToolCall("set_step_values", R"({"step_index": "2", "slot_name": "A"})"), std::nullopt);
    EXPECT_EQ(stepToolCall("set_step_values", R"({"step_index": 2})"), std::nullopt);
    // Step 0 is a valid index, and a call that sets nothing in the slot is still accepted.
    EXPECT_EQ(stepToolCall("set_step_values", R"({"step_index": 0, "slot_name": "A"})"),
              (A{A::SetStepValues{0, "A", {}, std::nullopt, std::nullopt}}));
    // An explicit channel wins over a flat key; any other numeric key (fade_ms too) is a channel;
    // the colour lacks "b"; the intensity is carried unclamped.
    EXPECT_EQ(stepToolCall("set_step_values", R"({"step_index": 1, "slot_name": "A", "dimmer": 255,
                                                 "channels": {"dimmer": 10, "pan": 300.4, "tilt": "x"},
                                                 "fade_ms": 40.5, "color": {"r": 1, "g": 2}, "intensity": 2.5,
                                                 "label": "y", "on": true})"),
              (A{A::SetStepValues{1, "A", {{"dimmer", 10}, {"pan", 255}, {"fade_ms", 41}}, std::nullopt, 2.5f}}));
    // 3.0 counts as a whole number, so the colour is complete. 1e39 does not fit a float and
    // leaves the intensity unset.
    EXPECT_EQ(stepToolCall("set_step_values", R"({"step_index": 1, "slot_name": "A", "color": {"r": 1, "g": 2, "b": 3.0},
                                                 "intensity": 1e39})"),
              (A{A::SetStepValues{1, "A", {}, RGBColor{1, 2, 3}, std::nullopt}}));
}

TEST(StepTools, BatchKeepsValidEntriesInOrder) {
    // The stray 5 refuses the batch although the entry before it is complete.
    EXPECT_EQ(stepToolCall("set_steps_batch", R"({"entries": [{"step_index": 0, "slot_name": "A"}, 5]})"), std::nullopt);
    EXPECT_EQ(stepToolCall("set_steps_batch", R"({"entries": []})"), std::nullopt);
    EXPECT_EQ(stepToolCall("set_steps_batch", R"({"entries": [{"slot_name": "A"}]})"), std::nullopt);
    // The entry without step_index is dropped and the other kept, with its flat "pan" read as a
    // channel.
    EXPECT_EQ(stepToolCall("set_steps_batch", R"({"entries": [{"slot_name": "A"}, {"step_index": 1, "slot_name": "B", "pan": 64}]})"),
              (A{A::SetStepsBatch{{StepValueEntry{1, "B", {{"pan", 64}}, std::nullopt, std::nullopt}}}}));
    // Two entries for the same step and slot stay apart and in order; the colour of one is not
    // joined to the intensity of the other.
    const auto duplicates = stepToolCall(
        "set_steps_batch", R"({"entries": [{"step_index": 1, "slot_name": "B", "color": {"r": 9, "g": 9, "b": 9}},
                                          {"step_index": 1, "slot_name": "B", "intensity": 0.5}]})");
    ASSERT_TRUE(duplicates);
    EXPECT_EQ(duplicates->as<A::SetStepsBatch>()->entries,
              (std::vector<StepValueEntry>{{1, "B", {}, RGBColor{9, 9, 9}, std::nullopt}, {1, "B", {}, std::nullopt, 0.5f}}));
}

TEST(StepTools, SlotAndTimingTools) {
    // Each tool appears with a complete call and with one that lacks a required member. For the
    // tracking mode the word "none" is refused just like a missing one.
    const struct {
        const char* name;
        const char* arguments;
        std::optional<SceneEditAction> action;
    } cases[] = {
        {"update_step_timing", R"({"step_index": 3, "fade_ms": 100})", A{A::UpdateStepTiming{3, 100, std::nullopt, std::nullopt}}},
        {"update_step_timing", R"({"fade_ms": 100})", std::nullopt},
        {"add_fixture_slot", R"({"slot_name": "Wash", "profile_id": "p1", "mode_id": "m"})", A{A::AddSlot{"Wash", "p1", "m"}}},
        {"add_fixture_slot", R"({"slot_name": "Wash"})", std::nullopt},
        {"clear_step_slot", R"({"step_index": 0, "slot_name": "Wash"})", A{A::ClearStepSlot{0, "Wash"}}},
        {"clear_step_slot", R"({"step_index": 0})", std::nullopt},
        {"set_step_tracking_mode", R"({"step_index": 0, "tracking_mode": "cue_only"})",
         A{A::SetStepTrackingMode{0, StepTrackingMode::cueOnly}}},
        {"set_step_tracking_mode", R"({"step_index": 0, "tracking_mode": "none"})", std::nullopt},
        {"set_step_tracking_mode", R"({"step_index": 0})", std::nullopt},
    };
    // One assertion serves the whole table, so the name and arguments are printed to show which
    // case failed.
    for (const auto& c : cases)
        EXPECT_EQ(stepToolCall(c.name, c.arguments), c.action) << c.name << " " << c.arguments;
}

TEST(StepTools, RgbColourArgumentNeedsThreeWholeComponents) {
    // Out-of-range components are limited and an extra "w" is ignored, but 1.5 is not rounded: it
    // voids the colour. Text in place of the object, or no such key, also gives none.
    const struct {
        const char* arguments;
        std::optional<RGBColor> color;
    } cases[] = {
        {R"({"c": {"r": 300, "g": -5, "b": 128}})", RGBColor{255, 0, 128}},
        {R"({"c": {"r": 1, "g": 2, "b": 3, "w": 4}})", RGBColor{1, 2, 3}},
        {R"({"c": {"r": 1, "g": 2}})", std::nullopt},
        {R"({"c": {"r": 1.5, "g": 2, "b": 3}})", std::nullopt},
        {R"({"c": "red"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rgbColorArgument(parseJson(c.arguments), "c"), c.color) << c.arguments;
}
