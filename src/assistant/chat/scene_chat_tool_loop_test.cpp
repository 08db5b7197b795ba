// The tool loop: answers to tool calls, the stop rules and their texts, the loop guard, the
// time budget on the manual clock, hostile replies, and the history's upkeep.

#include "assistant/chat/testing/scene_chat_test_kit.h"

namespace velumbra {
namespace {

using testing::ScriptedCall;
using testing::textReply;
using testing::toolCallReply;

// These calls stand for the two kinds the loop tells apart: a lookup changes nothing and counts
// toward the loop guard, while the other two edit the scene and count as progress.
const ScriptedCall kLookup{"get_available_profiles", R"({"query":"par"})"};
const ScriptedCall kMetadata{"set_scene_metadata", R"({"name":"Warm"})"};
const ScriptedCall kProgram{"program_scene", R"({"steps":[{"values":{}}]})"};

class SceneChatToolLoopTest : public testing::SceneChatClientFixture {
protected:
    // The contents of the tool messages of the latest send, in order.
    std::vector<Json> toolAnswers() const {
        // This walks the client's whole history, so it matches one send only in a test that makes
        // a single one, as both callers do.
        std::vector<Json> out;
        for (const Json& message : client->messages())
            if (message["role"] == "tool")
                out.push_back(parseJson(message["content"].get<std::string>()));
        return out;
    }
};

// The three calls get three treatments within one reply: the edit before the choice is applied,
// the choice ends the send with its question as the text, and the edit after it is answered but
// not run. So one action is applied, and two of the three calls leave a record.
TEST_F(SceneChatToolLoopTest, FixtureChoiceMidReplyStopsAndSkipsTheRest) {
    const std::string options =
        R"({"question":"Which wash?","options":[{"label":"A","profile_id":"p-a"},{"label":"B","profile_id":"p-b"},)"
        R"({"label":"C","profile_id":"p-c","mode_id":"m"}]})";
    endpoint.reply(200, toolCallReply({kMetadata, {"suggest_fixture_options", options}, kMetadata}));
    const auto response = respond("add a wash");

    EXPECT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(response.exitReason, "disambiguation");
    EXPECT_EQ(response.iterationCount, 1);
    EXPECT_EQ(response.text, "Which wash?");
    ASSERT_TRUE(response.fixtureOptions);
    EXPECT_EQ(response.fixtureOptions->question, "Which wash?");
    ASSERT_EQ(response.fixtureOptions->options.size(), 3u);
    EXPECT_EQ(response.fixtureOptions->options[2].modeId, "m");
    EXPECT_EQ(response.actionDescriptions, (std::vector<std::string>{"Applied setMetadata"}));
    EXPECT_EQ(applied.size(), 1u);

    ASSERT_EQ(response.toolCallRecords.size(), 2u);
    const auto& presented = response.toolCallRecords[1];
    EXPECT_TRUE(presented.parseSucceeded);
    EXPECT_TRUE(presented.success);
    EXPECT_EQ(presented.actionDescription, "Presented 3 fixture options");
    EXPECT_FALSE(presented.isSceneMutation);
    EXPECT_TRUE(response.toolCallRecords[0].isSceneMutation);

    // Even the skipped call gets an answer: the chat API rejects a history in which a tool call
    // has none, and the next send would carry this one.
    const auto& messages = client->messages();
    ASSERT_EQ(messages.size(), 7u);  // two system, user, assistant, three answers
    EXPECT_EQ(messages[5]["content"],
              R"({"status": "waiting_for_user_selection", "message": "Options displayed to user. Awaiting their choice."})");
    EXPECT_EQ(messages[6]["content"], R"({"status": "skipped", "reason": "disambiguation_in_progress"})");
    EXPECT_EQ(messages[6]["tool_call_id"], "call_x_2");
}

// A choice needs two or more options. With one, the loop answers the model with an instruction to
// go ahead, so a second reply is needed and the send ends as plain text; the record counts as
// unsuccessful.
TEST_F(SceneChatToolLoopTest, SuggestionsWithoutAChoiceSteerTheModelOn) {
    struct Case {
        const char* arguments;
        std::string answer;
    };
    // Head and tail are JSON source text, and the head ends inside a string value, after an
    // escaped quote. An id placed between them must be in escaped form: p"a becomes p\"a, and m\x
    // becomes m\\x. The mode_id part appears only when the option names one.
    const std::string head =
        R"({"status": "single_candidate", "message": "Only one option was provided, so there is nothing for the user to choose. Do NOT ask. Proceed NOW using profile_id \")";
    const std::string tail =
        R"(: add the fixture(s) the user asked for (honor the requested quantity and positions), then tell the user what you picked and note any type substitution (e.g. a PAR used as a wash)."})";
    const Case cases[] = {
        {R"({"question":"q","options":[{"label":"A","profile_id":"p-a"}]})", head + "p-a\\\"" + tail},
        {R"({"question":"q","options":[{"label":"A","profile_id":"p-a","mode_id":"8ch"}]})",
         head + "p-a\\\" (mode_id \\\"8ch\\\")" + tail},
        // A quote in an id is escaped, so the answer stays one JSON object.
        {R"({"question":"q","options":[{"label":"A","profile_id":"p\"a","mode_id":"m\\x"}]})",
         head + "p\\\"a\\\" (mode_id \\\"m\\\\x\\\")" + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        endpoint.reply(200, toolCallReply({{"suggest_fixture_options", c.arguments}}));
        endpoint.reply(200, textReply("ok"));
        const auto response = respond("add one");
        ASSERT_EQ(response.toolCallRecords.size(), 1u);
        const auto& record = response.toolCallRecords[0];
        EXPECT_EQ(record.toolResultJSON, c.answer);
        EXPECT_TRUE(parseJson(record.toolResultJSON).is_object());
        EXPECT_FALSE(record.success);
        EXPECT_EQ(record.actionDescription, "suggest_fixture_options ignored (<2 options) — steered to proceed");
        EXPECT_EQ(response.exitReason, "text");
    }
}

