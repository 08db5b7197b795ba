/*
 * Connects the sign-in screens to whichever shared objects are in place when the work runs. The
 * three actions hop to the main thread and look up the coordinators or the manager there, not at
 * the moment of the call. The validators are pure checks that touch no shared state.
 */
#include "cloud/auth/auth_actions.h"

#include "cloud/auth/auth_manager.h"
#include "platform/main_thread.h"

#include <QTextBoundaryFinder>

#include <mutex>

namespace velumbra {
namespace {

std::mutex signInCoordinatorsMutex;
std::shared_ptr<SignInCoordinators> sharedSignInCoordinators;

// Counts boundaries after the start, so an "e" followed by a combining accent is 1 although it is
// two QChars.
int emailFormGraphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

}  // namespace

std::shared_ptr<SignInCoordinators> SignInCoordinators::shared() {
    std::lock_guard lock(signInCoordinatorsMutex);
    if (!sharedSignInCoordinators)
        sharedSignInCoordinators = std::make_shared<SignInCoordinators>();
    return sharedSignInCoordinators;
}

// After a null, shared() falls back to the do-nothing coordinators.
void SignInCoordinators::setShared(std::shared_ptr<SignInCoordinators> coordinators) {
    std::lock_guard lock(signInCoordinatorsMutex);
    sharedSignInCoordinators = std::move(coordinators);
}

namespace AuthActions {

void signInWithApple() {
    runOnMainThread([] { SignInCoordinators::shared()->signInWithApple(); });
}

void signInWithGoogle() {
    runOnMainThread([] { SignInCoordinators::shared()->signInWithGoogle(); });
}

void submitEmailForm(EmailFormMode mode, const std::string& email, const std::string& password,
                     std::function<void(AuthResult<>)> done) {
    runOnMainThread([mode, email, password, done = std::move(done)] {
        auto manager = AuthManager::shared();
        if (mode == EmailFormMode::signUp)
            manager->signUp(email, password, done);
        else
            manager->signIn(email, password, done);
    });
}

bool isEmailFormValid(EmailFormMode mode, const QString& email, const QString& password, const QString& confirmPassword) {
    if (email.isEmpty() || password.isEmpty())
        return false;
    if (mode == EmailFormMode::signIn)
        return true;
    // An exact comparison: a composed and a decomposed "é" differ here, unlike in the upgrade
    // form.
    return password == confirmPassword && emailFormGraphemeCount(password) >= 6;
}

bool isUpgradeFormValid(const QString& email, const QString& password, const QString& confirmPassword) {
    return !email.isEmpty() && emailFormGraphemeCount(password) >= 6 &&
           password.normalized(QString::NormalizationForm_C) == confirmPassword.normalized(QString::NormalizationForm_C);
}

}  // namespace AuthActions
}  // namespace velumbra
