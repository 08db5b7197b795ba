// The assistant's conversation in the running application's window against a chat endpoint on
// loopback: after a guest's first new show the state, the bridge (over a real HTTP client) and
// the panel name the same conversation, and "New Chat" stops a turn in flight so that nothing
// it would have stored or played happens; a key saved and then cleared while the chat is open
// counts from the next request on.

#include "app/root_screens.h"
#include "app/root_view.h"
#include "app/window_test_support.h"
#include "assistant/chat/api_key_manager.h"
#include "assistant/chat/chat_texts.h"
#include "assistant/chat/testing/scene_chat_test_kit.h"
#include "assistant/chat/ui/chat_composer_view.h"
#include "assistant/chat/ui/scene_chat_panel_view.h"
#include "bridge/mcp_bridge_server.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/ui/show_list_view.h"
#include "platform/keychain.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "state/managed_show_service.h"
#include "state/scene_chat_view_model.h"
#include "state/scene_config_sync_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace chat_conversation_window {

constexpr const char* kBridgeSecret = "chat-window-secret";

// One request to the bridge with Qt's HTTP client; the JSON body of the reply.
Json bridgeCall(std::uint16_t port, const QByteArray& method, const QString& path, const Json& body = Json::object()) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    request.setRawHeader("X-Velumbra-Secret", kBridgeSecret);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = method == "POST" ? network.post(request, QByteArray::fromStdString(body.dump()))
                                            : network.get(request);
    EXPECT_TRUE(testing::waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(20))) << path.toStdString();
    const QByteArray text = reply->readAll();
    reply->deleteLater();
    return Json::parse(text.toStdString(), nullptr, false);
}

SceneChatPanelView* shownPanel(DrawerContainerView& drawer) {
    return drawer.assistantPanel() ? drawer.assistantPanel()->findChild<SceneChatPanelView*>() : nullptr;
}

void settleWindow() {
    for (int i = 0; i < 6; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A fresh guest on the show list of a show manager over a document file of the test's own,
// with the bridge listening on a free loopback port and the key and endpoint of the chat set.
class FirstShowChat : public ::testing::Test {
protected:
    void SetUp() override {
        previousKeychain = Keychain::shared();
        Keychain::setShared(Keychain::inMemory());
        environmentKey = qgetenv("OPENAI_API_KEY");
        qunsetenv("OPENAI_API_KEY");
        APIKeyManager::saveOpenAIKey(testing::kChatTestKey);
        defaults->setValue(QString::fromLatin1(SceneChatClient::kBaseURLSettingKey), endpoint.baseURL());

        Motion::setAnimationsEnabled(false);
        auto client = AuthClient::shared();
        client->signInAnonymously();
        ASSERT_TRUE(testing::waitUntil([&] { return client->currentUser().has_value(); }));
        auto database = testing::openDocumentFile(testing::newDocumentFile());
        ShowManager::Options options;
        options.database = database;
        options.defaults = defaults.get();
        manager = std::make_shared<ShowManager>(std::move(options));
        MCPBridgeServer::Options bridgeOptions;
        bridgeOptions.port = 0;
        bridgeOptions.secret = kBridgeSecret;
        bridge = std::make_shared<MCPBridgeServer>(bridgeOptions);
        VelumbraApp::Options o;
        o.openStore = [] { return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}}; };
        o.services.defaults = defaults.get();
        o.services.database = database;
        o.services.scenePrograms = std::make_shared<SceneConfigSyncManager>(database);
        o.services.shows = std::make_shared<ManagedShowService>(manager);
        o.services.bridge = bridge;
        o.services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                      std::make_shared<SIUDIInterface>());
        app = std::make_unique<VelumbraApp>(std::move(o));
        app->showWindows();
        window = qobject_cast<MainWindow*>(app->mainWindow());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(signInAsGuest(*app));
        ASSERT_TRUE(testing::waitUntil([&] { return window->rootView()->screen() == RootScreen::showList; },
                                       std::chrono::seconds(10)));
    }
    void TearDown() override {
        app.reset();
        Motion::setAnimationsEnabled(true);
        Keychain::setShared(previousKeychain);
        if (!environmentKey.isEmpty())
            qputenv("OPENAI_API_KEY", environmentKey);
    }

    AppState& state() { return app->appState(); }
    Json call(const QByteArray& method, const QString& path, const Json& body = Json::object()) {
        return bridgeCall(*bridge->listeningPort(), method, path, body);
    }

    testing::ScopedAppSupportFolder support;
    testing::FakeChatEndpoint endpoint;
    std::shared_ptr<Keychain> previousKeychain;
    QByteArray environmentKey;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ShowManager> manager;
    std::shared_ptr<MCPBridgeServer> bridge;
    std::unique_ptr<VelumbraApp> app;
    MainWindow* window = nullptr;
};

