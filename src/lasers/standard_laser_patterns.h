#pragma once
// The vocabulary of a laser's pattern channel: the five display groups, one pattern with its
// DMX range, the fixed table of the 13 standard patterns (used whenever a profile does not
// describe its own ranges) and the pattern list of a profile.

#include "dmx/engine/laser_state.h"
#include "model/channel_definition.h"
#include "model/colors.h"
#include "platform/json_coding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

class FixtureProfile;

enum class LaserPatternCategory : std::uint8_t { geometric, beam, tunnel, wave, animation };

VELUMBRA_JSON_ENUM(LaserPatternCategory, {{LaserPatternCategory::geometric, "geometric"},
                                          {LaserPatternCategory::beam, "beam"},
                                          {LaserPatternCategory::tunnel, "tunnel"},
                                          {LaserPatternCategory::wave, "wave"},
                                          {LaserPatternCategory::animation, "animation"}})

std::string_view displayName(LaserPatternCategory category);
std::string_view iconName(LaserPatternCategory category);

struct LaserPatternDefinition {
    std::string id;
    std::string name;
    std::uint8_t dmxRangeStart = 0;
    std::uint8_t dmxRangeEnd = 0;
    LaserPatternCategory category = LaserPatternCategory::geometric;
    std::string iconName;

    // A pattern read from one value range of a profile's pattern channel: the id is the
    // lower-cased meaning without spaces; category and icon come from keywords in it.
    static LaserPatternDefinition fromValueRange(const ChannelValueRange& range);

    bool contains(std::uint8_t value) const { return dmxRangeStart <= value && value <= dmxRangeEnd; }
    // The value written to select the pattern: the middle of the range, rounded down.
    std::uint8_t centerValue() const { return static_cast<std::uint8_t>((unsigned(dmxRangeStart) + dmxRangeEnd) / 2); }

    bool operator==(const LaserPatternDefinition&) const = default;
};

void to_json(Json& j, const LaserPatternDefinition& pattern);
void from_json(const Json& j, LaserPatternDefinition& pattern);

// The 13 standard patterns; contiguous ranges covering 0...255. Built once, never changed.
namespace StandardLaserPatterns {

const std::vector<LaserPatternDefinition>& all();
std::vector<std::string> allIds();
// Exact, case-sensitive id match.
std::optional<LaserPatternDefinition> pattern(std::string_view id);
// The first pattern whose range holds the value (never none for the standard table).
std::optional<LaserPatternDefinition> patternForDMXValue(std::uint8_t dmxValue);
std::vector<LaserPatternDefinition> patterns(LaserPatternCategory category);
// The profile's own pattern ranges when its first pattern channel describes them, else the
// standard table (a single wide range counts as undescribed).
std::vector<LaserPatternDefinition> patterns(const FixtureProfile& profile);

}  // namespace StandardLaserPatterns

// Which laser controls a profile offers (from its channel-type index).
bool hasLaserPatternChannel(const FixtureProfile& profile);
bool hasLaserRotationChannel(const FixtureProfile& profile);
bool hasLaserSizeChannel(const FixtureProfile& profile);
// laserBlue or blue.
bool hasBlueChannel(const FixtureProfile& profile);
// laserRed, red, laserGreen or green.
bool hasRedOrGreenChannel(const FixtureProfile& profile);

// The standard pattern a laser state names; none for an id the table does not hold.
std::optional<LaserPatternDefinition> patternOf(const LaserState& state);

// ---------------------------------------------------------------------------------------
// Named laser colours

enum class LaserColorPreset : std::uint8_t { red, green, blue, cyan, magenta, yellow, white, orange, purple, pink };

VELUMBRA_JSON_ENUM(LaserColorPreset, {{LaserColorPreset::red, "red"},
                                      {LaserColorPreset::green, "green"},
                                      {LaserColorPreset::blue, "blue"},
                                      {LaserColorPreset::cyan, "cyan"},
                                      {LaserColorPreset::magenta, "magenta"},
                                      {LaserColorPreset::yellow, "yellow"},
                                      {LaserColorPreset::white, "white"},
                                      {LaserColorPreset::orange, "orange"},
                                      {LaserColorPreset::purple, "purple"},
                                      {LaserColorPreset::pink, "pink"}})

// The raw value, which is also the preset's identity.
inline std::string_view id(LaserColorPreset preset) {
    return enumName(preset);
}
// "Red", "Green", ...
std::string displayName(LaserColorPreset preset);
RGBColor rgb(LaserColorPreset preset);
inline std::string_view iconName(LaserColorPreset) {
    return "circle.fill";
}

}  // namespace velumbra

template <>
struct std::hash<velumbra::LaserPatternDefinition> {
    std::size_t operator()(const velumbra::LaserPatternDefinition& pattern) const noexcept;
};
