#pragma once
// What every handler of a show's stored collection shares, whatever its record type: the
// database it talks to, the tracker of local changes, the callbacks the sync manager installs,
// and the merged write and delete of one document. Main thread only.

#include "cloud/sync/pending_change_tracker.h"
#include "platform/document_database.h"
#include "platform/log.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velumbra {

class CollectionSyncCore {
public:
    using ErrorCallback = std::function<void(const std::string& operation, const DocumentDatabaseError& error)>;

    // `database` none: the process-wide one, looked up on first use.
    CollectionSyncCore(std::string_view category, std::shared_ptr<DocumentDatabase> database);
    virtual ~CollectionSyncCore();
    CollectionSyncCore(const CollectionSyncCore&) = delete;
    CollectionSyncCore& operator=(const CollectionSyncCore&) = delete;

    // The show's collection (a checked path: a bad show id makes every operation fail).
    virtual CollectionPath collectionPath(const std::string& showId) const = 0;
    // The word in operation texts ("fixture", "scene", "cue list").
    virtual std::string entityName() const = 0;

    // Local changes waiting for upload; the handler itself never reads it.
    PendingChangeTracker pending;
    // True once a batch was applied since listening last started.
    bool hasReceivedInitialSnapshot = false;
    ErrorCallback onError;
    std::function<void()> onSynced;
    // Each snapshot of the listener, changes or none: it is attached and hears the service.
    std::function<void()> onLive;
    // Ids whose local change waits for upload: a remote change of one is skipped, so the echo
    // of an earlier upload cannot overwrite a newer local edit. Empty by default.
    std::function<std::set<std::string>()> pendingIds;
    // Ids whose remote change was skipped while their local change waited, with the newest
    // skipped document's fields (none: removed). Once that change is written or refused, the
    // sync reads the document again unless what was skipped is just the echo of this machine's
    // own write: a change made elsewhere meanwhile (written after this machine's) is taken
    // then, never lost.
    std::map<std::string, std::optional<Json>> deferred;
    // True when `id` is among the `skipped` ids (then its document is remembered in `deferred`).
    bool defers(const std::set<std::string>& skipped, const std::string& id, const DocumentSnapshot& document);

    // Deletes the show's document; failures go to onError as "delete <entity>". `done` runs
    // once the database answered.
    void deleteDocument(const std::string& documentId, const std::string& showId, std::function<void()> done = {});

    DocumentDatabase& database();
    const Logger& logger() const { return logger_; }

protected:
    // Merges the fields into the document with the server's time in "updatedAt"; failures go
    // to onError as "push <entity>".
    void writeMerged(Json fields, const std::string& documentId, const std::string& showId, std::function<void()> done);
    void report(const std::string& operation, const DocumentDatabaseError& error) const;
    std::set<std::string> currentPendingIds() const;
    // Held weakly by every callback the handler hands out.
    std::weak_ptr<void> aliveToken() const { return alive_; }

private:
    Logger logger_;
    std::shared_ptr<DocumentDatabase> database_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// An error that a record or document could not be encoded.
DocumentDatabaseError syncEncodingError(const std::exception& e);

}  // namespace velumbra
