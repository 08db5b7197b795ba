#include "platform/keychain.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velumbra {
namespace {

void roundTrip(Keychain& keychain) {
    const std::string service = "com.velumbra.tests";
    EXPECT_EQ(keychain.read(service, "openai"), std::nullopt);
    EXPECT_TRUE(keychain.write(service, "openai", "first"));
    EXPECT_TRUE(keychain.write(service, "openai", "sk-ünïcode key"));  // replaces
    EXPECT_TRUE(keychain.write(service, "other", "x"));
    EXPECT_EQ(keychain.read(service, "openai"), "sk-ünïcode key");
    EXPECT_EQ(keychain.read("com.velumbra.elsewhere", "openai"), std::nullopt);
    EXPECT_TRUE(keychain.remove(service, "openai"));
    EXPECT_TRUE(keychain.remove(service, "openai"));  // nothing left is no failure
    EXPECT_EQ(keychain.read(service, "openai"), std::nullopt);
    EXPECT_EQ(keychain.read(service, "other"), "x");
    EXPECT_TRUE(keychain.remove(service, "other"));
}

TEST(Keychain, InMemoryKeepsItemsByServiceAndAccount) {
    auto keychain = Keychain::inMemory();
    roundTrip(*keychain);
}

// Tests run without a session bus (tests/support/test_main.cpp), so no keyring answers.
TEST(Keychain, WithoutAKeyringSecretsStayInMemoryAndTheUserIsTold) {
    if (std::getenv("VELUMBRA_TEST_KEYRING"))
        GTEST_SKIP() << "a keyring is running";
    testing::LogCapture log;
    auto keychain = Keychain::systemWithFallback();
    EXPECT_TRUE(keychain->write("com.velumbra.tests", "openai", "sk-hidden"));
    EXPECT_EQ(keychain->read("com.velumbra.tests", "openai"), "sk-hidden");
    EXPECT_EQ(log.count("com.velumbra.Keychain", "secrets are kept in memory for this session only"), 1);
    for (const auto& entry : log.entries())
        EXPECT_FALSE(entry.message.contains(QLatin1String("sk-hidden")));
    // A store of its own starts empty: nothing was written anywhere else.
    EXPECT_EQ(Keychain::systemWithFallback()->read("com.velumbra.tests", "openai"), std::nullopt);
}

// Run by scripts/test-keychain: a private session bus with an unlocked gnome-keyring-daemon.
TEST(SystemKeychain, StoresInTheKeyring) {
    if (!std::getenv("VELUMBRA_TEST_KEYRING"))
        GTEST_SKIP() << "needs scripts/test-keychain";
    testing::LogCapture log;
    auto keychain = Keychain::system();
    roundTrip(*keychain);
    ASSERT_TRUE(keychain->write("com.velumbra.tests", "openai", "kept"));
    // Another client of the keyring sees it: the item is in the keyring, not in this object.
    EXPECT_EQ(Keychain::systemWithFallback()->read("com.velumbra.tests", "openai"), "kept");
    EXPECT_TRUE(keychain->remove("com.velumbra.tests", "openai"));
    EXPECT_EQ(log.count("com.velumbra.Keychain", "in memory"), 0);
}

}  // namespace
}  // namespace velumbra
