/*
 * Turns a movement request into stage points, either along a straight line between two points or
 * around a centre. points() computes the coordinates, and aimSteps() calls it and adds names by
 * index, so the naming relies on how points() divides the steps. A change to the bounce split must
 * be made in both.
 */
#include "lasers/movement/movement_generator.h"

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMinimumRadius = 0.05;

double onStage(double value) {
    return std::clamp(value, 0.0, 1.0);
}

MovementPoint lerp(const MovementPoint& a, const MovementPoint& b, double t) {
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

// A given radius takes precedence over the distance. Anything below 0.05, zero and negatives
// included, becomes 0.05, so a circle whose from equals its to still moves. NaN needs its own test
// because it compares false with everything.
double radiusOf(const MovementInput& input) {
    const double r = input.radius ? *input.radius : std::hypot(input.from.x - input.to.x, input.from.y - input.to.y);
    return r < kMinimumRadius || std::isnan(r) ? kMinimumRadius : r;
}

}  // namespace

std::optional<MovementType> movementTypeFromRawValue(std::string_view text) {
    if (text == "sweep")
        return MovementType::sweep;
    if (text == "bounce")
        return MovementType::bounce;
    if (text == "circle")
        return MovementType::circle;
    if (text == "figureEight")
        return MovementType::figureEight;
    return std::nullopt;
}

std::string_view rawValue(MovementType type) {
    switch (type) {
    case MovementType::sweep: return "sweep";
    case MovementType::bounce: return "bounce";
    case MovementType::circle: return "circle";
    case MovementType::figureEight: return "figureEight";
    }
    return "sweep";
}

namespace MovementGenerator {

std::vector<MovementPoint> points(const MovementInput& input) {
    // Fewer than 3 steps, negative counts included, give 2 points. This keeps the divisors n - 1
    // and h below from reaching zero.
    const std::int64_t n = input.steps >= 3 ? input.steps : 2;
    std::vector<MovementPoint> path;
    path.reserve(std::size_t(n));
    switch (input.type) {
    case MovementType::sweep:
        for (std::int64_t j = 0; j < n; ++j)
            path.push_back(lerp(input.from, input.to, double(j) / double(n - 1)));
        break;
    case MovementType::bounce: {
        // The outbound leg stops short of the turn because the return leg starts there; otherwise
        // that point would appear twice. With n = 5, h is 2 and r is 3: t runs 0, 1/2 outbound,
        // then 0, 1/2, 1 back.
        const std::int64_t h = n / 2;
        const std::int64_t r = n - h;
        for (std::int64_t j = 0; j < h; ++j)
            path.push_back(lerp(input.from, input.to, double(j) / double(h)));
        // With n = 2 the return leg is a single point and r - 1 would be 0, so t is set to 1 and
        // the path ends at from.
        for (std::int64_t j = 0; j < r; ++j)
            path.push_back(lerp(input.to, input.from, r >= 2 ? double(j) / double(r - 1) : 1.0));
        break;
    }
    case MovementType::circle: {
        const double radius = radiusOf(input);
        // The circle starts in the direction of from as seen from the centre. When the two
        // coincide, atan2(0, 0) gives 0 and it starts towards larger x.
        const double start = std::atan2(input.from.y - input.to.y, input.from.x - input.to.x);
        for (std::int64_t i = 0; i < n; ++i) {
            // Dividing by n rather than n - 1 leaves the last point one step before the first, so
            // a repeated circle does not dwell on its start.
            const double angle = double(i) * 2.0 * kPi / double(n) + start;
            path.push_back({onStage(input.to.x + radius * std::cos(angle)), onStage(input.to.y + radius * std::sin(angle))});
        }
        break;
    }
    case MovementType::figureEight: {
        const double radius = radiusOf(input);
        for (std::int64_t i = 0; i < n; ++i) {
            const double t = double(i) * 2.0 * kPi / double(n);
            // The vertical part runs at twice the rate and half the size, so the path crosses the
            // centre at t = 0 and again at pi.
            path.push_back(
                {onStage(input.to.x + radius * std::sin(t)), onStage(input.to.y + (radius / 2.0) * std::sin(2.0 * t))});
        }
        break;
    }
    }
    return path;
}

std::vector<MovementAimStep> aimSteps(const MovementInput& input) {
    const auto path = points(input);
    const std::size_t n = path.size();
    std::vector<MovementAimStep> steps;
    steps.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::optional<std::string> name;
        if (input.type == MovementType::sweep) {
            if (i == 0)
                name = "Start";
            else if (i == n - 1)
                name = "End";
        } else if (input.type == MovementType::bounce) {
            // n / 2 is the index where points() starts the return leg. With two points that index
            // is also the last, and "Turn" wins over "Return" by being tested first.
            if (i == 0)
                name = "Start";
            else if (i == n / 2)
                name = "Turn";
            else if (i == n - 1)
                name = "Return";
        }
        steps.push_back({std::move(name), AimInput::coordinates(path[i].x, path[i].y)});
    }
    return steps;
}

}  // namespace MovementGenerator

}  // namespace velumbra
