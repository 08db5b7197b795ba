/*
 * Checks counting and cutting on one string of mixed clusters, and on empty text.
 */
#include "platform/text_characters.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(TextCharacters, CutsAndCountsWholeGraphemeClusters) {
    // e + combining acute, a flag (two regional indicators), a family (ZWJ sequence), ASCII.
    const std::string text = "e\u0301\U0001F1E9\U0001F1EA\U0001F468\u200D\U0001F469\u200D\U0001F467ab";
    // Eleven code points form five clusters: the accented letter, the flag, the family, a and b.
    EXPECT_EQ(graphemeCount(QString::fromStdString(text)), 5);
    EXPECT_EQ(leadingCharacters(text, 1), "e\u0301");
    EXPECT_EQ(leadingCharacters(text, 2), "e\u0301\U0001F1E9\U0001F1EA");
    EXPECT_EQ(leadingCharacters(text, 3), "e\u0301\U0001F1E9\U0001F1EA\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The text is 31 bytes, so 5 walks the boundaries while 80 returns early.
    EXPECT_EQ(leadingCharacters(text, 5), text);
    EXPECT_EQ(leadingCharacters(text, 80), text);
    EXPECT_EQ(leadingCharacters(text, 0), "");
    EXPECT_EQ(leadingCharacters("", 3), "");
    EXPECT_EQ(graphemeCount(QString()), 0);
}

}  // namespace
}  // namespace velumbra
