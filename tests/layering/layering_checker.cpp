/*
 * Holds the includes under src/ against the layer table written in docs/architecture.md.
 * parseLayerTable turns the marked table and the groups defined in the prose into a set of allowed
 * units per row. checkTree then gives each source file and each quoted include's target a unit
 * through unitOf and reports pairs the row does not allow, as well as Qt Widgets headers included
 * outside the UI units. Errors in the table are reported as violations too, and the scan goes on
 * with what could be read.
 */
#include "layering_checker.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace layering {
namespace {

constexpr const char* kBegin = "<!-- layers:begin -->";
constexpr const char* kEnd = "<!-- layers:end -->";
constexpr const char* kEverything = "everything";

// Strips the carriage return as well, so notes with Windows line ends parse alike.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// A cell counts only once a bar closes it: "| a | b |" gives a and b, "| a | b" gives just a. The
// row must hold a non-blank character, because substr(1) throws on an empty string.
std::vector<std::string> splitCells(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    for (char c : trim(row).substr(1)) {  // past the leading '|'
        if (c == '|') {
            cells.push_back(trim(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    return cells;
}

// Blank items are dropped, so "a,, b," gives a and b, and an empty cell gives an empty list.
std::vector<std::string> splitList(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (!trim(item).empty())
            items.push_back(trim(item));
    return items;
}

std::vector<std::string> backticked(const std::string& text) {
    std::vector<std::string> names;
    static const std::regex tick("`([^`]+)`");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tick); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

// The groups the notes define in prose beside the table: "`@core` is `a`, `b`, ..." or
// "`@domain` is every row from `x` to `y` with `@core`".
std::map<std::string, std::vector<std::string>> readGroups(const std::string& text,
                                                           const std::vector<std::string>& rows,
                                                           std::vector<std::string>& errors) {
    std::map<std::string, std::vector<std::string>> groups;
    // Capture 5 is the optional group after "with". Line breaks are accepted only around that
    // word; the other blanks are literal, so the rest of the phrase must not wrap.
    static const std::regex range(
        "`(@[a-z]+)` is every row from `([^`]+)` to `([^`]+)`([ \\t\\n]+with[ \\t\\n]+`(@[a-z]+)`)?");
    static const std::regex list("`(@[a-z]+)` is ((`[^`]+`(,[ \\t\\n]*|[ \\t\\n]+and[ \\t\\n]+)?)+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), range); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        const auto from = std::find(rows.begin(), rows.end(), m[2].str());
        const auto to = std::find(rows.begin(), rows.end(), m[3].str());
        // Iterator order is row order. A range of a single row is allowed; a reversed one is an
        // error, and the group stays undefined.
        if (from == rows.end() || to == rows.end() || from > to) {
            errors.push_back("the definition of " + m[1].str() + " names rows the table does not have in that order");
            continue;
        }
        // The last row belongs to the range, hence one past it: from a to c over rows a, b, c
        // gives all three.
        std::vector<std::string> members(from, to + 1);
        if (m[5].matched)
            members.push_back(m[5]);
        groups[m[1]] = members;
    }
    // Runs second and leaves defined names alone, so a range wins over a list and the first list
    // over later ones. The views unit is skipped because expand treats it as a unit, not a group.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), list); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        if (m[1] != kViews && !groups.count(m[1]))
            groups[m[1]] = backticked(m[2]);
    }
    return groups;
}

// The slash after the folder is required: "core" holds "core/a.h" but neither "corex/a.h" nor
// "core" itself.
bool startsWithFolder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool isSourceFile(const fs::path& p) {
    const auto ext = p.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc";
}

// A file that cannot be read gives an empty string, which parseLayerTable then reports as having
// no table.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// `#include "x"` or `#include <x>`, with any spacing; false for every other line.
bool parseInclude(const std::string& line, char& delimiter, std::string& header) {
    // Looks at one line without preprocessing, so an include inside a disabled #if block still
    // counts.
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#')
        return false;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0)
        return false;
    // The next non-blank must open the header name, which turns away #include_next and includes
    // through a macro.
    i = line.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos || (line[i] != '"' && line[i] != '<'))
        return false;
    delimiter = line[i];
    const auto close = line.find(delimiter == '<' ? '>' : '"', i + 1);
    if (close == std::string::npos)
        return false;
    header = line.substr(i + 1, close - i - 1);
    return true;
}

std::string describe(const std::string& unit) {
    return unit == kViews ? std::string("views (*/ui/)") : unit;
}

}  // namespace

std::string Violation::toString() const {
    return line > 0 ? file + ":" + std::to_string(line) + ": " + rule : file + ": " + rule;
}

// Only missing or reversed markers end the parse early; other errors are collected beside a table
// that is still filled.
ParseResult parseLayerTable(const std::string& text) {
    ParseResult result;
    const auto begin = text.find(kBegin);
    const auto end = text.find(kEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        result.errors.push_back(std::string("no table between ") + kBegin + " and " + kEnd);
        return result;
    }
    std::map<std::string, std::vector<std::string>> rows;
    std::stringstream block(text.substr(begin + std::string(kBegin).size(), end - begin));
    std::string line;
    while (std::getline(block, line)) {
        if (trim(line).rfind('|', 0) != 0)
            continue;
        const auto cells = splitCells(line);
        // Skips the heading row and the rule below it, whose first cell holds nothing but dashes,
        // colons and blanks.
        if (cells.empty() || cells[0] == "unit" || cells[0].find_first_not_of("-: ") == std::string::npos)
            continue;
        const std::string unit = cells[0];
        if (rows.count(unit))
            result.errors.push_back("the table lists " + unit + " twice");
        result.table.units.push_back(unit);
        // A repeated row has been reported by now, and its cells replace those of the earlier one.
        rows[unit] = splitList(cells.size() > 1 ? cells[1] : std::string());
        result.table.rowText[unit] = cells.size() > 1 ? cells[1] : std::string();
    }
    // Needs the complete list of rows, since ranges are resolved by row order, and searches the
    // whole text because the definitions stand outside the table.
    const auto groups = readGroups(text, result.table.units, result.errors);

    const std::set<std::string> known(result.table.units.begin(), result.table.units.end());
    // Adds the units a token stands for to the given set, opening groups recursively. Rows are
    // tried before groups, so a row hides a group of the same name. It is a std::function because
    // the lambda has to call itself.
    std::function<void(const std::string&, std::set<std::string>&, int)> expand =
        [&](const std::string& token, std::set<std::string>& into, int depth) {
            // Groups that name each other would recurse without end; tokens are accepted at depths
            // 0 to 8, and anything deeper is reported as a cycle.
            if (depth > 8) {
                result.errors.push_back("the group " + token + " refers to itself");
                return;
            }
            if (token == kEverything) {
                into.insert(known.begin(), known.end());
            } else if (token == kViews || known.count(token)) {
                into.insert(token);
            } else if (const auto group = groups.find(token); group != groups.end()) {
                for (const auto& member : group->second)
                    expand(member, into, depth + 1);
            } else {
                result.errors.push_back("the table names " + token + ", which is neither a row nor a defined group");
            }
        };
    for (const auto& [unit, tokens] : rows) {
        // Creates the entry even for a row with no tokens, so the unit is present with an empty
        // set.
        auto& allowed = result.table.allowed[unit];
        for (const auto& token : tokens)
            expand(token, allowed, 0);
    }
    return result;
}

// The longest matching folder wins: with rows core and core/math, "core/math/a.h" belongs to
// core/math. A path such as "ui/a.h" has no slash before ui and so goes by the rows. Empty means
// that no row holds the path.
std::string unitOf(const LayerTable& table, const fs::path& relativeToSrc) {
    const std::string path = relativeToSrc.generic_string();
    // Every */ui/ folder below another is a view; the top-level ui/ holds the shared controls.
    if (path.find("/ui/") != std::string::npos)
        return kViews;
    std::string best;
    for (const auto& unit : table.units)
        if (unit != kViews && startsWithFolder(path, unit) && unit.size() > best.size())
            best = unit;
    return best;
}

bool isUiUnit(const std::string& unit) {
    return unit == "ui" || unit == kViews || unit == "app";
}

std::vector<Violation> checkTree(const fs::path& root, const std::vector<fs::path>& widgetIncludeDirs) {
    std::vector<Violation> violations;
    const fs::path notes = root / "docs" / "architecture.md";
    const fs::path src = root / "src";
    // A wrong root comes back as a violation, not as an empty list that would read as success.
    if (!fs::exists(notes) || !fs::is_directory(src)) {
        violations.push_back({"docs/architecture.md", 0, "missing notes or src/ under " + root.string()});
        return violations;
    }
    const auto parsed = parseLayerTable(readFile(notes));
    for (const auto& error : parsed.errors)
        violations.push_back({"docs/architecture.md", 0, error});
    const auto& table = parsed.table;

    // Takes the last part of each path, so the directories must come without a trailing slash,
    // which would leave that part empty.
    std::set<std::string> widgetFolders;
    for (const auto& dir : widgetIncludeDirs)
        widgetFolders.insert(dir.filename().string());
    // A header with a folder is judged by its first folder alone. A bare name counts if it is such
    // a folder's name or a file directly in one of the directories.
    const auto isWidgetHeader = [&](const std::string& header) {
        const auto slash = header.find('/');
        if (slash != std::string::npos)
            return widgetFolders.count(header.substr(0, slash)) > 0;
        if (widgetFolders.count(header))
            return true;
        return std::any_of(widgetIncludeDirs.begin(), widgetIncludeDirs.end(),
                           [&](const fs::path& dir) { return fs::is_regular_file(dir / header); });
    };

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(src))
        if (entry.is_regular_file() && isSourceFile(entry.path()))
            files.push_back(entry.path());
    // Directory iteration has no fixed order; sorting keeps the report the same from run to run.
    std::sort(files.begin(), files.end());

