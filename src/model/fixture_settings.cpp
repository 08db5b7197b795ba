/*
 * Gives the per-fixture settings records their JSON form, along with labels for the settings enums
 * and the dimmer curve calculation. Each record has a to_json that writes all its members and a
 * from_json that reads the same keys back, both built on a few small helpers. Reading is strict,
 * so a missing key is an error, except for MovingHeadSettings, which falls back to its defaults.
 * Nothing in the JSON names the record type, so the caller must already know which one to ask for.
 */
#include "model/fixture_settings.h"

#include <cmath>
#include <type_traits>

namespace velumbra {

std::string_view displayName(DimmerCurve curve) {
    switch (curve) {
        case DimmerCurve::linear:
            return "Linear";
        case DimmerCurve::square:
            return "Square";
        case DimmerCurve::inverseSquare:
            return "Inverse Square";
        case DimmerCurve::sCurve:
            return "S-Curve";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from a number; the
    // result is then an empty view. The switch has no default label, so compilers that check enum
    // switches can point out an enumerator added later. The labels are string literals, so the
    // returned views stay valid for the whole run.
    return {};
}

std::string_view displayName(MovementMode mode) {
    switch (mode) {
        case MovementMode::tracking:
            return "Tracking";
        case MovementMode::standard:
            return "Standard";
        case MovementMode::fast:
            return "Fast";
    }
    return {};
}

std::string_view displayName(SegmentMode mode) {
    switch (mode) {
        case SegmentMode::unified:
            return "Unified";
        case SegmentMode::independent:
            return "Independent";
        case SegmentMode::chase:
            return "Chase";
    }
    return {};
}

std::string_view displayName(ShutterBehavior behavior) {
    switch (behavior) {
        case ShutterBehavior::instant:
            return "Instant";
        case ShutterBehavior::smooth:
            return "Smooth";
        case ShutterBehavior::mechanical:
            return "Mechanical";
    }
    return {};
}

// Expects a level from 0 to 1 and does not clamp it. The curves agree at both ends, 0 giving 0 and
// 1 giving 1 up to rounding, and differ only in between.
float applyDimmerCurve(DimmerCurve curve, float x) {
    switch (curve) {
        case DimmerCurve::linear:
            return x;
        case DimmerCurve::square:
            // Darkens the lower part: 0.5 becomes 0.25.
            return x * x;
        case DimmerCurve::inverseSquare:
            // The square root, which undoes the square curve: 0.25 becomes 0.5. A negative level
            // gives NaN.
            return std::sqrt(x);
        case DimmerCurve::sCurve: {
            // Kept as a float so the whole expression stays in single precision and picks the
            // float overload of std::sin.
            constexpr float pi = 3.1415925f;
            // Shifts 0 to 1 onto minus a quarter turn to plus a quarter turn, then brings the sine
            // from -1 to 1 back to 0 to 1. A level of 0.25 gives (-0.707 + 1) / 2, about 0.146,
            // and 0.5 stays 0.5. Beyond 1 the curve bends back down, so 1.5 would give about 0.5.
            return (std::sin((x - 0.5f) * pi) + 1.0f) * 0.5f;
        }
    }
    // A value outside the enumerators leaves the level unchanged, as the linear curve does.
    return x;
}

namespace {

// Strict records: every member required.
template <typename T>
void read(const Json& j, const char* key, T& field) {
    // Assigns straight into the record, so when a later member fails, the earlier ones have
    // already been overwritten. A caller decoding into an existing object must not go on using it
    // after an exception.
    field = requireField<T>(j, key);
}

// Lenient records: a missing or null member keeps the field's default.
template <typename T>
void readOrKeep(const Json& j, const char* key, T& field) {
    // The condition tests whether a value is present, not what it is. A stored false or 0
    // therefore replaces the default like any other value.
    if (auto value = optionalField<T>(j, key))
        field = std::move(*value);
}

// Floats as the stored documents have always had them: the shortest decimal.
template <typename T>
Json number(T value, const char* key) {
    // Widening a float to the double that JSON holds would expose its rounding: 0.1f would appear
    // as 0.10000000149011612. Other types pass through unchanged and do not use the key.
    if constexpr (std::is_same_v<T, float>) {
        return shortestFloatJson(value, key);
    } else {
        return value;
    }
}

}  // namespace

void to_json(Json& j, const PanTiltPreset& value) {
    // Starts from a fresh object, so nothing the caller had in j remains. The other writers do the
    // same.
    j = Json::object();
    j["id"] = value.id;
    j["name"] = value.name;
    j["pan"] = number(value.pan, "pan");
    j["tilt"] = number(value.tilt, "tilt");
}

// A preset is read strictly, even though the moving head list that holds it may be absent
// altogether.
void from_json(const Json& j, PanTiltPreset& value) {
    // Checked before any key is looked up, so an array or a bare number is reported under the
    // record's name and not as a missing field. Each reader below starts with the same check.
    if (!j.is_object())
        throw DecodeError("Expected an object for PanTiltPreset");
    read(j, "id", value.id);
    read(j, "name", value.name);
    read(j, "pan", value.pan);
    read(j, "tilt", value.tilt);
}

// The empty braces take the initial values declared with the members in the class, so a default is
// changed there and not here. The same holds for the other defaults objects.
const ParLightSettings ParLightSettings::defaults{};

void to_json(Json& j, const ParLightSettings& value) {
    j = Json::object();
    j["dimmerCurve"] = value.dimmerCurve;
    j["gammaCorrection"] = number(value.gammaCorrection, "gammaCorrection");
}

// Both keys are required. A member added later with read would make documents stored before it
// fail to decode; readOrKeep is the helper that tolerates them.
void from_json(const Json& j, ParLightSettings& value) {
    if (!j.is_object())
        throw DecodeError("Expected an object for ParLightSettings");
    read(j, "dimmerCurve", value.dimmerCurve);
    read(j, "gammaCorrection", value.gammaCorrection);
}

const MovingHeadSettings MovingHeadSettings::defaults{};

void to_json(Json& j, const MovingHeadSettings& value) {
    j = Json::object();
    j["panTiltSpeed"] = number(value.panTiltSpeed, "panTiltSpeed");
    j["movementMode"] = value.movementMode;
    j["invertPan"] = value.invertPan;
    j["invertTilt"] = value.invertTilt;
    j["homePan"] = number(value.homePan, "homePan");
    j["homeTilt"] = number(value.homeTilt, "homeTilt");
    j["dimmerCurve"] = value.dimmerCurve;
    // Each preset in the list goes through the PanTiltPreset writer above. An empty list is
    // written as well.
    j["positionPresets"] = value.positionPresets;
}

void from_json(const Json& j, MovingHeadSettings& value) {
    if (!j.is_object())
        throw DecodeError("Expected an object for MovingHeadSettings");
    // Needed because readOrKeep leaves a field alone when its key is missing. Without this reset,
    // an object decoded into twice would keep values from the first document; with it, an empty
    // object yields exactly the defaults.
    value = MovingHeadSettings{};
    readOrKeep(j, "panTiltSpeed", value.panTiltSpeed);
    readOrKeep(j, "movementMode", value.movementMode);
    readOrKeep(j, "invertPan", value.invertPan);
    readOrKeep(j, "invertTilt", value.invertTilt);
    readOrKeep(j, "homePan", value.homePan);
    readOrKeep(j, "homeTilt", value.homeTilt);
    readOrKeep(j, "dimmerCurve", value.dimmerCurve);
    readOrKeep(j, "positionPresets", value.positionPresets);
}

const LaserSettings LaserSettings::defaults{};

void to_json(Json& j, const LaserSettings& value) {
    j = Json::object();
    j["safetyBlankingEnabled"] = value.safetyBlankingEnabled;
    j["maxPowerPercent"] = number(value.maxPowerPercent, "maxPowerPercent");
    j["scanSpeed"] = number(value.scanSpeed, "scanSpeed");
    j["audienceScanning"] = value.audienceScanning;
}

// A document without safetyBlankingEnabled or audienceScanning is refused, so neither flag is ever
// filled in silently from a default.
void from_json(const Json& j, LaserSettings& value) {
    if (!j.is_object())
        throw DecodeError("Expected an object for LaserSettings");
    read(j, "safetyBlankingEnabled", value.safetyBlankingEnabled);
    read(j, "maxPowerPercent", value.maxPowerPercent);
    read(j, "scanSpeed", value.scanSpeed);
    read(j, "audienceScanning", value.audienceScanning);
}

const SmokeMachineSettings SmokeMachineSettings::defaults{};

void to_json(Json& j, const SmokeMachineSettings& value) {
    j = Json::object();
    j["maxOutputLevel"] = number(value.maxOutputLevel, "maxOutputLevel");
    j["warmupTimeSeconds"] = number(value.warmupTimeSeconds, "warmupTimeSeconds");
    j["dutyCyclePercent"] = number(value.dutyCyclePercent, "dutyCyclePercent");
    j["cooldownSeconds"] = number(value.cooldownSeconds, "cooldownSeconds");
}

// The numbers are stored as read, with no clamping at this point.
void from_json(const Json& j, SmokeMachineSettings& value) {
    if (!j.is_object())
        throw DecodeError("Expected an object for SmokeMachineSettings");
    read(j, "maxOutputLevel", value.maxOutputLevel);
    read(j, "warmupTimeSeconds", value.warmupTimeSeconds);
    read(j, "dutyCyclePercent", value.dutyCyclePercent);
    read(j, "cooldownSeconds", value.cooldownSeconds);
}

const HazeMachineSettings HazeMachineSettings::defaults{};

void to_json(Json& j, const HazeMachineSettings& value) {
    j = Json::object();
    j["targetHazeLevel"] = number(value.targetHazeLevel, "targetHazeLevel");
    j["autoMode"] = value.autoMode;
    j["fanSpeedDefault"] = number(value.fanSpeedDefault, "fanSpeedDefault");
    j["burstDurationSeconds"] = number(value.burstDurationSeconds, "burstDurationSeconds");
}

void from_json(const Json& j, HazeMachineSettings& value) {
    if (!j.is_object())
        throw DecodeError("Expected an object for HazeMachineSettings");
    read(j, "targetHazeLevel", value.targetHazeLevel);
    read(j, "autoMode", value.autoMode);
    read(j, "fanSpeedDefault", value.fanSpeedDefault);
    read(j, "burstDurationSeconds", value.burstDurationSeconds);
}

const FlameThrowerSettings FlameThrowerSettings::defaults{};

void to_json(Json& j, const FlameThrowerSettings& value) {
    j = Json::object();
    j["maxOutputLevel"] = number(value.maxOutputLevel, "maxOutputLevel");
    j["maxBurstDurationSeconds"] = number(value.maxBurstDurationSeconds, "maxBurstDurationSeconds");
    j["mandatoryCooldownSeconds"] = number(value.mandatoryCooldownSeconds, "mandatoryCooldownSeconds");
    j["armed"] = value.armed;
}

// A missing armed key is an error and is not taken as either state; the flag comes back exactly as
// it was saved.
void from_json(const Json& j, FlameThrowerSettings& value) {
    if (!j.is_object())
        throw DecodeError("Expected an object for FlameThrowerSettings");
    read(j, "maxOutputLevel", value.maxOutputLevel);
    read(j, "maxBurstDurationSeconds", value.maxBurstDurationSeconds);
    read(j, "mandatoryCooldownSeconds", value.mandatoryCooldownSeconds);
    read(j, "armed", value.armed);
}

const StrobeSettings StrobeSettings::defaults{};

void to_json(Json& j, const StrobeSettings& value) {
    j = Json::object();
    j["maxFrequencyHz"] = number(value.maxFrequencyHz, "maxFrequencyHz");
    j["minIntensity"] = number(value.minIntensity, "minIntensity");
    j["defaultFlashDurationMs"] = number(value.defaultFlashDurationMs, "defaultFlashDurationMs");
    j["photosensitivityMode"] = value.photosensitivityMode;
}

void from_json(const Json& j, StrobeSettings& value) {
    if (!j.is_object())
        throw DecodeError("Expected an object for StrobeSettings");
    read(j, "maxFrequencyHz", value.maxFrequencyHz);
    read(j, "minIntensity", value.minIntensity);
    read(j, "defaultFlashDurationMs", value.defaultFlashDurationMs);
    read(j, "photosensitivityMode", value.photosensitivityMode);
}

const DimmerPackSettings DimmerPackSettings::defaults{};

void to_json(Json& j, const DimmerPackSettings& value) {
    j = Json::object();
    j["dimmerCurve"] = value.dimmerCurve;
    j["preheating"] = value.preheating;
    // Written even while preheating is off. The level thus survives switching the option off and
    // on, and the strict reader below finds its key.
    j["preheatLevel"] = number(value.preheatLevel, "preheatLevel");
    j["maxLevel"] = number(value.maxLevel, "maxLevel");
}

void from_json(const Json& j, DimmerPackSettings& value) {
    if (!j.is_object())
        throw DecodeError("Expected an object for DimmerPackSettings");
    read(j, "dimmerCurve", value.dimmerCurve);
    read(j, "preheating", value.preheating);
    read(j, "preheatLevel", value.preheatLevel);
    read(j, "maxLevel", value.maxLevel);
}

const LEDBarSettings LEDBarSettings::defaults{};

void to_json(Json& j, const LEDBarSettings& value) {
    j = Json::object();
    j["segmentMode"] = value.segmentMode;
    j["dimmerCurve"] = value.dimmerCurve;
    j["gammaCorrection"] = number(value.gammaCorrection, "gammaCorrection");
    j["pixelMappingEnabled"] = value.pixelMappingEnabled;
}

// The keys are repeated as plain text in the writer and the reader, so a rename must be made in
// both. If only one changed, the record could no longer read its own output.
void from_json(const Json& j, LEDBarSettings& value) {
    if (!j.is_object())
        throw DecodeError("Expected an object for LEDBarSettings");
    read(j, "segmentMode", value.segmentMode);
    read(j, "dimmerCurve", value.dimmerCurve);
    read(j, "gammaCorrection", value.gammaCorrection);
    read(j, "pixelMappingEnabled", value.pixelMappingEnabled);
}

const SpotLightSettings SpotLightSettings::defaults{};

void to_json(Json& j, const SpotLightSettings& value) {
    j = Json::object();
    j["dimmerCurve"] = value.dimmerCurve;
    j["focusPosition"] = number(value.focusPosition, "focusPosition");
    j["irisDefault"] = number(value.irisDefault, "irisDefault");
    j["shutterBehavior"] = value.shutterBehavior;
}

void from_json(const Json& j, SpotLightSettings& value) {
    if (!j.is_object())
        throw DecodeError("Expected an object for SpotLightSettings");
    read(j, "dimmerCurve", value.dimmerCurve);
    read(j, "focusPosition", value.focusPosition);
    read(j, "irisDefault", value.irisDefault);
    read(j, "shutterBehavior", value.shutterBehavior);
}

const EffectFixtureSettings EffectFixtureSettings::defaults{};

void to_json(Json& j, const EffectFixtureSettings& value) {
    j = Json::object();
    j["maxLaserPower"] = number(value.maxLaserPower, "maxLaserPower");
    j["maxLEDIntensity"] = number(value.maxLEDIntensity, "maxLEDIntensity");
    j["safetyBlankingEnabled"] = value.safetyBlankingEnabled;
}

// Shares the key safetyBlankingEnabled with LaserSettings, but the two are separate values and
// setting one does not touch the other.
void from_json(const Json& j, EffectFixtureSettings& value) {
    if (!j.is_object())
        throw DecodeError("Expected an object for EffectFixtureSettings");
    read(j, "maxLaserPower", value.maxLaserPower);
    read(j, "maxLEDIntensity", value.maxLEDIntensity);
    read(j, "safetyBlankingEnabled", value.safetyBlankingEnabled);
}

const OtherFixtureSettings OtherFixtureSettings::defaults{};

void to_json(Json& j, const OtherFixtureSettings& value) {
    j = Json::object();
    j["dimmerCurve"] = value.dimmerCurve;
    // Written unconditionally, as the reader below rejects a record without this key.
    j["customNotes"] = value.customNotes;
}

void from_json(const Json& j, OtherFixtureSettings& value) {
    if (!j.is_object())
        throw DecodeError("Expected an object for OtherFixtureSettings");
    read(j, "dimmerCurve", value.dimmerCurve);
    read(j, "customNotes", value.customNotes);
}

}  // namespace velumbra
