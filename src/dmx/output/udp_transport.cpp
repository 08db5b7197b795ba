/*
 * Sends DMX frames over an IPv4 UDP socket and keeps the state that decides whether a frame goes
 * out at all. A backend calls beginSend, hands the bytes to a transport after open, and passes the
 * returned errno to finishSend, or to BatchSendFailure::record when packets leave in a batch. Both
 * treat a full socket buffer as neither success nor failure.
 */
#include "dmx/output/udp_transport.h"

#include "platform/log.h"

#include <fmt/format.h>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velumbra {

PosixUdpTransport::~PosixUdpTransport() { close(); }

int PosixUdpTransport::open() {
    // Reopening first releases the old descriptor, which would otherwise leak when fd_ is
    // overwritten, and resets the segmentation flag.
    close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return errno;
    // The output loop must never wait for the network: a full buffer drops the frame.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // A kernel that does not know the option would ignore the control message and send the
    // whole buffer as one datagram, so segmentation is used only where the option reads back.
    int gsoSize = 0;
    socklen_t length = sizeof gsoSize;
    segmentation_ = ::getsockopt(fd, SOL_UDP, UDP_SEGMENT, &gsoSize, &length) == 0;
    fd_ = fd;
    return 0;
}

int PosixUdpTransport::enableBroadcast() {
    const int one = 1;
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
        return errno;
    return 0;
}

int PosixUdpTransport::sendTo(const std::uint8_t* data, std::size_t size, const sockaddr_in& destination) {
    if (fd_ < 0)
        return EBADF;
    const auto sent = ::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&destination),
                               sizeof destination);
    return sent < 0 ? errno : 0;
}

int UdpTransport::sendMessages(mmsghdr* messages, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        const msghdr& header = messages[i].msg_hdr;
        // Only the first iovec is sent, which covers the whole message as long as
        // supportsSegmentation() stays false.
        const int error = sendTo(static_cast<const std::uint8_t*>(header.msg_iov[0].iov_base), header.msg_iov[0].iov_len,
                                 *static_cast<const sockaddr_in*>(header.msg_name));
        // If the third message fails, the result is 2 and its errno is dropped; only a failure of
        // the first is reported as an error.
        if (error != 0)
            return i > 0 ? int(i) : -error;
        messages[i].msg_len = unsigned(header.msg_iov[0].iov_len);
    }
    return int(count);
}

int PosixUdpTransport::sendMessages(mmsghdr* messages, unsigned count) {
    if (fd_ < 0)
        return -EBADF;
    const int sent = ::sendmmsg(fd_, messages, count, 0);
    return sent < 0 ? -errno : sent;
}

void PosixUdpTransport::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Without the reset, a second close could hit a descriptor number the system has since reused.
    fd_ = -1;
    segmentation_ = false;
}

std::unique_ptr<UdpTransport> makePosixUdpTransport() { return std::make_unique<PosixUdpTransport>(); }

bool makeIPv4Destination(const char* host, std::uint16_t port, sockaddr_in& out) {
    // out is overwritten even when the text turns out not to parse.
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    return ::inet_pton(AF_INET, host, &out.sin_addr) == 1;
}

bool NetworkFrameState::beginSend(std::span<const std::uint8_t> channels, double now) {
    // The first 512 bytes decide; a longer list never reaches the wire anyway.
    const std::size_t count = std::min<std::size_t>(channels.size(), lastSentBytes.size());
    // Sizes are compared too, so 600 channels after 512 count as changed even if the first 512
    // bytes match.
    const bool unchanged =
        channels.size() == lastSentCount && std::equal(channels.begin(), channels.begin() + count, lastSentBytes.begin());
    if (unchanged && now - lastSentAt < 1.0)
        return false;
    // The counter starts at 0, so the first frame carries 1, and 255 is followed by 1.
    sequence = sequence == 255 ? 1 : std::uint8_t(sequence + 1);
    lastSentAt = now;
    lastSentCount = channels.size();
    std::copy_n(channels.begin(), count, lastSentBytes.begin());
    return true;
}

void BatchSendFailure::record(int error, const Logger& log, std::string_view failurePrefix) {
    if (error == 0) {
        failed_.store(false, std::memory_order_release);
    } else if (error != EAGAIN && error != EWOULDBLOCK) {
        // exchange returns the previous value, so only the call that turns the flag on writes the
        // log line.
        if (!failed_.exchange(true, std::memory_order_acq_rel))
            log.error(fmt::format("{}{}", failurePrefix, std::strerror(error)));
    }
}

void NetworkFrameState::finishSend(int error, const Logger& log, std::string_view failurePrefix) {
    if (error == 0) {
        lastSendFailed = false;
    } else if (error != EAGAIN && error != EWOULDBLOCK) {
        if (!lastSendFailed)
            log.error(fmt::format("{}{}", failurePrefix, std::strerror(error)));
        lastSendFailed = true;
    }
}

}  // namespace velumbra
