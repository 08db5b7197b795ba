/*
 * Pins down the rules of the snapshot records with hand-built values: when something counts as
 * emitting, the strobe gate, laser pattern numbers, equality and the JSON format. A small helper
 * supplies a state with category, intensity and colour, and the cases then change single members.
 * Levels sit exactly on or just beside the limits, so a loosened comparison shows up.
 */
#include "stage/visualization/visualization_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velumbra {
namespace visualization_snapshot_test {

// All other members keep their defaults, so flame, haze, smoke, laser and LED are off and there
// are no heads.
FixtureVisualizationState state(FixtureCategory category, float intensity, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b) {
    FixtureVisualizationState s;
    s.fixtureId = "f";
    s.category = category;
    s.intensity = intensity;
    s.colorR = r;
    s.colorG = g;
    s.colorB = b;
    return s;
}

TEST(VisualizationSnapshotTest, EmittingFollowsTheCategoryRule) {
    // The smallest float above 0.01f. Together with the case at exactly 0.01 it proves the
    // comparison strict.
    const float justAbove = std::nextafter(0.01f, 1.0f);
    struct Case {
        const char* what;
        FixtureVisualizationState state;
        bool emitting;
    };
    // Takes the state by value, so the shared par and laser templates stay unchanged for the next
    // case.
    auto with = [](FixtureVisualizationState s, auto change) {
        change(s);
        return s;
    };
    // Full intensity but black, so that colour alone decides between the first two cases.
    const auto par = state(FixtureCategory::parLight, 1, 0, 0, 0);
    const auto laser = state(FixtureCategory::laser, 0, 0, 0, 0);
    const std::vector<Case> cases{
        {"par, black", par, false},
        {"par, red 1", with(par, [](auto& s) { s.colorR = 1; }), true},
        {"moving head, black", state(FixtureCategory::movingHead, 0.5f, 0, 0, 0), true},
        {"par at exactly 0.01", state(FixtureCategory::parLight, 0.01f, 255, 0, 0), false},
        {"par just above 0.01", state(FixtureCategory::parLight, justAbove, 255, 0, 0), true},
        {"par, NaN intensity", state(FixtureCategory::parLight, std::nanf(""), 255, 0, 0), false},
        {"laser, effect 1", with(laser, [](auto& s) { s.builtInEffectIndex = 1; }), true},
        {"laser, active but black", with(laser, [](auto& s) { s.laserActive = true; }), false},
        {"laser, active and green",
         with(laser,
              [](auto& s) {
                  // Both members are needed: the case before sets laserActive alone and does not
                  // emit.
                  s.laserActive = true;
                  s.laserG = 9;
              }),
         true},
        {"smoke", with(state(FixtureCategory::smokeMachine, 0, 0, 0, 0), [](auto& s) { s.smokeOutput = 0.5f; }), true},
        {"haze off", state(FixtureCategory::hazeMachine, 1, 255, 255, 255), false},
        {"flame head",
         with(state(FixtureCategory::flameThrower, 0, 0, 0, 0),
              [](auto& s) {
                  // The fixture's own flameOutput stays 0, so only the look through the heads can
                  // give true.
                  HeadVisualizationState h;
                  h.flameOutput = 0.02f;
                  s.headStates = std::vector{h};
              }),
         true},
        {"flame, no heads", state(FixtureCategory::flameThrower, 1, 255, 0, 0), false},
        {"effect, led", with(state(FixtureCategory::effect, 0, 0, 0, 0), [](auto& s) { s.ledActive = true; }), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.state.isEmitting(), c.emitting) << c.what;
}

TEST(VisualizationSnapshotTest, HeadEmittingLetsLaserColourDecide) {
    HeadVisualizationState h;
    // Intensity 1 and red 255 would emit by themselves, but the laser colour hands the decision to
    // laserActive, which is false.
    h.laserR = 10;
    h.intensity = 1;
    h.colorR = 255;
    EXPECT_FALSE(h.isEmitting());
    // Flame is tested before the laser colour, so it overrides the same head's dark laser.
    h.flameOutput = 0.5f;
    EXPECT_TRUE(h.isEmitting());
}

TEST(VisualizationSnapshotTest, BrightnessStrobeAndAtmosphere) {
    // Takes the strongest channel, 255, and not an average: 255 / 255 × 0.5.
    EXPECT_EQ(state(FixtureCategory::parLight, 0.5f, 0, 128, 255).effectiveBrightness(), 0.5f);
    EXPECT_EQ(state(FixtureCategory::parLight, 0.7f, 0, 0, 0).effectiveBrightness(), 0.0f);

    auto s = state(FixtureCategory::strobe, 1, 255, 255, 255);
    s.strobeActive = true;
    // strobeFrequency is still 0, which means steady light even with strobeActive set.
    EXPECT_EQ(s.strobeMultiplier(0.3), 1.0f);  // no frequency
    s.strobeFrequency = 10;
    // At 10 Hz a period lasts 0.1 s, so 0.025 s is the peak of the sine and 0.075 s its trough.
    EXPECT_EQ(s.strobeMultiplier(0.025), 1.0f);
    EXPECT_EQ(s.strobeMultiplier(0.075), 0.0f);
    // The sine is exactly 0 here, and the gate opens only above 0.
    EXPECT_EQ(s.strobeMultiplier(0.0), 0.0f);

    VisualizationSnapshot snapshot;
    // All three sit on the threshold and do not count; raising one of them is enough.
    snapshot.ambientHaze = snapshot.ambientSmoke = snapshot.ambientFlame = 0.01f;
    EXPECT_FALSE(snapshot.hasAtmosphere());
    snapshot.ambientSmoke = 0.02f;
    EXPECT_TRUE(snapshot.hasAtmosphere());

    // A single head is not multi-head; that takes at least two.
    s.headStates = std::vector<HeadVisualizationState>(1);
    EXPECT_FALSE(s.isMultiHead());
}

TEST(VisualizationSnapshotTest, LaserPatternsByRawValue) {
    EXPECT_EQ(LaserPatterns::fromRawValue(11), LaserPattern::dotMatrix);
    EXPECT_EQ(LaserPatterns::displayName(LaserPattern::dotMatrix), "Dot Matrix");
    // 12 is the last pattern, so 13 and -1 test both sides of the range.
    EXPECT_EQ(LaserPatterns::fromRawValue(13), std::nullopt);
    EXPECT_EQ(LaserPatterns::fromRawValue(-1), std::nullopt);
    EXPECT_EQ(LaserPatterns::allCases().size(), 13u);
}

TEST(VisualizationSnapshotTest, EqualityIsIeee) {
    auto s = state(FixtureCategory::parLight, std::nanf(""), 1, 2, 3);
    // Differs from itself through the NaN intensity.
    EXPECT_FALSE(s == s);
    auto a = state(FixtureCategory::parLight, 0.0f, 1, 2, 3);
    auto b = state(FixtureCategory::parLight, -0.0f, 1, 2, 3);
    // Zero and negative zero compare equal, so equality is not a comparison of bits.
    EXPECT_TRUE(a == b);
    // An empty head list is not the same as no list.
    b.headStates = std::vector<HeadVisualizationState>{};
    EXPECT_FALSE(a == b);
}

TEST(VisualizationSnapshotTest, SameRenderStateIgnoresOnlyTheTimestamp) {
    VisualizationSnapshot a;
    a.timestamp = 1;
    a.fixtureStates["A"] = state(FixtureCategory::parLight, 0.5f, 255, 0, 0);
    a.ambientHaze = 0.2f;
    VisualizationSnapshot b = a;
    b.timestamp = 2;
    EXPECT_TRUE(a.sameRenderState(b));
    EXPECT_FALSE(a == b);
    b.ambientSmoke = 0.1f;
    EXPECT_FALSE(a.sameRenderState(b));
    // Copies a again to take back the smoke change, so the blue step is the only difference left.
    b = a;
    b.fixtureStates["A"].colorB = 1;
    EXPECT_FALSE(a.sameRenderState(b));
}

TEST(VisualizationSnapshotTest, JsonReadingAndWriting) {
    auto s = state(FixtureCategory::movingHead, 0.1f, 1, 2, 3);
    Json j = s;
    EXPECT_FALSE(j.contains("headStates"));
    // One key per listed field, with headStates absent. Adding a field to the list changes this
    // number.
    EXPECT_EQ(j.size(), 45u);
    EXPECT_EQ(j["category"], "movingHead");
    // The float 0.1 is widened to double before printing, so the text shows its exact neighbour
    // and reads back to the same float.
    EXPECT_EQ(dumpJson(j["intensity"]), "0.10000000149011612");
    EXPECT_EQ(j.get<FixtureVisualizationState>(), s);

    // Null is accepted for headStates just like a missing key, and the unknown key is ignored.
    j["headStates"] = nullptr;
    j["extra"] = 1;
    EXPECT_EQ(j.get<FixtureVisualizationState>().headStates, std::nullopt);

    s.headStates = std::vector<HeadVisualizationState>(2);
    EXPECT_EQ(Json(s).get<FixtureVisualizationState>(), s);

    // A null Json marks a key to remove; the others replace the value with one out of range,
    // fractional, unknown or of the wrong type.
    for (const auto& [key, bad] : std::vector<std::pair<std::string, Json>>{
             {"fanOutput", Json()}, {"colorR", 256}, {"colorG", 1.5}, {"category", "lamp"}, {"goboIndex", "2"}}) {
        // Starts from a valid record each time, so the one broken key must be what causes the
        // error.
        Json broken = Json(state(FixtureCategory::parLight, 1, 0, 0, 0));
        if (bad.is_null())
            broken.erase(key);
        else
            broken[key] = bad;
        EXPECT_THROW(broken.get<FixtureVisualizationState>(), DecodeError) << key;
    }

    // The braces fill timestamp, states, haze, smoke and flame in that order.
    VisualizationSnapshot snapshot{12.5, {{"f", state(FixtureCategory::parLight, 1, 9, 9, 9)}}, 0.5f, 0, 0};
    EXPECT_EQ(Json(snapshot).get<VisualizationSnapshot>(), snapshot);
    // The infinite angle sits two levels down. Converting and dumping share one statement, so a
    // refusal from either step passes.
    snapshot.fixtureStates["f"].panAngle = std::numeric_limits<double>::infinity();
    EXPECT_THROW(dumpJson(Json(snapshot)), EncodeError);
}

}  // namespace
}  // namespace velumbra
