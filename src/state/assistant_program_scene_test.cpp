// program_scene and modify_scene on a real application state: slots bound to the show's
// fixtures, semantic values resolved against the seeded profiles, the steering texts, and a
// programmed scene played into the DMX engine.

#include "model/named_colors.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "state/testing/assistant_show_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace assistant_program_scene_test {

using A = SceneEditAction;
using Op = SceneModifyOperation;
using testing::kBar;
using testing::kPar;

// An unset intensity is not the same as 0: only an explicit 0 counts as a blackout, and the step
// warnings below depend on that difference.
SemanticSlotValues colorOnly(ColorInput color, std::optional<float> intensity = std::nullopt) {
    SemanticSlotValues values;
    values.color = std::move(color);
    values.intensity = intensity;
    return values;
}

// By default a step has no fade and holds for 1000 ms, which the playback test at the end uses to
// time its samples.
ProgramSceneStep sceneStep(std::optional<std::string> name, std::map<std::string, SemanticSlotValues> values,
                           std::int64_t fadeMs = 0, std::int64_t holdMs = 1000) {
    ProgramSceneStep step;
    step.name = std::move(name);
    step.values = std::move(values);
    step.fadeMs = fadeMs;
    step.holdMs = holdMs;
    return step;
}

class AssistantProgramScene : public testing::AssistantShowFixture {
protected:
    // Null until a binding for the program has been published, so callers test the pointer before
    // they read the slot bindings.
    const SceneBinding* published() const { return state->sceneConfigSyncManager().binding(program.id); }
};

TEST_F(AssistantProgramScene, ThreeNewSlotsOfOneProfileBindThreeFixturesInOneSavedBinding) {
    // Par 3 is disabled and can't be bound, so three slots of this profile need one more par. It
    // is saved and the state refreshed before the edit, which can only bind fixtures the state
    // knows.
    seed("par-4", "Par 4", kPar, 100);
    store->save();
    state->refreshFixtures();
    ProgramSceneInput input;
    input.name = "Chase";
    // The map orders the slots as left, mid, right, and they take the free pars in that order: Par
    // 1, Par 2, Par 4. Only "right" asks for a mode, one that differs from how its fixture is
    // patched.
    input.fixtures = std::map<std::string, ProgramSceneFixture>{
        {"left", {kPar, std::nullopt}}, {"mid", {kPar, std::nullopt}}, {"right", {kPar, "3ch"}}};
    input.steps = {sceneStep("One", {{"left", colorOnly(ColorInput::named("red"), 1)},
                                     {"mid", colorOnly(ColorInput::named("green"), 1)},
                                     {"right", colorOnly(ColorInput::named("blue"), 1)}})};
    const auto result = apply(A{A::ProgramScene{input}});
    EXPECT_EQ(result, (ActionResult{true,
                                    "Created scene \"Chase\" — 3 fixtures, 1 step",
                                    "3 fixture slots, 1 step",
                                    {"binding: bound to \"Par 1\"", "binding: bound to \"Par 2\"",
                                     "binding: bound to \"Par 4\" (kept its patched mode 7ch, not 3ch — re-patch the "
                                     "fixture to change its DMX mode)"},
                                    {},
                                    {}}));
    // The patched mode wins over the requested 3ch, since the slot has to match the channels the
    // real fixture listens to.
    EXPECT_EQ(program.fixtures.at("right").modeId, "7ch");
    // Published once the show's collection delivers the last saved binding.
    const std::map<std::string, std::vector<std::string>> bound = {
        {"left", {"par-1"}}, {"mid", {"par-2"}}, {"right", {"par-4"}}};
    // Compares the complete map, so a binding that holds only one or two of the slots doesn't end
    // the wait.
    EXPECT_TRUE(testing::waitUntil([&] {
        settle();
        return published() && published()->slotBindings == bound;
    }));
}

