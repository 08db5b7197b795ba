// The REST session: the refresh and what may end it, shared refreshes, and the stored copy
// (restore, clear, migration) in an in-memory keychain and user defaults.

#include "cloud/auth/firebase_rest_auth.h"

#include "cloud/auth/testing/rest_auth_test_support.h"
#include "log_capture.h"
#include "platform/clock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace velumbra {
namespace {

using testing::awaitAuth;

// The account details a session keeps in the user defaults. The tests walk this list to show that
// an ended session leaves none behind. The tokens are missing from it because they belong in the
// keychain, and so is the migration marker, which outlives a session.
const QStringList kSessionKeys = {
    QStringLiteral("com.tovavelumbra.auth.userId"), QStringLiteral("com.tovavelumbra.auth.userEmail"),
    QStringLiteral("com.tovavelumbra.auth.userDisplayName"), QStringLiteral("com.tovavelumbra.auth.userPhotoURL"),
    QStringLiteral("com.tovavelumbra.auth.provider")};

// Fixture for the session tests: a scripted server answers both sign-ins and refreshes, and both
// stores are in memory. A test queues a reply, makes the call, and then compares three places that
// have to agree: the client's own tokens, the keychain and the user defaults.
class RESTSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listening());
        FirebaseRESTAuth::setSessionListener(listener);
    }
    // Queues a complete sign-in reply and waits for the session. Tests pass their own tokens when
    // they must tell two sessions apart.
    void signIn(const std::string& idToken = "id-1", const std::string& refreshToken = "refresh-1") {
        server.reply(200, QByteArray::fromStdString(Json({{"localId", "user-1"}, {"email", "ann@example.test"},
                                                          {"displayName", "Ann"}, {"idToken", idToken},
                                                          {"refreshToken", refreshToken}})
                                                        .dump()));
        ASSERT_TRUE(awaitAuth<User>([](auto d) { FirebaseRESTAuth::signIn("ann@example.test", "pw-123456", d); }).ok());
    }
    // Reads the fixture's own keychain pointer, not the shared one. A test that swaps the keychain
    // has to replace both, or this looks at the old store.
    std::optional<std::string> keychainItem(const char* account) const {
        return keychain->read(FirebaseRESTAuth::kKeychainService, account);
    }

    testing::HttpTestServer server;
    std::shared_ptr<Keychain> keychain = Keychain::inMemory();
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Built from the server, the keychain and the defaults, so it has to stay below them: members
    // are initialized in the order of their declaration and destroyed in reverse.
    testing::RESTAuthScope scope{server.baseUrl(), server.baseUrl(), QStringLiteral("test-key"), keychain, defaults.get()};
    std::shared_ptr<testing::CountingSessionListener> listener = std::make_shared<testing::CountingSessionListener>();
};

