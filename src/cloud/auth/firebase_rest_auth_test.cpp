// The REST client against a loopback server: every call's bytes, the failure tables, the
// refresh and its margin, and the session's storage in an in-memory keychain.

#include "cloud/auth/firebase_rest_auth.h"

#include "cloud/auth/testing/rest_auth_test_support.h"
#include "log_capture.h"
#include "platform/clock.h"

#include <QFile>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::awaitAuth;
using testing::idTokenExpiringAt;

constexpr double kNow = 1'900'000'000;  // the tests' wall clock, seconds since 1970

// GoogleTest builds a fresh fixture for each test, so no test sees another's queued replies,
// keychain items or defaults. The client itself is reached through static calls. The scope member
// therefore points it at this fixture's server and stores, and SetUp hands it this fixture's
// clock.
class FirebaseRESTAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no call is tried against a
        // server that isn't listening.
        ASSERT_TRUE(server.listening());
        FirebaseRESTAuth::setEpochClock(clock);
    }

    // A signed-in session with the given tokens (from a 200 sign-in reply).
    User signIn(const std::string& idToken, std::optional<std::string> refreshToken = std::string("refresh-1")) {
        // The reply has to be queued before the call, because the server answers requests in the
        // order the replies were added. Passing nullopt leaves the "refreshToken" key out of the
        // body altogether, which is not the same as sending it empty or null.
        Json reply = {{"localId", "user-1"}, {"email", "ann@example.test"}, {"displayName", "Ann"}, {"idToken", idToken}};
        if (refreshToken)
            reply["refreshToken"] = *refreshToken;
        server.reply(200, QByteArray::fromStdString(reply.dump()));
        auto result = awaitAuth<User>([](auto done) { FirebaseRESTAuth::signIn("ann@example.test", "pw-123456", done); });
        // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. After a
        // failure the test goes on with an empty User. The streamed error text is evaluated only
        // when the check fails, so error() isn't asked of a good result.
        EXPECT_TRUE(result.ok()) << result.error().description().toStdString();
        return result.ok() ? result.value() : User{};
    }
    // Reads the store directly, so a test can tell what was persisted from what the client merely
    // holds in memory.
    std::optional<std::string> keychainItem(const char* account) const {
        return keychain->read(FirebaseRESTAuth::kKeychainService, account);
    }

    // Declaration order matters here: the scope is built from the server, the keychain and the
    // defaults, so these must come before it, and they are also destroyed after it.
    testing::HttpTestServer server;
    std::shared_ptr<Keychain> keychain = Keychain::inMemory();
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    testing::RESTAuthScope scope{server.baseUrl(), server.baseUrl(), QStringLiteral("test-key"), keychain, defaults.get()};
    // Stands at kNow, so a token made with idTokenExpiringAt(kNow + n) has exactly n seconds left.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
};

