#pragma once
// What every per-show document store shares, held by composition: its dependencies, following
// the current show, one document listener per attached show whose deliveries for a show the
// store has left are dropped, and one scheduled write that is flushed before the store leaves
// a show. The store keeps its document, its decoding and its write rules; the core calls back
// through Hooks. Main thread only.
//
// The owner must call close() in its destructor, while the members its hooks reach still live.

#include "platform/auth_client.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/document_database.h"
#include "platform/listener_lifecycle.h"

#include <QMetaObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;

namespace velumbra {

class CurrentShowSource;

struct PerShowStoreDependencies {
    std::shared_ptr<DocumentDatabase> database;       // DocumentDatabase::shared() when empty
    std::shared_ptr<AuthClient> auth;                 // AuthClient::shared() when empty
    std::shared_ptr<DelayedTaskScheduler> scheduler;  // the main-thread scheduler when empty
    std::function<double()> wallClock;                // seconds since 2001; the system clock when empty
};

class PerShowStoreCore {
public:
    using ShowId = std::optional<std::string>;

    struct Hooks {
        // The show's one document.
        std::function<DocumentPath(const std::string& showId)> documentPath;
        // Writes what is pending to showId(); runs when a scheduled write falls due, on
        // flush(), and before the store leaves a show.
        std::function<void()> flush;
        // Resets the store for the show it has just attached to (showId() names it already),
        // before that show's listener is registered.
        std::function<void()> reset;
        // A delivery for the attached show.
        std::function<void(const DocumentSnapshot* snapshot, const DocumentDatabaseError* error)> applySnapshot;

        // The hooks as a store's own functions.
        template <typename Store>
        static Hooks of(Store* store, DocumentPath (*documentPath)(const std::string&), void (Store::*flush)(),
                        void (Store::*reset)(),
                        void (Store::*applySnapshot)(const DocumentSnapshot*, const DocumentDatabaseError*)) {
            return {documentPath, [store, flush] { (store->*flush)(); }, [store, reset] { (store->*reset)(); },
                    [store, applySnapshot](const DocumentSnapshot* snapshot, const DocumentDatabaseError* error) {
                        (store->*applySnapshot)(snapshot, error);
                    }};
        }
    };

    // `owner` is the store: the context of its scheduled writes and of its show following.
    PerShowStoreCore(QObject* owner, PerShowStoreDependencies dependencies, Hooks hooks);
    ~PerShowStoreCore();
    PerShowStoreCore(const PerShowStoreCore&) = delete;
    PerShowStoreCore& operator=(const PerShowStoreCore&) = delete;

    DocumentDatabase& database() const { return *deps_.database; }
    DelayedTaskScheduler& scheduler() const { return *deps_.scheduler; }
    double wallClockNow() const { return deps_.wallClock(); }
    // The signed-in user's id, for a document's "updatedBy".
    std::optional<std::string> currentUserId() const;

    const ShowId& showId() const { return showId_; }
    // Counts attaches: a write completion that carries an older one belongs to a show left since.
    std::uint64_t generation() const { return generation_; }
    bool isListening() const { return listener_.isActive(); }

    // Follows the source's current show (replacing any earlier source; none stops following).
    // Each publication goes to `onShow`, or to switchTo when it is empty.
    void follow(CurrentShowSource* source, std::function<void(const ShowId&)> onShow = {});
    // Attaches unless the show is the attached one already (a rename republishes it).
    void switchTo(const ShowId& showId);
    // Flushes what is pending to the show being left, then attaches to `showId` (even the same).
    void attach(const ShowId& showId);

    // Runs the flush hook `seconds` from now, or at `deadline` on the scheduler's clock,
    // replacing a write scheduled earlier.
    void scheduleFlush(double seconds);
    void scheduleFlushAt(double deadline);
    void cancelScheduledFlush();
    bool isFlushScheduled() const { return scheduledFlush_ != 0; }
    // Cancels the scheduled write and runs the flush hook now.
    void flush();

    // Flushes and stops listening; the owner's destructor calls it.
    void close();

    // The show's document listener lives the lifecycle of the show's other listeners under
    // `operation` ("palette listener"): an ended one is counted and registered again.
    void setListenerLifecycle(std::weak_ptr<ListenerLifecycle> lifecycle, const std::string& operation);

private:
    void startListening(const std::string& showId);
    void runScheduledFlush();

    QObject* owner_;
    PerShowStoreDependencies deps_;
    Hooks hooks_;
    ShowId showId_;
    std::uint64_t generation_ = 0;
    ListenerRegistration listener_;
    QMetaObject::Connection showConnection_;
    DelayedTaskScheduler::TaskId scheduledFlush_ = 0;
    std::unique_ptr<ListenerMembership> membership_;
    std::shared_ptr<PerShowStoreCore*> self_;  // listener closures hold it weakly
};

}  // namespace velumbra
