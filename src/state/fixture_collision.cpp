/*
 * Works out where a box may rest among its neighbours. Obstacles at a different height are dropped
 * first, then each pass measures the position reached so far against those left, picks the deepest
 * overlap and moves the box along one axis past that obstacle's edge. The next pass starts from
 * the moved position, since one push can cause another overlap. The loop ends when nothing
 * overlaps or the passes run out, and no state outlives a call.
 */
#include "state/fixture_collision.h"

#include <algorithm>
#include <cmath>

namespace velumbra::FixtureCollision {

namespace {

constexpr double overlapEpsilon = 1e-6;
constexpr double movementEpsilon = 1e-9;
// Must stay above `overlapEpsilon`: after a push the overlap is about -0.0002, so rounding cannot
// make the same obstacle count again.
constexpr double clearance = 0.0002;

double halfSize(std::optional<double> meters, double fallback) {
    return meters ? std::max(*meters, 0.01) * 0.5 : fallback * 0.5;
}

double clampUnit(double value) {
    return std::min(std::max(value, 0.0), 1.0);
}

}  // namespace

Box Box::fromPhysicalSize(double x, double y, std::optional<double> width, std::optional<double> depth,
                          std::optional<double> bodyHeight, double mountingHeight, double stageWidth,
                          double stageDepth) {
    // Plan halves are divided by the stage size, heights are not: 0.3 m on a 10 m wide stage gives
    // 0.15 / 10 = 0.015, while `halfHeight` stays 0.15 m.
    return Box{x,
               y,
               halfSize(width, defaultWidthMeters) / std::max(stageWidth, 0.01),
               halfSize(depth, defaultDepthMeters) / std::max(stageDepth, 0.01),
               mountingHeight,
               halfSize(bodyHeight, defaultHeightMeters)};
}

Resolution resolve(const Box& box, const std::vector<Box>& obstacles, double dx, double dy, bool noPreviousPosition,
                   int limit) {
    std::vector<const Box*> kept;
    // The comparison is strict, so extents that just touch do not collide: heights 2.0 and 2.5
    // with halves of 0.25 give 0.5 < 0.5, and the obstacle is left out.
    for (const Box& obstacle : obstacles)
        if (std::abs(obstacle.height - box.height) < obstacle.halfHeight + box.halfHeight)
            kept.push_back(&obstacle);
    if (kept.empty())
        return {box.x, box.y, false};

    const bool movementAbsent =
        noPreviousPosition || (std::abs(dx) <= movementEpsilon && std::abs(dy) <= movementEpsilon);
    const bool dominantX = std::abs(dx) >= std::abs(dy);
    const bool negative = (dominantX ? dx : dy) < 0;
    if (limit <= 0)
        return {box.x, box.y, false};

    double x = box.x;
    double y = box.y;
    bool collided = false;
    for (int pass = 0; pass < limit; ++pass) {
        int overlapping = 0;
        const Box* worst = nullptr;
        double worstDepth = 0, worstX = 0, worstY = 0;
        for (const Box* obstacle : kept) {
            const double overlapX = (box.halfX + obstacle->halfX) - std::abs(x - obstacle->x);
            const double overlapY = (box.halfY + obstacle->halfY) - std::abs(y - obstacle->y);
            // Both axes must overlap. Written as a negation, the test also skips an obstacle whose
            // overlap is NaN.
            if (!(overlapX > overlapEpsilon && overlapY > overlapEpsilon))
                continue;
            ++overlapping;
            const double depth = std::min(overlapX, overlapY);
            // Strictly greater, so of equally deep overlaps the first in input order wins and the
            // result is repeatable.
            if (!worst || depth > worstDepth) {
                worst = obstacle;
                worstDepth = depth;
                worstX = overlapX;
                worstY = overlapY;
            }
        }
        if (!worst)
            return {x, y, collided};

        const bool freeChoice = movementAbsent || overlapping > 1;
        // A free choice takes the axis with the smaller overlap, x on a tie; otherwise the push
        // follows the axis of the larger movement.
        const bool alongX = freeChoice ? !(worstY < worstX) : dominantX;
        const double centre = alongX ? worst->x : worst->y;
        const double span = (alongX ? worst->halfX + box.halfX : worst->halfY + box.halfY) + clearance;
        const double current = alongX ? x : y;
        const double plus = centre + span;
        const double minus = centre - span;
        const bool plusOn = plus <= 1;
        const bool minusOn = minus >= 0;
        double chosen;
        // With both sides on the stage the shorter move wins, plus on a tie. With neither, the
        // clamp below puts the box on the stage edge, where it may still overlap.
        if (freeChoice) {
            const bool plusNearer = std::abs(plus - current) <= std::abs(minus - current);
            if (plusOn && minusOn)
                chosen = plusNearer ? plus : minus;
            else if (plusOn)
                chosen = plus;
            else if (minusOn)
                chosen = minus;
            else
                chosen = plusNearer ? plus : minus;
        } else if (negative) {
            // Came from the plus side: back out that way.
            chosen = plusOn ? plus : (minusOn ? minus : plus);
        } else {
            chosen = minusOn ? minus : (plusOn ? plus : minus);
        }
        if (alongX)
            x = chosen;
        else
            y = chosen;
        x = clampUnit(x);
        y = clampUnit(y);
        collided = true;
    }
    // Reached when the passes are used up, each having moved the box; overlaps left after the last
    // push are not looked for.
    return {x, y, true};
}

}  // namespace velumbra::FixtureCollision
