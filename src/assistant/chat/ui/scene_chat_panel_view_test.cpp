// The chat panel over the real application state: the header, key banner and status; the
// message rows built from plain messages; the composer and the starter prompts; and whole turns
// against the loopback chat endpoint, with the working dots on the state's manual scheduler.

#include "assistant/chat/ui/scene_chat_panel_view.h"

#include "assistant/chat/api_key_manager.h"
#include "assistant/chat/testing/scene_chat_test_kit.h"
#include "assistant/chat/ui/assistant_prompt_button.h"
#include "assistant/chat/ui/chat_composer_view.h"
#include "assistant/chat/ui/chat_feedback_overlay.h"
#include "assistant/chat/ui/chat_message_list_view.h"
#include "assistant/chat/ui/loading_dots_view.h"
#include "platform/app_notifications.h"
#include "platform/keychain.h"
#include "platform/text_characters.h"
#include "state/navigation.h"
#include "state/scene_chat_view_model.h"
#include "state/selection_manager.h"
#include "state/testing/rig_fixture.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "view_snapshot.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace chat_panel_test {

using testing::textReply;
using testing::toolCallReply;

// Readable in a failure message.
std::string joined(const QStringList& texts) { return texts.join(QStringLiteral(" | ")).toStdString(); }

SceneChatMessage chatMessage(SceneChatMessage::Role role, std::string content) { return SceneChatMessage(role, std::move(content)); }

class ChatPanel : public testing::RigFixture {
protected:
    ChatPanel() {
        // The conversation makes its chat client only with a stored key.
        previousKeychain = Keychain::shared();
        Keychain::setShared(Keychain::inMemory());
        APIKeyManager::saveOpenAIKey(testing::kChatTestKey);
        Motion::setAnimationsEnabled(false);
        Theme::shared().setForcedAppearance(Appearance::light);
        defaults->setValue(QString::fromLatin1(SceneChatClient::kBaseURLSettingKey), endpoint.baseURL());
        patch("par-1", 1);
        patch("par-2", 8);
        makeState();
        state->setSceneChatKeyProvider([] { return std::optional<std::string>(testing::kChatTestKey); });
        shows->publish(CurrentShow{"show-1", "Rig", std::nullopt, false});
    }
    ~ChatPanel() override {
        panel.reset();
        Theme::shared().setForcedAppearance(std::nullopt);
        Motion::setAnimationsEnabled(true);
        Keychain::setShared(previousKeychain);
    }

    // `keyring`: the header reads the key store itself, as in the application.
    SceneChatPanelView& open(std::optional<SceneConfig> config = std::nullopt, bool keyring = false) {
        vm = std::make_shared<SceneChatViewModel>(*state, std::move(config));
        ChatPanelActions actions;
        actions.onNewChat = [this] { ++newChats; };
        actions.onClose = [this] { ++closes; };
        SceneChatPanelView::KeySource source;
        if (!keyring)
            source = [this] { return key; };
        panel = std::make_unique<SceneChatPanelView>(*state, vm, std::move(actions), nullptr, std::move(source));
        panel->resize(520, 800);
        panel->show();
        settle();
        return *panel;
    }
    // Waits until the running turn is over.
    void awaitTurn() {
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return !vm->isProcessing();
        }, std::chrono::seconds(10)));
        settle();
    }
    ChatMessageRow* lastRow() { return panel->messageList()->rows().empty() ? nullptr : panel->messageList()->rows().back(); }
    void pressReturn(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(panel->composer()->editor(), Qt::Key_Return, modifiers);
        settle();
    }

    std::shared_ptr<Keychain> previousKeychain;
    testing::FakeChatEndpoint endpoint;
    std::optional<std::string> key = std::string(testing::kChatTestKey);
    std::shared_ptr<SceneChatViewModel> vm;
    std::unique_ptr<SceneChatPanelView> panel;
    int newChats = 0;
    int closes = 0;
};

SceneConfig contentProgram() {
    return testing::parProgram("LOOK", {testing::rawStep("a", 0, 100, {{"1", 255}})});
}

// ---------------------------------------------------------------------------------------
// Header, status and key banner

