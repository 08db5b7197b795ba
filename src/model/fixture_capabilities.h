/*
 * Holds what one fixture can do as a plain value with memberwise equality, and gives its colour
 * mode fixed text names through a single enum-to-string table.
 */
#pragma once
// What a fixture can do, derived from its profile (never stored).

#include "platform/json_coding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

struct FixtureCapabilities {
    enum class ColorMode : std::uint8_t { rgb, rgbPerHead, colorMacro, cmy, cmyInverted, none };

    ColorMode colorMode = ColorMode::none;
    bool hasMotion = false;
    bool hasStrobe = false;
    bool hasLaserPatterns = false;
    bool hasDimmer = false;
    // One head is the default, but a profile whose heads list is present and empty reports 0, so
    // code that divides by this count must check it.
    std::int64_t headCount = 1;
    // Conditions for light output: "dimmer>0", "shutter=open", "laserPattern>0".
    std::vector<std::string> requiresForOutput;

    // Compares requiresForOutput element by element, so the same conditions in another order make
    // two values unequal.
    bool operator==(const FixtureCapabilities&) const = default;
};

VELUMBRA_JSON_ENUM(FixtureCapabilities::ColorMode, {{FixtureCapabilities::ColorMode::rgb, "rgb"},
                                                    {FixtureCapabilities::ColorMode::rgbPerHead, "rgbPerHead"},
                                                    {FixtureCapabilities::ColorMode::colorMacro, "colorMacro"},
                                                    {FixtureCapabilities::ColorMode::cmy, "cmy"},
                                                    {FixtureCapabilities::ColorMode::cmyInverted, "cmyInverted"},
                                                    {FixtureCapabilities::ColorMode::none, "none"}})

std::string_view rawValue(FixtureCapabilities::ColorMode mode);
// Case matters: "rgbPerHead" finds a mode, while "RGB" gives no value.
std::optional<FixtureCapabilities::ColorMode> colorModeFromRawValue(std::string_view text);

}  // namespace velumbra
