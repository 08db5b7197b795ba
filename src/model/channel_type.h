/*
 * Gives each channel function three linked forms: a small number that can serve as an array slot,
 * a text name for stored data, and a key into a per-type table of integers. The name table is the
 * source from which channelTypeFromRawValue builds its hash map. ChannelTypeIndex uses the
 * enumerator's number directly as a position in fixed arrays, so filling it with insertIfAbsent
 * and reading it with find need neither hashing nor allocation. The enumerators, their count and
 * the name table depend on one another and have to change together.
 */
#pragma once
// The vocabulary of channel functions by which every part finds a fixture's channels.
// The JSON form of a case is its name; the declaration order is fixed (0 to 61).

#include "platform/json_coding.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velumbra {

// No enumerator has an explicit value, so each number follows from its position: red is 0, dimmer
// is 7, zoom is 61. Inserting a case in the middle shifts the number of each case after it, and
// with it the slot used in ChannelTypeIndex. The byte-sized base type can also hold 62 to 255,
// which name no case and must not reach that class.
enum class ChannelType : std::uint8_t {
    red,
    green,
    blue,
    white,
    amber,
    uv,
    colorWheel,
    dimmer,
    strobe,
    pan,
    panFine,
    tilt,
    tiltFine,
    colorMacro,
    speed,
    mode,
    custom,
    smoke,
    haze,
    fan,
    flame,
    flameIgnition,
    laserRed,
    laserGreen,
    laserBlue,
    laserPattern,
    laserRotation,
    laserSize,
    laserXPosition,
    laserXPositionFine,
    laserYPosition,
    laserYPositionFine,
    // The fine cases have no fixed distance from their coarse partners. panFine (10) directly
    // follows pan (9), but laserSizeFine (32) stands five places after laserSize (27), so adding 1
    // to a coarse type is not a way to find its fine type.
    laserSizeFine,
    laserRotationFine,
    laserColorEffect,
    laserColorSpeed,
    laserScanSpeed,
    laserBlanking,
    laserBlankShift,
    laserHorizontalSize,
    laserVerticalSize,
    safetyZone,
    safetyZoneIntensity,
    geometricCorrection,
    laserInversion,
    colorBalanceRed,
    colorBalanceGreen,
    colorBalanceBlue,
    ledColor,
    ledColorSpeed,
    ledStrobe,
    ledPattern,
    ledRotation,
    laserMacro,
    laserStrobe,
    builtInEffect,
    builtInEffectSpeed,
    gobo,
    goboRotation,
    focus,
    prism,
    zoom
};

// Must equal the number of the last case plus one: zoom is 61, so 62. It sets the length of both
// arrays in ChannelTypeIndex; a case added without raising it would get slot 62, one past their
// end.
inline constexpr std::size_t channelTypeCount = 62;

