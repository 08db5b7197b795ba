#pragma once
// The authentication client as the rest of the system sees it: who is signed in, changes of
// that, and the current ID token. Same API style as the document database: completions and
// listener calls arrive later, on the main thread; errors are values.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velumbra {

struct AuthUser {
    std::string uid;
    bool isAnonymous = false;
    // What the account says about itself; a guest has none of them.
    std::optional<std::string> email = std::nullopt;
    std::optional<std::string> displayName = std::nullopt;
    std::optional<std::string> photoURL = std::nullopt;
    bool operator==(const AuthUser&) const = default;
};

enum class AuthClientErrorCode {
    unknown,
    notSignedIn,
    networkError,
    userDisabled,
    invalidCredential,
    cancelled,
    emailAlreadyInUse,  // the service's code 17007
    notConfigured,      // the client offers no such sign-in (the embedded default: a guest only)
};

struct AuthClientError {
    AuthClientErrorCode code = AuthClientErrorCode::unknown;
    std::string message;
    bool operator==(const AuthClientError&) const = default;
};

// What a sign-in proves: an e-mail and password, or an identity provider's tokens.
struct AuthCredential {
    enum class Kind { emailPassword, google, apple };
    Kind kind = Kind::emailPassword;
    std::string email;
    std::string password;
    std::string idToken;
    std::string accessToken;  // Google
    std::string rawNonce;     // Apple

    static AuthCredential emailPassword(std::string email, std::string password);
    static AuthCredential google(std::string idToken, std::string accessToken);
    static AuthCredential apple(std::string idToken, std::string rawNonce);
};

using AuthStateListener = std::function<void(const std::optional<AuthUser>&)>;
using AuthUserCompletion = std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)>;

class AuthClient {
public:
    virtual ~AuthClient() = default;

    // Main thread. Nothing while nobody is signed in.
    virtual std::optional<AuthUser> currentUser() const = 0;

    // Called (on the main thread, after this returns) with the current user, then at every
    // sign-in and sign-out. The handle stops it.
    virtual int addStateListener(AuthStateListener listener) = 0;
    virtual void removeStateListener(int handle) = 0;

    // The signed-in user's ID token; a new one with `forceRefresh`. notSignedIn when nobody is.
    virtual void getIdToken(
        bool forceRefresh,
        std::function<void(std::optional<std::string> token, std::optional<AuthClientError>)> completion) = 0;

    // Signs in as a guest (an anonymous user) and hands back that user.
    virtual void signInAnonymously(
        std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)> completion = {}) = 0;
    virtual std::optional<AuthClientError> signOut() = 0;

    // Account sign-ins. The defaults answer notConfigured: a client without an identity service.
    virtual void signIn(const std::string& email, const std::string& password, AuthUserCompletion completion);
    // emailAlreadyInUse when the address has an account.
    virtual void createUser(const std::string& email, const std::string& password, AuthUserCompletion completion);
    virtual void signInWithCredential(const AuthCredential& credential, AuthUserCompletion completion);
    // Makes the signed-in guest a permanent account with the credential, keeping its identifier.
    virtual void linkCurrentUser(const AuthCredential& credential, AuthUserCompletion completion);

    // Reads what the client keeps between launches (the keychain waits in a nested event loop,
    // so this is not done while constructing); `done` runs later on the main thread.
    virtual void restoreSession(std::function<void()> done);

    // The process-wide client: the embedded one unless another was installed.
    static std::shared_ptr<AuthClient> shared();
    static void setShared(std::shared_ptr<AuthClient> client);
};

}  // namespace velumbra
