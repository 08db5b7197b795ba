/*
 * Pins down the value semantics of `SceneEditAction` and of the payload types it carries. The
 * tests build payloads directly in memory, without JSON arguments or the tool-call dispatcher, so
 * a failure points at the types themselves. They cover three things: equality through nested
 * optionals, lists and maps, the text form of `PositionalChasePath`, and the progress message of
 * each action case. The tests share no state, so they can run alone or in any order.
 */
#include "assistant/tools/scene_edit_action.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using namespace velumbra;

TEST(SceneEditAction, EqualityComparesCaseAndEveryField) {
    // A name and the same colour as bytes are different cases.
    EXPECT_NE(ColorInput::named("red"), ColorInput::rgb(255, 0, 0));
    // The equal pair guards against an `operator==` that reports every pair as different, which
    // the inequality checks alone would let through.
    EXPECT_EQ(ColorInput::rgb(255, 0, 0), ColorInput::rgb(255, 0, 0));

    // An absent list differs from an empty one.
    PositionalChaseInput absent;
    // Both start with default fields, so the engaged but empty optional assigned next is the only
    // difference between them.
    PositionalChaseInput empty;
    empty.fixtureNames = std::vector<std::string>{};
    EXPECT_NE(absent, empty);

    // Two metadata actions differing only in their description.
    const SceneEditAction first{SceneEditAction::SetMetadata{"A", "one", true, std::nullopt}};
    // The name, the flag and the last optional match `first`, so only the description can make the
    // two unequal.
    const SceneEditAction second{SceneEditAction::SetMetadata{"A", "two", true, std::nullopt}};
    EXPECT_NE(first, second);
    // The extra parentheses keep the commas inside the braces from being split into separate macro
    // arguments by the preprocessor.
    EXPECT_EQ(first, (SceneEditAction{SceneEditAction::SetMetadata{"A", "one", true, std::nullopt}}));

    // Same payload shape, different case.
    EXPECT_NE((SceneEditAction{SceneEditAction::RemoveStep{1}}), (SceneEditAction{SceneEditAction::DuplicateStep{1}}));

    // An intensity that is not a number makes the value differ from itself.
    SemanticSlotValues values;
    // NaN compares unequal to itself, so comparing field by field must give false even for one and
    // the same object. A shortcut that returns true for equal addresses would break this check.
    values.intensity = std::nanf("");
    EXPECT_NE(values, values);
    const SceneEditAction withNaN{SceneEditAction::SetStepValues{0, "Wash", {}, std::nullopt, std::nanf("")}};
    EXPECT_NE(withNaN, withNaN);

    // Maps compare by keys and values, lists element by element.
    SceneModifyOperation::UpdateAllSteps a{{{"A", SemanticSlotValues{}}}};
    // The mapped values are equal defaults in both maps, so only the keys "A" and "B" tell them
    // apart.
    SceneModifyOperation::UpdateAllSteps b{{{"B", SemanticSlotValues{}}}};
    EXPECT_NE((SceneModifyOperation{a}), (SceneModifyOperation{b}));
}

TEST(SceneEditAction, PositionalChasePathConvertsOnlyExactCaseNames) {
    for (auto path : {PositionalChasePath::centerOut, PositionalChasePath::leftToRight, PositionalChasePath::rightToLeft,
                      PositionalChasePath::frontToBack, PositionalChasePath::backToFront}) {
        // Round trip: the text made from a path must lead back to that same path.
        EXPECT_EQ(positionalChasePathFromRawValue(rawValue(path)), path);
        // The hash is tied to the raw text, so hashing the enum's underlying number instead would
        // fail here.
        EXPECT_EQ(std::hash<PositionalChasePath>{}(path), std::hash<std::string_view>{}(rawValue(path)));
    }
    // The raw value is camel case, while the tool argument is spelled "center_out";
    // `parseProgramPositionalChase` does that mapping itself and does not use this conversion.
    EXPECT_EQ(rawValue(PositionalChasePath::centerOut), "centerOut");
    // No trimming, case folding or snake case is accepted, and a mismatch gives nothing instead of
    // a default path.
    for (const char* text : {"center_out", "CenterOut", "centerout", "", "leftToRight "})
        EXPECT_EQ(positionalChasePathFromRawValue(text), std::nullopt) << text;
}

