// generate_movement on a working program: where the steps go, their names and times, the look
// they carry and the warning when there is none.

#include "assistant/actions/scene_chat_action_applier.h"

#include <gtest/gtest.h>

#include <limits>

namespace velumbra {
namespace {

// Runs movement generation through the public applier on a small five-step program and compares
// the full result, the step order and the content of the first generated step. Each slot of the
// program stands for one kind of look that can be carried: inherited colour, intensity alone, a
// raw channel, or nothing. A last case asks for an unknown slot and expects the program to stay
// untouched.
const RGBColor movementRed{255, 0, 0};

// Slots wash (red, then dimmed in step 2 of 5), dim (intensity and aim only), wheel (a channel
// only) and dark (never set).
SceneConfig movementProgram() {
    SceneConfig config;
    config.id = "P";
    // All four slots exist, but no step below gives "dark" any values, so a slot without a look
    // differs from a missing one.
    for (const char* slot : {"wash", "dim", "wheel", "dark"})
        config.fixtures[slot] = SceneFixtureSlot("lumora-par-7x10-rgb", std::nullopt, 1);
    // The colour of "wash" is only in the first step and its dimming only in the second, so a
    // correct look has to combine both. The two-character ids matter too: they tell these steps
    // from generated ones.
    config.steps = {
        SceneStep("s0", "One", 0, 1000,
                  {{"wash", StepSlotValues(movementRed, 1.0f)},
                   {"dim", StepSlotValues(std::nullopt, 0.5f, {}, AimTarget::preset("center"))}}),
        SceneStep("s1", "Two", 0, 1000, {{"wash", StepSlotValues(std::nullopt, 0.2f)}}),
        SceneStep("s2", "Three", 0, 1000, {{"wheel", StepSlotValues(std::nullopt, std::nullopt, {{"colorWheel", 20}})}}),
        SceneStep("s3", "Four", 0, 1000),
        SceneStep("s4", "Five", 0, 1000),
    };
    return config;
}

MovementInput movement(std::string slot, MovementType type, std::int64_t steps, std::int64_t start) {
    MovementInput input;
    input.slot = std::move(slot);
    input.type = type;
    input.from = {0.1, 0.5};
    input.to = {0.9, 0.5};
    input.steps = steps;
    // Negative on purpose: the generated steps are expected to fade in 0.
    input.fadeMs = -1;
    input.holdMs = 250;
    input.startStep = start;
    return input;
}

// Names stay optional, so an unnamed step shows as empty rather than as some text.
std::vector<std::optional<std::string>> stepNames(const SceneConfig& config) {
    std::vector<std::optional<std::string>> names;
    for (const auto& step : config.steps)
        names.push_back(step.name);
    return names;
}

TEST(GenerateMovement, PlacesNamesAndCarriesTheLook) {
    const SceneChatActionApplier applier;
    const std::string dark = " have no color to carry forward — the fixture will be dark. Program a color/look for "
                             "this slot first, then add movement (aim alone produces no light).";
    using N = std::vector<std::optional<std::string>>;
    const std::optional<std::string> none;
    struct Case {
        MovementInput input;
        std::string description;
        std::vector<std::string> warnings;
        N names;
    };
    // The start step is held within 0 and the step count: the largest integer becomes 5, which
    // appends, and -3 becomes 0. In the six-step bounce "Turn" falls on index 3, half of 6. The
    // look is not limited to steps before the insertion point: "wheel" goes in at 2, ahead of the
    // step that sets its channel, and still carries that value.
    for (const Case& c : std::vector<Case>{
             // Appended; the look of step 2 of 5 (its own intensity over the red it inherits).
             {movement("wash", MovementType::sweep, 3, std::numeric_limits<std::int64_t>::max()),
              "Generated 3-step sweep movement for \"wash\" (inserted at step 5)",
              {},
              {"One", "Two", "Three", "Four", "Five", "Start", none, "End"}},
             // First; intensity and aim only: the intensity is carried, the warning given.
             {movement("dim", MovementType::bounce, 6, 0),
              "Generated 6-step bounce movement for \"dim\" (inserted at step 0)",
              {"Movement steps for \"dim\"" + dark},
              {"Start", none, none, "Turn", none, "Return", "One", "Two", "Three", "Four", "Five"}},
             // A channel value is a look; circles have no step names.
             {movement("wheel", MovementType::circle, 3, 2), "Generated 3-step circle movement for \"wheel\" (inserted at step 2)",
              {},
              {"One", "Two", none, none, none, "Three", "Four", "Five"}},
             // Never set: empty values with the aim; a negative start counts as 0.
             {movement("dark", MovementType::figureEight, 2, -3),
              "Generated 2-step figureEight movement for \"dark\" (inserted at step 0)",
              {"Movement steps for \"dark\"" + dark},
              {none, none, "One", "Two", "Three", "Four", "Five"}},
         }) {
        SCOPED_TRACE(c.description);
        // Built anew for each case, because applying edits the program in place.
        SceneConfig config = movementProgram();
        const auto result = applier.apply(SceneEditAction{SceneEditAction::GenerateMovement{c.input}}, config);
        // The summary is taken from the config after the edit, so the result must describe the
        // changed program.
        EXPECT_EQ(result, (ActionResult{true, c.description, SceneChatActionApplier::sceneSummary(config), c.warnings, {}, {}}));
        // Shows both the insertion point and that the old steps keep their order around it.
        EXPECT_EQ(stepNames(config), c.names);
        // Generated steps have a 36-character UUID as id, so the first of them is found without
        // repeating the expected index.
        const auto first = std::find_if(config.steps.begin(), config.steps.end(),
                                        [](const SceneStep& step) { return step.id.size() == 36; });
        ASSERT_NE(first, config.steps.end());
        EXPECT_EQ(first->fadeMs, 0);
        EXPECT_EQ(first->holdMs, 250);
        EXPECT_EQ(first->trackingMode, StepTrackingMode::track);
        // A generated step writes the moving slot and no other.
        ASSERT_EQ(first->values.size(), 1u);
        const StepSlotValues& values = first->values.at(c.input.slot);
        ASSERT_TRUE(values.aim);
        // The carried aim gives way to the movement's own: "dim" had a preset and now has
        // coordinates.
        EXPECT_TRUE(std::holds_alternative<AimTarget::Coordinates>(values.aim->value));
        // 0.2 comes from the second step, laid over the red of the first.
        if (c.input.slot == "wash")
            EXPECT_EQ(std::pair(values.color, values.intensity), std::pair(std::optional(movementRed), std::optional(0.2f)));
        // The intensity is carried even though this case also warns about the missing colour.
        if (c.input.slot == "dim")
            EXPECT_EQ(values.intensity, 0.5f);
        if (c.input.slot == "wheel")
            EXPECT_EQ(values.channels, (std::map<std::string, std::uint8_t>{{"colorWheel", 20}}));
        // Compared with its own aim, so the check is that nothing except the aim is set.
        if (c.input.slot == "dark")
            EXPECT_EQ(values, StepSlotValues(std::nullopt, std::nullopt, {}, values.aim));
    }

    SceneConfig config = movementProgram();
    // A copy from before the refused action, to show that the refusal changes nothing.
    const SceneConfig before = config;
    // The refusal lists the slots alphabetically, not in the order they were added, and has no
    // summary.
    EXPECT_EQ(applier.apply(SceneEditAction{SceneEditAction::GenerateMovement{movement("ghost", MovementType::sweep, 2, 0)}}, config),
              (ActionResult{false, "Fixture slot \"ghost\" does not exist. Available: dark, dim, wash, wheel", std::nullopt,
                            {}, {}, {}}));
    EXPECT_EQ(config, before);
}

}  // namespace
}  // namespace velumbra
