/*
 * Sends one universe's channel values as Art-Net datagrams, either straight through a UDP
 * transport or by way of a batch that reports each result later. The constructor prepares the
 * packet header, start() fixes the destination and marks the backend ready, and each send fills in
 * sequence, length and data. Sending state is guarded by stateLock_. The sequence number outlives
 * a single backend: a successor takes it from its predecessor or from the sequence book.
 */
#include "dmx/output/artnet_output_backend.h"

#include "platform/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velumbra {
namespace {

const Logger& artnetOutputBackendLog() {
    static const Logger logger("com.velumbra", "ArtNet");
    return logger;
}

std::string defaultId(const std::string& host, std::uint16_t universe) {
    return std::string("artnet.") + host + '.' + std::to_string(universe);
}

}  // namespace

// Returns 0 for a stream with no number kept; stop() never stores a 0, so the two cases do not
// mix.
std::uint8_t ArtNetSequenceBook::last(const std::string& stream) const {
    std::lock_guard lock(lock_);
    const auto found = sequences_.find(stream);
    return found == sequences_.end() ? 0 : found->second;
}

void ArtNetSequenceBook::keep(const std::string& stream, std::uint8_t sequence) {
    std::lock_guard lock(lock_);
    sequences_[stream] = sequence;
}

ArtNetOutputBackend::ArtNetOutputBackend(std::string host, std::uint16_t artNetUniverse, bool broadcast,
                                         std::optional<std::string> id)
    : ArtNetOutputBackend(std::move(host), artNetUniverse, broadcast, std::move(id), Options{}) {}

// Members are initialised in the order the class declares them, so id_ and displayName_, which
// read host, have to be declared ahead of host_, which moves from it.
ArtNetOutputBackend::ArtNetOutputBackend(std::string host, std::uint16_t artNetUniverse, bool broadcast,
                                         std::optional<std::string> id, Options options)
    : id_(id ? *id : defaultId(host, artNetUniverse)),
      displayName_(std::string("Art-Net \u2192 ") + host + std::string(" (univ ")
                   + std::to_string(artNetUniverse) + ')'),
      artNetUniverse_(artNetUniverse),
      host_(std::move(host)),
      broadcast_(broadcast),
      port_(options.port),
      clock_(options.clock ? std::move(options.clock) : SteadyClock::shared()),
      batch_(std::move(options.batch)),
      sequences_(std::move(options.sequences)),
      transport_(options.transport ? std::move(options.transport) : makePosixUdpTransport()) {
    ArtNetPacketizer::writeHeader(packet_, artNetUniverse_);
    if (sequences_)
        state_.sequence = sequences_->last(streamKey());
}

// The key is built from where the packets go, not from id_, so a backend with another id but the
// same host, port and universe picks up the same sequence.
std::string ArtNetOutputBackend::streamKey() const {
    return host_ + ':' + std::to_string(port_) + '/' + std::to_string(artNetUniverse_);
}

ArtNetOutputBackend::~ArtNetOutputBackend() { stop(); }

// Does nothing unless the previous backend is another Art-Net one with the same universe, host and
// port.
void ArtNetOutputBackend::continueStreamOf(const DMXOutputBackend& previous) {
    const auto* earlier = dynamic_cast<const ArtNetOutputBackend*>(&previous);
    if (!earlier || earlier == this || earlier->artNetUniverse_ != artNetUniverse_ || earlier->host_ != host_ ||
        earlier->port_ != port_)
        return;
    // The number passes through a local so that the two state locks are held one after the other,
    // never together; two backends continuing each other at once cannot deadlock.
    std::uint8_t sequence = 0;
    {
        std::lock_guard lock(earlier->stateLock_);
        sequence = earlier->state_.sequence;
    }
    std::lock_guard lock(stateLock_);
    state_.sequence = sequence;
}

// A failed direct send shows in state_, a failed queued one in batchFailure_; either makes a ready
// backend count as not connected.
bool ArtNetOutputBackend::isConnected() const {
    std::lock_guard lock(stateLock_);
    return state_.isReady && !state_.lastSendFailed && !batchFailure_.failed();
}