TEST_F(AssistantProgramScene, StepWarningsAndTheEmptySceneError) {
    ProgramSceneInput input;
    input.fixtures = std::map<std::string, ProgramSceneFixture>{{"wash", {kPar, std::nullopt}},
                                                                {"bar", {kBar, std::nullopt}}};
    // The step name matters here: the warning about colours in a blackout step appears only for
    // the steps built with this name.
    auto blackout = [](std::map<std::string, SemanticSlotValues> values) {
        return sceneStep("Full Blackout", std::move(values));
    };
    // Spelled with a hyphen this colour is unknown, whereas "Warm White" in the first step is
    // found. An unknown colour resolves to nothing and leaves a warning.
    SemanticSlotValues unknownOnly = colorOnly(ColorInput::named("warm-white"));
    SemanticSlotValues intensityOnly;
    intensityOnly.intensity = 1.0f;
    // The first step also goes out of range on purpose, with intensity 1.7 and fade -100, and
    // leaves out the bar. The second has no values at all. In the third the wash is a proper
    // blackout with intensity 0 while the bar has only a colour. The fourth tries a named black
    // and a nearly black RGB value, and the fifth an intensity without a colour beside an unknown
    // colour.
    input.steps = {
        sceneStep(std::nullopt, {{"wash", colorOnly(ColorInput::named("Warm White"), 1.7f)}}, -100, 2000),
        sceneStep("Empty", {}),
        blackout({{"wash", colorOnly(ColorInput::named("red"), 0.0f)}, {"bar", colorOnly(ColorInput::named("red"))}}),
        blackout({{"wash", colorOnly(ColorInput::named("BLACK"))}, {"bar", colorOnly(ColorInput::rgb(0, 0, 1), 0.5f)}}),
        blackout({{"wash", intensityOnly}, {"bar", unknownOnly}}),
    };
    const auto result = apply(A{A::ProgramScene{input}});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.description, "Created scene — 2 fixtures, 5 steps");
    // Bindings come first in slot order, then the steps in their order, numbered from 1. Within a
    // step an unknown colour is reported before the blackout advice. In step 5 the bar gets both,
    // as the advice looks at the colour asked for; "BLACK" in step 4 gets only the first.
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{
                  "binding: bound to \"Bar\"",
                  "binding: bound to \"Par 1\"",
                  "Step 1: missing values for bar — these fixtures will inherit previous state, not blackout. Use "
                  "intensity:0 for blackout",
                  "Step 2: completely empty — all fixtures inherit previous state. Use intensity:0 per fixture for "
                  "blackout",
                  "Step 3 \"Full Blackout\", bar: blackout step has color but no intensity:0 — use {\"intensity\": 0} "
                  "for blackout, not colors",
                  "Step 4, wash: Unknown color \"BLACK\"",
                  "Step 4 \"Full Blackout\", bar: blackout step has color but no intensity:0 — use {\"intensity\": 0} "
                  "for blackout, not colors",
                  "Step 5, bar: Unknown color \"warm-white\"",
                  "Step 5 \"Full Blackout\", bar: blackout step has color but no intensity:0 — use {\"intensity\": 0} "
                  "for blackout, not colors",
              }));
    ASSERT_EQ(program.steps.size(), 5u);
    // The fade of -100 is raised to 0, and on the next line the intensity of 1.7 is lowered to 1.
    EXPECT_EQ(program.steps[0].fadeMs, 0);
    EXPECT_EQ(program.steps[0].values.at("wash"), StepSlotValues(RGBColor{255, 244, 229}, 1.0f));
    EXPECT_FALSE(program.steps[0].name);
    EXPECT_FALSE(program.steps[4].values.contains("bar"));  // resolved to nothing, so nothing stored

    // An empty slot map adds nothing, even for step values named like fixtures.
    program = SceneConfig{};
    // The reset program has no id of its own, so it gets a new one, which also sets it apart from
    // the program bound above.
    program.id = "P2";
    ProgramSceneInput none;
    // Set but empty, which differs from unset: when the map is left out, as in the next test,
    // slots are made from the fixture names in the step values.
    none.fixtures = std::map<std::string, ProgramSceneFixture>{};
    none.steps = {sceneStep("x", {{"Par 1", colorOnly(ColorInput::named("red"))}})};
    const auto error = apply(A{A::ProgramScene{none}});
    // The error still carries a summary, because the steps are written. It lists the show's
    // fixtures by their exact names and leaves out the disabled Par 3.
    EXPECT_EQ(error, (ActionResult{false,
                                   "ERROR: Scene has 0 fixture slots — no light output possible. You MUST include the "
                                   "'fixtures' field with slot entries for each fixture that should produce light. Use "
                                   "exact names from FIXTURES IN THE SHOW: [Par 1, Par 2, Bar, Spot]. Each step's "
                                   "'values' must also reference these slot names with color/aim/feature settings.",
                                   SceneChatActionApplier::sceneSummary(program),
                                   {},
                                   {},
                                   {}}));
    EXPECT_EQ(program.steps.size(), 1u);  // written all the same
}

