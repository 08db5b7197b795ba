#pragma once
// The scene-program list's rules: sort orders, the row-click selection, the delete texts, the
// keys and duplication. Pure functions; SceneConfigListView applies what they return.

#include "show/programs/model/scene_config.h"

#include <QString>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velumbra::scenelist {

enum class SortOrder { lastEdited, created, alphabetical };
inline constexpr const char* kSortOrderKey = "sceneListSortOrder";
// "Last Edited", "Created", "A–Z" (en dash).
QString rawValue(SortOrder order);
const std::vector<SortOrder>& allSortOrders();
// Anything but the three raw values counts as lastEdited.
SortOrder sortOrderFromRaw(const QString& raw);

// A stable sort: equal keys (and names equal but for letter case) keep the input order.
std::vector<SceneConfig> sortedConfigs(std::vector<SceneConfig> configs, const QString& storedOrder);

struct Selection {
    std::set<std::string> ids;
    std::optional<std::string> anchor;
    bool operator==(const Selection&) const = default;
};
struct TapResult {
    Selection selection;
    bool open = false;  // open the program in the editor
};
// A click on a row: `ctrl` stands for Command. `ownOrder` is "My Scenes" as shown.
TapResult rowTap(const Selection& current, const std::string& id, bool isExample, bool shift, bool ctrl,
                 const std::vector<std::string>& ownOrder);

// The context menu's delete item: "Delete" or "Delete 3 Scenes"; none on example rows.
std::optional<QString> deleteMenuTitle(const std::set<std::string>& selected, const std::string& id, bool isExample);
QString deleteConfirmationTitle(std::size_t count);
QString deleteConfirmationMessage(const std::set<std::string>& selected, const std::vector<SceneConfig>& configs);

enum class ListKey { deleteKey, selectAll, escape, other };
struct KeyResult {
    bool consumed = false;
    std::optional<std::set<std::string>> selection;  // the new selection, when it changes
    bool confirmDelete = false;
};
KeyResult handleListKey(ListKey key, const std::set<std::string>& selected, const std::vector<SceneConfig>& configs);

// A copy with a new id, " Copy" after the name, not built-in, created and edited `now`.
SceneConfig duplicated(const SceneConfig& config, std::string newId, double now);

// "Created " under the "Created" order, else "Edited ".
QString dateLabelPrefix(const QString& storedOrder);
// The relative time of `date` from `now` (seconds since 2001) in the short style of the
// current locale, e.g. "3 min. ago".
QString relativeTime(double date, double now);

}  // namespace velumbra::scenelist
