#include "stage/layout/ui/laser_pattern_path.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace {

// The subpaths of a path as lists of points (curves flattened).
std::vector<std::vector<QPointF>> subpaths(const QPainterPath& path) {
    std::vector<std::vector<QPointF>> result;
    for (const QPolygonF& polygon : path.toSubpathPolygons())
        result.emplace_back(polygon.begin(), polygon.end());
    return result;
}

constexpr QPointF kCenter(250, 150);
constexpr QSizeF kCanvas(500, 300);  // R = 120

TEST(LaserPatternPath, SingleRayPointsUpAtRotationZeroAndTurnsClockwise) {
    const auto still = subpaths(laserPatternPath(0, kCenter, kCanvas, 0, 123456.0));
    ASSERT_EQ(still.size(), 1u);
    ASSERT_EQ(still[0].size(), 2u);
    EXPECT_EQ(still[0][0], kCenter);
    EXPECT_NEAR(still[0][1].x(), 250, 1e-9);
    EXPECT_NEAR(still[0][1].y(), 30, 1e-9);

    // 45 degrees a second for one second: d = 90, the ray points right.
    const auto turned = subpaths(laserPatternPath(0, kCenter, kCanvas, 45, 1.0));
    EXPECT_NEAR(turned[0][1].x(), 370, 1e-9);
    EXPECT_NEAR(turned[0][1].y(), 150, 1e-9);
}

TEST(LaserPatternPath, RingsAreFourCirclesOfFifthsOfTheRadius) {
    const QPainterPath path = laserPatternPath(3, kCenter, kCanvas, 30, 99.0);
    const auto rings = subpaths(path);
    ASSERT_EQ(rings.size(), 4u);
    for (std::size_t k = 0; k < rings.size(); ++k) {
        // Every point of the k-th ring lies on its radius.
        for (const QPointF& point : rings[k])
            EXPECT_NEAR(std::hypot(point.x() - 250, point.y() - 150), 24.0 * double(k + 1), 0.05) << k;
    }
    EXPECT_TRUE(laserPatternPath(3, kCenter, QSizeF(0, 300), 0, 0).isEmpty());
}

TEST(LaserPatternPath, OpenCircleLeavesTenDegreesBeforeItsStart) {
    const QPainterPath path = laserPatternPath(1, kCenter, kCanvas, 0, 5.0);
    EXPECT_NEAR(path.pointAtPercent(0).x(), 310, 1e-6);  // starts at 0 degrees (pointing right)
    EXPECT_NEAR(path.pointAtPercent(0).y(), 150, 1e-6);
    const QPointF end = path.pointAtPercent(1);
    EXPECT_NEAR(end.x(), 250 + 60 * std::cos(350 * M_PI / 180), 0.05);
    EXPECT_NEAR(end.y(), 150 + 60 * std::sin(350 * M_PI / 180), 0.05);  // above the centre line (y down)
    // Through increasing angles: a quarter of the way it is below the centre (y grows downwards).
    EXPECT_GT(path.pointAtPercent(0.2).y(), 150);
}

TEST(LaserPatternPath, RayFiguresAndWaveAndSpiral) {
    struct Case {
        std::int64_t pattern;
        std::size_t subpaths;
        std::size_t points;  // of the first subpath
    };
    for (const Case& c : {Case{2, 4, 2}, Case{5, 8, 2}, Case{4, 1, 22}, Case{6, 1, 101}, Case{7, 12, 2},
                          Case{-1, 12, 2}, Case{12, 12, 2}}) {
        const auto parts = subpaths(laserPatternPath(c.pattern, kCenter, kCanvas, 10, 3.0));
        ASSERT_EQ(parts.size(), c.subpaths) << c.pattern;
        EXPECT_EQ(parts[0].size(), c.points) << c.pattern;
    }
    // The spiral's last point lies at R after three whole turns from d.
    const auto spiral = subpaths(laserPatternPath(6, kCenter, kCanvas, 0, 0))[0];
    EXPECT_NEAR(spiral.back().x(), 370, 1e-9);
    EXPECT_NEAR(spiral.back().y(), 150, 1e-6);
    // The wave at t = 0 starts at the left end; its first segment has no length there (the
    // path keeps no zero-length segment), then it rises from i = 1.
    const auto wave = subpaths(laserPatternPath(4, kCenter, kCanvas, 0, 0))[0];
    EXPECT_EQ(wave[0], QPointF(130, 150));
    EXPECT_NEAR(wave[1].x(), 142, 1e-9);
    EXPECT_NEAR(wave[1].y(), 150 + 30 * std::sin(0.5), 1e-9);
    EXPECT_NEAR(wave.back().x(), 370, 1e-9);
}

TEST(LaserPatternPath, BurstRaysStayBetweenHalfAndFullRadius) {
    for (int round = 0; round < 20; ++round) {
        for (const auto& ray : subpaths(laserPatternPath(-1, kCenter, kCanvas, 0, 0))) {
            const double length = std::hypot(ray[1].x() - 250, ray[1].y() - 150);
            EXPECT_GE(length, 60 - 1e-9);
            EXPECT_LE(length, 120 + 1e-9);
        }
    }
}

}  // namespace
}  // namespace velumbra
