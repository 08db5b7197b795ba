/*
 * Checks the visual-state functions on states built by hand, with no engine or server behind them.
 * Small helpers set the fields a case needs and leave the others at their defaults, which some
 * expected values rely on. Most expectations compare complete JSON objects, so a key too many
 * fails as well as one missing. The tests go from activity and reasons, through the objects for
 * fixtures and heads, to the summary and the rounding beneath them.
 */
#include "bridge/mcp_visual_state.h"

#include "platform/format.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using namespace MCPVisualState;

FixtureVisualizationState fixture(FixtureCategory category) {
    FixtureVisualizationState state;
    state.category = category;
    return state;
}

// A par falls under the default rules, so it needs both intensity and colour to count as lit.
FixtureVisualizationState par(float intensity, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto state = fixture(FixtureCategory::parLight);
    state.intensity = intensity;
    state.colorR = r;
    state.colorG = g;
    state.colorB = b;
    return state;
}

// Green stands for the whole colour here: with green 0 the laser has none, because red and blue
// stay at their defaults.
FixtureVisualizationState laser(bool active, bool blanking, std::uint8_t green, std::int64_t effect = 0) {
    auto state = fixture(FixtureCategory::laser);
    state.laserActive = active;
    state.laserBlanking = blanking;
    state.laserG = green;
    state.builtInEffectIndex = effect;
    return state;
}

// Runs one table through isActive and inactiveReason, with values on and around the threshold, so
// that the two are seen to agree.
TEST(MCPVisualState, ActivityAndReasonsByCategory) {
    auto smoke = fixture(FixtureCategory::smokeMachine);
    smoke.smokeOutput = 0.01f;
    auto haze = fixture(FixtureCategory::hazeMachine);
    haze.hazeOutput = 0.02f;
    auto flameHead = fixture(FixtureCategory::flameThrower);
    // The fixture's own flame output stays at its default and the second of two heads burns, so
    // the activity has to come from the heads.
    flameHead.headStates = std::vector<HeadVisualizationState>(2);
    (*flameHead.headStates)[1].flameOutput = 0.5f;
    auto flameOff = fixture(FixtureCategory::flameThrower);
    // Below the threshold, and small enough to print as 0.00 in the reason.
    flameOff.flameOutput = 0.004f;
    auto head = fixture(FixtureCategory::movingHead);
    head.intensity = 0.5f;  // no colour needed
    auto dimHead = fixture(FixtureCategory::spotLight);
    dimHead.intensity = 0.01f;
    auto led = fixture(FixtureCategory::effect);
    led.ledActive = true;
    auto effectLaser = fixture(FixtureCategory::effect);
    effectLaser.laserActive = true;
    // The smallest value that is not 0 is already a colour.
    effectLaser.laserR = 1;

    struct Case {
        const char* name;
        FixtureVisualizationState state;
        bool active;
        std::string reason;  // for inactive ones
    };
    const std::vector<Case> cases = {
        {"par lit", par(0.5f, 255, 0, 0), true, ""},
        {"par at exactly 0.01 with a colour", par(0.01f, 10, 20, 30), false, "intensity too low (0.01)"},
        {"par dark", par(0.0f, 10, 20, 30), false, "intensity too low (0.00)"},
        {"par without colour", par(0.75f, 0, 0, 0), false, "no color (intensity: 0.75, rgb: 0,0,0)"},
        {"moving head without colour", head, true, ""},
        {"spot at threshold", dimHead, false, "intensity too low (0.01)"},
        {"laser blanked but coloured", laser(true, true, 200), true, ""},
        {"laser inactive", laser(false, false, 200), false, "laser inactive"},
        {"laser inactive and blanked", laser(false, true, 200), false, "laser blanked"},
        {"laser without colour", laser(true, false, 0), false, "no laser color (rgb: 0,0,0)"},
        {"laser with a built-in effect", laser(false, false, 0, 3), true, ""},
        {"smoke at threshold", smoke, false, "smoke output below threshold (0.01)"},
        {"haze above threshold", haze, true, ""},
        {"flame through a head", flameHead, true, ""},
        {"flame off", flameOff, false, "flame off or disarmed (0.00)"},
        {"effect LED", led, true, ""},
        {"effect laser", effectLaser, true, ""},
        {"effect dark", fixture(FixtureCategory::effect), false, "no LED or laser output"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isActive(c.state), c.active) << c.name;
        // The reason is asked for dark fixtures alone, since inactiveReason does not expect an
        // active one.
        if (!c.active) {
            EXPECT_EQ(inactiveReason(c.state), c.reason) << c.name;
        }
    }
}

