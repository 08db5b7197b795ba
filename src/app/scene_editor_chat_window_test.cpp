// The scene-program editor and the assistant in the running window work on one program, in
// either order of opening: a turn's edit shows in the open editor, an editor change saved
// afterwards keeps the turn's edit, and the next turn keeps the editor's change. Turns go to a
// chat endpoint on loopback.

#include "app/window_test_support.h"
#include "assistant/chat/api_key_manager.h"
#include "assistant/chat/testing/scene_chat_test_kit.h"
#include "assistant/chat/ui/scene_chat_panel_view.h"
#include "fixtures/ui/profile_picker_sheet.h"
#include "platform/keychain.h"
#include "show/programs/model/scene_config.h"
#include "show/programs/ui/scene_matrix_editor_view.h"
#include "state/navigation.h"
#include "state/scene_chat_view_model.h"
#include "state/scene_config_sync_service.h"
#include "state/selection_manager.h"
#include "ui/toggle_chip.h"

#include <QMessageBox>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

class SceneEditorChat : public RunningWindowTest {
protected:
    void SetUp() override {
        previousKeychain = Keychain::shared();
        Keychain::setShared(Keychain::inMemory());
        environmentKey = qgetenv("OPENAI_API_KEY");
        qunsetenv("OPENAI_API_KEY");
        APIKeyManager::saveOpenAIKey(testing::kChatTestKey);
        defaults->setValue(QString::fromLatin1(SceneChatClient::kBaseURLSettingKey), endpoint.baseURL());
        RunningWindowTest::SetUp();
        // Room for the editor and the assistant side by side, as on a desktop screen; on a
        // narrower one the assistant yields to the editor.
        window->resize(1440, 900);
        settle();
    }
    void TearDown() override {
        app.reset();
        Keychain::setShared(previousKeychain);
        if (!environmentKey.isEmpty())
            qputenv("OPENAI_API_KEY", environmentKey);
        RunningWindowTest::TearDown();
    }

    SceneChatPanelView* panel() const {
        return drawer->assistantPanel() ? drawer->assistantPanel()->findChild<SceneChatPanelView*>() : nullptr;
    }
    SceneMatrixEditorView* editor() const { return qobject_cast<SceneMatrixEditorView*>(drawer->levelTwoContent()); }
    const SceneConfig* stored() { return state().sceneConfigSyncManager().config(kId); }

    // A stored one-slot program with a dim first step.
    void storeLook() {
        SceneConfig look;
        look.id = kId;
        look.name = "Amber Look";
        look.fixtures["wash"] = SceneFixtureSlot("vireo-wash-19", std::nullopt, 1);
        look.steps = {SceneStep("Step 1", std::nullopt, 0, 2000,
                                {{"wash", StepSlotValues(std::nullopt, std::nullopt, {{"dimmer", 120}})}})};
        state().saveSceneConfig(look);
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return stored() != nullptr;
        }));
    }
    void openEditor() {
        state().selectionManager().setActiveSection(SidebarSection::scenes);
        state().selectionManager().openLevelTwo(LevelTwoContent::sceneEditor(std::string(kId)));
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return editor() && editor()->isVisible() && state().sceneChatViewModel();
        }));
    }
    void openAssistant() {
        state().setFlag(AppState::Flag::showSceneAIChat, true);
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return panel() && panel()->isVisible();
        }));
    }
    // One turn sent from the panel that runs `tool` with `arguments`.
    void turn(const char* tool, const char* arguments, const char* text) {
        const SceneChatViewModelPtr chat = panel()->viewModel();
        endpoint.reply(200, testing::toolCallReply({{tool, arguments}}));
        endpoint.reply(200, testing::textReply(text));
        chat->setInputText(text);
        chat->send();
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return !chat->isProcessing();
        }, std::chrono::seconds(10)));
        ASSERT_EQ(chat->messages().back().content, text);
    }

    // The turn's edit shows in the editor; Loop turned on there and saved keeps it; the next
    // turn keeps Loop.
    void editTogether() {
        const SceneChatViewModelPtr chat = panel()->viewModel();
        ASSERT_EQ(chat, state().sceneChatViewModel());
        const SceneStep before = stored()->steps.at(0);
        ASSERT_NO_FATAL_FAILURE(
            turn("set_step_values", R"({"step_index":0,"slot_name":"wash","color":{"r":0,"g":255,"b":0}})",
                 "Step 1 is green now."));
        const SceneStep green = chat->config().steps.at(0);
        ASSERT_NE(green, before);
        EXPECT_EQ(editor()->document().config.steps.at(0), green);  // the editor shows the turn's step
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return stored() && stored()->steps.at(0) == green;
        }));

        ASSERT_FALSE(editor()->document().config.loop);
        editor()->loopChip()->click();
        ASSERT_TRUE(editor()->isDirty());
        editor()->saveButton()->click();
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return stored()->loop;
        }));
        EXPECT_EQ(stored()->steps.at(0), green);  // the editor's save holds the turn's edit

        ASSERT_NO_FATAL_FAILURE(turn("set_scene_metadata", R"({"description":"warm"})", "Described it."));
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return stored()->description == std::optional<std::string>("warm");
        }));
        EXPECT_TRUE(stored()->loop);  // the turn kept the editor's change
        EXPECT_EQ(stored()->steps.at(0), green);
        EXPECT_TRUE(editor()->document().config.loop);
        EXPECT_EQ(editor()->document().config.description, std::optional<std::string>("warm"));
    }

    static constexpr const char* kId = "AMBER-LOOK";
    testing::FakeChatEndpoint endpoint;
    std::shared_ptr<Keychain> previousKeychain;
    QByteArray environmentKey;
};

TEST_F(SceneEditorChat, EditorFirstThenAssistant) {
    ASSERT_NO_FATAL_FAILURE(storeLook());
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    settle();
    ASSERT_EQ(panel(), nullptr);
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_NO_FATAL_FAILURE(openAssistant());
    editTogether();
}

TEST_F(SceneEditorChat, AssistantFirstThenEditor) {
    ASSERT_NO_FATAL_FAILURE(storeLook());
    ASSERT_NO_FATAL_FAILURE(openAssistant());
    ASSERT_TRUE(panel()->viewModel()->isStandalone());
    ASSERT_NO_FATAL_FAILURE(openEditor());
    EXPECT_EQ(panel()->viewModel()->config().id, kId);
    editTogether();
}

}  // namespace
}  // namespace velumbra::window_test
