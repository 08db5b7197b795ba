#pragma once
// "GET /state/visual": the live look of the stage in words and numbers, from the visualisation
// engine's latest snapshot: which fixtures give visible output and how, which are dark and why,
// and the haze, smoke and flame in the air.

#include "platform/json_coding.h"
#include "stage/visualization/visualization_snapshot.h"

#include <map>
#include <string>

namespace velumbra::MCPVisualState {

// Rounds half away from zero to `decimals` places in the value's own precision.
float rounded(float value, int decimals);
double rounded(double value, int decimals);

bool isActive(const FixtureVisualizationState& state);
std::string inactiveReason(const FixtureVisualizationState& state);
Json activeFixtureObject(const std::string& fixtureId, const std::string& name, const FixtureVisualizationState& state);
Json laserVisualObject(const FixtureVisualizationState& state);
Json headVisualObject(const HeadVisualizationState& head);

// The reply's result without "ok": "summary", "activeFixtures", "inactiveFixtures" and, when
// the air is not clear, "atmosphere". `names` maps fixture ids to names (an unknown id is its
// own name).
Json summary(const VisualizationSnapshot& snapshot, const std::map<std::string, std::string>& names);

}  // namespace velumbra::MCPVisualState
