/*
 * Checks what a chat turn leaves behind at two levels. The rules are called as plain functions on
 * hand-built replies and tool call records, mostly through tables of cases. The logger runs as a
 * whole over an embedded or in-memory document database, a fake sign-in client and in-memory
 * defaults, and its documents are read back. The fixture installs these as the process-wide shared
 * objects before a test body runs and removes them afterwards. Writes finish asynchronously, so
 * the logger tests wait for its change signal or for a condition before they look at a result.
 */
#include "assistant/chat/chat_turn_log.h"

#include "assistant/chat/api_key_manager.h"
#include "assistant/chat/testing/scene_chat_test_kit.h"
#include "cloud/model/testing/document_file.h"
#include "platform/auth_client.h"
#include "platform/document_database_in_memory.h"
#include "platform/main_thread.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"

#include <QDirIterator>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

namespace velumbra {
namespace {

// Lookup defaults to false because a failed look-up is treated differently from a failed action:
// it does not make a reply suspicious.
ChatToolCallRecord turnLogCall(std::string name, bool parsed, bool success, bool lookup = false) {
    ChatToolCallRecord record;
    record.name = std::move(name);
    record.parseSucceeded = parsed;
    record.success = success;
    record.isContextLookup = lookup;
    return record;
}

SceneChatResponse turnLogReply(std::string text, std::vector<ChatToolCallRecord> records, std::string exitReason = "completed") {
    SceneChatResponse response;
    response.text = std::move(text);
    response.toolCallRecords = std::move(records);
    response.exitReason = std::move(exitReason);
    return response;
}

// Several cases satisfy more than one rule on purpose, so reordering the rules breaks them. The
// cancelled turn has two applied actions and still stays cancelled, and the fixture choice wins
// although its exit reason is a loop break with one applied action.
TEST(ChatTurnRules, OutcomeTakesTheFirstRuleThatApplies) {
    SceneChatResponse choice = turnLogReply("Which one?", {});
    choice.fixtureOptions = SceneChatFixtureChoice{"Which one?", {}};
    const SceneChatResponse noCalls = turnLogReply("Hello", {});
    const SceneChatResponse oneCall = turnLogReply("Done", {turnLogCall("add_step", true, true)});
    // The reply is a pointer because a forced outcome comes without one; the other cases point at
    // the three locals above, which outlive the table.
    struct Case {
        const char* name;
        std::optional<std::string> forced;
        const SceneChatResponse* reply;
        std::string exitReason;
        std::int64_t applied;
        std::string expected;
    };
    // The last three rows separate calling from applying: with a normal exit and nothing applied,
    // one tool call is enough for success, while a reply without calls gives noAction.
    const Case cases[] = {
        {"cancelled", "cancelled", nullptr, "cancelled", 2, "cancelled"},
        {"error", "error", nullptr, "error", 0, "error"},
        {"fixture choice", std::nullopt, &choice, "noProgressLoopBreak", 1, "fixtureDisambiguation"},
        {"loop break with an action", std::nullopt, &oneCall, "noProgressLoopBreak", 1, "success"},
        {"loop break without", std::nullopt, &oneCall, "noProgressLoopBreak", 0, "partial"},
        {"budget", std::nullopt, &oneCall, "budgetExceeded", 3, "partial"},
        {"budget before start", std::nullopt, &noCalls, "budgetExceededBeforeStart", 0, "partial"},
        {"iterations", std::nullopt, &oneCall, "maxIterations", 3, "partial"},
        {"no calls, nothing applied", std::nullopt, &noCalls, "completed", 0, "noAction"},
        {"a call, nothing applied", std::nullopt, &oneCall, "completed", 0, "success"},
        {"applied", std::nullopt, &oneCall, "completed", 1, "success"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatTurnRules::outcome(c.forced, c.reply, c.exitReason, c.applied), c.expected) << c.name;
}

// The first two cases meet every condition, with a call that failed or could not be parsed. Each
// later case takes a condition away: the failure is only a look-up, the text is empty, an action
// was applied, the reply asks for a choice, or there are no calls.
TEST(ChatTurnRules, SuspectedConfirmationNeedsTextAFailedCallAndNothingApplied) {
    struct Case {
        const char* name;
        SceneChatResponse reply;
        std::string outcome;
        std::int64_t applied;
        bool expected;
    };
    const Case cases[] = {
        {"failed call, text, nothing applied", turnLogReply("I added it", {turnLogCall("add_step", true, false)}), "success", 0,
         true},
        {"unparsed call", turnLogReply("Done", {turnLogCall("add_step", false, false)}), "success", 0, true},
        {"failed look-up only", turnLogReply("Done", {turnLogCall("get_fixture_details", true, false, true)}), "success", 0,
         false},
        {"empty text", turnLogReply("", {turnLogCall("add_step", true, false)}), "success", 0, false},
        {"something applied", turnLogReply("Done", {turnLogCall("add_step", true, false)}), "success", 1, false},
        {"fixture choice", turnLogReply("Which?", {turnLogCall("add_step", true, false)}), "fixtureDisambiguation", 0, false},
        {"no tool calls", turnLogReply("Done", {}), "noAction", 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatTurnRules::suspectedHallucinatedConfirmation(c.outcome, &c.reply, c.applied), c.expected)
            << c.name;
    // A turn that ended in an error may have no reply at all, so a null pointer has to give false.
    EXPECT_FALSE(ChatTurnRules::suspectedHallucinatedConfirmation("error", nullptr, 0));
}

// The three records hold one success, one call that could not be parsed and one parsed call that
// failed. The last two are counted apart, as one parse failure and one action failure, so a call
// is not reported twice.
TEST(ChatTurnRules, CountsNamesAndPreviews) {
    auto failed = turnLogCall("apply_preset", true, false);
    // Two fixtures with two and one channel names give 3, which tells counting the names from
    // counting the keys.
    failed.unresolvedChannels = {{"Spot 1", {"pan", "tilt"}}, {"Wash", {"zoom"}}};
    const std::vector<ChatToolCallRecord> records{turnLogCall("add_step", true, true), turnLogCall("add_step", false, false),
                                                  failed};
    EXPECT_EQ(ChatTurnRules::actionTypes(records), (std::vector<std::string>{"add_step", "apply_preset"}));
    EXPECT_EQ(ChatTurnRules::unresolvedChannelCount(records), 3);
    EXPECT_EQ(ChatTurnRules::actionFailures(records), 1);
    EXPECT_EQ(ChatTurnRules::parseFailureCount(records), 1);
    EXPECT_TRUE(ChatTurnRules::actionTypes({}).empty());

    struct Case {
        std::string text;
        std::string preview;
        std::int64_t length;
    };
    // Two code points form this flag, so a preview cut by bytes or code points would split it.
    // After 119 letters it is character 120 and must be kept whole, while the y behind it falls
    // away: length 121, preview 120.
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // one character, eight bytes
    const Case cases[] = {
        {std::string(300, 'a'), std::string(120, 'a'), 300},
        {"", "", 0},
        {std::string(119, 'b') + "é" + "cd", std::string(119, 'b') + "é", 122},
        {std::string(119, 'x') + flag + "y", std::string(119, 'x') + flag, 121},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChatTurnRules::preview(c.text), c.preview);
        EXPECT_EQ(ChatTurnRules::characterCount(c.text), c.length);
    }
    // 1,800,000,000 plus 2,592,000 seconds is 1,802,592,000; the 250 beside the seconds must come
    // through unchanged.
    const Timestamp at{1'800'000'000, 250};
    EXPECT_EQ(ChatTurnRules::expiry(at), (Timestamp{1'802'592'000, 250}));
}

// Walks through the three results of the cap in turn: whole, without the raw messages, and the
// bare object. The byte count must describe the text that is returned, not the object passed in.
TEST(ChatTurnRules, PayloadIsCompactSortedAndCapped) {
    const Json small{{"userMessage", "hi/there"}, {"usage", Json::object()}, {"a", Json{{"z", 1}, {"b", 2}}}};
    auto payload = ChatTurnRules::payload(small);
    // Keys are sorted at both levels, the empty object is kept, and the slash is written escaped.
    // That escape matters for redaction, which has to find a key containing a slash in this form
    // too.
    EXPECT_EQ(payload.json, R"({"a":{"b":2,"z":1},"usage":{},"userMessage":"hi\/there"})");
    EXPECT_EQ(payload.bytes, std::int64_t(payload.json.size()));
    EXPECT_FALSE(payload.truncated);

    // 900 KB of raw messages: dropped, flagged.
    Json big{{"userMessage", "x"}, {"rawOpenAIMessages", Json::array({std::string(900'000, 'r')})}};
    // Dropping the raw messages leaves only the short user message, whose 19 bytes include braces,
    // quotes and colon.
    payload = ChatTurnRules::payload(big);
    EXPECT_TRUE(payload.truncated);
    EXPECT_EQ(payload.json, R"({"userMessage":"x"})");
    EXPECT_EQ(payload.bytes, 19);

    // Too large even without them.
    big["visibleMessages"] = Json::array({std::string(800'000, 'v')});
    // With the raw messages gone, 800,000 characters remain against a cap of 700,000, so the
    // second step fails as well and only the two-byte object is left.
    payload = ChatTurnRules::payload(big);
    EXPECT_EQ(payload.json, "{}");
    EXPECT_EQ(payload.bytes, 2);
    EXPECT_TRUE(payload.truncated);

    // Right at the cap is kept whole.
    Json edge{{"k", std::string(ChatTurnRules::kMaxPayloadBytes - 8, 'e')}};
    // The braces, the quoted key, the colon and the value's quotes take 8 bytes, so 699,992
    // letters make exactly 700,000. The cap is therefore inclusive.
    payload = ChatTurnRules::payload(edge);
    EXPECT_EQ(payload.bytes, std::int64_t(ChatTurnRules::kMaxPayloadBytes));
    EXPECT_FALSE(payload.truncated);
}

// Redaction must reach plain text, the already encoded payload and the elements of a list, and
// must replace repeated occurrences.
TEST(ChatTurnRules, DocumentFieldsHoldNoKey) {
    ChatTurnRecord record;
    record.turnId = "T";
    record.userMessagePreview = "my key is sk-abc/123 and again sk-abc/123";
    // Encoding turns the slash in this key into a two-character escape, so searching the payload
    // for the raw key alone would not find it.
    record.payloadJSON = ChatTurnRules::payload(Json{{"userMessage", "sk-abc/123"}}).json;
    record.payloadBytes = std::int64_t(record.payloadJSON.size());
    record.actionTypes = {"tv-key"};
    const Json fields = ChatTurnRules::documentFields(record, {"sk-abc/123", "tv-key"});
    EXPECT_EQ(fields["userMessagePreview"], "my key is [redacted] and again [redacted]");
    EXPECT_EQ(fields["payloadJSON"], R"({"userMessage":"[redacted]"})");
    // The count is taken again after redaction: the escaped key made the payload 29 bytes, and the
    // ten-character replacement makes it 28.
    EXPECT_EQ(fields["payloadBytes"], 28);
    EXPECT_EQ(fields["actionTypes"], Json::array({"[redacted]"}));
    EXPECT_EQ(fields.size(), 39u);  // no failure kind
    EXPECT_EQ(fields["appVersion"], VELUMBRA_VERSION);
    EXPECT_EQ(fields["build"], kVelumbraBuild);
}

// ---------------------------------------------------------------------------------------

constexpr const char* kLoggedKey = "sk-proj-LOGGED-b41c9e07d2";

// A user who may be signed in; each token refresh is counted and fails.
class TurnLogAuthClient final : public AuthClient {
public:
    std::optional<AuthUser> user;
    int forcedRefreshes = 0;

    std::optional<AuthUser> currentUser() const override { return user; }
    int addStateListener(AuthStateListener) override { return 1; }
    void removeStateListener(int) override {}
    // Only a forced request raises the count, but each request is answered with no token and a
    // network error. The logger tests thereby show that a write does not depend on the refresh
    // succeeding.
    void getIdToken(bool force, std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> done) override {
        forcedRefreshes += force ? 1 : 0;
        runOnMainThread([done] { done(std::nullopt, AuthClientError{AuthClientErrorCode::networkError, "offline"}); });
    }
    void signInAnonymously(AuthUserCompletion) override {}
    std::optional<AuthClientError> signOut() override { return std::nullopt; }
};

// Keeps only the permission bits. A file that cannot be examined gives 0, so comparing with 0600
// also fails when the file is missing.
mode_t turnLogFileMode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

class ChatTurnLoggerTest : public testing::SceneChatClientFixture {
protected:
    // The keychain is shared before the key is saved, so that the key lands in the test's
    // keychain, and the key is read back before the client is made. The members below are
    // initialised before this body, so the keychain and the database already exist here.
    ChatTurnLoggerTest() {
        Keychain::setShared(keychain);
        APIKeyManager::saveOpenAIKey(kLoggedKey);
        key = APIKeyManager::openAIKey().value();
        makeClient(endpoint.baseURL());
        auth->user = AuthUser{"user-1", false};
        AuthClient::setShared(auth);
        DocumentDatabase::setShared(database);
    }
    // The key is deleted while the test keychain is still the shared one. This matters when that
    // is the real keyring, which outlasts the process.
    ~ChatTurnLoggerTest() override {
        APIKeyManager::deleteOpenAIKey();
        DocumentDatabase::setShared(nullptr);
        AuthClient::setShared(nullptr);
        Keychain::setShared(nullptr);
    }

    // The record the chat view model builds at the end of a turn.
    ChatTurnRecord recordOf(const std::string& message, const SceneChatResponse& response) {
        ChatTurnRecord record;
        record.turnId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        record.sessionId = "session-1";
        record.timestamp = Timestamp{1'800'000'000, 0};
        record.ttlAt = ChatTurnRules::expiry(record.timestamp);
        record.userId = "user-1";
        record.showId = "show-1";
        record.showName = "Club";
        record.promptVersion = "2.0.0";
        record.model = "gpt-test";
        record.userMessagePreview = ChatTurnRules::preview(message);
        record.userMessageLength = ChatTurnRules::characterCount(message);
        record.assistantTextPreview = ChatTurnRules::preview(response.text);
        record.exitReason = response.exitReason;
        // Nothing is forced and no action counts as applied, so a completed reply gives noAction
        // without tool calls and success with one.
        record.outcome = ChatTurnRules::outcome(std::nullopt, &response, response.exitReason, 0);
        record.iterationCount = response.iterationCount;
        record.toolCallCount = std::int64_t(response.toolCallRecords.size());
        record.actionTypes = ChatTurnRules::actionTypes(response.toolCallRecords);
        record.promptTokens = response.promptTokens;
        record.completionTokens = response.completionTokens;
        record.totalTokens = response.totalTokens;
        // The client's messages go in beside the user's message, so a key in the conversation can
        // enter the payload by more than one route.
        const auto payload = ChatTurnRules::payload(Json{{"userMessage", message},
                                                         {"rawOpenAIMessages", client->messages()}});
        record.payloadJSON = payload.json;
        record.payloadBytes = payload.bytes;
        record.payloadTruncated = payload.truncated;
        return record;
    }

    // Returns the turn id after a successful write and nullopt after a failed one, because the
    // completion runs only on success. Logging must be on: a logger that is off signals no change,
    // and the wait would run its full 20 seconds and fail.
    std::optional<std::string> logAndWait(ChatTurnLogger& logger, ChatTurnRecord record) {
        // Each outcome, failed or not, is one change of the logger.
        std::optional<std::string> logged;
        int changes = 0;
        // Connected before the turn is logged, so that its change cannot be missed.
        const auto connection = QObject::connect(&logger, &ChatTurnLogger::changed, [&] { ++changes; });
        logger.logTurn(std::move(record), [&](const std::string& turnId) { logged = turnId; });
        EXPECT_TRUE(::velumbra::testing::waitUntil([&] { return changes > 0; }, std::chrono::seconds(20)));
        // Gives a completion that is still queued on the main thread its turn before the result is
        // read.
        QCoreApplication::processEvents();
        // The slot refers to a local counter, and callers use the same logger again, so it must
        // not outlive this call.
        QObject::disconnect(connection);
        return logged;
    }

    // The real keyring under scripts/test-keychain.
    std::shared_ptr<Keychain> keychain = std::getenv("VELUMBRA_TEST_KEYRING") ? Keychain::system() : Keychain::inMemory();
    std::shared_ptr<TurnLogAuthClient> auth = std::make_shared<TurnLogAuthClient>();
    // Members are initialised in declaration order, so the path must stay above the database that
    // opens it.
    QString file = ::velumbra::testing::newDocumentFile();
    std::shared_ptr<EmbeddedDocumentDatabase> database = ::velumbra::testing::openDocumentFile(file);
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
};

// Follows a turn from the HTTP reply to the stored document, with the key planted in both the
// user's message and the assistant's answer.
TEST_F(ChatTurnLoggerTest, AConversationsTurnLandsAsFortyFieldsWithoutTheKey) {
    endpoint.reply(200, ::velumbra::testing::textReply("Your key " + std::string(kLoggedKey) + " is set."));
    const std::string message = "Use " + std::string(kLoggedKey) + " please " + std::string(300, 'm');
    const SceneChatResponse response = respond(message);
    // Stops the test here if nothing was sent, since taking the first element of an empty list is
    // undefined.
    ASSERT_FALSE(endpoint.requests().empty());
    EXPECT_EQ(endpoint.requests().front().header("authorization"), QByteArray("Bearer ") + kLoggedKey);

    ChatTurnLogger logger(*defaults);
    EXPECT_TRUE(logger.isEnabled());
    ChatTurnRecord record = recordOf(message, response);
    const std::string turnId = record.turnId;
    EXPECT_EQ(logAndWait(logger, record), turnId);
    EXPECT_EQ(logger.turnsLoggedThisSession(), 1);
    EXPECT_EQ(logger.lastError(), std::nullopt);
    EXPECT_EQ(auth->forcedRefreshes, 1);  // its failure did not stop the write

    const DocumentSnapshot document =
        ::velumbra::testing::getAndWait(*database, DocumentPath::fromString("chatLogs/" + turnId));
    ASSERT_TRUE(document.exists);
    const Json& fields = document.data;
    EXPECT_EQ(fields.size(), 39u);  // 40 less the absent failure kind
    EXPECT_FALSE(fields.contains("failureKind"));
    EXPECT_EQ(fields["turnId"], turnId);
    EXPECT_EQ(timestampFromValue(fields["ttlAt"])->seconds - timestampFromValue(fields["timestamp"])->seconds,
              2'592'000);
    // The length is that of the original message, not of the redacted one. Bytes and characters
    // agree because the message is plain ASCII.
    EXPECT_EQ(fields["userMessageLength"], std::int64_t(message.size()));
    // The replacement starts right after the four characters of "Use ".
    EXPECT_EQ(fields["userMessagePreview"].get<std::string>().find("[redacted]"), 4u);
    EXPECT_EQ(fields["outcome"], "noAction");
    const std::string payload = fields["payloadJSON"];
    EXPECT_EQ(payload.find(kLoggedKey), std::string::npos);
    EXPECT_NE(payload.find("[redacted]"), std::string::npos);
    EXPECT_EQ(fields["payloadBytes"], std::int64_t(payload.size()));

    // A record with a failure kind has all 40.
    record.turnId += "-2";
    record.failureKind = "network";
    ASSERT_TRUE(logAndWait(logger, record));
    EXPECT_EQ(::velumbra::testing::getAndWait(*database, DocumentPath::fromString("chatLogs/" + record.turnId))
                  .data.size(),
              40u);

    // Nothing on disk holds the key: not the database, its journal, nor anything else in HOME.
    database->waitForPendingWork();
    // Hidden files are included, since settings and key stores often use such names.
    QDirIterator files(::velumbra::testing::testHome(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int searched = 0;
    while (files.hasNext()) {
        QFile candidate(files.next());
        if (!candidate.open(QIODevice::ReadOnly))
            continue;
        ++searched;
        EXPECT_FALSE(candidate.readAll().contains(kLoggedKey)) << candidate.fileName().toStdString();
    }
    // Guards against an empty search passing: had no files been read, the key check above would
    // not have run at all.
    EXPECT_GE(searched, 2);
}

// Takes one logger through a failed write, a good one and the off switch, then starts a second
// logger over the same defaults.
TEST_F(ChatTurnLoggerTest, FailuresOffSwitchAndTheFirstStart) {
    auto failing = std::make_shared<InMemoryDocumentDatabase>();
    DocumentDatabase::setShared(failing);
    EXPECT_FALSE(defaults->contains("chatTurnLoggingEnabled"));
    ChatTurnLogger logger(*defaults);
    EXPECT_TRUE(logger.isEnabled());
    EXPECT_EQ(defaults->value("chatTurnLoggingEnabled"), QVariant(true));  // the first start stored it
    // Only writes are made to fail, so reads of this database still work.
    failing->injectError(DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "the disk is gone"),
                         EmbeddedDocumentDatabase::writes);
    ChatTurnRecord record;
    record.turnId = "TURN-FAILS";
    record.userId = "user-1";
    auth->user.reset();  // no token refresh without a user; the write still goes
    EXPECT_EQ(logAndWait(logger, record), std::nullopt);
    EXPECT_EQ(logger.lastError(), "the disk is gone");
    EXPECT_EQ(logger.turnsLoggedThisSession(), 0);
    EXPECT_EQ(auth->forcedRefreshes, 0);

    // With the error lifted, the next good write must also clear the last error; the count goes to
    // 1 because the failed turn was not counted.
    failing->injectError(std::nullopt);
    record.turnId = "TURN-WRITES";
    EXPECT_EQ(logAndWait(logger, record), "TURN-WRITES");
    EXPECT_EQ(logger.lastError(), std::nullopt);
    EXPECT_EQ(logger.turnsLoggedThisSession(), 1);

    logger.setEnabled(false);
    // The switch takes effect on the main thread's next turn, so the test has to wait before it
    // logs the turn that must be dropped.
    ASSERT_TRUE(::velumbra::testing::waitUntil([&] { return !logger.isEnabled(); }));
    EXPECT_EQ(defaults->value("chatTurnLoggingEnabled"), QVariant(false));
    bool called = false;
    record.turnId = "TURN-OFF";
    logger.logTurn(record, [&](const std::string&) { called = true; });
    // No change signal is expected here, so the test drains the database and the event loop
    // instead; a write or completion started by mistake would then show up below.
    failing->waitForPendingWork();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    EXPECT_FALSE(::velumbra::testing::getAndWait(*failing, DocumentPath::fromString("chatLogs/TURN-OFF")).exists);
    EXPECT_EQ(logger.turnsLoggedThisSession(), 1);

    // A stored false keeps the next logger off.
    ChatTurnLogger next(*defaults);
    EXPECT_FALSE(next.isEnabled());
}

TEST_F(ChatTurnLoggerTest, ExpiredLogsGoAtReopeningAndTheFilesAreTheOwnersOnly) {
    const Timestamp now = Timestamp::now();
    // An ASSERT inside this lambda leaves only the lambda, not the test, and requires it to return
    // void.
    auto put = [&](const std::string& id, std::int64_t ttlOffset) {
        Json fields{{"userId", "user-1"}, {"ttlAt", Timestamp{now.seconds + ttlOffset, 0}}};
        ASSERT_EQ(::velumbra::testing::setAndWait(*database, DocumentPath::fromString("chatLogs/" + id), fields),
                  std::nullopt);
    };
    put("EXPIRED", -60);
    put("CURRENT", 3600);
    // Equally expired but in another collection: it must survive, which shows that the clean-up is
    // limited to the chat logs.
    ASSERT_EQ(::velumbra::testing::setAndWait(*database, DocumentPath::fromString("other/EXPIRED"),
                                              Json{{"ttlAt", Timestamp{now.seconds - 60, 0}}}),
              std::nullopt);
    // The write-ahead log and its shared-memory file can hold the same data as the database, so
    // they need the same owner-only mode.
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(turnLogFileMode(file + suffix), 0600u) << suffix;

    // Loosened by hand, tightened again at the next opening.
    DocumentDatabase::setShared(nullptr);
    // Pending work is finished and the fixture's reference dropped, after the shared one, so that
    // the file is opened afresh below.
    database->waitForPendingWork();
    database.reset();
    ::chmod(QFile::encodeName(file).constData(), 0644);
    // This opening has to do two things: remove the expired log and restore the mode that was just
    // loosened to 0644.
    auto reopened = ::velumbra::testing::openDocumentFile(file);
    EXPECT_FALSE(::velumbra::testing::getAndWait(*reopened, DocumentPath::fromString("chatLogs/EXPIRED")).exists);
    EXPECT_TRUE(::velumbra::testing::getAndWait(*reopened, DocumentPath::fromString("chatLogs/CURRENT")).exists);
    EXPECT_TRUE(::velumbra::testing::getAndWait(*reopened, DocumentPath::fromString("other/EXPIRED")).exists);
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(turnLogFileMode(file + suffix), 0600u) << suffix;
}

}  // namespace
}  // namespace velumbra
