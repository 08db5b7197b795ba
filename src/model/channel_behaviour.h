#pragma once
// How each channel of a fixture takes a change of look, by its function in the profile.

#include "model/fixture_profile.h"

#include <vector>

namespace velumbra {

// `keepsPlace`: the channel aims or shapes the beam (pan, tilt and their fine channels and
// speed, focus, zoom, prism, gobo and its rotation, the colour wheel, a laser's position)
// rather than making light, so a fixture taken dark keeps it where it is and does not swing in
// the dark or on its way back. `stepped`: its values pick one of a set (wheel colours, gobos,
// prisms, patterns, macros, modes), so a crossfade switches it instead of passing through the
// picks between.
struct ChannelBehaviour {
    bool keepsPlace = false;
    bool stepped = false;
    bool operator==(const ChannelBehaviour&) const = default;
};

// One entry per channel index 0 to channelCount - 1 (at most 512) of the profile as given (a
// mode already applied); channels the profile does not define make light and fade.
std::vector<ChannelBehaviour> channelBehaviours(const FixtureProfile& profile);

}  // namespace velumbra
