#pragma once
// Where a cloud listener kept outside the sync manager (the show's programs and their bindings,
// presence, the user's show list) reports, so that every listener of a show lives the same
// life: attached, ended by an error, counted as down (the sync reads offline) until it
// delivers again, attached anew after a back-off once the show has been pulled again. The sync
// manager is the one owner; the default does nothing (a component without a sync). Main
// thread only.

#include "platform/document_database.h"

#include <functional>
#include <string>

namespace velumbra {

class ListenerLifecycle {
public:
    // The listeners kept by other components.
    static constexpr const char* programListener = "program listener";
    static constexpr const char* bindingListener = "binding listener";
    static constexpr const char* presenceListener = "presence listener";
    static constexpr const char* showsListener = "shows listener";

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

}  // namespace velumbra
