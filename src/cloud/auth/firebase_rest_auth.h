#pragma once
// The program's own client of the identity service's REST interface, and the REST session it
// keeps: ID token, refresh token and provider in memory (behind one lock), the tokens in the
// keychain (service "com.tovavelumbra.auth") and the user's identifier and profile in the user
// defaults. No instances: static operations only.
//
// The REST calls may start on any thread; their completion runs on the main thread, always
// later than the call. The storage operations touch the keychain, which waits for the keyring
// in a nested event loop: they run on the main thread only (`restoreSession` queues itself
// there). Nothing here logs or reports a URL, token, password or reply body; the API key rides
// in "?key=" because the service wants it there.

#include "cloud/auth/auth_types.h"
#include "platform/document_path.h"
#include "platform/json_coding.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class MonotonicClock;
class RESTSessionListener;
class UserDefaults;

class FirebaseRESTAuth {
public:
    FirebaseRESTAuth() = delete;

    template <typename T = std::monostate>
    using Completion = std::function<void(AuthResult<T>)>;

    static constexpr const char* kKeychainService = "com.tovavelumbra.auth";
    static constexpr const char* kIdTokenAccount = "idToken";
    static constexpr const char* kRefreshTokenAccount = "refreshToken";

    // Identity-toolkit calls.
    static void signUp(const std::string& email, const std::string& password, Completion<User> completion);
    static void signIn(const std::string& email, const std::string& password, Completion<User> completion);
    static void signInWithIdp(const std::string& idToken, const std::string& providerId,
                              const std::optional<std::string>& nonce, Completion<User> completion);
    static void sendPasswordReset(const std::string& email, Completion<> completion);
    static void updateProfile(const std::string& displayName, Completion<> completion);
    static void changePassword(const std::string& newPassword, Completion<> completion);
    static void deleteAccount(Completion<> completion);

    // Document writes over the document service's REST interface, with the session's ID token
    // (refreshed first when it expires within 300 s) as bearer token. Each path segment is
    // percent-encoded. Values go out in the service's typed form (`encodeValue`).
    // Creates a document with a generated identifier; answers the reply's object (status 200 only).
    static void createDocument(const CollectionPath& collection, const Json& fields, Completion<Json> completion);
    // Writes exactly the given fields (a field mask), creating the document when missing; the
    // fields named in `createOnly` are written only when the document is new (a first request
    // that requires a missing document, then one without them).
    static void setDocument(const DocumentPath& path, const Json& fields, const std::vector<std::string>& createOnly,
                            Completion<> completion);
    // The last "/" part of the reply's "name", when that is a text.
    static std::optional<std::string> documentId(const Json& response);
    static Json encodeValue(const Json& value);
    static Json encodeFields(const Json& fields);

    // The REST session (a session exists exactly while there is an ID token).
    static std::optional<std::string> idToken();
    static std::optional<std::string> refreshToken();
    static std::optional<std::string> currentProvider();
    static QString providerDisplayName();  // "Apple", "Google", "Email" or "Unknown"

    // The service configuration of this process (empty texts when there is none).
    static QString apiKey();
    static QString projectId();

    // Seconds since 1970 at which the ID token expires, when its payload says.
    static std::optional<double> idTokenExpiry();
    // The ID token to send as a bearer token, refreshed first when it expires within 300 s.
    // Calls that overlap share one refresh.
    static void validIdToken(Completion<std::string> completion);
    // Renews both tokens at the secure-token endpoint. Only a refusal of the refresh token ends
    // the session (and tells the listener); any other failure keeps it and is a network error.
    static void refreshIdToken(Completion<> completion);

    // Storage, main thread only.
    static void saveToKeychain(const std::string& account, const std::string& value);
    static std::optional<std::string> loadFromKeychain(const std::string& account);
    static void deleteFromKeychain(const std::string& account);
    static void persistSession(const User& user);
    // Queued on the main thread; answers with the stored user, or none for an incomplete session.
    static void restoreSession(std::function<void(std::optional<User>)> completion);
    static void clearSession();
    static void migrateLegacyTokensToKeychain();

    // Where the user values live: the standard user defaults unless another store is set.
    static void setUserDefaults(UserDefaults* defaults);
    // Told when the service ends the session; none by default.
    static void setSessionListener(std::shared_ptr<RESTSessionListener> listener);
    // Wall time as seconds since 1970 for the expiry check (tests move a ManualClock); none
    // restores the system clock.
    static void setEpochClock(std::shared_ptr<MonotonicClock> clock);

private:
    static void sendPasswordAuthRequest(const QString& operation, const std::string& email,
                                        const std::string& password, Completion<User> completion);
};

}  // namespace velumbra
