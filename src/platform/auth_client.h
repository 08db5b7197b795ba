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
    bool operator==(const AuthUser&) const = default;
};

enum class AuthClientErrorCode { unknown, notSignedIn, networkError, userDisabled, invalidCredential, cancelled };

struct AuthClientError {
    AuthClientErrorCode code = AuthClientErrorCode::unknown;
    std::string message;
    bool operator==(const AuthClientError&) const = default;
};

using AuthStateListener = std::function<void(const std::optional<AuthUser>&)>;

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

    // The process-wide client: the embedded one unless another was installed.
    static std::shared_ptr<AuthClient> shared();
    static void setShared(std::shared_ptr<AuthClient> client);
};

}  // namespace velumbra
