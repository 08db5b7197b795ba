#pragma once
// The show's sync seam over the cloud sync manager: the running application's ShowSyncService,
// the layout coordinator's LayoutSyncService (the manager's layout handler) and the lighting
// coordinator's LiveStateSink (the manager's live-state handler).

#include "cloud/sync/sync_manager.h"
#include "show/scenes/lighting_coordinator.h"
#include "state/app_state_seams.h"

#include <memory>

namespace velumbra {

class CloudShowSyncService final : public ShowSyncService {
    Q_OBJECT
public:
    explicit CloudShowSyncService(std::shared_ptr<SyncManager> manager, QObject* parent = nullptr);
    ~CloudShowSyncService() override;

    void setModelContext(LocalObjectStore* store) override;
    void setLayoutStorage(const LayoutStorage& storage) override;
    void addFixture(const PatchedFixture& fixture) override;
    void trackFixtureChange(const PatchedFixture& fixture) override;
    void deleteFixture(const PatchedFixture& fixture) override;
    void trackSceneChange(const std::string& sceneId) override;
    void trackCueListChange(CueList& list) override;
    void deleteCueList(const CueList& list) override;
    void save() override;
    void setCurrentShow(const std::string& showId, const std::string& userId) override;
    void stopSync() override;
    SyncStatus syncStatus() const override;
    std::shared_ptr<LayoutSyncService> layoutSyncService() override;
    std::weak_ptr<ListenerLifecycle> listenerLifecycle() const override { return manager_; }

    SyncManager& manager() { return *manager_; }
    std::shared_ptr<SyncManager> sharedManager() const { return manager_; }
    // Where the lighting coordinator writes the live state.
    std::shared_ptr<LiveStateSink> liveStateSink() const { return sink_; }

private:
    std::shared_ptr<SyncManager> manager_;
    std::shared_ptr<LiveStateSink> sink_;
};

}  // namespace velumbra
