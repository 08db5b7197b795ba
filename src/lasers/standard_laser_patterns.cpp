/*
 * Supplies the laser patterns a user can choose from and answers questions about them. A fixed
 * table backs the lookups by id, DMX value and category. For a fixture profile, the ranges of its
 * first pattern channel are turned into definitions by keyword matching, and the table steps in
 * when that channel says nothing useful. Lookups other than all() return copies, so callers cannot
 * alter the table. The rest covers JSON, hashing, channel queries on a profile and the named laser
 * colours.
 */
#include "lasers/standard_laser_patterns.h"

#include "model/fixture_profile.h"
#include "model/hashing.h"
#include "model/text_utils.h"

#include <algorithm>

namespace velumbra {

// The switch has no default label, so a compiler that checks enum switches can report a category
// added without a name. The empty result is reached only by a value outside the enum.
std::string_view displayName(LaserPatternCategory category) {
    switch (category) {
    case LaserPatternCategory::geometric: return "Geometric";
    case LaserPatternCategory::beam: return "Beams";
    case LaserPatternCategory::tunnel: return "Tunnels";
    case LaserPatternCategory::wave: return "Waves";
    case LaserPatternCategory::animation: return "Animated";
    }
    return {};
}

// This is the icon of a whole group, independent of the iconName stored in each pattern: the
// geometric group shows "hexagon", while a geometric pattern may show "circle" or "star".
std::string_view iconName(LaserPatternCategory category) {
    switch (category) {
    case LaserPatternCategory::geometric: return "hexagon";
    case LaserPatternCategory::beam: return "line.diagonal";
    case LaserPatternCategory::tunnel: return "cylinder";
    case LaserPatternCategory::wave: return "waveform";
    case LaserPatternCategory::animation: return "play.circle";
    }
    return {};
}

// Works on the lower-cased meaning, using substring tests. "Line Tunnel" becomes id "linetunnel",
// category tunnel and icon "line.diagonal", because the two keyword lists are searched separately.
LaserPatternDefinition LaserPatternDefinition::fromValueRange(const ChannelValueRange& range) {
    using text::contains;
    const std::string lower = text::lowercased(range.meaning);

    LaserPatternDefinition def;
    def.id = lower;
    // Only the space character goes; hyphens stay. "Dot Matrix" gives "dotmatrix", which differs
    // from the table's "dotMatrix", so an id made here need not be found by pattern().
    std::erase(def.id, ' ');
    def.name = range.meaning;
    // The bounds are copied as they are. With a reversed range such as 200 to 10, contains() is
    // false for every value.
    def.dmxRangeStart = range.minValue;
    def.dmxRangeEnd = range.maxValue;

    // Category and icon are decided by separate keyword orders (tunnel before line for the
    // category, line before tunnel for the icon).
    auto category = LaserPatternCategory::geometric;
    static const std::pair<std::string_view, LaserPatternCategory> categoryWords[] = {
        {"tunnel", LaserPatternCategory::tunnel},       {"wave", LaserPatternCategory::wave},
        {"sine", LaserPatternCategory::wave},           {"fan", LaserPatternCategory::beam},
        {"line", LaserPatternCategory::beam},           {"beam", LaserPatternCategory::beam},
        {"spiral", LaserPatternCategory::animation},    {"random", LaserPatternCategory::animation},
        {"animation", LaserPatternCategory::animation},
    };
    // The order of the list decides, not the order of words in the text: "Spiral Fan" is a beam
    // because "fan" is listed before "spiral". Without a match the category stays geometric.
    for (const auto& [word, c] : categoryWords)
        if (contains(lower, word)) {
            category = c;
            break;
        }

    // This test comes first and overrides the keyword category, so a dark range is shown as off
    // whatever else its text mentions. It also catches "Offset Circle", since "off" is matched
    // inside words.
    if (contains(lower, "off") || contains(lower, "blackout")) {
        def.category = LaserPatternCategory::beam;
        def.iconName = "xmark.circle";
    } else if (contains(lower, "circle")) {
        // Circle likewise beats the keyword list: "Circle Tunnel" is geometric.
        def.category = LaserPatternCategory::geometric;
        def.iconName = "circle";
    } else {
        def.category = category;
        // Fallback for texts without an icon word. "Random" and "Sine Sweep" end here although
        // they do have a category keyword.
        def.iconName = "laser.burst";
        static const std::pair<std::string_view, std::string_view> iconWords[] = {
            {"line", "line.diagonal"}, {"triangle", "triangle"}, {"square", "square"}, {"star", "star"},
            {"fan", "wind"},           {"tunnel", "cylinder"},   {"wave", "waveform"}, {"spiral", "tornado"},
        };
        for (const auto& [word, icon] : iconWords)
            if (contains(lower, word)) {
                def.iconName = icon;
                break;
            }
    }
    return def;
}

void to_json(Json& j, const LaserPatternDefinition& pattern) {
    // Starting from a new object drops whatever the target held before. The keys have to match
    // those read in from_json.
    j = Json::object();
    j["id"] = pattern.id;
    j["name"] = pattern.name;
    j["dmxRangeStart"] = pattern.dmxRangeStart;
    j["dmxRangeEnd"] = pattern.dmxRangeEnd;
    j["category"] = pattern.category;
    j["iconName"] = pattern.iconName;
}

void from_json(const Json& j, LaserPatternDefinition& pattern) {
    // Decoding fills a local value and hands it over only at the end, so a missing or invalid
    // field that throws leaves the caller's pattern unchanged.
    LaserPatternDefinition p;
    p.id = requireField<std::string>(j, "id");
    p.name = requireField<std::string>(j, "name");
    p.dmxRangeStart = requireField<std::uint8_t>(j, "dmxRangeStart");
    p.dmxRangeEnd = requireField<std::uint8_t>(j, "dmxRangeEnd");
    p.category = requireField<LaserPatternCategory>(j, "category");
    p.iconName = requireField<std::string>(j, "iconName");
    pattern = std::move(p);
}

namespace StandardLaserPatterns {

// Rows are positional: id, name, first and last DMX value, category, icon. The ranges join without
// gaps, so moving one bound means moving its neighbour: off ends at 10 and circle starts at 11.
// The reference stays valid for the rest of the program.
const std::vector<LaserPatternDefinition>& all() {
    using C = LaserPatternCategory;
    // A function-local static: built once, safely, on first use from any thread.
    static const std::vector<LaserPatternDefinition> table = {
        {"off", "Off", 0, 10, C::beam, "xmark.circle"},
        {"circle", "Circle", 11, 30, C::geometric, "circle"},
        {"line", "Line", 31, 50, C::beam, "line.diagonal"},
        {"triangle", "Triangle", 51, 70, C::geometric, "triangle"},
        {"square", "Square", 71, 90, C::geometric, "square"},
        {"fan", "Fan", 91, 110, C::beam, "wind"},
        {"tunnel", "Tunnel", 111, 130, C::tunnel, "cylinder"},
        {"wave", "Wave", 131, 150, C::wave, "waveform"},
        {"spiral", "Spiral", 151, 170, C::animation, "tornado"},
        {"star", "Star", 171, 190, C::geometric, "star"},
        {"cross", "Cross", 191, 210, C::geometric, "plus"},
        {"dotMatrix", "Dot Matrix", 211, 230, C::animation, "square.grid.3x3"},
        {"random", "Random", 231, 255, C::animation, "shuffle"},
    };
    return table;
}

std::vector<std::string> allIds() {
    std::vector<std::string> ids;
    for (const auto& p : all())
        ids.push_back(p.id);
    return ids;
}

// A linear search is enough for a table this short. The result is a copy, detached from the table.
std::optional<LaserPatternDefinition> pattern(std::string_view id) {
    for (const auto& p : all())
        if (p.id == id)
            return p;
    return std::nullopt;
}

// Both bounds belong to a range: 130 still selects tunnel and 131 selects wave.
std::optional<LaserPatternDefinition> patternForDMXValue(std::uint8_t dmxValue) {
    for (const auto& p : all())
        if (p.contains(dmxValue))
            return p;
    return std::nullopt;
}

// Keeps table order, so the beam group lists off, line, fan.
std::vector<LaserPatternDefinition> patterns(LaserPatternCategory category) {
    std::vector<LaserPatternDefinition> out;
    for (const auto& p : all())
        if (p.category == category)
            out.push_back(p);
    return out;
}

std::vector<LaserPatternDefinition> patterns(const FixtureProfile& profile) {
    const auto& channels = profile.channels();
    // Only the first pattern channel counts. If it has no ranges the table is used, even when a
    // later pattern channel has some.
    const auto channel = std::find_if(channels.begin(), channels.end(),
                                      [](const ChannelDefinition& c) { return c.type == ChannelType::laserPattern; });
    if (channel == channels.end() || !channel->valueRanges || channel->valueRanges->empty())
        return all();
    // The limit below compares the difference of the bounds: a lone range 0 to 50 is a pattern of
    // its own, while 0 to 51 falls back to the table. A reversed range has a negative difference
    // and therefore stays.
    const auto& ranges = *channel->valueRanges;
    // One range over most of the channel says nothing about the patterns; a narrow or
    // reversed one is taken as given.
    if (ranges.size() == 1 && int(ranges[0].maxValue) - int(ranges[0].minValue) >= 51)
        return all();
    std::vector<LaserPatternDefinition> out;
    out.reserve(ranges.size());
    // One definition per range, in profile order; gaps and overlaps pass through unchanged.
    for (const auto& range : ranges)
        out.push_back(LaserPatternDefinition::fromValueRange(range));
    return out;
}

}  // namespace StandardLaserPatterns

bool hasLaserPatternChannel(const FixtureProfile& profile) {
    return profile.hasChannel(ChannelType::laserPattern);
}

bool hasLaserRotationChannel(const FixtureProfile& profile) {
    return profile.hasChannel(ChannelType::laserRotation);
}

bool hasLaserSizeChannel(const FixtureProfile& profile) {
    return profile.hasChannel(ChannelType::laserSize);
}

bool hasBlueChannel(const FixtureProfile& profile) {
    return profile.hasChannel(ChannelType::laserBlue) || profile.hasChannel(ChannelType::blue);
}

// One question for two colours: a profile with green but no red also answers true.
bool hasRedOrGreenChannel(const FixtureProfile& profile) {
    return profile.hasChannel(ChannelType::laserRed) || profile.hasChannel(ChannelType::red)
           || profile.hasChannel(ChannelType::laserGreen) || profile.hasChannel(ChannelType::green);
}

// The search covers the standard table alone, so an id that exists only in a profile's own list
// gives no result.
std::optional<LaserPatternDefinition> patternOf(const LaserState& state) {
    return StandardLaserPatterns::pattern(std::string_view(state.patternId));
}

// The arithmetic holds only for a first letter from a to z, which all preset names have: 'm' - 'a'
// + 'A' is 'M'. The empty check guards the access to the first character.
std::string displayName(LaserColorPreset preset) {
    std::string name(enumName(preset));
    if (!name.empty())
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

// The laser bar card compares channel bytes with these numbers exactly to mark the selected
// preset, so a change here also changes which stored colours count as a preset.
RGBColor rgb(LaserColorPreset preset) {
    switch (preset) {
    case LaserColorPreset::red: return {255, 0, 0};
    case LaserColorPreset::green: return {0, 255, 0};
    case LaserColorPreset::blue: return {0, 0, 255};
    case LaserColorPreset::cyan: return {0, 255, 255};
    case LaserColorPreset::magenta: return {255, 0, 255};
    case LaserColorPreset::yellow: return {255, 255, 0};
    case LaserColorPreset::white: return {255, 255, 255};
    case LaserColorPreset::orange: return {255, 127, 0};
    case LaserColorPreset::purple: return {128, 0, 255};
    case LaserColorPreset::pink: return {255, 105, 180};
    }
    return {};
}

}  // namespace velumbra

// Covers the same six fields as the defaulted operator==, so equal patterns hash equally. A field
// excluded from the comparison would have to be left out here too.
std::size_t std::hash<velumbra::LaserPatternDefinition>::operator()(
    const velumbra::LaserPatternDefinition& pattern) const noexcept {
    std::size_t seed = 0;
    velumbra::hashCombine(seed, pattern.id);
    velumbra::hashCombine(seed, pattern.name);
    velumbra::hashCombine(seed, pattern.dmxRangeStart);
    velumbra::hashCombine(seed, pattern.dmxRangeEnd);
    velumbra::hashCombine(seed, static_cast<int>(pattern.category));
    velumbra::hashCombine(seed, pattern.iconName);
    return seed;
}
