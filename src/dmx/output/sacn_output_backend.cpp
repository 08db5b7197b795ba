/*
 * Sends channel data as E1.31 packets built on one prepared header, so that a send fills in only
 * the sequence number and the 512 slots. start checks the universe and host, then attaches to the
 * shared batch or opens the backend's own transport; until that succeeds, frames are dropped. With
 * a batch, packets are queued and their results return through datagramFinished; without one they
 * go out at once under stateLock_. Stopping is final. stop ends the stream for receivers, while
 * stopForReplacement stays silent so that a successor can go on with the numbering it took through
 * continueStreamOf.
 */
#include "dmx/output/sacn_output_backend.h"

#include "dmx/output/universe_output_patch.h"
#include "platform/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace velumbra {
namespace {

const Logger& sacnOutputBackendLog() {
    static const Logger logger("com.velumbra", "sACN");
    return logger;
}

}  // namespace

SACNOutputBackend::SACNOutputBackend(std::uint16_t sacnUniverse, std::uint8_t priority, std::string sourceName,
                                     QUuid cid, std::optional<std::string> unicastHost, std::optional<std::string> id)
    : SACNOutputBackend(sacnUniverse, priority, std::move(sourceName), cid, std::move(unicastHost), std::move(id),
                        Options{}) {}

SACNOutputBackend::SACNOutputBackend(std::uint16_t sacnUniverse, std::uint8_t priority, std::string sourceName,
                                     QUuid cid, std::optional<std::string> unicastHost, std::optional<std::string> id,
                                     Options options)
    : sacnUniverse_(sacnUniverse),
      priority_(priority),
      sourceName_(std::move(sourceName)),
      cid_(cid),
      host_(unicastHost ? *unicastHost : UniverseOutputPatch::sacnMulticastAddress(sacnUniverse)),
      id_(id ? *id : std::string("sacn.") + host_ + '.' + std::to_string(sacnUniverse)),
      displayName_(std::string("sACN \u2192 ") + host_ + std::string(" (univ ") + std::to_string(sacnUniverse)
                   + ')'),
      port_(options.port),
      clock_(options.clock ? std::move(options.clock) : SteadyClock::shared()),
      batch_(std::move(options.batch)),
      transport_(options.transport ? std::move(options.transport) : makePosixUdpTransport()) {
    // Uses the members, since the sourceName parameter has been moved from by now.
    SACNPacketizer::writeHeader(packet_, cid_, sourceName_, sacnUniverse_, priority_);
}

// Ends the stream if nobody stopped it. After an earlier stop or stopForReplacement, cancelled_ is
// set and no termination packets go out here.
SACNOutputBackend::~SACNOutputBackend() { stop(); }

bool SACNOutputBackend::isConnected() const {
    std::lock_guard lock(stateLock_);
    // Direct sends record a failure in state_ and batched ones in batchFailure_, so both are
    // asked.
    return state_.isReady && !state_.lastSendFailed && !batchFailure_.failed();
}

void SACNOutputBackend::start() {
    std::lock_guard lock(stateLock_);
    // A start that failed leaves both flags unset and may be tried again; a second start of a
    // ready backend does nothing.
    if (cancelled_ || state_.isReady)
        return;
    // A universe E1.31 cannot carry is refused rather than folded onto another one.
    if (auto problem = SACNPacketizer::universeError(sacnUniverse_)) {
        sacnOutputBackendLog().error(fmt::format("[sACN] failed: {}", *problem));
        return;
    }
    const std::string& host = host_;
    sockaddr_in destination{};
    if (!makeIPv4Destination(host.c_str(), port_, destination)) {
        sacnOutputBackendLog().error(fmt::format("[sACN] failed: host {} is not a dotted-quad IPv4 address", host));
        return;
    }
    // Both calls return 0 on success and otherwise an error number that strerror can describe.
    if (const int err = batch_ ? batch_->attach(false) : transport_->open(); err != 0) {
        sacnOutputBackendLog().error(fmt::format("[sACN] failed: {}", std::strerror(err)));
        return;
    }
    state_.destination = destination;
    state_.isReady = true;
    state_.lastSendFailed = false;
    batchFailure_.clear();
    sacnOutputBackendLog().debug(fmt::format("[sACN] connection ready univ {}", sacnUniverse_));
}

void SACNOutputBackend::stop() { stop(true); }

void SACNOutputBackend::stopForReplacement() { stop(false); }

