// The sign-in screens' provider hooks reach the desktop's coordinators once installed.

#include "cloud/auth/provider_sign_in.h"

#include "cloud/auth/google_sign_in_coordinator.h"
#include "platform/cloud_configuration.h"
#include "test_environment.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(ProviderSignIn, GoogleHookRunsTheSharedCoordinator) {
    CloudConfiguration::setCurrent(CloudConfiguration());  // no OAuth client
    ProviderSignInCoordinators::install();
    auto google = std::make_shared<GoogleSignInCoordinator>();
    GoogleSignInCoordinator::setShared(google);
    AuthActions::signInWithGoogle();
    EXPECT_TRUE(testing::waitUntil([&] { return google->errorMessage().has_value(); }));
    EXPECT_EQ(google->errorMessage(), AuthError(AuthError::Code::notConfigured).description());
    GoogleSignInCoordinator::setShared(nullptr);
    SignInCoordinators::setShared(nullptr);
}

}  // namespace
}  // namespace velumbra
