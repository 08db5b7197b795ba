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
#include "model/text_utils.h"
#include "platform/keychain.h"
#include "show/programs/model/scene_config.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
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
#include <QScrollBar>
#include <QTextLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace velumbra::window_test {
namespace {

// How many of its wrapped lines a label shows whole, and how many it has.
std::pair<int, int> linesShown(const QLabel* label) {
    const QRect box = label->contentsRect();
    const QString text = label->text();
    QTextLayout layout(text, label->font());
    std::vector<int> ends;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        ends.push_back(line.textStart() + line.textLength());
    }
    layout.endLayout();
    const QFontMetrics metrics(label->font());
    int shown = 0;
    for (const int end : ends) {
        const QRect needed = metrics.boundingRect(QRect(0, 0, box.width(), 1 << 20),
                                                  Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text.left(end));
        if (needed.height() > box.height())
            break;
        ++shown;
    }
    return {shown, int(ends.size())};
}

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
    // The panel leaves once its closing has run, which a loaded machine can take a while to do.
    void closeAssistant() {
        state().setFlag(AppState::Flag::showSceneAIChat, false);
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return panel() == nullptr;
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
        // The reply, then the closing line whose Undo takes back what it stored over.
        const auto& messages = chat->messages();
        ASSERT_GE(messages.size(), 2u);
        ASSERT_EQ(messages[messages.size() - 2].content, text);
        ASSERT_TRUE(messages.back().offersUndo);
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
            ASSERT_NO_FATAL_FAILURE(closeAssistant());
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
    ASSERT_NO_FATAL_FAILURE(closeAssistant());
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
    // Nothing was set aside; the closing line offers Undo.
    EXPECT_EQ(chat->messages().back().content, ChatTexts::changedText("Blue Chase"));
    EXPECT_TRUE(chat->messages().back().offersUndo);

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
            bool folded = false;
            for (ChatMessageRow* row : panel()->messageList()->rows()) {
                greeting = greeting || row->texts().value(0).startsWith(QStringLiteral("Now editing"));
                for (QLabel* label : row->findChildren<QLabel*>()) {
                    if (!label->isVisibleTo(row) || label->text().isEmpty())
                        continue;
                    SCOPED_TRACE(label->text().toStdString());
                    if (label->wordWrap() && label->maximumHeight() < QWIDGETSIZE_MAX) {
                        // Held to a few lines (a folded reply, a fixture option): those lines whole.
                        const bool reply = label->objectName() == QStringLiteral("chatMessageText");
                        folded = folded || reply;
                        const auto [shown, total] = linesShown(label);
                        EXPECT_GE(shown, std::min(total, reply ? kChatFoldedLines : 2));
                    } else if (label->wordWrap()) {
                        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
                    }
                    // The label and every frame around it lie inside their holders.
                    for (QWidget* part = label; part != row; part = part->parentWidget())
                        EXPECT_LE(part->geometry().bottom(), part->parentWidget()->height() - 1);
                }
            }
            EXPECT_TRUE(greeting);
            EXPECT_TRUE(folded);
            // The list stays at its foot through every resize.
            const ChatMessageListView* list = panel()->messageList();
            EXPECT_LE(list->rows().back()->geometry().bottom() + 1,
                      list->verticalScrollBar()->value() + list->viewport()->height());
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
            "scene is saved under its name. I kept the fade and hold times of every step, left the spot where it "
            "points and did not touch any other scene of the show."));
        ASSERT_GE(panel()->messageList()->rows().size(), 4u);
        // A choice of fixtures with long labels ends the next turn.
        endpoint.reply(200, testing::toolCallReply({{"suggest_fixture_options",
                                                     R"({"question":"Which wash should I add?","options":[)"
                                                     R"({"label":"Vireo Wash 19 in its extended sixteen channel mode with fine dimming","profile_id":"vireo-wash-19"},)"
                                                     R"({"label":"Vireo Spot 230 with the gobo wheel and prism in the basic mode","profile_id":"vireo-spot-230"}]})"}}));
        panel()->composer()->editor()->setPlainText(QStringLiteral("add a wash"));
        settle();
        panel()->composer()->sendButton()->click();
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return !panel()->viewModel()->isProcessing() && panel()->viewModel()->messages().back().fixtureOptions;
        }, std::chrono::seconds(15)));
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


// ---------------------------------------------------------------------------------------
// What a turn does to the stored scene, decided by what its tool calls did and whether the
// editor was open when it was sent.

namespace turns {

// What became of the stored scene after a turn.
enum class Effect {
    edits,       // the turn's change is stored in the scene
    renames,     // the scene takes the new name and keeps its own steps
    newScene,    // a new scene is stored; the scene is kept as it was
    newTriedOut, // played live as a new scene, nothing stored; the scene is kept
    triedOut,    // played live, nothing stored; the scene is kept
};

const char* effectName(Effect effect) {
    switch (effect) {
    case Effect::edits: return "edits";
    case Effect::renames: return "renames";
    case Effect::newScene: return "new scene";
    case Effect::newTriedOut: return "new, tried out";
    case Effect::triedOut: return "tried out";
    }
    return "?";
}

std::string color(int step, const char* slot, int r, int g, int b) {
    return Json{{"step_index", step}, {"slot_name", slot}, {"color", Json{{"r", r}, {"g", g}, {"b", b}}}}.dump();
}
std::string named(const char* name) { return Json{{"name", name}}.dump(); }
std::string modify(Json operation) { return Json{{"operations", Json::array({std::move(operation)})}}.dump(); }
// A whole program of `steps` steps of one colour on the wash, under `name` (none: the name stays).
std::string program(const char* name, const char* colour, int steps = 2) {
    Json list = Json::array();
    for (int i = 0; i < steps; ++i)
        list.push_back(Json{{"name", "S" + std::to_string(i + 1)}, {"fade_ms", 0}, {"hold_ms", 1000},
                            {"values", Json{{"wash", Json{{"color", colour}, {"intensity", 1.0}}}}}});
    Json args{{"fixtures", Json{{"wash", Json{{"profile_id", "vireo-wash-19"}}}}}, {"steps", list}};
    if (name)
        args["name"] = name;
    return args.dump();
}

bool sameLook(const SceneConfig& a, const SceneConfig& b) {
    return a.steps == b.steps && a.fixtures == b.fixtures && a.loop == b.loop && a.holdLastStep == b.holdLastStep;
}

struct Case {
    const char* text;
    std::vector<testing::ScriptedCall> calls;
    Effect open;    // sent with the editor open on the scene
    Effect closed;  // sent after the editor was closed
    // The name of a renamed or new scene; none: the scene's own name (a new one adds " Copy").
    const char* name = nullptr;
    // A turn sent first in the same conversation, its effect as the table says elsewhere.
    std::optional<std::pair<const char*, testing::ScriptedCall>> before = std::nullopt;
};

}  // namespace turns

