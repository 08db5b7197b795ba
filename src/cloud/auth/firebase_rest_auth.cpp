/*
 * Signs users in against the identity service over HTTPS-style JSON posts and keeps the resulting
 * session in one mutex-guarded state, mirrored to the keychain and the user defaults. A sign-in
 * reply passes through completeSignIn, which replaces the session in memory first and then stores
 * it, because storing reads the tokens back from memory. Calls that need a bearer token read the
 * ID token from that state, and validIdToken renews it when it is close to expiry. Overlapping
 * renewals queue as waiters on one request. A generation number taken when a refresh or password
 * change starts decides whether its reply may still change the tokens.
 */
#include "cloud/auth/firebase_rest_auth.h"

#include "cloud/auth/rest_session_listener.h"
#include "platform/clock.h"
#include "platform/cloud_configuration.h"
#include "platform/identity_transport.h"
#include "platform/json_coding.h"
#include "platform/keychain.h"
#include "platform/log.h"
#include "platform/main_thread.h"
#include "platform/user_defaults.h"

#include <QDateTime>
#include <QStringDecoder>

#include <mutex>
#include <vector>

namespace velumbra {
namespace {

const Logger& restAuthLog() {
    static const Logger logger("com.velumbra", "FirebaseRESTAuth");
    return logger;
}

// These five keys are written by persistSession and removed by clearSession, so a new stored user
// value has to be added to both. Renaming a key would make values already stored on a device
// unreachable; without the user ID key, restoreSession finds no session.
const QString kUserIdKey = QStringLiteral("com.tovavelumbra.auth.userId");
const QString kUserEmailKey = QStringLiteral("com.tovavelumbra.auth.userEmail");
const QString kUserDisplayNameKey = QStringLiteral("com.tovavelumbra.auth.userDisplayName");
const QString kUserPhotoURLKey = QStringLiteral("com.tovavelumbra.auth.userPhotoURL");
const QString kProviderKey = QStringLiteral("com.tovavelumbra.auth.provider");
const QString kMigratedKey = QStringLiteral("com.tovavelumbra.auth.keychainMigrated");
// The legacy keys are read only by migrateLegacyTokensToKeychain, which moves their tokens out of
// the user defaults. Persisting a session never writes them.
const QString kLegacyIdTokenKey = QStringLiteral("com.tovavelumbra.auth.idToken");
const QString kLegacyRefreshTokenKey = QStringLiteral("com.tovavelumbra.auth.refreshToken");

// How close to its expiry an ID token is renewed before a document call.
constexpr double kRefreshMarginSeconds = 300;

using RefreshWaiter = std::function<void(std::optional<AuthFailure>)>;

// The single session record of the process. While refreshing is true one refresh is under way and
// refreshWaiters holds those to be answered by it; joinRefresh sets the flag and queues the first
// waiter under the same lock, and finishRefresh resets both together.
struct RESTSessionState {
    // A std::mutex is not recursive, so code holding it must not call idToken, restDefaults or
    // another function that locks it. Waiters and keychain writes therefore run after the lock
    // scope has closed.
    std::mutex mutex;
    std::optional<std::string> idToken;
    std::optional<std::string> refreshToken;
    std::optional<std::string> provider;
    // Moves at every sign-in, restore and clear, so a reply that outlived its session (a refresh
    // or password change finishing after a new sign-in) leaves the new one alone.
    std::uint64_t generation = 0;
    bool refreshing = false;
    std::vector<RefreshWaiter> refreshWaiters;
    // Not owned: a store set here has to outlive its use. Null selects the standard user defaults.
    UserDefaults* defaults = nullptr;
    std::shared_ptr<RESTSessionListener> listener;
    std::shared_ptr<MonotonicClock> epochClock;
};

// The state is a function-local static, so it is built on first use, and C++ guarantees that this
// happens once even when several threads arrive together.
RESTSessionState& restSession() {
    static RESTSessionState state;
    return state;
}

// The lock covers only the choice of the store. The returned reference is used after the lock is
// gone, so a store must not be destroyed while a storage operation is running on it.
UserDefaults& restDefaults() {
    std::lock_guard lock(restSession().mutex);
    return restSession().defaults ? *restSession().defaults : UserDefaults::standard();
}

// Tokens, provider and generation change in one locked step, so no reader can see the new tokens
// under the old number. An absent argument erases the old value rather than keeping it. A refresh
// does not come through here: it renews the tokens of the same session and leaves the generation
// alone.
std::uint64_t replaceSession(std::optional<std::string> idToken, std::optional<std::string> refreshToken,
                             std::optional<std::string> provider) {
    auto& state = restSession();
    std::lock_guard lock(state.mutex);
    state.idToken = std::move(idToken);
    state.refreshToken = std::move(refreshToken);
    state.provider = std::move(provider);
    return ++state.generation;
}

std::uint64_t sessionGeneration() {
    std::lock_guard lock(restSession().mutex);
    return restSession().generation;
}

// The decoder works lazily: converting its result to a QString does the decoding, and only then
// does hasError mean anything, which is why the text is built and dropped. Being stateless, it
// counts a sequence cut off at the end as an error instead of holding it for a next chunk.
bool isValidUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder(bytes));
    return !decoder.hasError();
}

