#pragma once
// Who is signed in, for the whole program. A signed-in user has up to two sessions: the REST
// session of FirebaseRESTAuth (made first by every e-mail and identity-provider sign-in, and the
// one whose user is published) and the authentication client's session, which alone
// authenticates document listeners; its user id is published as `firebaseSDKUserId`. A guest
// has only the client's session. When the REST session stands but the client's does not come
// within 8 s, `realtimeSyncDegraded` is raised.
//
// Main thread only. Operations complete later through their completion, never re-entrantly.
// At launch `configure()` queues the restore of both sessions (the keychain waits in a nested
// event loop): `authState` is `unknown` until both have answered, and never afterwards.

#include "cloud/auth/auth_types.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

namespace velumbra {

class AuthClient;
class DelayedTaskScheduler;

class AuthManager : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(AuthResult<>)>;

    static constexpr double kSDKSessionWatchdogSeconds = 8.0;

    struct Options {
        // The authentication client; AuthClient::shared() at each use when none.
        std::shared_ptr<AuthClient> client;
        // Watchdog delays; the main thread's when none.
        std::shared_ptr<DelayedTaskScheduler> scheduler;
        // "[Velumbra] ..." lines; standard output when empty.
        std::function<void(const QString&)> console;
        // Error reports (category "auth"); the shared ErrorLogger when empty.
        std::function<void(const AuthError&, const char* operation, std::source_location)> report;
    };

    // The program's one manager, made on first use (on the main thread).
    static std::shared_ptr<AuthManager> shared();
    // Tests: another manager in its place; none makes a new one at the next use.
    static void setShared(std::shared_ptr<AuthManager> manager);

    explicit AuthManager(Options options = {}, QObject* parent = nullptr);
    ~AuthManager() override;

    // Once at launch; a second call does nothing.
    void configure();

    const AuthState& authState() const { return authState_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<std::string>& firebaseSDKUserId() const { return firebaseSDKUserId_; }
    bool realtimeSyncDegraded() const { return realtimeSyncDegraded_; }
    bool isConfigured() const { return isConfigured_; }
    bool isSDKSessionWatchdogRunning() const { return watchdog_ != 0; }

    std::optional<User> currentUser() const { return authState_.user(); }
    std::optional<std::string> currentUserId() const;
    bool isEmailPasswordUser() const;
    QString providerDisplayName() const;
    bool hasRESTSession() const;

    // The document database refused access while syncing: degraded unless a client session exists.
    void markRealtimeSyncDegradedIfNeeded();
    // The show list's listener was refused: degraded whatever the client session.
    void markRealtimeSyncDegraded();
    // A listener delivered: a degraded mark left by a refusal is lifted (one left by a missing
    // client session stays until that session comes).
    void noteRealtimeSyncDelivered();

    // notConfigured before configure(); otherwise ends both sessions and never fails. With a
    // step before sign-out, a signed-in user's sessions end once the step says it is done (or
    // after kSignOutStepSeconds): what it writes still goes out as that user.
    std::optional<AuthError> signOut();
    static constexpr double kSignOutStepSeconds = 2.0;
    using SignOutStep = std::function<void(std::function<void()> done)>;
    void setBeforeSignOut(SignOutStep step) { beforeSignOut_ = std::move(step); }
    bool isSigningOut() const { return signOutTimeout_ != 0; }
    // The operator's sign-out (a button, a menu, a command): the guard is asked first (true: go
    // now; false: the operator is being asked and `retry` signs out once they agree). Every
    // sign-out the operator starts comes here; `signOut` itself never asks.
    using SignOutGuard = std::function<bool(std::function<void()> retry)>;
    std::optional<AuthError> requestSignOut();
    // One guard at a time; an empty one removes `owner`'s guard, and only its own.
    void setSignOutGuard(const QObject* owner, SignOutGuard guard);

    void signIn(const std::string& email, const std::string& password, Done done = {});
    void signUp(const std::string& email, const std::string& password, Done done = {});
    void signInWithOAuth(const std::string& idToken, const std::optional<std::string>& accessToken,
                         const std::string& providerId, const std::optional<std::string>& nonce, Done done = {});
    void signInAnonymously(Done done = {});
    void linkAnonymousAccountWithEmail(const std::string& email, const std::string& password, Done done = {});
    void sendPasswordReset(const std::string& email, Done done = {});
    void sendPasswordResetForCurrentUser(Done done = {});
    void changePassword(const std::string& currentPassword, const std::string& newPassword, Done done = {});
    void updateProfile(const std::string& displayName, Done done = {});
    std::optional<AuthError> updatePhotoURL(const std::optional<QUrl>& url);
    void deleteAccount(Done done = {});

    // The auth-state listener's body (queued on the main thread).
    void handleSDKUserChange(const std::optional<std::string>& userId);

Q_SIGNALS:
    void authStateChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void firebaseSDKUserIdChanged();
    void realtimeSyncDegradedChanged();

private:
    class SessionRefusalListener;

    AuthClient& client() const;
    void setAuthState(AuthState state);
    void setLoading(bool loading);
    void setErrorMessage(std::optional<QString> message);
    void setDegraded(bool degraded);
    void startSDKSessionWatchdog();
    void cancelWatchdog();
    void finishRestore();
    void restSessionRefused();
    void console(const QString& line) const;
    // Common frame: converts, publishes, reports and hands the error on.
    void reportFailure(const AuthFailure& failure, const char* operation, const Done& done,
                       std::source_location location = std::source_location::current());
    void publishRESTSignIn(const User& user, const Done& done);
    void failLater(AuthFailure failure, const Done& done);
    bool checkConfigured(const Done& done);
    void finishSignOut();

    Options options_;
    mutable std::shared_ptr<AuthClient> client_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    AuthState authState_ = AuthState::unknown();
    bool isLoading_ = false;
    std::optional<QString> errorMessage_;
    std::optional<std::string> firebaseSDKUserId_;
    bool realtimeSyncDegraded_ = false;
    bool degradedByRefusal_ = false;
    bool isConfigured_ = false;
    std::optional<int> sdkAuthStateHandle_;
    std::uint64_t watchdog_ = 0;
    SignOutStep beforeSignOut_;
    const QObject* signOutGuardOwner_ = nullptr;
    SignOutGuard signOutGuard_;
    std::uint64_t signOutTimeout_ = 0;  // while the step before sign-out runs
    int restoresPending_ = 0;
    std::optional<User> restoredUser_;
    std::shared_ptr<SessionRefusalListener> refusalListener_;
};

}  // namespace velumbra
