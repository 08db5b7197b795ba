// A whole assistant turn on the real application state: the state's chat client talks to the
// loopback fake endpoint, the applier carries out the model's program_scene on the show, and the
// saved, activated program reaches an sACN receiver step by step on the manual clock.

#include "assistant/actions/scene_chat_action_applier.h"
#include "assistant/chat/scene_chat_client.h"
#include "fake_chat_endpoint.h"
#include "model/named_colors.h"
#include "state/testing/rig_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Runs assistant turns through the state's own chat client against a local endpoint that answers
// from reply files. The endpoint's address goes into the settings before the state is made, and
// the client comes from that state. One test follows a turn from the message through the tool
// calls and the saved program to the channel values received over sACN; the other compares the
// tools offered in two requests. Answers arrive through callbacks, so both tests poll with
// settle() until the outcome is filled.
class AssistantChatConversation : public testing::RigFixture {};

TEST_F(AssistantChatConversation, ScriptedTurnProgramsASceneThatPlaysOnTheWire) {
    testing::FakeChatEndpoint endpoint;
    // Replies are served in the order queued: a profile lookup, the program edit, then closing
    // text without a tool call, which ends the turn.
    endpoint.replyFile(QStringLiteral("conversation_profiles.json"));
    endpoint.replyFile(QStringLiteral("conversation_program.json"));
    endpoint.replyFile(QStringLiteral("conversation_done.json"));
    // Seven channels apart, the four pars start at 1, 8, 15 and 22.
    for (int k = 0; k < 4; ++k)
        patch("par-" + std::to_string(k + 1), 1 + 7 * k);
    defaults->setValue(QString::fromLatin1(SceneChatClient::kBaseURLSettingKey), endpoint.baseURL());
    makeState();
    programs->startSync("show-1", "user");
    addSacnReceiver();
    // The same key must turn up in the authorization header checked further down.
    state->setSceneChatKeyProvider([] { return std::optional<std::string>("sk-conversation-key"); });

    auto client = state->makeSceneChatClient();
    SceneChatActionApplier applier(state->assistantContext());
    SceneConfig program;
    // The id is set by hand because the sync manager and the activation look the program up by it
    // later.
    program.id = "CHAT-PROGRAM";
    program.name = "New Scene";
    SceneChatClient::PromptInputs inputs;
    // A copy of the still empty program. The edit changes program alone, so the prompt rebuilt
    // from inputs below can match the first request.
    inputs.scene = program;
    inputs.fixtures = state->fixtures();
    inputs.showName = "Rig";

    std::optional<SceneChatOutcome> outcome;
    // The client hands each edit to the first callback, which changes the local program; the
    // second receives the final outcome. Both capture locals by reference.
    client->sendMessage("A four-colour chase on two pars", inputs,
                        [&](const SceneEditAction& action) { return applier.apply(action, program); },
                        [&](SceneChatOutcome result) { outcome = std::move(result); });
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return outcome.has_value();
    }, std::chrono::seconds(10)));
    // Checked before std::get, which would throw if the turn had ended in the other kind of
    // outcome.
    ASSERT_TRUE(std::holds_alternative<SceneChatResponse>(*outcome));
    const auto& response = std::get<SceneChatResponse>(*outcome);
    EXPECT_EQ(response.exitReason, "text");
    // One iteration per reply. The text joins what the model said along the way with its closing
    // words, separated by a newline.
    EXPECT_EQ(response.iterationCount, 3);
    EXPECT_EQ(response.text, "Programming a four-colour chase on both pairs.\nDone: a red, green, blue and white chase.");
    ASSERT_EQ(response.toolCallRecords.size(), 2u);
    // The lookup is recorded as a tool call but changes nothing, so two records yield a single
    // action description.
    EXPECT_TRUE(response.toolCallRecords[0].isContextLookup);
    EXPECT_TRUE(response.toolCallRecords[1].success) << response.toolCallRecords[1].toolResultJSON;
    EXPECT_EQ(response.actionDescriptions.size(), 1u);
    // Tokens are summed over the three replies: 17935 in total.
    EXPECT_EQ(response.totalTokens, 5020 + 6400 + 6515);

    ASSERT_EQ(endpoint.requests().size(), 3u);
    const Json first = endpoint.requests()[0].json();
    const auto prompt = SceneChatPrompt::buildSplitPrompt(inputs.scene, {}, inputs.fixtures, {}, {}, {}, {}, {},
                                                          inputs.showName, false, {}, {});
    EXPECT_EQ(first["messages"][0]["content"], prompt.staticInstructions);
    EXPECT_EQ(first["messages"][1]["content"], prompt.dynamicState);
    EXPECT_EQ(endpoint.requests()[0].header("authorization"), "Bearer sk-conversation-key");
    // The third request carries both answers, the program's summary among them.
    const Json third = endpoint.requests()[2].json();
    // Two prompt messages, the user's message, then a call and its answer for both tools: 2 + 1 +
    // 2 + 2 = 7. Index 6 is therefore the answer to the program edit.
    ASSERT_EQ(third["messages"].size(), 7u);
    EXPECT_EQ(third["messages"][6]["tool_call_id"], "call_program");

    ASSERT_EQ(program.steps.size(), 4u);
    ASSERT_EQ(program.fixtures.size(), 2u);
    state->saveSceneConfig(program);
    // Saving does not make the program playable at once. Activation waits until the sync manager
    // knows both the config and a binding with its two slots.
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        const auto* binding = state->sceneConfigSyncManager().binding(program.id);
        return state->sceneConfigSyncManager().config(program.id) != nullptr && binding
               && binding->slotBindings.size() == 2;
    }));
    ASSERT_TRUE(state->activateSceneConfig(program.id));

    // left → Par 1 (channels 1-4), right → Par 2 (8-11): dimmer, red, green, blue.
    const auto& colors = CommonColors::colors();
    // Half a second in, then one second per pass, puts the samples at 0.5, 1.5, 2.5 and 3.5 s,
    // away from whole-second step changes.
    run(0.5);
    for (const char* name : {"red", "green", "blue", "white"}) {
        SCOPED_TRACE(name);
        const RGBColor rgb = colors.at(name);
        const std::vector<int> lit{255, rgb.r, rgb.g, rgb.b};
        // Eleven channels reach just to the end of Par 2's colours. The vector counts from 0, so
        // channel 8 is at offset 7.
        const auto wire = onWire(11);
        ASSERT_EQ(wire.size(), 11u);
        EXPECT_EQ(std::vector<int>(wire.begin(), wire.begin() + 4), lit);
        EXPECT_EQ(std::vector<int>(wire.begin() + 7, wire.begin() + 11), lit);
        run(1.0);
    }
}

