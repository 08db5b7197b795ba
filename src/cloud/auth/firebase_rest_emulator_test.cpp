// The REST client against the Firebase Auth emulator, reached through the cloud configuration's
// emulator switch and the sample configuration file. ctest's identity_emulator runs these with
// the emulator started by scripts/auth-emulator; elsewhere they skip.

#include "cloud/auth/firebase_rest_auth.h"

#include "cloud/auth/testing/rest_auth_test_support.h"
#include "platform/identity_transport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>

namespace velumbra {
namespace {

using testing::awaitAuth;

// Fixture that connects the REST client to a running emulator for each test and gives the test an
// account address of its own. SetUp first installs throwaway addresses and in-memory stores, then
// overrides the switches, and then loads the configuration that carries the emulator's host, so
// the tests also cover that path. The helpers look at the result from the other side: what the
// emulator recorded and what the keychain holds.
class AuthEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        const char* host = std::getenv("VELUMBRA_TEST_AUTH_EMULATOR");
        // An unset and an empty variable both skip. A skip in SetUp keeps the test body from
        // running, and scope is then still empty.
        if (!host || !*host)
            GTEST_SKIP() << "needs the Auth emulator: ctest runs these as identity_emulator "
                            "(scripts/auth-emulator, npm firebase-tools from scripts/install-deps)";
        emulatorHost = QString::fromLatin1(host);
        // Both addresses point at loopback port 1, so a request that still used them would fail
        // instead of reaching the emulator. The configuration set below has to take their place.
        scope.emplace(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1"), QString(),
                      Keychain::inMemory(), defaults.get());
        // The overrides come before CloudConfiguration::load, which has to see them. Loaded
        // earlier, the configuration would know nothing of the emulator.
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_CLOUD_CONFIG"),
                                         testing::sourceTreePath(QStringLiteral("tests/support/GoogleService-Info.plist")));
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"), emulatorHost);
        // These settings are a new, empty store, separate from the fixture's defaults, so no
        // stored value has a part in the load.
        const auto settings = UserDefaults::inMemory();
        CloudConfiguration::setCurrent(CloudConfiguration::load(*settings));
        // A fatal failure in SetUp also keeps the test body from running, so no account request
        // goes out under a configuration that does not use the emulator.
        ASSERT_TRUE(CloudConfiguration::current().usesEmulator());
        email = "ann-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString() + "@example.test";
    }

    // The emulator's list of out-of-band codes (the mails it would have sent).
    QJsonArray oobCodes() {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(
            QUrl(QStringLiteral("http://%1/emulator/v1/projects/demo-velumbra/oobCodes").arg(emulatorHost))));
        // The reply arrives through the event loop, which the wait has to keep running. After a
        // failed request, or an answer that is not JSON, the parse below gives an empty array, and
        // the caller finds no mail.
        testing::waitUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(20));
        const QJsonArray codes = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("oobCodes")).toArray();
        reply->deleteLater();
        return codes;
    }
    // The account's display name as the emulator keeps it (its sign-in replies leave it out).
    QString storedDisplayName() {
        // Needs a signed-in session, because the lookup names the account by the current ID token,
        // which is dereferenced unchecked.
        std::optional<IdentityResult> result;
        const QByteArray body = QByteArray::fromStdString(Json{{"idToken", *FirebaseRESTAuth::idToken()}}.dump());
        IdentityTransport::shared()->postJson(
            QUrl(QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/accounts:lookup?key=k").arg(emulatorHost)),
            body, [&result](IdentityResult r) { result = std::move(r); });
        testing::waitUntil([&result] { return result.has_value(); }, std::chrono::seconds(20));
        // The result holds either a reply or another outcome. A timeout and a result without a
        // reply both give an empty string, which then fails the caller's comparison with the
        // expected name.
        const auto* reply = result ? std::get_if<IdentityReply>(&*result) : nullptr;
        if (!reply)
            return {};
        const QJsonArray users = QJsonDocument::fromJson(reply->body).object().value(QStringLiteral("users")).toArray();
        return users.first().toObject().value(QStringLiteral("displayName")).toString();
    }
    // Reads the stored copy through the shared keychain, so a test can compare it with the tokens
    // the client holds in memory.
    std::optional<std::string> keychainItem(const char* account) const {
        return Keychain::shared()->read(FirebaseRESTAuth::kKeychainService, account);
    }

    QString emulatorHost;
    std::string email;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Filled in SetUp after the skip check, hence optional. It is declared after defaults, whose
    // raw pointer it receives, and so is destroyed before them.
    std::optional<testing::RESTAuthScope> scope;
};

