/*
 * Declares plain value types for projection content and the functions that convert them to and
 * from JSON. An assignment holds its layers by value and a layer holds its content by value, so a
 * copy is deep and == compares the full stack. The enum tables fix the spelling used in JSON.
 * Numbers and list lengths are carried as given, without range checks.
 */
#pragma once
// What a projection surface shows: a stack of layers (solid colour, gradient, pattern or
// effect), each with opacity, blend mode, switch and place in the stack, under a master
// opacity and intensity. At most one assignment per surface.

#include "model/colors.h"
#include "platform/json_coding.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace velumbra {

enum class PatternType { stripes, checkerboard, dots, waves, noise, grid, radialBurst, scanner };
// The strings are the stored form: an enumerator may be renamed, but changing its string makes
// existing JSON unreadable.
VELUMBRA_JSON_ENUM(PatternType, {{PatternType::stripes, "stripes"},
                                 {PatternType::checkerboard, "checkerboard"},
                                 {PatternType::dots, "dots"},
                                 {PatternType::waves, "waves"},
                                 {PatternType::noise, "noise"},
                                 {PatternType::grid, "grid"},
                                 {PatternType::radialBurst, "radialBurst"},
                                 {PatternType::scanner, "scanner"}})

enum class EffectType { colorCycle, strobe, pulse, rainbow, fire, water, sparkle };
VELUMBRA_JSON_ENUM(EffectType, {{EffectType::colorCycle, "colorCycle"},
                                {EffectType::strobe, "strobe"},
                                {EffectType::pulse, "pulse"},
                                {EffectType::rainbow, "rainbow"},
                                {EffectType::fire, "fire"},
                                {EffectType::water, "water"},
                                {EffectType::sparkle, "sparkle"}})

enum class LayerBlendMode { normal, additive, multiply, screen, overlay };
// Names must match exactly, including case: "screen" decodes and "Screen" is refused.
VELUMBRA_JSON_ENUM(LayerBlendMode, {{LayerBlendMode::normal, "normal"},
                                    {LayerBlendMode::additive, "additive"},
                                    {LayerBlendMode::multiply, "multiply"},
                                    {LayerBlendMode::screen, "screen"},
                                    {LayerBlendMode::overlay, "overlay"}})

struct GradientDefinition {
    std::vector<RGBColor> colors;
    // A list separate from colors; decoding does not compare the two lengths.
    std::vector<float> positions;
    float angle;
    bool animated;
    float speed;

    // Compares floats exactly, without tolerance, so a round trip through JSON has to restore the
    // very same float values.
    bool operator==(const GradientDefinition&) const = default;
};

// An aggregate without default values for its numbers, so give all members when creating one.
// from_json fills them by position, which ties its brace list to this order.
struct PatternDefinition {
    PatternType patternType;
    std::vector<RGBColor> colors;
    float scale;
    float speed;
    float rotation;

    bool operator==(const PatternDefinition&) const = default;
};

struct EffectDefinition {
    EffectType effectType;
    std::vector<RGBColor> colors;
    float speed;
    float intensity;

    bool operator==(const EffectDefinition&) const = default;
};

// solidColor, gradient, pattern, effect; coded as {"case": {"_0": value}}.
using ContentType = std::variant<RGBColor, GradientDefinition, PatternDefinition, EffectDefinition>;

struct ContentLayer {
    std::string id;
    std::string name;
    // Always one of the four kinds: a default-constructed variant holds the first, an RGBColor, so
    // "no content" has no representation here.
    ContentType content;
    float opacity;
    LayerBlendMode blendMode;
    bool isEnabled;
    // Stored beside the layer's position in the vector; the converters neither sort by it nor
    // derive it from the position.
    std::int64_t sortOrder;

    bool operator==(const ContentLayer&) const = default;
};

struct ContentAssignment {
    std::string surfaceId;
    // Kept in the given order, which counts for equality: the same two differing layers swapped
    // make an unequal assignment.
    std::vector<ContentLayer> layers;
    float masterOpacity;
    float masterIntensity;

    bool operator==(const ContentAssignment&) const = default;
};

// The JSON library finds these by argument-dependent lookup, so they have to stay in the namespace
// of the types they convert.
void to_json(Json& j, const GradientDefinition& gradient);
void from_json(const Json& j, GradientDefinition& gradient);
void to_json(Json& j, const PatternDefinition& pattern);
void from_json(const Json& j, PatternDefinition& pattern);
void to_json(Json& j, const EffectDefinition& effect);
void from_json(const Json& j, EffectDefinition& effect);

// A named function instead of a to_json overload, so code that holds a ContentType calls it
// explicitly, as ContentLayer's converter does.
Json encodeContentType(const ContentType& content);
// Only the four case names count among the object's keys; anything but exactly one fails with
// "Invalid number of keys found, expected one.".
ContentType decodeContentType(const Json& j);

void to_json(Json& j, const ContentLayer& layer);
void from_json(const Json& j, ContentLayer& layer);
void to_json(Json& j, const ContentAssignment& assignment);
void from_json(const Json& j, ContentAssignment& assignment);

}  // namespace velumbra
