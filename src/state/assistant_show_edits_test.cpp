// The assistant's edits of the show on a real application state: renaming, enabling, moving
// between universes, removing and patching fixtures, with the whole texts the model reads,
// the stored records and what the output sends.

#include "model/patched_fixture_store.h"
#include "platform/format.h"
#include "state/testing/assistant_show_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace assistant_show_edits_test {

using A = SceneEditAction;
using testing::kBar;
using testing::kFog;
using testing::kMulti;
using testing::kPar;
using testing::kSpot;

// Show edits return no scene summary, so that field stays empty here. The results are compared
// whole, which also requires the notes to be empty.
ActionResult done(std::string description, std::vector<std::string> warnings = {}) {
    return ActionResult{true, std::move(description), std::nullopt, std::move(warnings), {}, {}};
}
ActionResult refused(std::string description) { return ActionResult{false, std::move(description), std::nullopt, {}, {}, {}}; }

class AssistantShowEdits : public testing::ShowEditFixture {
protected:
    // Needs a current show. The rename test has a case without one and checks for it before
    // calling this.
    const CurrentShow& show() { return *shows->currentShow(); }
    std::string summary() const { return SceneChatActionApplier::sceneSummary(program); }
};

// Each case publishes its own show, so the rows do not depend on each other. A rename is accepted
// only while the name is still the automatic one.
TEST_F(AssistantShowEdits, RenameTrimsCountsCharactersAndKeepsAChosenName) {
    // Sixty characters here are 120 code points and 180 bytes in UTF-8. The limit has to count
    // characters as a reader sees them: this name passes, and one more "e" makes it 61 and too
    // long.
    std::string sixty;
    for (int i = 0; i < 60; ++i)
        sixty += "e\u0301";  // one character of two code points
    // The last field is nameIsAuto: true for a name the app gave, false for one that was chosen.
    const CurrentShow automatic{"show-1", "Untitled Show", twoUniverses(), true};
    const CurrentShow chosen{"show-1", "Friday Gig", twoUniverses(), false};
    // before is empty for the case with no current show; celebrated says whether the rename
    // animation must have been requested.
    struct Case {
        std::optional<CurrentShow> before;
        std::string name;
        ActionResult expected;
        std::string nameAfter;
        bool celebrated;
    };
    const std::string renamed = " and played a celebratory animation for the user. Do not rename it again.";
    // A name that differs from the automatic one only in case counts as keeping it: the new
    // spelling is stored and marked as chosen, but nothing is celebrated. Blanks and line breaks
    // are trimmed before the check for an empty name.
    for (const Case& c : std::vector<Case>{
             {automatic, "  Harbour Lights \n", done("Renamed the show to \"Harbour Lights\"" + renamed), "Harbour Lights", true},
             {automatic, sixty, done("Renamed the show to \"" + sixty + "\"" + renamed), sixty, true},
             {automatic, sixty + "e", refused("Show name is too long — keep it to a few words."), "Untitled Show", false},
             {automatic, " \n ", refused("Show name cannot be empty."), "Untitled Show", false},
             {automatic, "untitled SHOW",
              done("Kept the show name \"untitled SHOW\" and marked it as set. Do not rename it again."), "untitled SHOW",
              false},
             {chosen, "Harbour Lights",
              refused("The show already has a custom name (\"Friday Gig\") — leave it as the user set it."), "Friday Gig",
              false},
             {std::nullopt, "Harbour Lights", refused("There is no current show to rename."), "", false},
         }) {
        SCOPED_TRACE(c.name);
        shows->publish(c.before);
        // Clears what the case before may have set; otherwise a refused rename could seem to have
        // been celebrated.
        state->setShowRenameCelebration(std::nullopt);
        EXPECT_EQ(apply(A{A::RenameShow{c.name}}), c.expected);
        EXPECT_EQ(shows->currentShow() ? show().name : "", c.nameAfter);
        // A successful rename ends the automatic state, which is what makes a later rename be
        // refused.
        if (c.expected.success)
            EXPECT_FALSE(show().nameIsAuto);
        EXPECT_EQ(state->showRenameCelebration().has_value(), c.celebrated);
        settle();  // the test's show service fails every write: the name goes back
    }
}

