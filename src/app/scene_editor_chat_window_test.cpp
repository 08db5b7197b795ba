// The scene-program editor and the assistant in the running window work on one program, in
// either order of opening: a turn's edit shows in the open editor, an editor change saved
// afterwards keeps the turn's edit, and the next turn keeps the editor's change. Once the
// editor is closed, a stored scene is replaced only when the operator asks for it: a new scene
// asked for is new, a rename renames, a look tried out is not stored. "New Scene" ("+" and the
// command palette) starts a new scene while the conversation holds another. An editor change
// made while a turn runs survives its reply. Every message of the panel shows all its text at
// both window sizes. Turns go to a chat endpoint on loopback.

#include "app/command_palette_view.h"
#include "app/window_test_support.h"
#include "assistant/chat/chat_texts.h"
#include "assistant/chat/ui/chat_composer_view.h"
#include "assistant/chat/ui/chat_message_list_view.h"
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
#include "ui/plain_button.h"
#include "ui/toggle_chip.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

// Which the operator opens first on a scene: the editor (then its assistant button) or the
// assistant (then the editor).
enum class Order { editorFirst, assistantFirst };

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

    // --- Driven as a user drives them ---

    static const char* orderName(Order order) { return order == Order::editorFirst ? "editor first" : "assistant first"; }

    // A stored one-slot program of that id and name, its one step lit blue; with a moving
    // head's slot too where asked.
    void storeScene(const std::string& id, const std::string& name, bool spot = false) {
        SceneConfig look;
        look.id = id;
        look.name = name;
        look.fixtures["wash"] = SceneFixtureSlot("vireo-wash-19", std::nullopt, 1);
        if (spot)
            look.fixtures["spot"] = SceneFixtureSlot("vireo-spot-230", std::nullopt, 1);
        look.steps = {SceneStep("Step 1", std::nullopt, 0, 2000,
                                {{"wash", StepSlotValues(RGBColor{0, 0, 255}, std::nullopt, {{"dimmer", 120}})}})};
        state().saveSceneConfig(look);
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return scene(id) != nullptr;
        }));
    }
    const SceneConfig* scene(const std::string& id) { return state().sceneConfigSyncManager().config(id); }
    std::vector<SceneConfig> scenes() { return state().sceneConfigSyncManager().sceneConfigs(); }
    const SceneConfig* sceneNamed(const std::string& name) {
        for (const SceneConfig& program : state().sceneConfigSyncManager().sceneConfigs())
            if (program.name == name)
                return state().sceneConfigSyncManager().config(program.id);
        return nullptr;
    }

    // The editor on scene `id` and the assistant, opened in `order`: the editor, then its
    // assistant button; or the assistant, then the editor.
    void openBoth(Order order, const std::string& id) {
        if (order == Order::editorFirst) {
            state().setFlag(AppState::Flag::showSceneAIChat, false);
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return panel() == nullptr;
            }));
            ASSERT_NO_FATAL_FAILURE(openEditorOn(id));
            editor()->assistantButton()->click();
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return panel() && panel()->isVisible();
            }));
        } else {
            ASSERT_NO_FATAL_FAILURE(openAssistant());
            ASSERT_TRUE(panel()->viewModel()->isStandalone());
            ASSERT_NO_FATAL_FAILURE(openEditorOn(id));
        }
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return state().sceneChatViewModel() && state().sceneChatViewModel()->config().id == id;
        }));
    }
    void openEditorOn(const std::string& id) {
        state().selectionManager().setActiveSection(SidebarSection::scenes);
        state().selectionManager().openLevelTwo(LevelTwoContent::sceneEditor(id));
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return editor() && editor()->isVisible() && editor()->document().config.id == id
                   && state().sceneChatViewModel();
        }));
    }
    // The assistant stays open: a narrow window may have folded it beside the editor.
    void closeEditorWithItsButton() {
        editor()->closeButton()->click();
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return editor() == nullptr && panel() && panel()->isVisible();
        }));
    }
    // Types `text` into the panel's composer and presses its send button; the endpoint answers
    // with `calls` (each a tool and its arguments), then with `reply`.
    void say(const QString& text, const std::vector<testing::ScriptedCall>& calls, const std::string& reply,
             int delayMs = 0) {
        endpoint.reply(200, testing::toolCallReply(calls), {}, delayMs);
        endpoint.reply(200, testing::textReply(reply));
        panel()->composer()->editor()->setPlainText(text);
        settle();
        ASSERT_TRUE(panel()->composer()->sendButton()->isEnabled());
        panel()->composer()->sendButton()->click();
        ASSERT_TRUE(panel()->viewModel()->isProcessing());
    }
    void awaitReply(const std::string& reply) {
        const SceneChatViewModelPtr chat = panel()->viewModel();
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return !chat->isProcessing();
        }, std::chrono::seconds(15)));
        ASSERT_TRUE(std::any_of(chat->messages().begin(), chat->messages().end(),
                                [&](const SceneChatMessage& m) { return m.content == reply; }))
            << chat->messages().back().content;
        // Stores finish on later passes of the event loop.
        testing::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        settle();
    }
    void turnFromThePanel(const QString& text, const std::vector<testing::ScriptedCall>& calls,
                          const std::string& reply) {
        ASSERT_NO_FATAL_FAILURE(say(text, calls, reply));
        ASSERT_NO_FATAL_FAILURE(awaitReply(reply));
    }
    std::string wash(const SceneConfig& program) {
        const auto& values = program.steps.at(0).values;
        const auto it = values.find("wash");
        if (it == values.end() || !it->second.color)
            return "none";
        const RGBColor c = *it->second.color;
        return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
    }
    // The "+" of the scene list, as the operator finds it.
    QAbstractButton* newSceneButton() {
        for (auto* button : window->findChildren<PlainButton*>())
            if (button->toolTip() == QStringLiteral("New Scene") && button->isVisible())
                return button;
        return nullptr;
    }
    void renameInTheEditor(const QString& name) {
        QLineEdit* field = editor()->nameField();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, name);
        settle();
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