TEST_F(FirstShowChat, TheStateAndTheBridgeTalkToThePanelsConversationAndNewChatStopsItsTurn) {
    window->rootView()->showList()->headerNewButton()->click();
    DrawerContainerView* drawer = window->contentView()->drawer();
    ASSERT_TRUE(testing::waitUntil([&] {
        settleWindow();
        return window->rootView()->screen() == RootScreen::content && shownPanel(*drawer) && bridge->listeningPort();
    }, std::chrono::seconds(10)));
    settleWindow();
    const SceneChatViewModelPtr shown = shownPanel(*drawer)->viewModel();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(state().sceneChatViewModel(), shown);
    const Json chat = call("GET", QStringLiteral("/state/chat"));
    EXPECT_EQ(chat["hasViewModel"], true) << chat.dump();
    EXPECT_EQ(chat["isOpen"], true);
    EXPECT_EQ(chat["messageCount"], std::int64_t(shown->messages().size()));

    // A turn that, answered, would name, store and show a program: its first answer comes late.
    endpoint.reply(200, testing::toolCallReply({{"set_scene_metadata", R"({"name":"Ghost Look"})"}}), {}, 1500);
    endpoint.reply(200, testing::textReply("Named it Ghost Look."));
    EXPECT_EQ(call("POST", QStringLiteral("/chat/send"), {{"message", "Name this scene Ghost Look"}}),
              (Json{{"ok", true}, {"sent", true}}));
    ASSERT_TRUE(shown->isProcessing());
    ASSERT_TRUE(testing::waitUntil([&] { return endpoint.requests().size() == 1; }, std::chrono::seconds(10)));

    shownPanel(*drawer)->headerButton(QStringLiteral("New Chat"))->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        settleWindow();
        return shownPanel(*drawer) && shownPanel(*drawer)->viewModel() != shown;
    }));
    EXPECT_EQ(state().sceneChatViewModel(), shownPanel(*drawer)->viewModel());
    EXPECT_EQ(call("GET", QStringLiteral("/chat/messages"))["messages"].size(), 1u);
    ASSERT_TRUE(testing::waitUntil([&] { return !shown->isProcessing(); }));
    EXPECT_EQ(shown->messages().back().content, ChatTexts::kStopped);

    // Past the time the late answer would have come: no further request, nothing stored or
    // previewed, the program untouched.
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(2500));
    EXPECT_EQ(endpoint.requests().size(), 1u);
    for (const SceneConfig& program : state().sceneConfigSyncManager().sceneConfigs())
        EXPECT_NE(program.name, "Ghost Look");
    EXPECT_FALSE(state().sceneConfigPlayback().activeConfigId().has_value());
    EXPECT_FALSE(state().isPreviewingSceneStep());
    EXPECT_EQ(shown->config().name, "New Scene");
}

// The running window with its chat open and no key anywhere; the settings' key store is the
// one the conversation reads.
class OpenChatKey : public RunningWindowTest {
protected:
    void SetUp() override {
        previousKeychain = Keychain::shared();
        Keychain::setShared(Keychain::inMemory());
        environmentKey = qgetenv("OPENAI_API_KEY");
        qunsetenv("OPENAI_API_KEY");
        defaults->setValue(QString::fromLatin1(SceneChatClient::kBaseURLSettingKey), endpoint.baseURL());
        RunningWindowTest::SetUp();
    }
    void TearDown() override {
        app.reset();
        Keychain::setShared(previousKeychain);
        if (!environmentKey.isEmpty())
            qputenv("OPENAI_API_KEY", environmentKey);
        RunningWindowTest::TearDown();
    }

    // Types the text in the panel's composer and presses its send button.
    void sendFromThePanel(SceneChatPanelView& panel, const QString& text) {
        panel.viewModel()->setInputText(text.toStdString());
        settle();
        ASSERT_TRUE(panel.composer()->sendButton()->isEnabled());
        panel.composer()->sendButton()->click();
    }

    testing::FakeChatEndpoint endpoint;
    std::shared_ptr<Keychain> previousKeychain;
    QByteArray environmentKey;
};

TEST_F(OpenChatKey, AKeySavedThenClearedCountsFromTheNextRequest) {
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return shownPanel(*drawer) != nullptr;
    }));
    SceneChatPanelView* panel = shownPanel(*drawer);
    const SceneChatViewModelPtr chat = panel->viewModel();
    ASSERT_EQ(panel->statusWord(), QStringLiteral("Needs key"));

    // Saved while the chat is open, as the settings save it: the next send carries it.
    ASSERT_TRUE(APIKeyManager::saveOpenAIKey("sk-saved-while-open"));
    endpoint.reply(200, testing::textReply("Warm it is."));
    sendFromThePanel(*panel, QStringLiteral("Warm wash"));
    ASSERT_TRUE(testing::waitUntil([&] { return !chat->isProcessing(); }, std::chrono::seconds(10)));
    ASSERT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(endpoint.requests()[0].header("authorization"), QByteArrayLiteral("Bearer sk-saved-while-open"));
    EXPECT_EQ(chat->messages().back().content, "Warm it is.");
    settle();
    EXPECT_EQ(panel->statusWord(), QStringLiteral("Ready"));

    // Cleared: nothing goes out, the conversation asks for the key.
    APIKeyManager::deleteOpenAIKey();
    endpoint.reply(200, testing::textReply("Should not be asked."));
    sendFromThePanel(*panel, QStringLiteral("Cold wash"));
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(endpoint.requests().size(), 1u);
    EXPECT_FALSE(chat->isProcessing());
    EXPECT_EQ(chat->messages().back().content, ChatTexts::kKeyHint);
    settle();
    EXPECT_EQ(panel->statusWord(), QStringLiteral("Needs key"));
}

}  // namespace chat_conversation_window
}  // namespace velumbra::window_test
