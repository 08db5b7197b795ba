#include "model/fixture_naming.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(FixtureNamingTest, AFreeNameIsKeptATakenOneTakesTheNextFreeNumber) {
    const std::set<std::string> taken = {"PAR 1", "PAR 2", "Spot", "Spot 2", "Wash 9", "Copy of 3x", "Beam  "};
    const struct {
        std::string wanted;
        std::string expected;
    } cases[] = {
        {"PAR 3", "PAR 3"},
        {"PAR 1", "PAR 3"},              // past every taken number
        {"Spot", "Spot 3"},              // no number: counting starts at 2
        {"Wash 9", "Wash 10"},
        {"Copy of 3x", "Copy of 3x 2"},  // a word ending in a digit is no number
        {"Beam  ", "Beam   2"},          // spaces as typed
    };
    for (const auto& c : cases)
        EXPECT_EQ(freeFixtureName(c.wanted, taken), c.expected) << c.wanted;
}

}  // namespace
}  // namespace velumbra