TEST_F(SceneEditorChat, ATurnChangesTheStoredSceneOnlyWhenAsked) {
    using namespace turns;
    using E = Effect;
    const std::string red = color(1, "wash", 255, 0, 0);
    const std::vector<Case> cases = {
        // The operator's phrasings of the report.
        {"keep this one and make a green one too", {{"program_scene", program("Green Chase", "green")}}, E::newScene,
         E::newScene, "Green Chase"},
        {"make a red version", {{"set_scene_metadata", named("Red Chase")}, {"set_step_values", red}}, E::newScene,
         E::newScene, "Red Chase"},
        {"copy this scene", {{"set_scene_metadata", named("Blue Chase")}}, E::newScene, E::newScene},
        {"save this as Sunset", {{"set_scene_metadata", named("Sunset")}}, E::newScene, E::newScene, "Sunset"},
        {"rename it to Night Green", {{"set_scene_metadata", named("Night Green")}}, E::renames, E::renames,
         "Night Green", std::pair{"try a green look", testing::ScriptedCall{"set_step_values", color(0, "wash", 0, 255, 0)}}},
        {"add a new step to the chase",
         {{"modify_scene", modify({{"action", "add_step"}, {"values", Json{{"wash", Json{{"color", "red"}}}}}})}},
         E::edits, E::triedOut},
        {"make the second step of this chase red", {{"set_step_values", red}}, E::edits, E::triedOut},
        {"make the second one brighter",
         {{"modify_scene", modify({{"action", "update_step"}, {"step_index", 1}, {"slot_name", "wash"},
                                   {"changes", Json{{"intensity", 1.0}}}})}},
         E::edits, E::triedOut},
        {"call it Night Blue", {{"modify_scene", modify({{"action", "set_metadata"}, {"name", "Night Blue"}})}},
         E::renames, E::renames, "Night Blue"},
        {"name it Deep Sea", {{"set_scene_metadata", named("Deep Sea")}}, E::renames, E::renames, "Deep Sea"},
        {"try a quick white hit", {{"set_step_values", color(0, "wash", 255, 255, 255)}}, E::edits, E::triedOut},
        // Asking for another scene.
        {"make a new amber chase", {{"program_scene", program("Amber Chase", "orange")}}, E::newScene, E::newScene,
         "Amber Chase"},
        {"another one like this but in purple",
         {{"set_scene_metadata", named("Purple Chase")}, {"set_step_values", color(0, "wash", 128, 0, 255)}},
         E::newScene, E::newScene, "Purple Chase"},
        {"duplicate this look", {{"set_scene_metadata", named("Blue Twin")}}, E::newScene, E::newScene, "Blue Twin"},
        {"save it as a new scene called Ocean", {{"set_scene_metadata", named("Ocean")}}, E::newScene, E::newScene,
         "Ocean"},
        {"can you do a separate warm wash for the intro", {{"program_scene", program("Intro Wash", "orange", 1)}},
         E::newScene, E::newScene, "Intro Wash"},
        {"a variation with a slower fade",
         {{"modify_scene", modify({{"action", "set_timing"}, {"step_index", "all"}, {"fade_ms", 3000}})}}, E::newScene,
         E::newTriedOut},
        {"keep the original and make a darker one",
         {{"set_scene_metadata", named("Dark Chase")}, {"modify_scene", modify({{"action", "update_step"}, {"step_index", "all"},
                                                                                {"slot_name", "wash"},
                                                                                {"changes", Json{{"intensity", 0.2}}}})}},
         E::newScene, E::newScene, "Dark Chase"},
        // The show's built-in "Warm Wash" keeps its name: a new scene takes a free one.
        {"make a second warm wash", {{"program_scene", program("Warm Wash", "orange")}}, E::newScene, E::newScene,
         "Warm Wash Copy"},
        {"rebuild it as a three-step chase", {{"program_scene", program(nullptr, "red", 3)}}, E::newScene,
         E::newTriedOut},
        // Renaming this one.
        {"Rename this scene to Harbour", {{"set_scene_metadata", named("Harbour")}}, E::renames, E::renames, "Harbour"},
        {"change its name to Lagoon", {{"modify_scene", modify({{"action", "set_metadata"}, {"name", "Lagoon"}})}},
         E::renames, E::renames, "Lagoon"},
        {"title it Afterglow", {{"set_scene_metadata", named("Afterglow")}}, E::renames, E::renames, "Afterglow"},
        {"give it a new name: Midnight", {{"set_scene_metadata", named("Midnight")}}, E::renames, E::renames,
         "Midnight"},
        // Edits of steps, colours and fixtures.
        {"turn step 1 green", {{"set_step_values", color(0, "wash", 0, 255, 0)}}, E::edits, E::triedOut},
        {"make everything warmer and save it",
         {{"modify_scene", modify({{"action", "update_step"}, {"step_index", "all"}, {"slot_name", "wash"},
                                   {"changes", Json{{"color", "orange"}}}})}},
         E::edits, E::edits},
        {"slow the fade on step 2 to 3 seconds",
         {{"modify_scene", modify({{"action", "set_timing"}, {"step_index", 1}, {"fade_ms", 3000}})}}, E::edits,
         E::triedOut},
        {"add the moving head to this look",
         {{"modify_scene", modify({{"action", "add_slot"}, {"slot_name", "spot"}, {"profile_id", "vireo-spot-230"}})}},
         E::edits, E::triedOut},
        {"take the wash out of step 2",
         {{"modify_scene", modify({{"action", "clear_step"}, {"step_index", 1}, {"slot_name", "wash"}})}}, E::edits,
         E::triedOut},
        {"copy step 1 to the end", {{"modify_scene", modify({{"action", "duplicate_step"}, {"step_index", 0}})}},
         E::edits, E::triedOut},
        {"make it loop", {{"set_scene_metadata", Json{{"loop", true}}.dump()}}, E::edits, E::triedOut},
        {"set step 2 to red and store it in this scene", {{"set_step_values", red}}, E::edits, E::edits},
        {"dim the wash to half",
         {{"modify_scene", modify({{"action", "update_step"}, {"step_index", "all"}, {"slot_name", "wash"},
                                   {"changes", Json{{"intensity", 0.5}}}})}},
         E::edits, E::triedOut},
    };

    ASSERT_NO_FATAL_FAILURE(openAssistant());
    const auto storedSteps = [&](const std::string& id) { return scene(id) ? scene(id)->steps : std::vector<SceneStep>{}; };
    int n = 0;
    for (const Case& c : cases) {
        for (const bool editorOpen : {true, false}) {
            const Effect effect = editorOpen ? c.open : c.closed;
            SCOPED_TRACE(std::string(c.text) + (editorOpen ? " (editor open): " : " (editor closed): ") + effectName(effect));
            const std::string id = "SCENE-" + std::to_string(++n);
            // Two blue steps on the wash.
            SceneConfig look;
            look.id = id;
            look.name = "Blue Chase";
            look.fixtures["wash"] = SceneFixtureSlot("vireo-wash-19", std::nullopt, 1);
            for (const char* step : {"Step 1", "Step 2"})
                look.steps.push_back(SceneStep(std::string(step) + id, std::string(step), 0, 2000,
                                               {{"wash", StepSlotValues(RGBColor{0, 0, 255}, std::nullopt, {})}}));
            state().saveSceneConfig(look);
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return scene(id) != nullptr;
            }));
            ASSERT_NO_FATAL_FAILURE(openEditorOn(id));
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return panel() && panel()->isVisible() && panel()->viewModel()->config().id == id;
            }));
            if (!editorOpen)
                ASSERT_NO_FATAL_FAILURE(closeEditorWithItsButton());
            const SceneChatViewModelPtr chat = panel()->viewModel();
            if (c.before) {
                ASSERT_NO_FATAL_FAILURE(say(QString::fromUtf8(c.before->first), {c.before->second}, "Before."));
                ASSERT_TRUE(testing::waitUntil([&] {
                    settle();
                    return !chat->isProcessing() && (!editorOpen || storedSteps(id) == chat->config().steps);
                }, std::chrono::seconds(15)));
            }
            const SceneConfig kept = *scene(id);
            std::set<std::string> ids;
            for (const SceneConfig& program : scenes())
                ids.insert(program.id);

            const std::string reply = "Done: " + std::string(c.text);
            ASSERT_NO_FATAL_FAILURE(say(QString::fromUtf8(c.text), c.calls, reply));
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return !chat->isProcessing();
            }, std::chrono::seconds(15)));
            const auto& messages = chat->messages();
            // The last one: each phrasing is sent twice.
            const auto last = std::find_if(messages.rbegin(), messages.rend(),
                                           [&](const SceneChatMessage& m) { return m.content == reply; });
            ASSERT_NE(last, messages.rend()) << messages.back().content;
            const auto found = std::prev(last.base());
            const SceneChatMessage answer = *found;
            const std::string closing = std::next(found) != messages.end() ? std::next(found)->content : "";
            const std::string newName = c.name ? c.name : kept.name + " Copy";
            const auto isNew = [&](const SceneConfig& program) { return !ids.contains(program.id); };
            const auto created = [&]() -> std::optional<SceneConfig> {
                for (const SceneConfig& program : scenes())
                    if (isNew(program))
                        return program;
                return std::nullopt;
            };
            // Whatever the turn stored has landed once a later write has: stores land in order.
            const std::string marker = "MARKER-" + id;
            SceneConfig mark = look;
            mark.id = marker;
            mark.name = marker;
            state().saveSceneConfig(mark);
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return scene(marker) != nullptr;
            }));
            ids.insert(marker);

            switch (effect) {
            case E::edits:
                EXPECT_EQ(scene(id)->name, kept.name);
                EXPECT_FALSE(sameLook(*scene(id), kept));
                EXPECT_EQ(scene(id)->steps, chat->config().steps);
                EXPECT_EQ(chat->config().id, id);
                EXPECT_FALSE(created());
                EXPECT_EQ(answer.sceneName, std::optional<std::string>(kept.name));
                if (editorOpen)
                    EXPECT_EQ(editor()->document().config.steps, scene(id)->steps);
                break;
            case E::renames:
                EXPECT_EQ(scene(id)->name, newName);
                EXPECT_EQ(scene(id)->steps, kept.steps);  // its own steps, not a try-out
                EXPECT_FALSE(created());
                EXPECT_EQ(answer.sceneName, std::optional<std::string>(newName));
                if (editorOpen)
                    EXPECT_EQ(editor()->nameField()->text(), QString::fromStdString(newName));
                break;
            case E::newScene: {
                EXPECT_EQ(scene(id)->name, kept.name);
                EXPECT_EQ(scene(id)->steps, kept.steps);
                EXPECT_EQ(scene(id)->fixtures, kept.fixtures);
                const auto made = created();
                ASSERT_TRUE(made);
                EXPECT_EQ(made->name, newName);
                EXPECT_EQ(made->steps, chat->config().steps);
                EXPECT_EQ(chat->config().id, made->id);
                EXPECT_EQ(answer.sceneName, std::optional<std::string>(newName));
                EXPECT_EQ(closing, ChatTexts::newSceneText(newName, kept.name));
                if (editorOpen)  // the editor follows the new scene
                    EXPECT_TRUE(testing::waitUntil([&] {
                        settle();
                        return editor() && editor()->document().config.id == made->id;
                    }));
                break;
            }
            case E::newTriedOut:
            case E::triedOut:
                EXPECT_EQ(scene(id)->name, kept.name);
                EXPECT_EQ(scene(id)->steps, kept.steps);
                EXPECT_FALSE(created());
                EXPECT_FALSE(answer.sceneName);
                EXPECT_EQ(closing, effect == E::triedOut ? ChatTexts::triedOutText(kept.name)
                                                         : ChatTexts::newSceneTriedText(kept.name));
                EXPECT_FALSE(sameLook(chat->config(), kept));  // the conversation holds what was played
                // Played under an id of its own: the list does not show the scene playing it.
                EXPECT_TRUE(state().sceneConfigPlayback().activeConfigId().has_value());
                EXPECT_NE(state().sceneConfigPlayback().activeConfigId(), std::optional<std::string>(id));
                break;
            }

            // The next case starts from its own scene.
            if (editor())
                ASSERT_NO_FATAL_FAILURE(closeEditorWithItsButton());
            state().sceneConfigPlayback().deactivate();
            for (const SceneConfig& program : scenes())
                if (program.id == id || isNew(program) || program.id == marker)
                    state().deleteSceneConfig(program.id);
        }
    }
}

