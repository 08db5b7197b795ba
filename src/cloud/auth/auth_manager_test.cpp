// The auth manager over a scripted authentication client and a loopback identity server: the
// launch restore with its watchdog on a manual clock, the two-step sign-ins and their failures,
// sign-out, the refused-session hook and the value tables.

#include "cloud/auth/auth_manager.h"

#include "cloud/auth/auth_actions.h"
#include "cloud/auth/testing/rest_auth_test_support.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "log_capture.h"
#include "platform/auth_client_local.h"
#include "platform/delayed_task_scheduler.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::awaitManager;
using testing::ScriptedAuthClient;

// GoogleTest builds a new fixture for each TEST_F, so the stores, the records and the manual clock
// start empty in each test. Inside one test they are shared, which matters to the tests that loop
// over rows or launch more than one manager.
class AuthManagerTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to wait for
    // replies from a server that is not listening.
    void SetUp() override { ASSERT_TRUE(server.listening()); }

    // Reads `client` and `scheduler` at the time of the call, so a test that wants another client
    // must replace the member first. The callbacks capture the fixture, so a manager must not
    // outlive it; the tests hold theirs in local variables.
    std::shared_ptr<AuthManager> makeManager() {
        AuthManager::Options options;
        options.client = client;
        options.scheduler = scheduler;
        options.console = [this](const QString& line) { consoleLines << line; };
        options.report = [this](const AuthError& error, const char* operation, std::source_location) {
            reports.push_back({error, operation});
        };
        return std::make_shared<AuthManager>(std::move(options));
    }
    // Configures and waits for the restore; records every published state on the way.
    std::shared_ptr<AuthManager> launch() {
        // The connection comes before configure(), so even the first published state is recorded.
        // The lambda holds a raw pointer: a shared one, stored in the manager's own connection,
        // would keep the manager alive for good. With the manager as context object the connection
        // ends with it.
        auto manager = makeManager();
        QObject::connect(manager.get(), &AuthManager::authStateChanged, manager.get(),
                         [this, m = manager.get()] { published.push_back(m->authState()); });
        manager->configure();
        // The state must still be unknown when configure() returns: the restore answers later,
        // through the event loop, and a caller may not count on the result at once.
        EXPECT_EQ(manager->authState(), AuthState::unknown());
        EXPECT_TRUE(testing::waitUntil([&] { return manager->authState().kind() != AuthState::Case::unknown; }));
        // The wait ends at the first state other than unknown. The extra passes let whatever is
        // still queued arrive, so a second publication would show up in `published` before the
        // test counts it.
        settle();
        return manager;
    }
    // A REST session left by an earlier run: tokens in the keychain, the user in the defaults.
    void storeRESTSession(const std::string& userId) {
        // Writes no display name and no photo, so the user restored from here has just an id and
        // an email, as `ann` in the launch table expects. To be restored it must be called before
        // launch().
        keychain->write(FirebaseRESTAuth::kKeychainService, FirebaseRESTAuth::kIdTokenAccount, "stored-id");
        keychain->write(FirebaseRESTAuth::kKeychainService, FirebaseRESTAuth::kRefreshTokenAccount, "stored-refresh");
        defaults->setValue(QStringLiteral("com.tovavelumbra.auth.userId"), QString::fromStdString(userId));
        defaults->setValue(QStringLiteral("com.tovavelumbra.auth.userEmail"), QStringLiteral("ann@example.test"));
        defaults->setValue(QStringLiteral("com.tovavelumbra.auth.provider"), QStringLiteral("password"));
    }
    // Several passes, because an event handled in one pass may post another. It waits for no
    // condition, so it suits checks that nothing more happens; where something has to arrive, use
    // waitUntil.
    static void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Sets the server's answer for one account call and so has to come before that call. The same
    // body serves sign-in, sign-up and OAuth in these tests; the id in it becomes the id of the
    // signed-in user.
    void replySignIn(const std::string& userId = "rest-user") {
        server.reply(200, QByteArray::fromStdString(Json{{"localId", userId},
                                                         {"email", "ann@example.test"},
                                                         {"idToken", "id-1"},
                                                         {"refreshToken", "refresh-1"}}
                                                        .dump()));
    }

    // The operation is copied into a string, so a report does not depend on how long the pointer
    // given to the callback stays valid.
    struct Report {
        AuthError error;
        std::string operation;
    };

    testing::HttpTestServer server;
    // In memory, as the defaults are, so a test neither reads nor changes what the user of the
    // machine has stored.
    std::shared_ptr<Keychain> keychain = Keychain::inMemory();
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Has to stay below the server, the keychain and the defaults. Members are built in the order
    // of declaration and destroyed in reverse, so the scope finds all three ready and is gone
    // before the defaults it was given as a raw pointer.
    testing::RESTAuthScope scope{server.baseUrl(), server.baseUrl(), QStringLiteral("test-key"), keychain, defaults.get()};
    std::shared_ptr<ScriptedAuthClient> client = std::make_shared<ScriptedAuthClient>();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    QStringList consoleLines;
    std::vector<Report> reports;
    // Filled through the connection made in launch(); a test that calls makeManager() itself
    // leaves it empty.
    std::vector<AuthState> published;
};

