#include "platform/auth_client_local.h"
#include "platform/user_defaults.h"

#include "test_environment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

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
        ASSERT_TRUE(waitFor([&] { return states.size() == 1; }));
        EXPECT_FALSE(states[0]);
        EXPECT_EQ(idToken(client, false).error->code, AuthClientErrorCode::notSignedIn);

        std::optional<AuthUser> signedIn;
        client.signInAnonymously(
            [&](std::optional<AuthUser> user, std::optional<AuthClientError>) { signedIn = user; });
        ASSERT_TRUE(waitFor([&] { return signedIn.has_value() && states.size() == 2; }));
        EXPECT_TRUE(signedIn->isAnonymous);
        EXPECT_FALSE(signedIn->uid.empty());
        EXPECT_EQ(states[1], signedIn);
        uid = signedIn->uid;

        const auto first = idToken(client, false);
        ASSERT_TRUE(first.token);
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
        client.signInAnonymously();
        EXPECT_EQ(client.currentUser()->uid, uid);
        waitUntil([] { return false; }, std::chrono::milliseconds(20));
        EXPECT_EQ(states.size(), 2u);
    }
    LocalAuthClient relaunched(defaults);
    ASSERT_TRUE(relaunched.currentUser());
    EXPECT_EQ(relaunched.currentUser()->uid, uid);
}

}  // namespace
}  // namespace velumbra
