#include "model/color_wheel_mapper.h"
#include "stage/visualization/visual_state_derivation.h"

#include <algorithm>

namespace velumbra {

using namespace ChannelReading;

namespace {

float unit(std::uint8_t value) { return float(value) / 255.0f; }

RGBColor baseColor(const FixtureProfile& profile, const DMXChannelProvider& channels, std::int64_t a) {
    auto rgbOf = [&](ChannelType r, ChannelType g, ChannelType b) -> std::optional<RGBColor> {
        const auto red = typeValue(profile, channels, a, r);
        const auto green = typeValue(profile, channels, a, g);
        const auto blue = typeValue(profile, channels, a, b);
        if (red && green && blue)
            return RGBColor{*red, *green, *blue};
        return std::nullopt;
    };
    if (auto c = rgbOf(ChannelType::red, ChannelType::green, ChannelType::blue))
        return *c;
    if (auto c = rgbOf(ChannelType::laserRed, ChannelType::laserGreen, ChannelType::laserBlue))
        return *c;
    RGBColor color{0, 0, 0};
    if (const auto wheel = profile.colorWheelChannelIndex()) {
        const std::uint8_t value = channels.value(a + *wheel);
        const auto ranges = profile.colorWheelRanges();
        color = ranges && !ranges->empty() ? ColorWheelMapper::color(value, *ranges)
                                           : ColorWheelMapper::defaultColor(value);
    }
    if (color == RGBColor{0, 0, 0})
        color = cmyColor(profile, channels, a).value_or(RGBColor{255, 255, 255});
    return color;
}

}  // namespace

std::optional<RGBColor> cmyColor(const FixtureProfile& profile, const DMXChannelProvider& channels,
                                 std::int64_t address) {
    const auto cmy = profile.cmyChannels();
    if (cmy.size() < 3)
        return std::nullopt;
    std::uint8_t c = 0, m = 0, y = 0;
    for (const auto& channel : cmy) {
        const std::uint8_t value = channels.value(address + channel.index);
        const auto component = channel.cmyComponent();
        if (component == 'c')
            c = value;
        else if (component == 'm')
            m = value;
        else
            y = value;
    }
    if (profile.capabilities().colorMode == FixtureCapabilities::ColorMode::cmyInverted)
        return RGBColor{c, m, y};
    return RGBColor{std::uint8_t(255 - c), std::uint8_t(255 - m), std::uint8_t(255 - y)};
}

PanTiltAngles panTiltAngles(const PatchedFixtureAttributes& fixture, const FixtureProfile& profile,
                            const DMXChannelProvider& channels) {
    const std::int64_t a = fixture.dmxAddress;
    auto angle = [&](ChannelType coarseType, ChannelType fineType, double range) {
        const auto coarse = typeValue(profile, channels, a, coarseType);
        if (!coarse)
            return 0.0;
        const double fine = typeValueOr0(profile, channels, a, fineType);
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

    const RGBColor color = baseColor(profile, channels, a);
    s.colorR = color.r;
    s.colorG = color.g;
    s.colorB = color.b;

    if (const auto dimmer = typeValue(profile, channels, a, ChannelType::dimmer)) {
        s.intensity = unit(*dimmer);
    } else {
        bool any = false;
        for (std::int64_t i = 0; i < profile.channelCount && !any; ++i)
            any = channels.value(a + i) != 0;
        s.intensity = any ? 1.0f : 0.0f;
    }

    const auto angles = panTiltAngles(fixture, profile, channels);
    s.panAngle = angles.pan;
    s.tiltAngle = angles.tilt;

    const auto zoom = typeValue(profile, channels, a, ChannelType::zoom);
    if (zoom && profile.beamAngleMin && profile.beamAngleMax && *profile.beamAngleMax > *profile.beamAngleMin)
        s.beamAngle = *profile.beamAngleMin + (*profile.beamAngleMax - *profile.beamAngleMin) * double(*zoom) / 255.0;
    else
        s.beamAngle = profile.beamAngle.value_or(25.0);

    s.goboIndex = typeValueOr0(profile, channels, a, ChannelType::gobo) >> 5;

    const std::uint8_t strobe = typeValueOr0(profile, channels, a, ChannelType::strobe);
    s.strobeActive = strobeActive(strobe, profile);
    s.strobeFrequency = s.strobeActive ? unit(strobe) * 20.0f : 0.0f;

    s.smokeOutput = unit(typeValueOr0(profile, channels, a, ChannelType::smoke));
    s.hazeOutput = unit(typeValueOr0(profile, channels, a, ChannelType::haze));
    s.fanOutput = unit(typeValueOr0(profile, channels, a, ChannelType::fan));
    s.flameOutput = flameArmed(profile, channels, a) ? unit(typeValueOr0(profile, channels, a, ChannelType::flame)) : 0.0f;

    s.colorBalanceR = unit(typeValueOr0(profile, channels, a, ChannelType::colorBalanceRed));
    s.colorBalanceG = unit(typeValueOr0(profile, channels, a, ChannelType::colorBalanceGreen));
    s.colorBalanceB = unit(typeValueOr0(profile, channels, a, ChannelType::colorBalanceBlue));

    if (profile.category == FixtureCategory::effect) {
        const auto* led = firstDefinition(profile, ChannelType::ledColor);
        const auto ledValue = typeValue(profile, channels, a, ChannelType::ledColor);
        if (ledValue && led && led->valueRanges) {
            const RGBColor c = colorFromRangeName(*ledValue, *led->valueRanges);
            if (c != RGBColor{0, 0, 0}) {
                s.ledColorR = c.r;
                s.ledColorG = c.g;
                s.ledColorB = c.b;
                s.ledActive = true;
                s.ledIntensity = 1.0f;
            }
        }
        s.ledRotationSpeed = unit(typeValueOr0(profile, channels, a, ChannelType::ledRotation));
    }

    s.builtInEffectIndex = builtInEffectIndex(profile, channels, a);
    s.builtInEffectSpeed = unit(typeValueOr0(profile, channels, a, ChannelType::builtInEffectSpeed));

    LaserDerivation::applyLaserFields(s, profile, channels, a, s.builtInEffectIndex);
    s.headStates = headStates(fixture, profile, channels);

    // Heads with their own colour carry the light: the shared masters alone emit nothing.
    if (s.headStates) {
        bool anyHead = false;
        for (const auto& head : *s.headStates)
            anyHead = anyHead || head.laserActive;
        const bool headsColour = std::any_of(profile.heads->begin(), profile.heads->end(), [](const auto& head) {
            return head.channelIndex(ChannelType::laserRed) || head.channelIndex(ChannelType::laserGreen)
                   || head.channelIndex(ChannelType::laserBlue);
        });
        if (headsColour && !anyHead)
            s.laserActive = false;
    }
    // What the wire blacks out, the stage draws dark.
    if (blackedOut(profile, channels, a)) {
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