// Each row launches a new manager on the same manual clock, which runs on from row to row. The
// steps of a row are therefore counted from its own launch: a watchdog started there is due 8
// seconds later, whatever time the earlier rows used up.
TEST_F(AuthManagerTest, LaunchRestoresBothSessionsAndWatchesTheClientsFor8Seconds) {
    const User ann{"rest-user", "ann@example.test", std::nullopt, std::nullopt, false};
    struct Case {
        const char* name;
        bool restSession;
        std::optional<AuthUser> clientUser;
        bool clearTokenFirst;
        AuthState expected;
        bool degradedAfter8s;
    };
    // A REST session decides the state by itself, and the client user then only decides whether
    // the watchdog starts. Without a REST session an anonymous client user is enough to be signed
    // in, but a non-anonymous one is not: "someone" ends signed out.
    const Case cases[] = {
        {"REST session, no client user", true, std::nullopt, false, AuthState::signedIn(ann), true},
        {"REST session, client user", true, AuthUser{"rest-user", false}, false, AuthState::signedIn(ann), false},
        {"REST session, token cleared before the watchdog", true, std::nullopt, true, AuthState::signedIn(ann), false},
        {"anonymous client user only", false, AuthUser{"guest-7", true}, false,
         AuthState::signedIn(User{"guest-7", std::nullopt, std::nullopt, std::nullopt, true}), false},
        {"non-anonymous client user only", false, AuthUser{"someone", false}, false, AuthState::signedOut(), false},
        {"nothing stored", false, std::nullopt, false, AuthState::signedOut(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The keychain and the defaults outlive the row. Without this a session stored for one row
        // could be restored in the next, whatever its `restSession` says.
        FirebaseRESTAuth::clearSession();
        published.clear();
        // Must come before launch(), which hands the pointer to the manager. A new client also
        // keeps the user of the row before out of this one.
        client = std::make_shared<ScriptedAuthClient>();
        client->user = c.clientUser;
        if (c.restSession)
            storeRESTSession("rest-user");
        testing::LogCapture log;
        auto manager = launch();
        EXPECT_EQ(manager->authState(), c.expected);
        // unknown until the restore answered, never afterwards.
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published.front(), c.expected);
        EXPECT_EQ(manager->firebaseSDKUserId(), c.clientUser ? std::optional(c.clientUser->uid) : std::nullopt);
        EXPECT_EQ(log.count(QStringLiteral("REST session found but Firebase Auth SDK has no session — Firestore "
                                           "listeners may need re-auth")),
                  c.restSession && !c.clientUser ? 1 : 0);
        // The watchdog waits for a client user to join a REST session, so it runs only when the
        // session is there and the user is not.
        EXPECT_EQ(manager->isSDKSessionWatchdogRunning(), c.restSession && !c.clientUser);
        // Done after the watchdog has been seen running. When its time is up it finds no REST
        // session left, so there is nothing to call degraded and the flag stays false.
        if (c.clearTokenFirst)
            FirebaseRESTAuth::clearSession();
        // The two steps enclose the limit: at 7.9 seconds nothing may be marked yet, at 8.1 the
        // watchdog has fired if it was running.
        scheduler->advance(7.9);
        EXPECT_FALSE(manager->realtimeSyncDegraded());
        scheduler->advance(0.2);
        EXPECT_EQ(manager->realtimeSyncDegraded(), c.degradedAfter8s);
        EXPECT_EQ(log.count(QStringLiteral("Real-time sync degraded: REST session active but Firebase Auth SDK "
                                           "session never established")),
                  c.degradedAfter8s ? 1 : 0);
        EXPECT_FALSE(manager->isSDKSessionWatchdogRunning());
    }
}

TEST_F(AuthManagerTest, AClientUserArrivingCancelsTheWatchdogAndASecondConfigureDoesNothing) {
    storeRESTSession("rest-user");
    testing::LogCapture log;
    auto manager = launch();
    ASSERT_TRUE(manager->isSDKSessionWatchdogRunning());
    // Takes the place of a client that restores its own user late, after the REST session is
    // already in use. The manager hears of it through its listener, so the test waits for the id.
    client->setUser(AuthUser{"rest-user", false});
    ASSERT_TRUE(testing::waitUntil([&] { return manager->firebaseSDKUserId().has_value(); }));
    EXPECT_FALSE(manager->isSDKSessionWatchdogRunning());
    // Past the 8 second limit, so a watchdog that was only reported as stopped but still pending
    // would set the flag here.
    scheduler->advance(10);
    EXPECT_FALSE(manager->realtimeSyncDegraded());
    // The same user again is no change; no user clears the id and leaves the flag alone.
    client->setUser(AuthUser{"rest-user", false});
    settle();
    EXPECT_EQ(log.count(QStringLiteral("Firebase Auth SDK session established")), 1);
    // The cancelled watchdog never set the flag, so it is set by hand. Otherwise the check after
    // the user is gone could not tell a flag left alone from one that was reset.
    manager->markRealtimeSyncDegraded();
    client->setUser(std::nullopt);
    ASSERT_TRUE(testing::waitUntil([&] { return !manager->firebaseSDKUserId().has_value(); }));
    EXPECT_EQ(log.count(QStringLiteral("Firebase Auth SDK session cleared")), 1);
    EXPECT_TRUE(manager->realtimeSyncDegraded());
    // The REST session carries the sign-in, so losing the client user does not sign anybody out.
    EXPECT_EQ(manager->authState(), AuthState::signedIn(User{"rest-user", "ann@example.test", {}, {}, false}));

    // Both records are emptied first, so anything a second configure() logged or published would
    // stand there alone.
    log.clear();
    published.clear();
    manager->configure();
    settle();
    EXPECT_TRUE(log.messages("com.velumbra.AuthManager").isEmpty());
    EXPECT_TRUE(published.empty());
    client->setUser(AuthUser{"again", false});
    settle();
    EXPECT_EQ(log.count(QStringLiteral("Firebase Auth SDK session established")), 1);  // one listener
}

// Goes through the manager's life in order: refused calls before configure(), the degraded marks
// while signed out, then a sign-in and a sign-out whose client part fails.
TEST_F(AuthManagerTest, DegradedMarksAndSignOut) {
    auto manager = makeManager();
    // Before configure(): nothing changes.
    EXPECT_EQ(manager->signOut(), AuthError(AuthError::Code::notConfigured));
    EXPECT_EQ(manager->updatePhotoURL(std::nullopt), AuthError(AuthError::Code::notConfigured));
    EXPECT_EQ(awaitManager([&](auto d) { manager->signIn("a@b.c", "pw", d); }).error(),
              AuthError(AuthError::Code::notConfigured));
    // The refusal comes before any request is sent, not as the answer to one.
    EXPECT_TRUE(server.requests().empty());

    // The manager already holds this same client object, so a user set now is there when
    // configure() starts to listen.
    client->user = AuthUser{"c-1", false};
    manager->configure();
    // The client's user and the restore's answer are two separate results that may come in either
    // order, so the wait asks for both. "c-1" is not anonymous and has no REST session beside it,
    // hence signedOut.
    ASSERT_TRUE(testing::waitUntil([&] {
        return manager->firebaseSDKUserId() == "c-1" && manager->authState() == AuthState::signedOut();
    }));
    // With no REST session there is nothing to degrade and the conditional form does nothing,
    // while the plain one below sets the flag regardless.
    manager->markRealtimeSyncDegradedIfNeeded();
    EXPECT_FALSE(manager->realtimeSyncDegraded());
    manager->markRealtimeSyncDegraded();
    EXPECT_TRUE(manager->realtimeSyncDegraded());

    storeRESTSession("rest-user");
    replySignIn();
    ASSERT_TRUE(awaitManager([&](auto d) { manager->signIn("ann@example.test", "pw-123456", d); }).ok());
    ASSERT_TRUE(manager->hasRESTSession());
    EXPECT_TRUE(manager->isEmailPasswordUser());
    // A failing client must not keep the user signed in: signOut() still returns no error, and the
    // tokens, the state and the degraded flag are cleared all the same.
    client->failures["signOut"] = AuthClientError{AuthClientErrorCode::networkError, "offline"};
    EXPECT_EQ(manager->signOut(), std::nullopt);
    EXPECT_FALSE(manager->realtimeSyncDegraded());
    EXPECT_EQ(manager->authState(), AuthState::signedOut());
    EXPECT_FALSE(manager->hasRESTSession());
    EXPECT_FALSE(manager->isEmailPasswordUser());
    EXPECT_EQ(manager->currentUserId(), std::nullopt);
    EXPECT_EQ(keychain->read(FirebaseRESTAuth::kKeychainService, FirebaseRESTAuth::kIdTokenAccount), std::nullopt);
    ASSERT_TRUE(testing::waitUntil([&] { return !manager->firebaseSDKUserId().has_value(); }));
}

// The step before sign-out (presence going offline) runs while both sessions still stand; the
// sessions end when it is done, or after its bound when it never answers, and a second
// sign-out meanwhile starts nothing more.
TEST_F(AuthManagerTest, SignOutEndsTheSessionsOnlyAfterTheStepBeforeItOrItsBound) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the step answers" : "the step never answers");
        // Both turns use the same client, and the first one leaves it signed out, so its user is
        // set again. The manager is new in each turn.
        client->user = AuthUser{"c-1", false};
        auto manager = makeManager();
        manager->configure();
        storeRESTSession("rest-user");
        replySignIn();
        ASSERT_TRUE(awaitManager([&](auto d) { manager->signIn("ann@example.test", "pw-123456", d); }).ok());
        ASSERT_TRUE(manager->authState().isSignedIn());
        ASSERT_TRUE(testing::waitUntil([&] { return client->currentUser().has_value(); }));
        // Read back from the client and not assumed to be "c-1", since the sign-in just made may
        // have put another user in its place.
        const std::string signedInAs = client->currentUser()->uid;
        int steps = 0;
        std::optional<std::string> userDuringStep;
        std::function<void()> finish;
        // The step keeps `done` without calling it, so the test decides when the step ends. It
        // also notes which client user it sees, to show that the step still runs with that user
        // signed in.
        manager->setBeforeSignOut([&](std::function<void()> done) {
            ++steps;
            if (const auto user = client->currentUser())
                userDuringStep = user->uid;
            finish = std::move(done);
        });
        // The call returns without an error although the sign-out is only pending. The second call
        // does the same and must not run the step again, so the count stays at 1 and both sessions
        // still stand below.
        EXPECT_EQ(manager->signOut(), std::nullopt);
        EXPECT_EQ(manager->signOut(), std::nullopt);
        EXPECT_EQ(steps, 1);
        EXPECT_EQ(userDuringStep, signedInAs);
        EXPECT_TRUE(manager->authState().isSignedIn());
        EXPECT_TRUE(manager->hasRESTSession());
        // Both ways must lead to the same end: the callback arriving, or the manual clock reaching
        // the bound with no answer.
        if (answers)
            finish();
        else
            scheduler->advance(AuthManager::kSignOutStepSeconds);
        EXPECT_EQ(manager->authState(), AuthState::signedOut());
        EXPECT_FALSE(manager->hasRESTSession());
        EXPECT_FALSE(client->currentUser());
        EXPECT_FALSE(manager->isSigningOut());
        if (!answers)
            finish();  // a late answer changes nothing
        EXPECT_EQ(manager->authState(), AuthState::signedOut());
    }
}

