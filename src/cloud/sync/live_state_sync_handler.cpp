/*
 * Carries the live state of a show between devices through a single cloud document. The listener
 * and the one-time fetch both decode that document, check that its show is still followed and its
 * writer may edit, and emit its fields on separate signals. The listener also drops this device's
 * own writes, whereas the fetch publishes them. Pushes replace the document and stamp the server's
 * time. Callbacks hold the handler through a QPointer, so an answer that arrives after its
 * destruction does not reach it.
 */
#include "cloud/sync/live_state_sync_handler.h"

#include "cloud/model/firestore_path.h"
#include "cloud/model/live_state_coding.h"
#include "platform/format.h"

#include <QPointer>

namespace velumbra {

void from_json(const Json& j, LiveStateDocument& value) {
    // Decoding comes first, so a document that does not fit throws before any fields are kept. The
    // fields are copied from the source JSON and not encoded back from the state; only "id" is
    // taken out.
    value.state = j.get<FirestoreLiveState>();
    value.fields = j;
    value.fields.erase("id");
}

LiveStateSyncHandler::LiveStateSyncHandler(std::shared_ptr<DocumentDatabase> database, QObject* parent)
    : QObject(parent), database_(std::move(database)) {}

LiveStateSyncHandler::~LiveStateSyncHandler() = default;

DocumentDatabase& LiveStateSyncHandler::database() {
    // A null pointer from the constructor is filled on first use and then kept, so later calls
    // work with the same database.
    if (!database_)
        database_ = DocumentDatabase::shared();
    return *database_;
}

void LiveStateSyncHandler::report(const std::string& operation, const DocumentDatabaseError& error) const {
    if (onError)
        onError(operation, error);
}

bool LiveStateSyncHandler::accepts(const FirestoreLiveState& state) const {
    // Without a callback everyone passes. With one, a document that names no writer is still put
    // to it, as an empty optional, and the callback decides.
    if (!mayEditShow || mayEditShow(state.updatedBy))
        return true;
    log_.error(fmt::format("Dropping live state from {}: not allowed to edit this show",
                           state.updatedBy.value_or("an unnamed writer")));
    return false;
}

void LiveStateSyncHandler::startListening(const std::string& showId, const std::string& deviceId) {
    QPointer<LiveStateSyncHandler> self(this);
    listener_.onDocument = [self, deviceId, showId](LiveStateDocument document) {
        // Tested before accepts(), so a late report from a show already left is neither judged by
        // the current editing rule nor logged as dropped. The show id is the one captured when
        // listening started.
        if (!self || (self->isCurrentShow && !self->isCurrentShow(showId)))
            return;
        // With device "A", a document marked "A" stops here, while one marked "B" or not marked at
        // all goes on. pushLiveState adds no such mark itself, so the state handed to it must
        // already carry the device id for its echo to be recognised.
        if (document.state.updatedByDevice && *document.state.updatedByDevice == deviceId)
            return;  // this device's own write coming back
        if (!self->accepts(document.state))
            return;
        Q_EMIT self->liveStateReceived(document.fields);
    };
    // A deleted document publishes nothing; receivers are not told to clear their state.
    listener_.onDeleted = nullptr;
    listener_.onError = [self](const DocumentDatabaseError& error) {
        if (self)
            self->report("live state listener", error);
    };
    listener_.start(database(), FirestorePath::showDocument(showId, "state", "current"));
}

void LiveStateSyncHandler::pushLiveState(const FirestoreLiveState& state, const std::string& showId,
                                         std::function<void()> done) {
    Json fields;
    try {
        fields = encodeDocument(state);
    } catch (const std::exception& e) {
        report("push live state", DocumentDatabaseError::make(DocumentDatabaseErrorCode::invalidArgument, e.what()));
        if (done)
            done();
        return;
    }
    // Set after encoding, so it replaces whatever time the state itself carried.
    fields["updatedAt"] = FieldValue::serverTimestamp();
    QPointer<LiveStateSyncHandler> self(this);
    database().setData(FirestorePath::showDocument(showId, "state", "current"), std::move(fields),
                       [self, done = std::move(done)](const std::optional<DocumentDatabaseError>& error) {
                           if (error && self)
                               self->report("push live state", *error);
                           // Runs on success and failure alike, and even when the handler is gone,
                           // since only the report needs it.
                           if (done)
                               done();
                       });
}

void LiveStateSyncHandler::fetchInitialLiveState(const std::string& showId,
                                                 std::function<void(const std::optional<DocumentDatabaseError>&)> done) {
    QPointer<LiveStateSyncHandler> self(this);
    database().getDocument(FirestorePath::showDocument(showId, "state", "current"),
                           [self, showId, done = std::move(done)](DocumentResult<DocumentSnapshot> result) {
                               // Holds read failures only. A missing document, a dropped writer, a
                               // show left meanwhile or a document that does not decode leaves it
                               // empty, so `done` then hears no error.
                               std::optional<DocumentDatabaseError> missed;
                               if (!result.ok())
                                   missed = result.error();
                               if (self) {
                                   if (missed) {
                                       self->report("fetch initial live state", *missed);
                                   } else if (result.value().exists
                                              && (!self->isCurrentShow || self->isCurrentShow(showId))) {
                                       try {
                                           auto document = result.value().decode<LiveStateDocument>();
                                           if (self->accepts(document.state))
                                               Q_EMIT self->initialLiveStateRestored(document.fields);
                                       } catch (const std::exception& e) {
                                           // Caught here so that the exception does not leave the
                                           // database's callback and `done` below still runs.
                                           self->report("fetch initial live state",
                                                        DocumentDatabaseError::make(DocumentDatabaseErrorCode::dataLoss, e.what()));
                                       }
                                   }
                               }
                               // Comes after the signal, so directly connected receivers have
                               // handled the restored state before the caller continues.
                               if (done)
                                   done(missed);
                           });
}

}  // namespace velumbra
