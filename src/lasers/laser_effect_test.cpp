/*
 * Checks the built-in effects, the JSON form of an effect and step equality on plain values, with
 * no engine or scheduler involved. The library tests pin ids, order, timing and category sizes, so
 * a change to any of these has to be repeated here. The JSON test sends one edited effect through
 * JSON and back, then damages fresh copies of that JSON in one place at a time and expects each to
 * be refused.
 */
#include "lasers/laser_effect.h"

#include "lasers/standard_laser_patterns.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(LaserEffectsLibrary, HoldsTheFifteenEffectsInOrder) {
    const std::vector<std::string> ids = {"beam-sweep",    "fan-rotation", "rainbow-beams", "tunnel-pulse",
                                          "tunnel-color",  "aerial-fan",   "wide-sweep",    "strobe-chase",
                                          "color-strobe",  "pattern-chase", "color-chase",  "slow-wave",
                                          "ambient-pulse", "build-up",     "impact-flash"};
    EXPECT_EQ(LaserEffectsLibrary::allEffectIds(), ids);
    // Milliseconds for one pass, in the order of the ids above: the 300 of color-strobe are spread
    // over 6 steps. Both arrays are indexed by library position, so a new or moved effect needs
    // them edited together with the ids.
    const std::int64_t passes[] = {4500, 4400, 3500, 1600, 3600, 7000, 6000, 450, 300, 1800, 2400, 9000, 8000, 2000, 1350};
    const std::size_t stepCounts[] = {3, 2, 7, 2, 3, 2, 2, 6, 6, 4, 6, 2, 2, 5, 5};
    const auto& all = LaserEffectsLibrary::allEffects();
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].totalDurationMs(), passes[i]) << all[i].id;
        EXPECT_EQ(all[i].steps.size(), stepCounts[i]) << all[i].id;
        EXPECT_EQ(all[i].isLooping, all[i].category != LaserEffectCategory::impact) << all[i].id;
        // The engine writes 0 for a pattern id it cannot look up, so a misspelt id would show only
        // as a wrong look on the fixture.
        for (const auto& step : all[i].steps)
            if (step.patternId)
                EXPECT_TRUE(StandardLaserPatterns::pattern(*step.patternId)) << all[i].id;
    }
    EXPECT_EQ(LaserEffectsLibrary::rainbowBeams().steps[1].colorG, 127);
    EXPECT_EQ(LaserEffectsLibrary::colorStrobe().steps[1], LaserEffectStep::color(0, 0, 0, 50, 0));
    EXPECT_EQ(LaserEffectsLibrary::slowWave().name, "Slow Wave");
    EXPECT_EQ(LaserEffectsLibrary::impactFlash().description, "High-energy flash and decay");
    EXPECT_EQ(LaserEffectsLibrary::tunnelPulse().iconName(), "cylinder");
    EXPECT_EQ(LaserEffect{}.totalDurationMs(), 0);
}

TEST(LaserEffectsLibrary, LooksUpByExactIdAndCategory) {
    EXPECT_EQ(LaserEffectsLibrary::effect("beam-sweep"), LaserEffectsLibrary::beamSweep());
    for (const char* id : {"Beam-Sweep", "", "laser-storm"})
        EXPECT_FALSE(LaserEffectsLibrary::effect(id)) << id;
    for (auto category : allCases<LaserEffectCategory>()) {
        const auto list = LaserEffectsLibrary::effects(category);
        // 3 + 6 × 2 = 15, so the categories together account for the whole library.
        EXPECT_EQ(list.size(), category == LaserEffectCategory::beamShow ? 3u : 2u) << enumName(category);
    }
    EXPECT_EQ(LaserEffectsLibrary::effects(LaserEffectCategory::impact)[1].id, "impact-flash");
    EXPECT_EQ(displayName(LaserEffectCategory::beamShow), "Beam Shows");
    EXPECT_EQ(displayName(LaserEffectCategory::strobe), "Strobe");
    EXPECT_EQ(iconName(LaserEffectCategory::chase), "arrow.right.circle");
}

TEST(LaserEffect, JsonKeepsAbsentValuesAbsentAndIsStrict) {
    LaserEffect effect = LaserEffectsLibrary::strobeChase();
    // Leaves a step that mixes present and absent values, which no factory function of the step
    // produces.
    effect.steps[0].colorG.reset();
    const Json j = effect;
    EXPECT_EQ(j["category"], "strobe");
    EXPECT_FALSE(j["steps"][0].contains("colorG"));
    EXPECT_EQ(dumpJson(j["steps"][1]), R"({"colorB":0,"colorG":0,"colorR":0,"durationMs":100,"transitionMs":0})");
    EXPECT_EQ(dumpJson(j["steps"][0]["rotation"]), "0.5");
    const auto back = j.get<LaserEffect>();
    EXPECT_EQ(back, effect);
    EXPECT_FALSE(back.steps[0].colorG);
    EXPECT_EQ(std::hash<LaserEffect>{}(back), std::hash<LaserEffect>{}(effect));
    EXPECT_EQ(Json(LaserEffectsLibrary::beamSweep()).get<LaserEffect>(), LaserEffectsLibrary::beamSweep());

    auto broken = [&](auto edit) {
        Json bad = j;
        edit(bad);
        return bad;
    };
    EXPECT_THROW(broken([](Json& b) { b["category"] = "Beam Shows"; }).get<LaserEffect>(), DecodeError);
    // The struct has a default for this field, yet a missing key is refused; the same holds for
    // durationMs below.
    EXPECT_THROW(broken([](Json& b) { b.erase("isLooping"); }).get<LaserEffect>(), DecodeError);
    EXPECT_THROW(broken([](Json& b) { b["steps"][0].erase("durationMs"); }).get<LaserEffect>(), DecodeError);
    // 300 does not fit a byte and must be refused, not wrapped to 44.
    EXPECT_THROW(broken([](Json& b) { b["steps"][0]["colorR"] = 300; }).get<LaserEffect>(), DecodeError);
}

TEST(LaserEffectStep, NaNEqualsNothing) {
    LaserEffectStep a = LaserEffectStep::pattern("fan", 1, 0);
    EXPECT_EQ(a, a);
    a.rotation = NAN;
    EXPECT_NE(a, a);
    // Times are equal on both sides, so only the optional fields tell them apart: an absent colour
    // is not black.
    EXPECT_NE(LaserEffectStep::pattern("fan", 1, 0), LaserEffectStep::color(0, 0, 0, 1, 0));
}

}  // namespace
}  // namespace velumbra
