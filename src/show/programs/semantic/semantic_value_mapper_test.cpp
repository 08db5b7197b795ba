/*
 * Pins the mapper's exact bytes: keyword matching in ranges, the precedence inside dmxValue, cells
 * of the fixed table, and the lookups between features and channels. The cases use hand-made
 * channels and profiles, so each expected number can be worked out from its inputs. A change to a
 * keyword, its matching or a table cell is likely to show up here first.
 */
#include "show/programs/semantic/semantic_value_mapper.h"
#include "show/programs/semantic/semantic_test_profiles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace {

using namespace SemanticValueMapper;
using testing::testProfile;
using S = SemanticValue;
using F = FixtureFeature;

// Always a zoom channel at offset 0; the default of 0 is what makes dmxValue answer 128 when no
// word is given.
ChannelDefinition channelWith(std::optional<std::vector<ChannelValueRange>> ranges, std::uint8_t defaultValue = 0) {
    return {0, ChannelType::zoom, "Zoom", defaultValue, std::move(ranges), std::nullopt, std::nullopt};
}

TEST(SemanticValueMapperTest, RangeKeywordsPickTheFirstMatchingRangeAndItsRoundedDownMidpoint) {
    // Halfway between 0 and 255 is 127.5, rounded down to 127.
    EXPECT_EQ(rangeValue(S::wide, {{0, 255, "Zoom wide to narrow"}}), 127);
    // The range order is the outer loop: an earlier range with a later keyword wins.
    EXPECT_EQ(rangeValue(S::wide, {{0, 9, "Open"}, {10, 255, "Wide beam"}}), 4);
    // Substrings count: "on" sits in "No function" and "0" in "10%".
    EXPECT_EQ(rangeValue(S::on, {{0, 7, "No function"}, {8, 255, "On"}}), 3);
    // The keyword "0" matches "10%" in the first range, so the answer is (20 + 40) / 2 = 30, and
    // the range actually called "Off", with midpoint 5, is not reached.
    EXPECT_EQ(rangeValue(S::off, {{20, 40, "Dim to 10%"}, {0, 10, "Off"}}), 30);
    EXPECT_EQ(rangeValue(S::soft, {{0, 255, "Zoom"}}), std::nullopt);
    EXPECT_EQ(rangeValue(S::soft, {}), std::nullopt);
}

TEST(SemanticValueMapperTest, DmxValuePrecedence) {
    const auto plain = channelWith(std::nullopt);
    // A level wins over everything, truncated and clamped.
    EXPECT_EQ(dmxValue(S::wide, F::zoom, plain, 0.5f), 127);
    // Out-of-range levels: 1.5 scales to 382.5 and is held at 255, and -0.2 scales to -51 and is
    // held at 0.
    EXPECT_EQ(dmxValue(S::wide, F::zoom, plain, 1.5f), 255);
    EXPECT_EQ(dmxValue(S::wide, F::zoom, plain, -0.2f), 0);
    EXPECT_EQ(dmxValue(S::wide, F::zoom, plain, std::nanf("")), 0);
    // Without a value: the channel's default, 128 for a default of 0.
    EXPECT_EQ(dmxValue(std::nullopt, F::zoom, channelWith(std::nullopt, 40)), 40);
    EXPECT_EQ(dmxValue(std::nullopt, F::zoom, plain), 128);
    // Ranges decide on a hit; no hit (or no ranges) falls to the table.
    EXPECT_EQ(dmxValue(S::wide, F::zoom, channelWith(std::vector<ChannelValueRange>{{100, 200, "Flood"}})), 150);
    // "Zoom" contains none of the keywords for wide, so the table's 255 is used instead of the
    // range's midpoint of 127.
    EXPECT_EQ(dmxValue(S::wide, F::zoom, channelWith(std::vector<ChannelValueRange>{{0, 255, "Zoom"}})), 255);
    EXPECT_EQ(dmxValue(S::wide, F::zoom, plain), 255);
}

TEST(SemanticValueMapperTest, DefaultTableColumns) {
    // The last six rows all hold 128 for zoom: these words say nothing about beam width, so zoom
    // rests mid-scale.
    for (auto value : {S::sharp, S::soft, S::slow, S::fast, S::on, S::off})
        EXPECT_EQ(defaultValue(value, F::zoom), 128) << rawValue(value);
    EXPECT_EQ(defaultValue(S::soft, F::focus), 0);
    EXPECT_EQ(defaultValue(S::low, F::prism), 140);
    EXPECT_EQ(defaultValue(S::maximum, F::gobo), 120);
    EXPECT_EQ(defaultValue(S::minimum, F::speed), 10);
    // Gobo rotation reads the speed column.
    EXPECT_EQ(defaultValue(S::fast, F::goboRotation), 255);
    EXPECT_EQ(defaultValue(S::high, F::strobeRate), 180);
    EXPECT_EQ(defaultValue(S::medium, F::strobeRate), 100);
}

TEST(SemanticValueMapperTest, FeaturesAndChannels) {
    const auto profile = testProfile({{ChannelType::dimmer, "Dimmer"},
                                      {ChannelType::zoom, "Zoom A"},
                                      {ChannelType::zoom, "Zoom B"},
                                      {ChannelType::strobe, "Strobe"},
                                      {ChannelType::goboRotation, "Gobo Rot"}});
    ASSERT_NE(channelForFeature(F::zoom, profile), nullptr);
    EXPECT_EQ(channelForFeature(F::zoom, profile)->name, "Zoom A");
    EXPECT_EQ(channelForFeature(F::gobo, profile), nullptr);
    // The dimmer belongs to no feature, and the second zoom channel adds no second entry. The
    // order comes from the feature list, not from the channels.
    EXPECT_EQ(availableFeatures(profile), (std::vector<F>{F::zoom, F::strobeRate, F::goboRotation}));
    EXPECT_EQ(featureForChannelType(ChannelType::strobe), F::strobeRate);
    EXPECT_EQ(featureForChannelType(ChannelType::dimmer), std::nullopt);
}

}  // namespace
}  // namespace velumbra