class SceneEditorChatInOrder : public SceneEditorChat, public ::testing::WithParamInterface<Order> {};

std::string orderLabel(const ::testing::TestParamInfo<Order>& info) {
    return info.param == Order::editorFirst ? "EditorFirst" : "AssistantFirst";
}

constexpr const char* kAmber = R"({"step_index":0,"slot_name":"wash","color":{"r":255,"g":160,"b":0}})";
constexpr const char* kWhite = R"({"step_index":0,"slot_name":"wash","color":{"r":255,"g":255,"b":255}})";
constexpr const char* kGreen = R"({"step_index":0,"slot_name":"wash","color":{"r":0,"g":255,"b":0}})";

// A rename renames, with the editor open and after it closed; a new scene asked for is a new
// scene; a look only tried out is not stored over the scene, also when the assistant names it.
TEST_P(SceneEditorChatInOrder, OnlyTheSceneAskedForIsReplaced) {
    SCOPED_TRACE(orderName(GetParam()));
    ASSERT_NO_FATAL_FAILURE(storeScene("BLUE", "Blue Chase"));
    const std::size_t one = scenes().size();  // the show's own starter scenes and Blue Chase
    ASSERT_NO_FATAL_FAILURE(openBoth(GetParam(), "BLUE"));

    ASSERT_NO_FATAL_FAILURE(turnFromThePanel(QStringLiteral("Rename it to Night Chase"),
                                             {{"set_scene_metadata", R"({"name":"Night Chase"})"}}, "Renamed."));
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return scene("BLUE")->name == "Night Chase";
    }));
    EXPECT_EQ(scenes().size(), one);
    EXPECT_EQ(editor()->nameField()->text(), QStringLiteral("Night Chase"));

    ASSERT_NO_FATAL_FAILURE(closeEditorWithItsButton());
    ASSERT_NO_FATAL_FAILURE(turnFromThePanel(QStringLiteral("Rename it to Dusk Chase"),
                                             {{"set_scene_metadata", R"({"name":"Dusk Chase"})"}}, "Renamed again."));
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return scene("BLUE")->name == "Dusk Chase";
    }));
    EXPECT_EQ(scenes().size(), one);

    ASSERT_NO_FATAL_FAILURE(turnFromThePanel(
        QStringLiteral("now make a new amber chase and save it"),
        {{"set_scene_metadata", R"({"name":"Amber Chase"})"}, {"set_step_values", kAmber}}, "Amber Chase is saved."));
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return sceneNamed("Amber Chase") != nullptr;
    }));
    const std::string amber = sceneNamed("Amber Chase")->id;
    EXPECT_NE(amber, "BLUE");
    EXPECT_EQ(wash(*sceneNamed("Amber Chase")), "255,160,0");
    ASSERT_NE(scene("BLUE"), nullptr);
    EXPECT_EQ(scene("BLUE")->name, "Dusk Chase");
    EXPECT_EQ(wash(*scene("BLUE")), "0,0,255");
    EXPECT_EQ(scenes().size(), one + 1);
    EXPECT_EQ(panel()->viewModel()->config().id, amber);

    // Tried out, and the assistant names the program again: played, not stored.
    ASSERT_NO_FATAL_FAILURE(turnFromThePanel(
        QStringLiteral("try a quick white hit"),
        {{"set_scene_metadata", R"({"name":"Amber Chase"})"}, {"set_step_values", kWhite}}, "White hit."));
    EXPECT_EQ(wash(panel()->viewModel()->config()), "255,255,255");
    EXPECT_EQ(wash(*scene(amber)), "255,160,0");
    EXPECT_EQ(scene(amber)->name, "Amber Chase");
    EXPECT_EQ(wash(*scene("BLUE")), "0,0,255");
    EXPECT_EQ(scenes().size(), one + 1);
}

