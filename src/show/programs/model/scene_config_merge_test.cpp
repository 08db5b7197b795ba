// Two edits of one program from the same start laid together: the side that changed a part
// gives it; both changing one part keeps ours and names it.

#include "show/programs/model/scene_config_merge.h"

#include <gtest/gtest.h>

#include <functional>

namespace velumbra {
namespace {

// Two steps with one slot each: s1 is named and lights wash blue, s2 has no name and sets spot to
// half. The edits below reach steps by position, so they depend on this order.
SceneConfig baseProgram() {
    SceneConfig config;
    config.id = "P";
    config.name = "Blue Chase";
    config.fixtures["wash"] = SceneFixtureSlot("wash-profile", std::nullopt, 1);
    config.fixtures["spot"] = SceneFixtureSlot("spot-profile", std::nullopt, 1);
    config.steps = {SceneStep("s1", std::string("One"), 0, 1000, {{"wash", StepSlotValues(RGBColor{0, 0, 255})}}),
                    SceneStep("s2", std::nullopt, 0, 1000, {{"spot", StepSlotValues(std::nullopt, 0.5f)}})};
    return config;
}

using Edit = std::function<void(SceneConfig&)>;

// Each row edits two copies of the same start and gives the wanted result as an edit too, so a row
// shows only what differs from the start.
TEST(SceneConfigMerge, EachSideKeepsWhatOnlyItChangedAndOursWinsWhereBothDid) {
    const Edit none = [](SceneConfig&) {};
    const Edit hold = [](SceneConfig& c) { c.holdLastStep = true; };
    const Edit loop = [](SceneConfig& c) { c.loop = true; };
    const Edit rename = [](SceneConfig& c) { c.name = "Night Chase"; };
    const Edit renameOther = [](SceneConfig& c) { c.name = "Dawn"; };
    const Edit green = [](SceneConfig& c) { c.steps[0].values["wash"].color = RGBColor{0, 255, 0}; };
    const Edit red = [](SceneConfig& c) { c.steps[0].values["wash"].color = RGBColor{255, 0, 0}; };
    const Edit slowSecond = [](SceneConfig& c) { c.steps[1].fadeMs = 700; };
    const Edit spotInFirst = [](SceneConfig& c) { c.steps[0].values["spot"] = StepSlotValues(std::nullopt, 1.0f); };
    const Edit addStep = [](SceneConfig& c) { c.steps.push_back(SceneStep("s3", std::nullopt, 0, 500)); };
    // Takes the last step, which is s2 as long as no step was added before.
    const Edit dropSecond = [](SceneConfig& c) { c.steps.pop_back(); };
    const Edit swap = [](SceneConfig& c) { std::swap(c.steps[0], c.steps[1]); };
    const Edit addSlot = [](SceneConfig& c) { c.fixtures["bar"] = SceneFixtureSlot("bar-profile", std::nullopt, 1); };
    const Edit washCount = [](SceneConfig& c) { c.fixtures["wash"].count = 4; };
    const Edit washMode = [](SceneConfig& c) { c.fixtures["wash"].modeId = "8ch"; };
    // Runs a and then b on one program. Both are captured by value, so the combined edit doesn't
    // depend on the arguments staying alive.
    const auto both = [](Edit a, Edit b) -> Edit { return [a, b](SceneConfig& c) { a(c); b(c); }; };

    struct Case {
        const char* name;
        Edit ours;
        Edit theirs;
        Edit expected;  // applied to the start
        std::vector<std::string> kept;
    };
    // Slots and fields of a step merge separately, but a fixture slot is one value, so count
    // against mode is a conflict. In the last row just one side swaps and the other adds a step,
    // yet both change the id list: our steps stay, and the added step and the green are dropped
    // together.
    const Case cases[] = {
        {"only theirs", none, green, green, {}},
        {"only ours", hold, none, hold, {}},
        {"hold saved in the editor, the turn's colour", hold, green, both(hold, green), {}},
        {"the same change on both sides", green, green, green, {}},
        {"both set the colour of one slot", red, green, red, {"step “One”"}},
        {"different slots of one step", spotInFirst, green, both(spotInFirst, green), {}},
        {"different fields of two steps", slowSecond, green, both(slowSecond, green), {}},
        {"both renamed", rename, renameOther, rename, {"the name"}},
        {"loop here, a new slot there", loop, addSlot, both(loop, addSlot), {}},
        {"a slot's count and mode", washCount, washMode, washCount, {"slot “wash”"}},
        {"the turn adds a step, ours changes one", slowSecond, addStep, both(slowSecond, addStep), {}},
        {"ours adds a step, the turn colours one", addStep, green, both(addStep, green), {}},
        {"the turn removes the step ours changed", slowSecond, dropSecond, slowSecond, {"the steps"}},
        {"the turn removes a step ours left alone", green, dropSecond, both(green, dropSecond), {}},
        {"both reorder", swap, both(addStep, green), swap, {"the steps"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneConfig base = baseProgram();
        SceneConfig ours = base, theirs = base, expected = base;
        // Set on our side and on the expected program but not on theirs, 42 shows that the merged
        // time stamp comes from ours.
        ours.updatedAt = 42;
        c.ours(ours);
        c.theirs(theirs);
        c.expected(expected);
        expected.updatedAt = 42;
        const auto merge = mergeSceneConfigEdits(base, ours, theirs);
        EXPECT_EQ(merge.merged, expected);
        // Compared as a list, so the order of the labels counts as well as their text.
        EXPECT_EQ(merge.keptOurs, c.kept);
    }
}

}  // namespace
}  // namespace velumbra
