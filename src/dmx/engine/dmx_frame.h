#pragma once
// One DMX512 universe of 512 channel bytes, addressed 1 to 512, and its two serial framings.

#include "platform/json_coding.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace velumbra {

namespace DMXConstants {
inline constexpr int channelsPerUniverse = 512;
inline constexpr int minChannel = 1;
inline constexpr int maxChannel = 512;
inline constexpr double refreshRate = 44.0;
inline constexpr double frameInterval = 1.0 / 44.0;
inline constexpr int frameIntervalMilliseconds = 22;
inline constexpr int usbProBaudRate = 57600;
inline constexpr int openDMXBaudRate = 250000;
inline constexpr std::uint8_t usbProStartOfMessage = 0x7E;
inline constexpr std::uint8_t usbProEndOfMessage = 0xE7;
inline constexpr std::uint8_t usbProSendDMXLabel = 6;
inline constexpr std::uint8_t dmxStartCode = 0;
inline constexpr double visualizationRate = 30.0;
inline constexpr double visualizationInterval = 1.0 / 30.0;
// Sizes of the two serial framings of a full frame.
inline constexpr int usbProPacketSize = 518;
inline constexpr int openDMXPacketSize = 513;

constexpr bool inChannelRange(int channel) {
    return channel >= minChannel && channel <= maxChannel;
}
}  // namespace DMXConstants

// A stored 64-bit universe index or address as the engine's int, saturating instead of
// wrapping: a huge universe becomes one the engine does not have, a huge address one that
// writes nothing, never a small number that lands on another fixture.
constexpr int saturatingInt(std::int64_t value) {
    constexpr std::int64_t low = std::numeric_limits<int>::min();
    constexpr std::int64_t high = std::numeric_limits<int>::max();
    return static_cast<int>(value < low ? low : (value > high ? high : value));
}

// The framing of a USB serial DMX widget.
enum class DMXProtocolType { dmxUSBPro, openDMX };
VELUMBRA_JSON_ENUM(DMXProtocolType, {{DMXProtocolType::dmxUSBPro, "dmxUSBPro"}, {DMXProtocolType::openDMX, "openDMX"}})

QString displayName(DMXProtocolType type);
int baudRate(DMXProtocolType type);

// A plain 512-byte value: copying it is one memcpy, and nothing in it allocates. Channel
// numbers outside 1...512 are ignored on write and read as 0, so callers never range-check.
// A frame has no lock; its owner serialises access.
class DMXFrame {
public:
    using Channels = std::array<std::uint8_t, DMXConstants::channelsPerUniverse>;

    DMXFrame() : channels_{} {}

    void setChannel(int channel, std::uint8_t value) {
        if (DMXConstants::inChannelRange(channel))
            channels_[static_cast<std::size_t>(channel - 1)] = value;
    }
    std::uint8_t channel(int channel) const {
        return DMXConstants::inChannelRange(channel) ? channels_[static_cast<std::size_t>(channel - 1)] : 0;
    }

    // Writes values[k] to start + k, stopping past 512; a start below 1 writes nothing at all.
    void setChannels(int start, std::span<const std::uint8_t> values);
    // Every channel of lower...upper that lies in 1...512 gets the value.
    void fill(int lower, int upper, std::uint8_t value);
    void clear() { channels_.fill(0); }
    void copyChannels(const DMXFrame& other) { channels_ = other.channels_; }

    // Each write is skipped on its own when its channel lies outside 1...512.
    void setRGB(int base, std::uint8_t r, std::uint8_t g, std::uint8_t b, int redOffset, int greenOffset,
                int blueOffset);
    void setRGBW(int base, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t w, int redOffset,
                 int greenOffset, int blueOffset, int whiteOffset);

    // Overwrites every channel with the linear crossfade from `from` to `to` at `progress`
    // (clamped to 0...1, NaN counts as 1), computed in single precision and truncated.
    void interpolate(const DMXFrame& from, const DMXFrame& to, float progress);
    static DMXFrame interpolated(const DMXFrame& from, const DMXFrame& to, float progress);

    // (channel number, value) of every non-zero channel, ascending.
    std::vector<std::pair<int, std::uint8_t>> activeChannels() const;

    const Channels& channels() const { return channels_; }
    const std::uint8_t* data() const { return channels_.data(); }

    template <typename Function>
    decltype(auto) withChannelBytes(Function&& function) const {
        return std::forward<Function>(function)(
            std::span<const std::uint8_t, DMXConstants::channelsPerUniverse>(channels_));
    }

    // DMX USB Pro "send DMX" message: 0x7E 0x06 0x01 0x02 0x00 <512 channels> 0xE7 (518 bytes).
    QByteArray dmxUSBProPacket() const;
    // Open DMX slot stream: the start code and 512 channels (513 bytes), no break.
    QByteArray openDMXPacket() const;
    // Allocation-free forms of the two framings for senders on the output thread.
    void writeDMXUSBProPacket(std::span<std::uint8_t, DMXConstants::usbProPacketSize> out) const;
    void writeOpenDMXPacket(std::span<std::uint8_t, DMXConstants::openDMXPacketSize> out) const;

    bool operator==(const DMXFrame&) const = default;

private:
    Channels channels_;
};

}  // namespace velumbra
