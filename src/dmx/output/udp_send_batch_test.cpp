#include "dmx/output/udp_send_batch.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/output/artnet_output_backend.h"
#include "dmx/output/sacn_output_backend.h"
#include "dmx/output/testing/recording_udp_transport.h"

#include <gtest/gtest.h>

#include <set>

namespace velumbra {
namespace {

using testing::LoopbackUdpReceiver;
using testing::RecordingUdpTransport;

struct BatchedRig {
    std::shared_ptr<RecordingUdpTransport::Shared> wire = std::make_shared<RecordingUdpTransport::Shared>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(50.0);
    std::shared_ptr<UdpSendBatch> batch =
        std::make_shared<UdpSendBatch>(std::make_unique<RecordingUdpTransport>(wire));
    DMXEngine engine{6, clock};
    std::vector<std::shared_ptr<ArtNetOutputBackend>> backends;

    // One Art-Net backend per universe; universe u sends to port 7000 + u.
    BatchedRig() {
        for (int u = 0; u < 6; ++u) {
            ArtNetOutputBackend::Options options;
            options.port = std::uint16_t(7000 + u);
            options.clock = clock;
            options.batch = batch;
            backends.push_back(std::make_shared<ArtNetOutputBackend>("127.0.0.1", std::uint16_t(u), false,
                                                                     std::nullopt, std::move(options)));
            backends.back()->start();
            engine.outputRegistry().setBackends({backends.back()}, u);
        }
    }
    std::vector<int> sequences() const {
        std::vector<int> out;
        for (const auto& packet : wire->sent())
            out.push_back(packet[ArtNetPacketizer::kSequenceOffset]);
        return out;
    }
};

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
    rig.engine.setChannel(1, 9, 2);
    rig.engine.tick();
    EXPECT_EQ(rig.wire->sent().size(), 7u);
    EXPECT_EQ(rig.sequences().back(), 2);
    rig.clock->advance(1.0);  // the refresh
    rig.engine.tick();
    EXPECT_EQ(rig.wire->sent().size(), 13u);
    EXPECT_EQ(rig.wire->batchCalls, 3);
}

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
    rig.engine.setChannel(1, 1, 3);
    rig.engine.tick();
    EXPECT_TRUE(rig.backends[3]->isConnected());
}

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
    rig.backends[1]->sendChannels(DMXFrame().channels());
    rig.backends[2]->sendChannels(DMXFrame().channels());
    rig.backends[1]->stop();
    rig.batch->flush();
    ASSERT_EQ(rig.wire->sent().size(), 1u);
    EXPECT_EQ(rig.wire->sent()[0][14], 2);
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
        EXPECT_EQ((*a)[18], 10 + (*a)[14]);
        sacnUniverses.insert(((*s)[113] << 8) | (*s)[114]);
    }
    EXPECT_EQ(artNetUniverses, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(sacnUniverses, (std::set<int>{1, 2, 3, 4}));
    EXPECT_EQ(artNetBatch->sendCalls(), 1u);
    EXPECT_EQ(sacnBatch->sendCalls(), 1u);
}

}  // namespace
}  // namespace velumbra
