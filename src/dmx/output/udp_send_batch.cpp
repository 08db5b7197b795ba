#include "dmx/output/udp_send_batch.h"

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
    if (broadcast && !broadcastEnabled_) {
        if (const int error = transport_->enableBroadcast(); error != 0)
            return error;
        broadcastEnabled_ = true;
    }
    return 0;
}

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

void UdpSendBatch::queue(std::span<const std::uint8_t> datagram, const sockaddr_in& destination, Client* client) {
    if (datagram.size() > kMaxDatagram) {
        if (client)
            client->datagramFinished(EMSGSIZE);
        return;
    }
    std::unique_lock lock(queueLock_);
    if (halves_[filling_].count == kCapacity) {
        lock.unlock();
        flush();
        lock.lock();
    }
    Half& half = halves_[filling_];
    if (half.count == kCapacity) {  // another thread filled it meanwhile: drop, as a full socket would
        lock.unlock();
        if (client)
            client->datagramFinished(EAGAIN);
        return;
    }
    Slot& slot = half.entries[half.count++];
    std::memcpy(slot.bytes.data(), datagram.data(), datagram.size());
    slot.size = datagram.size();
    slot.destination = destination;
    slot.client = client;
}

void UdpSendBatch::flush() {
    std::lock_guard flushing(flushLock_);
    std::size_t sending = 0;
    {
        std::lock_guard lock(queueLock_);
        if (halves_[filling_].count == 0)
            return;
        sending = filling_;
        filling_ ^= 1;  // the other half is empty: every flush empties the half it sends
    }
    Half& half = halves_[sending];
    const std::size_t n = half.count;
    for (std::size_t i = 0; i < n; ++i) {
        Slot& slot = half.entries[i];
        iovecs_[i] = {slot.bytes.data(), slot.size};
        mmsghdr& message = messages_[i];
        message = {};
        message.msg_hdr.msg_name = &slot.destination;
        message.msg_hdr.msg_namelen = sizeof slot.destination;
        message.msg_hdr.msg_iov = &iovecs_[i];
        message.msg_hdr.msg_iovlen = 1;
    }

    std::size_t next = 0;
    while (next < n) {
        ++sendCalls_;
        const int sent = transport_->sendMessages(messages_.data() + next, static_cast<unsigned>(n - next));
        if (sent > 0) {
            for (int k = 0; k < sent; ++k)
                results_[next + std::size_t(k)] = 0;
            next += std::size_t(sent);
            continue;
        }
        const int error = sent < 0 ? -sent : EAGAIN;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            for (; next < n; ++next)
                results_[next] = error;
            break;
        }
        results_[next++] = error;  // this datagram only; go on with the rest
    }

    for (std::size_t i = 0; i < n; ++i)
        if (Client* client = half.entries[i].client)
            client->datagramFinished(results_[i]);
    half.count = 0;
}

std::uint64_t UdpSendBatch::sendCalls() const {
    std::lock_guard flushing(flushLock_);
    return sendCalls_;
}

}  // namespace velumbra