// All replies are queued up front and used up in call order, so the list of replies and the list
// of calls must stay in step. The tokens expected in later bodies come from earlier replies: the
// second provider sign-in brings "idp-id-2" and "idp-refresh-2", the refresh turns the ID token
// into "renewed", and the deletion sends that.
TEST_F(FirebaseRESTAuthTest, EachCallGoesOutByteForByte) {
    const std::string token = idTokenExpiringAt(kNow + 3600);
    signIn(token);
    server.reply(200, R"({"localId":"user-1","idToken":"idp-id","refreshToken":"idp-refresh"})");
    server.reply(200, R"({"localId":"user-1","idToken":"idp-id-2","refreshToken":"idp-refresh-2"})");
    // Three bare replies for the reset, the profile update and the password change. They carry no
    // tokens, so the session must still hold "idp-id-2" and "idp-refresh-2" afterwards.
    server.reply(200, "{}");
    server.reply(200, "{}");
    server.reply(200, "{}");
    // The token endpoint answers with snake_case names, "id_token" and "refresh_token", where the
    // account endpoints use "idToken" and "refreshToken".
    server.reply(200, R"({"id_token":"renewed","refresh_token":"refresh-2"})");
    server.reply(200, "{}");
    server.reply(200, R"({"localId":"user-2"})");

    // Generic because some calls yield a User and others no value.
    auto ok = [](const auto& result) { EXPECT_TRUE(result.ok()) << result.error().description().toStdString(); };
    // The "&" and "=" in this token would split the form text inside "postBody" if they went out
    // raw. They must arrive as google-id%26x%3D1.
    ok(awaitAuth<User>([](auto done) { FirebaseRESTAuth::signInWithIdp("google-id&x=1", "google.com", std::nullopt, done); }));
    // A raw "+" in form text reads as a space, so the nonce n+n/= has to become n%2Bn%2F%3D.
    ok(awaitAuth<User>([](auto done) { FirebaseRESTAuth::signInWithIdp("apple-id", "apple.com", std::string("n+n/="), done); }));
    ok(awaitAuth([](auto done) { FirebaseRESTAuth::sendPasswordReset("ann@example.test", done); }));
    ok(awaitAuth([](auto done) { FirebaseRESTAuth::updateProfile("Ann \"B\"", done); }));
    ok(awaitAuth([](auto done) { FirebaseRESTAuth::changePassword("new-pw", done); }));
    ok(awaitAuth([](auto done) { FirebaseRESTAuth::refreshIdToken(done); }));
    ok(awaitAuth([](auto done) { FirebaseRESTAuth::deleteAccount(done); }));
    ok(awaitAuth<User>([](auto done) { FirebaseRESTAuth::signUp("bo@example.test", "pw-654321", done); }));

    // Bodies are compared as text, not as parsed JSON, so the keys below must stand in the order
    // the client writes them, which is alphabetical.
    const struct {
        const char* line;
        std::string body;
    } expected[] = {
        {"POST /v1/accounts:signInWithPassword?key=test-key HTTP/1.1",
         R"({"email":"ann@example.test","password":"pw-123456","returnSecureToken":true})"},
        {"POST /v1/accounts:signInWithIdp?key=test-key HTTP/1.1",
         R"({"postBody":"id_token=google-id%26x%3D1&providerId=google.com","requestUri":"http://localhost","returnSecureToken":true})"},
        {"POST /v1/accounts:signInWithIdp?key=test-key HTTP/1.1",
         R"({"postBody":"id_token=apple-id&providerId=apple.com&nonce=n%2Bn%2F%3D","requestUri":"http://localhost","returnSecureToken":true})"},
        {"POST /v1/accounts:sendOobCode?key=test-key HTTP/1.1", R"({"email":"ann@example.test","requestType":"PASSWORD_RESET"})"},
        {"POST /v1/accounts:update?key=test-key HTTP/1.1", R"({"displayName":"Ann \"B\"","idToken":"idp-id-2"})"},
        {"POST /v1/accounts:update?key=test-key HTTP/1.1", R"({"idToken":"idp-id-2","password":"new-pw"})"},
        {"POST /v1/token?key=test-key HTTP/1.1", R"({"grant_type":"refresh_token","refresh_token":"idp-refresh-2"})"},
        {"POST /v1/accounts:delete?key=test-key HTTP/1.1", R"({"idToken":"renewed"})"},
        {"POST /v1/accounts:signUp?key=test-key HTTP/1.1",
         R"({"email":"bo@example.test","password":"pw-654321","returnSecureToken":true})"},
    };
    // Fatal, because the loop below indexes the recorded requests by the table's length.
    ASSERT_EQ(server.requests().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& request = server.requests()[i];
        EXPECT_EQ(request.requestLine, QByteArray(expected[i].line)) << i;
        EXPECT_EQ(request.header("content-type"), QByteArray("application/json")) << i;
        // Where one of these calls needs a token, it travels in the JSON body. The bearer header
        // belongs to the document writes.
        EXPECT_FALSE(request.hasHeader("authorization")) << i;
        EXPECT_EQ(request.body.toStdString(), expected[i].body) << i;
    }
    EXPECT_EQ(FirebaseRESTAuth::currentProvider(), "password");  // the sign-up came last
}

// Service codes are matched whole and with their case. "WEAK_PASSWORD" alone becomes weakPassword,
// while the same code followed by an explanation, or "email_not_found" in lower case, is passed on
// as the text of signInFailed.
TEST_F(FirebaseRESTAuthTest, PasswordSignInRepliesMapToTheirErrors) {
    using C = AuthError::Code;
    // The fallbacks differ by how far the reply can be read. An error object without a message
    // gives "HTTP 400" or "HTTP 403", while a body that isn't a JSON object gives "Could not parse
    // response", even with status 200. A numeric "localId" counts as missing.
    const struct {
        int status;
        QByteArray body;
        AuthError expected;
    } cases[] = {
        {400, R"({"error":{"code":400,"message":"EMAIL_NOT_FOUND"}})", C::userNotFound},
        {400, R"({"error":{"message":"INVALID_PASSWORD"}})", C::invalidCredential},
        {400, R"({"error":{"message":"INVALID_LOGIN_CREDENTIALS"}})", C::invalidCredential},
        {400, R"({"error":{"message":"EMAIL_EXISTS"}})", C::emailAlreadyInUse},
        {400, R"({"error":{"message":"WEAK_PASSWORD"}})", C::weakPassword},
        {400, R"({"error":{"message":"WEAK_PASSWORD : Password should be at least 6 characters"}})",
         AuthError::signInFailed(QStringLiteral("WEAK_PASSWORD : Password should be at least 6 characters"))},
        {400, R"({"error":{"message":"email_not_found"}})", AuthError::signInFailed(QStringLiteral("email_not_found"))},
        {400, R"({"other":1})", AuthError::signInFailed(QStringLiteral("HTTP 400"))},
        {403, R"({"error":{"code":403}})", AuthError::signInFailed(QStringLiteral("HTTP 403"))},
        {502, "<html>Bad gateway</html>", AuthError::signInFailed(QStringLiteral("Could not parse response"))},
        {200, "[1,2]", AuthError::signInFailed(QStringLiteral("Could not parse response"))},
        {200, "", AuthError::signInFailed(QStringLiteral("Could not parse response"))},
        {200, R"({"idToken":"t","refreshToken":"r"})", AuthError::signInFailed(QStringLiteral("Missing user ID in response"))},
        {200, R"({"localId":7,"idToken":"t"})", AuthError::signInFailed(QStringLiteral("Missing user ID in response"))},
    };
    // Gives the loop a session to lose. The sharpest case is the 200 reply with tokens "t" and "r"
    // but no user ID: neither token may replace the kept ones.
    signIn("kept-id", "kept-refresh");
    for (const auto& c : cases) {
        server.reply(c.status, c.body);
        const auto result = awaitAuth<User>([](auto done) { FirebaseRESTAuth::signIn("a@example.test", "pw", done); });
        // Fatal, since the next line reads the error.
        ASSERT_FALSE(result.ok()) << c.body.toStdString();
        EXPECT_EQ(result.error(), c.expected) << c.body.toStdString() << " gave " << result.error().description().toStdString();
        // A failed call leaves the session as it was.
        EXPECT_EQ(FirebaseRESTAuth::idToken(), "kept-id");
        // Memory and keychain are checked separately, because a token written to only one of them
        // would show up as a different session after a restart.
        EXPECT_EQ(keychainItem("refreshToken"), "kept-refresh");
    }
    // One known code is enough to show that a sign-up maps codes to errors as a password sign-in
    // does.
    server.reply(400, R"({"error":{"message":"EMAIL_EXISTS"}})");
    EXPECT_EQ(awaitAuth<User>([](auto done) { FirebaseRESTAuth::signUp("a@example.test", "pw", done); }).error(),
              AuthError(C::emailAlreadyInUse));
}

// Provider sign-in has its own failure texts. "INVALID_LOGIN_CREDENTIALS", which a password
// sign-in turns into invalidCredential, stays a plain message here, and an unreadable body gives
// "Invalid response".
TEST_F(FirebaseRESTAuthTest, ProviderSignInPassesMessagesThroughAndReadsThePhoto) {
    const struct {
        int status;
        QByteArray body;
        QString message;
    } failures[] = {
        {400, R"({"error":{"message":"INVALID_LOGIN_CREDENTIALS"}})", QStringLiteral("INVALID_LOGIN_CREDENTIALS")},
        {400, R"({"error":{}})", QStringLiteral("HTTP 400")},
        {500, "oops", QStringLiteral("Invalid response")},
        {200, R"({"email":"x"})", QStringLiteral("Missing user ID in response")},
    };
    for (const auto& c : failures) {
        server.reply(c.status, c.body);
        const auto result = awaitAuth<User>([](auto done) { FirebaseRESTAuth::signInWithIdp("t", "google.com", std::nullopt, done); });
        EXPECT_EQ(result.error(), AuthError::signInFailed(c.message)) << c.body.toStdString();
    }
    // No sign-in came before the failures, so a token here could only have come from one of them.
    EXPECT_EQ(FirebaseRESTAuth::idToken(), std::nullopt);

    server.reply(200, R"({"localId":"g-1","email":"g@example.test","photoUrl":"https://img.example.test/a.png","idToken":"gi","refreshToken":"gr"})");
    const auto user = awaitAuth<User>([](auto done) { FirebaseRESTAuth::signInWithIdp("t", "google.com", std::nullopt, done); });
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(user.value(), (User{"g-1", "g@example.test", std::nullopt, QUrl(QStringLiteral("https://img.example.test/a.png")), false}));
    EXPECT_EQ(FirebaseRESTAuth::providerDisplayName(), QStringLiteral("Google"));
    // The photo's address is also kept in the defaults, as text.
    EXPECT_EQ(defaults->string(QStringLiteral("com.tovavelumbra.auth.userPhotoURL")), QStringLiteral("https://img.example.test/a.png"));

    // An unusable photo address must not fail the sign-in; the user simply has no photo.
    server.reply(200, R"({"localId":"a-1","photoUrl":"not a url","idToken":"ai"})");
    const auto apple = awaitAuth<User>([](auto done) { FirebaseRESTAuth::signInWithIdp("t", "apple.com", std::string("n"), done); });
    ASSERT_TRUE(apple.ok());
    EXPECT_EQ(apple.value().photoURL, std::nullopt);
    EXPECT_EQ(FirebaseRESTAuth::providerDisplayName(), QStringLiteral("Apple"));
    // The entry left by the Google sign-in has to be removed, or the Apple user would be shown
    // with the previous user's picture.
    EXPECT_FALSE(defaults->contains(QStringLiteral("com.tovavelumbra.auth.userPhotoURL")));
}

// The unary plus in the first loop turns each lambda into a plain function pointer, giving the
// braced list a single element type.
TEST_F(FirebaseRESTAuthTest, AccountCallsNeedATokenAndReportTheServiceCodeNotTheBody) {
    // Without a session nothing is sent.
    for (auto call : {+[](FirebaseRESTAuth::Completion<> d) { FirebaseRESTAuth::updateProfile("n", d); },
                      +[](FirebaseRESTAuth::Completion<> d) { FirebaseRESTAuth::changePassword("p", d); },
                      +[](FirebaseRESTAuth::Completion<> d) { FirebaseRESTAuth::deleteAccount(d); }})
        EXPECT_EQ(awaitAuth<>(call).error(), AuthError::signInFailed(QStringLiteral("No auth token available")));
    EXPECT_TRUE(server.requests().empty());

    // One session serves all sixteen pairs of call and reply, which works because a failed call
    // doesn't end it.
    signIn("id-1");
    // Four ways to derive the detail: the service's code, nothing for an empty body, the status
    // for text that isn't JSON, and "unknown" for bytes that aren't UTF-8. The length 9 counts two
    // invalid bytes, a space and the six characters of "s3cr3t", which marks body text that must
    // not reach the error.
    const struct {
        int status;
        QByteArray body;
        QString detail;
    } replies[] = {
        {400, R"({"error":{"code":400,"message":"EMAIL_NOT_FOUND","errors":[{"secret":"s3cr3t"}]}})", QStringLiteral("EMAIL_NOT_FOUND")},
        {400, "", QString()},
        {500, "<html>s3cr3t proxy</html>", QStringLiteral("HTTP 500")},
        {503, QByteArray("\xff\xfe s3cr3t", 9), QStringLiteral("unknown")},
    };
    const struct {
        QString prefix;
        std::function<void(FirebaseRESTAuth::Completion<>)> call;
    } calls[] = {
        {QStringLiteral("Password reset failed: "), [](auto d) { FirebaseRESTAuth::sendPasswordReset("a@example.test", d); }},
        {QStringLiteral("Profile update failed: "), [](auto d) { FirebaseRESTAuth::updateProfile("n", d); }},
        {QStringLiteral("Password change failed: "), [](auto d) { FirebaseRESTAuth::changePassword("p", d); }},
        {QStringLiteral("Account deletion failed: "), [](auto d) { FirebaseRESTAuth::deleteAccount(d); }},
    };
    for (const auto& call : calls) {
        for (const auto& reply : replies) {
            // Sent as text/plain on purpose: the JSON reply must still yield its code, so the
            // content type plays no part in reading it.
            server.reply(reply.status, reply.body, "text/plain");
            const auto result = awaitAuth<>(call.call);
            EXPECT_EQ(result.error(), AuthError::signInFailed(call.prefix + reply.detail));
            // Holds apart from the table, so a changed expected row can't let body text through
            // unnoticed.
            EXPECT_FALSE(result.error().description().contains(QLatin1String("s3cr3t")));
        }
    }
    // The failed deletions too must leave the user signed in.
    EXPECT_EQ(FirebaseRESTAuth::idToken(), "id-1");
}

TEST_F(FirebaseRESTAuthTest, WithoutAnApiKeySignInsStopAtOnceWhileAResetStillAsks) {
    // Same server, but an empty key, so a request sent by mistake would be recorded and caught
    // below.
    scope.configure(server.baseUrl(), server.baseUrl(), QString());
    EXPECT_EQ(awaitAuth<User>([](auto d) { FirebaseRESTAuth::signIn("a@example.test", "pw", d); }).error(),
              AuthError(AuthError::Code::notConfigured));
    EXPECT_EQ(awaitAuth<User>([](auto d) { FirebaseRESTAuth::signUp("a@example.test", "pw", d); }).error(),
              AuthError(AuthError::Code::notConfigured));
    EXPECT_EQ(awaitAuth<User>([](auto d) { FirebaseRESTAuth::signInWithIdp("t", "google.com", std::nullopt, d); }).error(),
              AuthError(AuthError::Code::notConfigured));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(AuthError(AuthError::Code::notConfigured).description(),
              QStringLiteral("Cloud sign-in is not set up on this computer. Place its settings file, GoogleService-Info.plist, "
                             "in ~/.config/velumbra and restart Velumbra."));

    // The reset doesn't check for a key first: the request goes out with an empty "key=" and
    // succeeds if the server accepts it.
    server.reply(200, "{}");
    EXPECT_TRUE(awaitAuth([](auto d) { FirebaseRESTAuth::sendPasswordReset("a@example.test", d); }).ok());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].requestLine, QByteArray("POST /v1/accounts:sendOobCode?key= HTTP/1.1"));
}

