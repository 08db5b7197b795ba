#include "cloud/auth/provider_sign_in.h"

#include "cloud/auth/apple_sign_in_coordinator.h"
#include "cloud/auth/google_sign_in_coordinator.h"

namespace velumbra {

void ProviderSignInCoordinators::signInWithApple() {
    AppleSignInCoordinator::shared()->signIn();
}

void ProviderSignInCoordinators::signInWithGoogle() {
    GoogleSignInCoordinator::shared()->signIn();
}

void ProviderSignInCoordinators::signOutGoogle() {
    GoogleSignInCoordinator::shared()->signOut();
}

void ProviderSignInCoordinators::install() {
    SignInCoordinators::setShared(std::make_shared<ProviderSignInCoordinators>());
}

}  // namespace velumbra
