#pragma once
// The datagram socket the network outputs send through. Production code uses a non-blocking
// IPv4 UDP socket; tests inject a recording transport so that packets can be compared byte
// for byte without a network.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace velumbra {

class Logger;

class UdpTransport {
public:
    virtual ~UdpTransport() = default;

    // Each call returns 0 on success or an errno value.
    virtual int open() = 0;             // a non-blocking UDP socket
    virtual int enableBroadcast() = 0;  // SO_BROADCAST
    virtual int sendTo(const std::uint8_t* data, std::size_t size, const sockaddr_in& destination) = 0;
    // Sends the messages in order, as sendmmsg does: the number sent from the front (which may
    // be fewer than asked), or minus the errno of the first one when none was sent. The
    // default makes one sendTo per message. A message may carry several equal-sized datagrams
    // (one iovec each) with a UDP_SEGMENT control message only when supportsSegmentation().
    virtual int sendMessages(mmsghdr* messages, unsigned count);
    // Whether the open socket takes UDP_SEGMENT messages (the kernel may still refuse one for
    // its route: the sender then falls back to one datagram per message).
    virtual bool supportsSegmentation() const { return false; }
    virtual void close() = 0;  // harmless when closed
    virtual bool isOpen() const = 0;
};

class PosixUdpTransport final : public UdpTransport {
public:
    ~PosixUdpTransport() override;
    int open() override;
    int enableBroadcast() override;
    int sendTo(const std::uint8_t* data, std::size_t size, const sockaddr_in& destination) override;
    int sendMessages(mmsghdr* messages, unsigned count) override;
    bool supportsSegmentation() const override { return segmentation_; }
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }

private:
    int fd_ = -1;
    bool segmentation_ = false;  // the kernel knows UDP_SEGMENT (probed at open)
};

std::unique_ptr<UdpTransport> makePosixUdpTransport();

// Parses a dotted-quad IPv4 text into a socket address with the given port; false when the
// text is not one (host names are not resolved).
bool makeIPv4Destination(const char* host, std::uint16_t port, sockaddr_in& out);

// Connection state of a network backend: readiness, sequence numbers, the unchanged-frame
// refresh and send-failure tracking, shared by the Art-Net and sACN backends. The owner
// guards it with its own lock.
struct NetworkFrameState {
    bool isReady = false;
    bool lastSendFailed = false;  // not connected until a send succeeds again
    std::uint8_t sequence = 0;
    double lastSentAt = 0.0;
    std::array<std::uint8_t, 512> lastSentBytes{};
    std::size_t lastSentCount = 0;
    sockaddr_in destination{};

    // False when the frame equals the last one sent less than a second ago. Otherwise takes
    // the next sequence number (1 to 255, then 1) and remembers the frame.
    bool beginSend(std::span<const std::uint8_t> channels, double now);
    // Records the result of a send (0 or an errno). A full socket buffer is not a failure;
    // a failure is logged once per run of failures, not 44 times a second.
    void finishSend(int error, const Logger& log, std::string_view failurePrefix);
};

// The send-failure state of a backend whose packets leave in a batch: the flush reports each
// result without taking the backend's lock (the backend may be queueing under it). Same
// rules as NetworkFrameState::finishSend.
class BatchSendFailure {
public:
    void record(int error, const Logger& log, std::string_view failurePrefix);
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    void clear() { failed_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> failed_{false};
};

}  // namespace velumbra