TEST_F(AuthManagerTest, ARESTSignInWhoseClientStepFailsFallsBackAndDegradesLater) {
    auto manager = launch();
    // Set after the launch, so only the sign-in below meets it. The REST step comes first and
    // succeeds, and that alone decides the result the caller gets.
    client->failures["signIn"] = AuthClientError{AuthClientErrorCode::networkError, "client offline"};
    replySignIn();
    testing::LogCapture log;
    const auto result = awaitManager([&](auto d) { manager->signIn("ann@example.test", "pw-123456", d); });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(manager->authState(), AuthState::signedIn(User{"rest-user", "ann@example.test", {}, {}, false}));
    EXPECT_FALSE(manager->isLoading());
    EXPECT_EQ(consoleLines, QStringList{QStringLiteral("[Velumbra] Firebase Auth SDK sign-in FAILED (REST-only fallback, "
                                                       "Firestore listeners will NOT authenticate): client offline")});
    EXPECT_EQ(log.count(QStringLiteral("Firebase Auth SDK sign-in failed (continuing with REST auth): client offline")), 1);
    // A fallback is not a failed operation: it leaves its line on the console and in the log, but
    // nothing goes to the error report.
    EXPECT_TRUE(reports.empty());
    // The launch found no session, so it is the sign-in that started this watchdog. 7.5 + 0.5
    // seconds is exactly the limit, which shows that it fires at 8 seconds and not only after
    // them.
    scheduler->advance(7.5);
    EXPECT_FALSE(manager->realtimeSyncDegraded());
    scheduler->advance(0.5);
    EXPECT_TRUE(manager->realtimeSyncDegraded());
}

