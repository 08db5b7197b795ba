/*
 * Checks the Art-Net packet layout and how the output backend runs its stream: numbering,
 * hold-back of unchanged frames, restarts, takeovers, refusals and failed sends. Most tests drive
 * a backend through a recording transport and a manual clock, so time moves when a test advances
 * it and what went out is read back from the shared recording. Byte 12 of a recorded packet is its
 * sequence number, which shows whether a stream went on or began anew. The last test uses a real
 * loopback socket in place of the recording.
 */
#include "dmx/output/artnet_output_backend.h"
#include "dmx/output/artnet_packetizer.h"
#include "dmx/output/testing/recording_udp_transport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

namespace velumbra {
namespace artnet_output_backend_test {

using testing::LoopbackUdpReceiver;
using testing::RecordingUdpTransport;
using Bytes = std::vector<std::uint8_t>;

// The expected packet written out field by field, independent of the builder.
Bytes expectedArtDmx(std::uint8_t subUni, std::uint8_t net, std::uint8_t sequence, const Bytes& data) {
    const std::uint8_t header[18] = {'A', 'r', 't', '-', 'N', 'e', 't', 0x00,  // ID
                                     0x00, 0x50,                                // OpCode ArtDmx, little-endian
                                     0x00, 0x0E,                                // protocol version 14
                                     sequence, 0x00,                            // sequence, physical
                                     subUni, net,                               // port address
                                     std::uint8_t(data.size() >> 8), std::uint8_t(data.size() & 0xFF)};
    // The packet keeps 530 bytes whatever the data length, and bytes behind the data stay zero:
    // 100 channels end at offset 118 and leave 412 zeros. Data may hold at most 512 bytes, as the
    // copy below has no bound of its own.
    Bytes packet(530, 0);
    std::copy(std::begin(header), std::end(header), packet.begin());
    std::copy(data.begin(), data.end(), packet.begin() + 18);
    return packet;
}

// Channel c holds c + offset modulo 256: with offset 0, channel 255 is 255 and channels 256 and
// 512 are 0. Two different offsets differ in every channel, so a test picks a new offset for a
// changed frame and repeats one for an unchanged frame.
DMXFrame rampFrame(std::uint8_t offset = 0) {
    DMXFrame frame;
    for (int c = 1; c <= 512; ++c)
        frame.setChannel(c, std::uint8_t(c + offset));
    return frame;
}

Bytes bytesOf(const DMXFrame& frame) { return {frame.channels().begin(), frame.channels().end()}; }

// Backends made here each get their own transport over the same recording, so packets of an old
// and a new output land in one list in the order they were sent, and the list outlives the
// backends.
struct Fixture {
    std::shared_ptr<RecordingUdpTransport::Shared> wire = std::make_shared<RecordingUdpTransport::Shared>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100.0);

