/*
 * Receives Pro DJ Link datagrams on three UDP sockets and turns them into device, beat and status
 * state on the main thread. start() opens the sockets and hands them to receiveLoop() on the
 * worker, which polls, parses through handleDatagram() and posts the records back to the handle
 * functions. A run number travels with each record, so that one from before a stop() or restart is
 * dropped on arrival. Both threads share the Listeners object: stop() sets its flag and wakes the
 * poll, and the sockets close when the last reference goes.
 */
#include "inputs/pro_dj_link_engine.h"

#include "platform/main_thread.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <numeric>
#include <system_error>

namespace velumbra {

namespace {

std::string errorText(int error) { return std::system_category().message(error); }

// A UDP socket bound to the port with local address and port reuse; returns the descriptor
// or -errno.
int makeListener(const std::string& address, std::uint16_t port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // Port 0 would make the kernel pick a port that no sender knows, so it is refused along with
    // an address inet_pton cannot read.
    if (port == 0 || ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1)
        return -EINVAL;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (fd < 0)
        return -errno;
    const int one = 1;
    // The options have to be set before bind to have an effect on it. They also let a start right
    // after a stop bind while the worker still holds the previous run's sockets.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

}  // namespace

// The three sockets and the wake-up of the worker's poll. Shared by the main thread (which
// asks it to stop) and the worker (which owns the reading and closes the sockets at the end).
struct ProDJLinkEngine::Listeners {
    static constexpr std::size_t count = 3;
    // Beat, status, announcement: the order of creation and of starting.
    std::array<std::uint16_t, count> ports{};
    std::array<int, count> fds{-1, -1, -1};
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint16_t> failurePort{0};
    std::atomic<int> failureError{0};