// A turn is applied as it was sent: a try-out sent with the editor closed stays a try-out when
// the scene is opened before the reply; an edit sent with the editor open is stored when the
// editor is closed before the reply.
TEST_F(SceneEditorChat, ATurnIsAppliedAsItWasSent) {
    ASSERT_NO_FATAL_FAILURE(storeScene("BLUE", "Blue Chase"));
    ASSERT_NO_FATAL_FAILURE(openBoth(Order::assistantFirst, "BLUE"));
    ASSERT_NO_FATAL_FAILURE(closeEditorWithItsButton());

    ASSERT_NO_FATAL_FAILURE(say(QStringLiteral("try a quick white hit"), {{"set_step_values", kWhite}}, "Just played.", 1500));
    ASSERT_TRUE(testing::waitUntil([&] { return endpoint.requests().size() == 1; }, std::chrono::seconds(10)));
    ASSERT_NO_FATAL_FAILURE(openEditorOn("BLUE"));
    ASSERT_TRUE(panel()->viewModel()->isProcessing());
    ASSERT_NO_FATAL_FAILURE(awaitReply("Just played."));
    EXPECT_EQ(panel()->viewModel()->messages().back().content, ChatTexts::triedOutText("Blue Chase"));
    EXPECT_EQ(wash(*scene("BLUE")), "0,0,255");
    EXPECT_EQ(wash(editor()->document().config), "0,0,255");

    ASSERT_NO_FATAL_FAILURE(say(QStringLiteral("make step 1 green"), {{"set_step_values", kGreen}}, "Step 1 is green now.", 1500));
    ASSERT_TRUE(testing::waitUntil([&] { return endpoint.requests().size() == 3; }, std::chrono::seconds(10)));
    ASSERT_NO_FATAL_FAILURE(closeEditorWithItsButton());
    ASSERT_NO_FATAL_FAILURE(awaitReply("Step 1 is green now."));
    EXPECT_TRUE(testing::waitUntil([&] {
        settle();
        return wash(*scene("BLUE")) == "0,255,0";
    }));
    const auto& messages = panel()->viewModel()->messages();
    EXPECT_EQ(messages[messages.size() - 2].sceneName, std::optional<std::string>("Blue Chase"));
    EXPECT_TRUE(messages.back().offersUndo);
}

