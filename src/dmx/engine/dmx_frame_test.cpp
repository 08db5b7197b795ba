/*
 * Checks the address limits, bulk writes, blending and packet bytes of DMXFrame, then the JSON
 * names and per-protocol values. Many tests compare activeChannels() with the full expected list,
 * so a stray write anywhere in the universe fails just as a missing one does. The table-driven
 * tests build new frames for each row, so no row depends on an earlier one.
 */
#include "dmx/engine/dmx_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velumbra {
namespace {

TEST(DMXFrame, AddressesOneTo512AndIgnoresTheRest) {
    DMXFrame frame;
    frame.setChannel(0, 9);
    frame.setChannel(513, 9);
    frame.setChannel(-5, 9);
    EXPECT_TRUE(frame.activeChannels().empty());
    EXPECT_EQ(frame.channel(0), 0);
    EXPECT_EQ(frame.channel(513), 0);

    frame.setChannel(1, 11);
    frame.setChannel(512, 1);
    EXPECT_EQ(frame.channel(1), 11);
    EXPECT_EQ(frame.channels()[0], 11);
    EXPECT_EQ(frame.channels()[511], 1);
    const std::vector<std::pair<int, std::uint8_t>> expected{{1, 11}, {512, 1}};
    EXPECT_EQ(frame.activeChannels(), expected);
}

TEST(DMXFrame, SetChannelsStopsAtTheEndAndRefusesStartsBelowOne) {
    struct Case {
        int start;
        std::vector<std::uint8_t> values;
        std::vector<std::pair<int, std::uint8_t>> expected;
    };
    // Four values from 510 keep three, since the last would need channel 513. In the final row the
    // 0 is written to channel 2 but activeChannels() leaves zeros out, hence the gap between 1 and
    // 3.
    const Case cases[] = {
        {510, {1, 2, 3, 4}, {{510, 1}, {511, 2}, {512, 3}}},
        {0, {9}, {}},
        {-3, {1, 2, 3, 4, 5}, {}},
        {5, {}, {}},
        {1, {7, 0, 8}, {{1, 7}, {3, 8}}},
    };
    for (const auto& c : cases) {
        DMXFrame frame;
        frame.setChannels(c.start, c.values);
        EXPECT_EQ(frame.activeChannels(), c.expected) << "start " << c.start;
    }
}

TEST(DMXFrame, FillClipsToTheUniverse) {
    DMXFrame frame;
    frame.fill(500, 520, 3);
    // Channels 500 to 512 inclusive make 13.
    EXPECT_EQ(frame.activeChannels().size(), 13u);
    EXPECT_EQ(frame.channel(499), 0);
    EXPECT_EQ(frame.channel(500), 3);
    EXPECT_EQ(frame.channel(512), 3);

    DMXFrame one;
    one.fill(1, 1, 4);
    EXPECT_EQ(one.activeChannels(), (std::vector<std::pair<int, std::uint8_t>>{{1, 4}}));
    // Clipping turns this into first 1 and last 0, an empty range, so channel 1 keeps its earlier
    // 4.
    one.fill(-10, 0, 4);
    EXPECT_EQ(one.activeChannels().size(), 1u);
    one.clear();
    EXPECT_TRUE(one.activeChannels().empty());
}

TEST(DMXFrame, RGBWritesSkipEachOutOfRangeChannelOnItsOwn) {
    DMXFrame frame;
    // The offsets give 511, 512 and 513; only the blue write falls outside and is dropped.
    frame.setRGB(511, 10, 20, 30, 0, 1, 2);
    EXPECT_EQ(frame.activeChannels(), (std::vector<std::pair<int, std::uint8_t>>{{511, 10}, {512, 20}}));

    DMXFrame w;
    w.setRGBW(0, 1, 2, 3, 4, 0, 1, 2, 3);  // channel 0 is skipped, 1..3 written
    EXPECT_EQ(w.activeChannels(), (std::vector<std::pair<int, std::uint8_t>>{{1, 2}, {2, 3}, {3, 4}}));
}

TEST(DMXFrame, CopiesAreIndependent) {
    DMXFrame a;
    a.setChannel(1, 1);
    DMXFrame b(a);
    b.setChannel(1, 2);
    EXPECT_EQ(a.channel(1), 1);
    DMXFrame c;
    c.copyChannels(b);
    EXPECT_EQ(c, b);
    c.setChannel(2, 5);
    EXPECT_NE(c, b);
}

TEST(DMXFrame, InterpolationIsLinearSinglePrecisionAndTruncated) {
    struct Case {
        std::uint8_t a, b;
        float progress;
        std::uint8_t expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Several rows tell truncation from rounding: 0 to 255 at 0.5 is 127.5 and gives 127, and 10
    // to 11 at 0.99 stays 10. The rows with -0.3, 1.7 and NaN cover the clamping.
    const Case cases[] = {
        {0, 255, 0.5f, 127}, {200, 100, 0.5f, 150}, {10, 11, 0.99f, 10}, {0, 255, -0.3f, 0},   {0, 255, 1.7f, 255},
        {0, 255, nan, 255},  {37, 200, 1.0f, 200},  {37, 200, 0.0f, 37}, {255, 0, 0.25f, 191},
    };
    for (const auto& c : cases) {
        DMXFrame from, to;
        from.setChannel(7, c.a);
        to.setChannel(7, c.b);
        EXPECT_EQ(DMXFrame::interpolated(from, to, c.progress).channel(7), c.expected)
            << int(c.a) << "->" << int(c.b) << " at " << c.progress;
        DMXFrame into;
        // Filled with 99 first, so a channel that interpolate() failed to write would show up as
        // 99 instead of 0.
        into.fill(1, 512, 99);
        into.interpolate(from, to, c.progress);
        EXPECT_EQ(into.channel(7), c.expected);
        EXPECT_EQ(into.channel(8), 0);  // every channel is overwritten
        EXPECT_EQ(from.channel(7), c.a);
    }
}

TEST(DMXFrame, SerialFramings) {
    DMXFrame zero;
    const QByteArray pro = zero.dmxUSBProPacket();
    // A fatal check, because the fixed indexes below would run past the end of a shorter packet.
    ASSERT_EQ(pro.size(), 518);
    EXPECT_EQ(std::uint8_t(pro[0]), 0x7E);
    EXPECT_EQ(std::uint8_t(pro[1]), 0x06);
    EXPECT_EQ(std::uint8_t(pro[2]), 0x01);
    EXPECT_EQ(std::uint8_t(pro[3]), 0x02);
    // Index 4 is the start code and 5 to 516 are the channels, all zero in a new frame.
    for (int i = 4; i < 517; ++i)
        ASSERT_EQ(pro[i], 0) << i;
    EXPECT_EQ(std::uint8_t(pro[517]), 0xE7);

    DMXFrame frame;
    // Marking the first and last channels catches a copy shifted by one at either end: they belong
    // at 1 and 512 in the Open DMX packet, at 5 and 516 in the USB Pro one.
    frame.setChannel(1, 255);
    frame.setChannel(512, 7);
    const QByteArray open = frame.openDMXPacket();
    ASSERT_EQ(open.size(), 513);
    EXPECT_EQ(std::uint8_t(open[0]), 0x00);
    EXPECT_EQ(std::uint8_t(open[1]), 0xFF);
    EXPECT_EQ(std::uint8_t(open[512]), 7);
    const QByteArray pro2 = frame.dmxUSBProPacket();
    EXPECT_EQ(std::uint8_t(pro2[5]), 0xFF);
    EXPECT_EQ(std::uint8_t(pro2[516]), 7);
}

TEST(DMXProtocolType, RawValuesAreStrict) {
    EXPECT_EQ(Json("openDMX").get<DMXProtocolType>(), DMXProtocolType::openDMX);
    EXPECT_EQ(Json("dmxUSBPro").get<DMXProtocolType>(), DMXProtocolType::dmxUSBPro);
    // Decoding takes the exact stored name only: an empty string, different letter case or the
    // display name must throw, not fall back to a default.
    for (const char* bad : {"", "opendmx", "DMXUSBPro", "DMX USB Pro"})
        EXPECT_THROW(Json(bad).get<DMXProtocolType>(), DecodeError) << bad;
    EXPECT_EQ(Json(DMXProtocolType::openDMX), Json("openDMX"));
    EXPECT_EQ(allCases<DMXProtocolType>(), (std::vector{DMXProtocolType::dmxUSBPro, DMXProtocolType::openDMX}));
    EXPECT_EQ(displayName(DMXProtocolType::dmxUSBPro), "DMX USB Pro");
    EXPECT_EQ(displayName(DMXProtocolType::openDMX), "Open DMX");
    EXPECT_EQ(baudRate(DMXProtocolType::dmxUSBPro), 57600);
    EXPECT_EQ(baudRate(DMXProtocolType::openDMX), 250000);
}

}  // namespace
}  // namespace velumbra
