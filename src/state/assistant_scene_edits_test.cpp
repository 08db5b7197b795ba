// The assistant's scene-program edits on a real application state: steps, step values, slots
// and their binding, with the whole texts the model reads.

#include "state/testing/assistant_show_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace assistant_scene_edits_test {

using A = SceneEditAction;
using testing::kBar;
using testing::kFog;
using testing::kLaser;
using testing::kMacroWash;
using testing::kPar;
using testing::kSpot;

// The tail of each channel-name message for the par, in the order the messages list the keys.
// Whole texts are compared, so a renamed or reordered channel in that profile changes these
// expectations too.
constexpr const char* kParKeys = "dimmer, red, green, blue, strobe, custom, speed";

// apply() runs one action on the fixture's program and returns its ActionResult. Tests compare the
// whole result, so an unexpected warning or note fails them as well as a wrong description.
class AssistantSceneEdits : public testing::AssistantShowFixture {
protected:
    // Computed from the program as it is at the call. Take it after the action has run: the order
    // in which function arguments are evaluated is not fixed, so tests that change slots or steps
    // store the result first and compare it afterwards.
    std::string summary() const { return SceneChatActionApplier::sceneSummary(program); }
    // Empty when the sync manager has no binding for this program at all, which is different from
    // a binding without slots. Callers check it before they dereference it.
    std::optional<SceneBinding> published() const { return state->sceneConfigSyncManager().sceneBindings().contains(program.id)
                                                              ? std::optional(state->sceneConfigSyncManager().sceneBindings().at(program.id))
                                                              : std::nullopt; }
};

// The program grows from call to call here, and the numbers in the expected names follow from
// that: 3 steps at the start, then 4, 5, 6 and 7.
TEST_F(AssistantSceneEdits, AddStepPlacesNamesAndChecksChannelNames) {
    program.fixtures["wash"] = SceneFixtureSlot(kPar, std::nullopt, 1);
    program.steps = {plainStep("a"), plainStep("b"), plainStep("c")};

    A::AddStep add;
    // Index 0 puts the new step at index 1, which the text counts from one as "Step 2"; the old
    // second step "b" moves to index 2.
    add.insertAfter = 0;
    EXPECT_EQ(apply(A{add}), (ActionResult{true, "Added step \"Step 2\"", "1 fixture slot, 4 steps", {}, {}, {}}));
    // "Step 2" is made up from the position for the text only. The stored name stays empty, so the
    // label can follow the step when others are inserted or removed.
    EXPECT_FALSE(program.steps[1].name);
    EXPECT_EQ(program.steps[2].id, "b");
    // The generated id has the 36 characters of a written UUID, and the next check requires its
    // letters to be upper case.
    EXPECT_EQ(program.steps[1].id.size(), 36u);
    EXPECT_EQ(QString::fromStdString(program.steps[1].id).toUpper().toStdString(), program.steps[1].id);

    // An index past the end appends: with 4 steps stored, 7 gives "Step 5". The -1 below also ends
    // up at the back.
    add.insertAfter = 7;
    EXPECT_EQ(apply(A{add}).description, "Added step \"Step 5\"");
    add.insertAfter = -1;
    // A negative fade is accepted and stored as 0 instead of failing the action.
    add.fadeMs = -100;
    add.name = "Intro";
    EXPECT_EQ(apply(A{add}).description, "Added step \"Intro\"");
    EXPECT_EQ(program.steps.back().name, "Intro");
    EXPECT_EQ(program.steps.back().fadeMs, 0);

    // Unresolvable channel names are stored and reported; a slot the program lacks is not checked.
    A::AddStep odd;
    // "dimmer" is valid and "zoomy" is not, so only "zoomy" is reported. "bogus" belongs to a slot
    // the program does not have, so there is no profile to check it against and it stays out of
    // the warning.
    odd.values = std::map<std::string, StepSlotValues>{
        {"wash", testing::rawValues({{"dimmer", 255}, {"zoomy", 3}})},
        {"nobody", testing::rawValues({{"bogus", 1}})},
    };
    const auto result = apply(A{odd});
    // The bad name appears twice on purpose: as text for the model in the warnings and as data,
    // keyed by slot, in the field after them.
    EXPECT_EQ(result, (ActionResult{true,
                                    "Added step \"Step 7\"",
                                    summary(),
                                    {std::string("Slot \"wash\": invalid channel name zoomy. Valid: ") + kParKeys},
                                    {{"wash", {"zoomy"}}},
                                    {}}));
    EXPECT_EQ(program.steps.back().values.at("wash").channels.at("zoomy"), 3);

    // Two bad names switch the text to the plural and are listed in sorted order, aa before zz,
    // not in the order they were written.
    odd.values = std::map<std::string, StepSlotValues>{{"wash", testing::rawValues({{"zz", 1}, {"aa", 2}})}};
    EXPECT_EQ(apply(A{odd}).warnings,
              (std::vector<std::string>{std::string("Slot \"wash\": invalid channel names aa, zz. Valid: ") + kParKeys}));
}