// "+" and the command palette's "New Scene" open a new scene while the conversation holds a
// stored one; naming and saving it leaves the earlier scene as it was.
TEST_P(SceneEditorChatInOrder, NewSceneIsNewWhileTheConversationHoldsALook) {
    SCOPED_TRACE(orderName(GetParam()));
    ASSERT_NO_FATAL_FAILURE(storeScene("LOOK-D", "Look D"));
    const std::size_t one = scenes().size();  // the show's own starter scenes and Look D
    ASSERT_NO_FATAL_FAILURE(openBoth(GetParam(), "LOOK-D"));
    ASSERT_NO_FATAL_FAILURE(closeEditorWithItsButton());
    ASSERT_EQ(panel()->viewModel()->config().id, "LOOK-D");

    QAbstractButton* plus = newSceneButton();
    ASSERT_NE(plus, nullptr);
    plus->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return editor() && editor()->isVisible();
    }));
    EXPECT_NE(editor()->document().config.id, "LOOK-D");
    EXPECT_EQ(editor()->nameField()->text(), QStringLiteral("New Scene"));
    EXPECT_TRUE(editor()->document().config.fixtures.empty());
    renameInTheEditor(QStringLiteral("Look E"));
    ASSERT_TRUE(editor()->isDirty());
    editor()->saveButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return sceneNamed("Look E") != nullptr;
    }));
    const std::string lookE = sceneNamed("Look E")->id;
    EXPECT_NE(lookE, "LOOK-D");
    ASSERT_NE(scene("LOOK-D"), nullptr);
    EXPECT_EQ(scene("LOOK-D")->name, "Look D");
    EXPECT_EQ(wash(*scene("LOOK-D")), "0,0,255");
    ASSERT_NO_FATAL_FAILURE(closeEditorWithItsButton());

    // The palette's "New Scene", with the conversation now on Look E.
    ASSERT_NO_FATAL_FAILURE(activate());
    press(Qt::Key_K, Qt::ControlModifier);
    auto* palette = qobject_cast<CommandPaletteView*>(drawer->overlay(OverlayKind::commandPalette));
    ASSERT_NE(palette, nullptr);
    QTest::keyClicks(palette->searchField(), QStringLiteral("New Scene"));
    settle();
    press(Qt::Key_Return);
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return editor() && editor()->isVisible();
    }));
    EXPECT_NE(editor()->document().config.id, "LOOK-D");
    EXPECT_NE(editor()->document().config.id, lookE);
    EXPECT_EQ(editor()->nameField()->text(), QStringLiteral("New Scene"));
    EXPECT_EQ(scenes().size(), one + 1);
}

