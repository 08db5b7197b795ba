/*
 * Tests the rule for one slot alone, without the sharing between slots. A table of slots and
 * bindings runs against one mixed rig, then lists in other orders check that the result follows
 * the patch order. Expectations compare id lists, so both the choice and its order count.
 */
#include "show/programs/model/slot_fixture_selection.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velumbra {
namespace {

PatchedFixturePtr fixture(const char* id, const char* name, const char* profile, std::int64_t address,
                          std::int64_t universe = 1, bool enabled = true) {
    return std::make_shared<PatchedFixture>(id, name, profile, address, universe, enabled);
}

// Dereferences each entry unchecked, which relies on the selection returning no null fixtures.
std::vector<std::string> ids(const std::vector<PatchedFixturePtr>& fixtures) {
    std::vector<std::string> out;
    for (const auto& f : fixtures)
        out.push_back(f->id());
    return out;
}

// The rig is built for near misses: front and off share a name apart from case but off is
// disabled, and the fixture named wash is a head, so a par slot called wash has to fall through to
// the profile match.
TEST(SlotFixtureSelection, BindingNameAndProfileRules) {
    // The show's list, ascending by address as the application state keeps it.
    const std::vector<PatchedFixturePtr> rig = {
        fixture("p1", "Par 1", "par", 1),
        fixture("back", "Back", "par", 10),
        fixture("front", "FRONT", "par", 20),
        fixture("off", "Front", "par", 30, 1, false),
        fixture("h1", "Head", "head", 40),
        fixture("h2", "Head", "head", 40, 2),   // same address, other universe: list order decides
        fixture("h3", "Head", "head", 60),
        fixture("wrongProfile", "wash", "head", 70),
    };
    struct Case {
        const char* name;
        std::string slotName;
        SceneFixtureSlot slot;
        std::optional<SceneBinding> binding;
        std::vector<std::string> expected;
    };
    // The list is stored under front whatever slot the case asks for, which is how the case for
    // back gets a binding without an entry of its own.
    auto binding = [](std::vector<std::string> list) {
        return SceneBinding{"program", {{"front", std::move(list)}}, 0};
    };
    SceneFixtureSlot countZero("par", std::nullopt, 1);
    // Set on the member after construction, so the selection receives exactly this count.
    countZero.count = 0;   // as read from a stored program
    SceneFixtureSlot negative("head", std::nullopt, 1);
    negative.count = -4;

    // In the first case h3, p1, h1 comes back as p1, h1, h3: three fixtures despite a count of 1,
    // and p1 although it is a par in a head slot. In the last, count 5 gives the three named Head;
    // wrongProfile has the profile but is not added.
    const Case cases[] = {
        {"bound ids in rig order, not cut to count", "front", SceneFixtureSlot("head", std::nullopt, 1),
         binding({"h3", "p1", "h1"}), {"p1", "h1", "h3"}},
        {"bound but gone or disabled: dark, no fallback", "front", SceneFixtureSlot("par", std::nullopt, 2),
         binding({"off", "deleted"}), {}},
        {"empty bound list falls back to the name match", "front", SceneFixtureSlot("par", std::nullopt, 2),
         binding({}), {"front"}},
        {"binding of another slot falls back", "back", SceneFixtureSlot("par", std::nullopt, 1), binding({"h1"}),
         {"back"}},
        {"name match ignores case and needs the profile", "wash", SceneFixtureSlot("par", std::nullopt, 1),
         std::nullopt, {"p1"}},
        {"profile match, lowest address for count 0", "wash", countZero, std::nullopt, {"p1"}},
        {"profile match cut to count", "wash", SceneFixtureSlot("par", std::nullopt, 2), std::nullopt,
         {"p1", "back"}},
        {"equal addresses keep the rig order", "spots", SceneFixtureSlot("head", std::nullopt, 2), std::nullopt,
         {"h1", "h2"}},
        {"fewer candidates than count", "spots", SceneFixtureSlot("head", std::nullopt, 9), std::nullopt,
         {"h1", "h2", "h3", "wrongProfile"}},
        {"negative count plays one", "spots", negative, std::nullopt, {"h1"}},
        {"profile ids compare exactly", "spots", SceneFixtureSlot("Head", std::nullopt, 3), std::nullopt, {}},
        {"all named like the slot", "head", SceneFixtureSlot("head", std::nullopt, 5), std::nullopt,
         {"h1", "h2", "h3"}},
    };
    for (const auto& c : cases) {
        // Points into the case itself, which outlives the call; null stands for no binding.
        const SceneBinding* b = c.binding ? &*c.binding : nullptr;
        EXPECT_EQ(ids(fixturesForSlot(c.slotName, c.slot, b, rig)), c.expected) << c.name;
    }
}

TEST(SlotFixtureSelection, CandidatesAreSortedByAddressWhateverTheListOrder) {
    // No fixture is named wash, so the profile decides. Sorting must precede the cut: addresses
    // 30, 5, 12 become 5, 12, 30 and count 2 keeps a and b, while cutting first would keep c.
    const std::vector<PatchedFixturePtr> unsorted = {fixture("c", "x", "par", 30), fixture("a", "x", "par", 5),
                                                     fixture("b", "x", "par", 12)};
    EXPECT_EQ(ids(fixturesForSlot("wash", SceneFixtureSlot("par", std::nullopt, 2), nullptr, unsorted)),
              (std::vector<std::string>{"a", "b"}));
    // Two at one address: by name, then id, not by the order the rig was read in (a pull lists
    // it by id), so a show, its copy and its relaunch light the same one.
    for (const bool reversed : {false, true}) {
        // Names and ids sort in opposite ways here, so z-id can win only if the name Able is
        // compared before the id.
        std::vector<PatchedFixturePtr> tied = {fixture("z-id", "Able", "par", 5), fixture("a-id", "Zed", "par", 5)};
        if (reversed)
            std::reverse(tied.begin(), tied.end());
        EXPECT_EQ(ids(fixturesForSlot("wash", SceneFixtureSlot("par", std::nullopt, 1), nullptr, tied)),
                  (std::vector<std::string>{"z-id"}));
    }
}

}  // namespace
}  // namespace velumbra
