#pragma once
// Pro DJ Link datagrams: the header check, the parsers of device announcements (port 50000),
// beats (50001) and player status (50002), and the keep-alive the application sends as
// device 7. Pure functions: no state, no logging, never throw; a datagram that fails any
// check yields no record.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velumbra {

namespace ProDJLink {
inline constexpr std::array<std::uint8_t, 10> magic = {'Q', 's', 'p', 't', '1', 'W', 'm', 'J', 'O', 'L'};
inline constexpr std::uint8_t announcementType = 0x06;
inline constexpr std::uint8_t beatType = 0x28;
inline constexpr std::uint8_t statusType = 0x0A;
inline constexpr std::size_t keepAliveSize = 54;
inline constexpr std::uint8_t applicationDeviceNumber = 7;
inline constexpr const char* applicationDeviceName = "Velumbra";
}  // namespace ProDJLink

using Datagram = std::span<const std::uint8_t>;

struct ProDJLinkDevice {
    std::string id;  // "<ipAddress>:<deviceNumber>"
    std::string name;
    std::uint8_t deviceNumber = 0;
    std::string ipAddress;  // dotted decimal, or "unknown"
    double lastSeen = 0.0;  // seconds on the engine's monotonic clock
    bool operator==(const ProDJLinkDevice&) const = default;
};

struct BeatInfo {
    double bpm = 0.0;  // 0 < bpm < 300
    int beatNumber = 1;  // 1 to 4
    std::uint32_t msToNextBeat = 0;
    std::uint8_t sourceDeviceNumber = 0;
    bool operator==(const BeatInfo&) const = default;
};

struct CDJStatus {
    std::uint8_t deviceNumber = 0;
    bool isPlaying = false;
    bool isOnAir = false;
    bool isMaster = false;
    double bpm = 0.0;  // 0 when the packet's tempo is out of range
    int beatNumber = 1;
    bool operator==(const CDJStatus&) const = default;
};

bool hasProDJLinkHeader(Datagram data);
// The four bytes at offset, most significant first; 0 when they do not all lie inside.
std::uint32_t readUInt32BigEndian(Datagram data, std::size_t offset);
// `now` becomes the device's lastSeen.
std::optional<ProDJLinkDevice> parseDeviceAnnouncement(Datagram data, double now);
std::optional<BeatInfo> parseBeatPacket(Datagram data);
std::optional<CDJStatus> parseStatusPacket(Datagram data);
std::vector<std::uint8_t> makeKeepAlivePacket();

}  // namespace velumbra
