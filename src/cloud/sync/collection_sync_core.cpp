/*
 * Carries the database calls and bookkeeping that the handlers of a show's collections share. A
 * write or delete builds its path through the handler's collectionPath, goes to the database and
 * comes back in a completion that first reports an error and then calls the caller's `done`. A
 * completion can outlive the handler, so it holds a weak token and touches the handler only while
 * that token is alive.
 */
#include "cloud/sync/collection_sync_core.h"

#include "platform/format.h"

namespace velumbra {

CollectionSyncCore::CollectionSyncCore(std::string_view category, std::shared_ptr<DocumentDatabase> database)
    : logger_("com.velumbra", category), database_(std::move(database)) {}

CollectionSyncCore::~CollectionSyncCore() = default;

DocumentDatabase& CollectionSyncCore::database() {
    if (!database_)
        database_ = DocumentDatabase::shared();
    return *database_;
}

void CollectionSyncCore::report(const std::string& operation, const DocumentDatabaseError& error) const {
    if (onError)
        onError(operation, error);
}

std::set<std::string> CollectionSyncCore::currentPendingIds() const {
    return pendingIds ? pendingIds() : std::set<std::string>{};
}

bool CollectionSyncCore::defers(const std::set<std::string>& skipped, const std::string& id,
                                const DocumentSnapshot& document) {
    if (!skipped.contains(id))
        return false;
    deferred[id] = document.exists ? std::optional<Json>(document.data) : std::nullopt;
    return true;
}

void CollectionSyncCore::writeMerged(Json fields, const std::string& documentId, const std::string& showId,
                                     std::function<void()> done) {
    fields["updatedAt"] = FieldValue::serverTimestamp();
    // Built now and captured by value, so the completion need not call the virtual entityName() on
    // a handler that may be gone.
    const auto operation = "push " + entityName();
    database().setData(collectionPath(showId).document(documentId), std::move(fields), SetOptions{.merge = true},
                       [alive = aliveToken(), this, operation, done = std::move(done)](const auto& error) {
                           if (error && !alive.expired())
                               report(operation, *error);
                           // Runs after a failure too, and even when the handler no longer exists,
                           // so what `done` captures must not depend on the handler's lifetime.
                           if (done)
                               done();
                       });
}

void CollectionSyncCore::deleteDocument(const std::string& documentId, const std::string& showId,
                                        std::function<void()> done) {
    const auto operation = "delete " + entityName();
    // Follows the same order as writeMerged: report first, then `done`, whatever the outcome.
    database().deleteDocument(collectionPath(showId).document(documentId),
                              [alive = aliveToken(), this, operation, done = std::move(done)](const auto& error) {
                                  if (error && !alive.expired())
                                      report(operation, *error);
                                  if (done)
                                      done();
                              });
}

DocumentDatabaseError syncEncodingError(const std::exception& e) {
    return DocumentDatabaseError::make(DocumentDatabaseErrorCode::invalidArgument, e.what());
}

}  // namespace velumbra
