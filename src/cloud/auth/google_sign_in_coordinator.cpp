/*
 * Runs a Google sign-in as an authorization-code flow in the browser and hands the resulting
 * tokens to the auth manager. signIn() wraps requestTokens(), which checks its preconditions, then
 * builds one flow object that owns the redirect listener, the time limit and the network manager.
 * Once that flow is set up, its outcomes meet in finishFlow(), which tears it down and calls the
 * callback kept in pending_. One flow runs at a time, so a new request first ends the earlier one
 * as cancelled. Failures travel as AuthFailure and become user-facing errors in mapFailure().
 */
#include "cloud/auth/google_sign_in_coordinator.h"

#include "cloud/auth/auth_manager.h"
#include "platform/cloud_configuration.h"
#include "platform/keychain.h"
#include "platform/log.h"
#include "platform/user_defaults.h"

#include <QtNetworkAuth/QOAuth2AuthorizationCodeFlow>
#include <QtNetworkAuth/QOAuthHttpServerReplyHandler>

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QWindow>

#include <openssl/rand.h>

#include <mutex>

namespace velumbra {
namespace {

const Logger& googleSignInLog() {
    static const Logger logger("com.velumbra", "GoogleSignIn");
    return logger;
}

// Guards only the pointer below, which shared() and setShared() read or replace; it gives no
// protection to calls on the coordinator itself.
std::mutex googleCoordinatorMutex;
std::shared_ptr<GoogleSignInCoordinator> sharedGoogleCoordinator;

// Serves both PKCE values: the verifier and its challenge are each made from 32 bytes, so both
// come out as 43 characters, the 44th being the dropped "=".
QByteArray base64UrlNoPadding(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// 32 random bytes give a 43-character verifier of unreserved characters.
std::optional<QByteArray> makeCodeVerifier() {
    QByteArray bytes(32, '\0');
    // RAND_bytes returns 1 only on success. Any other result gives nullopt, so the zero-filled
    // buffer can never become a verifier.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(bytes.size())) != 1)
        return std::nullopt;
    return base64UrlNoPadding(bytes);
}

// The first non-empty source wins: the option, then the stored setting, then the built-in address.
// A setting stored as an empty string counts as absent.
QUrl endpointSetting(const QUrl& given, const char* key, const char* fallback) {
    if (!given.isEmpty())
        return given;
    if (const auto value = UserDefaults::standard().string(QString::fromLatin1(key)); value && !value->isEmpty())
        return QUrl(*value);
    return QUrl(QString::fromLatin1(fallback));
}

bool anyVisibleWindow() {
    const auto windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(), [](const QWindow* w) { return w->isVisible(); });
}

// The code decides what survives mapFailure(): kCancelled drops the description, while a code
// without its own case, such as -1, keeps it in an unknown error.
ForeignError clientError(int code, const QString& description) {
    return ForeignError{code, description};
}

}  // namespace

// Creates the coordinator on first use. The caller gets its own shared_ptr, so a later setShared()
// does not destroy an instance still in use.
std::shared_ptr<GoogleSignInCoordinator> GoogleSignInCoordinator::shared() {
    std::lock_guard lock(googleCoordinatorMutex);
    if (!sharedGoogleCoordinator)
        sharedGoogleCoordinator = std::make_shared<GoogleSignInCoordinator>();
    return sharedGoogleCoordinator;
}

// Passing null drops the current instance, and the next shared() builds one with default options.
void GoogleSignInCoordinator::setShared(std::shared_ptr<GoogleSignInCoordinator> coordinator) {
    std::lock_guard lock(googleCoordinatorMutex);
    sharedGoogleCoordinator = std::move(coordinator);
}

GoogleSignInCoordinator::GoogleSignInCoordinator() : GoogleSignInCoordinator(Options{}) {}

GoogleSignInCoordinator::GoogleSignInCoordinator(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

GoogleSignInCoordinator::~GoogleSignInCoordinator() {
    // Cleared first, so a run cut short by destruction ends without calling its callback.
    pending_ = nullptr;
    // Deleting the flow also deletes its children: listener, timer and network manager. After
    // finishFlow() the pointer is null, and a flow still waiting for deleteLater() goes with this
    // object as its parent.
    if (flow_)
        delete flow_;
}

// An AuthError passes through unchanged; a ForeignError is translated by its code. So {-5, "x"}
// becomes cancelled without the text, and {-1, "x"} reaches the default case and becomes
// unknown("x").
AuthError GoogleSignInCoordinator::mapFailure(const AuthFailure& failure) {
    if (const auto* error = std::get_if<AuthError>(&failure))
        return *error;
    const auto& foreign = std::get<ForeignError>(failure);
    switch (foreign.code) {
    case kScopesAlreadyGranted:
        return AuthError::signInFailed(QStringLiteral("Scopes already granted"));
    case kEnterpriseMobilityManagement:
        return AuthError::signInFailed(QStringLiteral("Enterprise mobility management error"));
    case kCancelled:
        return AuthError::Code::cancelled;
    case kNoSavedAuthorization:
        return AuthError::signInFailed(QStringLiteral("No saved credentials"));
    default:
        return AuthError::unknown(foreign.description);
    }
}

void GoogleSignInCoordinator::setSigningIn(bool value) {
    if (isSigningIn_ == value)
        return;
    // Stored before the signal, so a slot that reads isSigningIn() sees the new value. The setter
    // for the error message keeps the same order.
    isSigningIn_ = value;
    Q_EMIT isSigningInChanged();
}

void GoogleSignInCoordinator::setErrorMessage(std::optional<QString> message) {
    if (errorMessage_ == message)
        return;
    errorMessage_ = std::move(message);
    Q_EMIT errorMessageChanged();
}

// The message and the flag are published before the callback runs, so the callback already sees
// the coordinator in its final state.
void GoogleSignInCoordinator::failSignIn(const AuthFailure& failure, const Done& done) {
    const AuthError mapped = mapFailure(failure);
    setErrorMessage(mapped.description());
    setSigningIn(false);
    if (done)
        done(mapped);
}

void GoogleSignInCoordinator::signIn(Done done) {
    requestTokens([this, done](AuthResult<Tokens> tokens) {
        if (!tokens) {
            failSignIn(tokens.failure(), done);
            return;
        }
        // Chosen when the tokens arrive, not when signIn() is called.
        auto manager = options_.manager ? options_.manager : AuthManager::shared();
        // The manager may answer after the coordinator is gone. The QPointer then reads null, and
        // the answer is dropped without calling done.
        QPointer<GoogleSignInCoordinator> self(this);
        manager->signInWithOAuth(tokens.value().idToken, tokens.value().accessToken, "google.com", std::nullopt,
                                 [self, done](AuthResult<> result) {
                                     if (!self)
                                         return;
                                     if (!result) {
                                         // The manager's own failure: passed on as it is, never as a client code.
                                         self->failSignIn(result.error(), done);
                                         return;
                                     }
                                     self->setSigningIn(false);
                                     if (done)
                                         done(std::monostate{});
                                 });
    });
}

// The early checks answer through failLater. Once the listener is up, done moves into pending_ and
// finishFlow() answers instead.
void GoogleSignInCoordinator::requestTokens(TokensDone done) {
    // Queued, so these early failures arrive after requestTokens() has returned. With this object
    // as context, Qt discards the call if the coordinator is destroyed first.
    auto failLater = [this, done](AuthFailure failure) {
        QMetaObject::invokeMethod(
            this, [done, failure] { done(failure); }, Qt::QueuedConnection);
    };
    const CloudConfiguration configuration =
        options_.configuration ? options_.configuration() : CloudConfiguration::current();
    // Tested before setSigningIn(true), so an unconfigured client never makes the flag flicker.
    if (configuration.clientId.isEmpty()) {
        failLater(AuthError(AuthError::Code::notConfigured));
        return;
    }
    setSigningIn(true);
    setErrorMessage(std::nullopt);

    const bool hasWindow = options_.hasWindow ? options_.hasWindow() : anyVisibleWindow();
    if (!hasWindow) {
        setSigningIn(false);
        failLater(AuthError::signInFailed(QStringLiteral("No window available for sign-in")));
        return;
    }
    // Must come before pending_ is set below: it answers the earlier caller with a cancellation,
    // and that callback would otherwise be overwritten.
    signOut();
    clearSavedAuthorization();

    const auto verifier = makeCodeVerifier();
    if (!verifier) {
        setSigningIn(false);
        failLater(AuthError::signInFailed(QStringLiteral("Unable to generate the sign-in verifier. RAND_bytes failed")));
        return;
    }
    // The hash covers the 43-character verifier text, not the 32 raw bytes, because that text is
    // what the token request sends for the provider to hash and compare.
    const QByteArray challenge = base64UrlNoPadding(QCryptographicHash::hash(*verifier, QCryptographicHash::Sha256));

    auto* flow = new QOAuth2AuthorizationCodeFlow(this);
    flow_ = flow;
    flow->setAuthorizationUrl(endpointSetting(options_.authorizationEndpoint, kAuthorizationEndpointKey,
                                              "https://accounts.google.com/o/oauth2/v2/auth"));
    flow->setAccessTokenUrl(
        endpointSetting(options_.tokenEndpoint, kTokenEndpointKey, "https://oauth2.googleapis.com/token"));
    flow->setClientIdentifier(configuration.clientId);
    flow->setClientIdentifierSharedKey(configuration.clientSecret);
    flow->setScope(QStringLiteral("openid email profile"));
    // The challenge goes out with the browser request and the verifier only with the token
    // request. replace() keeps one value per key, where insert() could add a second to the
    // multimap. Both values are captured by copy because the function outlives this call.
    flow->setModifyParametersFunction(
        [verifier = *verifier, challenge](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant>* parameters) {
            if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
                parameters->replace(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
                parameters->replace(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
                parameters->replace(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
            }
        });
    // Bound to loopback only: the redirect carries the code and must not be reachable from the network.
    auto* handler = new QOAuthHttpServerReplyHandler(QHostAddress(QHostAddress::LocalHost), 0, flow);
    handler_ = handler;
    // Deleting the flow takes the handler with it and nulls both QPointers. pending_ is not set
    // yet, so failLater does the answering.
    if (!handler->isListening()) {
        delete flow;
        setSigningIn(false);
        failLater(AuthError::signInFailed(QStringLiteral("Unable to listen for the sign-in redirect")));
        return;
    }
    flow->setReplyHandler(handler);

    pending_ = std::move(done);
    // A child of the flow, so it cannot outlive the run it limits.
    auto* timer = new QTimer(flow);
    timer_ = timer;
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this] {
        googleSignInLog().info("Google sign-in: no answer from the browser in time");
        finishFlow(clientError(kCancelled, QStringLiteral("The sign-in was not completed in time")));
    });
    timer->start(options_.redirectTimeoutMs);

    connect(flow, &QAbstractOAuth::authorizeWithBrowser, this, [this](const QUrl& url) {
        const bool opened = options_.openBrowser ? options_.openBrowser(url) : QDesktopServices::openUrl(url);
        if (!opened)
            finishFlow(AuthError::signInFailed(QStringLiteral("Unable to open the browser for sign-in")));
    });
    // Only access_denied counts as the user's cancellation. Another code, say invalid_scope, gets
    // -1 and shows as "Google sign-in failed: invalid_scope". Both uses cut the code to 64
    // characters.
    connect(flow, &QAbstractOAuth2::error, this, [this](const QString& error, const QString&, const QUrl&) {
        // The provider's error code only; its description may echo request data.
        googleSignInLog().info(QStringLiteral("Google sign-in ended by the provider: %1").arg(error.left(64)));
        if (error == QLatin1String("access_denied"))
            finishFlow(clientError(kCancelled, QStringLiteral("The sign-in was cancelled")));
        else
            finishFlow(clientError(-1, QStringLiteral("Google sign-in failed: %1").arg(error.left(64))));
    });
    // Qt reports a refused token request only in its own log; end the run here instead of at the
    // time limit. The answer's body is not logged: it may hold the code or tokens.
    const QUrl tokenUrl = flow->accessTokenUrl();
    // A manager of the flow's own, so the finished signal below reports this flow's requests and
    // no others.
    flow->setNetworkAccessManager(new QNetworkAccessManager(flow));
    connect(flow->networkAccessManager(), &QNetworkAccessManager::finished, this, [this, tokenUrl](QNetworkReply* reply) {
        // finishFlow() disconnects the flow's signals but not this manager's, hence the test for a
        // flow that has already ended.
        if (!flow_ || reply->error() == QNetworkReply::NoError || reply->url() != tokenUrl)
            return;
        // Reads 0 when no HTTP answer came at all, such as on a refused connection.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        googleSignInLog().info(QStringLiteral("Google sign-in: the token request failed (HTTP %1)").arg(status));
        finishFlow(clientError(-1, QStringLiteral("Google sign-in failed: the token request was refused (HTTP %1)")
                                       .arg(status)));
    });
    connect(flow, &QAbstractOAuth::granted, this, [this, flow] {
        const QString idToken = flow->extraTokens().value(QStringLiteral("id_token")).toString();
        const QString accessToken = flow->token();
        if (!flow->refreshToken().isEmpty()) {
            auto keychain = options_.keychain ? options_.keychain : Keychain::shared();
            keychain->write(kKeychainService, kKeychainAccount, flow->refreshToken().toStdString());
        }
        // A token answer without id_token yields an invalid QVariant, whose string is empty, so
        // absent and empty both end here.
        if (idToken.isEmpty()) {
            finishFlow(AuthError::signInFailed(QStringLiteral("Missing ID token")));
            return;
        }
        Tokens tokens{idToken.toStdString(), accessToken.toStdString()};
        finishFlow(std::move(tokens));
    });
    // Comes last because it starts the flow: the signals it leads to need their slots connected.
    flow->grant();
}

void GoogleSignInCoordinator::finishFlow(AuthResult<Tokens> result) {
    if (timer_)
        timer_->stop();
    if (handler_)
        handler_->close();
    if (flow_) {
        // Cuts the flow's signals to this object, so nothing emitted before its deletion can
        // finish the run twice.
        flow_->disconnect(this);
        // Deferred because this often runs inside a slot called by the flow or one of its
        // children.
        flow_->deleteLater();
    }
    // The QPointers would stay set until the deferred deletion, so they are cleared by hand;
    // signOut() and listenerAddress() then see no run at once.
    flow_ = nullptr;
    handler_ = nullptr;
    // Moved out before the call, so a callback that starts another request can fill pending_ again
    // without it being lost.
    auto done = std::move(pending_);
    pending_ = nullptr;
    if (done)
        done(std::move(result));
}

// Does nothing when no flow is running. It neither signs out of the auth manager nor removes the
// saved refresh token.
void GoogleSignInCoordinator::signOut() {
    if (flow_)
        finishFlow(clientError(kCancelled, QStringLiteral("The sign-in was cancelled")));
}

void GoogleSignInCoordinator::clearSavedAuthorization() {
    auto keychain = options_.keychain ? options_.keychain : Keychain::shared();
    keychain->remove(kKeychainService, kKeychainAccount);
}

// Gives nullopt unless a run is open. The host is parsed from the callback URL that the provider
// redirects to.
std::optional<std::pair<QString, quint16>> GoogleSignInCoordinator::listenerAddress() const {
    if (!handler_ || !handler_->isListening())
        return std::nullopt;
    const QUrl callback(handler_->callback());
    return std::make_pair(callback.host(), handler_->port());
}

}  // namespace velumbra