// The onboarding tool is offered while the state's guided set-up runs, and not after it.
TEST_F(AssistantChatConversation, CompleteOnboardingIsOfferedOnlyWhileOnboarding) {
    testing::FakeChatEndpoint endpoint;
    // One text reply for each of the two turns; neither calls a tool.
    endpoint.replyFile(QStringLiteral("conversation_done.json"));
    endpoint.replyFile(QStringLiteral("conversation_done.json"));
    defaults->setValue(QString::fromLatin1(SceneChatClient::kBaseURLSettingKey), endpoint.baseURL());
    makeState();
    state->setSceneChatKeyProvider([] { return std::optional<std::string>("sk-onboarding-key"); });
    auto client = state->makeSceneChatClient();
    // Reads the names from the request body the endpoint received, so the check covers what was
    // really sent.
    auto toolNames = [&](std::size_t request) {
        std::vector<std::string> names;
        const Json body = endpoint.requests()[request].json();
        for (const Json& tool : body["tools"])
            names.push_back(tool["function"]["name"]);
        return names;
    };
    // Sends one message and returns whether an outcome came within ten seconds. The edit callback
    // returns an empty result because the scripted reply asks for no edit.
    auto turn = [&](const std::string& message) {
        std::optional<SceneChatOutcome> outcome;
        client->sendMessage(message, {}, [](const SceneEditAction&) { return ActionResult{}; },
                            [&](SceneChatOutcome result) { outcome = std::move(result); });
        return testing::waitUntil([&] {
            settle();
            return outcome.has_value();
        }, std::chrono::seconds(10));
    };

    state->setFlag(AppState::Flag::showOnboarding, true);
    ASSERT_TRUE(turn("Set up my show"));
    // The flag changes while the same client stays in use, so the tool list has to be decided per
    // message and not when the client is made.
    state->setFlag(AppState::Flag::showOnboarding, false);
    ASSERT_TRUE(turn("Thanks"));
    ASSERT_EQ(endpoint.requests().size(), 2u);
    const auto first = toolNames(0), second = toolNames(1);
    auto offers = [](const std::vector<std::string>& names, const char* name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    EXPECT_TRUE(offers(first, "complete_onboarding"));
    EXPECT_FALSE(offers(second, "complete_onboarding"));
    EXPECT_TRUE(offers(first, "get_available_profiles"));
    EXPECT_TRUE(offers(second, "get_available_profiles"));
    // Together with the checks above, the difference of one shows that the onboarding tool is
    // added without displacing another.
    EXPECT_EQ(first.size(), second.size() + 1);
}

}  // namespace
}  // namespace velumbra