TEST_F(AuthEmulator, SignUpSignInAndTheServiceErrors) {
    // awaitAuth passes in the completion callback d and hands back the result that reaches it, so
    // each asynchronous call reads like a plain one.
    const auto signedUp = awaitAuth<User>([this](auto d) { FirebaseRESTAuth::signUp(email, "secret-1", d); });
    ASSERT_TRUE(signedUp.ok()) << signedUp.error().description().toStdString();
    EXPECT_EQ(signedUp.value().email, email);
    EXPECT_FALSE(signedUp.value().id.empty());
    EXPECT_EQ(FirebaseRESTAuth::providerDisplayName(), QStringLiteral("Email"));
    EXPECT_EQ(keychainItem("idToken"), FirebaseRESTAuth::idToken());
    EXPECT_EQ(keychainItem("refreshToken"), FirebaseRESTAuth::refreshToken());
    // The emulator's unsigned tokens read like any other.
    ASSERT_TRUE(FirebaseRESTAuth::idTokenExpiry());
    // The expiry counts in seconds since the epoch. A new token must end later than now, which
    // also shows that its payload was decoded.
    EXPECT_GT(*FirebaseRESTAuth::idTokenExpiry(), double(QDateTime::currentSecsSinceEpoch()));

    // Without this, the tokens left by the sign-up could hide a sign-in that stored none. The
    // equal id below shows that both calls reached the same account.
    FirebaseRESTAuth::clearSession();
    const auto signedIn = awaitAuth<User>([this](auto d) { FirebaseRESTAuth::signIn(email, "secret-1", d); });
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().description().toStdString();
    EXPECT_EQ(signedIn.value().id, signedUp.value().id);

    using C = AuthError::Code;
    EXPECT_EQ(awaitAuth<User>([](auto d) { FirebaseRESTAuth::signIn("nobody-here@example.test", "secret-1", d); }).error(),
              AuthError(C::userNotFound));
    EXPECT_EQ(awaitAuth<User>([this](auto d) { FirebaseRESTAuth::signIn(email, "wrong-password", d); }).error(),
              AuthError(C::invalidCredential));
    EXPECT_EQ(awaitAuth<User>([this](auto d) { FirebaseRESTAuth::signUp(email, "secret-1", d); }).error(),
              AuthError(C::emailAlreadyInUse));
    // The service explains a weak password after its code, so it is no exact match.
    const auto weak = awaitAuth<User>([](auto d) { FirebaseRESTAuth::signUp("weak@example.test", "123", d); }).error();
    // The three refusals above have codes of their own. This one falls back to signInFailed and
    // keeps the service's text as its message; only the start is compared, as the rest is the
    // emulator's wording.
    EXPECT_EQ(weak.code(), C::signInFailed);
    EXPECT_TRUE(weak.message().startsWith(QLatin1String("WEAK_PASSWORD : "))) << weak.message().toStdString();
    // Four calls have failed since the sign-in. Memory and keychain must still agree, so a failure
    // that changed just one of them shows here.
    EXPECT_EQ(FirebaseRESTAuth::idToken(), keychainItem("idToken"));
}

TEST_F(AuthEmulator, ResetMailProfilePasswordRefreshAndDeletion) {
    // The steps below share this account and build on each other: the later sign-ins need the
    // changed password, and the last refresh needs the account gone.
    ASSERT_TRUE(awaitAuth<User>([this](auto d) { FirebaseRESTAuth::signUp(email, "secret-1", d); }).ok());

    ASSERT_TRUE(awaitAuth([this](auto d) { FirebaseRESTAuth::sendPasswordReset(email, d); }).ok());
    bool mailed = false;
    // The list can hold codes for other accounts and other purposes, so an entry counts only when
    // both address and request type match.
    for (const auto& code : oobCodes())
        mailed |= code.toObject().value(QStringLiteral("email")).toString().toStdString() == email
                  && code.toObject().value(QStringLiteral("requestType")).toString() == QLatin1String("PASSWORD_RESET");
    EXPECT_TRUE(mailed);

    ASSERT_TRUE(awaitAuth([](auto d) { FirebaseRESTAuth::updateProfile("Ann Example", d); }).ok());
    // Asks the emulator instead of the client, so the name must have reached the service.
    EXPECT_EQ(storedDisplayName(), QStringLiteral("Ann Example"));

    // Copied before the change, because a password change has to bring a new ID token, and the
    // keychain must follow it.
    const auto before = FirebaseRESTAuth::idToken();
    const auto changed = awaitAuth([](auto d) { FirebaseRESTAuth::changePassword("secret-2", d); });
    ASSERT_TRUE(changed.ok()) << changed.error().description().toStdString();
    EXPECT_NE(FirebaseRESTAuth::idToken(), before);
    EXPECT_EQ(keychainItem("idToken"), FirebaseRESTAuth::idToken());
    EXPECT_EQ(keychainItem("refreshToken"), FirebaseRESTAuth::refreshToken());

    // The old password must now fail at the service. A change made just on the client's side would
    // still let it through.
    EXPECT_EQ(awaitAuth<User>([this](auto d) { FirebaseRESTAuth::signIn(email, "secret-1", d); }).error(),
              AuthError(AuthError::Code::invalidCredential));
    const auto again = awaitAuth<User>([this](auto d) { FirebaseRESTAuth::signIn(email, "secret-2", d); });
    ASSERT_TRUE(again.ok());

    const auto refreshed = awaitAuth([](auto d) { FirebaseRESTAuth::refreshIdToken(d); });
    ASSERT_TRUE(refreshed.ok()) << refreshed.error().description().toStdString();
    // Unlike after the password change, the token need not differ from the one before. It must be
    // present and equal to the stored copy.
    EXPECT_TRUE(FirebaseRESTAuth::idToken());
    EXPECT_EQ(keychainItem("idToken"), FirebaseRESTAuth::idToken());

    ASSERT_TRUE(awaitAuth([](auto d) { FirebaseRESTAuth::deleteAccount(d); }).ok());
    EXPECT_EQ(awaitAuth<User>([this](auto d) { FirebaseRESTAuth::signIn(email, "secret-2", d); }).error(),
              AuthError(AuthError::Code::userNotFound));
    // The deleted account's refresh token is refused: the session ends.
    auto listener = std::make_shared<testing::CountingSessionListener>();
    // Installed just before the last refresh, so the count below covers that call alone.
    FirebaseRESTAuth::setSessionListener(listener);
    EXPECT_EQ(awaitAuth([](auto d) { FirebaseRESTAuth::refreshIdToken(d); }).error(),
              AuthError::signInFailed(QStringLiteral("Session expired. Please sign in again.")));
    // One refused refresh is reported once, and the ID token in memory goes with the session.
    EXPECT_EQ(listener->refusals, 1);
    EXPECT_EQ(FirebaseRESTAuth::idToken(), std::nullopt);
}

}  // namespace
}  // namespace velumbra
