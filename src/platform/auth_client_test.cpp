/*
 * Exercises both authentication clients through their asynchronous interface, waiting for each
 * callback before checking its result. The local client is rebuilt on the same user defaults to
 * imitate a relaunch. The identity client runs against an in-memory keychain and defaults and a
 * counting transport, which shows how many renewals were sent and from which thread.
 */
#include "platform/auth_client_identity.h"
#include "platform/auth_client_local.h"
#include "platform/identity_transport.h"
#include "platform/keychain.h"
#include "platform/main_thread.h"
#include "platform/user_defaults.h"

#include "test_environment.h"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace velumbra {
namespace auth_client_test {

using testing::waitUntil;

// Generous: a loaded machine may be slow, and a healthy run returns as soon as it is done.
bool waitFor(const std::function<bool()>& done) {
    return waitUntil(done, std::chrono::seconds(10));
}

struct TokenResult {
    std::optional<std::string> token;
    std::optional<AuthClientError> error;
};

// Turns the callback of `getIdToken` into a return value by waiting for it. The callback writes to
// a local variable by reference, so the function must not return before the answer has come.
TokenResult idToken(AuthClient& client, bool forceRefresh) {
    std::optional<TokenResult> result;
    client.getIdToken(forceRefresh, [&](std::optional<std::string> t, std::optional<AuthClientError> e) {
        result = TokenResult{t, e};
    });
    EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
    return *result;
}

TEST(LocalAuthClient, GuestIdentifierSurvivesRelaunchAndSignOut) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.ini"));
    std::string uid;
    {
        LocalAuthClient client(defaults);
        std::vector<std::optional<AuthUser>> states;
        client.addStateListener([&](const std::optional<AuthUser>& user) { states.push_back(user); });
        // The listener's first call reports the state at registration, here nobody signed in.
        // Waiting for it keeps it apart from the call that the sign-in causes.
        ASSERT_TRUE(waitFor([&] { return states.size() == 1; }));
        EXPECT_FALSE(states[0]);
        EXPECT_EQ(idToken(client, false).error->code, AuthClientErrorCode::notSignedIn);

        std::optional<AuthUser> signedIn;
        client.signInAnonymously(
            [&](std::optional<AuthUser> user, std::optional<AuthClientError>) { signedIn = user; });
        // The completion and the listener are called separately, so the wait covers both before
        // either is checked.
        ASSERT_TRUE(waitFor([&] { return signedIn.has_value() && states.size() == 2; }));
        EXPECT_TRUE(signedIn->isAnonymous);
        EXPECT_FALSE(signedIn->uid.empty());
        EXPECT_EQ(states[1], signedIn);
        uid = signedIn->uid;

        const auto first = idToken(client, false);
        ASSERT_TRUE(first.token);
        // An unforced request repeats the session's token; a forced one replaces it.
        EXPECT_EQ(idToken(client, false).token, first.token);
        EXPECT_NE(idToken(client, true).token, first.token);
    }
    {
        // The next launch finds the same guest, still signed in.
        LocalAuthClient client(defaults);
        ASSERT_TRUE(client.currentUser());
        EXPECT_EQ(client.currentUser()->uid, uid);

        std::vector<std::optional<AuthUser>> states;
        const int handle =
            client.addStateListener([&](const std::optional<AuthUser>& user) { states.push_back(user); });
        ASSERT_TRUE(waitFor([&] { return states.size() == 1; }));
        EXPECT_FALSE(client.signOut());
        EXPECT_FALSE(client.currentUser());
        ASSERT_TRUE(waitFor([&] { return states.size() == 2; }));
        EXPECT_FALSE(states[1]);

        client.removeStateListener(handle);
        // The local client sets its user before `signInAnonymously` returns, so the identifier can
        // be checked without waiting.
        client.signInAnonymously();
        EXPECT_EQ(client.currentUser()->uid, uid);
        // The condition is never true, so this simply lets 20 ms pass in which a call to the
        // removed listener could still arrive. The count must stay at 2: the state at registration
        // and the sign-out.
        waitUntil([] { return false; }, std::chrono::milliseconds(20));
        EXPECT_EQ(states.size(), 2u);
    }
    // The guest signed in again just before, so a third client on the same defaults starts signed
    // in with the first identifier.
    LocalAuthClient relaunched(defaults);
    ASSERT_TRUE(relaunched.currentUser());
    EXPECT_EQ(relaunched.currentUser()->uid, uid);
}

