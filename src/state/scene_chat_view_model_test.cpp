// The assistant conversation over the real application state: turns against the loopback chat
// endpoint (the key from an in-memory keychain), the program stored, played or previewed, the
// turn log written to the document file, and the JSON views of the show.

#include "state/scene_chat_view_model.h"

#include "assistant/chat/api_key_manager.h"
#include "assistant/chat/chat_texts.h"
#include "assistant/chat/chat_turn_log.h"
#include "assistant/chat/testing/scene_chat_test_kit.h"
#include "assistant/chat/prompt_template.h"
#include "fixtures/library/fixture_manager.h"
#include "platform/auth_client.h"
#include "platform/blob_storage_local.h"
#include "platform/keychain.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/visualization/visualization_engine.h"
#include "state/app_state_stage.h"
#include "state/testing/rig_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace velumbra {
namespace chat_view_model_test {

using testing::ScriptedCall;
using testing::textReply;
using testing::toolCallReply;

// Stands in for sign-in with one fixed user, so the "userId" fields of the turn log and the
// feedback documents can be compared with "user-7". Listeners are accepted under handle 0 and are
// not called, because the user does not change during a test.
class SignedInUser final : public AuthClient {
public:
    std::optional<AuthUser> currentUser() const override { return AuthUser{"user-7", false}; }
    int addStateListener(AuthStateListener) override { return 0; }
    void removeStateListener(int) override {}
    // Answers with an error before returning, although currentUser() names a user: code that needs
    // a token sees a refusal at once instead of waiting for one.
    void getIdToken(bool, std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> done) override {
        done(std::nullopt, AuthClientError{AuthClientErrorCode::notSignedIn, "no"});
    }
    // Drops the callback uncalled, so a caller that waits for an anonymous sign-in would not hear
    // back. The tests count on currentUser() being set already.
    void signInAnonymously(std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)>) override {}
    std::optional<AuthClientError> signOut() override { return std::nullopt; }
};

// The document file, refusing the turn log's writes while `refuse` is set.
class TurnLogDocuments final : public EmbeddedDocumentDatabase {
public:
    using EmbeddedDocumentDatabase::EmbeddedDocumentDatabase;
    using DocumentDatabase::setData;
    // Sorts by the path's first segment: with `refuse` set "chatLogs/<id>" fails, with
    // `refuseFeedback` set "chatFeedback/<id>" does, and other paths reach the real database. The
    // using-declaration above is needed because this override would otherwise hide the base's
    // other setData overloads.
    void setData(const DocumentPath& path, Json data, SetOptions options, WriteCompletion completion) override {
        if ((refuse && path.toString().starts_with("chatLogs/"))
            || (refuseFeedback && path.toString().starts_with("chatFeedback/"))) {
            // The refusal is reported from inside the call, and the return keeps the write from
            // the base class, so a refused document leaves nothing in the file for later queries
            // to find.
            completion(DocumentDatabaseError::make(DocumentDatabaseErrorCode::permissionDenied, "refused"));
            return;
        }
        EmbeddedDocumentDatabase::setData(path, std::move(data), options, std::move(completion));
    }
    // Two separate switches, so that a test can break one kind of write while the other goes on.
    // Both start off and are flipped in the middle of a test, after a first write has succeeded,
    // to compare what was there before with what is there after.
    bool refuse = false;
    bool refuseFeedback = false;
};

// program_scene's arguments: steps of one red and then blue par slot.
std::string programArgs(int steps, bool loop = false) {
    // The colour follows the step number modulo three: two steps give red and blue, three give
    // red, blue and green, and a fourth would be red again. Tests tell from the colour on the rig
    // which step is showing.
    const char* colors[] = {"red", "blue", "green"};
    Json list = Json::array();
    for (int i = 0; i < steps; ++i)
        list.push_back(Json{{"name", "S" + std::to_string(i + 1)},
                            {"fade_ms", 0},
                            {"hold_ms", 1000},
                            {"values", Json{{"pars", Json{{"color", colors[i % 3]}, {"intensity", 1.0}}}}}});
    // Returned as text because a tool call carries its arguments as a JSON string. Without `loop`,
    // one step makes a still look that is previewed, while two or more steps make a sequence that
    // is played.
    return Json{{"loop", loop}, {"fixtures", Json{{"pars", Json{{"profile_id", testing::kPar}}}}}, {"steps", list}}.dump();
}

// Swaps the process-wide keychain, sign-in and document database for the test's own and puts the
// old ones back afterwards. The helpers drive a conversation through the public interface of
// SceneChatViewModel and wait for results that arrive later, such as the turn log's write.
class ChatViewModelOnTheRig : public testing::RigFixture {
protected:
    // The order matters: the shared services, the endpoint's address and the two patched fixtures
    // are in place before makeState() builds the state, and the show is opened last, on the
    // finished state. A conversation made in a test then finds its key, endpoint, rig and show
    // ready.
    ChatViewModelOnTheRig() {
        previousKeychain = Keychain::shared();
        Keychain::setShared(Keychain::inMemory());
        // Comes after the in-memory keychain is installed. The other way round, the test key would
        // be written into the keychain that was shared before.
        APIKeyManager::saveOpenAIKey(testing::kChatTestKey);
        previousAuth = AuthClient::shared();
        AuthClient::setShared(std::make_shared<SignedInUser>());
        previousDocuments = DocumentDatabase::shared();
        DocumentDatabase::setShared(logDocuments);
        setLogging(true);
        defaults->setValue(QString::fromLatin1(SceneChatClient::kBaseURLSettingKey), endpoint.baseURL());
        // The pars take seven channels each, so par-1 covers 1 to 7 and par-2 covers 8 to 14
        // without overlap. On par-1 red is channel 2 and blue is channel 4, which the output
        // checks below rely on.
        patch("par-1", 1);
        patch("par-2", 8);
        makeState();
        // Publishing makes the show the current one, whose name the turn log records, and
        // startSync() ties the scene catalogue to the same id. Both have to name the same show, or
        // scenes would be looked for in a different one from the show being logged.
        shows->publish(CurrentShow{"show-1", "Rig", std::nullopt, false});
        programs->startSync("show-1", "user");
    }
    ~ChatViewModelOnTheRig() override {
        // A test that ends early may leave logging off; turning it on here gives the next test the
        // usual start. The shared services go back in this body, before the members they point to
        // are destroyed.
        setLogging(true);
        DocumentDatabase::setShared(previousDocuments);
        AuthClient::setShared(previousAuth);
        Keychain::setShared(previousKeychain);
    }

    // The logger takes the setting over with a delay, so the helper waits until it reads back as
    // asked. Without the wait, a turn sent right after could still be logged, or dropped, under
    // the old setting.
    static void setLogging(bool on) {
        ChatTurnLogger::shared().setEnabled(on);
        EXPECT_TRUE(testing::waitUntil([&] { return ChatTurnLogger::shared().isEnabled() == on; }));
    }

    // Held by a shared pointer because the view model derives from enable_shared_from_this and can
    // only hand out pointers to itself when one owns it. Without a program the conversation is
    // standalone; with one it is bound to that program's id.
    std::shared_ptr<SceneChatViewModel> chat(std::optional<SceneConfig> config = std::nullopt) {
        return std::make_shared<SceneChatViewModel>(*state, std::move(config));
    }
    // Sends and waits until the turn is over.
    void turn(SceneChatViewModel& vm, const std::string& text) {
        // The text goes in through the input field, as an operator's would, and send() takes it
        // from there.
        vm.setInputText(text);
        vm.send();
        // A failed ASSERT leaves only this helper, not the test that called it, so after a timeout
        // of ten seconds the test goes on and its own checks fail as well.
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return !vm.isProcessing();
        }, std::chrono::seconds(10)));
        settle();
    }
    // The turn log's document of the last logged turn.
    Json lastRecord(SceneChatViewModel& vm, const std::optional<std::string>& before = std::nullopt) {
        // The log is written after the turn has ended, so the id is waited for. `before` is the id
        // of the previous turn: without it, a second call would find the old id still in place and
        // return the old record at once. With none given, the first id that appears is taken.
        EXPECT_TRUE(testing::waitUntil([&] { return vm.lastAutoLoggedTurnId() && vm.lastAutoLoggedTurnId() != before; },
                                       std::chrono::seconds(10)));
        // After a timeout an empty object lets the caller's field checks fail one by one instead
        // of reading an id that is not there.
        if (!vm.lastAutoLoggedTurnId())
            return Json::object();
        return testing::getAndWait(*logDocuments, DocumentPath::fromString("chatLogs/" + *vm.lastAutoLoggedTurnId())).data;
    }
    // The logged turns of this conversation: a turn of an earlier test in this process can
    // still be on its way into the shared document store.
    std::size_t loggedTurns(const SceneChatViewModel& vm) {
        // Counts by session id, since the ids of the documents do not tell which conversation
        // wrote them. A log without the field yields an empty string and so does not match.
        const auto logs = testing::queryAndWait(*logDocuments, Query(CollectionPath::fromString("chatLogs")));
        return std::size_t(std::count_if(logs.begin(), logs.end(), [&](const DocumentSnapshot& log) {
            return log.data.value("sessionId", std::string()) == vm.sessionId();
        }));
    }
    // Searches backwards because a request carries the whole history, and in a tool loop tool
    // messages can follow the operator's text. The first "user" entry from the end is therefore
    // the newest one. At least one request must have arrived, or back() has nothing to return.
    static std::string lastUserContent(const testing::FakeChatEndpoint& endpoint) {
        const Json messages = endpoint.requests().back().json()["messages"];
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if ((*it)["role"] == "user")
                return (*it)["content"].get<std::string>();
        return {};
    }

    testing::FakeChatEndpoint endpoint;
    // Built as a member initialiser, so it exists before the constructor body installs it as the
    // shared database. Each test gets a fresh file, and no document of an earlier test is found in
    // it.
    std::shared_ptr<TurnLogDocuments> logDocuments = [] {
        EmbeddedDocumentDatabaseOptions options;
        options.filePath = testing::newDocumentFile();
        return std::make_shared<TurnLogDocuments>(options);
    }();
    // What was shared before the test. Holding the pointers keeps those services alive while they
    // are replaced, until the destructor hands them back.
    std::shared_ptr<Keychain> previousKeychain;
    std::shared_ptr<AuthClient> previousAuth;
    std::shared_ptr<DocumentDatabase> previousDocuments;
};

