#pragma once
// Checks every #include under a source tree against the allowed-dependency table of
// docs/architecture.md (between the layers:begin and layers:end markers).

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace layering {

// The table as the architecture notes write it: rows bottom-up, each with its expanded set of
// units it may include. Views (every */ui/ folder below another) form the one unit "@views".
struct LayerTable {
    std::vector<std::string> units;                        // row order
    std::map<std::string, std::set<std::string>> allowed;  // unit -> units it may include
    std::map<std::string, std::string> rowText;            // unit -> the row as written
};

inline constexpr const char* kViews = "@views";

struct Violation {
    std::string file;  // relative to the checked root, e.g. "src/model/foo.h"
    int line = 0;      // 0 for problems that concern the whole file or the table
    std::string rule;

    std::string toString() const;
};

struct ParseResult {
    LayerTable table;
    std::vector<std::string> errors;
};

// Reads the table and the definitions of its groups (@core, @domain) from the notes' text.
ParseResult parseLayerTable(const std::string& architectureMarkdown);

// The unit a file belongs to: the longest matching folder of the table, or "@views" for files
// under a */ui/ folder below another. Empty when no unit matches.
std::string unitOf(const LayerTable& table, const std::filesystem::path& relativeToSrc);

// Whether a unit may see Qt Widgets headers.
bool isUiUnit(const std::string& unit);

// Walks root/src and checks every include against root/docs/architecture.md. widgetIncludeDirs
// are the Qt include folders whose headers count as widget headers (QtWidgets, QtSvgWidgets).
std::vector<Violation> checkTree(const std::filesystem::path& root,
                                 const std::vector<std::filesystem::path>& widgetIncludeDirs);

}  // namespace layering
