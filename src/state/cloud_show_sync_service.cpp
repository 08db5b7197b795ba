/*
 * Puts a SyncManager behind the ShowSyncService interface. Edits and show changes are passed down
 * to the manager, while its signals and its remote-change callback are passed up to the service's
 * listeners. Completion and missed-pull state is mirrored in the base class, by signal and by
 * direct copy when a show is set or stopped. A separate sink gives live-state code access to the
 * same manager without keeping it alive.
 */
#include "state/cloud_show_sync_service.h"

#include "show/scenes/cue_list.h"

namespace velumbra {

namespace {

// Each call locks the weak pointer afresh and holds the manager only for that call. Once the
// manager is gone, getters return nullopt and setters do nothing.
class SyncManagerLiveStateSink final : public LiveStateSink {
public:
    explicit SyncManagerLiveStateSink(std::weak_ptr<SyncManager> manager) : manager_(std::move(manager)) {}

    std::optional<std::string> currentShowId() const override {
        auto m = manager_.lock();
        return m ? m->currentShowId() : std::nullopt;
    }
    std::optional<std::string> currentUserId() const override {
        auto m = manager_.lock();
        return m ? m->currentUserId() : std::nullopt;
    }
    std::optional<std::string> deviceId() const override {
        auto m = manager_.lock();
        return m ? std::optional<std::string>(m->deviceId()) : std::nullopt;
    }
    void pushLiveState(const FirestoreLiveState& state, const std::string& showId, std::function<void()> done) override {
        auto m = manager_.lock();
        if (!m) {
            // The callback still runs when there is no manager, so a caller waiting for completion
            // is not left hanging. It may be empty, hence the check.
            if (done)
                done();
            return;
        }
        m->liveStateHandler()->pushLiveState(state, showId, std::move(done));
    }
    std::optional<double> lastSyncTime() const override {
        auto m = manager_.lock();
        return m ? m->lastSyncTime() : std::nullopt;
    }
    void setLastSyncTime(double secondsSince2001) override {
        if (auto m = manager_.lock())
            m->setLastSyncTime(secondsSince2001);
    }

private:
    std::weak_ptr<SyncManager> manager_;
};

}  // namespace

// The manager must not be null: its signals are connected at once.
CloudShowSyncService::CloudShowSyncService(std::shared_ptr<SyncManager> manager, QObject* parent)
    : ShowSyncService(parent), manager_(std::move(manager)), sink_(std::make_shared<SyncManagerLiveStateSink>(manager_)) {
    connect(manager_.get(), &SyncManager::initialSyncCompletedChanged, this,
            [this](bool completed) { setInitialSyncCompleted(completed); });
    connect(manager_.get(), &SyncManager::pullMissedChanged, this, [this](bool missed) { setPullMissed(missed); });
    connect(manager_.get(), &SyncManager::syncStatusChanged, this, &ShowSyncService::syncStatusChanged);
    // Pending changes are announced as a status change too, so listeners need only one signal to
    // refresh.
    connect(manager_.get(), &SyncManager::pendingChangesChanged, this, &ShowSyncService::syncStatusChanged);
    connect(manager_.get(), &SyncManager::userNotice, this, &ShowSyncService::userNotice);
    // Unlike the connections above, which Qt drops together with this object, this plain callback
    // holds a raw `this` and has to be cleared by hand.
    manager_->onRemoteCollectionChanged = [this](SyncedCollection collection) {
        if (onRemoteCollectionChanged_)
            onRemoteCollectionChanged_(collection);
    };
}

// The manager is shared and may outlive this service; a callback left in place would then call
// into a destroyed object.
CloudShowSyncService::~CloudShowSyncService() { manager_->onRemoteCollectionChanged = nullptr; }

void CloudShowSyncService::setModelContext(LocalObjectStore* store) {
    ShowSyncService::setModelContext(store);
    manager_->setModelContext(store);
}

void CloudShowSyncService::setLayoutStorage(const LayoutStorage& storage) { manager_->setLayoutStorage(storage); }

void CloudShowSyncService::addFixture(const PatchedFixture& fixture) { manager_->addFixture(fixture); }
void CloudShowSyncService::trackFixtureChange(const PatchedFixture& fixture) { manager_->trackFixtureChange(fixture); }
void CloudShowSyncService::deleteFixture(const PatchedFixture& fixture) { manager_->deleteFixture(fixture.id()); }
void CloudShowSyncService::trackSceneChange(const std::string& sceneId) { manager_->trackSceneChange(sceneId); }
void CloudShowSyncService::trackCueListChange(CueList& list) { manager_->trackCueListChange(list); }
void CloudShowSyncService::deleteCueList(const CueList& list) { manager_->deleteCueList(list.id()); }
void CloudShowSyncService::save() { manager_->save(); }

void CloudShowSyncService::setCurrentShow(const std::string& showId, const std::string& userId) {
    currentShowId_ = showId;
    manager_->setCurrentShow(showId, userId);
    // Copied directly, so the mirrored state is right even if the manager sent no signal. The
    // missed-pull flag goes first, so whoever reacts to completion already finds it current.
    setPullMissed(manager_->pullMissed());
    setInitialSyncCompleted(manager_->initialSyncCompleted());
}

void CloudShowSyncService::stopSync() {
    currentShowId_.reset();
    manager_->stopSync();
    // Reset after the manager has stopped, so that a signal sent while stopping cannot leave an
    // old value behind.
    setPullMissed(false);
    setInitialSyncCompleted(false);
}

SyncStatus CloudShowSyncService::syncStatus() const { return manager_->syncStatus(); }

std::shared_ptr<LayoutSyncService> CloudShowSyncService::layoutSyncService() { return manager_->sharedLayoutHandler(); }

}  // namespace velumbra
