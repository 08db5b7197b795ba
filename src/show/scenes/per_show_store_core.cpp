/*
 * Ties a store to the current show with one document listener and at most one delayed write.
 * Switching shows runs in a fixed order: flush to the old show, stop its listener, raise the
 * generation, reset the store, then listen to the new show. Listener closures carry a weak pointer
 * and the generation they were made under, so what arrives after a switch or after destruction is
 * dropped.
 */
#include "show/scenes/per_show_store_core.h"

#include "show/scenes/current_show_source.h"

#include "platform/log.h"

#include <QObject>

#include <fmt/format.h>

namespace velumbra {

namespace {
const Logger& perShowStoreLog() {
    static const Logger log("com.velumbra", "PerShowStore");
    return log;
}
}  // namespace

// Empty dependencies are filled in here, which lets the other methods dereference them without
// checks. self_ shares the address of this object, not its ownership.
PerShowStoreCore::PerShowStoreCore(QObject* owner, PerShowStoreDependencies dependencies, Hooks hooks)
    : owner_(owner),
      deps_(std::move(dependencies)),
      hooks_(std::move(hooks)),
      self_(std::make_shared<PerShowStoreCore*>(this)) {
    if (!deps_.database)
        deps_.database = DocumentDatabase::shared();
    if (!deps_.auth)
        deps_.auth = AuthClient::shared();
    if (!deps_.scheduler)
        deps_.scheduler = DelayedTaskScheduler::mainThread();
    if (!deps_.wallClock)
        deps_.wallClock = [] { return Timestamp::now().secondsSinceReferenceDate(); };
}

// Does not run the flush hook, since the owner's members may already be gone. Resetting self_
// makes the weak pointers in listener closures expire.
PerShowStoreCore::~PerShowStoreCore() {
    QObject::disconnect(showConnection_);
    cancelScheduledFlush();
    listener_.remove();
    membership_.reset();
    self_.reset();
}

std::optional<std::string> PerShowStoreCore::currentUserId() const {
    if (auto user = deps_.auth->currentUser())
        return user->uid;
    return std::nullopt;
}

void PerShowStoreCore::follow(CurrentShowSource* source, std::function<void(const ShowId&)> onShow) {
    QObject::disconnect(showConnection_);
    if (!source)
        return;
    if (!onShow)
        onShow = [this](const ShowId& showId) { switchTo(showId); };
    showConnection_ = source->follow(owner_, std::move(onShow));
}

void PerShowStoreCore::switchTo(const ShowId& showId) {
    // Two empty ids compare equal, so going from no show to no show does nothing here, while
    // attach() would reset the store again.
    if (showId == showId_)
        return;
    attach(showId);
}

void PerShowStoreCore::attach(const ShowId& showId) {
    // What was edited on the show being left still goes to that show.
    flush();
    listener_.remove();
    listener_ = {};
    if (membership_)
        membership_->left();
    // Must come before the new listener is registered, because the closure copies the number.
    // After a switch from 1 to 2, a delivery carrying 1 returns early.
    ++generation_;
    showId_ = showId;
    hooks_.reset();
    if (showId)
        startListening(*showId);
}

void PerShowStoreCore::setListenerLifecycle(std::weak_ptr<ListenerLifecycle> lifecycle, const std::string& operation) {
    if (membership_)
        membership_->left();
    membership_ = std::make_unique<ListenerMembership>(operation);
    membership_->setLifecycle(std::move(lifecycle));
    // Registers a running listener again so that it reports to the new membership. The generation
    // stays the same, so the token check is what drops deliveries of the replaced registration.
    if (showId_ && listener_.isActive())
        startListening(*showId_);
}

void PerShowStoreCore::startListening(const std::string& showId) {
    std::weak_ptr<PerShowStoreCore*> weak = self_;
    const std::uint64_t generation = generation_;
    listener_.remove();
    // Registered again by the lifecycle after it ended: the same show, the same generation.
    if (membership_)
        membership_->attached([weak, generation] {
            auto self = weak.lock();
            if (self && (*self)->generation_ == generation && (*self)->showId_)
                (*self)->startListening(*(*self)->showId_);
        });
    // The closure needs its own token, which exists only once addDocumentListener() has returned,
    // so it shares a holder that the assignment fills in afterwards.
    auto registration = std::make_shared<ListenerRegistration>();
    const DocumentPath path = hooks_.documentPath(showId);
    *registration = deps_.database->addDocumentListener(
        path, [weak, generation, registration, path](const DocumentSnapshot* snapshot, const DocumentDatabaseError* error) {
            // Deliveries for a show the store has left, or of a registration replaced since,
            // are ignored.
            auto self = weak.lock();
            if (!self || (*self)->generation_ != generation || (*self)->listener_.token() != registration->token())
                return;
            if ((*self)->membership_)
                (*self)->membership_->heard(error);
            // The cloud not reached for now: the listener stays and delivers once it is, so the
            // store is still loading (or stands as last read), not failed.
            if (error && error->code == DocumentDatabaseErrorCode::unavailable) {
                perShowStoreLog().info(fmt::format("{} waits for the cloud: {}", path.toString(), error->message));
                return;
            }
            (*self)->hooks_.applySnapshot(snapshot, error);
        });
    listener_ = *registration;
}

void PerShowStoreCore::scheduleFlush(double seconds) {
    cancelScheduledFlush();
    scheduledFlush_ = deps_.scheduler->schedule(seconds, owner_, [this] { runScheduledFlush(); });
}

void PerShowStoreCore::scheduleFlushAt(double deadline) {
    cancelScheduledFlush();
    scheduledFlush_ = deps_.scheduler->scheduleAt(deadline, owner_, [this] { runScheduledFlush(); });
}

void PerShowStoreCore::runScheduledFlush() {
    // Cleared before the hook runs, so a hook that schedules another write keeps the new task id.
    scheduledFlush_ = 0;
    hooks_.flush();
}

void PerShowStoreCore::cancelScheduledFlush() {
    if (scheduledFlush_ != 0)
        deps_.scheduler->cancel(scheduledFlush_);
    scheduledFlush_ = 0;
}

void PerShowStoreCore::flush() {
    // Cancelled first, so the same edit is not flushed again later. The hook runs even when
    // nothing was scheduled and has to cope with nothing pending.
    cancelScheduledFlush();
    hooks_.flush();
}

void PerShowStoreCore::close() {
    flush();
    listener_.remove();
    if (membership_)
        membership_->left();
}

}  // namespace velumbra
