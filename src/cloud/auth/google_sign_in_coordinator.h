#pragma once
// Google sign-in on the desktop: the authorization-code flow in the system browser with a
// redirect to a listener on 127.0.0.1 (a random port, only for the run), "state" and PKCE (S256)
// checked, scopes "openid email profile". The provider's ID and access tokens go to the auth
// manager's OAuth sign-in under "google.com". Client id and secret come from the service
// configuration file; nothing secret is ever logged.
//
// Main thread only. Failures carry the sign-in client's codes as ForeignError before mapping:
// -5 cancelled (denied in the browser, or no redirect within the time limit), -4 no saved
// authorization; -6 and -8 are kept in the map for completeness.

#include "cloud/auth/auth_types.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QOAuth2AuthorizationCodeFlow;
class QOAuthHttpServerReplyHandler;
class QTimer;

namespace velumbra {

class AuthManager;
class CloudConfiguration;
class Keychain;

class GoogleSignInCoordinator : public QObject {
    Q_OBJECT
public:
    struct Tokens {
        std::string idToken;
        std::string accessToken;
    };
    using Done = std::function<void(AuthResult<>)>;
    using TokensDone = std::function<void(AuthResult<Tokens>)>;

    static constexpr int kNoSavedAuthorization = -4;
    static constexpr int kCancelled = -5;
    static constexpr int kEnterpriseMobilityManagement = -6;
    static constexpr int kScopesAlreadyGranted = -8;
    static constexpr const char* kKeychainService = "com.velumbra.google-signin";
    static constexpr const char* kKeychainAccount = "refresh_token";
    static constexpr const char* kAuthorizationEndpointKey = "cloud.googleAuthorizationEndpoint";
    static constexpr const char* kTokenEndpointKey = "cloud.googleTokenEndpoint";
    static constexpr int kDefaultRedirectTimeoutMs = 5 * 60 * 1000;

    struct Options {
        // Opens the authorization page; QDesktopServices::openUrl when empty.
        std::function<bool(const QUrl&)> openBrowser;
        // Whether a window exists to sign in over; any top-level window when empty.
        std::function<bool()> hasWindow;
        // The configuration; CloudConfiguration::current() at each sign-in when empty.
        std::function<CloudConfiguration()> configuration;
        // The provider's endpoints; the settings (or Google's) when empty.
        QUrl authorizationEndpoint;
        QUrl tokenEndpoint;
        // The auth manager; AuthManager::shared() when none.
        std::shared_ptr<AuthManager> manager;
        // Keychain::shared() when none.
        std::shared_ptr<Keychain> keychain;
        int redirectTimeoutMs = kDefaultRedirectTimeoutMs;
    };

    static std::shared_ptr<GoogleSignInCoordinator> shared();
    static void setShared(std::shared_ptr<GoogleSignInCoordinator> coordinator);

    GoogleSignInCoordinator();
    explicit GoogleSignInCoordinator(Options options, QObject* parent = nullptr);
    ~GoogleSignInCoordinator() override;

    bool isSigningIn() const { return isSigningIn_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    // The whole sign-in, ending signed in on the auth manager.
    void signIn(Done done = {});
    // The interactive part only.
    void requestTokens(TokensDone done);
    // Ends a running flow as cancelled; its listener closes.
    void signOut();
    // Deletes our saved refresh token; failures are ignored.
    void clearSavedAuthorization();

    // The listener of a running flow: its address and port (tests read it from the socket).
    std::optional<std::pair<QString, quint16>> listenerAddress() const;

    static AuthError mapFailure(const AuthFailure& failure);

Q_SIGNALS:
    void isSigningInChanged();
    void errorMessageChanged();

private:
    void setSigningIn(bool value);
    void setErrorMessage(std::optional<QString> message);
    void finishFlow(AuthResult<Tokens> result);
    void failSignIn(const AuthFailure& failure, const Done& done);

    Options options_;
    bool isSigningIn_ = false;
    std::optional<QString> errorMessage_;
    QPointer<QOAuth2AuthorizationCodeFlow> flow_;
    QPointer<QOAuthHttpServerReplyHandler> handler_;
    QPointer<QTimer> timer_;
    TokensDone pending_;
};

}  // namespace velumbra
