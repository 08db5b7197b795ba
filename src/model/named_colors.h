#pragma once
// Two fixed colour vocabularies: everyday colour names (for the assistant, the bridge and the
// preset generator) and the twelve quick-colour swatches of the colour controls.

#include "model/colors.h"
#include "platform/json_coding.h"

#include <QColor>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velumbra {

namespace CommonColors {

// Lower-case names ("warm white") to colours, ordered by name.
const std::map<std::string, RGBColor>& colors();
// "amber: RGB(255,191,0), blue: RGB(0,0,255), ..." sorted by name.
const std::string& colorListDescription();

}  // namespace CommonColors

enum class QuickColor : std::uint8_t {
    red,
    orange,
    yellow,
    green,
    cyan,
    blue,
    purple,
    magenta,
    pink,
    white,
    warmWhite,
    coolWhite,
};

VELUMBRA_JSON_ENUM(QuickColor, {{QuickColor::red, "red"},
                                {QuickColor::orange, "orange"},
                                {QuickColor::yellow, "yellow"},
                                {QuickColor::green, "green"},
                                {QuickColor::cyan, "cyan"},
                                {QuickColor::blue, "blue"},
                                {QuickColor::purple, "purple"},
                                {QuickColor::magenta, "magenta"},
                                {QuickColor::pink, "pink"},
                                {QuickColor::white, "white"},
                                {QuickColor::warmWhite, "warmWhite"},
                                {QuickColor::coolWhite, "coolWhite"}})

std::string_view rawValue(QuickColor quick);
std::optional<QuickColor> quickColorFromRawValue(std::string_view text);
std::string_view displayName(QuickColor quick);
RGBColor rgb(QuickColor quick);
QColor color(QuickColor quick);
// (0.299 r + 0.587 g + 0.114 b) / 255
double luminance(QuickColor quick);
// Black on light swatches (luminance above 0.5), white otherwise.
QColor textColor(QuickColor quick);

}  // namespace velumbra
