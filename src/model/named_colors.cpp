/*
 * Answers colour lookups from two constant tables that do not depend on each other. The first maps
 * everyday names to RGB and is also rendered once into a single line of text. The second is
 * indexed by QuickColor, and the swatch functions build on it in a chain: info() finds the row,
 * rgb() takes its colour, luminance() weighs that colour, and textColor() picks black or white
 * from the weight. Nothing changes after the tables are built.
 */
#include "model/named_colors.h"

#include <fmt/format.h>

#include <array>

namespace velumbra {

namespace CommonColors {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. Keys match exactly, in lower case. Several names share a colour ("green", "bright
// green" and "lime" are all 0,255,0), so a colour does not lead back to one name.
const std::map<std::string, RGBColor>& colors() {
    static const std::map<std::string, RGBColor> table = {
        {"red", {255, 0, 0}},
        {"dark red", {139, 0, 0}},
        {"deep red", {180, 0, 0}},
        {"green", {0, 255, 0}},
        {"bright green", {0, 255, 0}},
        {"dark green", {0, 100, 0}},
        {"blue", {0, 0, 255}},
        {"dark blue", {0, 0, 139}},
        {"deep blue", {0, 0, 180}},
        {"light blue", {135, 206, 250}},
        {"white", {255, 255, 255}},
        {"warm white", {255, 244, 229}},
        {"cool white", {255, 250, 255}},
        {"yellow", {255, 255, 0}},
        {"orange", {255, 165, 0}},
        {"deep orange", {255, 120, 0}},
        {"purple", {128, 0, 128}},
        {"deep purple", {100, 0, 150}},
        {"magenta", {255, 0, 255}},
        {"pink", {255, 192, 203}},
        {"hot pink", {255, 105, 180}},
        {"cyan", {0, 255, 255}},
        {"teal", {0, 128, 128}},
        {"amber", {255, 191, 0}},
        {"warm amber", {255, 180, 50}},
        {"gold", {255, 215, 0}},
        {"lime", {0, 255, 0}},
        {"coral", {255, 127, 80}},
        {"salmon", {250, 128, 114}},
        {"lavender", {230, 230, 250}},
        {"violet", {238, 130, 238}},
        {"indigo", {75, 0, 130}},
        {"turquoise", {64, 224, 208}},
        {"warm orange", {255, 140, 20}},
        {"ice blue", {100, 200, 255}},
        {"ocean blue", {0, 105, 200}},
        {"fire red", {255, 40, 0}},
        {"steel blue", {70, 130, 180}},
        {"cool blue", {50, 130, 220}},
        {"warm red", {255, 50, 20}},
        {"bright white", {255, 255, 255}},
        {"soft white", {255, 240, 220}},
        {"bright blue", {0, 80, 255}},
        {"bright red", {255, 0, 0}},
        {"bright pink", {255, 100, 200}},
    };
    return table;
}

// The lambda runs once, on the first call, and later calls return the same string. A change to the
// table above therefore shows up here without further edits.
const std::string& colorListDescription() {
    static const std::string description = [] {
        std::string out;
        for (const auto& [name, c] : colors()) {  // std::map orders by byte, i.e. code point
            // The separator goes in front of each entry but the first, so the text has no trailing
            // comma.
            if (!out.empty())
                out += ", ";
            out += fmt::format("{}: RGB({},{},{})", name, c.r, c.g, c.b);
        }
        return out;
    }();
    return description;
}

}  // namespace CommonColors

namespace {

struct QuickInfo {
    std::string_view displayName;
    RGBColor rgb;
};

// Rows must stay in the order of the QuickColor enumerators, since the enum value is the index.
// Swapping two rows would still compile and give both swatches the wrong name and colour. "Warm"
// and "Cool" have their own RGB values, different from "warm white" and "cool white" in the names
// table.
constexpr std::array<QuickInfo, 12> quickInfos{{
    {"Red", {255, 0, 0}},
    {"Orange", {255, 165, 0}},
    {"Yellow", {255, 255, 0}},
    {"Green", {0, 255, 0}},
    {"Cyan", {0, 255, 255}},
    {"Blue", {0, 0, 255}},
    {"Purple", {128, 0, 128}},
    {"Magenta", {255, 0, 255}},
    {"Pink", {255, 192, 203}},
    {"White", {255, 255, 255}},
    {"Warm", {255, 200, 150}},
    {"Cool", {200, 220, 255}},
}};

// The index is not checked, so the value must be one of the twelve enumerators.
const QuickInfo& info(QuickColor quick) {
    return quickInfos[static_cast<std::size_t>(quick)];
}

}  // namespace

// The raw value is the stored spelling, such as "warmWhite"; the label shown for the same swatch
// is "Warm".
std::string_view rawValue(QuickColor quick) {
    return enumName(quick);
}
std::optional<QuickColor> quickColorFromRawValue(std::string_view text) {
    return enumFromName<QuickColor>(text);
}
std::string_view displayName(QuickColor quick) {
    return info(quick).displayName;
}
RGBColor rgb(QuickColor quick) {
    return info(quick).rgb;
}

QColor color(QuickColor quick) {
    const auto c = rgb(quick);
    return QColor::fromRgb(c.r, c.g, c.b);
}

// The weights add up to 1, so the result runs from 0 for black to 1 for white. Pure green gives
// 0.587 and pure red 0.299.
double luminance(QuickColor quick) {
    const auto c = rgb(quick);
    return (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255;
}

QColor textColor(QuickColor quick) {
    return luminance(quick) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}

}  // namespace velumbra
