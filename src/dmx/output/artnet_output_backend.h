#pragma once
// Sends one universe as ArtDmx packets to one IPv4 host (a node or a broadcast address).

#include "dmx/output/artnet_packetizer.h"
#include "dmx/output/udp_send_batch.h"
#include "dmx/output/udp_transport.h"
#include "dmx/engine/dmx_output_backend.h"
#include "platform/clock.h"
#include "platform/priority_inheritance_mutex.h"


#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace velumbra {

// The last sequence number sent to each node's universe (host, port and port address), kept
// by whoever builds the outputs: an output removed and added again, or rebuilt while none stood
// in between, goes on with the node's sequence instead of starting over at 1.
class ArtNetSequenceBook {
public:
    std::uint8_t last(const std::string& stream) const;
    void keep(const std::string& stream, std::uint8_t sequence);

private:
    mutable std::mutex lock_;
    std::map<std::string, std::uint8_t> sequences_;
};

class ArtNetOutputBackend final : public DMXOutputBackend, private UdpSendBatch::Client {
public:
    struct Options {
        std::uint16_t port = ArtNetPacketizer::kPort;  // tests point this at their own receiver
        std::shared_ptr<MonotonicClock> clock;         // default: the steady clock
        std::unique_ptr<UdpTransport> transport;
        // When set, packets leave through this shared socket at the end of the tick, and the
        // transport above is not used.
        std::shared_ptr<UdpSendBatch> batch;       // default: a POSIX UDP socket
        // When set, the backend starts from the node's last sequence and leaves its own there
        // when it stops.
        std::shared_ptr<ArtNetSequenceBook> sequences;
    };

    ArtNetOutputBackend(std::string host, std::uint16_t artNetUniverse, bool broadcast,
                        std::optional<std::string> id = std::nullopt);
    ArtNetOutputBackend(std::string host, std::uint16_t artNetUniverse, bool broadcast, std::optional<std::string> id,
                        Options options);
    ~ArtNetOutputBackend() override;

    std::string id() const override { return id_; }
    // The sequence number of the last packet sent (0 before the first).
    std::uint8_t lastSequence() const;
    std::string displayName() const override { return displayName_; }
    bool isConnected() const override;
    void start() override;
    void stop() override;
    void send(const DMXFrame& frame, int universeIndex) override;
    // A rebuilt output to the same node and universe goes on with the old one's sequence
    // numbers, so the node does not take the stream for a new one (or its packets for stale ones).
    void continueStreamOf(const DMXOutputBackend& previous) override;
    DMXOutputBatch* outputBatch() const override { return batch_.get(); }
    // The output loop's send: the universe index is ignored, the backend serves its own universe.
    void sendChannels(std::span<const std::uint8_t> channels);

    const std::string& host() const { return host_; }
    std::uint16_t artNetUniverse() const { return artNetUniverse_; }
    bool broadcast() const { return broadcast_; }

private:

    const std::string id_;
    const std::string displayName_;
    const std::uint16_t artNetUniverse_;
    const std::string host_;
    const bool broadcast_;
    const std::uint16_t port_;
    const std::shared_ptr<MonotonicClock> clock_;

    void datagramFinished(int error) override;

    const std::shared_ptr<UdpSendBatch> batch_;
    const std::shared_ptr<ArtNetSequenceBook> sequences_;
    std::string streamKey() const;
    BatchSendFailure batchFailure_;
    mutable PriorityInheritanceMutex stateLock_;
    NetworkFrameState state_;
    std::unique_ptr<UdpTransport> transport_;  // guarded by stateLock_
    ArtNetPacketizer::Packet packet_{};        // header written once; guarded by stateLock_
};

}  // namespace velumbra