    std::unique_ptr<ArtNetOutputBackend> make(std::string host = "127.0.0.1", std::uint16_t universe = 0,
                                              bool broadcast = false) {
        ArtNetOutputBackend::Options options;
        options.clock = clock;
        options.transport = std::make_unique<RecordingUdpTransport>(wire);
        return std::make_unique<ArtNetOutputBackend>(host, universe, broadcast, std::nullopt, std::move(options));
    }
};

TEST(ArtNetPacketizer, BuildsTheHandWrittenPacket) {
    const Bytes data(bytesOf(rampFrame()));
    // 0x0123 goes out low byte first, as SubUni 0x23 and then Net 0x01; the 512 data bytes give
    // the length bytes 0x02 and 0x00.
    const auto full = ArtNetPacketizer::buildArtDmxPacket(0x0123, 7, data);
    EXPECT_EQ(Bytes(full.begin(), full.end()), expectedArtDmx(0x23, 0x01, 7, data));

    // Bit 15 is not sent; a short channel list keeps 530 bytes with the length telling the rest.
    const Bytes hundred(100, 0xAB);
    // 0x8005 has the high byte 0x80, which the 7-bit Net mask turns into 0; the low byte 0x05
    // passes unchanged. The length 100 is 0x0064.
    const auto packet = ArtNetPacketizer::buildArtDmxPacket(0x8005, 1, hundred);
    EXPECT_EQ(Bytes(packet.begin(), packet.end()), expectedArtDmx(0x05, 0x00, 1, hundred));
    EXPECT_EQ(packet[16], 0x00);
    EXPECT_EQ(packet[17], 0x64);
}

TEST(ArtNetOutputBackend, NamesItselfAfterHostAndUniverse) {
    // Without an explicit id, host and universe form it. Both names are ready before start.
    ArtNetOutputBackend backend("10.0.0.5", 0, false);
    EXPECT_EQ(backend.id(), "artnet.10.0.0.5.0");
    EXPECT_EQ(backend.displayName(), "Art-Net \u2192 10.0.0.5 (univ 0)");
    EXPECT_EQ(ArtNetOutputBackend("10.0.0.5", 3, false, "custom").id(), "custom");
}

TEST(ArtNetOutputBackend, SequenceRunsOneTo255ThenOne) {
    Fixture f;
    auto backend = f.make();
    backend->start();
    // 256 sends are one more than the 255 usable numbers, so the last one has to wrap.
    for (int i = 0; i < 256; ++i) {
        backend->send(rampFrame(std::uint8_t(i)), 9);  // every frame differs; the index is ignored
        f.clock->advance(1.0 / 44);
    }
    const auto packets = f.wire->sent();
    ASSERT_EQ(packets.size(), 256u);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(packets[std::size_t(i)][12], i + 1);
    // After 255 comes 1 and not 0, because in Art-Net a sequence of 0 tells the receiver that the
    // field is not in use.
    EXPECT_EQ(packets[255][12], 1);
    // Index 3 is the fourth packet: sequence 4 with the ramp of offset 3.
    EXPECT_EQ(packets[3], expectedArtDmx(0x00, 0x00, 4, bytesOf(rampFrame(3))));
}

TEST(ArtNetOutputBackend, UnchangedFramesAreRefreshedOnceASecond) {
    Fixture f;
    auto backend = f.make();
    backend->start();
    const DMXFrame frame = rampFrame();
    std::vector<double> sentAt;
    const double start = f.clock->now();
    // The 133 ticks span three seconds and offer the same frame each time; the recording growing
    // across a send tells that this tick's frame went out.
    for (int tick = 0; tick <= 44 * 3; ++tick) {
        const auto before = f.wire->sent().size();
        backend->send(frame, 0);
        if (f.wire->sent().size() != before)
            sentAt.push_back(f.clock->now() - start);
        f.clock->advance(1.0 / 44);
    }
    ASSERT_EQ(sentAt.size(), 3u);
    EXPECT_DOUBLE_EQ(sentAt[0], 0.0);
    // A refresh can only fall on a tick, so it comes at the first one that is a full second after
    // the last packet, at most one tick of 1/44 s late.
    EXPECT_GE(sentAt[1], 1.0);
    EXPECT_LT(sentAt[1], 1.0 + 1.0 / 44);
    EXPECT_GE(sentAt[2] - sentAt[1], 1.0);
    const auto packets = f.wire->sent();
    // Frames held back use up no number: after 133 calls the third packet carries 3, so a receiver
    // sees no gap.
    EXPECT_EQ(packets[2][12], 3);

    // A change goes out at once, 10 ms later.
    f.clock->advance(0.01);
    backend->send(rampFrame(1), 0);
    EXPECT_EQ(f.wire->sent().size(), 4u);
}

TEST(ArtNetOutputBackend, StopAndStartContinueTheSequenceAndTheHoldBack) {
    Fixture f;
    auto backend = f.make();
    backend->send(rampFrame(), 0);  // before start: nothing
    EXPECT_TRUE(f.wire->sent().empty());
    backend->start();
    EXPECT_TRUE(backend->isConnected());
    backend->send(rampFrame(), 0);
    backend->stop();
    backend->stop();  // harmless twice
    EXPECT_FALSE(backend->isConnected());
    // This frame must not be remembered as the last one sent. If it were, the ramp with offset 0
    // below would count as a change and a third packet would go out.
    backend->send(rampFrame(1), 0);  // after stop: nothing
    backend->start();
    f.clock->advance(0.5);
    // Staying silent here shows that stop and start keep both the last frame and the time it was
    // sent.
    backend->send(rampFrame(), 0);  // unchanged, within a second of the last packet
    backend->send(rampFrame(2), 0);
    const auto packets = f.wire->sent();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1][12], 2);
}