void ArtNetOutputBackend::start() {
    // A universe the protocol cannot carry is refused rather than folded onto another one.
    if (auto problem = ArtNetPacketizer::portAddressError(artNetUniverse_)) {
        artnetOutputBackendLog().error(fmt::format("[ArtNet] {}", *problem));
        return;
    }
    std::lock_guard lock(stateLock_);
    if (state_.isReady)
        return;
    // With a batch the backend attaches to it and leaves its own transport unopened. Both ways
    // return 0 for success or an error number for the log.
    if (const int err = batch_ ? batch_->attach(false) : transport_->open(); err != 0) {
        artnetOutputBackendLog().error(fmt::format("[ArtNet] socket() failed: {}", std::strerror(err)));
        return;
    }
    if (broadcast_) {
        if (const int err = batch_ ? batch_->attach(true) : transport_->enableBroadcast(); err != 0) {
            artnetOutputBackendLog().error(fmt::format("[ArtNet] SO_BROADCAST failed: {}", std::strerror(err)));
            transport_->close();
            return;
        }
    }
    const std::string& host = host_;
    sockaddr_in destination{};
    if (!makeIPv4Destination(host.c_str(), port_, destination)) {
        artnetOutputBackendLog().error(fmt::format("[ArtNet] inet_pton failed for host {} \u2014 expected dotted-quad IPv4", host));
        transport_->close();
        return;
    }
    state_.destination = destination;
    state_.isReady = true;
    // Failures from an earlier run are forgotten, so a restarted backend counts as connected until
    // a send fails.
    state_.lastSendFailed = false;
    batchFailure_.clear();
    artnetOutputBackendLog().debug(fmt::format("[ArtNet] ready to {} univ {} (broadcast={})", host, artNetUniverse_,
                            broadcast_ ? "true" : "false"));
}

void ArtNetOutputBackend::stop() {
    {
        std::lock_guard lock(stateLock_);
        // Once, when it stops sending: a second stop (its destructor) comes after a successor
        // may have moved the node's sequence on.
        if (sequences_ && state_.isReady && state_.sequence != 0)
            sequences_->keep(streamKey(), state_.sequence);
        state_.isReady = false;
        transport_->close();
    }
    // Outside the state lock: a flush reporting back takes it while holding the batch's.
    if (batch_)
        batch_->detach(this);
}

void ArtNetOutputBackend::datagramFinished(int error) {
    batchFailure_.record(error, artnetOutputBackendLog(), "[ArtNet] sendto failed: ");
}

std::uint8_t ArtNetOutputBackend::lastSequence() const {
    std::lock_guard lock(stateLock_);
    return state_.sequence;
}

// The universe index is ignored: the target universe was set at construction and is already in the
// header.
void ArtNetOutputBackend::send(const DMXFrame& frame, int) { sendChannels(frame.channels()); }

void ArtNetOutputBackend::sendChannels(std::span<const std::uint8_t> channels) {
    const double now = clock_->now();
    // Channels past 512 are dropped.
    const std::size_t count = std::min<std::size_t>(channels.size(), 512);
    std::lock_guard lock(stateLock_);
    // The transport is checked only without a batch, since with one it is never opened.
    if (!state_.isReady || (!batch_ && !transport_->isOpen()))
        return;
    // False means this frame is not to be sent, and nothing is written or queued for it.
    if (!state_.beginSend(channels, now))
        return;

    // The sequence, length and data after the header written once; into the batch's slot
    // directly, so the channel bytes are copied once.
    const auto writeBody = [&](std::uint8_t* out) {
        out[ArtNetPacketizer::kSequenceOffset] = state_.sequence;
        // High byte first: 300 channels give 1 and 44, as 1 * 256 + 44 = 300.
        out[16] = std::uint8_t(count >> 8);
        out[17] = std::uint8_t(count & 0xFF);
        std::memcpy(out + ArtNetPacketizer::kDataOffset, channels.data(), count);
        // The datagram keeps its full size, so a short frame is filled up with zeros: 300 channels
        // leave 212 bytes to clear. Otherwise packet_, which is reused, would still carry values
        // from a longer frame before it.
        if (count < 512)
            std::memset(out + ArtNetPacketizer::kDataOffset + count, 0, 512 - count);
    };
    if (batch_) {
        // The writer captures locals and the caller's channels by reference, so it may run only
        // until this call returns. It copies the prepared header first, then writeBody() puts the
        // current sequence and length over it.
        batch_->queue(packet_.size(), state_.destination, this, [&](std::span<std::uint8_t> out) {
            std::memcpy(out.data(), packet_.data(), ArtNetPacketizer::kDataOffset);
            writeBody(out.data());
        });  // the result arrives with the flush
        return;
    }
    writeBody(packet_.data());
    // A direct send knows its result at once and records it while the state lock is still held.
    state_.finishSend(transport_->sendTo(packet_.data(), packet_.size(), state_.destination), artnetOutputBackendLog(),
                      "[ArtNet] sendto failed: ");
}

}  // namespace velumbra
