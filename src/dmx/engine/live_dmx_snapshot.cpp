/*
 * Keeps a copy of what the first fixture of a list outputs and tells the views when it changes.
 * refresh() fills the copy from the engine's channels, while the setters go the other way: they
 * publish the new value first and then write it to the whole list. Colour and intensity are always
 * written together, so each setter takes the other half from the copy.
 */
#include "dmx/engine/live_dmx_snapshot.h"

#include "dmx/engine/apply_color_to_fixtures.h"
#include "dmx/engine/dmx_application_context.h"
#include "dmx/engine/dmx_state_manager.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"

namespace velumbra {
namespace {

// Besides red, green, blue and the colour wheel this catches cyan, magenta and yellow, which can
// sit on a custom channel and are recognised through cmyComponent().
bool isColorChannel(const ChannelDefinition& channel) {
    switch (channel.type) {
        case ChannelType::red:
        case ChannelType::green:
        case ChannelType::blue:
        case ChannelType::colorWheel:
            return true;
        default:
            return channel.cmyComponent().has_value();
    }
}

}  // namespace

void LiveDMXSnapshot::publishChannels(std::map<std::string, std::uint8_t> channels) {
    // The value is stored before the signal, so a directly connected slot already reads the new
    // one. The signal is sent even when nothing differs.
    channels_ = std::move(channels);
    Q_EMIT channelsChanged();
}

void LiveDMXSnapshot::publishColor(std::optional<RGBColor> color) {
    color_ = color;
    Q_EMIT colorChanged();
}

void LiveDMXSnapshot::publishIntensity(std::optional<float> intensity) {
    intensity_ = intensity;
    Q_EMIT intensityChanged();
}

void LiveDMXSnapshot::refresh(const std::vector<PatchedFixture*>& fixtures, const FixtureProfile* profile,
                              DMXApplicationContext& app) {
    if (app.handWritesWaiting())
        return;
    DMXStateManager* manager = app.dmxStateManager();
    if (!profile || fixtures.empty() || !fixtures.front() || !manager) {
        publishChannels({});
        publishColor(std::nullopt);
        publishIntensity(std::nullopt);
        return;
    }
    const PatchedFixture& fixture = *fixtures.front();
    const DMXEngine& engine = manager->dmxEngine();
    const int start = saturatingInt(fixture.dmxAddress());
    const int universe = saturatingInt(fixture.universeIndex());
    // Channel 0 reads as 0: an address outside the universe shows nothing of another fixture.
    const auto channelAt = [start](std::int64_t index) {
        // The sum is taken in 64 bits, so a start near the int limit cannot overflow before the
        // range check.
        const std::int64_t address = std::int64_t(start) + index;
        return address >= DMXConstants::minChannel && address <= DMXConstants::maxChannel ? int(address) : 0;
    };

    std::map<std::string, std::uint8_t> channels;
    for (const auto& channel : profile->channels()) {
        if (isColorChannel(channel))
            continue;
        // Channels that share a key overwrite each other, and the last one in the profile wins.
        channels[channel.valueKey(*profile)] = engine.getChannel(channelAt(channel.index), universe);
    }
    publishChannels(std::move(channels));

    // One of the three is enough: a fixture with only red and blue still has a colour, with green
    // 0.
    if (profile->hasChannel(ChannelType::red) || profile->hasChannel(ChannelType::green)
        || profile->hasChannel(ChannelType::blue))
        publishColor(engine.fixtureColor(start, *profile, universe));
    else
        publishColor(std::nullopt);

    publishIntensity(liveIntensity(fixture, *profile, *manager));
}

// The dimmer's byte as a fraction, so 200 gives about 0.78. Without a dimmer the global intensity
// stands in, and a dimmer address outside the universe reads as 0.
float LiveDMXSnapshot::liveIntensity(const PatchedFixture& fixture, const FixtureProfile& profile,
                                     DMXStateManager& manager) {
    const auto dimmer = profile.channelIndex(ChannelType::dimmer);
    if (!dimmer)
        return manager.globalIntensity();
    const std::int64_t address = std::int64_t(saturatingInt(fixture.dmxAddress())) + *dimmer;
    if (address < DMXConstants::minChannel || address > DMXConstants::maxChannel)
        return 0.0f;
    return static_cast<float>(manager.dmxEngine().getChannel(int(address), saturatingInt(fixture.universeIndex())) / 255.0);
}

void LiveDMXSnapshot::setColor(std::optional<RGBColor> color, const std::vector<PatchedFixture*>& fixtures,
                               DMXApplicationContext& app, const FixtureProfile* profile) {
    // The level a program or another view set since the last refresh, not the one read then.
    DMXStateManager* manager = app.dmxStateManager();
    if (profile && manager && !fixtures.empty() && fixtures.front())
        publishIntensity(liveIntensity(*fixtures.front(), *profile, *manager));
    const RGBColor value = color.value_or(RGBColor{0, 0, 0});
    publishColor(value);
    // Before any intensity is known, the colour goes out at full.
    applyColorToFixtures(fixtures, value, app, intensity_.value_or(1.0f));
}

void LiveDMXSnapshot::setIntensity(std::optional<float> intensity, const std::vector<PatchedFixture*>& fixtures,
                                   DMXApplicationContext& app) {
    const float value = intensity.value_or(0.0f);
    publishIntensity(value);
    // Black is dark at any intensity: raising the level of an unlit fixture shows it white.
    const RGBColor white{255, 255, 255};
    // White is only sent, not published: color_ stays none or black, so the views keep showing
    // that until the next refresh.
    applyColorToFixtures(fixtures, color_ && *color_ != RGBColor{0, 0, 0} ? *color_ : white, app, value);
}

}  // namespace velumbra