void SACNOutputBackend::stop(bool terminateStream) {
    // A stream that went out ends as E1.31 asks: three packets with the stream-terminated
    // option, in sequence, so receivers release the universe at once instead of holding the
    // last frame until their source timeout.
    std::vector<SACNPacketizer::Packet> last;
    sockaddr_in destination{};
    {
        std::lock_guard lock(stateLock_);
        // Must be worked out before the two flags below change. Sequence 0 means that no packet
        // was numbered here or taken over from an earlier backend, so there is no stream to end;
        // cancelled_ keeps a second stop from ending it again.
        const bool streaming = terminateStream && !cancelled_ && state_.isReady && state_.sequence != 0;
        cancelled_ = true;
        state_.isReady = false;
        if (streaming) {
            destination = state_.destination;
            for (int i = 0; i < SACNPacketizer::kTerminationPackets; ++i) {
                SACNPacketizer::Packet packet = packet_;
                // Wraps from 255 to 1, because 0 stands for "nothing sent yet". After 254 the
                // three packets carry 255, 1 and 2.
                state_.sequence = state_.sequence == 255 ? 1 : std::uint8_t(state_.sequence + 1);
                packet[SACNPacketizer::kSequenceOffset] = state_.sequence;
                packet[SACNPacketizer::kOptionsOffset] = SACNPacketizer::kStreamTerminated;
                // The last frame is taken from state_, since packet_ does not receive the slots
                // when a batch is used. After a frame of 24 channels, 24 values are repeated and
                // 488 slots are zero.
                const std::size_t count = std::min(state_.lastSentCount, state_.lastSentBytes.size());
                std::memset(packet.data() + SACNPacketizer::kSlotsOffset, 0, 512);
                std::memcpy(packet.data() + SACNPacketizer::kSlotsOffset, state_.lastSentBytes.data(), count);
                last.push_back(packet);
            }
        }
        // The transport is used and closed while the lock is held, and the termination packets
        // have to leave before the close.
        if (!batch_) {
            for (const auto& packet : last)
                transport_->sendTo(packet.data(), packet.size(), destination);
            transport_->close();
        }
    }
    // Outside the state lock: a flush reporting back takes it while holding the batch's. The
    // frames still waiting are dropped first, so nothing of this stream follows its end.
    if (batch_) {
        batch_->detach(this);
        for (const auto& packet : last)
            batch_->sendNow(packet.data(), packet.size(), destination);
    }
}

void SACNOutputBackend::continueStreamOf(const DMXOutputBackend& previous) {
    const auto* earlier = dynamic_cast<const SACNOutputBackend*>(&previous);
    // Only an sACN backend for the same universe has numbers worth continuing; anything else
    // leaves the sequence as it is.
    if (!earlier || earlier == this || earlier->sacnUniverse_ != sacnUniverse_)
        return;
    // The two locks are taken one after the other and never together, so no lock order between
    // backends is needed. The number is a snapshot: if the earlier backend sends after this, both
    // use the same numbers.
    std::uint8_t sequence = 0;
    {
        std::lock_guard lock(earlier->stateLock_);
        sequence = earlier->state_.sequence;
    }
    std::lock_guard lock(stateLock_);
    state_.sequence = sequence;
}

// Called by the batch with the result of a queued packet. The queued path does not reach
// finishSend, so this is how isConnected learns of its failures.
void SACNOutputBackend::datagramFinished(int error) {
    batchFailure_.record(error, sacnOutputBackendLog(), "[sACN] failed: ");
}

std::uint8_t SACNOutputBackend::lastSequence() const {
    std::lock_guard lock(stateLock_);
    return state_.sequence;
}

// The index is ignored: the universe in the packet was fixed at construction.
void SACNOutputBackend::send(const DMXFrame& frame, int) { sendChannels(frame.channels()); }

void SACNOutputBackend::sendChannels(std::span<const std::uint8_t> channels) {
    const double now = clock_->now();
    // Channels beyond 512 are cut off, as a packet has 512 slots.
    const std::size_t count = std::min<std::size_t>(channels.size(), 512);
    std::lock_guard lock(stateLock_);
    if (!state_.isReady)
        return;
    // beginSend can turn the frame down, and then nothing is sent. It has to run before writeBody,
    // which reads the sequence from state_.
    if (!state_.beginSend(channels, now))
        return;

    // The sequence and the slots after the header written once; into the batch's slot
    // directly, so the channel bytes are copied once.
    const auto writeBody = [&](std::uint8_t* out) {
        out[SACNPacketizer::kSequenceOffset] = state_.sequence;
        // An empty span may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (count > 0)
            std::memcpy(out + SACNPacketizer::kSlotsOffset, channels.data(), count);
        // Clears what lies beyond a short frame, where packet_ still holds the frame before: 24
        // channels leave 488 slots to zero.
        if (count < 512)
            std::memset(out + SACNPacketizer::kSlotsOffset + count, 0, 512 - count);
    };
    if (batch_) {
        batch_->queue(packet_.size(), state_.destination, this, [&](std::span<std::uint8_t> out) {
            // The header goes first, because writeBody then puts the current sequence over the one
            // copied from packet_, which this path does not update.
            std::memcpy(out.data(), packet_.data(), SACNPacketizer::kSlotsOffset);
            writeBody(out.data());
        });  // the result arrives with the flush
        return;
    }
    writeBody(packet_.data());
    // The socket is closed only under this lock, so a concurrent stop never races the write.
    state_.finishSend(transport_->sendTo(packet_.data(), packet_.size(), state_.destination), sacnOutputBackendLog(),
                      "[sACN] failed: ");
}

}  // namespace velumbra