// ---------------------------------------------------------------------------------------
// Construction, the factory and loading a program

TEST_F(ChatViewModelOnTheRig, ConstructionGreetsAndHoldsTheProgram) {
    // A standalone conversation starts with a greeting and a default program of one step: two
    // seconds' hold, no fade and no fixture slots.
    auto fresh = chat();
    ASSERT_EQ(fresh->messages().size(), 1u);
    EXPECT_EQ(fresh->messages()[0].content, "What should the lights do?");
    EXPECT_EQ(fresh->messages()[0].role, SceneChatMessage::Role::assistant);
    EXPECT_TRUE(fresh->isStandalone());
    EXPECT_EQ(fresh->config().name, "New Scene");
    ASSERT_EQ(fresh->config().steps.size(), 1u);
    EXPECT_EQ(fresh->config().steps[0].name, "Step 1");
    EXPECT_EQ(fresh->config().steps[0].holdMs, 2000);
    EXPECT_EQ(fresh->config().steps[0].fadeMs, 0);
    EXPECT_TRUE(fresh->config().fixtures.empty());
    EXPECT_FALSE(fresh->hasSceneContent());
    // The untouched default program is not offered for adoption; otherwise an editor could replace
    // its own program with an empty one.
    EXPECT_FALSE(fresh->workingConfig());
    ASSERT_NE(fresh->chatClient(), nullptr);
    EXPECT_EQ(fresh->chatClient()->model(), "gpt-4.1");
    // A UUID as text without braces has 36 characters: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(fresh->sessionId().size(), 36u);
    EXPECT_NE(chat()->sessionId(), fresh->sessionId());

    // Two steps without slot values show that hasSceneContent() looks at the values and not at the
    // number of steps.
    SceneConfig program = testing::parProgram("P", {SceneStep("a", "A", 0, 100), SceneStep("b", "B", 0, 100)});
    auto bound = chat(program);
    EXPECT_FALSE(bound->isStandalone());
    EXPECT_EQ(bound->config(), program);
    EXPECT_EQ(bound->configId(), "P");
    EXPECT_FALSE(bound->hasSceneContent());  // steps without values
    ASSERT_EQ(bound->messages().size(), 1u);
    EXPECT_EQ(bound->messages()[0].content, "What should this scene become?");

    // Without a key a send answers with the key hint and nothing goes out.
    Keychain::setShared(Keychain::inMemory());
    // The key can also come from the environment, so clearing the keychain alone would not make
    // the conversation keyless on a machine where the variable is set. The old value is kept to be
    // put back at the end.
    const QByteArray environmentKey = qgetenv("OPENAI_API_KEY");
    qunsetenv("OPENAI_API_KEY");
    auto keyless = chat();
    keyless->setInputText(" \n ");
    keyless->send();
    // Only white space counts as no input: nothing is sent, no message appears and the greeting
    // stays alone.
    EXPECT_EQ(keyless->messages().size(), 1u);
    keyless->setInputText("  Red wash\n");
    keyless->send();
    // The greeting, the trimmed user text and the hint. The answer is there as soon as send()
    // returns, so no waiting is needed and the conversation is not left in the processing state.
    ASSERT_EQ(keyless->messages().size(), 3u);
    EXPECT_EQ(keyless->messages()[1].content, "Red wash");
    EXPECT_EQ(keyless->messages()[2].content, "Set your OpenAI API key in Settings to use AI scene editing.");
    EXPECT_EQ(keyless->inputText(), "");
    EXPECT_FALSE(keyless->isProcessing());
    EXPECT_TRUE(endpoint.requests().empty());
    if (!environmentKey.isEmpty())
        qputenv("OPENAI_API_KEY", environmentKey);
}

TEST_F(ChatViewModelOnTheRig, TheStatesFactoryBindsToACopyOfAStoredProgram) {
    // The program must be in the catalogue before the factory is asked, because the factory gets
    // only an id and looks the program up.
    const SceneConfig stored = testing::parProgram("STORED", {testing::rawStep("a", 0, 100, {{"1", 255}})});
    addProgram(stored);
    auto bound = state->makeSceneChatViewModel(std::string("STORED"));
    ASSERT_NE(bound, nullptr);
    EXPECT_FALSE(bound->isStandalone());
    EXPECT_EQ(bound->config().id, "STORED");
    EXPECT_EQ(bound->appState(), state.get());
    // An id the catalogue does not know gives a standalone conversation on the default program
    // rather than a null pointer, so callers get a working conversation either way.
    auto unknown = state->makeSceneChatViewModel(std::string("MISSING"));
    EXPECT_TRUE(unknown->isStandalone());
    EXPECT_EQ(unknown->config().name, "New Scene");
    EXPECT_TRUE(state->makeSceneChatViewModel(std::nullopt)->isStandalone());
}

TEST_F(ChatViewModelOnTheRig, LoadingAProgramGreetsOnlyANewOne) {
    // A turn comes first so that the chat client holds some history. Its check for non-empty
    // messages is what gives the later check for empty ones a meaning.
    endpoint.reply(200, textReply("Hello"));
    auto vm = chat();
    turn(*vm, "hi");
    lastRecord(*vm);  // logged here, not into the next test's document file
    ASSERT_FALSE(vm->chatClient()->messages().empty());

    SceneConfig one;
    one.id = "ONE";
    one.name = "Intro";
    one.fixtures["pars"] = SceneFixtureSlot(testing::kPar, std::nullopt, 1);
    vm->loadConfig(one);
    // The greeting, "hi", "Hello" and the new greeting make four. Loading a different program adds
    // to the visible messages, while the history the client would send to the model is emptied.
    ASSERT_EQ(vm->messages().size(), 4u);  // the earlier messages stay
    EXPECT_EQ(vm->messages().back().content,
              "Now editing \"Intro\" (1 fixture slot, 0 steps). What would you like to change?");
    EXPECT_TRUE(vm->chatClient()->messages().empty());
    EXPECT_EQ(vm->config(), one);
    EXPECT_TRUE(vm->isStandalone());  // fixed at construction

    // The id alone decides whether a program is new. With the id still "ONE", a changed name
    // replaces the program quietly: no greeting, and the count stays at four.
    one.name = "Intro edited";
    vm->loadConfig(one);
    EXPECT_EQ(vm->messages().size(), 4u);
    EXPECT_EQ(vm->config().name, "Intro edited");
    // Once a program has been loaded, workingConfig() returns it, although isStandalone() still
    // says true from the construction.
    ASSERT_TRUE(vm->workingConfig());
    EXPECT_EQ(vm->workingConfig()->name, "Intro edited");
}

// ---------------------------------------------------------------------------------------
// Turns

