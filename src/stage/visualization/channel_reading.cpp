/*
 * Turns raw channel bytes into meanings. A byte is located by adding the channel's index to the
 * fixture's start address, then interpreted through the value range that holds it. The wording of
 * that range decides whether a flame is armed and which built-in effect is meant; without ranges,
 * a plain test on the byte takes over. Strobe ranges, colour names and the whole-fixture reading
 * are delegated to the shared model functions.
 */
#include "stage/visualization/channel_reading.h"

#include "model/fixture_output.h"
#include "model/text_utils.h"

#include <initializer_list>

namespace velumbra::ChannelReading {

namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
    for (const auto word : words)
        if (contains(text, word))
            return true;
    return false;
}

}  // namespace

std::optional<std::uint8_t> typeValue(const FixtureProfile& profile, const DMXChannelProvider& channels,
                                      std::int64_t address, ChannelType type) {
    const auto index = profile.channelIndex(type);
    if (!index)
        return std::nullopt;
    // Index 0 is the start address itself: address 101 with index 4 reads channel 105.
    return channels.value(address + *index);
}

std::uint8_t typeValueOr0(const FixtureProfile& profile, const DMXChannelProvider& channels, std::int64_t address,
                          ChannelType type) {
    return typeValue(profile, channels, address, type).value_or(0);
}

FixtureOutput output(const FixtureProfile& profile, const DMXChannelProvider& channels, std::int64_t address) {
    // The buffer covers the profile's footprint, with bytes[0] taken from the start address. Where
    // a fixture runs past the end of the universe, the provider supplies zeros.
    std::vector<std::uint8_t> bytes(FixtureReading::footprint(profile));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = channels.value(address + std::int64_t(i));
    return FixtureReading::read(profile, bytes);
}

const ChannelDefinition* firstDefinition(const FixtureProfile& profile, ChannelType type) {
    // The result points into the profile's channel list, so it must not be kept longer than that
    // list.
    for (const auto& channel : profile.channels())
        if (channel.type == type)
            return &channel;
    return nullptr;
}

const ChannelValueRange* containingRange(const std::vector<ChannelValueRange>& ranges, std::uint8_t value) {
    return rangeHolding(ranges, value);
}

std::string wording(const ChannelValueRange& range) { return text::lowercased(range.meaning); }

bool contains(std::string_view wording, std::string_view word) { return wording.find(word) != std::string_view::npos; }

// In a range from 10 to 20 the value 15 gives 0.5. A single-value range gives 0 for its value
// instead of dividing by zero. Nothing is clamped, so a value outside the range lands below 0 or
// above 1.
float position(const ChannelValueRange& range, std::uint8_t value) {
    int d = int(range.maxValue) - int(range.minValue);
    if (d == 0 || d == 1)
        d = 1;
    return float(int(value) - int(range.minValue)) / float(d);
}

bool strobeActive(std::uint8_t value, const FixtureProfile& profile) {
    // Zero counts as not strobing whatever the ranges say. This overload makes that test itself,
    // before any range is looked at.
    if (value == 0)
        return false;
    const auto* definition = firstDefinition(profile, ChannelType::strobe);
    static const std::optional<std::vector<ChannelValueRange>> none;
    return strobeActive(value, definition ? definition->valueRanges : none);
}

bool strobeActive(std::uint8_t value, const std::optional<std::vector<ChannelValueRange>>& ranges) {
    return strobesAt(value, ranges);
}

bool flameArmed(const FixtureProfile& profile, const DMXChannelProvider& channels, std::int64_t address) {
    const auto value = typeValue(profile, channels, address, ChannelType::flameIgnition);
    // With no ignition channel there is nothing to arm, so the flame channel alone decides.
    if (!value)
        return true;
    const auto* definition = firstDefinition(profile, ChannelType::flameIgnition);
    static const std::optional<std::vector<ChannelValueRange>> none;
    return flameArmState(*value, definition ? definition->valueRanges : none);
}

bool flameArmState(std::uint8_t value, const std::optional<std::vector<ChannelValueRange>>& ranges) {
    // Without ranges the upper half of the byte arms: 127 does not, 128 does.
    if (!ranges || ranges->empty())
        return value >= 128;
    const auto* range = containingRange(*ranges, value);
    // A value that falls in a gap between the ranges counts as not armed.
    if (!range)
        return false;
    return wordingReadsArmed(wording(*range));
}

bool wordingReadsArmed(std::string_view lowerWording) {
    // These are substring tests, and "disarmed" contains "arm", so the negative words have to be
    // tried first.
    if (containsAny(lowerWording, {"safe", "off", "disarm", "disabled", "lockout"}))
        return false;
    return containsAny(lowerWording, {"arm", "ignit", "enable", "fire"});
}

RGBColor colorFromRangeName(std::uint8_t value, const std::vector<ChannelValueRange>& ranges) {
    return FixtureReading::colorNamedByRange(value, ranges);
}

std::int64_t builtInEffectIndex(const FixtureProfile& profile, const DMXChannelProvider& channels,
                                std::int64_t address) {
    const std::uint8_t v = typeValueOr0(profile, channels, address, ChannelType::builtInEffect);
    const auto* definition = firstDefinition(profile, ChannelType::builtInEffect);
    // With no ranges to count, any nonzero byte is effect 1.
    if (!definition || !definition->valueRanges || definition->valueRanges->empty())
        return v != 0 ? 1 : 0;
    const auto& ranges = *definition->valueRanges;
    const auto* range = containingRange(ranges, v);
    if (!range)
        return v != 0 ? 1 : 0;
    auto isOff = [](const ChannelValueRange& r) {
        const auto w = wording(r);
        return contains(w, "off") || contains(w, "no function");
    };
    if (isOff(*range))
        return 0;
    // Effects are numbered by counting the ranges that are not "off". With off at 0-9, a first
    // effect at 10-99 and a second at 100-255, byte 120 gives 2. The match compares addresses, not
    // wording, so two ranges with the same meaning keep separate numbers.
    std::int64_t index = 0;
    for (const auto& candidate : ranges) {
        if (isOff(candidate))
            continue;
        ++index;
        if (&candidate == range)
            return index;
    }
    return index;
}

}  // namespace velumbra::ChannelReading