TEST_F(AuthManagerTest, AWrongPasswordIsReportedOnceAndNeverReachesTheClient) {
    auto manager = launch();
    // The refusal comes from the REST step. The client step follows only a successful one, which
    // is why the client has recorded no calls at the end.
    server.reply(400, R"({"error":{"message":"INVALID_LOGIN_CREDENTIALS"}})");
    const auto result = awaitManager([&](auto d) { manager->signIn("ann@example.test", "wrong", d); });
    EXPECT_EQ(result.error(), AuthError(AuthError::Code::invalidCredential));
    EXPECT_EQ(manager->errorMessage(), QStringLiteral("Invalid credentials provided."));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].operation, "signIn(email:password:)");
    EXPECT_FALSE(manager->isLoading());
    EXPECT_EQ(manager->authState(), AuthState::signedOut());
    EXPECT_TRUE(client->calls.empty());
    // An error of another kind is wrapped, and a foreign failure's text passed on unchanged.
    server.reply(500, "not json");
    EXPECT_EQ(awaitManager([&](auto d) { manager->signUp("ann@example.test", "pw-123456", d); }).error(),
              AuthError::signInFailed(QStringLiteral("Could not parse response")));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].operation, "signUp(email:password:)");
}

TEST_F(AuthManagerTest, SignUpFallsBackToSignInAndOAuthBuildsTheProvidersCredential) {
    auto manager = launch();
    testing::LogCapture log;
    // The REST sign-up succeeds and then the client says that the email is taken. The manager
    // answers by signing the client in with the same details, hence one call of each kind and no
    // log line about a failed sign-up.
    client->failures["createUser"] = AuthClientError{AuthClientErrorCode::emailAlreadyInUse, "in use"};
    replySignIn();
    ASSERT_TRUE(awaitManager([&](auto d) { manager->signUp("ann@example.test", "pw-123456", d); }).ok());
    EXPECT_EQ(client->calls["createUser"], 1);
    EXPECT_EQ(client->calls["signIn"], 1);
    EXPECT_TRUE(log.messages("com.velumbra.AuthManager").filter(QStringLiteral("sign-up")).isEmpty());

    struct Case {
        const char* provider;
        std::optional<std::string> accessToken;
        std::optional<std::string> nonce;
        AuthCredential::Kind kind;
        std::string access;
        std::string rawNonce;
    };
    // An absent token becomes an empty string in the credential. Google gets the access token,
    // "at" in the second row. Apple gets the nonce instead: the third row passes "ignored" and
    // "n-1", and only "n-1" arrives.
    for (const Case& c : {Case{"google.com", std::nullopt, std::nullopt, AuthCredential::Kind::google, "", ""},
                          Case{"google.com", std::string("at"), std::nullopt, AuthCredential::Kind::google, "at", ""},
                          Case{"apple.com", std::string("ignored"), std::string("n-1"), AuthCredential::Kind::apple, "", "n-1"}}) {
        SCOPED_TRACE(c.provider);
        replySignIn();
        ASSERT_TRUE(awaitManager([&](auto d) { manager->signInWithOAuth("idt", c.accessToken, c.provider, c.nonce, d); }).ok());
        ASSERT_TRUE(client->lastCredential);
        EXPECT_EQ(client->lastCredential->kind, c.kind);
        EXPECT_EQ(client->lastCredential->idToken, "idt");
        EXPECT_EQ(client->lastCredential->accessToken, c.access);
        EXPECT_EQ(client->lastCredential->rawNonce, c.rawNonce);
        EXPECT_EQ(manager->providerDisplayName(), QLatin1String(c.kind == AuthCredential::Kind::apple ? "Apple" : "Google"));
    }
    // The test began with an email and password sign-up, but the provider of the latest sign-in
    // counts, here Apple.
    EXPECT_FALSE(manager->isEmailPasswordUser());
}

