// The assistant chat routes over a real bridge server, the shared route table and a real
// application state on a manual clock; the conversation's endpoint is the loopback double.

#include "assistant/chat/api_key_manager.h"
#include "assistant/chat/chat_texts.h"
#include "assistant/chat/testing/scene_chat_test_kit.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_bridge_test_support.h"
#include "log_capture.h"
#include "platform/environment.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "show/programs/model/scene_config_sync_service.h"
#include "test_environment.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace velumbra {
namespace mcp_chat_routes_test {

// Reads and setConfigMetadata give this text at once, submitFeedback only after its wait. A send
// without a conversation answers with the panel text below instead.
constexpr const char* kNoViewModel = "Chat not active — no ViewModel";
constexpr const char* kPanelNotActive = "AI chat panel not active. Open it first with chat_new, then retry.";

// The keychain and the headless switch are shared by the whole process, so the fixture replaces
// them for one test and puts them back. The routes' three-second wait runs on the fixture's manual
// clock: it ends only when a test advances the scheduler, whereas the timeouts of the helpers
// below are real time.
class ChatRoutes : public ::testing::Test {
protected:
    ChatRoutes() {
        previousKeychain = Keychain::shared();
        // Must come before the key is saved, or the test key would land in the keychain that was
        // shared until now.
        Keychain::setShared(Keychain::inMemory());
        APIKeyManager::saveOpenAIKey(testing::kChatTestKey);
        // Directs the conversations to the loopback endpoint; set before any of them is made.
        fixture.defaults->setValue(QString::fromLatin1(SceneChatClient::kBaseURLSettingKey), endpoint.baseURL());
        // Set to "0" rather than left alone, so that the environment the tests run in does not
        // decide the mode.
        setHeadless(false);
        http = std::make_unique<testing::BridgeHttp>(state(), MCPRouteTable::shared(), fixture.scheduler, kSecret);
        setOpen(false);  // the state starts with the column open
    }
    ~ChatRoutes() override {
        // The server goes first, so that no request is handled while the shared settings are being
        // put back.
        http.reset();
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_HEADLESS"), std::nullopt);
        Keychain::setShared(previousKeychain);
    }

    static void setHeadless(bool headless) {
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_HEADLESS"),
                                         headless ? QStringLiteral("1") : QStringLiteral("0"));
    }
    AppState& state() { return *fixture.state; }
    bool isOpen() { return state().flag(AppState::Flag::showSceneAIChat); }
    void setOpen(bool open) { state().setFlag(AppState::Flag::showSceneAIChat, open); }
    // What the window's panel does when it is shown: makes and registers a conversation.
    SceneChatViewModelPtr panelModel() {
        auto model = state().makeSceneChatViewModel(std::nullopt);
        // Making a conversation is not enough: the routes find the one registered here, and a
        // waiting request ends its wait on it.
        state().setSceneChatViewModel(model);
        return model;
    }

    // A request left running while the test moves the clock.
    std::unique_ptr<testing::RawClient> start(const std::string& method, const std::string& path,
                                              const std::string& body = {}) {
        auto client = std::make_unique<testing::RawClient>(http->port());
        // Written out by hand because the call must return before there is a reply. It carries the
        // secret the server was given, and a body length even when that is 0.
        client->send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: " + kSecret
                     + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return client;
    }
    // Turns the event loop a little: a reply that is due has arrived afterwards.
    static bool answered(testing::RawClient& client) {
        // The result is dropped because no reply is a valid outcome here; the pump below gives the
        // answer.
        testing::waitUntil([&] { return client.pump(); }, std::chrono::milliseconds(200));
        return client.pump();
    }
    static testing::BridgeHttp::Reply finish(testing::RawClient& client) {
        EXPECT_TRUE(client.readUntilClosed(std::chrono::milliseconds(20000)));
        testing::BridgeHttp::Reply reply;
        const std::string line = client.statusLine();
        // In "HTTP/1.1 200 OK" the code takes up positions 9 to 11, so a line needs at least 12
        // characters. A shorter one leaves the status at its default.
        if (line.size() >= 12)
            reply.status = std::stoi(line.substr(9, 3));
        reply.body = client.body().empty() ? Json() : parseJson(client.body());
        return reply;
    }
    // Moves the clock to just before the end of the 3 s wait (no reply yet), then past it.
    testing::BridgeHttp::Reply afterTheWait(testing::RawClient& client) {
        // The panel opening is the sign that the handler has started its wait; advancing the clock
        // earlier would not count towards it. The panel must therefore be closed when the request
        // starts, or this check passes at once.
        EXPECT_TRUE(testing::waitUntil([&] { return isOpen(); }));
        fixture.scheduler->advance(2.9);
        EXPECT_FALSE(answered(client)) << "answered before 3 s";
        // 2.9 and 0.2 make 3.1 s, just past the limit.
        fixture.scheduler->advance(0.2);
        return finish(client);
    }
    // Waits until the conversation's running turn is over.
    void settleTurn(SceneChatViewModel& model) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(testing::waitUntil([&] { return !model.isProcessing(); }, std::chrono::seconds(10)));
    }

    static constexpr const char* kSecret = "chat-routes-secret";
    std::shared_ptr<Keychain> previousKeychain;
    // Declared before the state, so it is destroyed after it and outlives the conversations that
    // talk to it.
    testing::FakeChatEndpoint endpoint;
    testing::BridgeTestState fixture;
    std::unique_ptr<testing::BridgeHttp> http;
};