TEST_F(AssistantSceneEdits, RemoveRetimeTrackAndDuplicateSteps) {
    // steps is how many plain steps the program has before the action runs; description is the
    // whole refusal text.
    struct Case {
        std::size_t steps;
        A action;
        std::string description;
    };
    // The texts count steps from one but give the valid indices from zero: index 3 of 3 steps is
    // "Step 4" with indices 0-2, and index -1 is "Step 0". In the first row the only-step rule
    // wins over the range check, although index 5 does not exist either.
    const Case refusals[] = {
        {1, A{A::RemoveStep{5}}, "Cannot remove the only step"},
        {0, A{A::RemoveStep{0}}, "Cannot remove the only step"},
        {3, A{A::RemoveStep{3}}, "Step 4 does not exist. The scene has 3 steps (indices 0-2)."},
        {1, A{A::UpdateStepTiming{1, 5, 5, std::nullopt}}, "Step 2 does not exist. The scene has 1 step (indices 0-0)."},
        {0, A{A::SetStepTrackingMode{0, StepTrackingMode::block}},
         "Step 1 does not exist. The scene has 0 steps (indices 0--1)."},
        {2, A{A::DuplicateStep{-1}}, "Step 0 does not exist. The scene has 2 steps (indices 0-1)."},
    };
    for (const auto& c : refusals) {
        // Each case gets a fresh program, so the step counts in the texts do not depend on the
        // rows before it.
        program.steps.clear();
        for (std::size_t i = 0; i < c.steps; ++i)
            program.steps.push_back(plainStep("s" + std::to_string(i)));
        // Comparing the serialized program catches a change to any field it writes, not just to
        // the steps the action names.
        const auto before = programJson(program);
        EXPECT_EQ(apply(c.action), (ActionResult{false, c.description, std::nullopt, {}, {}, {}}));
        EXPECT_EQ(programJson(program), before) << c.description;
    }

    program.fixtures["wash"] = SceneFixtureSlot(kPar, std::nullopt, 1);
    program.steps = {plainStep("a", std::nullopt, {{"wash", StepSlotValues(RGBColor{255, 0, 0}, 1.0f)}}),
                     plainStep("b", "Middle"), plainStep("c")};
    // The same index is removed twice. After "Middle" is gone, index 1 holds the unnamed "c",
    // which is therefore reported by its position as "Step 2".
    EXPECT_EQ(apply(A{A::RemoveStep{1}}).description, "Removed \"Middle\"");
    EXPECT_EQ(apply(A{A::RemoveStep{1}}).description, "Removed \"Step 2\"");
    program.steps.push_back(plainStep("d"));

    // The text repeats the value the model sent, -5ms, while the stored fade is held at 0.
    EXPECT_EQ(apply(A{A::UpdateStepTiming{0, -5, std::nullopt, std::nullopt}}).description, "Step 1: fade: -5ms");
    EXPECT_EQ(program.steps[0].fadeMs, 0);
    // An empty string is a given name, unlike nullopt, so it is stored and "name" is listed among
    // the changes. With no field given at all, as below, nothing follows the colon.
    EXPECT_EQ(apply(A{A::UpdateStepTiming{1, 100, 200, ""}}).description, "Step 2: name, fade: 100ms, hold: 200ms");
    EXPECT_EQ(program.steps[1].name, "");
    EXPECT_EQ(apply(A{A::UpdateStepTiming{1, std::nullopt, std::nullopt, std::nullopt}}).description, "Step 2: ");

    // The step already tracks, so this changes nothing and must not copy inherited values into it;
    // the blocking case below depends on the step still being empty.
    EXPECT_EQ(apply(A{A::SetStepTrackingMode{1, StepTrackingMode::track}}).description, "Step 2 is already track");
    EXPECT_TRUE(program.steps[1].values.empty());
    // Blocking keeps what the step inherited.
    EXPECT_EQ(apply(A{A::SetStepTrackingMode{1, StepTrackingMode::block}}).description, "Step 2 tracking mode → block");
    // Step 2 had no values of its own. The red comes from step 1, copied in when the step stopped
    // tracking, because it would otherwise lose that look.
    EXPECT_EQ(program.steps[1].values.at("wash").color, (RGBColor{255, 0, 0}));
    EXPECT_EQ(apply(A{A::SetStepTrackingMode{1, StepTrackingMode::cueOnly}}).description,
              "Step 2 tracking mode → cue_only");

    // The name is the empty string set above. Resetting it makes the step unnamed, so the copy is
    // named after its position: "Step 2 copy".
    program.steps[1].name.reset();
    EXPECT_EQ(apply(A{A::DuplicateStep{1}}),
              (ActionResult{true, "Duplicated step 2", "1 fixture slot, 3 steps", {}, {}, {}}));
    EXPECT_EQ(program.steps[2].name, "Step 2 copy");
    // The copy needs an id of its own, while its slot values are equal to the source's.
    EXPECT_NE(program.steps[2].id, program.steps[1].id);
    EXPECT_EQ(program.steps[2].values, program.steps[1].values);
}

