// The account views' rules as tables: the avatar letter, the provider symbol, what "Save"
// sends, the reset confirmation text, and the password sheet's strength and match rules.

#include "cloud/auth/ui/account_rules.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using namespace account_rules;

User accountRulesUser(std::optional<std::string> name, std::optional<std::string> email,
                      std::optional<QUrl> photo = std::nullopt) {
    User user;
    user.id = "u";
    user.displayName = std::move(name);
    user.email = std::move(email);
    user.photoURL = std::move(photo);
    return user;
}

TEST(AccountRules, AvatarLetterTestsPresenceNotContent) {
    const struct {
        const char* name;
        std::optional<User> user;
        QString letter;
    } cases[] = {
        {"no user", std::nullopt, QStringLiteral("?")},
        {"neither", accountRulesUser(std::nullopt, std::nullopt), QStringLiteral("?")},
        {"lower-case name", accountRulesUser("ann", "zed@example.test"), QStringLiteral("A")},
        {"e-mail only", accountRulesUser(std::nullopt, "zed@example.test"), QStringLiteral("Z")},
        {"present but empty name", accountRulesUser("", "zed@example.test"), QString()},
        {"accented first character", accountRulesUser("e\u0301mile", std::nullopt), QStringLiteral("E\u0301")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(avatarLetter(c.user), c.letter);
    }
}

TEST(AccountRules, ProviderSymbolAndResetText) {
    EXPECT_EQ(providerSymbol(QStringLiteral("Apple")), QStringLiteral("apple.logo"));
    EXPECT_EQ(providerSymbol(QStringLiteral("Google")), QStringLiteral("g.circle.fill"));
    EXPECT_EQ(providerSymbol(QStringLiteral("Email")), QStringLiteral("envelope.fill"));
    EXPECT_EQ(providerSymbol(QStringLiteral("Guest")), QStringLiteral("person.fill"));
    EXPECT_EQ(providerSymbol(QStringLiteral("Unknown")), QStringLiteral("envelope.fill"));
    EXPECT_EQ(resetConfirmationMessage(accountRulesUser(std::nullopt, "ann@example.test")),
              QStringLiteral("A password reset email will be sent to ann@example.test."));
    EXPECT_EQ(resetConfirmationMessage(accountRulesUser("Ann", std::nullopt)),
              QStringLiteral("A password reset email will be sent to your email."));
    EXPECT_EQ(resetConfirmationMessage(std::nullopt), QStringLiteral("A password reset email will be sent to your email."));
}

TEST(AccountRules, SavePlanSendsOnlyWhatChanged) {
    const QUrl photo(QStringLiteral("https://example.test/ann.jpg"));
    const User ann = accountRulesUser("Ann", "ann@example.test", photo);
    const struct {
        const char* name;
        std::optional<User> user;
        QString editedName, editedPhoto;
        std::optional<std::string> sendsName;
        std::optional<std::optional<QUrl>> sendsPhoto;
    } cases[] = {
        {"unchanged", ann, QStringLiteral("Ann"), photo.toString(), std::nullopt, std::nullopt},
        {"white space name, same photo", ann, QStringLiteral("  \n "), QStringLiteral(" ") + photo.toString(), std::nullopt,
         std::nullopt},
        {"trimmed new name", ann, QStringLiteral("  Anna\t"), photo.toString(), std::string("Anna"), std::nullopt},
        {"emptied photo", ann, QStringLiteral("Ann"), QString(), std::nullopt, std::optional<QUrl>()},
        {"new photo", ann, QStringLiteral("Ann"), QStringLiteral("https://example.test/b.png"), std::nullopt,
         std::optional<QUrl>(QUrl(QStringLiteral("https://example.test/b.png")))},
        {"unparsable photo counts as none", ann, QStringLiteral("Ann"), QStringLiteral("http://[bad"), std::nullopt,
         std::optional<QUrl>()},
        {"user without a name", accountRulesUser(std::nullopt, "a@b"), QStringLiteral("Ann"), QString(), std::string("Ann"),
         std::nullopt},
        {"no user", std::nullopt, QStringLiteral("Ann"), QString(), std::string("Ann"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProfileSavePlan plan = profileSavePlan(c.user, c.editedName, c.editedPhoto);
        EXPECT_EQ(plan.displayName, c.sendsName);
        EXPECT_EQ(plan.photoURL, c.sendsPhoto);
    }
}

TEST(AccountRules, PasswordStrengthAndMatch) {
    const struct {
        QString password;
        int score;
        PasswordStrength strength;
    } cases[] = {
        {QStringLiteral("Ab1!"), 3, PasswordStrength::medium},
        {QStringLiteral("abcdef"), 1, PasswordStrength::weak},
        {QStringLiteral("abcdefghij"), 2, PasswordStrength::weak},
        {QStringLiteral("abcdefghi1"), 3, PasswordStrength::medium},
        {QStringLiteral("Abcdef1!x"), 4, PasswordStrength::medium},
        {QStringLiteral("Abcdefg1!x"), 5, PasswordStrength::strong},
        {QStringLiteral("ABCDEFGHIJ"), 2, PasswordStrength::weak},  // no case point without lower case
        {QStringLiteral("abcdef\u0663"), 2, PasswordStrength::weak},  // an Arabic-Indic digit is a number
        {QStringLiteral("abcde\u2163"), 3, PasswordStrength::medium},  // a Roman numeral: a number, and upper case
        {QStringLiteral("abcde\U0001F44D\U0001F3FD"), 2, PasswordStrength::weak},  // emoji: one special character
        {QStringLiteral("\u00c9t\u00e9"), 1, PasswordStrength::weak},  // accented upper and lower case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        EXPECT_EQ(passwordScore(c.password), c.score);
        EXPECT_EQ(passwordStrength(c.password), c.strength);
    }
    EXPECT_EQ(strengthName(PasswordStrength::weak), QStringLiteral("Weak"));
    EXPECT_EQ(strengthName(PasswordStrength::medium), QStringLiteral("Medium"));
    EXPECT_EQ(strengthName(PasswordStrength::strong), QStringLiteral("Strong"));
    EXPECT_EQ(characterCount(QStringLiteral("abcde\u0301")), 5);

    EXPECT_FALSE(passwordsMatch(QStringLiteral("secret"), QString()));
    EXPECT_TRUE(passwordsMatch(QStringLiteral("secret"), QStringLiteral("secret")));
    EXPECT_FALSE(passwordsMatch(QStringLiteral("secret"), QStringLiteral("secret ")));
    EXPECT_FALSE(passwordsMatch(QStringLiteral("secret"), QStringLiteral("Secret")));
    EXPECT_TRUE(passwordsMatch(QStringLiteral("caf\u00e9xy"), QStringLiteral("cafe\u0301xy")));

    const struct {
        const char* name;
        QString current, next, confirm;
        bool changing, submittable;
    } forms[] = {
        {"complete", QStringLiteral("old"), QStringLiteral("newpass"), QStringLiteral("newpass"), false, true},
        {"empty current", QString(), QStringLiteral("newpass"), QStringLiteral("newpass"), false, false},
        {"five characters though medium", QStringLiteral("old"), QStringLiteral("Ab1!x"), QStringLiteral("Ab1!x"), false,
         false},
        {"mismatch", QStringLiteral("old"), QStringLiteral("newpass"), QStringLiteral("newpasS"), false, false},
        {"while changing", QStringLiteral("old"), QStringLiteral("newpass"), QStringLiteral("newpass"), true, false},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(isPasswordChangeSubmittable(f.current, f.next, f.confirm, f.changing), f.submittable);
    }
}

}  // namespace
}  // namespace velumbra
