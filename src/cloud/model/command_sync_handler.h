#pragma once
// The cloud side of a show's remote command queue: listens to the show's "commands" collection
// for pending commands and announces each new one, writes the status of a command, deletes
// finished commands and fails commands left processing, and adds new commands. It keeps no
// command state: the documents are the queue. Main thread only.
//
// Times are seconds since 2001 from the injected wall clock, so tests move time by hand.

#include "cloud/model/firestore_command.h"
#include "cloud/model/firestore_path.h"
#include "platform/document_database.h"
#include "platform/listener_lifecycle.h"
#include "platform/log.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velumbra {

class CommandSyncHandler : public QObject {
    Q_OBJECT
public:
    using WallClock = std::function<double()>;

    // Written by the clean-up into a command that stayed "processing" too long.
    static constexpr const char* kTimedOutMessage = "Command timed out - computer may have crashed while processing";

    explicit CommandSyncHandler(std::shared_ptr<DocumentDatabase> database, WallClock now = {},
                                QObject* parent = nullptr);
    ~CommandSyncHandler() override;

    // Failed cloud writes and reads: the operation's name and the error.
    std::function<void(const std::string& operation, const DocumentDatabaseError& error)> onError;

    // Replaces any earlier listener by one on the show's pending commands.
    void startListening(const std::string& showId);
    void stopListening();
    bool isListening() const { return registration_.isActive(); }
    // The commands listener joins the lifecycle of the show's other listeners.
    void setListenerLifecycle(std::weak_ptr<ListenerLifecycle> lifecycle);

    // Each calls `done` once the database answered (success or not); failures go to onError.
    // processing: "status", "processedAt"; completed and failed: "status", "completedAt" and
    // "error" when given; pending: "status" only.
    void updateCommandStatus(const std::string& showId, const std::string& commandId, CommandStatus status,
                             const std::optional<std::string>& error, std::function<void()> done = {});
    // Deletes commands whose "completedAt" is more than `olderThan` seconds ago, one by one.
    void cleanupOldCommands(const std::string& showId, double olderThan, std::function<void()> done = {});
    // Fails commands "processing" since more than `timeout` seconds.
    void failStuckCommands(const std::string& showId, double timeout, std::function<void()> done = {});

    // Adds a new pending command and hands back its identifier, or the error (nothing written).
    template <typename Payload>
    void sendCommand(CommandType type, const Payload& payload, const std::string& showId, const std::string& createdBy,
                     const std::string& deviceId, std::function<void(DocumentResult<std::string>)> completion) {
        std::optional<FirestoreCommand> command;
        std::optional<DocumentDatabaseError> error;
        try {
            command = FirestoreCommand::make(type, payload, createdBy, deviceId, now());
        } catch (const std::exception& e) {
            error = DocumentDatabaseError::make(DocumentDatabaseErrorCode::invalidArgument, e.what());
        }
        addCommand(command, error, showId, std::move(completion));
    }

    // The wall clock's now, in seconds since 2001.
    double now() const { return now_(); }
    DocumentDatabase& database() { return *database_; }

Q_SIGNALS:
    // A command that has just entered the pending set (once per entry).
    void commandReceived(const velumbra::FirestoreCommand& command);

private:
    void handleSnapshot(const QuerySnapshot& snapshot);
    void addCommand(const std::optional<FirestoreCommand>& command, const std::optional<DocumentDatabaseError>& error,
                    const std::string& showId, std::function<void(DocumentResult<std::string>)> completion);
    void report(const std::string& operation, const DocumentDatabaseError& error);
    // One write per document the query finds, one after another; the first failure is reported
    // and ends the walk. `done` runs once either way.
    using DocumentWrite = std::function<void(const DocumentPath&, WriteCompletion)>;
    void writeEachFound(const Query& query, const char* operation, DocumentWrite write, std::function<void()> done);
    void writeNext(std::shared_ptr<std::vector<DocumentPath>> paths, std::size_t index, const char* operation,
                   DocumentWrite write, std::function<void()> done);

    std::shared_ptr<DocumentDatabase> database_;
    WallClock now_;
    ListenerRegistration registration_;
    std::optional<std::string> listenedShowId_;
    ListenerMembership membership_{ListenerLifecycle::commandListener};
    Logger log_{"com.velumbra", "CommandSyncHandler"};
};

}  // namespace velumbra
