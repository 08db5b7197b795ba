#pragma once
// The assistant's words for one fixture slot: a colour by name or bytes, an aim by stage point
// or preset, features by word or level. Also the values of a generated preset step.

#include "model/colors.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velumbra {

struct AimInput {
    struct Coordinates {
        double x = 0;
        double y = 0;
        std::optional<double> height;  // metres; absent aims at the floor
        bool operator==(const Coordinates&) const = default;
    };
    struct Preset {
        std::string name;
        bool operator==(const Preset&) const = default;
    };
    std::variant<Coordinates, Preset> value;

    static AimInput coordinates(double x, double y, std::optional<double> height = std::nullopt) {
        return {Coordinates{x, y, height}};
    }
    static AimInput preset(std::string name) { return {Preset{std::move(name)}}; }
    const Coordinates* asCoordinates() const { return std::get_if<Coordinates>(&value); }
    const Preset* asPreset() const { return std::get_if<Preset>(&value); }

    bool operator==(const AimInput&) const = default;
};

// A colour name and three bytes are different cases even when they name the same colour.
struct ColorInput {
    struct Named {
        std::string name;
        bool operator==(const Named&) const = default;
    };
    std::variant<Named, RGBColor> value;

    static ColorInput named(std::string name) { return {Named{std::move(name)}}; }
    static ColorInput rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {RGBColor{r, g, b}}; }
    const Named* asNamed() const { return std::get_if<Named>(&value); }
    const RGBColor* asRGB() const { return std::get_if<RGBColor>(&value); }

    bool operator==(const ColorInput&) const = default;
};

// A word ("wide", a pattern name) or a level 0 to 1.
struct FeatureInput {
    std::variant<std::string, float> value;

    static FeatureInput semantic(std::string word) { return {std::move(word)}; }
    static FeatureInput numeric(float level) { return {level}; }
    const std::string* asSemantic() const { return std::get_if<std::string>(&value); }
    const float* asNumeric() const { return std::get_if<float>(&value); }

    bool operator==(const FeatureInput&) const = default;
};

struct SemanticSlotValues {
    std::optional<ColorInput> color;
    std::optional<float> intensity;  // 0 to 1
    std::optional<AimInput> aim;
    std::optional<std::map<std::string, FeatureInput>> features;
    std::optional<std::map<std::string, std::uint8_t>> channels;  // raw bytes by channel key
    std::optional<std::vector<std::optional<ColorInput>>> perHeadColors;  // head 1 first

    bool operator==(const SemanticSlotValues&) const = default;
};

}  // namespace velumbra
