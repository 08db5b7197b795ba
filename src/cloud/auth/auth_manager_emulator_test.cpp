// The auth manager with the identity client against the Firebase Auth emulator: both sessions
// of every sign-in, the guest and its upgrade, the account operations, sign-out, and a restart
// that restores both sessions without the network. ctest's identity_emulator runs these with
// the emulator started by scripts/auth-emulator; elsewhere they skip.

#include "cloud/auth/auth_manager.h"

#include "cloud/auth/testing/rest_auth_test_support.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "platform/auth_client_identity.h"
#include "platform/delayed_task_scheduler.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>

namespace velumbra {
namespace {

using testing::awaitManager;

// A fresh fixture per test, holding the stores outside the manager and client so that a test can
// replace both and start again over the same data. Two clocks are in play: requests to the
// emulator take real time, while the watchdog moves only when a test advances `scheduler`.
class AuthEmulatorManager : public ::testing::Test {
protected:
    void SetUp() override {
        const char* host = std::getenv("VELUMBRA_TEST_AUTH_EMULATOR");
        // Skipping here leaves the test body unrun, but TearDown still runs, with `manager` still
        // null.
        if (!host || !*host)
            GTEST_SKIP() << "needs the Auth emulator: ctest runs these as identity_emulator";
        scope.emplace(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1"), QString(), keychain,
                      restDefaults.get());
        useEmulator(QString::fromLatin1(host));
        // Twelve random hex digits give each test its own account, so a sign-up doesn't collide
        // with one left in the emulator by an earlier test or run.
        email = "bo-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString() + "@example.test";
        client = std::make_shared<IdentityAuthClient>(*clientDefaults);
        manager = makeManager();
        manager->configure();
        // `configure()` only queues the restore, so the test body must not start while the state
        // is still `unknown`.
        ASSERT_TRUE(testing::waitUntil([&] { return manager->authState().kind() != AuthState::Case::unknown; }));
    }
    // The report callback writes to `reports`, which is declared after `manager` and so would be
    // destroyed before it. Dropping the manager here ends it while the whole fixture is still
    // alive.
    void TearDown() override { manager.reset(); }

    // Both overrides must be in place before the configuration is loaded and made current. The
    // restart test calls this again with a dead host.
    void useEmulator(const QString& host) {
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_CLOUD_CONFIG"),
                                         testing::sourceTreePath(QStringLiteral("tests/support/GoogleService-Info.plist")));
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"), host);
        const auto settings = UserDefaults::inMemory();
        CloudConfiguration::setCurrent(CloudConfiguration::load(*settings));
    }
    // Uses whatever `client` holds at the time of the call, so a restart must replace the client
    // first.
    std::shared_ptr<AuthManager> makeManager() {
        AuthManager::Options options;
        options.client = client;
        options.scheduler = scheduler;
        options.console = [](const QString&) {};
        options.report = [this](const AuthError&, const char* operation, std::source_location) {
            reports.push_back(operation);
        };
        return std::make_shared<AuthManager>(std::move(options));
    }
    // A sign-in can complete before the client's session exists, hence the wait of up to 20 real
    // seconds. The manual scheduler stands still meanwhile, so a slow emulator can't set off the
    // watchdog.
    bool clientSessionArrives() {
        return testing::waitUntil([&] { return manager->firebaseSDKUserId().has_value(); }, std::chrono::seconds(20));
    }

    std::shared_ptr<Keychain> keychain = Keychain::inMemory();
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> restDefaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("rest.ini")));
    // Declared before `client`, which is built on a reference to it, and after `folder`, whose
    // directory holds its file; destruction runs in the reverse order.
    std::unique_ptr<UserDefaults> clientDefaults =
        std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("client.ini")));
    std::optional<testing::RESTAuthScope> scope;
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::shared_ptr<IdentityAuthClient> client;
    std::shared_ptr<AuthManager> manager;
    std::vector<std::string> reports;
    std::string email;
};

TEST_F(AuthEmulatorManager, SignUpSignInWrongPasswordAndSignOut) {
    // The REST sign-up makes the account; the client's creation then meets "already in use" and
    // signs in to it.
    ASSERT_TRUE(awaitManager([&](auto d) { manager->signUp(email, "secret-1", d); }).ok());
    ASSERT_TRUE(manager->authState().isSignedIn());
    const std::string id = manager->currentUserId().value();
    ASSERT_TRUE(clientSessionArrives());
    // Equal ids show that both sessions belong to one account, not to two made separately.
    EXPECT_EQ(manager->firebaseSDKUserId(), id);
    EXPECT_EQ(client->currentUser()->email, email);

    EXPECT_EQ(manager->signOut(), std::nullopt);
    EXPECT_EQ(manager->authState(), AuthState::signedOut());
    EXPECT_FALSE(manager->realtimeSyncDegraded());
    EXPECT_FALSE(manager->hasRESTSession());
    EXPECT_EQ(client->currentUser(), std::nullopt);
    EXPECT_EQ(keychain->read(IdentityAuthClient::kKeychainService, IdentityAuthClient::kRefreshTokenAccount), std::nullopt);
    // The published id is cleared by the queued listener, not within `signOut()`, so unlike the
    // checks above this one has to wait.
    ASSERT_TRUE(testing::waitUntil([&] { return !manager->firebaseSDKUserId(); }));

    ASSERT_TRUE(awaitManager([&](auto d) { manager->signIn(email, "secret-1", d); }).ok());
    EXPECT_EQ(manager->currentUserId(), id);
    EXPECT_TRUE(manager->hasRESTSession());
    EXPECT_TRUE(manager->isEmailPasswordUser());
    ASSERT_TRUE(clientSessionArrives());
    EXPECT_EQ(manager->firebaseSDKUserId(), id);
    // Nine seconds is past the 8 s watchdog: one left running after the session arrived would fire
    // now and raise the degraded mark.
    scheduler->advance(9);
    EXPECT_FALSE(manager->realtimeSyncDegraded());
    EXPECT_TRUE(reports.empty());

    const auto wrong = awaitManager([&](auto d) { manager->signIn(email, "not-it", d); });
    EXPECT_EQ(wrong.error(), AuthError(AuthError::Code::invalidCredential));
    EXPECT_EQ(manager->errorMessage(), QStringLiteral("Invalid credentials provided."));
    // The list was empty before the wrong password, so exactly one report came from that failure.
    EXPECT_EQ(reports, std::vector<std::string>{"signIn(email:password:)"});
    EXPECT_EQ(manager->currentUserId(), id);  // a failed sign-in leaves the state as it was
}

