/*
 * Answers questions about a finished snapshot, such as which fixtures give light, how bright they
 * are and whether two snapshots would draw the same, and converts snapshots to and from JSON.
 * Light and atmosphere levels share one threshold, a strict 0.01 in single precision. The JSON
 * code takes its members from two field lists that both the writer and the reader expand, which
 * keeps the two directions in step. Readers fill a local value and assign it last, so a failed
 * decode leaves the target as it was.
 */
#include "stage/visualization/visualization_snapshot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace velumbra {

namespace LaserPatterns {

namespace {
// Indexed by the raw value, so the order must match the enum: entry 11 is "Dot Matrix" as
// dotMatrix is 11.
constexpr std::array<std::string_view, 13> kDisplayNames{"Off",    "Circle", "Line", "Triangle", "Square",
                                                          "Fan",    "Tunnel", "Wave", "Spiral",   "Star",
                                                          "Cross",  "Dot Matrix", "Random"};
}  // namespace

// The range is checked before the cast, since an enum value outside 0...12 would make displayName
// throw. A new pattern needs this bound, the loop in allCases and the name table changed together.
std::optional<LaserPattern> fromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > 12)
        return std::nullopt;
    return static_cast<LaserPattern>(raw);
}

std::string_view displayName(LaserPattern pattern) { return kDisplayNames.at(static_cast<std::size_t>(pattern)); }

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::vector<LaserPattern>& allCases() {
    static const std::vector<LaserPattern> cases = [] {
        std::vector<LaserPattern> all;
        for (std::int64_t raw = 0; raw <= 12; ++raw)
            all.push_back(static_cast<LaserPattern>(raw));
        return all;
    }();
    return cases;
}

}  // namespace LaserPatterns

namespace {

// Strictly above 0.01 in single precision; NaN is not above.
bool above(float value) { return value > 0.01f; }
// Any non-zero byte counts, even 1; the 0.01 threshold applies to levels and not to colours.
bool anyColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r != 0 || g != 0 || b != 0; }

}  // namespace

// The order decides. Flame wins outright, then any laser colour hands the answer to laserActive
// alone. A head with laser red 10, laserActive false, intensity 1 and red 255 is therefore not
// emitting.
bool HeadVisualizationState::isEmitting() const {
    if (above(flameOutput))
        return true;
    if (anyColor(laserR, laserG, laserB))
        return laserActive;
    return above(intensity) && anyColor(colorR, colorG, colorB);
}

bool FixtureVisualizationState::isEmitting() const {
    // An active laser with a black colour gives no light.
    const bool laserTest = laserActive && anyColor(laserR, laserG, laserB);
    switch (category) {
    // Colour is ignored for these two: a moving head at 0.5 with black colour bytes still counts.
    case FixtureCategory::movingHead:
    case FixtureCategory::spotLight:
        return above(intensity);
    case FixtureCategory::laser:
        // A built-in effect counts even with laserActive false and no laser colour.
        return builtInEffectIndex > 0 || laserTest;
    case FixtureCategory::smokeMachine:
        return above(smokeOutput);
    case FixtureCategory::hazeMachine:
        return above(hazeOutput);
    case FixtureCategory::flameThrower:
        if (above(flameOutput))
            return true;
        // Checks just the flame level of the heads, so a head that is merely lit does not make a
        // flame thrower emit.
        if (headStates)
            for (const auto& head : *headStates)
                if (above(head.flameOutput))
                    return true;
        return false;
    case FixtureCategory::effect:
        return ledActive || laserTest;
    // Categories not named above, such as parLight and strobe, need both a level and a colour. A
    // category added to the enum later lands here without a compiler error.
    default:
        return above(intensity) && anyColor(colorR, colorG, colorB);
    }
}

// The strongest channel sets the result: (0, 128, 255) at intensity 0.5 gives 255 / 255 × 0.5 =
// 0.5.
float FixtureVisualizationState::effectiveBrightness() const {
    const std::uint8_t top = std::max({colorR, colorG, colorB});
    return float(top) / 255.0f * intensity;
}

float FixtureVisualizationState::strobeMultiplier(double seconds) const {
    // Written as a negated comparison so that a NaN frequency also gives steady light.
    if (!strobeActive || !(strobeFrequency > 0))
        return 1;
    // Computed in double, because a float could not resolve single flashes at large clock values.
    // At 10 Hz the gate is open for the first 0.05 s of each 0.1 s period: 0.025 s gives sine 1
    // and light, 0.075 s gives -1 and dark.
    const double s = std::sin(seconds * double(strobeFrequency) * 2.0 * std::numbers::pi);
    return s > 0 ? 1.0f : 0.0f;
}

// Null for an unknown id. The pointer leads into this snapshot's map and is valid only as long as
// that entry exists.
const FixtureVisualizationState* VisualizationSnapshot::state(const std::string& fixtureId) const {
    auto it = fixtureStates.find(fixtureId);
    return it == fixtureStates.end() ? nullptr : &it->second;
}

// Returns copies in ascending id order, the order of the map; they outlive the snapshot.
std::vector<FixtureVisualizationState> VisualizationSnapshot::emittingStates() const {
    std::vector<FixtureVisualizationState> result;
    for (const auto& [id, state] : fixtureStates)
        if (state.isEmitting())
            result.push_back(state);
    return result;
}

