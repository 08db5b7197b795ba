/*
 * Checks the aiming arithmetic on a 10 by 8 stage, with expected fractions worked out from the
 * angle, the range and the 0.5 offset. The cases cover the tilt reference, the presets, ranges of
 * 0 and the separate bar geometry. The preset helper supplies the stage, ranges and fallbacks, so
 * that each case states only what it varies.
 */
#include "lasers/movement/orientation_calculator.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using namespace OrientationCalculator;
using P = OrientationPreset;

StageConfiguration stage10x8() {
    StageConfiguration stage;
    stage.width = 10;
    stage.depth = 8;
    return stage;
}

// The fallbacks 0.3 and 0.7 differ from the middle, so a sweep result cannot be mistaken for the
// default pair.
PanTilt preset(P p, const FixturePosition& position, double panRange = 540, double tiltRange = 270,
               double reference = 0, std::optional<PanTilt> home = std::nullopt) {
    return panTiltForPreset(p, position, stage10x8(), home, 0.3f, 0.7f, panRange, tiltRange, reference);
}

TEST(OrientationCalculatorTest, TiltReference) {
    FixtureProfile head;
    head.category = FixtureCategory::movingHead;
    EXPECT_EQ(tiltReference(head, false), 90);
    head.heads = std::vector<HeadConfiguration>(1);
    EXPECT_EQ(tiltReference(head, false), 90);
    head.heads = std::vector<HeadConfiguration>(2);
    EXPECT_EQ(tiltReference(head, false), 0);
    // With the head list absent again, only the overhead flag can bring the result to 0.
    head.heads.reset();
    EXPECT_EQ(tiltReference(head, true), 0);
    FixtureProfile par;
    EXPECT_EQ(tiltReference(par, false), 0);
}

TEST(OrientationCalculatorTest, PresetsOnAnOverheadFixture) {
    const FixturePosition middle(0.5, 0.5, 0, 0, 3, true);
    EXPECT_EQ(preset(P::center, middle), (PanTilt{0.5f, 0.5f}));
    EXPECT_EQ(preset(P::down, middle), (PanTilt{0.5f, 0.5f}));
    // Off centre and rotated, "down" still gives mid tilt because its target takes the fixture's
    // own x and y.
    EXPECT_EQ(preset(P::down, FixturePosition(0.2, 0.9, 30, 0, 6, true)).tilt, 0.5f);
    // At floor height "down" is level: a tilt angle of 90.
    EXPECT_FLOAT_EQ(preset(P::down, FixturePosition(0.5, 0.5, 0, 0, 0, true)).tilt, float(90.0 / 270 + 0.5));
    // Straight up from overhead: 180° of 270 is beyond the range.
    EXPECT_EQ(preset(P::up, middle).tilt, 1.0f);
    EXPECT_EQ(preset(P::horizontal, middle), preset(P::horizontalForward, middle));

    // A floor point straight to stage right: pan +90°.
    const auto right = panTiltForTarget(middle, stage10x8(), 0.9, 0.5, 0, 540, 270, 0);
    EXPECT_FLOAT_EQ(right.pan, float(90.0 / 540 + 0.5));

    EXPECT_EQ(preset(P::home, middle), (PanTilt{0.5f, 0.5f}));
    EXPECT_EQ(preset(P::home, middle, 540, 270, 0, PanTilt{0.2f, 0.9f}), (PanTilt{0.2f, 0.9f}));
    EXPECT_EQ(preset(P::sweep, middle), (PanTilt{0.3f, 0.7f}));
}

TEST(OrientationCalculatorTest, FloorStandingHeadAndZeroRanges) {
    const FixturePosition floor(0.5, 0.5, 0, 0, 0.5, false);
    EXPECT_EQ(preset(P::up, floor, 540, 270, 90).tilt, 0.5f);
    // A range of 0 pushes the fraction to its limit by the angle's sign.
    EXPECT_EQ(preset(P::center, FixturePosition(0.5, 0.5, 0, 0, 3, true), 0, 0).pan, 1.0f);
    // The target lies at a negative pan angle, which a range of 0 turns into minus infinity and
    // the limit into 0.
    EXPECT_EQ(preset(P::left, FixturePosition(0.5, 0.5, 0, 0, 3, true), 0, 270).pan, 0.0f);
}

TEST(OrientationCalculatorTest, BarKinematics) {
    const FixturePosition bar(0.5, 0.0, 0, 0, 5, true);
    // Upstage 4 m: the body rocks by atan2(-4, 5); straight ahead along the bar nothing swings.
    const auto aim = barPanTiltForTarget(bar, stage10x8(), 0.5, 0.5, 0, 540, 270);
    EXPECT_NEAR(aim.pan, -38.6598 / 540 + 0.5, 1e-5);
    EXPECT_EQ(aim.tilt, 0.5f);
    FixturePosition tilted = bar;
    tilted.tilt = 38.6598082540901;
    EXPECT_NEAR(barPanTiltForTarget(tilted, stage10x8(), 0.5, 0.5, 0, 540, 270).pan, 0.5, 1e-6);
    // 0.4 of the width is 4 along the bar at height 5, so the swing is atan2(4, 5), or 38.66°.
    const auto sideways = barPanTiltForTarget(bar, stage10x8(), 0.9, 0.0, 0, 540, 270);
    EXPECT_NEAR(sideways.tilt, 38.6598 / 270 + 0.5, 1e-5);
    // The target is the fixture's own position, so both near-zero guards apply and neither axis
    // moves.
    EXPECT_EQ(barPanTiltForTarget(bar, stage10x8(), 0.5, 0.0, 5, 540, 270), (PanTilt{0.5f, 0.5f}));
}

}  // namespace
}  // namespace velumbra