    for (const auto& file : files) {
        const fs::path relative = fs::relative(file, src);
        const std::string shown = "src/" + relative.generic_string();
        if (!relative.has_parent_path())
            continue;  // build files at the root of src/, such as the precompiled headers
        const std::string unit = unitOf(table, relative);
        // Reported once for the file; without a unit there is no row to hold its includes against.
        if (unit.empty()) {
            violations.push_back({shown, 0, "its folder is in no row of the layer table in docs/architecture.md"});
            continue;
        }
        std::ifstream in(file);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            char delimiter = 0;
            std::string header;
            if (!parseInclude(line, delimiter, header))
                continue;
            // Angle includes are checked for Qt Widgets only and take no part in the layer rules.
            if (delimiter == '<') {
                if (!isUiUnit(unit) && isWidgetHeader(header))
                    violations.push_back({shown, number,
                                          describe(unit) + " includes the Qt Widgets header <" + header +
                                              ">; only ui, views (*/ui/) and app may use Qt Widgets"});
                continue;
            }
            // Quoted includes resolve beside the file first, then from src/, as the compiler does.
            fs::path target = file.parent_path() / header;
            if (!fs::exists(target))
                target = src / header;
            if (!fs::exists(target))
                continue;  // generated (moc) or test support headers outside src/
            // Canonical paths resolve ".." and links, so "../core/a.h" is judged by where it
            // really lies. A target outside src/ starts with ".." here and is skipped.
            const fs::path targetRelative = fs::relative(fs::weakly_canonical(target), fs::weakly_canonical(src));
            if (targetRelative.empty() || *targetRelative.begin() == "..")
                continue;
            const std::string targetUnit = unitOf(table, targetRelative);
            // A unit may include itself without saying so in its row.
            if (targetUnit.empty() || targetUnit == unit)
                continue;
            // Only the views unit can lack a row here, as unitOf otherwise returns names from the
            // table; without one, its includes from other units are violations.
            const auto row = table.allowed.find(unit);
            if (row != table.allowed.end() && row->second.count(targetUnit))
                continue;
            const auto text = table.rowText.find(unit);
            // Quotes the row's cell as written, with groups unexpanded, so that it can be found in
            // the notes.
            violations.push_back(
                {shown, number,
                 describe(unit) + " may not include " + describe(targetUnit) + " (\"" + header +
                     "\"); its row allows: " +
                     (text == table.rowText.end() || text->second.empty() ? std::string("nothing but itself")
                                                                          : text->second)});
        }
    }
    return violations;
}

}  // namespace layering
