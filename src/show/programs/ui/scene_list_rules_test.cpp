/*
 * Pins down the rules behind the scene list: sort order, row selection by mouse and keyboard, the
 * delete wording and duplication. The tests build small programs in memory, pass them to the rule
 * functions and compare the returned values, so no widget or saved state is needed. A selection is
 * a set of ids plus an anchor, and each click in the row test is given its whole starting state,
 * so the cases there don't depend on each other.
 */
#include "show/programs/ui/scene_list_rules.h"

#include <gtest/gtest.h>

namespace velumbra::scenelist {
namespace {

// Fills in just the fields the list rules look at; steps and flags stay at their defaults unless a
// test sets them itself.
SceneConfig listProgram(std::string id, std::string name, double created, double updated, bool builtIn = false) {
    SceneConfig config;
    config.id = std::move(id);
    config.name = std::move(name);
    config.createdAt = created;
    config.updatedAt = updated;
    config.isBuiltIn = builtIn;
    return config;
}

// Reduces a sorted list to its ids, so a failed comparison shows the order and not whole programs.
std::vector<std::string> listIds(const std::vector<SceneConfig>& configs) {
    std::vector<std::string> ids;
    for (const auto& c : configs)
        ids.push_back(c.id);
    return ids;
}

TEST(SceneListSort, OrdersStablyByTheStoredOrder) {
    // b and c share the edit time 9 and differ in name only by case, so both the date order and
    // the name order have a tie that must keep the stored order. By edit time the result is 9, 9,
    // 5, 1, which is b, c, a, d.
    const std::vector<SceneConfig> published{listProgram("a", "beta", 1, 5), listProgram("b", "Alpha", 3, 9),
                                             listProgram("c", "alpha", 2, 9), listProgram("d", "Gamma", 4, 1)};
    const struct {
        const char* order;
        std::vector<std::string> ids;
    } cases[] = {
        {"Last Edited", {"b", "c", "a", "d"}},
        {"Created", {"d", "b", "c", "a"}},
        {"A–Z", {"b", "c", "a", "d"}},  // Alpha and alpha compare equal and keep their order
        {"bogus", {"b", "c", "a", "d"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listIds(sortedConfigs(published, QString::fromUtf8(c.order))), c.ids) << c.order;
    EXPECT_EQ(sortOrderFromRaw("bogus"), SortOrder::lastEdited);
    // The stored text has an en dash, U+2013, not a hyphen; a changed character would no longer
    // match the saved setting.
    EXPECT_EQ(rawValue(SortOrder::alphabetical), QString::fromUtf8("A\u2013Z"));
    EXPECT_EQ(dateLabelPrefix("Created"), "Created ");
    // The prefix names the date being shown: only Created shows the creation date, while the name
    // order and unknown text fall back to the edit date.
    EXPECT_EQ(dateLabelPrefix("A–Z"), "Edited ");
    EXPECT_EQ(dateLabelPrefix("bogus"), "Edited ");
}

TEST(SceneListRows, ClickRulesBuildTheSelection) {
    const std::vector<std::string> own{"a", "b", "c", "d", "e"};
    // Shift without an anchor selects the row and anchors it.
    auto r = rowTap({}, "c", false, true, false, own);
    EXPECT_EQ(r.selection, (Selection{{"c"}, "c"}));
    EXPECT_FALSE(r.open);
    // Shift with an anchor: the range, anchor kept.
    r = rowTap({{"b"}, "b"}, "d", false, true, false, own);
    EXPECT_EQ(r.selection, (Selection{{"b", "c", "d"}, "b"}));
    // Ctrl+Shift adds the range.
    r = rowTap({{"e"}, "a"}, "b", false, true, true, own);
    EXPECT_EQ(r.selection, (Selection{{"a", "b", "e"}, "a"}));
    // An anchor no longer listed changes nothing.
    r = rowTap({{"x"}, "x"}, "b", false, true, false, own);
    EXPECT_EQ(r.selection, (Selection{{"x"}, "x"}));
    // Ctrl toggles and moves the anchor, also when it removes.
    r = rowTap({{"a", "b"}, "a"}, "b", false, false, true, own);
    EXPECT_EQ(r.selection, (Selection{{"a"}, "b"}));
    EXPECT_FALSE(r.open);
    // Plain click clears, anchors and opens; an example row clears and opens whatever is held.
    r = rowTap({{"a", "b"}, "a"}, "c", false, false, false, own);
    EXPECT_EQ(r.selection, (Selection{{}, "c"}));
    EXPECT_TRUE(r.open);
    // The third argument marks an example row. Shift and Ctrl are both held here and both ignored,
    // and the anchor stays on a, unlike a plain click on an own row, which moves it.
    r = rowTap({{"a", "b"}, "a"}, "ex", true, true, true, own);
    EXPECT_EQ(r.selection, (Selection{{}, "a"}));
    EXPECT_TRUE(r.open);
}

TEST(SceneListRows, DeleteKeySelectAllAndEscape) {
    const std::vector<SceneConfig> configs{listProgram("ex", "Example", 0, 0, true), listProgram("a", "A", 0, 0),
                                           listProgram("b", "B", 0, 0)};
    // Only ids known to be examples are dropped from the selection. The id gone has no program at
    // all and still stays in the set to be deleted.
    auto k = handleListKey(ListKey::deleteKey, {"ex", "a", "gone"}, configs);
    EXPECT_TRUE(k.consumed);
    EXPECT_TRUE(k.confirmDelete);
    EXPECT_EQ(*k.selection, (std::set<std::string>{"a", "gone"}));
    // With nothing left to delete the key is not consumed, the same as for an empty selection.
    EXPECT_FALSE(handleListKey(ListKey::deleteKey, {"ex"}, configs).consumed);
    EXPECT_FALSE(handleListKey(ListKey::deleteKey, {}, configs).consumed);
    k = handleListKey(ListKey::selectAll, {}, configs);
    EXPECT_EQ(*k.selection, (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(handleListKey(ListKey::selectAll, {}, {configs[0]}).consumed);
    // Escape hands back an empty set, not a missing one: a missing selection would mean no change.
    EXPECT_EQ(*handleListKey(ListKey::escape, {"a"}, configs).selection, std::set<std::string>{});
    EXPECT_FALSE(handleListKey(ListKey::escape, {}, configs).consumed);
}

TEST(SceneListRows, DeleteTexts) {
    const std::vector<SceneConfig> configs{listProgram("r", "Red", 0, 0)};
    EXPECT_EQ(deleteConfirmationTitle(1), "Delete Scene?");
    EXPECT_EQ(deleteConfirmationTitle(3), "Delete 3 Scenes?");
    EXPECT_EQ(deleteConfirmationMessage({"r"}, configs), "Are you sure you want to delete \"Red\"? This cannot be undone.");
    // An id without a program has no name to quote, so the message uses the count form even for
    // one.
    EXPECT_EQ(deleteConfirmationMessage({"gone"}, configs), "Are you sure you want to delete 1 scenes? This cannot be undone.");
    EXPECT_EQ(deleteConfirmationMessage({"a", "b", "r"}, configs),
              "Are you sure you want to delete 3 scenes? This cannot be undone.");
    // The count appears only when the clicked row belongs to a selection of several; a click
    // outside the selection concerns that row alone.
    EXPECT_EQ(deleteMenuTitle({"a", "b", "r"}, "r", false), "Delete 3 Scenes");
    EXPECT_EQ(deleteMenuTitle({"a", "b"}, "r", false), "Delete");
    EXPECT_EQ(deleteMenuTitle({"r"}, "r", false), "Delete");
    // The last argument set to true yields no title at all, so there is no delete entry to show.
    EXPECT_FALSE(deleteMenuTitle({"r"}, "r", true));
}

TEST(SceneListRows, DuplicateKeepsTheDocumentUnderANewIdentity) {
    SceneConfig original = listProgram("x", "Red", 1, 2, true);
    original.steps.push_back(SceneStep("s1", std::nullopt, 0, 100));
    original.loop = true;
    // The source is an example, yet the copy must be an own program, with both dates set to the
    // given time 50 and not taken from the source.
    const auto copy = duplicated(original, "y", 50);
    EXPECT_EQ(copy.id, "y");
    EXPECT_EQ(copy.name, "Red Copy");
    EXPECT_FALSE(copy.isBuiltIn);
    EXPECT_EQ(copy.createdAt, 50);
    EXPECT_EQ(copy.updatedAt, 50);
    EXPECT_EQ(copy.steps, original.steps);
    EXPECT_TRUE(copy.loop);
    // Pins only that some text comes back, not its wording.
    EXPECT_FALSE(relativeTime(0, 3600).isEmpty());
}

}  // namespace
}  // namespace velumbra::scenelist