// The prompt takes from the library the profiles of the patched fixtures and of the program's
// slots, a slot whose profile is not patched included.
TEST_F(ChatViewModelOnTheRig, ThePromptDescribesPatchedAndSlotProfilesFromTheLibrary) {
    const auto& library = state->fixtureManager().profiles();
    // Any library profile other than the par's will do; neither patched fixture uses it. The test
    // needs the library to hold at least two profiles, which the next check makes sure of.
    const auto unpatched = std::find_if(library.begin(), library.end(),
                                        [](const auto& entry) { return entry.first != testing::kPar; });
    ASSERT_NE(unpatched, library.end());
    SceneConfig program = testing::parProgram("P", {SceneStep("a", "A", 0, 100)});
    program.fixtures["other"] = SceneFixtureSlot(unpatched->first, std::nullopt, 1);
    auto vm = chat(program);
    endpoint.reply(200, textReply("Fine."));
    turn(*vm, "describe the rig");
    ASSERT_EQ(endpoint.requests().size(), 1u);
    // The second message of the request is the one that describes the rig and the program. The
    // first one is not looked at here.
    const std::string dynamicState = endpoint.requests()[0].json()["messages"][1]["content"].get<std::string>();
    const std::string parName = library.at(testing::kPar).name;
    // The text sought runs from the slot's name to the comma after the profile's display name, so
    // a bare profile id in that place would not match.
    EXPECT_NE(dynamicState.find("- \"pars\" (" + parName + ","), std::string::npos) << dynamicState;
    EXPECT_NE(dynamicState.find("- \"other\" (" + unpatched->second.name + ","), std::string::npos) << dynamicState;
    EXPECT_EQ(dynamicState.find("unknown profile"), std::string::npos) << dynamicState;
}

TEST_F(ChatViewModelOnTheRig, AppliedCountsAndFlagsReachTheReplyAndTheLog) {
    auto vm = chat();
    // Kept to compare the program after each turn. Its id is also used to the end of the test,
    // because the first store of a conversation's own program keeps the id.
    const SceneConfig before = vm->config();

    // Look-ups only: nothing applied, nothing changed.
    endpoint.reply(200, toolCallReply({{"get_available_profiles", R"({"query":"par"})"},
                                       {"get_fixture_details", R"({"fixture_id":"par-1"})"}}));
    // A turn with tool calls takes two scripted replies: the first carries the calls, their
    // results go back in a second request, and the text reply to that one ends the loop.
    endpoint.reply(200, textReply("Two pars."));
    turn(*vm, "what is patched?");
    // Greeting, user text and reply. Tool calls do not appear as messages of their own.
    ASSERT_EQ(vm->messages().size(), 3u);
    EXPECT_EQ(vm->messages()[2].content, "Two pars.");
    EXPECT_FALSE(vm->statusText());
    EXPECT_FALSE(vm->hasActiveTask());
    EXPECT_EQ(vm->config(), before);
    Json record = lastRecord(*vm);
    // The two look-ups appear in "toolCallCount" but not in "actionsApplied", which counts actions
    // that did something. They still make the outcome "success" rather than "noAction".
    EXPECT_EQ(record["actionsApplied"], 0);
    EXPECT_EQ(record["sceneMutated"], false);
    EXPECT_EQ(record["outcome"], "success");  // tool calls were made
    EXPECT_EQ(record["toolCallCount"], 2);
    EXPECT_EQ(record["showName"], "Rig");
    EXPECT_EQ(record["userId"], "user-7");
    EXPECT_EQ(record["model"], "gpt-4.1");
    EXPECT_EQ(record["sessionId"], vm->sessionId());
    EXPECT_EQ(record["userMessagePreview"], "what is patched?");
    EXPECT_EQ(record["userMessageLength"], 16);
    EXPECT_EQ(record["actionTypes"], Json::array({"get_available_profiles", "get_fixture_details"}));

    // A fixture added to the show counts but does not change the program: nothing stored.
    auto previous = vm->lastAutoLoggedTurnId();
    endpoint.reply(200, toolCallReply({{"add_fixture_to_show", R"({"profile_id":"lumora-par-7x10-rgb","name":"Par 3"})"}}));
    endpoint.reply(200, textReply("Added."));
    turn(*vm, "add a par");
    // Passing the previous id makes the helper wait for this turn's record; the look-up turn's
    // record would otherwise be returned again.
    record = lastRecord(*vm, previous);
    EXPECT_EQ(record["actionsApplied"], 1);
    EXPECT_EQ(record["sceneMutated"], false);
    EXPECT_EQ(vm->config(), before);
    // Two pars from the fixture's constructor and the added one. The action changed the show, so
    // it counts as applied, while the program stays as it was and "sceneMutated" is false.
    EXPECT_EQ(state->fixtures().size(), 3u);
    EXPECT_EQ(programs->config(before.id), nullptr);
    EXPECT_EQ(vm->messages().back().appliedActions.size(), 1u);

    // Metadata without a name changes the program but asks for no save.
    previous = vm->lastAutoLoggedTurnId();
    endpoint.reply(200, toolCallReply({{"set_scene_metadata", R"({"description":"warm"})"}}));
    endpoint.reply(200, textReply("Described."));
    turn(*vm, "describe it as warm");
    record = lastRecord(*vm, previous);
    EXPECT_EQ(record["sceneMutated"], true);
    EXPECT_EQ(vm->config().description, "warm");
    EXPECT_EQ(vm->messages().back().content, "Described.");  // no closing text
    EXPECT_EQ(programs->config(before.id), nullptr);

    // Metadata with a name is a save request: stored, and the saved text follows.
    previous = vm->lastAutoLoggedTurnId();
    endpoint.reply(200, toolCallReply({{"set_scene_metadata", R"({"name":"Sunset"})"}}));
    endpoint.reply(200, textReply("Named it."));
    turn(*vm, "call it sunset");
    record = lastRecord(*vm, previous);
    ASSERT_GE(vm->messages().size(), 2u);
    // The saved text follows as a message of its own, so the assistant's reply is the last but
    // one. It is the reply that carries the scene's name.
    const auto& reply = vm->messages()[vm->messages().size() - 2];
    EXPECT_EQ(reply.content, "Named it.");
    EXPECT_EQ(reply.sceneName, "Sunset");
    EXPECT_EQ(vm->messages().back().content, "Saved \u201cSunset\u201d to your scenes.");
    // The catalogue learns of a stored scene with a delay, so its entry is waited for. It appears
    // under the id the default program had from the start.
    EXPECT_TRUE(testing::waitUntil([&] {
        const SceneConfig* listed = programs->config(before.id);
        return listed && listed->name == "Sunset";
    }));
    EXPECT_EQ(loggedTurns(*vm), 4u);
}

TEST_F(ChatViewModelOnTheRig, TheSameWarningOfThreeActionsIsShownOnce) {
    auto vm = chat();
    // Universe 9 is beyond what is available, so each of the three identical calls brings back the
    // same warning text.
    const ScriptedCall move{"move_fixture_to_universe", R"({"fixture_name":"par-1","universe":9})"};
    endpoint.reply(200, toolCallReply({move, move, move}));
    endpoint.reply(200, textReply("Moved."));
    turn(*vm, "move par-1 to universe 9");
    const auto& reply = vm->messages().back();
    EXPECT_EQ(reply.content, "Moved.");
    ASSERT_EQ(reply.warnings.size(), 1u);
    EXPECT_TRUE(reply.warnings[0].starts_with("Requested universe 9 exceeds")) << reply.warnings[0];
    const Json record = lastRecord(*vm);
    // The log counts the warnings after duplicates are removed, giving one, but counts the actions
    // one by one, giving three. A call that came with a warning is still an applied one.
    EXPECT_EQ(record["applierWarningCount"], 1);
    EXPECT_EQ(record["actionsApplied"], 3);
}

