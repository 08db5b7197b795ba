#pragma once
// One head of a multi-head fixture: its channel block (at start address + channelOffset)
// and its place on the body, with a cached channel-type index.

#include "model/channel_definition.h"
#include "model/channel_type.h"
#include "platform/json_coding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

// For each type present in `channels`, the `index` field of the first channel of that type.
// Shared by heads and profiles.
ChannelTypeIndex makeChannelTypeIndex(const std::vector<ChannelDefinition>& channels);

struct RelativePosition {
    double x = 0;
    double y = 0;

    // Numeric comparison: -0 equals 0, NaN equals nothing.
    bool operator==(const RelativePosition& other) const { return x == other.x && y == other.y; }
};

class HeadConfiguration {
public:
    HeadConfiguration() = default;
    HeadConfiguration(std::int64_t headIndex, std::optional<std::string> name, std::int64_t channelOffset,
                      std::vector<ChannelDefinition> channels, std::optional<RelativePosition> relativePosition);

    std::int64_t headIndex = 0;
    std::optional<std::string> name;
    std::int64_t channelOffset = 0;
    std::optional<RelativePosition> relativePosition;

    // The channels are fixed at construction so the index always matches them.
    const std::vector<ChannelDefinition>& channels() const { return channels_; }
    const ChannelTypeIndex& channelTypeIndex() const { return channelTypeIndex_; }

    std::int64_t id() const { return headIndex; }
    // The `index` of the head's first channel of this type (add the start address and
    // channelOffset to address it).
    std::optional<std::int64_t> channelIndex(ChannelType type) const { return channelTypeIndex_.find(type); }
    bool hasRGB() const;
    // laserRed or laserGreen; laserBlue alone does not count.
    bool hasLaserColor() const;

    bool operator==(const HeadConfiguration& other) const;

private:
    std::vector<ChannelDefinition> channels_;
    ChannelTypeIndex channelTypeIndex_;
};

void to_json(Json& j, const RelativePosition& position);
void from_json(const Json& j, RelativePosition& position);
void to_json(Json& j, const HeadConfiguration& head);
void from_json(const Json& j, HeadConfiguration& head);

}  // namespace velumbra

template <>
struct std::hash<velumbra::RelativePosition> {
    std::size_t operator()(const velumbra::RelativePosition& position) const noexcept;
};
template <>
struct std::hash<velumbra::HeadConfiguration> {
    std::size_t operator()(const velumbra::HeadConfiguration& head) const noexcept;
};