TEST_F(ChatPanel, HeaderButtonsFollowTheEditorTheProgramAndARunningRequest) {
    struct Case {
        const char* name;
        bool content;
        bool editorOpen;
        bool processing;
        QStringList shown;
    };
    const QStringList always{"New Chat", "Report Feedback", "Hide Assistant"};
    const std::vector<Case> cases{
        {"empty program", false, false, false, QStringList{"Open Scene Editor"} + always},
        {"program with values", true, false, false, QStringList{"Save as Scene", "Open Scene Editor"} + always},
        {"editor open on another program", true, true, false, always},
        {"request running", true, false, true, QStringList{"Open Scene Editor"} + always},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        endpoint.clearScript();
        state->selectionManager().setActiveLevelTwo(c.editorOpen ? std::optional(LevelTwoContent::sceneEditor(std::string("other")))
                                                                 : std::nullopt);
        open(c.content ? std::optional(contentProgram()) : std::nullopt);
        if (c.processing) {
            endpoint.hold();
            vm->setInputText("wait");
            vm->send();
            settle();
        }
        EXPECT_EQ(panel->shownHeaderButtons(), c.shown);
        if (c.processing) {
            vm->cancelActiveTask();
            awaitTurn();
            EXPECT_EQ(panel->shownHeaderButtons(), QStringList({"Save as Scene", "Open Scene Editor"}) + always);
        }
    }

    // New Chat and Hide Assistant run the host's actions; Open Scene Editor opens this program.
    state->selectionManager().setActiveLevelTwo(std::nullopt);
    open(contentProgram());
    panel->headerButton("New Chat")->click();
    panel->headerButton("Hide Assistant")->click();
    EXPECT_EQ(newChats, 1);
    EXPECT_EQ(closes, 1);
    panel->headerButton("Open Scene Editor")->click();
    settle();
    EXPECT_EQ(state->selectionManager().activeSection(), SidebarSection::scenes);
    EXPECT_EQ(state->selectionManager().activeLevelTwo(), LevelTwoContent::sceneEditor(std::string("LOOK")));
    EXPECT_EQ(panel->shownHeaderButtons(), always);

    // Report Feedback makes the overlay once and opens it over the panel.
    panel->headerButton("Report Feedback")->click();
    auto* overlay = panel->feedbackOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isOpen());
    overlay->hide();
    panel->headerButton("Report Feedback")->click();
    EXPECT_EQ(panel->feedbackOverlay(), overlay);
    EXPECT_TRUE(overlay->isOpen());
}

TEST_F(ChatPanel, StatusWordDotAndKeyBanner) {
    key.reset();
    open();
    EXPECT_EQ(panel->statusShowName(), "Rig");
    EXPECT_EQ(panel->statusWord(), "Needs key");
    EXPECT_EQ(panel->statusDotColor(), themeColor(ColorToken::warning));
    ASSERT_TRUE(panel->isKeyBannerShown());
    EXPECT_EQ(panel->keyBanner()->toolTip(), "Open Settings to add an OpenAI API key");
    QSignalSpy posted(&AppNotifications::shared(), &AppNotifications::posted);
    QTest::mouseClick(panel->keyBanner(), Qt::LeftButton);
    ASSERT_EQ(posted.count(), 1);
    EXPECT_EQ(posted.at(0).at(0).toString(), AppNotifications::openSettingsRequested);

    // A key entered meanwhile shows at the next redraw; a running request reads "Working".
    key = testing::kChatTestKey;
    endpoint.hold();
    vm->setInputText("hello");
    vm->send();
    settle();
    EXPECT_FALSE(panel->isKeyBannerShown());
    EXPECT_EQ(panel->statusWord(), "Working");
    EXPECT_EQ(panel->statusDotColor(), themeColor(ColorToken::accent));
    vm->cancelActiveTask();
    awaitTurn();
    EXPECT_EQ(panel->statusWord(), "Ready");
    EXPECT_EQ(panel->statusDotColor(), themeColor(ColorToken::success));

    // No current show: "Show" in the status line, "Current show" in the starter block.
    shows->publish(std::nullopt);
    settle();
    EXPECT_EQ(panel->statusShowName(), "Show");
    EXPECT_EQ(panel->messageList()->starterBlock()->showName(), "Current show");
}

