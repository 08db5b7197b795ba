/*
 * Pins down when two fixture options are equal. One table changes a single field of a base option
 * at a time; the other tests cover absent against empty optionals and differently encoded accents.
 */
#include "model/fixture_option.h"

#include <gtest/gtest.h>

#include <functional>

namespace velumbra {
namespace {

// Sets all five fields, so that clearing either optional is a real change.
FixtureOption baseOption() {
    return FixtureOption{"4F1C2B7E-0D7A-4E44-9B8E-0C1A5E2F9A10", "PAR 64 (left)", "acme-par-64", "8ch", "Par L"};
}

TEST(FixtureOptionTest, EqualityTable) {
    struct Case {
        const char* name;
        std::function<void(FixtureOption&)> change;
        bool equal;
    };
    // Clearing an optional and setting it to "" are separate rows, because neither may equal the
    // original text.
    const std::vector<Case> cases = {
        {"identical", [](FixtureOption&) {}, true},
        {"made separately: another id", [](FixtureOption& o) { o.id = "9A3D0E51-7C2B-4F0E-8D61-2B5C7E9F0A11"; }, false},
        {"label", [](FixtureOption& o) { o.label = "PAR 64 (right)"; }, false},
        {"label differs only in case", [](FixtureOption& o) { o.label = "par 64 (left)"; }, false},
        {"profile id", [](FixtureOption& o) { o.profileId = "acme-par-56"; }, false},
        {"mode id", [](FixtureOption& o) { o.modeId = "3ch"; }, false},
        {"mode id absent", [](FixtureOption& o) { o.modeId.reset(); }, false},
        {"mode id empty", [](FixtureOption& o) { o.modeId = ""; }, false},
        {"fixture name", [](FixtureOption& o) { o.fixtureName = "Par R"; }, false},
        {"fixture name absent", [](FixtureOption& o) { o.fixtureName.reset(); }, false},
        {"fixture name empty", [](FixtureOption& o) { o.fixtureName = ""; }, false},
    };
    for (const auto& c : cases) {
        // Starts from a fresh option each time, so no change carries over to the next row.
        FixtureOption other = baseOption();
        c.change(other);
        EXPECT_EQ(baseOption() == other, c.equal) << c.name;
        // Swaps the operands to show that equality does not depend on their order.
        EXPECT_EQ(other == baseOption(), c.equal) << c.name << " (reversed)";
        // No operator!= is declared; C++20 derives it from operator==.
        EXPECT_EQ(baseOption() != other, !c.equal) << c.name;
    }
}

TEST(FixtureOptionTest, BothOptionalsAbsentOrBothEmptyAreEqual) {
    FixtureOption bare{"id-1", "Spot", "acme-spot", std::nullopt, std::nullopt};
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(bare, (FixtureOption{"id-1", "Spot", "acme-spot", std::nullopt, std::nullopt}));
    FixtureOption empty{"id-1", "Spot", "acme-spot", "", ""};
    EXPECT_EQ(empty, (FixtureOption{"id-1", "Spot", "acme-spot", "", ""}));
    // Differs just in the optionals, absent on one side and empty on the other.
    EXPECT_NE(bare, empty);
}

TEST(FixtureOptionTest, TextComparesByCanonicalEquivalence) {
    // Precomposed "é" (U+00E9) against "e" with a combining acute accent (U+0301), in every field.
    const std::string composed = "Caf\u00e9";
    const std::string decomposed = "Cafe\u0301";
    // Shows first that the bytes differ; otherwise the equality below would prove nothing.
    ASSERT_NE(composed, decomposed);
    // One text fills all five fields, so a field compared byte for byte would make the options
    // unequal.
    const FixtureOption a{composed, composed, composed, composed, composed};
    const FixtureOption b{decomposed, decomposed, decomposed, decomposed, decomposed};
    EXPECT_EQ(a, b);
    // Compatibility forms are different text: the "ﬁ" ligature is not "fi".
    EXPECT_NE((FixtureOption{"id", "\ufb01xture", "p", {}, {}}), (FixtureOption{"id", "fixture", "p", {}, {}}));
}

}  // namespace
}  // namespace velumbra
