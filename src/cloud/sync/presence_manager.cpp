/*
 * Keeps one user's presence entry fresh for one show and mirrors the show's presence collection
 * into a map that answers who is online. Tracking stores the show and user ids, writes the online
 * entry, arms a heartbeat that renews itself and attaches a listener; the writes do nothing
 * without both ids. The writes and the listener meet in `onlineWriteMissed_`: a failed online
 * write or a listener error sets it, and the next delivery clears it and writes again. Database
 * callbacks hold a QPointer or nothing of the object, since an answer can come after it is gone.
 */
#include "cloud/sync/presence_manager.h"

#include "cloud/model/firestore_path.h"
#include "platform/format.h"
#include "platform/quit_budget.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>

namespace velumbra {

namespace {
constexpr const char* presenceListenerName = ListenerLifecycle::presenceListener;
}  // namespace

namespace {

std::string presenceDeviceName() {
    const auto host = QSysInfo::machineHostName();
    return host.isEmpty() ? std::string("Computer") : host.toStdString();
}

}  // namespace

PresenceManager& PresenceManager::shared() {
    // Not deleted at exit, so the destructor does not run for this instance; going offline at quit
    // rests on the aboutToQuit connection made in the constructor.
    static auto* instance = new PresenceManager();
    return *instance;
}

PresenceManager::PresenceManager(std::shared_ptr<DocumentDatabase> database,
                                 std::shared_ptr<DelayedTaskScheduler> scheduler, WallClock now, QObject* parent)
    : QObject(parent),
      database_(std::move(database)),
      scheduler_(scheduler ? std::move(scheduler) : DelayedTaskScheduler::mainThread()),
      now_(now ? std::move(now) : WallClock(&ReferenceDate::now)),
      deviceName_(presenceDeviceName()) {
    // The connection needs an application object, so a manager built before one exists gets no
    // quit hook and the owner has to stop tracking itself.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { setOfflineBeforeQuit(); });
}

PresenceManager::~PresenceManager() {
    // Destruction writes nothing: a pair still tracked stays marked online in the database until
    // its entry goes stale.
    scheduler_->cancel(heartbeat_);
    presenceListener_.remove();
}

DocumentDatabase& PresenceManager::database() {
    if (!database_)
        database_ = DocumentDatabase::shared();
    return *database_;
}

void PresenceManager::startTracking(const std::string& showId, const std::string& userId) {
    if (currentShowId_ == showId && currentUserId_ == userId)
        return;
    // Must come before the new ids are stored, since it reads the old pair for the offline write
    // and then clears it.
    stopTracking();
    currentShowId_ = showId;
    currentUserId_ = userId;
    onlineWriteMissed_ = false;
    setOnline();
    scheduleHeartbeat();
    startListening(showId);
}

void PresenceManager::stopTracking(std::function<void()> done) {
    // Copied because the members are reset before the write that needs them. Handlers of
    // presenceChanged, emitted in between, therefore already see no tracked show.
    const auto showId = currentShowId_;
    const auto userId = currentUserId_;
    scheduler_->cancel(heartbeat_);
    heartbeat_ = 0;
    presenceListener_.remove();
    presenceListener_ = {};
    if (lifecycle_)
        lifecycle_->leaveListener(presenceListenerName);
    currentShowId_.reset();
    currentUserId_.reset();
    setPresence({});
    if (!showId || !userId) {
        if (done)
            done();
        return;
    }
    // Holds nothing of this object: the write completes after a new show is tracked.
    const Json fields = {{"isOnline", false}, {"lastSeen", FieldValue::serverTimestamp()}};
    database().updateData(FirestorePath::showDocument(*showId, "presence", *userId), fields,
                          [done = std::move(done)](const std::optional<DocumentDatabaseError>& error) {
                              if (error) {
                                  static const Logger logger("com.velumbra", "PresenceManager");
                                  logger.error(fmt::format("Error setting offline during stopTracking: {}", error->message));
                              }
                              if (done)
                                  done();
                          });
}

void PresenceManager::setOnline() {
    if (!currentShowId_ || !currentUserId_)
        return;
    FirestorePresence entry;
    entry.isOnline = true;
    // The time is this computer's, the clock `entryIsOnline` compares with, whereas the offline
    // writes leave the time to the server.
    entry.lastSeen = now_();
    entry.deviceName = deviceName_;
    entry.deviceType = deviceType_;
    Json fields;
    try {
        fields = encodeDocument(entry);
    } catch (const std::exception& e) {
        log_.error(fmt::format("Error setting online: {}", e.what()));
        return;
    }
    // A write that does not reach the service is made again as soon as the listener hears it
    // again, not at the next heartbeat: collaborators would see this user offline meanwhile.
    QPointer<PresenceManager> self(this);
    database().setData(FirestorePath::showDocument(*currentShowId_, "presence", *currentUserId_), std::move(fields),
                       SetOptions{.merge = true}, [self](const std::optional<DocumentDatabaseError>& error) {
                           // A success does not clear the flag; the listener's next delivery does.
                           if (self && error)
                               self->onlineWriteMissed_ = true;
                       });
}

void PresenceManager::setOffline(std::function<void()> done) {
    if (!currentShowId_ || !currentUserId_) {
        if (done)
            done();
        return;
    }
    const Json fields = {{"isOnline", false}, {"lastSeen", FieldValue::serverTimestamp()}};
    QPointer<PresenceManager> self(this);
    database().updateData(FirestorePath::showDocument(*currentShowId_, "presence", *currentUserId_), fields,
                          [self, done = std::move(done)](const std::optional<DocumentDatabaseError>& error) {
                              if (error && self)
                                  self->log_.error(fmt::format("Error setting offline: {}", error->message));
                              // Runs even when the manager is gone; only the log line needs it.
                              if (done)
                                  done();
                          });
}

void PresenceManager::setOfflineBeforeQuit(std::chrono::milliseconds bound) {
    if (!currentShowId_ || !currentUserId_)
        return;
    scheduler_->cancel(heartbeat_);
    heartbeat_ = 0;
    // Without a listener on the collection the write's completion does not wait for one.
    presenceListener_.remove();
    presenceListener_ = {};
    // On the heap, because the answer may come after this function has returned.
    auto answered = std::make_shared<bool>(false);
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    setOffline([answered, waiting] {
        *answered = true;
        if (waiting)
            waiting->quit();
    });
    // An answer given within the call must skip the loop: quit() before exec() has no effect, so
    // the loop would run until the timer ended it.
    if (*answered)
        return;
    // Queued behind the quit's other cloud writes: it waits only for what is left of the
    // quit's budget (none when the service did not answer those).
    bound = std::min(bound, QuitBudget::remaining(bound));
    // With a bound of 2000 ms and 500 ms left of the budget the loop runs for at most 500 ms; with
    // nothing left it is not entered and the write is only sent.
    if (bound.count() > 0) {
        QTimer::singleShot(bound, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!*answered)
        log_.info(fmt::format("The offline presence write did not finish within {} ms", bound.count()));
}

// A one-shot task that arms its successor. The id is zeroed when the task fires, so the next round
// does not cancel a task that has already run.
void PresenceManager::scheduleHeartbeat() {
    scheduler_->cancel(heartbeat_);
    heartbeat_ = scheduler_->schedule(heartbeatInterval, this, [this] {
        heartbeat_ = 0;
        setOnline();
        scheduleHeartbeat();
    });
}

void PresenceManager::startListening(const std::string& showId) {
    QPointer<PresenceManager> self(this);
    presenceListener_.remove();
    // Hands the lifecycle a way to attach again. The show id is compared so that a callback kept
    // from an earlier show does not bring its listener back.
    if (lifecycle_)
        lifecycle_->joinListener(presenceListenerName, [self, showId] {
            if (self && self->currentShowId_ == showId)
                self->startListening(showId);
        });
    presenceListener_ = database().addQueryListener(
        Query(FirestorePath::showCollection(showId, "presence")),
        [self](const QuerySnapshot* snapshot, const DocumentDatabaseError* error) {
            if (!self)
                return;
            if (error) {
                self->log_.error(fmt::format("Listener error: {}", error->message));
                // A broken listener counts as a missed write, so the first delivery after it
                // returns renews this user's entry.
                self->onlineWriteMissed_ = true;
                if (self->lifecycle_)
                    self->lifecycle_->listenerEnded(presenceListenerName, *error);
                return;
            }
            if (self->lifecycle_)
                self->lifecycle_->listenerDelivered(presenceListenerName);
            // Back from the service: this user's entry is made current now.
            if (std::exchange(self->onlineWriteMissed_, false))
                self->setOnline();
            // Built anew from the whole snapshot, so users whose documents are gone drop out.
            std::map<std::string, FirestorePresence> entries;
            if (snapshot) {
                for (const auto& document : snapshot->documents) {
                    try {
                        // The right side of the assignment is evaluated first, so a decode that
                        // throws leaves no empty entry under the id.
                        entries[document.documentId()] = document.decode<FirestorePresence>();
                    } catch (const std::exception&) {
                        // An entry that does not decode is left out.
                    }
                }
            }
            self->setPresence(std::move(entries));
        });
}

void PresenceManager::setPresence(std::map<std::string, FirestorePresence> presence) {
    // Signals even when the map is unchanged. An entry that merely ages past the threshold gives
    // no signal, because staleness is worked out on reading.
    presence_ = std::move(presence);
    Q_EMIT presenceChanged();
}

// An entry last seen 119 s ago counts as online, one seen exactly 120 s ago does not. A "lastSeen"
// ahead of this clock gives a negative age and counts as online.
bool PresenceManager::entryIsOnline(const FirestorePresence& entry) const {
    return entry.isOnline && now_() - entry.lastSeen < offlineThreshold;
}

bool PresenceManager::isOnline(const std::string& userId) const {
    const auto it = presence_.find(userId);
    return it != presence_.end() && entryIsOnline(it->second);
}

std::vector<std::string> PresenceManager::onlineUserIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : presence_)
        if (entryIsOnline(entry))
            ids.push_back(id);
    return ids;
}

}  // namespace velumbra
