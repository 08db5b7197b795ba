/*
 * Runs the layering checker in two ways: once over the real source tree, where a clean result is
 * expected, and then against small inputs whose results are known in advance. The helpers find the
 * source tree from the running executable, so the tests don't depend on the working directory. The
 * lookups and the sample trees use the real architecture notes, so an edit to that table can
 * change what these tests expect. The sample trees are built in the temporary folder, checked, and
 * removed before the results are asserted.
 */
#include "layering_checker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using layering::Violation;

namespace {

fs::path sourceRoot() {
    // The macro holds a path relative to the executable's folder. lexically_normal then folds each
    // ".." as text: /a/build/tests joined with ../.. becomes /a/.
    return (fs::read_symlink("/proc/self/exe").parent_path() / VELUMBRA_SOURCE_FROM_BINARY).lexically_normal();
}

// Splits the macro at colons and drops empty pieces, so "/a::/b:" gives the two folders /a and /b.
std::vector<fs::path> widgetIncludeDirs() {
    std::vector<fs::path> dirs;
    std::stringstream in(VELUMBRA_WIDGET_INCLUDE_DIRS);
    std::string dir;
    while (std::getline(in, dir, ':'))
        if (!dir.empty())
            dirs.emplace_back(dir);
    return dirs;
}

// A file that can't be opened reads as empty text. For the notes this surfaces as a parse error,
// because text without the markers is reported.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string listed(const std::vector<Violation>& violations) {
    std::string text;
    for (const auto& v : violations)
        text += v.toString() + "\n";
    return text;
}

layering::LayerTable realTable() {
    auto parsed = layering::parseLayerTable(readFile(sourceRoot() / "docs" / "architecture.md"));
    // The streamed front() is evaluated only when the check fails, that is when there is at least
    // one error. EXPECT is used because ASSERT macros can't return from a function with a result.
    EXPECT_TRUE(parsed.errors.empty()) << parsed.errors.front();
    return parsed.table;
}

}  // namespace

TEST(Layering, SourceTreeFollowsTheTable) {
    // With no widget folders the check for Qt Widgets headers would have nothing to compare with,
    // so an empty list must fail here rather than pass quietly.
    ASSERT_FALSE(widgetIncludeDirs().empty());
    ASSERT_TRUE(fs::exists(sourceRoot() / "src" / "platform")) << sourceRoot();
    const auto violations = layering::checkTree(sourceRoot(), widgetIncludeDirs());
    EXPECT_TRUE(violations.empty()) << listed(violations);
}

TEST(Layering, FilesBelongToTheLongestMatchingFolder) {
    const auto table = realTable();
    // A ui folder below another folder wins over its parent (app/ui/x.h), while the top-level ui
    // is a unit of its own. Folder names match whole: show/scenes_extra does not count as
    // show/scenes.
    const std::pair<const char*, const char*> cases[] = {
        {"platform/clock.h", "platform"},
        {"dmx/engine/testing/profiles.h", "dmx/engine"},
        {"dmx/output/ui/add_patch_sheet.cpp", "@views"},
        {"show/scenes/ui/scene_grid.h", "@views"},
        {"ui/theme.h", "ui"},
        {"app/ui/x.h", "@views"},
        {"app/main.cpp", "app"},
        {"lasers/movement/path.h", "lasers/movement"},
        {"lasers/laser.h", "lasers"},
        {"show/scenes_extra/x.h", ""},
        {"unknown/x.h", ""},
    };
    for (const auto& [path, unit] : cases)
        EXPECT_EQ(layering::unitOf(table, path), unit) << path;
}

TEST(Layering, TableGroupsExpandAsTheNotesDefineThem) {
    const auto table = realTable();
    const auto may = [&](const std::string& from, const std::string& to) {
        // at() throws for a unit without a row, so a renamed unit fails the test instead of
        // passing as "not allowed".
        return table.allowed.at(from).count(to) > 0;
    };
    // Several pairs pin the direction of a dependency: bridge may include state but state may not
    // include bridge, and app may include @views but not the reverse.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"model", "platform", true},         {"model", "fixtures/library", false},
        {"model", "state", false},           {"dmx/output", "dmx/engine", true},
        {"lasers", "dmx/output", true},      {"lasers", "show/programs", false},
        {"show/scenes", "state", false},     {"show/scenes", "@views", false},
        {"assistant", "cloud/shows", true},  {"state", "assistant", true},
        {"state", "bridge", false},          {"bridge", "state", true},
        {"@views", "state", true},           {"@views", "ui", true},
        {"@views", "app", false},            {"@views", "platform", true},
        {"app", "@views", true},
        {"ui", "model", false},
    };
    for (const auto& [from, to, allowed] : cases)
        EXPECT_EQ(may(from, to), allowed) << from << " -> " << to;
}

