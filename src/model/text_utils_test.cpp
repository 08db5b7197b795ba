/*
 * Checks name order over a table of pairs, running each pair both ways round so that swapping the
 * names must flip the sign.
 */
#include "model/text_utils.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// compareNames promises a sign, not a size, so results are reduced to -1, 0 or 1 before the
// comparison.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(CompareNames, CaseIsIgnoredAndDigitRunsOfAnyScriptGoByValue) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"b", "C", -1},
        {"Par 9", "Par 10", -1},
        {"Par 007", "Par 7", 0},
        {"Par \xEF\xBC\x92", "Par 8", -1},              // fullwidth two
        {"Par \xD9\xA2", "Par 8", -1},                  // Arabic-Indic two
        {"Par \xEF\xBC\x91\xEF\xBC\x90", "Par 9", 1},   // fullwidth ten
        {"Par \xEF\xBC\x92", "Par 2", 0},
        {"Par 2a", "Par 2B", -1},
        {"Par", "Par 1", -1},
    };
    for (const auto& c : cases) {
        // The explicit string_view selects the UTF-8 overload rather than the QString one.
        EXPECT_EQ(sign(text::compareNames(std::string_view(c.a), std::string_view(c.b))), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(sign(text::compareNames(std::string_view(c.b), std::string_view(c.a))), -c.expected) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace velumbra
