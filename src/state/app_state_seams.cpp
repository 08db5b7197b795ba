/*
 * Supplies the default behaviour of the sync and show services the application state talks to.
 * Fixture and cue list edits go straight into the object store once one is set, and save() then
 * commits them. Choosing a show clears the first-sync flag, swaps the shelved layouts and sets the
 * flag again from a queued callback. The show service keeps one optional current show, and its
 * renames go through a setter that signals only real differences.
 */
#include "state/app_state_seams.h"

#include "model/patched_fixture_store.h"
#include "platform/local_object_store.h"
#include "platform/log.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/show_record_store.h"
#include "state/show_layout_shelf.h"

#include <QTimer>

#include <utility>

namespace velumbra {

namespace {
const Logger& syncLog() {
    static const Logger log("com.velumbra", "SyncManager");
    return log;
}
}  // namespace

ShowSyncService::ShowSyncService(QObject* parent) : QObject(parent) {}

ShowSyncService::~ShowSyncService() = default;

void ShowSyncService::setLayoutStorage(const LayoutStorage& storage) {
    layoutShelf_ = std::make_unique<ShowLayoutShelf>(storage);
}

void ShowSyncService::addFixture(const PatchedFixture& fixture) {
    if (store_)
        storePatchedFixture(*store_, fixture);
}

void ShowSyncService::trackFixtureChange(const PatchedFixture& fixture) {
    if (store_)
        storePatchedFixture(*store_, fixture);
}

void ShowSyncService::deleteFixture(const PatchedFixture& fixture) {
    if (store_)
        deletePatchedFixture(*store_, fixture.id());
}

void ShowSyncService::trackCueListChange(CueList& list) {
    if (store_)
        storeCueList(*store_, list);
}

void ShowSyncService::deleteCueList(const CueList& list) {
    // The namespace is spelled out because the member function of the same name hides the free one
    // in this scope.
    if (store_)
        velumbra::deleteCueList(*store_, list.id());
}

void ShowSyncService::save() {
    if (!store_)
        return;
    try {
        store_->save();
    } catch (const std::exception& e) {
        // The exception ends here, so callers of save() learn of a failure only from the log.
        syncLog().error(QStringLiteral("[SyncManager] Failed to save local changes: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ShowSyncService::setCurrentShow(const std::string& showId, const std::string& userId) {
    (void)userId;
    // Compared before the id is overwritten. Setting the same show again leaves the flag and the
    // shelf alone but still queues the callback below.
    const bool changedShow = currentShowId_ != showId;
    currentShowId_ = showId;
    if (changedShow) {
        setInitialSyncCompleted(false);
        if (layoutShelf_)
            layoutShelf_->switchTo(showId);
    }
    // Nothing to download here: the show's first sync completes on the next turn of the loop.
    QTimer::singleShot(0, this, [this, showId] {
        // The id was captured by value: if A is set and then B before the loop turns, A's callback
        // finds B and does nothing. After stopSync() the empty optional matches no id.
        if (currentShowId_ == showId)
            setInitialSyncCompleted(true);
    });
}

void ShowSyncService::stopSync() {
    currentShowId_.reset();
    setInitialSyncCompleted(false);
}

void ShowSyncService::setPullMissed(bool missed) {
    // The new value is stored before the signal goes out, so a slot that reads pullMissed() sees
    // it.
    if (std::exchange(pullMissed_, missed) != missed)
        Q_EMIT pullMissedChanged(missed);
}

void ShowSyncService::setInitialSyncCompleted(bool completed) {
    if (initialSyncCompleted_ == completed)
        return;
    initialSyncCompleted_ = completed;
    Q_EMIT initialSyncCompletedChanged(completed);
    Q_EMIT syncStatusChanged();
}

SyncStatus ShowSyncService::syncStatus() const {
    return SyncStatus{initialSyncCompleted_ ? SyncStatus::Kind::synced : SyncStatus::Kind::idle, {}};
}

void ShowService::updateRigTemplate(const std::string& showId, const RigTemplate& plan,
                                    std::function<void(std::optional<std::string>)> done) {
    (void)showId, (void)plan;
    if (done)
        done(std::string("No show service is available"));
}

std::optional<ShowRenameRollback> ShowService::renameShowLocally(const std::string& showId, const std::string& name) {
    if (!currentShow_ || currentShow_->id != showId)
        return std::nullopt;
    ShowRenameRollback rollback{showId, currentShow_->name, currentShow_->nameIsAuto};
    // A copy is edited because setCurrentShow() compares old with new; changing the member in
    // place would make them equal and suppress the signal.
    CurrentShow renamed = *currentShow_;
    renamed.name = name;
    renamed.nameIsAuto = false;
    setCurrentShow(std::move(renamed));
    return rollback;
}

void ShowService::restoreRename(const ShowRenameRollback& rollback) {
    if (!currentShow_ || currentShow_->id != rollback.showId)
        return;
    CurrentShow restored = *currentShow_;
    restored.name = rollback.previousName;
    restored.nameIsAuto = rollback.previousNameIsAuto.value_or(false);
    setCurrentShow(std::move(restored));
}

void ShowService::writeShowName(const std::string& showId, const std::string& name,
                                std::function<void(std::optional<std::string>)> done) {
    (void)showId, (void)name;
    // The callback runs before this call returns, so the caller must be ready for it by then.
    if (done)
        done(std::string("No show service is available"));
}

void ShowService::setCurrentShow(std::optional<CurrentShow> show) {
    if (currentShow_ == show)
        return;
    currentShow_ = std::move(show);
    Q_EMIT currentShowChanged();
}

}  // namespace velumbra