TEST_F(AssistantSceneEdits, StepValuesCheckChannelsColourAndPosition) {
    // The slots cover the cases the value check tells apart: channels with RGB, no RGB, a colour
    // macro, a laser, a moving head, and a profile id the library does not know.
    program.fixtures = {{"wash", SceneFixtureSlot(kPar, std::nullopt, 1)},
                        {"smoke", SceneFixtureSlot(kFog, std::nullopt, 1)},
                        {"macro", SceneFixtureSlot(kMacroWash, std::nullopt, 1)},
                        {"laser", SceneFixtureSlot(kLaser, std::nullopt, 1)},
                        {"spot", SceneFixtureSlot(kSpot, std::nullopt, 1)},
                        {"ghost", SceneFixtureSlot("not-in-library", std::nullopt, 1)}};
    program.steps = {plainStep("a"), plainStep("b")};
    // Builds one SetStepValues action. Step is the zero-based index, while the expected texts
    // count from one, so set(1, ...) reports "step 2".
    const auto set = [&](std::int64_t step, std::string slot, std::map<std::string, std::uint8_t> channels,
                         std::optional<RGBColor> color = std::nullopt, std::optional<float> intensity = std::nullopt) {
        return apply(A{A::SetStepValues{step, std::move(slot), std::move(channels), color, intensity}});
    };
    const std::string noRgb = "This fixture has no RGB channels — the color field is ignored.";

    auto result = set(1, "wash", {{"dimmer", 255}});
    EXPECT_EQ(result, (ActionResult{true, "wash in step 2 — 1 ch", summary(), {}, {}, {}}));
    // The text counts the channels sent in this call, 3, but the values are merged: the dimmer of
    // 255 from the call before is still stored, which makes four channels below.
    EXPECT_EQ(set(1, "wash", {{"red", 1}, {"green", 2}, {"blue", 3}}, RGBColor{255, 0, 0}).description,
              "wash in step 2 — RGB(255,0,0) — 3 ch");
    EXPECT_EQ(program.steps[1].values.at("wash"),
              StepSlotValues(RGBColor{255, 0, 0}, std::nullopt, {{"blue", 3}, {"dimmer", 255}, {"green", 2}, {"red", 1}}));

    // Unlike AddStep, which stores unknown names and warns, SetStepValues refuses the whole call.
    // The valid dimmer sent along with "zoomy" must not be stored either, hence the comparison
    // with this snapshot.
    auto before = programJson(program);
    EXPECT_EQ(set(0, "wash", {{"dimmer", 1}, {"zoomy", 2}}),
              (ActionResult{false, std::string("Invalid channel name: zoomy. Valid channels: ") + kParKeys, std::nullopt,
                            {}, {{"wash", {"zoomy"}}}, {}}));
    EXPECT_EQ(set(0, "wash", {{"zz", 1}, {"aa", 2}}).description,
              std::string("Invalid channel names: aa, zz. Valid channels: ") + kParKeys);
    EXPECT_EQ(programJson(program), before);

    // A colour the fixture cannot show is no failure. The description still names it, the warning
    // says it is ignored, and the step must not store it.
    result = set(0, "smoke", {}, RGBColor{0, 0, 255});
    EXPECT_EQ(result, (ActionResult{true, "smoke in step 1 — RGB(0,0,255)", summary(), {noRgb}, {}, {}}));
    EXPECT_FALSE(program.steps[0].values.at("smoke").color);
    // Where the profile has a colour macro channel, the warning also tells the model which channel
    // to use instead.
    EXPECT_EQ(set(0, "macro", {}, RGBColor{0, 0, 255}).warnings,
              (std::vector<std::string>{
                  "This fixture has no RGB channels — the color field is ignored. Use channels: {\"colorMacro\": VALUE} "
                  "instead (check FIXTURE SLOT DETAILS for value ranges)."}));
    // The laser takes the colour without a warning and stores it, in contrast to the fog and the
    // macro fixture above.
    EXPECT_TRUE(set(0, "laser", {}, RGBColor{0, 255, 0}).warnings.empty());
    EXPECT_EQ(program.steps[0].values.at("laser").color, (RGBColor{0, 255, 0}));

    // Expected when neither this step nor an earlier one gives the moving head a position.
    const std::string home =
        "Moving head has no pan/tilt in this step — it will rest at its default position (pan 128, tilt 128). Set "
        "pan/tilt in every step.";
    EXPECT_EQ(set(0, "spot", {}, std::nullopt, 0.5f).warnings, (std::vector<std::string>{home}));
    // With two problems at once both warnings are returned, the colour one first; the comparison
    // depends on that order.
    EXPECT_EQ(set(0, "spot", {}, RGBColor{1, 2, 3}).warnings, (std::vector<std::string>{noRgb, home}));
    // Pan alone is enough to silence the warning. The 10 is stored in step 1, and the tracked step
    // 2 below inherits it.
    EXPECT_TRUE(set(0, "spot", {{"pan", 10}}).warnings.empty());
    EXPECT_TRUE(set(0, "spot", {}, std::nullopt, 1.0f).warnings.empty());  // pan stored earlier
    // A tracked step keeps step 1's pan on the wire, and the warning says so.
    EXPECT_EQ(set(1, "spot", {}, std::nullopt, 0.5f).warnings,
              (std::vector<std::string>{"Moving head has no pan/tilt in this step — it keeps the position the steps "
                                        "before it set (pan 10) and rests at its default for the rest (tilt 128). Set "
                                        "pan/tilt in every step."}));
    // A fine channel counts as a position given in this step, so the warning about the inherited
    // pan goes away.
    EXPECT_EQ(set(1, "spot", {{"PanFine", 3}}).warnings, std::vector<std::string>{});

    // Without a library profile nothing is checked and everything is stored as sent.
    result = set(0, "ghost", {{"whatever", 7}}, RGBColor{9, 9, 9});
    EXPECT_TRUE(result.success && result.warnings.empty());
    EXPECT_EQ(program.steps[0].values.at("ghost"), StepSlotValues(RGBColor{9, 9, 9}, std::nullopt, {{"whatever", 7}}));

    // The slots are listed in sorted order, not in the order they were added.
    const std::string slotList = "ghost, laser, macro, smoke, spot, wash";
    EXPECT_EQ(set(0, "nope", {}).description, "Fixture slot \"nope\" does not exist. Available slots: " + slotList);

    // Batches apply entry by entry and report the first failure.
    const std::vector<StepValueEntry> three = {{0, "wash", {{"dimmer", 11}}, std::nullopt, std::nullopt},
                                               {0, "nope", {}, std::nullopt, std::nullopt},
                                               {1, "wash", {{"dimmer", 33}}, std::nullopt, std::nullopt}};
    // One applied entry is enough for success. The prefix "Entry 0/nope" uses the zero-based index
    // as it was sent, while the nested text counts steps from one: below, entry 9 fails on "Step
    // 10".
    result = apply(A{A::SetStepsBatch{three}});
    EXPECT_EQ(result,
              (ActionResult{true,
                            "2/3 entries applied. First error: Entry 0/nope: Fixture slot \"nope\" does not exist. "
                            "Available slots: " + slotList,
                            summary(),
                            {},
                            {},
                            {}}));
    EXPECT_EQ(program.steps[0].values.at("wash").channels.at("dimmer"), 11);
    EXPECT_EQ(program.steps[1].values.at("wash").channels.at("dimmer"), 33);
    // When no entry can be applied the batch fails, and the text still gives only the first error.
    result = apply(A{A::SetStepsBatch{{{9, "wash", {}, std::nullopt, std::nullopt}, {0, "x", {}, std::nullopt, std::nullopt}}}});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.description, "0/2 entries applied. First error: Entry 9/wash: Step 10 does not exist. The scene "
                                  "has 2 steps (indices 0-1).");
    // An empty batch succeeds with a count of 0. It changes nothing, so it does not matter whether
    // summary() is evaluated before or after it.
    EXPECT_EQ(apply(A{A::SetStepsBatch{}}), (ActionResult{true, "Applied 0 step values", summary(), {}, {}, {}}));
    EXPECT_EQ(apply(A{A::SetStepsBatch{{three[0], three[2]}}}).description, "Applied 2 step values");

    // The macro slot only ever got values in step 1, so clearing it from step 2 finds nothing to
    // remove and still succeeds. The slot itself has to exist.
    EXPECT_EQ(apply(A{A::ClearStepSlot{1, "macro"}}).description, "Cleared \"macro\" from step 2");
    EXPECT_EQ(apply(A{A::ClearStepSlot{0, "wash"}}).description, "Cleared \"wash\" from step 1");
    // Clearing touches the named step only: wash is gone from step 1 and keeps its values in step
    // 2.
    EXPECT_FALSE(program.steps[0].values.contains("wash"));
    EXPECT_TRUE(program.steps[1].values.contains("wash"));
}

