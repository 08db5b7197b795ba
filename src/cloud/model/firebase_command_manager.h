#pragma once
// Carries out the remote commands of the show that is open: takes each command the handler
// announces, marks it processing, checks it, calls the handler installed for its type and marks
// it completed or failed. Commands run one at a time in arrival order, so a GO followed by a
// BACK lands in that order. A command is refused (failed, no handler run) when it is older than
// `kExpiryAge` on arrival, when its sender is not an accepted collaborator allowed to edit the
// show, when no handler is installed for its type, or when its payload does not decode. Every
// `kCleanupInterval` it deletes finished commands and fails stuck ones. Main thread only.
//
// Handlers return a failure text when they find nothing to act on (scene not found, no active
// cue list, index out of range); the command then fails with that text.

#include "cloud/model/command_sync_handler.h"
#include "cloud/model/firestore_command.h"
#include "dmx/engine/lighting_action.h"
#include "model/colors.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/log.h"

#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class FirebaseCommandManager : public QObject {
    Q_OBJECT
public:
    using Failure = std::optional<std::string>;

    static constexpr double kCleanupInterval = 600;
    static constexpr double kFinishedCommandAge = 3600;
    static constexpr double kStuckCommandTimeout = 300;
    static constexpr double kExpiryAge = 300;

    static constexpr const char* kExpiredMessage = "Command expired before it was processed";
    static constexpr const char* kSenderRefusedMessage = "Sender is not allowed to control this show";
    static constexpr const char* kUnsupportedPrefix = "Unsupported command type: ";

    FirebaseCommandManager(std::shared_ptr<CommandSyncHandler> handler,
                           std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread(),
                           QObject* parent = nullptr);
    ~FirebaseCommandManager() override;

    // Set by the owner before startListening; an absent handler makes its type unsupported.
    std::function<Failure(const std::string& text, std::optional<float> confidence)> onVoiceCommand;
    std::function<Failure(LightingActionType action, const std::vector<std::string>& fixtureIds,
                          std::optional<RGBColor> color, std::optional<float> intensity,
                          std::optional<std::int64_t> transitionMs)>
        onDirectCommand;
    std::function<Failure(const std::string& sceneId, std::optional<std::int64_t> transitionMs)> onSceneRecall;
    std::function<Failure()> onSceneStop;
    std::function<Failure()> onBlackout;
    std::function<Failure()> onCueGo;
    std::function<Failure()> onCueBack;
    std::function<Failure(std::int64_t cueIndex)> onCueJump;

    // Serves one show; does nothing while already serving one (whichever).
    void startListening(const std::string& showId);
    // Stops serving: commands received later, and those still waiting, are left untouched.
    // A command already running finishes.
    void stopListening();

    bool isListening() const { return isListening_; }
    const std::optional<std::string>& currentShowId() const { return currentShowId_; }
    // When the last command completed, in seconds since 2001.
    const std::optional<double>& lastCommandProcessed() const { return lastCommandProcessed_; }
    // The last failure; cleared by the next success.
    const std::optional<std::string>& processingError() const { return processingError_; }
    // Received and not yet started.
    int pendingCommandCount() const { return pendingCommandCount_; }
    // Started and not yet finished.
    int processingCommandCount() const { return processingCommandCount_; }

Q_SIGNALS:
    // Any of the published values above changed.
    void changed();
    // A command reached "completed" or "failed" (after its status write); for observers.
    void commandFinished(const std::string& commandId, velumbra::CommandStatus status);

private:
    struct Queued {
        FirestoreCommand command;
        std::string showId;
    };
    void receive(const FirestoreCommand& command, const std::string& showId);
    void runNext();
    void processCommand(const FirestoreCommand& command, const std::string& showId);
    void checkSenderThenRun(const FirestoreCommand& command, const std::string& showId);
    // Decodes the payload and calls the handler; the failure text, if any.
    Failure dispatch(const FirestoreCommand& command);
    void finish(const FirestoreCommand& command, const std::string& showId, Failure failure);
    void scheduleCleanup();

    std::shared_ptr<CommandSyncHandler> handler_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    bool isListening_ = false;
    std::optional<double> lastCommandProcessed_;
    std::optional<std::string> processingError_;
    int pendingCommandCount_ = 0;
    int processingCommandCount_ = 0;
    std::optional<std::string> currentShowId_;
    QMetaObject::Connection commandSubscription_;
    DelayedTaskScheduler::TaskId cleanupTask_ = 0;
    std::deque<Queued> queue_;
    bool running_ = false;
    Logger log_{"com.velumbra", "CommandManager"};
};

}  // namespace velumbra
