/*
 * Keeps a working list of layouts in memory and moves edits from it to storage and on to the sync
 * service after a quiet period. An edit first replaces its layout in memory, which also records
 * the state before it, and then queues a save and an upload. Storage is written before the queued
 * uploads are marked, because an upload reads the stored list. A list heard from the sync service
 * replaces the one in memory after waiting edits have been laid over it, and the active layout is
 * then chosen again if needed.
 */
#include "stage/layout/layout_coordinator.h"

#include "platform/user_defaults.h"
#include "show/scenes/fixture_provider.h"

#include <algorithm>

namespace velumbra {

namespace {

std::optional<std::string> storedIdentifier(const UserDefaults& defaults, const char* key) {
    if (auto value = defaults.string(key))
        return value->toStdString();
    return std::nullopt;
}

}  // namespace

// Each pointer is tested before it is moved from. The user-set id is read through the member
// storage_, which is declared earlier and so is already initialised; the parameter has been moved
// from by then.
LayoutCoordinator::LayoutCoordinator(std::shared_ptr<LayoutSyncService> syncService, LayoutStorage storage,
                                     std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent)
    : QObject(parent),
      syncService_(syncService ? std::move(syncService) : std::make_shared<LayoutSyncService>()),
      storage_(std::move(storage)),
      scheduler_(scheduler ? std::move(scheduler) : DelayedTaskScheduler::mainThread()),
      userSetLayoutId_(storedIdentifier(storage_.defaults(), LayoutStorage::userSetLayoutIdKey)) {}

// Cancelling only stops the timers: edits still waiting are not written here, so an owner that
// wants them kept calls flushPendingSaves first.
LayoutCoordinator::~LayoutCoordinator() {
    scheduler_->cancel(layoutSaveDebounceTask_);
    scheduler_->cancel(layoutSyncDebounceTask_);
}

StageLayout LayoutCoordinator::activeLayout() const {
    if (activeLayoutId_)
        for (const auto& layout : stageLayouts_)
            if (layout.id == *activeLayoutId_)
                return layout;
    // Reached without an active id and also when the id names no layout in the list. The caller
    // then gets a layout that edits through this class may not find.
    return StageLayout::defaultLayout();
}

// Works by the layout's own id, so it need not be the active one. An unknown id has to stop here:
// replaceLayout would ignore it, but the save would append it to the stored list.
void LayoutCoordinator::setActiveLayout(const StageLayout& layout) {
    if (!findLayout(layout.id))
        return;
    replaceLayout(layout);
    scheduleLocalSave(layout);
    scheduleSync(layout);
}

// Replaces the whole list, so pointers obtained from findLayout before this call are no longer
// valid.
void LayoutCoordinator::assignLayouts(std::vector<StageLayout> layouts) {
    stageLayouts_ = std::move(layouts);
    Q_EMIT stageLayoutsChanged();
}

void LayoutCoordinator::assignActiveLayoutId(std::optional<std::string> id) {
    activeLayoutId_ = std::move(id);
    Q_EMIT activeLayoutIdChanged();
}

void LayoutCoordinator::writeIdentifier(const char* key, const std::optional<std::string>& id) {
    if (id)
        storage_.defaults().setValue(key, QString::fromStdString(*id));
    else
        storage_.defaults().remove(key);
}

// The result points into stageLayouts_ and holds only until the list is assigned again. Callers
// that edit copy the layout first and hand the copy to replaceLayout.
StageLayout* LayoutCoordinator::findLayout(const std::optional<std::string>& id) {
    if (!id)
        return nullptr;
    auto it = std::find_if(stageLayouts_.begin(), stageLayouts_.end(),
                           [&](const StageLayout& layout) { return layout.id == *id; });
    return it == stageLayouts_.end() ? nullptr : &*it;
}

void LayoutCoordinator::replaceLayout(const StageLayout& layout) {
    if (StageLayout* stored = findLayout(layout.id)) {
        // Must run before the overwrite. try_emplace keeps an existing entry, so in a burst that
        // moves a fixture from 0.3 to 0.5 and then 0.9 the base still says 0.3.
        pendingBases_.try_emplace(layout.id, *stored);
        *stored = layout;
        Q_EMIT stageLayoutsChanged();
    }
}

std::vector<std::string> LayoutCoordinator::providerFixtureIds() const {
    std::vector<std::string> ids;
    if (fixtureProvider_)
        for (const auto& fixture : fixtureProvider_->fixtures())
            ids.push_back(fixture->id());
    return ids;
}

void LayoutCoordinator::loadLayouts() {
    assignLayouts(storage_.loadLayouts());
    auto storedActive = storedIdentifier(storage_.defaults(), LayoutStorage::activeLayoutIdKey);
    // The stored id is not checked against the list, and a stale one ends the method at the next
    // lookup. The fallback to the first layout needs a non-empty list and is kept in memory only,
    // without writing the key.
    assignActiveLayoutId(storedActive ? storedActive : std::optional<std::string>(stageLayouts_.front().id));
    userSetLayoutId_ = storedIdentifier(storage_.defaults(), LayoutStorage::userSetLayoutIdKey);

    const StageLayout* active = findLayout(activeLayoutId_);
    // One existing position is enough to skip arranging, so a layout somebody has already placed
    // is left as it is.
    if (!active || !active->fixturePositions.empty())
        return;
    const auto fixtureIds = providerFixtureIds();
    if (fixtureIds.empty())
        return;
    StageLayout arranged = *active;
    arranged.arrangeFixtures(fixtureIds, 2);
    replaceLayout(arranged);
    // The placeholder of a storage without saved layouts is arranged on screen only: stored and
    // uploaded, it would join a show whose own layouts are still on their way as another one.
    if (!storage_.hasSavedLayouts()) {
        // replaceLayout has just recorded a base, but no save will follow to clear it. Left
        // behind, it would make the first real edit look as if this machine had also placed each
        // arranged fixture.
        pendingBases_.erase(arranged.id);
        return;
    }
    scheduleLocalSave(arranged);
    scheduleSync(arranged);
}

void LayoutCoordinator::rigChanged() {
    // The placeholder shown while no layout is stored is arranged over the rig as it stands, as
    // the next launch arranges it, so a relaunch draws the same stage; once edited it is stored
    // and keeps its positions.
    const StageLayout* active = findLayout(activeLayoutId_);
    // A waiting save means an edit has been made that storage does not show yet, so
    // hasSavedLayouts alone would not protect it.
    if (!active || !pendingLocalSaves_.empty())
        return;
    StageLayout arranged = *active;
    // Starting from an empty map keeps fixtures that have left the rig from lingering in the
    // placeholder.
    arranged.fixturePositions.clear();
    arranged.arrangeFixtures(providerFixtureIds(), 2);
    // Equal positions end the method without a change signal, and before storage is asked.
    if (arranged.fixturePositions == active->fixturePositions || storage_.hasSavedLayouts())
        return;
    replaceLayout(arranged);
    // As in loadLayouts, this arrangement is not an edit to be saved, so it must leave no base
    // behind.
    pendingBases_.erase(arranged.id);
}

void LayoutCoordinator::observeRemoteLayouts() {
    // Without this, a second call would leave two connections and handle each remote list twice.
    // Disconnecting the initial, empty connection does nothing.
    QObject::disconnect(layoutConnection_);
    layoutConnection_ = connect(syncService_.get(), &LayoutSyncService::layoutsChanged, this,
                                &LayoutCoordinator::handleRemoteLayouts);
}

namespace {

// Each entry this machine changed since `base` is put into `into` as it stands in `mine`.
template <typename Value>
void overlayChanged(std::unordered_map<std::string, Value>& into, const std::unordered_map<std::string, Value>& mine,
                    const std::unordered_map<std::string, Value>& base) {
    // An entry counts as changed when it exists on one side only, or on both with different
    // values.
    const auto changed = [&](const std::string& id) {
        const auto now = mine.find(id);
        const auto before = base.find(id);
        if (now == mine.end() || before == base.end())
            return (now == mine.end()) != (before == base.end());
        return !(now->second == before->second);
    };
    // With base F 0.3, G 0.4, mine F 0.9, G 0.4 and heard F 0.3, G 0.6, only F counts as changed,
    // so the result is F 0.9, G 0.6.
    for (const auto& [id, value] : mine)
        if (changed(id))
            into.insert_or_assign(id, value);
    // Entries removed on this machine are removed from the heard copy too, even if that copy holds
    // a newer value for them.
    for (const auto& [id, value] : base)
        if (!mine.count(id))
            into.erase(id);
}

}  // namespace

// A three-way merge for each waiting layout: the base tells which parts were edited here, and
// those are laid over the heard copy. The result goes both into the pending save and into the
// heard list, so screen and storage will agree.
void LayoutCoordinator::rebasePendingSaves(std::vector<StageLayout>& heard) {
    for (auto& pending : pendingLocalSaves_) {
        const auto base = pendingBases_.find(pending.id);
        auto copy = std::find_if(heard.begin(), heard.end(), [&](const StageLayout& l) { return l.id == pending.id; });
        // Without a base the edits cannot be told apart, and without a heard copy there is nothing
        // to merge into, so the waiting save stays unchanged.
        if (base == pendingBases_.end() || copy == heard.end())
            continue;
        StageLayout rebased = *copy;
        overlayChanged(rebased.fixturePositions, pending.fixturePositions, base->second.fixturePositions);
        overlayChanged(rebased.stageElements, pending.stageElements, base->second.stageElements);
        if (pending.name != base->second.name)
            rebased.name = pending.name;
        // The configuration is taken as a whole: one local change in it outweighs the entire heard
        // configuration.
        if (!(pending.stageConfig == base->second.stageConfig))
            rebased.stageConfig = pending.stageConfig;
        rebased.updatedAt = std::max(pending.updatedAt, copy->updatedAt);
        // The heard copy becomes the new base and must be taken before the merged layout
        // overwrites it. With the old base, a move of G from 0.4 to 0.6 made elsewhere would count
        // as a local edit at the next merge and override later moves of G.
        base->second = *copy;
        pending = rebased;
        *copy = std::move(rebased);
    }
}

void LayoutCoordinator::handleRemoteLayouts(const std::vector<StageLayout>& heard) {
    // An edit still waiting for its save stays on screen and in that save; the rest of the
    // heard copy (others' moves, added or removed fixtures) is taken around it.
    std::vector<StageLayout> layouts = heard;
    rebasePendingSaves(layouts);
    assignLayouts(layouts);
    if (!activeLayoutId_)
        return;
    // Copied because assignActiveLayoutId changes the member while the old id is still needed for
    // the user-set comparison.
    const std::string activeId = *activeLayoutId_;
    const StageLayout* activeCopy = findLayout(activeId);
    const bool activeIsEmpty = !activeCopy || !activeCopy->hasContent();
    auto candidate = std::find_if(stageLayouts_.begin(), stageLayouts_.end(),
                                  [](const StageLayout& layout) { return layout.hasContent(); });

    // The active layout is gone: take the first layout with content, else the first one, else
    // none. With an empty list the id is cleared in memory but the stored key is left alone.
    if (!activeCopy) {
        std::optional<std::string> next;
        if (candidate != stageLayouts_.end())
            next = candidate->id;
        else if (!stageLayouts_.empty())
            next = stageLayouts_.front().id;
        assignActiveLayoutId(next);
        if (next)
            writeIdentifier(LayoutStorage::activeLayoutIdKey, next);
        // The user's choice no longer exists and is forgotten; the replacement is not recorded as
        // chosen by the user. A user-set id naming another layout is kept.
        if (userSetLayoutId_ == activeId) {
            userSetLayoutId_.reset();
            storage_.defaults().remove(LayoutStorage::userSetLayoutIdKey);
        }
        return;
    }
    // An empty layout the user chose explicitly stays active.
    if (activeIsEmpty && candidate != stageLayouts_.end() && candidate->id != activeId
        && userSetLayoutId_ != activeId) {
        const std::string next = candidate->id;
        assignActiveLayoutId(next);
        // Recording the replacement as user-set keeps it active even if a later list brings it
        // empty.
        userSetLayoutId_ = next;
        writeIdentifier(LayoutStorage::activeLayoutIdKey, next);
        writeIdentifier(LayoutStorage::userSetLayoutIdKey, next);
    }
}

// Until the list contains this id, activeLayout returns the default layout and edits of the active
// layout are dropped.
void LayoutCoordinator::selectLayout(const std::string& id) {
    assignActiveLayoutId(id);
    userSetLayoutId_ = id;
    writeIdentifier(LayoutStorage::activeLayoutIdKey, id);
    writeIdentifier(LayoutStorage::userSetLayoutIdKey, id);
}

void LayoutCoordinator::createLayout(const std::string& name) {
    StageLayout layout(newUUIDString(), name, StageConfiguration::makeDefault());
    if (fixtureProvider_)
        layout.arrangeFixtures(providerFixtureIds(), 2);
    auto layouts = stageLayouts_;
    layouts.push_back(layout);
    // The list is assigned before the id, so a listener to the id change already finds the new
    // layout.
    assignLayouts(std::move(layouts));
    assignActiveLayoutId(layout.id);
    userSetLayoutId_ = layout.id;
    // Written at once, without the quiet period, and before the upload is requested. This stores
    // the whole list in memory, so edits of other layouts still waiting there are written as well.
    storage_.saveLayouts(stageLayouts_);
    writeIdentifier(LayoutStorage::activeLayoutIdKey, layout.id);
    writeIdentifier(LayoutStorage::userSetLayoutIdKey, layout.id);
    syncService_->markUpsert(layout.id);
    syncService_->save();
}

void LayoutCoordinator::deleteLayout(const std::string& id) {
    // A pending save or upload of the deleted layout would bring it back.
    std::erase_if(pendingLocalSaves_, [&](const StageLayout& layout) { return layout.id == id; });
    pendingBases_.erase(id);
    std::erase(pendingSyncLayoutIds_, id);

    storage_.deleteLayout(id);
    // Reads back what storage holds after the deletion. The fallback below takes the first entry
    // and so relies on this list not being empty.
    assignLayouts(storage_.loadLayouts());
    if (activeLayoutId_ == id) {
        const std::string first = stageLayouts_.front().id;
        assignActiveLayoutId(first);
        userSetLayoutId_ = first;
        writeIdentifier(LayoutStorage::activeLayoutIdKey, first);
        writeIdentifier(LayoutStorage::userSetLayoutIdKey, first);
    } else if (userSetLayoutId_ == id) {
        // Only the user's choice was deleted, so it falls back to the layout already active;
        // without one, writeIdentifier removes the key.
        userSetLayoutId_ = activeLayoutId_;
        writeIdentifier(LayoutStorage::userSetLayoutIdKey, userSetLayoutId_);
    }
    syncService_->markDelete(id);
    syncService_->save();
}

void LayoutCoordinator::setFixturePosition(const FixturePosition& position, const std::string& fixtureId) {
    const StageLayout* active = findLayout(activeLayoutId_);
    if (!active)
        return;
    StageLayout changed = *active;
    changed.setPosition(position, fixtureId);
    replaceLayout(changed);
    scheduleLocalSave(changed);
    scheduleSync(changed);
}

void LayoutCoordinator::autoArrangeFixtures() {
    const StageLayout* active = findLayout(activeLayoutId_);
    if (!active)
        return;
    StageLayout arranged = *active;
    if (fixtureProvider_)
        arranged.arrangeFixtures(providerFixtureIds(), 2);
    replaceLayout(arranged);
    scheduleLocalSave(arranged);
    scheduleSync(arranged);
    // Requests an upload right away, in addition to the one queued above. The queued one runs
    // after the arrangement has been stored.
    syncService_->markUpsert(arranged.id);
    syncService_->save();
}

void LayoutCoordinator::scheduleLocalSave(const StageLayout& layout) {
    ++localSavesScheduled_;
    auto pending = std::find_if(pendingLocalSaves_.begin(), pendingLocalSaves_.end(),
                                [&](const StageLayout& p) { return p.id == layout.id; });
    // The newer layout replaces the waiting one whole but keeps its place in the queue, so callers
    // pass the complete current state, not just a change.
    if (pending != pendingLocalSaves_.end())
        *pending = layout;
    else
        pendingLocalSaves_.push_back(layout);
    // One timer serves all layouts, so an edit of one also postpones the waiting save of another.
    // Edits at 0 and 0.29 s are written together at 0.59 s.
    scheduler_->cancel(layoutSaveDebounceTask_);
    layoutSaveDebounceTask_ = scheduler_->schedule(debounceSeconds, this, [this] {
        // The task has started, so the id is cleared to keep a later cancel from naming it.
        layoutSaveDebounceTask_ = 0;
        writePendingLocalSaves();
    });
}

void LayoutCoordinator::scheduleSync(const StageLayout& layout) {
    if (std::find(pendingSyncLayoutIds_.begin(), pendingSyncLayoutIds_.end(), layout.id)
        == pendingSyncLayoutIds_.end())
        pendingSyncLayoutIds_.push_back(layout.id);
    scheduler_->cancel(layoutSyncDebounceTask_);
    layoutSyncDebounceTask_ = scheduler_->schedule(debounceSeconds, this, [this] {
        layoutSyncDebounceTask_ = 0;
        // The upload reads the stored list: what is still waiting to be stored goes first.
        if (!pendingLocalSaves_.empty()) {
            scheduler_->cancel(layoutSaveDebounceTask_);
            layoutSaveDebounceTask_ = 0;
            writePendingLocalSaves();
        }
        markPendingSyncs();
    });
}

void LayoutCoordinator::writePendingLocalSaves() {
    if (pendingLocalSaves_.empty())
        return;
    // The stored list is the base: layouts changed only in memory are not written.
    auto stored = storage_.loadLayouts();
    for (auto& layout : pendingLocalSaves_) {
        auto it = std::find_if(stored.begin(), stored.end(), [&](const StageLayout& s) { return s.id == layout.id; });
        if (it != stored.end())
            *it = std::move(layout);
        else
            stored.push_back(std::move(layout));
    }
    // The bases go together with the saves they belong to. The next edit then records the state it
    // really starts from.
    pendingLocalSaves_.clear();
    pendingBases_.clear();
    storage_.saveLayouts(stored);
}

void LayoutCoordinator::markPendingSyncs() {
    if (pendingSyncLayoutIds_.empty())
        return;
    // All marks come before the single save, so layouts edited in one quiet period share one
    // upload request.
    for (const auto& id : pendingSyncLayoutIds_)
        syncService_->markUpsert(id);
    pendingSyncLayoutIds_.clear();
    syncService_->save();
}

// Saves go before marks so that the upload finds the edits in storage. Both timers are cancelled
// first, and with nothing waiting the two writers return without touching storage or the sync
// service.
void LayoutCoordinator::flushPendingSaves() {
    scheduler_->cancel(layoutSaveDebounceTask_);
    layoutSaveDebounceTask_ = 0;
    writePendingLocalSaves();
    scheduler_->cancel(layoutSyncDebounceTask_);
    layoutSyncDebounceTask_ = 0;
    markPendingSyncs();
}

}  // namespace velumbra