// Pairs each case with the text used for it in data. The names are matched exactly, so changing
// the spelling of one means that text saved under the old name is no longer found by
// channelTypeFromRawValue. A new case needs its own row here, with a name no other row uses,
// because the map built from these pairs keeps only the first of two equal names.
VELUMBRA_JSON_ENUM(ChannelType, {{ChannelType::red, "red"},
                                 {ChannelType::green, "green"},
                                 {ChannelType::blue, "blue"},
                                 {ChannelType::white, "white"},
                                 {ChannelType::amber, "amber"},
                                 {ChannelType::uv, "uv"},
                                 {ChannelType::colorWheel, "colorWheel"},
                                 {ChannelType::dimmer, "dimmer"},
                                 {ChannelType::strobe, "strobe"},
                                 {ChannelType::pan, "pan"},
                                 {ChannelType::panFine, "panFine"},
                                 {ChannelType::tilt, "tilt"},
                                 {ChannelType::tiltFine, "tiltFine"},
                                 {ChannelType::colorMacro, "colorMacro"},
                                 {ChannelType::speed, "speed"},
                                 {ChannelType::mode, "mode"},
                                 {ChannelType::custom, "custom"},
                                 {ChannelType::smoke, "smoke"},
                                 {ChannelType::haze, "haze"},
                                 {ChannelType::fan, "fan"},
                                 {ChannelType::flame, "flame"},
                                 {ChannelType::flameIgnition, "flameIgnition"},
                                 {ChannelType::laserRed, "laserRed"},
                                 {ChannelType::laserGreen, "laserGreen"},
                                 {ChannelType::laserBlue, "laserBlue"},
                                 {ChannelType::laserPattern, "laserPattern"},
                                 {ChannelType::laserRotation, "laserRotation"},
                                 {ChannelType::laserSize, "laserSize"},
                                 {ChannelType::laserXPosition, "laserXPosition"},
                                 {ChannelType::laserXPositionFine, "laserXPositionFine"},
                                 {ChannelType::laserYPosition, "laserYPosition"},
                                 {ChannelType::laserYPositionFine, "laserYPositionFine"},
                                 {ChannelType::laserSizeFine, "laserSizeFine"},
                                 {ChannelType::laserRotationFine, "laserRotationFine"},
                                 {ChannelType::laserColorEffect, "laserColorEffect"},
                                 {ChannelType::laserColorSpeed, "laserColorSpeed"},
                                 {ChannelType::laserScanSpeed, "laserScanSpeed"},
                                 {ChannelType::laserBlanking, "laserBlanking"},
                                 {ChannelType::laserBlankShift, "laserBlankShift"},
                                 {ChannelType::laserHorizontalSize, "laserHorizontalSize"},
                                 {ChannelType::laserVerticalSize, "laserVerticalSize"},
                                 {ChannelType::safetyZone, "safetyZone"},
                                 {ChannelType::safetyZoneIntensity, "safetyZoneIntensity"},
                                 {ChannelType::geometricCorrection, "geometricCorrection"},
                                 {ChannelType::laserInversion, "laserInversion"},
                                 {ChannelType::colorBalanceRed, "colorBalanceRed"},
                                 {ChannelType::colorBalanceGreen, "colorBalanceGreen"},
                                 {ChannelType::colorBalanceBlue, "colorBalanceBlue"},
                                 {ChannelType::ledColor, "ledColor"},
                                 {ChannelType::ledColorSpeed, "ledColorSpeed"},
                                 {ChannelType::ledStrobe, "ledStrobe"},
                                 {ChannelType::ledPattern, "ledPattern"},
                                 {ChannelType::ledRotation, "ledRotation"},
                                 {ChannelType::laserMacro, "laserMacro"},
                                 {ChannelType::laserStrobe, "laserStrobe"},
                                 {ChannelType::builtInEffect, "builtInEffect"},
                                 {ChannelType::builtInEffectSpeed, "builtInEffectSpeed"},
                                 {ChannelType::gobo, "gobo"},
                                 {ChannelType::goboRotation, "goboRotation"},
                                 {ChannelType::focus, "focus"},
                                 {ChannelType::prism, "prism"},
                                 {ChannelType::zoom, "zoom"}})

// The case's name.
std::string_view rawValue(ChannelType type);
// The case whose name equals `text` exactly (case-sensitive, no trimming).
std::optional<ChannelType> channelTypeFromRawValue(std::string_view text);

// For each channel type, the value stored for it (a channel's `index` field), or nothing.
// A fixed array keeps `channelIndex(for:)` a single lookup on the output and render paths.
class ChannelTypeIndex {
public:
    // Returns a copy of the stored number, so the result stays usable after the table changes or
    // is gone.
    std::optional<std::int64_t> find(ChannelType type) const {
        // The array access that follows has no bounds check. The type must therefore be one of the
        // declared cases, which keeps the slot within 0 to 61.
        const auto slot = static_cast<std::size_t>(type);
        // Presence is read from its own flag and not from the value, because 0 is a legitimate
        // value. A type stored with 0 gives an optional holding 0, while a type never stored gives
        // an empty one.
        if (!present_[slot])
            return std::nullopt;
        return values_[slot];
    }
    // Answers from the flag alone, so it agrees with find: true exactly when find would return a
    // value.
    bool contains(ChannelType type) const { return present_[static_cast<std::size_t>(type)]; }
    // Stores `value` only when the type has no value yet (the first channel of a type wins).
    void insertIfAbsent(ChannelType type, std::int64_t value) {
        const auto slot = static_cast<std::size_t>(type);
        // A repeated type changes nothing, neither value nor count. Inserting dimmer with 3 and
        // then dimmer with 9 leaves 3 stored and a size of 1, so the order of insertion matters
        // for duplicates.
        if (!present_[slot]) {
            present_[slot] = true;
            values_[slot] = value;
            // Raised only when a flag turns from false to true, which keeps the count equal to the
            // number of set flags. There is no removal that would have to lower it.
            ++count_;
        }
    }
    std::size_t size() const { return count_; }
    // Compares both arrays and the count. This works as equality of contents because slots without
    // a value still hold their initial 0, so two tables with the same pairs are equal whatever
    // order they were filled in.
    bool operator==(const ChannelTypeIndex& other) const = default;

private:
    // The braces set each slot to 0. A slot is written only together with its flag; a leftover
    // number in an unflagged slot would break the comparison above.
    std::array<std::int64_t, channelTypeCount> values_{};
    std::array<bool, channelTypeCount> present_{};
    // Kept as a running total so that size() need not count the flags.
    std::size_t count_ = 0;
};

}  // namespace velumbra
