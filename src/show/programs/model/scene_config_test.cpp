/*
 * Pins down how a step's values for a slot build on earlier steps, and what constructors and
 * validation make of odd input. The inheritance tests look at one rule from three sides: what a
 * step shows, what it takes over, and what is written into it when the inheritance is made its
 * own. A three-step program with a variable middle step serves several of them and the validation,
 * so changing it shifts expected values in both.
 */
#include "show/programs/model/scene_config.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace {

const RGBColor red{255, 0, 0};

StepSlotValues colorAndIntensity(std::optional<RGBColor> color, std::optional<float> intensity) {
    return StepSlotValues(color, intensity);
}

SceneStep step(std::string id, StepTrackingMode mode, std::map<std::string, StepSlotValues> values = {}) {
    return SceneStep(std::move(id), std::nullopt, 0, 1000, std::move(values), mode);
}

// Steps A (red at full), B (intensity 0.5), C (nothing for the slot), with B's mode varied.
SceneConfig abc(StepTrackingMode modeOfB) {
    SceneConfig config;
    config.fixtures["wash"] = SceneFixtureSlot("par", std::nullopt, 1);
    // C lists no slot at all, so whatever it shows for wash must have come from A or B.
    config.steps = {step("A", StepTrackingMode::track, {{"wash", colorAndIntensity(red, 1.0f)}}),
                    step("B", modeOfB, {{"wash", colorAndIntensity(std::nullopt, 0.5f)}}),
                    step("C", StepTrackingMode::track)};
    return config;
}

TEST(SceneConfigInheritance, TrackBlockAndCueOnlyForStepsABC) {
    struct Case {
        StepTrackingMode modeOfB;
        StepSlotValues effectiveB, effectiveC;
        std::optional<StepSlotValues> inheritedB;
    };
    // With track, B lays 0.5 over A's red and C carries on both. With block, B starts afresh, so
    // the red is gone for B and for C after it. With cue-only, B shows red at 0.5, but C passes
    // over B and gets A's red at 1.0.
    const Case cases[] = {
        {StepTrackingMode::track, colorAndIntensity(red, 0.5f), colorAndIntensity(red, 0.5f),
         colorAndIntensity(red, 1.0f)},
        {StepTrackingMode::block, colorAndIntensity(std::nullopt, 0.5f), colorAndIntensity(std::nullopt, 0.5f),
         std::nullopt},
        {StepTrackingMode::cueOnly, colorAndIntensity(red, 0.5f), colorAndIntensity(red, 1.0f),
         colorAndIntensity(red, 1.0f)},
    };
    for (const auto& c : cases) {
        const SceneConfig config = abc(c.modeOfB);
        const auto mode = rawValue(c.modeOfB);
        EXPECT_EQ(config.effectiveValues("wash", 0), colorAndIntensity(red, 1.0f)) << mode;
        EXPECT_EQ(config.effectiveValues("wash", 1), c.effectiveB) << mode;
        EXPECT_EQ(config.effectiveValues("wash", 2), c.effectiveC) << mode;
        EXPECT_EQ(config.inheritedValues("wash", 1), c.inheritedB) << mode;
        EXPECT_FALSE(config.inheritedValues("wash", 0)) << mode;
    }
}

TEST(SceneConfigInheritance, NothingInheritedIsAbsentNotEmpty) {
    SceneConfig config = abc(StepTrackingMode::track);
    EXPECT_FALSE(config.inheritedValues("spots", 2));   // no step sets this slot
    EXPECT_FALSE(config.inheritedValues("wash", 3));    // out of range
    EXPECT_FALSE(config.inheritedValues("wash", -1));
    // Where the inherited lookup gives no value, the effective one gives empty values, for an
    // unknown slot as for an index past the end.
    EXPECT_EQ(config.effectiveValues("spots", 2), StepSlotValues{});
    EXPECT_EQ(config.effectiveValues("wash", 7), StepSlotValues{});

    // A block step looks back no further than itself, even when earlier steps set the slot.
    config.steps[2].trackingMode = StepTrackingMode::block;
    EXPECT_FALSE(config.inheritedValues("wash", 2));
    EXPECT_EQ(config.effectiveValues("wash", 2), StepSlotValues{});
}

TEST(SceneConfigInheritance, ChannelsAndFeaturesMergeByNameAndNothingIsRemoved) {
    StepSlotValues earlier(std::nullopt, std::nullopt, {{"pan", 10}, {"tilt", 20}}, AimTarget::preset("audience"),
                           std::map<std::string, FeatureValue>{{"zoom", FeatureValue::semantic("wide")}}, "c1");
    StepSlotValues later(std::nullopt, std::nullopt, {{"tilt", 30}}, std::nullopt,
                         std::map<std::string, FeatureValue>{{"gobo", FeatureValue::numeric(0.5f)}},
                         std::nullopt, "p1");
    SceneConfig config;
    config.steps = {step("1", StepTrackingMode::track, {{"heads", earlier}}),
                    step("2", StepTrackingMode::track, {{"heads", later}})};

    // The later step puts tilt 30 over 20 while pan 10 comes through, and zoom and gobo end up
    // side by side. It sets neither aim nor colour palette, so the earlier ones stay.
    const StepSlotValues effective = config.effectiveValues("heads", 1);
    EXPECT_EQ(effective.channels, (std::map<std::string, std::uint8_t>{{"pan", 10}, {"tilt", 30}}));
    EXPECT_EQ(effective.features, (std::map<std::string, FeatureValue>{{"zoom", FeatureValue::semantic("wide")},
                                                                       {"gobo", FeatureValue::numeric(0.5f)}}));
    EXPECT_EQ(effective.aim, AimTarget::preset("audience"));
    EXPECT_EQ(effective.colorPaletteId, "c1");
    EXPECT_EQ(effective.positionPaletteId, "p1");

    // An empty feature map still makes the target's features present.
    StepSlotValues target;
    StepSlotValues withEmptyFeatures;
    // The map is optional: this makes it present with no entries, which is not the same as unset.
    withEmptyFeatures.features.emplace();
    target.overlay(withEmptyFeatures);
    EXPECT_TRUE(target.features && target.features->empty());
}