TEST_F(AuthManagerTest, GuestUpgradeAndTheAccountChecks) {
    auto manager = launch();
    // Linking needs a guest.
    EXPECT_EQ(awaitManager([&](auto d) { manager->linkAnonymousAccountWithEmail("g@example.test", "pw-123456", d); }).error(),
              AuthError::signInFailed(QStringLiteral("No anonymous user to upgrade")));
    // The refusal goes to the caller only; the message the views show stays empty.
    EXPECT_EQ(manager->errorMessage(), std::nullopt);
    client->nextUser = AuthUser{"guest-1", true};
    ASSERT_TRUE(awaitManager([&](auto d) { manager->signInAnonymously(d); }).ok());
    EXPECT_EQ(manager->authState(), AuthState::signedIn(User{"guest-1", {}, {}, {}, true}));
    // A guest has no REST session, so there is no client user to wait for and the watchdog stays
    // off.
    EXPECT_FALSE(manager->isSDKSessionWatchdogRunning());
    EXPECT_FALSE(manager->hasRESTSession());
    EXPECT_EQ(awaitManager([&](auto d) { manager->sendPasswordResetForCurrentUser(d); }).error(),
              AuthError(AuthError::Code::noEmailForUser));
    EXPECT_EQ(awaitManager([&](auto d) { manager->changePassword("a", "b", d); }).error(),
              AuthError(AuthError::Code::noEmailForUser));
    // The two refusals above end early for want of an email, and an early end must not leave the
    // loading flag set.
    EXPECT_FALSE(manager->isLoading());
    // A guest keeps being one with a new photo; it has no REST session for a profile change.
    ASSERT_EQ(manager->updatePhotoURL(QUrl(QStringLiteral("https://img.example.test/a.png"))), std::nullopt);
    EXPECT_TRUE(manager->currentUser()->isAnonymous);
    EXPECT_EQ(awaitManager([&](auto d) { manager->updateProfile("Ann", d); }).error(),
              AuthError::signInFailed(QStringLiteral("No auth token available")));
    // Each refusal so far was a check on the state of the account and went back to its caller;
    // none of them counts as a failure to report.
    EXPECT_TRUE(reports.empty());

    // The REST step of the upgrade failing is not the upgrade's failure.
    server.reply(503, "{}");
    ASSERT_TRUE(awaitManager([&](auto d) { manager->linkAnonymousAccountWithEmail("g@example.test", "pw-123456", d); }).ok());
    // The upgrade keeps the id "guest-1", adds the email and turns isAnonymous off, so whatever is
    // tied to the user id still belongs to the same user.
    EXPECT_EQ(manager->authState(), AuthState::signedIn(User{"guest-1", "g@example.test", {}, {}, false}));
    EXPECT_FALSE(manager->hasRESTSession());
    EXPECT_FALSE(manager->isSDKSessionWatchdogRunning());
}

