/*
 * Compares generated paths with points worked out by hand, and step names with complete expected
 * lists. request() builds each input, expectPoints() compares coordinates within a small
 * tolerance, and namesOf() collects the names from aimSteps(). The step counts are chosen around
 * the places where the index arithmetic changes, such as the two-point minimum and odd or even
 * bounces.
 */
#include "lasers/movement/movement_generator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace movement_generator_test {

using Names = std::vector<std::optional<std::string>>;

// Fade, hold and start step keep their defaults. Leaving out the radius makes circles and figure
// eights use the distance between from and to.
MovementInput request(MovementType type, MovementPoint from, MovementPoint to, std::int64_t steps,
                      std::optional<double> radius = std::nullopt) {
    MovementInput input;
    input.slot = "A";
    input.type = type;
    input.from = from;
    input.to = to;
    input.steps = steps;
    input.radius = radius;
    return input;
}

Names namesOf(const MovementInput& input) {
    Names names;
    for (const auto& step : MovementGenerator::aimSteps(input))
        names.push_back(step.name);
    return names;
}

void expectPoints(const std::vector<MovementPoint>& actual, const std::vector<MovementPoint>& expected) {
    // A failed ASSERT returns from this helper only: it prevents indexing past the end below, but
    // the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9) << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-9) << i;
    }
}

TEST(MovementGeneratorTest, SweepsAndTheirNames) {
    // Four points leave three gaps, so the 0.6 between the ends is crossed in steps of 0.2.
    const auto sweep = request(MovementType::sweep, {0.2, 0.5}, {0.8, 0.5}, 4);
    expectPoints(MovementGenerator::points(sweep), {{0.2, 0.5}, {0.4, 0.5}, {0.6, 0.5}, {0.8, 0.5}});
    EXPECT_EQ(namesOf(sweep), (Names{"Start", std::nullopt, std::nullopt, "End"}));
    const auto steps = MovementGenerator::aimSteps(sweep);
    // This comparison is exact, so x is taken from points() instead of the literal 0.4, which the
    // interpolation may miss by a rounding error.
    EXPECT_EQ(steps[1].aim, AimInput::coordinates(MovementGenerator::points(sweep)[1].x, 0.5));

    for (std::int64_t n : {-3, 0, 1, 2})
        EXPECT_EQ(MovementGenerator::points(request(MovementType::sweep, {0, 0}, {1, 1}, n)).size(), 2u) << n;
    EXPECT_EQ(MovementGenerator::points(request(MovementType::sweep, {0, 0}, {1, 1}, 3)).size(), 3u);
    expectPoints(MovementGenerator::points(request(MovementType::sweep, {-0.5, 0.5}, {1.5, 0.5}, 2)),
                 {{-0.5, 0.5}, {1.5, 0.5}});
}

TEST(MovementGeneratorTest, Bounces) {
    const MovementPoint a{0.2, 0.5};
    const MovementPoint b{0.8, 0.5};
    const MovementPoint mid{0.5, 0.5};
    struct Case {
        std::int64_t steps;
        std::vector<MovementPoint> points;
        Names names;
    };
    // Two steps, or a count raised to two, leave one point per leg, both at a. With four steps the
    // legs have two points each, so mid is passed only on the way out; with five the return leg
    // has three and passes it again.
    const std::vector<Case> cases = {
        {2, {a, a}, {"Start", "Turn"}},
        {0, {a, a}, {"Start", "Turn"}},
        {3, {a, b, a}, {"Start", "Turn", "Return"}},
        {4, {a, mid, b, a}, {"Start", std::nullopt, "Turn", "Return"}},
        {5, {a, mid, b, mid, a}, {"Start", std::nullopt, "Turn", std::nullopt, "Return"}},
    };
    for (const auto& c : cases) {
        const auto input = request(MovementType::bounce, a, b, c.steps);
        expectPoints(MovementGenerator::points(input), c.points);
        EXPECT_EQ(namesOf(input), c.names) << c.steps;
    }
}

TEST(MovementGeneratorTest, CirclesAndFigureEights) {
    // The radius is the distance 0.1 and the starting angle is 0, so the points are quarter turns
    // that go towards larger y first.
    const auto circle = request(MovementType::circle, {0.6, 0.5}, {0.5, 0.5}, 4);
    expectPoints(MovementGenerator::points(circle), {{0.6, 0.5}, {0.5, 0.6}, {0.4, 0.5}, {0.5, 0.4}});
    EXPECT_EQ(namesOf(circle), (Names(4, std::nullopt)));

    // Limited to the stage: x 1.08 becomes 1.
    const auto edge = MovementGenerator::points(request(MovementType::circle, {1.0, 0.5}, {0.98, 0.5}, 4, 0.1));
    // Exact equality holds because clamping returns the bound 1.0 itself, not a computed value.
    EXPECT_EQ(edge[0].x, 1.0);
    EXPECT_NEAR(edge[0].y, 0.5, 1e-12);

    // Each of these radii, and the zero distance used when there is none, becomes 0.05. The circle
    // shows it at point 0, but the figure eight starts in the centre and reaches its full width at
    // point 1, where t is a quarter turn.
    for (auto radius : {std::optional<double>(0.01), std::optional<double>(0), std::optional<double>(-1),
                        std::optional<double>()}) {
        const auto points = MovementGenerator::points(request(MovementType::circle, {0.5, 0.5}, {0.5, 0.5}, 4, radius));
        EXPECT_NEAR(points[0].x, 0.55, 1e-12);
        const auto eight = MovementGenerator::points(request(MovementType::figureEight, {0.5, 0.5}, {0.5, 0.5}, 4, radius));
        EXPECT_NEAR(eight[1].x, 0.55, 1e-12);
    }

    // With a radius given, from has no influence on a figure eight, so the path still starts at
    // the centre. At point 1 of 8, t is pi / 4, and y is 0.5 + 0.1 x sin(pi / 2) = 0.6.
    const auto eight = MovementGenerator::points(request(MovementType::figureEight, {0.9, 0.9}, {0.5, 0.5}, 8, 0.2));
    ASSERT_EQ(eight.size(), 8u);
    expectPoints({eight[0], eight[1]}, {{0.5, 0.5}, {0.5 + 0.2 * std::sin(M_PI / 4), 0.6}});
}

TEST(MovementGeneratorTest, TypeNames) {
    EXPECT_EQ(movementTypeFromRawValue("figureEight"), MovementType::figureEight);
    // Matching is exact, so a different case or an added underscore gives no type rather than a
    // near match.
    EXPECT_EQ(movementTypeFromRawValue("FigureEight"), std::nullopt);
    EXPECT_EQ(movementTypeFromRawValue("figure_eight"), std::nullopt);
    EXPECT_EQ(rawValue(MovementType::bounce), "bounce");
}

}  // namespace
}  // namespace velumbra