TEST_F(ChatViewModelOnTheRig, StopFailureRetryAndTheSupersededTurn) {
    auto vm = chat();
    const SceneConfig before = vm->config();

    // Stop while the request is out: "Stopped." in place of the placeholder, the program kept.
    endpoint.reply(200, toolCallReply({{"program_scene", programArgs(2)}}));
    // The first request gets the program_scene call and the second one is left without an answer,
    // which keeps the turn running until the test stops it.
    endpoint.hold();
    vm->setInputText("a chase");
    vm->send();
    EXPECT_TRUE(vm->isProcessing());
    EXPECT_EQ(vm->statusText(), "Thinking...");
    EXPECT_TRUE(vm->hasActiveTask());
    // The second request carries the result of the first call, so its arrival proves that the edit
    // was already applied to the turn's working copy. Stopping earlier would not test that this
    // copy is thrown away.
    ASSERT_TRUE(testing::waitUntil([&] { return endpoint.requests().size() == 2; }, std::chrono::seconds(10)));
    vm->cancelActiveTask();
    ASSERT_TRUE(testing::waitUntil([&] { return !vm->isProcessing(); }));
    ASSERT_EQ(vm->messages().size(), 3u);
    EXPECT_EQ(vm->messages()[2].content, "Stopped.");
    EXPECT_FALSE(vm->messages()[2].isLoading);
    // The two steps existed only in the turn's working copy, so stopping leaves the conversation's
    // own program untouched, while the log still notes that a change had been made.
    EXPECT_EQ(vm->config(), before);
    Json record = lastRecord(*vm);
    EXPECT_EQ(record["outcome"], "cancelled");
    EXPECT_EQ(record["exitReason"], "cancelled");
    EXPECT_EQ(record["sceneMutated"], true);  // reached so far
    EXPECT_EQ(record["assistantTextPreview"], "");
    EXPECT_FALSE(record.contains("failureKind"));
    // A stopped turn has no finished response to take details from, so the payload has an empty
    // list of tool calls and empty usage, even though one call had run.
    const Json payload = Json::parse(record["payloadJSON"].get<std::string>());
    EXPECT_EQ(payload["toolCallRecords"], Json::array());
    EXPECT_EQ(payload["usage"], Json::object());

    // A failure offers Retry; Retry removes the user message and the failure and sends again.
    endpoint.clearScript();
    const auto stoppedTurn = vm->lastAutoLoggedTurnId();
    endpoint.reply(400, R"({"error":{"message":"Bad request body"}})");
    turn(*vm, "try again");
    ASSERT_EQ(vm->messages().size(), 5u);
    // A copy, not a reference: retry() removes this message from the list, and the id passed to it
    // must outlive the removal.
    const auto failed = vm->messages()[4];
    EXPECT_EQ(failed.content, "Bad request body");
    EXPECT_EQ(failed.failedUserMessage, "try again");
    EXPECT_EQ(failed.failureKind, SceneChatFailureKind::unknown);
    record = lastRecord(*vm, stoppedTurn);
    EXPECT_EQ(record["outcome"], "error");
    EXPECT_EQ(record["exitReason"], "error");
    EXPECT_EQ(record["failureKind"], "unknown");
    endpoint.reply(200, textReply("Done now."));
    vm->retry(failed.id);
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return !vm->isProcessing();
    }, std::chrono::seconds(10)));
    // The count is five as before: Retry takes out the failed pair of user text and error, and the
    // new pair takes its place at positions 3 and 4.
    ASSERT_EQ(vm->messages().size(), 5u);
    EXPECT_EQ(vm->messages()[3].content, "try again");
    EXPECT_EQ(vm->messages()[4].content, "Done now.");
    EXPECT_EQ(lastUserContent(endpoint), "try again");
    vm->retry(vm->messages()[4].id);  // not a failure: nothing happens
    EXPECT_EQ(vm->messages().size(), 5u);

    // A newer send supersedes a running turn: the old one places its "Stopped." and leaves the
    // newer turn running.
    endpoint.hold();
    // The second answer is delayed so that the checks made after the first turn's "Stopped." still
    // find the second turn running.
    endpoint.reply(200, textReply("Second answer."), {}, 300);
    vm->setInputText("first");
    vm->send();
    // One step left in the script means that the first request has taken the hold. If the second
    // message were sent before that, its request could take the hold and the first one the answer.
    ASSERT_TRUE(testing::waitUntil([&] { return endpoint.pendingSteps() == 1; }, std::chrono::seconds(10)));
    vm->setInputText("second");
    vm->send();
    // Five messages were there, so "first" is at 5 with its placeholder at 6, and "second" at 7
    // with its placeholder at 8. The stopped turn fills its own placeholder and not the last
    // message.
    ASSERT_TRUE(testing::waitUntil([&] { return vm->messages()[6].content == "Stopped."; }, std::chrono::seconds(10)));
    // The old turn ends after the new one began, so its ending must not clear the processing flag,
    // the status text or the cancellation, which belong to the newer turn by now.
    EXPECT_TRUE(vm->isProcessing());
    EXPECT_EQ(vm->statusText(), "Thinking...");
    EXPECT_TRUE(vm->hasActiveTask());
    EXPECT_TRUE(vm->messages()[8].isLoading);
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return !vm->isProcessing();
    }, std::chrono::seconds(10)));
    ASSERT_EQ(vm->messages().size(), 9u);
    EXPECT_EQ(vm->messages()[5].content, "first");
    EXPECT_EQ(vm->messages()[7].content, "second");
    EXPECT_EQ(vm->messages()[8].content, "Second answer.");
}

TEST_F(ChatViewModelOnTheRig, FixtureChoicesAndSaveAsScene) {
    auto vm = chat();
    const QUuid greeting = vm->messages()[0].id;
    endpoint.reply(200, textReply("Using it."));
    // The option names a fixture, so the text sent refers to that name and leaves out the profile
    // id. The message the choice came from is marked as resolved before the answer arrives.
    vm->selectFixtureOption({"o1", "Wash", "wash19", std::nullopt, std::string("Wash 1")}, greeting);
    EXPECT_TRUE(vm->messages()[0].fixtureOptionsResolved);
    EXPECT_EQ(vm->messagesJSON()[0],
              (Json{{"role", "assistant"}, {"content", "What should the lights do?"}, {"fixtureOptionsResolved", true}}));
    ASSERT_TRUE(testing::waitUntil([&] { return !vm->isProcessing(); }, std::chrono::seconds(10)));
    EXPECT_EQ(vm->messages()[1].content, "Use \"Wash 1\"");
    EXPECT_EQ(lastUserContent(endpoint), "Use \"Wash 1\"");
    endpoint.reply(200, textReply("Using it."));
    // An empty fixture name counts as none, and the text falls back to label, profile id and mode.
    // The message id is unknown here: the choice is still sent, and no message is marked.
    vm->selectFixtureOption({"o2", "Par 64", "par64", std::string("3ch"), std::string()}, QUuid::createUuid());
    ASSERT_TRUE(testing::waitUntil([&] { return !vm->isProcessing(); }, std::chrono::seconds(10)));
    EXPECT_EQ(lastUserContent(endpoint), "Use the \"Par 64\" \u2014 profile_id: par64 (mode 3ch)");

    // Save as Scene: content first, then a name.
    auto saver = chat();
    // A new conversation's program has no slot values, so the save is refused for lack of content
    // before its name comes into question.
    saver->saveAsScene();
    EXPECT_EQ(saver->messages().back().content, "There's nothing to save yet \u2014 set a look first.");
    SceneConfig look = testing::parProgram("LOOK", {testing::rawStep("a", 0, 100, {{"1", 255}})});
    // The leading spaces check that the default name is recognised after trimming. Compared as it
    // stands, it would pass for a name the operator chose.
    look.name = "  New Scene";
    saver->loadConfig(look);
    saver->saveAsScene();
    EXPECT_EQ(saver->messages().back().content,
              "Give this scene a name first \u2014 try \u201cname this scene <your name>\u201d.");
    look.name = "Glow";
    look.isBuiltIn = true;
    saver->loadConfig(look);
    // Empty until the conversation hands a program over, so the test can tell a missing call from
    // a call with the wrong program. The program goes in marked as built-in and must come out as
    // an ordinary scene, since it is now the operator's.
    std::optional<SceneConfig> handed;
    saver->onConfigChanged = [&](const SceneConfig& config) { handed = config; };
    saver->saveAsScene();
    EXPECT_EQ(saver->messages().back().content, "Saved \u201cGlow\u201d to your scenes.");
    ASSERT_TRUE(handed);
    EXPECT_FALSE(handed->isBuiltIn);
    EXPECT_TRUE(testing::waitUntil([&] { return programs->config("LOOK") != nullptr; }));
    // Saving is not a request to play: the scene is stored and the output stays as it was.
    EXPECT_FALSE(state->sceneConfigPlayback().activeConfigId());  // stored, not played
}

// ---------------------------------------------------------------------------------------
// What a modified program comes to

