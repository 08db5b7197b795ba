// Positional chase steps: stops ordered into groups along a path, one step per group with its
// colour, and the steps' names.

#include "assistant/actions/applier_work.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace velumbra {
namespace {

using applier::ChaseFixtureInput;
using applier::ChaseStop;
using Path = PositionalChasePath;

// Checks positional chases in three layers: stops sorted into groups along a path, groups turned
// into program steps, and the label each group gives its step. The grouping cases are a table of
// bare stops, reduced to their names for comparison. The step cases start from fixtures instead,
// so they also cover how heads are spread, which slots stay dark and how colours rotate.
ChaseStop stopAt(std::string name, double x, double y = 0.5) { return ChaseStop{std::move(name), std::nullopt, x, y}; }

// Drops the coordinates but keeps both the order of the groups and the order within each, so a
// case fails on either.
std::vector<std::vector<std::string>> groupNames(const std::vector<std::vector<ChaseStop>>& groups) {
    std::vector<std::vector<std::string>> out;
    for (const auto& group : groups) {
        out.emplace_back();
        for (const auto& stop : group)
            out.back().push_back(stop.name);
    }
    return out;
}

TEST(ChaseSteps, StopsAreGroupedAlongThePath) {
    using G = std::vector<std::vector<std::string>>;
    struct Case {
        const char* what;
        std::vector<ChaseStop> stops;
        Path path;
        bool mirrored;
        G expected;
    };
    // In the first case the distances from 0.5 are D 0.15, A 0.3 and C 0.3. Pairs form by rank on
    // each side, not by equal distance: D, the nearest on the left, goes with C, the nearest on
    // the right, and A is left alone. In the row case X is 0.015 behind W and joins its row; Y is
    // 0.015 behind X but 0.03 behind W, the row's first stop, so it starts a new one.
    for (const Case& c : std::vector<Case>{
             {"centre, then pairs outward", {stopAt("A", 0.2), stopAt("B", 0.5), stopAt("C", 0.8), stopAt("D", 0.35)},
              Path::centerOut, true, {{"B"}, {"D", "C"}, {"A"}}},
             {"no centre: the innermost pair first", {stopAt("R", 0.7), stopAt("L", 0.3)}, Path::centerOut, true, {{"L", "R"}}},
             {"the band's edges are centre", {stopAt("A", 0.5009, 0.4), stopAt("B", 0.4991, 0.2)}, Path::centerOut, true,
              {{"B", "A"}}},
             {"by distance from the front centre",
              {stopAt("P", 0.5, 0.1), stopAt("L", 0.2, 0.0), stopAt("R", 0.9, 0.0)}, Path::centerOut, false,
              {{"P"}, {"L"}, {"R"}}},
             {"equal distances keep their order", {stopAt("R", 0.75, 0), stopAt("L", 0.25, 0)}, Path::centerOut, false,
              {{"R"}, {"L"}}},
             {"left to right ignores mirrored", {stopAt("B", 0.5), stopAt("A", 0.2)}, Path::leftToRight, true, {{"A"}, {"B"}}},
             {"right to left", {stopAt("A", 0.2), stopAt("B", 0.5)}, Path::rightToLeft, false, {{"B"}, {"A"}}},
             {"rows against their first stop",
              {stopAt("W", 0.9, 0.10), stopAt("X", 0.1, 0.115), stopAt("Y", 0.5, 0.13), stopAt("Z", 0.5, 0.5)},
              Path::frontToBack, true, {{"X", "W"}, {"Y"}, {"Z"}}},
             {"back to front, equal depth left first", {stopAt("R", 0.8), stopAt("L", 0.2), stopAt("F", 0.5, 0.1)},
              Path::backToFront, false, {{"L"}, {"R"}, {"F"}}},
         }) {
        EXPECT_EQ(groupNames(applier::orderedChaseGroups(c.stops, c.path, c.mirrored)), c.expected) << c.what;
    }
}

TEST(ChaseSteps, HeadsSpreadAndOnlyTheGroupIsLit) {
    EXPECT_TRUE(applier::buildChaseSteps({}, Path::centerOut, true, true, {}, 0, 0).empty());

    // Four heads make four stops around x 0.5, while a head count of 0 makes the par a single
    // whole stop.
    const ChaseFixtureInput bar{"Bar", "bar", std::nullopt, 4, 0.5, 0.5};
    const ChaseFixtureInput par{"Par", "par", std::nullopt, 0, 0.9, 0.5};
    const auto red = ColorInput::named("red");
    const auto steps = applier::buildChaseSteps({bar, par}, Path::centerOut, true, true, {red}, -5, 700);
    ASSERT_EQ(steps.size(), 3u);
    // Labels count heads from 1. The inner heads pair first, then the outer ones; the par at 0.9
    // lies beyond H4 and has no partner left on the other side.
    EXPECT_EQ(steps[0].name, "Bar H2 + Bar H3");
    EXPECT_EQ(steps[1].name, "Bar H1 + Bar H4");
    EXPECT_EQ(steps[2].name, "Par");
    SemanticSlotValues inner;
    inner.intensity = 1.0f;
    // One entry per head, in head order; a head outside the group has no colour, so only H2 and H3
    // light.
    inner.perHeadColors = std::vector<std::optional<ColorInput>>{std::nullopt, red, red, std::nullopt};
    SemanticSlotValues dark;
    // A fixture outside the group is still written into the step, with an explicit intensity of 0.
    dark.intensity = 0.0f;
    EXPECT_EQ(steps[0].values, (std::map<std::string, SemanticSlotValues>{{"Bar", inner}, {"Par", dark}}));
    SemanticSlotValues whole;
    whole.color = red;
    whole.intensity = 1.0f;
    EXPECT_EQ(steps[2].values.at("Par"), whole);
    // The fade of -5 comes through unchanged: building the steps does not clamp times.
    EXPECT_EQ(std::tuple(steps[2].fadeMs, steps[2].holdMs, steps[2].trackingMode), std::tuple(-5, 700, StepTrackingMode::block));

    // A three-head bar: the middle head, then the outer two. Without perHead it lights whole.
    const ChaseFixtureInput three{"Tri", "bar", std::nullopt, 3, 0.5, 0.5};
    const auto heads = applier::buildChaseSteps({three}, Path::centerOut, true, true, {}, 0, 0);
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(std::pair(heads[0].name, heads[1].name), std::pair(std::optional<std::string>("Tri H2"), std::optional<std::string>("Tri H1 + Tri H3")));
    // Position 1 is H2, the middle head. With an empty colour list the chase falls back to white.
    EXPECT_EQ(heads[0].values.at("Tri").perHeadColors->at(1), ColorInput::named("white"));
    // With perHead off the three heads count for nothing: one stop, one step, no per-head colours.
    const auto wholeBar = applier::buildChaseSteps({three}, Path::leftToRight, false, true, {}, 0, 0);
    ASSERT_EQ(wholeBar.size(), 1u);
    EXPECT_FALSE(wholeBar[0].values.at("Tri").perHeadColors);

    // Colours in turn: 1, 2, 3, 1, 2.
    std::vector<ChaseFixtureInput> row;
    // The x values run 0.1, 0.3, 0.5, 0.7, 0.9, so left to right lights F0 to F4 in turn.
    for (int i = 0; i < 5; ++i)
        row.push_back({fmt::format("F{}", i), "par", std::nullopt, 0, 0.1 + 0.2 * i, 0.5});
    const std::vector<ColorInput> colors{ColorInput::named("red"), ColorInput::named("green"), ColorInput::named("blue")};
    const auto chase = applier::buildChaseSteps(row, Path::leftToRight, false, false, colors, 0, 0);
    ASSERT_EQ(chase.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(chase[i].values.at(fmt::format("F{}", i)).color, colors[i % 3]) << i;
}

TEST(ChaseSteps, LongNamesAreCut) {
    const std::string forty(40, 'a');
    // Exactly 40 characters is still within the limit and stays whole.
    EXPECT_EQ(applier::chaseStepName({stopAt(forty, 0.5)}), forty);
    // 20 + 3 + 18 makes 41 characters, one too many. The cut at 38 leaves 20 + 3 + 15, and the
    // ellipsis follows.
    EXPECT_EQ(applier::chaseStepName({stopAt(std::string(20, 'b'), 0.1), stopAt(std::string(18, 'c'), 0.2)}),
              std::string(20, 'b') + " + " + std::string(15, 'c') + "…");
}

}  // namespace
}  // namespace velumbra