// Used for failures found before a request is sent, so that a caller is never called back from
// inside its own call. The completion and the result are copied into the queued task, and an empty
// completion is allowed.
template <typename T>
void deliverLater(const FirebaseRESTAuth::Completion<T>& completion, AuthResult<T> result) {
    runOnMainThread([completion, result = std::move(result)] {
        if (completion)
            completion(result);
    });
}

// The service path is appended to the endpoint's own path, not put in its place: an endpoint with
// path /base and the path /v1/token give /base/v1/token. An endpoint path that ends in a slash
// would therefore produce a double one.
QUrl serviceUrl(const QUrl& endpoint, const QString& path) {
    QUrl url = endpoint;
    url.setPath(endpoint.path() + path);
    // The key is the service's own, of URL-safe characters; encoding keeps any other from
    // adding query fields.
    url.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(FirebaseRESTAuth::apiKey())));
    return url;
}

// The operation follows a colon in the last path segment, so signUp becomes /v1/accounts:signUp.
QUrl accountsUrl(const QString& operation) {
    return serviceUrl(CloudConfiguration::current().identityToolkitEndpoint(), QStringLiteral("/v1/accounts:") + operation);
}

// Sends `body` (a JSON object) and hands the transport's result on; a body that cannot be
// written (text that is no UTF-8) fails before anything is sent.
template <typename T>
void postJson(const QUrl& url, const Json& body, const FirebaseRESTAuth::Completion<T>& completion,
              std::function<void(IdentityResult)> onResult) {
    QByteArray encoded;
    try {
        encoded = QByteArray::fromStdString(dumpJson(body));
    } catch (const std::exception& error) {
        // onResult is not called on this path. The completion gets the failure directly, with code
        // -1, so a request that was never sent still produces exactly one answer.
        deliverLater(completion, AuthResult<T>(ForeignError{-1, QStringLiteral("The request could not be written: ")
                                                                    + QString::fromUtf8(error.what())}));
        return;
    }
    IdentityTransport::shared()->postJson(url, encoded, std::move(onResult));
}

ForeignError foreignFrom(const IdentityTransportError& error) { return ForeignError{error.code, error.description}; }

