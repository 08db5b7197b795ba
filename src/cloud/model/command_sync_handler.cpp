/*
 * Listens for a show's pending commands, emits a signal for each newly added one, and writes
 * command documents back through the document database. Listening state is the registration, the
 * listened show id and the lifecycle membership; startListening and stopListening change them
 * together, and late callbacks are checked against them. A snapshot passes from the listener
 * callback to handleSnapshot, which decodes and emits. The two clean-ups share one path:
 * writeEachFound runs a query and collects paths, then writeNext handles them one at a time.
 * Callbacks hold a QPointer where they use the handler again, because database answers can come
 * after its destruction.
 */
#include "cloud/model/command_sync_handler.h"

#include "cloud/model/record_coding.h"
#include "platform/format.h"

#include <QPointer>

namespace velumbra {

namespace {

// Used for written fields and for query bounds alike, so both sides of a comparison have the same
// form.
Json timestampValue(double referenceSeconds) { return CloudRecord::dateValue(referenceSeconds); }

CollectionPath commandsOf(const std::string& showId) {
    return FirestorePath::showCollection(showId, FirestorePath::commandsCollection);
}

}  // namespace

// An empty clock is replaced by ReferenceDate::now, so now() can call now_ without a check.
CommandSyncHandler::CommandSyncHandler(std::shared_ptr<DocumentDatabase> database, WallClock now, QObject* parent)
    : QObject(parent), database_(std::move(database)), now_(now ? std::move(now) : WallClock(&ReferenceDate::now)) {
    // Qt needs the registered type to carry the signal's argument through a queued connection.
    qRegisterMetaType<velumbra::FirestoreCommand>("velumbra::FirestoreCommand");
}

CommandSyncHandler::~CommandSyncHandler() { stopListening(); }

void CommandSyncHandler::startListening(const std::string& showId) {
    registration_.remove();
    // With an empty registration in place, a callback still due from the removed listener no
    // longer matches by token.
    registration_ = ListenerRegistration();
    listenedShowId_ = showId;
    log_.info(fmt::format("Starting command listener for show: {}", showId));
    const Query query = Query(commandsOf(showId)).whereEqualTo("status", enumName(CommandStatus::pending));
    QPointer<CommandSyncHandler> self(this);
    // Registered again by the lifecycle after it ended.
    membership_.attached([self, showId] {
        if (self && self->listenedShowId_ == showId)
            self->startListening(showId);
    });
    // The callback has to know its own registration, which exists only once addQueryListener
    // returns. The shared holder is captured first and filled by the assignment.
    auto registration = std::make_shared<ListenerRegistration>();
    *registration = database_->addQueryListener(
        query, [self, registration](const QuerySnapshot* snapshot, const DocumentDatabaseError* error) {
            // Drops answers of a listener that was stopped or replaced, so a snapshot of the
            // previous show is not announced under the new one.
            if (!self || self->registration_.token() != registration->token())
                return;
            // Runs before the error check, so the membership hears of good answers (null error) as
            // well as failures.
            self->membership_.heard(error);
            if (error) {
                self->log_.error(fmt::format("Command listener error: {}", error->message));
                return;
            }
            if (snapshot)
                self->handleSnapshot(*snapshot);
        });
    registration_ = *registration;
}

void CommandSyncHandler::stopListening() {
    registration_.remove();
    registration_ = ListenerRegistration();
    // Without a show id, the restart callback given to the membership finds no match and does
    // nothing.
    listenedShowId_.reset();
    membership_.left();
}

void CommandSyncHandler::setListenerLifecycle(std::weak_ptr<ListenerLifecycle> lifecycle) {
    membership_.setLifecycle(std::move(lifecycle));
}

void CommandSyncHandler::handleSnapshot(const QuerySnapshot& snapshot) {
    QPointer<CommandSyncHandler> self(this);
    for (const auto& change : snapshot.changes) {
        // A command set to processing drops out of the pending query. That change is not an
        // addition, so the handler's own status writes are not announced as new commands.
        if (change.kind != DocumentChangeKind::added)
            continue;
        FirestoreCommand command;
        // Decoding is guarded per document: if the second of three additions is malformed, it is
        // logged and the first and third are still emitted.
        try {
            command = change.document.decode<FirestoreCommand>();
        } catch (const std::exception& e) {
            log_.error(fmt::format("Failed to decode FirestoreCommand: {}", e.what()));
            continue;
        }
        log_.info(fmt::format("Received command: {} from device {}", enumName(command.type), command.createdByDevice));
        Q_EMIT commandReceived(command);
        // A receiver may stop or destroy the handler.
        if (!self || !isListening())
            return;
    }
}

void CommandSyncHandler::report(const std::string& operation, const DocumentDatabaseError& error) {
    if (onError)
        onError(operation, error);
}

void CommandSyncHandler::updateCommandStatus(const std::string& showId, const std::string& commandId,
                                             CommandStatus status, const std::optional<std::string>& error,
                                             std::function<void()> done) {
    // Only the fields that apply are put in the update. Completing a command at 1000 without an
    // error sends "status" and "completedAt" and no "error" key at all.
    Json fields = {{"status", std::string(enumName(status))}};
    switch (status) {
        case CommandStatus::pending:
            break;
        case CommandStatus::processing:
            fields["processedAt"] = timestampValue(now());
            break;
        case CommandStatus::completed:
        case CommandStatus::failed:
            fields["completedAt"] = timestampValue(now());
            if (error)
                fields["error"] = *error;
            break;
    }
    QPointer<CommandSyncHandler> self(this);
    database_->updateData(FirestorePath::showDocument(showId, FirestorePath::commandsCollection, commandId),
                          std::move(fields), [self, done = std::move(done)](const auto& failure) {
                              // The report needs a live handler, but done does not: it runs even
                              // when the handler was destroyed before the answer.
                              if (self && failure)
                                  self->report("update command status", *failure);
                              if (done)
                                  done();
                          });
}

void CommandSyncHandler::cleanupOldCommands(const std::string& showId, double olderThan, std::function<void()> done) {
    // With now at 10000 and olderThan 3600 the bound is 6400: a command completed at 6399 is
    // deleted, one at 6400 stays. Failed commands are included, since they get "completedAt" too.
    const Query query = Query(commandsOf(showId)).whereLessThan("completedAt", timestampValue(now() - olderThan));
    writeEachFound(query, "cleanup old commands",
                   [this](const DocumentPath& path, WriteCompletion next) {
                       database_->deleteDocument(path, std::move(next));
                   },
                   std::move(done));
}

void CommandSyncHandler::failStuckCommands(const std::string& showId, double timeout, std::function<void()> done) {
    // With now at 5000 and a timeout of 300, commands processing since before 4700 are found. The
    // status filter is needed because completing a command does not clear its "processedAt".
    const Query query = Query(commandsOf(showId))
                            .whereEqualTo("status", enumName(CommandStatus::processing))
                            .whereLessThan("processedAt", timestampValue(now() - timeout));
    writeEachFound(query, "fail stuck commands",
                   [this](const DocumentPath& path, WriteCompletion next) {
                       Json fields = {{"status", std::string(enumName(CommandStatus::failed))},
                                      {"completedAt", timestampValue(now())},
                                      {"error", kTimedOutMessage}};
                       database_->updateData(path, std::move(fields), std::move(next));
                   },
                   std::move(done));
}

// The operation pointer is kept across asynchronous answers without a copy, so it must outlive
// them; string literals do. The write functions may capture a bare this because writeNext calls
// them only on a live handler.
void CommandSyncHandler::writeEachFound(const Query& query, const char* operation, DocumentWrite write,
                                        std::function<void()> done) {
    QPointer<CommandSyncHandler> self(this);
    database_->getDocuments(query, [self, operation, write = std::move(write),
                                    done = std::move(done)](DocumentResult<QuerySnapshot> result) mutable {
        if (self && !result)
            self->report(operation, result.error());
        if (!self || !result) {
            if (done)
                done();
            return;
        }
        // Only the paths are kept, in one shared list that every step of the walk reuses.
        auto paths = std::make_shared<std::vector<DocumentPath>>();
        for (const auto& document : result.value().documents)
            paths->push_back(document.path);
        self->writeNext(std::move(paths), 0, operation, std::move(write), std::move(done));
    });
}

// Each write starts from the completion of the one before. With three paths and a failure on the
// second, the first is written, the second reported, the third left alone, and done runs once. An
// empty list goes straight to done.
void CommandSyncHandler::writeNext(std::shared_ptr<std::vector<DocumentPath>> paths, std::size_t index,
                                   const char* operation, DocumentWrite write, std::function<void()> done) {
    if (index >= paths->size()) {
        if (done)
            done();
        return;
    }
    QPointer<CommandSyncHandler> self(this);
    const DocumentPath path = (*paths)[index];
    // write is copied into its own completion because it is still being called; done is moved
    // along, so one holder at a time can run it.
    write(path, [self, paths, index, operation, write,
                 done = std::move(done)](const std::optional<DocumentDatabaseError>& failure) mutable {
        if (self && failure)
            self->report(operation, *failure);
        if (!self || failure) {
            if (done)
                done();
            return;
        }
        self->writeNext(std::move(paths), index + 1, operation, std::move(write), std::move(done));
    });
}

// Exactly one of command and error is expected: without a command, error is dereferenced
// unchecked. The queued error answer is tied to this handler, so Qt drops it if the handler is
// destroyed first.
void CommandSyncHandler::addCommand(const std::optional<FirestoreCommand>& command,
                                    const std::optional<DocumentDatabaseError>& error, const std::string& showId,
                                    std::function<void(DocumentResult<std::string>)> completion) {
    if (!command) {
        // Later than the call, like every other answer of the database.
        QMetaObject::invokeMethod(
            this, [completion = std::move(completion), error = *error] {
                if (completion)
                    completion(error);
            },
            Qt::QueuedConnection);
        return;
    }
    Json data;
    try {
        data = encodeDocument(*command);
    } catch (const std::exception& e) {
        // Goes back through the branch above, so an encoding failure is also answered later and
        // not inside the call.
        addCommand(std::nullopt, DocumentDatabaseError::make(DocumentDatabaseErrorCode::invalidArgument, e.what()),
                   showId, std::move(completion));
        return;
    }
    // The callback captures only the completion, so the caller gets its answer even after the
    // handler is gone. Errors go to the completion and not to onError.
    database_->addDocument(commandsOf(showId), std::move(data),
                           [completion = std::move(completion)](DocumentResult<DocumentPath> result) {
                               if (!completion)
                                   return;
                               if (result)
                                   completion(DocumentResult<std::string>(result.value().documentId()));
                               else
                                   completion(result.error());
                           });
}

}  // namespace velumbra