// The outputs are built anew when the configuration changes: the one that takes over a node's
// universe goes on with the sequence, any other starts its own.
TEST(ArtNetOutputBackend, AReplacementForTheSameNodeAndUniverseContinuesTheSequence) {
    struct Case {
        const char* what;
        std::string host;
        std::uint16_t universe;
        std::uint8_t firstSequence;
    };
    for (const Case& c : {Case{"same node and universe", "127.0.0.1", 0, 4}, Case{"another universe", "127.0.0.1", 1, 1},
                          Case{"another node", "127.0.0.2", 0, 1}}) {
        SCOPED_TRACE(c.what);
        Fixture f;
        auto old = f.make();
        old->start();
        // Three packets use the numbers 1 to 3, so a stream that goes on continues with 4 and a
        // separate one begins at 1.
        for (int i = 0; i < 3; ++i)
            old->send(rampFrame(std::uint8_t(i)), 0);
        auto next = f.make(c.host, c.universe);
        // The old output stops first, so its last number can no longer move when it is handed on;
        // the new one takes it over before its own start.
        old->stop();
        next->continueStreamOf(*old);
        next->start();
        next->send(rampFrame(9), 0);
        const auto packets = f.wire->sent();
        ASSERT_EQ(packets.size(), 4u);
        EXPECT_EQ(packets[3][12], c.firstSequence);
    }
}

// The builder's sequence book carries a node's sequence across an output removed and added
// again later, with no backend handing it on; another node or universe starts its own.
TEST(ArtNetOutputBackend, AnOutputAddedAgainContinuesItsNodesSequence) {
    struct Case {
        const char* what;
        std::string host;
        std::uint16_t universe;
        std::uint8_t firstSequence;
    };
    for (const Case& c : {Case{"same node and universe", "127.0.0.1", 0, 4}, Case{"another universe", "127.0.0.1", 1, 1},
                          Case{"another node", "127.0.0.2", 0, 1}}) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const auto book = std::make_shared<ArtNetSequenceBook>();
        // Unlike the fixture's make, this one gives each backend the shared book, which is the
        // only thing the old and the new output have in common besides the recording.
        const auto make = [&](const std::string& host, std::uint16_t universe) {
            ArtNetOutputBackend::Options options;
            options.clock = f.clock;
            options.transport = std::make_unique<RecordingUdpTransport>(f.wire);
            options.sequences = book;
            return std::make_unique<ArtNetOutputBackend>(host, universe, false, std::nullopt, std::move(options));
        };
        auto old = make("127.0.0.1", 0);
        old->start();
        for (int i = 0; i < 3; ++i)
            old->send(rampFrame(std::uint8_t(i)), 0);
        old->stop();
        old.reset();  // a second stop, as the destructor makes it, keeps the same number
        // For the same node the book holds 3, so the first packet carries 4. Another universe or
        // host forms a key without an entry, and numbering begins at 1.
        auto again = make(c.host, c.universe);
        again->start();
        again->send(rampFrame(9), 0);
        const auto packets = f.wire->sent();
        ASSERT_EQ(packets.size(), 4u);
        EXPECT_EQ(packets[3][12], c.firstSequence);
    }
}

