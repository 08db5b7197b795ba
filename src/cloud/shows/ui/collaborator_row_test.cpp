#include "cloud/shows/ui/show_settings_view.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

Collaborator collaboratorWith(std::optional<std::string> email, CollaboratorStatus status = CollaboratorStatus::accepted) {
    Collaborator c;
    c.email = std::move(email);
    c.status = status;
    return c;
}

TEST(CollaboratorRowRules, NamesAndInitialsFallBackFromProfileToEmailToIdentifier) {
    struct Case {
        std::string userId;
        std::optional<std::string> email;
        std::optional<std::string> cached;
        const char* name;
        const char* initials;
    };
    const Case cases[] = {
        {"abcdefghijkl", std::nullopt, std::nullopt, "abcdefgh...", "AB"},
        {"abc", std::nullopt, std::nullopt, "abc...", "AB"},
        {"u1", std::string("zed@example.com"), std::nullopt, "zed@example.com", "ZE"},
        {"u1", std::string("zed@example.com"), std::string(""), "zed@example.com", "ZE"},
        {"u1", std::nullopt, std::string("ada lovelace king"), "ada lovelace king", "AL"},
        {"u1", std::nullopt, std::string("  grace   hopper "), "  grace   hopper ", "GH"},
        {"u1", std::nullopt, std::string("linus"), "linus", "LI"},
        {"u1", std::nullopt, std::string("q"), "q", "Q"},
    };
    for (const auto& c : cases) {
        const Collaborator entry = collaboratorWith(c.email);
        EXPECT_EQ(CollaboratorRow::displayName(c.userId, entry, c.cached), QString::fromUtf8(c.name)) << c.userId;
        EXPECT_EQ(CollaboratorRow::initials(c.userId, entry, c.cached), QString::fromUtf8(c.initials)) << c.name;
    }
}

TEST(CollaboratorRowRules, PendingOutranksOnlineAndOthersReadWhenTheyJoined) {
    EXPECT_EQ(CollaboratorRow::statusText(collaboratorWith(std::nullopt, CollaboratorStatus::pending), true, 100),
              QStringLiteral("Pending invite"));
    EXPECT_EQ(CollaboratorRow::statusText(collaboratorWith(std::nullopt), true, 100), QStringLiteral("Online"));
    EXPECT_TRUE(CollaboratorRow::statusText(collaboratorWith(std::nullopt), false, 7200).startsWith(QStringLiteral("Joined ")));
}

}  // namespace
}  // namespace velumbra