    // Runs when the last shared_ptr is released. The worker holds one for the length of its loop,
    // so no descriptor is closed, and perhaps reused by the kernel, while poll still watches it.
    ~Listeners() {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    // Makes the eventfd readable, which ends a poll that waits without a timeout. The result can
    // be ignored: if the counter were full, the descriptor would be readable already.
    void wake() const {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }
};

// keepAlive_ reads settings_, not the moved-from parameter; this works because settings_ is
// declared first and so is initialised first.
ProDJLinkEngine::ProDJLinkEngine(Settings settings, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      keepAlive_(ProDJLinkKeepAlive::Settings{settings_.keepAliveHost, settings_.keepAlivePort, settings_.scheduler,
                                              makePosixUdpTransport}) {}

ProDJLinkEngine::~ProDJLinkEngine() {
    // Without the flag and the wake-up the worker would stay in poll, and the queue's destructor
    // would wait for it forever.
    if (listeners_) {
        listeners_->stopping = true;
        listeners_->wake();
    }
    if (deviceCleanupTask_ != 0)
        settings_.scheduler->cancel(deviceCleanupTask_);
    // The worker's loop ends now; the queue's destructor waits for it.
}

void ProDJLinkEngine::start() {
    if (isListening_)
        return;
    log_.info("Starting Pro DJ Link listeners");

    auto listeners = std::make_shared<Listeners>();
    listeners->ports = {settings_.beatPort, settings_.statusPort, settings_.discoveryPort};
    for (std::size_t i = 0; i < Listeners::count; ++i) {
        const int fd = makeListener(settings_.listenAddress, listeners->ports[i]);
        if (fd < 0) {
            // The sockets made so far close with `listeners`.
            log_.error(fmt::format("Failed to start Pro DJ Link listeners: {}", errorText(-fd)));
            return;
        }
        listeners->fds[i] = fd;
    }
    listeners->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listeners->wakeFd < 0) {
        log_.error(fmt::format("Failed to start Pro DJ Link listeners: {}", errorText(errno)));
        return;
    }

    // The new number is taken before the worker starts and is passed by value, because run_ itself
    // belongs to the main thread.
    const std::uint64_t run = ++run_;
    listeners_ = listeners;
    networkQueue_.async([this, listeners, run] { receiveLoop(listeners, run); });
    setListening(true);
    keepAlive_.start();
    scheduleDeviceCleanup();
    log_.info(fmt::format("Pro DJ Link listeners started on ports {}, {}, {}", settings_.discoveryPort,
                          settings_.beatPort, settings_.statusPort));
}

void ProDJLinkEngine::receiveLoop(std::shared_ptr<Listeners> listeners, std::uint64_t run) {
    // The three sockets keep their index from Listeners; the extra last slot is the wake-up
    // descriptor.
    std::array<pollfd, Listeners::count + 1> polls{};
    for (std::size_t i = 0; i < Listeners::count; ++i)
        polls[i] = {listeners->fds[i], POLLIN, 0};
    polls[Listeners::count] = {listeners->wakeFd, POLLIN, 0};
    std::vector<std::uint8_t> buffer(4096);

    // Logs on the worker but leaves the stopping to the main thread, where the engine's state
    // lives. Callers return right after it, so one run reports at most one failure.
    auto fail = [&](std::uint16_t port, int error) {
        log_.error(fmt::format("Listener on port {} failed: {}", port, errorText(error)));
        runOnMainThread(this, [this, run] { handleListenerFailure(run); });
    };

    while (!listeners->stopping) {
        // The timeout of -1 waits indefinitely, so setting `stopping` has to be followed by wake()
        // to be noticed.
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            fail(listeners->ports[0], errno);
            return;
        }
        if (polls[Listeners::count].revents & POLLIN) {
            // Reading resets the eventfd counter; otherwise each following poll would return at
            // once.
            std::uint64_t count = 0;
            (void)!::read(listeners->wakeFd, &count, sizeof count);
            // A port other than 0 marks a requested failure, and the exchange takes it so that it
            // is handled once.
            if (const std::uint16_t port = listeners->failurePort.exchange(0)) {
                fail(port, listeners->failureError);
                return;
            }
        }
        for (std::size_t i = 0; i < Listeners::count && !listeners->stopping; ++i) {
            if (polls[i].revents & (POLLERR | POLLNVAL)) {
                // Reading SO_ERROR also clears the pending error. If none is left the socket is
                // kept and read as usual; an invalid descriptor has no error of its own to fetch
                // and is reported as EBADF.
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(listeners->fds[i], SOL_SOCKET, SO_ERROR, &error, &length);
                if (polls[i].revents & POLLNVAL || error != 0) {
                    fail(listeners->ports[i], error != 0 ? error : EBADF);
                    return;
                }
            }
            if (!(polls[i].revents & POLLIN))
                continue;
            // Drain what is queued, a bounded batch at a time so no port starves the others.
            for (int n = 0; n < 64; ++n) {
                const auto received = ::recv(listeners->fds[i], buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (received < 0) {
                    // Nothing is queued any more, or a signal interrupted the call. Leaving the
                    // batch loses nothing, since poll reports the socket again while data waits.
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                        break;
                    fail(listeners->ports[i], errno);
                    return;
                }
                // A length of 0 is an empty datagram, not an end of stream as with TCP, so it goes
                // to the parser like the others.
                handleDatagram(listeners->ports[i], Datagram(buffer.data(), std::size_t(received)), run);
            }
        }
    }
    // Reached on a requested stop; the failure paths return earlier.
    for (std::uint16_t port : listeners->ports)
        log_.debug(fmt::format("Listener on port {} cancelled", port));
}

void ProDJLinkEngine::handleDatagram(std::uint16_t port, Datagram data, std::uint64_t run) {
    // The port alone selects the parser, and anything that does not parse is dropped silently. The
    // records are captured by value because the receive buffer is reused before the main thread
    // gets to them.
    if (port == settings_.beatPort) {
        if (auto beat = parseBeatPacket(data))
            runOnMainThread(this, [this, run, beat = *beat] {
                // Checked when the task runs, not when it is posted: a stop() may come in between.
                if (run_ == run)
                    handleBeat(beat);
            });
    } else if (port == settings_.statusPort) {
        if (auto status = parseStatusPacket(data))
            runOnMainThread(this, [this, run, status = *status] {
                if (run_ == run)
                    handleStatus(status);
            });
    } else if (auto device = parseDeviceAnnouncement(data, settings_.scheduler->clock().now())) {
        runOnMainThread(this, [this, run, device = std::move(*device)] {
            if (run_ == run)
                handleDiscovery(device);
        });
    }
}

void ProDJLinkEngine::handleBeat(const BeatInfo& beat) {
    latestBeat_ = beat;
    // A directly connected slot still reads the previous mean here; onBeat, called last, finds
    // both values up to date.
    Q_EMIT latestBeatChanged();
    bpmBuffer_.push_back(beat.bpm);
    if (bpmBuffer_.size() > bpmWindow)
        bpmBuffer_.erase(bpmBuffer_.begin());
    const double mean = std::accumulate(bpmBuffer_.begin(), bpmBuffer_.end(), 0.0) / double(bpmBuffer_.size());
    // An empty currentBPM_ differs from any number, so the first beat of a run is announced too.
    if (currentBPM_ != mean) {
        currentBPM_ = mean;
        Q_EMIT currentBPMChanged();
    }
    // Every device's beats count alike: there is no master player.
    if (onBeat)
        onBeat(beat.beatNumber, beat.bpm);
}

void ProDJLinkEngine::handleDiscovery(const ProDJLinkDevice& device) {
    auto known = std::find_if(discoveredDevices_.begin(), discoveredDevices_.end(),
                              [&](const ProDJLinkDevice& d) { return d.id == device.id; });
    if (known != discoveredDevices_.end()) {
        // Name, number and address stay as first seen.
        known->lastSeen = device.lastSeen;
    } else {
        discoveredDevices_.push_back(device);
        log_.info(fmt::format("Discovered device: {} (#{}) at {}", escapeControlCharacters(device.name),
                              device.deviceNumber, device.ipAddress));
    }
    // Also emitted when just lastSeen moved, that is, for repeated announcements of a known
    // device.
    Q_EMIT discoveredDevicesChanged();
}

void ProDJLinkEngine::handleStatus(const CDJStatus& status) {
    cdjStatuses_[status.deviceNumber] = status;
    Q_EMIT cdjStatusesChanged();
}

// A deaf engine must not keep reporting that it listens: the beat-source choice and the
// switch follow isListening.
void ProDJLinkEngine::handleListenerFailure(std::uint64_t run) {
    // A failure that was still queued when the engine was restarted must not stop the new run.
    if (run_ == run && isListening_)
        stop();
}

void ProDJLinkEngine::scheduleDeviceCleanup() {
    deviceCleanupTask_ = settings_.scheduler->schedule(cleanupInterval, this, [this] {
        // The task has fired, so its id is cleared before anything could try to cancel it.
        deviceCleanupTask_ = 0;
        const double cutoff = settings_.scheduler->clock().now() - deviceTimeout;
        const auto removed = std::erase_if(discoveredDevices_,
                                           [cutoff](const ProDJLinkDevice& d) { return d.lastSeen < cutoff; });
        if (removed > 0)
            Q_EMIT discoveredDevicesChanged();
        scheduleDeviceCleanup();
    });
}

void ProDJLinkEngine::stop() {
    if (listeners_) {
        listeners_->stopping = true;
        listeners_->wake();
        // Gives up the main thread's reference only; the worker's copy keeps the sockets open
        // until its loop has ended.
        listeners_.reset();
    }
    if (deviceCleanupTask_ != 0)
        settings_.scheduler->cancel(deviceCleanupTask_);
    deviceCleanupTask_ = 0;
    // Stopped here rather than in a later task, so that a start right after a stop keeps its
    // keep-alive; the socket closes on the keep-alive's own queue.
    keepAlive_.stop();

    // Raised before the state is cleared, so records already queued cannot fill it again.
    ++run_;
    setListening(false);
    if (!discoveredDevices_.empty()) {
        discoveredDevices_.clear();
        Q_EMIT discoveredDevicesChanged();
    }
    if (latestBeat_) {
        latestBeat_.reset();
        Q_EMIT latestBeatChanged();
    }
    if (currentBPM_) {
        currentBPM_.reset();
        Q_EMIT currentBPMChanged();
    }
    if (!cdjStatuses_.empty()) {
        cdjStatuses_.clear();
        Q_EMIT cdjStatusesChanged();
    }
    bpmBuffer_.clear();
    log_.info("Pro DJ Link listeners stopped");
}

void ProDJLinkEngine::injectListenerFailureForTesting(std::uint16_t port, int error) {
    if (!listeners_)
        return;
    // The error is stored before the port, because the worker takes a port other than 0 as the
    // sign that the error is ready.
    listeners_->failureError = error;
    listeners_->failurePort = port;
    listeners_->wake();
}

void ProDJLinkEngine::setListening(bool value) {
    if (isListening_ == value)
        return;
    isListening_ = value;
    Q_EMIT isListeningChanged(value);
}

}  // namespace velumbra
