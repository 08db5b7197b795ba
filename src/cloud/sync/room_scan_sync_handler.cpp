/*
 * Listens to a show's room scans and writes or deletes single scan documents. Each delivery is
 * decoded into a full list and emitted, with no copy kept here, so receivers replace what they
 * had. Both ways of writing a scan share `write` and differ in who hears of a failure: `onError`
 * or the caller. Answers may arrive after the handler is destroyed, so the callbacks reach it
 * through a QPointer.
 */
#include "cloud/sync/room_scan_sync_handler.h"

#include "cloud/model/firestore_path.h"
#include "cloud/model/projection_records.h"
#include "platform/format.h"

#include <QPointer>

namespace velumbra {

RoomScanSyncHandler::RoomScanSyncHandler(std::shared_ptr<DocumentDatabase> database, QObject* parent)
    : QObject(parent), database_(std::move(database)) {}

RoomScanSyncHandler::~RoomScanSyncHandler() { registration_.remove(); }

DocumentDatabase& RoomScanSyncHandler::database() {
    // A database passed to the constructor is used as it is; the shared one is looked up at first
    // need and then kept.
    if (!database_)
        database_ = DocumentDatabase::shared();
    return *database_;
}

void RoomScanSyncHandler::startListening(const std::string& showId) {
    registration_.remove();
    registration_ = {};
    QPointer<RoomScanSyncHandler> self(this);
    // The `true` asks for descending order; `applySnapshot` keeps the order it is given, so the
    // newest-first list rests on this query.
    const auto query = Query(FirestorePath::showCollection(showId, "roomScans")).orderBy("scanDate", true);
    registration_ = database().addQueryListener(query, [self](const QuerySnapshot* snapshot, const DocumentDatabaseError* error) {
        if (self)
            self->applySnapshot(snapshot, error);
    });
}

void RoomScanSyncHandler::stopListening() {
    registration_.remove();
    registration_ = {};
}

void RoomScanSyncHandler::applySnapshot(const QuerySnapshot* snapshot, const DocumentDatabaseError* error) {
    if (error) {
        log_.error(fmt::format("Room scans listener error: {}", error->message));
        if (onError)
            onError("room scan listener", *error);
        return;
    }
    // Reported ahead of the decoding, so the listener counts as live even when no document can be
    // read.
    if (onLive)
        onLive();
    if (!snapshot)
        return;
    // A scan that fails to decode is left out and logged while the rest go through. An empty
    // collection still emits an empty list, which clears the receivers.
    std::vector<RoomScan> scans;
    scans.reserve(snapshot->documents.size());
    for (const auto& document : snapshot->documents) {
        try {
            // Dimensions that do not decode read as zeros.
            scans.push_back(document.decode<FirestoreRoomScan>().toRoomScan());
        } catch (const std::exception& e) {
            log_.error(fmt::format("Failed to decode FirestoreRoomScan: {}", e.what()));
        }
    }
    Q_EMIT scansChanged(scans);
}

// Calls `done` without testing it, so it must not be empty; both callers pass a lambda of their
// own.
void RoomScanSyncHandler::write(const RoomScan& scan, const std::string& showId,
                                std::function<void(const std::optional<DocumentDatabaseError>&)> done) {
    Json fields;
    try {
        fields = encodeDocument(FirestoreRoomScan(scan));
    } catch (const std::exception& e) {
        // An encoding failure takes the same road as a database failure, but is answered before
        // `write` returns.
        done(DocumentDatabaseError::make(DocumentDatabaseErrorCode::invalidArgument, e.what()));
        return;
    }
    database().setData(FirestorePath::showDocument(showId, "roomScans", scan.id), std::move(fields), std::move(done));
}

void RoomScanSyncHandler::pushRoomScan(const RoomScan& scan, const std::string& showId, std::function<void()> done) {
    QPointer<RoomScanSyncHandler> self(this);
    write(scan, showId, [self, done = std::move(done)](const std::optional<DocumentDatabaseError>& error) {
        // Only the error report depends on the handler still existing; `done` runs either way.
        if (error && self && self->onError)
            self->onError("push room scan", *error);
        if (done)
            done();
    });
}

void RoomScanSyncHandler::uploadRoomScan(const RoomScan& scan, const std::string& showId,
                                         std::function<void(const std::optional<DocumentDatabaseError>&)> done) {
    // The wrapper lets a caller pass an empty `done`, which `write` itself would not bear.
    write(scan, showId, [done = std::move(done)](const std::optional<DocumentDatabaseError>& error) {
        if (done)
            done(error);
    });
}

void RoomScanSyncHandler::deleteRoomScan(const std::string& id, const std::string& showId, std::function<void()> done) {
    QPointer<RoomScanSyncHandler> self(this);
    database().deleteDocument(FirestorePath::showDocument(showId, "roomScans", id),
                              [self, done = std::move(done)](const std::optional<DocumentDatabaseError>& error) {
                                  // As with a push, `done` carries no result, so a failed delete
                                  // is told apart only through `onError`.
                                  if (error && self && self->onError)
                                      self->onError("delete room scan", *error);
                                  if (done)
                                      done();
                              });
}

}  // namespace velumbra
