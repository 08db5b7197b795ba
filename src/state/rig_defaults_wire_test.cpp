// A fixture patched as the operator patches it goes out at rest, read back by an sACN receiver
// on loopback; the built-in programs pick the show's own profiles.

#include "fixtures/library/fixture_manager.h"
#include "state/app_state_stage.h"
#include "state/testing/rig_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace rig_defaults_wire_test {

using testing::kPar;

constexpr const char* kSpot = "vireo-spot-230";      // pan, panFine, tilt, tiltFine, speed, dimmer, shutter, ...
constexpr const char* kBeamBar = "strahlwerk-beambar-4";  // mode, laser red, green, blue, pattern, 4 x (r, g, b, tilt)

class RigDefaults : public testing::RigFixture {};

TEST_F(RigDefaults, ANewlyPatchedFixtureGoesOutAtItsProfilesDefaults) {
    makeState();
    addSacnReceiver();
    const auto spot = state->stage().addFixtureFromProfile(kSpot, FixturePosition(), std::nullopt, 1);
    const auto bar = state->stage().addFixtureFromProfile(kBeamBar, FixturePosition(), std::nullopt, 1);
    ASSERT_NE(spot, nullptr);
    ASSERT_NE(bar, nullptr);
    const auto wire = onWire(64);
    const auto at = [&](const PatchedFixturePtr& fixture, int offset) { return wire[std::size_t(fixture->dmxAddress() - 1 + offset)]; };
    // The head points level, its shutter open, its dimmer down; focus at its middle.
    EXPECT_EQ(at(spot, 0), 128);
    EXPECT_EQ(at(spot, 2), 128);
    EXPECT_EQ(at(spot, 5), 0);
    EXPECT_EQ(at(spot, 6), 0);
    EXPECT_EQ(at(spot, 11), 128);
    // The bar's colour masters are up, so a white preset on its heads lights; heads level.
    EXPECT_EQ((std::vector<int>{at(bar, 1), at(bar, 2), at(bar, 3)}), (std::vector<int>{255, 255, 255}));
    for (int head = 0; head < 4; ++head)
        EXPECT_EQ(at(bar, 8 + 4 * head), 128) << head;
}

TEST_F(RigDefaults, BuiltInProgramsTakeTheShowsOwnFixtures) {
    patch("par-a", 1);
    patch("spot", 20, 1, kSpot);
    programs = std::make_shared<SceneConfigSyncManager>(database, QStringLiteral(":"));
    ASSERT_FALSE(programs->bundledScenes().empty());
    makeState();

    // The bundled programs ask for a generic par; on this rig they play its par and keep the
    // spot they ask for.
    const SceneConfig* warm = programs->config("warm-wash");
    const SceneConfig* reveal = programs->config("dramatic-reveal");
    ASSERT_NE(warm, nullptr);
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(warm->fixtures.at("wash").profileId, kPar);
    EXPECT_EQ(reveal->fixtures.at("wash").profileId, kPar);
    EXPECT_EQ(reveal->fixtures.at("key").profileId, kSpot);
    addSacnReceiver();
    ASSERT_TRUE(state->activateSceneConfig("warm-wash"));
    run(3.5);  // the first step's 3 s fade
    EXPECT_GT(onWire(4)[0], 0) << "the par is lit";
}

}  // namespace rig_defaults_wire_test
}  // namespace velumbra
