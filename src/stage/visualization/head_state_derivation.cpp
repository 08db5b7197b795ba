/*
 * Builds one drawable state per head for profiles with at least two heads, in the order of the
 * profile's list, and returns none for other profiles. Values shared by the whole fixture, such as
 * master tilt, strobe and flame arming, are worked out once before the loop. Inside it a head's
 * own strobe or laser pattern channel wins over the fixture's, whereas an active master tilt wins
 * over the head's own. Colour, level and laser emission come from the fixture's reading.
 */
#include "model/text_utils.h"
#include "stage/visualization/visual_state_derivation.h"

#include <algorithm>

namespace velumbra {

using namespace ChannelReading;

std::optional<std::vector<HeadVisualizationState>> headStates(const PatchedFixtureAttributes& fixture,
                                                              const FixtureProfile& profile,
                                                              const DMXChannelProvider& channels) {
    // Tested here as well, so that a fixture without several heads is not read for nothing. The
    // overload repeats the test for callers that bring their own reading.
    if (!profile.heads || profile.heads->size() < 2)
        return std::nullopt;
    return headStates(fixture, profile, channels, output(profile, channels, fixture.dmxAddress));
}

std::optional<std::vector<HeadVisualizationState>> headStates(const PatchedFixtureAttributes& fixture,
                                                              const FixtureProfile& profile,
                                                              const DMXChannelProvider& channels,
                                                              const FixtureOutput& reading) {
    if (!profile.heads || profile.heads->size() < 2)
        return std::nullopt;
    const auto& heads = *profile.heads;
    const std::int64_t a = fixture.dmxAddress;

    std::int64_t lowestOffset = heads.front().channelOffset;
    for (const auto& head : heads)
        lowestOffset = std::min(lowestOffset, head.channelOffset);

    // A channel named "master" tilts every head; the other tilt channels belong to one head each.
    std::vector<const ChannelDefinition*> tilts;
    for (const auto& channel : profile.channels())
        if (channel.type == ChannelType::tilt)
            tilts.push_back(&channel);
    // Sorting by index makes position k in the per-head list the k-th tilt channel by address,
    // whatever order the profile lists them in.
    std::stable_sort(tilts.begin(), tilts.end(),
                     [](const ChannelDefinition* x, const ChannelDefinition* y) { return x->index < y->index; });
    const ChannelDefinition* masterTilt = nullptr;
    std::vector<const ChannelDefinition*> perHeadTilts;
    for (const auto* tilt : tilts) {
        // Takes the first match in index order. "Tilt 1" at index 2, "Master Tilt" at 5 and "Tilt
        // 2" at 6 leave indices 2 and 6 for the heads.
        if (!masterTilt && text::lowercased(tilt->name).find("master") != std::string::npos)
            masterTilt = tilt;
        else
            perHeadTilts.push_back(tilt);
    }
    const double tiltRange = profile.tiltRange.value_or(180.0);
    std::optional<double> masterAngle;
    if (masterTilt) {
        const std::uint8_t byte = channels.value(a + masterTilt->index);
        // At byte 0 the master steps aside and each head follows its own tilt. Any other byte
        // overrides all heads: with a range of 180, 128 gives about 0.35 degrees.
        if (byte != 0)
            masterAngle = (double(byte) / 255.0 - 0.5) * tiltRange;
    }

    // Computed once as the fallback for heads that have no strobe channel of their own.
    const std::uint8_t fixtureStrobe = typeValueOr0(profile, channels, a, ChannelType::strobe);
    const bool fixtureStrobeActive = strobeActive(fixtureStrobe, profile);
    const float fixtureStrobeFrequency = fixtureStrobeActive ? float(fixtureStrobe) / 255.0f * 20.0f : 0.0f;
    const bool armed = flameArmed(profile, channels, a);

    std::vector<HeadVisualizationState> result;
    result.reserve(heads.size());
    for (std::size_t n = 0; n < heads.size(); ++n) {
        const auto& head = heads[n];
        // A head's channel indices count from its own offset: address 101, offset 10 and index 2
        // read channel 113.
        const std::int64_t base = a + head.channelOffset;
        auto headValue = [&](ChannelType type) -> std::optional<std::uint8_t> {
            const auto index = head.channelIndex(type);
            if (!index)
                return std::nullopt;
            return channels.value(base + *index);
        };
        HeadVisualizationState h;
        h.headIndex = head.headIndex;
        // Colour, level and laser as the fixture's reading has them: a head that is dark on
        // the wire is drawn dark.
        if (n < reading.heads.size()) {
            // Matched by position in the list, not by headIndex. A head beyond the end of the
            // reading keeps its initial colour, level and laser values.
            const HeadOutput& out = reading.heads[n];
            h.colorR = out.color.r;
            h.colorG = out.color.g;
            h.colorB = out.color.b;
            h.intensity = out.emits ? out.level : 0.0f;
            h.laserR = out.laserColor.r;
            h.laserG = out.laserColor.g;
            h.laserB = out.laserColor.b;
            // The laser colour is copied even when the head is dark, so this flag is what tells
            // whether the beam shows.
            h.laserActive = out.isLaser && out.emits;
        }
        // The head's own pattern comes first, then the fixture's, then 0. Both bytes go through
        // the same mapping to a pattern index.
        if (const auto pattern = headValue(ChannelType::laserPattern))
            h.laserPattern = LaserDerivation::laserPatternIndex(*pattern);
        else if (const auto fixturePattern = typeValue(profile, channels, a, ChannelType::laserPattern))
            h.laserPattern = LaserDerivation::laserPatternIndex(*fixturePattern);
        else
            h.laserPattern = 0;

        const std::uint8_t rotationValue = headValue(ChannelType::laserRotation).value_or(0);
        h.laserRotation = float(rotationValue) / 255.0f;
        // Stays null when the head lists no rotation channel, in which case laserRotation is
        // called without a definition to interpret the byte by.
        const ChannelDefinition* rotationChannel = nullptr;
        for (const auto& channel : head.channels())
            if (channel.type == ChannelType::laserRotation) {
                rotationChannel = &channel;
                break;
            }
        const auto rotation =
            LaserDerivation::laserRotation(rotationValue, rotationChannel, headValue(ChannelType::laserRotationFine));
        h.laserRotationIsSpin = rotation.isSpin;
        h.laserRotationAngle = rotation.angle;
        h.laserRotationSpeed = rotation.speed;
        h.laserColorEffect = headValue(ChannelType::laserColorEffect).value_or(0);

        // Four sources in falling precedence: the master, the head's own coarse and fine channels,
        // the fixture's tilt channel at position headIndex, and finally 0. With two per-head
        // tilts, headIndex 1 takes the second and headIndex 2 ends at 0.
        if (masterAngle) {
            h.tiltAngle = *masterAngle;
        } else if (const auto coarse = headValue(ChannelType::tilt)) {
            const double fine = headValue(ChannelType::tiltFine).value_or(0);
            h.tiltAngle = ((double(*coarse) + fine / 256.0) / 255.0 - 0.5) * tiltRange;
        } else if (head.headIndex >= 0 && head.headIndex < static_cast<std::int64_t>(perHeadTilts.size())) {
            // These channels come from the profile's list, so the index is added to the fixture's
            // address and not to the head's base.
            const std::uint8_t byte = channels.value(a + perHeadTilts[std::size_t(head.headIndex)]->index);
            h.tiltAngle = (double(byte) / 255.0 - 0.5) * tiltRange;
        } else {
            h.tiltAngle = 0;
        }

        if (const auto strobe = headValue(ChannelType::strobe)) {
            // The head's byte is judged by the profile's strobe definition, the same one used for
            // the fixture's strobe.
            h.strobeActive = strobeActive(*strobe, profile);
            h.strobeFrequency = h.strobeActive ? float(*strobe) / 255.0f * 20.0f : 0.0f;
        } else {
            h.strobeActive = fixtureStrobeActive;
            h.strobeFrequency = fixtureStrobeFrequency;
        }

        // Arming holds for the whole fixture: unarmed, each head shows 0 whatever its flame byte.
        // A head without a flame channel shows 0 as well.
        h.flameOutput = armed ? float(headValue(ChannelType::flame).value_or(0)) / 255.0f : 0.0f;

        if (head.relativePosition) {
            h.relativeX = head.relativePosition->x;
            h.relativeY = head.relativePosition->y;
        } else {
            // The divisor cannot be 0, since fewer than two heads returned at the top. Four heads
            // numbered 0 to 3 are spread evenly at 0, 1/3, 2/3 and 1.
            h.relativeX = double(head.headIndex) / double(heads.size() - 1);
            h.relativeY = 0.5;
        }
        result.push_back(h);
    }
    return result;
}

}  // namespace velumbra