// "+" and the command palette's "New Scene" open a new scene also while the editor shows one
// "+" opened, saved or not; with unsaved changes, "Discard" goes on to the new scene.
TEST_F(SceneEditorChat, NewSceneAlwaysOpensANewScene) {
    ASSERT_NO_FATAL_FAILURE(openAssistant());
    state().selectionManager().setActiveSection(SidebarSection::scenes);
    settle();
    const auto pressPlus = [&](const std::string& shown) {
        QAbstractButton* plus = newSceneButton();
        ASSERT_NE(plus, nullptr);
        plus->click();
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return editor() && editor()->isVisible() && editor()->document().config.id != shown;
        }));
        EXPECT_EQ(editor()->nameField()->text(), QStringLiteral("New Scene"));
        EXPECT_FALSE(editor()->isDirty());
    };
    ASSERT_NO_FATAL_FAILURE(pressPlus(""));
    const std::string first = editor()->document().config.id;
    ASSERT_NO_FATAL_FAILURE(pressPlus(first));
    const std::string second = editor()->document().config.id;

    // Unsaved: "+" asks first, and Discard opens the new scene.
    renameInTheEditor(QStringLiteral("Look F"));
    ASSERT_TRUE(editor()->isDirty());
    newSceneButton()->click();
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        alert = window->findChild<QMessageBox*>(QStringLiteral("discardAlert"));
        return alert && alert->isVisible();
    }));
    QAbstractButton* discard = nullptr;
    for (QAbstractButton* button : alert->buttons())
        if (button->text() == QStringLiteral("Discard"))
            discard = button;
    ASSERT_NE(discard, nullptr);
    discard->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return editor() && editor()->document().config.id != second;
    }));
    EXPECT_EQ(editor()->nameField()->text(), QStringLiteral("New Scene"));
    EXPECT_EQ(sceneNamed("Look F"), nullptr);

    // Saved: "+" and the palette each open another.
    renameInTheEditor(QStringLiteral("Look G"));
    editor()->saveButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return sceneNamed("Look G") != nullptr && !editor()->isDirty();
    }));
    const std::string saved = sceneNamed("Look G")->id;
    ASSERT_NO_FATAL_FAILURE(pressPlus(saved));
    const std::string third = editor()->document().config.id;
    ASSERT_NO_FATAL_FAILURE(activate());
    press(Qt::Key_K, Qt::ControlModifier);
    auto* palette = qobject_cast<CommandPaletteView*>(drawer->overlay(OverlayKind::commandPalette));
    ASSERT_NE(palette, nullptr);
    QTest::keyClicks(palette->searchField(), QStringLiteral("New Scene"));
    settle();
    press(Qt::Key_Return);
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return editor() && editor()->isVisible() && editor()->document().config.id != third;
    }));
    EXPECT_EQ(editor()->nameField()->text(), QStringLiteral("New Scene"));
    EXPECT_EQ(sceneNamed("Look G")->id, saved);
}


// ---------------------------------------------------------------------------------------
// Nothing a turn does loses a stored scene: after every turn each stored scene (and its
// binding) is as it was, or the turn was asked to change it and the reply's Undo brings back
// its exact previous version. A look only tried out is never stored, nor the base of a later
// store; bindings change only with a store. Turns in sequence on one scene, the editor open or
// closed when sent, and opened or closed before the reply.

