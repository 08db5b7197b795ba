// The chat routes of the running application's route table in the real main window: a send
// with the assistant column closed opens it, and the conversation the column's holder brings up
// is the one the routes talk to; a new conversation over the route reaches the column too, and
// so does the one the column brings up when the stage's "Assistant" pill opens it.

#include "app/drawer_container_view.h"
#include "app/scene_chat_view_model_holder.h"
#include "app/sidebar_navigation_view.h"
#include "app/stage_area_view.h"
#include "app/window_test_support.h"
#include "bridge/mcp_route_table.h"
#include "platform/environment.h"
#include "platform/keychain.h"
#include "state/scene_chat_view_model.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace velumbra {
namespace {

class ChatRoutesWindowTest : public window_test::RunningWindowTest {
protected:
    ChatRoutesWindowTest() {
        previousKeychain = Keychain::shared();
        Keychain::setShared(Keychain::inMemory());
        environmentKey = qgetenv("OPENAI_API_KEY");
        qunsetenv("OPENAI_API_KEY");
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_HEADLESS"), QStringLiteral("0"));
    }
    ~ChatRoutesWindowTest() override {
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_HEADLESS"), std::nullopt);
        if (!environmentKey.isEmpty())
            qputenv("OPENAI_API_KEY", environmentKey);
        Keychain::setShared(previousKeychain);
    }

    Json call(const std::string& method, const std::string& path, const Json& body = Json::object()) {
        HTTPRequest request;
        request.method = method;
        request.path = path;
        request.body = method == "POST" ? dumpJson(body) : std::string();
        std::optional<HTTPResponse> reply;
        MCPRouteTable::shared().route(request, state(), [&](HTTPResponse r) { reply = std::move(r); });
        EXPECT_TRUE(testing::waitUntil([&] { return reply.has_value(); }, std::chrono::seconds(10)));
        return reply ? parseJson(reply->jsonData) : Json();
    }

    std::shared_ptr<Keychain> previousKeychain;
    QByteArray environmentKey;
};

TEST_F(ChatRoutesWindowTest, ASendOpensTheAssistantColumnAndTalksToItsConversation) {
    ASSERT_TRUE(testing::waitUntil([&] { return state().sceneChatViewModel() != nullptr; }));
    // Closing the column with the rail's Assistant button lets its conversation go.
    auto* rail = window->findChild<SidebarNavigationView*>();
    ASSERT_NE(rail, nullptr);
    rail->assistantButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return state().sceneChatViewModel() == nullptr; }));
    EXPECT_EQ(call("GET", "/state/chat")["isOpen"], false);

    const Json sent = call("POST", "/chat/send", {{"message", "Red wash"}});
    EXPECT_EQ(sent, (Json{{"ok", true}, {"sent", true}}));
    const auto shown = drawer->chatHolder().viewModel();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown, state().sceneChatViewModel());
    ASSERT_EQ(shown->messages().size(), 3u);
    EXPECT_EQ(shown->messages()[1].content, "Red wash");
    const Json chat = call("GET", "/state/chat");
    EXPECT_EQ(chat["isOpen"], true);
    EXPECT_EQ(chat["messageCount"], 3);

    // A new conversation over the route is the one the column shows.
    EXPECT_EQ(call("POST", "/chat/new"), (Json{{"ok", true}, {"chatOpen", true}, {"hasViewModel", true}}));
    settle();
    ASSERT_NE(state().sceneChatViewModel(), shown);
    EXPECT_EQ(drawer->chatHolder().viewModel(), state().sceneChatViewModel());
    EXPECT_EQ(call("GET", "/chat/messages")["messages"].size(), 1u);

    // Closed over the route, opened with the pill: the routes talk to the column's new one.
    ASSERT_EQ(call("POST", "/nav/toggleAIChat")["ok"], true);
    ASSERT_TRUE(testing::waitUntil([&] { return state().sceneChatViewModel() == nullptr; }));
    auto* stageArea = window->findChild<StageAreaView*>();
    ASSERT_NE(stageArea, nullptr);
    stageArea->assistantPill()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return drawer->chatHolder().viewModel() != nullptr; }));
    EXPECT_EQ(call("POST", "/chat/send", {{"message", "Blue"}}), (Json{{"ok", true}, {"sent", true}}));
    const auto reopened = drawer->chatHolder().viewModel();
    EXPECT_EQ(reopened, state().sceneChatViewModel());
    ASSERT_EQ(reopened->messages().size(), 3u);
    EXPECT_EQ(reopened->messages()[1].content, "Blue");
}

}  // namespace
}  // namespace velumbra