TEST(SceneConfigInheritance, MaterializingKeepsTheLookWhenSwitchingToBlock) {
    SceneConfig config = abc(StepTrackingMode::track);
    const SceneConfig before = config;
    // The first step has nothing to inherit, and 3 and -1 lie outside the three steps, so these
    // calls must change nothing.
    config.materializeInheritedValues(0);
    config.materializeInheritedValues(3);
    config.materializeInheritedValues(-1);
    EXPECT_EQ(config, before);

    // Writes A's red and B's 0.5 into C itself, so the switch to block cuts the inheritance
    // without changing the look. The order matters, since a block step inherits nothing.
    config.materializeInheritedValues(2);
    EXPECT_EQ(config.steps[2].values.at("wash"), colorAndIntensity(red, 0.5f));
    config.steps[2].trackingMode = StepTrackingMode::block;
    EXPECT_EQ(config.effectiveValues("wash", 2), colorAndIntensity(red, 0.5f));
    EXPECT_EQ(config.steps[1], before.steps[1]);

    // Only slots of the program are materialized.
    SceneConfig stray = abc(StepTrackingMode::track);
    // ghost has values in A but no entry among the fixtures, and the fixtures decide what is
    // copied.
    stray.steps[0].values["ghost"] = colorAndIntensity(red, std::nullopt);
    stray.materializeInheritedValues(1);
    EXPECT_FALSE(stray.steps[1].values.contains("ghost"));
}

TEST(SceneConfigValues, ConstructorsNormaliseAndEmptinessCountsPaletteIds) {
    // Intensity is held between 0 and 1: 1.7 becomes 1 and -0.2 becomes 0. A NaN becomes full
    // intensity.
    EXPECT_EQ(StepSlotValues(std::nullopt, 1.7f).intensity, 1.0f);
    EXPECT_EQ(StepSlotValues(std::nullopt, -0.2f).intensity, 0.0f);
    EXPECT_EQ(StepSlotValues(std::nullopt, std::nanf("")).intensity, 1.0f);
    // Negative times are raised to 0, and a slot stands for at least one fixture, so a count of -3
    // becomes 1.
    EXPECT_EQ(SceneStep("s", std::nullopt, -5, -1).fadeMs, 0);
    EXPECT_EQ(SceneStep("s", std::nullopt, -5, -1).holdMs, 0);
    EXPECT_EQ(SceneFixtureSlot("p", std::nullopt, -3).count, 1);

    EXPECT_TRUE(StepSlotValues{}.isEmpty());
    StepSlotValues palette;
    palette.goboPaletteId = "";
    EXPECT_FALSE(palette.isEmpty());

    // A NaN never equals anything.
    StepSlotValues nan;
    // One NaN coordinate is enough to make the whole set of values unequal to itself.
    nan.aim = AimTarget::coordinates(std::nan(""), 0);
    EXPECT_NE(nan, nan);
}

TEST(SceneConfigValidation, ErrorsInOrderWithTheirMessages) {
    // par is the one known profile, so wash in the shared program passes and the other profile ids
    // below are reported.
    const std::map<std::string, FixtureProfile> profiles{{"par", FixtureProfile{}}};
    struct Case {
        const char* name;
        SceneConfig config;
        std::vector<SceneConfigValidationError> expected;
    };
    SceneConfig valid = abc(StepTrackingMode::track);
    SceneConfig empty;
    empty.fixtures["spot"] = SceneFixtureSlot("moving-head", std::nullopt, 1);
    SceneConfig several = abc(StepTrackingMode::track);
    // Added out of alphabetical order, while the errors come back sorted by slot name: alpha
    // before beam, extra before zed. Naming an undefined slot is an error even when its values are
    // empty.
    several.fixtures["beam"] = SceneFixtureSlot("laser", "m1", 2);
    several.fixtures["alpha"] = SceneFixtureSlot("strobe", std::nullopt, 1);
    several.steps[2].values["wash2"] = StepSlotValues{};
    several.steps[0].values["zed"] = StepSlotValues{};
    several.steps[0].values["extra"] = StepSlotValues{};

    const Case cases[] = {
        {"valid", valid, {}},
        {"no steps first", empty,
         {SceneConfigValidationError::noSteps(), SceneConfigValidationError::missingSlotProfile("spot", "moving-head")}},
        {"profiles, then steps in order", several,
         {SceneConfigValidationError::missingSlotProfile("alpha", "strobe"),
          SceneConfigValidationError::missingSlotProfile("beam", "laser"),
          SceneConfigValidationError::stepReferencesUndefinedSlot(0, "extra"),
          SceneConfigValidationError::stepReferencesUndefinedSlot(0, "zed"),
          SceneConfigValidationError::stepReferencesUndefinedSlot(2, "wash2")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.config.validate(profiles), c.expected) << c.name;

    // The message prints the index it was given, with nothing added.
    EXPECT_EQ(SceneConfigValidationError::stepReferencesUndefinedSlot(3, "wash").errorDescription(),
              "Step 3 references undefined slot 'wash'");
    EXPECT_EQ(SceneConfigValidationError::missingSlotProfile("wash", "par-x").errorDescription(),
              "Slot 'wash' references unknown profile 'par-x'");
    EXPECT_EQ(SceneConfigValidationError::noSteps().errorDescription(), "Scene has no steps");
}

}  // namespace
}  // namespace velumbra
