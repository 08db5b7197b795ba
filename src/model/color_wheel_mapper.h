#pragma once
// Turns the meaning texts of colour-wheel ranges into colours, with a built-in 14-slot wheel
// for profiles that give no usable ranges. Stateless; the tables are built on first use.

#include "model/channel_definition.h"
#include "model/colors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra::ColorWheelMapper {

struct WheelSlot {
    std::uint8_t start;
    std::uint8_t end;  // inclusive
    RGBColor color;
    std::string_view name;
};

// The built-in wheel: 14 slots covering 0...255.
const std::vector<WheelSlot>& defaultWheel();

// The colour a range's meaning names ("Red", "Lee 201", "Dark Blue (slow)"), or none.
std::optional<RGBColor> color(std::string_view meaning);
// The colour of the first range containing the value, else of the default wheel.
RGBColor color(std::uint8_t dmx, const std::vector<ChannelValueRange>& ranges);
RGBColor defaultColor(std::uint8_t dmx);
// The middle of the default-wheel slot nearest to the colour.
std::uint8_t dmxValue(const RGBColor& closestTo);

}  // namespace velumbra::ColorWheelMapper
