/*
 * Turns a visualisation snapshot into the JSON of the stage's look. The summary takes the fixtures
 * one at a time, asks whether each gives visible output, and files it either as a full object or
 * as a short entry with the reason it is dark. Both questions use the same threshold and the same
 * idea of a colour, so they must change together. Nothing is kept between calls; the results
 * depend on the arguments alone.
 */
#include "bridge/mcp_visual_state.h"

#include "platform/format.h"

#include <algorithm>
#include <cmath>

namespace velumbra::MCPVisualState {

namespace {

// The tests against this are strict, so an output of exactly 0.01f counts as dark.
constexpr float kThreshold = 0.01f;

bool anyColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r != 0 || g != 0 || b != 0; }

Json colorObject(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Json{{"r", r}, {"g", g}, {"b", b}}; }

// Floats are written through their shortest decimal, so 0.3f reads 0.3 rather than its double
// expansion.
Json number(float value) { return shortestFloatJson(value); }

// For reason texts, where trailing zeros are wanted: 0.004 reads "0.00".
std::string twoDecimals(float value) { return fmt::format("{:.2f}", value); }

// An index that matches no pattern, negative ones included, gives "unknown" instead of failing.
Json patternName(std::int64_t index) {
    if (const auto pattern = LaserPatterns::fromRawValue(index))
        return std::string(LaserPatterns::displayName(*pattern));
    return "unknown";
}

}  // namespace

// Scales, rounds and scales back, all in float: -0.125 to two places is -12.5, then -13, then
// -0.13. The result is still a float, so callers pass it through number() before it goes into
// JSON.
float rounded(float value, int decimals) {
    const float scale = std::pow(10.0f, float(decimals));
    return std::round(value * scale) / scale;
}
// For fields held as doubles, whose rounded value can be written as it is: 0.255 to two places
// gives 0.26.
double rounded(double value, int decimals) {
    const double scale = std::pow(10.0, double(decimals));
    return std::round(value * scale) / scale;
}

// Movers and spots count as active on intensity alone, while the default case needs a colour as
// well. A change to a case here needs a matching one in inactiveReason.
bool isActive(const FixtureVisualizationState& s) {
    switch (s.category) {
    case FixtureCategory::movingHead:
    case FixtureCategory::spotLight:
        return s.intensity > kThreshold;
    case FixtureCategory::laser:
        // Blanking is not looked at: a blanked laser with a colour is active, and its object
        // carries the "blanking" mark. A built-in effect is enough by itself, even with no colour.
        return s.builtInEffectIndex > 0 || (s.laserActive && anyColor(s.laserR, s.laserG, s.laserB));
    case FixtureCategory::smokeMachine:
        return s.smokeOutput > kThreshold;
    case FixtureCategory::hazeMachine:
        return s.hazeOutput > kThreshold;
    case FixtureCategory::flameThrower:
        // A flame counts whether the fixture or one of its heads gives it. The head list is
        // optional, so it is tested before it is used.
        if (s.flameOutput > kThreshold)
            return true;
        return s.headStates && std::any_of(s.headStates->begin(), s.headStates->end(),
                                           [](const HeadVisualizationState& h) { return h.flameOutput > kThreshold; });
    case FixtureCategory::effect:
        return s.ledActive || (s.laserActive && anyColor(s.laserR, s.laserG, s.laserB));
    default:
        return s.intensity > kThreshold && anyColor(s.colorR, s.colorG, s.colorB);
    }
}

// Expects a state for which isActive is false and does not check this; for an active fixture the
// text would be misleading.
std::string inactiveReason(const FixtureVisualizationState& s) {
    switch (s.category) {
    case FixtureCategory::movingHead:
    case FixtureCategory::spotLight:
        return "intensity too low (" + twoDecimals(s.intensity) + ")";
    case FixtureCategory::laser:
        // The first cause that applies is named, so a laser both blanked and inactive reads "laser
        // blanked".
        if (s.laserBlanking)
            return "laser blanked";
        if (!s.laserActive)
            return "laser inactive";
        // The colour bytes print as numbers, since the format library treats std::uint8_t as an
        // integer and not as a character.
        return fmt::format("no laser color (rgb: {},{},{})", s.laserR, s.laserG, s.laserB);
    case FixtureCategory::smokeMachine:
        return "smoke output below threshold (" + twoDecimals(s.smokeOutput) + ")";
    case FixtureCategory::hazeMachine:
        return "haze output below threshold (" + twoDecimals(s.hazeOutput) + ")";
    case FixtureCategory::flameThrower:
        return "flame off or disarmed (" + twoDecimals(s.flameOutput) + ")";
    case FixtureCategory::effect:
        return "no LED or laser output";
    default:
        // At or below the threshold the intensity is what keeps it dark (the activity test is
        // "above 0.01"), so exactly 0.01 is "too low" rather than "no color".
        if (s.intensity <= kThreshold)
            return "intensity too low (" + twoDecimals(s.intensity) + ")";
        return fmt::format("no color (intensity: {}, rgb: {},{},{})", twoDecimals(s.intensity), s.colorR, s.colorG,
                           s.colorB);
    }
}