TEST_F(AssistantProgramScene, SlotsFromFixtureNamesExistingSlotsAndHeadColours) {
    // This slot already exists with a profile the library doesn't have. It must be kept as it is,
    // and its step values can't be resolved.
    program.fixtures["wash"] = SceneFixtureSlot("other-profile", "x", 1);
    ProgramSceneInput input;
    input.name = "Named";
    input.loop = true;
    SemanticSlotValues heads;
    heads.color = ColorInput::named("green");
    // Head 2 is left unset between red and blue, and the loop below adds five whites, so the list
    // has 3 + 5 = 8 entries, one per head of the bar.
    heads.perHeadColors = std::vector<std::optional<ColorInput>>{ColorInput::named("red"), std::nullopt,
                                                                 ColorInput::rgb(0, 0, 255)};
    for (int i = 0; i < 5; ++i)
        heads.perHeadColors->push_back(ColorInput::named("white"));
    // Copied after the loop has filled the list, so one more white makes nine entries, one too
    // many for the bar's 8 heads.
    SemanticSlotValues nine = heads;
    nine.perHeadColors->push_back(ColorInput::named("white"));
    SemanticSlotValues single;
    // The first entry is unset, so a fixture with a single head must go on to amber. The negative
    // intensity checks the lower limit.
    single.perHeadColors = std::vector<std::optional<ColorInput>>{std::nullopt, ColorInput::named("amber")};
    single.intensity = -0.2f;
    // No slot map is given, so the names used in the step values decide which slots are made.
    input.steps = {sceneStep("A", {{"bar", heads}, {"Par 3", colorOnly(ColorInput::named("red"))}, {"wash", single}}),
                   sceneStep("B", {{"BAR", nine}})};
    const auto result = apply(A{A::ProgramScene{input}});
    // "BAR" (first in byte order) and "bar" both match the fixture Bar, which only the first
    // gets; the disabled Par 3 gives no slot; "wash" stays as it was.
    EXPECT_EQ(result.description, "Created scene \"Named\" — 3 fixtures, 2 steps");
    EXPECT_EQ(program.fixtures.at("wash"), SceneFixtureSlot("other-profile", "x", 1));
    // The "bar" slot gets the fixture's profile and mode although "BAR" has already taken the
    // fixture itself, which the second binding warning reports.
    EXPECT_EQ(program.fixtures.at("bar"), SceneFixtureSlot(kBar, "26ch", 1));
    EXPECT_FALSE(program.fixtures.contains("Par 3"));
    EXPECT_TRUE(program.loop);
    EXPECT_EQ(program.name, "Named");

    const auto& bar = program.steps[0].values.at("bar");
    // With colours per head the overall green isn't stored. The request gave no intensity either,
    // and the stored value is 1.
    EXPECT_FALSE(bar.color);
    EXPECT_EQ(bar.intensity, 1.0f);
    EXPECT_EQ(bar.channels.at("head1Red"), 255);
    // The unset head 2 is written as 0 in each colour; it neither falls back to the overall green
    // nor goes missing from the channels.
    EXPECT_EQ(bar.channels.at("head2Red"), 0);
    EXPECT_EQ(bar.channels.at("head2Green"), 0);
    EXPECT_EQ(bar.channels.at("head3Blue"), 255);
    EXPECT_EQ(bar.channels.at("head8Green"), 255);
    // Eight heads with red, green and blue each make 24 channels, so nothing else, such as a
    // dimmer, is written here.
    EXPECT_EQ(bar.channels.size(), 24u);
    // "Par 3" has values but no slot, so it gets a warning about its profile and isn't listed
    // among the missing slots. In step 2 the list of nine colours is refused, yet "BAR" counts as
    // having values there, so only "bar" and "wash" are reported as missing.
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{"binding: bound to \"Bar\"",
                                        "binding: no matching fixture for lumora-bar-8-rgb",
                                        "Step 1, Par 3: Profile not found for slot \"Par 3\"",
                                        "Step 1, wash: Profile not found for slot \"wash\"",
                                        "Step 1: missing values for BAR — these fixtures will inherit previous state, "
                                        "not blackout. Use intensity:0 for blackout",
                                        "Step 2, BAR: Slot \"BAR\": 9 per-head colors provided for 8 heads",
                                        "Step 2: missing values for bar, wash — these fixtures will inherit previous "
                                        "state, not blackout. Use intensity:0 for blackout"}));
    EXPECT_EQ(program.fixtures.at("BAR"), SceneFixtureSlot(kBar, "26ch", 1));

    // A single-head fixture takes the first head colour as its colour.
    program.fixtures["wash"] = SceneFixtureSlot(kPar, std::nullopt, 1);
    // Only the steps are supplied and the four optional fields before them stay unset, so the
    // slots already in the program are used.
    const auto again = apply(A{A::ProgramScene{ProgramSceneInput{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                                 {sceneStep(std::nullopt, {{"wash", single}})}}}});
    // Amber is the first entry that is set, and it becomes the colour of the whole fixture. The
    // intensity of -0.2 is raised to 0.
    EXPECT_EQ(program.steps[0].values.at("wash"), StepSlotValues(RGBColor{255, 191, 0}, 0.0f));
    EXPECT_EQ(again.warnings.front(),
              "Step 1, wash: Slot \"wash\" has no per-head color channels; applied the first color to all heads");
}

