#pragma once
// The spine of a show's cloud sync. Once a show is selected and the authentication client has
// a user, one sync run pulls the show's fixtures, scenes, cue lists and layouts into the local
// stores, attaches the handlers' listeners and drains the outbox. Local changes are marked
// through the tracking operations; save() writes the models and, in the same store save, one
// outbox row per changed document (SyncOutbox), which the drain writes one at a time and
// removes only once the database has it. Unavailable databases keep the rows and retry with
// backoff. Main thread only.

#include "cloud/model/command_sync_handler.h"
#include "cloud/sync/collection_sync_handlers.h"
#include "cloud/sync/layout_sync_handler.h"
#include "platform/listener_lifecycle.h"
#include "cloud/sync/live_state_sync_handler.h"
#include "cloud/sync/presence_manager.h"
#include "cloud/sync/room_scan_sync_handler.h"
#include "cloud/sync/sync_outbox.h"
#include "cloud/sync/sync_status.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/document_database.h"
#include "platform/log.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velumbra {

class AuthClient;
class UserDefaults;

// One recorded failure: "Sync failed during <operation>: <message>".
struct SyncError {
    std::string operation;
    DocumentDatabaseError error;
    double timestamp = 0;  // seconds since 2001
    std::string description() const;
};

class SyncManager : public QObject, public ListenerLifecycle {
    Q_OBJECT
public:
    // The operation text of a failed local save.
    static constexpr const char* localSaveOperation = "save local changes";
    // The user default that says local records from before the sync were queued once.
    static constexpr const char* localContentQueuedKey = "syncLocalContentQueued";
    static constexpr double firstRetryDelay = 1;
    static constexpr double maxRetryDelay = 60;
    // A listener that ended with an error is attached again after this, doubling up to the most.
    static constexpr double maxListenerRetryDelay = 8;

    struct Dependencies {
        // Empty members get the process's own: the shared database and authentication client,
        // the main thread's scheduler, the standard user defaults, the shared presence manager
        // (one of its own over a given database), the error logger.
        std::shared_ptr<DocumentDatabase> database;
        std::shared_ptr<AuthClient> auth;
        std::shared_ptr<DelayedTaskScheduler> scheduler;
        UserDefaults* defaults = nullptr;
        std::shared_ptr<PresenceManager> presence;
        std::function<double()> wallClock;  // seconds since 2001
        // Permission denied by the database (the auth manager's degraded-sync check).
        std::function<void()> onPermissionDenied;
        // A listener delivered: real-time sync works (clears a degraded mark a refusal left).
        std::function<void()> onListenerDelivered;
        // Error reports (category "sync", context {"operation": …}).
        std::function<void(const std::string& operation, const std::string& message)> report;
    };

    explicit SyncManager(Dependencies dependencies, QObject* parent = nullptr);
    ~SyncManager() override;

    // The local object store every fetch, insert, delete and save goes through (it must hold
    // the outbox entity). Without one the manager neither saves nor listens nor clears.
    void setModelContext(LocalObjectStore* store);
    LocalObjectStore* modelContext() const { return store_; }
    void setLayoutStorage(const LayoutStorage& storage) { layoutHandler_->storage() = storage; }
    std::function<void(SyncedCollection)> onRemoteCollectionChanged;

    // Tracking (Part of every local change; the caller saves afterwards).
    void addFixture(const PatchedFixture& fixture);
    void trackFixtureChange(const PatchedFixture& fixture);
    void deleteFixture(const std::string& id);
    void addScene(LightingScene& scene);
    void trackSceneChange(const std::string& id);
    void deleteScene(const std::string& id);
    void addCueList(CueList& list);
    void trackCueListChange(CueList& list);
    void deleteCueList(const std::string& id);
    void trackLayoutChange(const std::string& id) { layoutHandler_->markUpsert(id); }
    void trackLayoutDeletion(const std::string& id) { layoutHandler_->markDelete(id); }

    // Saves the store with one outbox row per tracked document of the current show, then drains.
    // Without a show the tracked ids are dropped; without a store they stay tracked.
    void save();

