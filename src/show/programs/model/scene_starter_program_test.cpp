// The starter programs the editor's templates and the quick start build, and the free slot
// names they and the editor's "Add slot" share.

#include "show/programs/model/scene_config.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

FixtureProfile starterTestProfile(std::string id, std::string name, FixtureCategory category) {
    return FixtureProfile(std::move(id), std::move(name), "Maker", 0, {}, category);
}

// Keyed by id, so the list order of a case is lost: z-par, listed before m-par, still iterates
// after it. With a repeated id, emplace would keep the first profile.
std::map<std::string, FixtureProfile> starterTestProfiles(std::vector<FixtureProfile> list) {
    std::map<std::string, FixtureProfile> profiles;
    // The pair builds its key before its value, so the id is copied before the profile is moved
    // from.
    for (auto& profile : list)
        profiles.emplace(profile.id, std::move(profile));
    return profiles;
}

const StepSlotValues kRed(RGBColor{255, 0, 0}, 1.0f);
const StepSlotValues kGreen(RGBColor{0, 255, 0}, 1.0f);
const StepSlotValues kBlue(RGBColor{0, 0, 255}, 1.0f);
const StepSlotValues kYellow(RGBColor{255, 255, 0}, 1.0f);
const StepSlotValues kWhite(RGBColor{255, 255, 255}, 1.0f);

// Each case runs with all three patterns, since the profile choice must not depend on the pattern.
// Category beats id order: a-head sorts before b-bar, yet the bar is chosen, and a-bar loses to
// m-par. A lone laser is still taken.
TEST(StarterProgram, ChoosesParThenLedBarThenAnyAndNoneWithoutProfiles) {
    const struct {
        std::vector<FixtureProfile> profiles;
        std::optional<std::string> chosen;
    } cases[] = {
        {{}, std::nullopt},
        {{starterTestProfile("a-head", "Head", FixtureCategory::movingHead),
          starterTestProfile("b-bar", "Bar", FixtureCategory::ledBar)},
         "b-bar"},
        {{starterTestProfile("a-laser", "Laser", FixtureCategory::laser)}, "a-laser"},
        {{starterTestProfile("a-bar", "Bar", FixtureCategory::ledBar), starterTestProfile("z-par", "Par Two", FixtureCategory::parLight),
          starterTestProfile("m-par", "Par One", FixtureCategory::parLight)},
         "m-par"},  // the first par by id
    };
    for (const auto& c : cases)
        for (const auto pattern : {StarterPattern::solid, StarterPattern::colorCycle, StarterPattern::chase}) {
            const auto program = SceneConfig::starterProgram("Mine", starterTestProfiles(c.profiles), pattern, 42);
            // This has to be fatal: past it, a present program implies a present c.chosen, which
            // the slot check dereferences.
            ASSERT_EQ(program.has_value(), c.chosen.has_value());
            if (!program)
                continue;
            EXPECT_EQ(program->name, "Mine");
            EXPECT_EQ(program->createdAt, 42);
            EXPECT_FALSE(program->isBuiltIn);
            EXPECT_FALSE(program->holdLastStep);
            // However many slots a pattern makes, each points at the chosen profile with a count
            // of 1.
            for (const auto& [name, slot] : program->fixtures)
                EXPECT_EQ(slot, SceneFixtureSlot(*c.chosen, std::nullopt, 1)) << name;
        }
}