TEST_F(AssistantProgramScene, ModifySceneRunsEveryOperationInOrder) {
    program.fixtures = {{"wash", SceneFixtureSlot(kPar, std::nullopt, 1)}};
    // Only step "a" has values, and the first operation removes it. Its red and its strobe value
    // must therefore not turn up in any later step.
    program.steps = {plainStep("a", "A", {{"wash", StepSlotValues(RGBColor{255, 0, 0}, 1.0f, {{"strobe", 9}})}}),
                     plainStep("b", "B"), plainStep("c", "C")};
    SemanticSlotValues half;
    half.intensity = 0.5f;
    half.channels = std::map<std::string, std::uint8_t>{{"dimmer", 4}};
    // Adding after step 0 puts the new step at index 1. Its fade of -1 is stored as 0.
    Op::AddStep addAfter0;
    addAfter0.after = 0;
    addAfter0.name = "New";
    addAfter0.fadeMs = -1;
    Op::AddStep append = addAfter0;
    // There is no step 7, so this step goes to the end and isn't refused. The copy also keeps the
    // fade of -1.
    append.after = 7;
    append.name = "Tail";
    append.values = std::map<std::string, SemanticSlotValues>{{"wash", colorOnly(ColorInput::named("nope"))}};
    // Each operation sees the program as the ones before it left it, so its step index counts in
    // the list current at that moment; the notes beside the entries follow that list. A refused
    // operation changes nothing and the run goes on.
    const std::vector<Op> ops = {
        {Op::RemoveStep{0}},                                                // B, C
        {Op::UpdateStep{0, "wash", half}},                                  // on B
        {Op::UpdateStep{0, "ghost", half}},                                 // refused
        {Op::UpdateStep{5, "wash", half}},                                  // refused
        {Op::UpdateAllSteps{{{"wash", colorOnly(ColorInput::named("blue"))}, {"zzz", half}}}},
        {addAfter0},                                                        // B, New, C
        {append},                                                           // B, New, C, Tail
        {Op::SetTimingAll{std::nullopt, -5}},
        {Op::SetTiming{9, 1, 1, std::nullopt}},                             // refused
        {Op::SetStepTrackingMode{1, StepTrackingMode::block}},
        {Op::SetStepTrackingMode{1, StepTrackingMode::block}},
        {Op::ClearStep{4, "wash"}},                                         // refused
        {Op::DuplicateStep{3}},                                             // B, New, C, Tail, Tail
        {Op::SetMetadata{"Renamed", false, true}},
        {Op::AddSlot{"wash", "other", std::nullopt}},                       // exists: nothing
        {Op::RemoveSlot{"gone"}},
        {Op::SetTimingAll{}},                                               // refused
    };
    const auto result = apply(A{A::ModifyScene{ops}});
    // Five of the 17 operations are refused, which leaves 12. Those that find nothing to do still
    // count as applied: setting block mode again, adding a slot that exists and removing one that
    // doesn't. Updating all steps counts too, since one of its two slots is valid. The messages
    // quote the requested hold of -5, and ranges reflect the number of steps at that point, 4 for
    // 0-3.
    EXPECT_EQ(result, (ActionResult{true,
                                    "Applied 12/17 operations",
                                    "1 fixture slot, 5 steps",
                                    {"Slot \"ghost\": not found", "Step 5: out of range", "Slot \"zzz\": not found",
                                     "Updated 1 slot(s) across all 2 steps", "Retimed all 4 steps (fade —, hold -5)",
                                     "set_timing step 9: out of range (0-3)",
                                     "set_step_tracking_mode step 1: Step 2 tracking mode → block",
                                     "set_step_tracking_mode step 1: Step 2 is already block",
                                     "clear_step 4: out of range (0-3)",
                                     "set_timing (all steps): provide fade_ms and/or hold_ms"},
                                    {},
                                    {}}));
    // Three steps, less the removed one, plus two added and one duplicated, make 5.
    ASSERT_EQ(program.steps.size(), 5u);
    EXPECT_EQ(program.steps[0].name, "B");
    // Merged key by key: the colour from all steps, intensity and dimmer from the update.
    EXPECT_EQ(program.steps[0].values.at("wash"), StepSlotValues(RGBColor{0, 0, 255}, 0.5f, {{"dimmer", 4}}));
    EXPECT_EQ(program.steps[1].name, "New");
    EXPECT_EQ(program.steps[1].fadeMs, 0);
    // Operations count steps from 0 while the tracking message counts from 1, so index 1 is the
    // one reported as step 2.
    EXPECT_EQ(program.steps[1].trackingMode, StepTrackingMode::block);
    EXPECT_EQ(program.steps[3].name, "Tail");
    EXPECT_EQ(program.steps[3].values.at("wash"), StepSlotValues());  // the unknown colour resolved to nothing
    EXPECT_EQ(program.steps[4].name, "Tail");
    // The copy takes over the name and values but gets an id of its own, so the two steps can
    // still be told apart.
    EXPECT_NE(program.steps[4].id, program.steps[3].id);
    // The requested hold of -5 is stored as 0. The duplicate has it as well, because it was copied
    // after the retiming.
    for (const auto& step : program.steps)
        EXPECT_EQ(step.holdMs, 0);
    EXPECT_EQ(program.name, "Renamed");
    // Adding "wash" again with another profile must leave the existing slot with the par profile.
    EXPECT_EQ(program.fixtures.at("wash").profileId, kPar);

    // Each case gives the number of steps to start with, the operations to run, and the exact
    // description and messages expected.
    struct Case {
        std::size_t steps;
        std::vector<Op> ops;
        std::string description;
        std::vector<std::string> messages;
    };
    // The last remaining step can't be removed, so even index 0 is refused with one step. The
    // range ends at the step count less 1, which reads 0--1 when there are no steps. Clearing a
    // slot that has no values in a step counts as applied, so that case succeeds with 1 of 2. An
    // empty list of operations fails without a message.
    const Case edges[] = {
        {1, {{Op::RemoveStep{0}}}, "Applied 0/1 operations", {"remove_step 0: out of range (0-0)"}},
        {0, {{Op::RemoveStep{0}}}, "Applied 0/1 operations", {"remove_step 0: out of range (0--1)"}},
        {0, {{Op::UpdateAllSteps{{{"wash", half}}}}}, "Applied 0/1 operations", {"update_step (all steps): scene has no steps"}},
        {1, {{Op::UpdateAllSteps{{{"x", half}}}}}, "Applied 0/1 operations",
         {"Slot \"x\": not found", "update_step (all steps): no valid slots"}},
        {0, {{Op::SetTimingAll{1, std::nullopt}}}, "Applied 0/1 operations", {"set_timing (all steps): scene has no steps"}},
        {2, {{Op::DuplicateStep{2}}, {Op::ClearStep{0, "wash"}}}, "Applied 1/2 operations",
         {"duplicate_step 2: out of range (0-1)"}},
        {1, {}, "Applied 0/0 operations", {}},
    };
    for (const auto& c : edges) {
        // Only the steps are rebuilt; the "wash" slot stays from above. The cases without steps
        // therefore fail for the lack of steps and not for an unknown slot.
        program.steps.clear();
        for (std::size_t i = 0; i < c.steps; ++i)
            program.steps.push_back(plainStep("s" + std::to_string(i)));
        // Taken after the steps are built, as each case has its own starting program.
        const auto before = programJson(program);
        const auto edge = apply(A{A::ModifyScene{c.ops}});
        EXPECT_EQ(edge.description, c.description);
        EXPECT_EQ(edge.warnings, c.messages) << c.description;
        // One applied operation is enough for success, so a partly refused list still succeeds and
        // may change the program. Only a failed edit has to leave the JSON as it was.
        EXPECT_EQ(edge.success, c.description != "Applied 0/1 operations" && c.description != "Applied 0/0 operations");
        if (!edge.success) {
            EXPECT_EQ(programJson(program), before) << c.description;
        }
    }
}