TEST_F(AssistantSceneEdits, EveryFailureLeavesTheProgramAsItWasForTheNextAction) {
    // The program carries a mode, a colour, an intensity, a raw channel, a blocking step and a
    // loop flag, so that an action that resets or rewrites any of them shows up in the comparison.
    program.fixtures = {{"wash", SceneFixtureSlot(kPar, "7ch", 1)}, {"spot", SceneFixtureSlot(kSpot, std::nullopt, 1)}};
    program.steps = {plainStep("a", "A", {{"wash", StepSlotValues(RGBColor{1, 2, 3}, 0.5f, {{"strobe", 7}})}}),
                     plainStep("b", std::nullopt, {}, StepTrackingMode::block)};
    program.loop = true;
    // Some of these could be applied in part: the values with one good and one bad channel, and
    // the batches where each entry fails. An empty ModifyScene is a failure, although an empty
    // SetStepsBatch is a success.
    const std::vector<A> failing = {
        A{A::RemoveStep{2}},
        A{A::UpdateStepTiming{-1, 5, 5, "x"}},
        A{A::SetStepTrackingMode{2, StepTrackingMode::cueOnly}},
        A{A::DuplicateStep{9}},
        A{A::SetStepValues{2, "wash", {{"dimmer", 1}}, RGBColor{9, 9, 9}, 1.0f}},
        A{A::SetStepValues{0, "nope", {{"dimmer", 1}}, std::nullopt, std::nullopt}},
        A{A::SetStepValues{0, "wash", {{"dimmer", 1}, {"nonsense", 2}}, RGBColor{9, 9, 9}, 1.0f}},
        A{A::SetStepsBatch{{{0, "nope", {}, std::nullopt, 0.1f}, {5, "wash", {}, std::nullopt, 0.1f}}}},
        A{A::ClearStepSlot{0, "nope"}},
        A{A::ClearStepSlot{3, "wash"}},
        A{A::RemoveSlot{"nope"}},
        A{A::ModifyScene{{{SceneModifyOperation::RemoveStep{4}}, {SceneModifyOperation::SetTimingAll{}},
                          {SceneModifyOperation::UpdateStep{0, "nope", {}}}}}},
        A{A::ModifyScene{}},
    };
    // One snapshot serves the whole list. The program is not rebuilt between the actions, so a
    // change left by one of them would fail that action's own check and those after it.
    const auto before = programJson(program);
    for (const auto& action : failing) {
        const auto result = apply(action);
        EXPECT_FALSE(result.success) << caseName(action.kind()) << ": " << result.description;
        EXPECT_EQ(programJson(program), before) << caseName(action.kind()) << ": " << result.description;
    }
    // The next action works on the untouched program.
    EXPECT_EQ(apply(A{A::DuplicateStep{0}}).description, "Duplicated step 1");
    EXPECT_EQ(program.steps[1].values, program.steps[0].values);
}

