/*
 * Tests the batch mostly through real Art-Net and sACN backends, so that grouping, error handling
 * and the backends' own resend and connection rules are checked together. Most tests use a
 * recording transport, whose shared state `wire` both scripts the kernel's answers and keeps what
 * was sent; the last two go through real sockets on loopback. A tick or direct sendChannels()
 * calls queue the datagrams, a flush sends them, and the tests then compare call counts, packet
 * bytes and isConnected().
 */
#include "dmx/output/udp_send_batch.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/output/artnet_output_backend.h"
#include "dmx/output/sacn_output_backend.h"
#include "dmx/output/testing/recording_udp_transport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

namespace velumbra {
namespace {

using testing::LoopbackUdpReceiver;
using testing::RecordingUdpTransport;

// Six Art-Net backends on one batch, driven by an engine with a manual clock. The member order
// matters: batch is built from wire and engine from clock, so those two must be declared first.
struct BatchedRig {
    std::shared_ptr<RecordingUdpTransport::Shared> wire = std::make_shared<RecordingUdpTransport::Shared>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(50.0);
    std::shared_ptr<UdpSendBatch> batch =
        std::make_shared<UdpSendBatch>(std::make_unique<RecordingUdpTransport>(wire));
    DMXEngine engine{6, clock};
    std::vector<std::shared_ptr<ArtNetOutputBackend>> backends;

