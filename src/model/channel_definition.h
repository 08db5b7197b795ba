#pragma once
// One DMX channel of a fixture profile, mode or head, with its labelled value ranges.

#include "model/channel_type.h"
#include "platform/json_coding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

class FixtureProfile;

struct ChannelValueRange {
    std::uint8_t minValue = 0;
    std::uint8_t maxValue = 0;
    std::string meaning;

    // "min-max" (blanks around each number allowed) with a meaning, or nothing.
    static std::optional<ChannelValueRange> fromRangeText(std::string_view text, std::string meaning);

    // The range holds the byte: between its bounds, whichever way round a document wrote them.
    bool holds(std::uint8_t value) const {
        return minValue <= maxValue ? minValue <= value && value <= maxValue : maxValue <= value && value <= minValue;
    }
    std::uint8_t lowValue() const { return minValue <= maxValue ? minValue : maxValue; }
    std::uint8_t highValue() const { return minValue <= maxValue ? maxValue : minValue; }
    // (min + max) / 2, rounded down.
    std::uint8_t midValue() const { return static_cast<std::uint8_t>((unsigned(minValue) + maxValue) / 2); }
    // The meaning up to the first " · ", or all of it.
    std::string shortMeaning() const;

    bool operator==(const ChannelValueRange&) const = default;
};

// The range that says what a byte does: the first in the table's order that holds it, so that
// overlapping tables read one way wherever they are read. None where no range holds it.
const ChannelValueRange* rangeHolding(const std::vector<ChannelValueRange>& ranges, std::uint8_t value);
const ChannelValueRange* rangeHolding(const std::optional<std::vector<ChannelValueRange>>& ranges, std::uint8_t value);

struct ChannelDefinition {
    std::int64_t index = 0;  // offset from the fixture's (or head's) start address
    ChannelType type = ChannelType::custom;
    std::string name;
    std::uint8_t defaultValue = 0;
    std::optional<std::vector<ChannelValueRange>> valueRanges;  // absent differs from empty
    std::optional<std::string> channelDescription;
    std::optional<std::string> semanticName;  // absent differs from empty

    // The channel's key in a channel-value map: the type name when the profile has at most
    // one channel of this type, else the semantic name, the name, or "type_index".
    std::string valueKey(const FixtureProfile& profile) const;

    // The range that says what this byte does (see rangeHolding).
    const ChannelValueRange* rangeAt(std::uint8_t value) const { return rangeHolding(valueRanges, value); }
    // The byte runs something of the fixture's own: its range reads as a programme, sound, auto
    // or show mode.
    bool runsProgrammeAt(std::uint8_t value) const;

    // The range of a laserColorEffect channel that names manual colour.
    std::optional<ChannelValueRange> manualColorRange() const;
    // The value that switches a laserColorEffect channel to manual colour (its manual range's first).
    std::optional<std::uint8_t> manualColorValue() const;
    // The value that puts a laserPattern channel onto a visible pattern (never below 11).
    std::optional<std::uint8_t> patternOnValue() const;
    // The resting value of a channel that selects automatic, sound or program modes.
    std::optional<std::uint8_t> autoModeDefaultValue() const;

    // The byte that keeps a strobe (shutter) channel open for a steady beam: the default where
    // its range reads open, else the first open range's start, else the default, else 8.
    std::uint8_t shutterOpenValue() const;
    // What a byte does on a strobe (shutter) channel, read from the channel's own ranges; without
    // ranges nothing up to 10 strobes.
    enum class ShutterState { open, strobing, closed };
    ShutterState shutterState(std::uint8_t value) const;

    // The name or semantic name is "cyan", "magenta" or "yellow" (any letter case).
    bool isCMYChannel() const;
    // 'c', 'm' or 'y' for a colour-mixing channel.
    std::optional<char> cmyComponent() const;

    bool operator==(const ChannelDefinition&) const = default;
};

// Whether a byte makes a strobe (shutter) channel flash under these ranges (above 10 without any).
bool strobesAt(std::uint8_t value, const std::optional<std::vector<ChannelValueRange>>& ranges);

// The range text names an automatic, program, sound or show mode.
bool isAutomaticModeText(std::string_view text);
// The range text names a maintenance or system function of the fixture.
bool isMaintenanceFunctionText(std::string_view text);

void to_json(Json& j, const ChannelValueRange& range);
void from_json(const Json& j, ChannelValueRange& range);
void to_json(Json& j, const ChannelDefinition& channel);
void from_json(const Json& j, ChannelDefinition& channel);

}  // namespace velumbra

template <>
struct std::hash<velumbra::ChannelValueRange> {
    std::size_t operator()(const velumbra::ChannelValueRange& range) const noexcept;
};
template <>
struct std::hash<velumbra::ChannelDefinition> {
    std::size_t operator()(const velumbra::ChannelDefinition& channel) const noexcept;
};