TEST_F(AssistantSceneEdits, AddSlotBindsOneFixtureEachAndTheLastSaveHoldsAll) {
    // Step "a" already has wash values before the slot exists and step "b" has none; the two show
    // what adding the slot does to each.
    program.steps = {plainStep("a", std::nullopt, {{"wash", StepSlotValues(RGBColor{255, 0, 0})}}), plainStep("b")};
    const auto add = [&](std::string name, std::string profile, std::optional<std::string> mode = std::nullopt) {
        return apply(A{A::AddSlot{std::move(name), std::move(profile), std::move(mode)}});
    };

    auto result = add("wash", kPar);
    EXPECT_EQ(result, (ActionResult{true, "Added slot \"wash\" → bound to \"Par 1\" (CH 1)", summary(), {}, {}, {}}));
    // Values already in a step are kept, while a step without any for the new slot gets a dimmer
    // of 200.
    EXPECT_EQ(program.steps[0].values.at("wash"), StepSlotValues(RGBColor{255, 0, 0}));
    EXPECT_EQ(program.steps[1].values.at("wash"), testing::rawValues({{"dimmer", 200}}));
    EXPECT_EQ(program.fixtures.at("wash"), SceneFixtureSlot(kPar, "7ch", 1));  // the patched mode

    EXPECT_EQ(add("PAR 2", kPar).description, "Added slot \"PAR 2\" → bound to \"Par 2\" (CH 8)");
    // Every enabled par is taken (Par 3 is disabled and never a candidate).
    result = add("extra", kPar);
    EXPECT_EQ(result, (ActionResult{true,
                                                "Added slot \"extra\"",
                                                summary(),
                                                {"All fixtures with this profile are already bound to other slots. "
                                                 "Available: \"Par 1\", \"Par 2\""},
                                                {},
                                                {}}));
    // A fixture named like the slot is taken even when bound elsewhere.
    EXPECT_EQ(add("par 1", kPar).description, "Added slot \"par 1\" → bound to \"Par 1\" (CH 1)");
    // The patched mode wins over the requested one, and the slot stores 26ch, so the program
    // matches the fixture as it is patched.
    EXPECT_EQ(add("bar", kBar, "5ch").description,
              "Added slot \"bar\" → bound to \"Bar\" (CH 22) (kept its patched mode 26ch, not 5ch — re-patch the "
              "fixture to change its DMX mode)");
    EXPECT_EQ(program.fixtures.at("bar").modeId, "26ch");
    EXPECT_EQ(add("fog", kFog).warnings,
              (std::vector<std::string>{"No patched fixtures use profile \"nebulor-fog-1500\". Call "
                                        "get_available_profiles to check."}));

    EXPECT_FALSE(published());  // saved in main-thread tasks, after the actions returned
    // "extra" and "fog" were added without a fixture and are missing here, while par-1 appears
    // under both of its slots.
    const std::map<std::string, std::vector<std::string>> bound = {
        {"PAR 2", {"par-2"}}, {"bar", {"bar-1"}}, {"par 1", {"par-1"}}, {"wash", {"par-1"}}};
    // Each save is a whole binding; the show's collection delivers the last one.
    EXPECT_TRUE(testing::waitUntil([&] {
        settle();
        return published() && published()->slotBindings == bound;
    }));
    EXPECT_FALSE(state->lastSyncError());

    result = apply(A{A::RemoveSlot{"extra"}});
    EXPECT_EQ(result, (ActionResult{true, "Removed slot \"extra\"", summary(), {}, {}, {}}));
    // Removing a slot also removes its values from the steps, or they would refer to a slot that
    // is gone.
    for (const auto& step : program.steps)
        EXPECT_FALSE(step.values.contains("extra"));
    EXPECT_EQ(apply(A{A::RemoveSlot{"extra"}}).description,
              "Fixture slot \"extra\" does not exist. Available slots: PAR 2, bar, fog, par 1, wash");
    program.fixtures.clear();
    EXPECT_EQ(apply(A{A::RemoveSlot{"x"}}).description, "Fixture slot \"x\" does not exist. Available slots: none");
    // Gives a save started by the removals the time to arrive, so that the unchanged binding below
    // means something.
    settle();
    EXPECT_EQ(published()->slotBindings, bound);  // removing a slot leaves the binding
}

