#pragma once
// A small rig for the stage view tests: fixtures of chosen categories with states and
// positions, built in a line or two per case.

#include "model/fixture_position.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "stage/layout/ui/stage_lighting_renderer.h"
#include "stage/visualization/visualization_snapshot.h"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace velumbra::stage_ui_testing {

struct TestRig {
    std::vector<PatchedFixturePtr> fixtures;
    std::map<std::string, FixtureProfile> profiles;
    std::unordered_map<std::string, FixturePosition> positions;
    VisualizationSnapshot snapshot;
    float haze = 0;
    float smoke = 0;

    // A fixture of `category` (its own profile "p-<id>") at (x, y) with the given state; the
    // state's fixture id and category are filled in.
    FixtureVisualizationState& add(const std::string& id, FixtureCategory category, double x = 0.5, double y = 0.5,
                                   double rotation = 0) {
        const std::string profileId = "p-" + id;
        profiles[profileId] = FixtureProfile(profileId, "Profile " + id, "Maker", 1, {}, category);
        fixtures.push_back(std::make_shared<PatchedFixture>(id, "Fixture " + id, profileId, 1));
        positions[id] = FixturePosition(x, y, rotation, 0, 3, true);
        FixtureVisualizationState& state = snapshot.fixtureStates[id];
        state.fixtureId = id;
        state.category = category;
        return state;
    }

    StageLightingInputs inputs(bool withSnapshot = true) const {
        StageLightingInputs in;
        in.snapshot = withSnapshot ? &snapshot : nullptr;
        in.positions = &positions;
        in.fixtures = &fixtures;
        in.profiles = &profiles;
        in.hazeLevel = haze;
        in.smokeLevel = smoke;
        return in;
    }
};

// A lit light: white at full intensity.
inline void light(FixtureVisualizationState& state, float intensity = 1.0f, double beamAngle = 20) {
    state.colorR = state.colorG = state.colorB = 255;
    state.intensity = intensity;
    state.beamAngle = beamAngle;
}

}  // namespace velumbra::stage_ui_testing