TEST(MCPVisualState, ActiveObjectsByCategory) {
    // The strongest channel is 255, so the effective brightness equals the intensity of 0.5. The
    // frequency 12.34 is cut to one decimal by rounding.
    auto head = fixture(FixtureCategory::movingHead);
    head.intensity = 0.5f;
    head.colorR = 255;
    head.colorG = 128;
    head.strobeActive = true;
    head.strobeFrequency = 12.34f;
    head.goboIndex = 2;
    // JSON numbers compare by value, so the integer 0 in the expected text matches a computed 0.0.
    EXPECT_EQ(activeFixtureObject("h", "Head", head), parseJson(R"j({
        "fixtureId": "h", "name": "Head", "category": "movingHead",
        "color": {"r": 255, "g": 128, "b": 0}, "intensity": 0.5, "effectiveBrightness": 0.5,
        "panTilt": {"pan": 0, "tilt": 0}, "strobe": {"active": true, "frequencyHz": 12.3}, "goboIndex": 2})j"));

    // The brightness is worked out from 0.333 rather than the 0.33 shown: 0.498 * 0.333 is 0.166,
    // so 0.17. Pan 10.04 rounds to 10, and tilt is written along with it although it is 0.
    auto wash = par(0.333f, 0, 0, 127);
    wash.panAngle = 10.04;
    EXPECT_EQ(activeFixtureObject("p", "Par", wash), parseJson(R"j({
        "fixtureId": "p", "name": "Par", "category": "parLight", "color": {"r": 0, "g": 0, "b": 127},
        "intensity": 0.33, "effectiveBrightness": 0.17, "panTilt": {"pan": 10, "tilt": 0}})j"));
    EXPECT_FALSE(activeFixtureObject("p", "Par", par(0.5f, 1, 0, 0)).contains("panTilt"));

    // 13 matches no pattern, a quarter turn reads 90 degrees, and 0.255 rounds up to 0.26. The y
    // position of 0.5 is the state's default, not set here.
    auto beam = laser(true, true, 200);
    beam.laserPattern = 13;
    beam.laserRotationAngle = 0.25f;
    beam.laserMirrorY = true;
    beam.laserXPosition = 0.255;
    beam.laserSizeX = 0.5f;
    EXPECT_EQ(activeFixtureObject("l", "Laser", beam)["laser"], parseJson(R"j({
        "color": {"r": 0, "g": 200, "b": 0}, "pattern": "unknown",
        "position": {"x": 0.26, "y": 0.5}, "size": {"x": 0.5, "y": 0},
        "rotation": {"type": "fixed", "angle": 90}, "mirror": {"x": false, "y": true}, "blanking": true})j"));
    beam.laserPattern = 1;
    // The fixed angle of 0.25 is still set, so this also shows that spin takes precedence.
    beam.laserRotationIsSpin = true;
    beam.laserRotationSpeed = -0.125f;
    const Json spinning = laserVisualObject(beam);
    EXPECT_EQ(spinning["pattern"], std::string(LaserPatterns::displayName(LaserPattern::circle)));
    EXPECT_EQ(spinning["rotation"], parseJson(R"j({"type": "spin", "speed": -0.13})j"));
    // A negative index must read "unknown" too.
    beam.laserPattern = -1;
    EXPECT_EQ(laserVisualObject(beam)["pattern"], "unknown");

    auto fog = fixture(FixtureCategory::smokeMachine);
    fog.smokeOutput = 0.456f;
    EXPECT_EQ(activeFixtureObject("s", "Fog", fog),
              parseJson(R"j({"fixtureId": "s", "name": "Fog", "category": "smokeMachine", "smokeOutput": 0.46})j"));

    // Without an active laser the LED part is the only one expected for this fixture.
    auto led = fixture(FixtureCategory::effect);
    led.ledActive = true;
    led.ledColorB = 9;
    led.ledIntensity = 1;
    led.ledRotationSpeed = 0.3f;
    EXPECT_EQ(activeFixtureObject("e", "FX", led)["led"],
              parseJson(R"j({"color": {"r": 0, "g": 0, "b": 9}, "intensity": 1, "rotationSpeed": 0.3})j"));
}

