#pragma once
// The datagram socket the network outputs send through. Production code uses a non-blocking
// IPv4 UDP socket; tests inject a recording transport so that packets can be compared byte
// for byte without a network.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velumbra {

class UdpTransport {
public:
    virtual ~UdpTransport() = default;

    // Each call returns 0 on success or an errno value.
    virtual int open() = 0;             // a non-blocking UDP socket
    virtual int enableBroadcast() = 0;  // SO_BROADCAST
    virtual int sendTo(const std::uint8_t* data, std::size_t size, const sockaddr_in& destination) = 0;
    virtual void close() = 0;  // harmless when closed
    virtual bool isOpen() const = 0;
};

class PosixUdpTransport final : public UdpTransport {
public:
    ~PosixUdpTransport() override;
    int open() override;
    int enableBroadcast() override;
    int sendTo(const std::uint8_t* data, std::size_t size, const sockaddr_in& destination) override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::unique_ptr<UdpTransport> makePosixUdpTransport();

// Parses a dotted-quad IPv4 text into a socket address with the given port; false when the
// text is not one (host names are not resolved).
bool makeIPv4Destination(const char* host, std::uint16_t port, sockaddr_in& out);

}  // namespace velumbra