// The optionals are dereferenced unchecked, which relies on the map holding a par for
// starterProgram to choose. Its name gives the slot name stagepar64; further slots add 2 and 3.
TEST(StarterProgram, EachPatternBuildsItsStepsFadesHoldsTrackingAndLoop) {
    const auto profiles = starterTestProfiles({starterTestProfile("par", "Stage PAR 64", FixtureCategory::parLight)});

    const auto solid = *SceneConfig::starterProgram("S", profiles, StarterPattern::solid, 0);
    EXPECT_EQ(solid.fixtures.size(), 1u);
    ASSERT_EQ(solid.steps.size(), 1u);
    EXPECT_EQ(solid.steps[0].name, std::optional<std::string>("Step 1"));
    EXPECT_EQ(solid.steps[0].values, (std::map<std::string, StepSlotValues>{{"stagepar64", kRed}}));
    EXPECT_FALSE(solid.loop);

    const auto cycle = *SceneConfig::starterProgram("C", profiles, StarterPattern::colorCycle, 0);
    EXPECT_EQ(cycle.fixtures.size(), 2u);
    ASSERT_EQ(cycle.steps.size(), 4u);
    const StepSlotValues colours[] = {kRed, kGreen, kBlue, kYellow};
    // Every step sets both slots, so tracking has nothing to carry over. Fade plus hold is 2000 ms
    // in each step: 0 + 2000 for the first, 1000 + 1000 for the others.
    for (int i = 0; i < 4; ++i) {
        const auto& step = cycle.steps[std::size_t(i)];
        EXPECT_EQ(step.name, "Step " + std::to_string(i + 1));
        EXPECT_EQ(step.fadeMs, i == 0 ? 0 : 1000);
        EXPECT_EQ(step.holdMs, i == 0 ? 2000 : 1000);
        EXPECT_EQ(step.trackingMode, StepTrackingMode::track);
        EXPECT_EQ(step.values, (std::map<std::string, StepSlotValues>{{"stagepar64", colours[i]}, {"stagepar642", colours[i]}}));
    }
    EXPECT_TRUE(cycle.loop);

    const auto chase = *SceneConfig::starterProgram("Ch", profiles, StarterPattern::chase, 0);
    const std::string names[] = {"stagepar64", "stagepar642", "stagepar643"};
    ASSERT_EQ(chase.steps.size(), 3u);
    // A step's values name just the one slot it lights; block keeps the previous slot's white from
    // tracking into it. The first step lasts 0 + 2000 ms, the later ones 100 + 300 = 400 ms.
    for (int i = 0; i < 3; ++i) {
        const auto& step = chase.steps[std::size_t(i)];
        EXPECT_EQ(step.fadeMs, i == 0 ? 0 : 100);
        EXPECT_EQ(step.holdMs, i == 0 ? 2000 : 300);
        EXPECT_EQ(step.trackingMode, StepTrackingMode::block);
        EXPECT_EQ(step.values, (std::map<std::string, StepSlotValues>{{names[i], kWhite}}));
    }
    EXPECT_TRUE(chase.loop);

    // Fresh ids on every call.
    const auto again = *SceneConfig::starterProgram("Ch", profiles, StarterPattern::chase, 0);
    EXPECT_NE(again.id, chase.id);
    EXPECT_NE(again.steps[0].id, chase.steps[0].id);
}

// The number is added after the cut: averylongprofilenameindeed is cut to averylongprofilename,
// and when that is taken the 2 becomes a 21st character. Numbering starts at 2. Of the white space
// only the space character goes; a tab stays.
TEST(StarterProgram, SlotNamesAreLowerCaseWithoutSpacesCutTo20ThenNumbered) {
    const struct {
        std::string profileName;
        std::vector<std::string> taken;
        std::string expected;
    } cases[] = {
        {"Stage PAR 64", {}, "stagepar64"},
        {"Stage PAR 64", {"stagepar64"}, "stagepar642"},
        {"Stage PAR 64", {"stagepar64", "stagepar642"}, "stagepar643"},
        {"A Very Long Profile Name Indeed", {}, "averylongprofilename"},
        {"A Very Long Profile Name Indeed", {"averylongprofilename"}, "averylongprofilename2"},
        {"#1/2-3_4.5", {}, "#1/2-3_4.5"},
        {"123456789012345678901234", {}, "12345678901234567890"},
        {"Tab\tStays", {}, "tab\tstays"},
    };
    for (const auto& c : cases) {
        SceneConfig config;
        // A name is taken by being a key of config.fixtures, so each case needs a fresh config.
        for (const auto& name : c.taken)
            config.fixtures[name] = SceneFixtureSlot("p", std::nullopt, 1);
        EXPECT_EQ(freeSlotName(config, c.profileName), c.expected) << c.profileName;
    }
}

}  // namespace
}  // namespace velumbra