namespace recover {

enum class Between { nothing, openEditor, closeEditor };
enum class Expect {
    keeps,       // no stored scene or binding changes, nothing new is stored
    storesOver,  // only this scene changes; Undo restores it exactly
    makesNew,    // one new scene; every stored one is kept
};

struct Step {
    const char* text;
    std::vector<testing::ScriptedCall> calls;  // none: the model answers in words only
    bool editorOpen = false;                   // when sent
    Between between = Between::nothing;
    Expect expect = Expect::keeps;
    bool undo = true;  // click the reply's Undo after checking it
    // What else must hold after the turn: the scene it started on (by id) and the conversation.
    std::function<void(const SceneConfig& scene, const SceneChatViewModel& chat)> also = {};
    const char* reply = nullptr;  // what the model says; none: "Done: " and the text
};

std::string wash0(const SceneConfig& program) {
    const auto& values = program.steps.at(0).values;
    const auto it = values.find("wash");
    if (it == values.end() || !it->second.color)
        return "none";
    const RGBColor c = *it->second.color;
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

std::string setColor(int step, int r, int g, int b) {
    return Json{{"step_index", step}, {"slot_name", "wash"}, {"color", Json{{"r", r}, {"g", g}, {"b", b}}}}.dump();
}

}  // namespace recover

TEST_F(SceneEditorChat, NothingATurnDoesLosesAStoredScene) {
    using namespace recover;
    using B = Between;
    using E = Expect;
    const auto wash = state().addFixture("PAR 2", "vireo-wash-19", 20, std::nullopt, std::nullopt, 1);
    const auto spot = state().addFixture("Spot 1", "vireo-spot-230", 60, std::nullopt, std::nullopt, 1);
    state().syncManager().save();
    state().refreshFixtures();
    const auto stepOneBlue = [](const SceneConfig& scene, const SceneChatViewModel&) {
        EXPECT_EQ(wash0(scene), "0,0,255");
    };
    // The messages of the case under way (the conversation goes on from case to case).
    std::size_t caseStart = 0;
    const auto caseSays = [&](const SceneChatViewModel& chat, const std::string& part) {
        const auto& messages = chat.messages();
        return std::any_of(messages.begin() + std::ptrdiff_t(std::min(caseStart, messages.size())), messages.end(),
                           [&](const SceneChatMessage& m) { return m.content.find(part) != std::string::npos; });
    };
    // Asked to save, or told it was, and nothing was stored: the last line says so.
    const auto saysNotSaved = [](const SceneConfig&, const SceneChatViewModel& chat) {
        EXPECT_EQ(chat.messages().back().content.rfind("Nothing was saved", 0), 0u) << chat.messages().back().content;
    };
    // Only the operator's own scene is called Sunset, whatever the case or the blanks.
    const auto namesDiffer = [&](const SceneConfig&, const SceneChatViewModel&) {
        for (const SceneConfig& program : scenes())
            if (program.id != "SUNSET")
                EXPECT_NE(text::lowercased(QString::fromStdString(program.name).trimmed().toStdString()), "sunset");
    };
    // A scene the operator already has under the name a new scene is asked to take.
    ASSERT_NO_FATAL_FAILURE(storeScene("SUNSET", "Sunset"));
    const std::vector<std::vector<Step>> cases = {
        // Tried out with the editor closed, the scene opened before the reply: the next edit
        // made in the editor's conversation starts from the stored scene.
        {{"give it a quick white flash", {{"set_step_values", setColor(0, 255, 255, 255)}}, false, B::openEditor, E::keeps},
         {"slow the fade on step 2 to 3 seconds",
          {{"modify_scene", R"({"operations":[{"action":"set_timing","step_index":1,"fade_ms":3000}]})"}}, true,
          B::nothing, E::storesOver, true, stepOneBlue}},
        // Another scene asked for in words no rule knows, answered with edits only.
        {{"leave the blue one be and do me a magenta one", {{"set_step_values", setColor(0, 255, 0, 255)}}, true,
          B::nothing, E::storesOver}},
        // Another scene declared by the model, in another language.
        {{"mach davon eine rosa Kopie",
          {{"set_scene_metadata", R"({"name":"Rosa","new_scene":true})"}, {"set_step_values", setColor(0, 255, 120, 180)}},
          true, B::nothing, E::makesNew}},
        // A slot rebound to another fixture only tried out; "save it" answered in words stores it.
        {{"swap the wash for the spot, just to see",
          {{"modify_scene", R"({"operations":[{"action":"remove_slot","slot_name":"wash"},)"
                            R"({"action":"add_slot","slot_name":"wash","profile_id":"vireo-spot-230"}]})"},
           {"set_step_values", R"({"step_index":0,"slot_name":"wash","intensity":1.0})"}},
          false, B::nothing, E::keeps},
         {"ok save it", {}, false, B::nothing, E::storesOver}},
        // Sent with the editor open, which closes before the reply.
        {{"a touch warmer", {{"set_step_values", setColor(0, 255, 150, 60)}}, true, B::closeEditor, E::storesOver}},
        // An edit, then the operator takes it back: an undo, not a copy.
        {{"make step 1 green", {{"set_step_values", setColor(0, 0, 255, 0)}}, true, B::nothing, E::storesOver, false},
         {"no, keep the old one", {{"set_step_values", setColor(0, 0, 0, 255)}}, true, B::nothing, E::storesOver, true,
          [&](const SceneConfig& scene, const SceneChatViewModel& chat) {
              EXPECT_EQ(wash0(scene), "0,0,255");
              EXPECT_FALSE(caseSays(chat, "kept as it was"));
          }}},
        // A rename with a look tried out: the name is stored (and undone), the look is not.
        {{"call it Harbour Glow and make step 1 red",
          {{"set_scene_metadata", R"({"name":"Harbour Glow"})"}, {"set_step_values", setColor(0, 255, 0, 0)}}, false,
          B::nothing, E::storesOver, true, stepOneBlue}},
        // A new scene made while the editor opens on the original: the conversation stays there.
        {{"do another version in amber",
          {{"set_scene_metadata", R"({"name":"Amber Sea"})"}, {"set_step_values", setColor(0, 255, 160, 0)}}, false,
          B::openEditor, E::makesNew, true,
          [](const SceneConfig& scene, const SceneChatViewModel& chat) { EXPECT_EQ(chat.config().id, scene.id); }},
         {"make step 2 red", {{"set_step_values", setColor(1, 255, 0, 0)}}, true, B::nothing, E::storesOver}},
        // The model's own declaration of another scene wins over a look that is an earlier
        // version: the edited scene stays, with the editor open and closed.
        {{"make step 1 green", {{"set_step_values", setColor(0, 0, 255, 0)}}, true, B::nothing, E::storesOver, false},
         {"put the blue back, but as another scene",
          {{"set_scene_metadata", R"({"new_scene":true})"}, {"set_step_values", setColor(0, 0, 0, 255)}}, true,
          B::nothing, E::makesNew, true,
          [](const SceneConfig& scene, const SceneChatViewModel&) { EXPECT_EQ(wash0(scene), "0,255,0"); }}},
        {{"make step 1 green and save it", {{"set_step_values", setColor(0, 0, 255, 0)}}, false, B::nothing,
          E::storesOver, false},
         {"bring the blue back as a scene of its own",
          {{"set_scene_metadata", R"({"name":"Sea Blue","new_scene":true})"}, {"set_step_values", setColor(0, 0, 0, 255)}},
          false, B::nothing, E::makesNew, true,
          [](const SceneConfig& scene, const SceneChatViewModel&) { EXPECT_EQ(wash0(scene), "0,255,0"); }}},
        // An earlier version tried out with "don't save" is not stored, editor closed, open, or
        // opened before the reply.
        {{"make step 1 green and save it", {{"set_step_values", setColor(0, 0, 255, 0)}}, false, B::nothing,
          E::storesOver, false},
         {"show me the blue again, don't save it", {{"set_step_values", setColor(0, 0, 0, 255)}}, false, B::nothing,
          E::keeps},
         {"and step 2 in navy, do not store it", {{"set_step_values", setColor(1, 0, 0, 128)}}, false,
          B::openEditor, E::keeps},
         {"try step 1 in red but don\u2019t save", {{"set_step_values", setColor(0, 255, 0, 0)}}, true, B::nothing,
          E::keeps, true, [](const SceneConfig& scene, const SceneChatViewModel&) { EXPECT_EQ(wash0(scene), "0,255,0"); }}},
        // A rename after a rename is a rename, not an earlier version brought back.
        {{"call it Harbour", {{"set_scene_metadata", R"({"name":"Harbour"})"}}, true, B::nothing, E::storesOver, false},
         {"no, name it Lagoon", {{"set_scene_metadata", R"({"name":"Lagoon"})"}}, true, B::nothing, E::storesOver, true,
          [&](const SceneConfig& scene, const SceneChatViewModel& chat) {
              EXPECT_EQ(scene.name, "Lagoon");
              EXPECT_FALSE(caseSays(chat, "Brought back"));
          }}},
        {{"call it Harbour", {{"set_scene_metadata", R"({"name":"Harbour"})"}}, false, B::nothing, E::storesOver, false},
         {"name it Lagoon instead", {{"set_scene_metadata", R"({"name":"Lagoon"})"}}, false, B::nothing, E::storesOver,
          true, [&](const SceneConfig& scene, const SceneChatViewModel& chat) {
              EXPECT_EQ(scene.name, "Lagoon");
              EXPECT_EQ(wash0(scene), "0,0,255");
              EXPECT_FALSE(caseSays(chat, "Brought back"));
          }}},
        // Asked to save in words, or told it was saved, and the model called nothing: stored as
        // "save it" stores, or the reply says nothing was saved.
        {{"try a white flash on step 1", {{"set_step_values", setColor(0, 255, 255, 255)}}, false, B::nothing, E::keeps},
         {"keep that", {}, false, B::nothing, E::keeps, true, saysNotSaved, "Done, I kept it."},
         {"save it as Sunset", {}, false, B::nothing, E::keeps, true, saysNotSaved, "Saved it as Sunset."},
         {"lovely", {}, false, B::nothing, E::keeps, true, saysNotSaved, "Great, I stored it for you."},
         {"ok, save it", {}, false, B::nothing, E::storesOver, true,
          [](const SceneConfig& scene, const SceneChatViewModel&) { EXPECT_EQ(wash0(scene), "255,255,255"); }}},
        // A new scene never takes another scene's name.
        {{"make a pink copy called Sunset",
          {{"set_scene_metadata", R"({"name":"Sunset","new_scene":true})"}, {"set_step_values", setColor(0, 255, 120, 180)}},
          true, B::nothing, E::makesNew},
         {"save this as Sunset", {{"set_scene_metadata", R"({"name":"Sunset"})"}}, false, B::nothing, E::makesNew},
         {"and another one called Sea Chase",
          {{"set_scene_metadata", R"({"name":"Sea Chase","new_scene":true})"}, {"set_step_values", setColor(0, 255, 0, 0)}},
          true, B::closeEditor, E::makesNew}},
        // Names are trimmed, never blank, and never another scene's in another case.
        {{"call it sunset", {{"set_scene_metadata", R"({"name":"sunset"})"}}, true, B::nothing, E::storesOver, true,
          namesDiffer},
         {"call it Harbour ", {{"set_scene_metadata", R"({"name":"  Harbour  "})"}}, false, B::nothing, E::storesOver,
          true, [](const SceneConfig& scene, const SceneChatViewModel&) {
              // Trimmed, and free: earlier scenes of this run are called Harbour already.
              EXPECT_EQ(scene.name.rfind("Harbour", 0), 0u) << scene.name;
              EXPECT_NE(scene.name.back(), ' ');
              EXPECT_NE(scene.name, "Harbour");
          }},
         {"name it nothing", {{"set_scene_metadata", R"({"name":"   "})"}}, true, B::nothing, E::keeps, true,
          [&](const SceneConfig& scene, const SceneChatViewModel& chat) {
              EXPECT_EQ(scene.name, "Sea Chase");
              EXPECT_TRUE(std::any_of(chat.messages().begin(), chat.messages().end(), [](const SceneChatMessage& m) {
                  return std::find(m.warnings.begin(), m.warnings.end(), ChatTexts::blankNameText("Sea Chase"))
                         != m.warnings.end();
              }));
          }},
         {"a lighter copy named SUNSET",
          {{"set_scene_metadata", R"({"name":"SUNSET ","new_scene":true})"}, {"set_step_values", setColor(0, 90, 90, 255)}},
          true, B::nothing, E::makesNew, true, namesDiffer}},
        // An edit that changed nothing says so and offers no Undo, with the editor open or closed.
        {{"make step 1 blue", {{"set_step_values", setColor(0, 0, 0, 255)}}, true, B::nothing, E::keeps, true,
          [](const SceneConfig&, const SceneChatViewModel& chat) {
              EXPECT_EQ(chat.messages().back().content, ChatTexts::kNothingChanged);
              EXPECT_FALSE(chat.messages().back().offersUndo);
          }},
         {"make step 1 blue", {{"set_step_values", setColor(0, 0, 0, 255)}}, false, B::nothing, E::keeps, true,
          [](const SceneConfig&, const SceneChatViewModel& chat) {
              EXPECT_EQ(chat.messages().back().content, ChatTexts::kNothingChanged);
              EXPECT_FALSE(chat.messages().back().offersUndo);
          }}},
        // Claims of a store in other words and languages, with nothing stored.
        {{"try step 1 in teal", {{"set_step_values", setColor(0, 0, 128, 128)}}, false, B::nothing, E::keeps},
         {"nice", {}, false, B::nothing, E::keeps, true, saysNotSaved, "I made a copy called Teal."},
         {"super", {}, false, B::nothing, E::keeps, true, saysNotSaved, "Gespeichert!"},
         {"vale", {}, false, B::nothing, E::keeps, true, saysNotSaved, "Listo, lo guard\u00e9."},
         {"parfait", {}, false, B::nothing, E::keeps, true, saysNotSaved, "C'est enregistr\u00e9."}},
    };

    ASSERT_NO_FATAL_FAILURE(openAssistant());
    int n = 0;
    for (const auto& steps : cases) {
        const std::string id = "SEA-" + std::to_string(++n);
        SceneConfig look;
        look.id = id;
        look.name = "Sea Chase";
        look.fixtures["wash"] = SceneFixtureSlot("vireo-wash-19", std::nullopt, 1);
        for (const char* name : {"Step 1", "Step 2"})
            look.steps.push_back(SceneStep(std::string(name) + id, std::string(name), 0, 2000,
                                           {{"wash", StepSlotValues(RGBColor{0, 0, 255}, std::nullopt, {})}}));
        state().saveSceneConfig(look);
        state().saveSceneBinding(SceneBinding{id, {{"wash", {wash->id()}}}, state().now()});
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return scene(id) && state().sceneConfigSyncManager().binding(id);
        }));
        ASSERT_NO_FATAL_FAILURE(openEditorOn(id));
        caseStart = panel()->viewModel()->messages().size();
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.text) + (step.editorOpen ? " (editor open)" : " (editor closed)"));
            if (step.editorOpen && !editor())
                ASSERT_NO_FATAL_FAILURE(openEditorOn(id));
            if (!step.editorOpen && editor())
                ASSERT_NO_FATAL_FAILURE(closeEditorWithItsButton());
            const SceneChatViewModelPtr chat = panel()->viewModel();
            // Which fixtures each slot drives (when a binding was written is not part of it).
            using Slots = std::map<std::string, std::vector<std::string>>;
            const auto bindingOf = [&](const std::string& sceneId) {
                const SceneBinding* b = state().sceneConfigSyncManager().binding(sceneId);
                return b ? b->slotBindings : Slots{};
            };
            std::map<std::string, SceneConfig> before;
            std::map<std::string, Slots> boundBefore;
            for (const SceneConfig& program : scenes()) {
                before.emplace(program.id, program);
                boundBefore[program.id] = bindingOf(program.id);
            }
            const std::size_t sent = endpoint.requests().size();
            const int delay = step.between == B::nothing ? 0 : 1200;
            const std::string reply = step.reply ? std::string(step.reply) : "Done: " + std::string(step.text);
            if (step.calls.empty()) {
                endpoint.reply(200, testing::textReply(reply), {}, delay);
            } else {
                endpoint.reply(200, testing::toolCallReply(step.calls), {}, delay);
                endpoint.reply(200, testing::textReply(reply));
            }
            panel()->composer()->editor()->setPlainText(QString::fromUtf8(step.text));
            settle();
            panel()->composer()->sendButton()->click();
            if (step.between != B::nothing) {
                ASSERT_TRUE(testing::waitUntil([&] { return endpoint.requests().size() > sent; }, std::chrono::seconds(10)));
                if (step.between == B::openEditor)
                    ASSERT_NO_FATAL_FAILURE(openEditorOn(id));
                else
                    ASSERT_NO_FATAL_FAILURE(closeEditorWithItsButton());
                ASSERT_TRUE(chat->isProcessing());
            }
            ASSERT_NO_FATAL_FAILURE(awaitReply(reply));
            // Whatever the turn stored has landed once a later write has: stores land in order.
            SceneConfig mark = look;
            mark.id = "MARK-" + id + "-" + std::to_string(endpoint.requests().size());
            state().saveSceneConfig(mark);
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return scene(mark.id) != nullptr;
            }));
            std::set<std::string> changed;
            std::vector<std::string> made;
            for (const SceneConfig& program : scenes()) {
                if (program.id == mark.id)
                    continue;
                const auto was = before.find(program.id);
                if (was == before.end())
                    made.push_back(program.id);
                else if (!(was->second == program) || boundBefore[program.id] != bindingOf(program.id))
                    changed.insert(program.id);
            }
            state().deleteSceneConfig(mark.id);
            switch (step.expect) {
            case E::keeps:
                EXPECT_TRUE(changed.empty()) << *changed.begin();
                EXPECT_TRUE(made.empty());
                break;
            case E::makesNew:
                EXPECT_TRUE(changed.empty()) << *changed.begin();
                EXPECT_EQ(made.size(), 1u);
                // Under a name of its own.
                for (const SceneConfig& program : scenes())
                    if (made.size() == 1 && program.id != made.front())
                        EXPECT_NE(program.name, scene(made.front())->name) << program.id;
                break;
            case E::storesOver: {
                EXPECT_EQ(changed, std::set<std::string>{id});
                EXPECT_TRUE(made.empty());
                break;
            }
            }
            if (step.also)
                step.also(*scene(id), *chat);
            if (step.expect != E::storesOver || !step.undo)
                continue;
            // The reply's closing line offers Undo, in view and clickable; it restores exactly.
            QAbstractButton* undo = nullptr;
            for (ChatMessageRow* row : panel()->messageList()->rows())
                if (row->undoButton() && row->message().offersUndo)
                    undo = row->undoButton();
            ASSERT_NE(undo, nullptr);
            ASSERT_TRUE(undo->isVisible());
            ASSERT_TRUE(undo->isEnabled());
            const QWidget* viewport = panel()->messageList()->viewport();
            EXPECT_TRUE(viewport->rect().contains(undo->mapTo(viewport, undo->rect().center())));
            QTest::mouseClick(undo, Qt::LeftButton);
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return scene(id) && *scene(id) == before.at(id) && bindingOf(id) == boundBefore.at(id);
            })) << "Undo did not restore " << id;
            if (editor())
                EXPECT_EQ(editor()->document().config, before.at(id));
        }
        if (editor())
            ASSERT_NO_FATAL_FAILURE(closeEditorWithItsButton());
        state().sceneConfigPlayback().deactivate();
    }
    (void)spot;
}

