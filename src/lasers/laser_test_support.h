/*
 * Builds laser profiles and patched fixtures in memory with a channel layout known in advance, so
 * a test can find a DMX value at the fixture's address plus an offset. laserProfile numbers its
 * channels through laserChannel, and effectLaserProfile fixes the order that the effects tests
 * index by. Fixtures from laserFixture name the same "laser" profile that laserProfile creates.
 */
#pragma once
// Profiles and fixtures for the laser tests.

#include "model/fixture_profile.h"
#include "model/fixture_settings_container.h"
#include "model/patched_fixture.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velumbra::testing {

inline ChannelDefinition laserChannel(std::int64_t index, ChannelType type, std::string name = "") {
    ChannelDefinition c;
    c.index = index;
    c.type = type;
    c.name = std::move(name);
    return c;
}

// One channel per type, at offsets 0, 1, 2, ... in the order given.
inline FixtureProfile laserProfile(const std::vector<ChannelType>& types) {
    std::vector<ChannelDefinition> channels;
    for (std::size_t i = 0; i < types.size(); ++i)
        channels.push_back(laserChannel(std::int64_t(i), types[i]));
    // The count comes from types, not channels: channels is moved in this same call, and the order
    // in which arguments are evaluated is unspecified.
    return FixtureProfile("laser", "Laser", "Test", std::int64_t(types.size()), std::move(channels),
                          FixtureCategory::laser);
}

// Pattern, red, green, blue, rotation, size at offsets 0...5.
inline FixtureProfile effectLaserProfile() {
    return laserProfile({ChannelType::laserPattern, ChannelType::laserRed, ChannelType::laserGreen,
                         ChannelType::laserBlue, ChannelType::laserRotation, ChannelType::laserSize});
}

inline std::unique_ptr<PatchedFixture> laserFixture(std::int64_t address, std::int64_t universe,
                                                    std::optional<float> maxPowerPercent = std::nullopt) {
    std::optional<FixtureSettingsContainer> settings;
    // Without a maximum the fixture carries no settings, rather than default ones.
    if (maxPowerPercent) {
        LaserSettings laser;
        laser.maxPowerPercent = *maxPowerPercent;
        settings = FixtureSettingsContainer(laser);
    }
    return std::make_unique<PatchedFixture>("l-" + std::to_string(address), "Laser " + std::to_string(address),
                                            "laser", address, universe, true, settings);
}

}  // namespace velumbra::testing
