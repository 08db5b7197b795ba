#pragma once
// The sign-in screens' provider hooks filled with the desktop's coordinators: Google through the
// browser, Apple refused on Linux. Each failure shows in its coordinator's error message.

#include "cloud/auth/auth_actions.h"

namespace velumbra {

class ProviderSignInCoordinators final : public SignInCoordinators {
public:
    void signInWithApple() override;
    void signInWithGoogle() override;
    void signOutGoogle() override;

    // Installs these as SignInCoordinators::shared() (once at launch).
    static void install();
};

}  // namespace velumbra