// With no show open nothing can be stored: a turn asked to save, "save it" and Save as Scene
// each say the scene was not saved, and none offers Undo. Once a show is open, "save it" stores
// the look.
TEST_F(SceneEditorChat, WithoutAShowNothingIsReportedSaved) {
    ASSERT_NO_FATAL_FAILURE(openAssistant());
    // Held on to: without a show the window shows no assistant, but a turn sent before the show
    // closed, the bridge and the headless run still reach the conversation.
    const SceneChatViewModelPtr chat = panel()->viewModel();
    ASSERT_TRUE(chat->isStandalone());
    shows->publish(std::nullopt);
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return !state().showManager().currentShow().has_value();
    }));
    const auto ask = [&](const char* text, const std::vector<testing::ScriptedCall>& calls, const std::string& reply) {
        if (!calls.empty())
            endpoint.reply(200, testing::toolCallReply(calls));
        endpoint.reply(200, testing::textReply(reply));
        chat->setInputText(text);
        chat->send();
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return !chat->isProcessing();
        }, std::chrono::seconds(15)));
        settle();
    };
    const auto notSaved = [&] {
        const SceneChatMessage& last = chat->messages().back();
        EXPECT_EQ(last.content.rfind("\u201cSunset\u201d was not saved", 0), 0u) << last.content;
        for (const SceneChatMessage& m : chat->messages()) {
            EXPECT_EQ(m.content.find("Saved \u201c"), std::string::npos) << m.content;
            EXPECT_FALSE(m.offersUndo) << m.content;
        }
    };

    ASSERT_NO_FATAL_FAILURE(ask("a sunset chase, save it as Sunset",
                                {{"set_scene_metadata", R"({"name":"Sunset"})"},
                                 {"program_scene", turns::program("Sunset", "orange")}},
                                "Saved it as Sunset."));
    notSaved();
    ASSERT_NO_FATAL_FAILURE(ask("save it", {}, "Saved."));
    notSaved();
    chat->saveAsScene();
    settle();
    notSaved();
    EXPECT_EQ(sceneNamed("Sunset"), nullptr);

    shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return state().showManager().currentShow().has_value() && !scenes().empty();
    }, std::chrono::seconds(20)));
    ASSERT_NO_FATAL_FAILURE(ask("save it now", {}, "Saved."));
    EXPECT_EQ(chat->messages().back().content, ChatTexts::savedText("Sunset"));
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return sceneNamed("Sunset") != nullptr;
    }));
    EXPECT_EQ(sceneNamed("Sunset")->steps.size(), 2u);
}