TEST(MCPVisualState, HeadsOnlyForSeveralHeads) {
    auto bar = par(1.0f, 255, 255, 255);
    // One head is not enough for a "heads" list.
    bar.headStates = std::vector<HeadVisualizationState>(1);
    EXPECT_FALSE(activeFixtureObject("b", "Bar", bar).contains("heads"));

    HeadVisualizationState lit;
    lit.headIndex = 0;
    lit.intensity = 0.5f;
    lit.colorR = 1;
    // A tie at one decimal: -122.5 rounds away from zero to -123, so -12.3.
    lit.tiltAngle = -12.25;
    HeadVisualizationState flame;
    flame.headIndex = 1;
    flame.flameOutput = 0.7f;
    flame.intensity = 1;
    flame.colorR = 1;  // the flame wins
    // Has a laser colour but its laser is off, so it is dark, and neither its colour nor its
    // pattern is written.
    HeadVisualizationState beam;
    beam.headIndex = 2;
    beam.laserB = 50;
    beam.laserPattern = 2;
    // The same head with the laser on, which brings out both fields.
    HeadVisualizationState beamOn = beam;
    beamOn.headIndex = 3;
    beamOn.laserActive = true;
    bar.headStates = std::vector<HeadVisualizationState>{lit, flame, beam, beamOn};
    EXPECT_EQ(activeFixtureObject("b", "Bar", bar)["heads"], parseJson(R"j([
        {"index": 0, "active": true, "tiltAngle": -12.3, "color": {"r": 1, "g": 0, "b": 0}, "intensity": 0.5},
        {"index": 1, "active": true, "flameOutput": 0.7},
        {"index": 2, "active": false},
        {"index": 3, "active": true, "laserColor": {"r": 0, "g": 0, "b": 50}, "pattern": ")j"
                                                          + std::string(LaserPatterns::displayName(LaserPattern::line))
                                                          + R"j("}])j"));
}

TEST(MCPVisualState, SummaryCountsAndAtmosphere) {
    // With no fixtures and clear air the arrays are present but empty, and "atmosphere" is absent.
    VisualizationSnapshot empty;
    EXPECT_EQ(summary(empty, {}),
              parseJson(R"j({"summary": "0 of 0 fixtures active", "activeFixtures": [], "inactiveFixtures": []})j"));

    VisualizationSnapshot snapshot;
    snapshot.fixtureStates["a"] = par(1.0f, 255, 0, 0);
    snapshot.fixtureStates["gone"] = par(0.0f, 0, 0, 0);
    // Haze and flame are above the threshold and appear in the text, flame as 25% because 25.7 is
    // cut. Smoke sits exactly on it, so the text skips it while "atmosphere" still lists it.
    snapshot.ambientHaze = 0.5f;
    snapshot.ambientSmoke = 0.01f;  // not above the threshold
    snapshot.ambientFlame = 0.257f;
    // The map names just "a", so the other fixture has to fall back on its id.
    const Json result = summary(snapshot, {{"a", "Front wash"}});
    EXPECT_EQ(result["summary"], "1 of 2 fixtures active, haze at 50%, flame at 25%");
    EXPECT_EQ(result["atmosphere"], parseJson(R"j({"haze": 0.5, "smoke": 0.01, "flame": 0.257})j"));
    EXPECT_EQ(result["activeFixtures"][0]["name"], "Front wash");
    // A fixture no longer patched is reported under its id.
    EXPECT_EQ(result["inactiveFixtures"], parseJson(R"j([{"fixtureId": "gone", "name": "gone",
        "category": "parLight", "reason": "intensity too low (0.00)"}])j"));

    // Now haze and smoke are both at 0.01 and flame is 0, so nothing is above the threshold and
    // the whole key goes.
    snapshot.ambientHaze = 0.01f;
    snapshot.ambientFlame = 0;
    EXPECT_FALSE(summary(snapshot, {}).contains("atmosphere"));
}

TEST(MCPVisualState, RoundingIsHalfAwayFromZeroInTheFieldsPrecision) {
    // A true tie, which rounding to even would turn into 2.
    EXPECT_EQ(rounded(2.5, 0), 3.0);
    EXPECT_EQ(rounded(-2.5, 0), -3.0);
    // 0.125 is exact in binary, so the scaled 12.5 is a real tie in float as well.
    EXPECT_EQ(rounded(0.125f, 2), 0.13f);
    // The conversion of a quarter turn to degrees, as used for a laser's fixed rotation, must come
    // out as exactly 90.
    EXPECT_EQ(rounded(0.25f * 360.0f, 1), 90.0f);
}

}  // namespace
}  // namespace velumbra