TEST_F(ChatViewModelOnTheRig, BoundConversationStoresLeavesThePlayingShowAndPreviewsTheLastStep) {
    const SceneConfig other = testing::parProgram("OTHER", {testing::rawStep("a", 0, 1000, {{"1", 10}}),
                                                            testing::rawStep("b", 0, 1000, {{"1", 20}})}, 2);
    addProgram(other);
    const SceneConfig program = testing::parProgram("BOUND", {SceneStep("s", "S", 0, 1000)}, 2);
    addProgram(program);
    // Another scene must be playing before the turn, to see that an edit of BOUND does not take
    // the rig away from it.
    ASSERT_TRUE(state->activateSceneConfig("OTHER"));
    settle();
    ASSERT_EQ(state->sceneConfigPlayback().activeConfigId(), "OTHER");

    auto vm = chat(program);
    int handed = 0;
    // Setting the callback links an editor, and while one is linked the turn stores its change
    // without being asked. The counter shows that the editor is told once per turn, not once per
    // action.
    vm->onConfigChanged = [&](const SceneConfig&) { ++handed; };
    endpoint.reply(200, toolCallReply({{"program_scene", programArgs(2)}}));
    endpoint.reply(200, textReply("Red then blue."));
    turn(*vm, "red then blue");  // no save words
    EXPECT_EQ(handed, 1);
    // Stored over the scene: the closing line offers Undo.
    ASSERT_EQ(vm->messages().size(), 4u);
    EXPECT_EQ(vm->messages()[2].content, "Red then blue.");
    EXPECT_EQ(vm->messages()[3].content, ChatTexts::changedText("BOUND"));
    EXPECT_TRUE(vm->messages()[3].offersUndo);
    // The show plays on: the edit waits to be previewed.
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), "OTHER");
    EXPECT_TRUE(state->isPreviewingSceneStep());
    ASSERT_EQ(vm->config().steps.size(), 2u);
    // The turn's program is in the conversation at once but reaches the catalogue later, so the
    // stored steps are waited for.
    EXPECT_TRUE(testing::waitUntil([&] {
        const SceneConfig* listed = programs->config("BOUND");
        return listed && listed->steps == vm->config().steps;
    }));
    run(0.1);
    // Channel 4 is par-1's blue, the colour of the last edited step. It stays at zero because the
    // playing scene keeps the rig, even though the preview is already set.
    EXPECT_EQ(sent(4), 0);

    // Once nothing plays, the next change is previewed: the last step (blue) is on the rig,
    // par-1's blue channel, not its red.
    state->sceneConfigPlayback().deactivate();
    endpoint.reply(200, toolCallReply({{"program_scene", programArgs(2)}}));
    endpoint.reply(200, textReply("Again."));
    turn(*vm, "once more");
    run(0.1);
    // Step two of the two is blue, so red on channel 2 must be dark and blue on channel 4 lit. A
    // preview of the first step would give the opposite.
    EXPECT_EQ(sent(2), 0);
    EXPECT_GT(sent(4), 0);
}

// A turn, its Undo and a try-out belong to the show they were made in: a reply that arrives
// after the show changed stores nothing into the other show and says so; Undo there is refused
// and stays offered until the first show is open again.
TEST_F(ChatViewModelOnTheRig, NothingOfOneShowIsStoredIntoAnother) {
    const SceneConfig program = testing::parProgram("BOUND", {SceneStep("s", "S", 0, 1000)}, 2);
    addProgram(program);
    // Moves the whole application to another show: the current show is published and the catalogue
    // starts on the same id. Doing only one of the two would leave the open show and the visible
    // scenes apart.
    const auto toShow = [&](const char* id) {
        shows->publish(CurrentShow{id, id, std::nullopt, false});
        programs->startSync(id, "user");
        settle();
    };
    auto vm = chat(program);
    // The callback does nothing, but being set is enough to count as a linked editor, and that
    // makes turns store their changes at once.
    vm->onConfigChanged = [](const SceneConfig&) {};
    // The reply arrives after the switch.
    endpoint.reply(200, toolCallReply({{"program_scene", programArgs(2)}}), {}, 800);
    endpoint.reply(200, textReply("Saved it."));
    vm->setInputText("red then blue");
    vm->send();
    // The show changes only after the request has reached the endpoint, and the delayed reply
    // leaves time for it. The turn has then begun in one show and ends in the other.
    ASSERT_TRUE(testing::waitUntil([&] { return !endpoint.requests().empty(); }, std::chrono::seconds(10)));
    toShow("show-2");
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return !vm->isProcessing();
    }, std::chrono::seconds(10)));
    run(0.3);
    // Looked up in the second show, where a store in the wrong place would have put it. The first
    // show's own scene is out of view while the catalogue is on "show-2".
    EXPECT_EQ(programs->config("BOUND"), nullptr);
    EXPECT_EQ(vm->messages().back().content, ChatTexts::otherShowText("BOUND"));
    for (const auto& m : vm->messages())
        EXPECT_FALSE(m.offersUndo) << m.content;
    // Save as Scene of the other show's program is refused too.
    vm->saveAsScene();
    run(0.3);
    EXPECT_EQ(programs->config("BOUND"), nullptr);
    EXPECT_EQ(vm->messages().back().content, ChatTexts::otherShowText("BOUND"));

    // Back in show 1: a stored edit, its Undo clicked in show 2, then in show 1.
    toShow("show-1");
    // The first show's scenes come back to the catalogue with a delay; the pointer used just below
    // is valid only once the scene is listed.
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return programs->config("BOUND") != nullptr;
    }));
    // Loading the scene ties the conversation to the show open now. A linked conversation waits
    // for a program from its editor after a change of show, and this call plays the editor's part.
    vm->loadConfig(*programs->config("BOUND"));
    endpoint.reply(200, toolCallReply({{"program_scene", programArgs(2)}}));
    endpoint.reply(200, textReply("Red then blue."));
    turn(*vm, "red then blue");
    ASSERT_TRUE(vm->messages().back().offersUndo);
    // The id is copied because later lines are added to the message list, and a reference into it
    // might not survive that.
    const QUuid line = vm->messages().back().id;
    // The two-step version must have arrived before the show changes, so that a later look at the
    // scene can tell whether Undo has run: two steps mean no, the original single step means yes.
    ASSERT_TRUE(testing::waitUntil([&] { return programs->config("BOUND") && programs->config("BOUND")->steps.size() == 2; }));
    toShow("show-2");
    vm->undo(line);
    run(0.3);
    EXPECT_EQ(vm->messages().back().content, ChatTexts::otherShowUndoText({"BOUND"}));
    EXPECT_EQ(programs->config("BOUND"), nullptr);
    toShow("show-1");
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return programs->config("BOUND") != nullptr;
    }));
    // The refused Undo left the first show's scene alone too: it still has the two steps of the
    // edit.
    EXPECT_EQ(programs->config("BOUND")->steps.size(), 2u);
    // The same closing line is used a second time. This works only because the refusal did not use
    // up the kept version.
    vm->undo(line);
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return programs->config("BOUND") && programs->config("BOUND")->steps == program.steps;
    }));
    EXPECT_EQ(vm->messages().back().content, ChatTexts::undoneText({"BOUND"}));
}

TEST_F(ChatViewModelOnTheRig, StandaloneNamedIsStoredAndPlayedUnnamedIsHintedOneStepIsPreviewed) {
    // Named by the assistant: stored and played from its first step.
    auto named = chat();
    // The operator's words contain no request to save; the name the assistant sets is what leads
    // to storing. Three steps make it a sequence, so it is played and not just previewed.
    endpoint.reply(200, toolCallReply({{"set_scene_metadata", R"({"name":"Sunset"})"}, {"program_scene", programArgs(3)}}));
    endpoint.reply(200, textReply("Sunset chase."));
    turn(*named, "a sunset chase");
    // Copied, since the id is used further down to find the scene both in the catalogue and in the
    // playback.
    const std::string id = named->config().id;
    EXPECT_EQ(named->messages().back().content, "Saved \u201cSunset\u201d to your scenes.");
    EXPECT_TRUE(testing::waitUntil([&] { return programs->config(id) != nullptr; }));
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), id);
    EXPECT_FALSE(named->config().holdLastStep);  // only the played copy holds its last step
    run(0.1);
    // Red without blue shows that playback began at step one. Starting at the second step would
    // light channel 4 instead.
    EXPECT_EQ(sent(2), 255);  // red, the first step
    EXPECT_EQ(sent(4), 0);

    // Save words but no name: played, not stored, and the naming hint follows.
    auto unnamed = chat();
    // The steps arrive without a name, and the operator's "save this" gives none either. A scene
    // is not stored under the default name, so the hint asks for one while the look already plays.
    endpoint.reply(200, toolCallReply({{"program_scene", programArgs(2)}}));
    endpoint.reply(200, textReply("Here it is."));
    turn(*unnamed, "save this as a look");
    EXPECT_EQ(unnamed->messages().back().content,
              "Applied it live. To save it as a scene, give it a name \u2014 e.g. \u201csave this as <name>\u201d.");
    EXPECT_FALSE(unnamed->messages()[2].sceneName);
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), unnamed->config().id);
    settle();
    // The look plays under the conversation's program id, yet the catalogue has no scene with that
    // id: playing does not need a stored scene.
    EXPECT_EQ(programs->config(unnamed->config().id), nullptr);

    // One step without loop: previewed at that step, not played.
    state->stopCueAndScenePlayback();
    // Playback was stopped just before, because a running scene would keep the preview off the rig
    // and the check of channel 2 would fail.
    auto single = chat();
    endpoint.reply(200, toolCallReply({{"program_scene", programArgs(1)}}));
    endpoint.reply(200, textReply("Red."));
    turn(*single, "all red");
    // No closing line after the reply: nothing was stored and nothing was asked to be, so there is
    // nothing to report.
    ASSERT_EQ(single->messages().size(), 3u);
    EXPECT_FALSE(state->sceneConfigPlayback().activeConfigId());
    run(0.1);
    EXPECT_EQ(sent(2), 255);
    EXPECT_EQ(programs->config(single->config().id), nullptr);
}

