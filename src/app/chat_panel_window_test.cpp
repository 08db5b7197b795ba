// The assistant column of the running application's window, over the real state and the views
// that register themselves, on an empty rig without an OpenAI key: the chat panel opens at
// launch with its greeting and starter block, the rail hides and shows it, "New Chat" brings a
// new conversation and the key banner asks for the settings window.

#include "app/content_view.h"
#include "app/drawer_container_view.h"
#include "app/sidebar_navigation_view.h"
#include "app/window_test_support.h"
#include "assistant/chat/ui/chat_message_list_view.h"
#include "assistant/chat/ui/scene_chat_panel_view.h"
#include "fixtures/ui/profile_picker_sheet.h"
#include "platform/app_notifications.h"
#include "platform/keychain.h"
#include "show/programs/model/scene_config.h"
#include "show/programs/ui/scene_matrix_editor_view.h"
#include "state/navigation.h"
#include "state/scene_config_sync_service.h"
#include "state/selection_manager.h"
#include "state/scene_chat_view_model.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

class ChatPanelWindowTest : public window_test::RunningWindowTest {
protected:
    void SetUp() override {
        // No key anywhere: the environment's is set aside, the keyring is an empty one.
        previousKey_ = qgetenv("OPENAI_API_KEY");
        qunsetenv("OPENAI_API_KEY");
        previousKeychain_ = Keychain::shared();
        Keychain::setShared(Keychain::inMemory());
        RunningWindowTest::SetUp();
    }
    void TearDown() override {
        if (app && app->settingsWindow())
            app->settingsWindow()->close();
        app.reset();
        Keychain::setShared(previousKeychain_);
        if (!previousKey_.isEmpty())
            qputenv("OPENAI_API_KEY", previousKey_);
        RunningWindowTest::TearDown();
    }

    SceneChatPanelView* panel() const { return drawer->assistantPanel()->findChild<SceneChatPanelView*>(); }

    QByteArray previousKey_;
    std::shared_ptr<Keychain> previousKeychain_;
};

TEST_F(ChatPanelWindowTest, TheAssistantColumnShowsTheChatPanel) {
    ASSERT_TRUE(state().fixtures().empty());
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return drawer->isAssistantShown() && panel() != nullptr;
    }));
    SceneChatPanelView* shown = panel();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_GE(drawer->assistantWidth(), 520);
    QStringList labels;
    for (auto* label : shown->findChildren<QLabel*>())
        if (label->isVisible())
            labels << label->text();
    EXPECT_TRUE(labels.contains("Assistant"));
    EXPECT_TRUE(labels.contains("Needs key"));
    const auto vm = shown->viewModel();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm, state().sceneChatViewModel());
    ASSERT_EQ(vm->messages().size(), 1u);
    const auto& rows = shown->messageList()->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->texts(), QStringList{QString::fromStdString(vm->messages()[0].content)});
    EXPECT_TRUE(shown->messageList()->isStarterShown());

    // The rail's assistant button hides the column and shows it again (hiding it ends the
    // conversation, so it comes back with a fresh one).
    drawer->rail()->assistantButton()->click();
    settle();
    EXPECT_FALSE(drawer->isAssistantShown());
    EXPECT_EQ(panel(), nullptr);
    drawer->rail()->assistantButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return drawer->isAssistantShown() && panel() != nullptr;
    }));
    EXPECT_EQ(panel()->viewModel(), state().sceneChatViewModel());
    EXPECT_TRUE(panel()->messageList()->isStarterShown());

    // "New Chat" brings a new conversation, shown in a new panel.
    const auto before = panel()->viewModel();
    panel()->headerButton("New Chat")->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return panel() && panel()->viewModel() != before;
    }));
    EXPECT_EQ(panel()->viewModel(), state().sceneChatViewModel());
    EXPECT_EQ(panel()->viewModel()->messages().size(), 1u);
    EXPECT_TRUE(drawer->isAssistantShown());

    // The key banner asks the application for its settings window.
    ASSERT_TRUE(panel()->isKeyBannerShown());
    QSignalSpy posted(&AppNotifications::shared(), &AppNotifications::posted);
    QTest::mouseClick(panel()->keyBanner(), Qt::LeftButton);
    ASSERT_EQ(posted.count(), 1);
    EXPECT_EQ(posted.at(0).at(0).toString(), AppNotifications::openSettingsRequested);
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return app->settingsWindow() != nullptr;
    }));

    app->settingsWindow()->close();
    settle();

    // "Open Scene Editor" opens the conversation's program, also one that was never stored.
    SceneConfig look;
    look.id = "CHAT-LOOK";
    look.name = "Chat Look";
    look.fixtures["wash"] = SceneFixtureSlot("vireo-wash-19", std::nullopt, 1);
    look.steps = {SceneStep("s", std::nullopt, 0, 1000, {{"wash", StepSlotValues(std::nullopt, std::nullopt, {{"dimmer", 200}})}})};
    panel()->viewModel()->loadConfig(look);
    settle();
    ASSERT_EQ(state().sceneConfigSyncManager().config("CHAT-LOOK"), nullptr);
    window->resize(std::max(window->width(), 1500), window->height());
    settle();
    EXPECT_EQ(panel()->shownHeaderButtons(),
              (QStringList{"Save as Scene", "Open Scene Editor", "New Chat", "Report Feedback", "Hide Assistant"}));
    panel()->headerButton("Open Scene Editor")->click();
    settle();
    EXPECT_EQ(state().selectionManager().activeSection(), SidebarSection::scenes);
    auto* editor = qobject_cast<SceneMatrixEditorView*>(drawer->levelTwoContent());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->document().config.id, "CHAT-LOOK");
    EXPECT_EQ(editor->document().config.name, "Chat Look");
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(panel()->shownHeaderButtons(), (QStringList{"New Chat", "Report Feedback", "Hide Assistant"}));

    // "Hide Assistant" clears the flag.
    panel()->headerButton("Hide Assistant")->click();
    settle();
    EXPECT_FALSE(state().flag(AppState::Flag::showSceneAIChat));
    EXPECT_FALSE(drawer->isAssistantShown());
}

}  // namespace
}  // namespace velumbra
