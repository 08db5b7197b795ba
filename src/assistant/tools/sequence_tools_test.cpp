/*
 * Feeds JSON tool calls for movements, presets and positional chases through handleToolCall and
 * checks the typed input that comes out. Three helpers parse the arguments and unwrap the matching
 * action, turning a refused call into nullopt so that refusal and success can both be compared
 * directly. The cases fix which bad arguments refuse a call and which are clamped, dropped or
 * replaced by a default.
 */
#include "assistant/tools/scene_editing_functions.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velumbra;
using namespace velumbra::SceneEditingFunctions;
using A = SceneEditAction;
namespace Presets = velumbra::PresetSequenceLibrary;

namespace {

// Expected start step when a call sends none, or one that is not whole such as 1.5. As the largest
// int64 it lies beyond any real step index.
constexpr std::int64_t kAppendAtEnd = std::numeric_limits<std::int64_t>::max();

// The extra text is spliced in just before the closing brace, so it must start with a comma. It
// has to supply type and steps, which the fixed part leaves out.
std::optional<MovementInput> movementOf(const std::string& extra) {
    const std::string arguments = R"({"slot": "Head", "from": {"x": 0.1, "y": 0.2}, "to": {"x": 1.4, "y": 0.8},
        "fade_ms": 100, "hold_ms": -5)" + extra + "}";
    const auto action = handleToolCall("generate_movement", parseJson(arguments));
    if (!action)
        return std::nullopt;
    return action->as<A::GenerateMovement>()->input;
}

std::optional<PresetSequenceInput> presetOf(const char* arguments) {
    const auto action = handleToolCall("apply_preset", parseJson(arguments));
    if (!action)
        return std::nullopt;
    return action->as<A::ApplyPreset>()->input;
}

std::optional<PositionalChaseInput> chaseOf(const char* arguments) {
    const auto action = handleToolCall("program_positional_chase", parseJson(arguments));
    if (!action)
        return std::nullopt;
    return action->as<A::ProgramPositionalChase>()->input;
}

}  // namespace

TEST(SequenceTools, GenerateMovement) {
    const auto sweep = movementOf(R"(, "type": "sweep", "steps": 1)");
    ASSERT_TRUE(sweep);
    // The single step is raised to 2, while x of 1.4 and hold_ms of -5 come through unchanged:
    // positions and times are not clamped for movements.
    EXPECT_EQ(*sweep, (MovementInput{"Head", MovementType::sweep, {0.1, 0.2}, {1.4, 0.8}, 2, 100, -5, kAppendAtEnd,
                                     std::nullopt}));
    // Step counts are held to 2 to 64, so 100 gives 64 and -4 gives 2. A start step of -2 becomes
    // 0, and both spellings of figure eight are accepted.
    const struct {
        const char* extra;
        std::optional<MovementType> type;
        std::int64_t steps;
        std::int64_t startStep;
    } cases[] = {
        {R"(, "type": "bounce", "steps": 100, "start_step": -2)", MovementType::bounce, 64, 0},
        {R"(, "type": "circle", "steps": -4, "start_step": 3)", MovementType::circle, 2, 3},
        {R"(, "type": "figure_eight", "steps": 8)", MovementType::figureEight, 8, kAppendAtEnd},
        {R"(, "type": "figureEight", "steps": 8, "start_step": 1.5)", MovementType::figureEight, 8, kAppendAtEnd},
    };
    for (const auto& c : cases) {
        const auto input = movementOf(c.extra);
        ASSERT_TRUE(input) << c.extra;
        EXPECT_EQ(input->type, c.type) << c.extra;
        EXPECT_EQ(input->steps, c.steps) << c.extra;
        EXPECT_EQ(input->startStep, c.startStep) << c.extra;
    }
    EXPECT_EQ(movementOf(R"(, "type": "circle", "steps": 8, "radius": 0.3)")->radius, 0.3);
    // A fractional step count refuses the whole call, unlike a fractional start_step. Type names
    // are case-sensitive, and a missing or unknown type has no fallback.
    for (const char* refused : {R"(, "type": "sweep", "steps": 2.5)", R"(, "type": "Sweep", "steps": 4)",
                                R"(, "type": "spiral", "steps": 4)", R"(, "steps": 4)"})
        EXPECT_EQ(movementOf(refused), std::nullopt) << refused;
    // A point needs both coordinates: from has no y here, so the call is refused. movementOf
    // cannot express this because its points are fixed.
    EXPECT_EQ(handleToolCall("generate_movement", parseJson(R"({"slot": "H", "type": "sweep", "from": {"x": 0},
        "to": {"x": 1, "y": 1}, "steps": 4, "fade_ms": 0, "hold_ms": 0})")),
              std::nullopt);
}