// The guard warns first and stops later: answers 1 to 4 are plain, 5 to 8 carry the warning, and
// after the eighth lookup in a row no further request is made. Each reply gets its own tag so that
// the call ids differ.
TEST_F(SceneChatToolLoopTest, EightLookupRepliesCarryLoopGuardsFromTheFifthAndStop) {
    for (int k = 0; k < 8; ++k)
        endpoint.reply(200, toolCallReply({kLookup}, std::nullopt, "tool_calls", std::to_string(k)));
    const auto response = respond("make it pretty");
    EXPECT_EQ(endpoint.requests().size(), 8u);
    EXPECT_EQ(response.exitReason, "noProgressLoopBreak");
    EXPECT_EQ(response.iterationCount, 8);
    EXPECT_EQ(response.text,
              "I couldn't make progress on that — I may be missing the right fixtures or details. Could you rephrase, "
              "or tell me exactly which fixtures and colors to use?");
    const auto answers = toolAnswers();
    ASSERT_EQ(answers.size(), 8u);
    // k counts from 0, so the fifth answer has k = 4 and names the 4 fruitless calls before it,
    // not itself.
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(answers[k].contains("loop_guard"), k >= 4);
        if (k >= 4) {
            EXPECT_TRUE(answers[k]["loop_guard"].get<std::string>().starts_with(
                "No scene content has been created in " + std::to_string(k) + " consecutive tool calls."));
        }
        EXPECT_TRUE(response.toolCallRecords[k].isContextLookup);
        // Message 3 is the first assistant message and 4 its answer, and each round adds two, so
        // answer k sits at 4 + 2k: 18 for the last. The record must hold the text the model saw,
        // guard included.
        EXPECT_EQ(response.toolCallRecords[k].toolResultJSON, client->messages()[4 + 2 * k]["content"]);
    }
    EXPECT_TRUE(response.actionDescriptions.empty());
}

