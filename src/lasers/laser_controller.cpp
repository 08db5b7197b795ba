/*
 * Turns laser settings into DMX channel values and reads those values back as LaserState. Each
 * operation builds a short-lived Channels for the whole fixture or for one head; it maps a channel
 * type to an address and drops writes to channels the profile lacks. Colours are scaled by the
 * power limit on the way out, whereas pattern and strobe bytes go out unchanged. The code here
 * keeps no state between calls: the engine's channel values are the only record, so a colour read
 * back is the already limited one. Without an engine, writes do nothing and reads give the default
 * state.
 */
#include "lasers/laser_controller.h"

#include "dmx/engine/dmx_frame.h"
#include "lasers/standard_laser_patterns.h"
#include "model/fixture_profile.h"
#include "model/fixture_settings_container.h"
#include "model/patched_fixture.h"
#include "model/text_utils.h"
#include "platform/format.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace velumbra {
namespace {

constexpr const char* notConfigured = "[LaserController] DMX engine not configured";

// The channels of the fixture, or of one of its heads, in the fixture's universe.
class Channels {
public:
    // Offsets come from the profile and count from the fixture's first channel. The profile is
    // kept by pointer, so this object must not outlive it.
    Channels(const PatchedFixture& fixture, const FixtureProfile& profile)
        : base_(fixture.dmxAddress()),
          universe_(saturatingInt(fixture.universeIndex())),
          footprint_(profile.channelCount),
          profile_(&profile) {}
    // The base address already includes the head's offset, so channel indexes are relative to the
    // head. The offset is also kept separately, because the footprint check counts from the start
    // of the fixture.
    Channels(const PatchedFixture& fixture, const FixtureProfile& profile, const HeadConfiguration& head)
        : base_(fixture.dmxAddress() + head.channelOffset),
          universe_(saturatingInt(fixture.universeIndex())),
          headOffset_(head.channelOffset),
          footprint_(profile.channelCount),
          head_(&head) {}

    // With a head set, only that head's channels are searched; there is no fallback to the
    // fixture's own. Callers that want one, such as the strobe in readHeadState(), ask a second,
    // fixture-wide object.
    std::optional<std::int64_t> index(ChannelType type) const {
        return head_ ? head_->channelIndex(type) : profile_->channelIndex(type);
    }
    bool has(ChannelType type) const { return index(type).has_value(); }
    // The laser colour channel, else the plain one.
    std::optional<ChannelType> colorType(ChannelType laser, ChannelType plain) const {
        // Writing and reading both choose through this, so they use the same channel when a
        // profile has both kinds.
        if (has(laser))
            return laser;
        if (has(plain))
            return plain;
        return std::nullopt;
    }

    // A type the profile lacks is skipped silently, so callers can write a full set of values
    // without asking first what the fixture supports.
    void write(DMXEngine& engine, ChannelType type, std::uint8_t value) const {
        if (auto i = index(type))
            writeAt(engine, *i, value);
    }
    // Nothing outside the fixture's footprint: a broken profile must not reach the neighbour.
    void writeAt(DMXEngine& engine, std::int64_t offset, std::uint8_t value) const {
        // The head's offset is added for the check only, since the base contains it already. With
        // a head at offset 8 and a footprint of 12, offset 3 gives 11 and is written, while offset
        // 4 gives 12 and is dropped.
        const std::int64_t inFixture = headOffset_ + offset;
        if (inFixture < 0 || inFixture >= footprint_)
            return;
        engine.setChannel(saturatingInt(base_ + offset), value, universe_);
    }
    // An empty result means that the channel does not exist, which callers must tell apart from a
    // channel standing at 0.
    std::optional<std::uint8_t> read(const DMXEngine& engine, ChannelType type) const {
        if (auto i = index(type))
            return engine.getChannel(saturatingInt(base_ + *i), universe_);
        return std::nullopt;
    }