// Hold turned on and saved, and Loop turned on unsaved, while a turn runs: the reply keeps both
// and adds its own colour. A name typed while a turn renames keeps the operator's, and the
// chat says so.
TEST_P(SceneEditorChatInOrder, AnEditorChangeMadeDuringATurnSurvivesTheReply) {
    SCOPED_TRACE(orderName(GetParam()));
    ASSERT_NO_FATAL_FAILURE(storeScene("BLUE", "Blue Chase"));
    ASSERT_NO_FATAL_FAILURE(openBoth(GetParam(), "BLUE"));
    const SceneChatViewModelPtr chat = panel()->viewModel();

    ASSERT_NO_FATAL_FAILURE(say(QStringLiteral("make step 1 green"), {{"set_step_values", kGreen}}, "Green.", 1500));
    ASSERT_TRUE(testing::waitUntil([&] { return endpoint.requests().size() == 1; }, std::chrono::seconds(10)));
    ASSERT_FALSE(editor()->document().config.holdLastStep);
    editor()->holdChip()->click();
    editor()->saveButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return scene("BLUE")->holdLastStep;
    }));
    editor()->loopChip()->click();  // not saved
    ASSERT_TRUE(chat->isProcessing());
    ASSERT_NO_FATAL_FAILURE(awaitReply("Green."));
    EXPECT_TRUE(editor()->document().config.holdLastStep);
    EXPECT_TRUE(editor()->holdChip()->isChecked());
    EXPECT_TRUE(editor()->document().config.loop);
    EXPECT_EQ(wash(editor()->document().config), "0,255,0");
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return wash(*scene("BLUE")) == "0,255,0";
    }));
    EXPECT_TRUE(scene("BLUE")->holdLastStep);
    EXPECT_TRUE(scene("BLUE")->loop);
    EXPECT_EQ(chat->messages().back().content, "Green.");  // nothing was set aside

    ASSERT_NO_FATAL_FAILURE(say(QStringLiteral("call it Turn Name"),
                                {{"set_scene_metadata", R"({"name":"Turn Name"})"}}, "Named.", 1500));
    ASSERT_TRUE(testing::waitUntil([&] { return endpoint.requests().size() == 3; }, std::chrono::seconds(10)));
    renameInTheEditor(QStringLiteral("My Name"));
    ASSERT_NO_FATAL_FAILURE(awaitReply("Named."));
    EXPECT_EQ(editor()->nameField()->text(), QStringLiteral("My Name"));
    EXPECT_EQ(chat->config().name, "My Name");
    EXPECT_EQ(chat->messages().back().content, ChatTexts::keptEditsText({"the name"}));
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return scene("BLUE")->name == "My Name";
    }));
    EXPECT_TRUE(scene("BLUE")->holdLastStep);
    EXPECT_EQ(wash(*scene("BLUE")), "0,255,0");
}

INSTANTIATE_TEST_SUITE_P(BothOrders, SceneEditorChatInOrder,
                         ::testing::Values(Order::editorFirst, Order::assistantFirst), orderLabel);

// Every text of the panel's rows is as high as its lines need and lies inside its row: a reply
// with an action line and a warning, the editor's greeting and a long message of the operator,
// in the wide window and in a small one.
TEST_F(SceneEditorChat, EveryMessageShowsAllItsTextAtBothSizes) {
    ASSERT_NO_FATAL_FAILURE(storeScene("BLUE", "Blue Chase", true));
    // At the size, and at widths on the way down to it (where a line breaks moves with the
    // width, and a row cut short shows at some of them), beside the editor and without it.
    const auto expectWhole = [&](QSize size) {
        for (int width = 1440; width >= size.width(); width -= 60) {
            window->resize(width, size.height());
            settle();
            if (!panel() || !panel()->isVisible())
                continue;  // folded beside the editor
            SCOPED_TRACE(width);
            bool greeting = false;
            for (ChatMessageRow* row : panel()->messageList()->rows()) {
                greeting = greeting || row->texts().value(0).startsWith(QStringLiteral("Now editing"));
                for (QLabel* label : row->findChildren<QLabel*>()) {
                    if (!label->isVisibleTo(row) || label->text().isEmpty())
                        continue;
                    SCOPED_TRACE(label->text().toStdString());
                    if (label->wordWrap())
                        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
                    // The label and every frame around it lie inside their holders.
                    for (QWidget* part = label; part != row; part = part->parentWidget())
                        EXPECT_LE(part->geometry().bottom(), part->parentWidget()->height() - 1);
                }
            }
            EXPECT_TRUE(greeting);
        }
        window->resize(size);
        settle();
    };
    for (const QSize size : {QSize(1440, 900), QSize(900, 700)}) {
        SCOPED_TRACE(size.width());
        window->resize(1440, 900);
        settle();
        ASSERT_NO_FATAL_FAILURE(openBoth(Order::assistantFirst, "BLUE"));
        ASSERT_NO_FATAL_FAILURE(turnFromThePanel(
            QStringLiteral("Please make the first step of this chase a deep warm amber with the dimmer at about "
                           "eighty percent, keep every other step as it is, and then save it"),
            {{"set_step_values", R"({"step_index":0,"slot_name":"wash","color":{"r":255,"g":140,"b":0}})"},
             {"set_step_values", R"({"step_index":0,"slot_name":"spot","intensity":0.8})"}},
            "Step 1 is a deep warm amber now at about eighty percent; the other steps are as they were and the "
            "scene is saved under its name."));
        ASSERT_GE(panel()->messageList()->rows().size(), 4u);
        expectWhole(size);
        window->resize(1440, 900);
        settle();
        ASSERT_NO_FATAL_FAILURE(closeEditorWithItsButton());
        expectWhole(size);
        state().startNewSceneChat();
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return panel() && panel()->viewModel()->messages().size() == 1;
        }));
    }
}

}  // namespace
}  // namespace velumbra::window_test
