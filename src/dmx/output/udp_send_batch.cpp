/*
 * Gathers datagrams from several senders and puts them on the wire together, in few system calls.
 * Senders write into one half of a double buffer through reserve(); flush() swaps the halves,
 * orders the swapped-out one into send positions, lets buildMessages() turn runs of positions into
 * messages, sends them and reports each datagram's result to its client. Working arrays such as
 * iovecs_ and results_ are indexed by send position, not by slot, and order_ maps one to the
 * other. flushLock_ is taken before queueLock_, so flush() must not be entered with queueLock_
 * held.
 */
#include "dmx/output/udp_send_batch.h"

#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velumbra {

UdpSendBatch::UdpSendBatch(std::unique_ptr<UdpTransport> transport)
    : transport_(transport ? std::move(transport) : makePosixUdpTransport()) {}

UdpSendBatch::~UdpSendBatch() { transport_->close(); }

int UdpSendBatch::attach(bool broadcast) {
    std::lock_guard lock(attachLock_);
    if (!transport_->isOpen())
        if (const int error = transport_->open(); error != 0)
            return error;
    // The flag is set only after success, so a failure is tried again by the next attach() that
    // asks for broadcast.
    if (broadcast && !broadcastEnabled_) {
        if (const int error = transport_->enableBroadcast(); error != 0)
            return error;
        broadcastEnabled_ = true;
    }
    return 0;
}

// Compacts the filling half in place, so the remaining datagrams keep their queue order. The
// client gets no datagramFinished() call for the ones dropped here.
void UdpSendBatch::detach(const Client* client) {
    std::lock_guard lock(queueLock_);
    Half& half = halves_[filling_];
    std::size_t kept = 0;
    for (std::size_t i = 0; i < half.count; ++i) {
        if (half.entries[i].client == client)
            continue;
        if (kept != i)
            half.entries[kept] = half.entries[i];
        ++kept;
    }
    half.count = kept;
}

std::uint8_t* UdpSendBatch::reserve(std::size_t size, const sockaddr_in& destination, Client* client,
                                    std::unique_lock<PriorityInheritanceMutex>& held) {
    if (size > kMaxDatagram) {
        if (client)
            client->datagramFinished(EMSGSIZE);
        return nullptr;
    }
    std::unique_lock lock(queueLock_);
    if (halves_[filling_].count == kCapacity) {
        // flush() takes queueLock_ itself, so holding it across this call would deadlock.
        lock.unlock();
        flush();
        lock.lock();
    }
    // The half is looked up only now because flush() changes filling_.
    Half& half = halves_[filling_];
    if (half.count == kCapacity) {  // another thread filled it meanwhile: drop, as a full socket would
        lock.unlock();
        if (client)
            client->datagramFinished(EAGAIN);
        return nullptr;
    }
    Slot& slot = half.entries[half.count++];
    slot.size = size;
    slot.destination = destination;
    slot.client = client;
    // The slot already counts as queued but its bytes are not written yet. Handing the lock to the
    // caller keeps a flush from swapping this half out until they are.
    held = std::move(lock);
    return slot.bytes.data();
}

