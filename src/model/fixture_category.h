#pragma once
// The 15 kinds of fixture, in the order the views list them, with heading, icon and colour.

#include "platform/json_coding.h"

#include <QColor>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velumbra {

enum class FixtureCategory : std::uint8_t {
    parLight,
    movingHead,
    laser,
    smokeMachine,
    hazeMachine,
    flameThrower,
    strobe,
    dimmerPack,
    ledBar,
    spotLight,
    blinder,
    cycLight,
    effect,
    profileSpot,
    other,
};

VELUMBRA_JSON_ENUM(FixtureCategory, {{FixtureCategory::parLight, "parLight"},
                                     {FixtureCategory::movingHead, "movingHead"},
                                     {FixtureCategory::laser, "laser"},
                                     {FixtureCategory::smokeMachine, "smokeMachine"},
                                     {FixtureCategory::hazeMachine, "hazeMachine"},
                                     {FixtureCategory::flameThrower, "flameThrower"},
                                     {FixtureCategory::strobe, "strobe"},
                                     {FixtureCategory::dimmerPack, "dimmerPack"},
                                     {FixtureCategory::ledBar, "ledBar"},
                                     {FixtureCategory::spotLight, "spotLight"},
                                     {FixtureCategory::blinder, "blinder"},
                                     {FixtureCategory::cycLight, "cycLight"},
                                     {FixtureCategory::effect, "effect"},
                                     {FixtureCategory::profileSpot, "profileSpot"},
                                     {FixtureCategory::other, "other"}})

std::string_view rawValue(FixtureCategory category);
std::optional<FixtureCategory> fixtureCategoryFromRawValue(std::string_view text);
// The 15 categories in declaration order.
const std::vector<FixtureCategory>& allFixtureCategories();

// Plural heading ("PAR Lights", "Dimmers", ...).
std::string_view displayName(FixtureCategory category);
// Symbol name the icon table maps to a picture.
std::string_view iconName(FixtureCategory category);
// Opaque sRGB colour of the category.
QColor color(FixtureCategory category);
bool isAtmosphericOrFlame(FixtureCategory category);

}  // namespace velumbra
