#pragma once
// The contract of one physical output of a universe (Art-Net node, sACN stream, USB widget).
//
// - Nothing throws or returns a status: failures are logged and show only in isConnected().
// - start() and stop() run on the UI thread; the owner calls start() once after building the
//   backend and stop() before dropping it. stop() may be called twice and must be harmless.
// - send() runs on the engine's output thread, once per tick for every backend of the universe,
//   in registry order, possibly at the same time as start/stop/isConnected on the UI thread and
//   possibly after stop() (a tick that took its registry snapshot earlier); it must then send
//   nothing. It must not block: its time delays every later backend and universe of the tick.
// - send() ignores its universe argument (a backend is bound to its universe when built) and
//   never keeps a reference to the frame beyond the call; every backend of the universe gets
//   the same frame object.

#include "dmx/engine/dmx_frame.h"

#include <memory>
#include <string>

namespace velumbra {

class DMXOutputBackend {
public:
    virtual ~DMXOutputBackend() = default;

    virtual std::string id() const = 0;
    virtual std::string displayName() const = 0;
    virtual bool isConnected() const = 0;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void send(const DMXFrame& frame, int universeIndex) = 0;
};

// Backends are shared between the state manager's live list and the output registry.
using DMXOutputBackendPtr = std::shared_ptr<DMXOutputBackend>;

}  // namespace velumbra
