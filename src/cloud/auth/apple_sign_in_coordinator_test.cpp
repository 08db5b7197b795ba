// The Apple coordinator with a fake authorization controller: nonce and hash, the controller's
// answers and error codes, a second request, and the refusal where no controller exists.

#include "cloud/auth/apple_sign_in_coordinator.h"

#include "test_environment.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Records the request and gives no answer, so the coordinator stays waiting and each test plays
// the controller by calling the completion callbacks itself.
class RecordingAppleController : public AppleAuthorizationController {
public:
    void performRequest(const AppleAuthorizationRequest& request, AppleSignInCoordinator&) override {
        requests.push_back(request);
    }
    std::vector<AppleAuthorizationRequest> requests;
};

// An empty result means the callback has not run, which the tests must tell apart from a callback
// that ran with a failure.
struct AppleRun {
    std::optional<AuthResult<std::pair<std::string, std::string>>> result;
};

TEST(AppleSignIn, NoncesUseTheAlphabetWithoutWAndTheHashIsLowerHexSha256) {
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz-._";
    // 10000 nonces of 32 characters make 320000 draws, about 5000 for each of the 64 characters,
    // so an unwanted character would almost surely turn up.
    for (int i = 0; i < 10000; ++i) {
        const auto nonce = AppleSignInCoordinator::makeNonce(32);
        ASSERT_TRUE(nonce.ok());
        ASSERT_EQ(nonce.value().size(), 32u);
        ASSERT_EQ(nonce.value().find_first_not_of(alphabet), std::string::npos) << nonce.value();
    }
    // The standard SHA-256 test vector for "abc"; comparing it as text also fixes the lowercase
    // hex form.
    EXPECT_EQ(AppleSignInCoordinator::sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(AppleSignIn, TokenAnswerCarriesTheRawNonceAndTheRequestOnlyItsHash) {
    auto controller = std::make_shared<RecordingAppleController>();
    AppleSignInCoordinator coordinator(controller);
    AppleRun run;
    // The fake does not answer, so the checks up to the completion call see the request while it
    // is still pending.
    coordinator.getAppleIdToken([&](auto r) { run.result = std::move(r); });
    ASSERT_EQ(controller->requests.size(), 1u);
    EXPECT_TRUE(coordinator.isSigningIn());
    // Copied now, so that the pair delivered later is compared with the nonce in use when the
    // request went out.
    const std::string raw = *coordinator.currentNonce();
    EXPECT_EQ(controller->requests[0].hashedNonce.toStdString(), AppleSignInCoordinator::sha256Hex(raw));
    EXPECT_TRUE(controller->requests[0].requestsFullName && controller->requests[0].requestsEmail);
    coordinator.didCompleteWithAuthorization({true, QByteArray("id-token")});
    ASSERT_TRUE(run.result && run.result->ok());
    EXPECT_EQ(run.result->value(), std::make_pair(std::string("id-token"), raw));
    EXPECT_FALSE(coordinator.isSigningIn());
    EXPECT_FALSE(coordinator.errorMessage());
}

TEST(AppleSignIn, ControllerFailuresAreMappedAndPublished) {
    const QString domain = QString::fromLatin1(AppleSignInCoordinator::kErrorDomain);
    struct Case {
        QString domain;
        int code;
        AuthError expected;
    };
    // 1000 and 1006 lie just outside the mapped codes and must keep the controller's "boom" text.
    // The last case uses a mapped code in another domain, showing that the code alone does not
    // decide.
    const std::vector<Case> cases = {
        {domain, 1001, AuthError::Code::cancelled},
        {domain, 1002, AuthError::signInFailed("Invalid response")},
        {domain, 1003, AuthError::signInFailed("Request not handled")},
        {domain, 1004, AuthError::signInFailed("Authorization failed")},
        {domain, 1005, AuthError::signInFailed("Not interactive")},
        {domain, 1000, AuthError::unknown("boom")},
        {domain, 1006, AuthError::unknown("boom")},
        {QStringLiteral("other"), 1001, AuthError::unknown("boom")},
    };
    for (const Case& c : cases) {
        // A new coordinator for each case, so that an error message left by an earlier case cannot
        // satisfy the check.
        auto controller = std::make_shared<RecordingAppleController>();
        AppleSignInCoordinator coordinator(controller);
        AppleRun run;
        coordinator.getAppleIdToken([&](auto r) { run.result = std::move(r); });
        coordinator.didCompleteWithError(c.domain, c.code, QStringLiteral("boom"));
        ASSERT_TRUE(run.result && !run.result->ok()) << c.code;
        EXPECT_EQ(run.result->error(), c.expected) << c.code;
        // This holds for the cancelled case too: a cancellation is published like the other
        // failures.
        EXPECT_EQ(coordinator.errorMessage(), c.expected.description()) << c.code;
        EXPECT_FALSE(coordinator.isSigningIn());
    }
    // The first credential carries a readable token, so its failure shows that the type is checked
    // before the token. The bytes 0xff and 0xfe cannot occur in valid UTF-8; the explicit length 2
    // takes exactly those two.
    const std::vector<std::pair<AppleCredential, QString>> credentials = {
        {{false, QByteArray("t")}, "Invalid credential type"},
        {{true, std::nullopt}, "Unable to fetch identity token"},
        {{true, QByteArray("\xff\xfe", 2)}, "Unable to serialize token string from data"},
    };
    for (const auto& [credential, text] : credentials) {
        AppleSignInCoordinator coordinator(std::make_shared<RecordingAppleController>());
        AppleRun run;
        coordinator.getAppleIdToken([&](auto r) { run.result = std::move(r); });
        coordinator.didCompleteWithAuthorization(credential);
        ASSERT_TRUE(run.result && !run.result->ok());
        EXPECT_EQ(run.result->error(), AuthError::signInFailed(text));
    }
}

// Covers the single waiting slot: a new request pushes out the old one, and an answer with nobody
// waiting reaches only the error message.
TEST(AppleSignIn, SecondRequestEndsTheFirstAsCancelledAndLateCallbacksOnlyPublish) {
    AppleSignInCoordinator coordinator(std::make_shared<RecordingAppleController>());
    AppleRun first, second;
    coordinator.getAppleIdToken([&](auto r) { first.result = std::move(r); });
    coordinator.getAppleIdToken([&](auto r) { second.result = std::move(r); });
    // The first caller has been answered by the time the second call returns, with no controller
    // callback involved.
    ASSERT_TRUE(first.result);
    EXPECT_EQ(first.result->error(), AuthError(AuthError::Code::cancelled));
    EXPECT_FALSE(second.result);
    coordinator.didCompleteWithAuthorization({true, QByteArray("t")});
    ASSERT_TRUE(second.result && second.result->ok());
    // The success above emptied the slot, so this error finds no caller and must still replace the
    // published message.
    coordinator.didCompleteWithError(QString::fromLatin1(AppleSignInCoordinator::kErrorDomain), 1004, "x");
    EXPECT_EQ(coordinator.errorMessage(), AuthError::signInFailed("Authorization failed").description());
}

TEST(AppleSignIn, LinuxRefusesWithAPlainStatement) {
    AppleSignInCoordinator coordinator;
    EXPECT_FALSE(coordinator.isAvailable());
    std::optional<AuthResult<>> result;
    coordinator.signIn([&](AuthResult<> r) { result = std::move(r); });
    // The refusal is posted to the event loop, so the result is still empty when signIn() returns;
    // the loop has to turn before it can be checked.
    ASSERT_TRUE(testing::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->error(), AuthError::signInFailed("Sign in with Apple is not available on Linux"));
}

}  // namespace
}  // namespace velumbra
