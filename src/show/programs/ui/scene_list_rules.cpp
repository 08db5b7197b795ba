/*
 * Works out the order of the scene list, what a click or key does to its selection, and the
 * wording around deletion. The sort order travels as its label text, which sortedConfigs() turns
 * back into an enum value before sorting. The selection is a set of ids that the caller carries
 * from one call to the next, since nothing here remembers it. Example and built-in programs open
 * on a click but are not added to the selection by it, by select-all or by the delete key.
 */
#include "show/programs/ui/scene_list_rules.h"

#include "ui/wording.h"

#include <QCollator>
#include <QLocale>


#include <algorithm>
#include <cmath>
#include <memory>

namespace velumbra::scenelist {

// These labels double as the stored setting: if one is reworded, settings saved with the old text
// read back as last edited.
QString rawValue(SortOrder order) {
    switch (order) {
    case SortOrder::created:
        return QStringLiteral("Created");
    case SortOrder::alphabetical:
        return QStringLiteral("A–Z");
    case SortOrder::lastEdited:
        break;
    }
    return QStringLiteral("Last Edited");
}

// sortOrderFromRaw() searches only this list, so an order missing here could be shown but not read
// back.
const std::vector<SortOrder>& allSortOrders() {
    static const std::vector<SortOrder> all{SortOrder::lastEdited, SortOrder::created, SortOrder::alphabetical};
    return all;
}

SortOrder sortOrderFromRaw(const QString& raw) {
    for (SortOrder order : allSortOrders())
        if (rawValue(order) == raw)
            return order;
    return SortOrder::lastEdited;
}

std::vector<SceneConfig> sortedConfigs(std::vector<SceneConfig> configs, const QString& storedOrder) {
    switch (sortOrderFromRaw(storedOrder)) {
    case SortOrder::lastEdited:
        // The greater-than puts the newest first; created below does the same.
        std::stable_sort(configs.begin(), configs.end(),
                         [](const SceneConfig& a, const SceneConfig& b) { return a.updatedAt > b.updatedAt; });
        break;
    case SortOrder::created:
        std::stable_sort(configs.begin(), configs.end(),
                         [](const SceneConfig& a, const SceneConfig& b) { return a.createdAt > b.createdAt; });
        break;
    case SortOrder::alphabetical: {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(configs.begin(), configs.end(), [&](const SceneConfig& a, const SceneConfig& b) {
            return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
        });
        break;
    }
    }
    return configs;
}

// The checks run by precedence: an example row ignores both modifiers, shift comes before ctrl,
// and a plain click is what remains.
TapResult rowTap(const Selection& current, const std::string& id, bool isExample, bool shift, bool ctrl,
                 const std::vector<std::string>& ownOrder) {
    TapResult result{current, false};
    if (isExample) {
        // Only the ids go; the anchor stays, so a later shift-click still extends from the last
        // own row.
        result.selection.ids.clear();
        result.open = true;
        return result;
    }
    if (shift) {
        if (!current.anchor) {
            result.selection = {{id}, id};
            return result;
        }
        const auto i = std::find(ownOrder.begin(), ownOrder.end(), *current.anchor);
        const auto j = std::find(ownOrder.begin(), ownOrder.end(), id);
        // The anchor may no longer be in the list, for instance after a deletion; the selection
        // then stays as it was.
        if (i == ownOrder.end() || j == ownOrder.end())
            return result;
        // The anchor can lie below the clicked row: anchor at index 4 and click at 1 give 1 to 4,
        // with `to + 1` taking in the last row. The anchor itself stays put, so the next
        // shift-click spans from the same row. minmax() returns references, so it needs the named
        // i and j, not temporaries.
        const auto [from, to] = std::minmax(i, j);
        std::set<std::string> range(from, to + 1);
        if (ctrl)
            result.selection.ids.insert(range.begin(), range.end());
        else
            result.selection.ids = std::move(range);
        return result;
    }
    if (ctrl) {
        // erase() returns how many ids it removed, so 0 means the row was not selected and gets
        // added. The anchor moves here even when the click deselected the row.
        if (!result.selection.ids.erase(id))
            result.selection.ids.insert(id);
        result.selection.anchor = id;
        return result;
    }
    // A plain click opens the program and leaves nothing selected, but sets the anchor for a
    // following shift-click.
    result.selection = {{}, id};
    result.open = true;
    return result;
}

std::optional<QString> deleteMenuTitle(const std::set<std::string>& selected, const std::string& id, bool isExample) {
    if (isExample)
        return std::nullopt;
    // The count appears only when the clicked row is part of a larger selection; a click outside
    // it offers to delete just that row.
    if (selected.count(id) && selected.size() > 1)
        return QStringLiteral("Delete %1 Scenes").arg(selected.size());
    return QStringLiteral("Delete");
}

QString deleteConfirmationTitle(std::size_t count) {
    return count == 1 ? QStringLiteral("Delete Scene?") : QStringLiteral("Delete %1 Scenes?").arg(count);
}

QString deleteConfirmationMessage(const std::set<std::string>& selected, const std::vector<SceneConfig>& configs) {
    if (selected.size() == 1) {
        const auto it = std::find_if(configs.begin(), configs.end(),
                                     [&](const SceneConfig& c) { return c.id == *selected.begin(); });
        if (it != configs.end())
            return QStringLiteral("Are you sure you want to delete \"%1\"? This cannot be undone.")
                .arg(QString::fromStdString(it->name));
    }
    return QStringLiteral("Are you sure you want to delete %1 scenes? This cannot be undone.").arg(selected.size());
}

// An untouched result means the key was not consumed and the selection stands.
KeyResult handleListKey(ListKey key, const std::set<std::string>& selected, const std::vector<SceneConfig>& configs) {
    KeyResult result;
    switch (key) {
    case ListKey::deleteKey: {
        if (selected.empty())
            return result;
        std::set<std::string> kept;
        for (const auto& id : selected) {
            const auto it = std::find_if(configs.begin(), configs.end(), [&](const SceneConfig& c) { return c.id == id; });
            // An id without a matching program is kept; only known built-in ones drop out.
            // Selecting own "a" and built-in "b" asks to delete "a" alone.
            if (it == configs.end() || !it->isBuiltIn)
                kept.insert(id);
        }
        if (kept.empty())
            return result;
        result = {true, std::move(kept), true};
        return result;
    }
    case ListKey::selectAll: {
        std::set<std::string> own;
        for (const auto& config : configs)
            if (!config.isBuiltIn)
                own.insert(config.id);
        if (!own.empty())
            result = {true, std::move(own), false};
        return result;
    }
    case ListKey::escape:
        // An empty set clears the selection, while a missing one would mean no change.
        if (!selected.empty())
            result = {true, std::set<std::string>{}, false};
        return result;
    case ListKey::other:
        break;
    }
    return result;
}

// All else, steps and their ids included, is copied as is. Clearing isBuiltIn lets the copy of a
// built-in program be selected and deleted.
SceneConfig duplicated(const SceneConfig& config, std::string newId, double now) {
    SceneConfig copy = config;
    copy.id = std::move(newId);
    copy.name += " Copy";
    copy.isBuiltIn = false;
    copy.createdAt = now;
    copy.updatedAt = now;
    return copy;
}

// Unknown text gives "Edited ", in line with the fallback of sortOrderFromRaw(); so does the
// alphabetical order.
QString dateLabelPrefix(const QString& storedOrder) {
    return storedOrder == rawValue(SortOrder::created) ? QStringLiteral("Created ") : QStringLiteral("Edited ");
}

QString relativeTime(double date, double now) { return relativeTimePhrase(date, now); }

}  // namespace velumbra::scenelist
