// The assistant's positional chase on a real application state: fixtures chosen by name and
// placed on the stored layout, programmed through program_scene.

#include "state/testing/assistant_show_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace assistant_chase_edits_test {

using A = SceneEditAction;

// Applies a positional chase to a program and checks which fixtures share a step, in what order
// the steps run and what they store. Tests place fixtures by show name on the layout, apply the
// input and read the step names back, since those spell out the grouping. A successful chase
// replaces the program's steps; a failed one must leave the program as it was.
class AssistantChaseEdits : public testing::ShowEditFixture {
protected:
    void place(const std::string& name, double x, double y = 0.4) {
        layouts().setFixturePosition(FixturePosition(x, y, 0, 0, 3.0, true), fixtureNamed(name)->id());
    }
    std::vector<std::optional<std::string>> stepNames() const {
        std::vector<std::optional<std::string>> names;
        for (const auto& step : program.steps)
            names.push_back(step.name);
        return names;
    }
};

TEST_F(AssistantChaseEdits, ThreeParsFromTheCentreOut) {
    // Par 1 and Par 3 both lie 0.3 from the centre line, so mirroring joins them in one step after
    // Par 2.
    place("Par 1", 0.2);
    place("Par 2", 0.5);
    place("Par 3", 0.8);
    // An old step and loop set to false show that the chase overwrites both.
    program.steps = {plainStep("old")};
    program.loop = false;

    PositionalChaseInput input;
    input.name = "Centre Out";
    input.fixtureNames = std::vector<std::string>{"par 1", "Ghost", "PAR 2", "Par 3"};  // Par 3 is disabled: named, it joins
    input.colors = {ColorInput::named("red"), ColorInput::named("blue")};
    input.holdMs = 400;
    const auto result = apply(A{A::ProgramPositionalChase{input}});
    ASSERT_TRUE(result.success) << result.description;
    ASSERT_FALSE(result.warnings.empty());
    EXPECT_EQ(result.warnings.front(), "Skipped fixtures not found in the show: Ghost");
    EXPECT_EQ(stepNames(), (std::vector<std::optional<std::string>>{"Par 2", "Par 1 + Par 3"}));
    EXPECT_TRUE(program.loop);
    EXPECT_EQ(program.name, "Centre Out");
    EXPECT_EQ(program.fixtures.size(), 3u);
    EXPECT_EQ(program.steps[1].trackingMode, StepTrackingMode::block);
    EXPECT_EQ(program.steps[0].values.at("Par 2").color, (RGBColor{255, 0, 0}));
    EXPECT_EQ(program.steps[1].values.at("Par 1").color, (RGBColor{0, 0, 255}));
    // Par 1 is stored with intensity 0 in the step where it is dark, not left out of it.
    EXPECT_EQ(program.steps[0].values.at("Par 1").intensity, 0.0f);

    // Without mirroring: one par a step, nearest to the front centre first, equals in show order.
    input.mirrored = false;
    input.fixtureNames.reset();  // every enabled fixture
    // Measured from the front centre in layout fractions, Par 2 is 0.4 away, Par 1 0.5, Bar 0.9
    // and Spot about 0.98. Par 3 drops out because it is disabled and no longer named.
    place("Bar", 0.5, 0.9);
    place("Spot", 0.1, 0.9);
    ASSERT_TRUE(apply(A{A::ProgramPositionalChase{input}}).success);
    EXPECT_EQ(stepNames(), (std::vector<std::optional<std::string>>{"Par 2", "Par 1", "Bar", "Spot"}));

    const auto before = programJson(program);
    input.fixtureNames = std::vector<std::string>{"Ghost"};
    // Unlike a partly matched list, one with no match fails. The result still carries the scene
    // summary, and the names offered include the disabled Par 3.
    EXPECT_EQ(apply(A{A::ProgramPositionalChase{input}}),
              (ActionResult{false,
                            "No matching fixtures to chase. Use exact names from FIXTURES IN THE SHOW: [Par 1, Par 2, Par "
                            "3, Bar, Spot].",
                            SceneChatActionApplier::sceneSummary(program), {}, {}, {}}));
    EXPECT_EQ(programJson(program), before);
}

}  // namespace assistant_chase_edits_test
}  // namespace velumbra