TEST_F(AuthEmulatorManager, AGuestUpgradesAndTheAccountOperations) {
    ASSERT_TRUE(awaitManager([&](auto d) { manager->signInAnonymously(d); }).ok());
    const auto guest = manager->currentUser().value();
    EXPECT_TRUE(guest.isAnonymous);
    EXPECT_EQ(guest.email, std::nullopt);
    EXPECT_FALSE(manager->hasRESTSession());
    // The watchdog waits for a client session to follow a REST one; a guest has no REST session,
    // so there is nothing to wait for.
    EXPECT_FALSE(manager->isSDKSessionWatchdogRunning());
    ASSERT_TRUE(client->currentUser() && client->currentUser()->isAnonymous);

    ASSERT_TRUE(awaitManager([&](auto d) { manager->linkAnonymousAccountWithEmail(email, "secret-1", d); }).ok());
    // The upgrade keeps the guest's id and changes only the e-mail and the anonymous flag, so
    // anything stored under that id still belongs to the user.
    EXPECT_EQ(manager->currentUser(), (User{guest.id, email, std::nullopt, std::nullopt, false}));
    EXPECT_FALSE(client->currentUser()->isAnonymous);
    EXPECT_TRUE(manager->hasRESTSession());

    ASSERT_TRUE(awaitManager([&](auto d) { manager->sendPasswordResetForCurrentUser(d); }).ok());
    // Unlike a failed sign-in, a wrong current password reaches the caller only through the
    // completion: no published message and no report.
    const auto rejected = awaitManager([&](auto d) { manager->changePassword("not-it", "secret-2", d); });
    EXPECT_EQ(rejected.error(), AuthError(AuthError::Code::invalidCredential));
    EXPECT_EQ(manager->errorMessage(), std::nullopt);
    EXPECT_TRUE(reports.empty());
    ASSERT_TRUE(awaitManager([&](auto d) { manager->changePassword("secret-1", "secret-2", d); }).ok());
    ASSERT_TRUE(awaitManager([&](auto d) { manager->updateProfile("Bo Example", d); }).ok());
    EXPECT_EQ(manager->currentUser()->displayName, "Bo Example");
    EXPECT_FALSE(manager->isLoading());

    ASSERT_TRUE(awaitManager([&](auto d) { manager->deleteAccount(d); }).ok());
    EXPECT_EQ(manager->authState(), AuthState::signedOut());
    EXPECT_FALSE(manager->hasRESTSession());
    // "secret-2" was the valid password by now, so `userNotFound` rather than `invalidCredential`
    // shows that the account itself is gone.
    EXPECT_EQ(awaitManager([&](auto d) { manager->signIn(email, "secret-2", d); }).error(),
              AuthError(AuthError::Code::userNotFound));
}

TEST_F(AuthEmulatorManager, ARestartRestoresBothSessionsWithoutTheNetwork) {
    ASSERT_TRUE(awaitManager([&](auto d) { manager->signUp(email, "secret-1", d); }).ok());
    const auto user = manager->currentUser().value();
    ASSERT_TRUE(clientSessionArrives());

    // A new client and manager over the same stores, with the service out of reach: both
    // sessions come back from the keychain and the defaults alone.
    manager.reset();
    // The manager's options share ownership of the client, so both references are dropped before a
    // new client opens the same defaults.
    client.reset();
    useEmulator(QStringLiteral("127.0.0.1:1"));
    client = std::make_shared<IdentityAuthClient>(*clientDefaults);
    // Nobody until the restore has found the user's refresh token.
    EXPECT_FALSE(client->currentUser());
    manager = makeManager();
    manager->configure();
    // Still `unknown` straight after `configure()`, because the restore answers only once the
    // event loop runs.
    EXPECT_EQ(manager->authState(), AuthState::unknown());
    ASSERT_TRUE(testing::waitUntil([&] { return manager->authState().kind() != AuthState::Case::unknown; }));
    // Compares the whole user, not just the id, with the one saved before the restart.
    EXPECT_EQ(manager->authState(), AuthState::signedIn(user));
    ASSERT_TRUE(clientSessionArrives());
    EXPECT_EQ(manager->firebaseSDKUserId(), user.id);
    scheduler->advance(9);
    EXPECT_FALSE(manager->realtimeSyncDegraded());
}

}  // namespace
}  // namespace velumbra