// A conversation's turns, try-outs and Undo belong to the show they were made in: a reply that
// arrives after a show switch, "save it", Save as Scene and the reply's Undo store nothing into
// the other show and say so; back in the first show, Undo works there.
TEST_F(SceneEditorChat, NothingOfOneShowIsStoredIntoAnother) {
    ASSERT_NO_FATAL_FAILURE(storeScene("SUNRISE", "Sunrise"));
    ASSERT_NO_FATAL_FAILURE(openAssistant());
    const auto toShow = [&](const char* id, const char* name) {
        shows->publish(CurrentShow{id, name, std::nullopt});
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return state().showManager().currentShow() && state().showManager().currentShow()->id == id
                   && (std::string(id) == "show-1") == (scene("SUNRISE") != nullptr);
        }, std::chrono::seconds(20)));
    };
    const auto says = [&](const SceneChatViewModel& chat, const std::string& part) {
        return std::any_of(chat.messages().begin(), chat.messages().end(),
                           [&](const SceneChatMessage& m) { return m.content.find(part) != std::string::npos; });
    };
    const auto inShowB = [&] {
        EXPECT_EQ(scene("SUNRISE"), nullptr);
        EXPECT_EQ(sceneNamed("Sunrise"), nullptr);
        for (const SceneConfig& program : scenes())
            EXPECT_EQ(program.name.find("Sunrise"), std::string::npos) << program.name;
    };
    const std::string green = R"({"step_index":0,"slot_name":"wash","color":{"r":0,"g":255,"b":0}})";

    // A reply that arrives after the switch, sent with the editor linked or closed.
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "linked" : "editor closed");
        ASSERT_NO_FATAL_FAILURE(openEditorOn("SUNRISE"));
        if (!linked)
            ASSERT_NO_FATAL_FAILURE(closeEditorWithItsButton());
        const SceneChatViewModelPtr chat = panel()->viewModel();
        const std::size_t sent = endpoint.requests().size();
        ASSERT_NO_FATAL_FAILURE(say(linked ? "make step 1 green" : "make step 1 green and save it",
                                    {{"set_step_values", green}}, "Saved it.", 1200));
        ASSERT_TRUE(testing::waitUntil([&] { return endpoint.requests().size() > sent; }, std::chrono::seconds(10)));
        ASSERT_NO_FATAL_FAILURE(toShow("show-2", "Show B"));
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return !chat->isProcessing();
        }, std::chrono::seconds(15)));
        testing::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        settle();
        // The window stops the turn as the show goes; a conversation that goes on says why
        // nothing was stored.
        EXPECT_TRUE(says(*chat, ChatTexts::otherShowText("Sunrise")) || says(*chat, ChatTexts::kStopped)) << [&] {
            std::string all;
            for (const auto& m : chat->messages())
                all += m.content + " | ";
            return all;
        }();
        EXPECT_FALSE(says(*chat, "Saved the change"));
        for (const SceneChatMessage& m : chat->messages())
            EXPECT_FALSE(m.offersUndo) << m.content;
        inShowB();
        if (says(*chat, ChatTexts::kStopped)) {
            // The stopped turn's text answer is still queued: a plain turn takes it.
            ASSERT_NO_FATAL_FAILURE(openAssistant());
            const SceneChatViewModelPtr next = panel()->viewModel();
            next->setInputText("hello");
            next->send();
            ASSERT_TRUE(testing::waitUntil([&] {
                settle();
                return !next->isProcessing();
            }, std::chrono::seconds(15)));
            inShowB();
        }
        ASSERT_NO_FATAL_FAILURE(toShow("show-1", "Show"));
        EXPECT_EQ(wash(*scene("SUNRISE")), "0,0,255");
    }

    // A try-out, then the switch: "save it" and Save as Scene store nothing in show B.
    if (editor())
        ASSERT_NO_FATAL_FAILURE(closeEditorWithItsButton());
    ASSERT_NO_FATAL_FAILURE(openEditorOn("SUNRISE"));
    ASSERT_NO_FATAL_FAILURE(closeEditorWithItsButton());
    ASSERT_NO_FATAL_FAILURE(turnFromThePanel("try step 1 in green", {{"set_step_values", green}}, "Tried."));
    ASSERT_EQ(wash(*scene("SUNRISE")), "0,0,255");
    ASSERT_NO_FATAL_FAILURE(toShow("show-2", "Show B"));
    const SceneChatViewModelPtr chat = panel()->viewModel();
    chat->saveAsScene();
    settle();
    endpoint.reply(200, testing::textReply("Saved."));
    chat->setInputText("save it");
    chat->send();
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return !chat->isProcessing();
    }, std::chrono::seconds(15)));
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    settle();
    inShowB();
    EXPECT_EQ(chat->messages().back().content.find("Saved \u201c"), std::string::npos) << chat->messages().back().content;
    ASSERT_NO_FATAL_FAILURE(toShow("show-1", "Show"));
    EXPECT_EQ(wash(*scene("SUNRISE")), "0,0,255");

    // The reply's Undo, clicked in show B: refused there and still offered; back in show A it
    // puts the scene back.
    ASSERT_NO_FATAL_FAILURE(openEditorOn("SUNRISE"));
    ASSERT_NO_FATAL_FAILURE(turnFromThePanel("make step 1 green", {{"set_step_values", green}}, "Green."));
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return wash(*scene("SUNRISE")) == "0,255,0";
    }));
    const SceneChatViewModelPtr linked = panel()->viewModel();
    ASSERT_TRUE(linked->messages().back().offersUndo);
    const QUuid line = linked->messages().back().id;
    ASSERT_NO_FATAL_FAILURE(toShow("show-2", "Show B"));
    linked->undo(line);
    settle();
    EXPECT_EQ(linked->messages().back().content, ChatTexts::otherShowUndoText({"Sunrise"}));
    EXPECT_FALSE(says(*linked, "Undone:"));
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    settle();
    inShowB();
    ASSERT_NO_FATAL_FAILURE(toShow("show-1", "Show"));
    EXPECT_EQ(wash(*scene("SUNRISE")), "0,255,0");
    linked->undo(line);
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return wash(*scene("SUNRISE")) == "0,0,255";
    }));
    EXPECT_EQ(linked->messages().back().content, ChatTexts::undoneText({"Sunrise"}));
}