    void setCurrentShow(const std::string& showId, const std::string& userId);
    void stopSync();
    // Starts a run of the current show when a user, a show and no live listeners are there.
    void maybeStartSync();
    // Writes the outbox rows in order, one at a time (also rows of other shows).
    void flushOfflineQueue();
    // Reads the show's four collections into the local stores (see the .cpp); `done` gets the
    // failed read's error, or none.
    void performFullSync(const std::string& showId,
                         std::function<void(const std::optional<DocumentDatabaseError>&)> done = {});
    // Documents written whole (the show's programs and their bindings: "sceneConfigs",
    // "sceneBindings") wait in the outbox like every other change: one row per document, a
    // delete when `fields` is none; drained in order and reported as the others. False when
    // there is no store to keep the row in.
    // `base` is the copy the edit started from (kept across replacing rows): with a merge of
    // the collection (setWholeDocumentMerge) the row is written in a transaction that joins it
    // with the cloud's copy part by part, so an edit made elsewhere meanwhile to another part
    // stays.
    bool queueWholeDocument(const std::string& showId, const std::string& collection, const std::string& documentId,
                            std::optional<Json> fields, std::optional<Json> base = std::nullopt);
    // (document path, mine, base, theirs) → the document to write. Runs on the database's
    // thread: it may use nothing but its arguments. An exception writes `mine`.
    using WholeDocumentMerge =
        std::function<Json(const DocumentPath& path, const Json& mine, const Json& base, const Json& theirs)>;
    void setWholeDocumentMerge(const std::string& collection, WholeDocumentMerge merge);
    // The rows of one show's collection that wait, oldest first.
    std::vector<SyncOutboxRow> waitingRows(const std::string& showId, const std::string& collection);
    // Queues every local fixture, scene, cue list and saved layout as rows of the show.
    void uploadLocalContent(const std::string& showId);

    void pushRoomScan(const RoomScan& scan, std::function<void()> done = {});
    void uploadRoomScan(const RoomScan& scan, const std::string& showId,
                        std::function<void(const std::optional<DocumentDatabaseError>&)> done);
    void deleteRoomScan(const std::string& id, std::function<void()> done = {});
    // A new pending command in the current show's "commands"; without a show the error
    // "No active show" (domain "SyncManager", code -1).
    void sendCommand(CommandType type, const Json& payload, const std::string& createdBy,
                     const std::string& createdByDevice, std::function<void(DocumentResult<std::string>)> done);

    void recordError(const std::string& operation, const DocumentDatabaseError& error);

    // Every listener of the show goes through one lifecycle here: its own (fixtures, scenes,
    // cue lists, layouts, live state, room scans) and those other components join. While any
    // has ended the status reads offline; after 1 s, doubling to 8 s, the show is run again
    // (pull, its own listeners attached anew, drain) and every joined listener that ended is
    // attached again. A listener that waits for an unreachable service reads offline until
    // it delivers. Hearing from the service again after a run whose pull could not reach it
    // runs the show again 1 s later, so what changed meanwhile is caught up with.
    void joinListener(const std::string& operation, std::function<void()> reattach) override;
    void leaveListener(const std::string& operation) override;
    void listenerEnded(const std::string& operation, const DocumentDatabaseError& error) override;
    void listenerDelivered(const std::string& operation) override;
    // Listeners that ended and wait to be attached again.
    const std::set<std::string>& downListeners() const { return downListeners_; }

    const SyncStatus& syncStatus() const { return status_; }
    const std::optional<double>& lastSyncTime() const { return lastSyncTime_; }
    void setLastSyncTime(double time);
    // Outbox rows waiting for the database.
    int pendingChanges() const { return pendingChanges_; }
    bool initialSyncCompleted() const { return initialSyncCompleted_; }
    // The current show's last run could not reach the service for its pull: what it completed
    // with is what this computer held, not the show as the cloud has it.
    bool pullMissed() const { return pullMissed_; }
    const std::optional<SyncError>& lastError() const { return lastError_; }
    const std::optional<std::string>& currentShowId() const { return currentShowId_; }
    const std::optional<std::string>& currentUserId() const { return currentUserId_; }
    const std::string& deviceId() const { return deviceId_; }
    const std::optional<std::string>& listenersAttachedForShow() const { return listenersAttachedForShow_; }
    bool isDraining() const { return draining_; }

