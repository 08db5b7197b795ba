/*
 * Reads and builds datagrams by fixed byte offsets. Each parser first passes hasType, whose length
 * check covers the fixed fields read after it; the address of an announcement has a separate
 * check. Beats and player status share the tempo and beat helpers, but an unusable tempo rejects a
 * beat and only zeroes a status. The keep-alive is written in the announcement layout, so
 * parseDeviceAnnouncement can read it back.
 */
#include "inputs/pro_dj_link_packets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace velumbra {

namespace {

// Field offsets, counted from the first byte of the UDP payload.
namespace Header {
constexpr std::size_t type = 10;
}
namespace Announcement {
// One more than the last byte that must be present: deviceNumber at 36 needs 37 bytes. The beat
// and status minimums, 93 and 167, follow from beatInBar in the same way.
constexpr std::size_t minimumLength = 37;
constexpr std::size_t nameStart = 11;
constexpr std::size_t nameEnd = 32;  // exclusive
constexpr std::size_t deviceNumber = 36;
constexpr std::size_t ipAddress = 44;
constexpr std::size_t lengthWithAddress = 48;
}  // namespace Announcement
namespace Beat {
constexpr std::size_t minimumLength = 93;
constexpr std::size_t deviceNumber = 33;
constexpr std::size_t msToNextBeat = 36;
constexpr std::size_t tempo = 90;
constexpr std::size_t beatInBar = 92;
}  // namespace Beat
namespace Status {
constexpr std::size_t minimumLength = 167;
constexpr std::size_t deviceNumber = 33;
constexpr std::size_t flags = 137;
constexpr std::size_t tempo = 146;
constexpr std::size_t beatInBar = 166;
constexpr std::uint8_t playing = 0x40;
constexpr std::uint8_t master = 0x20;
constexpr std::uint8_t onAir = 0x08;
}  // namespace Status
namespace KeepAlive {
constexpr std::size_t nameStart = 11;
// One byte less than the 21 the parser reads, so byte 31 stays zero after even the longest name.
constexpr std::size_t nameLength = 20;
constexpr std::size_t deviceNumber = 36;
}  // namespace KeepAlive

// The length is tested first, so with the minimums used here the type byte is inside the datagram
// when it is read.
bool hasType(Datagram data, std::size_t minimumLength, std::uint8_t type) {
    return data.size() >= minimumLength && hasProDJLinkHeader(data) && data[Header::type] == type;
}

int clampBeat(std::uint8_t value) { return std::clamp<int>(value, 1, 4); }

// Two bytes, high one first, in hundredths: 0x2E 0xE0 is 12000, which gives 120.0. The caller must
// have checked that offset + 1 is inside.
double tempoAt(Datagram data, std::size_t offset) { return double(data[offset] * 256 + data[offset + 1]) / 100.0; }

bool isValidTempo(double bpm) { return bpm > 0.0 && bpm < 300.0; }

std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool hasProDJLinkHeader(Datagram data) {
    // std::equal reads ten bytes whatever the span holds, so the size test must come first.
    return data.size() >= ProDJLink::magic.size() && std::equal(ProDJLink::magic.begin(), ProDJLink::magic.end(), data.begin());
}

std::uint32_t readUInt32BigEndian(Datagram data, std::size_t offset) {
    if (offset + 3 >= data.size())
        return 0;
    // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of int.
    return std::uint32_t(data[offset]) << 24 | std::uint32_t(data[offset + 1]) << 16 |
           std::uint32_t(data[offset + 2]) << 8 | std::uint32_t(data[offset + 3]);
}

std::optional<ProDJLinkDevice> parseDeviceAnnouncement(Datagram data, double now) {
    using namespace Announcement;
    if (!hasType(data, minimumLength, ProDJLink::announcementType))
        return std::nullopt;
    ProDJLinkDevice device;
    device.deviceNumber = data[deviceNumber];

    const auto field = data.subspan(nameStart, std::min(nameEnd, data.size()) - nameStart);
    const auto end = std::find(field.begin(), field.end(), std::uint8_t(0));
    // Only bytes before the zero count; a single one of 0x80 or more replaces the whole name,
    // giving CDJ-3 for device 3.
    const bool ascii = std::all_of(field.begin(), end, [](std::uint8_t byte) { return byte < 0x80; });
    const std::string name = ascii ? std::string(field.begin(), end) : fmt::format("CDJ-{}", device.deviceNumber);

    device.ipAddress = data.size() < lengthWithAddress
                           ? std::string("unknown")
                           : fmt::format("{}.{}.{}.{}", data[ipAddress], data[ipAddress + 1], data[ipAddress + 2],
                                         data[ipAddress + 3]);
    device.name = trimSpacesAndTabs(name);
    device.lastSeen = now;
    // Devices with the same number stay apart by address; those without an address share an id
    // such as unknown:2.
    device.id = fmt::format("{}:{}", device.ipAddress, device.deviceNumber);
    return device;
}

std::optional<BeatInfo> parseBeatPacket(Datagram data) {
    using namespace Beat;
    if (!hasType(data, minimumLength, ProDJLink::beatType))
        return std::nullopt;
    BeatInfo beat;
    beat.sourceDeviceNumber = data[deviceNumber];
    beat.msToNextBeat = readUInt32BigEndian(data, msToNextBeat);
    beat.bpm = tempoAt(data, tempo);
    beat.beatNumber = clampBeat(data[beatInBar]);
    if (!isValidTempo(beat.bpm))
        return std::nullopt;
    return beat;
}

std::optional<CDJStatus> parseStatusPacket(Datagram data) {
    using namespace Status;
    if (!hasType(data, minimumLength, ProDJLink::statusType))
        return std::nullopt;
    CDJStatus status;
    status.deviceNumber = data[deviceNumber];
    const std::uint8_t stateFlags = data[flags];
    status.isPlaying = (stateFlags & playing) != 0;
    status.isMaster = (stateFlags & master) != 0;
    status.isOnAir = (stateFlags & onAir) != 0;
    const double bpm = tempoAt(data, tempo);
    // Unlike a beat, the packet is kept: a raw 30000 gives 300.0, which is out of range and
    // becomes 0.
    status.bpm = isValidTempo(bpm) ? bpm : 0.0;
    status.beatNumber = clampBeat(data[beatInBar]);
    return status;
}

std::vector<std::uint8_t> makeKeepAlivePacket() {
    // The zero fill pads the name and leaves the address bytes reading as 0.0.0.0.
    std::vector<std::uint8_t> packet(ProDJLink::keepAliveSize, 0);
    std::copy(ProDJLink::magic.begin(), ProDJLink::magic.end(), packet.begin());
    packet[Header::type] = ProDJLink::announcementType;
    const std::size_t nameLength = std::min(std::strlen(ProDJLink::applicationDeviceName), KeepAlive::nameLength);
    std::memcpy(packet.data() + KeepAlive::nameStart, ProDJLink::applicationDeviceName, nameLength);
    packet[KeepAlive::deviceNumber] = ProDJLink::applicationDeviceNumber;
    return packet;
}

}  // namespace velumbra