TEST_F(AssistantSceneEdits, AFailedBindingSaveIsForgottenAndReported) {
    programs->stopSync();  // saves fail with "no active show"
    EXPECT_EQ(apply(A{A::AddSlot{"a", kPar, std::nullopt}}).description, "Added slot \"a\" → bound to \"Par 1\" (CH 1)");
    // The save for "a" has not run yet, but its binding already counts, so "b" gets Par 2.
    // Settling before this line would change the result.
    EXPECT_EQ(apply(A{A::AddSlot{"b", kPar, std::nullopt}}).description, "Added slot \"b\" → bound to \"Par 2\" (CH 8)");
    // Both queued saves run and fail here. The actions have already reported success, so
    // lastSyncError is where the failure shows.
    settle();
    EXPECT_EQ(state->lastSyncError(), std::optional<std::string>("Failed to save binding: no active show"));
    // Nothing was kept: the next slot may take Par 1 again.
    EXPECT_EQ(apply(A{A::AddSlot{"c", kPar, std::nullopt}}).description, "Added slot \"c\" → bound to \"Par 1\" (CH 1)");
    // Sync starts again before the queued save for "c" has run, so that save finds an active show.
    programs->startSync("show-1", "user");
    ASSERT_TRUE(testing::waitUntil([&] {  // the pending save went through
        settle();
        return published().has_value();
    }));
    // A save that succeeds clears the earlier error, and the binding holds "c" alone: the failed
    // "a" and "b" do not come back.
    EXPECT_FALSE(state->lastSyncError());
    EXPECT_EQ(published()->slotBindings, (std::map<std::string, std::vector<std::string>>{{"c", {"par-1"}}}));
}

