/*
 * Turns a semantic word or a numeric level into one channel byte. dmxValue is the entry for a
 * whole decision: it tries the level, then the missing-word case, then the channel's ranges
 * through rangeValue, and last the fixed table through defaultValue. The lookups between features,
 * channel types and profile channels all rest on channelType and the kFeatures list. Nothing is
 * kept between calls except the constant tables.
 */
#include "show/programs/semantic/semantic_value_mapper.h"

#include "model/text_utils.h"

#include <array>
#include <cmath>
#include <string_view>

namespace velumbra::SemanticValueMapper {

namespace {

// Rows in SemanticValue declaration order.
const std::vector<std::vector<std::string_view>>& keywordTable() {
    // Built once, on the first call. The views point at string literals, so they stay valid for
    // the whole run. Keywords must be lower case, because rangeValue lower-cases only the range's
    // meaning.
    static const std::vector<std::vector<std::string_view>> table = {
        {"minimum", "min", "off", "closed", "0%"},
        {"low", "slow", "narrow", "tight", "25%"},
        {"medium", "mid", "center", "50%", "standard"},
        {"high", "fast", "wide", "75%"},
        {"maximum", "max", "full", "100%", "open"},
        {"wide", "open", "flood", "maximum", "broad"},
        {"narrow", "spot", "tight", "minimum", "focused"},
        {"sharp", "focused", "crisp", "hard"},
        {"soft", "diffused", "blur", "fuzzy"},
        {"slow", "minimum", "smooth"},
        {"fast", "maximum", "quick", "rapid"},
        {"on", "open", "enabled", "active"},
        {"off", "closed", "disabled", "inactive", "0"},
    };
    return table;
}

// Columns: zoom, gobo, focus, prism, speed and goboRotation, strobeRate.
constexpr std::array<std::array<std::uint8_t, 6>, 13> kDefaults = {{
    {0, 0, 0, 0, 10, 0},          // minimum
    {64, 30, 64, 140, 64, 30},    // low
    {128, 60, 128, 170, 128, 100},  // medium
    {192, 90, 192, 200, 192, 180},  // high
    {255, 120, 255, 200, 255, 240},  // maximum
    {255, 0, 128, 0, 128, 0},     // wide
    {0, 0, 128, 0, 128, 0},       // narrow
    {128, 0, 128, 0, 128, 0},     // sharp
    {128, 0, 0, 0, 128, 0},       // soft
    {128, 0, 128, 0, 10, 30},     // slow
    {128, 0, 128, 0, 255, 180},   // fast
    {128, 120, 128, 200, 128, 100},  // on
    {128, 0, 128, 0, 10, 0},      // off
}};

// Speed and gobo rotation share a column, so changing a number there changes both features. A new
// column also needs the inner array size in kDefaults raised.
std::size_t column(FixtureFeature feature) {
    switch (feature) {
    case FixtureFeature::zoom: return 0;
    case FixtureFeature::gobo: return 1;
    case FixtureFeature::focus: return 2;
    case FixtureFeature::prism: return 3;
    case FixtureFeature::speed:
    case FixtureFeature::goboRotation: return 4;
    case FixtureFeature::strobeRate: return 5;
    }
    return 0;
}

// Both the reverse lookup and availableFeatures walk this list, so a feature left out of it is
// never found by either, even when channelType maps it.
constexpr std::array<FixtureFeature, 7> kFeatures = {FixtureFeature::zoom,  FixtureFeature::gobo,
                                                     FixtureFeature::focus, FixtureFeature::prism,
                                                     FixtureFeature::speed, FixtureFeature::strobeRate,
                                                     FixtureFeature::goboRotation};

}  // namespace

ChannelType channelType(FixtureFeature feature) {
    switch (feature) {
    case FixtureFeature::zoom: return ChannelType::zoom;
    case FixtureFeature::gobo: return ChannelType::gobo;
    case FixtureFeature::focus: return ChannelType::focus;
    case FixtureFeature::prism: return ChannelType::prism;
    case FixtureFeature::speed: return ChannelType::speed;
    case FixtureFeature::strobeRate: return ChannelType::strobe;
    case FixtureFeature::goboRotation: return ChannelType::goboRotation;
    }
    return ChannelType::zoom;
}

// Searches channelType backwards, so the two directions cannot disagree. A type that belongs to no
// listed feature, such as a dimmer, gives none.
std::optional<FixtureFeature> featureForChannelType(ChannelType type) {
    for (auto feature : kFeatures)
        if (channelType(feature) == type)
            return feature;
    return std::nullopt;
}

// The result points at the profile's own channel rather than a copy, so it must not be used after
// the profile is gone. Null means the profile has no channel of that type.
const ChannelDefinition* channelForFeature(FixtureFeature feature, const FixtureProfile& profile) {
    const auto type = channelType(feature);
    for (const auto& channel : profile.channels())
        if (channel.type == type)
            return &channel;
    return nullptr;
}

bool supportsFeature(FixtureFeature feature, const FixtureProfile& profile) {
    return channelForFeature(feature, profile) != nullptr;
}

// Loops over features, not channels, so two zoom channels still give zoom once.
std::vector<FixtureFeature> availableFeatures(const FixtureProfile& profile) {
    std::vector<FixtureFeature> features;
    for (auto feature : kFeatures)
        if (supportsFeature(feature, profile))
            features.push_back(feature);
    return features;
}

// The value is used directly as a row index, with no bounds check: a new SemanticValue needs its
// row in both tables, at the same position.
std::optional<std::uint8_t> rangeValue(SemanticValue value, const std::vector<ChannelValueRange>& ranges) {
    const auto& words = keywordTable()[std::size_t(value)];
    for (const auto& range : ranges) {
        const auto meaning = text::lowercased(range.meaning);
        // Matching is by substring, not by whole word, so short keywords reach far: "min" also
        // hits "dimming". The order of keywords within a row does not affect the result, since any
        // hit returns the same range's midpoint.
        for (auto word : words)
            if (text::contains(meaning, word))
                return range.midValue();
    }
    return std::nullopt;
}

// Row by value, column by feature: low on prism is row 1, column 3, which gives 140.
std::uint8_t defaultValue(SemanticValue value, FixtureFeature feature) {
    return kDefaults[std::size_t(value)][column(feature)];
}

std::uint8_t levelByte(float level) {
    // NaN fails both comparisons below and would reach the cast, so it is caught first.
    if (std::isnan(level))
        return 0;
    const float scaled = level * 255.0f;
    // Both ends are clamped before the cast, because converting a float outside the byte's range
    // is undefined. A level of 0.5 scales to 127.5 and becomes 127.
    if (scaled <= 0.0f)
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(scaled);
}

std::uint8_t dmxValue(std::optional<SemanticValue> value, FixtureFeature feature, const ChannelDefinition& channel,
                      std::optional<float> level) {
    // Tests whether a level is present, not whether it is nonzero: a level of 0 still wins and
    // gives 0.
    if (level)
        return levelByte(*level);
    if (!value)
        return channel.defaultValue != 0 ? channel.defaultValue : std::uint8_t(128);
    // Ranges that match no keyword are treated like missing ranges and fall through to the table.
    if (channel.valueRanges)
        if (auto hit = rangeValue(*value, *channel.valueRanges))
            return *hit;
    return defaultValue(*value, feature);
}

}  // namespace velumbra::SemanticValueMapper
