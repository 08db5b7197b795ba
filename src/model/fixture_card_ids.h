#pragma once
// The identifiers of the control cards that have something to show for a category and a
// profile ("color", "output", "position", "gobo", "optics", "mode", "laser", "laserBar",
// "atmospheric", "effect", "heads"), in the order the card stack shows them. The inspector
// and the local bridge both name cards by them.

#include "model/fixture_category.h"
#include "model/fixture_profile.h"

#include <optional>
#include <string>
#include <vector>

namespace velumbra {

// A tilting laser bar: category laser, no pattern channel, at least one tilt channel.
bool isLaserBar(const FixtureProfile& profile);

// The colour card has colour channels (red, green, blue), a wheel, macros or CMY to drive.
bool colourCardDrives(const FixtureProfile& profile);
// The output card has a dimmer, a shutter, white or a colour (whose level it scales) to drive.
bool outputCardDrives(const FixtureProfile& profile);

// Empty without a profile.
std::vector<std::string> sharedCardIds(std::optional<FixtureCategory> category, const FixtureProfile* profile);

}  // namespace velumbra
