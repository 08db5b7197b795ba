/*
 * Builds E1.31 data packets at fixed byte offsets and keeps the source identifier in the user
 * defaults. buildDataPacket lets writeHeader clear the packet and fill in the constant fields,
 * then adds the sequence number and slots. That order matters, because writeHeader wipes the whole
 * packet first.
 */
#include "dmx/output/sacn_packetizer.h"

#include "platform/user_defaults.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace velumbra::SACNPacketizer {
namespace {

// Multi-byte fields go high byte first: 0x1234 becomes 0x12, 0x34.
void put16(Packet& p, std::size_t offset, std::uint16_t value) {
    p[offset] = std::uint8_t(value >> 8);
    p[offset + 1] = std::uint8_t(value & 0xFF);
}

void put32(Packet& p, std::size_t offset, std::uint32_t value) {
    p[offset] = std::uint8_t(value >> 24);
    p[offset + 1] = std::uint8_t(value >> 16);
    p[offset + 2] = std::uint8_t(value >> 8);
    p[offset + 3] = std::uint8_t(value);
}

}  // namespace

QUuid persistentCID(UserDefaults& defaults) {
    const QString key = QString::fromLatin1(kCIDKey);
    if (auto stored = defaults.string(key)) {
        const QUuid uuid = QUuid::fromString(stored->trimmed());
        if (!uuid.isNull())
            return uuid;
    }
    const QUuid uuid = QUuid::createUuid();
    // Stored before it is returned, so the next call finds the same identifier.
    defaults.setValue(key, uuid.toString(QUuid::WithoutBraces).toUpper());
    return uuid;
}

QUuid persistentCID() { return persistentCID(UserDefaults::standard()); }

void writeHeader(Packet& p, const QUuid& cid, std::string_view sourceName, std::uint16_t universe,
                 std::uint8_t priority) {
    // Fields not written below rely on this zero fill, among them the options, the end of the
    // source name and the start code at 125.
    p.fill(0);
    // Root layer
    put16(p, 0, 0x0010);
    static constexpr char kAcnId[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
    std::memcpy(p.data() + 4, kAcnId, sizeof kAcnId);
    // The lower bits hold the length from this offset to the packet's end, here 622.
    put16(p, 16, 0x7000 | (kPacketLength - 16));
    put32(p, 18, 0x00000004);
    const QByteArray cidBytes = cid.toRfc4122();
    std::memcpy(p.data() + 22, cidBytes.constData(), 16);
    // Framing layer
    put16(p, 38, 0x7000 | (kPacketLength - 38));
    put32(p, 40, 0x00000002);
    std::memcpy(p.data() + 44, sourceName.data(), std::min<std::size_t>(sourceName.size(), 63));
    p[kPriorityOffset] = priority;
    put16(p, kUniverseOffset, universe);
    // DMP layer
    put16(p, 115, 0x7000 | (kPacketLength - 115));
    p[117] = 0x02;
    p[118] = 0xA1;
    put16(p, 121, 0x0001);
    // 0x0201 is 513: the start code and 512 slots.
    put16(p, 123, 0x0201);
}

Packet buildDataPacket(const QUuid& cid, std::string_view sourceName, std::uint16_t universe, std::uint8_t priority,
                       std::uint8_t sequence, std::span<const std::uint8_t> channels) {
    Packet p;
    writeHeader(p, cid, sourceName, universe, priority);
    p[kSequenceOffset] = sequence;
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!channels.empty())
        std::memcpy(p.data() + kSlotsOffset, channels.data(), std::min<std::size_t>(channels.size(), 512));
    return p;
}

std::optional<std::string> universeError(std::int64_t universe) {
    if (universe >= kMinUniverse && universe <= kMaxUniverse)
        return std::nullopt;
    return fmt::format("sACN universe {} cannot be sent: E1.31 universes run from {} to {}", universe, kMinUniverse,
                       kMaxUniverse);
}

}  // namespace velumbra::SACNPacketizer