TEST_F(AssistantShowEdits, EnableOneOrAllAndAlready) {
    // Without a name the action applies to all fixtures.
    struct Case {
        std::optional<std::string> name;
        bool enabled;
        ActionResult expected;
    };
    // The rows build on each other and must stay in this order. Par 3 starts disabled and the
    // first row disables Par 2, so enabling all changes 2 fixtures; the next call finds nothing to
    // do, and disabling all then changes 5. The count is of fixtures changed, not of fixtures in
    // the show.
    for (const Case& c : std::vector<Case>{
             {"PAR 2", false, done("Disabled \"Par 2\"")},
             {"par 2", false, done("\"Par 2\" is already disabled")},
             {"Nope", true, refused("Fixture \"Nope\" not found. Available: \"Par 1\", \"Par 2\", \"Par 3\", \"Bar\", \"Spot\"")},
             {std::nullopt, true, done("Enabled 2 fixtures")},
             {std::nullopt, true, done("All 5 fixtures are already enabled")},
             {std::nullopt, false, done("Disabled 5 fixtures")},
         }) {
        SCOPED_TRACE(c.expected.description);
        EXPECT_EQ(apply(A{A::SetFixtureEnabled{c.name, c.enabled}}), c.expected);
    }
    // The results above are texts only; this reads the stored records to see that the last row
    // reached them.
    for (const auto& fixture : fetchPatchedFixtures(*store))
        EXPECT_FALSE(fixture->isEnabled()) << fixture->name();
}

TEST_F(AssistantShowEdits, MoveToAUniverseTheShowHasAndRemove) {
    const std::string more = " Add more universes in DMX Output settings to use higher ones.";
    // plan is the universe plan of the show published for the row, and it decides the highest
    // universe a fixture can be moved to.
    struct Case {
        std::optional<RigTemplate> plan;
        std::string name;
        std::int64_t universe;
        ActionResult expected;
        // Zero means there is no fixture to look at, as in the row with the unknown name.
        std::int64_t after;  // the universe the fixture is on afterwards
        int index = 0;       // the fixture's place in the list (by address)
    };
    const auto four = RigTemplate::defaultUniverses();
    // Shared by two rows: the first asks for 7 and moves to 4, the second asks again and finds the
    // fixture already there. The warning is given both times.
    const std::string kept7 = "Requested universe 7 exceeds this show's 4 universe(s); kept \"Par 1\" on universe 4." + more;
    // Fixtures keep their universe from row to row, so the order matters. A number that is too
    // high is lowered to the last universe with a warning; 0 is raised to 1 without one. With no
    // plan at all the limit is four as well, so 6 becomes 4, where Spot already is.
    for (const Case& c : std::vector<Case>{
             {four, "Nope", 2, refused("Fixture 'Nope' not found. Available fixtures: Par 1, Par 2, Par 3, Bar, Spot"), 0, 0},
             {four, "par 1", 7, done("Moved \"Par 1\" from universe 1 to universe 4 (DMX address 1 unchanged).", {kept7}), 4},
             {four, "Par 1", 7, done("\"Par 1\" is already on universe 4.", {kept7}), 4},
             {four, "Par 1", 0, done("Moved \"Par 1\" from universe 4 to universe 1 (DMX address 1 unchanged)."), 1},
             {twoUniverses(), "Bar", 5,
              done("Moved \"Bar\" from universe 1 to universe 2 (DMX address 22 unchanged).",
                   {"Requested universe 5 exceeds this show's 2 universe(s); kept \"Bar\" on universe 2." + more}),
              2, 3},
             // An empty plan is four universes, as the prompt tells the model.
             {RigTemplate{}, "Spot", 4, done("Moved \"Spot\" from universe 1 to universe 4 (DMX address 48 unchanged)."), 4, 4},
             {std::nullopt, "Spot", 6,
              done("\"Spot\" is already on universe 4.",
                   {"Requested universe 6 exceeds this show's 4 universe(s); kept \"Spot\" on universe 4." + more}),
              4, 4},
         }) {
        SCOPED_TRACE(c.expected.description);
        // Only the plan changes here; the patched fixtures stay as the row before left them.
        shows->publish(CurrentShow{"show-1", "Untitled Show", c.plan, true});
        EXPECT_EQ(apply(A{A::MoveFixtureToUniverse{c.name, c.universe}}), c.expected);
        if (c.after)
            EXPECT_EQ(state->fixtures()[std::size_t(c.index)]->universe(), c.after);
    }

    EXPECT_EQ(apply(A{A::RemoveFixtureFromShow{"nope"}}),
              refused("Fixture 'nope' not found. Available fixtures: Par 1, Par 2, Par 3, Bar, Spot"));
    // The name matches without regard to case, and the text uses the fixture's stored name, not
    // the spelling in the request.
    EXPECT_EQ(apply(A{A::RemoveFixtureFromShow{"BAR"}}), done("Removed \"Bar\" (was at DMX address 22)."));
    EXPECT_FALSE(fixtureNamed("Bar"));
    // The record must be gone from the store too, not just from the list in memory: five fixtures
    // less one.
    EXPECT_EQ(fetchPatchedFixtures(*store).size(), 4u);
}

