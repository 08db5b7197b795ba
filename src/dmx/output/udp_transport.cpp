#include "dmx/output/udp_transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velumbra {

PosixUdpTransport::~PosixUdpTransport() { close(); }

int PosixUdpTransport::open() {
    close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return errno;
    // The output loop must never wait for the network: a full buffer drops the frame.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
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

void PosixUdpTransport::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::unique_ptr<UdpTransport> makePosixUdpTransport() { return std::make_unique<PosixUdpTransport>(); }

bool makeIPv4Destination(const char* host, std::uint16_t port, sockaddr_in& out) {
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    return ::inet_pton(AF_INET, host, &out.sin_addr) == 1;
}

}  // namespace velumbra
