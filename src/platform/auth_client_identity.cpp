/*
 * Signs users in against an HTTP identity service and keeps their session across launches. Account
 * calls go through accountCall() to adopt(), which stores the user and tokens; getIdToken() hands
 * out the cached ID token or has refresh() renew it. The refresh token lives in the keychain, the
 * user identifier and guest flag in the user defaults, and restoreSession() needs both. A
 * generation counter, raised whenever a session is adopted or ended, lets late token answers
 * notice that they belong to an earlier session.
 */
#include "platform/auth_client_identity.h"

#include "platform/cloud_configuration.h"
#include "platform/identity_transport.h"
#include "platform/json_coding.h"
#include "platform/keychain.h"
#include "platform/main_thread.h"
#include "platform/user_defaults.h"

#include <QPointer>

namespace velumbra {
namespace {

// An ID token is renewed this close to its expiry.
constexpr qint64 kIdentityClientRefreshMarginSeconds = 60;

// The path is appended to the endpoint's own, so a prefix survives: "/a" with "/v1/token" gives
// "/a/v1/token". The API key is percent-encoded so that a character such as "&" cannot split the
// query.
QUrl identityClientUrl(const QUrl& endpoint, const QString& path) {
    const CloudConfiguration configuration = CloudConfiguration::current();
    QUrl url = endpoint;
    url.setPath(endpoint.path() + path);
    url.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(configuration.apiKey)));
    return url;
}