// Two programs saved under different names from one conversation are two scenes; the same
// name saved again changes that scene and makes no third.
TEST_F(ChatViewModelOnTheRig, ASaveUnderANewNameStoresANewScene) {
    auto vm = chat();
    endpoint.reply(200, toolCallReply({{"set_scene_metadata", R"({"name":"Lumi Amber"})"}, {"program_scene", programArgs(1)}}));
    endpoint.reply(200, textReply("Amber it is."));
    turn(*vm, "an amber look, save it as Lumi Amber");
    // Kept before the next turn, because saving under another name gives the conversation's
    // program a new id and this one can then no longer be read from it.
    const std::string amber = vm->config().id;
    ASSERT_TRUE(testing::waitUntil([&] { return programs->config(amber) != nullptr; }));

    // This time the name comes after the steps. Had the turn kept the old id, both the new name
    // and the three steps would have been written over "Lumi Amber".
    endpoint.reply(200, toolCallReply({{"program_scene", programArgs(3)}, {"set_scene_metadata", R"({"name":"Blue Chase"})"}}));
    endpoint.reply(200, textReply("Blue chase."));
    turn(*vm, "make a new blue chase and save it");
    EXPECT_EQ(vm->messages().back().content, ChatTexts::newSceneText("Blue Chase", "Lumi Amber"));
    const std::string chase = vm->config().id;
    EXPECT_NE(chase, amber);
    ASSERT_TRUE(testing::waitUntil([&] { return programs->config(chase) != nullptr; }));
    ASSERT_NE(programs->config(amber), nullptr);
    // The earlier scene keeps its name and its single step; the three steps are found only under
    // the new id.
    EXPECT_EQ(programs->config(amber)->name, "Lumi Amber");
    EXPECT_EQ(programs->config(amber)->steps.size(), 1u);
    EXPECT_EQ(programs->config(chase)->name, "Blue Chase");
    EXPECT_EQ(programs->config(chase)->steps.size(), 3u);

    // Step indexes count from zero, so index 2 is the third step and two remain. The name is
    // unchanged, so this save goes to the same id and the catalogue still ends with two scenes.
    endpoint.reply(200, toolCallReply({{"modify_scene", R"({"operations":[{"action":"remove_step","step_index":2}]})"}}));
    endpoint.reply(200, textReply("Two steps."));
    turn(*vm, "save it with two steps");
    EXPECT_EQ(vm->config().id, chase);
    EXPECT_TRUE(testing::waitUntil([&] { return programs->config(chase)->steps.size() == 2u; }));
    EXPECT_EQ(programs->config(amber)->steps.size(), 1u);
    EXPECT_EQ(programs->sceneConfigs().size(), 2u);
}

// The editor switching to another program during a turn does not stop it: the turn is applied
// to the scene it was sent on (as it was sent), and the conversation stays on the program opened.
TEST_F(ChatViewModelOnTheRig, AnotherProgramLoadedDuringATurnLeavesTheConversationThere) {
    const SceneConfig first = testing::parProgram("FIRST", {testing::rawStep("a", 0, 100, {{"1", 255}})});
    addProgram(first);
    auto vm = chat(first);
    // Counts programs handed to the editor. It must stay at zero, because the finished turn
    // belongs to FIRST while the editor has moved on to GHOST; handing FIRST over would replace
    // what is open there.
    int adopted = 0;
    vm->onConfigChanged = [&](const SceneConfig&) { ++adopted; };
    endpoint.reply(200, toolCallReply({{"set_step_values", R"({"step_index":0,"slot_name":"pars","intensity":0.2})"}}), {},
                   1500);
    endpoint.reply(200, textReply("Dimmed."));
    vm->setInputText("dim it");
    vm->send();
    // The turn must be under way before the other program is loaded, and the delayed first reply
    // keeps it running past that moment.
    ASSERT_TRUE(testing::waitUntil([&] { return endpoint.requests().size() == 1; }, std::chrono::seconds(10)));

    // GHOST is opened but not added to the catalogue. If it is found there at the end, the turn
    // was stored into the wrong scene.
    SceneConfig ghost = testing::parProgram("GHOST", {testing::rawStep("g", 0, 100, {{"2", 255}})});
    ghost.name = "Ghost Look";
    vm->loadConfig(ghost);
    EXPECT_TRUE(vm->isProcessing());
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return !vm->isProcessing();
    }, std::chrono::seconds(10)));
    const auto& messages = vm->messages();
    // The greeting, "dim it", the reply, the greeting for GHOST and the closing line. The reply
    // took the place of its placeholder at position 2, so it stands before a greeting that was
    // shown earlier in time.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[2].content, "Dimmed.");
    EXPECT_EQ(messages[3].content, "Now editing \"Ghost Look\" (1 fixture slot, 1 step). What would you like to change?");
    EXPECT_TRUE(messages[4].offersUndo);  // the edit went into the scene it was sent on
    EXPECT_EQ(vm->config(), ghost);
    EXPECT_EQ(adopted, 0);
    EXPECT_TRUE(testing::waitUntil([&] { return programs->config("FIRST")->steps != first.steps; }));
    EXPECT_EQ(programs->config("GHOST"), nullptr);

    // Undo works on the scene the closing line belongs to, not on the one open now. FIRST is
    // compared as a whole program and must match exactly, and GHOST stays the conversation's
    // program.
    vm->undo(messages[4].id);
    EXPECT_TRUE(testing::waitUntil([&] { return *programs->config("FIRST") == first; }));
    EXPECT_EQ(vm->config(), ghost);
}

// ---------------------------------------------------------------------------------------
// The turn log

TEST_F(ChatViewModelOnTheRig, TurnLogOutcomesAndItsGate) {
    auto vm = chat();
    endpoint.reply(200, textReply("Just words."));
    // Long enough to be cut: the log keeps the true length of 300, but only the first 120
    // characters as a preview.
    turn(*vm, std::string(300, 'x'));
    Json record = lastRecord(*vm);
    // A reply without tool calls is "noAction"; a turn that only looks things up already counts as
    // "success".
    EXPECT_EQ(record["outcome"], "noAction");
    EXPECT_EQ(record["userMessageLength"], 300);
    EXPECT_EQ(record["userMessagePreview"].get<std::string>().size(), 120u);
    EXPECT_EQ(record["status"], "new");
    EXPECT_EQ(record["source"], "auto");
    EXPECT_EQ(record["promptTokens"], 100);
    EXPECT_EQ(record["payloadTruncated"], false);
    const Json payload = Json::parse(record["payloadJSON"].get<std::string>());
    // The payload is put together after the reply has been placed, so the visible messages are
    // three: greeting, user text and answer.
    EXPECT_EQ(payload["visibleMessages"].size(), 3u);
    EXPECT_FALSE(payload["rawOpenAIMessages"].empty());
    EXPECT_TRUE(payload["sceneConfigBefore"].contains("steps"));

    // A failed write keeps the previous id.
    const auto logged = vm->lastAutoLoggedTurnId();
    logDocuments->refuse = true;
    endpoint.reply(400, R"({"error":{"message":"Unsupported value"}})");
    turn(*vm, "again");
    // The failed write shows up in the logger later than the turn ends. Waiting for the error
    // proves that a write was tried, so the unchanged id below is the result of a refusal and not
    // of looking too early.
    EXPECT_TRUE(testing::waitUntil([&] { return ChatTurnLogger::shared().lastError().has_value(); }));
    EXPECT_EQ(vm->messages().back().content, "Unsupported value");
    EXPECT_EQ(vm->messages().back().failedUserMessage, "again");
    EXPECT_EQ(vm->lastAutoLoggedTurnId(), logged);
    logDocuments->refuse = false;

    // Logging off, or no current show: nothing is written.
    const std::size_t before = loggedTurns(*vm);
    setLogging(false);
    endpoint.clearScript();
    endpoint.reply(200, textReply("Off."));
    turn(*vm, "quiet");
    shows->publish(std::nullopt);
    // Logging is on again for the second turn, which leaves the missing show as the only reason
    // for it not to be logged.
    setLogging(true);
    endpoint.reply(200, textReply("No show."));
    turn(*vm, "no show");
    settle();
    EXPECT_EQ(loggedTurns(*vm), before);
    EXPECT_EQ(vm->lastAutoLoggedTurnId(), logged);
}

