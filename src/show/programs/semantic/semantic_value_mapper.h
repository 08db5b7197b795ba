#pragma once
// Semantic words ("wide", "fast") or levels 0 to 1 for one fixture feature, turned into the
// byte of that feature's channel. The channel's own value-range meanings win over the fixed
// per-feature table. Pure functions.

#include "model/channel_definition.h"
#include "model/channel_type.h"
#include "model/command_vocabulary.h"
#include "model/fixture_profile.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace velumbra::SemanticValueMapper {

ChannelType channelType(FixtureFeature feature);
std::optional<FixtureFeature> featureForChannelType(ChannelType type);

// The first channel, in list order, of the feature's channel type.
const ChannelDefinition* channelForFeature(FixtureFeature feature, const FixtureProfile& profile);
bool supportsFeature(FixtureFeature feature, const FixtureProfile& profile);
// In declaration order.
std::vector<FixtureFeature> availableFeatures(const FixtureProfile& profile);

// The midpoint of the first range (in list order) whose lower-cased meaning holds one of the
// value's keywords; none when no range does.
std::optional<std::uint8_t> rangeValue(SemanticValue value, const std::vector<ChannelValueRange>& ranges);
// The fixed table's byte for a value and feature.
std::uint8_t defaultValue(SemanticValue value, FixtureFeature feature);

// A level wins (× 255, clamped, truncated; NaN gives 0); without a value the channel's default
// (128 when that is 0); then the channel's ranges; then the fixed table.
std::uint8_t dmxValue(std::optional<SemanticValue> value, FixtureFeature feature, const ChannelDefinition& channel,
                      std::optional<float> level = std::nullopt);

// Level × 255 clamped to 0...255 and truncated; not-a-number gives 0.
std::uint8_t levelByte(float level);

}  // namespace velumbra::SemanticValueMapper
