#pragma once
// The render state of the whole rig at one moment: one record per rendered fixture (and per
// head of a multi-head fixture) plus the stage-wide haze, smoke and flame. Plain values:
// producers build whole new snapshots, readers never change a published one.

#include "model/fixture_category.h"
#include "platform/json_coding.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

// Numbered in the order of the standard laser pattern table.
enum class LaserPattern : std::int64_t {
    off = 0,
    circle,
    line,
    triangle,
    square,
    fan,
    tunnel,
    wave,
    spiral,
    star,
    cross,
    dotMatrix,
    random
};

namespace LaserPatterns {
// The case with this raw value; none outside 0...12.
std::optional<LaserPattern> fromRawValue(std::int64_t raw);
std::string_view displayName(LaserPattern pattern);
const std::vector<LaserPattern>& allCases();
}  // namespace LaserPatterns

struct HeadVisualizationState {
    std::int64_t headIndex = 0;
    std::uint8_t colorR = 0;
    std::uint8_t colorG = 0;
    std::uint8_t colorB = 0;
    float intensity = 0;
    std::uint8_t laserR = 0;
    std::uint8_t laserG = 0;
    std::uint8_t laserB = 0;
    std::int64_t laserPattern = 0;
    float laserRotation = 0;
    bool laserActive = false;
    std::uint8_t laserColorEffect = 0;
    float laserRotationAngle = 0;
    float laserRotationSpeed = 0;
    bool laserRotationIsSpin = false;
    double tiltAngle = 0;
    bool strobeActive = false;
    float strobeFrequency = 0;
    float flameOutput = 0;
    double relativeX = 0;
    double relativeY = 0;

    bool isEmitting() const;
    // IEEE comparison of every field: a NaN makes a record unequal to itself.
    bool operator==(const HeadVisualizationState&) const = default;
};

struct FixtureVisualizationState {
    std::string fixtureId;
    FixtureCategory category = FixtureCategory::other;
    std::uint8_t colorR = 0;
    std::uint8_t colorG = 0;
    std::uint8_t colorB = 0;
    float intensity = 0;
    double panAngle = 0;
    double tiltAngle = 0;
    double beamAngle = 0;
    std::int64_t goboIndex = 0;
    bool strobeActive = false;
    float strobeFrequency = 0;
    float smokeOutput = 0;
    float hazeOutput = 0;
    float flameOutput = 0;
    float fanOutput = 0;
    std::uint8_t laserR = 0;
    std::uint8_t laserG = 0;
    std::uint8_t laserB = 0;
    std::int64_t laserPattern = 0;
    float laserRotation = 0;
    bool laserActive = false;
    std::uint8_t laserColorEffect = 0;
    float laserRotationAngle = 0;
    float laserRotationSpeed = 0;
    bool laserRotationIsSpin = false;
    double laserXPosition = 0.5;
    double laserYPosition = 0.5;
    float laserSizeX = 0;
    float laserSizeY = 0;
    bool laserBlanking = false;
    float laserScanSpeed = 0;
    bool laserMirrorX = false;
    bool laserMirrorY = false;
    float colorBalanceR = 0;
    float colorBalanceG = 0;
    float colorBalanceB = 0;
    std::uint8_t ledColorR = 0;
    std::uint8_t ledColorG = 0;
    std::uint8_t ledColorB = 0;
    float ledIntensity = 0;
    bool ledActive = false;
    float ledRotationSpeed = 0;
    std::int64_t builtInEffectIndex = 0;
    float builtInEffectSpeed = 0;
    std::optional<std::vector<HeadVisualizationState>> headStates;

    // Whether the fixture shows visible output; the rule depends on the category.
    bool isEmitting() const;
    // max(colour) / 255 × intensity, in single precision.
    float effectiveBrightness() const;
    // The strobe's light gate (0 or 1) at `seconds` on the caller's clock.
    float strobeMultiplier(double seconds) const;
    bool isMultiHead() const { return headStates && headStates->size() >= 2; }

    bool operator==(const FixtureVisualizationState&) const = default;
};

struct VisualizationSnapshot {
    double timestamp = 0;  // seconds since 2001
    std::map<std::string, FixtureVisualizationState> fixtureStates;
    float ambientHaze = 0;
    float ambientSmoke = 0;
    float ambientFlame = 0;

    const FixtureVisualizationState* state(const std::string& fixtureId) const;
    std::vector<FixtureVisualizationState> emittingStates() const;
    bool hasAtmosphere() const;
    // Equal in everything but the timestamp: a view drawing both would draw the same.
    bool sameRenderState(const VisualizationSnapshot& other) const;

    bool operator==(const VisualizationSnapshot&) const = default;
};

// Strict JSON: every member but `headStates` is required; writing refuses non-finite numbers.
void to_json(Json& j, const HeadVisualizationState& state);
void from_json(const Json& j, HeadVisualizationState& state);
void to_json(Json& j, const FixtureVisualizationState& state);
void from_json(const Json& j, FixtureVisualizationState& state);
void to_json(Json& j, const VisualizationSnapshot& snapshot);
void from_json(const Json& j, VisualizationSnapshot& snapshot);

}  // namespace velumbra
