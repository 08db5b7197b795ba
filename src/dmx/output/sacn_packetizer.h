#pragma once
// E1.31 (sACN) data packets and the installation's source identity.

#include <QUuid>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velumbra {

class UserDefaults;

namespace SACNPacketizer {

inline constexpr std::size_t kPacketLength = 638;
inline constexpr std::uint8_t kDefaultPriority = 100;
inline constexpr std::uint16_t kPort = 5568;
inline constexpr std::size_t kPriorityOffset = 108;
inline constexpr std::size_t kSequenceOffset = 111;
inline constexpr std::size_t kOptionsOffset = 112;
// Options bit 6: the source stops sending this universe; receivers drop it at once.
inline constexpr std::uint8_t kStreamTerminated = 0x40;
// A stream ends with this many packets carrying the bit.
inline constexpr int kTerminationPackets = 3;
inline constexpr std::size_t kUniverseOffset = 113;
inline constexpr std::size_t kSlotsOffset = 126;
inline constexpr std::uint16_t kMinUniverse = 1;
inline constexpr std::uint16_t kMaxUniverse = 63999;
inline const char* const kCIDKey = "velumbra.sacn.cid";

using Packet = std::array<std::uint8_t, kPacketLength>;

// The component identifier kept under "velumbra.sacn.cid"; created and stored on first use,
// and replaced when the stored text is not a UUID.
QUuid persistentCID(UserDefaults& defaults);
QUuid persistentCID();  // the standard user defaults

Packet buildDataPacket(const QUuid& cid, std::string_view sourceName, std::uint16_t universe, std::uint8_t priority,
                       std::uint8_t sequence, std::span<const std::uint8_t> channels);

// Every field but the sequence number and the slots; senders write this once.
void writeHeader(Packet& packet, const QUuid& cid, std::string_view sourceName, std::uint16_t universe,
                 std::uint8_t priority);

// A clear message when E1.31 cannot carry the universe (data universes are 1 to 63999).
std::optional<std::string> universeError(std::int64_t universe);

}  // namespace SACNPacketizer
}  // namespace velumbra