// The token service: answers each renewal a little later, on the main thread, and notes the
// thread each request came from.
struct RenewalService final : IdentityTransport {
    void postJson(const QUrl& url, const QByteArray&, IdentityCompletion completion) override {
        // Guards the counters, since a request could arrive from any of the asking threads.
        std::lock_guard lock(mutex);
        if (url.path().endsWith(QLatin1String("/v1/token")))
            ++renewals;
        if (!isMainThread())
            ++offMainThread;
        // The count is captured when the request arrives, so the first renewal yields "token-1"
        // and the second "token-2", whenever the replies are delivered.
        runOnMainThread([completion, n = renewals] {
            completion(IdentityReply{200, QByteArray(R"({"id_token":"token-)") + QByteArray::number(n) +
                                              R"(","refresh_token":"refresh-1","expires_in":"3600"})"});
        });
    }
    std::mutex mutex;
    int renewals = 0;
    int offMainThread = 0;
};

// The cloud database's worker threads ask for the token while the main thread owns the client:
// the whole exchange runs on the main thread, and callers that meet one expiry share one renewal.
TEST(IdentityAuthClient, TokensAskedFromTwoThreadsAreRenewedOnceOnTheMainThread) {
    auto service = std::make_shared<RenewalService>();
    IdentityTransport::setShared(service);
    const auto previousKeychain = Keychain::shared();
    Keychain::setShared(Keychain::inMemory());
    // A restorable session needs both halves in place before `restoreSession`: the refresh token
    // in the keychain and the user identifier in the defaults. No ID token is stored, so the first
    // request has to renew.
    Keychain::shared()->write(IdentityAuthClient::kKeychainService, IdentityAuthClient::kRefreshTokenAccount, "refresh-1");
    auto defaults = UserDefaults::inMemory();
    defaults->setValue(QLatin1String(IdentityAuthClient::kUserIdKey), QStringLiteral("u1"));
    IdentityAuthClient client(*defaults);
    bool restored = false;
    client.restoreSession([&] { restored = true; });
    ASSERT_TRUE(waitFor([&] { return restored; }));

    std::mutex mutex;
    std::vector<std::string> tokens;
    std::vector<bool> answeredOnMain;
    auto ask = [&] {
        for (int i = 0; i < 4; ++i)
            client.getIdToken(false, [&](std::optional<std::string> token, std::optional<AuthClientError>) {
                // The answers are collected under the same lock that the waiting condition takes
                // to count them.
                std::lock_guard lock(mutex);
                tokens.push_back(token.value_or(""));
                answeredOnMain.push_back(isMainThread());
            });
    };
    std::thread first(ask);
    std::thread second(ask);
    // Joining only ensures that all requests were made; their answers are awaited below. Two
    // threads asking four times each make the 8 expected tokens.
    first.join();
    second.join();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return tokens.size() == 8;
    }));
    EXPECT_EQ(service->renewals, 1);
    EXPECT_EQ(service->offMainThread, 0);
    EXPECT_EQ(tokens, std::vector<std::string>(8, "token-1"));
    EXPECT_EQ(answeredOnMain, std::vector<bool>(8, true));

    // A forced renewal after it is a new request.
    EXPECT_EQ(idToken(client, true).token, "token-2");
    IdentityTransport::setShared(nullptr);
    Keychain::setShared(previousKeychain);
}

}  // namespace
}  // namespace velumbra