// Colour, pattern, position and size are always present; rotation, mirror and blanking are added
// when they apply. Positions are doubles and are written directly, while the float sizes go
// through number().
Json laserVisualObject(const FixtureVisualizationState& s) {
    Json laser{{"color", colorObject(s.laserR, s.laserG, s.laserB)},
               {"pattern", patternName(s.laserPattern)},
               {"position", Json{{"x", rounded(s.laserXPosition, 2)}, {"y", rounded(s.laserYPosition, 2)}}},
               {"size", Json{{"x", number(rounded(s.laserSizeX, 2))}, {"y", number(rounded(s.laserSizeY, 2))}}}};
    // Spin wins over a fixed angle. The angle is a fraction of a turn, so 0.25 becomes 90 degrees,
    // and 0 writes no rotation at all.
    if (s.laserRotationIsSpin)
        laser["rotation"] = Json{{"type", "spin"}, {"speed", number(rounded(s.laserRotationSpeed, 2))}};
    else if (s.laserRotationAngle != 0)
        laser["rotation"] = Json{{"type", "fixed"}, {"angle", number(rounded(s.laserRotationAngle * 360.0f, 1))}};
    // Both axes are written as soon as one is mirrored.
    if (s.laserMirrorX || s.laserMirrorY)
        laser["mirror"] = Json{{"x", s.laserMirrorX}, {"y", s.laserMirrorY}};
    if (s.laserBlanking)
        laser["blanking"] = true;
    return laser;
}

// One kind of output is reported for a head, chosen in the order flame, laser colour, plain
// colour. The same order decides "active" and the fields below, so the two chains must stay in
// step.
Json headVisualObject(const HeadVisualizationState& h) {
    const bool laserColor = anyColor(h.laserR, h.laserG, h.laserB);
    const bool color = anyColor(h.colorR, h.colorG, h.colorB);
    // A head with a laser colour depends on its laser alone: if that is off, the head is dark even
    // with intensity and a plain colour set.
    bool active;
    if (h.flameOutput > kThreshold)
        active = true;
    else if (laserColor)
        active = h.laserActive;
    else
        active = h.intensity > kThreshold && color;
    Json head{{"index", h.headIndex}, {"active", active}};
    if (h.tiltAngle != 0)
        head["tiltAngle"] = rounded(h.tiltAngle, 1);
    if (h.flameOutput > kThreshold) {
        // Widened to double before rounding, so 0.7f comes out as 0.7 without number().
        head["flameOutput"] = rounded(double(h.flameOutput), 2);
    } else if (laserColor) {
        if (h.laserActive) {
            head["laserColor"] = colorObject(h.laserR, h.laserG, h.laserB);
            if (h.laserPattern > 0)
                head["pattern"] = patternName(h.laserPattern);
        }
    } else if (h.intensity > kThreshold && color) {
        head["color"] = colorObject(h.colorR, h.colorG, h.colorB);
        head["intensity"] = number(rounded(h.intensity, 2));
    }
    return head;
}

