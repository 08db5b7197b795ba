// The one wording of how long ago something happened, and of counted nouns.

#include "ui/wording.h"

#include <gtest/gtest.h>

#include <limits>

namespace velumbra {
namespace {

TEST(RelativeTimePhrase, PastAgesByTheirLargestUnitAndNothingInTheFuture) {
    const double now = 800'000'000;
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const struct {
        double ago;
        const char* english;
        const char* german;
    } cases[] = {
        {0, "just now", "jetzt"},
        {0.6, "just now", "jetzt"},
        {-5, "just now", "jetzt"},                         // a clock ahead of ours
        {-31 * 365 * 86400.0, "just now", "jetzt"},         // far ahead: never "in 31 yr."
        {1, "1 sec. ago", "vor 1 Sek."},
        {59, "59 sec. ago", "vor 59 Sek."},
        {60, "1 min. ago", "vor 1 Min."},
        {3 * 3600 + 59 * 60, "3 hr. ago", "vor 3 Std."},
        {2 * 86400, "2 days ago", "vor 2 Tagen"},
        {400 * 86400.0, "1 yr. ago", "vor 1 Jahr"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relativeTimePhrase(now - c.ago, now, english), QString::fromUtf8(c.english)) << c.ago;
        EXPECT_EQ(relativeTimePhrase(now - c.ago, now, german), QString::fromUtf8(c.german)) << c.ago;
    }
    // A date that is no number reads as the present too.
    EXPECT_EQ(relativeTimePhrase(std::numeric_limits<double>::quiet_NaN(), now, english), QStringLiteral("just now"));
}

TEST(CountedNoun, OneIsSingularEveryOtherCountPlural) {
    for (const auto& [count, text] : {std::pair{0LL, "0 steps"}, {1LL, "1 step"}, {2LL, "2 steps"}, {-1LL, "-1 steps"}})
        EXPECT_EQ(countedNoun(count, QStringLiteral("step"), QStringLiteral("steps")), QString::fromLatin1(text));
}

}  // namespace
}  // namespace velumbra
