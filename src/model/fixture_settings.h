/*
 * Holds the stored settings of each fixture kind as plain aggregates, together with the enums they
 * use and the functions that move them to and from JSON. The in-class initializers supply the
 * starting values, and each settings record also declares a shared `defaults` object.
 * FixtureSettingsContainer keeps one of these records in a variant, copies `defaults` for a new
 * fixture and picks the JSON functions by overload on the record type. A new kind therefore needs
 * a record, its `defaults`, both JSON functions and a place in the container's lists.
 */
#pragma once
// The per-kind behaviour settings of a fixture. Plain values: nothing is validated, clamped
// or converted. Every record but the moving head's decodes strictly (every field required);
// the moving head's takes the default for a missing or null member.

#include "platform/json_coding.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

// For example, square maps 0.5 to 0.25, inverseSquare maps 0.25 to 0.5, and sCurve follows (sin((x
// - 0.5) * pi) + 1) / 2, which leaves 0.5 where it is.
enum class DimmerCurve : std::uint8_t { linear, square, inverseSquare, sCurve };
// These spellings are the stored form and match exactly: "sCurve" decodes, while "SCurve" or
// "S-Curve" throws DecodeError. Changing one makes JSON written earlier undecodable.
VELUMBRA_JSON_ENUM(DimmerCurve, {{DimmerCurve::linear, "linear"},
                                 {DimmerCurve::square, "square"},
                                 {DimmerCurve::inverseSquare, "inverseSquare"},
                                 {DimmerCurve::sCurve, "sCurve"}})

enum class MovementMode : std::uint8_t { tracking, standard, fast };
// An unknown spelling such as "slow" throws and does not fall back to a default mode, even inside
// the lenient moving head record.
VELUMBRA_JSON_ENUM(MovementMode, {{MovementMode::tracking, "tracking"},
                                  {MovementMode::standard, "standard"},
                                  {MovementMode::fast, "fast"}})

enum class SegmentMode : std::uint8_t { unified, independent, chase };
VELUMBRA_JSON_ENUM(SegmentMode, {{SegmentMode::unified, "unified"},
                                 {SegmentMode::independent, "independent"},
                                 {SegmentMode::chase, "chase"}})

enum class ShutterBehavior : std::uint8_t { instant, smooth, mechanical };
VELUMBRA_JSON_ENUM(ShutterBehavior, {{ShutterBehavior::instant, "instant"},
                                     {ShutterBehavior::smooth, "smooth"},
                                     {ShutterBehavior::mechanical, "mechanical"}})

std::string_view displayName(DimmerCurve curve);
// Display text is separate from the JSON spelling: inverseSquare shows as "Inverse Square" but is
// stored as "inverseSquare". Never write a display name to JSON.
std::string_view displayName(MovementMode mode);
std::string_view displayName(SegmentMode mode);
std::string_view displayName(ShutterBehavior behavior);

// The output level of a curve for a level x in 0...1 (single precision; the S-curve uses
// pi as 3.1415925).
float applyDimmerCurve(DimmerCurve curve, float x);

// All members must be present when a preset is decoded. A preset without its `id` fails the whole
// moving head record, whose leniency stops at its own members.
struct PanTiltPreset {
    std::string id;
    std::string name;
    float pan = 0;
    float tilt = 0;
    bool operator==(const PanTiltPreset&) const = default;
};

// Member order matters here and in the other aggregates, because callers may fill them by
// position, as in {DimmerCurve::square, 2.2f}.
struct ParLightSettings {
    DimmerCurve dimmerCurve = DimmerCurve::linear;
    float gammaCorrection = 1.0f;

    // Only a declaration is possible here, since the type is still incomplete inside its own body.
    // The object is defined in a source file.
    static const ParLightSettings defaults;
    bool operator==(const ParLightSettings&) const = default;
};

struct MovingHeadSettings {
    // A JSON null here gives 0.5, the same as leaving the member out.
    float panTiltSpeed = 0.5f;
    MovementMode movementMode = MovementMode::standard;
    bool invertPan = false;
    bool invertTilt = false;
    float homePan = 0.5f;
    float homeTilt = 0.5f;
    DimmerCurve dimmerCurve = DimmerCurve::linear;
    // Equality compares presets in order, so the same presets rearranged make the settings
    // unequal.
    std::vector<PanTiltPreset> positionPresets;

    static const MovingHeadSettings defaults;
    bool operator==(const MovingHeadSettings&) const = default;
};

struct LaserSettings {
    bool safetyBlankingEnabled = true;
    // A stored 150 is read back as 150, so code that needs a ceiling must apply it where the value
    // is used.
    float maxPowerPercent = 100.0f;
    float scanSpeed = 0.5f;
    bool audienceScanning = false;

    static const LaserSettings defaults;
    bool operator==(const LaserSettings&) const = default;
};

