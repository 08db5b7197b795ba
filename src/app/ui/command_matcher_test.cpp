// Palette matching: substring and letters-in-order scores, trimming, case, accents, the fields'
// bases and the order of ties.

#include "app/ui/command_matcher.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

PaletteCommand command(const char* id, const char* title, std::vector<QString> keywords = {},
                       std::optional<QString> subtitle = std::nullopt, bool enabled = true) {
    PaletteCommand c;
    c.id = id;
    c.title = QString::fromUtf8(title);
    c.keywords = std::move(keywords);
    c.subtitle = std::move(subtitle);
    c.isEnabled = enabled;
    return c;
}

std::vector<std::string> ids(const std::vector<PaletteCommand>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands)
        out.push_back(c.id);
    return out;
}

TEST(CommandMatcherTest, ScoresOfTheWorkedExamples) {
    struct Case {
        const char* query;
        const char* text;
        std::optional<int> score;
    };
    const Case cases[] = {
        {"bl", "blackout", 1600},
        {"out", "blackout", 1095},
        {"nsc", "new scene", 185},
        {"xyz", "blackout", std::nullopt},
        // Greedy: "e" takes the e right after n (25), not the word start of "edit".
        {"ned", "new edit", 100 + 30 + 25 + 10},
        {"ac", "a-cd", 100 + 30 + 30},
        {"ab", "a.b", 100 + 30 + 30},
        {"longer than text", "short", std::nullopt},
        {"", "anything", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandMatcher::fuzzyScore(QString::fromUtf8(c.query), QString::fromUtf8(c.text), 100), c.score)
            << c.query << " / " << c.text;
}

TEST(CommandMatcherTest, PlacesCharactersByGraphemeAndCountsThemBeforeASubstring) {
    // "é" as e + combining accent counts as one character before the match.
    EXPECT_EQ(CommandMatcher::fuzzyScore(QStringLiteral("x"), QStringLiteral("e\u0301x"), 100), 100 + 1000 - 1);
    // An unaccented e never matches an accented one (either spelling).
    EXPECT_EQ(CommandMatcher::fuzzyScore(QStringLiteral("e"), QStringLiteral("\u00E9"), 100), std::nullopt);
    const auto ranked = CommandMatcher::rank(QStringLiteral("cafe"), {command("a", "Caf\u00E9"), command("b", "Cafe")});
    EXPECT_EQ(ids(ranked), (std::vector<std::string>{"b"}));
    // Equivalent spellings are equal.
    EXPECT_EQ(ids(CommandMatcher::rank(QStringLiteral("caf\u00E9"), {command("a", "Cafe\u0301")})),
              (std::vector<std::string>{"a"}));
}

TEST(CommandMatcherTest, BlankQueriesListEverythingByTitle) {
    const std::vector<PaletteCommand> commands{command("1", "banana"), command("2", "Apple"), command("3", "apple"),
                                               command("4", "cherry")};
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral(" \t \u2003")})
        EXPECT_EQ(ids(CommandMatcher::rank(blank, commands)), (std::vector<std::string>{"2", "3", "1", "4"}));
    EXPECT_EQ(CommandMatcher::trimmedQuery(QStringLiteral(" \tnew sc\u00A0 ")), QStringLiteral("new sc"));
    EXPECT_EQ(CommandMatcher::trimmedQuery(QStringLiteral("\nnew\n")), QStringLiteral("\nnew\n"));
}

TEST(CommandMatcherTest, FieldsCaseAndTies) {
    const std::vector<PaletteCommand> commands{
        command("scene", "New Scene"),
        command("kw", "Toggle", {QString(), QStringLiteral("new scene")}),
        command("sub", "Other", {}, QStringLiteral("new scene")),
        command("empty", "Nothing", {}, QString()),
        command("off", "New Scene", {}, std::nullopt, false),
    };
    // A space inside must match: a substring of the title, the keyword and the subtitle; the
    // disabled duplicate ranks with the same score, after by input order.
    EXPECT_EQ(ids(CommandMatcher::rank(QStringLiteral("  new sc "), commands)),
              (std::vector<std::string>{"scene", "off", "kw", "sub"}));
    EXPECT_EQ(ids(CommandMatcher::rank(QStringLiteral("NEW SC"), commands)),
              ids(CommandMatcher::rank(QStringLiteral("new sc"), commands)));
    // Without the space only letters in order match.
    EXPECT_EQ(CommandMatcher::fuzzyScore(QStringLiteral("newsc"), QStringLiteral("new scene"), 100),
              100 + 30 + 25 + 25 + 30 + 25);

    // Equal scores: by title without regard to case, then input order.
    const std::vector<PaletteCommand> ties{command("B", "Banana"), command("a2", "apple"), command("a1", "apple"),
                                           command("A", "Apple")};
    EXPECT_TRUE(CommandMatcher::rank(QStringLiteral("zz"), ties).empty());
    const std::vector<PaletteCommand> kws{command("B", "Banana", {QStringLiteral("fruit")}),
                                          command("a2", "apple", {QStringLiteral("fruit")}),
                                          command("A", "Apple", {QStringLiteral("fruit")})};
    EXPECT_EQ(ids(CommandMatcher::rank(QStringLiteral("fruit"), kws)), (std::vector<std::string>{"a2", "A", "B"}));
}

TEST(CommandMatcherTest, CategoriesByRawValue) {
    EXPECT_EQ(paletteCategoryFromRawValue(3), PaletteCategory::stageView);
    EXPECT_EQ(paletteCategoryFromRawValue(11), std::nullopt);
    EXPECT_EQ(paletteCategoryFromRawValue(-1), std::nullopt);
    ASSERT_EQ(allPaletteCategories().size(), 11u);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(int(allPaletteCategories()[std::size_t(i)]), i);
    EXPECT_EQ(command("x", "One"), command("x", "Two"));
}

}  // namespace
}  // namespace velumbra
