#pragma once
// The single owner, in memory, of the show's stage layouts and of which one is active. Edits
// follow one pattern: change a copy, write it over the layout with the same id, then
// scheduleLocalSave and scheduleSync, in that order. Each waits for 0.3 s of quiet, so a burst
// of edits is stored and marked for upload once. Pending saves and uploads are kept per layout,
// so editing two layouts within one quiet period stores and uploads both. Main thread only.

#include "platform/delayed_task_scheduler.h"
#include "stage/layout/layout_provider.h"
#include "stage/layout/layout_storage.h"
#include "stage/layout/layout_sync_service.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velumbra {

class FixtureProvider;

class LayoutCoordinator : public QObject, public LayoutProvider {
    Q_OBJECT
public:
    static constexpr double debounceSeconds = 0.3;

    // A null sync service is a no-op one; a null scheduler is the main thread's.
    explicit LayoutCoordinator(std::shared_ptr<LayoutSyncService> syncService = nullptr,
                               LayoutStorage storage = LayoutStorage(),
                               std::shared_ptr<DelayedTaskScheduler> scheduler = nullptr, QObject* parent = nullptr);
    ~LayoutCoordinator() override;

    // The rig whose fixtures automatic arrangement places; the owner outlives the coordinator.
    void setFixtureProvider(const FixtureProvider* provider) { fixtureProvider_ = provider; }

    // LayoutProvider
    StageLayout activeLayout() const override;
    void setActiveLayout(const StageLayout& layout) override;
    const std::vector<StageLayout>& stageLayouts() const override { return stageLayouts_; }
    std::optional<std::string> activeLayoutId() const override { return activeLayoutId_; }
    std::optional<std::string> userSetLayoutId() const { return userSetLayoutId_; }

    // Reloads the list from storage; arranges the rig on an active layout without positions.
    void loadLayouts();
    // The rig changed: an unstored placeholder is arranged over it again.
    void rigChanged();
    // Takes in the lists the sync service merged from remote changes (replaces any earlier
    // subscription).
    void observeRemoteLayouts();
    // Makes the layout active and user-set; the id is not checked against the list, so a
    // caller may name a layout that arrives later.
    void selectLayout(const std::string& id);
    void createLayout(const std::string& name);
    void deleteLayout(const std::string& id);
    void setFixturePosition(const FixturePosition& position, const std::string& fixtureId);
    void autoArrangeFixtures();
    void scheduleLocalSave(const StageLayout& layout);
    // How many edits scheduleLocalSave has taken so far: a caller that answers once its edit is
    // stored compares it before and after, and flushes.
    std::uint64_t localSavesScheduled() const { return localSavesScheduled_; }
    void scheduleSync(const StageLayout& layout);
    // Writes and marks every pending layout now (before a show switch and at termination).
    void flushPendingSaves();

    // Exposed for the cloud sync, which shares the stored list.
    LayoutStorage& storage() { return storage_; }

Q_SIGNALS:
    // Emitted on every assignment, also when the value is unchanged.
    void stageLayoutsChanged();
    void activeLayoutIdChanged();

private:
    void handleRemoteLayouts(const std::vector<StageLayout>& layouts);
    void assignLayouts(std::vector<StageLayout> layouts);
    void assignActiveLayoutId(std::optional<std::string> id);
    void writeIdentifier(const char* key, const std::optional<std::string>& id);
    // The stored layout with this id, or null.
    StageLayout* findLayout(const std::optional<std::string>& id);
    void replaceLayout(const StageLayout& layout);
    // Puts this machine's unsaved edits on top of a copy heard from elsewhere.
    void rebasePendingSaves(std::vector<StageLayout>& heard);
    std::vector<std::string> providerFixtureIds() const;
    void writePendingLocalSaves();
    void markPendingSyncs();

    std::shared_ptr<LayoutSyncService> syncService_;
    LayoutStorage storage_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    const FixtureProvider* fixtureProvider_ = nullptr;
    std::vector<StageLayout> stageLayouts_;
    std::optional<std::string> activeLayoutId_;
    DelayedTaskScheduler::TaskId layoutSaveDebounceTask_ = 0;
    std::uint64_t localSavesScheduled_ = 0;
    std::vector<StageLayout> pendingLocalSaves_;  // one per layout id, in scheduling order
    // Each layout waiting in pendingLocalSaves_ as it was before this machine's first change to
    // it: what tells this machine's edits from a copy heard meanwhile.
    std::unordered_map<std::string, StageLayout> pendingBases_;
    DelayedTaskScheduler::TaskId layoutSyncDebounceTask_ = 0;
    std::vector<std::string> pendingSyncLayoutIds_;
    QMetaObject::Connection layoutConnection_;
    std::optional<std::string> userSetLayoutId_;
};

}  // namespace velumbra
