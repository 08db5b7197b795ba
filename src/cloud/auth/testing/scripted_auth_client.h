#pragma once
// Tests only: an authentication client whose answers the test sets, counting its calls. A
// successful sign-in signs `nextUser` in (or keeps the current user for a link) and tells the
// listeners later on the main thread, as a real client does.

#include "cloud/auth/auth_manager.h"
#include "platform/auth_client.h"
#include "platform/main_thread.h"
#include "test_environment.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velumbra::testing {

class ScriptedAuthClient final : public AuthClient {
public:
    std::optional<AuthUser> user;
    AuthUser nextUser{"client-user", false};
    // Each operation fails with its error when set.
    std::map<std::string, AuthClientError> failures;
    std::map<std::string, int> calls;

    std::optional<AuthUser> currentUser() const override { return user; }
    int addStateListener(AuthStateListener listener) override {
        const int handle = nextHandle_++;
        (*listeners_)[handle] = std::move(listener);
        tell(handle);
        return handle;
    }
    void removeStateListener(int handle) override { listeners_->erase(handle); }
    void getIdToken(bool, std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> done) override {
        if (done)
            runOnMainThread([done] { done(std::nullopt, AuthClientError{AuthClientErrorCode::notSignedIn, "no"}); });
    }
    void signInAnonymously(AuthUserCompletion done = {}) override {
        AuthUser guest = nextUser;
        guest.isAnonymous = true;
        answer("signInAnonymously", guest, std::move(done));
    }
    std::optional<AuthClientError> signOut() override {
        ++calls["signOut"];
        setUser(std::nullopt);
        const auto it = failures.find("signOut");
        return it == failures.end() ? std::nullopt : std::optional(it->second);
    }
    void signIn(const std::string&, const std::string&, AuthUserCompletion done) override {
        answer("signIn", nextUser, std::move(done));
    }
    void createUser(const std::string&, const std::string&, AuthUserCompletion done) override {
        answer("createUser", nextUser, std::move(done));
    }
    void signInWithCredential(const AuthCredential& credential, AuthUserCompletion done) override {
        lastCredential = credential;
        answer("signInWithCredential", nextUser, std::move(done));
    }
    void linkCurrentUser(const AuthCredential& credential, AuthUserCompletion done) override {
        AuthUser linked = user.value_or(nextUser);
        linked.isAnonymous = false;
        linked.email = credential.email;
        answer("linkCurrentUser", linked, std::move(done));
    }

    // Signs `value` in (or out) and tells the listeners.
    void setUser(std::optional<AuthUser> value) {
        user = std::move(value);
        for (const auto& entry : *listeners_)
            tell(entry.first);
    }

    std::optional<AuthCredential> lastCredential;

private:
    void answer(const std::string& op, AuthUser result, AuthUserCompletion done) {
        ++calls[op];
        const auto it = failures.find(op);
        std::optional<AuthClientError> error = it == failures.end() ? std::nullopt : std::optional(it->second);
        if (!error)
            setUser(result);
        runOnMainThread([done = std::move(done), result, error] {
            if (done)
                done(error ? std::nullopt : std::optional(result), error);
        });
    }
    void tell(int handle) {
        runOnMainThread([listeners = listeners_, handle, value = user] {
            const auto it = listeners->find(handle);
            if (it != listeners->end())
                it->second(value);
        });
    }

    std::shared_ptr<std::map<int, AuthStateListener>> listeners_ = std::make_shared<std::map<int, AuthStateListener>>();
    int nextHandle_ = 1;
};

// Waits for an auth manager's operation.
inline AuthResult<> awaitManager(const std::function<void(AuthManager::Done)>& call,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::optional<AuthResult<>> result;
    call([&result](AuthResult<> r) { result = std::move(r); });
    if (!waitUntil([&result] { return result.has_value(); }, timeout))
        return AuthError::unknown(QStringLiteral("no completion within the test's time"));
    return *result;
}

// A manager over `client`, configured, with its launch restore answered (the REST session is
// whatever the process holds).
inline std::shared_ptr<AuthManager> configuredManager(std::shared_ptr<AuthClient> client, AuthManager::Options options = {}) {
    options.client = std::move(client);
    if (!options.report)
        options.report = [](const AuthError&, const char*, std::source_location) {};
    if (!options.console)
        options.console = [](const QString&) {};
    auto manager = std::make_shared<AuthManager>(std::move(options));
    manager->configure();
    waitUntil([&] { return manager->authState().kind() != AuthState::Case::unknown; }, std::chrono::seconds(20));
    return manager;
}

}  // namespace velumbra::testing
