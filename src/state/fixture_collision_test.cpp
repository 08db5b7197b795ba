/*
 * Checks the footprint arithmetic and the push-out rules with two tables of cases, each run
 * through one loop that prints the case name on failure. The first table feeds body and stage
 * sizes to `fromPhysicalSize`. The second gives `resolve` a box, its obstacles, a movement and a
 * pass limit, and compares the resting place and the collision flag.
 */
#include "state/fixture_collision.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace {

using FixtureCollision::Box;
using FixtureCollision::resolve;

// The default 0.3 m footprint on a 10 m x 8 m stage, hung at 3 m.
Box standard(double x, double y, double height = 3.0) {
    // Gives `halfX` 0.15 / 10 = 0.015 and `halfY` 0.15 / 8 = 0.01875, so two of these clear each
    // other at 0.0302 along x or 0.0377 along y.
    return Box::fromPhysicalSize(x, y, std::nullopt, std::nullopt, std::nullopt, height, 10, 8);
}

TEST(FixtureCollisionTest, FootprintSizes) {
    struct Case {
        const char* name;
        std::optional<double> width, depth, height;
        double stageWidth, stageDepth;
        double halfX, halfY, halfHeight;
    };
    const Case cases[] = {
        {"no physical model", {}, {}, {}, 10, 8, 0.015, 0.01875, 0.15},
        {"5 mm counts as 10 mm", 0.005, 0.005, 0.005, 10, 8, 0.0005, 0.000625, 0.005},
        {"measured body", 0.4, 0.2, 0.6, 10, 8, 0.02, 0.0125, 0.3},
        {"stage width 0 counts as 1 cm", {}, {}, {}, 0, 8, 15, 0.01875, 0.15},
    };
    for (const auto& c : cases) {
        const Box box = Box::fromPhysicalSize(0.25, 0.75, c.width, c.depth, c.height, 2.5, c.stageWidth, c.stageDepth);
        EXPECT_NEAR(box.halfX, c.halfX, 1e-12) << c.name;
        EXPECT_NEAR(box.halfY, c.halfY, 1e-12) << c.name;
        EXPECT_NEAR(box.halfHeight, c.halfHeight, 1e-12) << c.name;
        EXPECT_EQ(box.x, 0.25) << c.name;
        EXPECT_EQ(box.y, 0.75) << c.name;
        EXPECT_EQ(box.height, 2.5) << c.name;
    }
}

TEST(FixtureCollisionTest, Resolutions) {
    struct Case {
        const char* name;
        Box box;
        std::vector<Box> obstacles;
        double dx, dy;
        bool noPrevious;
        int limit;
        double x, y;
        bool collided;
    };
    // Powers of two keep 0.5 - tiny exact in binary, so the overlap is exactly 2^-20, about
    // 9.5e-7, or 2^-19, about 1.9e-6, one on each side of the threshold.
    const double tiny = std::ldexp(1.0, -20);  // below 1e-6
    const double small = std::ldexp(1.0, -19); // above 1e-6
    // Expected places are the obstacle's centre plus or minus both halves and the clearance: 0.5 +
    // 0.015 + 0.015 + 0.0002 = 0.5302. Near the left edge, 0.01 - 0.0302 is below 0, so the box
    // goes to 0.0402 instead. With two obstacles the overlaps are 0.02 along x and 0.0175 along y;
    // the deeper one is at 0.51, and its nearer side is 0.51 - 0.0302 = 0.4798.
    const Case cases[] = {
        {"no obstacles", standard(0.5, 0.5), {}, 0, 0, true, 24, 0.5, 0.5, false},
        {"other height, extents touching", Box{0.5, 0.5, 0.25, 0.25, 2.0, 0.25}, {Box{0.5, 0.5, 0.25, 0.25, 2.5, 0.25}},
         0, 0, true, 24, 0.5, 0.5, false},
        {"centre drop goes to the plus side", standard(0.5, 0.5), {standard(0.5, 0.5)}, 0, 0, true, 24, 0.5302, 0.5, true},
        {"overlap of 2^-20 is none", Box{0.5 - tiny, 0.5, 0.25, 0.25, 0, 1}, {Box{0, 0.5, 0.25, 0.25, 0, 1}}, 0, 0, true,
         24, 0.5 - tiny, 0.5, false},
        {"overlap of 2^-19 collides", Box{0.5 - small, 0.5, 0.25, 0.25, 0, 1}, {Box{0, 0.5, 0.25, 0.25, 0, 1}}, 0, 0,
         true, 24, 0.5002, 0.5, true},
        {"moved right stops at the left side", standard(0.49, 0.5), {standard(0.5, 0.5)}, 0.02, 0, false, 24, 0.4698, 0.5,
         true},
        {"moved right near the left edge goes right", standard(0.02, 0.5), {standard(0.01, 0.5)}, 0.02, 0, false, 24,
         0.0402, 0.5, true},
        {"moved left stops at the right side", standard(0.51, 0.5), {standard(0.5, 0.5)}, -0.02, 0, false, 24, 0.5302,
         0.5, true},
        {"moved down (y) is pushed along y", standard(0.5, 0.49), {standard(0.5, 0.5)}, 0.001, 0.02, false, 24, 0.5,
         0.46230, true},
        {"two obstacles: least penetration, not the movement", standard(0.5, 0.5),
         {standard(0.51, 0.5), standard(0.5, 0.52)}, -0.01, 0, false, 1, 0.4798, 0.5, true},
        {"push beyond the edge is clamped", Box{0.5, 0.5, 0.1, 0.1, 0, 1}, {Box{0.5, 0.5, 0.6, 0.6, 0, 1}}, 0, 0, true, 24,
         1.0, 0.5, true},
        {"limit 1 may leave an overlap", standard(0.5, 0.5), {standard(0.5, 0.5), standard(0.545, 0.5)}, 0, 0, true, 1,
         0.5302, 0.5, true},
        {"limit 0 returns the input", standard(0.5, 0.5), {standard(0.5, 0.5)}, 0, 0, true, 0, 0.5, 0.5, false},
    };
    for (const auto& c : cases) {
        const auto r = resolve(c.box, c.obstacles, c.dx, c.dy, c.noPrevious, c.limit);
        // The tolerance absorbs rounding only; it is far below the 0.0002 clearance, so a push
        // without the clearance would fail.
        EXPECT_NEAR(r.x, c.x, 1e-9) << c.name;
        EXPECT_NEAR(r.y, c.y, 1e-9) << c.name;
        EXPECT_EQ(r.collided, c.collided) << c.name;
    }
}

}  // namespace
}  // namespace velumbra
