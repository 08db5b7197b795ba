/*
 * Works out which control cards a fixture gets and in what order. sharedCardIds first reduces the
 * profile's channels to yes-or-no facts, then a switch on the category picks which facts matter
 * and appends the card names in display order. Whether colour and output have anything to drive is
 * decided by two helpers, the second of which includes the first. A heads card may follow at the
 * end for any category.
 */
#include "model/fixture_card_ids.h"

#include <algorithm>

namespace velumbra {

bool isLaserBar(const FixtureProfile& profile) {
    return profile.category == FixtureCategory::laser && !profile.hasChannel(ChannelType::laserPattern)
           && profile.hasChannel(ChannelType::tilt);
}

// A single red, green or blue channel is enough, whatever colour mode the capabilities report; the
// mode then covers wheels, macros, CMY and laser colours.
bool colourCardDrives(const FixtureProfile& profile) {
    return profile.hasChannel(ChannelType::red) || profile.hasChannel(ChannelType::green)
           || profile.hasChannel(ChannelType::blue)
           || profile.capabilities().colorMode != FixtureCapabilities::ColorMode::none;
}

// Anything that drives the colour card drives this one too, because output also scales the colour
// level.
bool outputCardDrives(const FixtureProfile& profile) {
    return profile.hasDimmerChannel() || profile.hasChannel(ChannelType::strobe) || profile.hasWhiteChannel()
           || colourCardDrives(profile);
}

// The switch uses the category argument, while isLaserBar reads the one stored in the profile.
// Pass the profile's own category, or a laser bar will not be recognised as one.
std::vector<std::string> sharedCardIds(std::optional<FixtureCategory> category, const FixtureProfile* profile) {
    std::vector<std::string> ids;
    if (!profile)
        return ids;
    using T = ChannelType;
    const auto hasAnyType = [&](std::initializer_list<T> types) {
        return std::any_of(types.begin(), types.end(), [&](T type) { return profile->hasChannel(type); });
    };
    const bool position = hasAnyType({T::pan, T::tilt});
    const bool gobo = profile->hasGobo();
    const bool optics = hasAnyType({T::focus, T::prism, T::zoom});
    // A colour macro channel counts here as well as for colour, so it can bring up both cards.
    const bool mode = hasAnyType({T::mode, T::colorMacro});
    // Red alone, narrower than colourCard: lasers and strobes use this one, so a white strobe gets
    // output but no colour card.
    const bool colour = profile->hasChannel(T::red);
    const bool colourCard = colourCardDrives(*profile);
    const bool outputCard = outputCardDrives(*profile);
    // Speed channels such as ledColorSpeed are not in the list, so on their own they give no
    // effect card.
    const bool effect = hasAnyType({T::ledColor, T::ledPattern, T::ledStrobe, T::ledRotation, T::laserMacro,
                                    T::laserStrobe, T::laserRotation});
    const bool laserBar = isLaserBar(*profile);
    // A laser bar gets no separate heads card, even when its channels are named per head.
    const bool heads = !laserBar && profile->hasHeadColorChannelGroups();
    // Appends, so the sequence of calls in each case below is the order of the cards.
    const auto add = [&](bool when, const char* id) {
        if (when)
            ids.emplace_back(id);
    };
    // An absent category is handled as other.
    switch (category.value_or(FixtureCategory::other)) {
        case FixtureCategory::movingHead:
            add(colourCard, "color");
            add(outputCard, "output");
            add(position, "position");
            add(gobo, "gobo");
            add(optics, "optics");
            add(mode, "mode");
            break;
        case FixtureCategory::laser:
            if (laserBar) {
                // The assignment replaces the whole list, so it has to stand before any add in its
                // case.
                ids = {"laserBar"};
            } else {
                ids = {"laser"};
                add(colour, "color");
                add(colour, "output");
            }
            break;
        case FixtureCategory::smokeMachine:
        case FixtureCategory::hazeMachine:
        case FixtureCategory::flameThrower:
            // Shown without looking at the channels; just the mode card depends on them.
            ids = {"atmospheric"};
            add(mode, "mode");
            break;
        case FixtureCategory::strobe:
            add(colour, "color");
            add(outputCard, "output");
            add(mode, "mode");
            break;
        case FixtureCategory::dimmerPack:
            add(outputCard, "output");
            add(mode, "mode");
            break;
        case FixtureCategory::ledBar:
            add(colourCard, "color");
            add(outputCard, "output");
            add(mode, "mode");
            break;
        case FixtureCategory::effect:
            add(effect, "effect");
            break;
        // These kinds get no gobo or optics card, even if the profile has such channels.
        case FixtureCategory::parLight:
        case FixtureCategory::spotLight:
        case FixtureCategory::blinder:
        case FixtureCategory::cycLight:
        case FixtureCategory::profileSpot:
        case FixtureCategory::other:
            add(colourCard, "color");
            add(outputCard, "output");
            add(position, "position");
            add(mode, "mode");
            break;
    }
    // Stays after the switch so that heads comes last for every category.
    add(heads, "heads");
    return ids;
}

}  // namespace velumbra