// Progress counts from the call that makes it, even within one reply. After four lookups the fifth
// still gets the warning, then the edit resets the count, and the lookup behind it has nothing
// fruitless before it.
TEST_F(SceneChatToolLoopTest, ProductiveCallInAReplyStopsTheGuardForTheCallsAfterIt) {
    for (int k = 0; k < 4; ++k)
        endpoint.reply(200, toolCallReply({kLookup}, std::nullopt, "tool_calls", std::to_string(k)));
    endpoint.reply(200, toolCallReply({kLookup, kProgram, kLookup}, std::nullopt, "tool_calls", "mixed"));
    endpoint.reply(200, textReply(""));
    const auto response = respond("go");
    const auto answers = toolAnswers();
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_TRUE(answers[4].contains("loop_guard"));
    EXPECT_FALSE(answers[5].contains("loop_guard"));
    EXPECT_FALSE(answers[6].contains("loop_guard"));
    EXPECT_EQ(response.exitReason, "text");
    EXPECT_EQ(response.iterationCount, 6);
    // No text: the only description stands in.
    EXPECT_EQ(response.text, "Applied programScene");
}

// One reply more than the limit is scripted, so a loop that ran too far would get an answer and
// show up as a 31st request. Steady progress keeps the loop guard out, which leaves the iteration
// limit to stop the send.
TEST_F(SceneChatToolLoopTest, ThirtyProductiveRepliesStopAtTheIterationLimit) {
    for (int k = 0; k < 31; ++k)
        endpoint.reply(200, toolCallReply({kMetadata}, std::nullopt, "tool_calls", std::to_string(k)));
    const auto response = respond("keep going");
    EXPECT_EQ(endpoint.requests().size(), 30u);
    EXPECT_EQ(response.exitReason, "maxIterations");
    EXPECT_EQ(response.iterationCount, 30);
    EXPECT_EQ(response.actionDescriptions.size(), 30u);
    EXPECT_EQ(response.totalTokens, 30 * 110);
    EXPECT_TRUE(response.text.ends_with("Applied setMetadata, Applied setMetadata."));
}

TEST_F(SceneChatToolLoopTest, BudgetStopsBeforeTheNextRequestWithTheCountOfActions) {
    struct Case {
        double secondsPerAction;
        int replies;
        std::string text;
        std::int64_t iterations;
    };
    // At 50 seconds an action, the send goes on at 50 and stops at 100, after two; at 91 it stops
    // after one. The limit thus lies above 50 and no higher than 91 seconds. The two cases also
    // cover the plural and singular wording.
    const Case cases[] = {
        {50.0, 2, "I ran out of time partway through. 2 actions applied so far. Tell me to continue if there's more to do.", 2},
        {91.0, 1, "I ran out of time partway through. 1 action applied so far. Tell me to continue if there's more to do.", 1},
    };
    for (const auto& c : cases) {
        // Applying an action moves the manual clock in place of slow work. The hook refers to this
        // pass's c, so it is set again in every pass.
        onApply = [&](const SceneEditAction&) {
            scheduler->manualClock().advance(c.secondsPerAction);
            return ActionResult{true, "step", {}, {}, {}, {}};
        };
        for (int k = 0; k < 3; ++k)
            endpoint.reply(200, toolCallReply({kMetadata}));
        // The clock keeps its 100 seconds from the first case, yet the second still gets its
        // request: the budget counts from the start of the send. Replies left over after the stop
        // are cleared at the end of the pass.
        const auto before = endpoint.requests().size();
        const auto response = respond("slow");
        EXPECT_EQ(endpoint.requests().size() - before, std::size_t(c.replies));
        EXPECT_EQ(response.exitReason, "budgetExceeded");
        EXPECT_EQ(response.iterationCount, c.iterations);
        EXPECT_EQ(response.text, c.text);
        endpoint.clearScript();
    }
}