TEST_F(AuthManagerTest, ASessionTheServiceRefusesSignsTheUserOut) {
    storeRESTSession("rest-user");
    auto manager = launch();
    ASSERT_TRUE(manager->authState().isSignedIn());
    server.reply(400, R"({"error":{"message":"TOKEN_EXPIRED"}})");
    // Called past the manager on purpose: the refresh may be started by any part of the program,
    // and the manager has to learn of the refusal through its hook.
    EXPECT_FALSE(testing::awaitAuth([](auto d) { FirebaseRESTAuth::refreshIdToken(d); }).ok());
    EXPECT_EQ(manager->authState(), AuthState::signedOut());
    EXPECT_EQ(manager->errorMessage(), QStringLiteral("Session expired. Please sign in again."));
    // The launch started the watchdog, since the client has no user here. Being signed out this
    // way has to stop it just as signOut() does.
    EXPECT_FALSE(manager->isSDKSessionWatchdogRunning());
}

TEST(AuthManagerEmbedded, TheLocalGuestIsRestoredAndAccountSignInsAreNotConfigured) {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    testing::RESTAuthScope scope{QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1"), QString(),
                                 Keychain::inMemory(), defaults.get()};
    std::string guestId;
    {
        // Plays the earlier run of the program. This client is destroyed before the next one is
        // built, so the guest can reach the second client only through the defaults.
        LocalAuthClient earlier(*defaults);
        earlier.signInAnonymously();
        guestId = earlier.currentUser()->uid;
    }
    auto local = std::make_shared<LocalAuthClient>(*defaults);
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    AuthManager::Options options;
    options.scheduler = scheduler;
    int reportCount = 0;
    options.report = [&reportCount](const AuthError&, const char*, std::source_location) { ++reportCount; };
    auto manager = testing::configuredManager(local, options);
    EXPECT_EQ(manager->authState(), AuthState::signedIn(User{guestId, {}, {}, {}, true}));
    ASSERT_TRUE(testing::waitUntil([&] { return manager->firebaseSDKUserId() == guestId; }));
    // Beyond the 8 seconds, to show that a local guest is never taken for a degraded REST session.
    scheduler->advance(9);
    EXPECT_FALSE(manager->realtimeSyncDegraded());

    const auto refused = testing::awaitManager([&](auto d) { manager->signIn("ann@example.test", "pw-123456", d); });
    EXPECT_EQ(refused.error(), AuthError(AuthError::Code::notConfigured));
    EXPECT_EQ(manager->errorMessage(), AuthError(AuthError::Code::notConfigured).description());
    EXPECT_EQ(reportCount, 1);
    EXPECT_EQ(testing::awaitManager([&](auto d) { manager->linkAnonymousAccountWithEmail("a@b.c", "pw-123456", d); }).error(),
              AuthError(AuthError::Code::notConfigured));
    // Neither the refused sign-in nor the refused linking may cost the guest the session already
    // there.
    EXPECT_EQ(manager->currentUserId(), guestId);
    EXPECT_EQ(manager->signOut(), std::nullopt);
    // No step was set before sign-out, so the client's session ends within the call and can be
    // checked without waiting.
    EXPECT_EQ(local->currentUser(), std::nullopt);
}