    // Each given component × factor on its colour channel, red, green, blue in this order.
    void writeColor(DMXEngine& engine, std::optional<std::uint8_t> r, std::optional<std::uint8_t> g,
                    std::optional<std::uint8_t> b, float factor) const {
        const std::tuple<std::optional<std::uint8_t>, ChannelType, ChannelType> parts[] = {
            {r, ChannelType::laserRed, ChannelType::red},
            {g, ChannelType::laserGreen, ChannelType::green},
            {b, ChannelType::laserBlue, ChannelType::blue},
        };
        // A component without a value leaves its channel as it was; a component of 0 writes 0. One
        // with neither a laser nor a plain channel is skipped.
        for (const auto& [value, laser, plain] : parts)
            if (value)
                if (auto type = colorType(laser, plain))
                    write(engine, *type, LaserController::scaledByte(float(*value), factor));
    }
    RGBColor readColor(const DMXEngine& engine) const {
        auto component = [&](ChannelType laser, ChannelType plain) -> std::uint8_t {
            auto type = colorType(laser, plain);
            // A missing colour channel reads as 0, so it cannot make the laser count as active.
            return type ? read(engine, *type).value_or(0) : 0;
        };
        return {component(ChannelType::laserRed, ChannelType::red),
                component(ChannelType::laserGreen, ChannelType::green),
                component(ChannelType::laserBlue, ChannelType::blue)};
    }
    // Maps the channel's value to a standard pattern. Both a missing channel and a value that no
    // standard pattern covers give "off".
    std::string patternId(const DMXEngine& engine) const {
        if (auto value = read(engine, ChannelType::laserPattern))
            if (auto pattern = StandardLaserPatterns::patternForDMXValue(*value))
                return pattern->id;
        return "off";
    }
    // (coarse × 256 + fine) / 65535 from the tilt channels; none without a tilt channel.
    std::optional<float> tilt(const DMXEngine& engine) const {
        auto coarse = read(engine, ChannelType::tilt);
        if (!coarse)
            return std::nullopt;
        // Without a fine channel the low byte counts as 0, so a coarse value of 255 alone gives
        // 65280 / 65535, about 0.996, and not a full 1.
        const int fine = read(engine, ChannelType::tiltFine).value_or(0);
        return float(int(*coarse) * 256 + fine) / 65535.0f;
    }

private:
    std::int64_t base_;
    int universe_;
    std::int64_t headOffset_ = 0;
    std::int64_t footprint_ = 0;
    const FixtureProfile* profile_ = nullptr;
    const HeadConfiguration* head_ = nullptr;
};

// A fraction 0...1 as a byte, × 255 truncated; NaN counts as 0.
std::uint8_t controllerUnitByte(float x) {
    // Written as a negated comparison so that NaN, for which every comparison is false, ends here
    // too and never reaches the cast. For normal values, 0.5 gives 127.5 and is cut to 127.
    if (!(x > 0))
        return 0;
    return x >= 1 ? 255 : static_cast<std::uint8_t>(x * 255.0f);
}

// Only the colour decides: a state with a pattern set but with red, green and blue at 0 is
// inactive. Call this after the colours have been filled in.
void finishState(LaserState& state) {
    state.isActive = state.colorR != 0 || state.colorG != 0 || state.colorB != 0;
}

}  // namespace

const Logger& laserControllerLog() {
    static const Logger log("com.velumbra", "LaserController");
    return log;
}

// Spreads 0...1 over 0...65535, cut to a whole number, and splits it into two bytes: 0.5 gives
// 32767, that is coarse 127 and fine 255. Values below 0 count as 0, and from 1 upwards the result
// is 255 and 255. The range is limited before the cast, since converting an out-of-range float to
// an integer is undefined.
Laser16Bit encodeLaser16Bit(float x) {
    std::uint32_t v;
    if (!(x < 1.0f))
        v = 65535;
    else
        v = static_cast<std::uint32_t>(std::max(x, 0.0f) * 65535.0f);
    return {static_cast<std::uint8_t>(v / 256), static_cast<std::uint8_t>(v % 256)};
}

// The caller's settings win over the fixture's own, and with neither the full 100 percent apply.
// The result lies within 0...1, for example 0.4 for 40 percent.
float LaserController::powerFactor(const PatchedFixture& fixture, const LaserSettings* settings) {
    float percent = 100.0f;
    if (settings) {
        percent = settings->maxPowerPercent;
    } else if (auto own = fixture.settings()) {
        if (const auto* laser = std::get_if<LaserSettings>(&own->payload()))
            percent = laser->maxPowerPercent;
    }
    // Has to come before the clamp, which would pass NaN through. An unusable limit becomes no
    // output.
    if (std::isnan(percent))
        percent = 0.0f;
    return std::clamp(percent, 0.0f, 100.0f) / 100.0f;
}

