/*
 * Answers questions about a fixture category by looking up one row of a constant table with the
 * enum value as index. Text conversion goes through the JSON enum names instead, so saved names
 * and displayed headings are separate.
 */
#include "model/fixture_category.h"

#include <array>

namespace velumbra {

namespace {

// The views point at string literals, so what the lookups return stays valid for the whole run.
struct CategoryInfo {
    std::string_view displayName;
    std::string_view iconName;
    std::uint32_t rgb;
};

// Rows must stand in the enum's declaration order, because nothing in a row names its category.
// Too many rows do not compile, but a forgotten one does and leaves the last category with empty
// text and black.
constexpr std::array<CategoryInfo, 15> infos{{
    {"PAR Lights", "light.max", 0x6366F1},
    {"Moving Heads", "arrow.up.left.and.arrow.down.right", 0x8B5CF6},
    {"Lasers", "laser.burst", 0xEF4444},
    {"Smoke Machines", "cloud", 0x6B7280},
    {"Haze Machines", "smoke", 0x9CA3AF},
    {"Flame Throwers", "flame.fill", 0xFF6B1A},
    {"Strobes", "bolt", 0xF59E0B},
    {"Dimmers", "dial.low", 0x78716C},
    {"LED Bars", "rectangle.stack", 0x06B6D4},
    {"Spotlights", "light.beacon.max", 0xFBBF24},
    {"Blinders", "sun.max", 0xFBBF24},
    {"Cyc Lights", "rectangle.fill", 0x22D3EE},
    {"Effects", "sparkles", 0xE879F9},
    {"Profile Spots", "light.beacon.max.fill", 0xFBBF24},
    {"Other", "lightbulb", 0x71717A},
}};

// Needs one of the declared categories, as the index is not range-checked.
const CategoryInfo& info(FixtureCategory category) {
    return infos[static_cast<std::size_t>(category)];
}

}  // namespace

std::string_view rawValue(FixtureCategory category) {
    return enumName(category);
}

std::optional<FixtureCategory> fixtureCategoryFromRawValue(std::string_view text) {
    return enumFromName<FixtureCategory>(text);
}

// Built on the first call and kept, so callers may hold on to the reference.
const std::vector<FixtureCategory>& allFixtureCategories() {
    static const std::vector<FixtureCategory> cases = allCases<FixtureCategory>();
    return cases;
}

std::string_view displayName(FixtureCategory category) {
    return info(category).displayName;
}

std::string_view iconName(FixtureCategory category) {
    return info(category).iconName;
}

QColor color(FixtureCategory category) {
    // The number is packed as 0xRRGGBB: 0x6366F1 splits into 99, 102 and 241.
    const auto rgb = info(category).rgb;
    return QColor::fromRgb(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

bool isAtmosphericOrFlame(FixtureCategory category) {
    return category == FixtureCategory::smokeMachine || category == FixtureCategory::hazeMachine
           || category == FixtureCategory::flameThrower;
}

}  // namespace velumbra