TEST(AuthValues, StatesErrorsProvidersAndTheEmailForm) {
    const User ann{"u1", "ann@example.test", std::nullopt, std::nullopt, false};
    User renamed = ann;
    renamed.displayName = "Ann";
    EXPECT_EQ(AuthState::signedIn(ann), AuthState::signedIn(ann));
    // States compare the whole user and not just the id, so a new display name alone makes a
    // different state.
    EXPECT_NE(AuthState::signedIn(ann), AuthState::signedIn(renamed));
    EXPECT_NE(AuthState::signedOut(), AuthState::unknown());
    EXPECT_EQ(AuthState::signedOut(), AuthState::signedOut());
    EXPECT_TRUE(AuthState::signedIn(ann).isSignedIn());
    EXPECT_EQ(AuthState::signedOut().user(), std::nullopt);
    EXPECT_EQ(AuthState::signedIn(ann).user(), ann);

    using C = AuthError::Code;
    // Has one row for each code, so a new code needs a row here. The rows that begin with a bare
    // code rely on the implicit AuthError constructor; the three with a payload show it appended
    // to a fixed prefix.
    const std::pair<AuthError, const char*> texts[] = {
        {AuthError::signInFailed(QStringLiteral("No anonymous user to upgrade")), "Sign in failed: No anonymous user to upgrade"},
        {AuthError::signOutFailed(QStringLiteral("x")), "Sign out failed: x"},
        {AuthError::unknown(QStringLiteral("The operation couldn’t be completed.")),
         "An error occurred: The operation couldn’t be completed."},
        {C::notConfigured, "Cloud sign-in is not set up on this computer. Place its settings file, GoogleService-Info.plist, "
                             "in ~/.config/velumbra and restart Velumbra."},
        {C::networkError, "Network error. Please check your connection."},
        {C::cancelled, "Sign in was cancelled."},
        {C::invalidCredential, "Invalid credentials provided."},
        {C::emailAlreadyInUse, "This email is already associated with another account."},
        {C::weakPassword, "Password is too weak. Please use at least 6 characters."},
        {C::userNotFound, "No account found with this email."},
        {C::wrongPassword, "Incorrect password."},
        {C::requiresRecentLogin, "Please sign out and sign back in to change your password."},
        {C::noEmailForUser, "No email associated with this account."},
        {C::passwordMismatch, "New passwords do not match."},
    };
    // The table holds a typographic apostrophe, so the texts have to be read as UTF-8.
    for (const auto& [error, text] : texts)
        EXPECT_EQ(error.description(), QString::fromUtf8(text));

    using M = AuthActions::EmailFormMode;
    const QString family = QStringLiteral("👨‍👩‍👧‍👦");  // one user-perceived character of 11 code units
    struct Form {
        M mode;
        QString email, password, confirm;
        bool valid;
    };
    // Sign-in asks only for an email and a password that are not empty. Sign-up also wants 6
    // user-perceived characters and an identical confirmation, so "abcdeF" fails against "abcdef".
    // Two families and "1234" count 2 + 4 = 6 and pass; one family and "1234" count 5 and fail,
    // although they take 15 code units.
    for (const Form& f : {Form{M::signIn, "a", "1", "", true}, Form{M::signIn, "", "123456", "", false},
                          Form{M::signIn, "a", "", "", false}, Form{M::signUp, "a", "12345", "12345", false},
                          Form{M::signUp, "a", "123456", "123456", true}, Form{M::signUp, "a", "abcdeF", "abcdef", false},
                          Form{M::signUp, "a", family + family + "1234", family + family + "1234", true},
                          Form{M::signUp, "a", family + "1234", family + "1234", false}})
        EXPECT_EQ(AuthActions::isEmailFormValid(f.mode, f.email, f.password, f.confirm), f.valid)
            << f.password.toStdString();

    struct Provider {
        std::optional<std::string> stored;
        const char* name;
    };
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    testing::RESTAuthScope scope{QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1"), QString(),
                                 Keychain::inMemory(), defaults.get()};
    for (const Provider& p : {Provider{"apple.com", "Apple"}, Provider{"google.com", "Google"},
                              Provider{"password", "Email"}, Provider{std::nullopt, "Unknown"}, Provider{"x", "Unknown"}}) {
        // The token and the user id together make a session that the restore accepts. Without them
        // the provider would not be looked at in a restored session, and awaitRestore() has to run
        // after all three are in place.
        Keychain::shared()->write(FirebaseRESTAuth::kKeychainService, FirebaseRESTAuth::kIdTokenAccount, "t");
        defaults->setValue(QStringLiteral("com.tovavelumbra.auth.userId"), QStringLiteral("u"));
        // The rows share the defaults, so an absent provider has to be removed. Otherwise the
        // fourth row would still find "password" from the third and give "Email" where "Unknown"
        // is expected.
        if (p.stored)
            defaults->setValue(QStringLiteral("com.tovavelumbra.auth.provider"), QString::fromStdString(*p.stored));
        else
            defaults->remove(QStringLiteral("com.tovavelumbra.auth.provider"));
        ASSERT_TRUE(testing::awaitRestore());
        // Never configured: the provider's name comes from the restored REST session, not from
        // anything this manager has done.
        AuthManager manager;
        EXPECT_EQ(manager.providerDisplayName(), QString::fromLatin1(p.name));
    }
}

}  // namespace
}  // namespace velumbra