// Cuts instead of rounding, so the result never exceeds the limit: 255 at a factor of 0.33 is
// 84.15 and becomes 84. Zero, negative and NaN products give 0, and the upper bound keeps the cast
// in range.
std::uint8_t LaserController::scaledByte(float component, float factor) {
    const float product = component * factor;
    if (!(product > 0))
        return 0;
    return product >= 255.0f ? 255 : static_cast<std::uint8_t>(product);
}

// Sends the centre of the pattern's value range. An unknown id writes 0 rather than leaving the
// previous pattern running. Without an engine it returns without logging, unlike setColor().
void LaserController::setPattern(const PatchedFixture& fixture, const FixtureProfile& profile,
                                 std::string_view patternId) {
    DMXEngine* engine = dmxEngine();
    if (!engine)
        return;
    const auto pattern = StandardLaserPatterns::pattern(patternId);
    Channels(fixture, profile).write(*engine, ChannelType::laserPattern, pattern ? pattern->centerValue() : 0);
}

void LaserController::setColor(const PatchedFixture& fixture, const FixtureProfile& profile, RGBColor color,
                               const LaserSettings* settings) {
    DMXEngine* engine = dmxEngine();
    if (!engine) {
        laserControllerLog().error(notConfigured);
        return;
    }
    // A whole colour is given here, so all three components are written, zeros included. To leave
    // a component unchanged, use setState().
    Channels(fixture, profile).writeColor(*engine, color.r, color.g, color.b, powerFactor(fixture, settings));
}

// Each axis goes out as a coarse and a fine byte. On a profile without the fine channels only the
// coarse bytes are written, which leaves 256 steps.
void LaserController::setPosition(const PatchedFixture& fixture, const FixtureProfile& profile, float x, float y) {
    DMXEngine* engine = dmxEngine();
    if (!engine)
        return;
    const Channels channels(fixture, profile);
    const Laser16Bit ex = encodeLaser16Bit(x);
    const Laser16Bit ey = encodeLaser16Bit(y);
    channels.write(*engine, ChannelType::laserXPosition, ex.coarse);
    channels.write(*engine, ChannelType::laserXPositionFine, ex.fine);
    channels.write(*engine, ChannelType::laserYPosition, ey.coarse);
    channels.write(*engine, ChannelType::laserYPositionFine, ey.fine);
}

void LaserController::blackout(const PatchedFixture& fixture, const FixtureProfile& profile) {
    DMXEngine* engine = dmxEngine();
    if (!engine) {
        laserControllerLog().error(notConfigured);
        return;
    }
    const Channels channels(fixture, profile);
    channels.write(*engine, ChannelType::laserPattern, 0);
    // These zeros are given values, not missing ones, so the colour channels are really set to 0.
    // The power limit plays no part, as zero stays zero under any factor.
    channels.writeColor(*engine, 0, 0, 0, 1.0f);
}

// Changes only what is given; an empty argument leaves its channel at the present value. The
// pattern is a raw channel value here, not an id as in setPattern(), while rotation and size are
// fractions: 0.25 gives 63.
void LaserController::setState(const PatchedFixture& fixture, const FixtureProfile& profile,
                               std::optional<std::uint8_t> pattern, std::optional<std::uint8_t> red,
                               std::optional<std::uint8_t> green, std::optional<std::uint8_t> blue,
                               std::optional<float> rotation, std::optional<float> size,
                               const LaserSettings* settings) {
    DMXEngine* engine = dmxEngine();
    if (!engine) {
        laserControllerLog().error(notConfigured);
        return;
    }
    const Channels channels(fixture, profile);
    if (pattern)
        channels.write(*engine, ChannelType::laserPattern, *pattern);
    channels.writeColor(*engine, red, green, blue, powerFactor(fixture, settings));
    if (rotation)
        channels.write(*engine, ChannelType::laserRotation, controllerUnitByte(*rotation));
    if (size)
        channels.write(*engine, ChannelType::laserSize, controllerUnitByte(*size));
}

