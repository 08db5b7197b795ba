#pragma once
// Paths of stage points for a beam (sweep, bounce, circle, figure eight), as bare points or as
// aim steps with names. Pure functions of the request.

#include "model/semantic_slot_values.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

enum class MovementType : std::uint8_t { sweep, bounce, circle, figureEight };
// Exact case names: "sweep", "bounce", "circle", "figureEight".
std::optional<MovementType> movementTypeFromRawValue(std::string_view text);
std::string_view rawValue(MovementType type);

struct MovementPoint {
    double x = 0;
    double y = 0;
    bool operator==(const MovementPoint&) const = default;
};

struct MovementInput {
    std::string slot;
    MovementType type = MovementType::sweep;
    MovementPoint from;
    MovementPoint to;  // end of a sweep, turn of a bounce, centre of a circle or figure eight
    std::int64_t steps = 2;
    std::int64_t fadeMs = 0;
    std::int64_t holdMs = 0;
    std::int64_t startStep = 0;
    std::optional<double> radius;  // stage fractions; none: the distance from `from` to `to`

    bool operator==(const MovementInput&) const = default;
};

struct MovementAimStep {
    std::optional<std::string> name;
    AimInput aim;  // always coordinates without a height
    bool operator==(const MovementAimStep&) const = default;
};

namespace MovementGenerator {

// At least 2 points; circle and figure-eight points are kept on the stage, sweeps and bounces
// are not.
std::vector<MovementPoint> points(const MovementInput& input);
std::vector<MovementAimStep> aimSteps(const MovementInput& input);

}  // namespace MovementGenerator

}  // namespace velumbra

template <>
struct std::hash<velumbra::MovementType> {
    std::size_t operator()(velumbra::MovementType type) const noexcept { return std::size_t(type); }
};
