// The REST session in a real keyring (run by scripts/test-keychain: a private session bus with an
// unlocked gnome-keyring-daemon), checked from outside with secret-tool.

#include "cloud/auth/firebase_rest_auth.h"

#include "cloud/auth/testing/rest_auth_test_support.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>

namespace velumbra {
namespace {

using testing::awaitAuth;

// The accounts the keyring holds under the REST session's service, as secret-tool lists them.
QStringList keyringAccounts() {
    QProcess tool;
    // The search goes by the service name, which the keyring holds as the server attribute. With
    // --all the tool lists each match and not just the first.
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"),
                QString::fromLatin1(FirebaseRESTAuth::kKeychainService)});
    tool.waitForFinished(30000);
    QStringList accounts;
    // Both outputs are searched, so it does not matter to which one the tool writes the attribute
    // lines. The prefix is 17 characters long: "attribute.user = idToken" leaves "idToken".
    for (const QString& line : QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError()).split('\n'))
        if (line.startsWith(QLatin1String("attribute.user = ")))
            accounts << line.mid(17).trimmed();
    // Sorted so that the tests can compare with a fixed list, idToken before refreshToken,
    // whatever order the keyring answers in.
    accounts.sort();
    return accounts;
}

// Fixture that pairs a scripted HTTP server with the system keyring: the sign-in replies are made
// up, but the tokens are stored for real. The user defaults stay in memory, so the keyring is the
// one outside store involved.
class FirebaseRESTAuthKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        // Being set is enough here, even to an empty value. Both checks run before the scope is
        // created, so a skipped test does not open the system keyring.
        if (!std::getenv("VELUMBRA_TEST_KEYRING"))
            GTEST_SKIP() << "needs scripts/test-keychain";
        if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
            GTEST_SKIP() << "secret-tool is missing (libsecret-tools, scripts/install-deps)";
        scope.emplace(server.baseUrl(), server.baseUrl(), QStringLiteral("test-key"), Keychain::system(), defaults.get());
    }
    void signIn(const QByteArray& reply) {
        // The reply has to be queued before the call, as the request takes it from the server.
        server.reply(200, reply);
        ASSERT_TRUE(awaitAuth<User>([](auto d) { FirebaseRESTAuth::signIn("ann@example.test", "pw-123456", d); }).ok());
    }

    testing::HttpTestServer server;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Declared last and so destroyed first, while the server and the defaults it was given still
    // exist.
    std::optional<testing::RESTAuthScope> scope;
};

TEST_F(FirebaseRESTAuthKeyring, PersistRestoreAndClearGoThroughTheKeyring) {
    signIn(R"({"localId":"user-1","email":"ann@example.test","idToken":"id-1","refreshToken":"refresh-1"})");
    // Read by another process, so the tokens must have reached the keyring itself and not just a
    // copy inside the client.
    EXPECT_EQ(keyringAccounts(), (QStringList{QStringLiteral("idToken"), QStringLiteral("refreshToken")}));

    // The next start: a new keyring client, nothing in memory.
    Keychain::setShared(Keychain::system());
    const auto user = testing::awaitRestore();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->id, "user-1");
    EXPECT_EQ(FirebaseRESTAuth::idToken(), "id-1");
    EXPECT_EQ(FirebaseRESTAuth::refreshToken(), "refresh-1");

    // A later session without a refresh token leaves none of the earlier one.
    signIn(R"({"localId":"user-1","idToken":"id-2"})");
    // The first sign-in stored two entries and this reply carries one token. The old refresh token
    // must be removed, or it would be paired with a session it does not belong to.
    EXPECT_EQ(keyringAccounts(), QStringList{QStringLiteral("idToken")});

    FirebaseRESTAuth::clearSession();
    EXPECT_TRUE(keyringAccounts().isEmpty());
    EXPECT_EQ(testing::awaitRestore(), std::nullopt);
}

TEST_F(FirebaseRESTAuthKeyring, TheMigrationMovesLegacyTokensIntoTheKeyring) {
    defaults->setValue(QStringLiteral("com.tovavelumbra.auth.idToken"), QStringLiteral("legacy-id"));
    defaults->setValue(QStringLiteral("com.tovavelumbra.auth.refreshToken"), QStringLiteral("legacy-refresh"));
    // The user id stays in the user defaults. The restore below needs it beside the moved ID
    // token.
    defaults->setValue(QStringLiteral("com.tovavelumbra.auth.userId"), QStringLiteral("user-9"));
    FirebaseRESTAuth::migrateLegacyTokensToKeychain();
    EXPECT_EQ(keyringAccounts(), (QStringList{QStringLiteral("idToken"), QStringLiteral("refreshToken")}));
    // The token is moved, not copied: once it is in the keyring, the plain setting is gone.
    EXPECT_FALSE(defaults->contains(QStringLiteral("com.tovavelumbra.auth.idToken")));
    const auto user = testing::awaitRestore();
    ASSERT_TRUE(user);
    EXPECT_EQ(FirebaseRESTAuth::refreshToken(), "legacy-refresh");
    FirebaseRESTAuth::clearSession();
    EXPECT_TRUE(keyringAccounts().isEmpty());
}

}  // namespace
}  // namespace velumbra
