#pragma once
// The current show's scene programs and slot bindings, kept in memory in step with the show's
// "sceneConfigs" and "sceneBindings" collections and merged with the built-in programs, which
// are loaded once at construction.
//
// Given the show sync's outbox (setOutbox), saves and deletes wait there like every other
// edit of the show, offline too, and the published lists show them over the listeners' copy
// until they are written or refused. Without one, the published lists change only through the
// listeners: a save or delete reaches them when the database reports the write back. Each
// snapshot (or listener error) is handled in its own queued main-thread call, its changes in
// order; snapshots of a show that was left meanwhile are dropped. Main thread only.

#include "platform/document_database.h"
#include "platform/log.h"
#include "show/programs/model/scene_config_sync_service.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

class SyncManager;
struct SyncOutboxRow;

class SceneConfigSyncManager final : public SceneConfigSyncService {
    Q_OBJECT
public:
    static const Logger& log();

    // `resourceRoot` holds the built-in programs (see built_in_scene_programs.h).
    explicit SceneConfigSyncManager(std::shared_ptr<DocumentDatabase> database,
                                    const QString& resourceRoot = QStringLiteral(":"), QObject* parent = nullptr);
    ~SceneConfigSyncManager() override;

    // Built-in and show programs, one per id (the show's wins), by name: Unicode scalars of the
    // composed (NFC) form, case-sensitive; equal names by id.
    const std::vector<SceneConfig>& sceneConfigs() const override { return sceneConfigs_; }
    const std::map<std::string, SceneBinding>& sceneBindings() const override { return sceneBindings_; }
    // Legacy (schema below 2) program documents skipped since the programs listener started.
    int skippedLegacySceneCount() const { return skippedLegacySceneCount_; }
    // As loaded, before they are fitted to the rig.
    const std::vector<SceneConfig>& bundledScenes() const { return bundledScenes_; }
    const std::vector<SceneConfig>& userScenes() const { return userScenes_; }
    const std::optional<std::string>& currentShowId() const override { return currentShowId_; }
    // Once the programs listener has delivered since the sync started.
    bool programsRead() const override { return programsRead_; }
    const std::optional<std::string>& currentUserId() const { return currentUserId_; }

    // The same show again changes nothing, whatever the user.
    void startSync(const std::string& showId, const std::string& userId) override;
    void stopSync() override;
    // Whole-document sets and deletes; `done` runs after the database's completion. Without a
    // show nothing is written and `done` gets "no active show".
    void saveConfig(const SceneConfig& config, Done done) override;
    void deleteConfig(const std::string& id, Done done) override;
    void saveBinding(const SceneBinding& binding, Done done) override;
    // Writes go through the sync's outbox from now on (none: straight to the database), and
    // both listeners live the sync's listener lifecycle (ListenerLifecycle): an ended one is
    // attached again with the others, and its first snapshot then replaces what it had.
    void setOutbox(const std::shared_ptr<SyncManager>& sync);
    // The folder where each show's programs and bindings are kept as the listeners last had
    // them ("<show id>.json"), so that a launch without the cloud opens the show with them.
    // Empty (the default): nothing is kept.
    void setKeptCopiesFolder(const QString& folder) { keptFolder_ = folder; }
    KeptPrograms keptPrograms(const std::string& showId) const override;

    // Refits the built-in programs to the rig; republishes only when that changes them.
    void setRigProfiles(const std::map<std::string, FixtureProfile>& library,
                        const std::map<std::string, FixtureProfile>& rig) override;

signals:
    void skippedLegacySceneCountChanged();

private:
    void startConfigsListener(const std::string& showId);
    void startBindingsListener(const std::string& showId);
    void handleConfigChange(const DocumentChange& change);
    void handleBindingChange(const DocumentChange& change);
    void takeWrittenRow(const SyncOutboxRow& row);
    using ChangeHandler = void (SceneConfigSyncManager::*)(const DocumentChange&);
    ListenerRegistration listen(const std::string& showId, std::string_view collection, const QString& errorText,
                                ChangeHandler handle, const char* operation);
    // The listener's first snapshot after (re)attaching is the collection whole: what it
    // lacks is gone.
    void replaceListened(std::string_view collection, const std::vector<DocumentSnapshot>& documents);
    // This machine's copy of the show's listened documents (see setKeptCopiesFolder).
    void keepCopies(std::string_view collection, const std::vector<DocumentSnapshot>& documents);
    void loadKeptCopies(const std::string& showId);
    // The kept copy's documents ({} when there is none or it does not read).
    Json readKeptCopies(const std::string& showId) const;
    QString keptCopiesFile(const std::string& showId) const;
    void rebuildSceneConfigs();
    void rebuildSceneBindings();
    // Queues the document's write in the outbox (`base`: the copy the edit started from);
    // false when there is none.
    bool queue(std::string_view collection, const std::string& documentId, std::optional<Json> fields,
               std::optional<Json> base = std::nullopt);
    // The document as the listener last had it.
    std::optional<Json> listenedCopy(std::string_view collection, const std::string& documentId) const;
    static Json mergedProgramDocument(const DocumentPath& path, const Json& mine, const Json& base, const Json& theirs);
    void setSkippedLegacySceneCount(int count);

    std::vector<SceneConfig> sceneConfigs_;
    std::map<std::string, SceneBinding> sceneBindings_;
    std::map<std::string, SceneBinding> listenedBindings_;  // as the bindings listener last had them
    std::weak_ptr<SyncManager> outbox_;
    QMetaObject::Connection outboxConnection_;
    QMetaObject::Connection landedConnection_;
    int skippedLegacySceneCount_ = 0;
    bool programsRead_ = false;
    std::shared_ptr<DocumentDatabase> db_;
    ListenerRegistration configsListener_;
    ListenerRegistration bindingsListener_;
    std::optional<std::string> currentShowId_;
    std::optional<std::string> currentUserId_;
    std::vector<SceneConfig> bundledScenes_;
    std::vector<SceneConfig> fittedBundledScenes_;  // the built-ins on the current rig's profiles
    std::vector<SceneConfig> userScenes_;
    // Raised by every start and stop; a queued snapshot of an earlier one is dropped.
    std::uint64_t listenGeneration_ = 0;
    QString keptFolder_;
    Json kept_ = Json::object();  // collection → document id → fields, as last listened
};

}  // namespace velumbra