bool VisualizationSnapshot::hasAtmosphere() const { return above(ambientHaze) || above(ambientSmoke) || above(ambientFlame); }

// The maps are compared by id and by state. A NaN in any state makes the answer false, even
// against the same snapshot.
bool VisualizationSnapshot::sameRenderState(const VisualizationSnapshot& other) const {
    return ambientHaze == other.ambientHaze && ambientSmoke == other.ambientSmoke && ambientFlame == other.ambientFlame &&
           fixtureStates == other.fixtureStates;
}

// ---------------------------------------------------------------------------------------
// JSON

#define VELUMBRA_HEAD_FIELDS(X)                                                                                    \
    X(headIndex) X(colorR) X(colorG) X(colorB) X(intensity) X(laserR) X(laserG) X(laserB) X(laserPattern)           \
        X(laserRotation) X(laserActive) X(laserColorEffect) X(laserRotationAngle) X(laserRotationSpeed)             \
            X(laserRotationIsSpin) X(tiltAngle) X(strobeActive) X(strobeFrequency) X(flameOutput) X(relativeX)       \
                X(relativeY)

// A new member must be added here as well as in the struct, or it is silently left out of both
// writing and reading. headStates is handled separately because it may be absent.
#define VELUMBRA_FIXTURE_FIELDS(X)                                                                                 \
    X(fixtureId) X(category) X(colorR) X(colorG) X(colorB) X(intensity) X(panAngle) X(tiltAngle) X(beamAngle)       \
        X(goboIndex) X(strobeActive) X(strobeFrequency) X(smokeOutput) X(hazeOutput) X(flameOutput) X(fanOutput)    \
            X(laserR) X(laserG) X(laserB) X(laserPattern) X(laserRotation) X(laserActive) X(laserColorEffect)       \
                X(laserRotationAngle) X(laserRotationSpeed) X(laserRotationIsSpin) X(laserXPosition)                \
                    X(laserYPosition) X(laserSizeX) X(laserSizeY) X(laserBlanking) X(laserScanSpeed)                \
                        X(laserMirrorX) X(laserMirrorY) X(colorBalanceR) X(colorBalanceG) X(colorBalanceB)          \
                            X(ledColorR) X(ledColorG) X(ledColorB) X(ledIntensity) X(ledActive)                     \
                                X(ledRotationSpeed) X(builtInEffectIndex) X(builtInEffectSpeed)

// The member's name becomes the JSON key, so renaming a member changes the stored format.
#define VELUMBRA_PUT(field) j[#field] = encodeValue(value.field);
// The member's own type picks the conversion, which is why 256 is refused for a colour byte.
#define VELUMBRA_GET(field) value.field = requireField<decltype(value.field)>(j, #field);

void to_json(Json& j, const HeadVisualizationState& value) {
    j = Json::object();
    VELUMBRA_HEAD_FIELDS(VELUMBRA_PUT)
}

void from_json(const Json& j, HeadVisualizationState& out) {
    HeadVisualizationState value;
    VELUMBRA_HEAD_FIELDS(VELUMBRA_GET)
    out = value;
}

// The headStates key is written only when there is a list. An empty list is still written, so it
// stays distinct from none.
void to_json(Json& j, const FixtureVisualizationState& value) {
    j = Json::object();
    VELUMBRA_FIXTURE_FIELDS(VELUMBRA_PUT)
    if (value.headStates)
        j["headStates"] = *value.headStates;
}

void from_json(const Json& j, FixtureVisualizationState& out) {
    FixtureVisualizationState value;
    // An absent key and an explicit null both read as no heads.
    VELUMBRA_FIXTURE_FIELDS(VELUMBRA_GET)
    value.headStates = optionalField<std::vector<HeadVisualizationState>>(j, "headStates");
    out = std::move(value);
}

void to_json(Json& j, const VisualizationSnapshot& value) {
    j = Json::object();
    j["timestamp"] = finiteForJson(value.timestamp, "timestamp");
    // Starts as an object so that an empty map is written as {}; a default Json would be null,
    // which the reader refuses.
    Json states = Json::object();
    for (const auto& [id, state] : value.fixtureStates)
        states[id] = state;
    j["fixtureStates"] = std::move(states);
    j["ambientHaze"] = encodeValue(value.ambientHaze);
    j["ambientSmoke"] = encodeValue(value.ambientSmoke);
    j["ambientFlame"] = encodeValue(value.ambientFlame);
}

void from_json(const Json& j, VisualizationSnapshot& out) {
    VisualizationSnapshot value;
    value.timestamp = requireField<double>(j, "timestamp");
    // Checked by hand because the loop below relies on an object; a missing key or an array
    // becomes a DecodeError.
    auto it = j.find("fixtureStates");
    if (it == j.end() || !it->is_object())
        throw DecodeError("Field \"fixtureStates\": expected an object");
    // The object key becomes the map key, while fixtureId is read from the record itself.
    for (const auto& [id, state] : it->items())
        value.fixtureStates.emplace(id, state.get<FixtureVisualizationState>());
    value.ambientHaze = requireField<float>(j, "ambientHaze");
    value.ambientSmoke = requireField<float>(j, "ambientSmoke");
    value.ambientFlame = requireField<float>(j, "ambientFlame");
    out = std::move(value);
}

#undef VELUMBRA_GET
#undef VELUMBRA_PUT

}  // namespace velumbra
