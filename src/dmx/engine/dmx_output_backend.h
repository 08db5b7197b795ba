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
// - A backend may queue its packet in an outputBatch() instead of sending it at once; the
//   tick flushes every batch after the last universe, and whoever calls send() by hand
//   flushes the batch itself.
// - send() ignores its universe argument (a backend is bound to its universe when built) and
//   never keeps a reference to the frame beyond the call; every backend of the universe gets
//   the same frame object.

#include "dmx/engine/dmx_frame.h"

#include <memory>
#include <string>

namespace velumbra {

// Datagrams that backends of one kind leave for the end of the tick, so that the whole tick
// leaves in one system call per socket. flush() runs on the output thread.
class DMXOutputBatch {
public:
    virtual ~DMXOutputBatch() = default;
    virtual void flush() = 0;
};

class DMXOutputBackend {
public:
    virtual ~DMXOutputBackend() = default;

    virtual std::string id() const = 0;
    virtual std::string displayName() const = 0;
    virtual bool isConnected() const = 0;

    virtual void start() = 0;
    virtual void stop() = 0;
    // Stops for a rebuild in which a backend with the same id takes over at once: a protocol
    // that tells receivers its stream has ended (sACN) stays quiet. Otherwise as stop().
    virtual void stopForReplacement() { stop(); }
    // Before start(): this backend takes over the stream of `previous` (same id, stopped for
    // replacement), so receivers see one stream go on. Nothing by default.
    virtual void continueStreamOf(const DMXOutputBackend& previous) { (void)previous; }
    virtual void send(const DMXFrame& frame, int universeIndex) = 0;
    // The batch this backend's send() queues into, if any: the tick flushes each batch once
    // after every universe has been sent, still holding its snapshot of the backends.
    virtual DMXOutputBatch* outputBatch() const { return nullptr; }
};

// Backends are shared between the state manager's live list and the output registry.
using DMXOutputBackendPtr = std::shared_ptr<DMXOutputBackend>;

}  // namespace velumbra