TEST_F(AssistantShowEdits, AddFixturePatchesFitsAndAdvises) {
    // Added to each success here, since none of the payloads has an x or y.
    const std::string noPlace =
        " was added WITHOUT a stage position — it sits at the default spot, not spread or layered. Give it an x/y now "
        "via update_fixture_position (or re-add with x/y) so the rig is laid out as requested.";
    const std::string orElse =
        " Or put it on another universe (set the 'universe' param), share an address, or add fewer fixtures.";
    // Leaves x and y unset. An empty mode, address or universe leaves that choice to the action.
    auto add = [](std::string profile, std::optional<std::string> mode, std::optional<std::int64_t> address,
                  std::optional<std::int64_t> universe, std::optional<std::string> name = std::nullopt) {
        A::AddFixtureToShow payload;
        payload.profileId = std::move(profile);
        payload.modeId = std::move(mode);
        payload.address = address;
        payload.universe = universe;
        payload.name = std::move(name);
        return payload;
    };
    // The summary is taken while the table is built, before any fixture is added. That works
    // because patching a fixture does not change the scene program it describes.
    auto added = [&](std::string description, std::vector<std::string> warnings) {
        return ActionResult{true, std::move(description), summary(), std::move(warnings), {}, {}};
    };
    struct Case {
        A::AddFixtureToShow payload;
        ActionResult expected;
    };
    // Each row patches on top of the earlier ones. The first fog takes 1-2 on universe 2 and the
    // third takes 3-4, so the four-channel Multi 16 lands on 5. At address 500 there are 512 - 500
    // + 1 = 13 channels left, too few for 16. A refusal lists only modes that would fit. The third
    // fog is named "Fog 1500 3" although the second is called "Edge".
    for (const Case& c : std::vector<Case>{
             {add("nope", std::nullopt, std::nullopt, std::nullopt), refused("Profile 'nope' not found in the fixture library")},
             {add(kFog, "2ch", 0, 2), added("Added \"Fog 1500 1\" at DMX address 1 (2ch) on universe 2.", {"\"Fog 1500 1\"" + noPlace})},
             {add(kFog, "2ch", 512, 2, "Edge"),
              refused("Cannot add \"Edge\": universe 2 has only 1ch free (from address 512), but Fog 1500 needs 2ch. It "
                      "has smaller DMX modes — retry with mode_id: 1ch (1ch)." + orElse)},
             {add(kFog, "1ch", 512, 2, "Edge"),
              added("Added \"Edge\" at DMX address 512 (1ch) on universe 2.",
                    {"Mixed DMX modes for Fog 1500: existing fixtures of this type use mode 2ch, but \"Edge\" is being "
                     "added on 1ch. Identical fixtures should ALL share ONE mode — re-add the others on 1ch, or add this "
                     "one on 2ch instead.",
                     "\"Edge\"" + noPlace})},
             // 513 is no address: the next free one is used; both modes are in use now, so no warning.
             {add(kFog, "2ch", 513, 2), added("Added \"Fog 1500 3\" at DMX address 3 (2ch) on universe 2.", {"\"Fog 1500 3\"" + noPlace})},
             // Universe 5 of 2 fails on universe 2; the universe warning is not returned.
             {add(kMulti, "a16", 500, 5),
              refused("Cannot add \"Multi 16 1\": universe 2 has only 13ch free (from address 500), but Multi 16 needs "
                      "16ch. It has smaller DMX modes — retry with mode_id: c4 (4ch), b8 (8ch), d8 (8ch)." + orElse)},
             {add(kMulti, "c4", std::nullopt, 5),
              added("Added \"Multi 16 1\" at DMX address 5 (4ch) on universe 2.",
                    {"Requested universe 5 exceeds this show's 2 universe(s); patched to universe 2. Add more universes "
                     "in DMX Output settings to use higher ones.",
                     "\"Multi 16 1\"" + noPlace})},
             {add("generic-rgb-par", std::nullopt, 100, 2),
              added("Added \"RGB Par 1\" at DMX address 100 (4ch) on universe 2.", {"\"RGB Par 1\"" + noPlace})},
             {add("generic-rgb-par", std::nullopt, std::nullopt, std::nullopt),
              added("Added \"RGB Par 2\" at DMX address 63 (4ch).", {"\"RGB Par 2\"" + noPlace})},
         }) {
        SCOPED_TRACE(c.expected.description);
        const auto before = fetchPatchedFixtures(*store).size();
        EXPECT_EQ(apply(A{c.payload}), c.expected);
        // A refused fixture must leave no record behind, and an accepted one adds exactly one.
        EXPECT_EQ(fetchPatchedFixtures(*store).size(), before + (c.expected.success ? 1 : 0));
    }
    // The first attempt at "Edge" was refused, so this record comes from the retry: one channel on
    // the very last address, 512.
    const auto edge = fixtureNamed("Edge");
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->selectedModeId(), "1ch");
    EXPECT_EQ(edge->universe(), 2);
    EXPECT_EQ(edge->dmxAddress(), 512);
}

