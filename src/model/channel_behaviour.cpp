/*
 * Works out two flags for each channel of a fixture, keepsPlace and stepped, from the channel
 * types in its profile. All entries start with both flags false, a pass over the defined channels
 * raises them by type, and a last step covers the colour wheel the profile reports by index.
 */
#include "model/channel_behaviour.h"

#include <algorithm>

namespace velumbra {

std::vector<ChannelBehaviour> channelBehaviours(const FixtureProfile& profile) {
    // Clamping first keeps the vector size valid: a channelCount of -1 gives an empty result and
    // 600 gives 512 entries.
    const std::int64_t count = std::clamp<std::int64_t>(profile.channelCount, 0, 512);
    std::vector<ChannelBehaviour> behaviours(static_cast<std::size_t>(count));
    const auto mark = [&](std::int64_t index, bool place, bool stepped) {
        // A definition may carry an index outside the channel count; it is dropped here, before it
        // can index past the vector.
        if (index < 0 || index >= count)
            return;
        auto& behaviour = behaviours[std::size_t(index)];
        // Flags are only ever raised, so when two definitions share an index the result holds the
        // flags of both, whatever their order.
        behaviour.keepsPlace = behaviour.keepsPlace || place;
        behaviour.stepped = behaviour.stepped || stepped;
    };
    for (const auto& channel : profile.channels()) {
        switch (channel.type) {
            case ChannelType::pan:
            case ChannelType::panFine:
            case ChannelType::tilt:
            case ChannelType::tiltFine:
            case ChannelType::speed:
            case ChannelType::focus:
            case ChannelType::zoom:
            case ChannelType::goboRotation:
            case ChannelType::laserXPosition:
            case ChannelType::laserXPositionFine:
            case ChannelType::laserYPosition:
            case ChannelType::laserYPositionFine: mark(channel.index, true, false); break;
            case ChannelType::colorWheel:
            case ChannelType::gobo:
            case ChannelType::prism: mark(channel.index, true, true); break;
            case ChannelType::colorMacro:
            case ChannelType::mode:
            case ChannelType::laserPattern:
            case ChannelType::laserMacro:
            case ChannelType::laserColorEffect:
            case ChannelType::ledColor:
            case ChannelType::ledPattern:
            case ChannelType::builtInEffect: mark(channel.index, false, true); break;
            default: break;
        }
    }
    // A wheel known only by its name is still a wheel.
    if (const auto wheel = profile.colorWheelChannelIndex())
        mark(*wheel, true, true);
    return behaviours;
}

}  // namespace velumbra