// ---------------------------------------------------------------------------------------
// Message rows

TEST_F(ChatPanel, LongMessagesFoldAbove180GraphemesEachOnItsOwn) {
    open();
    ChatMessageListView& list = *panel->messageList();
    // "e" + a combining acute accent: two code units, one user-perceived character.
    const std::string accented = "e\u0301";
    auto repeat = [](const std::string& unit, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += unit;
        return s;
    };
    const auto exact = chatMessage(SceneChatMessage::Role::assistant, repeat(accented, 180));
    const auto longer = chatMessage(SceneChatMessage::Role::assistant, repeat(accented, 181));
    const auto other = chatMessage(SceneChatMessage::Role::user, repeat("word ", 40));
    EXPECT_EQ(graphemeCount(QString::fromStdString(exact.content)), 180);

    ChatMessageRow whole(exact, list), folded(longer, list), second(other, list);
    EXPECT_FALSE(whole.isLong());
    EXPECT_EQ(whole.foldButton(), nullptr);
    ASSERT_TRUE(folded.isLong());
    ASSERT_TRUE(second.isLong());
    ASSERT_NE(folded.foldButton(), nullptr);
    EXPECT_EQ(folded.foldButton()->text(), "Show more");
    // Four whole lines, not a fifth.
    const int line = folded.textLabel()->fontMetrics().lineSpacing();
    EXPECT_GE(folded.textLabel()->maximumHeight(), 4 * line);
    EXPECT_LT(folded.textLabel()->maximumHeight(), 5 * line);

    folded.foldButton()->click();
    EXPECT_FALSE(folded.isFolded());
    EXPECT_EQ(folded.foldButton()->text(), "Show less");
    EXPECT_EQ(folded.textLabel()->maximumHeight(), QWIDGETSIZE_MAX);
    second.setMessage(second.message());
    EXPECT_TRUE(second.isFolded());
    EXPECT_EQ(second.foldButton()->text(), "Show more");
    folded.foldButton()->click();
    EXPECT_TRUE(folded.isFolded());
    EXPECT_EQ(folded.foldButton()->text(), "Show more");
}

