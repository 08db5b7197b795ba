#pragma once
// Keeps a placed fixture's footprint off its neighbours: a pure computation over axis-aligned
// plan boxes (x, y in stage fractions, heights in metres) that pushes the box out of one
// overlapping neighbour per pass.

#include <optional>
#include <vector>

namespace velumbra {

namespace FixtureCollision {

inline constexpr double defaultWidthMeters = 0.3;
inline constexpr double defaultDepthMeters = 0.3;
inline constexpr double defaultHeightMeters = 0.3;

struct Box {
    double x = 0;
    double y = 0;
    double halfX = 0;
    double halfY = 0;
    double height = 0;
    double halfHeight = 0;

    // A footprint from body sizes in metres (absent: the default 0.3 m) on a stage of the
    // given size; sizes below 1 cm and stages below 1 cm count as 1 cm.
    static Box fromPhysicalSize(double x, double y, std::optional<double> width, std::optional<double> depth,
                                std::optional<double> bodyHeight, double mountingHeight, double stageWidth,
                                double stageDepth);

    bool operator==(const Box&) const = default;
};

struct Resolution {
    double x = 0;
    double y = 0;
    bool collided = false;

    bool operator==(const Resolution&) const = default;
};

// `dx`, `dy`: the proposed centre minus the previous one; `noPreviousPosition` makes the
// movement count as absent. `limit` (at least 0) caps the passes.
Resolution resolve(const Box& box, const std::vector<Box>& obstacles, double dx, double dy, bool noPreviousPosition,
                   int limit);

}  // namespace FixtureCollision

}  // namespace velumbra
