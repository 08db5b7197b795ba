#pragma once
// The embedded authentication client: one local guest user per machine account, whose
// identifier is made at the first guest sign-in and kept in user defaults, so it is the same
// after every launch. Signed in stays signed in across launches until signOut. Its ID tokens
// are random session values that only this machine's embedded services would accept.
#include "platform/auth_client.h"

#include <QObject>

#include <map>
#include <memory>

namespace velumbra {

class UserDefaults;

class LocalAuthClient : public AuthClient {
public:
    // Keys: "localAuth.guestUserId" and "localAuth.signedIn". Create on the main thread.
    explicit LocalAuthClient(UserDefaults& defaults);
    LocalAuthClient();  // the standard user defaults
    ~LocalAuthClient() override;

    std::optional<AuthUser> currentUser() const override { return user_; }
    int addStateListener(AuthStateListener listener) override;
    void removeStateListener(int handle) override;
    void getIdToken(
        bool forceRefresh,
        std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> completion) override;
    void signInAnonymously(
        std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)> completion = {}) override;
    std::optional<AuthClientError> signOut() override;

private:
    void notify();

    UserDefaults& defaults_;
    std::optional<AuthUser> user_;
    std::string token_;
    std::shared_ptr<std::map<int, AuthStateListener>> listeners_ = std::make_shared<std::map<int, AuthStateListener>>();
    int nextHandle_ = 1;
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

}  // namespace velumbra