struct SmokeMachineSettings {
    float maxOutputLevel = 1.0f;
    // The integer fields take JSON integers only: 0.5 or the string "50" throws and is not rounded
    // or parsed. Negative values are kept.
    std::int64_t warmupTimeSeconds = 0;
    std::int64_t dutyCyclePercent = 50;
    std::int64_t cooldownSeconds = 30;

    static const SmokeMachineSettings defaults;
    bool operator==(const SmokeMachineSettings&) const = default;
};

struct HazeMachineSettings {
    // Written to JSON as 0.3, not as the longer decimal that the float would show once widened to
    // double.
    float targetHazeLevel = 0.3f;
    bool autoMode = true;
    float fanSpeedDefault = 0.5f;
    std::int64_t burstDurationSeconds = 5;

    static const HazeMachineSettings defaults;
    bool operator==(const HazeMachineSettings&) const = default;
};

struct FlameThrowerSettings {
    float maxOutputLevel = 1.0f;
    std::int64_t maxBurstDurationSeconds = 3;
    std::int64_t mandatoryCooldownSeconds = 10;
    // Off for a new fixture, but stored like the other fields, so a saved true is still true after
    // loading.
    bool armed = false;

    static const FlameThrowerSettings defaults;
    bool operator==(const FlameThrowerSettings&) const = default;
};

struct StrobeSettings {
    float maxFrequencyHz = 15.0f;
    float minIntensity = 0.5f;
    std::int64_t defaultFlashDurationMs = 50;
    // A stored flag only: setting it leaves maxFrequencyHz as it was.
    bool photosensitivityMode = false;

    static const StrobeSettings defaults;
    bool operator==(const StrobeSettings&) const = default;
};

struct DimmerPackSettings {
    // The container finds this member by its name, so a record that renames it reports linear
    // without a compile error.
    DimmerCurve dimmerCurve = DimmerCurve::linear;
    bool preheating = false;
    float preheatLevel = 0.05f;
    float maxLevel = 1.0f;

    static const DimmerPackSettings defaults;
    bool operator==(const DimmerPackSettings&) const = default;
};

struct LEDBarSettings {
    SegmentMode segmentMode = SegmentMode::unified;
    DimmerCurve dimmerCurve = DimmerCurve::linear;
    // The container reads gamma by record type, from this record and ParLightSettings. A gamma
    // member added to another record is not picked up by itself.
    float gammaCorrection = 1.0f;
    bool pixelMappingEnabled = false;

    static const LEDBarSettings defaults;
    bool operator==(const LEDBarSettings&) const = default;
};

struct SpotLightSettings {
    DimmerCurve dimmerCurve = DimmerCurve::linear;
    float focusPosition = 0.5f;
    float irisDefault = 1.0f;
    ShutterBehavior shutterBehavior = ShutterBehavior::instant;

    static const SpotLightSettings defaults;
    bool operator==(const SpotLightSettings&) const = default;
};

struct EffectFixtureSettings {
    float maxLaserPower = 100.0f;
    float maxLEDIntensity = 100.0f;
    bool safetyBlankingEnabled = true;

    static const EffectFixtureSettings defaults;
    bool operator==(const EffectFixtureSettings&) const = default;
};

struct OtherFixtureSettings {
    DimmerCurve dimmerCurve = DimmerCurve::linear;
    std::string customNotes;

    static const OtherFixtureSettings defaults;
    bool operator==(const OtherFixtureSettings&) const = default;
};

// These must stay in the records' namespace, because the JSON library finds them by
// argument-dependent lookup. Each from_json fills an object that already exists, so the records
// must be default constructible.
void to_json(Json& j, const PanTiltPreset& value);
void from_json(const Json& j, PanTiltPreset& value);
void to_json(Json& j, const ParLightSettings& value);
void from_json(const Json& j, ParLightSettings& value);
void to_json(Json& j, const MovingHeadSettings& value);
void from_json(const Json& j, MovingHeadSettings& value);
void to_json(Json& j, const LaserSettings& value);
void from_json(const Json& j, LaserSettings& value);
void to_json(Json& j, const SmokeMachineSettings& value);
void from_json(const Json& j, SmokeMachineSettings& value);
void to_json(Json& j, const HazeMachineSettings& value);
void from_json(const Json& j, HazeMachineSettings& value);
void to_json(Json& j, const FlameThrowerSettings& value);
void from_json(const Json& j, FlameThrowerSettings& value);
void to_json(Json& j, const StrobeSettings& value);
void from_json(const Json& j, StrobeSettings& value);
void to_json(Json& j, const DimmerPackSettings& value);
void from_json(const Json& j, DimmerPackSettings& value);
void to_json(Json& j, const LEDBarSettings& value);
void from_json(const Json& j, LEDBarSettings& value);
void to_json(Json& j, const SpotLightSettings& value);
void from_json(const Json& j, SpotLightSettings& value);
void to_json(Json& j, const EffectFixtureSettings& value);
void from_json(const Json& j, EffectFixtureSettings& value);
void to_json(Json& j, const OtherFixtureSettings& value);
void from_json(const Json& j, OtherFixtureSettings& value);

}  // namespace velumbra