    // One Art-Net backend per universe; universe u sends to port 7000 + u, or every universe
    // to port 7000 (one node) when asked.
    explicit BatchedRig(bool oneNode = false, bool segmentation = false) {
        // Set before the backends start and the first flush, because buildMessages() asks the
        // transport whether it segments.
        wire->segmentation = segmentation;
        for (int u = 0; u < 6; ++u) {
            ArtNetOutputBackend::Options options;
            options.port = std::uint16_t(oneNode ? 7000 : 7000 + u);
            options.clock = clock;
            options.batch = batch;
            backends.push_back(std::make_shared<ArtNetOutputBackend>("127.0.0.1", std::uint16_t(u), false,
                                                                     std::nullopt, std::move(options)));
            backends.back()->start();
            engine.outputRegistry().setBackends({backends.back()}, u);
        }
    }
    // The sequence byte of each recorded packet, in wire order.
    std::vector<int> sequences() const {
        std::vector<int> out;
        for (const auto& packet : wire->sent())
            out.push_back(packet[ArtNetPacketizer::kSequenceOffset]);
        return out;
    }
};

// Six different ports mean six messages, yet a single sendMessages() call. The ports ascend with
// the universe, so the batch's grouping leaves the queue order as it is and index u on the wire is
// universe u.
TEST(UdpSendBatch, OneTickLeavesInOneCallAndBackendsKeepTheirRules) {
    BatchedRig rig;
    rig.engine.tick();
    EXPECT_EQ(rig.wire->batchCalls, 1);
    ASSERT_EQ(rig.wire->sent().size(), 6u);
    for (int u = 0; u < 6; ++u) {
        EXPECT_EQ(ntohs(rig.wire->destinations[std::size_t(u)].sin_port), 7000 + u);
        EXPECT_EQ(rig.wire->sent()[std::size_t(u)][14], u);  // each backend's own universe
    }
    // Unchanged frames are not sent again within a second; a changed one is, with its sequence.
    rig.clock->advance(0.1);
    // Changes channel 1 of universe 2 to 9, so this tick sends one packet: 6 + 1 = 7. It is that
    // backend's second, hence sequence 2.
    rig.engine.setChannel(1, 9, 2);
    rig.engine.tick();
    EXPECT_EQ(rig.wire->sent().size(), 7u);
    EXPECT_EQ(rig.sequences().back(), 2);
    // At least a second has now passed since each backend's last packet, including universe 2's,
    // so all six go out again: 7 + 6 = 13, in the third call.
    rig.clock->advance(1.0);  // the refresh
    rig.engine.tick();
    EXPECT_EQ(rig.wire->sent().size(), 13u);
    EXPECT_EQ(rig.wire->batchCalls, 3);
}

// The second call takes universe 2 and stops before 3, returning 1; only the third call, with 3 in
// front, returns the error. The batch settles that message alone and goes on with 4 and 5, which
// makes four calls.
TEST(UdpSendBatch, APartialSendContinuesAndARefusedDatagramFailsOnlyItsBackend) {
    BatchedRig rig;
    rig.wire->perCallLimit = 2;   // the kernel takes two at a time
    rig.wire->refusedPort = 7003;  // universe 3's destination is unreachable
    rig.engine.tick();
    // 0,1 | 2 | (3 refused) | 4,5: every datagram but the refused one is on the wire.
    std::set<int> universes;
    for (const auto& packet : rig.wire->sent())
        universes.insert(packet[14]);
    EXPECT_EQ(universes, (std::set<int>{0, 1, 2, 4, 5}));
    EXPECT_EQ(rig.wire->batchCalls, 4);
    for (int u = 0; u < 6; ++u)
        EXPECT_EQ(rig.backends[std::size_t(u)]->isConnected(), u != 3) << "universe " << u;

    // Reachable again: the next send succeeds and the backend reports connected.
    rig.wire->refusedPort = 0;
    rig.clock->advance(0.1);
    // Universe 3 needs a changed frame here, as only 0.1 s have passed and an unchanged one would
    // not be sent.
    rig.engine.setChannel(1, 1, 3);
    rig.engine.tick();
    EXPECT_TRUE(rig.backends[3]->isConnected());
}

// The first message fails with EAGAIN, so flush() gives up after one call and reports EAGAIN for
// all six datagrams. The backends do not take that as a lost connection.
TEST(UdpSendBatch, AFullSocketBufferDropsTheRestOfTheTickWithoutAFailure) {
    BatchedRig rig;
    rig.wire->sendError = EAGAIN;
    rig.engine.tick();
    EXPECT_EQ(rig.wire->batchCalls, 1);
    EXPECT_TRUE(rig.wire->sent().empty());
    for (const auto& backend : rig.backends)
        EXPECT_TRUE(backend->isConnected());
}

TEST(UdpSendBatch, AStoppedBackendsWaitingDatagramIsNotSent) {
    BatchedRig rig;
    // Called without a tick, so the datagrams stay in the batch until the explicit flush below and
    // stop() has something to withdraw.
    rig.backends[1]->sendChannels(DMXFrame().channels());
    rig.backends[2]->sendChannels(DMXFrame().channels());
    rig.backends[1]->stop();
    rig.batch->flush();
    ASSERT_EQ(rig.wire->sent().size(), 1u);
    EXPECT_EQ(rig.wire->sent()[0][14], 2);
}

// Reads the universe from bytes 14 (low) and 15 (high) of each packet. A packet too short for them
// gives -1, so a wrong length shows up as a failed comparison and not as a read past the end.
std::vector<int> artNetUniversesOf(const std::vector<std::vector<std::uint8_t>>& packets) {
    std::vector<int> universes;
    for (const auto& packet : packets) {
        EXPECT_EQ(packet.size(), ArtNetPacketizer::kPacketLength);
        universes.push_back(packet.size() > 15 ? packet[14] | (packet[15] << 8) : -1);
    }
    return universes;
}

// All six datagrams share size and destination, so they form one message; the recording transport
// cuts it back into packets, which lets the test check content and order.
TEST(UdpSendBatch, UniversesToOneNodeLeaveAsSegmentationMessagesOfAtMost64) {
    BatchedRig rig(/*oneNode=*/true, /*segmentation=*/true);
    rig.engine.tick();
    EXPECT_EQ(rig.wire->batchCalls, 1);
    EXPECT_EQ(rig.wire->segmentedMessages, 1);
    EXPECT_EQ(artNetUniversesOf(rig.wire->sent()), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (const auto& backend : rig.backends)
        EXPECT_TRUE(backend->isConnected());

    // 130 universes to the node and one elsewhere: 64 + 64 + 2 to the node, the other alone.
    auto wire = std::make_shared<RecordingUdpTransport::Shared>();
    wire->segmentation = true;
    auto batch = std::make_shared<UdpSendBatch>(std::make_unique<RecordingUdpTransport>(wire));
    std::vector<std::shared_ptr<ArtNetOutputBackend>> backends;
    for (int u = 0; u < 131; ++u) {
        ArtNetOutputBackend::Options options;
        // Universe 70 sits in the middle of the queue but goes to another port, so the run to the
        // node stays unbroken only if the batch sorts by destination.
        options.port = std::uint16_t(u == 70 ? 7001 : 7000);
        options.batch = batch;
        backends.push_back(std::make_shared<ArtNetOutputBackend>("127.0.0.1", std::uint16_t(u), false, std::nullopt,
                                                                 std::move(options)));
        backends.back()->start();
        backends.back()->sendChannels(DMXFrame().channels());
    }
    batch->flush();
    EXPECT_EQ(wire->batchCalls, 1);
    // The fourth message holds a single datagram and carries no segment size, so it is not
    // counted.
    EXPECT_EQ(wire->segmentedMessages, 3);
    EXPECT_EQ(batch->segmentedMessages(), 3u);
    std::vector<int> expected;
    for (int u = 0; u < 131; ++u)
        if (u != 70)
            expected.push_back(u);
    expected.push_back(70);  // grouped by destination, queue order inside each group
    EXPECT_EQ(artNetUniversesOf(wire->sent()), expected);
}

// EIO is one of the errors that flush() reads as a refusal of segmentation itself, so the
// datagrams are rebuilt as single messages and no backend hears of an error.
TEST(UdpSendBatch, ARefusedSegmentationSendsTheSameDatagramsOneByOneFromThenOn) {
    BatchedRig rig(/*oneNode=*/true, /*segmentation=*/true);
    rig.wire->segmentationError = EIO;  // e.g. a route without checksum offload
    rig.engine.tick();
    EXPECT_EQ(rig.wire->batchCalls, 2);  // refused, then the same six one by one
    EXPECT_EQ(rig.wire->segmentedMessages, 0);
    EXPECT_EQ(artNetUniversesOf(rig.wire->sent()), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (const auto& backend : rig.backends)
        EXPECT_TRUE(backend->isConnected());

    // The refusal is remembered for the destination: the next tick makes one call.
    rig.clock->advance(1.0);
    rig.engine.tick();
    EXPECT_EQ(rig.wire->batchCalls, 3);
    EXPECT_EQ(rig.wire->sent().size(), 12u);
    EXPECT_EQ(rig.batch->segmentedMessages(), 0u);
}

// EHOSTUNREACH is not a refusal of segmentation, so nothing is sent again one by one: the one
// message fails and its error goes to all six clients.
TEST(UdpSendBatch, AnUnreachableNodeFailsEveryBackendOfItsSegmentationMessage) {
    BatchedRig rig(/*oneNode=*/true, /*segmentation=*/true);
    rig.wire->refusedPort = 7000;
    rig.engine.tick();
    EXPECT_TRUE(rig.wire->sent().empty());
    for (const auto& backend : rig.backends)
        EXPECT_FALSE(backend->isConnected());
}

// A socket the kernel refuses segmentation on: without UDP checksums (SO_NO_CHECK) a
// UDP_SEGMENT send fails with EINVAL, as on a route that cannot segment.
class NoChecksumUdpTransport final : public UdpTransport {
public:
    // The batch closes the transport in its own destructor before this one runs; close() resets
    // fd_, so the second call does nothing.
    ~NoChecksumUdpTransport() override { close(); }
    int open() override {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
        const int one = 1;
        return fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_NO_CHECK, &one, sizeof one) != 0 ? errno : 0;
    }
    int enableBroadcast() override { return 0; }
    // These tests only flush, which goes through sendMessages().
    int sendTo(const std::uint8_t*, std::size_t, const sockaddr_in&) override { return EOPNOTSUPP; }
    int sendMessages(mmsghdr* messages, unsigned count) override {
        const int sent = ::sendmmsg(fd_, messages, count, 0);
        // sendmmsg returns -1 and sets errno, while the batch expects the negated error code as
        // the result.
        return sent < 0 ? -errno : sent;
    }
    bool supportsSegmentation() const override { return true; }
    void close() override {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool isOpen() const override { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Many universes to one node through the kernel: with segmentation, and with the kernel
// refusing it; either way every datagram arrives whole and once.
TEST(UdpSendBatch, RealSocketsCarryUniversesToOneNodeWithAndWithoutSegmentation) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "segmentation refused" : "segmentation");
        LoopbackUdpReceiver receiver;
        // Both branches need a common type, hence the explicit empty pointer; given null, the
        // batch creates its own POSIX transport.
        auto batch = std::make_shared<UdpSendBatch>(refused ? std::make_unique<NoChecksumUdpTransport>()
                                                            : std::unique_ptr<UdpTransport>());
        constexpr int kUniverses = 70;
        DMXEngine engine(kUniverses);
        for (int u = 0; u < kUniverses; ++u) {
            ArtNetOutputBackend::Options options;
            options.port = receiver.port();
            options.batch = batch;
            auto backend = std::make_shared<ArtNetOutputBackend>("127.0.0.1", std::uint16_t(u), false, std::nullopt,
                                                                 std::move(options));
            backend->start();
            engine.outputRegistry().setBackends({backend}, u);
            // Each universe gets its own channel and value: universe 5 sets channel 6 to 6, found
            // at data offset 5. A packet cut at the wrong place or mixed with another would fail
            // the check below.
            engine.setChannel(1 + u, std::uint8_t(u + 1), u);
        }
        engine.tick();
        std::set<int> universes;
        for (int i = 0; i < kUniverses; ++i) {
            const auto packet = receiver.receive();
            ASSERT_TRUE(packet);
            ASSERT_EQ(packet->size(), ArtNetPacketizer::kPacketLength);
            const int universe = (*packet)[14];
            universes.insert(universe);
            EXPECT_EQ((*packet)[ArtNetPacketizer::kDataOffset + std::size_t(universe)], universe + 1);
            EXPECT_EQ((*packet)[ArtNetPacketizer::kSequenceOffset], 1);
        }
        // 70 packets were received and 70 different universes seen, so none came twice; the empty
        // receiveNow() then shows that no extra packet is waiting.
        EXPECT_EQ(universes.size(), std::size_t(kUniverses));
        EXPECT_FALSE(receiver.receiveNow());
        // 70 datagrams make messages of 64 and 6 in one call. When refused, the first call fails
        // and the second carries all 70 singly.
        EXPECT_EQ(batch->segmentedMessages(), refused ? 0u : 2u);
        EXPECT_EQ(batch->sendCalls(), refused ? 2u : 1u);
    }
}

// Both protocols through real sockets on loopback, as the application builds them.
TEST(UdpSendBatch, RealSocketsCarryEveryUniverseOfATick) {
    LoopbackUdpReceiver artNetReceiver, sacnReceiver;
    auto artNetBatch = std::make_shared<UdpSendBatch>();
    auto sacnBatch = std::make_shared<UdpSendBatch>();
    DMXEngine engine(4);
    for (int u = 0; u < 4; ++u) {
        ArtNetOutputBackend::Options a;
        a.port = artNetReceiver.port();
        a.batch = artNetBatch;
        SACNOutputBackend::Options s;
        s.port = sacnReceiver.port();
        s.batch = sacnBatch;
        auto artNet = std::make_shared<ArtNetOutputBackend>("127.0.0.1", std::uint16_t(u), false, std::nullopt,
                                                            std::move(a));
        auto sacn = std::make_shared<SACNOutputBackend>(std::uint16_t(u + 1), 100, "Velumbra", QUuid::createUuid(),
                                                        "127.0.0.1", std::nullopt, std::move(s));
        artNet->start();
        sacn->start();
        engine.outputRegistry().setBackends({artNet, sacn}, u);
        engine.setChannel(1, std::uint8_t(10 + u), u);
    }
    engine.tick();
    std::set<int> artNetUniverses, sacnUniverses;
    for (int i = 0; i < 4; ++i) {
        const auto a = artNetReceiver.receive();
        const auto s = sacnReceiver.receive();
        ASSERT_TRUE(a && s);
        ASSERT_EQ(a->size(), 530u);
        ASSERT_EQ(s->size(), 638u);
        artNetUniverses.insert((*a)[14]);
        // Channel 1 is at byte 18 of the Art-Net packet, so universe 2 must show 12 there.
        EXPECT_EQ((*a)[18], 10 + (*a)[14]);
        // The sACN universe is stored high byte first, unlike the Art-Net one.
        sacnUniverses.insert(((*s)[113] << 8) | (*s)[114]);
    }
    EXPECT_EQ(artNetUniverses, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(sacnUniverses, (std::set<int>{1, 2, 3, 4}));
    EXPECT_EQ(artNetBatch->sendCalls(), 1u);
    EXPECT_EQ(sacnBatch->sendCalls(), 1u);
}

}  // namespace
}  // namespace velumbra