TEST_F(SceneChatToolLoopTest, HostileRepliesEndCleanly) {
    const std::string bigValue(2 * 1024 * 1024, 'x');
    const std::string bigArguments = R"({"name":")" + bigValue + R"("})";
    const std::string deepArguments = std::string(100, '[') + std::string(100, ']');
    // Four bad calls in one reply: a tool that is not known, an argument of 2 MiB, a value of the
    // wrong type, and arguments that are an array 100 levels deep. The first three are recorded,
    // and the send carries on to the next reply.
    endpoint.reply(200, toolCallReply({{"drop_all_tables", R"({"now":true})"},
                                       {"rename_show", bigArguments},
                                       {"set_scene_metadata", R"({"loop":"sometimes"})"},
                                       {"set_scene_metadata", deepArguments}}));
    endpoint.reply(200, textReply("sorry"));
    const auto response = respond("break things");
    ASSERT_EQ(response.toolCallRecords.size(), 3u);  // the deep one never reached the loop
    const Json unknown = parseJson(response.toolCallRecords[0].toolResultJSON);
    EXPECT_EQ(unknown, (Json{{"success", false},
                             {"error", "Could not parse arguments for tool \"drop_all_tables\". Check the schema and "
                                       "re-issue the tool call with valid JSON."},
                             {"tool_name", "drop_all_tables"},
                             {"raw_arguments", R"({"now":true})"}}));
    EXPECT_FALSE(response.toolCallRecords[0].parseSucceeded);
    EXPECT_EQ(response.toolCallRecords[0].actionDescription, "Could not parse arguments");
    EXPECT_EQ(response.toolCallRecords[1].argumentsString.size(), bigArguments.size());
    EXPECT_EQ(response.text, "sorry");
    EXPECT_EQ(response.exitReason, "text");
}

TEST_F(SceneChatToolLoopTest, FailedActionIsAnsweredButNotCollected) {
    // A default-made result is a failure: success is not set here, and the record comes out as
    // false.
    onApply = [](const SceneEditAction&) {
        ActionResult result;
        result.description = "No such slot";
        result.warnings = {"w"};
        return result;
    };
    endpoint.reply(200, toolCallReply({kMetadata}));
    endpoint.reply(200, textReply(""));
    const auto response = respond("x");
    ASSERT_EQ(response.toolCallRecords.size(), 1u);
    EXPECT_FALSE(response.toolCallRecords[0].success);
    EXPECT_EQ(response.toolCallRecords[0].warnings, (std::vector<std::string>{"w"}));
    EXPECT_TRUE(response.actionDescriptions.empty());
    EXPECT_EQ(response.text, "I wasn't able to complete that — could you rephrase, or tell me exactly which fixtures "
                             "and colors to use?");
}

TEST_F(SceneChatToolLoopTest, LaterSendsRefreshBothSystemMessagesAndKeepTheHistory) {
    endpoint.reply(200, textReply("one"));
    respond("first");
    inputs.showName = "Club Night";
    endpoint.reply(200, textReply("two"));
    respond("second");
    const auto& messages = client->messages();
    // Two system messages and two pairs of user and assistant make 6. The system messages are
    // rewritten in place; adding a new pair per send would make it 8 and leave the outdated state
    // in the history.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0]["role"], "system");
    EXPECT_EQ(messages[1]["role"], "system");
    EXPECT_NE(messages[1]["content"].get<std::string>().find("Club Night"), std::string::npos);
    EXPECT_EQ(messages[2]["content"], "first");
    EXPECT_EQ(messages[4]["content"], "second");
}

// ---- the history's upkeep

Json chatLoopMessage(const std::string& role) { return Json{{"role", role}, {"content", role}}; }
Json chatLoopCalls(const std::vector<std::string>& ids) {
    Json calls = Json::array();
    for (const auto& id : ids)
        calls.push_back(Json{{"id", id}, {"type", "function"}, {"function", Json{{"name", "f"}, {"arguments", "{}"}}}});
    return Json{{"role", "assistant"}, {"tool_calls", calls}};
}
Json chatLoopAnswer(const std::string& id) { return Json{{"role", "tool"}, {"tool_call_id", id}, {"content", "{}"}}; }