TEST_F(FirebaseRESTAuthTest, ASignInWithoutARefreshTokenLeavesNoStaleOneBehind) {
    signIn("first-id", "first-refresh");
    EXPECT_EQ(keychainItem("refreshToken"), "first-refresh");
    // This reply has no refresh token, so the one from the first sign-in must be dropped, not
    // kept.
    signIn("second-id", std::nullopt);
    EXPECT_EQ(FirebaseRESTAuth::refreshToken(), std::nullopt);
    EXPECT_EQ(keychainItem("idToken"), "second-id");
    // If the old item stayed, the next start would pair "second-id" with "first-refresh", which
    // came from a different sign-in.
    EXPECT_EQ(keychainItem("refreshToken"), std::nullopt);

    // What the next start restores pairs the new ID token with no refresh token.
    ASSERT_TRUE(testing::awaitRestore());
    EXPECT_EQ(FirebaseRESTAuth::idToken(), "second-id");
    EXPECT_EQ(FirebaseRESTAuth::refreshToken(), std::nullopt);
    EXPECT_EQ(awaitAuth([](auto d) { FirebaseRESTAuth::refreshIdToken(d); }).error(),
              AuthError::signInFailed(QStringLiteral("No refresh token available")));
    // A refresh that can't start leaves the ID token in place.
    EXPECT_EQ(FirebaseRESTAuth::idToken(), "second-id");
}

