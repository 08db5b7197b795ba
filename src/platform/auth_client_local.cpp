/*
 * Keeps one local guest's sign-in state, with the identifier and the signed-in flag in user
 * defaults and the session token only in memory. The constructor reads the stored state back,
 * signing in and out rewrite it, and each change of user is passed to the listeners through the
 * main thread. Tokens are made on demand in `getIdToken`, so a sign-in or sign-out only has to
 * clear the old one.
 */
#include "platform/auth_client_local.h"

#include "platform/main_thread.h"
#include "platform/user_defaults.h"

#include <QRandomGenerator>
#include <QUuid>

#include <array>

namespace velumbra {
namespace {

const QString guestUserIdKey = QStringLiteral("localAuth.guestUserId");
const QString signedInKey = QStringLiteral("localAuth.signedIn");

// Eight 32-bit words give 32 random bytes, hence 64 hex digits after the "local." prefix.
std::string newSessionToken() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
    return "local." + bytes.toHex().toStdString();
}

}  // namespace

LocalAuthClient::LocalAuthClient() : LocalAuthClient(UserDefaults::standard()) {}

LocalAuthClient::LocalAuthClient(UserDefaults& defaults) : defaults_(defaults) {
    // Both keys must agree: signing out leaves the identifier in place and lowers only the flag,
    // so an identifier alone does not mean signed in.
    const auto guestId = defaults_.string(guestUserIdKey);
    if (guestId && !guestId->isEmpty() && defaults_.boolValue(signedInKey))
        user_ = AuthUser{guestId->toStdString(), true};
}

LocalAuthClient::~LocalAuthClient() = default;

int LocalAuthClient::addStateListener(AuthStateListener listener) {
    const int handle = nextHandle_++;
    listeners_->emplace(handle, listener);
    // The new listener is told the state as it was at registration. The handle is looked up again
    // at delivery, so a listener removed in the meantime is not called.
    runOnMainThread(context_.get(), [listeners = listeners_, handle, user = user_] {
        auto it = listeners->find(handle);
        if (it != listeners->end())
            it->second(user);
    });
    return handle;
}

void LocalAuthClient::removeStateListener(int handle) {
    listeners_->erase(handle);
}

void LocalAuthClient::notify() {
    for (const auto& [handle, listener] : *listeners_) {
        runOnMainThread(context_.get(), [listeners = listeners_, handle = handle, user = user_] {
            auto it = listeners->find(handle);
            if (it != listeners->end())
                it->second(user);
        });
    }
}

void LocalAuthClient::getIdToken(
    bool forceRefresh, std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> completion) {
    // The session lives on the main thread: the cloud database's workers are answered from there.
    if (!isMainThread()) {
        runOnMainThread(context_.get(), [this, forceRefresh, completion = std::move(completion)]() mutable {
            getIdToken(forceRefresh, std::move(completion));
        });
        return;
    }
    std::optional<std::string> token;
    std::optional<AuthClientError> error;
    if (!user_) {
        error = AuthClientError{AuthClientErrorCode::notSignedIn, "Nobody is signed in."};
    } else {
        // An empty token means none was made since the last sign-in; otherwise the same one is
        // returned until a refresh is forced.
        if (token_.empty() || forceRefresh)
            token_ = newSessionToken();
        token = token_;
    }
    if (completion)
        runOnMainThread(context_.get(), [completion, token, error] { completion(token, error); });
}

void LocalAuthClient::signInAnonymously(
    std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)> completion) {
    auto guestId = defaults_.string(guestUserIdKey);
    if (!guestId || guestId->isEmpty()) {
        guestId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        defaults_.setValue(guestUserIdKey, *guestId);
    }
    defaults_.setValue(signedInKey, true);
    defaults_.sync();
    const AuthUser user{guestId->toStdString(), true};
    // Signing in again as the same guest renews the token but tells the listeners nothing.
    const bool changed = user_ != user;
    user_ = user;
    token_.clear();
    if (changed)
        notify();
    if (completion)
        runOnMainThread(context_.get(), [completion, user] { completion(user, std::nullopt); });
}

std::optional<AuthClientError> LocalAuthClient::signOut() {
    defaults_.setValue(signedInKey, false);
    defaults_.sync();
    token_.clear();
    if (user_) {
        user_.reset();
        notify();
    }
    return std::nullopt;
}

}  // namespace velumbra