TEST_F(AssistantProgramScene, AProgrammedSceneSavedAndActivatedLightsTheBoundFixtures) {
    ProgramSceneInput input;
    input.name = "Four";
    // Without looping, and with the last step held, the four looks play through once and never
    // return to the first while the test is sampling.
    input.loop = false;
    input.holdLastStep = true;
    input.fixtures = std::map<std::string, ProgramSceneFixture>{{"front", {kPar, std::nullopt}},
                                                                {"back", {kPar, std::nullopt}}};
    // Mixes named and RGB colours and uses a different level each time, so a step that is skipped
    // or repeated shows up in the DMX values.
    const std::pair<ColorInput, float> looks[] = {{ColorInput::named("red"), 1.0f},
                                                  {ColorInput::rgb(0, 255, 0), 0.5f},
                                                  {ColorInput::named("blue"), 0.2f},
                                                  {ColorInput::rgb(255, 255, 255), 0.0f}};
    // The back slot gets the opposite level, for example 0.2 in front and 0.8 behind. Swapped
    // bindings would then show in the dimmer bytes, except in the look at 0.5.
    for (const auto& [color, level] : looks)
        input.steps.push_back(sceneStep(std::nullopt, {{"front", colorOnly(color, level)}, {"back", colorOnly(color, 1.0f - level)}}));
    ASSERT_TRUE(apply(A{A::ProgramScene{input}}).success);
    // The edit has already produced the binding, but activation goes by the program's id, so the
    // program itself must be saved as well.
    state->saveSceneConfig(program);
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        // The program and its binding arrive through separate collections.
        return state->sceneConfigSyncManager().config(program.id) != nullptr && published() &&
               published()->slotBindings.size() == 2;
    }));
    ASSERT_TRUE(state->activateSceneConfig(program.id));

    // back → Par 1 (channels 1-4), front → Par 2 (8-11): dimmer, red, green, blue.
    const auto lit = [&](int address) {
        return std::vector<int>{channel(address), channel(address + 1), channel(address + 2), channel(address + 3)};
    };
    const auto expected = [](const ColorInput& color, float level) {
        // An RGB colour is used as it stands, and a name is looked up in the shared colour table.
        const RGBColor rgb = color.asRGB() ? *color.asRGB() : CommonColors::colors().at(color.asNamed()->name);
        // For example, level 0.5 gives 127.5, which becomes 127 and not 128.
        return std::vector<int>{int(level * 255.0f), rgb.r, rgb.g, rgb.b};  // the dimmer byte truncates
    };
    // Moves to the middle of the first step, which holds for 1000 ms with no fade. Each further
    // second in the loop lands in the middle of the next step, at 1.5, 2.5 and 3.5 seconds, well
    // away from the changes between steps.
    run(0.5);
    for (const auto& [color, level] : looks) {
        EXPECT_EQ(lit(8), expected(color, level));
        EXPECT_EQ(lit(1), expected(color, 1.0f - level));
        run(1.0);
    }
}

}  // namespace assistant_program_scene_test
}  // namespace velumbra