// ---------------------------------------------------------------------------------------
// JSON views

TEST_F(ChatViewModelOnTheRig, JsonViewsOfTheConversationAndTheShow) {
    // 7-channel pars at 505 (past 512) and 506; one on universe 2 and one in its 3-channel mode.
    state.reset();
    // Seven channels from 506 end exactly at 512, the last one of a universe. From 507 they would
    // end at 513, so "over" has no complete set of values and is left out of the live view
    // altogether.
    patch("high", 506);
    patch("over", 507);
    patch("second", 20, 2);
    // The "3ch" mode narrows this fixture to channels 30, 31 and 32, although its profile has a
    // longer mode as well.
    storePatchedFixture(*store, PatchedFixture("three", "three", testing::kPar, 30, 1, true, std::nullopt, "3ch"));
    // Its profile is not in the library, so its number of channels is unknown. The live view has
    // to leave it out, but the fixture list still has to show it.
    storePatchedFixture(*store, PatchedFixture("ghost", "ghost", "no-such-profile", 40));
    // The state was dropped above and is built anew from the store, so the added fixtures have to
    // be saved first.
    store->save();
    makeState();
    // The last argument counts universes from zero, while a patched fixture counts from one: 1
    // here is the fixture's universe 2. The same channel gets 99 in the first universe, so reading
    // the wrong one shows up as 99 instead of 11.
    state->setChannel(20, 11, 1);  // universe 2
    state->setChannel(20, 99, 0);
    state->setChannel(512, 77, 0);
    // Channel 32 is the last one of the three-channel fixture and 33 the first beyond it. A view
    // that ignored the mode would go on and include the 44.
    state->setChannel(32, 33, 0);
    state->setChannel(33, 44, 0);
    run(0.05);

    auto vm = chat();
    const Json live = vm->liveChannelValuesJSON();
    EXPECT_FALSE(live.contains("over"));
    EXPECT_FALSE(live.contains("ghost"));
    ASSERT_TRUE(live.contains("high"));
    EXPECT_EQ(live["high"].size(), 7u);
    // The seventh value, at index 6, is channel 506 + 6 = 512, set to 77 above. This checks the
    // very last channel of the universe.
    EXPECT_EQ(live["high"][6], 77);
    ASSERT_TRUE(live.contains("second"));
    EXPECT_EQ(live["second"][0], 11);  // its own universe
    ASSERT_TRUE(live.contains("three"));
    EXPECT_EQ(live["three"], Json::array({0, 0, 33}));  // its mode's three channels

    const Json fixtures = vm->showFixturesJSON();
    // Unlike the live values, this list leaves no fixture out, neither the one past the end nor
    // the one without a known profile.
    ASSERT_EQ(fixtures.size(), state->fixtures().size());
    bool sawGhost = false;
    for (const auto& fixture : fixtures) {
        if (fixture["id"] == "ghost") {
            sawGhost = true;
            // Without a profile there is no mode to name, so the field is an empty string and
            // still present. The address comes from the patch and does not depend on the profile.
            EXPECT_EQ(fixture["modeId"], "");
            EXPECT_EQ(fixture["dmxAddress"], 40);
        }
        if (fixture["id"] == "three")
            EXPECT_EQ(fixture["modeId"], "3ch");
        EXPECT_EQ(fixture.size(), 5u);
    }
    EXPECT_TRUE(sawGhost);

    endpoint.reply(200, textReply("ok"));
    turn(*vm, "hello");
    Json messages = vm->messagesJSON();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], (Json{{"role", "user"}, {"content", "hello"}}));

    // The active layout is taken as a copy, changed and set again; changing the copy alone would
    // not reach the coordinator that the JSON view reads.
    auto& coordinator = state->stage().layoutCoordinator();
    auto layout = coordinator.activeLayout();
    layout.fixturePositions["par-1"] = FixturePosition(0.25, 0.75, 0, 15, 4.0, false);
    coordinator.setActiveLayout(layout);
    const Json positions = vm->fixturePositionsJSON();
    ASSERT_TRUE(positions.contains("par-1"));
    EXPECT_EQ(positions["par-1"], (Json{{"x", 0.25}, {"y", 0.75}, {"height", 4.0}, {"isOverhead", false}, {"tilt", 15.0}}));

    const Json config = vm->configJSONObject();
    EXPECT_EQ(config["id"], vm->config().id);
    EXPECT_EQ(config["name"], "New Scene");
}

// ---------------------------------------------------------------------------------------
// Feedback

