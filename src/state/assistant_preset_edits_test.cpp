// The assistant's preset chases on a real application state: one slot through a preset, and
// several bars played as one strip of heads, with the whole texts the model reads.

#include "lasers/movement/preset_sequence_library.h"
#include "state/testing/assistant_show_fixture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace velumbra {
namespace assistant_preset_edits_test {

using A = SceneEditAction;
using testing::kBar;
using testing::kLaser;
using testing::kPar;

class AssistantPresetEdits : public testing::AssistantShowFixture {
protected:
    ActionResult preset(std::string slot, std::string name, std::int64_t start = 0, std::vector<std::string> names = {}) {
        PresetSequenceInput input;
        // Must run before the names are moved into the input on the next line, because it may read
        // the first of them. With an empty slot and some names, the first name also serves as the
        // slot.
        input.slot = slot.empty() && !names.empty() ? names.front() : std::move(slot);
        input.slotNames = std::move(names);
        input.preset = std::move(name);
        input.startStep = start;
        return apply(A{A::ApplyPreset{input}});
    }
    std::vector<StepTrackingMode> modes() const {
        std::vector<StepTrackingMode> out;
        for (const auto& step : program.steps)
            out.push_back(step.trackingMode);
        return out;
    }
    // Reads the program as it is at the time of the call. Expected results built after an edit
    // therefore hold the summary of the edited program.
    std::string summary() const { return SceneChatActionApplier::sceneSummary(program); }
};

TEST_F(AssistantPresetEdits, OneSlotThroughAPreset) {
    // Placeholders stay while a preset is refused; a show fixture's name becomes a bound slot.
    program.steps = {plainStep("p1"), plainStep("p2")};
    // Taken as JSON before the refused call, so the whole program can be compared afterwards and
    // not just its steps.
    const auto placeholders = programJson(program);
    // Preset names are matched with their case, so "Color_Chase" is refused and the five known
    // names are listed.
    EXPECT_EQ(preset("Bar", "Color_Chase"),
              (ActionResult{false,
                            "Unknown preset \"Color_Chase\". Available: head_chase, color_chase, build_up, pattern_sequence, "
                            "strobe_chase",
                            std::nullopt, {}, {}, {}}));
    // The refused call has still bound the show fixture Bar as a slot. Taking that slot out by
    // hand shows that it was the only change and that the placeholder steps are untouched.
    ASSERT_TRUE(program.fixtures.count("Bar"));
    program.fixtures.erase("Bar");
    EXPECT_EQ(programJson(program), placeholders);

    const auto chase = preset("bar", "color_chase");
    EXPECT_EQ(chase, (ActionResult{true,
                                   "Applied color_chase preset: 16 steps for \"bar\" (inserted at step 0). Auto-set "
                                   "loop=true and trackingMode=block on preset steps for chase playback",
                                   summary(), {}, {}, {}}));
    // The slot keeps the spelling used in the call, "bar", while its profile and mode come from
    // the show's fixture Bar.
    EXPECT_EQ(program.fixtures.at("bar"), SceneFixtureSlot(kBar, "26ch", 1));
    // Sixteen steps in all means the two placeholders were replaced; had they been kept there
    // would be 18.
    EXPECT_EQ(program.steps.size(), 16u);
    EXPECT_TRUE(program.loop);
    EXPECT_EQ(modes(), std::vector<StepTrackingMode>(16, StepTrackingMode::block));

    // Into a program with a real step: before it at 0, after it past the end; loop kept.
    program.steps = {SceneStep("real", "Real", 0, 1000, {{"bar", testing::rawValues({{"dimmer", 255}})}})};
    // The first chase switched loop on, so it is cleared here. It can then show that a preset put
    // beside a real step doesn't switch it on again.
    program.loop = false;
    EXPECT_NE(preset("bar", "build_up").description.find(" (inserted at step 0)"), std::string::npos);
    // Inserting at step 0 pushes the real step behind all the new ones, and its id shows that it
    // was kept.
    EXPECT_EQ(program.steps.back().id, "real");
    // Taken before the next preset, as it serves twice: as the index where appended steps must
    // start and as the base for counting how many were added.
    const auto count = program.steps.size();
    // Start step 99 is past the end and is brought back to the number of steps, so the chase is
    // appended and the text reports that index.
    const auto appended = preset("bar", "head_chase", 99);
    EXPECT_EQ(appended.description,
              fmt::format("Applied head_chase preset: {} steps for \"bar\" (inserted at step {})",
                          program.steps.size() - count, count));
    EXPECT_FALSE(program.loop);

    // Refusals in the order of the checks.
    const std::string available = "Available: bar";
    // Both the slot and the preset are unknown here, and the answer names the slot, so the slot is
    // checked first.
    EXPECT_EQ(preset("Ghost", "nope").description, "Fixture slot \"Ghost\" does not exist. " + available);
    EXPECT_EQ(preset("Par 3", "color_chase").description, "Fixture slot \"Par 3\" does not exist. " + available);  // disabled
    // Here the slot can be bound, and the refusal comes from the head count: the par has one head
    // and the chase needs two. This call comes after the two above because it adds a slot, which
    // would no longer match their list of available slots.
    EXPECT_EQ(preset("Par 1", "color_chase").description,
              "Preset \"color_chase\" requires 2+ heads but fixture has 1. Available for this fixture: none");
    // The slot bound from the show's fixture stays in the program although the preset was refused.
    EXPECT_EQ(program.fixtures.at("Par 1"), SceneFixtureSlot(kPar, "7ch", 1));
}

TEST_F(AssistantPresetEdits, BarsPlayedAsOneStrip) {
    program.fixtures["left"] = SceneFixtureSlot(kBar, std::nullopt, 1);
    program.fixtures["right"] = SceneFixtureSlot(kBar, std::nullopt, 1);
    PresetSequenceInput input;
    input.slot = "left";
    input.slotNames = {"left", "right"};
    input.preset = "color_chase";
    // A colour chase can't run back and forth without a visible seam, so the request is played
    // forward and the result carries a warning instead of failing.
    input.direction = PresetSequenceLibrary::Direction::pingPong;
    const auto strip = apply(A{A::ApplyPreset{input}});
    EXPECT_EQ(strip, (ActionResult{true,
                                   "Applied color_chase across 2 bars (16 heads): 16 steps (inserted at step 0). Auto-set "
                                   "loop=true and trackingMode=block for a seamless full-strip chase",
                                   summary(), {"ping_pong isn't seamless for a gradient chase; using forward"}, {}, {}}));
    ASSERT_EQ(program.steps.size(), 16u);
    // The reference is one grid of 16 heads running forward, taken straight from the library.
    // Comparing with it shows that the two bars are treated as one strip and don't each get their
    // own 8-head chase.
    const auto frames = PresetSequenceLibrary::colorChaseGrid(16, {}, PresetSequenceLibrary::Direction::forward, std::nullopt);
    for (std::size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const auto& step = program.steps[i];
        EXPECT_EQ(step.name, fmt::format("Color {}", i + 1));
        EXPECT_EQ(step.trackingMode, StepTrackingMode::block);
        // Grid columns 0 to 7 are heads 1 to 8 of the left bar and columns 8 to 15 those of the
        // right one. Head 1 of the right bar must therefore match column 8. Checking the first and
        // last head of each bar catches a shift or a swapped order.
        EXPECT_EQ(step.values.at("left").channels.at("head1Red"), frames[i][0].r);
        EXPECT_EQ(step.values.at("left").channels.at("head8Green"), frames[i][7].g);
        EXPECT_EQ(step.values.at("right").channels.at("head1Blue"), frames[i][8].b);
        EXPECT_EQ(step.values.at("right").channels.at("head8Red"), frames[i][15].r);
    }

    // Into a program keeping other steps and another slot: both warnings; loop left as it was.
    program.fixtures["wash"] = SceneFixtureSlot(kPar, std::nullopt, 1);
    // The strip chase above has switched loop on, so it is cleared to show that the next insert
    // leaves it alone.
    program.loop = false;
    input.direction = PresetSequenceLibrary::Direction::forward;
    input.preset = "head_chase";
    // Step 3 lies among the 16 steps of the colour chase, which now count as existing content.
    // That is why loop isn't switched on and the first warning appears.
    input.startStep = 3;
    const auto inserted = apply(A{A::ApplyPreset{input}});
    EXPECT_TRUE(inserted.success) << inserted.description;
    // The wash isn't among the slot names of the chase, so the new block-mode steps give it no
    // values; the second warning names it.
    EXPECT_EQ(inserted.warnings,
              (std::vector<std::string>{"Chase inserted into an existing scene — loop not auto-enabled; ask to enable "
                                        "looping for a continuous chase.",
                                        "Strip-chase steps are block-mode; these fixtures stay dark during the chase: wash"}));
    EXPECT_FALSE(program.loop);

    // Pattern steps go to every laser alike.
    SceneConfig lasers;
    // A separate program keeps the bars and the wash out of this check. It is handed to the
    // applier directly, since the helper used elsewhere edits the fixture's own program.
    lasers.id = "LASERS";
    for (const char* slot : {"l1", "l2", "l3"})
        lasers.fixtures[slot] = SceneFixtureSlot(kLaser, std::nullopt, 1);
    input.slotNames = {"l1", "l2", "l3"};
    input.slot = "l1";
    input.preset = "pattern_sequence";
    input.startStep = 0;
    const auto patterns = applier.apply(A{A::ApplyPreset{input}}, lasers);
    const auto expected = PresetSequenceLibrary::patternSequence(PresetSequenceLibrary::Parameters{}).size();
    // The text says bars for any kind of slot, so three lasers of one head each read as 3 bars and
    // 3 heads.
    EXPECT_EQ(patterns.description,
              fmt::format("Applied pattern_sequence across 3 bars (3 heads): {} steps (inserted at step 0). Auto-set "
                          "loop=true and trackingMode=block for a seamless full-strip chase",
                          expected));
    ASSERT_EQ(lasers.steps.size(), expected);
    // Unlike the colour chase, the pattern isn't spread along the strip: the first and the last
    // laser hold equal values in the same step.
    EXPECT_EQ(lasers.steps[0].values.at("l1"), lasers.steps[0].values.at("l3"));

    // A slot without per-head colour is refused before anything is written.
    input.slotNames = {"left", "wash"};
    input.slot = "left";
    input.preset = "color_chase";
    // The left bar alone would be accepted. The unchanged JSON shows that the whole list of slots
    // is checked before any step is written for the first one.
    const auto before = programJson(program);
    EXPECT_EQ(apply(A{A::ApplyPreset{input}}).description,
              "Preset \"color_chase\" is not compatible with slot \"wash\" (profile lumora-par-7x10-rgb).");
    EXPECT_EQ(programJson(program), before);
}

}  // namespace assistant_preset_edits_test
}  // namespace velumbra