// Writes the part that belongs to the category first, then the parts any category may have. It
// does not test for activity; summary does that before calling it.
Json activeFixtureObject(const std::string& fixtureId, const std::string& name, const FixtureVisualizationState& s) {
    Json object{{"fixtureId", fixtureId}, {"name", name}, {"category", std::string(enumName(s.category))}};
    switch (s.category) {
    case FixtureCategory::laser:
        object["laser"] = laserVisualObject(s);
        break;
    case FixtureCategory::smokeMachine:
        object["smokeOutput"] = number(rounded(s.smokeOutput, 2));
        break;
    case FixtureCategory::hazeMachine:
        object["hazeOutput"] = number(rounded(s.hazeOutput, 2));
        break;
    case FixtureCategory::flameThrower:
        // The fixture's own output, which can be 0 when the flame comes from a head.
        object["flameOutput"] = number(rounded(s.flameOutput, 2));
        break;
    case FixtureCategory::effect:
        // LED and laser are independent, so an effect may carry both. The conditions are those of
        // isActive, so an active effect has at least one.
        if (s.ledActive)
            object["led"] = Json{{"color", colorObject(s.ledColorR, s.ledColorG, s.ledColorB)},
                                 {"intensity", number(rounded(s.ledIntensity, 2))},
                                 {"rotationSpeed", number(rounded(s.ledRotationSpeed, 2))}};
        if (s.laserActive && anyColor(s.laserR, s.laserG, s.laserB))
            object["laser"] = laserVisualObject(s);
        break;
    default: {
        object["color"] = colorObject(s.colorR, s.colorG, s.colorB);
        object["intensity"] = number(rounded(s.intensity, 2));
        // The strongest colour channel scaled by the intensity, rounded last: 127 / 255 * 0.333 is
        // 0.166 and gives 0.17, where an intensity already rounded to 0.33 would give 0.16.
        const float brightest = float(std::max({s.colorR, s.colorG, s.colorB})) / 255.0f;
        object["effectiveBrightness"] = number(rounded(brightest * s.intensity, 2));
        break;
    }
    }
    // Movers and spots show pan and tilt even at 0; others do so once either angle is not 0.
    const bool alwaysPanTilt =
        s.category == FixtureCategory::movingHead || s.category == FixtureCategory::spotLight;
    if (alwaysPanTilt || s.panAngle != 0 || s.tiltAngle != 0)
        object["panTilt"] = Json{{"pan", rounded(s.panAngle, 1)}, {"tilt", rounded(s.tiltAngle, 1)}};
    if (s.strobeActive)
        object["strobe"] = Json{{"active", true}, {"frequencyHz", number(rounded(s.strobeFrequency, 1))}};
    if (s.goboIndex > 0)
        object["goboIndex"] = s.goboIndex;
    // A single head is left out; the list appears from two heads up.
    if (s.headStates && s.headStates->size() > 1) {
        Json heads = Json::array();
        for (const HeadVisualizationState& head : *s.headStates)
            heads.push_back(headVisualObject(head));
        object["heads"] = std::move(heads);
    }
    return object;
}

// Sorts the fixtures into two arrays, then describes the air.
Json summary(const VisualizationSnapshot& snapshot, const std::map<std::string, std::string>& names) {
    Json active = Json::array();
    Json inactive = Json::array();
    for (const auto& [id, state] : snapshot.fixtureStates) {
        const auto named = names.find(id);
        const std::string& name = named == names.end() ? id : named->second;
        if (isActive(state))
            active.push_back(activeFixtureObject(id, name, state));
        else
            inactive.push_back(Json{{"fixtureId", id},
                                    {"name", name},
                                    {"category", std::string(enumName(state.category))},
                                    {"reason", inactiveReason(state)}});
    }
    // The count is read here, before the arrays are moved into the result.
    std::string text = fmt::format("{} of {} fixtures active", active.size(), snapshot.fixtureStates.size());
    const std::pair<const char*, float> air[] = {
        {"haze", snapshot.ambientHaze}, {"smoke", snapshot.ambientSmoke}, {"flame", snapshot.ambientFlame}};
    bool anyAir = false;
    for (const auto& [word, fraction] : air) {
        if (fraction > kThreshold) {
            anyAir = true;
            // The percentage is cut, not rounded: 0.257 reads 25%.
            text += fmt::format(", {} at {}%", word, static_cast<long long>(fraction * 100.0f));
        }
    }
    Json result{{"summary", text}, {"activeFixtures", std::move(active)}, {"inactiveFixtures", std::move(inactive)}};
    // One value above the threshold brings in all three, including those too low to be named in
    // the text.
    if (anyAir)
        result["atmosphere"] = Json{{"haze", number(snapshot.ambientHaze)},
                                    {"smoke", number(snapshot.ambientSmoke)},
                                    {"flame", number(snapshot.ambientFlame)}};
    return result;
}

}  // namespace velumbra::MCPVisualState
