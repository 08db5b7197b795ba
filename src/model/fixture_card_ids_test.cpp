/*
 * Checks the card list for many pairs of category and profile, and the laser bar test on its own.
 * A helper turns a list of channel types into a profile, with optional semantic names for the
 * cases that need heads. Whole lists are compared, so a missing card, an extra one or a changed
 * order all fail.
 */
#include "model/fixture_card_ids.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// semanticNames runs parallel to types and may be shorter.
FixtureProfile cardIdsProfile(FixtureCategory category, const std::vector<ChannelType>& types,
                              std::vector<std::string> semanticNames = {}) {
    std::vector<ChannelDefinition> channels;
    for (std::size_t i = 0; i < types.size(); ++i) {
        ChannelDefinition channel;
        channel.index = std::int64_t(i);
        channel.type = types[i];
        // An entry that is missing or empty leaves the semantic name unset rather than storing
        // empty text.
        if (i < semanticNames.size() && !semanticNames[i].empty())
            channel.semanticName = semanticNames[i];
        channels.push_back(channel);
    }
    return FixtureProfile("p", "P", "T", std::int64_t(types.size()), std::move(channels), category);
}

using Ids = std::vector<std::string>;
using T = ChannelType;
using C = FixtureCategory;

// Covers categories with their conditions met and unmet, plus the calls without a category or a
// profile.
TEST(SharedCardIds, EveryCategoryWithAndWithoutItsConditions) {
    // The helper gives channels no names, so this profile's channels are copied, the gobo channel
    // is renamed and the copy is put back with setChannels.
    FixtureProfile gobo = cardIdsProfile(C::movingHead, {T::pan, T::gobo, T::focus, T::mode});
    std::vector<ChannelDefinition> goboChannels = gobo.channels();
    goboChannels[1].name = "Gobo Wheel";
    gobo.setChannels(goboChannels);
    struct Case {
        std::optional<C> category;
        FixtureProfile profile;
        Ids ids;
    };
    // The category passed in matches the profile's, except in the row that passes none. There a
    // tilt and a colour macro give four cards: the macro accounts for color, output and mode, the
    // tilt for position. The laser bar row has head-numbered colours yet expects no "heads", while
    // the same names on a PAR do add it.
    const Case cases[] = {
        {C::movingHead, gobo, {"position", "gobo", "optics", "mode"}},
        // No colour to drive: no colour card; nothing the output card drives: no output card.
        {C::movingHead, cardIdsProfile(C::movingHead, {T::dimmer}), {"output"}},
        {C::laser, cardIdsProfile(C::laser, {T::laserPattern, T::red}), {"laser", "color", "output"}},
        {C::laser, cardIdsProfile(C::laser, {T::laserPattern}), {"laser"}},
        {C::laser,
         cardIdsProfile(C::laser, {T::tilt, T::red, T::green, T::blue}, {"", "head1Red", "head1Green", "head1Blue"}),
         {"laserBar"}},
        {C::smokeMachine, cardIdsProfile(C::smokeMachine, {T::smoke}), {"atmospheric"}},
        {C::hazeMachine, cardIdsProfile(C::hazeMachine, {T::haze, T::mode}), {"atmospheric", "mode"}},
        {C::flameThrower, cardIdsProfile(C::flameThrower, {T::flame, T::colorMacro}), {"atmospheric", "mode"}},
        {C::strobe, cardIdsProfile(C::strobe, {T::dimmer}), {"output"}},
        {C::strobe, cardIdsProfile(C::strobe, {T::red, T::mode}), {"color", "output", "mode"}},
        {C::strobe, cardIdsProfile(C::strobe, {T::white, T::mode}), {"output", "mode"}},
                {C::dimmerPack, cardIdsProfile(C::dimmerPack, {T::dimmer}), {"output"}},
        {C::ledBar, cardIdsProfile(C::ledBar, {T::mode}), {"mode"}},
        {C::other, cardIdsProfile(C::other, {T::speed, T::custom}), {}},
        {C::effect, cardIdsProfile(C::effect, {T::ledColorSpeed}), {}},
        {C::effect, cardIdsProfile(C::effect, {T::laserStrobe}), {"effect"}},
        {C::parLight,
         cardIdsProfile(C::parLight, {T::red, T::green, T::blue}, {"head1Red", "head1Green", "head1Blue"}),
         {"color", "output", "heads"}},
        {std::nullopt, cardIdsProfile(C::other, {T::tilt, T::colorMacro}), {"color", "output", "position", "mode"}},
        {C::spotLight, cardIdsProfile(C::spotLight, {T::dimmer}), {"output"}},
        {C::spotLight, cardIdsProfile(C::spotLight, {T::colorWheel}), {"color", "output"}},
    };
    // Rows have no label, so a failure prints the category and the number of channels to identify
    // the row.
    for (const auto& c : cases)
        EXPECT_EQ(sharedCardIds(c.category, &c.profile), c.ids)
            << (c.category ? std::string(rawValue(*c.category)) : "none") << " " << c.profile.channels().size();
    // A missing profile gives an empty list even for a known category.
    EXPECT_TRUE(sharedCardIds(C::movingHead, nullptr).empty());
    EXPECT_TRUE(sharedCardIds(std::nullopt, nullptr).empty());
}

// Starts from a profile that qualifies, then breaks one condition at a time: a pattern channel is
// added, tilt becomes pan, and the category changes.
TEST(SharedCardIds, LaserBarNeedsTiltAndNoPattern) {
    EXPECT_TRUE(isLaserBar(cardIdsProfile(C::laser, {T::tilt})));
    EXPECT_FALSE(isLaserBar(cardIdsProfile(C::laser, {T::tilt, T::laserPattern})));
    EXPECT_FALSE(isLaserBar(cardIdsProfile(C::laser, {T::pan})));
    EXPECT_FALSE(isLaserBar(cardIdsProfile(C::movingHead, {T::tilt})));
}

}  // namespace
}  // namespace velumbra
