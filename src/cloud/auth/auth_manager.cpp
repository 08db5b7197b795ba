/*
 * Keeps two sessions side by side: the REST session of FirebaseRESTAuth and that of an AuthClient,
 * which Firestore sync relies on. configure() comes first, and finishRestore() publishes the
 * outcome once both restores have answered. E-mail and provider sign-ins go to REST, then to the
 * client, whose failure there is only logged; a watchdog marks sync as degraded if no client
 * session appears in time. Guests sign in through the client alone. Callbacks of the asynchronous
 * steps hold a QPointer, so one that outlives the manager does nothing, and its `done` is not
 * called.
 */
#include "cloud/auth/auth_manager.h"

#include <QPointer>

#include "cloud/auth/auth_actions.h"
#include "cloud/auth/firebase_rest_auth.h"
#include "cloud/auth/rest_session_listener.h"
#include "logging/error_logger.h"
#include "platform/auth_client.h"
#include "platform/auth_client_identity.h"
#include "platform/cloud_configuration.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/log.h"
#include "platform/main_thread.h"

#include <cstdio>
#include <mutex>

namespace velumbra {
namespace {

const Logger& authManagerLog() {
    static const Logger logger("com.velumbra", "AuthManager");
    return logger;
}

// Covers the shared pointer only, not the fields of the manager it points to.
std::mutex sharedAuthManagerMutex;
std::shared_ptr<AuthManager> sharedAuthManager;
// The identity client is installed once per process, by the first manager that finds a file.
bool cloudServicesConfigured = false;

QString clientErrorText(const AuthClientError& error) { return QString::fromStdString(error.message); }

// Keeps notConfigured as a code of its own, so callers can tell it from a failed request; the rest
// become unknown errors carrying the client's text.
AuthError fromClientError(const AuthClientError& error) {
    if (error.code == AuthClientErrorCode::notConfigured)
        return AuthError::Code::notConfigured;
    return AuthError::unknown(clientErrorText(error));
}

std::optional<std::string> authClientUserId(const std::optional<AuthUser>& user) {
    return user ? std::optional(user->uid) : std::nullopt;
}

// Carries just the id and the guest mark; the other fields keep their defaults.
User authGuestUser(const std::string& id) {
    User user;
    user.id = id;
    user.isAnonymous = true;
    return user;
}

}  // namespace

// Passes a refused REST session on to the manager. The QPointer goes null with the manager, so a
// listener that is still held elsewhere does no harm.
class AuthManager::SessionRefusalListener final : public RESTSessionListener {
public:
    explicit SessionRefusalListener(AuthManager* manager) : manager_(manager) {}
    void sessionRefused() override {
        if (manager_)
            manager_->restSessionRefused();
    }

private:
    QPointer<AuthManager> manager_;
};

// Makes the manager on first use but does not configure it; until configure() runs, the operations
// answer notConfigured.
std::shared_ptr<AuthManager> AuthManager::shared() {
    std::lock_guard lock(sharedAuthManagerMutex);
    if (!sharedAuthManager)
        sharedAuthManager = std::make_shared<AuthManager>();
    return sharedAuthManager;
}

void AuthManager::setShared(std::shared_ptr<AuthManager> manager) {
    std::lock_guard lock(sharedAuthManagerMutex);
    // The old manager may be destroyed right here with the mutex held, so nothing its destructor
    // runs may call shared().
    sharedAuthManager = std::move(manager);
}

AuthManager::AuthManager(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      scheduler_(options_.scheduler ? options_.scheduler : DelayedTaskScheduler::mainThread()) {}

// Timers and the state listener must go before the object does. client() is asked for only if a
// listener was registered, so destruction does not look up a client for nothing.
AuthManager::~AuthManager() {
    cancelWatchdog();
    if (signOutTimeout_)
        scheduler_->cancel(std::exchange(signOutTimeout_, 0));
    if (sdkAuthStateHandle_)
        client().removeStateListener(*sdkAuthStateHandle_);
}

// Looked up on first use and then kept, so a later change of AuthClient::shared() is not noticed
// until client_ is reset.
AuthClient& AuthManager::client() const {
    if (!client_)
        client_ = options_.client ? options_.client : AuthClient::shared();
    return *client_;
}

// ---------------------------------------------------------------------------------------
// Launch

void AuthManager::configure() {
    if (isConfigured_)
        return;
    authManagerLog().debug(QStringLiteral("configure() — thread: %1").arg(QLatin1String(isMainThread() ? "main" : "background")));
    // An injected client skips the process-wide setup.
    if (!options_.client && !cloudServicesConfigured) {
        authManagerLog().info("configure() — Firebase not yet configured, configuring now");
        cloudServicesConfigured = true;
        // Has to happen before the next client() call, which picks up AuthClient::shared() and
        // then holds on to it.
        if (CloudConfiguration::current().isConfigured())
            AuthClient::setShared(std::make_shared<IdentityAuthClient>());
    }
    // From here on the manager follows one client, the one its listener is registered with.
    client_.reset();
    // Set before the restores answer, so operations are accepted while the state is still unknown.
    isConfigured_ = true;
    if (!sdkAuthStateHandle_) {
        QPointer<AuthManager> self(this);
        // Only the user id is passed on, and queued, so handleSDKUserChange() runs from the event
        // loop and not inside the client's notification.
        sdkAuthStateHandle_ = client().addStateListener([self](const std::optional<AuthUser>& user) {
            const auto id = authClientUserId(user);
            QMetaObject::invokeMethod(
                self.data(),
                [self, id] {
                    if (self)
                        self->handleSDKUserChange(id);
                },
                Qt::QueuedConnection);
        });
    }
    refusalListener_ = std::make_shared<SessionRefusalListener>(this);
    FirebaseRESTAuth::setSessionListener(refusalListener_);
    // The keychain waits in a nested event loop: the migration and both restores run in a later
    // turn, and the state stays unknown until both have answered.
    QPointer<AuthManager> self(this);
    // One count for each restore, set before either starts, so the first answer cannot be taken
    // for the last.
    restoresPending_ = 2;
    runOnMainThread(this, [self] {
        if (!self)
            return;
        // Comes before restoreSession(), so that the restore looks for tokens after they have been
        // moved.
        FirebaseRESTAuth::migrateLegacyTokensToKeychain();
        authManagerLog().debug("configure() — checking for persisted session");
        FirebaseRESTAuth::restoreSession([self](std::optional<User> user) {
            if (!self)
                return;
            // Parked here and not published, because the client's restore may still be running.
            self->restoredUser_ = std::move(user);
            self->finishRestore();
        });
        self->client().restoreSession([self] {
            if (self)
                self->finishRestore();
        });
    });
}

// The first answer takes the count from 2 to 1 and returns; the second reaches 0 and decides, in
// whichever order they come.
void AuthManager::finishRestore() {
    if (--restoresPending_ > 0)
        return;
    const auto clientUser = client().currentUser();
    // A REST user wins over whatever the client restored, even a guest. The watchdog then gives a
    // missing client session time to appear.
    if (restoredUser_) {
        if (!clientUser)
            authManagerLog().info(
                "REST session found but Firebase Auth SDK has no session — Firestore listeners may need re-auth");
        setAuthState(AuthState::signedIn(*restoredUser_));
        restoredUser_.reset();
        startSDKSessionWatchdog();
        return;
    }
    // Without a REST session only a guest is restored; a permanent client user alone ends as
    // signed out.
    if (clientUser && clientUser->isAnonymous) {
        authManagerLog().info("Restoring anonymous Firebase Auth session");
        setAuthState(AuthState::signedIn(authGuestUser(clientUser->uid)));
        return;
    }
    setAuthState(AuthState::signedOut());
}

// ---------------------------------------------------------------------------------------
// The client's session and the watchdog

void AuthManager::handleSDKUserChange(const std::optional<std::string>& userId) {
    // A repeated notice for the same user stops here, so firebaseSDKUserIdChanged stands for a
    // real change.
    if (userId == firebaseSDKUserId_)
        return;
    firebaseSDKUserId_ = userId;
    // An arriving client session ends the degraded state at once; a cleared one does not start it.
    if (userId) {
        setDegraded(false);
        cancelWatchdog();
    }
    authManagerLog().info(QStringLiteral("Firebase Auth SDK session %1").arg(QLatin1String(userId ? "established" : "cleared")));
    Q_EMIT firebaseSDKUserIdChanged();
}

// Restarts the wait, so at most one watchdog is pending. With a client session already known there
// is nothing to wait for.
void AuthManager::startSDKSessionWatchdog() {
    cancelWatchdog();
    if (firebaseSDKUserId_)
        return;
    QPointer<AuthManager> self(this);
    watchdog_ = scheduler_->schedule(kSDKSessionWatchdogSeconds, this, [self] {
        if (!self)
            return;
        // The timer has fired, so its handle is forgotten first; otherwise cancelWatchdog() would
        // later cancel a handle that is no longer pending.
        self->watchdog_ = 0;
        if (self->firebaseSDKUserId_)
            return;
        // A sign-out may have happened during the wait; with no REST token there is no sync to
        // call degraded.
        if (FirebaseRESTAuth::idToken()) {
            self->setDegraded(true);
            authManagerLog().error(
                "Real-time sync degraded: REST session active but Firebase Auth SDK session never established");
        }
    });
}

// 0 stands for no pending timer, and the exchange makes a second call do nothing.
void AuthManager::cancelWatchdog() {
    if (watchdog_)
        scheduler_->cancel(std::exchange(watchdog_, 0));
}

// Has no effect while a client session exists; markRealtimeSyncDegraded() is the form that applies
// regardless.
void AuthManager::markRealtimeSyncDegradedIfNeeded() {
    if (firebaseSDKUserId_)
        return;
    setDegraded(true);
    cancelWatchdog();
}

// degradedByRefusal_ records that the mark was set whether or not a client session exists, which
// lets noteRealtimeSyncDelivered() lift it on delivery alone.
void AuthManager::markRealtimeSyncDegraded() {
    setDegraded(true);
    degradedByRefusal_ = true;
    cancelWatchdog();
}

// After a refusal, a delivery is proof enough to lift the mark. After the watchdog's mark it also
// takes a client session, so a delivery with no client user leaves that mark in place.
void AuthManager::noteRealtimeSyncDelivered() {
    if (realtimeSyncDegraded_ && (degradedByRefusal_ || firebaseSDKUserId_))
        setDegraded(false);
}

// The returned error covers only a refused start. A null result can also mean that the sign-out is
// still waiting for the beforeSignOut_ step, so authStateChanged is what tells of its end.
std::optional<AuthError> AuthManager::signOut() {
    if (!isConfigured_)
        return AuthError(AuthError::Code::notConfigured);
    if (signOutTimeout_)
        return std::nullopt;  // already on its way
    if (beforeSignOut_ && client().currentUser()) {
        // The step's writes (presence going offline) need the session they are about to lose.
        auto finished = std::make_shared<bool>(false);
        QPointer<AuthManager> self(this);
        auto finish = [self, finished] {
            if (!self || std::exchange(*finished, true))
                return;
            self->finishSignOut();
        };
        // Stored before the step starts, so a step that finishes at once has its timer cancelled
        // in finishSignOut(). While it is nonzero it also marks a sign-out in progress.
        signOutTimeout_ = scheduler_->schedule(kSignOutStepSeconds, this, [this, finish] {
            signOutTimeout_ = 0;
            console(QStringLiteral("[Velumbra] Signing out without waiting longer for the offline presence write"));
            finish();
        });
        beforeSignOut_(finish);
        return std::nullopt;
    }
    finishSignOut();
    return std::nullopt;
}

// The entry that lets a guard step in. If the guard returns false, nothing happens now, and the
// callback it was given signs out later if it is called; if it returns true, the sign-out goes
// ahead here.
std::optional<AuthError> AuthManager::requestSignOut() {
    if (!isConfigured_)
        return AuthError(AuthError::Code::notConfigured);
    if (signOutGuard_ && authState_.isSignedIn()) {
        QPointer<AuthManager> self(this);
        if (!signOutGuard_([self] {
                if (self)
                    (void)self->signOut();
            }))
            return std::nullopt;
    }
    return signOut();
}

// An empty guard removes the current one only for the owner that set it, so a former owner
// clearing up late cannot remove its successor's guard.
void AuthManager::setSignOutGuard(const QObject* owner, SignOutGuard guard) {
    if (!guard) {
        if (signOutGuardOwner_ == owner) {
            signOutGuardOwner_ = nullptr;
            signOutGuard_ = nullptr;
        }
        return;
    }
    signOutGuardOwner_ = owner;
    signOutGuard_ = std::move(guard);
}

// Both sessions and the Google sign-in are dropped before the state is published, so listeners of
// authStateChanged run after the clean-up.
void AuthManager::finishSignOut() {
    if (signOutTimeout_)
        scheduler_->cancel(std::exchange(signOutTimeout_, 0));
    FirebaseRESTAuth::clearSession();
    (void)client().signOut();
    SignInCoordinators::shared()->signOutGoogle();
    setDegraded(false);
    cancelWatchdog();
    setAuthState(AuthState::signedOut());
}

// Called through SessionRefusalListener. A guest has no REST session to lose, so the guest state
// stays as it is.
void AuthManager::restSessionRefused() {
    // The REST session is gone (cleared by the refresh that was refused); its user with it.
    if (!authState_.isSignedIn() || authState_.user()->isAnonymous)
        return;
    cancelWatchdog();
    setAuthState(AuthState::signedOut());
    setErrorMessage(QStringLiteral("Session expired. Please sign in again."));
}

// ---------------------------------------------------------------------------------------
// Published values

std::optional<std::string> AuthManager::currentUserId() const {
    const auto& user = authState_.user();
    return user ? std::optional(user->id) : std::nullopt;
}

// Asks the stored REST session, not authState_.
bool AuthManager::isEmailPasswordUser() const { return FirebaseRESTAuth::currentProvider() == "password"; }
QString AuthManager::providerDisplayName() const {
    // A guest signed in with no provider at all: say so rather than "Unknown".
    if (const auto user = currentUser(); user && user->isAnonymous)
        return QStringLiteral("Guest");
    return FirebaseRESTAuth::providerDisplayName();
}
bool AuthManager::hasRESTSession() const { return FirebaseRESTAuth::idToken().has_value(); }

// An equal state emits nothing. Callers that change one field of the user therefore edit a copy
// and pass it in; editing in place would leave no difference to detect.
void AuthManager::setAuthState(AuthState state) {
    if (state == authState_)
        return;
    authState_ = std::move(state);
    Q_EMIT authStateChanged();
}

void AuthManager::setLoading(bool loading) {
    if (loading == isLoading_)
        return;
    isLoading_ = loading;
    Q_EMIT isLoadingChanged();
}

void AuthManager::setErrorMessage(std::optional<QString> message) {
    if (message == errorMessage_)
        return;
    errorMessage_ = std::move(message);
    Q_EMIT errorMessageChanged();
}

// Clearing also forgets the refusal, even when the state was not degraded, so an old refusal
// cannot influence the next mark.
void AuthManager::setDegraded(bool degraded) {
    if (!degraded)
        degradedByRefusal_ = false;
    if (degraded == realtimeSyncDegraded_)
        return;
    realtimeSyncDegraded_ = degraded;
    Q_EMIT realtimeSyncDegradedChanged();
}

// An injected sink replaces standard output entirely.
void AuthManager::console(const QString& line) const {
    if (options_.console) {
        options_.console(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // When stdout is a pipe or a file it is buffered in blocks; the flush makes each line appear
    // at once.
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------
// Sign-in operations

void AuthManager::failLater(AuthFailure failure, const Done& done) {
    // Goes through runOnMainThread so that the caller's own function can return first. Without a
    // `done` the failure is dropped, and errorMessage_ is not touched.
    if (done)
        runOnMainThread(this, [done, failure = std::move(failure)] { done(AuthResult<>(failure)); });
}

// On false the answer to `done` is already arranged, so the caller must simply return and not call
// it again.
bool AuthManager::checkConfigured(const Done& done) {
    if (isConfigured_)
        return true;
    failLater(AuthError(AuthError::Code::notConfigured), done);
    return false;
}

// The common failure end of the sign-ins, the guest upgrade and the password reset: publish the
// text, report it, end loading, then call `done`. The callback comes last, so it sees the final
// state and can start a new operation without having its loading flag cleared.
void AuthManager::reportFailure(const AuthFailure& failure, const char* operation, const Done& done,
                                std::source_location location) {
    const AuthError error = asAuthError(failure);
    setErrorMessage(error.description());
    // An injected reporter takes the place of the error logger; the two do not both run.
    if (options_.report) {
        options_.report(error, operation, location);
    } else {
        ReportedError reported;
        reported.message = error.description().toStdString();
        reported.description = reported.message;
        reported.domain = "AuthError";
        reported.code = std::int64_t(error.code());
        reported.callSiteFunction = operation;
        ErrorLogger::shared().log(reported, "auth", ErrorSeverity::error, std::nullopt, location);
    }
    setLoading(false);
    if (done)
        done(AuthResult<>(error));
}

// The client's session is announced through a queued call and may not be known yet even after a
// successful client sign-in. The watchdog started here is then cancelled by handleSDKUserChange().
void AuthManager::publishRESTSignIn(const User& user, const Done& done) {
    setAuthState(AuthState::signedIn(user));
    startSDKSessionWatchdog();
    setLoading(false);
    if (done)
        done(AuthResult<>(std::monostate{}));
}

// REST decides whether the sign-in succeeds. The client is tried only after that, and `done` waits
// for its answer, although either answer leads to publishRESTSignIn().
void AuthManager::signIn(const std::string& email, const std::string& password, Done done) {
    if (!checkConfigured(done))
        return;
    setLoading(true);
    setErrorMessage(std::nullopt);
    QPointer<AuthManager> self(this);
    FirebaseRESTAuth::signIn(email, password, [self, email, password, done](AuthResult<User> result) {
        if (!self)
            return;
        if (!result.ok())
            return self->reportFailure(result.failure(), "signIn(email:password:)", done);
        const User user = result.value();
        self->client().signIn(email, password, [self, user, done](std::optional<AuthUser>, std::optional<AuthClientError> error) {
            if (!self)
                return;
            // Not passed to `done`: the account works over REST, and only the Firestore listeners
            // go without authentication.
            if (error) {
                authManagerLog().error(QStringLiteral("Firebase Auth SDK sign-in failed (continuing with REST auth): %1")
                                           .arg(clientErrorText(*error)));
                self->console(QStringLiteral("[Velumbra] Firebase Auth SDK sign-in FAILED (REST-only fallback, Firestore "
                                             "listeners will NOT authenticate): ")
                              + clientErrorText(*error));
            } else {
                authManagerLog().info("Firebase Auth SDK session established (Firestore sync active)");
                self->console(QStringLiteral("[Velumbra] Firebase Auth SDK session established — Firestore sync active"));
            }
            self->publishRESTSignIn(user, done);
        });
    });
}

// Creates the account over REST first and then in the client. Once REST has succeeded, no client
// error makes the sign-up fail.
void AuthManager::signUp(const std::string& email, const std::string& password, Done done) {
    if (!checkConfigured(done))
        return;
    setLoading(true);
    setErrorMessage(std::nullopt);
    QPointer<AuthManager> self(this);
    FirebaseRESTAuth::signUp(email, password, [self, email, password, done](AuthResult<User> result) {
        if (!self)
            return;
        if (!result.ok())
            return self->reportFailure(result.failure(), "signUp(email:password:)", done);
        const User user = result.value();
        self->client().createUser(email, password, [self, user, email, password, done](
                                                       std::optional<AuthUser>, std::optional<AuthClientError> error) {
            if (!self)
                return;
            if (!error)
                return self->publishRESTSignIn(user, done);
            // An error other than "already in use" ends the client's part here; signing in would
            // not be a meaningful second try.
            if (error->code != AuthClientErrorCode::emailAlreadyInUse) {
                authManagerLog().error(QStringLiteral("Firebase Auth SDK sign-up failed (continuing with REST auth): %1")
                                           .arg(clientErrorText(*error)));
                return self->publishRESTSignIn(user, done);
            }
            // The REST call has just made the account: sign the client in to it instead.
            self->client().signIn(email, password, [self, user, done](std::optional<AuthUser>,
                                                                       std::optional<AuthClientError> fallback) {
                if (!self)
                    return;
                if (fallback)
                    authManagerLog().error(
                        QStringLiteral("Firebase Auth SDK sign-up fallback failed (continuing with REST auth): %1")
                            .arg(clientErrorText(*fallback)));
                self->publishRESTSignIn(user, done);
            });
        });
    });
}

// Same order as the e-mail sign-in: REST decides, the client follows. The Apple flow passes no
// access token but a raw nonce.
void AuthManager::signInWithOAuth(const std::string& idToken, const std::optional<std::string>& accessToken,
                                  const std::string& providerId, const std::optional<std::string>& nonce, Done done) {
    if (!checkConfigured(done))
        return;
    setLoading(true);
    setErrorMessage(std::nullopt);
    QPointer<AuthManager> self(this);
    FirebaseRESTAuth::signInWithIdp(idToken, providerId, nonce, [self, idToken, accessToken, providerId, nonce,
                                                                 done](AuthResult<User> result) {
        if (!self)
            return;
        if (!result.ok())
            return self->reportFailure(result.failure(), "signInWithOAuth(idToken:accessToken:providerId:nonce:)", done);
        const User user = result.value();
        // The client needs a different second value for each provider: the raw nonce for Apple,
        // the access token for the rest, which are treated as Google. A missing value becomes an
        // empty string.
        const AuthCredential credential = providerId == "apple.com"
                                              ? AuthCredential::apple(idToken, nonce.value_or(std::string()))
                                              : AuthCredential::google(idToken, accessToken.value_or(std::string()));
        self->client().signInWithCredential(credential, [self, user, done](std::optional<AuthUser>,
                                                                           std::optional<AuthClientError> error) {
            if (!self)
                return;
            if (error)
                authManagerLog().error(QStringLiteral("Firebase Auth SDK sign-in failed (continuing with REST auth): %1")
                                           .arg(clientErrorText(*error)));
            self->publishRESTSignIn(user, done);
        });
    });
}

// Uses the client only. There is no REST session here, so the state is set directly and no
// watchdog is started.
void AuthManager::signInAnonymously(Done done) {
    if (!checkConfigured(done))
        return;
    setLoading(true);
    setErrorMessage(std::nullopt);
    QPointer<AuthManager> self(this);
    client().signInAnonymously([self, done](std::optional<AuthUser> user, std::optional<AuthClientError> error) {
        if (!self)
            return;
        // An answer with neither an error nor a user counts as a failure, since there would be no
        // id to publish.
        if (error || !user)
            return self->reportFailure(
                AuthError::unknown(error ? clientErrorText(*error) : QStringLiteral("No user")), "signInAnonymously()", done);
        self->setAuthState(AuthState::signedIn(authGuestUser(user->uid)));
        self->setLoading(false);
        if (done)
            done(AuthResult<>(std::monostate{}));
    });
}

// Turns the guest into a permanent account by linking an e-mail credential to the client's current
// user, then opens a REST session with the same details.
void AuthManager::linkAnonymousAccountWithEmail(const std::string& email, const std::string& password, Done done) {
    if (!checkConfigured(done))
        return;
    // Asks the client and not authState_, because the client's user is the one that gets linked.
    const auto current = client().currentUser();
    if (!current || !current->isAnonymous) {
        failLater(AuthError::signInFailed(QStringLiteral("No anonymous user to upgrade")), done);
        return;
    }
    setLoading(true);
    setErrorMessage(std::nullopt);
    QPointer<AuthManager> self(this);
    client().linkCurrentUser(AuthCredential::emailPassword(email, password), [self, email, password, done](
                                                                                 std::optional<AuthUser> linked,
                                                                                 std::optional<AuthClientError> error) {
        if (!self)
            return;
        // Up to this point the published state still shows the guest, so a failed upgrade leaves
        // the guest signed in.
        if (error || !linked)
            return self->reportFailure(error ? fromClientError(*error) : AuthError::unknown(QStringLiteral("No user")),
                                       "linkAnonymousAccountWithEmail(email:password:)", done);
        // Built from the linked client user, so it can be published even if the REST sign-in below
        // brings no user.
        User user;
        user.id = linked->uid;
        user.email = linked->email;
        user.displayName = linked->displayName;
        if (linked->photoURL)
            user.photoURL = QUrl(QString::fromStdString(*linked->photoURL));
        // A REST session for the now permanent account; whether it comes is not the upgrade's concern.
        FirebaseRESTAuth::signIn(email, password, [self, user, done](AuthResult<User>) {
            if (!self)
                return;
            // Published only after the REST call has answered, so listeners do not act while that
            // call is still open.
            self->setAuthState(AuthState::signedIn(user));
            self->setLoading(false);
            if (done)
                done(AuthResult<>(std::monostate{}));
        });
    });
}

// Leaves the authentication state alone: it changes only the loading flag and the error message.
void AuthManager::sendPasswordReset(const std::string& email, Done done) {
    if (!checkConfigured(done))
        return;
    setLoading(true);
    setErrorMessage(std::nullopt);
    QPointer<AuthManager> self(this);
    FirebaseRESTAuth::sendPasswordReset(email, [self, done](AuthResult<> result) {
        if (!self)
            return;
        if (!result.ok())
            return self->reportFailure(result.failure(), "sendPasswordReset(email:)", done);
        self->setLoading(false);
        if (done)
            done(AuthResult<>(std::monostate{}));
    });
}

void AuthManager::sendPasswordResetForCurrentUser(Done done) {
    if (!checkConfigured(done))
        return;
    // Signed-out users and those without an e-mail address are refused before any request goes
    // out, and without the loading flag being raised.
    const auto user = currentUser();
    if (!user || !user->email) {
        failLater(AuthError(AuthError::Code::noEmailForUser), done);
        return;
    }
    sendPasswordReset(*user->email, std::move(done));
}

// Signs in with the current password first, so a wrong one stops the change before the new
// password is sent. Failures go only to `done`; errorMessage_ is neither set nor cleared, unlike
// in the sign-in operations.
void AuthManager::changePassword(const std::string& currentPassword, const std::string& newPassword, Done done) {
    if (!checkConfigured(done))
        return;
    setLoading(true);
    const auto user = currentUser();
    if (!user || !user->email) {
        setLoading(false);
        failLater(AuthError(AuthError::Code::noEmailForUser), done);
        return;
    }
    QPointer<AuthManager> self(this);
    // Shared by both steps, so that each failure lowers the loading flag before `done` hears of
    // it.
    auto fail = [self, done](const AuthFailure& failure) {
        if (!self)
            return;
        self->setLoading(false);
        if (done)
            done(AuthResult<>(failure));
    };
    FirebaseRESTAuth::signIn(*user->email, currentPassword, [self, newPassword, done, fail](AuthResult<User> checked) {
        if (!self)
            return;
        if (!checked.ok())
            return fail(checked.failure());
        FirebaseRESTAuth::changePassword(newPassword, [self, done, fail](AuthResult<> changed) {
            if (!self)
                return;
            if (!changed.ok())
                return fail(changed.failure());
            self->setLoading(false);
            if (done)
                done(AuthResult<>(std::monostate{}));
        });
    });
}

// Does not raise the loading flag, and a failure reaches only `done`.
void AuthManager::updateProfile(const std::string& displayName, Done done) {
    if (!checkConfigured(done))
        return;
    QPointer<AuthManager> self(this);
    FirebaseRESTAuth::updateProfile(displayName, [self, displayName, done](AuthResult<> result) {
        if (!self)
            return;
        // The user may have signed out while the request ran; then there is no user to rename, and
        // `done` still gets the result.
        if (result.ok() && self->authState_.isSignedIn()) {
            User user = *self->authState_.user();
            user.displayName = displayName;
            self->setAuthState(AuthState::signedIn(std::move(user)));
        }
        if (done)
            done(result);
    });
}

// Changes the published user only and sends no request. Null removes the photo; when signed out
// nothing changes, and the result is still free of error.
std::optional<AuthError> AuthManager::updatePhotoURL(const std::optional<QUrl>& url) {
    if (!isConfigured_)
        return AuthError(AuthError::Code::notConfigured);
    if (authState_.isSignedIn()) {
        User user = *authState_.user();
        user.photoURL = url;
        setAuthState(AuthState::signedIn(std::move(user)));
    }
    return std::nullopt;
}

// A failure goes to `done` without touching errorMessage_ or the signed-in state, so the user can
// try again.
void AuthManager::deleteAccount(Done done) {
    if (!checkConfigured(done))
        return;
    setLoading(true);
    QPointer<AuthManager> self(this);
    FirebaseRESTAuth::deleteAccount([self, done](AuthResult<> result) {
        if (!self)
            return;
        if (!result.ok()) {
            self->setLoading(false);
            if (done)
                done(result);
            return;
        }
        // The stored tokens belong to an account that no longer exists; they are dropped before
        // listeners hear of the signed-out state.
        FirebaseRESTAuth::clearSession();
        self->setAuthState(AuthState::signedOut());
        self->setLoading(false);
        if (done)
            done(AuthResult<>(std::monostate{}));
    });
}

}  // namespace velumbra
