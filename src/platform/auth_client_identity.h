#pragma once
// The authentication client of a configured identity service: its own session at the service's
// REST interface (over the shared IdentityTransport), separate from the program's REST session.
// The refresh token is kept in the keychain (service "com.velumbra.auth-client"), the user's
// identifier and guest flag in user defaults; `restoreSession` reads them back at launch without
// the network (until then nobody is signed in), and the first ID token is then fetched with the
// refresh token when asked for.
// Nothing here logs a token, password or reply body.
#include "platform/auth_client.h"

#include <QDateTime>
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace velumbra {

class UserDefaults;

class IdentityAuthClient : public AuthClient {
public:
    static constexpr const char* kKeychainService = "com.velumbra.auth-client";
    static constexpr const char* kRefreshTokenAccount = "refreshToken";
    static constexpr const char* kUserIdKey = "authClient.userId";
    static constexpr const char* kAnonymousKey = "authClient.isAnonymous";

    // Create on the main thread; `defaults` must outlive the client.
    explicit IdentityAuthClient(UserDefaults& defaults);
    IdentityAuthClient();  // the standard user defaults
    ~IdentityAuthClient() override;

    // Main thread only, except `getIdToken`, which answers a call from any thread on the main
    // thread.
    std::optional<AuthUser> currentUser() const override { return user_; }
    int addStateListener(AuthStateListener listener) override;
    void removeStateListener(int handle) override;
    void getIdToken(
        bool forceRefresh,
        std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> completion) override;
    void signInAnonymously(AuthUserCompletion completion = {}) override;
    std::optional<AuthClientError> signOut() override;

    void signIn(const std::string& email, const std::string& password, AuthUserCompletion completion) override;
    void createUser(const std::string& email, const std::string& password, AuthUserCompletion completion) override;
    void signInWithCredential(const AuthCredential& credential, AuthUserCompletion completion) override;
    void linkCurrentUser(const AuthCredential& credential, AuthUserCompletion completion) override;
    void restoreSession(std::function<void()> done) override;

private:
    using TokenCompletion = std::function<void(std::optional<std::string>, std::optional<AuthClientError>)>;

    void accountCall(const QString& operation, const std::string& body, bool anonymous, AuthUserCompletion completion);
    void adopt(const std::string& replyBody, bool anonymous, const AuthUserCompletion& completion);
    void refresh(TokenCompletion completion);
    void endSession();
    void notify();

    UserDefaults& defaults_;
    std::optional<AuthUser> user_;
    // The user the defaults name, until `restoreSession` has found their refresh token: a user
    // without tokens is nobody signed in.
    std::optional<AuthUser> storedUser_;
    std::optional<std::string> idToken_;
    std::optional<std::string> refreshToken_;
    QDateTime idTokenExpiry_;
    // Who waits for the renewal on its way, and of which session.
    std::shared_ptr<std::vector<TokenCompletion>> refreshWaiters_;
    std::uint64_t refreshGeneration_ = 0;
    // Moves at every sign-in and sign-out, so a reply that outlived its session changes nothing.
    std::uint64_t generation_ = 0;
    std::shared_ptr<std::map<int, AuthStateListener>> listeners_ = std::make_shared<std::map<int, AuthStateListener>>();
    int nextHandle_ = 1;
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

}  // namespace velumbra