TEST(ArtNetOutputBackend, RefusesWhatItCannotSend) {
    struct Case {
        const char* host;
        std::uint16_t universe;
    };
    // The first three hosts are a name, an empty text and an IPv6 address, none of them dotted
    // IPv4; the last case has a good host but a universe one past the maximum 0x7FFF. In each case
    // start returns normally, leaves the backend unconnected, and send then writes nothing.
    for (const Case& c : {Case{"stage-node.local", 0}, Case{"", 0}, Case{"::1", 0}, Case{"127.0.0.1", 0x8000}}) {
        Fixture f;
        auto backend = f.make(c.host, c.universe);
        backend->start();
        backend->send(rampFrame(), 0);
        EXPECT_FALSE(backend->isConnected()) << c.host << " " << c.universe;
        EXPECT_TRUE(f.wire->sent().empty());
    }
    EXPECT_TRUE(ArtNetPacketizer::portAddressError(0x8000).has_value());
    EXPECT_FALSE(ArtNetPacketizer::portAddressError(0x7FFF).has_value());
}

TEST(ArtNetOutputBackend, BroadcastNeedsTheSocketPermission) {
    Fixture f;
    auto backend = f.make("255.255.255.255", 0, true);
    // With the permission refused, start leaves the backend unconnected. The second start, with no
    // stop in between, has to try again and succeed. A socket without this permission gets EACCES
    // when it sends to a broadcast address.
    f.wire->broadcastError = EACCES;
    backend->start();
    EXPECT_FALSE(backend->isConnected());
    f.wire->broadcastError = 0;
    backend->start();
    EXPECT_TRUE(backend->isConnected());
    EXPECT_TRUE(f.wire->broadcastEnabled);
}

TEST(ArtNetOutputBackend, AFailedSendReportsNotConnectedUntilASendSucceeds) {
    Fixture f;
    auto backend = f.make();
    backend->start();
    f.wire->sendError = ENETUNREACH;
    // Each send uses a new offset, so the hold-back of unchanged frames cannot swallow it and the
    // transport's result decides the state.
    backend->send(rampFrame(1), 0);
    EXPECT_FALSE(backend->isConnected());
    f.wire->sendError = EAGAIN;  // a full buffer drops the frame but is no failure of the route
    backend->send(rampFrame(2), 0);
    // EAGAIN leaves the state as it was, so the earlier ENETUNREACH still counts until a packet
    // really goes out.
    EXPECT_FALSE(backend->isConnected());
    f.wire->sendError = 0;
    backend->send(rampFrame(3), 0);
    EXPECT_TRUE(backend->isConnected());
}

TEST(ArtNetOutputBackend, DeliversArtDmxThroughARealSocket) {
    LoopbackUdpReceiver receiver;
    ArtNetOutputBackend::Options options;
    options.port = receiver.port();
    // The options name neither transport nor batch, so the backend opens its own UDP socket. The
    // bytes of 0x0102 differ, so SubUni and Net in swapped places would show.
    ArtNetOutputBackend backend("127.0.0.1", 0x0102, false, std::nullopt, std::move(options));
    backend.start();
    ASSERT_TRUE(backend.isConnected());
    backend.send(rampFrame(), 0);
    // The frame has to differ from the first: no time to speak of has passed, and an equal one
    // would be held back, leaving the second receive without a packet.
    backend.send(rampFrame(5), 0);
    const auto first = receiver.receive();
    const auto second = receiver.receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, expectedArtDmx(0x02, 0x01, 1, bytesOf(rampFrame())));
    EXPECT_EQ(*second, expectedArtDmx(0x02, 0x01, 2, bytesOf(rampFrame(5))));
    EXPECT_TRUE(backend.isConnected());
    backend.stop();
}

}  // namespace
}  // namespace velumbra
