#pragma once
// Laser effects: short named sequences of laser looks (steps), each held for a time and then
// crossfaded towards the next, and the fixed library of the 15 built-in effects.

#include "platform/json_coding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

enum class LaserEffectCategory : std::uint8_t { beamShow, tunnel, aerial, strobe, chase, ambient, impact };

VELUMBRA_JSON_ENUM(LaserEffectCategory, {{LaserEffectCategory::beamShow, "beamShow"},
                                         {LaserEffectCategory::tunnel, "tunnel"},
                                         {LaserEffectCategory::aerial, "aerial"},
                                         {LaserEffectCategory::strobe, "strobe"},
                                         {LaserEffectCategory::chase, "chase"},
                                         {LaserEffectCategory::ambient, "ambient"},
                                         {LaserEffectCategory::impact, "impact"}})

std::string_view displayName(LaserEffectCategory category);
std::string_view description(LaserEffectCategory category);
std::string_view iconName(LaserEffectCategory category);

struct LaserEffectStep {
    std::optional<std::string> patternId;  // a standard pattern id
    std::optional<std::uint8_t> colorR;
    std::optional<std::uint8_t> colorG;
    std::optional<std::uint8_t> colorB;
    std::optional<float> rotation;  // 0...1, 0.5 is no rotation
    std::optional<float> size;      // 0...1
    std::int64_t durationMs = 0;    // hold after the step begins
    std::int64_t transitionMs = 0;  // crossfade towards the next step after the hold; 0: none

    // Pattern, colour, rotation and size all given.
    static LaserEffectStep full(std::string patternId, std::uint8_t r, std::uint8_t g, std::uint8_t b, float rotation,
                                float size, std::int64_t durationMs, std::int64_t transitionMs);
    // Colour only: pattern, rotation and size stay as they were.
    static LaserEffectStep color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::int64_t durationMs,
                                 std::int64_t transitionMs);
    // Pattern only.
    static LaserEffectStep pattern(std::string patternId, std::int64_t durationMs, std::int64_t transitionMs);

    // Absent equals only absent; a NaN rotation or size equals nothing.
    bool operator==(const LaserEffectStep&) const = default;
};

struct LaserEffect {
    std::string id;  // lower-case words joined by hyphens
    std::string name;
    LaserEffectCategory category = LaserEffectCategory::beamShow;
    std::vector<LaserEffectStep> steps;
    bool isLooping = false;
    std::string description;

    std::string_view iconName() const { return velumbra::iconName(category); }
    // One pass: the sum of every step's duration and transition.
    std::int64_t totalDurationMs() const;

    bool operator==(const LaserEffect&) const = default;
};

void to_json(Json& j, const LaserEffectStep& step);
void from_json(const Json& j, LaserEffectStep& step);
void to_json(Json& j, const LaserEffect& effect);
void from_json(const Json& j, LaserEffect& effect);

// The built-in effects, built once on first use and never changed.
namespace LaserEffectsLibrary {

const std::vector<LaserEffect>& allEffects();
std::vector<std::string> allEffectIds();
// Exact, case-sensitive id match.
std::optional<LaserEffect> effect(std::string_view id);
std::vector<LaserEffect> effects(LaserEffectCategory category);

const LaserEffect& beamSweep();
const LaserEffect& fanRotation();
const LaserEffect& rainbowBeams();
const LaserEffect& tunnelPulse();
const LaserEffect& tunnelColor();
const LaserEffect& aerialFan();
const LaserEffect& wideSweep();
const LaserEffect& strobeChase();
const LaserEffect& colorStrobe();
const LaserEffect& patternChase();
const LaserEffect& colorChase();
const LaserEffect& slowWave();
const LaserEffect& ambientPulse();
const LaserEffect& buildUp();
const LaserEffect& impactFlash();

}  // namespace LaserEffectsLibrary

}  // namespace velumbra

template <>
struct std::hash<velumbra::LaserEffectStep> {
    std::size_t operator()(const velumbra::LaserEffectStep& step) const noexcept;
};
template <>
struct std::hash<velumbra::LaserEffect> {
    std::size_t operator()(const velumbra::LaserEffect& effect) const noexcept;
};
