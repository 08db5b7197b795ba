/*
 * Checks sACN packets byte for byte, and the life of an output stream from start to its ending.
 * expectedPacket spells a packet out by hand, and the tests compare it with what SACNPacketizer
 * builds and with what a backend puts on a recorded wire. Fixture joins a backend to that wire and
 * to a clock moved by hand, so timing is exact. ramp and frameOf make the frame contents, and a
 * new ramp offset makes a frame differ from the one before, so the gate on unchanged frames lets
 * it through. The last test sends over a loopback socket instead.
 */
#include "dmx/output/sacn_output_backend.h"
#include "dmx/output/sacn_packetizer.h"
#include "dmx/output/testing/recording_udp_transport.h"
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velumbra {
namespace sacn_output_backend_test {

using testing::LoopbackUdpReceiver;
using testing::RecordingUdpTransport;
using Bytes = std::vector<std::uint8_t>;

// The sixteen bytes are written out again in expectedPacket, so the two must change together.
const QUuid kCid = QUuid::fromString(QStringLiteral("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"));

// The E1.31 data packet written out layer by layer, independent of the builder.
Bytes expectedPacket(const std::string& source, std::uint16_t universe, std::uint8_t priority, std::uint8_t sequence,
                     const Bytes& values, std::uint8_t options = 0x00) {
    Bytes p;
    // Taking int lets an expression such as universe >> 8 stand in the braces without a narrowing
    // error; each value is then cut to one byte.
    auto add = [&](std::initializer_list<int> bytes) {
        for (int b : bytes)
            p.push_back(std::uint8_t(b));
    };
    // Root layer
    add({0x00, 0x10, 0x00, 0x00});
    add({'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0});
    // The low twelve bits count the bytes from this field to the end of the packet: 0x26E is 622,
    // or 638 - 16. In the same way the framing layer's 0x258 is 600 (638 - 38) and the DMP layer's
    // 0x20B is 523 (638 - 115).
    add({0x72, 0x6E, 0x00, 0x00, 0x00, 0x04});
    add({0x6F, 0x1C, 0x2A, 0x3B, 0x4D, 0x5E, 0x4F, 0x60, 0x81, 0x72, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8});
    // Framing layer
    add({0x72, 0x58, 0x00, 0x00, 0x00, 0x02});
    // Copying at most 63 bytes into 64 zeroed ones leaves a closing zero however long the name is.
    Bytes name(64, 0);
    std::copy_n(source.begin(), std::min<std::size_t>(source.size(), 63), name.begin());
    p.insert(p.end(), name.begin(), name.end());
    add({priority, 0x00, 0x00, sequence, options, universe >> 8, universe & 0xFF});
    // DMP layer
    add({0x72, 0x0B, 0x02, 0xA1, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0x00});
    // Short values are padded with zeros and long ones cut, so the result is 638 bytes long for
    // any input.
    Bytes data(512, 0);
    std::copy_n(values.begin(), std::min<std::size_t>(values.size(), 512), data.begin());
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// Values count up from the offset and wrap at 256: with offset 3, index 252 holds 255 and index
// 253 holds 0.
Bytes ramp(std::size_t n, int offset = 0) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = std::uint8_t(int(i) + offset);
    return bytes;
}

DMXFrame frameOf(const Bytes& bytes) {
    DMXFrame frame;
    frame.setChannels(1, bytes);
    return frame;
}

Bytes asBytes(const SACNPacketizer::Packet& packet) { return {packet.begin(), packet.end()}; }

TEST(SACNPacketizer, BuildsTheHandWrittenPacket) {
    EXPECT_EQ(asBytes(SACNPacketizer::buildDataPacket(kCid, "Velumbra", 4660, 100, 1, ramp(512))),
              expectedPacket("Velumbra", 4660, 100, 1, ramp(512)));
    const auto packet = SACNPacketizer::buildDataPacket(kCid, "Velumbra", 4660, 100, 1, ramp(512));
    // 4660 is 0x1234, so its two bytes differ and a swapped byte order would show.
    EXPECT_EQ(packet[113], 0x12);
    EXPECT_EQ(packet[114], 0x34);

    // Short, empty and long slot lists all make full 512-slot packets.
    for (std::size_t n : {0u, 100u, 600u})
        EXPECT_EQ(asBytes(SACNPacketizer::buildDataPacket(kCid, "Velumbra", 1, 200, 255, ramp(n, 3))),
                  expectedPacket("Velumbra", 1, 200, 255, ramp(n, 3)))
            << n;

    // A long source name keeps its first 63 bytes and a closing zero.
    const std::string longName(70, 'x');
    const auto named = SACNPacketizer::buildDataPacket(kCid, longName, 1, 100, 1, {});
    EXPECT_EQ(asBytes(named), expectedPacket(longName, 1, 100, 1, {}));
    // The name field covers bytes 44 to 107, so 106 holds the 63rd character and 107 the closing
    // zero.
    EXPECT_EQ(named[106], 'x');
    EXPECT_EQ(named[107], 0);
}

TEST(SACNPacketizer, KeepsOneComponentIdentifier) {
    auto defaults = UserDefaults::inMemory();
    const QUuid first = SACNPacketizer::persistentCID(*defaults);
    EXPECT_FALSE(first.isNull());
    const auto stored = defaults->string(QStringLiteral("velumbra.sacn.cid"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, first.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(SACNPacketizer::persistentCID(*defaults), first);

    // Text that does not parse gives a null UUID, which must lead to a new identifier. The last
    // check below shows that the replacement was stored too, not made anew on each call.
    defaults->setValue(QStringLiteral("velumbra.sacn.cid"), QStringLiteral("not a uuid"));
    const QUuid replaced = SACNPacketizer::persistentCID(*defaults);
    EXPECT_FALSE(replaced.isNull());
    EXPECT_NE(replaced, first);
    EXPECT_EQ(SACNPacketizer::persistentCID(*defaults), replaced);
}

struct Fixture {
    // Shared with each transport that make builds, so the packets stay readable after a backend is
    // gone, and two backends from one fixture add to the same record.
    std::shared_ptr<RecordingUdpTransport::Shared> wire = std::make_shared<RecordingUdpTransport::Shared>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(50.0);

    std::unique_ptr<SACNOutputBackend> make(std::uint16_t universe = 1,
                                            std::optional<std::string> host = std::string("127.0.0.1")) {
        SACNOutputBackend::Options options;
        options.clock = clock;
        options.transport = std::make_unique<RecordingUdpTransport>(wire);
        // The options hold the transport in a unique_ptr, so they can only be moved in.
        return std::make_unique<SACNOutputBackend>(universe, 100, "Velumbra", kCid, host, std::nullopt,
                                                   std::move(options));
    }
};

// Neither backend is started, so the names come from the constructor arguments alone. Without a
// host the universe picks the multicast group, its high and low byte following 239.255: universe 1
// gives 239.255.0.1.
TEST(SACNOutputBackend, NamesItselfAfterItsDestination) {
    SACNOutputBackend multicast(1, 100, "Velumbra", kCid);
    EXPECT_EQ(multicast.id(), "sacn.239.255.0.1.1");
    EXPECT_EQ(multicast.displayName(), "sACN \u2192 239.255.0.1 (univ 1)");
    SACNOutputBackend unicast(7, 100, "Velumbra", kCid, std::string("10.0.0.42"));
    EXPECT_EQ(unicast.id(), "sacn.10.0.0.42.7");
    EXPECT_EQ(unicast.host(), "10.0.0.42");
}

TEST(SACNOutputBackend, GatesUnchangedFramesAndNumbersPackets) {
    Fixture f;
    auto backend = f.make(7);
    backend->send(frameOf(ramp(512)), 0);  // not started: nothing, no sequence step
    backend->start();
    ASSERT_TRUE(backend->isConnected());
    for (int i = 0; i < 256; ++i) {
        backend->send(frameOf(ramp(512, i)), 3);  // the index never changes the universe on the wire
        f.clock->advance(1.0 / 44);
    }
    auto packets = f.wire->sent();
    ASSERT_EQ(packets.size(), 256u);
    EXPECT_EQ(packets[0], expectedPacket("Velumbra", 7, 100, 1, ramp(512, 0)));
    // The first packet has number 1, so index 254 has 255. The next number is 1 again, because the
    // sequence skips 0.
    EXPECT_EQ(packets[254][111], 255);
    EXPECT_EQ(packets[255][111], 1);

    // The same frame on every tick: one packet now, the next on the first tick a second later.
    const DMXFrame still = frameOf(ramp(512, 77));
    std::vector<double> sentAt;
    const double start = f.clock->now();
    for (int tick = 0; tick < 100; ++tick) {
        const auto before = f.wire->sent().size();
        backend->send(still, 0);
        if (f.wire->sent().size() != before)
            sentAt.push_back(f.clock->now() - start);
        f.clock->advance(1.0 / 44);
    }
    // The 100 ticks span about 2.27 s, so sends near 0, 1 and 2 seconds make three.
    ASSERT_EQ(sentAt.size(), 3u);
    EXPECT_GE(sentAt[1], 1.0);
    EXPECT_LT(sentAt[1], 1.0 + 1.0 / 44);

    backend->stop();
    EXPECT_FALSE(backend->isConnected());
    // Counted after stop, so the ending packets are already included and only the calls below
    // could raise the number.
    const auto sentBeforeStop = f.wire->sent().size();
    backend->send(frameOf(ramp(512, 1)), 0);
    backend->start();  // a stopped backend stays stopped
    backend->send(frameOf(ramp(512, 2)), 0);
    EXPECT_EQ(f.wire->sent().size(), sentBeforeStop);
}

TEST(SACNOutputBackend, RefusesUniversesAndHostsItCannotServe) {
    // These are the values just outside the valid range of 1 to 63999.
    for (std::uint16_t universe : {std::uint16_t(0), std::uint16_t(64000)}) {
        Fixture f;
        auto backend = f.make(universe);
        backend->start();
        backend->send(frameOf(ramp(512)), 0);
        EXPECT_FALSE(backend->isConnected()) << universe;
        EXPECT_TRUE(f.wire->sent().empty());
    }
    Fixture f;
    // A host name in place of a numeric address also leaves the backend unconnected.
    auto named = f.make(1, std::string("console.local"));
    named->start();
    EXPECT_FALSE(named->isConnected());
    EXPECT_TRUE(SACNPacketizer::universeError(63999) == std::nullopt);
    EXPECT_TRUE(SACNPacketizer::universeError(1) == std::nullopt);
}

TEST(SACNOutputBackend, AFailedSendReportsNotConnectedUntilASendSucceeds) {
    Fixture f;
    auto backend = f.make();
    backend->start();
    f.wire->sendError = EHOSTUNREACH;
    backend->send(frameOf(ramp(512, 1)), 0);
    EXPECT_FALSE(backend->isConnected());
    f.wire->sendError = 0;
    // The clock has not moved since the failed send, so a different frame is used to keep the gate
    // on unchanged frames out of the result.
    backend->send(frameOf(ramp(512, 2)), 0);
    EXPECT_TRUE(backend->isConnected());
}

TEST(SACNOutputBackend, StopEndsAStreamWithThreeTerminatedPacketsOnce) {
    Fixture f;
    auto backend = f.make(7);
    backend->start();
    backend->send(frameOf(ramp(512)), 0);
    // The last frame has only 300 slots, so the ending must repeat it with its zero padding.
    backend->send(frameOf(ramp(300, 9)), 0);
    backend->stop();
    backend->stop();  // the destructor stops again: no second ending
    auto packets = f.wire->sent();
    ASSERT_EQ(packets.size(), 5u);
    // The two frames took numbers 1 and 2, so the ending carries 3, 4 and 5, with 0x40 in the
    // options byte.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(packets[std::size_t(2 + i)], expectedPacket("Velumbra", 7, 100, std::uint8_t(3 + i), ramp(300, 9), 0x40))
            << i;

    // The sequence wraps past 255 to 1 for the ending too.
    Fixture g;
    auto wrapping = g.make(7);
    wrapping->start();
    // These frames take numbers 1 to 254, which leaves 255, 1 and 2 for the three ending packets.
    for (int i = 0; i < 254; ++i)
        wrapping->send(frameOf(ramp(512, i)), 0);
    wrapping->stop();
    packets = g.wire->sent();
    ASSERT_EQ(packets.size(), 257u);
    EXPECT_EQ(packets[254][111], 255);
    EXPECT_EQ(packets[255][111], 1);
    EXPECT_EQ(packets[256][111], 2);

    // Nothing went out, or a backend for the same stream takes over: no ending.
    Fixture h;
    auto silent = h.make(7);
    silent->start();
    silent->stop();
    // Uses the same wire as the silent backend, so the single packet counted at the end covers
    // both cases.
    auto replaced = h.make(7);
    replaced->start();
    replaced->send(frameOf(ramp(512)), 0);
    replaced->stopForReplacement();
    // Destroying the backend must not add the ending that stopForReplacement left out.
    replaced.reset();
    EXPECT_EQ(h.wire->sent().size(), 1u);
}

TEST(SACNOutputBackend, ABatchedStreamDropsItsWaitingFrameAndEndsAtOnce) {
    auto wire = std::make_shared<RecordingUdpTransport::Shared>();
    // The batch owns the transport here, so the options name the batch and no transport; a data
    // packet goes out on flush.
    auto batch = std::make_shared<UdpSendBatch>(std::make_unique<RecordingUdpTransport>(wire));
    SACNOutputBackend::Options options;
    options.clock = std::make_shared<ManualClock>(50.0);
    options.batch = batch;
    SACNOutputBackend backend(7, 100, "Velumbra", kCid, std::string("127.0.0.1"), std::nullopt, std::move(options));
    backend.start();
    backend.send(frameOf(ramp(512)), 0);
    batch->flush();
    backend.send(frameOf(ramp(512, 4)), 0);  // waits for a tick that never comes
    backend.stop();
    // The dropped packet must not come out on a later flush: one data packet and three ending
    // packets make four.
    batch->flush();
    const auto packets = wire->sent();
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0], expectedPacket("Velumbra", 7, 100, 1, ramp(512)));
    // The dropped frame had already used number 2, so the ending starts at 3. It still carries
    // that frame's values, although the frame itself never went out.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(packets[std::size_t(1 + i)], expectedPacket("Velumbra", 7, 100, std::uint8_t(3 + i), ramp(512, 4), 0x40));
}

TEST(SACNOutputBackend, DeliversDataPacketsByUnicastOnLoopback) {
    LoopbackUdpReceiver receiver;
    SACNOutputBackend::Options options;
    // The backend must send to the port the receiver was given, not to the default sACN port.
    options.port = receiver.port();
    SACNOutputBackend backend(42, 150, "Velumbra", kCid, std::string("127.0.0.1"), std::nullopt, std::move(options));
    backend.start();
    backend.send(frameOf(ramp(512)), 0);
    backend.send(frameOf(ramp(512, 9)), 0);
    const auto first = receiver.receive();
    const auto second = receiver.receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 638u);
    EXPECT_EQ(*first, expectedPacket("Velumbra", 42, 150, 1, ramp(512)));
    EXPECT_EQ(*second, expectedPacket("Velumbra", 42, 150, 2, ramp(512, 9)));

    backend.stop();
    // The ending arrives over the socket as well, continuing after data packets 1 and 2 and
    // repeating the last frame.
    for (std::uint8_t sequence : {3, 4, 5}) {
        const auto ending = receiver.receive();
        ASSERT_TRUE(ending);
        EXPECT_EQ(*ending, expectedPacket("Velumbra", 42, 150, sequence, ramp(512, 9), 0x40));
    }
}

}  // namespace
}  // namespace velumbra
