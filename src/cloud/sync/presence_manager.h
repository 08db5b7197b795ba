#pragma once
// Who is working on the current show right now. While a show is tracked, this user's presence
// document ("shows/<id>/presence/<user id>") is marked online at once and every 60 s, and
// offline when tracking stops or the application quits; the show's whole presence collection
// is published as `presence`. An entry counts as online while it says so and its "lastSeen" is
// less than 120 s old by this computer's clock. Main thread only.

#include "cloud/model/user_records.h"
#include "platform/listener_lifecycle.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/document_database.h"
#include "platform/log.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class PresenceManager : public QObject {
    Q_OBJECT
public:
    using WallClock = std::function<double()>;  // seconds since 2001

    static constexpr double heartbeatInterval = 60;
    static constexpr double offlineThreshold = 120;

    // The process's instance over the shared database and the main thread's scheduler.
    static PresenceManager& shared();

    // Null arguments take the shared database, the main thread's scheduler and the system clock.
    explicit PresenceManager(std::shared_ptr<DocumentDatabase> database = nullptr,
                             std::shared_ptr<DelayedTaskScheduler> scheduler = nullptr, WallClock now = {},
                             QObject* parent = nullptr);
    ~PresenceManager() override;

    // Tracks the user on the show; the same pair again changes nothing, another pair marks the
    // earlier one offline first.
    void startTracking(const std::string& showId, const std::string& userId);
    // Stops the heartbeat and the listener, empties `presence` and marks the tracked user
    // offline without waiting; `done` runs once the database answered that write (at once
    // when nothing was tracked).
    void stopTracking(std::function<void()> done = {});

    bool isOnline(const std::string& userId) const;
    std::vector<std::string> onlineUserIds() const;
    // Entries of the tracked show by user id.
    const std::map<std::string, FirestorePresence>& presence() const { return presence_; }

    const std::optional<std::string>& currentShowId() const { return currentShowId_; }
    const std::optional<std::string>& currentUserId() const { return currentUserId_; }
    const std::string& deviceName() const { return deviceName_; }
    const std::string& deviceType() const { return deviceType_; }

    // The offline write for the tracked pair (at quit); `done` runs once the database answered.
    void setOffline(std::function<void()> done = {});
    // At quit: the offline write, waited for in a local event loop for at most `bound` (and no
    // longer than what is left of the quit's budget, platform/quit_budget.h), so that
    // it leaves before the process ends (collaborators would see the user online until the
    // entry goes stale otherwise). Stops the heartbeat and the listener first.
    void setOfflineBeforeQuit(std::chrono::milliseconds bound = quitWriteBound);
    static constexpr std::chrono::milliseconds quitWriteBound{2000};

    // Where the presence listener's errors and deliveries go (none: only logged).
    void setListenerLifecycle(ListenerLifecycle* lifecycle) { lifecycle_ = lifecycle; }
    ListenerLifecycle* listenerLifecycle() const { return lifecycle_; }

Q_SIGNALS:
    void presenceChanged();

private:
    bool entryIsOnline(const FirestorePresence& entry) const;
    void setOnline();
    void scheduleHeartbeat();
    void startListening(const std::string& showId);
    void setPresence(std::map<std::string, FirestorePresence> presence);
    DocumentDatabase& database();

    Logger log_{"com.velumbra", "PresenceManager"};
    std::shared_ptr<DocumentDatabase> database_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    WallClock now_;
    std::map<std::string, FirestorePresence> presence_;
    ListenerRegistration presenceListener_;
    DelayedTaskScheduler::TaskId heartbeat_ = 0;
    std::optional<std::string> currentShowId_;
    std::optional<std::string> currentUserId_;
    std::string deviceName_;
    std::string deviceType_ = "linux";
    ListenerLifecycle* lifecycle_ = nullptr;
    // The last online write, or the listener, did not reach the service: written again once
    // the listener delivers.
    bool onlineWriteMissed_ = false;
};

}  // namespace velumbra
