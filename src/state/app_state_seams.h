#pragma once
// What the application state needs of services whose subsystems are not built yet: each is a
// small interface with just the calls the state makes, and a default that does the least the
// running application needs (docs/state.md lists them and who replaces each).

#include "cloud/sync/sync_status.h"
#include "dmx/engine/dmx_state_storage.h"
#include "dmx/output/rig_template.h"
#include "model/patched_fixture.h"
#include "platform/listener_lifecycle.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velumbra {

class AppState;
class CueList;
class LayoutStorage;
class LayoutSyncService;
class LocalObjectStore;
class ShowLayoutShelf;

// Cloud sync of the show's stored records. Default: the records live in the local object
// store only, each show's stage layouts are kept aside in the user defaults while another show
// is current (ShowLayoutShelf), and a show's first sync completes as soon as the show is set.
class ShowSyncService : public QObject {
    Q_OBJECT
public:
    explicit ShowSyncService(QObject* parent = nullptr);
    ~ShowSyncService() override;

    virtual void setModelContext(LocalObjectStore* store) { store_ = store; }
    // The layout coordinator's storage, whose working list belongs to the current show.
    virtual void setLayoutStorage(const LayoutStorage& storage);
    LocalObjectStore* modelContext() const { return store_; }
    void setOnRemoteCollectionChanged(std::function<void(SyncedCollection)> handler) {
        onRemoteCollectionChanged_ = std::move(handler);
    }

    // Inserts the fixture into the store (pending until save) and marks it for upload.
    virtual void addFixture(const PatchedFixture& fixture);
    virtual void trackFixtureChange(const PatchedFixture& fixture);
    // Records a pending cloud delete and deletes the record from the store.
    virtual void deleteFixture(const PatchedFixture& fixture);
    // Marks a stored scene, already written to the store, for upload.
    virtual void trackSceneChange(const std::string& sceneId) { (void)sceneId; }
    // Stores the cue list (pending until save) and marks it for upload.
    virtual void trackCueListChange(CueList& list);
    // Records a pending cloud delete and deletes the record from the store.
    virtual void deleteCueList(const CueList& list);
    // Saves the store; a failure is logged and leaves the changes pending.
    virtual void save();

    virtual void setCurrentShow(const std::string& showId, const std::string& userId);
    virtual void stopSync();
    const std::optional<std::string>& currentShowId() const { return currentShowId_; }
    bool initialSyncCompleted() const { return initialSyncCompleted_; }
    // The current show's last sync could not reach the cloud for its pull: it completed with
    // what this computer held, the show's live state unread. Default: never.
    bool pullMissed() const { return pullMissed_; }
    // Default: synced once the current show's first sync completed, idle before.
    virtual SyncStatus syncStatus() const;
    // Where the layout coordinator marks and uploads layouts (none: layouts stay local).
    virtual std::shared_ptr<LayoutSyncService> layoutSyncService() { return nullptr; }
    // The owner of the lifecycle every listener of the show lives (none: listeners live alone).
    virtual std::weak_ptr<ListenerLifecycle> listenerLifecycle() const { return {}; }

Q_SIGNALS:
    void initialSyncCompletedChanged(bool completed);
    void pullMissedChanged(bool missed);
    void syncStatusChanged();
    // A failure the user should be told about at once (shown as the error toast).
    void userNotice(const QString& message);

protected:
    void setInitialSyncCompleted(bool completed);
    void setPullMissed(bool missed);
    LocalObjectStore* store_ = nullptr;
    std::function<void(SyncedCollection)> onRemoteCollectionChanged_;
    std::optional<std::string> currentShowId_;
    bool initialSyncCompleted_ = false;
    bool pullMissed_ = false;
    std::unique_ptr<ShowLayoutShelf> layoutShelf_;
};

// The current show as the show manager knows it.
struct CurrentShow {
    std::string id;
    std::string name;
    std::optional<RigTemplate> rigTemplate;
    // The name was made up by the application, not chosen by a person.
    bool nameIsAuto = false;
    bool operator==(const CurrentShow&) const = default;
};

// What a local rename changed, so that a failed cloud write can put it back.
struct ShowRenameRollback {
    std::string showId;
    std::string previousName;
    // Absent when the show had no flag; it is put back absent.
    std::optional<bool> previousNameIsAuto;
    // Orders the renames of one show: only the latest one's rollback is put back.
    std::uint64_t generation = 0;
};

class ShowManager;

// Shows and collaboration, as the state reaches them. The running application's is
// `ManagedShowService` over the show manager; this default holds a show that tests publish.
class ShowService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual const std::optional<CurrentShow>& currentShow() const { return currentShow_; }
    // May the signed-in user edit the current show? Default yes: one local owner. With no
    // current show there is nothing to guard, and the answer is yes.
    virtual bool canEditCurrentShow() const { return true; }
    // Writes the plan into the show's document; `done` gets the failure's text, or none.
    virtual void updateRigTemplate(const std::string& showId, const RigTemplate& plan,
                                   std::function<void(std::optional<std::string> error)> done);

    // Renames the show on screen at once (and marks the name as chosen); none when the show is
    // not the one held here.
    virtual std::optional<ShowRenameRollback> renameShowLocally(const std::string& showId, const std::string& name);
    // Puts back what a local rename changed, when that show is still the one held here.
    virtual void restoreRename(const ShowRenameRollback& rollback);
    // Writes the name (and `nameIsAuto` false) into the show's document; `done` gets the
    // failure's text, or none.
    virtual void writeShowName(const std::string& showId, const std::string& name,
                               std::function<void(std::optional<std::string> error)> done);

    // The show manager behind this service, when there is one (lists, selection, creation).
    virtual ShowManager* manager() { return nullptr; }

Q_SIGNALS:
    void currentShowChanged();

protected:
    void setCurrentShow(std::optional<CurrentShow> show);
    std::optional<CurrentShow> currentShow_;
};

// The live services that start with the DMX output: the HTTP bridge and the stage stream.
class LiveService {
public:
    virtual ~LiveService() = default;
    virtual void start(AppState& state) { (void)state; }
};

// The assistant's key, as far as the state asks.
class AssistantService {
public:
    virtual ~AssistantService() = default;
    virtual bool hasOpenAIKey() const { return false; }
};

}  // namespace velumbra