// Sends the same values to each head in turn, with empty arguments leaving their channels alone.
// For a fixture without heads, tilt and strobe are ignored.
void LaserController::applyToHeads(const PatchedFixture& fixture, const FixtureProfile& profile,
                                   std::optional<std::uint8_t> pattern, std::optional<std::uint8_t> red,
                                   std::optional<std::uint8_t> green, std::optional<std::uint8_t> blue,
                                   std::optional<float> tilt, std::optional<std::uint8_t> strobe,
                                   const LaserSettings* settings) {
    DMXEngine* engine = dmxEngine();
    if (!profile.heads) {
        // A fixture without heads: pattern and colour only.
        if (!engine) {
            laserControllerLog().error(notConfigured);
            return;
        }
        const Channels channels(fixture, profile);
        if (pattern)
            channels.write(*engine, ChannelType::laserPattern, *pattern);
        channels.writeColor(*engine, red, green, blue, powerFactor(fixture, settings));
        return;
    }
    const auto& heads = *profile.heads;
    // Collected once before the loop, and only when a tilt is given, since the list is the same
    // for all heads.
    const auto tiltChannels = tilt ? headTiltChannels(profile) : std::vector<ChannelDefinition>{};
    for (std::size_t i = 0; i < heads.size(); ++i) {
        if (!engine) {
            laserControllerLog().error(notConfigured);
            // The engine is checked per head, so the error is logged once for each of them, and a
            // profile with an empty head list logs nothing.
            continue;
        }
        const Channels channels(fixture, profile, heads[i]);
        if (pattern)
            channels.write(*engine, ChannelType::laserPattern, *pattern);
        channels.writeColor(*engine, red, green, blue, powerFactor(fixture, settings));
        if (tilt) {
            const Laser16Bit encoded = encodeLaser16Bit(*tilt);
            // The head's own tilt channel is preferred and takes both bytes. Otherwise the head's
            // position in the list selects a channel from the fixture-wide tilt list, which takes
            // the coarse byte alone; a head beyond the end of that list gets no tilt.
            if (channels.has(ChannelType::tilt)) {
                channels.write(*engine, ChannelType::tilt, encoded.coarse);
                channels.write(*engine, ChannelType::tiltFine, encoded.fine);
            } else if (i < tiltChannels.size()) {
                // The bar's own per-head tilt channel, counted from the fixture's start.
                Channels(fixture, profile).writeAt(*engine, tiltChannels[i].index, encoded.coarse);
            }
        }
        if (strobe)
            channels.write(*engine, ChannelType::strobe, *strobe);
    }
}

// Sets the colour of one head and leaves the others as they are. The index counts from 0; one out
// of range, or a profile without heads, is logged with the fixture's name and nothing is written.
void LaserController::applyToHead(const PatchedFixture& fixture, const FixtureProfile& profile,
                                  std::int64_t headIndex, RGBColor color, const LaserSettings* settings) {
    DMXEngine* engine = dmxEngine();
    if (!engine) {
        laserControllerLog().error(notConfigured);
        return;
    }
    // The negative check comes first, because the index is cast to an unsigned type below.
    if (!profile.heads || headIndex < 0 || headIndex >= std::int64_t(profile.heads->size())) {
        laserControllerLog().error(
            fmt::format("[LaserController] Invalid head index {} for fixture {}", headIndex, fixture.name()));
        return;
    }
    Channels(fixture, profile, (*profile.heads)[std::size_t(headIndex)])
        .writeColor(*engine, color.r, color.g, color.b, powerFactor(fixture, settings));
}

