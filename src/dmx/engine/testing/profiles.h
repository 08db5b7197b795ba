/*
 * Builds fixture profiles in code: channel() fills in one channel definition, profile() wraps a
 * list of them, and the ready-made fixtures call both with indexes that run from 0 without gaps.
 */
#pragma once
// Small fixture profiles for the engine's tests and benchmarks.

#include "model/fixture_profile.h"

#include <string>
#include <utility>
#include <vector>

namespace velumbra::testing {

inline ChannelDefinition channel(std::int64_t index, ChannelType type, std::string name = {},
                                 std::uint8_t defaultValue = 0,
                                 std::optional<std::vector<ChannelValueRange>> ranges = std::nullopt) {
    ChannelDefinition d;
    d.index = index;
    d.type = type;
    // Without a name the channel takes that of its type, so channel(0, ChannelType::red) is called
    // whatever enumName() returns for red.
    d.name = name.empty() ? std::string(enumName(type)) : std::move(name);
    d.defaultValue = defaultValue;
    d.valueRanges = std::move(ranges);
    return d;
}

inline FixtureProfile profile(std::string id, std::vector<ChannelDefinition> channels,
                              FixtureCategory category = FixtureCategory::parLight) {
    // Counted before the list is moved: arguments are evaluated in no fixed order, so size()
    // beside std::move(channels) might see an emptied list. It counts entries and does not look at
    // their indexes.
    const auto count = static_cast<std::int64_t>(channels.size());
    return FixtureProfile(id, id, "Test", count, std::move(channels), category);
}

// Red, green, blue, dimmer at indexes 0...3.
inline FixtureProfile rgbdPar() {
    return profile("rgbd", {channel(0, ChannelType::red), channel(1, ChannelType::green), channel(2, ChannelType::blue),
                            channel(3, ChannelType::dimmer)});
}

// Pan, pan fine, tilt, tilt fine, speed, dimmer.
inline FixtureProfile movingHead() {
    return profile("head",
                   {channel(0, ChannelType::pan), channel(1, ChannelType::panFine), channel(2, ChannelType::tilt),
                    channel(3, ChannelType::tiltFine), channel(4, ChannelType::speed), channel(5, ChannelType::dimmer)},
                   FixtureCategory::movingHead);
}

}  // namespace velumbra::testing
