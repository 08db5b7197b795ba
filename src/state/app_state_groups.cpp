// Fixture groups (kept in the local object store only) and cue lists (uploaded through the
// sync) as the roster, the cue panel, MIDI and the bridge change them.

#include "state/app_state.h"

#include "platform/format.h"
#include "platform/local_object_store.h"
#include "platform/log.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/show_record_store.h"

#include <QUuid>

#include <algorithm>

namespace velumbra {

namespace {

// Edits fixture groups and cue lists by id and republishes the in-memory lists after each change.
// Group edits write a record to the local store, save it and then call refreshGroups; cue list
// edits go through sync_ and then call refreshCueLists. Edits that start from an id fetch the
// record first and do nothing when it is absent. Playback is kept in step through
// cueListCoordinator_, which is told when a list is saved, removed or activated.
const Logger& groupStoreLog() {
    static const Logger logger("com.velumbra", "LocalObjectStore");
    return logger;
}

// An exception becomes a logged nullopt, so callers treat a failed read exactly like a missing
// record and leave their data unchanged.
template <typename Record>
std::optional<Record> fetchById(LocalObjectStore& store, std::string_view entity, const std::string& id,
                                const char* operation) {
    try {
        return store.fetch(entity, QString::fromStdString(id));
    } catch (const std::exception& e) {
        groupStoreLog().error(fmt::format("LocalObjectStore fetch failed in {}: {}", operation, e.what()));
        return std::nullopt;
    }
}

// A failed save is logged; the change stays in the context.
void trySave(LocalObjectStore& store, const char* operation) {
    try {
        store.save();
    } catch (const std::exception& e) {
        groupStoreLog().error(fmt::format("LocalObjectStore save failed in {}: {}", operation, e.what()));
    }
}

// Prefers the object already in the list, so an edit reaches everyone sharing that pointer; only
// an id not listed gets a new object built from the record.
FixtureGroupPtr liveGroup(const std::vector<FixtureGroupPtr>& groups, const StoreRecord& record) {
    const auto attributes = fixtureGroupAttributes(record);
    for (const auto& group : groups)
        if (group->id() == attributes.id)
            return group;
    return std::make_shared<FixtureGroup>(attributes);
}

}  // namespace

FixtureGroupPtr AppState::addGroup(const std::string& name, const std::vector<std::string>& fixtureIds) {
    std::int64_t sortOrder = 0;
    if (!fixtureGroups_.empty()) {
        // Starts from a real group rather than zero so that negative orders also work: 0, 4, 2
        // gives 5, and -3, -1 gives 0.
        std::int64_t largest = fixtureGroups_.front()->sortOrder();
        for (const auto& group : fixtureGroups_)
            largest = std::max(largest, group->sortOrder());
        sortOrder = largest + 1;
    }
    auto group = std::make_shared<FixtureGroup>(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(),
                                                name, fixtureIds, sortOrder);
    storeFixtureGroup(store_, *group);
    trySave(store_, "addGroup(name:fixtureIds:)");
    refreshGroups();
    return group;
}

void AppState::updateGroup(const std::string& groupId, std::optional<std::string> name,
                           std::optional<std::vector<std::string>> fixtureIds) {
    const auto record = fetchById<StoreRecord>(store_, fixtureGroupEntityName, groupId, "updateGroup(_:name:fixtureIds:)");
    if (!record)
        return;
    const FixtureGroupPtr group = liveGroup(fixtureGroups_, *record);
    // An absent argument keeps the current value, whereas a present but empty one is passed on and
    // replaces it.
    if (name)
        group->setName(std::move(*name));
    if (fixtureIds)
        group->setFixtureIds(*fixtureIds);  // stamps updatedAt
    storeFixtureGroup(store_, *group);
    trySave(store_, "updateGroup(_:name:fixtureIds:)");
    refreshGroups();
}

void AppState::removeGroup(const std::string& groupId) {
    const auto record = fetchById<StoreRecord>(store_, fixtureGroupEntityName, groupId, "removeGroup(_:)");
    if (!record)
        return;
    deleteFixtureGroup(store_, groupId);
    trySave(store_, "removeGroup(_:)");
    refreshGroups();
}

void AppState::saveCueList(const CueListPtr& list) {
    if (!list)
        return;
    // Stamped before tracking, so the change handed to the sync carries the new time.
    list->setUpdatedAt(ReferenceDate::now());
    sync_->trackCueListChange(*list);
    sync_->save();
    refreshCueLists();
    // Passes the caller's own object, after the lists have been refreshed.
    cueListCoordinator_->refreshActiveCueList(list);
}

void AppState::removeCueList(const std::string& cueListId) {
    const auto record = fetchById<StoreRecord>(store_, cueListEntityName, cueListId, "removeCueList(_:)");
    if (!record)
        return;
    // The list that plays stops before its record goes.
    if (cueListCoordinator_->activeCueListId() == cueListId)
        cueListCoordinator_->deactivate();
    // Rebuilt from the stored record, so the deletion does not depend on the list being in
    // cueLists_.
    const CueList list(cueListAttributes(*record));
    sync_->deleteCueList(list);
    sync_->save();
    refreshCueLists();
}

// Searches only the loaded cueLists_, not the store; an unknown id leaves the active list as it
// is.
void AppState::activateCueList(const std::string& cueListId) {
    for (const auto& list : cueLists_)
        if (list->id() == cueListId) {
            cueListCoordinator_->activate(list);
            return;
        }
}

}  // namespace velumbra