TEST_F(FirebaseRESTAuthTest, APasswordChangeRewritesTheTokensItWasGiven) {
    signIn("id-1", "refresh-1");
    // Only an ID token comes back. Unlike a sign-in, a password change keeps the refresh token
    // when the reply brings none.
    server.reply(200, R"({"idToken":"id-2"})");
    ASSERT_TRUE(awaitAuth([](auto d) { FirebaseRESTAuth::changePassword("new-pw", d); }).ok());
    EXPECT_EQ(FirebaseRESTAuth::idToken(), "id-2");
    EXPECT_EQ(FirebaseRESTAuth::refreshToken(), "refresh-1");
    EXPECT_EQ(keychainItem("idToken"), "id-2");
    EXPECT_EQ(keychainItem("refreshToken"), "refresh-1");

    // Status 200 already means the password was changed, so an unreadable body still counts as
    // success and the tokens stay as they were.
    server.reply(200, "not json");
    ASSERT_TRUE(awaitAuth([](auto d) { FirebaseRESTAuth::changePassword("newer-pw", d); }).ok());
    EXPECT_EQ(FirebaseRESTAuth::idToken(), "id-2");
}

TEST_F(FirebaseRESTAuthTest, ATokenIsRenewedWhenItExpiresWithinFiveMinutes) {
    // The margin is 300 seconds and exclusive: 299 seconds left renews, exactly 300 doesn't. A
    // token whose expiry can't be read is handed out unchanged, whether it has the wrong number of
    // parts, a payload that can't be decoded, no "exp", or an "exp" that is text.
    const struct {
        std::string token;
        bool refreshes;
    } cases[] = {
        {idTokenExpiringAt(kNow + 299), true},
        {idTokenExpiringAt(kNow - 10), true},
        {idTokenExpiringAt(kNow + 300), false},
        {idTokenExpiringAt(kNow + 301), false},
        {"only.two", false},
        {"a.%%%%.c", false},
        {"a." + QByteArray(R"({"sub":"x"})").toBase64().toStdString() + ".c", false},
        {"a." + QByteArray(R"({"exp":"soon"})").toBase64().toStdString() + ".c", false},
        {"a.b.c.d", false},
    };
    for (const auto& c : cases) {
        // Cases without a renewal leave their queued reply unused. Without this reset the next
        // sign-in would receive it and fail for want of a user ID.
        server.reset();
        signIn(c.token);
        // Forgets the sign-in's own request, so the count below covers renewals alone.
        server.reset();
        // Queued even where no renewal is expected, so an unwanted one shows as a wrong token and
        // a count of 1.
        server.reply(200, R"({"id_token":"renewed-id","refresh_token":"renewed-refresh"})");
        const auto result = awaitAuth<std::string>([](auto d) { FirebaseRESTAuth::validIdToken(d); });
        ASSERT_TRUE(result.ok()) << c.token;
        EXPECT_EQ(result.value(), c.refreshes ? "renewed-id" : c.token) << c.token;
        EXPECT_EQ(server.requests().size(), c.refreshes ? 1u : 0u) << c.token;
        EXPECT_EQ(keychainItem("idToken"), c.refreshes ? "renewed-id" : c.token) << c.token;
    }
}

}  // namespace
}  // namespace velumbra