// Callers look up members by name, so only an object is accepted. An empty body, malformed JSON,
// an array or a bare value all become an empty result, and the parser's exception does not leave
// this function.
std::optional<Json> jsonObjectFrom(const QByteArray& body) {
    try {
        Json parsed = parseJson(std::string_view(body.constData(), std::size_t(body.size())));
        if (parsed.is_object())
            return parsed;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// A missing member, a null and a number are all treated as absent, while an empty text counts as
// present. With {"email": null} the answer is empty; with {"email": ""} it is an empty string.
std::optional<std::string> textField(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The "message" text of the reply's "error" object.
std::optional<QString> serviceErrorMessage(const Json& object) {
    const auto error = object.find("error");
    if (error == object.end() || !error->is_object())
        return std::nullopt;
    if (const auto message = textField(*error, "message"))
        return QString::fromStdString(*message);
    return std::nullopt;
}

// What a failed account call says after its prefix: the service's error code, never the reply
// body itself (which is not passed on whole); nothing for an empty body.
QString failureDetail(const IdentityReply& reply) {
    // An empty body yields an empty detail, so the caller's message ends right after its prefix,
    // as in "Password reset failed: ".
    if (reply.body.isEmpty())
        return {};
    if (const auto object = jsonObjectFrom(reply.body))
        if (const auto message = serviceErrorMessage(*object))
            return *message;
    // Reached when the body holds no service message. Bytes that are not UTF-8 give "unknown";
    // readable text, such as a proxy's HTML page with status 502, gives "HTTP 502".
    if (!isValidUtf8(reply.body))
        return QStringLiteral("unknown");
    return QStringLiteral("HTTP %1").arg(reply.status);
}

std::optional<QUrl> photoUrlFrom(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return std::nullopt;
    // Strict mode rejects a malformed address instead of repairing it. A relative text such as
    // photos/a.png parses as valid but has no scheme, so the check below drops it. A bad photo
    // address costs only the photo, never the sign-in or the restore.
    const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

AuthError passwordSignInError(const QString& message) {
    if (message == QLatin1String("EMAIL_NOT_FOUND"))
        return AuthError::Code::userNotFound;
    if (message == QLatin1String("INVALID_PASSWORD") || message == QLatin1String("INVALID_LOGIN_CREDENTIALS"))
        return AuthError::Code::invalidCredential;
    if (message == QLatin1String("EMAIL_EXISTS"))
        return AuthError::Code::emailAlreadyInUse;
    if (message == QLatin1String("WEAK_PASSWORD"))
        return AuthError::Code::weakPassword;
    return AuthError::signInFailed(message);
}

// The secure-token endpoint's answers that mean the refresh token itself is no longer good.
bool refusesRefreshToken(const IdentityReply& reply) {
    // Only a 400 can end the session. A 429 or 503 is left to the caller as a temporary failure,
    // and so is a 400 whose body carries no service message.
    if (reply.status != 400)
        return false;
    const auto object = jsonObjectFrom(reply.body);
    const auto message = object ? serviceErrorMessage(*object) : std::nullopt;
    if (!message)
        return false;
    // The code may be followed by " : " and an explanation.
    const QString code = message->section(QLatin1Char(' '), 0, 0);
    return code == QLatin1String("TOKEN_EXPIRED") || code == QLatin1String("INVALID_REFRESH_TOKEN")
           || code == QLatin1String("USER_DISABLED") || code == QLatin1String("USER_NOT_FOUND");
}

// The list is swapped out and the flag reset under the lock, then the waiters run without it. A
// waiter may read the token or start another refresh, and both take the same mutex. Since the flag
// is already false by then, such a new refresh sends its own request instead of joining the
// finished one.
void finishRefresh(std::optional<AuthFailure> failure) {
    std::vector<RefreshWaiter> waiters;
    {
        auto& state = restSession();
        std::lock_guard lock(state.mutex);
        state.refreshing = false;
        waiters.swap(state.refreshWaiters);
    }
    for (auto& waiter : waiters)
        waiter(failure);
}

// Turns one reply into one of four outcomes: tokens renewed, reply outdated by a newer session,
// refresh token refused, or temporary failure. Each path ends in finishRefresh exactly once; a
// path without it would leave refreshing set and later callers waiting.
void handleRefreshReply(std::uint64_t generation, const IdentityResult& result) {
    const auto* reply = std::get_if<IdentityReply>(&result);
    const bool sameSession = sessionGeneration() == generation;
    if (reply && reply->status == 200) {
        // A 200 whose body is no JSON object, such as a login page of a network portal, falls
        // through to the temporary failure at the end and leaves the tokens untouched.
        if (const auto object = jsonObjectFrom(reply->body)) {
            if (sameSession) {
                const auto idToken = textField(*object, "id_token");
                const auto refreshToken = textField(*object, "refresh_token");
                {
                    // The lock scope ends before the keychain is written. The keychain may run a
                    // nested event loop, and code run there that asks for the token would block on
                    // a mutex its own thread holds.
                    auto& state = restSession();
                    std::lock_guard lock(state.mutex);
                    state.idToken = idToken;
                    state.refreshToken = refreshToken;
                }
                if (idToken)
                    FirebaseRESTAuth::saveToKeychain(FirebaseRESTAuth::kIdTokenAccount, *idToken);
                if (refreshToken)
                    FirebaseRESTAuth::saveToKeychain(FirebaseRESTAuth::kRefreshTokenAccount, *refreshToken);
            }
            // Also reached when the session changed meanwhile. The reply's tokens are dropped, and
            // waiters are told of success because validIdToken then reads whatever token the
            // current session has.
            finishRefresh(std::nullopt);
            return;
        }
    }
    if (reply && refusesRefreshToken(*reply)) {
        if (!sameSession) {
            // A newer session replaced the refused one meanwhile; it stands.
            finishRefresh(std::nullopt);
            return;
        }
        restAuthLog().info("The identity service refused the refresh token; the REST session is cleared");
        // The session is cleared before the listener and the waiters are told, so code they run
        // finds no token instead of the refused one.
        FirebaseRESTAuth::clearSession();
        std::shared_ptr<RESTSessionListener> listener;
        {
            // The listener is copied out under the lock and called outside it. It may then use the
            // session functions, and the copy keeps it alive even if another listener is set
            // during the call.
            std::lock_guard lock(restSession().mutex);
            listener = restSession().listener;
        }
        if (listener)
            listener->sessionRefused();
        finishRefresh(AuthError::signInFailed(QStringLiteral("Session expired. Please sign in again.")));
        return;
    }
    // An outage, a rate limit, a proxy's page or no connection says nothing about the token:
    // the session stays for the next try.
    if (reply)
        restAuthLog().warning(QStringLiteral("Token refresh failed with HTTP %1; the session is kept").arg(reply->status));
    else
        restAuthLog().warning("Token refresh failed without a reply; the session is kept");
    finishRefresh(AuthError(AuthError::Code::networkError));
}

// Runs `waiter` after a refresh: the one in flight, else a new one.
void joinRefresh(RefreshWaiter waiter) {
    auto& state = restSession();
    std::optional<std::string> refreshToken;
    std::uint64_t generation = 0;
    {
        // The check of the flag and its setting share one lock scope, so two threads that arrive
        // together cannot both start a refresh. If three calls overlap, the first sends the
        // request and the other two only add their waiter.
        std::lock_guard lock(state.mutex);
        if (state.refreshing) {
            state.refreshWaiters.push_back(std::move(waiter));
            return;
        }
        // Answered without setting refreshing, because no request follows and no finishRefresh
        // would reset it.
        if (!state.refreshToken) {
            runOnMainThread([waiter = std::move(waiter)] {
                waiter(AuthError::signInFailed(QStringLiteral("No refresh token available")));
            });
            return;
        }
        state.refreshing = true;
        state.refreshWaiters.push_back(std::move(waiter));
        // The token and the generation are copied in the same scope, so the reply is later
        // compared with exactly the session whose token was sent.
        refreshToken = state.refreshToken;
        generation = state.generation;
    }
    const QUrl url = serviceUrl(CloudConfiguration::current().secureTokenEndpoint(), QStringLiteral("/v1/token"));
    const Json body = {{"grant_type", "refresh_token"}, {"refresh_token", *refreshToken}};
    QByteArray encoded;
    // The refresh counts as running from here on, so a body that cannot be written has to end in
    // finishRefresh too; a plain return would block later refreshes. It is queued, so that waiters
    // are answered after this call has returned.
    try {
        encoded = QByteArray::fromStdString(dumpJson(body));
    } catch (const std::exception&) {
        // A stored token that is no UTF-8 cannot be sent; it is kept as it was.
        runOnMainThread([] { finishRefresh(ForeignError{-1, QStringLiteral("The request could not be written")}); });
        return;
    }
    IdentityTransport::shared()->postJson(url, encoded,
                                          [generation](IdentityResult result) { handleRefreshReply(generation, result); });
}

// Both callers have checked that localId is a text, since the dereference below relies on it. The
// other members may be absent and stay empty in the user.
void completeSignIn(const Json& object, std::optional<std::string> provider, std::optional<QUrl> photoURL,
                    const FirebaseRESTAuth::Completion<User>& completion) {
    User user;
    user.id = *textField(object, "localId");
    user.email = textField(object, "email");
    user.displayName = textField(object, "displayName");
    user.photoURL = std::move(photoURL);
    // This has to come before persistSession, which takes tokens and provider from the session
    // state and not from its argument. The completion runs last and so finds the new session both
    // in memory and in storage.
    replaceSession(textField(object, "idToken"), textField(object, "refreshToken"), std::move(provider));
    FirebaseRESTAuth::persistSession(user);
    if (completion)
        completion(user);
}

// Runs an account call that needs the stored ID token and answers 200 or a prefixed failure.
void accountCall(const QString& operation, Json body, const QString& failurePrefix,
                 const FirebaseRESTAuth::Completion<>& completion, std::function<void(const IdentityReply&)> on200 = {}) {
    // The token is taken as it stands, without an expiry check or a refresh. A caller that wants a
    // fresh one goes through validIdToken first.
    const auto idToken = FirebaseRESTAuth::idToken();
    if (!idToken) {
        deliverLater(completion, AuthResult<>(AuthError::signInFailed(QStringLiteral("No auth token available"))));
        return;
    }
    body["idToken"] = *idToken;
    postJson(accountsUrl(operation), body, completion,
             [completion, failurePrefix, on200 = std::move(on200)](IdentityResult result) {
                 if (const auto* error = std::get_if<IdentityTransportError>(&result)) {
                     if (completion)
                         completion(foreignFrom(*error));
                     return;
                 }
                 const auto& reply = std::get<IdentityReply>(result);
                 if (reply.status != 200) {
                     if (completion)
                         completion(AuthError::signInFailed(failurePrefix + failureDetail(reply)));
                     return;
                 }
                 // on200 runs before the completion, so a caller told of success already sees the
                 // tokens that changePassword took from the reply.
                 if (on200)
                     on200(reply);
                 if (completion)
                     completion(std::monostate{});
             });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Identity-toolkit calls

void FirebaseRESTAuth::signUp(const std::string& email, const std::string& password, Completion<User> completion) {
    // Sign-up and sign-in send the same body and read the same reply; only the operation name
    // differs. A successful sign-up therefore leaves the new user signed in.
    sendPasswordAuthRequest(QStringLiteral("signUp"), email, password, std::move(completion));
}

void FirebaseRESTAuth::signIn(const std::string& email, const std::string& password, Completion<User> completion) {
    sendPasswordAuthRequest(QStringLiteral("signInWithPassword"), email, password, std::move(completion));
}

void FirebaseRESTAuth::sendPasswordAuthRequest(const QString& operation, const std::string& email,
                                               const std::string& password, Completion<User> completion) {
    // Without an API key the request is not sent, and the caller gets notConfigured instead of a
    // refusal by the service.
    if (apiKey().isEmpty()) {
        deliverLater(completion, AuthResult<User>(AuthError(AuthError::Code::notConfigured)));
        return;
    }
    const Json body = {{"email", email}, {"password", password}, {"returnSecureToken", true}};
    postJson(accountsUrl(operation), body, completion, [completion](IdentityResult result) {
        if (const auto* error = std::get_if<IdentityTransportError>(&result)) {
            if (completion)
                completion(foreignFrom(*error));
            return;
        }
        const auto& reply = std::get<IdentityReply>(result);
        // The body is parsed before the status is looked at, because both outcomes read from it. A
        // 502 with an HTML page is thus reported as a reply that could not be parsed, while a 502
        // with a JSON object lacking a message is reported as HTTP 502.
        const auto object = jsonObjectFrom(reply.body);
        if (!object) {
            if (completion)
                completion(AuthError::signInFailed(QStringLiteral("Could not parse response")));
            return;
        }
        if (reply.status == 200) {
            // Without a user ID there is nothing to store the session under, so a 200 that lacks
            // it is a failure and the previous session stays as it was.
            if (!textField(*object, "localId")) {
                if (completion)
                    completion(AuthError::signInFailed(QStringLiteral("Missing user ID in response")));
                return;
            }
            completeSignIn(*object, std::string("password"), std::nullopt, completion);
            return;
        }
        const auto message = serviceErrorMessage(*object);
        if (completion)
            completion(message ? passwordSignInError(*message)
                               : AuthError::signInFailed(QStringLiteral("HTTP %1").arg(reply.status)));
    });
}

void FirebaseRESTAuth::signInWithIdp(const std::string& idToken, const std::string& providerId,
                                     const std::optional<std::string>& nonce, Completion<User> completion) {
    if (apiKey().isEmpty()) {
        deliverLater(completion, AuthResult<User>(AuthError(AuthError::Code::notConfigured)));
        return;
    }
    // Each value is form-encoded, so no token can add fields of its own.
    auto formValue = [](const std::string& value) {
        return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
    };
    // The service takes the provider's values as a form text inside the JSON body. A token a&b
    // goes in as id_token=a%26b, so its ampersand does not start a new field.
    std::string postBody = "id_token=" + formValue(idToken) + "&providerId=" + formValue(providerId);
    if (nonce)
        postBody += "&nonce=" + formValue(*nonce);
    const Json body = {{"postBody", postBody}, {"requestUri", "http://localhost"}, {"returnSecureToken", true}};
    postJson(accountsUrl(QStringLiteral("signInWithIdp")), body, completion,
             [completion, providerId](IdentityResult result) {
                 if (const auto* error = std::get_if<IdentityTransportError>(&result)) {
                     if (completion)
                         completion(foreignFrom(*error));
                     return;
                 }
                 const auto& reply = std::get<IdentityReply>(result);
                 const auto object = jsonObjectFrom(reply.body);
                 if (!object) {
                     if (completion)
                         completion(AuthError::signInFailed(QStringLiteral("Invalid response")));
                     return;
                 }
                 if (reply.status == 200) {
                     if (!textField(*object, "localId")) {
                         if (completion)
                             completion(AuthError::signInFailed(QStringLiteral("Missing user ID in response")));
                         return;
                     }
                     // The provider ID is stored as given, and providerDisplayName later compares
                     // it with the known IDs. Unlike a password sign-in, this one also takes the
                     // photo address from the reply.
                     completeSignIn(*object, providerId, photoUrlFrom(textField(*object, "photoUrl")), completion);
                     return;
                 }
                 const auto message = serviceErrorMessage(*object);
                 if (completion)
                     completion(AuthError::signInFailed(message ? *message : QStringLiteral("HTTP %1").arg(reply.status)));
             });
}

// Works without a session, which is why it does not go through accountCall: the user asking for a
// reset is usually signed out.
void FirebaseRESTAuth::sendPasswordReset(const std::string& email, Completion<> completion) {
    const Json body = {{"requestType", "PASSWORD_RESET"}, {"email", email}};
    postJson(accountsUrl(QStringLiteral("sendOobCode")), body, completion, [completion](IdentityResult result) {
        if (const auto* error = std::get_if<IdentityTransportError>(&result)) {
            if (completion)
                completion(foreignFrom(*error));
            return;
        }
        const auto& reply = std::get<IdentityReply>(result);
        if (!completion)
            return;
        if (reply.status == 200)
            completion(std::monostate{});
        else
            completion(AuthError::signInFailed(QStringLiteral("Password reset failed: ") + failureDetail(reply)));
    });
}

// Changes the name at the service only. The copy in the user defaults stays until persistSession
// runs with the new name.
void FirebaseRESTAuth::updateProfile(const std::string& displayName, Completion<> completion) {
    accountCall(QStringLiteral("update"), Json{{"displayName", displayName}}, QStringLiteral("Profile update failed: "),
                completion);
}

void FirebaseRESTAuth::changePassword(const std::string& newPassword, Completion<> completion) {
    // Taken before the request goes out. If the user signs out or another session begins before
    // the reply arrives, the numbers differ and the reply's tokens are dropped, though the
    // completion still reports the password change as done.
    const std::uint64_t generation = sessionGeneration();
    accountCall(QStringLiteral("update"), Json{{"password", newPassword}}, QStringLiteral("Password change failed: "),
                completion, [generation](const IdentityReply& reply) {
                    const auto object = jsonObjectFrom(reply.body);
                    if (!object || sessionGeneration() != generation)
                        return;
                    std::optional<std::string> idToken;
                    std::optional<std::string> refreshToken;
                    {
                        auto& state = restSession();
                        std::lock_guard lock(state.mutex);
                        // Each token is replaced only when the reply carries it, so a reply
                        // without tokens leaves the present ones in use.
                        if (auto text = textField(*object, "idToken"))
                            state.idToken = std::move(text);
                        if (auto text = textField(*object, "refreshToken"))
                            state.refreshToken = std::move(text);
                        // Copies are taken under the lock because the keychain writes below happen
                        // after it is released. They hold the session's resulting values,
                        // including a token the reply did not replace.
                        idToken = state.idToken;
                        refreshToken = state.refreshToken;
                    }
                    if (idToken)
                        saveToKeychain(kIdTokenAccount, *idToken);
                    if (refreshToken)
                        saveToKeychain(kRefreshTokenAccount, *refreshToken);
                });
}

void FirebaseRESTAuth::deleteAccount(Completion<> completion) {
    // Deletes the account at the service only. The local tokens and user values remain until
    // clearSession is called.
    accountCall(QStringLiteral("delete"), Json::object(), QStringLiteral("Account deletion failed: "), completion);
}

// ---------------------------------------------------------------------------------------
// Session values and configuration

std::optional<std::string> FirebaseRESTAuth::idToken() {
    std::lock_guard lock(restSession().mutex);
    return restSession().idToken;
}

std::optional<std::string> FirebaseRESTAuth::refreshToken() {
    std::lock_guard lock(restSession().mutex);
    return restSession().refreshToken;
}

std::optional<std::string> FirebaseRESTAuth::currentProvider() {
    std::lock_guard lock(restSession().mutex);
    return restSession().provider;
}

QString FirebaseRESTAuth::providerDisplayName() {
    // An absent provider compares unequal to each text, so it ends at "Unknown" without a separate
    // check.
    const auto provider = currentProvider();
    if (provider == "apple.com")
        return QStringLiteral("Apple");
    if (provider == "google.com")
        return QStringLiteral("Google");
    if (provider == "password")
        return QStringLiteral("Email");
    return QStringLiteral("Unknown");
}

QString FirebaseRESTAuth::apiKey() { return CloudConfiguration::current().apiKey; }
QString FirebaseRESTAuth::projectId() { return CloudConfiguration::current().projectId; }

std::optional<double> FirebaseRESTAuth::idTokenExpiry() {
    const auto token = idToken();
    if (!token)
        return std::nullopt;
    // A JSON Web Token has three parts joined by dots, header, payload and signature, and the
    // expiry stands in the payload. A token of another shape has no known expiry, which
    // validIdToken treats as no reason to refresh.
    const QList<QByteArray> parts = QByteArray::fromStdString(*token).split('.');
    if (parts.size() != 3)
        return std::nullopt;
    QByteArray payload = parts[1];
    // The payload is in the URL-safe Base64 alphabet without padding. It is changed to the
    // standard alphabet and filled up to a multiple of four: 10 characters get two equals signs,
    // 12 get none.
    payload.replace('-', '+').replace('_', '/');
    while (payload.size() % 4 != 0)
        payload.append('=');
    // Decoding stops at the first bad character instead of skipping it, so damaged text yields no
    // expiry rather than a wrong one.
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const auto object = jsonObjectFrom(*decoded);
    if (!object)
        return std::nullopt;
    const auto exp = object->find("exp");
    if (exp == object->end() || !exp->is_number())
        return std::nullopt;
    return exp->get<double>();
}

void FirebaseRESTAuth::validIdToken(Completion<std::string> completion) {
    const auto token = idToken();
    if (!token) {
        deliverLater(completion, AuthResult<std::string>(AuthError::signInFailed(QStringLiteral("No auth token available"))));
        return;
    }
    std::shared_ptr<MonotonicClock> clock;
    {
        std::lock_guard lock(restSession().mutex);
        clock = restSession().epochClock;
    }
    const double now = clock ? clock->now() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const auto expiry = idTokenExpiry();
    // With an expiry of 10000, a call at 9700 has exactly 300 seconds left and gets the present
    // token; a call at 9701 has 299 and refreshes first. A token whose expiry cannot be read is
    // handed out as it is.
    if (!expiry || *expiry - now >= kRefreshMarginSeconds) {
        deliverLater(completion, AuthResult<std::string>(*token));
        return;
    }
    joinRefresh([completion](std::optional<AuthFailure> failure) {
        if (!completion)
            return;
        if (failure) {
            completion(*failure);
            return;
        }
        // Read again after the refresh, since the token copied above is the old one. It can be
        // absent when the session was cleared meanwhile or when the service's reply held no ID
        // token.
        if (const auto renewed = idToken())
            completion(*renewed);
        else
            completion(AuthError::signInFailed(QStringLiteral("Token refresh failed")));
    });
}

void FirebaseRESTAuth::refreshIdToken(Completion<> completion) {
    // No expiry is checked here, so this renews even a fresh token, unless a refresh is already
    // running, in which case its outcome is shared.
    joinRefresh([completion](std::optional<AuthFailure> failure) {
        if (completion)
            completion(failure ? AuthResult<>(*failure) : AuthResult<>(std::monostate{}));
    });
}

// ---------------------------------------------------------------------------------------
// Storage

void FirebaseRESTAuth::saveToKeychain(const std::string& account, const std::string& value) {
    // A value that is not UTF-8 is dropped before anything is removed, so an item already stored
    // under the account stays.
    if (!isValidUtf8(QByteArray::fromStdString(value)))
        return;
    auto keychain = Keychain::shared();
    keychain->remove(kKeychainService, account);
    keychain->write(kKeychainService, account, value);
}

std::optional<std::string> FirebaseRESTAuth::loadFromKeychain(const std::string& account) {
    auto value = Keychain::shared()->read(kKeychainService, account);
    // Bytes that are not UTF-8 count as no item, because the tokens are later written into JSON
    // requests, which need valid text.
    if (!value || !isValidUtf8(QByteArray::fromStdString(*value)))
        return std::nullopt;
    return value;
}

void FirebaseRESTAuth::deleteFromKeychain(const std::string& account) {
    Keychain::shared()->remove(kKeychainService, account);
}

void FirebaseRESTAuth::persistSession(const User& user) {
    // An absent token removes the previous session's item, so a later restore never pairs a new
    // ID token with a stale refresh token.
    const auto id = idToken();
    const auto refresh = refreshToken();
    if (id)
        saveToKeychain(kIdTokenAccount, *id);
    else
        deleteFromKeychain(kIdTokenAccount);
    if (refresh)
        saveToKeychain(kRefreshTokenAccount, *refresh);
    else
        deleteFromKeychain(kRefreshTokenAccount);

    UserDefaults& defaults = restDefaults();
    defaults.setValue(kUserIdKey, QString::fromStdString(user.id));
    // An absent value removes its key instead of being skipped. Otherwise a user without a photo
    // would be restored with the photo of whoever was signed in before.
    auto put = [&defaults](const QString& key, const std::optional<QString>& value) {
        if (value)
            defaults.setValue(key, *value);
        else
            defaults.remove(key);
    };
    auto text = [](const std::optional<std::string>& value) -> std::optional<QString> {
        return value ? std::optional(QString::fromStdString(*value)) : std::nullopt;
    };
    put(kUserEmailKey, text(user.email));
    put(kUserDisplayNameKey, text(user.displayName));
    // Stored in fully encoded form, so that photoUrlFrom, which parses strictly, accepts it again
    // at the next restore.
    put(kUserPhotoURLKey, user.photoURL ? std::optional(user.photoURL->toString(QUrl::FullyEncoded)) : std::nullopt);
    put(kProviderKey, text(currentProvider()));
    defaults.sync();
}

void FirebaseRESTAuth::restoreSession(std::function<void(std::optional<User>)> completion) {
    runOnMainThread([completion = std::move(completion)] {
        auto answer = [&completion](std::optional<User> user) {
            if (completion)
                completion(std::move(user));
        };
        // Both the ID token and the user ID have to be found before anything in memory changes. If
        // either is missing, the answer is no user and the session in memory stays as it was.
        auto id = loadFromKeychain(kIdTokenAccount);
        if (!id)
            return answer(std::nullopt);
        UserDefaults& defaults = restDefaults();
        const auto userId = defaults.string(kUserIdKey);
        if (!userId)
            return answer(std::nullopt);
        // A missing refresh token does not stop the restore. The session then works with its ID
        // token until a refresh is needed, which joinRefresh answers with a failure.
        auto refresh = loadFromKeychain(kRefreshTokenAccount);
        std::optional<std::string> provider;
        if (const auto text = defaults.string(kProviderKey))
            provider = text->toStdString();
        // The restored ID token may have expired long ago; it is accepted here, and validIdToken
        // renews it at its first use. The user is answered only after this, so the caller can use
        // the session at once.
        replaceSession(std::move(id), std::move(refresh), std::move(provider));

        auto text = [&defaults](const QString& key) -> std::optional<std::string> {
            const auto value = defaults.string(key);
            return value ? std::optional(value->toStdString()) : std::nullopt;
        };
        User user;
        user.id = userId->toStdString();
        user.email = text(kUserEmailKey);
        user.displayName = text(kUserDisplayNameKey);
        user.photoURL = photoUrlFrom(text(kUserPhotoURLKey));
        answer(std::move(user));
    });
}

void FirebaseRESTAuth::clearSession() {
    // Memory goes first, because the new generation keeps a refresh or password-change reply still
    // on its way from writing its tokens back once the keychain items are gone.
    replaceSession(std::nullopt, std::nullopt, std::nullopt);
    deleteFromKeychain(kIdTokenAccount);
    deleteFromKeychain(kRefreshTokenAccount);
    UserDefaults& defaults = restDefaults();
    // The migration mark is not in this list, so a sign-out does not make the legacy migration run
    // again.
    for (const QString& key : {kUserIdKey, kUserEmailKey, kUserDisplayNameKey, kUserPhotoURLKey, kProviderKey})
        defaults.remove(key);
    defaults.sync();
}

// Runs once per store and is meant to come before restoreSession, which looks for tokens in the
// keychain only and would not find a session still held under the legacy keys.
void FirebaseRESTAuth::migrateLegacyTokensToKeychain() {
    UserDefaults& defaults = restDefaults();
    if (defaults.boolValue(kMigratedKey))
        return;
    for (const auto& [key, account] :
         {std::pair{kLegacyIdTokenKey, kIdTokenAccount}, std::pair{kLegacyRefreshTokenKey, kRefreshTokenAccount}}) {
        const auto value = defaults.string(key);
        // A missing or empty entry is skipped, so it cannot overwrite a token already in the
        // keychain. For a real one the keychain copy is written before the old entry is removed.
        if (value && !value->isEmpty()) {
            saveToKeychain(account, value->toStdString());
            defaults.remove(key);
        }
    }
    // Set even when no legacy token was found, so later starts return at the check above.
    defaults.setValue(kMigratedKey, true);
    defaults.sync();
}

void FirebaseRESTAuth::setUserDefaults(UserDefaults* defaults) {
    // Ownership stays with the caller, and null goes back to the standard store. Values already
    // written are not moved to the new store, so this belongs before the first restore or sign-in.
    std::lock_guard lock(restSession().mutex);
    restSession().defaults = defaults;
}

void FirebaseRESTAuth::setSessionListener(std::shared_ptr<RESTSessionListener> listener) {
    std::lock_guard lock(restSession().mutex);
    restSession().listener = std::move(listener);
}

void FirebaseRESTAuth::setEpochClock(std::shared_ptr<MonotonicClock> clock) {
    // validIdToken copies the pointer under this lock and reads the time outside it, so a clock
    // replaced in the middle of a call stays alive until that call has finished with it.
    std::lock_guard lock(restSession().mutex);
    restSession().epochClock = std::move(clock);
}

}  // namespace velumbra
