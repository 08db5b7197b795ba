// Fixture-level writes of the engine: colour and intensity through the fixture's profile,
// dimmer curve and gamma; pan and tilt; lighting actions.
#include "dmx/engine/dmx_engine.h"
#include "model/color_wheel_mapper.h"
#include "model/command_vocabulary.h"
#include "model/fixture_profile.h"
#include "model/fixture_settings_container.h"
#include "model/patch_order.h"
#include "model/patched_fixture.h"

#include <QString>

#include <cmath>
#include <set>

namespace velumbra {
namespace {

// v >= 255 gives 255, below 0 or NaN gives 0, otherwise truncated.
std::uint8_t clampByte(float v) {
    // Tested before the cast, because converting a float beyond the byte's range, infinity
    // included, is undefined in C++.
    if (v >= 255.0f)
        return 255;
    // Written as a negation because every comparison with NaN is false: NaN fails v >= 0 and
    // leaves here, where a plain v < 0 would let it through to the cast.
    if (!(v >= 0.0f))
        return 0;
    // Only 0 up to just under 255 arrives here. The fraction is dropped, so 127.5 becomes 127.
    return static_cast<std::uint8_t>(v);
}

// NaN counts as 1 (pan, tilt).
float clampUnitNaNHigh(float v) {
    // std::clamp would hand NaN back unchanged, and the later conversion to a 16-bit integer would
    // then be undefined.
    if (std::isnan(v))
        return 1.0f;
    return std::clamp(v, 0.0f, 1.0f);
}

// Goes through QString so that letters outside ASCII are lowered too; a byte-wise tolower would
// leave them alone and group names would fail to match.
std::string lower(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

// What a fixture's settings contribute to a colour write, worked out before the buffer's lock is
// taken. The defaults mean full intensity, no gamma and no level limit.
struct ColorShape {
    float intensity = 1.0f;  // after the dimmer curve
    float gamma = 1.0f;
    // Set only for dimmer pack settings, and applied only to the dimmer channel, not to the colour
    // channels.
    std::optional<float> maxLevel;
};

// Without settings the intensity passes through unchanged, with neither dimmer curve nor gamma.
// The intensity given must not have been through the curve already, or it would be applied twice.
ColorShape shapeFor(const FixtureSettingsContainer* settings, float intensity) {
    ColorShape shape;
    if (!settings) {
        shape.intensity = intensity;
        return shape;
    }
    shape.intensity = applyDimmerCurve(settings->dimmerCurve(), intensity);
    shape.gamma = settings->gammaCorrection();
    if (const auto* pack = std::get_if<DimmerPackSettings>(&settings->payload()))
        shape.maxLevel = pack->maxLevel;
    return shape;
}

// The channel types that carry red, green and blue in one profile. The three are valid as a mixing
// system only when hasRGB is true.
struct ColorTypes {
    ChannelType red, green, blue;
    bool hasRGB;
};

// Each colour falls back to its laser type on its own, so a profile with red, green and laserBlue
// still counts as RGB. The final test asks for the chosen types again, because the fallback is
// taken without knowing that it exists.
ColorTypes colorTypesOf(const FixtureProfile& profile) {
    ColorTypes t;
    t.red = profile.hasChannel(ChannelType::red) ? ChannelType::red : ChannelType::laserRed;
    t.green = profile.hasChannel(ChannelType::green) ? ChannelType::green : ChannelType::laserGreen;
    t.blue = profile.hasChannel(ChannelType::blue) ? ChannelType::blue : ChannelType::laserBlue;
    t.hasRGB = profile.hasChannel(t.red) && profile.hasChannel(t.green) && profile.hasChannel(t.blue);
    return t;
}

// Returns 0 for an address outside the universe; channels start at 1, so callers can use the
// result directly as a condition. The sum is made in 64 bits so that a huge start cannot overflow:
// start 510 with index 3 gives 513, hence 0.
int addressOf(int start, std::int64_t index) {
    const std::int64_t address = static_cast<std::int64_t>(start) + index;
    return address >= DMXConstants::minChannel && address <= DMXConstants::maxChannel ? static_cast<int>(address) : 0;
}

// The channel of a write through the profile, or 0 when the index lies outside the fixture's
// footprint: a broken document must never reach the next fixture's channels.
int fixtureAddressOf(int start, std::int64_t index, const FixtureProfile& profile) {
    // Indexes count from 0. In an 8-channel fixture at address 1, index 7 is channel 8, while
    // index 8 would be channel 9, the first one past the fixture, and is refused.
    if (index < 0 || index >= profile.channelCount)
        return 0;
    return addressOf(start, index);
}

// The colour write steps, with the buffer's lock held.
void writeColorLocked(DMXUniverseBuffer& buffer, int start, RGBColor color, const FixtureProfile& profile,
                      const ColorShape& shape) {
    // A profile takes one of two routes: RGB fixtures get their colour channels and dimmer, all
    // others get dimmer, shutter, CMY and wheel, as far as they have them.
    const ColorTypes types = colorTypesOf(profile);
    const auto dimmer = profile.channelIndex(ChannelType::dimmer);
    // Black is no light, whatever intensity comes with it: the dimmer closes, every colour
    // channel goes to 0, no shutter opens, and the wheel stays where it is.
    const bool black = color == RGBColor{0, 0, 0};
    // Red, green and blue need no case here, since a black colour brings them to 0 in the pass
    // below. For any other colour the white, amber and UV channels keep the values they have.
    if (black)
        for (const auto& definition : profile.channels())
            if (definition.type == ChannelType::white || definition.type == ChannelType::amber
                || definition.type == ChannelType::uv)
                if (const int address = fixtureAddressOf(start, definition.index, profile))
                    buffer.writeByHandLocked(address, 0);
    if (types.hasRGB) {
        // With a dimmer the intensity rides on the dimmer alone: scaling the colour too would
        // give intensity squared (80 % as 64 % light). Without one the colour carries it.
        const float colorLevel = dimmer ? 1.0f : shape.intensity;
        // Scaled to 0...1 first, because gamma is a power and only there leaves both black and
        // full level where they are.
        float c[3] = {static_cast<float>(color.r) / 255.0f, static_cast<float>(color.g) / 255.0f,
                      static_cast<float>(color.b) / 255.0f};
        // With gamma 2, for example, a component of 128 becomes (128 / 255)² = 0.252 and is sent
        // as 64.
        if (shape.gamma != 1.0f)
            for (float& component : c)
                component = std::pow(component, shape.gamma);
        std::uint8_t bytes[3];
        for (int i = 0; i < 3; ++i)
            bytes[i] = clampByte(c[i] * colorLevel * 255.0f);
        // Goes through all channels instead of asking for one index per colour, so a fixture with
        // several red, green or blue channels gets the same colour on each of them.
        for (const auto& definition : profile.channels()) {
            int which = -1;
            if (definition.type == types.red)
                which = 0;
            else if (definition.type == types.green)
                which = 1;
            else if (definition.type == types.blue)
                which = 2;
            if (which >= 0)
                if (const int address = fixtureAddressOf(start, definition.index, profile))
                    buffer.writeByHandLocked(address, bytes[which]);
        }
    }
    // Written for every kind of profile that has a dimmer, before the RGB route returns. In the
    // CMY and wheel routes this is the only place where intensity takes effect.
    if (dimmer) {
        float v = black ? 0.0f : shape.intensity * 255.0f;
        // The limit scales the level before it is clamped: intensity 1 with a maxLevel of 0.5
        // gives 127.5, sent as 127.
        if (shape.maxLevel)
            v = v * *shape.maxLevel;
        if (const int address = fixtureAddressOf(start, *dimmer, profile))
            buffer.writeByHandLocked(address, clampByte(v));
    }
    // An RGB fixture ends here, so a colour write leaves its strobe, CMY and wheel channels as
    // they were.
    if (types.hasRGB)
        return;
    // A closed shutter would hide the new colour, so any colour but black also opens it.
    const auto strobe = black ? std::nullopt : profile.channelIndex(ChannelType::strobe);
    if (strobe) {
        // The first strobe definition supplies the open value; 8 remains only if the loop finds
        // none.
        std::uint8_t value = 8;
        for (const auto& definition : profile.channels())
            if (definition.type == ChannelType::strobe) {
                value = definition.shutterOpenValue();
                break;
            }
        if (const int address = fixtureAddressOf(start, *strobe, profile))
            buffer.writeByHandLocked(address, value);
    }
    // CMY mixes by taking light away: full cyan removes the red. An inverted system (255 =
    // white) runs the other way. Like the wheel, intensity stays with the dimmer.
    std::optional<bool> invertedCMY;
    // Profiles without CMY channels pass through this loop without a write.
    for (const auto& definition : profile.channels()) {
        const auto component = definition.cmyComponent();
        if (!component)
            continue;
        // Looked up at the first CMY channel and kept for the rest, as the colour mode belongs to
        // the whole profile.
        if (!invertedCMY)
            invertedCMY = profile.capabilities().colorMode == FixtureCapabilities::ColorMode::cmyInverted;
        // Each filter is driven by the colour it removes: cyan by red, magenta by green, and the
        // remaining one by blue.
        const std::uint8_t raw = *component == 'c' ? color.r : *component == 'm' ? color.g : color.b;
        float additive = static_cast<float>(raw) / 255.0f;
        if (shape.gamma != 1.0f)
            additive = std::pow(additive, shape.gamma);
        // Gamma and clamping are applied to the light wanted, before the inversion below. Pure red
        // gives levels 255, 0, 0, sent as cyan 0, magenta 255, yellow 255, or as 255, 0, 0 on an
        // inverted system.
        const std::uint8_t level = clampByte(additive * 255.0f);
        if (const int address = fixtureAddressOf(start, definition.index, profile))
            buffer.writeByHandLocked(address, *invertedCMY ? level : static_cast<std::uint8_t>(255 - level));
    }
    // Intensity never changes the wheel: the dimmer above carries it.
    if (const auto wheel = black ? std::nullopt : profile.colorWheelChannelIndex())
        if (const int address = fixtureAddressOf(start, *wheel, profile))
            buffer.writeByHandLocked(address, ColorWheelMapper::dmxValue(color));
}

// The switch has no default, so a compiler can warn when a new feature is not mapped. The return
// after it covers values outside the enumeration.
ChannelType channelTypeOf(FixtureFeature feature) {
    switch (feature) {
        case FixtureFeature::zoom: return ChannelType::zoom;
        case FixtureFeature::gobo: return ChannelType::gobo;
        case FixtureFeature::focus: return ChannelType::focus;
        case FixtureFeature::prism: return ChannelType::prism;
        case FixtureFeature::speed: return ChannelType::speed;
        case FixtureFeature::strobeRate: return ChannelType::strobe;
        case FixtureFeature::goboRotation: return ChannelType::goboRotation;
    }
    return ChannelType::custom;
}

}  // namespace

// Takes the universe's lock itself, so it must not be called with that lock held;
// setFixtureColorLocked is the variant for that case. An unknown universe is ignored.
void DMXEngine::setFixtureColor(int startAddress, RGBColor color, const FixtureProfile& profile,
                                const FixtureSettingsContainer* settings, int universe, float intensity) {
    const ColorShape shape = shapeFor(settings, intensity);
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    // One hold covers all the fixture's channels, so nobody taking the same lock sees the new red
    // beside the old green.
    std::lock_guard guard(buffer->stateLock);
    writeColorLocked(*buffer, startAddress, color, profile, shape);
    buffer->frameDataDirty = true;
}

// The caller must hold the buffer's stateLock, as inside a beginTransition callback. No lock is
// taken here.
void DMXEngine::setFixtureColorLocked(DMXUniverseBuffer& buffer, int startAddress, RGBColor color,
                                      const FixtureProfile& profile, const FixtureSettingsContainer* settings,
                                      float intensity) {
    writeColorLocked(buffer, startAddress, color, profile, shapeFor(settings, intensity));
    buffer.frameDataDirty = true;
}

// Gives the bytes as they stand in the channels, without undoing intensity or gamma: full red
// written at intensity 0.5 to a fixture without a dimmer reads back as 127. A colour the profile
// lacks reads as 0.
RGBColor DMXEngine::fixtureColor(int startAddress, const FixtureProfile& profile, int universe) const {
    const auto read = [&](ChannelType type) -> std::uint8_t {
        const auto index = profile.channelIndex(type);
        const int address = index ? addressOf(startAddress, *index) : 0;
        return address ? getChannel(address, universe) : 0;
    };
    RGBColor color;
    color.r = read(ChannelType::red);
    color.g = read(ChannelType::green);
    color.b = read(ChannelType::blue);
    return color;
}

// Pan and tilt are fractions of the full range, sent as 16 bits over a coarse and a fine channel.
// Without a speed, the speed channel keeps its value.
void DMXEngine::setFixturePanTilt(int startAddress, std::optional<float> speed, const FixtureProfile& profile,
                                  const FixtureSettingsContainer* settings, int universe, float pan, float tilt) {
    if (settings)
        if (const auto* head = std::get_if<MovingHeadSettings>(&settings->payload())) {
            // Inverted before clamping, so a pan of 1.2 becomes -0.2 and then 0, the far end. NaN
            // stays NaN through the subtraction and ends at 1 either way.
            if (head->invertPan)
                pan = 1.0f - pan;
            if (head->invertTilt)
                tilt = 1.0f - tilt;
        }
    pan = clampUnitNaNHigh(pan);
    tilt = clampUnitNaNHigh(tilt);
    // Half way gives 32767, or 0x7FFF, which is split below into coarse 127 and fine 255. The
    // clamping above keeps the product within 16 bits.
    const auto P = static_cast<std::uint16_t>(pan * 65535.0f);
    const auto T = static_cast<std::uint16_t>(tilt * 65535.0f);
    std::optional<std::uint8_t> speedByte;
    if (speed) {
        // NaN counts as 0 here, unlike for pan and tilt.
        const float s = std::isnan(*speed) ? 0.0f : std::clamp(*speed, 0.0f, 1.0f);
        speedByte = static_cast<std::uint8_t>(s * 255.0f);
    }

    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    std::lock_guard guard(buffer->stateLock);
    // Channels the profile lacks are skipped, so a head without fine channels still moves, in
    // coarse steps.
    const auto write = [&](ChannelType type, std::uint8_t value) {
        if (const auto index = profile.channelIndex(type))
            if (const int address = fixtureAddressOf(startAddress, *index, profile))
                buffer->writeByHandLocked(address, value);
    };
    write(ChannelType::pan, static_cast<std::uint8_t>(P >> 8));
    write(ChannelType::panFine, static_cast<std::uint8_t>(P & 0xFF));
    write(ChannelType::tilt, static_cast<std::uint8_t>(T >> 8));
    write(ChannelType::tiltFine, static_cast<std::uint8_t>(T & 0xFF));
    if (speedByte)
        write(ChannelType::speed, *speedByte);
    buffer->frameDataDirty = true;
}

// Reads the position as sent: the invert settings are not consulted, so an inverted head reports
// the turned value. A missing axis reads as 0.5, the middle.
PanTilt DMXEngine::fixturePanTilt(int startAddress, const FixtureProfile& profile, int universe) const {
    if (profile.channelTypeIndex().size() == 0)
        return {};
    const auto axis = [&](ChannelType coarseType, ChannelType fineType) -> float {
        const auto coarse = profile.channelIndex(coarseType);
        if (!coarse)
            return 0.5f;
        const float c = getChannel(addressOf(startAddress, *coarse), universe);
        const auto fineIndex = profile.channelIndex(fineType);
        const float f = fineIndex ? getChannel(addressOf(startAddress, *fineIndex), universe) : 0;
        // The fine channel spans at most one coarse step, 1/255 of the range. Coarse 51 with fine
        // 0, or with no fine channel, reads as 0.2.
        return (c + f / 255.0f) / 255.0f;
    };
    return {axis(ChannelType::pan, ChannelType::panFine), axis(ChannelType::tilt, ChannelType::tiltFine)};
}

// Takes no fixture settings, so neither dimmer curve, gamma, level limit nor pan and tilt
// inversion applies.
void DMXEngine::setFixtureColorAndPosition(int startAddress, const FixtureProfile& profile, RGBColor color,
                                           int universe, float intensity) {
    const ColorShape shape = shapeFor(nullptr, intensity);
    {
        // The block ends the first hold before the same stateLock is taken again below. Colour and
        // position are therefore two separate steps, and a render may fall between them.
        const auto buffer = universeBuffer(universe);
        if (!buffer)
            return;
        std::lock_guard guard(buffer->stateLock);
        writeColorLocked(*buffer, startAddress, color, profile, shape);
        buffer->frameDataDirty = true;
    }
    // The position is written only when both axes exist; a fixture with pan alone gets its colour
    // and nothing more.
    if (!profile.hasChannel(ChannelType::pan) || !profile.hasChannel(ChannelType::tilt))
        return;
    const auto buffer = universeBuffer(universe);
    if (!buffer)
        return;
    std::lock_guard guard(buffer->stateLock);
    const auto write = [&](ChannelType type, std::uint8_t value) {
        if (const auto index = profile.channelIndex(type))
            if (const int address = fixtureAddressOf(startAddress, *index, profile))
                buffer->writeByHandLocked(address, value);
    };
    // A fixed position in the 16-bit form of setFixturePanTilt: pan 127 and 255 make 32767, half
    // way; tilt 153 and 153 make 39321, which is 0.6 of 65535.
    write(ChannelType::pan, 127);
    write(ChannelType::panFine, 255);
    write(ChannelType::tilt, 153);
    write(ChannelType::tiltFine, 153);
    buffer->frameDataDirty = true;
}

void DMXEngine::setFeature(int startAddress, FixtureFeature feature, std::uint8_t value, const FixtureProfile& profile,
                           int universe) {
    // Unlike the fixture writes above, an address outside 1...512 goes on to setChannel, which
    // ignores it.
    if (const auto index = profile.channelIndex(channelTypeOf(feature)))
        if (*index >= 0 && *index < profile.channelCount)
            setChannel(saturatingInt(std::int64_t(startAddress) + *index), value, universe);
}

// No value means that the profile has no channel for the feature, which differs from a channel
// standing at 0.
std::optional<std::uint8_t> DMXEngine::featureValue(int startAddress, FixtureFeature feature,
                                                    const FixtureProfile& profile, int universe) const {
    const auto index = profile.channelIndex(channelTypeOf(feature));
    if (!index)
        return std::nullopt;
    return getChannel(saturatingInt(std::int64_t(startAddress) + *index), universe);
}

// Resolves the action to a list of targets first, without holding a universe's lock, and then
// writes them either at once or as the goal of a crossfade.
void DMXEngine::applyLightingAction(const LightingAction& action, const std::vector<PatchedFixture*>& fixtures,
                                    const FixtureProfilesById& profiles, const std::vector<FixtureGroupRef>& groups) {
    // The count is that of the entries in the request, so "all" or a group's name counts as one.
    persistentLogger_.info("Applying lighting action",
                           LogMetadata{{"action", std::string(enumName(action.action))},
                                       {"fixtureCount", static_cast<std::int64_t>(action.fixtures.size())},
                                       {"transitionMs", static_cast<std::int64_t>(action.durationMs)}});
    // Blackout and restore act on the whole engine: the action's fixture list and transition play
    // no part.
    if (action.action == LightingActionType::blackout) {
        blackout();
        return;
    }
    if (action.action == LightingActionType::restore) {
        restoreFromBlackout();
        return;
    }

    const bool all = std::find(action.fixtures.begin(), action.fixtures.end(), "all") != action.fixtures.end();
    // A set, so a fixture named directly and again through a group is kept once.
    std::set<std::string> ids;
    if (!all) {
        for (const auto& text : action.fixtures) {
            // An entry may be a group's id, matched exactly, or its name in any case. Groups come
            // first; what matches none is taken as a fixture id, and an id that fits no fixture
            // has no effect.
            const auto lowered = lower(text);
            const auto group = std::find_if(groups.begin(), groups.end(), [&](const FixtureGroupRef& g) {
                return g.id == text || lower(g.name) == lowered;
            });
            if (group != groups.end())
                ids.insert(group->fixtureIds.begin(), group->fixtureIds.end());
            else
                ids.insert(text);
        }
    }

    // Carries its own copy of the profile, already in the fixture's selected mode, so the writes
    // need no further lookup while a lock is held.
    struct Target {
        int universe;
        int address;
        FixtureProfile profile;
        ColorShape shape;
    };
    std::vector<Target> targets;
    // In the patch's order: on a channel two fixtures share, the later one's write stands.
    std::vector<const PatchedFixture*> ordered;
    // Null entries are dropped before the sort, so neither it nor the loop after it meets one.
    for (const PatchedFixture* fixture : fixtures)
        if (fixture)
            ordered.push_back(fixture);
    sortInPatchOrder(ordered);
    for (const PatchedFixture* fixture : ordered) {
        // A disabled fixture is left out even when it is named directly.
        if (!fixture->isEnabled() || (!all && !ids.contains(fixture->id())))
            continue;
        const auto found = profiles.find(fixture->profileId());
        if (found == profiles.end())
            continue;
        const auto settings = fixture->settings();
        float intensity = action.intensity.value_or(1.0f);
        // Only an action without a colour gets the dimmer curve here; with a colour shapeFor
        // applies it, and doing both would bend the intensity twice.
        if (!action.color && action.intensity && settings)
            intensity = applyDimmerCurve(settings->dimmerCurve(), *action.intensity);
        targets.push_back({saturatingInt(fixture->universeIndex()), saturatingInt(fixture->dmxAddress()),
                           found->second.applyingMode(fixture->selectedModeId()),
                           action.color ? shapeFor(settings ? &*settings : nullptr, intensity) : ColorShape{intensity, 1.0f, {}}});
    }
    // The universe's lock must be held. A colour brings its intensity along; intensity alone moves
    // only the dimmer, so a fixture without one keeps its light.
    const auto writeLocked = [&](const Target& target, DMXUniverseBuffer& buffer) {
        if (action.color) {
            writeColorLocked(buffer, target.address, *action.color, target.profile, target.shape);
        } else if (action.intensity) {
            if (const auto dimmer = target.profile.channelIndex(ChannelType::dimmer))
                if (const int channel = fixtureAddressOf(target.address, *dimmer, target.profile))
                    buffer.writeByHandLocked(channel, clampByte(target.shape.intensity * 255.0f));
        }
        buffer.frameDataDirty = true;
    };

    // In seconds. A custom duration comes in milliseconds, so 2000 gives 2.0; zero or less gives 0
    // and takes the immediate path below.
    double fade = 0;
    switch (action.transition) {
        case TransitionType::instant:
            break;
        case TransitionType::fade:
            fade = 0.5;
            break;
        case TransitionType::slowFade:
            fade = 2.0;
            break;
        case TransitionType::custom:
            fade = action.durationMs > 0 ? action.durationMs / 1000.0 : 0.0;
            break;
    }
    if (fade <= 0) {
        // The lock is taken anew for each target, so a render may show some fixtures changed
        // before others. Targets in a universe that does not exist are skipped.
        for (const Target& target : targets)
            if (const auto buffer = universeBuffer(target.universe)) {
                std::lock_guard guard(buffer->stateLock);
                writeLocked(target, *buffer);
            }
        return;
    }
    // The new targets join the crossfade under the same hold of each universe's lock, so a
    // render in between never shows them early and the fade starts from the frame on stage.
    beginTransition(fade, [&](int universe, DMXUniverseBuffer& buffer) {
        // Called with one universe at a time, so each call picks out its own targets, still in
        // patch order. The list is captured by reference and lives only as long as this method
        // runs.
        for (const Target& target : targets)
            if (target.universe == universe)
                writeLocked(target, buffer);
    });
}

}  // namespace velumbra