// The limit of 40 applies to the messages after the leading system ones. The start of the window
// then moves forward past tool answers and whole exchanges to the next plain message, since the
// chat API rejects an answer without its call.
TEST(SceneChatPruning, KeepsFortyAfterTheSystemMessagesWithoutCuttingAnExchange) {
    auto conversation = [](int systems, std::vector<Json> others) {
        std::vector<Json> out(systems, chatLoopMessage("system"));
        out.insert(out.end(), others.begin(), others.end());
        return out;
    };
    auto plain = [](int n) {
        std::vector<Json> out;
        for (int k = 0; k < n; ++k)
            out.push_back(chatLoopMessage(k % 2 ? "assistant" : "user"));
        return out;
    };
    testing::LogCapture logs;

    auto forty = conversation(2, plain(40));
    EXPECT_EQ(SceneChatWire::pruneConversation(forty), 0u);
    EXPECT_EQ(forty.size(), 42u);
    EXPECT_TRUE(logs.entries().empty());

    auto fortyOne = conversation(2, plain(41));  // the second other message is an assistant text
    EXPECT_EQ(SceneChatWire::pruneConversation(fortyOne), 1u);
    EXPECT_EQ(fortyOne.size(), 42u);
    EXPECT_EQ(logs.count(QStringLiteral("[SceneChat] Pruned conversation: removed 1 old messages, 42 remaining")), 1);

    // The last 40 begin with two answers, an exchange of three, then a user message.
    std::vector<Json> others = plain(10);
    for (Json m : {chatLoopAnswer("a"), chatLoopAnswer("b"), chatLoopCalls({"c", "d", "e"}), chatLoopAnswer("c"),
                   chatLoopAnswer("d"), chatLoopAnswer("e")})
        others.push_back(m);
    const auto rest = plain(34);
    others.insert(others.end(), rest.begin(), rest.end());
    // There are 10 + 6 + 34 = 50 messages after the system ones, so 10 go for the limit. The
    // window then opens on the answers a and b, followed by an exchange of four messages: 6 more
    // go, 16 in all, and 2 + 34 = 36 remain.
    auto fifty = conversation(2, others);
    ASSERT_EQ(fifty.size(), 52u);
    EXPECT_EQ(SceneChatWire::pruneConversation(fifty), 16u);
    EXPECT_EQ(fifty[2]["role"], "user");
    EXPECT_EQ(fifty.size(), 36u);

    // Only exchanges in the window: everything after the system messages goes.
    std::vector<Json> exchanges = plain(5);
    // Five plain messages and 20 exchanges of two make 45, so the last 40 are exactly the
    // exchanges. No plain message is left to start from.
    for (int k = 0; k < 20; ++k) {
        exchanges.push_back(chatLoopCalls({"id" + std::to_string(k)}));
        exchanges.push_back(chatLoopAnswer("id" + std::to_string(k)));
    }
    auto allTools = conversation(2, exchanges);
    SceneChatWire::pruneConversation(allTools);
    EXPECT_EQ(allTools.size(), 2u);

    // One system message: the window counts after it.
    auto oneSystem = conversation(1, plain(41));
    // With 1 + 41 messages, a window that assumed two system messages would count 40 here and
    // remove nothing.
    EXPECT_EQ(SceneChatWire::pruneConversation(oneSystem), 1u);
    EXPECT_EQ(oneSystem.size(), 41u);
}

TEST(SceneChatPruning, DropsToolAnswersWhoseCallIsGone) {
    // The first answer's id matches no call and is removed. The last tool message has no id to
    // look up and is left in place, so 4 of the 5 remain.
    std::vector<Json> messages{chatLoopMessage("system"), chatLoopAnswer("gone"), chatLoopCalls({"kept"}),
                               chatLoopAnswer("kept"), Json{{"role", "tool"}, {"content", "no id"}}};
    testing::LogCapture logs;
    EXPECT_EQ(SceneChatWire::removeOrphanedToolMessages(messages), 1u);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2]["tool_call_id"], "kept");
    EXPECT_EQ(logs.count(QStringLiteral("[SceneChat] Removed 1 orphaned tool message")), 1);
}

TEST(SceneChatToolCallRecordCoding, LeavesAnAbsentSnapshotOutAndReadsBack) {
    ChatToolCallRecord record;
    record.iteration = 2;
    record.id = "call_1";
    record.name = "add_step";
    record.argumentsString = "{}";
    record.unresolvedChannels = {{"front", {"zoom"}}};
    Json encoded = record;
    // An unset snapshot is left out as a key, not written as null, and reads back as unset. The 12
    // counts the keys without it, so a new field written to the JSON has to change this number.
    EXPECT_FALSE(encoded.contains("stateSnapshot"));
    EXPECT_EQ(encoded.size(), 12u);
    EXPECT_EQ(encoded.get<ChatToolCallRecord>(), record);
    record.stateSnapshot = "2 steps";
    encoded = record;
    EXPECT_EQ(encoded["stateSnapshot"], "2 steps");
    EXPECT_EQ(encoded.get<ChatToolCallRecord>(), record);
}

}  // namespace
}  // namespace velumbra
