/*
 * Runs the grid's document edits and derivations on small programs built in memory, so no widget,
 * editor or app state takes part. A shared builder makes the programs for the step, tracking and
 * inheritance tests, while the binding test sets up its own config and rig. Inside a test the
 * document keeps its changes from one check to the next until it is assigned anew, so the order of
 * the statements matters.
 */
#include "show/programs/ui/matrix_grid_edits.h"

#include <gtest/gtest.h>

namespace velumbra::matrix {
namespace {

// Ids are given by the caller so that a test can follow a step through moves and deletions. Both
// step cursors start at 0 and no slot is selected, the defaults of GridDocument.
GridDocument editsDocument(std::vector<std::string> stepIds) {
    GridDocument doc;
    doc.config.id = "prog";
    doc.config.fixtures["wash"] = SceneFixtureSlot("par", std::nullopt, 1);
    doc.config.fixtures["A"] = SceneFixtureSlot("par", std::nullopt, 1);
    doc.config.fixtures["b"] = SceneFixtureSlot("par", std::nullopt, 1);
    for (auto& id : stepIds)
        doc.config.steps.push_back(SceneStep(id, std::nullopt, 0, 1000));
    return doc;
}

std::vector<std::string> editsStepIds(const GridDocument& doc) {
    std::vector<std::string> ids;
    for (const auto& s : doc.config.steps)
        ids.push_back(s.id);
    return ids;
}

TEST(MatrixGridEdits, StepEditsMoveCursorsAndReportTheirCallbacks) {
    int made = 0;
    // The counter runs on through the whole test and is not reset when `doc` is reassigned, so the
    // first id made is "new1" wherever that happens.
    const MakeId makeId = [&] { return "new" + std::to_string(++made); };

    auto doc = editsDocument({"A", "B", "C", "D"});
    EXPECT_EQ(slotOrder(doc.config), (std::vector<std::string>{"A", "b", "wash"}));
    // The target is the index the step has afterwards, not a gap in the old list: "A" sent from 0
    // to 2 gives B, C, A, D, where inserting before the old index 2 would give B, A, C, D.
    auto outcome = moveStep(doc, "A", 2);
    EXPECT_EQ(editsStepIds(doc), (std::vector<std::string>{"B", "C", "A", "D"}));
    EXPECT_EQ(doc.editCursorStep, 2);
    EXPECT_EQ(doc.playheadStep, 2);
    EXPECT_TRUE(outcome.dirty && outcome.refreshPreview);
    EXPECT_FALSE(moveStep(doc, "A", 2).applied());       // already there
    EXPECT_FALSE(moveStep(doc, "nobody", 0).applied());  // a drop naming no step moves nothing
    EXPECT_EQ(editsStepIds(doc), (std::vector<std::string>{"B", "C", "A", "D"}));

    // Deleting clamps: the last of three with cursor and playhead on it.
    doc = editsDocument({"x", "y", "z"});
    // Index 2 no longer exists once two steps remain, so both cursors must come down to 1.
    doc.editCursorStep = doc.playheadStep = 2;
    EXPECT_TRUE(deleteStep(doc, 2).applied());
    EXPECT_EQ(doc.editCursorStep, 1);
    EXPECT_EQ(doc.playheadStep, 1);
    doc = editsDocument({"a", "b", "c", "d"});
    doc.editCursorStep = 2;
    // With the cursor past the deleted step its number stays 2, which is still in range, so it now
    // stands on "d" instead of "c".
    deleteStep(doc, 0);
    EXPECT_EQ(doc.editCursorStep, 2);
    doc = editsDocument({"only"});
    // A program keeps at least one step, so deleting the sole one is refused without asking for a
    // callback.
    EXPECT_FALSE(deleteStep(doc, 0).applied());

    // Duplicate and add.
    doc = editsDocument({"a", "b", "c", "d"});
    doc.config.steps[1].name = "Chorus";
    duplicateStep(doc, 0, makeId);
    // A step without a name is copied under its number counted from 1. The copy goes right behind
    // its source and takes the edit cursor.
    EXPECT_EQ(doc.config.steps[1].name, "Step 1 copy");
    EXPECT_EQ(doc.config.steps[1].id, "new1");
    EXPECT_EQ(doc.editCursorStep, 1);
    // The first copy pushed "Chorus" from index 1 to 2, so its own copy lands at 3.
    duplicateStep(doc, 2, makeId);
    EXPECT_EQ(doc.config.steps[3].name, "Chorus copy");
    doc = editsDocument({"a", "b", "c", "d"});
    outcome = addStep(doc, makeId);
    ASSERT_EQ(doc.config.steps.size(), 5u);
    // Adding appends at the end even though the cursor stands on step 0; both cursors then follow
    // to index 4.
    const SceneStep& added = doc.config.steps.back();
    EXPECT_EQ(added.fadeMs, 500);
    EXPECT_EQ(added.holdMs, 0);
    EXPECT_FALSE(added.name);
    EXPECT_EQ(added.trackingMode, StepTrackingMode::track);
    EXPECT_EQ(doc.editCursorStep, 4);
    EXPECT_EQ(doc.playheadStep, 4);

    // Rename trims; blanks remove the name; only dirty.
    outcome = renameStep(doc, "a", "  Verse \n");
    EXPECT_EQ(doc.config.steps[0].name, "Verse");
    EXPECT_TRUE(outcome.dirty);
    EXPECT_FALSE(outcome.refreshPreview);
    renameStep(doc, "a", "   ");
    EXPECT_FALSE(doc.config.steps[0].name);
}

TEST(MatrixGridEdits, BlockMaterialisesInheritedValuesAndSlotRemovalMovesTheCursor) {
    auto doc = editsDocument({"a", "b"});
    doc.config.steps[0].values["wash"] = StepSlotValues(RGBColor{255, 0, 0});
    // Step "b" has no entry of its own. Switching it to block writes the red it inherits from "a"
    // into it.
    EXPECT_TRUE(setTrackingMode(doc, StepTrackingMode::block, 1).applied());
    EXPECT_EQ(doc.config.steps[1].values.at("wash").color, (RGBColor{255, 0, 0}));
    // Setting the mode a step already has counts as no edit.
    EXPECT_FALSE(setTrackingMode(doc, StepTrackingMode::block, 1).applied());
    doc.config.steps[1].values.clear();
    setTrackingMode(doc, StepTrackingMode::track, 1);
    EXPECT_TRUE(doc.config.steps[1].values.empty());  // back to track copies nothing
    EXPECT_FALSE(setTrackingMode(doc, StepTrackingMode::cueOnly, 7).applied());

    doc.editCursorSlot = "A";
    // When the selected slot goes, the cursor takes the first one left in slot order: "b" before
    // "wash".
    EXPECT_TRUE(removeSlot(doc, "A").applied());
    EXPECT_EQ(doc.editCursorSlot, "b");
    EXPECT_FALSE(doc.config.fixtures.count("A"));
    // Removing a slot also takes its values out of the steps, or they would outlive the column.
    removeSlot(doc, "wash");
    EXPECT_FALSE(doc.config.steps[0].values.count("wash"));
    removeSlot(doc, "b");
    EXPECT_FALSE(doc.editCursorSlot);
}

TEST(MatrixGridEdits, InheritanceShownNamesTheNearestStepWithValues) {
    auto doc = editsDocument({"a", "b", "c"});
    doc.config.steps[1].trackingMode = StepTrackingMode::cueOnly;
    doc.config.steps[0].values["wash"] = StepSlotValues(RGBColor{0, 0, 255});
    doc.config.steps[1].values["wash"] = StepSlotValues(RGBColor{255, 0, 0});
    EXPECT_FALSE(inheritedInfo(doc.config, "wash", 0).values);
    // The two results may come from different steps: the colour from index 0, the number from
    // index 1, counted from 1.
    const auto info = inheritedInfo(doc.config, "wash", 2);
    ASSERT_TRUE(info.values);
    EXPECT_EQ(info.values->color, (RGBColor{0, 0, 255}));  // the cue-only step does not propagate
    EXPECT_EQ(info.fromStep, 2);                            // but the nearest entry names it
}

TEST(MatrixGridEdits, BindingsToggleAndBoundFixtures) {
    const std::vector<PatchedFixturePtr> rig{std::make_shared<PatchedFixture>("f1", "Par 1", "par", 1),
                                             std::make_shared<PatchedFixture>("f21", "Par 21", "par", 21),
                                             std::make_shared<PatchedFixture>("f41", "Par 41", "par", 41),
                                             std::make_shared<PatchedFixture>("w", "Wash", "other", 61)};
    // "f41" stands first here, so the results below show that the automatic choice does not follow
    // the order of the vector.
    std::vector<PatchedFixturePtr> shuffled{rig[2], rig[0], rig[1], rig[3]};
    SceneConfig config;
    config.id = "prog";
    config.fixtures["wash"] = SceneFixtureSlot("par", std::nullopt, 2);
    EXPECT_EQ(boundFixtureIds(config, "wash", nullptr, shuffled), (std::set<std::string>{"f1", "f21"}));
    // A count of 0 still picks one fixture.
    config.fixtures["wash"].count = 0;
    EXPECT_EQ(boundFixtureIds(config, "wash", nullptr, shuffled), (std::set<std::string>{"f1"}));
    EXPECT_TRUE(boundFixtureIds(config, "missing", nullptr, shuffled).empty());

    SceneBinding binding = toggledBinding(config, nullptr, "f41", "wash", 7);
    EXPECT_EQ(binding.sceneConfigId, "prog");
    EXPECT_EQ(binding.updatedAt, 7);
    binding.slotBindings["wash"] = {"f41", "ghost", "f41"};
    // The set folds the repeated "f41" and keeps "ghost", since ids are not checked against the
    // rig here.
    EXPECT_EQ(boundFixtureIds(config, "wash", &binding, shuffled), (std::set<std::string>{"f41", "ghost"}));
    const auto bound = explicitlyBoundFixtures("wash", &binding, rig);
    // The list form does not fold repeats: "f41" is listed twice and returned twice.
    ASSERT_EQ(bound.size(), 2u);  // ghost is not patched
    EXPECT_EQ(compatibleFixtures(config.fixtures["wash"], rig).size(), 3u);
    binding = toggledBinding(config, &binding, "f41", "wash", 8);
    EXPECT_EQ(binding.slotBindings["wash"], (std::vector<std::string>{"ghost", "f41"}));  // first occurrence only
    binding = toggledBinding(config, &binding, "ghost", "wash", 9);
    binding = toggledBinding(config, &binding, "f41", "wash", 9);
    EXPECT_TRUE(binding.slotBindings.at("wash").empty());  // kept, empty: automatic again
    EXPECT_EQ(boundFixtureIds(config, "wash", &binding, shuffled), (std::set<std::string>{"f1"}));
}

}  // namespace
}  // namespace velumbra::matrix