// The reply's Undo of the scene open with unsaved edits asks "Discard Changes?" first: Cancel
// keeps the edit and undoes nothing; Discard puts the scene back.
TEST_F(SceneEditorChat, UndoAsksBeforeItDropsUnsavedEdits) {
    ASSERT_NO_FATAL_FAILURE(storeScene("SUNRISE", "Sunrise"));
    ASSERT_NO_FATAL_FAILURE(openAssistant());
    ASSERT_NO_FATAL_FAILURE(openEditorOn("SUNRISE"));
    ASSERT_NO_FATAL_FAILURE(turnFromThePanel(
        "make step 1 green", {{"set_step_values", R"({"step_index":0,"slot_name":"wash","color":{"r":0,"g":255,"b":0}})"}},
        "Green."));
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return wash(*scene("SUNRISE")) == "0,255,0";
    }));
    editor()->loopChip()->click();
    ASSERT_TRUE(editor()->isDirty());
    const auto clickUndoAndAnswer = [&](const QString& answer) {
        QAbstractButton* undo = nullptr;
        for (ChatMessageRow* row : panel()->messageList()->rows())
            if (row->undoButton() && row->message().offersUndo)
                undo = row->undoButton();
        ASSERT_NE(undo, nullptr);
        QTest::mouseClick(undo, Qt::LeftButton);
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            alert = window->findChild<QMessageBox*>(QStringLiteral("discardAlert"));
            return alert && alert->isVisible();
        }));
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : alert->buttons())
            if (button->text() == answer)
                chosen = button;
        ASSERT_NE(chosen, nullptr);
        chosen->click();
        settle();
    };
    ASSERT_NO_FATAL_FAILURE(clickUndoAndAnswer(QStringLiteral("Cancel")));
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    settle();
    EXPECT_TRUE(editor()->isDirty());
    EXPECT_TRUE(editor()->document().config.loop);
    EXPECT_EQ(wash(*scene("SUNRISE")), "0,255,0");
    EXPECT_FALSE(std::any_of(panel()->viewModel()->messages().begin(), panel()->viewModel()->messages().end(),
                             [](const SceneChatMessage& m) { return m.content.rfind("Undone", 0) == 0; }));

    ASSERT_NO_FATAL_FAILURE(clickUndoAndAnswer(QStringLiteral("Discard")));
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return wash(*scene("SUNRISE")) == "0,0,255";
    }));
    EXPECT_FALSE(editor()->isDirty());
    EXPECT_EQ(wash(editor()->document().config), "0,0,255");
    EXPECT_FALSE(editor()->document().config.loop);
}

}  // namespace
}  // namespace velumbra::window_test
