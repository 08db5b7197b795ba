/*
 * Checks that texts and cases of the command vocabulary convert both ways and that near misses are
 * refused. The aiming presets are compared in full with one table of texts and stage points. The
 * semantic values are checked in full from case to text, and the remaining enumerations by
 * samples.
 */
#include "model/command_vocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velumbra {
namespace command_vocabulary_test {

using P = OrientationPreset;

TEST(CommandVocabulary, AimPresetsParseAndCarryTheirStagePoints) {
    struct Row {
        P preset;
        const char* raw;
        std::optional<StagePoint> point;
    };
    // Rows stand in the order in which the cases are declared, because the row index is compared
    // with the number of the case. A new preset belongs at the same place in both; one added at
    // the end of the enumeration alone goes unnoticed here.
    const Row rows[] = {
        {P::center, "center", StagePoint{0.5, 0.5, 0}},
        {P::audience, "audience", StagePoint{0.5, 0.0, 1.5}},
        {P::up, "up", std::nullopt},
        {P::down, "down", std::nullopt},
        {P::horizontal, "horizontal", std::nullopt},
        {P::left, "left", StagePoint{0.1, 0.5, 0}},
        {P::right, "right", StagePoint{0.9, 0.5, 0}},
        {P::forward, "forward", StagePoint{0.5, 0.15, 0}},
        {P::back, "back", StagePoint{0.5, 0.85, 0}},
        {P::frontLeft, "front-left", StagePoint{0.2, 0.15, 0}},
        {P::frontRight, "front-right", StagePoint{0.8, 0.15, 0}},
        {P::backLeft, "back-left", StagePoint{0.2, 0.85, 0}},
        {P::backRight, "back-right", StagePoint{0.8, 0.85, 0}},
        {P::horizontalLeft, "horizontal-left", std::nullopt},
        {P::horizontalRight, "horizontal-right", std::nullopt},
        {P::horizontalForward, "horizontal-forward", std::nullopt},
        {P::horizontalBack, "horizontal-back", std::nullopt},
        {P::home, "home", std::nullopt},
        {P::sweep, "sweep", std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        // front-left, for example, is row 9 and must have the number 9.
        EXPECT_EQ(static_cast<std::size_t>(row.preset), i) << row.raw << ": case order";
        EXPECT_EQ(rawValue(row.preset), row.raw);
        EXPECT_EQ(orientationPresetFromRawValue(row.raw), row.preset) << row.raw;
        // Both sides are optionals, so this also fails when a preset listed without a point gets
        // one. Exact comparison works because the table repeats the literals used by stageTarget.
        EXPECT_EQ(stageTarget(row.preset), row.point) << row.raw;
    }

    // Exact parse: no case folding, no camel case, no space for the hyphen, no trimming.
    for (const char* text : {"frontLeft", "Front-Left", "front left", " center", "CENTER", ""})
        EXPECT_EQ(orientationPresetFromRawValue(text), std::nullopt) << '"' << text << '"';
}

TEST(CommandVocabulary, OtherEnumerationsParseTheirRawValuesExactly) {
    EXPECT_EQ(semanticValueFromRawValue("medium"), SemanticValue::medium);
    EXPECT_EQ(semanticValueFromRawValue("Medium"), std::nullopt);
    // The texts must follow the declaration order, because the loop turns each index into a case
    // by a cast: 2 has to give medium.
    const std::vector<std::string> semantic{"minimum", "low", "medium", "high", "maximum", "wide", "narrow",
                                            "sharp", "soft", "slow", "fast", "on", "off"};
    for (std::size_t i = 0; i < semantic.size(); ++i)
        EXPECT_EQ(rawValue(static_cast<SemanticValue>(i)), semantic[i]);

    EXPECT_EQ(positionPresetFromRawValue("back-right"), PositionPreset::backRight);
    EXPECT_EQ(positionPresetFromRawValue("elevated"), PositionPreset::elevated);
    EXPECT_EQ(fixtureFeatureFromRawValue("strobeRate"), FixtureFeature::strobeRate);
    // This enumeration has camel case in its raw texts, so here the hyphenated spelling is the one
    // to be refused.
    EXPECT_EQ(fixtureFeatureFromRawValue("strobe-rate"), std::nullopt);
    EXPECT_EQ(fixtureArrangementFromRawValue("spread"), FixtureArrangement::spread);
    EXPECT_EQ(showPanelActionPanelFromRawValue("inspector"), ShowPanelActionPanel::inspector);
    EXPECT_EQ(showPanelActionPanelFromRawValue("Inspector"), std::nullopt);
}

}  // namespace command_vocabulary_test
}  // namespace velumbra
