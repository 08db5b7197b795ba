/*
 * Turns one Apple authorization into an identity token and hands it to the auth manager. signIn()
 * calls getAppleIdToken(), which makes a nonce, parks the caller in continuation_ and starts the
 * controller. The controller answers through one of the two didComplete callbacks. Both end in
 * resume(), which publishes a failure text and releases the parked caller with the token or the
 * error. There is one continuation_ slot, so one request at a time can wait for an answer.
 */
#include "cloud/auth/apple_sign_in_coordinator.h"

#include "cloud/auth/auth_manager.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QStringDecoder>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <mutex>
#include <vector>

namespace velumbra {
namespace {

// The length divides 256, so each character is picked by exactly four byte values and `b % 64`
// favours none. With 65 characters the last could not be picked; with 63 the index could run past
// the end.
constexpr std::string_view kAppleNonceAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz-._";
static_assert(kAppleNonceAlphabet.size() == 64);

std::mutex appleCoordinatorMutex;
std::shared_ptr<AppleSignInCoordinator> sharedAppleCoordinator;

}  // namespace

// The instance made here has no controller, so isAvailable() is false until setShared() installs a
// coordinator that has one.
std::shared_ptr<AppleSignInCoordinator> AppleSignInCoordinator::shared() {
    std::lock_guard lock(appleCoordinatorMutex);
    if (!sharedAppleCoordinator)
        sharedAppleCoordinator = std::make_shared<AppleSignInCoordinator>();
    return sharedAppleCoordinator;
}

// Passing null drops the current instance, and the next shared() call makes a fresh one.
void AppleSignInCoordinator::setShared(std::shared_ptr<AppleSignInCoordinator> coordinator) {
    std::lock_guard lock(appleCoordinatorMutex);
    sharedAppleCoordinator = std::move(coordinator);
}

AppleSignInCoordinator::AppleSignInCoordinator(std::shared_ptr<AppleAuthorizationController> controller,
                                               std::shared_ptr<AuthManager> manager, QObject* parent)
    : QObject(parent), controller_(std::move(controller)), manager_(std::move(manager)) {}

// Each random byte becomes one character: 74 gives 74 % 64 = 10, which is 'A'. A length of zero or
// less is refused before it is converted to a size.
AuthResult<std::string> AppleSignInCoordinator::makeNonce(int length) {
    if (length <= 0)
        return AuthError::signInFailed(QStringLiteral("Unable to generate nonce. The length must be positive"));
    std::vector<unsigned char> bytes(std::size_t(length), 0);
    // RAND_bytes reports success as exactly 1; on failure the buffer must not be used, so the
    // OpenSSL error code is returned in its place.
    if (RAND_bytes(bytes.data(), length) != 1) {
        const long status = long(ERR_get_error());
        return AuthError::signInFailed(
            QStringLiteral("Unable to generate nonce. RAND_bytes failed with status ") + QString::number(status));
    }
    std::string nonce;
    nonce.reserve(bytes.size());
    for (unsigned char b : bytes)
        nonce.push_back(kAppleNonceAlphabet[b % 64]);
    return nonce;
}

// Gives 64 lowercase hex digits.
std::string AppleSignInCoordinator::sha256Hex(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
}

void AppleSignInCoordinator::setSigningIn(bool value) {
    if (isSigningIn_ == value)
        return;
    isSigningIn_ = value;
    Q_EMIT isSigningInChanged();
}

void AppleSignInCoordinator::setErrorMessage(std::optional<QString> message) {
    if (errorMessage_ == message)
        return;
    errorMessage_ = std::move(message);
    Q_EMIT errorMessageChanged();
}

void AppleSignInCoordinator::signIn(Done done) {
    if (!isAvailable()) {
        const AuthError error = AuthError::signInFailed(QString::fromLatin1(kNotAvailableText));
        // Queued so that `done` does not run inside signIn(). With `this` as the context, the call
        // is dropped if the coordinator is destroyed first.
        QMetaObject::invokeMethod(
            this, [done, error] { if (done) done(error); }, Qt::QueuedConnection);
        return;
    }
    QPointer<AppleSignInCoordinator> self(this);
    getAppleIdToken([self, done](AuthResult<std::pair<std::string, std::string>> result) {
        if (!self)
            return;
        if (!result) {
            if (done)
                done(result.failure());
            return;
        }
        // Chosen when the token arrives, not when signIn() starts, so without an injected manager
        // the one shared at that moment is used.
        auto manager = self->manager_ ? self->manager_ : AuthManager::shared();
        manager->signInWithOAuth(result.value().first, std::nullopt, "apple.com", result.value().second,
                                 [done](AuthResult<> r) { if (done) done(std::move(r)); });
    });
}

void AppleSignInCoordinator::getAppleIdToken(TokenDone done) {
    setSigningIn(true);
    setErrorMessage(std::nullopt);
    auto nonce = makeNonce(32);
    if (!nonce) {
        setSigningIn(false);
        // Answers from the event loop, and before continuation_ is touched, so a request already
        // waiting keeps its place.
        const AuthFailure failure = nonce.failure();
        QMetaObject::invokeMethod(
            this, [done, failure] { done(failure); }, Qt::QueuedConnection);
        return;
    }
    const std::string rawNonce = nonce.value();
    currentNonce_ = rawNonce;
    // A second request ends the waiting one as cancelled, so no caller waits for ever.
    if (continuation_) {
        // Taken out and reset before the call, since a moved-from std::function is left in an
        // unspecified state.
        auto earlier = std::move(continuation_);
        continuation_ = nullptr;
        earlier(AuthError(AuthError::Code::cancelled));
    }
    // Holds its own copy of the nonce, because a later request overwrites currentNonce_ while the
    // pair must match the hash this request sent. The flag drops before `done` runs, so a handler
    // that starts another request is not reset afterwards.
    continuation_ = [this, done, rawNonce](AuthResult<std::string> token) {
        setSigningIn(false);
        if (!token)
            done(token.failure());
        else
            done(std::make_pair(token.value(), rawNonce));
    };
    AppleAuthorizationRequest request;
    request.hashedNonce = QString::fromStdString(sha256Hex(rawNonce));
    if (controller_) {
        // continuation_ is already set here, so a controller that answers before returning still
        // finds its caller.
        controller_->performRequest(request, *this);
    } else {
        // The empty domain matches no known error domain, so the text passes through unchanged as
        // an unknown error.
        didCompleteWithError(QString(), 0, QString::fromLatin1(kNotAvailableText));
    }
}

// Publishes the failure text even when nobody is waiting, so a late callback changes errorMessage_
// and nothing else.
void AppleSignInCoordinator::resume(AuthResult<std::string> result) {
    if (!result)
        setErrorMessage(result.error().description());
    // The slot is emptied before the call, so the callback can start a new request without it
    // being wiped on return.
    auto continuation = std::move(continuation_);
    continuation_ = nullptr;
    if (continuation)
        continuation(std::move(result));
}

void AppleSignInCoordinator::didCompleteWithAuthorization(const AppleCredential& credential) {
    QString failure;
    if (!credential.isAppleIDCredential) {
        failure = QStringLiteral("Invalid credential type");
    } else if (!credential.identityToken) {
        failure = QStringLiteral("Unable to fetch identity token");
    } else {
        // decode() converts lazily: the work happens when its result becomes a QString, so
        // hasError() means something only after the next line.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString token = decoder.decode(*credential.identityToken);
        if (decoder.hasError())
            failure = QStringLiteral("Unable to serialize token string from data");
        else {
            resume(token.toStdString());
            return;
        }
    }
    resume(AuthError::signInFailed(failure));
}

void AppleSignInCoordinator::didCompleteWithError(const QString& domain, int code, const QString& description) {
    // This default stays for a foreign domain and for codes outside 1001 to 1005; the mapped codes
    // replace the controller's own description.
    AuthError mapped = AuthError::unknown(description);
    if (domain == QLatin1String(kErrorDomain)) {
        switch (code) {
        case 1001: mapped = AuthError::Code::cancelled; break;
        case 1002: mapped = AuthError::signInFailed(QStringLiteral("Invalid response")); break;
        case 1003: mapped = AuthError::signInFailed(QStringLiteral("Request not handled")); break;
        case 1004: mapped = AuthError::signInFailed(QStringLiteral("Authorization failed")); break;
        case 1005: mapped = AuthError::signInFailed(QStringLiteral("Not interactive")); break;
        default: break;
        }
    }
    resume(mapped);
}

}  // namespace velumbra
