#pragma once
// Where a cloud listener kept outside the sync manager (the show's programs and their bindings,
// presence, the user's show list, the per-show documents, remote commands) reports, so that
// every listener of a show lives the same life: attached, ended by an error, counted as down
// (the sync reads offline) until it delivers again, attached anew after a back-off once the
// show has been pulled again. The sync manager is the one owner; the default does nothing (a
// component without a sync). Main thread only.

#include "platform/document_database.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace velumbra {

class ListenerLifecycle {
public:
    // The listeners kept by other components.
    static constexpr const char* programListener = "program listener";
    static constexpr const char* bindingListener = "binding listener";
    static constexpr const char* presenceListener = "presence listener";
    static constexpr const char* showsListener = "shows listener";
    static constexpr const char* paletteListener = "palette listener";
    static constexpr const char* timelineListener = "timeline listener";
    static constexpr const char* consoleListener = "console listener";
    static constexpr const char* midiMappingListener = "MIDI mapping listener";
    static constexpr const char* commandListener = "command listener";

    virtual ~ListenerLifecycle() = default;

    // `operation` names the listener ("program listener"); `reattach` starts it again, on the
    // main thread, when its back-off has passed. Joining again replaces the callback.
    virtual void joinListener(const std::string& operation, std::function<void()> reattach) {
        (void)operation;
        (void)reattach;
    }
    // The listener was stopped by its owner: it counts no more.
    virtual void leaveListener(const std::string& operation) { (void)operation; }
    // The listener's error: `unavailable` leaves it waiting (offline until it delivers), any
    // other ended it.
    virtual void listenerEnded(const std::string& operation, const DocumentDatabaseError& error) {
        (void)operation;
        (void)error;
    }
    // A snapshot arrived: the listener is live.
    virtual void listenerDelivered(const std::string& operation) { (void)operation; }
};

// One listener's membership of a lifecycle, for a component that keeps its own listener:
// attached() when it registers (with how to register again), then ended() or delivered() for
// what it hears, left() when its owner stops it. Without a lifecycle it does nothing.
class ListenerMembership {
public:
    explicit ListenerMembership(std::string operation) : operation_(std::move(operation)) {}
    ListenerMembership(const ListenerMembership&) = delete;
    ListenerMembership& operator=(const ListenerMembership&) = delete;
    ~ListenerMembership() { left(); }

    // A lifecycle set while attached takes the listener at once.
    void setLifecycle(std::weak_ptr<ListenerLifecycle> lifecycle) {
        left();
        lifecycle_ = std::move(lifecycle);
        if (reattach_)
            if (const auto owner = lifecycle_.lock())
                owner->joinListener(operation_, reattach_);
    }
    void attached(std::function<void()> reattach) {
        reattach_ = std::move(reattach);
        if (const auto owner = lifecycle_.lock())
            owner->joinListener(operation_, reattach_);
    }
    void ended(const DocumentDatabaseError& error) const {
        if (const auto owner = lifecycle_.lock())
            owner->listenerEnded(operation_, error);
    }
    void delivered() const {
        if (const auto owner = lifecycle_.lock())
            owner->listenerDelivered(operation_);
    }
    // What it hears: an error or a delivery.
    void heard(const DocumentDatabaseError* error) const {
        if (error)
            ended(*error);
        else
            delivered();
    }
    void left() {
        if (!reattach_)
            return;
        reattach_ = {};
        if (const auto owner = lifecycle_.lock())
            owner->leaveListener(operation_);
    }
    const std::string& operation() const { return operation_; }

private:
    std::string operation_;
    std::weak_ptr<ListenerLifecycle> lifecycle_;
    std::function<void()> reattach_;
};

}  // namespace velumbra
