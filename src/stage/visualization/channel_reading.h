#pragma once
// How the visualisation reads a fixture's channels: one provider per universe, the shared
// reading rules (value of a type, first definition, containing range, position) and the
// operations that interpret a value through a range's wording. Pure functions.

#include "model/channel_definition.h"
#include "model/channel_type.h"
#include "model/colors.h"
#include "model/fixture_output.h"
#include "model/fixture_profile.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

class DMXChannelProvider {
public:
    virtual ~DMXChannelProvider() = default;
    // The byte at a 1-based address; 0 outside the universe.
    virtual std::uint8_t value(std::int64_t address) const = 0;
};

// One universe's bytes. Borrows them: the bytes must outlive the provider.
class ArrayChannelProvider final : public DMXChannelProvider {
public:
    ArrayChannelProvider() = default;
    explicit ArrayChannelProvider(std::span<const std::uint8_t> channels) : channels_(channels) {}

    std::uint8_t value(std::int64_t address) const override {
        if (address < 1 || address > static_cast<std::int64_t>(channels_.size()))
            return 0;
        return channels_[static_cast<std::size_t>(address - 1)];
    }
    bool isEmpty() const { return channels_.empty(); }

private:
    std::span<const std::uint8_t> channels_;
};

namespace ChannelReading {

// The byte of the profile's first channel of `type` at `address` + its index; none when the
// profile has no such channel.
std::optional<std::uint8_t> typeValue(const FixtureProfile& profile, const DMXChannelProvider& channels,
                                      std::int64_t address, ChannelType type);
// The same, 0 when absent.
std::uint8_t typeValueOr0(const FixtureProfile& profile, const DMXChannelProvider& channels, std::int64_t address,
                          ChannelType type);
// What the fixture at `address` does with its bytes: the one reading every view shares.
FixtureOutput output(const FixtureProfile& profile, const DMXChannelProvider& channels, std::int64_t address);
// The first entry of the profile's channel list of this type.
const ChannelDefinition* firstDefinition(const FixtureProfile& profile, ChannelType type);
// The first range of the list that holds the value.
const ChannelValueRange* containingRange(const std::vector<ChannelValueRange>& ranges, std::uint8_t value);
// The range's meaning, lower-cased.
std::string wording(const ChannelValueRange& range);
bool contains(std::string_view wording, std::string_view word);
// (v - min) / d, d being max - min except 1 when that is 0 or 1.
float position(const ChannelValueRange& range, std::uint8_t value);

bool strobeActive(std::uint8_t value, const FixtureProfile& profile);
bool strobeActive(std::uint8_t value, const std::optional<std::vector<ChannelValueRange>>& ranges);
bool flameArmed(const FixtureProfile& profile, const DMXChannelProvider& channels, std::int64_t address);
bool flameArmState(std::uint8_t value, const std::optional<std::vector<ChannelValueRange>>& ranges);
// The arm word test on a lower-cased meaning: "safe", "off", "disarm", "disabled" or "lockout"
// read as not armed before "arm", "ignit", "enable" or "fire" read as armed.
bool wordingReadsArmed(std::string_view lowerWording);
RGBColor colorFromRangeName(std::uint8_t value, const std::vector<ChannelValueRange>& ranges);
// 0 for none, 1 and up for an effect.
std::int64_t builtInEffectIndex(const FixtureProfile& profile, const DMXChannelProvider& channels,
                                std::int64_t address);

}  // namespace ChannelReading

}  // namespace velumbra
