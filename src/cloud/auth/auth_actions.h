#pragma once
// What the sign-in screens start: the e-mail form's check and submission on the shared auth
// manager, and the Apple and Google sign-ins of the external coordinators. The coordinators are
// a small interface with do-nothing defaults that the desktop's provider sign-in fills.

#include "cloud/auth/auth_types.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace velumbra {

class SignInCoordinators {
public:
    virtual ~SignInCoordinators() = default;
    virtual void signInWithApple() {}
    virtual void signInWithGoogle() {}
    // Called by AuthManager::signOut.
    virtual void signOutGoogle() {}

    static std::shared_ptr<SignInCoordinators> shared();
    static void setShared(std::shared_ptr<SignInCoordinators> coordinators);
};

namespace AuthActions {

enum class EmailFormMode { signIn, signUp };

// Each returns at once; a failure shows only in the manager's (or coordinator's) error message.
void signInWithApple();
void signInWithGoogle();
// `done`, when given, hears the outcome (the e-mail sheet shows a failure the manager did not publish).
void submitEmailForm(EmailFormMode mode, const std::string& email, const std::string& password,
                     std::function<void(AuthResult<>)> done = {});

// Sign-in: both non-empty. Sign-up: also the exact confirmation and at least 6 user-perceived
// characters. No trimming and no check of the address's form.
bool isEmailFormValid(EmailFormMode mode, const QString& email, const QString& password, const QString& confirmPassword);
// The guest upgrade: a non-empty address, at least 6 user-perceived characters, and the
// confirmation equal to the password up to canonical equivalence (composed and decomposed
// accents match; letter case does not).
bool isUpgradeFormValid(const QString& email, const QString& password, const QString& confirmPassword);

}  // namespace AuthActions

}  // namespace velumbra