TEST_F(ChatRoutes, WithoutAConversationReadsFailAtOnceAndTheStateSaysSo) {
    // The whole body is compared, which also shows that statusText and the last-message fields are
    // left out when there is no conversation.
    EXPECT_EQ(http->get("/state/chat").body, (Json{{"ok", true},
                                                   {"isOpen", false},
                                                   {"isProcessing", false},
                                                   {"messageCount", 0},
                                                   {"hasViewModel", false}}));
    // No wait, no panel opened.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"GET", "/chat/messages"}, {"GET", "/chat/config"}, {"POST", "/chat/setConfigMetadata"}};
    for (const auto& [method, path] : refused) {
        // The posted body is valid, so the refusal can only come from the missing conversation.
        const auto reply = http->request(method, path, method == "POST" ? R"({"name":"X"})" : "");
        EXPECT_EQ(reply.status, 400) << path;
        EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", kNoViewModel}})) << path;
    }
    EXPECT_FALSE(isOpen());
    // The flag alone decides isOpen; there is still no conversation at this point.
    setOpen(true);
    EXPECT_EQ(http->get("/state/chat").body["isOpen"], true);
}

// A message that is missing, of another type or blank is refused before anything changes: the
// panel is not opened, the conversation and its input keep what they held.
TEST_F(ChatRoutes, SendRefusesAMissingWrongOrBlankMessageAndChangesNothing) {
    for (const bool withModel : {false, true}) {
        SCOPED_TRACE(withModel ? "with a conversation" : "without one");
        SceneChatViewModelPtr model = withModel ? panelModel() : nullptr;
        // A draft in the input would reveal a handler that writes the message there before
        // checking it.
        if (model)
            model->setInputText("draft");
        for (const char* body : {"{}", R"({"message":5})", R"({"message":null})", R"({"message":["hi"]})",
                                 R"({"message":""})", R"({"message":" \n\t \r\n"})"}) {
            const auto reply = http->request("POST", "/chat/send", body);
            EXPECT_EQ(reply.status, 400) << body;
            EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", "Missing or invalid 'message'"}})) << body;
        }
        EXPECT_FALSE(isOpen());
        if (model) {
            EXPECT_EQ(model->messages().size(), 1u);  // the greeting
            EXPECT_EQ(model->inputText(), "draft");
        }
        EXPECT_TRUE(endpoint.requests().empty());
    }
}