TEST(SceneEditAction, EachCaseHasItsOwnProgressTextWhateverThePayload) {
    // Rows must stand in the order of the enum's numeric values, because the loop below compares
    // each row's index with its case.
    const std::pair<SceneEditAction::Case, const char*> expected[] = {
        {SceneEditAction::Case::setMetadata, "Updating scene..."},
        {SceneEditAction::Case::addStep, "Adding step..."},
        {SceneEditAction::Case::removeStep, "Removing step..."},
        {SceneEditAction::Case::updateStepTiming, "Updating timing..."},
        {SceneEditAction::Case::setStepTrackingMode, "Updating tracking mode..."},
        {SceneEditAction::Case::setStepValues, "Setting values..."},
        {SceneEditAction::Case::setStepsBatch, "Setting batch values..."},
        {SceneEditAction::Case::addSlot, "Adding fixture slot..."},
        {SceneEditAction::Case::removeSlot, "Removing slot..."},
        {SceneEditAction::Case::clearStepSlot, "Clearing slot..."},
        {SceneEditAction::Case::duplicateStep, "Duplicating step..."},
        {SceneEditAction::Case::suggestFixtureOptions, "Preparing options..."},
        {SceneEditAction::Case::addFixtureToShow, "Adding fixture..."},
        {SceneEditAction::Case::updateFixturePosition, "Moving fixture..."},
        {SceneEditAction::Case::arrangeFixtures, "Arranging fixtures..."},
        {SceneEditAction::Case::moveFixtureToUniverse, "Moving fixture to universe..."},
        {SceneEditAction::Case::removeFixtureFromShow, "Removing fixture..."},
        {SceneEditAction::Case::addStageElement, "Adding stage element..."},
        {SceneEditAction::Case::removeStageElement, "Removing element..."},
        {SceneEditAction::Case::updateStageElement, "Updating element..."},
        {SceneEditAction::Case::mountFixtureOnElement, "Mounting fixture..."},
        {SceneEditAction::Case::configureStage, "Configuring stage..."},
        {SceneEditAction::Case::setFixtureEnabled, "Updating fixtures..."},
        {SceneEditAction::Case::renameShow, "Naming the show..."},
        {SceneEditAction::Case::getAvailableProfiles, "Looking up profiles..."},
        {SceneEditAction::Case::getFixtureDetails, "Reading fixture details..."},
        {SceneEditAction::Case::aimFixture, "Aiming fixture..."},
        {SceneEditAction::Case::completeOnboarding, "Finishing setup..."},
        {SceneEditAction::Case::programScene, "Creating scene..."},
        {SceneEditAction::Case::modifyScene, "Modifying scene..."},
        {SceneEditAction::Case::generateMovement, "Generating movement..."},
        {SceneEditAction::Case::applyPreset, "Applying preset..."},
        {SceneEditAction::Case::programPositionalChase, "Building positional chase..."},
        {SceneEditAction::Case::configureVirtualConsole, "Building the Virtual Console..."},
    };
    // A new case without a row here stops the build instead of going untested.
    static_assert(std::size(expected) == SceneEditAction::kCaseCount);
    std::set<std::string_view> distinct;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // Together with the row count, this shows that each value from 0 up to the count appears
        // exactly once; a swapped or repeated row fails at its index.
        EXPECT_EQ(static_cast<std::size_t>(expected[i].first), i);
        EXPECT_EQ(progressText(expected[i].first), expected[i].second) << caseName(expected[i].first);
        // The set holds views, so the returned text must outlive the loop.
        distinct.insert(progressText(expected[i].first));
    }
    // Two cases sharing one message would collapse into one entry and leave the set too small.
    EXPECT_EQ(distinct.size(), SceneEditAction::kCaseCount);

    // From here the text is read through the member function on filled actions, to show that the
    // payload has no influence on it.
    PositionalChaseInput chase;
    chase.path = PositionalChasePath::frontToBack;
    chase.colors = {ColorInput::named("red")};
    EXPECT_EQ((SceneEditAction{SceneEditAction::ProgramPositionalChase{chase}}).progressText(),
              "Building positional chase...");
    // The two calls differ in both the name and the flag, yet must give the same message.
    EXPECT_EQ((SceneEditAction{SceneEditAction::SetFixtureEnabled{"Par 1", true}}).progressText(), "Updating fixtures...");
    EXPECT_EQ((SceneEditAction{SceneEditAction::SetFixtureEnabled{std::nullopt, false}}).progressText(),
              "Updating fixtures...");
}
