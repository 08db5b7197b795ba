/*
 * Turns the raw channel bytes of a laser fixture into the laser fields of its visualization state.
 * applyLaserFields reads the bytes by channel type and hands the pattern, rotation and size bytes
 * to the helpers before it, which return plain values and keep no state. Where a channel
 * definition has value ranges, the wording of the range holding the byte decides what the byte
 * means; otherwise the byte is scaled linearly. Colour and the emitting flag are copied from the
 * FixtureOutput passed in.
 */
#include "lasers/standard_laser_patterns.h"
#include "stage/visualization/visual_state_derivation.h"

#include <algorithm>
#include <cmath>

namespace velumbra::LaserDerivation {

using namespace ChannelReading;

namespace {

float unit(std::uint8_t value) { return float(value) / 255.0f; }

bool hasRanges(const ChannelDefinition* channel) {
    return channel && channel->valueRanges && !channel->valueRanges->empty();
}

}  // namespace

// The first table entry that contains the value wins, so table order matters if entries overlap. A
// value in no entry cycles through 1 to 12: 13 gives 12 % 12 + 1 = 1, and 255 gives 254 % 12 + 1 =
// 3.
std::int64_t laserPatternIndex(std::uint8_t value) {
    if (value == 0)
        return 0;
    const auto& table = StandardLaserPatterns::all();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].contains(value))
            return static_cast<std::int64_t>(i);
    return ((value - 1) % 12) + 1;
}

Rotation laserRotation(std::uint8_t value, const ChannelDefinition* channel, std::optional<std::uint8_t> fine) {
    if (!hasRanges(channel)) {
        // The fine byte counts only when the channel has no ranges; coarse 128 with fine 0 gives
        // 32768 / 65535, just over 0.5.
        if (fine)
            return {false, float(int(value) * 256 + int(*fine)) / 65535.0f, 0};
        return {false, unit(value), 0};
    }
    const auto* range = containingRange(*channel->valueRanges, value);
    if (!range)
        return {false, unit(value), 0};
    const auto w = wording(*range);
    const float p = position(*range, value);
    // "ccw" has to be tested before "cw", which is part of it. The sign carries the direction, and
    // the magnitude starts at 0.5: p = 0.5 gives -0.75 here and 0.75 for "cw".
    if (contains(w, "ccw"))
        return {true, 0, -(0.5f + 0.5f * p)};
    if (contains(w, "cw"))
        return {true, 0, 0.5f + 0.5f * p};
    if (contains(w, "angle") || contains(w, "position"))
        return {false, p, 0};
    return {false, unit(value), 0};
}

Size laserSize(std::uint8_t value, const ChannelDefinition* channel) {
    // A single range cannot tell width from height, so at least two are needed before wording
    // counts; otherwise both axes get the whole byte over 255.
    if (channel && channel->valueRanges && channel->valueRanges->size() >= 2) {
        if (const auto* range = containingRange(*channel->valueRanges, value)) {
            const auto w = wording(*range);
            const float p = position(*range, value);
            const bool width = contains(w, "width"), height = contains(w, "height");
            if (width && height)
                return {p, p};
            // A range that names one axis leaves the other at its middle, 0.5.
            if (width)
                return {p, 0.5f};
            if (height)
                return {0.5f, p};
        }
    }
    return {unit(value), unit(value)};
}

std::optional<RGBColor> laserColorEffectColor(std::uint8_t value, const ChannelDefinition* channel,
                                              RGBColor current) {
    (void)current;
    return FixtureReading::laserColorEffectColor(value, channel);
}

void applyLaserFields(FixtureVisualizationState& s, const FixtureProfile& profile, const DMXChannelProvider& channels,
                      std::int64_t a, const FixtureOutput& output) {
    s.laserColorEffect = typeValueOr0(profile, channels, a, ChannelType::laserColorEffect);
    s.laserR = output.laserColor.r;
    s.laserG = output.laserColor.g;
    s.laserB = output.laserColor.b;
    s.laserActive = output.laserEmits;

    const std::uint8_t pattern = typeValueOr0(profile, channels, a, ChannelType::laserPattern);
    s.laserPattern = laserPatternIndex(pattern);

    const std::uint8_t r = typeValueOr0(profile, channels, a, ChannelType::laserRotation);
    s.laserRotation = unit(r);
    // The fine channel is read as an optional, because a missing one must select the 8-bit scale
    // rather than count as a fine byte of 0.
    const auto rotation = laserRotation(r, firstDefinition(profile, ChannelType::laserRotation),
                                        typeValue(profile, channels, a, ChannelType::laserRotationFine));
    s.laserRotationIsSpin = rotation.isSpin;
    s.laserRotationAngle = rotation.angle;
    s.laserRotationSpeed = rotation.speed;

    // Joins two bytes into one 0...1 position. Without a coarse channel the beam is centred; a
    // missing fine channel counts as 0, so coarse 255 alone reaches 65280 / 65535, about 0.996.
    auto position = [&](ChannelType coarseType, ChannelType fineType) {
        const auto coarse = typeValue(profile, channels, a, coarseType);
        if (!coarse)
            return 0.5;
        const double fine = typeValueOr0(profile, channels, a, fineType);
        return (double(*coarse) * 256.0 + fine) / 65535.0;
    };
    s.laserXPosition = position(ChannelType::laserXPosition, ChannelType::laserXPositionFine);
    s.laserYPosition = position(ChannelType::laserYPosition, ChannelType::laserYPositionFine);

    const auto horizontal = typeValue(profile, channels, a, ChannelType::laserHorizontalSize);
    const auto vertical = typeValue(profile, channels, a, ChannelType::laserVerticalSize);
    // The separate size channels run backwards: byte 0 gives 1 and byte 255 gives 0. The combined
    // channel below is not inverted and is read only when both of these are absent.
    s.laserSizeX = horizontal ? 1.0f - unit(*horizontal) : 0.5f;
    s.laserSizeY = vertical ? 1.0f - unit(*vertical) : 0.5f;
    if (!horizontal && !vertical)
        if (const auto size = typeValue(profile, channels, a, ChannelType::laserSize)) {
            const auto both = laserSize(*size, firstDefinition(profile, ChannelType::laserSize));
            s.laserSizeX = both.x;
            s.laserSizeY = both.y;
        }

    s.laserBlanking = typeValueOr0(profile, channels, a, ChannelType::laserBlanking) >= 128;
    const auto scan = typeValue(profile, channels, a, ChannelType::laserScanSpeed);
    s.laserScanSpeed = scan ? unit(*scan) : 0.5f;

    // Cleared first, so that a fixture without an inversion channel does not keep flags already in
    // the state.
    s.laserMirrorX = false;
    s.laserMirrorY = false;
    if (const auto inversion = typeValue(profile, channels, a, ChannelType::laserInversion)) {
        const auto* definition = firstDefinition(profile, ChannelType::laserInversion);
        const ChannelValueRange* range =
            definition && definition->valueRanges ? containingRange(*definition->valueRanges, *inversion) : nullptr;
        if (range) {
            const auto w = wording(*range);
            s.laserMirrorX = contains(w, "mirrorx") || contains(w, "mirror x");
            s.laserMirrorY = contains(w, "mirrory") || contains(w, "mirror y");
        } else {
            // With no matching range the top two bits decide: 64 mirrors X, 128 mirrors Y and 192
            // mirrors both.
            s.laserMirrorX = (*inversion & 64) != 0;
            s.laserMirrorY = (*inversion & 128) != 0;
        }
    }
}

}  // namespace velumbra::LaserDerivation