TEST_F(ChatRoutes, SendHandsTheMessageOverAndTheClientFollowsTheAnswer) {
    endpoint.reply(200, testing::textReply(std::string(600, 'x')), {}, 200);
    const auto model = panelModel();

    const auto sent = http->post("/chat/send", {{"message", "  Warm amber wash\n"}});
    EXPECT_EQ(sent.status, 200);
    EXPECT_EQ(sent.body, (Json{{"ok", true}, {"sent", true}}));
    // A send opens the panel even when the conversation already exists.
    EXPECT_TRUE(isOpen());

    // The pending answer, before the endpoint has replied.
    EXPECT_EQ(http->get("/state/chat").body, (Json{{"ok", true},
                                                   {"isOpen", true},
                                                   {"isProcessing", true},
                                                   {"statusText", "Thinking..."},
                                                   {"messageCount", 3},
                                                   {"lastMessageRole", "assistant"},
                                                   {"lastMessagePreview", ""},
                                                   {"hasViewModel", true}}));
    const Json pending = http->get("/chat/messages").body["messages"];
    ASSERT_EQ(pending.size(), 3u);
    // The blanks around the sent text are gone, while fields with nothing to show are still
    // present as false or an empty list.
    EXPECT_EQ(pending[1], (Json{{"id", MCPBridgeParams::uuidText(model->messages()[1].id)},
                                {"role", "user"},
                                {"content", "Warm amber wash"},
                                {"isLoading", false},
                                {"appliedActions", Json::array()},
                                {"fixtureOptionsResolved", false}}));
    EXPECT_EQ(pending[2]["role"], "assistant");
    EXPECT_EQ(pending[2]["isLoading"], true);
    for (const Json& message : pending) {
        const std::string id = message["id"];
        // Ids are upper-case UUIDs in groups of 8, 4, 4, 4 and 12; lower-case ones would fail
        // here.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                        .match(QString::fromStdString(id))
                        .hasMatch())
            << id;
    }

    settleTurn(*model);
    // The answer of 600 characters is previewed by its first 500.
    const Json after = http->get("/state/chat").body;
    EXPECT_EQ(after["isProcessing"], false);
    // Once the turn is over the key is absent, not an empty string.
    EXPECT_FALSE(after.contains("statusText")) << after.dump();
    EXPECT_EQ(after["lastMessagePreview"], std::string(500, 'x'));
    // Only the preview is shortened; the message list gives the full text.
    EXPECT_EQ(http->get("/chat/messages").body["messages"][2]["content"], std::string(600, 'x'));
    ASSERT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(endpoint.requests()[0].header("authorization"), QByteArray("Bearer ") + testing::kChatTestKey);
}

// A preview never ends inside a combining sequence or a surrogate pair.
TEST_F(ChatRoutes, ThePreviewCutsWholeCharacters) {
    // The 500th character is the accented e, made of two code points. A cut after 500 code points
    // would drop the accent.
    const std::string combined = std::string(499, 'a') + "e\xCC\x81" + "tail";    // é as e + U+0301
    // The 500th character takes two UTF-16 units, the 500th and 501st, so a cut after 500 units
    // would leave half of it.
    const std::string emoji = std::string(499, 'a') + "\xF0\x9F\x8E\xB5" + "tail";  // U+1F3B5
    const auto model = panelModel();
    for (const std::string& text : {combined, emoji}) {
        endpoint.reply(200, testing::textReply(text));
        ASSERT_EQ(http->post("/chat/send", {{"message", "go"}}).status, 200);
        settleTurn(*model);
        // Taking off the 4 bytes of "tail" leaves 499 letters and the whole last character, which
        // is the expected preview.
        EXPECT_EQ(http->get("/state/chat").body["lastMessagePreview"], text.substr(0, text.size() - 4));
    }
}

TEST_F(ChatRoutes, WithoutAKeyTheConversationAnswersWithTheKeyHint) {
    // Replaces the keychain that holds the test key with an empty one; the destructor still
    // restores the original.
    Keychain::setShared(Keychain::inMemory());
    const QByteArray environmentKey = qgetenv("OPENAI_API_KEY");
    qunsetenv("OPENAI_API_KEY");
    const auto model = panelModel();
    // Put back before the message is sent. The test thus relies on the key being looked up when
    // the conversation is made, not when it sends.
    if (!environmentKey.isEmpty())
        qputenv("OPENAI_API_KEY", environmentKey);

    // A missing key is no error of the route: the send succeeds and the hint arrives as the
    // assistant's message, without a request to the endpoint.
    EXPECT_EQ(http->post("/chat/send", {{"message", "Red wash"}}).body, (Json{{"ok", true}, {"sent", true}}));
    const Json messages = http->get("/chat/messages").body["messages"];
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1]["content"], "Red wash");
    EXPECT_EQ(messages[2]["content"], ChatTexts::kKeyHint);
    EXPECT_TRUE(endpoint.requests().empty());
}

