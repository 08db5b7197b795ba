#include "assistant/actions/action_result.h"
#include "assistant/actions/scene_chat_action_applier.h"

#include <gtest/gtest.h>

using namespace velumbra;

namespace {

ActionResult resultOf(bool success, std::string description, std::optional<std::string> snapshot = std::nullopt,
                      std::vector<std::string> warnings = {},
                      std::map<std::string, std::vector<std::string>> unresolved = {},
                      std::vector<std::string> notes = {}) {
    return ActionResult{success, std::move(description), std::move(snapshot), std::move(warnings),
                        std::move(unresolved), std::move(notes)};
}

}  // namespace

TEST(ActionResult, ToolResultJsonTable) {
    struct Case {
        ActionResult result;
        std::string json;
    };
    const Case cases[] = {
        {resultOf(false, "Cannot remove the only step"), R"({"error":"Cannot remove the only step","success":false})"},
        // A snapshot on a failure is not written; a success without one writes none either.
        {resultOf(false, "no", "1 fixture slot, 1 step"), R"({"error":"no","success":false})"},
        {resultOf(true, ""), R"({"result":"","success":true})"},
        {resultOf(true, "Added", "0 fixture slots, 1 step", {"w1", "w2"}),
         R"({"result":"Added","scene_state":"0 fixture slots, 1 step","success":true,"warnings":["w1","w2"]})"},
        // Solidus, quotation mark, reverse solidus and line feed escaped; the em dash raw.
        {resultOf(true, "a/b \"q\" \\ \n — end"), "{\"result\":\"a\\/b \\\"q\\\" \\\\ \\n — end\",\"success\":true}"},
        // A map entry with an empty list still renders; notes go under "info".
        {resultOf(true, "x", std::nullopt, {}, {{"wash", {}}, {"bar", {"zap", "foo"}}}, {"n"}),
         R"({"info":["n"],"result":"x","success":true,"unresolved_channels":{"bar":["zap","foo"],"wash":[]}})"},
        // Text that is not UTF-8 cannot be written: the fallbacks, with their space.
        {resultOf(true, "bad \xff byte"), R"({"success": true})"},
        {resultOf(false, "ok", std::nullopt, {"bad \xc3"}), R"({"success": false})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result.toolResultJSON(), c.json) << c.result.description;
}

TEST(ActionResult, SceneSummaryCountsAndTheEmptySentence) {
    SceneConfig config;
    config.steps.resize(2);
    EXPECT_EQ(SceneChatActionApplier::sceneSummary(config),
              "0 fixture slots, 2 steps — scene is EMPTY and produces NO light. Call program_scene with a 'fixtures' "
              "field + step values to add fixtures and colors; re-setting metadata or listing profiles will NOT add "
              "output.");
    config.steps.resize(1);
    config.fixtures["wash"] = SceneFixtureSlot("par", std::nullopt, 1);
    EXPECT_EQ(SceneChatActionApplier::sceneSummary(config), "1 fixture slot, 1 step");
}

TEST(ActionResult, ApplierWithoutStateAnswersTheCasesItCarriesOutItself) {
    const SceneChatActionApplier applier;  // no application state
    SceneConfig config;
    config.name = "Old";
    using A = SceneEditAction;

    auto result = applier.apply(A{A::SetMetadata{}}, config);
    EXPECT_EQ(result, (ActionResult{true, "Updated ", SceneChatActionApplier::sceneSummary(config), {}, {}, {}}));
    // Only another scene declared: nothing of this one changes.
    result = applier.apply(A{A::SetMetadata{std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}}, config);
    EXPECT_EQ(result.description, "Kept the scene; the next edits make another");
    EXPECT_EQ(config.name, "Old");
    result = applier.apply(A{A::SetMetadata{std::nullopt, std::nullopt, false, true}}, config);
    EXPECT_EQ(result.description, "Updated loop, holdLastStep");
    result = applier.apply(A{A::SetMetadata{"", "d", std::nullopt, std::nullopt}}, config);
    EXPECT_EQ(result.description, "Updated name, description");
    EXPECT_EQ(config.name, "");  // stored as sent
    EXPECT_TRUE(config.holdLastStep);

    EXPECT_EQ(applier.apply(A{A::SuggestFixtureOptions{"Which?", {}}}, config),
              (ActionResult{true, "", std::nullopt, {}, {}, {}}));
    EXPECT_EQ(applier.apply(A{A::CompleteOnboarding{"club"}}, config),
              (ActionResult{true, "Onboarding completed.", std::nullopt, {}, {}, {}}));
    // Aiming reads the rig: past the program's own checks it needs the state.
    config.steps.push_back(SceneStep("S", std::nullopt, 0, 1000));
    config.fixtures["Spot"] = SceneFixtureSlot("vireo-spot-230", std::nullopt, 1);
    A::AimFixture aim;
    aim.slotName = "Spot";
    aim.target = "up";
    EXPECT_EQ(applier.apply(A{aim}, config), (ActionResult{false, "App state unavailable", std::nullopt, {}, {}, {}}));
    // Edits of the show need the state.
    EXPECT_EQ(applier.apply(A{A::RenameShow{"New"}}, config), (ActionResult{false, "App state unavailable", std::nullopt, {}, {}, {}}));
}