TEST(SequenceTools, ApplyPresetSlotsSpeedAndOptions) {
    EXPECT_EQ(presetOf(R"({"preset": "head_chase"})"), std::nullopt);
    // An empty slots list refuses the call even though slot names a usable one.
    EXPECT_EQ(presetOf(R"({"preset": "head_chase", "slots": [], "slot": "Bar"})"), std::nullopt);
    EXPECT_EQ(presetOf(R"({"slot": "Bar"})"), std::nullopt);

    // Blank and repeated names are dropped in first-seen order, and the first survivor becomes the
    // main slot. The separate slot "Z" is ignored because the list is usable.
    const auto strip = presetOf(R"({"preset": "color_chase", "slots": ["A", "", "B", "A"], "slot": "Z"})");
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->slot, "A");
    EXPECT_EQ(strip->slotNames, (std::vector<std::string>{"A", "B"}));
    // Defaults: medium, forward, all heads, appended.
    EXPECT_EQ(strip->speed, Presets::Speed::medium());
    EXPECT_EQ(strip->direction, Presets::Direction::forward);
    EXPECT_EQ(strip->headSelection, Presets::HeadSelection::all());
    EXPECT_EQ(strip->startStep, kAppendAtEnd);
    EXPECT_EQ(strip->intensity, std::nullopt);
    EXPECT_EQ(strip->stepCount, std::nullopt);
    EXPECT_EQ(strip->features, std::nullopt);
    // One entry that is not a string discards the whole list, and slot is used instead.
    EXPECT_EQ(presetOf(R"({"preset": "x", "slots": ["A", 1], "slot": "Z"})")->slotNames, std::vector<std::string>{"Z"});

    // A custom speed needs both fade_ms and hold_ms, and then beats the named speed. With one time
    // missing the name decides, or medium if there is none; a negative fade becomes 0.
    const struct {
        const char* arguments;
        Presets::Speed speed;
    } speeds[] = {
        {R"({"preset": "p", "slot": "A", "fade_ms": 300})", Presets::Speed::medium()},
        {R"({"preset": "p", "slot": "A", "fade_ms": 300, "speed": "fast"})", Presets::Speed::fast()},
        {R"({"preset": "p", "slot": "A", "fade_ms": 300, "hold_ms": 900, "speed": "fast"})", Presets::Speed::custom(300, 900)},
        {R"({"preset": "p", "slot": "A", "fade_ms": -5, "hold_ms": 100})", Presets::Speed::custom(0, 100)},
        {R"({"preset": "p", "slot": "A", "speed": "Slow"})", Presets::Speed::medium()},
        {R"({"preset": "p", "slot": "A", "speed": "slow"})", Presets::Speed::slow()},
    };
    for (const auto& c : speeds)
        EXPECT_EQ(presetOf(c.arguments)->speed, c.speed) << c.arguments;

    // Bad colour entries are skipped one by one: {"r": 1} lacks components and 7 is no colour,
    // while 300 and -4 are clamped to 255 and 0.
    const auto full = presetOf(R"({"preset": "pattern_sequence", "slot": "Laser", "direction": "ping_pong",
        "heads": [3, 1, 9], "intensity": 1.7, "steps": 100, "start_step": -3, "patterns": "circle,star",
        "colors": ["red", {"r": 300, "g": -4, "b": 10}, {"r": 1}, 7]})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->direction, Presets::Direction::pingPong);
    EXPECT_EQ(full->headSelection, Presets::HeadSelection::specific({3, 1, 9}));
    EXPECT_EQ(full->intensity, 1.0f);
    EXPECT_EQ(full->stepCount, 64);
    EXPECT_EQ(full->startStep, 0);
    EXPECT_EQ(full->colors, (std::vector<ColorInput>{ColorInput::named("red"), ColorInput::rgb(255, 0, 10)}));
    // The pattern text stays one string and is not split at the comma.
    EXPECT_EQ(full->features,
              (std::map<std::string, FeatureInput>{{"patterns", FeatureInput::semantic("circle,star")}}));
    EXPECT_EQ(presetOf(R"({"preset": "p", "slot": "A", "heads": [], "direction": "Reverse"})")->headSelection,
              Presets::HeadSelection::all());
    // Unlike colours, a single bad head drops the whole list and selects all heads.
    EXPECT_EQ(presetOf(R"({"preset": "p", "slot": "A", "heads": [1, "2"]})")->headSelection, Presets::HeadSelection::all());
    EXPECT_EQ(presetOf(R"({"preset": "p", "slot": "A", "start_step": 4})")->startStep, 4);
}

