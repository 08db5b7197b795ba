#pragma once
// What one patched fixture shows, derived from its channels: the fixture's own fields, its
// laser fields and, for fixtures with several heads, one state per head. Pure functions: the
// same inputs always give the same state.

#include "model/colors.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "stage/visualization/channel_reading.h"
#include "stage/visualization/visualization_snapshot.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace velumbra {

// The whole state of one fixture; `profile` is already resolved for the fixture's mode.
FixtureVisualizationState fixtureState(const PatchedFixtureAttributes& fixture, const FixtureProfile& profile,
                                       const DMXChannelProvider& channels);
// The colour of the cyan, magenta and yellow channels; none with fewer than three.
std::optional<RGBColor> cmyColor(const FixtureProfile& profile, const DMXChannelProvider& channels,
                                 std::int64_t address);
struct PanTiltAngles {
    double pan = 0;
    double tilt = 0;
};
PanTiltAngles panTiltAngles(const PatchedFixtureAttributes& fixture, const FixtureProfile& profile,
                            const DMXChannelProvider& channels);

// Laser fields.
namespace LaserDerivation {

std::int64_t laserPatternIndex(std::uint8_t value);

struct Rotation {
    bool isSpin = false;
    float angle = 0;
    float speed = 0;
};
Rotation laserRotation(std::uint8_t value, const ChannelDefinition* channel, std::optional<std::uint8_t> fine);

struct Size {
    float x = 0;
    float y = 0;
};
Size laserSize(std::uint8_t value, const ChannelDefinition* channel);

// None: keep the current colour.
std::optional<RGBColor> laserColorEffectColor(std::uint8_t value, const ChannelDefinition* channel,
                                              RGBColor current);

// Fills every laser field of `state`: its colour and whether it draws from `output`, the
// figure from the channels.
void applyLaserFields(FixtureVisualizationState& state, const FixtureProfile& profile,
                      const DMXChannelProvider& channels, std::int64_t address, const FixtureOutput& output);

}  // namespace LaserDerivation

// One state per head in the profile's order; none with fewer than two heads.
std::optional<std::vector<HeadVisualizationState>> headStates(const PatchedFixtureAttributes& fixture,
                                                              const FixtureProfile& profile,
                                                              const DMXChannelProvider& channels);
// The same with the fixture's reading already taken: each head's colour, level and laser come
// from it.
std::optional<std::vector<HeadVisualizationState>> headStates(const PatchedFixtureAttributes& fixture,
                                                              const FixtureProfile& profile,
                                                              const DMXChannelProvider& channels,
                                                              const FixtureOutput& output);

}  // namespace velumbra
