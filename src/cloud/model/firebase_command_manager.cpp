/*
 * Runs each remote command as a chain of asynchronous steps: `receive` queues it, `runNext` takes
 * the front one, `processCommand` writes the processing status, `checkSenderThenRun` reads the
 * show, `dispatch` calls the installed function, and `finish` writes the outcome and calls
 * `runNext` again. `running_` stays set along that chain, which keeps commands from overlapping. A
 * started command carries its own show id, so it can end after listening has stopped. Callbacks
 * hold a QPointer because the manager may be gone when they fire. A separate timer chain in
 * `scheduleCleanup` looks after old and stuck commands.
 */
#include "cloud/model/firebase_command_manager.h"

#include "cloud/model/firestore_path.h"
#include "cloud/model/user_records.h"
#include "platform/format.h"

#include <QPointer>

#include <algorithm>

namespace velumbra {

FirebaseCommandManager::FirebaseCommandManager(std::shared_ptr<CommandSyncHandler> handler,
                                               std::shared_ptr<DelayedTaskScheduler> scheduler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), scheduler_(std::move(scheduler)) {}

// Ends the subscription and cancels the cleanup task while the members they use still exist.
FirebaseCommandManager::~FirebaseCommandManager() { stopListening(); }

void FirebaseCommandManager::startListening(const std::string& showId) {
    if (isListening_)
        return;
    // Both fields are set before the handler starts: `receive` drops a command whose show is not
    // the current one, and `scheduleCleanup` returns early unless both are set.
    currentShowId_ = showId;
    isListening_ = true;
    // The show id is captured by value, so each delivery stays tied to the show it was subscribed
    // for.
    commandSubscription_ = connect(handler_.get(), &CommandSyncHandler::commandReceived, this,
                                   [this, showId](const FirestoreCommand& command) { receive(command, showId); });
    handler_->startListening(showId);
    scheduleCleanup();
    Q_EMIT changed();
}

void FirebaseCommandManager::stopListening() {
    if (!isListening_)
        return;
    disconnect(commandSubscription_);
    commandSubscription_ = {};
    scheduler_->cancel(cleanupTask_);
    cleanupTask_ = 0;
    // Waiting commands stay pending in the cloud for whoever serves the show next.
    pendingCommandCount_ = std::max(0, pendingCommandCount_ - static_cast<int>(queue_.size()));
    // Cleared only after its size was subtracted above: with three waiting, the count drops by
    // three. Clearing first would subtract zero and leave them counted.
    queue_.clear();
    isListening_ = false;
    currentShowId_.reset();
    Q_EMIT changed();
}

void FirebaseCommandManager::receive(const FirestoreCommand& command, const std::string& showId) {
    if (!currentShowId_ || *currentShowId_ != showId)
        return;
    // Counted even when it can start at once: with nothing running, the count goes from 0 to 1
    // here and back to 0 in `processCommand`.
    ++pendingCommandCount_;
    queue_.push_back({command, showId});
    Q_EMIT changed();
    runNext();
}

void FirebaseCommandManager::runNext() {
    // Called after every arrival and every finish, so it must do nothing while a command is in
    // progress or none is waiting.
    if (running_ || queue_.empty())
        return;
    // Moved into a local before `pop_front` destroys the element; `processCommand` takes
    // references, which must stay valid during the call.
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    processCommand(next.command, next.showId);
}

void FirebaseCommandManager::processCommand(const FirestoreCommand& command, const std::string& showId) {
    pendingCommandCount_ = std::max(0, pendingCommandCount_ - 1);
    // Without an id there is no document whose status could be written. The command is dropped
    // before `running_` is set, and the next one is started directly because no callback will do
    // it.
    if (!command.id) {
        Q_EMIT changed();
        runNext();
        return;
    }
    // Set before the signal, so a command that arrives while a slot runs is queued and not started
    // beside this one.
    running_ = true;
    ++processingCommandCount_;
    Q_EMIT changed();
    QPointer<FirebaseCommandManager> self(this);
    // The check waits for this write to report back. The callback owns copies of the command and
    // show id, since the caller's local is gone by then.
    handler_->updateCommandStatus(showId, *command.id, CommandStatus::processing, std::nullopt,
                                  [self, command, showId] {
                                      if (self)
                                          self->checkSenderThenRun(command, showId);
                                  });
}

void FirebaseCommandManager::checkSenderThenRun(const FirestoreCommand& command, const std::string& showId) {
    // A pending command left from long ago (the first delivery replays them all) must not fire
    // in the middle of a later show.
    if (handler_->now() - command.createdAt > kExpiryAge) {
        // The age is taken when the command's turn comes, so time spent in the queue counts. At
        // exactly 300 seconds it still goes on; at 301 it fails.
        finish(command, showId, std::string(kExpiredMessage));
        return;
    }
    QPointer<FirebaseCommandManager> self(this);
    handler_->database().getDocument(
        FirestorePath::showDocument(showId), [self, command, showId](DocumentResult<DocumentSnapshot> result) {
            if (!self)
                return;
            // Refusal is the default: a failed read, a show that does not exist and a record that
            // does not decode all leave this false.
            bool allowed = false;
            if (!result) {
                self->log_.error(fmt::format("Could not read show {} to check the sender: {}", showId,
                                             result.error().message));
            } else if (result.value().exists) {
                try {
                    allowed = result.value().decode<FirestoreShow>().allowsEditing(command.createdBy);
                } catch (const std::exception& e) {
                    self->log_.error(fmt::format("Could not read show {} to check the sender: {}", showId, e.what()));
                }
            }
            if (!allowed) {
                self->finish(command, showId, std::string(kSenderRefusedMessage));
                return;
            }
            self->finish(command, showId, self->dispatch(command));
        });
}

// An empty result means success. For types with a payload the installed function is checked before
// decoding, so a missing one is reported as unsupported even if the payload is also bad.
FirebaseCommandManager::Failure FirebaseCommandManager::dispatch(const FirestoreCommand& command) {
    const auto unsupported = [&] { return kUnsupportedPrefix + std::string(enumName(command.type)); };
    try {
        switch (command.type) {
            case CommandType::voiceCommand: {
                if (!onVoiceCommand)
                    return unsupported();
                const auto payload = command.decodePayload<VoiceCommandPayload>();
                return onVoiceCommand(payload.text, payload.confidence);
            }
            case CommandType::directCommand: {
                if (!onDirectCommand)
                    return unsupported();
                const auto payload = command.decodePayload<DirectCommandPayload>();
                return onDirectCommand(payload.action, payload.fixtureIds, payload.color(), payload.intensity,
                                       payload.transitionMs);
            }
            case CommandType::sceneRecall: {
                if (!onSceneRecall)
                    return unsupported();
                const auto payload = command.decodePayload<SceneRecallPayload>();
                return onSceneRecall(payload.sceneId, payload.transitionMs);
            }
            case CommandType::sceneStop:
                // This type and the three below it never look at the payload bytes.
                return onSceneStop ? onSceneStop() : unsupported();
            case CommandType::blackout:
                return onBlackout ? onBlackout() : unsupported();
            case CommandType::cueGo:
                return onCueGo ? onCueGo() : unsupported();
            case CommandType::cueBack:
                return onCueBack ? onCueBack() : unsupported();
            case CommandType::cueJump: {
                if (!onCueJump)
                    return unsupported();
                const auto payload = command.decodePayload<CueJumpPayload>();
                return onCueJump(payload.cueIndex);
            }
        }
    } catch (const std::exception& e) {
        // Catches exceptions from the installed functions as well as decoding errors, so both
        // become the command's failure text.
        return std::string(e.what());
    }
    return unsupported();
}

void FirebaseCommandManager::finish(const FirestoreCommand& command, const std::string& showId, Failure failure) {
    const CommandStatus status = failure ? CommandStatus::failed : CommandStatus::completed;
    QPointer<FirebaseCommandManager> self(this);
    // The local state changes only once the status write has reported back, so the next command
    // cannot start before that.
    handler_->updateCommandStatus(
        showId, *command.id, status, failure, [self, id = *command.id, status, failure] {
            if (!self)
                return;
            if (failure) {
                self->processingError_ = failure;
                self->log_.error(fmt::format("Error processing command: {}", *failure));
            } else {
                self->lastCommandProcessed_ = self->handler_->now();
                self->processingError_.reset();
            }
            self->processingCommandCount_ = std::max(0, self->processingCommandCount_ - 1);
            // Cleared before the signals: a slot that leads to `receive` may already start the
            // next command, and the `runNext` below then finds `running_` set and returns.
            self->running_ = false;
            Q_EMIT self->changed();
            Q_EMIT self->commandFinished(id, status);
            // A slot of `commandFinished` may have deleted the manager, so the pointer is tested
            // again.
            if (self)
                self->runNext();
        });
}

// Schedules one pass, which schedules the next only after both handler calls have reported back.
// The interval therefore counts from the end of a pass, and the first pass comes 600 seconds after
// listening starts.
void FirebaseCommandManager::scheduleCleanup() {
    if (!isListening_ || !currentShowId_)
        return;
    const std::string showId = *currentShowId_;
    QPointer<FirebaseCommandManager> self(this);
    cleanupTask_ = scheduler_->schedule(kCleanupInterval, this, [self, showId] {
        if (!self || !self->isListening_)
            return;
        // The task has fired, so the stored id no longer stands for a waiting one.
        self->cleanupTask_ = 0;
        self->handler_->cleanupOldCommands(showId, kFinishedCommandAge, [self, showId] {
            if (!self || !self->isListening_ || self->currentShowId_ != showId)
                return;
            // If another show was opened while the first call was out, the id test above ends this
            // chain; that start scheduled its own.
            self->handler_->failStuckCommands(showId, kStuckCommandTimeout, [self, showId] {
                if (self && self->isListening_ && self->currentShowId_ == showId)
                    self->scheduleCleanup();
            });
        });
    });
}

}  // namespace velumbra
