/*
 * Implements range-checked channel writes, crossfades and the two serial packets on one array of
 * 512 bytes, in which channel n sits at index n - 1. The bulk writers clip to the valid channels
 * themselves, while the colour writers rely on the check inside setChannel. Each packet getter
 * allocates a buffer of the exact size and passes it to the matching write function, so the byte
 * layout of a framing is kept in one place.
 */
#include "dmx/engine/dmx_frame.h"

#include <cstring>

namespace velumbra {

QString displayName(DMXProtocolType type) {
    switch (type) {
        case DMXProtocolType::dmxUSBPro:
            return QStringLiteral("DMX USB Pro");
        case DMXProtocolType::openDMX:
            return QStringLiteral("Open DMX");
    }
    // Reached only by a value that matches no enumerator, which gets a null string.
    return {};
}

int baudRate(DMXProtocolType type) {
    switch (type) {
        case DMXProtocolType::dmxUSBPro:
            return DMXConstants::usbProBaudRate;
        case DMXProtocolType::openDMX:
            return DMXConstants::openDMXBaudRate;
    }
    return 0;
}

void DMXFrame::setChannels(int start, std::span<const std::uint8_t> values) {
    // A low start drops the whole run instead of clipping it: five values from -3 write nothing,
    // although the fifth would fall on channel 1.
    if (start < DMXConstants::minChannel)
        return;
    for (std::size_t k = 0; k < values.size(); ++k) {
        // Added in 64 bits, since a start near the int maximum plus k would overflow an int.
        const long long channel = static_cast<long long>(start) + static_cast<long long>(k);
        if (channel > DMXConstants::maxChannel)
            break;
        channels_[static_cast<std::size_t>(channel - 1)] = values[k];
    }
}

void DMXFrame::fill(int lower, int upper, std::uint8_t value) {
    // With both bounds clipped first, 500 to 520 becomes 500 to 512, and a reversed or wholly
    // outside range leaves first above last, so the loop does not run.
    const int first = std::max(lower, DMXConstants::minChannel);
    const int last = std::min(upper, DMXConstants::maxChannel);
    for (int channel = first; channel <= last; ++channel)
        channels_[static_cast<std::size_t>(channel - 1)] = value;
}

void DMXFrame::setRGB(int base, std::uint8_t r, std::uint8_t g, std::uint8_t b, int redOffset, int greenOffset,
                      int blueOffset) {
    setChannel(base + redOffset, r);
    setChannel(base + greenOffset, g);
    setChannel(base + blueOffset, b);
}

void DMXFrame::setRGBW(int base, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t w, int redOffset,
                       int greenOffset, int blueOffset, int whiteOffset) {
    setChannel(base + redOffset, r);
    setChannel(base + greenOffset, g);
    setChannel(base + blueOffset, b);
    setChannel(base + whiteOffset, w);
}

void DMXFrame::interpolate(const DMXFrame& from, const DMXFrame& to, float progress) {
    // `progress < 1` is false for NaN, so NaN lands on 1.
    const float t = progress < 1.0f ? (progress >= 0.0f ? progress : 0.0f) : 1.0f;
    // Both inputs are read at index i before that index is written, so either of them may be this
    // frame itself.
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        const float a = static_cast<float>(from.channels_[i]);
        const float b = static_cast<float>(to.channels_[i]);
        // From 255 to 0 at 0.25 this is -63.75 + 255 = 191.25, stored as 191. With t in 0 to 1 the
        // result stays within a byte.
        const float v = (b - a) * t + a;
        channels_[i] = static_cast<std::uint8_t>(v);
    }
}

DMXFrame DMXFrame::interpolated(const DMXFrame& from, const DMXFrame& to, float progress) {
    DMXFrame frame;
    frame.interpolate(from, to, progress);
    return frame;
}

std::vector<std::pair<int, std::uint8_t>> DMXFrame::activeChannels() const {
    std::vector<std::pair<int, std::uint8_t>> active;
    for (std::size_t i = 0; i < channels_.size(); ++i)
        if (channels_[i] != 0)
            active.emplace_back(static_cast<int>(i) + 1, channels_[i]);
    return active;
}

void DMXFrame::writeDMXUSBProPacket(std::span<std::uint8_t, DMXConstants::usbProPacketSize> out) const {
    out[0] = DMXConstants::usbProStartOfMessage;
    out[1] = DMXConstants::usbProSendDMXLabel;
    out[2] = 0x01;  // data length 513 (start code + 512 channels), little-endian
    out[3] = 0x02;
    out[4] = DMXConstants::dmxStartCode;
    // Five header bytes come first, so channel n lands at out[n + 4] and channel 512 at out[516],
    // just before the end byte.
    std::memcpy(out.data() + 5, channels_.data(), channels_.size());
    out[517] = DMXConstants::usbProEndOfMessage;
}

void DMXFrame::writeOpenDMXPacket(std::span<std::uint8_t, DMXConstants::openDMXPacketSize> out) const {
    out[0] = DMXConstants::dmxStartCode;
    std::memcpy(out.data() + 1, channels_.data(), channels_.size());
}

QByteArray DMXFrame::dmxUSBProPacket() const {
    // Leaving the buffer uninitialised is fine because the writer sets every one of its 518 bytes.
    QByteArray bytes(DMXConstants::usbProPacketSize, Qt::Uninitialized);
    writeDMXUSBProPacket(std::span<std::uint8_t, DMXConstants::usbProPacketSize>(
        reinterpret_cast<std::uint8_t*>(bytes.data()), DMXConstants::usbProPacketSize));
    return bytes;
}

QByteArray DMXFrame::openDMXPacket() const {
    QByteArray bytes(DMXConstants::openDMXPacketSize, Qt::Uninitialized);
    writeOpenDMXPacket(std::span<std::uint8_t, DMXConstants::openDMXPacketSize>(
        reinterpret_cast<std::uint8_t*>(bytes.data()), DMXConstants::openDMXPacketSize));
    return bytes;
}

}  // namespace velumbra