// Headless, the first send makes the conversation once its wait has run out; the next one finds
// it at once.
TEST_F(ChatRoutes, HeadlessTheFirstSendMakesTheConversationAfterThreeSeconds) {
    setHeadless(true);
    // The two replies are used in order, one for each send.
    endpoint.reply(200, testing::textReply("First"));
    endpoint.reply(200, testing::textReply("Second"));
    // Started without waiting, because the reply comes only after the clock has been moved.
    auto client = start("POST", "/chat/send", R"({"message":"Strobe"})");
    const auto reply = afterTheWait(*client);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, (Json{{"ok", true}, {"sent", true}}));
    const Json chat = http->get("/state/chat").body;
    EXPECT_EQ(chat["hasViewModel"], true);
    EXPECT_EQ(chat["isOpen"], true);
    // The state owns it: nothing else holds a headless conversation.
    EXPECT_EQ(state().ownedChatViewModel(), state().sceneChatViewModel());
    settleTurn(*state().sceneChatViewModel());

    auto next = start("POST", "/chat/send", R"({"message":"Slower"})");
    // The clock is not advanced here, so a send that began another wait would not be answered and
    // the read would time out.
    EXPECT_EQ(finish(*next).body, (Json{{"ok", true}, {"sent", true}}));
    settleTurn(*state().sceneChatViewModel());
    // The greeting and two pairs of question and answer make five.
    EXPECT_EQ(state().sceneChatViewModel()->messages().size(), 5u);
    EXPECT_EQ(state().sceneChatViewModel()->messages().back().content, "Second");
}

TEST_F(ChatRoutes, WindowedASendWithoutAPanelFailsAfterThreeSecondsAndLeavesItOpen) {
    // Has to exist before the request, so that it catches the line logged when the wait runs out.
    testing::LogCapture log;
    auto client = start("POST", "/chat/send", R"({"message":"Strobe"})");
    const auto reply = afterTheWait(*client);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", kPanelNotActive}}));
    EXPECT_EQ(http->get("/state/chat").body["isOpen"], true);
    EXPECT_EQ(log.count("com.velumbra.MCPBridgeHandlers.Chat",
                        "chat_send: VM did not appear after 3s polling. showSceneAIChat=true"),
              1);

    // The panel registering its conversation during the wait ends the wait at the next look.
    endpoint.reply(200, testing::textReply("Done"));
    // The failed send left the panel open. Closing it lets the next isOpen() check show that the
    // new request has begun to wait.
    setOpen(false);
    auto waiting = start("POST", "/chat/send", R"({"message":"Blue"})");
    EXPECT_TRUE(testing::waitUntil([&] { return isOpen(); }));
    fixture.scheduler->advance(1.0);
    const auto model = panelModel();
    // 50 ms are enough for the next look, and at 1.05 s the wait is still far from its end.
    fixture.scheduler->advance(0.05);
    EXPECT_EQ(finish(*waiting).body, (Json{{"ok", true}, {"sent", true}}));
    EXPECT_EQ(model->messages()[1].content, "Blue");
    settleTurn(*model);
}

TEST_F(ChatRoutes, NewReplacesTheConversationAndCancelsItsRequest) {
    // The endpoint holds its answer back, so the first turn is still running when the conversation
    // is replaced.
    endpoint.hold();
    const auto previous = panelModel();
    ASSERT_EQ(http->post("/chat/send", {{"message", "Slow answer"}}).status, 200);
    ASSERT_TRUE(previous->isProcessing());
    setOpen(false);  // replacing a conversation leaves the panel as it is

    auto client = start("POST", "/chat/new", R"({"ignored":[1]})");
    // Answered without moving the clock: with a conversation present there is nothing to wait for.
    // The unknown key in the body does no harm.
    EXPECT_EQ(finish(*client).body, (Json{{"ok", true}, {"chatOpen", true}, {"hasViewModel", true}}));
    EXPECT_FALSE(isOpen());
    // Without the cancel, the old conversation would go on waiting for an answer that nobody
    // shows.
    EXPECT_FALSE(previous->hasActiveTask());
    ASSERT_NE(state().sceneChatViewModel(), previous);
    // The window's holder is handed the new one.
    EXPECT_EQ(state().chatViewModelReplacementVM(), state().sceneChatViewModel());
    const Json messages = http->get("/chat/messages").body["messages"];
    ASSERT_EQ(messages.size(), 1u);  // only the new greeting
    EXPECT_EQ(messages[0]["role"], "assistant");
}

