/*
 * Holds the process-wide authentication client and the base class's answers for clients without
 * account sign-ins. One mutex guards the shared pointer for both installing and fetching it. The
 * factory functions fill only the fields their kind uses, and the default account calls end in one
 * helper that reports notConfigured through the main thread.
 */
#include "platform/auth_client.h"

#include "platform/auth_client_local.h"
#include "platform/main_thread.h"

#include <mutex>

namespace velumbra {
namespace {
std::mutex sharedAuthClientMutex;
std::shared_ptr<AuthClient> sharedClient;
}  // namespace

std::shared_ptr<AuthClient> AuthClient::shared() {
    std::lock_guard lock(sharedAuthClientMutex);
    // Built on first use, so the embedded client is not created if another was installed before.
    // Installing null brings a new embedded client at the next call.
    if (!sharedClient)
        sharedClient = std::make_shared<LocalAuthClient>();
    return sharedClient;
}

AuthCredential AuthCredential::emailPassword(std::string email, std::string password) {
    AuthCredential credential;
    credential.kind = Kind::emailPassword;
    credential.email = std::move(email);
    credential.password = std::move(password);
    return credential;
}

AuthCredential AuthCredential::google(std::string idToken, std::string accessToken) {
    AuthCredential credential;
    credential.kind = Kind::google;
    credential.idToken = std::move(idToken);
    credential.accessToken = std::move(accessToken);
    return credential;
}

AuthCredential AuthCredential::apple(std::string idToken, std::string rawNonce) {
    AuthCredential credential;
    credential.kind = Kind::apple;
    credential.idToken = std::move(idToken);
    credential.rawNonce = std::move(rawNonce);
    return credential;
}

namespace {
void answerNotConfigured(const AuthUserCompletion& completion) {
    if (!completion)
        return;
    // The completion is copied into the task because the caller's reference may be gone when it
    // runs.
    runOnMainThread([completion] {
        completion(std::nullopt, AuthClientError{AuthClientErrorCode::notConfigured, "Only guest sign-in is available."});
    });
}
}  // namespace

void AuthClient::signIn(const std::string&, const std::string&, AuthUserCompletion completion) {
    answerNotConfigured(completion);
}
void AuthClient::createUser(const std::string&, const std::string&, AuthUserCompletion completion) {
    answerNotConfigured(completion);
}
void AuthClient::signInWithCredential(const AuthCredential&, AuthUserCompletion completion) {
    answerNotConfigured(completion);
}
void AuthClient::linkCurrentUser(const AuthCredential&, AuthUserCompletion completion) {
    answerNotConfigured(completion);
}
void AuthClient::restoreSession(std::function<void()> done) {
    if (done)
        runOnMainThread(std::move(done));
}

void AuthClient::setShared(std::shared_ptr<AuthClient> client) {
    std::lock_guard lock(sharedAuthClientMutex);
    // Callers that already hold the previous client keep it alive and go on using it.
    sharedClient = std::move(client);
}

}  // namespace velumbra
