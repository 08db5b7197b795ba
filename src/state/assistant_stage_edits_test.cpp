// The assistant's stage edits on a real application state: fixtures placed at a spot and in
// rows, stage elements, mounts and the stage's settings, what the layout storage holds after
// the debounce, and the refusals without a stored layout or without the right to edit.

#include "model/patched_fixture_store.h"
#include "platform/format.h"
#include "show/console/virtual_console_store.h"
#include "state/navigation.h"
#include "state/testing/assistant_show_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace assistant_stage_edits_test {

using A = SceneEditAction;
using testing::kMacroWash;

// Expected result of a successful stage edit: a description plus a summary of the stage's
// contents, with the three trailing lists empty.
ActionResult staged(std::string description, std::string summary) {
    return ActionResult{true, std::move(description), std::move(summary), {}, {}, {}};
}
// Expected refusal. Comparing whole results also proves that a refusal carries no summary and no
// warnings.
ActionResult stageRefusal(std::string description) {
    return ActionResult{false, std::move(description), std::nullopt, {}, {}, {}};
}

// Helpers for reading the stage at two levels: `layout()` is the live layout that edits change at
// once, `stored()` is what the layout storage holds.
class AssistantStageEdits : public testing::ShowEditFixture {
protected:
    // Three washes of no known width (0.3 m each) on a 12 m stage.
    void addWashes() {
        for (const char* name : {"W1", "W2", "W3"}) {
            A::AddFixtureToShow payload;
            payload.profileId = kMacroWash;
            payload.name = name;
            ASSERT_TRUE(apply(A{payload}).success);
        }
    }
    // The name must belong to a patched fixture, because the lookup result is dereferenced
    // directly. The x returned is a fraction of the stage width, from 0 to 1.
    double xOf(const std::string& name) { return layout().position(fixtureNamed(name)->id()).x; }
    // Loads from the storage again on each call, so it shows only what has been saved. Without a
    // layout of the expected id it gives a default one.
    StageLayout stored() {
        for (const auto& candidate : layouts().storage().loadLayouts())
            if (candidate.id == layoutId)
                return candidate;
        return {};
    }
    // Matches the exact spelling, unlike the actions, which accept any case. The pointer refers
    // into `in` and lasts no longer than that layout; nullptr means no such element.
    const StageElement* element(const StageLayout& in, const std::string& name) {
        for (const auto& [id, e] : in.stageElements)
            if (e.name == name)
                return &e;
        return nullptr;
    }
};

TEST_F(AssistantStageEdits, PlaceOneFixtureAtASpot) {
    // Par 3 without a stored place; Par 2 rotated and mounted.
    StageLayout edited = layout();
    // Taking the stored place away makes the later move of Par 3 start from defaults.
    edited.removePosition(fixtureNamed("Par 3")->id());
    FixturePosition turned(0.2, 0.9, 45, 10, 4.0, true);
    turned.mountedOnElementId = "E";
    turned.mountOffset = Simd3{0, 1, 0};
    edited.setPosition(turned, fixtureNamed("Par 2")->id());
    layouts().setActiveLayout(edited);

    EXPECT_EQ(apply(A{A::UpdateFixturePosition{"Nope", 0.5, 0.5, std::nullopt, std::nullopt}}),
              stageRefusal("Fixture 'Nope' not found. Available fixtures: Par 1, Par 2, Par 3, Bar, Spot"));
    // With neither coordinate given and no stored place, both default to 0.5. The height is 0.15
    // but reads 0.1m, because the double nearest 0.15 lies just below it and rounds down to one
    // decimal.
    EXPECT_EQ(apply(A{A::UpdateFixturePosition{"par 3", std::nullopt, std::nullopt, std::nullopt, false}}),
              (ActionResult{true, "Moved \"Par 3\" to x=0.50, y=0.50, height=0.1m.", std::nullopt, {}, {}, {}}));
    EXPECT_EQ(layout().position(fixtureNamed("Par 3")->id()), FixturePosition(0.5, 0.5, 0, 0, 0.15, false));

    // Only x is given, so y, height and the last flag stay. The two angles (45 and 10) return to 0
    // and the mount is dropped: the expected value is a fresh, unmounted position.
    EXPECT_EQ(apply(A{A::UpdateFixturePosition{"Par 2", 0.3, std::nullopt, std::nullopt, std::nullopt}}),
              (ActionResult{true, "Moved \"Par 2\" to x=0.30, y=0.90, height=4.0m.", std::nullopt, {}, {}, {}}));
    EXPECT_EQ(layout().position(fixtureNamed("Par 2")->id()), FixturePosition(0.3, 0.9, 0, 0, 4.0, true));

    // Onto Par 2's spot: pushed flush beside it.
    const auto moved = apply(A{A::UpdateFixturePosition{"Par 1", 0.3, 0.9, 4.0, true}});
    // The expected text is built from the place actually chosen, so the test fixes only that Par 1
    // did not stay at 0.3/0.9 and that the message reports the true spot.
    const FixturePosition placed = layout().position(fixtureNamed("Par 1")->id());
    const std::string at = "x=" + formatFixed(placed.x, 2) + ", y=" + formatFixed(placed.y, 2);
    EXPECT_NE(std::pair(placed.x, placed.y), std::pair(0.3, 0.9));
    // The flush note belongs in the last list of the result, not in the first one, where the
    // arrange action puts its warnings about skipped fixtures.
    EXPECT_EQ(moved, (ActionResult{true, "Moved \"Par 1\" to " + at + ", height=4.0m.", std::nullopt, {}, {},
                                   {"\"Par 1\" was placed flush beside its neighbour at " + at +
                                    " so they touch without overlapping. This is final — no retry needed."}}));
}

