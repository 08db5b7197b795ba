#pragma once
// Sign in with Apple: a fresh nonce per request, only its SHA-256 sent to Apple, and the identity
// token handed with the raw nonce to the auth manager under "apple.com". The sign-in itself needs
// Apple's own system sheet (an AppleAuthorizationController); Linux has none, so there
// `isAvailable()` is false and `signIn()` refuses with a plain statement.
//
// Main thread only.

#include "cloud/auth/auth_types.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velumbra {

class AppleSignInCoordinator;
class AuthManager;

struct AppleAuthorizationRequest {
    bool requestsFullName = true;
    bool requestsEmail = true;
    QString hashedNonce;  // sha256Hex of the raw nonce
};

// What the controller hands back on success.
struct AppleCredential {
    bool isAppleIDCredential = true;
    std::optional<QByteArray> identityToken;
};

// The platform's authorization sheet: runs one request and answers through the coordinator's
// two completion callbacks, on the main thread.
class AppleAuthorizationController {
public:
    virtual ~AppleAuthorizationController() = default;
    virtual void performRequest(const AppleAuthorizationRequest& request, AppleSignInCoordinator& delegate) = 0;
};

class AppleSignInCoordinator : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(AuthResult<>)>;
    using TokenDone = std::function<void(AuthResult<std::pair<std::string, std::string>>)>;

    static constexpr const char* kErrorDomain = "com.apple.AuthenticationServices.AuthorizationError";
    static constexpr const char* kNotAvailableText = "Sign in with Apple is not available on Linux";

    static std::shared_ptr<AppleSignInCoordinator> shared();
    static void setShared(std::shared_ptr<AppleSignInCoordinator> coordinator);

    // No controller: the sign-in is not available (Linux).
    explicit AppleSignInCoordinator(std::shared_ptr<AppleAuthorizationController> controller = nullptr,
                                    std::shared_ptr<AuthManager> manager = nullptr, QObject* parent = nullptr);

    bool isAvailable() const { return controller_ != nullptr; }
    bool isSigningIn() const { return isSigningIn_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<std::string>& currentNonce() const { return currentNonce_; }

    void signIn(Done done = {});
    // (identity token, raw nonce).
    void getAppleIdToken(TokenDone done);

    // `length` characters of the 64-character alphabet (no "W"), from OpenSSL's RAND_bytes.
    static AuthResult<std::string> makeNonce(int length);
    static std::string sha256Hex(const std::string& text);

    // The controller's callbacks.
    void didCompleteWithAuthorization(const AppleCredential& credential);
    // `domain` is the error's domain; codes 1000 to 1005 count only in kErrorDomain.
    void didCompleteWithError(const QString& domain, int code, const QString& description);

Q_SIGNALS:
    void isSigningInChanged();
    void errorMessageChanged();

private:
    void resume(AuthResult<std::string> result);
    void setSigningIn(bool value);
    void setErrorMessage(std::optional<QString> message);

    std::shared_ptr<AppleAuthorizationController> controller_;
    std::shared_ptr<AuthManager> manager_;
    bool isSigningIn_ = false;
    std::optional<QString> errorMessage_;
    std::optional<std::string> currentNonce_;
    std::function<void(AuthResult<std::string>)> continuation_;
};

}  // namespace velumbra