TEST(Layering, UnreadableTableIsReported) {
    EXPECT_FALSE(layering::parseLayerTable("no markers here").errors.empty());
    const auto unknown = layering::parseLayerTable(
        "<!-- layers:begin -->\n| unit | may include |\n|---|---|\n| model | @nowhere |\n<!-- layers:end -->\n");
    ASSERT_EQ(unknown.errors.size(), 1u);
    EXPECT_NE(unknown.errors[0].find("@nowhere"), std::string::npos);
}

// A small tree with the real table and two broken rules: the checker must name each file,
// its line and the rule.
TEST(Layering, SampleTreeWithBrokenRulesFails) {
    // The process id keeps test processes running at the same time apart; remove_all clears what
    // an earlier run with the same id may have left.
    const fs::path root = fs::temp_directory_path() / ("velumbra-layering-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const auto write = [&](const std::string& path, const std::string& text) {
        fs::create_directories((root / path).parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the checker reads it.
        std::ofstream(root / path) << text;
    };
    fs::create_directories(root / "docs");
    fs::copy_file(sourceRoot() / "docs" / "architecture.md", root / "docs" / "architecture.md");
    write("src/state/app_state.h", "#pragma once\n");
    write("src/platform/clock.h", "#pragma once\n");
    // Only the third line breaks a rule: platform is allowed here and <vector> is no widget
    // header.
    write("src/dmx/engine/engine.cpp", "#include \"platform/clock.h\"\n#include <vector>\n#include <QWidget>\n");
    write("src/model/model.h", "#pragma once\n#include \"platform/clock.h\"\n#include \"state/app_state.h\"\n");
    write("src/model/model_test.cpp", "#include <QtWidgets/QLabel>\n");
    // The same two kinds of include that are violations elsewhere are allowed in a view, so this
    // file must add nothing to the count.
    write("src/dmx/output/ui/view.cpp", "#include <QWidget>\n#include \"state/app_state.h\"\n");

    const auto violations = layering::checkTree(root, widgetIncludeDirs());
    // Removed before the assertions, since a failing ASSERT leaves the test at once and would
    // leave the folder behind.
    fs::remove_all(root);

    // The indexes below rely on the violations coming in path order: src/dmx before src/model, and
    // model.h before model_test.cpp because '.' sorts before '_'.
    ASSERT_EQ(violations.size(), 3u) << listed(violations);
    EXPECT_EQ(violations[0].file, "src/dmx/engine/engine.cpp");
    EXPECT_EQ(violations[0].line, 3);
    EXPECT_NE(violations[0].rule.find("<QWidget>"), std::string::npos) << violations[0].rule;
    EXPECT_NE(violations[0].rule.find("Qt Widgets"), std::string::npos) << violations[0].rule;

    EXPECT_EQ(violations[1].file, "src/model/model.h");
    EXPECT_EQ(violations[1].line, 3);
    // This compares the whole text, including the allowed units, so a change to model's row in the
    // notes must be followed here.
    EXPECT_EQ(violations[1].rule, "model may not include state (\"state/app_state.h\"); its row allows: platform");

    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(violations[2].toString().rfind("src/model/model_test.cpp:1: model includes the Qt Widgets header <QtWidgets/QLabel>", 0), 0u)
        << violations[2].toString();
}

TEST(Layering, FolderOutsideTheTableIsReported) {
    const fs::path root = fs::temp_directory_path() / ("velumbra-layering-orphan-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "docs");
    fs::create_directories(root / "src" / "gadgets");
    fs::copy_file(sourceRoot() / "docs" / "architecture.md", root / "docs" / "architecture.md");
    // The file has no includes, so the one violation can come only from its folder having no row.
    std::ofstream(root / "src" / "gadgets" / "gadget.h") << "#pragma once\n";
    const auto violations = layering::checkTree(root, widgetIncludeDirs());
    fs::remove_all(root);
    ASSERT_EQ(violations.size(), 1u) << listed(violations);
    EXPECT_EQ(violations[0].file, "src/gadgets/gadget.h");
}
