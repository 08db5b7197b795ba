/*
 * Derives the drawable state of one fixture from its profile and the live channel bytes.
 * fixtureState takes colour, level and emission from a single FixtureOutput, then adds what it
 * reads channel by channel, such as angles, beam, strobe and flame. The laser fields and the heads
 * are given that same reading, so they agree with it. The blackout pass has to stay last, because
 * it overwrites values set by the earlier steps, those of the heads included.
 */
#include "model/color_wheel_mapper.h"
#include "stage/visualization/visual_state_derivation.h"

#include <algorithm>

namespace velumbra {

using namespace ChannelReading;

namespace {

// Maps 0..255 onto 0..1, with 255 giving exactly 1.
float unit(std::uint8_t value) { return float(value) / 255.0f; }

}  // namespace

std::optional<RGBColor> cmyColor(const FixtureProfile& profile, const DMXChannelProvider& channels,
                                 std::int64_t address) {
    const auto cmy = profile.cmyChannels();
    // With fewer than three channels no colour is returned, rather than one mixed from assumed
    // zeros.
    if (cmy.size() < 3)
        return std::nullopt;
    std::uint8_t c = 0, m = 0, y = 0;
    for (const auto& channel : cmy) {
        const std::uint8_t value = channels.value(address + channel.index);
        // Whatever is neither 'c' nor 'm' is stored as yellow.
        const auto component = channel.cmyComponent();
        if (component == 'c')
            c = value;
        else if (component == 'm')
            m = value;
        else
            y = value;
    }
    // In the inverted mode the bytes already serve as red, green and blue. Otherwise each is
    // subtracted from 255, so c = 255 with m = y = 0 gives (0, 255, 255).
    if (profile.capabilities().colorMode == FixtureCapabilities::ColorMode::cmyInverted)
        return RGBColor{c, m, y};
    return RGBColor{std::uint8_t(255 - c), std::uint8_t(255 - m), std::uint8_t(255 - y)};
}

PanTiltAngles panTiltAngles(const PatchedFixtureAttributes& fixture, const FixtureProfile& profile,
                            const DMXChannelProvider& channels) {
    const std::int64_t a = fixture.dmxAddress;
    auto angle = [&](ChannelType coarseType, ChannelType fineType, double range) {
        const auto coarse = typeValue(profile, channels, a, coarseType);
        // Without a coarse channel the axis rests at its centre, even if a fine channel exists.
        if (!coarse)
            return 0.0;
        const double fine = typeValueOr0(profile, channels, a, fineType);
        // Angles are centred on 0: with a range of 540, coarse 0 gives -270, 255 gives +270 and
        // 128 about 1.06. The fine byte adds less than one coarse step, and a missing one adds
        // nothing.
        return ((double(*coarse) + fine / 256.0) / 255.0 - 0.5) * range;
    };
    return {angle(ChannelType::pan, ChannelType::panFine, profile.panRange.value_or(540.0)),
            angle(ChannelType::tilt, ChannelType::tiltFine, profile.tiltRange.value_or(270.0))};
}

FixtureVisualizationState fixtureState(const PatchedFixtureAttributes& fixture, const FixtureProfile& profile,
                                       const DMXChannelProvider& channels) {
    const std::int64_t a = fixture.dmxAddress;
    FixtureVisualizationState s;
    s.fixtureId = fixture.id;
    s.category = profile.category;

    // Whether light leaves it, in what colour and how bright: the fixture's one reading.
    const FixtureOutput out = output(profile, channels, a);
    s.colorR = out.color.r;
    s.colorG = out.color.g;
    s.colorB = out.color.b;
    // Moving heads and spots count as lit by their level alone, so their level is the light's.
    const bool levelAlone =
        profile.category == FixtureCategory::movingHead || profile.category == FixtureCategory::spotLight;
    // The condition groups as (emits or not levelAlone). A moving head with level 0.8 that does
    // not emit gets 0, while a fixture of another category keeps its 0.8.
    s.intensity = out.emits || !levelAlone ? out.level : 0.0f;

    const auto angles = panTiltAngles(fixture, profile, channels);
    s.panAngle = angles.pan;
    s.tiltAngle = angles.tilt;

    const auto zoom = typeValue(profile, channels, a, ChannelType::zoom);
    // Zoom interpolates between the two limits: 10 to 50 with byte 51 gives 10 + 40 * 51 / 255 =
    // 18. Both limits must be present and in rising order; otherwise the fixed beam angle is used.
    if (zoom && profile.beamAngleMin && profile.beamAngleMax && *profile.beamAngleMax > *profile.beamAngleMin)
        s.beamAngle = *profile.beamAngleMin + (*profile.beamAngleMax - *profile.beamAngleMin) * double(*zoom) / 255.0;
    else
        s.beamAngle = profile.beamAngle.value_or(25.0);

    // The top three bits select one of eight slots of 32 values each, so byte 70 gives 2.
    s.goboIndex = typeValueOr0(profile, channels, a, ChannelType::gobo) >> 5;

    const std::uint8_t strobe = typeValueOr0(profile, channels, a, ChannelType::strobe);
    s.strobeActive = strobeActive(strobe, profile);
    // Scales to at most 20, so byte 51 gives 4. A nonzero byte may still lie in a range that does
    // not strobe, hence the check on strobeActive.
    s.strobeFrequency = s.strobeActive ? unit(strobe) * 20.0f : 0.0f;

    s.smokeOutput = unit(typeValueOr0(profile, channels, a, ChannelType::smoke));
    s.hazeOutput = unit(typeValueOr0(profile, channels, a, ChannelType::haze));
    s.fanOutput = unit(typeValueOr0(profile, channels, a, ChannelType::fan));
    s.flameOutput = flameArmed(profile, channels, a) ? unit(typeValueOr0(profile, channels, a, ChannelType::flame)) : 0.0f;

    s.colorBalanceR = unit(typeValueOr0(profile, channels, a, ChannelType::colorBalanceRed));
    s.colorBalanceG = unit(typeValueOr0(profile, channels, a, ChannelType::colorBalanceGreen));
    s.colorBalanceB = unit(typeValueOr0(profile, channels, a, ChannelType::colorBalanceBlue));

    if (profile.category == FixtureCategory::effect) {
        // When nothing is emitted, the LED fields keep their initial values.
        if (out.emits) {
            s.ledColorR = out.color.r;
            s.ledColorG = out.color.g;
            s.ledColorB = out.color.b;
            s.ledActive = true;
            s.ledIntensity = out.level;
        }
        s.ledRotationSpeed = unit(typeValueOr0(profile, channels, a, ChannelType::ledRotation));
    }

    // An effect index only while a programme runs and shows.
    s.builtInEffectIndex = out.runsProgramme && (out.emits || out.laserEmits)
                               ? std::max<std::int64_t>(builtInEffectIndex(profile, channels, a), 1)
                               : 0;
    s.builtInEffectSpeed = unit(typeValueOr0(profile, channels, a, ChannelType::builtInEffectSpeed));

    // Both calls receive the reading made above instead of making their own, and both must run
    // before the blackout below.
    LaserDerivation::applyLaserFields(s, profile, channels, a, out);
    s.headStates = headStates(fixture, profile, channels, out);

    // What the wire blacks out, the stage draws dark.
    if (out.blackedOut) {
        // Only light, strobe and flame are cleared. Colours, angles, beam and the smoke, haze and
        // fan outputs keep their values.
        s.intensity = 0;
        s.laserActive = false;
        s.ledActive = false;
        s.ledIntensity = 0;
        s.strobeActive = false;
        s.strobeFrequency = 0;
        s.flameOutput = 0;
        if (s.headStates)
            for (auto& head : *s.headStates) {
                head.intensity = 0;
                head.laserActive = false;
                head.strobeActive = false;
                head.strobeFrequency = 0;
                head.flameOutput = 0;
            }
    }
    return s;
}

}  // namespace velumbra