// Text that does not parse and JSON that is not an object both become nullopt, which leaves
// callers a single failure case and keeps parse exceptions out of the reply handlers.
std::optional<Json> identityClientObject(const QByteArray& body) {
    try {
        Json parsed = parseJson(std::string_view(body.constData(), std::size_t(body.size())));
        if (parsed.is_object())
            return parsed;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// A missing, non-string or empty value counts as absent. An expiry sent as a bare number is
// therefore absent too, and the callers' one-hour default applies.
std::optional<std::string> identityClientText(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

// The service's error code (the text before any " : " explanation) as our error.
AuthClientError identityClientError(const IdentityReply& reply) {
    const auto object = identityClientObject(reply.body);
    QString message;
    if (object) {
        const auto error = object->find("error");
        if (error != object->end() && error->is_object())
            if (const auto text = identityClientText(*error, "message"))
                message = QString::fromStdString(*text);
    }
    // Cutting at the first space is enough because the codes compared below contain none:
    // "EMAIL_EXISTS : text" gives "EMAIL_EXISTS".
    const QString code = message.section(QLatin1Char(' '), 0, 0);
    using C = AuthClientErrorCode;
    if (code == QLatin1String("EMAIL_EXISTS"))
        return {C::emailAlreadyInUse, "The email address is already in use by another account."};
    if (code == QLatin1String("EMAIL_NOT_FOUND") || code == QLatin1String("INVALID_PASSWORD")
        || code == QLatin1String("INVALID_LOGIN_CREDENTIALS") || code == QLatin1String("INVALID_IDP_RESPONSE")
        || code == QLatin1String("INVALID_EMAIL"))
        return {C::invalidCredential, code.toStdString()};
    // refresh() ends the session for userDisabled and notSignedIn when the status is 400, so
    // moving a code into or out of these two groups also changes when a user is signed out.
    if (code == QLatin1String("USER_DISABLED"))
        return {C::userDisabled, code.toStdString()};
    if (code == QLatin1String("TOKEN_EXPIRED") || code == QLatin1String("INVALID_REFRESH_TOKEN")
        || code == QLatin1String("USER_NOT_FOUND") || code == QLatin1String("INVALID_ID_TOKEN"))
        return {C::notSignedIn, code.toStdString()};
    // An unlisted code keeps the service's full message; a reply without a readable message gives
    // its status instead, such as "HTTP 503".
    return {C::unknown, message.isEmpty() ? QStringLiteral("HTTP %1").arg(reply.status).toStdString() : message.toStdString()};
}

// An exception while writing becomes an empty string, which accountCall() takes as the sign of an
// unwritable request. A written JSON object has at least its braces, so the two cannot be
// confused.
std::string identityClientBody(const Json& body) {
    try {
        return dumpJson(body);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

IdentityAuthClient::IdentityAuthClient() : IdentityAuthClient(UserDefaults::standard()) {}

IdentityAuthClient::IdentityAuthClient(UserDefaults& defaults) : defaults_(defaults) {
    // The saved user is only remembered here, not signed in: user_ is left alone until
    // restoreSession() has found the matching refresh token.
    const auto uid = defaults_.string(QLatin1String(kUserIdKey));
    if (uid && !uid->isEmpty())
        storedUser_ = AuthUser{uid->toStdString(), defaults_.boolValue(QLatin1String(kAnonymousKey))};
}

IdentityAuthClient::~IdentityAuthClient() = default;

int IdentityAuthClient::addStateListener(AuthStateListener listener) {
    const int handle = nextHandle_++;
    listeners_->emplace(handle, std::move(listener));
    // The task looks the handle up again when it runs, so a listener removed in the meantime is
    // not called. It shares ownership of the listener map and carries the user as of registration.
    runOnMainThread(context_.get(), [listeners = listeners_, handle, user = user_] {
        auto it = listeners->find(handle);
        if (it != listeners->end())
            it->second(user);
    });
    return handle;
}

void IdentityAuthClient::removeStateListener(int handle) { listeners_->erase(handle); }

void IdentityAuthClient::notify() {
    // Each task carries the user as of this call, even if user_ changes before delivery. Handing
    // the calls to the main thread's queue also lets a listener add or remove listeners without
    // disturbing this loop.
    for (const auto& entry : *listeners_) {
        runOnMainThread(context_.get(), [listeners = listeners_, handle = entry.first, user = user_] {
            auto it = listeners->find(handle);
            if (it != listeners->end())
                it->second(user);
        });
    }
}

void IdentityAuthClient::restoreSession(std::function<void()> done) {
    runOnMainThread(context_.get(), [this, done = std::move(done)] {
        // The exchange empties storedUser_, so a second restore finds nothing and just runs done.
        // If someone has signed in by now, that user stays and the stored one is dropped.
        if (auto stored = std::exchange(storedUser_, std::nullopt); stored && !user_) {
            refreshToken_ = Keychain::shared()->read(kKeychainService, kRefreshTokenAccount);
            // A user whose token is gone (no keyring, another one, a cleared item) cannot be
            // signed in: nobody is, and the stored identifier goes.
            if (!refreshToken_) {
                endSession();
            } else {
                // Only the refresh token has been read at this point, so without a cached ID token
                // the first getIdToken() goes through refresh().
                user_ = stored;
                notify();
            }
        }
        if (done)
            done();
    });
}

// Common path of the account operations. The caller passes the guest flag because adopt() does not
// look for it in the reply. Failures found before sending are reported through the main thread's
// queue, while the transport's result is answered directly in its callback.
void IdentityAuthClient::accountCall(const QString& operation, const std::string& body, bool anonymous,
                                     AuthUserCompletion completion) {
    auto fail = [this, completion](AuthClientError error) {
        if (completion)
            runOnMainThread(context_.get(), [completion, error] { completion(std::nullopt, error); });
    };
    if (!CloudConfiguration::current().isConfigured())
        return fail({AuthClientErrorCode::notConfigured, "No identity service is configured."});
    if (body.empty())
        return fail({AuthClientErrorCode::invalidCredential, "The request could not be written."});
    const QUrl url = identityClientUrl(CloudConfiguration::current().identityToolkitEndpoint(),
                                       QStringLiteral("/v1/accounts:") + operation);
    // The reply may come after this client is gone. The guard turns null when the context object
    // is deleted, so it must be tested before any member is touched.
    QPointer<QObject> guard(context_.get());
    IdentityTransport::shared()->postJson(
        url, QByteArray::fromStdString(body), [this, guard, anonymous, completion](IdentityResult result) {
            if (!guard)
                return;
            if (const auto* error = std::get_if<IdentityTransportError>(&result)) {
                if (completion)
                    completion(std::nullopt, AuthClientError{AuthClientErrorCode::networkError, error->description.toStdString()});
                return;
            }
            const auto& reply = std::get<IdentityReply>(result);
            if (reply.status != 200) {
                if (completion)
                    completion(std::nullopt, identityClientError(reply));
                return;
            }
            adopt(reply.body.toStdString(), anonymous, completion);
        });
}

// Makes a successful account reply the current session: check it, replace the tokens, save them,
// then tell the listeners and the caller.
void IdentityAuthClient::adopt(const std::string& replyBody, bool anonymous, const AuthUserCompletion& completion) {
    const auto object = identityClientObject(QByteArray::fromStdString(replyBody));
    const auto uid = object ? identityClientText(*object, "localId") : std::nullopt;
    auto refresh = object ? identityClientText(*object, "refreshToken") : std::nullopt;
    // An account change of the signed-in user may leave its tokens as they were.
    if (!refresh && uid && user_ && user_->uid == *uid)
        refresh = refreshToken_;
    // No member has changed yet, so a reply without a usable identifier or refresh token leaves
    // the present session as it was.
    if (!uid || !refresh) {
        if (completion)
            completion(std::nullopt, AuthClientError{AuthClientErrorCode::unknown, "Missing user ID in response"});
        return;
    }
    AuthUser user{*uid, anonymous};
    user.email = identityClientText(*object, "email");
    user.displayName = identityClientText(*object, "displayName");
    user.photoURL = identityClientText(*object, "photoUrl");
    // Makes a renewal started with the earlier tokens answer "The session changed." instead of
    // overwriting the ones stored below.
    ++generation_;
    // Without a new ID token, the old one stays for the same user and is dropped for a different
    // one. The comparison needs the previous user_, so user_ may only be replaced further down.
    if (auto token = identityClientText(*object, "idToken"))
        idToken_ = std::move(token);
    else if (!user_ || user_->uid != *uid)
        idToken_.reset();
    refreshToken_ = refresh;
    bool seconds = false;
    // An absent or unreadable lifetime leaves the flag false and counts as 3600 seconds: "1800"
    // expires in half an hour, "soon" in an hour.
    const qint64 expiresIn = QString::fromStdString(identityClientText(*object, "expiresIn").value_or("")).toLongLong(&seconds);
    idTokenExpiry_ = QDateTime::currentDateTimeUtc().addSecs(seconds ? expiresIn : 3600);
    Keychain::shared()->write(kKeychainService, kRefreshTokenAccount, *refresh);
    defaults_.setValue(QLatin1String(kUserIdKey), QString::fromStdString(user.uid));
    defaults_.setValue(QLatin1String(kAnonymousKey), anonymous);
    defaults_.sync();
    // Compared before the assignment, over all fields of the user. Linking a guest keeps the uid
    // but clears isAnonymous, so listeners hear of it; signing in again with identical details
    // stays quiet.
    const bool changed = user_ != user;
    user_ = user;
    if (changed)
        notify();
    // Runs last, so the completion already sees the new user and tokens when it calls back into
    // the client.
    if (completion)
        completion(user, std::nullopt);
}

// Forgets the session in memory, keychain and defaults. It serves signOut(), a restore without a
// refresh token and a renewal the service refused; raising the generation makes a renewal still
// under way discard its result.
void IdentityAuthClient::endSession() {
    ++generation_;
    storedUser_.reset();
    idToken_.reset();
    refreshToken_.reset();
    Keychain::shared()->remove(kKeychainService, kRefreshTokenAccount);
    defaults_.remove(QLatin1String(kUserIdKey));
    defaults_.remove(QLatin1String(kAnonymousKey));
    defaults_.sync();
    // A failed restore gets here with no user, and then there is no change to announce.
    if (user_) {
        user_.reset();
        notify();
    }
}

void IdentityAuthClient::signInAnonymously(AuthUserCompletion completion) {
    // The same operation as createUser(), but without an address or password; the true flag marks
    // the resulting user as a guest.
    accountCall(QStringLiteral("signUp"), identityClientBody(Json{{"returnSecureToken", true}}), true,
                std::move(completion));
}

void IdentityAuthClient::signIn(const std::string& email, const std::string& password, AuthUserCompletion completion) {
    accountCall(QStringLiteral("signInWithPassword"),
                identityClientBody(Json{{"email", email}, {"password", password}, {"returnSecureToken", true}}), false,
                std::move(completion));
}

void IdentityAuthClient::createUser(const std::string& email, const std::string& password,
                                    AuthUserCompletion completion) {
    accountCall(QStringLiteral("signUp"),
                identityClientBody(Json{{"email", email}, {"password", password}, {"returnSecureToken", true}}), false,
                std::move(completion));
}

void IdentityAuthClient::signInWithCredential(const AuthCredential& credential, AuthUserCompletion completion) {
    if (credential.kind == AuthCredential::Kind::emailPassword)
        return signIn(credential.email, credential.password, std::move(completion));
    // Each value is form-encoded, so no token can add fields of its own.
    auto form = [](const std::string& value) {
        // A value such as "a&b=c" becomes "a%26b%3Dc" and remains one form field.
        return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
    };
    std::string postBody = "id_token=" + form(credential.idToken);
    if (credential.kind == AuthCredential::Kind::google) {
        postBody += "&providerId=google.com";
        if (!credential.accessToken.empty())
            postBody += "&access_token=" + form(credential.accessToken);
    } else {
        postBody += "&providerId=apple.com";
        if (!credential.rawNonce.empty())
            postBody += "&nonce=" + form(credential.rawNonce);
    }
    accountCall(QStringLiteral("signInWithIdp"),
                identityClientBody(Json{{"postBody", postBody}, {"requestUri", "http://localhost"}, {"returnSecureToken", true}}),
                false, std::move(completion));
}

// Updates the account behind the current ID token, so the uid can stay the same. If the reply
// brings no refresh token, adopt() keeps the present one for that uid.
void IdentityAuthClient::linkCurrentUser(const AuthCredential& credential, AuthUserCompletion completion) {
    if (!user_) {
        if (completion)
            runOnMainThread(context_.get(), [completion] {
                completion(std::nullopt, AuthClientError{AuthClientErrorCode::notSignedIn, "Nobody is signed in."});
            });
        return;
    }
    if (credential.kind != AuthCredential::Kind::emailPassword) {
        if (completion)
            runOnMainThread(context_.get(), [completion] {
                completion(std::nullopt, AuthClientError{AuthClientErrorCode::notConfigured, "Only an e-mail account can be linked."});
            });
        return;
    }
    // The token arrives later, and by then another user may have signed in. Comparing generations
    // keeps the new e-mail and password from being sent on behalf of a session that has ended.
    const std::uint64_t generation = generation_;
    QPointer<QObject> guard(context_.get());
    getIdToken(false, [this, guard, generation, credential, completion](std::optional<std::string> token,
                                                                        std::optional<AuthClientError> error) {
        if (!guard)
            return;
        // When the token came but the session changed, error is empty, and the notSignedIn default
        // is reported.
        if (!token || generation != generation_) {
            if (completion)
                completion(std::nullopt, error.value_or(AuthClientError{AuthClientErrorCode::notSignedIn, "Nobody is signed in."}));
            return;
        }
        accountCall(QStringLiteral("update"),
                    identityClientBody(Json{{"idToken", *token},
                                            {"email", credential.email},
                                            {"password", credential.password},
                                            {"returnSecureToken", true}}),
                    false, completion);
    });
}

void IdentityAuthClient::getIdToken(bool forceRefresh, TokenCompletion completion) {
    // The tokens live on the main thread: a call from another thread (the cloud database's
    // workers) is answered from there, so no token is read while another is being stored.
    if (!isMainThread()) {
        runOnMainThread(context_.get(), [this, forceRefresh, completion = std::move(completion)]() mutable {
            getIdToken(forceRefresh, std::move(completion));
        });
        return;
    }
    if (!user_ || !refreshToken_) {
        if (completion)
            runOnMainThread(context_.get(), [completion] {
                completion(std::nullopt, AuthClientError{AuthClientErrorCode::notSignedIn, "Nobody is signed in."});
            });
        return;
    }
    // Exactly 60 seconds left already counts as stale; 61 is still fresh. Renewing early leaves
    // the receiver time to use the token before it expires.
    const bool fresh = idToken_ && QDateTime::currentDateTimeUtc().secsTo(idTokenExpiry_) > kIdentityClientRefreshMarginSeconds;
    if (fresh && !forceRefresh) {
        if (completion)
            runOnMainThread(context_.get(), [completion, token = idToken_] { completion(token, std::nullopt); });
        return;
    }
    refresh(std::move(completion));
}

void IdentityAuthClient::refresh(TokenCompletion completion) {
    // Callers that ask while a renewal of this session is on its way wait for that one, so the
    // hourly expiry sends one request however many calls meet it.
    if (refreshWaiters_ && refreshGeneration_ == generation_) {
        refreshWaiters_->push_back(std::move(completion));
        return;
    }
    auto waiters = std::make_shared<std::vector<TokenCompletion>>();
    waiters->push_back(std::move(completion));
    refreshWaiters_ = waiters;
    refreshGeneration_ = generation_;
    const std::uint64_t generation = generation_;
    const QUrl url = identityClientUrl(CloudConfiguration::current().secureTokenEndpoint(), QStringLiteral("/v1/token"));
    const std::string body = identityClientBody(Json{{"grant_type", "refresh_token"}, {"refresh_token", *refreshToken_}});
    QPointer<QObject> guard(context_.get());
    IdentityTransport::shared()->postJson(url, QByteArray::fromStdString(body), [this, guard, generation,
                                                                                 waiters](IdentityResult result) {
        if (!guard)
            return;
        // A newer session may have put its own list here, which must stay. Clearing comes before
        // answering, so a completion that asks for another token starts a new request instead of
        // growing the list being walked.
        if (refreshWaiters_ == waiters)
            refreshWaiters_.reset();
        auto answer = [&waiters](std::optional<std::string> token, std::optional<AuthClientError> error) {
            for (const auto& completion : *waiters)
                if (completion)
                    completion(token, error);
        };
        // Tested before the reply is read, so neither tokens nor a refusal meant for an earlier
        // session can touch the current one.
        if (generation != generation_)
            return answer(std::nullopt, AuthClientError{AuthClientErrorCode::notSignedIn, "The session changed."});
        if (const auto* error = std::get_if<IdentityTransportError>(&result))
            return answer(std::nullopt, AuthClientError{AuthClientErrorCode::networkError, error->description.toStdString()});
        const auto& reply = std::get<IdentityReply>(result);
        if (reply.status != 200) {
            // A 400 with TOKEN_EXPIRED signs the user out, while a 503 only fails this request and
            // leaves the refresh token for the next attempt.
            const AuthClientError error = identityClientError(reply);
            // Only a refusal of the token itself ends the session; an outage keeps it.
            if (reply.status == 400 && (error.code == AuthClientErrorCode::notSignedIn || error.code == AuthClientErrorCode::userDisabled))
                endSession();
            return answer(std::nullopt, error);
        }
        const auto object = identityClientObject(reply.body);
        const auto idToken = object ? identityClientText(*object, "id_token") : std::nullopt;
        if (!idToken)
            return answer(std::nullopt, AuthClientError{AuthClientErrorCode::unknown, "Could not parse response"});
        idToken_ = idToken;
        // The service may replace the refresh token along with the ID token. Saving the new one
        // lets the next launch restore with it; an unchanged token costs no keychain write.
        if (const auto renewed = identityClientText(*object, "refresh_token"); renewed && renewed != refreshToken_) {
            refreshToken_ = renewed;
            Keychain::shared()->write(kKeychainService, kRefreshTokenAccount, *renewed);
        }
        bool seconds = false;
        const qint64 expiresIn = QString::fromStdString(identityClientText(*object, "expires_in").value_or("")).toLongLong(&seconds);
        idTokenExpiry_ = QDateTime::currentDateTimeUtc().addSecs(seconds ? expiresIn : 3600);
        answer(idToken_, std::nullopt);
    });
}

std::optional<AuthClientError> IdentityAuthClient::signOut() {
    // Purely local: no request is sent, so there is no error to hand back.
    endSession();
    return std::nullopt;
}

}  // namespace velumbra