TEST(SequenceTools, PositionalChasePathsAndDefaults) {
    EXPECT_EQ(chaseOf("{}"), std::nullopt);
    EXPECT_EQ(chaseOf(R"({"path": 1})"), std::nullopt);
    // An unknown path string falls back to centerOut, whereas a missing or non-string path refuses
    // the call. Two blank fixture names count as no list at all.
    const auto odd = chaseOf(R"({"path": "spiral", "fixture_names": ["", ""]})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(*odd, (PositionalChaseInput{std::nullopt, PositionalChasePath::centerOut, std::nullopt, true, true, {}, 200,
                                          600, true}));
    EXPECT_EQ(chaseOf(R"({"path": "center_out"})")->path, PositionalChasePath::centerOut);
    const auto leftToRight = chaseOf(R"({"path": "left_to_right", "fixture_names": ["B", "", "A", "B"], "fade_ms": -50,
        "hold_ms": 300, "per_head": false, "loop": false, "name": "Sweep", "colors": ["white", {"r": 0, "g": 0, "b": 255}]})");
    ASSERT_TRUE(leftToRight);
    // Repeated fixture names are kept here, unlike preset slots. With mirrored unset the result is
    // false, while the centre-out case above defaults to true.
    EXPECT_EQ(*leftToRight,
              (PositionalChaseInput{"Sweep", PositionalChasePath::leftToRight, std::vector<std::string>{"B", "A", "B"},
                                    false, false, {ColorInput::named("white"), ColorInput::rgb(0, 0, 255)}, 0, 300,
                                    false}));
    // The camel-case spelling is not recognised for paths, so it ends up as centerOut.
    const std::pair<const char*, PositionalChasePath> paths[] = {
        {"right_to_left", PositionalChasePath::rightToLeft},
        {"front_to_back", PositionalChasePath::frontToBack},
        {"back_to_front", PositionalChasePath::backToFront},
        {"leftToRight", PositionalChasePath::centerOut},
    };
    for (const auto& [text, path] : paths) {
        const std::string arguments = std::string(R"({"path": ")") + text + R"(", "mirrored": true})";
        const auto action = handleToolCall("program_positional_chase", parseJson(arguments));
        EXPECT_EQ(action->as<A::ProgramPositionalChase>()->input.path, path) << text;
        EXPECT_TRUE(action->as<A::ProgramPositionalChase>()->input.mirrored) << text;
    }
}
