#pragma once
// One UDP socket shared by every network backend of a kind, and the datagrams they leave for
// the end of the output tick: the tick flushes them with one sendmmsg per call's worth
// (1024 datagrams), instead of one sendto per universe. Equal-sized datagrams to one
// destination (many universes to one node) leave as UDP segmentation (GSO) messages of up to
// 64 datagrams each, so the network stack is walked once per 64 packets; where the kernel
// refuses segmentation for a destination, that destination goes back to one datagram per
// message for the life of the socket.
//
// Threads: attach/detach on the UI thread (a backend's start/stop); queue and flush on the
// output thread. The queue lock is held only to copy a datagram in or swap the two halves of
// the double buffer; the send itself runs under the flush lock, which only flushers take.

#include "dmx/engine/dmx_output_backend.h"
#include "dmx/output/udp_transport.h"
#include "platform/priority_inheritance_mutex.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace velumbra {

class UdpSendBatch final : public DMXOutputBatch {
public:
    // The backend behind a queued datagram hears how it went: 0 sent, else an errno value.
    class Client {
    public:
        virtual void datagramFinished(int error) = 0;

    protected:
        ~Client() = default;
    };

    static constexpr std::size_t kCapacity = 1024;    // the most one sendmmsg call takes
    static constexpr std::size_t kMaxDatagram = 640;  // E1.31 data packets are 638 bytes
    // Datagrams in one segmentation message: the kernel's limit (UDP_MAX_SEGMENTS) since
    // the option exists; the 64 KiB of an IPv4 datagram hold 64 of either protocol's packets.
    static constexpr std::size_t kMaxSegments = 64;
    // Destinations whose segmentation refusal is remembered; past that, none segments.
    static constexpr std::size_t kMaxRefusedDestinations = 16;

    // Default transport: a non-blocking POSIX UDP socket.
    explicit UdpSendBatch(std::unique_ptr<UdpTransport> transport = nullptr);
    ~UdpSendBatch() override;
    UdpSendBatch(const UdpSendBatch&) = delete;
    UdpSendBatch& operator=(const UdpSendBatch&) = delete;

    // Opens the shared socket on first use; `broadcast` also allows broadcast destinations.
    // Returns 0 or an errno value.
    int attach(bool broadcast);
    // Drops the client's datagrams that are still waiting. A flush already under way finishes
    // (its clients are held alive by the tick's snapshot of the backends).
    void detach(const Client* client);

    // Queues one datagram of `size` bytes written by `write` straight into the batch's slot
    // (a std::span<std::uint8_t> of exactly `size` bytes holding an earlier datagram's leftovers,
    // which `write` must overwrite whole), so a sender copies its bytes once. `write` runs under
    // the queue lock and must not call back into the batch. When the batch is full it is
    // flushed first. Longer datagrams than kMaxDatagram are refused with EMSGSIZE.
    template <typename Write>
    void queue(std::size_t size, const sockaddr_in& destination, Client* client, Write&& write) {
        std::unique_lock<PriorityInheritanceMutex> held;
        if (std::uint8_t* bytes = reserve(size, destination, client, held))
            write(std::span<std::uint8_t>(bytes, size));
    }
    // Sends everything queued. A partial send continues with the rest; a datagram the kernel
    // refuses is reported to its client and skipped; a full socket buffer drops the rest of
    // this flush (reported as EAGAIN, which backends do not count as a failure).
    void flush() override;
    // Sends one datagram at once through the shared socket, after any flush under way (the
    // last words of a stream, when no tick may follow). Returns 0 or an errno value.
    int sendNow(const std::uint8_t* data, std::size_t size, const sockaddr_in& destination);

    // Tests and diagnostics: system calls made by flushes so far, and the segmentation
    // messages among the messages they sent.
    std::uint64_t sendCalls() const;
    std::uint64_t segmentedMessages() const;

private:
    struct Slot {
        std::array<std::uint8_t, kMaxDatagram> bytes{};
        std::size_t size = 0;
        sockaddr_in destination{};
        Client* client = nullptr;
    };
    struct Half {
        std::vector<Slot> entries = std::vector<Slot>(kCapacity);
        std::size_t count = 0;
    };

    // The control message that makes one message carry datagrams of `size` bytes each.
    struct alignas(cmsghdr) SegmentControl {
        char bytes[CMSG_SPACE(sizeof(std::uint16_t))];
    };

    // A slot for one datagram, returned with `held` locking the queue; null (and the client
    // told) when the datagram is refused or the batch is full.
    std::uint8_t* reserve(std::size_t size, const sockaddr_in& destination, Client* client,
                          std::unique_lock<PriorityInheritanceMutex>& held);
    // The flush's messages from send position `position` on, written from message `message`
    // on; returns the number of messages in all. Under flushLock_.
    std::size_t buildMessages(const Half& half, std::size_t position, std::size_t message);
    bool segmentationRefused(const sockaddr_in& destination) const;
    void refuseSegmentation(const sockaddr_in& destination);

    std::unique_ptr<UdpTransport> transport_;
    std::mutex attachLock_;  // opening the socket (UI thread)
    bool broadcastEnabled_ = false;

    // Everything below is used under flushLock_ only. The datagrams of a flush go out in send
    // positions: grouped by destination and size, queue order within a group.
    mutable std::mutex flushLock_;  // one flusher at a time; held across the send
    std::vector<std::uint16_t> order_ = std::vector<std::uint16_t>(kCapacity);  // position -> slot
    std::vector<iovec> iovecs_ = std::vector<iovec>(kCapacity);                 // per position
    std::vector<int> results_ = std::vector<int>(kCapacity);                    // per position
    std::vector<mmsghdr> messages_ = std::vector<mmsghdr>(kCapacity);
    std::vector<std::uint16_t> messageStart_ = std::vector<std::uint16_t>(kCapacity + 1);  // first position
    std::vector<SegmentControl> controls_ = std::vector<SegmentControl>(kCapacity);      // per message
    std::array<sockaddr_in, kMaxRefusedDestinations> refused_{};
    std::size_t refusedCount_ = 0;
    std::uint64_t sendCalls_ = 0;
    std::uint64_t segmentedMessages_ = 0;

    mutable PriorityInheritanceMutex queueLock_;
    std::array<Half, 2> halves_;
    std::size_t filling_ = 0;  // the half queue() writes into
};

}  // namespace velumbra