TEST_F(RESTSessionTest, OnlyARefusedRefreshTokenEndsTheSession) {
    // A session ends on status 400 with exactly one of four messages. The near misses each break
    // one condition: TOKEN_EXPIRED_NOT has a known message as its prefix, and the 500 row has the
    // right message with the wrong status. The HTML rows stand for a proxy or login page that
    // answers in place of the service.
    const struct {
        int status;
        QByteArray body;
        QByteArray contentType;
        bool ends;
    } cases[] = {
        {400, R"({"error":{"code":400,"message":"TOKEN_EXPIRED"}})", "application/json", true},
        {400, R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})", "application/json", true},
        {400, R"({"error":{"message":"USER_DISABLED"}})", "application/json", true},
        {400, R"({"error":{"message":"USER_NOT_FOUND"}})", "application/json", true},
        {400, R"({"error":{"message":"INVALID_GRANT_TYPE"}})", "application/json", false},
        {400, R"({"error":{"message":"TOKEN_EXPIRED_NOT"}})", "application/json", false},
        {500, R"({"error":{"message":"TOKEN_EXPIRED"}})", "application/json", false},
        {503, "", "", false},
        {429, R"({"error":{"message":"QUOTA_EXCEEDED"}})", "application/json", false},
        {200, "<html>Sign in to the hotel network</html>", "text/html", false},
        {400, "<html>proxy</html>", "text/html", false},
    };
    for (const auto& c : cases) {
        // Each row starts from a new session and a zero count, as a row that ends the session
        // would leave nothing for the next one to refresh.
        server.reset();
        signIn();
        listener->refusals = 0;
        server.reply(c.status, c.body, c.contentType);
        const auto result = awaitAuth([](auto d) { FirebaseRESTAuth::refreshIdToken(d); });
        ASSERT_FALSE(result.ok()) << c.body.toStdString();
        if (c.ends) {
            // An ended session must be gone everywhere: in memory, in the keychain and in the user
            // defaults, with the listener told once.
            EXPECT_EQ(result.error(), AuthError::signInFailed(QStringLiteral("Session expired. Please sign in again.")));
            EXPECT_EQ(listener->refusals, 1);
            EXPECT_EQ(FirebaseRESTAuth::idToken(), std::nullopt);
            EXPECT_EQ(keychainItem("idToken"), std::nullopt);
            EXPECT_EQ(keychainItem("refreshToken"), std::nullopt);
            for (const QString& key : kSessionKeys)
                EXPECT_FALSE(defaults->contains(key)) << key.toStdString();
        } else {
            // Failures that prove nothing about the token are reported as networkError, even when
            // a server did answer. The user stays signed in, and a later refresh can use the same
            // token.
            EXPECT_EQ(result.error(), AuthError(AuthError::Code::networkError)) << c.body.toStdString();
            EXPECT_EQ(listener->refusals, 0);
            EXPECT_EQ(FirebaseRESTAuth::idToken(), "id-1");
            EXPECT_EQ(FirebaseRESTAuth::refreshToken(), "refresh-1");
            EXPECT_EQ(keychainItem("refreshToken"), "refresh-1");
            EXPECT_EQ(defaults->string(QStringLiteral("com.tovavelumbra.auth.userId")), QStringLiteral("user-1"));
        }
    }

    // No connection at all keeps the session too.
    signIn();
    // Just the second address changes, the one refreshes go to. The session from the sign-in above
    // is therefore still there when the connection fails.
    scope.configure(server.baseUrl(), QStringLiteral("http://127.0.0.1:1"), QStringLiteral("test-key"));
    EXPECT_EQ(awaitAuth([](auto d) { FirebaseRESTAuth::refreshIdToken(d); }).error(), AuthError(AuthError::Code::networkError));
    EXPECT_EQ(FirebaseRESTAuth::idToken(), "id-1");
}

TEST_F(RESTSessionTest, ARenewalWithoutANewRefreshTokenKeepsTheStoredOne) {
    signIn("id-1", "refresh-1");
    // The answer has no refresh_token field. The stored token must survive, since the next start
    // would otherwise have nothing to renew with.
    server.reply(200, R"({"id_token":"id-2"})");
    ASSERT_TRUE(awaitAuth([](auto d) { FirebaseRESTAuth::refreshIdToken(d); }).ok());
    EXPECT_EQ(FirebaseRESTAuth::idToken(), "id-2");
    // Memory and keychain differ here on purpose: the client takes over what the answer holds, so
    // its own copy is empty, while the stored one is left alone.
    EXPECT_EQ(FirebaseRESTAuth::refreshToken(), std::nullopt);
    EXPECT_EQ(keychainItem("idToken"), "id-2");
    EXPECT_EQ(keychainItem("refreshToken"), "refresh-1");
    // The user defaults are not touched by a renewal.
    EXPECT_EQ(defaults->string(QStringLiteral("com.tovavelumbra.auth.provider")), QStringLiteral("password"));
}