TEST_F(AssistantSceneEdits, WithoutTheStateChecksAreSkippedAndNothingIsBound) {
    program.fixtures["wash"] = SceneFixtureSlot(kPar, std::nullopt, 1);
    program.steps = {plainStep("a")};
    // From here on there is no library, no patch and no binding to consult; actions that only need
    // the program must still work.
    state.reset();
    EXPECT_EQ(apply(A{A::AddSlot{"spot", kSpot, std::nullopt}}),
              (ActionResult{true, "Added slot \"spot\"", "2 fixture slots, 1 step", {}, {}, {}}));
    // "nonsense" would be refused with a profile at hand. Without one it is stored and counted
    // like any channel.
    EXPECT_EQ(apply(A{A::SetStepValues{0, "wash", {{"nonsense", 4}}, std::nullopt, std::nullopt}}).description,
              "wash in step 1 — 1 ch");
    ProgramSceneInput input;
    ProgramSceneStep step;
    // The step sets wash only. The spot slot added above gets nothing, which causes the second
    // warning; the first comes from wash having no profile to look up.
    step.values["wash"].color = ColorInput::named("red");
    input.steps = {step};
    const auto result = apply(A{A::ProgramScene{input}});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{"Step 1, wash: Profile not found for slot \"wash\"",
                                        "Step 1: missing values for spot — these fixtures will inherit previous "
                                        "state, not blackout. Use intensity:0 for blackout"}));
    // Without any slot the same input fails outright, and the text must tell the model that the
    // show has no fixtures.
    program.fixtures.clear();
    const auto error = apply(A{A::ProgramScene{input}});
    EXPECT_FALSE(error.success);
    EXPECT_NE(error.description.find("FIXTURES IN THE SHOW: [none]."), std::string::npos);
}

}  // namespace assistant_scene_edits_test
}  // namespace velumbra