TEST_F(ChatPanel, RowBlocksFromTheMessage) {
    open();
    ChatMessageListView& list = *panel->messageList();

    // Warnings first, then playback warnings, in one block; applied actions above them.
    auto reply = chatMessage(SceneChatMessage::Role::assistant, "Done.");
    reply.sceneName = "Red Wash";
    reply.appliedActions = {"Set red", "Set red"};
    reply.warnings = {"First warning"};
    reply.playbackWarnings = {"Playback warning"};
    ChatMessageRow full(reply, list);
    // Its text turns selectable once the pointer is over the row.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&full, &enter);
    EXPECT_TRUE(full.textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(joined(full.texts()), "Red Wash | Done. | Set red | Set red | First warning | Playback warning");

    // The question equal to the content is not repeated; a different one is.
    auto asking = chatMessage(SceneChatMessage::Role::assistant, "Which fixture?");
    asking.fixtureOptions = std::vector<FixtureOption>{{"o1", "Wash 19", "wash19", std::nullopt, std::nullopt},
                                                       {"o2", "Par 64", "par64", std::nullopt, std::nullopt}};
    asking.fixtureOptionsQuestion = "Which fixture?";
    ChatMessageRow same(asking, list);
    EXPECT_EQ(same.texts().count("Which fixture?"), 1);
    ASSERT_EQ(same.optionButtons().size(), 2u);
    EXPECT_EQ(same.optionButtons()[1]->text(), "Par 64");
    asking.fixtureOptionsQuestion = "Pick one of these:";
    same.setMessage(asking);
    EXPECT_TRUE(same.texts().contains("Pick one of these:"));
    // Chosen: "Fixture selected" in place of the buttons and the question.
    asking.fixtureOptionsResolved = true;
    same.setMessage(asking);
    EXPECT_TRUE(same.optionButtons().empty());
    EXPECT_EQ(joined(same.texts()), "Which fixture? | Fixture selected");

    // A loading message shows the dots and no text, whatever its content.
    auto loading = chatMessage(SceneChatMessage::Role::assistant, "hidden");
    loading.isLoading = true;
    ChatMessageRow working(loading, list);
    EXPECT_NE(working.dots(), nullptr);
    EXPECT_EQ(working.textLabel(), nullptr);

    // A user message has the avatar (the symbol without a signed-in user); system has none.
    ChatMessageRow user(chatMessage(SceneChatMessage::Role::user, "hi"), list);
    ASSERT_NE(user.avatar(), nullptr);
    EXPECT_FALSE(user.avatar()->hasPicture());
    ChatMessageRow system(chatMessage(SceneChatMessage::Role::system, "note"), list);
    EXPECT_EQ(system.avatar(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Turns on the loopback endpoint

TEST_F(ChatPanel, ReturnSendsShowsDotsThenTheReplyWithItsActionsAndStopStops) {
    open();
    ChatMessageListView& list = *panel->messageList();
    ASSERT_EQ(list.rows().size(), 1u);  // the greeting
    EXPECT_TRUE(list.isStarterShown());

    endpoint.reply(200, toolCallReply({{"program_scene",
                                        R"({"fixtures":{"pars":{"profile_id":"lumora-par-7x10-rgb"}},"steps":[{"name":"Red","fade_ms":0,"hold_ms":1000,"values":{"pars":{"color":"red","intensity":1.0}}}]})"}}),
                   {}, 200);
    endpoint.reply(200, textReply("All red."));
    QTest::keyClicks(panel->composer()->editor(), "make it red");
    settle();
    EXPECT_EQ(vm->inputText(), "make it red");
    EXPECT_FALSE(panel->composer()->placeholder()->isVisible());
    pressReturn();
    ASSERT_TRUE(vm->isProcessing());
    EXPECT_FALSE(list.isStarterShown());
    EXPECT_EQ(panel->composer()->editor()->toPlainText(), "");
    EXPECT_FALSE(panel->composer()->editor()->isEnabled());
    EXPECT_EQ(panel->composer()->sendButton()->symbol(), "stop.fill");
    EXPECT_EQ(panel->composer()->sendButton()->toolTip(), "Stop");
    ChatMessageRow* row = lastRow();
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->dots(), nullptr);
    EXPECT_TRUE(row->dots()->isVisible());
    EXPECT_EQ(row->statusLabel()->text(), "Thinking...");
    EXPECT_TRUE(row->statusLabel()->isVisible());

    awaitTurn();
    const auto& reply = vm->messages().back();
    ASSERT_FALSE(reply.appliedActions.empty());
    row = lastRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->dots(), nullptr);
    QStringList expected{"All red."};
    for (const auto& action : reply.appliedActions)
        expected << QString::fromStdString(action);
    for (const auto* list : {&reply.warnings, &reply.playbackWarnings})
        for (const auto& warning : *list)
            expected << QString::fromStdString(warning);
    EXPECT_EQ(joined(row->texts()), joined(expected));
    EXPECT_NE(row->findChild<QWidget*>("chatAppliedActions"), nullptr);
    EXPECT_EQ(panel->composer()->sendButton()->symbol(), "arrow.up");
    EXPECT_FALSE(panel->composer()->sendButton()->isEnabled());

    // Stop with an empty editor cancels the request: "Stopped." takes the placeholder's place.
    endpoint.hold();
    vm->setInputText("and blue");
    pressReturn();
    ASSERT_TRUE(testing::waitUntil([&] { return endpoint.pendingSteps() == 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(panel->composer()->editor()->toPlainText().isEmpty());
    ASSERT_TRUE(panel->composer()->sendButton()->isEnabled());
    panel->composer()->sendButton()->click();
    awaitTurn();
    EXPECT_EQ(vm->messages().back().content, "Stopped.");
    EXPECT_EQ(joined(lastRow()->texts()), "Stopped.");
}

TEST_F(ChatPanel, ReturnWithBlanksShiftReturnAndThePromptThatReplacesText) {
    open();
    ChatInputEditor* editor = panel->composer()->editor();

    // Blanks: nothing sent, no newline added, the send button grey.
    QTest::keyClicks(editor, "   ");
    settle();
    EXPECT_FALSE(panel->composer()->placeholder()->isVisible());
    EXPECT_FALSE(panel->composer()->sendButton()->isEnabled());
    pressReturn();
    EXPECT_EQ(editor->toPlainText(), "   ");
    EXPECT_EQ(vm->messages().size(), 1u);

    // Shift+Return breaks the line and sends nothing; the editor grows within its bounds.
    editor->clear();
    QTest::keyClicks(editor, "one");
    pressReturn(Qt::ShiftModifier);
    QTest::keyClicks(editor, "two");
    settle();
    EXPECT_EQ(vm->inputText(), "one\ntwo");
    EXPECT_EQ(vm->messages().size(), 1u);
    EXPECT_EQ(editor->height(), ChatInputEditor::kMinHeight);
    for (int i = 0; i < 30; ++i)
        pressReturn(Qt::ShiftModifier);
    EXPECT_EQ(editor->height(), ChatInputEditor::kMaxHeight);

    // A starter prompt replaces the half-typed text and sends at once; the prompts are disabled
    // while the request runs, and the block goes.
    endpoint.hold();
    auto* starter = panel->messageList()->starterBlock();
    ASSERT_EQ(starter->buttons().size(), 4u);
    QStringList titles;
    for (auto* button : starter->buttons())
        titles << button->title();
    EXPECT_EQ(titles, (QStringList{"Warm stage wash", "Chorus cue", "Aim movers", "Patch fixtures"}));
    starter->buttons()[0]->click();
    settle();
    ASSERT_GE(vm->messages().size(), 2u);
    EXPECT_EQ(vm->messages()[1].content, "Create a warm amber stage wash.");
    EXPECT_TRUE(vm->inputText().empty());
    EXPECT_FALSE(starter->buttons()[0]->isEnabled());
    EXPECT_DOUBLE_EQ(starter->buttons()[0]->drawnOpacity(), 0.55);
    EXPECT_FALSE(panel->messageList()->isStarterShown());
    vm->cancelActiveTask();
    awaitTurn();
    // Still gone once the conversation has more than the greeting.
    EXPECT_FALSE(panel->messageList()->isStarterShown());
}

TEST_F(ChatPanel, RetryIsDisabledWhileARequestRunsAndANewCountScrollsToTheLastRow) {
    open();
    panel->resize(520, 420);
    endpoint.reply(400, R"({"error":{"message":"Bad request body"}})");
    vm->setInputText("try");
    vm->send();
    awaitTurn();
    ChatMessageRow* failed = lastRow();
    ASSERT_NE(failed, nullptr);
    ASSERT_NE(failed->retryButton(), nullptr);
    EXPECT_TRUE(failed->retryButton()->isEnabled());

    endpoint.hold();
    vm->setInputText("another");
    vm->send();
    ASSERT_TRUE(testing::waitUntil([&] { return endpoint.pendingSteps() == 0; }, std::chrono::seconds(10)));
    settle();
    EXPECT_FALSE(failed->retryButton()->isEnabled());
    vm->cancelActiveTask();
    awaitTurn();
    EXPECT_TRUE(failed->retryButton()->isEnabled());

    // Enough rows to scroll: the last one's foot sits at the foot of the visible area.
    for (int i = 0; i < 3; ++i) {
        endpoint.reply(200, textReply("A reply long enough to take a few lines of the panel, again and again, number "
                                      + std::to_string(i) + "."));
        vm->setInputText("more " + std::to_string(i));
        vm->send();
        awaitTurn();
    }
    // A new message count scrolls: the new last row's foot at the foot of the visible area.
    QScrollBar* bar = panel->messageList()->verticalScrollBar();
    bar->setValue(0);
    endpoint.hold();
    vm->setInputText("one more");
    vm->send();
    ASSERT_TRUE(testing::waitUntil([&] { return endpoint.pendingSteps() == 0; }, std::chrono::seconds(10)));
    settle();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), panel->messageList()->scrollTarget());
    EXPECT_EQ(lastRow()->geometry().bottom() + 1 - bar->value(), panel->messageList()->viewport()->height());
    // The loading row turning into "Stopped." changes no count and does not scroll.
    bar->setValue(bar->value() - 40);
    const int before = bar->value();
    vm->cancelActiveTask();
    awaitTurn();
    EXPECT_EQ(vm->messages().back().content, "Stopped.");
    EXPECT_EQ(bar->value(), before);
    // Nor does unfolding a message.
    panel->messageList()->toggleExpanded(lastRow()->messageId());
    settle();
    EXPECT_EQ(bar->value(), before);
}

constexpr const char* kRedPars =
    R"({"fixtures":{"pars":{"profile_id":"lumora-par-7x10-rgb"}},"steps":[{"name":"Red","fade_ms":0,"hold_ms":1000,"values":{"pars":{"color":"red","intensity":1.0}}}]})";

// Each row is as high as what it holds measures now, and its text is not cut.
void expectFits(ChatMessageRow& row, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_GT(row.height(), 0);
    EXPECT_GE(row.height(), row.hasHeightForWidth() ? row.heightForWidth(row.width()) : row.sizeHint().height());
    if (QLabel* text = row.textLabel()) {
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    }
}

TEST_F(ChatPanel, RowsStayAsHighAsWhatTheyHoldAndAReplyAtTheFootKeepsItsFootInView) {
    open();
    panel->resize(520, 420);
    settle();
    ChatMessageListView& list = *panel->messageList();
    ASSERT_EQ(list.rows().size(), 1u);
    expectFits(*lastRow(), "the one-line greeting");
    // The header's title is in the 20-point heading type.
    for (QLabel* label : panel->findChildren<QLabel*>())
        if (label->text() == QLatin1String("Assistant"))
            EXPECT_EQ(label->font().pixelSize(), 20);

    // A question with two fixtures; once one is picked, its row shows the choice as made.
    endpoint.reply(200, toolCallReply({{"suggest_fixture_options",
                                        R"({"question":"Which wash?","options":[{"label":"Vireo Wash 19","profile_id":"vireo-wash-19"},)"
                                        R"({"label":"Lumora Par","profile_id":"lumora-par-12x8-rgbw"}]})"}}));
    vm->setInputText("add a wash");
    vm->send();
    awaitTurn();
    ChatMessageRow* question = lastRow();
    ASSERT_EQ(question->optionButtons().size(), 2u);
    expectFits(*question, "the question");
    endpoint.reply(200, textReply("Added the Vireo Wash 19."));
    question->optionButtons()[0]->click();
    awaitTurn();
    ASSERT_EQ(list.row(question->messageId()), question);
    EXPECT_TRUE(question->optionButtons().empty());
    expectFits(*question, "the answered question");
    EXPECT_TRUE(question->texts().contains("Fixture selected"));

    // A reply with its applied actions in place of the loading row at the foot: its foot,
    // where the actions are, is in view.
    for (int i = 0; i < 2; ++i) {
        endpoint.reply(200, textReply("A reply long enough to take a few lines of the panel, again and again, number "
                                      + std::to_string(i) + "."));
        vm->setInputText("more " + std::to_string(i));
        vm->send();
        awaitTurn();
    }
    endpoint.reply(200, toolCallReply({{"program_scene", kRedPars}}), {}, 300);
    endpoint.reply(200, textReply("Your pars glow red now, set across the whole rig with a steady full intensity, "
                                  "ready for the next cue of the evening."));
    vm->setInputText("make it red");
    vm->send();
    settle();
    QScrollBar* bar = list.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_TRUE(lastRow()->message().isLoading);
    awaitTurn();
    ChatMessageRow* reply = lastRow();
    ASSERT_FALSE(reply->message().appliedActions.empty());
    expectFits(*reply, "the reply with its actions");
    EXPECT_LE(reply->geometry().bottom() + 1 - bar->value(), list.viewport()->height());

    // Narrow and wide, every row still fits; pictures of both for a person to look at.
    const QString folder = testing::testOutputFolder(QStringLiteral("chat-panel"));
    for (const int width : {380, 640}) {
        SCOPED_TRACE(width);
        panel->resize(width, 1500);
        settle();
        for (ChatMessageRow* row : list.rows())
            expectFits(*row, "a row after the resize");
        testing::snapshotViewInto(folder, *panel, QStringLiteral("chat-list-%1").arg(width), QSize(width, 1500));
    }
}

// The last message stays in view when a row above it changes in the same turn (an answered
// fixture question) and when the view shrinks (the key banner showing because the key was
// cleared); the header follows a key saved or cleared at once; applied actions wider than the
// panel end in an ellipsis.
TEST_F(ChatPanel, TheLastMessageStaysInViewAndTheHeaderFollowsTheKey) {
    // The keyring's key, not one the environment sets.
    struct NoEnvironmentKey {
        QByteArray kept = qgetenv("OPENAI_API_KEY");
        NoEnvironmentKey() { qunsetenv("OPENAI_API_KEY"); }
        ~NoEnvironmentKey() {
            if (!kept.isEmpty())
                qputenv("OPENAI_API_KEY", kept);
        }
    } noEnvironmentKey;
    open(std::nullopt, true);
    panel->resize(380, 460);
    settle();
    ChatMessageListView& list = *panel->messageList();
    QScrollBar* bar = list.verticalScrollBar();
    const auto lastInView = [&] {
        ChatMessageRow* last = lastRow();
        return last->geometry().bottom() + 1 - bar->value() <= list.viewport()->height()
               && last->geometry().bottom() + 1 - bar->value() > 0;
    };
    for (int i = 0; i < 2; ++i) {
        endpoint.reply(200, textReply("A reply long enough to take a few lines of the panel, again and again, number "
                                      + std::to_string(i) + "."));
        vm->setInputText("more " + std::to_string(i));
        vm->send();
        awaitTurn();
    }
    endpoint.reply(200, toolCallReply({{"suggest_fixture_options",
                                        R"({"question":"Which wash?","options":[{"label":"Vireo Wash 19","profile_id":"vireo-wash-19"},)"
                                        R"({"label":"Lumora Par","profile_id":"lumora-par-12x8-rgbw"}]})"}}));
    vm->setInputText("add a wash");
    vm->send();
    awaitTurn();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(lastInView());
    endpoint.reply(200, toolCallReply({{"add_fixture_to_show",
                                        R"({"profile_id":"vireo-wash-19","name":"Wash with a name long enough to be cut in a narrow panel","dmx_address":40})"}}));
    endpoint.reply(200, textReply("Added the Vireo Wash 19."));
    lastRow()->optionButtons()[0]->click();
    awaitTurn();
    EXPECT_EQ(lastRow()->message().content, "Added the Vireo Wash 19.");
    EXPECT_TRUE(lastInView()) << bar->value() << " of " << bar->maximum();
    testing::snapshotViewInto(testing::testOutputFolder(QStringLiteral("chat-panel")), *panel,
                              QStringLiteral("chat-panel-option-picked-in-view"), QSize(380, 460));
    // Its applied action is one line cut with an ellipsis, whole in its tooltip.
    auto* actions = lastRow()->findChild<QWidget*>(QStringLiteral("chatAppliedActions"));
    ASSERT_NE(actions, nullptr);
    for (QLabel* line : actions->findChildren<QLabel*>()) {
        EXPECT_EQ(line->toolTip(), line->text());
        EXPECT_LE(line->geometry().right(), actions->contentsRect().right());
    }

    // Cleared during a turn that then fails: banner and "Needs key" at once, and the failure
    // with its Retry in view under the smaller list.
    endpoint.reply(400, R"({"error":{"message":"The assistant could not answer this time."}})", {}, 400);
    vm->setInputText("now a slow chase");
    vm->send();
    settle();
    ASSERT_FALSE(panel->isKeyBannerShown());
    APIKeyManager::deleteOpenAIKey();
    EXPECT_TRUE(panel->isKeyBannerShown());
    EXPECT_EQ(panel->statusWord(), "Needs key");
    awaitTurn();
    ASSERT_TRUE(lastRow()->retryButton());
    EXPECT_TRUE(lastInView()) << bar->value() << " of " << bar->maximum();
    testing::snapshotViewInto(testing::testOutputFolder(QStringLiteral("chat-panel")), *panel,
                              QStringLiteral("chat-panel-failed-in-view"), QSize(380, 460));

    // Saved again: the banner goes at once.
    ASSERT_TRUE(APIKeyManager::saveOpenAIKey(testing::kChatTestKey));
    EXPECT_FALSE(panel->isKeyBannerShown());
    EXPECT_EQ(panel->statusWord(), "Ready");
}

// ---------------------------------------------------------------------------------------
// Small views

TEST(ChatLoadingDots, TickEveryFourTenthsOnlyWhileShown) {
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    LoadingDotsView dots(scheduler);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    dots.show();
    for (auto [seconds, index] : {std::pair{0.0, 0}, {0.4, 1}, {0.4, 2}, {0.4, 0}, {0.2, 0}, {0.2, 1}}) {
        scheduler->advance(seconds);
        EXPECT_EQ(dots.activeIndex(), index);
    }
    dots.hide();
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    scheduler->advance(2.0);
    EXPECT_EQ(dots.activeIndex(), 1);
}

TEST(ChatPromptButton, DisabledIgnoresClicksAndTheCardKeepsItsHeight) {
    int runs = 0;
    AssistantPromptButton button("sun.max", "Title", QString(300, QChar('x')), [&] { ++runs; });
    button.resize(240, button.heightForWidth(240));
    button.show();
    EXPECT_GE(button.height(), 76);
    EXPECT_EQ(button.toolTip(), "Title");
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_DOUBLE_EQ(button.drawnOpacity(), 0.55);
}

// Pictures for a person to look at: a fresh chat, a long conversation and the key banner.
TEST_F(ChatPanel, Snapshots) {
    const QString folder = testing::testOutputFolder(QStringLiteral("chat-panel"));
    key.reset();
    open();
    testing::snapshotViewInto(folder, *panel, QStringLiteral("chat-panel-key-banner"), QSize(520, 820));
    key = testing::kChatTestKey;
    panel->refresh();
    testing::snapshotViewInto(folder, *panel, QStringLiteral("chat-panel-fresh"), QSize(520, 820));

    endpoint.reply(200, toolCallReply({{"program_scene",
                                        R"({"fixtures":{"pars":{"profile_id":"lumora-par-7x10-rgb"}},"steps":[{"name":"Red","fade_ms":0,"hold_ms":1000,"values":{"pars":{"color":"red","intensity":1.0}}}]})"},
                                       {"move_fixture_to_universe", R"({"fixture_name":"par-1","universe":9})"}}));
    endpoint.reply(200, textReply("Your pars glow red now. I also tried to move par-1, but that universe is out of range."));
    vm->setInputText("make it red and move par-1 to universe 9");
    vm->send();
    awaitTurn();
    endpoint.reply(400, R"({"error":{"message":"The assistant could not answer this time."}})");
    vm->setInputText("now a long chase over every fixture of the rig, with a slow fade between the steps so the room breathes");
    vm->send();
    awaitTurn();
    testing::snapshotViewInto(folder, *panel, QStringLiteral("chat-panel-conversation"), QSize(520, 900));
    // The fixture choice, on a row of its own.
    auto asking = chatMessage(SceneChatMessage::Role::assistant, "Which wash should I use for the stage?");
    asking.fixtureOptions = std::vector<FixtureOption>{{"o1", "Vireo Wash 19", "wash19", std::nullopt, std::nullopt},
                                                       {"o2", "Lumora Par 7x10 RGB", "par", std::nullopt, std::nullopt}};
    asking.fixtureOptionsQuestion = "Pick the fixture for the stage wash:";
    ChatMessageRow choice(asking, *panel->messageList());
    testing::snapshotViewInto(folder, choice, QStringLiteral("chat-panel-fixture-choice"), QSize(472, 200));
}

}  // namespace chat_panel_test
}  // namespace velumbra

