// Cutting a strip's per-head colours back into one share per slot.

#include "assistant/actions/applier_work.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(SplitHeadColors, TakesEachCountInTurnAndCutsAtTheEnd) {
    std::vector<RGBColor> colors;
    for (std::uint8_t i = 0; i < 6; ++i)
        colors.push_back(RGBColor{i, 0, 0});
    auto slice = [&](std::size_t from, std::size_t to) {
        return std::vector<RGBColor>(colors.begin() + std::ptrdiff_t(from), colors.begin() + std::ptrdiff_t(to));
    };
    struct Case {
        std::vector<std::int64_t> counts;
        std::vector<std::vector<RGBColor>> expected;
    };
    for (const Case& c : std::vector<Case>{
             {{3, 3}, {slice(0, 3), slice(3, 6)}},
             {{2, -1, 0, 3}, {slice(0, 2), {}, {}, slice(2, 5)}},
             // The offset moves by the whole count: a slice cut at the end leaves the next empty.
             {{4, 4, 1}, {slice(0, 4), slice(4, 6), {}}},
             {{}, {}},
         }) {
        EXPECT_EQ(applier::splitHeadColors(colors, c.counts), c.expected);
    }
}

}  // namespace
}  // namespace velumbra