TEST_F(AssistantShowEdits, AddFixtureWithASpotIsPlacedFlushBesideANeighbour) {
    // Read before the action, to show later that the older fixture was not pushed aside.
    const FixturePosition occupied = layout().position(fixtureNamed("Par 1")->id());
    A::AddFixtureToShow payload;
    payload.profileId = kPar;
    payload.name = "Par 1";  // a name in use: the new fixture takes the next free name and the place
    // No other fixture starts at 200, so the address identifies the new one below without relying
    // on the name it was given.
    payload.address = 200;
    payload.x = occupied.x;
    payload.y = occupied.y;
    const ActionResult result = apply(A{payload});
    ASSERT_TRUE(result.success) << result.description;
    // Par 1 to Par 3 are taken, so the requested "Par 1" becomes "Par 4".
    EXPECT_EQ(result.description, "Added \"Par 4\" at DMX address 200 (7ch).");
    EXPECT_TRUE(result.warnings.empty());

    std::string newId;
    for (const auto& fixture : state->fixtures())
        if (fixture->dmxAddress() == 200)
            newId = fixture->id();
    const FixturePosition placed = layout().position(newId);
    // The requested spot belongs to Par 1, so the new fixture has to end up somewhere else.
    EXPECT_NE(std::pair(placed.x, placed.y), std::pair(occupied.x, occupied.y));
    EXPECT_EQ(placed.height, 3.0);
    EXPECT_TRUE(placed.isOverhead);
    EXPECT_EQ(layout().position(fixtureNamed("Par 1")->id()), occupied) << "the older fixture keeps its place";
    // The move is reported as a note, not a warning, and gives the final position rounded to two
    // decimals, so the expected text is built from the stored position.
    EXPECT_EQ(result.notes, (std::vector<std::string>{"Placed \"Par 4\" flush beside an existing fixture at x=" +
                                                      formatFixed(placed.x, 2) + ", y=" + formatFixed(placed.y, 2) +
                                                      " — the app keeps fixtures touching, never overlapping. This is "
                                                      "final; no action needed."}));
}

TEST_F(AssistantShowEdits, PatchedAndMovedFixturesLeaveNothingLitOnTheWire) {
    addSacnReceiver();
    // Lights all 16 channels, so that each zero on the wire later has a cause the test can name.
    for (int address = 1; address <= 16; ++address)
        engine().setChannel(address, 255, 0);
    std::vector<int> lit(16, 255);
    // The vector counts from zero, so entries 14 and 15 are addresses 15 and 16.
    lit[14] = lit[15] = 0;  // Par 3 from 15 on is disabled: it sends nothing
    // Stops the test if the start is not lit; the dark channels expected at the end would prove
    // nothing.
    ASSERT_EQ(onWire(16), lit);

    // A fixture patched over lit channels starts dark; Par 1 moved away leaves its channels dark.
    A::AddFixtureToShow payload;
    payload.profileId = kPar;
    // Seven channels from 10 cover 10-16: the last five of Par 2, which has 8-14, and the first
    // two of Par 3. An explicit address may overlap other fixtures.
    payload.address = 10;
    ASSERT_TRUE(apply(A{payload}).success);
    ASSERT_TRUE(apply(A{A::MoveFixtureToUniverse{"Par 1", 2}}).success);
    // Of the 16 channels only 8 and 9 stay lit, the part of Par 2 that the new fixture does not
    // cover. Addresses 1-7 were left by Par 1 and 10-16 belong to the new fixture.
    std::vector<int> expected(16, 255);
    for (int address = 1; address <= 7; ++address)
        expected[address - 1] = 0;
    for (int address = 10; address <= 16; ++address)
        expected[address - 1] = 0;
    EXPECT_EQ(onWire(16), expected);
}

}  // namespace assistant_show_edits_test
}  // namespace velumbra
