/*
 * Lays out ArtDmx packets byte by byte and tells which port addresses they can carry. A packet
 * starts zeroed, gets its fixed fields with length 512, and then the real channel count overwrites
 * that length, so bytes behind a short list stay zero.
 */
#include "dmx/output/artnet_packetizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace velumbra::ArtNetPacketizer {
namespace {

// High byte first, unlike the OpCode: 512 becomes 0x02, 0x00.
void writeLength(Packet& packet, std::size_t n) {
    packet[16] = std::uint8_t(n >> 8);
    packet[17] = std::uint8_t(n & 0xFF);
}

}  // namespace

void writeHeader(Packet& packet, std::uint16_t universe) {
    static constexpr char kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
    std::memcpy(packet.data(), kId, sizeof kId);
    packet[8] = 0x00;  // OpCode 0x5000, little-endian
    packet[9] = 0x50;
    packet[10] = 0;  // protocol version 14
    packet[11] = 14;
    packet[13] = 0;  // physical
    packet[14] = std::uint8_t(universe & 0xFF);
    packet[15] = std::uint8_t((universe >> 8) & 0x7F);
    writeLength(packet, 512);
}

Packet buildArtDmxPacket(std::uint16_t universe, std::uint8_t sequence, std::span<const std::uint8_t> channels) {
    Packet packet{};
    writeHeader(packet, universe);
    packet[kSequenceOffset] = sequence;
    // Channels past 512 are dropped without an error.
    const std::size_t n = std::min<std::size_t>(channels.size(), 512);
    writeLength(packet, n);
    if (n > 0)
        std::memcpy(packet.data() + kDataOffset, channels.data(), n);
    return packet;
}

// The wide signed type lets negative and oversized values be refused before they are narrowed to
// 16 bits.
std::optional<std::string> portAddressError(std::int64_t universe) {
    if (universe >= 0 && universe <= kMaxPortAddress)
        return std::nullopt;
    return fmt::format("Art-Net universe {} cannot be sent: Art-Net port addresses run from 0 to {}", universe,
                       kMaxPortAddress);
}

}  // namespace velumbra::ArtNetPacketizer
