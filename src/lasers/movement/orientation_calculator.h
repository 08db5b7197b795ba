#pragma once
// Pan and tilt, as fractions 0...1 of a fixture's ranges (0.5 the middle), that aim a fixture
// standing at a stage position at a point or a named preset. Pure functions.

#include "model/command_vocabulary.h"
#include "model/fixture_position.h"
#include "model/fixture_profile.h"
#include "model/stage_configuration.h"

#include <optional>

namespace velumbra::OrientationCalculator {

struct PanTilt {
    float pan = 0.5f;
    float tilt = 0.5f;
    bool operator==(const PanTilt&) const = default;
};

// 90 for a single-head moving head standing on the floor (its beam points up at mid tilt),
// 0 for everything else (the beam points down at mid tilt).
double tiltReference(const FixtureProfile& profile, bool overhead);

PanTilt panTiltForTarget(const FixturePosition& position, const StageConfiguration& stage, double targetX,
                         double targetY, double targetHeight, double panRange, double tiltRange, double tiltReference);

// For fixtures whose pan rocks the whole body about the bar's axis and whose tilt swings the
// beams along it.
PanTilt barPanTiltForTarget(const FixturePosition& position, const StageConfiguration& stage, double targetX,
                            double targetY, double targetHeight, double panRange, double tiltRange);

// home: the given home pair (0.5, 0.5 without one); sweep: the fallbacks; every other preset
// aims at its target point.
PanTilt panTiltForPreset(OrientationPreset preset, const FixturePosition& position, const StageConfiguration& stage,
                         std::optional<PanTilt> home, float fallbackPan, float fallbackTilt, double panRange,
                         double tiltRange, double tiltReference);

}  // namespace velumbra::OrientationCalculator
