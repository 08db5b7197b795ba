/*
 * Checks the parsers and the keep-alive builder against packets assembled by hand. header() lays
 * down the magic and type, and announcement(), beat() and status() add their fields on top. The
 * parser tests run tables of named cases and compare the whole optional record, so a wrong field
 * and a missing rejection both fail. Several cases sit on either side of a limit, such as a length
 * or a tempo.
 */
#include "inputs/pro_dj_link_packets.h"

#include <gtest/gtest.h>

#include <vector>

namespace velumbra {
namespace pro_dj_link_packets_test {

using Bytes = std::vector<std::uint8_t>;

// Packets written out field by field, independent of the parsers' offsets.
Bytes header(std::uint8_t type, std::size_t length) {
    Bytes p(length, 0);
    const char magic[] = "Qspt1WmJOL";
    // Stops early for a short packet, so length 9 gives a cut magic and length 10 a whole magic
    // with no type byte.
    for (std::size_t i = 0; i < 10 && i < length; ++i)
        p[i] = std::uint8_t(magic[i]);
    if (length > 10)
        p[10] = type;  // packet type
    return p;
}

Bytes announcement(const std::string& name, std::uint8_t number, std::vector<std::uint8_t> ip = {192, 168, 1, 20},
                   std::size_t length = 54) {
    Bytes p = header(0x06, length);
    // A name longer than 21 characters is cut after byte 31, so it cannot run into the device
    // number.
    for (std::size_t i = 0; i < name.size() && 11 + i < 32; ++i)
        p[11 + i] = std::uint8_t(name[i]);  // name, zero padded, bytes 11-31
    p[36] = number;                         // device number
    if (length >= 48)
        std::copy(ip.begin(), ip.end(), p.begin() + 44);  // IPv4, bytes 44-47
    return p;
}

Bytes beat(std::uint16_t rawTempo, std::uint8_t beatInBar, std::uint8_t device = 2, std::uint32_t msToNext = 500,
           std::size_t length = 96) {
    // Built at full size and cut at the end, so the fields can be written whatever length is asked
    // for; of these fields, a length of 92 drops just the beat within the bar.
    Bytes p = header(0x28, 96);
    p[33] = device;  // sender
    p[36] = std::uint8_t(msToNext >> 24);  // ms to next beat, big-endian, bytes 36-39
    p[37] = std::uint8_t(msToNext >> 16);
    p[38] = std::uint8_t(msToNext >> 8);
    p[39] = std::uint8_t(msToNext);
    p[90] = std::uint8_t(rawTempo >> 8);  // tempo x 100, bytes 90-91
    p[91] = std::uint8_t(rawTempo);
    p[92] = beatInBar;  // beat within the bar
    p.resize(length);
    return p;
}

Bytes status(std::uint16_t rawTempo, std::uint8_t flags, std::uint8_t beatInBar = 3, std::uint8_t device = 3,
             std::size_t length = 212) {
    // Cut at the end like beat(): length 166 loses the beat at byte 166, while 167 keeps it as the
    // last byte.
    Bytes p = header(0x0A, 212);
    p[33] = device;  // sender
    p[137] = flags;  // state flags
    p[146] = std::uint8_t(rawTempo >> 8);  // tempo x 100, bytes 146-147
    p[147] = std::uint8_t(rawTempo);
    p[166] = beatInBar;  // beat within the bar
    p.resize(length);
    return p;
}

TEST(ProDJLinkPackets, HeaderNeedsAllTenMagicBytes) {
    EXPECT_TRUE(hasProDJLinkHeader(header(0x06, 10)));
    EXPECT_FALSE(hasProDJLinkHeader(header(0x06, 9)));
    for (std::size_t i = 0; i < 10; ++i) {
        Bytes wrong = announcement("CDJ", 2);
        // One flipped bit in an otherwise valid announcement, so the magic alone can cause the
        // rejection.
        wrong[i] ^= 0x01;
        EXPECT_FALSE(hasProDJLinkHeader(wrong)) << i;
        EXPECT_FALSE(parseDeviceAnnouncement(wrong, 0.0)) << i;
    }
    EXPECT_EQ(readUInt32BigEndian(Bytes{1, 2, 3, 4}, 0), 0x01020304u);
    EXPECT_EQ(readUInt32BigEndian(Bytes{1, 2, 3, 4}, 1), 0u);  // would run past the end
}

TEST(ProDJLinkPackets, ParsesDeviceAnnouncements) {
    struct Case {
        const char* name;
        Bytes packet;
        std::optional<ProDJLinkDevice> expected;
    };
    Bytes fullName = announcement("", 4);
    // Fills all 21 name bytes with A to U, leaving no zero to end the name.
    for (std::size_t i = 11; i < 32; ++i)
        fullName[i] = std::uint8_t('A' + (i - 11));
    Bytes highByte = announcement("CDJ-3000", 3);
    // Replaces the J. The expected CDJ-3 is the fallback built from device number 3, not the start
    // of the name sent.
    highByte[13] = 0xC3;
    // Expected values are id, name, device number, address and lastSeen; the 5.0 is the time
    // passed to the parser below.
    const std::vector<Case> cases = {
        {"36 bytes", announcement("CDJ", 2, {}, 36), std::nullopt},
        {"37 bytes: no address", announcement("CDJ-2000", 2, {}, 37), ProDJLinkDevice{"unknown:2", "CDJ-2000", 2, "unknown", 5.0}},
        {"full packet", announcement(" \tXDJ-XZ \t", 1, {10, 0, 0, 5}), ProDJLinkDevice{"10.0.0.5:1", "XDJ-XZ", 1, "10.0.0.5", 5.0}},
        {"zero address", announcement("DJM-900", 33, {0, 0, 0, 0}), ProDJLinkDevice{"0.0.0.0:33", "DJM-900", 33, "0.0.0.0", 5.0}},
        {"name without a zero byte", fullName, ProDJLinkDevice{"192.168.1.20:4", "ABCDEFGHIJKLMNOPQRSTU", 4, "192.168.1.20", 5.0}},
        {"non-ASCII name", highByte, ProDJLinkDevice{"192.168.1.20:3", "CDJ-3", 3, "192.168.1.20", 5.0}},
        {"only spaces", announcement("   ", 2), ProDJLinkDevice{"192.168.1.20:2", "", 2, "192.168.1.20", 5.0}},
        {"line break stays", announcement("A\nB ", 2), ProDJLinkDevice{"192.168.1.20:2", "A\nB", 2, "192.168.1.20", 5.0}},
        {"wrong type", [] { Bytes p = announcement("CDJ", 2); p[10] = 0x0A; return p; }(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseDeviceAnnouncement(c.packet, 5.0), c.expected);
    }
}

TEST(ProDJLinkPackets, ParsesBeats) {
    struct Case {
        const char* name;
        Bytes packet;
        std::optional<BeatInfo> expected;
    };
    // Expected values are bpm, beat, milliseconds and sender. 0x01020304 has four different bytes,
    // so a wrong byte order would show. Tempos can be compared exactly because 29999 / 100.0
    // rounds to the same double as the literal 299.99.
    const std::vector<Case> cases = {
        {"92 bytes", beat(12000, 1, 2, 500, 92), std::nullopt},
        {"93 bytes", beat(12000, 2, 2, 500, 93), BeatInfo{120.0, 2, 500, 2}},
        {"raw tempo 0", beat(0, 1), std::nullopt},
        {"raw tempo 1", beat(1, 1), BeatInfo{0.01, 1, 500, 2}},
        {"raw tempo 29999", beat(29999, 4, 5, 0x01020304), BeatInfo{299.99, 4, 0x01020304, 5}},
        {"raw tempo 30000", beat(30000, 1), std::nullopt},
        {"beat 0 counts as 1", beat(12800, 0), BeatInfo{128.0, 1, 500, 2}},
        {"beat 7 counts as 4", beat(12800, 7), BeatInfo{128.0, 4, 500, 2}},
        {"wrong type", [] { Bytes p = beat(12000, 1); p[10] = 0x06; return p; }(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseBeatPacket(c.packet), c.expected);
    }
}

TEST(ProDJLinkPackets, ParsesPlayerStatus) {
    struct Case {
        const char* name;
        Bytes packet;
        std::optional<CDJStatus> expected;
    };
    // The expected flags are in the order playing, on air, master. 0x68 is 0x40 + 0x20 + 0x08 and
    // sets all three; 0x10 sets none of them, and beat 9 is clamped to 4.
    const std::vector<Case> cases = {
        {"166 bytes", status(12000, 0x68, 3, 3, 166), std::nullopt},
        {"playing, master, on air", status(12000, 0x68, 3, 3, 167), CDJStatus{3, true, true, true, 120.0, 3}},
        {"other bits only", status(12000, 0x10, 9), CDJStatus{3, false, false, false, 120.0, 4}},
        {"raw tempo 0 is kept as 0", status(0, 0x40, 0), CDJStatus{3, true, false, false, 0.0, 1}},
        {"raw tempo 30000 becomes 0", status(30000, 0x08), CDJStatus{3, false, true, false, 0.0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseStatusPacket(c.packet), c.expected);
    }
}

TEST(ProDJLinkPackets, KeepAliveIsTheFiftyFourByteAnnouncementOfDeviceSeven) {
    // Written with literal values rather than the ProDJLink constants, so a changed constant fails
    // here. Every byte not set below must be zero in the built packet.
    Bytes expected = header(0x06, 54);
    const char name[] = "Velumbra";
    for (std::size_t i = 0; i < 8; ++i)
        expected[11 + i] = std::uint8_t(name[i]);  // name from byte 11, zero padded to 20 bytes
    expected[36] = 7;                              // device number; no hardware or IP address
    EXPECT_EQ(makeKeepAlivePacket(), expected);

    // Our own keep-alive, heard back, is a device like any other.
    EXPECT_EQ(parseDeviceAnnouncement(makeKeepAlivePacket(), 1.0),
              (ProDJLinkDevice{"0.0.0.0:7", "Velumbra", 7, "0.0.0.0", 1.0}));
}

}  // namespace
}  // namespace velumbra
