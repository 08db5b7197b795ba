#pragma once
// Test doubles for the network outputs: a transport that records every datagram, and a real
// UDP receiver bound to an ephemeral port on 127.0.0.1.

#include "dmx/output/udp_transport.h"

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velumbra::testing {

class RecordingUdpTransport final : public UdpTransport {
public:
    struct Shared {
        std::mutex mutex;
        std::vector<std::vector<std::uint8_t>> packets;
        std::vector<sockaddr_in> destinations;
        int openError = 0;
        int broadcastError = 0;
        int sendError = 0;  // returned by every send while set
        bool broadcastEnabled = false;
        bool open = false;
        // Batched sends: at most this many messages per call (0: all), datagrams to this
        // destination port refused with EHOSTUNREACH, and the number of calls made.
        unsigned perCallLimit = 0;
        std::uint16_t refusedPort = 0;
        int batchCalls = 0;
        // UDP segmentation: offered by the transport, refused by the "kernel" with this errno
        // (0: taken), and the segmentation messages taken so far.
        bool segmentation = false;
        int segmentationError = 0;
        int segmentedMessages = 0;

        std::vector<std::vector<std::uint8_t>> sent() {
            std::lock_guard lock(mutex);
            return packets;
        }
    };

    explicit RecordingUdpTransport(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    int open() override {
        std::lock_guard lock(shared_->mutex);
        if (shared_->openError)
            return shared_->openError;
        shared_->open = true;
        return 0;
    }
    int enableBroadcast() override {
        std::lock_guard lock(shared_->mutex);
        shared_->broadcastEnabled = shared_->broadcastError == 0;
        return shared_->broadcastError;
    }
    int sendTo(const std::uint8_t* data, std::size_t size, const sockaddr_in& destination) override {
        std::lock_guard lock(shared_->mutex);
        if (shared_->sendError)
            return shared_->sendError;
        shared_->packets.emplace_back(data, data + size);
        shared_->destinations.push_back(destination);
        return 0;
    }
    int sendMessages(mmsghdr* messages, unsigned count) override {
        std::lock_guard lock(shared_->mutex);
        ++shared_->batchCalls;
        if (shared_->perCallLimit > 0)
            count = std::min(count, shared_->perCallLimit);
        for (unsigned i = 0; i < count; ++i) {
            const msghdr& header = messages[i].msg_hdr;
            const auto& destination = *static_cast<const sockaddr_in*>(header.msg_name);
            const std::size_t segmentSize = segmentSizeOf(header);
            int error = shared_->sendError;
            if (error == 0 && ntohs(destination.sin_port) == shared_->refusedPort)
                error = EHOSTUNREACH;
            if (error == 0 && segmentSize > 0 && (!shared_->segmentation || shared_->segmentationError))
                error = shared_->segmentation ? shared_->segmentationError : EINVAL;
            if (error == 0 && segmentSize == 0 && header.msg_iovlen != 1)
                error = EMSGSIZE;  // several buffers without segmentation would be one datagram
            if (error != 0)
                return i > 0 ? int(i) : -error;
            // As the kernel does: the buffers joined, cut into datagrams of the segment size.
            std::vector<std::uint8_t> joined;
            for (std::size_t b = 0; b < header.msg_iovlen; ++b) {
                const auto* data = static_cast<const std::uint8_t*>(header.msg_iov[b].iov_base);
                joined.insert(joined.end(), data, data + header.msg_iov[b].iov_len);
            }
            const std::size_t step = segmentSize > 0 ? segmentSize : std::max<std::size_t>(joined.size(), 1);
            for (std::size_t at = 0; at < joined.size(); at += step) {
                shared_->packets.emplace_back(joined.begin() + long(at),
                                              joined.begin() + long(std::min(joined.size(), at + step)));
                shared_->destinations.push_back(destination);
            }
            if (segmentSize > 0)
                ++shared_->segmentedMessages;
        }
        return int(count);
    }
    bool supportsSegmentation() const override {
        std::lock_guard lock(shared_->mutex);
        return shared_->segmentation;
    }
    void close() override {
        std::lock_guard lock(shared_->mutex);
        shared_->open = false;
    }
    bool isOpen() const override {
        std::lock_guard lock(shared_->mutex);
        return shared_->open;
    }

private:
    // The UDP_SEGMENT size a message asks for, or 0.
    static std::size_t segmentSizeOf(const msghdr& header) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&header), c))
            if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_SEGMENT) {
                std::uint16_t size = 0;
                std::memcpy(&size, CMSG_DATA(c), sizeof size);
                return size;
            }
        return 0;
    }

    std::shared_ptr<Shared> shared_;
};

// A UDP socket on 127.0.0.1 with a port chosen by the system.
class LoopbackUdpReceiver {
public:
    LoopbackUdpReceiver() : LoopbackUdpReceiver("127.0.0.1", 0) {}
    // A node of its own on a loopback address and a protocol's fixed port; see bound().
    LoopbackUdpReceiver(const char* host, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host, &address.sin_addr);
        address.sin_port = htons(port);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        timeval timeout{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~LoopbackUdpReceiver() { ::close(fd_); }

    std::uint16_t port() const { return port_; }
    bool bound() const { return bound_; }

    // The next datagram, or nothing after the timeout.
    std::optional<std::vector<std::uint8_t>> receive() {
        std::vector<std::uint8_t> buffer(2048);
        const auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0)
            return std::nullopt;
        buffer.resize(std::size_t(n));
        return buffer;
    }

    // A datagram already queued, without waiting; nothing when none is.
    std::optional<std::vector<std::uint8_t>> receiveNow() {
        std::vector<std::uint8_t> buffer(2048);
        const auto n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0)
            return std::nullopt;
        buffer.resize(std::size_t(n));
        return buffer;
    }

    // Hands each datagram already queued to `take`, waiting (up to about two seconds) while
    // `caughtUp` says more is to come: on a busy machine loopback may hand a datagram over a
    // moment after its send returned.
    template <typename Take, typename CaughtUp>
    void receiveUntil(Take&& take, CaughtUp&& caughtUp) {
        for (int wait = 0;; ++wait) {
            while (auto packet = receiveNow())
                take(*packet);
            if (caughtUp() || wait >= 1000)
                return;
            ::usleep(2000);
        }
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    bool bound_ = false;
};

}  // namespace velumbra::testing