TEST_F(AssistantStageEdits, ArrangeARowByWidths) {
    addWashes();
    // Leaving out anchor, gap and y gives a centered row whose fixtures touch. "w2" also checks
    // that names match in any case and are reported in their patched spelling.
    A::ArrangeFixtures row{{"W1", "w2", "W3"}, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(apply(A{row}),
              (ActionResult{true, "Arranged 3 fixture(s) in a row (center-anchored, touching): W1, W2, W3.", std::nullopt,
                            {}, {}, {}}));
    // Each wash takes 0.3 / 12 = 0.025 of the width, so touching centers lie 0.025 apart around
    // 0.5: 0.475, 0.5 and 0.525.
    EXPECT_NEAR(xOf("W1"), 0.475, 1e-12);
    EXPECT_NEAR(xOf("W2"), 0.5, 1e-12);
    EXPECT_NEAR(xOf("W3"), 0.525, 1e-12);

    // Out-of-range input is tamed rather than refused: the anchor ignores case, a gap of -1 counts
    // as touching, and y = 7 is limited to 1.0.
    row.anchor = "LEFT";
    row.gapMeters = -1;
    row.y = 7;
    EXPECT_EQ(apply(A{row}).description, "Arranged 3 fixture(s) in a row (left-anchored, touching): W1, W2, W3.");
    // The left edge of W1 sits at the stage edge, so its center is half a width in: 0.15 / 12 =
    // 0.0125.
    EXPECT_NEAR(xOf("W1"), 0.0125, 1e-12);
    EXPECT_EQ(layout().position(fixtureNamed("W3")->id()).y, 1.0);

    row.anchor = "right";
    row.gapMeters = 0.5;
    EXPECT_EQ(apply(A{row}).description, "Arranged 3 fixture(s) in a row (right-anchored, 0.50m apart): W1, W2, W3.");
    // Mirrored on the right: the last fixture's center is half a width before the edge, 1 - 0.0125
    // = 0.9875, whatever the gap.
    EXPECT_NEAR(xOf("W3"), 1 - 0.15 / 12, 1e-12);

    // One unknown and one mounted name beside two free ones: both warnings, the unknown first.
    ASSERT_TRUE(apply(A{A::AddStageElement{"trussStraight"}}).success);
    // W2 leaves the free fixtures here, so the next row skips it. Unknown and mounted names reduce
    // the row but do not make the action fail.
    ASSERT_TRUE(apply(A{A::MountFixtureOnElement{"W2", "Straight Truss 2"}}).success);
    EXPECT_EQ(apply(A{A::ArrangeFixtures{{"W1", "Ghost", "W2", "W3"}, std::nullopt, std::nullopt, std::nullopt}}),
              (ActionResult{true, "Arranged 2 fixture(s) in a row (center-anchored, touching): W1, W3.", std::nullopt,
                            {"Fixture 'Ghost' not found — skipped.",
                             "Skipped (mounted on a stage element — unmount them first to include them in the row): W2."},
                            {}, {}}));

    // A stage of width 0 counts as 0.01 m: the row does not fit and every x stays on the stage.
    ASSERT_TRUE(apply(A{A::ConfigureStage{0.0}}).success);
    const auto squeezed = apply(A{A::ArrangeFixtures{{"W1", "W3"}, std::nullopt, std::nullopt, std::nullopt}});
    EXPECT_EQ(squeezed.warnings,
              (std::vector<std::string>{"These 2 fixtures are 0.60m wide together but the stage is only 0.0m — the row "
                                        "won't fit edge-to-edge. Widen the stage with configure_stage or use fewer "
                                        "fixtures."}));
    // Centers 0.15 m either side of the middle are 15 stage widths away at 0.01 m, so the raw
    // values -14.5 and 15.5 are cut to 0 and 1.
    EXPECT_EQ(xOf("W1"), 0.0);
    EXPECT_EQ(xOf("W3"), 1.0);

    // An empty row is refused outright. The names offered are all patched fixtures, so the mounted
    // W2 is listed too.
    EXPECT_EQ(apply(A{A::ArrangeFixtures{{}, std::nullopt, std::nullopt, std::nullopt}}),
              stageRefusal("No free (unmounted) fixtures to arrange. Available fixtures: Par 1, Par 2, Par 3, Bar, "
                           "Spot, W1, W2, W3"));
}

TEST_F(AssistantStageEdits, ElementsMountsAndTheStageAreStoredAfterTheDebounce) {
    EXPECT_EQ(apply(A{A::RemoveStageElement{"Riser"}}),
              stageRefusal("Stage element \"Riser\" not found. Available: none"));
    // Unnamed elements are numbered from 2, separately for each type: after Riser 2 and Riser 3
    // the first straight truss is still Straight Truss 2.
    EXPECT_EQ(apply(A{A::AddStageElement{"riser"}}), staged("Added \"Riser 2\" at (0.0, 0.0, 0.0)", "5 fixtures, 1 stage element"));
    EXPECT_EQ(apply(A{A::AddStageElement{"riser"}}), staged("Added \"Riser 3\" at (0.0, 0.0, 0.0)", "5 fixtures, 2 stage elements"));
    // Element types must match exactly, case included, although element names are looked up in any
    // case.
    EXPECT_EQ(apply(A{A::AddStageElement{"Riser"}}),
              stageRefusal("Unknown element type 'Riser'. Valid types: floorSection, trussStraight, trussCorner, trussTee, riser"));
    A::AddStageElement truss{"trussStraight"};
    truss.width = 6;
    // No height was given, so the 3.0 is the default for a truss; a riser starts at 0.
    EXPECT_EQ(apply(A{truss}).description, "Added \"Straight Truss 2\" at (0.0, 3.0, 0.0)");
    // The third value after the name is left out and becomes 0.0 in the reported position. The
    // final 90 is the rotation, checked again in the saved layout.
    A::AddStageElement named{"floorSection", "Deck", 1.3f, std::nullopt, -2.0f, 90.0f};
    EXPECT_EQ(apply(A{named}).description, "Added \"Deck\" at (1.3, 0.0, -2.0)");

    // Both names are unknown here, and the fixture is the one reported: it is checked before the
    // element.
    EXPECT_EQ(apply(A{A::MountFixtureOnElement{"Ghost", "Nowhere"}}),
              stageRefusal("Fixture \"Ghost\" not found in the show"));
    // The available elements are listed by name, not in the order they were added: Deck came last
    // but stands first.
    EXPECT_EQ(apply(A{A::MountFixtureOnElement{"Par 1", "Nowhere"}}),
              stageRefusal("Stage element \"Nowhere\" not found. Available: Deck, Riser 2, Riser 3, Straight Truss 2"));
    EXPECT_EQ(apply(A{A::MountFixtureOnElement{"spot", "STRAIGHT truss 2", 0.5f}}),
              staged("Mounted \"Spot\" on \"Straight Truss 2\"", "5 fixtures, 4 stage elements"));

    // A copy from before both edits. Renaming must leave the connectors as they are, while the
    // later change of x, width and depth must alter them.
    const auto trussBefore = *element(layout(), "Straight Truss 2");
    // The message uses the new name and lists just the fields that were sent.
    EXPECT_EQ(apply(A{A::UpdateStageElement{"straight truss 2", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, "Top Truss"}}),
              staged("Updated \"Top Truss\": name", "5 fixtures, 4 stage elements"));
    EXPECT_EQ(element(layout(), "Top Truss")->connectors, trussBefore.connectors);
    EXPECT_EQ(apply(A{A::UpdateStageElement{"Top Truss", 1.0f, std::nullopt, std::nullopt, std::nullopt, 3.0f,
                                            std::nullopt, -1.0f}})
                  .description,
              "Updated \"Top Truss\": x, width, depth");
    EXPECT_NE(element(layout(), "Top Truss")->connectors, trussBefore.connectors);
    EXPECT_EQ(apply(A{A::UpdateStageElement{"Ghost"}}).description,
              "Stage element \"Ghost\" not found. Available: Deck, Riser 2, Riser 3, Top Truss");
    // The lookup ignores case, and the answer uses the element's own spelling.
    EXPECT_EQ(apply(A{A::RemoveStageElement{"RISER 3"}}), staged("Removed \"Riser 3\"", "5 fixtures, 3 stage elements"));

    // An unreadable colour does not fail the action: the floor is left out of the message and
    // keeps its default, as the saved layout shows below, while the valid settings apply.
    A::ConfigureStage stage;
    stage.showGrid = false;
    stage.backgroundColorHex = "#FF8800";
    stage.floorColorHex = "not a colour";
    EXPECT_EQ(apply(A{stage}), staged("Stage updated: grid: off, background: #FF8800", "5 fixtures, 3 stage elements"));
    EXPECT_EQ(apply(A{A::ConfigureStage{16.0, 9.5, std::nullopt, 0.3}}).description,
              "Stage updated: width: 16.0m, depth: 9.5m, grid size: 0.3m");
    // A call without settings still succeeds, with nothing listed after the colon.
    EXPECT_EQ(apply(A{A::ConfigureStage{}}).description, "Stage updated: ");

    // Nothing is stored before the debounce; then the layout holds all of it.
    const std::string spotId = fixtureNamed("Spot")->id();
    EXPECT_TRUE(stored().stageElements.empty());
    // The manual clock moves just past the debounce, so the save runs without real waiting.
    scheduler->advance(LayoutCoordinator::debounceSeconds + 0.01);
    const StageLayout saved = stored();
    EXPECT_EQ(saved.stageElements.size(), 3u);
    const StageElement* top = element(saved, "Top Truss");
    ASSERT_TRUE(top);
    // Only x was updated; the height of 3 is still the one the truss was created with.
    EXPECT_EQ(top->position, (Simd3{1.0f, 3.0f, 0.0f}));
    EXPECT_EQ(top->width, 3.0f);
    EXPECT_EQ(top->depth, -1.0f);  // sizes are stored as sent
    // A mount is recorded on both sides: the element lists the fixture's id, and the fixture's
    // position names the element's id. Being tied by id, it survives the rename to Top Truss.
    EXPECT_EQ(top->mountedFixtureIds, std::vector<std::string>{spotId});
    EXPECT_EQ(saved.fixturePositions.at(spotId).mountedOnElementId, top->id);
    EXPECT_EQ(saved.fixturePositions.at(spotId).mountOffset, (Simd3{0.5f, 0, 0}));
    EXPECT_EQ(element(saved, "Deck")->rotation, 90.0f);
    EXPECT_EQ(saved.stageConfig.width, 16.0);
    EXPECT_FALSE(saved.stageConfig.showGrid);
    // #FF8800 splits into the bytes 0xFF, 0x88 and 0x00.
    EXPECT_EQ(std::tuple(saved.stageConfig.backgroundR, saved.stageConfig.backgroundG, saved.stageConfig.backgroundB),
              std::tuple(0xFF, 0x88, 0x00));
    EXPECT_EQ(saved.stageConfig.floorR, StageConfiguration().floorR);
    EXPECT_EQ(saved.fixturePositions.size(), 5u);
}

TEST_F(AssistantStageEdits, WithoutAStoredLayoutOrTheRightToEditNothingChanges) {
    const std::string noLayout = "No stage layout is active; nothing was changed.";
    const std::string denied = "You don't have permission to perform this action.";
    // Box must exist before the snapshots, so that edits naming it are refused for the missing
    // right or layout and not for an unknown element.
    ASSERT_TRUE(apply(A{A::AddStageElement{"riser", "Box"}}).success);
    scheduler->advance(1);
    A::AddFixtureToShow add;
    add.profileId = testing::kPar;
    add.x = 0.5;
    add.y = 0.5;
    // These edits need an active layout as well as the right to edit. The ones appended below need
    // only the right, so they are left out of the second round.
    const std::vector<A> stageEdits{
        A{A::UpdateFixturePosition{"Par 1", 0.1, 0.1, std::nullopt, std::nullopt}},
        A{A::ArrangeFixtures{{"Par 1"}, std::nullopt, std::nullopt, std::nullopt}},
        A{A::AddStageElement{"riser"}},
        A{A::RemoveStageElement{"Box"}},
        A{A::UpdateStageElement{"Box", 1.0f}},
        A{A::MountFixtureOnElement{"Par 1", "Box"}},
        A{A::ConfigureStage{20.0}},
    };
    std::vector<A> showEdits = stageEdits;
    // Elements of an initializer list are const, so the loop takes a copy that can then be moved
    // into the vector.
    for (A edit : {A{add}, A{A::RenameShow{"New"}}, A{A::SetFixtureEnabled{std::nullopt, false}},
                   A{A::MoveFixtureToUniverse{"Par 1", 2}}, A{A::RemoveFixtureFromShow{"Par 1"}},
                   A{A::ConfigureVirtualConsole{true, {VCWidgetSpec{"button"}}}}})
        showEdits.push_back(std::move(edit));

    const auto layoutsBefore = layouts().stageLayouts();
    const auto fixturesBefore = fetchPatchedFixtures(*store).size();
    const auto programBefore = programJson(program);
    // The console loads asynchronously; a snapshot taken earlier could differ later merely because
    // loading finished.
    ASSERT_TRUE(testing::waitUntil([&] { return state->virtualConsoleStore().isLoaded(); }));
    const auto consoleBefore = state->virtualConsoleStore().layout();
    shows->mayEdit = false;
    for (const A& edit : showEdits) {
        // Names the action in a failure message, since all rounds share one expectation.
        SCOPED_TRACE(caseName(edit.kind()));
        EXPECT_EQ(apply(edit), stageRefusal(denied));
    }
    // With the right restored, a refusal in this round can come only from the layout. The id
    // selected next has no stored layout behind it.
    shows->mayEdit = true;
    layouts().selectLayout("not-stored");
    for (const A& edit : stageEdits) {
        SCOPED_TRACE(caseName(edit.kind()));
        EXPECT_EQ(apply(edit), stageRefusal(noLayout));
    }
    // Lets deferred work and delayed saves run first, so a change that slipped through a refusal
    // would show up in the comparisons.
    settle();
    scheduler->advance(1);
    EXPECT_EQ(layouts().stageLayouts(), layoutsBefore);
    EXPECT_EQ(fetchPatchedFixtures(*store).size(), fixturesBefore);
    EXPECT_EQ(shows->currentShow()->name, "Untitled Show");
    EXPECT_EQ(programJson(program), programBefore);
    EXPECT_EQ(state->virtualConsoleStore().layout(), consoleBefore);
    // A refused console edit must not switch the user to the console section either.
    EXPECT_NE(state->selectionManager().activeSection(), SidebarSection::virtualConsole);

    // A fixture is still patched, with the no-position warning in place of a dropped place.
    const auto patched = apply(A{add});
    // The same action refused earlier now succeeds although no layout is active. Its x and y of
    // 0.5 cannot be kept, which is what the warning reports.
    EXPECT_EQ(patched.description, "Added \"PAR 7x10 RGB 4\" at DMX address 63 (7ch).");
    EXPECT_EQ(patched.warnings,
              (std::vector<std::string>{"\"PAR 7x10 RGB 4\" was added WITHOUT a stage position — it sits at the default "
                                        "spot, not spread or layered. Give it an x/y now via update_fixture_position "
                                        "(or re-add with x/y) so the rig is laid out as requested."}));
    EXPECT_EQ(fetchPatchedFixtures(*store).size(), fixturesBefore + 1);
}

}  // namespace assistant_stage_edits_test
}  // namespace velumbra
