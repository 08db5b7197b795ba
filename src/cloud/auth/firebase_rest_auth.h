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

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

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