// The conversation on the rig, with reports going to blob storage in a folder of the test's own
// (`brokenStorage`: one that cannot be written, under a plain file).
class ChatFeedbackOnTheRig : public ChatViewModelOnTheRig {
protected:
    // The plain file named "file" makes `brokenStorage` fail: its root is "file/blobs", and no
    // folder can be created beneath a file.
    ChatFeedbackOnTheRig() {
        previousStorage = BlobStorage::shared();
        BlobStorage::setShared(storage);
        QFile blocker(storageFolder.filePath(QStringLiteral("file")));
        EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // Runs before the members go, so the shared storage no longer points to a folder that is about
    // to be deleted, and before the base class puts its own services back.
    ~ChatFeedbackOnTheRig() override { BlobStorage::setShared(previousStorage); }

    // Checks the callback's contract along with the result: nothing may arrive from inside
    // submitFeedback(), and after the answer the helper settles once more, so that a second call
    // would be counted.
    SceneChatViewModel::FeedbackResult submit(SceneChatViewModel& vm, const std::string& comment) {
        std::optional<SceneChatViewModel::FeedbackResult> result;
        int calls = 0;
        vm.submitFeedback(comment, [&](SceneChatViewModel::FeedbackResult r) {
            result = r;
            ++calls;
        });
        EXPECT_FALSE(result);  // never from inside the call
        EXPECT_TRUE(testing::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(10)));
        settle();
        EXPECT_EQ(calls, 1);
        return result.value_or(SceneChatViewModel::FeedbackResult::notSubmitted);
    }
    std::vector<DocumentSnapshot> feedbackDocuments() {
        return testing::queryAndWait(*logDocuments, Query(CollectionPath::fromString("chatFeedback")));
    }
    // Reads a report back through the storage's own download, so the test does not depend on how
    // objects are laid out on disk. A failed download gives an empty array, which the check of the
    // report's first bytes then rejects.
    QByteArray storedObject(const std::string& path) {
        bool done = false;
        std::optional<BlobStorageError> error;
        const QString file = storageFolder.filePath(QStringLiteral("downloaded.json"));
        BlobStorage::shared()->download(StorageReference::fromPath(path), file, [&](const auto& e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(testing::waitUntil([&] { return done; }, std::chrono::seconds(10)));
        if (error)
            return {};
        QFile in(file);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        return in.readAll();
    }

    // Declared ahead of the two storages because their initialisers use its path. For the same
    // reason it is destroyed after them.
    QTemporaryDir storageFolder;
    std::shared_ptr<LocalBlobStorage> storage =
        std::make_shared<LocalBlobStorage>(storageFolder.filePath(QStringLiteral("blobs")));
    std::shared_ptr<LocalBlobStorage> brokenStorage =
        std::make_shared<LocalBlobStorage>(storageFolder.filePath(QStringLiteral("file/blobs")));
    std::shared_ptr<BlobStorage> previousStorage;
};

TEST_F(ChatFeedbackOnTheRig, TheMetadataDocumentThenTheCompactSortedReportAndItsURL) {
    auto vm = chat();
    endpoint.reply(200, toolCallReply({{"program_scene", programArgs(2)}}));
    endpoint.reply(200, textReply("Here it is."));
    turn(*vm, "a red and blue chase");
    // Waits until the turn's log has been written. The feedback links to the last logged turn and
    // would carry an empty link if it were filed earlier.
    lastRecord(*vm);
    ASSERT_EQ(vm->messages().size(), 3u);
    // Added up over the messages by hand, to be compared with the count in both the metadata and
    // the report. It must be above zero, or a count that was never filled in would pass as well.
    std::int64_t actions = 0;
    for (const auto& message : vm->messages())
        actions += std::int64_t(message.appliedActions.size());
    ASSERT_GT(actions, 0);

    // The collection as its listener sees it: the document written whole, then the URL added.
    std::vector<std::size_t> fieldCounts;
    // Records the number of fields at each change. The first version seen must have all 15
    // metadata fields at once, and the 16th, the storage URL, may come only after the upload. An
    // initial snapshot without documents is skipped.
    auto listener = logDocuments->addQueryListener(
        Query(CollectionPath::fromString("chatFeedback")), [&](const QuerySnapshot* snapshot, const DocumentDatabaseError*) {
            if (snapshot && !snapshot->documents.empty())
                fieldCounts.push_back(snapshot->documents.front().data.size());
        });
    EXPECT_EQ(submit(*vm, ""), SceneChatViewModel::FeedbackResult::submitted);
    EXPECT_TRUE(testing::waitUntil([&] { return !fieldCounts.empty() && fieldCounts.back() == 16; }));
    listener.remove();
    EXPECT_EQ(fieldCounts.front(), 15u);

    const auto documents = feedbackDocuments();
    ASSERT_EQ(documents.size(), 1u);
    const Json& document = documents[0].data;
    const std::string id = documents[0].documentId();
    // The document's id is an upper-case UUID. The same id names the report's object and appears
    // inside the report, which ties the two halves of a feedback together.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(QString::fromStdString(id), QString::fromStdString(id).toUpper());
    EXPECT_TRUE(timestampFromValue(document["timestamp"]));
    EXPECT_EQ(document["userId"], "user-7");
    EXPECT_EQ(document["showId"], "show-1");
    EXPECT_EQ(document["showName"], "Rig");
    EXPECT_EQ(document["promptVersion"], PromptTemplateLoader::currentTemplate().version);
    EXPECT_EQ(document["model"], "gpt-4.1");
    EXPECT_EQ(document["userComment"], "");
    EXPECT_EQ(document["messageCount"], 3);
    EXPECT_EQ(document["actionCount"], actions);
    EXPECT_EQ(document["sceneName"], vm->config().name);
    EXPECT_EQ(document["status"], "new");
    const std::string path = "chatFeedback/show-1/" + id + ".json";
    EXPECT_EQ(document["storagePath"], path);
    EXPECT_EQ(document["source"], "flagged");
    EXPECT_EQ(document["sessionId"], vm->sessionId());
    EXPECT_EQ(document["linkedTurnId"], *vm->lastAutoLoggedTurnId());
    ASSERT_TRUE(document.contains("storageURL"));
    EXPECT_EQ(QUrl(QString::fromStdString(document["storageURL"].get<std::string>())).isValid(), true);

    const QByteArray body = storedObject(path);
    // The report starts with "actionCount", first in key order, and has no line breaks. Writing
    // the parsed report out again and getting the same bytes confirms both for the whole text.
    ASSERT_TRUE(body.startsWith(R"({"actionCount":)")) << body.left(80).toStdString();
    EXPECT_FALSE(body.contains('\n'));
    const Json report = Json::parse(body.toStdString());
    EXPECT_EQ(report.dump(), body.toStdString());  // compact, keys in order
    EXPECT_EQ(report["feedbackId"], id);
    EXPECT_EQ(report["actionCount"], actions);
    EXPECT_EQ(report["userComment"], "");
    EXPECT_EQ(report["source"], "flagged");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(QString::fromStdString(report["timestamp"].get<std::string>()))
                    .hasMatch());
    // The report's time is text in whole seconds, so only the seconds are compared. They must
    // agree because both halves describe one submission.
    EXPECT_EQ(Timestamp::fromDateTime(QDateTime::fromString(QString::fromStdString(report["timestamp"].get<std::string>()), Qt::ISODate)).seconds,
              timestampFromValue(document["timestamp"])->seconds);
    EXPECT_EQ(report["visibleMessages"], vm->messagesJSON());
    EXPECT_EQ(report["sceneConfig"], vm->configJSONObject());
    EXPECT_EQ(report["showFixtures"], vm->showFixturesJSON());
    EXPECT_EQ(report["stepCount"], 2);
    EXPECT_EQ(report["fixtureSlotCount"], 1);
    EXPECT_TRUE(report.contains("activeDMXChannels"));
    EXPECT_TRUE(report.contains("fixturePositions"));
    EXPECT_EQ(report["rawOpenAIMessages"], Json(vm->chatClient()->messages()));
    // The visualization states depend on the engine having a snapshot. Without one the key is
    // missing altogether, so the test asks the engine instead of expecting a fixed answer.
    EXPECT_EQ(report.contains("fixtureVisualizationStates"), state->visualizationEngine().currentSnapshot().has_value());
}

TEST_F(ChatFeedbackOnTheRig, AFailedUploadFilesTheMetadataOnlyAndAFailedMetadataWriteNothing) {
    auto vm = chat();
    // Replaced before the submission so that the metadata write succeeds and only the upload after
    // it fails.
    BlobStorage::setShared(brokenStorage);
    EXPECT_EQ(submit(*vm, "  too dark "), SceneChatViewModel::FeedbackResult::metadataOnly);
    auto documents = feedbackDocuments();
    ASSERT_EQ(documents.size(), 1u);
    // The 15 fields of the first write and no URL: a failed upload does not take the metadata
    // back. The comment is kept with its outer spaces, and the link is empty because no turn has
    // been logged.
    EXPECT_EQ(documents[0].data.size(), 15u);
    EXPECT_FALSE(documents[0].data.contains("storageURL"));
    EXPECT_EQ(documents[0].data["userComment"], "  too dark ");
    EXPECT_EQ(documents[0].data["linkedTurnId"], "");
    EXPECT_EQ(documents[0].data["actionCount"], 0);

    logDocuments->refuseFeedback = true;
    // The working storage is back, so the refused metadata write is now the only thing that can
    // stop the report from being stored.
    BlobStorage::setShared(storage);
    EXPECT_EQ(submit(*vm, "again"), SceneChatViewModel::FeedbackResult::notSubmitted);
    EXPECT_EQ(feedbackDocuments().size(), 1u);
    // Pending storage work is finished first; otherwise a missing folder might only mean that an
    // upload had not got that far yet.
    storage->waitForPendingWork();
    EXPECT_FALSE(QFileInfo::exists(storageFolder.filePath(QStringLiteral("blobs/objects"))));
}

TEST_F(ChatFeedbackOnTheRig, NoShowOrAShowIdOfMoreThanOneSegmentWritesNothing) {
    auto vm = chat();
    // The show id becomes one segment of the report's path "chatFeedback/<show>/<id>.json". An
    // empty one, "a/b", "." and ".." would change the shape of that path, so they are turned down
    // just like having no show at all, before the metadata is written.
    for (const std::optional<std::string> id : {std::optional<std::string>(), std::optional<std::string>(""),
                                                std::optional<std::string>("a/b"), std::optional<std::string>(".."),
                                                std::optional<std::string>(".")}) {
        if (id)
            shows->publish(CurrentShow{*id, "Odd", std::nullopt, false});
        else
            shows->publish(std::nullopt);
        settle();
        EXPECT_EQ(submit(*vm, "x"), SceneChatViewModel::FeedbackResult::notSubmitted) << id.value_or("(none)");
    }
    EXPECT_TRUE(feedbackDocuments().empty());
    storage->waitForPendingWork();
    EXPECT_FALSE(QFileInfo::exists(storageFolder.filePath(QStringLiteral("blobs/objects"))));
}

TEST_F(ChatFeedbackOnTheRig, TheCopiedLogIsPrettyAndSortedAndHasNoModelWithoutAClient) {
    auto vm = chat();
    const std::string text = vm->exportFeedbackJSON("wrong colour");
    const Json log = Json::parse(text);
    // Parsing and writing out again with an indent of two gives the same text only if the export
    // was indented that way with its keys in order.
    EXPECT_EQ(log.dump(2), text);
    // A search from the end limited to position 0 is a test for the beginning of the text.
    // "feedback" sorts ahead of the other seven keys and so comes first.
    EXPECT_EQ(text.rfind("{\n  \"feedback\": \"wrong colour\",\n", 0), 0u) << text.substr(0, 60);
    EXPECT_EQ(log["model"], "gpt-4.1");
    EXPECT_EQ(log["promptVersion"], PromptTemplateLoader::currentTemplate().version);
    EXPECT_EQ(log["visibleMessages"], vm->messagesJSON());
    EXPECT_EQ(log["showFixtures"], vm->showFixturesJSON());
    EXPECT_TRUE(log.contains("rawOpenAIMessages"));
    EXPECT_TRUE(log.contains("sceneConfig"));
    EXPECT_TRUE(log.contains("timestamp"));
    EXPECT_EQ(log.size(), 8u);

    // Made without a state, this conversation has no chat client and no show. The fields taken
    // from the client are missing instead of null, while the fixtures are an empty list, so a
    // reader can go through them either way.
    SceneChatViewModel detached;
    const Json bare = Json::parse(detached.exportFeedbackJSON(""));
    EXPECT_FALSE(bare.contains("model"));
    EXPECT_FALSE(bare.contains("rawOpenAIMessages"));
    EXPECT_EQ(bare["showFixtures"], Json::array());
}

}  // namespace chat_view_model_test
}  // namespace velumbra