TEST_F(ChatRoutes, NewWithoutAConversationOpensThePanelAndKeepsTheOneItBringsUp) {
    // The panel brings one up during the wait: that one stays.
    auto client = start("POST", "/chat/new");
    EXPECT_TRUE(testing::waitUntil([&] { return isOpen(); }));
    fixture.scheduler->advance(0.5);
    const auto model = panelModel();
    fixture.scheduler->advance(0.05);
    EXPECT_EQ(finish(*client).body, (Json{{"ok", true}, {"chatOpen", true}, {"hasViewModel", true}}));
    EXPECT_EQ(state().sceneChatViewModel(), model);
    // Still 0, because the panel's own conversation was kept and no replacement was announced.
    EXPECT_EQ(state().chatViewModelReplacedGeneration(), 0);

    // None comes up (a windowed run whose panel does not show): one is made after the wait.
    state().setSceneChatViewModel(nullptr);
    setOpen(false);
    auto second = start("POST", "/chat/new");
    const auto reply = afterTheWait(*second);
    EXPECT_EQ(reply.body, (Json{{"ok", true}, {"chatOpen", true}, {"hasViewModel", true}}));
    EXPECT_NE(state().sceneChatViewModel(), nullptr);
    // The test still holds the first conversation, so its address cannot be reused and the
    // comparison is reliable.
    EXPECT_NE(state().sceneChatViewModel(), model);
}

TEST_F(ChatRoutes, SetConfigMetadataWritesOnlyBooleansAndStringsAndStoresNothing) {
    const auto model = panelModel();
    int told = 0;
    // Counts calls of the conversation's own change callback, which an edit through this route
    // must not trigger.
    model->onConfigChanged = [&](const SceneConfig&) { ++told; };
    const SceneConfig original = model->config();

    struct Case {
        const char* body;
        bool loop;
        bool hold;
        std::string name;
        int writes;
    };
    // The cases run in order on one conversation, so each expects what the earlier ones left. The
    // last body has no holdLastStep and keeps the true of the third. Only values of the right type
    // count as writes: in the second, "yes" and 1 are skipped and the name alone is written,
    // giving 1.
    const std::vector<Case> cases = {
        {"{}", original.loop, original.holdLastStep, original.name, 0},
        {R"({"loop":"yes","holdLastStep":1,"name":"Evening"})", original.loop, original.holdLastStep, "Evening", 1},
        {R"({"loop":true,"holdLastStep":true,"name":""})", true, true, "", 3},
        {R"({"loop":false,"name":null})", false, true, "", 1},
    };
    for (const Case& c : cases) {
        int writes = 0;
        // Connected for a single request, so each case counts its own signals. It must be
        // disconnected before the counter it refers to goes out of scope.
        const auto connection = QObject::connect(model.get(), &SceneChatViewModel::changed, [&] { ++writes; });
        const auto reply = http->request("POST", "/chat/setConfigMetadata", c.body);
        QObject::disconnect(connection);
        EXPECT_EQ(reply.body, (Json{{"ok", true}, {"updated", true}})) << c.body;
        EXPECT_EQ(model->config().loop, c.loop) << c.body;
        EXPECT_EQ(model->config().holdLastStep, c.hold) << c.body;
        EXPECT_EQ(model->config().name, c.name) << c.body;
        EXPECT_EQ(writes, c.writes) << c.body;
    }
    EXPECT_EQ(told, 0);
    // The edited configuration is not in the store: it changed in the conversation only.
    EXPECT_EQ(state().sceneConfigSyncManager().config(model->config().id), nullptr);

    // The route reports the edited values as the last case left them.
    const Json config = http->get("/chat/config").body["config"];
    EXPECT_EQ(config["id"], model->config().id);
    EXPECT_EQ(config["name"], "");
    EXPECT_EQ(config["loop"], false);
    EXPECT_EQ(config["holdLastStep"], true);
}

TEST_F(ChatRoutes, FeedbackWithoutAShowIsASuccessThatSubmittedNothing) {
    auto model = panelModel();
    // A comment of the wrong type, a proper one and an empty body all get the same reply, as there
    // is no show to submit feedback for.
    for (const char* body : {R"({"comment":42})", R"({"comment":"Too red"})", ""}) {
        const auto reply = http->request("POST", "/chat/submitFeedback", body);
        EXPECT_EQ(reply.status, 200) << body;
        EXPECT_EQ(reply.body, (Json{{"ok", true}, {"submitted", false}})) << body;
    }

    // No conversation comes up within the wait.
    model.reset();
    state().setSceneChatViewModel(nullptr);
    setOpen(false);
    auto client = start("POST", "/chat/submitFeedback", R"({"comment":"x"})");
    const auto reply = afterTheWait(*client);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", kNoViewModel}}));
    EXPECT_TRUE(isOpen());
}

}  // namespace mcp_chat_routes_test
}  // namespace velumbra