    FixtureSyncHandler& fixtureHandler() { return *fixtureHandler_; }
    SceneSyncHandler& sceneHandler() { return *sceneHandler_; }
    CueListSyncHandler& cueListHandler() { return *cueListHandler_; }
    LayoutSyncHandler& layoutHandler() { return *layoutHandler_; }
    std::shared_ptr<LayoutSyncHandler> sharedLayoutHandler() const { return layoutHandler_; }
    std::shared_ptr<LiveStateSyncHandler> liveStateHandler() const { return liveStateHandler_; }
    RoomScanSyncHandler& roomScanHandler() { return *roomScanHandler_; }
    PresenceManager& presence() { return *presence_; }
    DocumentDatabase& database() { return *database_; }

Q_SIGNALS:
    void syncStatusChanged();
    void initialSyncCompletedChanged(bool completed);
    void pullMissedChanged(bool missed);
    void pendingChangesChanged(int count);
    void lastErrorChanged();
    // A failure the user should see at once (the document file could not be opened).
    void userNotice(const QString& message);
    // A row reached the database (just before its rowFinished): a reader that showed it while
    // it waited keeps showing it until its listener hands over the database's copy.
    void rowWritten(const SyncOutboxRow& row);
    // A row of the collection was written, refused or dropped (it waits no longer).
    void rowFinished(const QString& collection);

private:
    struct OutboxTarget;
    void setStatus(SyncStatus status);
    void setInitialSyncCompleted(bool completed);
    void refreshPendingCount();
    std::optional<std::string> authUserId() const;
    void runSync(const std::string& showId);
    void completeRun(const std::string& showId);
    void attachListeners(const std::string& showId);
    void detachListeners();
    void detachCollectionListeners();
    // A listener ended with an error: offline until it is attached again, with back-off.
    void listenerFailed(const std::string& operation);
    void scheduleListenerRetry();
    void retryListeners();
    // A listener heard from the service (`collection` when it brought a batch of one).
    void heard(std::optional<SyncedCollection> collection);
    // Runs the current show again: pull, listeners attached anew, drain.
    void rerun();
    // The stored copy of a document before its first change since the last save: its row's base.
    void keepBase(const std::string& collection, const std::string& id);
    std::optional<Json> takeBase(const std::string& collection, const std::string& id);
    void clearLocalData(const std::string& previousShowId, const std::string& nextShowId);
    // The handler of a show's stored collection; none for the others.
    void rereadDeferred();
    CollectionSyncCore* handlerOf(const std::string& collection);
    std::set<std::string> protectedIds(const CollectionSyncCore& handler, const std::string& showId,
                                       const std::string& collection);
    void queueRows(const std::string& showId, const std::set<std::string>& fixtureUpserts,
                   const std::set<std::string>& fixtureDeletes, const std::set<std::string>& sceneUpserts,
                   const std::set<std::string>& sceneDeletes, const std::set<std::string>& layoutUpserts,
                   const std::set<std::string>& layoutDeletes, const std::set<std::string>& cueListUpserts,
                   const std::set<std::string>& cueListDeletes);
    void drainNext();
    // `landed`: the document as the cloud holds it after a merged write.
    void finishRow(const SyncOutboxRow& row, const std::optional<DocumentDatabaseError>& error,
                   const std::optional<Json>& landed = std::nullopt);
    void scheduleRetry();
    void rereadDocument(const SyncOutboxRow& row);
    bool databaseUnavailable() const;
    std::optional<std::string> unavailableReason() const;
    void noticeUnavailableDatabase();
    std::shared_ptr<void> aliveToken() const { return alive_; }

    Logger log_{"com.velumbra", "SyncManager"};
    Dependencies deps_;
    std::shared_ptr<DocumentDatabase> database_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    std::shared_ptr<AuthClient> auth_;
    int authListener_ = -1;
    std::shared_ptr<PresenceManager> presence_;
    std::unique_ptr<FixtureSyncHandler> fixtureHandler_;
    std::unique_ptr<SceneSyncHandler> sceneHandler_;
    std::unique_ptr<CueListSyncHandler> cueListHandler_;
    std::shared_ptr<LayoutSyncHandler> layoutHandler_;
    std::shared_ptr<LiveStateSyncHandler> liveStateHandler_;
    std::unique_ptr<RoomScanSyncHandler> roomScanHandler_;
    std::unique_ptr<CommandSyncHandler> commandHandler_;

    LocalObjectStore* store_ = nullptr;
    std::unique_ptr<SyncOutbox> outbox_;
    SyncStatus status_;
    std::optional<double> lastSyncTime_;
    int pendingChanges_ = 0;
    bool initialSyncCompleted_ = false;
    std::optional<SyncError> lastError_;
    std::optional<std::string> currentShowId_;
    std::optional<std::string> stoppedShowId_;  // the show stopSync left, whose data is still here
    std::optional<std::string> currentUserId_;
    std::string deviceId_;
    std::optional<std::string> listenersAttachedForShow_;
    bool syncWorkInFlight_ = false;
    bool pendingResync_ = false;

    bool draining_ = false;
    std::vector<SyncOutboxRow> drainQueue_;
    double retryDelay_ = firstRetryDelay;
    DelayedTaskScheduler::TaskId retryTask_ = 0;
    std::set<std::string> downListeners_;  // operations of listeners that ended with an error
    std::map<std::string, std::function<void()>> joinedListeners_;  // operation → reattach
    std::map<std::string, WholeDocumentMerge> wholeDocumentMerges_;  // collection → merge
    bool pullMissed_ = false;  // the last run's pull could not reach the service
    void setPullMissed(bool missed);
    DelayedTaskScheduler::TaskId catchUpTask_ = 0;
    double listenerRetryDelay_ = firstRetryDelay;
    DelayedTaskScheduler::TaskId listenerRetryTask_ = 0;
    std::map<std::string, std::map<std::string, Json>> editBases_;  // collection → id → copy
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace velumbra