TEST_F(RESTSessionTest, OverlappingCallsShareOneRefresh) {
    auto clock = std::make_shared<ManualClock>(2'000'000'000);
    FirebaseRESTAuth::setEpochClock(clock);
    // The token has 10 seconds left on the manual clock, which validIdToken treats as too little,
    // so each call below needs a renewal. With the clock fixed, the outcome does not depend on the
    // time of the run.
    signIn(testing::idTokenExpiringAt(2'000'000'000 + 10), "refresh-1");
    // Drops the sign-in from the recorded requests, so the count at the end covers refreshes
    // alone.
    server.reset();
    server.reply(200, R"({"id_token":"fresh","refresh_token":"refresh-2"})");
    std::vector<std::string> tokens;
    // The four calls are made without returning to the event loop, so the first refresh cannot
    // have finished when the others join it. One reply is queued for all of them.
    for (int i = 0; i < 3; ++i)
        FirebaseRESTAuth::validIdToken([&tokens](AuthResult<std::string> r) { tokens.push_back(r.ok() ? r.value() : "failed"); });
    FirebaseRESTAuth::refreshIdToken([&tokens](AuthResult<> r) { tokens.push_back(r.ok() ? "refreshed" : "failed"); });
    ASSERT_TRUE(testing::waitUntil([&] { return tokens.size() == 4; }, std::chrono::seconds(20)));
    // Callers are answered in the order they asked, each in its own form: the token for
    // validIdToken, plain success for refreshIdToken.
    EXPECT_EQ(tokens, (std::vector<std::string>{"fresh", "fresh", "fresh", "refreshed"}));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(RESTSessionTest, ARefreshThatOutlivesItsSessionLeavesTheNewOneAlone) {
    // One late answer would store stale tokens, the other would end the session. Neither may touch
    // a session that began after the refresh was sent.
    for (const QByteArray& answer : {QByteArray(R"({"id_token":"stale-id","refresh_token":"stale-refresh"})"),
                                     QByteArray(R"({"error":{"message":"TOKEN_EXPIRED"}})")}) {
        server.reset();
        signIn("old-id", "old-refresh");
        // Holds the next request open, so the test decides when the refresh is answered.
        server.neverReply();
        std::optional<AuthResult<>> refreshed;
        FirebaseRESTAuth::refreshIdToken([&refreshed](AuthResult<> r) { refreshed = r; });
        // The old sign-in and the refresh make two requests. Waiting for the second ensures that
        // the refresh left with the old token before the new sign-in starts.
        ASSERT_TRUE(testing::waitUntil([&] { return server.requests().size() == 2; }));
        // A new sign-in completes while the refresh is out, then the refresh's answer comes.
        signIn("new-id", "new-refresh");
        // The status follows the body: 400 for the TOKEN_EXPIRED answer, 200 for the one with
        // tokens.
        ASSERT_TRUE(server.answerHeld(answer.contains("error") ? 400 : 200, answer));
        // The caller still gets its callback although the answer is out of date. Which result it
        // carries is left open here.
        ASSERT_TRUE(testing::waitUntil([&] { return refreshed.has_value(); }, std::chrono::seconds(20)));
        EXPECT_EQ(FirebaseRESTAuth::idToken(), "new-id");
        EXPECT_EQ(FirebaseRESTAuth::refreshToken(), "new-refresh");
        EXPECT_EQ(keychainItem("idToken"), "new-id");
        EXPECT_EQ(keychainItem("refreshToken"), "new-refresh");
        // The count is not reset between the rounds, so zero after the second one means that the
        // late refusal was not reported.
        EXPECT_EQ(listener->refusals, 0);
    }
}

TEST_F(RESTSessionTest, RestoreNeedsTheTokenAndTheUserIdentifier) {
    const struct {
        // An empty optional means the value is not written at all. The ID token and the user id
        // are required; a missing refresh token or provider does not prevent a restore.
        std::optional<std::string> idToken;
        std::optional<std::string> refreshToken;
        std::optional<QString> userId;
        std::optional<QString> provider;
        bool restores;
    } cases[] = {
        {"id", "refresh", QStringLiteral("u-1"), QStringLiteral("google.com"), true},
        {"id", std::nullopt, QStringLiteral("u-1"), std::nullopt, true},
        {"id", "refresh", std::nullopt, QStringLiteral("password"), false},
        {std::nullopt, "refresh", QStringLiteral("u-1"), QStringLiteral("password"), false},
    };
    for (const auto& c : cases) {
        // Removes what the row before has stored. Otherwise the third row, which has no user id,
        // would find u-1 from the second and restore after all.
        FirebaseRESTAuth::clearSession();
        if (c.idToken)
            keychain->write(FirebaseRESTAuth::kKeychainService, "idToken", *c.idToken);
        if (c.refreshToken)
            keychain->write(FirebaseRESTAuth::kKeychainService, "refreshToken", *c.refreshToken);
        if (c.userId)
            defaults->setValue(QStringLiteral("com.tovavelumbra.auth.userId"), *c.userId);
        if (c.provider)
            defaults->setValue(QStringLiteral("com.tovavelumbra.auth.provider"), *c.provider);
        // Written for each row, so the failing rows show that an email and a photo do not make a
        // session. The display name is left out, which is why the expected user has none.
        defaults->setValue(QStringLiteral("com.tovavelumbra.auth.userEmail"), QStringLiteral("u@example.test"));
        defaults->setValue(QStringLiteral("com.tovavelumbra.auth.userPhotoURL"), QStringLiteral("https://p.example.test/u.png"));

        const auto user = testing::awaitRestore();
        EXPECT_EQ(user.has_value(), c.restores);
        if (!c.restores) {
            // In the third row the keychain does hold an ID token. It must not become the current
            // one when there is no user to go with it.
            EXPECT_EQ(FirebaseRESTAuth::idToken(), std::nullopt);
            continue;
        }
        EXPECT_EQ(*user, (User{"u-1", "u@example.test", std::nullopt, QUrl(QStringLiteral("https://p.example.test/u.png")), false}));
        EXPECT_EQ(FirebaseRESTAuth::idToken(), c.idToken);
        EXPECT_EQ(FirebaseRESTAuth::refreshToken(), c.refreshToken);
        // The stored google.com reads as Google. Without a stored provider the session still
        // restores, and the name is Unknown.
        EXPECT_EQ(FirebaseRESTAuth::providerDisplayName(), c.provider ? QStringLiteral("Google") : QStringLiteral("Unknown"));
    }
    // The restore answers later, on the main thread, never inside the call.
    bool answered = false;
    FirebaseRESTAuth::restoreSession([&](std::optional<User>) { answered = true; });
    // Checked before the event loop runs again, so an answer given inside the call would already
    // have set the flag.
    EXPECT_FALSE(answered);
    EXPECT_TRUE(testing::waitUntil([&] { return answered; }));
}

TEST_F(RESTSessionTest, ClearEmptiesEverythingButTheMigrationMarker) {
    signIn();
    // Set by hand, since signing in is not what marks the migration.
    defaults->setValue(QStringLiteral("com.tovavelumbra.auth.keychainMigrated"), true);
    // The sign-in recorded the provider as password, which is shown as Email. After the clear it
    // must fall back to Unknown.
    EXPECT_EQ(FirebaseRESTAuth::providerDisplayName(), QStringLiteral("Email"));
    FirebaseRESTAuth::clearSession();
    EXPECT_EQ(FirebaseRESTAuth::idToken(), std::nullopt);
    EXPECT_EQ(FirebaseRESTAuth::refreshToken(), std::nullopt);
    EXPECT_EQ(FirebaseRESTAuth::providerDisplayName(), QStringLiteral("Unknown"));
    EXPECT_EQ(keychainItem("idToken"), std::nullopt);
    EXPECT_EQ(keychainItem("refreshToken"), std::nullopt);
    for (const QString& key : kSessionKeys)
        EXPECT_FALSE(defaults->contains(key)) << key.toStdString();
    // Losing the marker would let the migration run again and bring back old tokens still lying in
    // the settings.
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("com.tovavelumbra.auth.keychainMigrated")));
}

TEST_F(RESTSessionTest, LegacyTokensMoveToTheKeychainOnce) {
    const QString legacyId = QStringLiteral("com.tovavelumbra.auth.idToken");
    const QString legacyRefresh = QStringLiteral("com.tovavelumbra.auth.refreshToken");
    const QString marker = QStringLiteral("com.tovavelumbra.auth.keychainMigrated");
    // The rows cover two tokens to move, an ID token that is present but empty, and nothing to
    // move.
    const struct {
        std::optional<QString> id;
        std::optional<QString> refresh;
    } cases[] = {
        {QStringLiteral("legacy-id"), QStringLiteral("legacy-refresh")},
        {QString(), QStringLiteral("legacy-refresh")},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each row needs new stores, because the marker set by the row before would turn its
        // migration into a no-op. The keychain is replaced both in the fixture and as the shared
        // one, and the client gets the new defaults right after the old ones are destroyed.
        keychain = Keychain::inMemory();
        Keychain::setShared(keychain);
        defaults = UserDefaults::inMemory();
        FirebaseRESTAuth::setUserDefaults(defaults.get());
        if (c.id)
            defaults->setValue(legacyId, *c.id);
        if (c.refresh)
            defaults->setValue(legacyRefresh, *c.refresh);
        FirebaseRESTAuth::migrateLegacyTokensToKeychain();
        // Marked even when there was nothing to move, so later starts skip the work as well.
        EXPECT_TRUE(defaults->boolValue(marker));
        // True in the first row only. In the second the text is empty, so the keychain gets no ID
        // token and the old key remains; in the third there is no key to begin with.
        const bool idMoves = c.id && !c.id->isEmpty();
        EXPECT_EQ(keychainItem("idToken"), idMoves ? std::optional(c.id->toStdString()) : std::nullopt);
        // An empty legacy text stays where it is.
        EXPECT_EQ(defaults->contains(legacyId), c.id && !idMoves);
        EXPECT_EQ(keychainItem("refreshToken"), c.refresh ? std::optional(c.refresh->toStdString()) : std::nullopt);
        EXPECT_FALSE(defaults->contains(legacyRefresh));

        // Once marked, a value written again is never read.
        defaults->setValue(legacyRefresh, QStringLiteral("written-later"));
        FirebaseRESTAuth::migrateLegacyTokensToKeychain();
        // Still the value from the first run: legacy-refresh in the first two rows, nothing in the
        // third. "written-later" stays in the settings untouched.
        EXPECT_EQ(keychainItem("refreshToken"), c.refresh ? std::optional(c.refresh->toStdString()) : std::nullopt);
        EXPECT_TRUE(defaults->contains(legacyRefresh));
    }
}

TEST_F(RESTSessionTest, NoTokenPasswordOrKeyReachesTheLogOrTheSettingsFile) {
    QTemporaryDir dir;
    // A settings file on disk instead of the in-memory store, so the test can search the bytes
    // that were really written.
    const QString iniPath = dir.filePath(QStringLiteral("velumbra.ini"));
    UserDefaults fileDefaults(iniPath);
    FirebaseRESTAuth::setUserDefaults(&fileDefaults);
    // Capturing starts before the first sign-in, so the messages of all the calls below are
    // searched.
    testing::LogCapture log;

    signIn("secret-id-token", "secret-refresh-token");
    // The error text repeats the token, so logging the service's message as it came would give the
    // token away. A 500 keeps the session, which leaves a token for the next refresh to send.
    server.reply(500, R"({"error":{"message":"secret-id-token"}})");
    awaitAuth([](auto d) { FirebaseRESTAuth::refreshIdToken(d); });
    // This refusal ends the session, which puts the messages of that path into the log as well.
    server.reply(400, R"({"error":{"message":"TOKEN_EXPIRED"}})");
    awaitAuth([](auto d) { FirebaseRESTAuth::refreshIdToken(d); });
    // Signs in again because the refusal emptied the settings. The file must hold a live session
    // when it is read.
    signIn("secret-id-token", "secret-refresh-token");
    // Now the sign-in address is unreachable too. The error of the failed call is searched below
    // for the password, the key and the tokens.
    scope.configure(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1"), QStringLiteral("test-key"));
    const auto refused = awaitAuth<User>([](auto d) { FirebaseRESTAuth::signIn("ann@example.test", "pw-123456", d); });
    ASSERT_FALSE(refused.ok());
    // Writes pending settings to disk before the file is opened.
    fileDefaults.sync();

    QFile ini(iniPath);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray settings = ini.readAll();
    // Shows that the session did reach the file. Without this check an empty file would pass the
    // search below.
    EXPECT_TRUE(settings.contains("user-1"));
    const QStringList secrets = {QStringLiteral("secret-id-token"), QStringLiteral("secret-refresh-token"),
                                 QStringLiteral("pw-123456"), QStringLiteral("test-key")};
    for (const QString& secret : secrets) {
        EXPECT_FALSE(settings.contains(secret.toUtf8())) << secret.toStdString();
        EXPECT_FALSE(refused.error().description().contains(secret)) << secret.toStdString();
        for (const auto& entry : log.entries())
            EXPECT_FALSE(entry.message.contains(secret)) << entry.message.toStdString();
    }
    // The session is cleared while fileDefaults still exists, and then the client gets the
    // fixture's store back. fileDefaults is local and is destroyed before the fixture, so the
    // client must not keep its pointer.
    FirebaseRESTAuth::clearSession();
    FirebaseRESTAuth::setUserDefaults(defaults.get());
}

// Tests run without a session bus, so no keyring answers: the session lasts for the run only.
TEST(RESTSessionWithoutKeyring, SignInWorksForTheRunAndTheNextStartHasNoSession) {
    if (std::getenv("VELUMBRA_TEST_KEYRING"))
        GTEST_SKIP() << "a keyring is running";
    testing::HttpTestServer server;
    auto defaults = UserDefaults::inMemory();
    // The keychain with the fallback is the point of this test: with no keyring to answer, it
    // keeps the tokens in memory.
    testing::RESTAuthScope scope{server.baseUrl(), server.baseUrl(), QStringLiteral("test-key"),
                                 Keychain::systemWithFallback(), defaults.get()};
    testing::LogCapture log;
    server.reply(200, R"({"localId":"user-1","idToken":"id-1","refreshToken":"refresh-1"})");
    ASSERT_TRUE(awaitAuth<User>([](auto d) { FirebaseRESTAuth::signIn("a@example.test", "pw", d); }).ok());
    // The sign-in stores two tokens, yet the notice appears once and not for each write.
    EXPECT_EQ(log.count("com.velumbra.Keychain", "secrets are kept in memory for this session only"), 1);
    // Within the same run the fallback store still has the token, so a restore finds the session.
    EXPECT_TRUE(testing::awaitRestore());

    // The next start: a new process's store, the same user defaults.
    Keychain::setShared(Keychain::systemWithFallback());
    // The user id is still in the defaults, but the new store starts without an ID token, and a
    // restore needs both.
    EXPECT_EQ(testing::awaitRestore(), std::nullopt);
}

}  // namespace
}  // namespace velumbra