LaserState LaserController::readState(const PatchedFixture& fixture, const FixtureProfile& profile) const {
    const DMXEngine* engine = dmxEngine();
    // Starting from the default state matters: rotation and size keep its values when the fixture
    // has no such channel.
    LaserState state = LaserState::defaultState();
    if (!engine)
        return state;
    const Channels channels(fixture, profile);
    state.patternId = channels.patternId(*engine);
    // This is the colour as sent, after the power limit: 200 set at 50 percent reads back as 100.
    // Writing it again through setColor() would apply the limit a second time.
    const RGBColor color = channels.readColor(*engine);
    state.colorR = color.r;
    state.colorG = color.g;
    state.colorB = color.b;
    if (auto v = channels.read(*engine, ChannelType::laserRotation))
        state.rotation = float(*v) / 255.0f;
    if (auto v = channels.read(*engine, ChannelType::laserSize))
        state.size = float(*v) / 255.0f;
    // Without a tilt channel the middle position is reported, while a missing strobe channel
    // counts as 0.
    state.tilt = channels.tilt(*engine).value_or(0.5f);
    state.strobeValue = channels.read(*engine, ChannelType::strobe).value_or(0);
    finishState(state);
    return state;
}

LaserState LaserController::readHeadState(const PatchedFixture& fixture, const FixtureProfile& profile,
                                          std::int64_t headIndex) const {
    const DMXEngine* engine = dmxEngine();
    LaserState state = LaserState::defaultState();
    // A wrong index gives the default state without logging, in contrast to applyToHead().
    if (!engine || !profile.heads || headIndex < 0 || headIndex >= std::int64_t(profile.heads->size()))
        return state;
    const Channels channels(fixture, profile, (*profile.heads)[std::size_t(headIndex)]);
    // A second view of the whole fixture, needed because many values sit on the head but the
    // strobe may be shared by all heads; it is used for that fallback only.
    const Channels body(fixture, profile);
    state.patternId = channels.patternId(*engine);
    const RGBColor color = channels.readColor(*engine);
    state.colorR = color.r;
    state.colorG = color.g;
    state.colorB = color.b;
    if (auto tilt = channels.tilt(*engine)) {
        state.tilt = *tilt;
    } else {
        // The counterpart of the tilt fallback in applyToHeads(): the same list and the same
        // position, so head and channel match in both directions. Only the coarse byte exists
        // here, hence the division by 255; a tilt of 0.5 is sent as 127 and read as about 0.498. A
        // head without an entry keeps the default tilt.
        const auto tiltChannels = headTiltChannels(profile);
        if (std::size_t(headIndex) < tiltChannels.size())
            state.tilt = float(engine->getChannel(
                             saturatingInt(fixture.dmxAddress() + tiltChannels[std::size_t(headIndex)].index),
                             saturatingInt(fixture.universeIndex())))
                         / 255.0f;
    }
    // The head's strobe comes first, then the fixture's, then 0.
    state.strobeValue =
        channels.read(*engine, ChannelType::strobe).value_or(body.read(*engine, ChannelType::strobe).value_or(0));
    finishState(state);
    return state;
}

// One state per head in the profile's order, so positions match the head indexes. A fixture
// without heads gives a single state for the whole of it, but an empty head list gives an empty
// result.
std::vector<LaserState> LaserController::readHeadStates(const PatchedFixture& fixture,
                                                        const FixtureProfile& profile) const {
    if (!profile.heads)
        return {readState(fixture, profile)};
    std::vector<LaserState> states;
    states.reserve(profile.heads->size());
    for (std::size_t i = 0; i < profile.heads->size(); ++i)
        states.push_back(readHeadState(fixture, profile, std::int64_t(i)));
    return states;
}

// Lists the tilt channels that belong to single heads, in channel order, so that entry i serves
// head i. A channel with "master" in its name, in upper or lower case, is left out: it moves the
// whole bar and would shift the pairing.
std::vector<ChannelDefinition> LaserController::headTiltChannels(const FixtureProfile& profile) {
    std::vector<ChannelDefinition> out;
    for (const auto& channel : profile.channels())
        if (channel.type == ChannelType::tilt && !text::contains(text::lowercased(channel.name), "master"))
            out.push_back(channel);
    // The profile's channels need not be listed by index, and the pairing with heads depends on
    // that order. Stable sorting keeps the profile's order for equal indexes, so reading and
    // writing agree.
    std::stable_sort(out.begin(), out.end(),
                     [](const ChannelDefinition& a, const ChannelDefinition& b) { return a.index < b.index; });
    return out;
}

}  // namespace velumbra
