#pragma once
// ArtDmx packets: 530 bytes by UDP to port 6454.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velumbra::ArtNetPacketizer {

inline constexpr std::size_t kPacketLength = 530;
inline constexpr std::uint16_t kPort = 6454;
inline constexpr std::size_t kDataOffset = 18;
inline constexpr std::size_t kSequenceOffset = 12;
// The port address has 15 bits (Net 7 bits, SubUni 8 bits).
inline constexpr std::uint16_t kMaxPortAddress = 0x7FFF;

using Packet = std::array<std::uint8_t, kPacketLength>;

// The whole packet for a universe, a sequence number and up to 512 channel bytes.
Packet buildArtDmxPacket(std::uint16_t universe, std::uint8_t sequence, std::span<const std::uint8_t> channels);

// Writes every field but the sequence number and the data into `packet` (length 512); the
// senders build this once and then copy only the sequence and the channel bytes.
void writeHeader(Packet& packet, std::uint16_t universe);

// A clear message when Art-Net cannot carry the port address, else nothing.
std::optional<std::string> portAddressError(std::int64_t universe);

}  // namespace velumbra::ArtNetPacketizer
