/*
 * Builds fixture profiles from plain channel rows, so a test states only the fields it cares
 * about. Position in the list alone decides the offset, and the profile's channel count is the
 * list's length, so reordering rows moves every byte a test expects.
 */
#pragma once
// Small profiles for the semantic tests: channels listed in order, offsets counted from 0.

#include "model/fixture_profile.h"

#include <string>
#include <vector>

namespace velumbra::testing {

struct TestChannel {
    ChannelType type;
    std::string name;
    std::optional<std::string> semanticName = std::nullopt;
    std::optional<std::vector<ChannelValueRange>> ranges = std::nullopt;
    std::optional<std::string> description = std::nullopt;
    std::uint8_t defaultValue = 0;
};

inline FixtureProfile testProfile(const std::vector<TestChannel>& channels,
                                  FixtureCategory category = FixtureCategory::movingHead, std::string id = "test") {
    std::vector<ChannelDefinition> definitions;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const auto& c = channels[i];
        // Filled by position, in a different order from TestChannel: the default, ranges and
        // description come before the semantic name here. The casts avoid an unsigned-to-signed
        // narrowing, which braces reject.
        definitions.push_back({std::int64_t(i), c.type, c.name, c.defaultValue, c.ranges, c.description, c.semanticName});
    }
    return FixtureProfile(std::move(id), "Test", "Maker", std::int64_t(channels.size()), std::move(definitions),
                          category);
}

// Pan, pan fine, tilt, tilt fine, keyed by their names.
inline FixtureProfile movingHead() {
    return testProfile({{ChannelType::pan, "pan"},
                        {ChannelType::panFine, "panFine"},
                        {ChannelType::tilt, "tilt"},
                        {ChannelType::tiltFine, "tiltFine"}});
}

}  // namespace velumbra::testing