namespace {

bool sameDestination(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Errors with which the kernel turns down a segmentation message as such (no UDP_SEGMENT, no
// checksum offload or a tunnel on the route, a path MTU below one datagram); the same
// datagrams may still leave one by one.
bool refusesSegmentation(int error) {
    return error == EINVAL || error == EIO || error == EOPNOTSUPP || error == ENOPROTOOPT || error == EMSGSIZE;
}

}  // namespace

bool UdpSendBatch::segmentationRefused(const sockaddr_in& destination) const {
    // A full table answers yes for every destination: the 16th refusal turns segmentation off even
    // where it worked.
    if (refusedCount_ == kMaxRefusedDestinations)
        return true;
    for (std::size_t i = 0; i < refusedCount_; ++i)
        if (sameDestination(refused_[i], destination))
            return true;
    return false;
}

void UdpSendBatch::refuseSegmentation(const sockaddr_in& destination) {
    if (refusedCount_ < kMaxRefusedDestinations && !segmentationRefused(destination))
        refused_[refusedCount_++] = destination;
}

// Cuts the send positions into messages: a run of equal size and destination becomes one message,
// up to `most` datagrams. With 130 equal datagrams to one node and one to another, messageStart_
// becomes 0, 64, 128, 130 and the end mark 131. The messages point into `half` and iovecs_, so
// both must stay unchanged until the send is over.
std::size_t UdpSendBatch::buildMessages(const Half& half, std::size_t position, std::size_t message) {
    const std::size_t n = half.count;
    const bool segmentation = transport_->supportsSegmentation();
    while (position < n) {
        const Slot& first = half.entries[order_[position]];
        // IPv4 carries at most 65507 bytes of UDP payload in one (segmented) datagram.
        const std::size_t most = std::min<std::size_t>(kMaxSegments, 65507 / std::max<std::size_t>(first.size, 1));
        std::size_t end = position + 1;
        if (segmentation && !segmentationRefused(first.destination))
            while (end < n && end - position < most) {
                const Slot& slot = half.entries[order_[end]];
                if (slot.size != first.size || !sameDestination(slot.destination, first.destination))
                    break;
                ++end;
            }
        mmsghdr& out = messages_[message];
        out = {};
        out.msg_hdr.msg_name = const_cast<sockaddr_in*>(&first.destination);
        out.msg_hdr.msg_namelen = sizeof first.destination;
        // Positions in a run are adjacent, so their iovecs are too and the message can use them
        // without copying.
        out.msg_hdr.msg_iov = &iovecs_[position];
        out.msg_hdr.msg_iovlen = end - position;
        if (end - position > 1) {
            SegmentControl& control = controls_[message];
            auto* header = reinterpret_cast<cmsghdr*>(control.bytes);
            header->cmsg_level = SOL_UDP;
            header->cmsg_type = UDP_SEGMENT;
            header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            const auto size = static_cast<std::uint16_t>(first.size);
            std::memcpy(CMSG_DATA(header), &size, sizeof size);
            out.msg_hdr.msg_control = control.bytes;
            out.msg_hdr.msg_controllen = sizeof control.bytes;
        }
        messageStart_[message] = static_cast<std::uint16_t>(position);
        ++message;
        position = end;
    }
    // The end mark lets the last message's range be read like the others, as messageStart_[m] up
    // to messageStart_[m + 1].
    messageStart_[message] = static_cast<std::uint16_t>(n);
    return message;
}

// Goes past the queue: datagrams still waiting there leave later than this one.
int UdpSendBatch::sendNow(const std::uint8_t* data, std::size_t size, const sockaddr_in& destination) {
    std::lock_guard flushing(flushLock_);
    if (!transport_->isOpen())
        return EBADF;
    return transport_->sendTo(data, size, destination);
}

void UdpSendBatch::flush() {
    std::lock_guard flushing(flushLock_);
    std::size_t sending = 0;
    {
        std::lock_guard lock(queueLock_);
        if (halves_[filling_].count == 0)
            return;
        // flushLock_ stays held until this half's count is back to 0, so no second flush can swap
        // it back in while it is being sent.
        sending = filling_;
        filling_ ^= 1;  // the other half is empty: every flush empties the half it sends
    }
    Half& half = halves_[sending];
    const std::size_t n = half.count;

    // Group the datagrams by destination and size, keeping the queue order inside a group. The
    // usual tick (every universe to one node, or each to its own group address in ascending
    // order) is grouped already and skips the sort.
    const auto before = [&half](std::uint16_t a, std::uint16_t b) {
        const Slot& x = half.entries[a];
        const Slot& y = half.entries[b];
        const auto xa = ntohl(x.destination.sin_addr.s_addr), ya = ntohl(y.destination.sin_addr.s_addr);
        if (xa != ya)
            return xa < ya;
        if (x.destination.sin_port != y.destination.sin_port)
            return ntohs(x.destination.sin_port) < ntohs(y.destination.sin_port);
        if (x.size != y.size)
            return x.size < y.size;
        // Slot indexes are unique, so this makes the order total and keeps queue order within a
        // group, which std::sort alone does not promise.
        return a < b;
    };
    // Comparing neighbours is enough because the order is transitive. The loop runs on after a
    // mismatch, since the sort needs order_ filled for all n positions.
    bool grouped = true;
    for (std::size_t i = 0; i < n; ++i) {
        order_[i] = static_cast<std::uint16_t>(i);
        if (i > 0 && grouped && before(order_[i], order_[i - 1]))
            grouped = false;
    }
    if (!grouped)
        std::sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(n), before);
    for (std::size_t i = 0; i < n; ++i) {
        Slot& slot = half.entries[order_[i]];
        iovecs_[i] = {slot.bytes.data(), slot.size};
    }

    std::size_t total = buildMessages(half, 0, 0);
    std::size_t next = 0;
    // Every datagram of a message shares its result, since the kernel answers per message.
    const auto settle = [this](std::size_t message, int result) {
        for (std::size_t p = messageStart_[message]; p < messageStart_[message + 1]; ++p)
            results_[p] = result;
    };
    while (next < total) {
        ++sendCalls_;
        const int sent = transport_->sendMessages(messages_.data() + next, static_cast<unsigned>(total - next));
        if (sent > 0) {
            for (std::size_t k = next; k < next + std::size_t(sent); ++k) {
                settle(k, 0);
                if (messages_[k].msg_hdr.msg_iovlen > 1)
                    ++segmentedMessages_;
            }
            next += std::size_t(sent);
            continue;
        }
        // A return of 0 made no progress, so it is handled like a full socket buffer instead of
        // looping.
        const int error = sent < 0 ? -sent : EAGAIN;
        if (error == EINTR)
            continue;
        const msghdr& failed = messages_[next].msg_hdr;
        if (failed.msg_iovlen > 1 && refusesSegmentation(error)) {
            // Send the same datagrams again one per message, and this destination so from now on.
            refuseSegmentation(*static_cast<const sockaddr_in*>(failed.msg_name));
            // Messages before `next` are sent and settled, so only the rest is rebuilt, from the
            // same position. The total can grow: one refused message of six becomes six. The
            // refused destination now gets single datagrams, so this branch is not taken for it
            // again.
            total = buildMessages(half, messageStart_[next], next);
            continue;
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // Covers this message and all after it; earlier positions keep their results.
            for (std::size_t p = messageStart_[next]; p < n; ++p)
                results_[p] = error;
            break;
        }
        settle(next++, error);  // this message only; go on with the rest
    }

    // Clients are told while flushLock_ is held but queueLock_ is not, so a client must not call
    // flush() or sendNow() from datagramFinished().
    for (std::size_t i = 0; i < n; ++i)
        if (Client* client = half.entries[order_[i]].client)
            client->datagramFinished(results_[i]);
    half.count = 0;
}

std::uint64_t UdpSendBatch::sendCalls() const {
    std::lock_guard flushing(flushLock_);
    return sendCalls_;
}

std::uint64_t UdpSendBatch::segmentedMessages() const {
    std::lock_guard flushing(flushLock_);
    return segmentedMessages_;
}

}  // namespace velumbra
