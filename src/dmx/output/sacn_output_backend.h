#pragma once
// Sends one universe as E1.31 data packets to its multicast group or to one unicast host.

#include "dmx/output/sacn_packetizer.h"
#include "dmx/output/udp_send_batch.h"
#include "dmx/output/udp_transport.h"
#include "dmx/engine/dmx_output_backend.h"
#include "platform/clock.h"
#include "platform/priority_inheritance_mutex.h"

#include <QUuid>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace velumbra {

class SACNOutputBackend final : public DMXOutputBackend, private UdpSendBatch::Client {
public:
    struct Options {
        std::uint16_t port = SACNPacketizer::kPort;  // tests point this at their own receiver
        std::shared_ptr<MonotonicClock> clock;       // default: the steady clock
        std::unique_ptr<UdpTransport> transport;
        // When set, packets leave through this shared socket at the end of the tick, and the
        // transport above is not used.
        std::shared_ptr<UdpSendBatch> batch;     // default: a POSIX UDP socket
    };

    SACNOutputBackend(std::uint16_t sacnUniverse, std::uint8_t priority, std::string sourceName, QUuid cid,
                      std::optional<std::string> unicastHost = std::nullopt, std::optional<std::string> id = std::nullopt);
    SACNOutputBackend(std::uint16_t sacnUniverse, std::uint8_t priority, std::string sourceName, QUuid cid,
                      std::optional<std::string> unicastHost, std::optional<std::string> id, Options options);
    ~SACNOutputBackend() override;

    std::string id() const override { return id_; }
    std::string displayName() const override { return displayName_; }
    bool isConnected() const override;
    void start() override;
    // Ends the stream with three stream-terminated packets when any data went out.
    void stop() override;
    // Stops without them: a backend for the same universe and destination takes over.
    void stopForReplacement() override;
    // Goes on with the sequence numbers of the same universe's earlier backend: a receiver
    // that follows the sequence rule would drop a stream starting over at 1.
    void continueStreamOf(const DMXOutputBackend& previous) override;
    void send(const DMXFrame& frame, int universeIndex) override;
    DMXOutputBatch* outputBatch() const override { return batch_.get(); }
    void sendChannels(std::span<const std::uint8_t> channels);

    std::uint16_t sacnUniverse() const { return sacnUniverse_; }
    // The sequence number of the last packet sent (0 before the first).
    std::uint8_t lastSequence() const;
    std::uint8_t priority() const { return priority_; }
    const std::string& sourceName() const { return sourceName_; }
    const QUuid& cid() const { return cid_; }
    const std::string& host() const { return host_; }

private:

    const std::uint16_t sacnUniverse_;
    const std::uint8_t priority_;
    const std::string sourceName_;
    const QUuid cid_;
    const std::string host_;
    const std::string id_;
    const std::string displayName_;
    const std::uint16_t port_;
    const std::shared_ptr<MonotonicClock> clock_;

    void datagramFinished(int error) override;
    void stop(bool terminateStream);

    const std::shared_ptr<UdpSendBatch> batch_;
    BatchSendFailure batchFailure_;
    mutable PriorityInheritanceMutex stateLock_;
    NetworkFrameState state_;
    bool cancelled_ = false;                   // a stopped backend is never started again
    std::unique_ptr<UdpTransport> transport_;  // guarded by stateLock_
    SACNPacketizer::Packet packet_{};          // header written once; guarded by stateLock_
};

}  // namespace velumbra
