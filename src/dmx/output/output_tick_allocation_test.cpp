// The output tick allocates nothing: the real engine with Art-Net and sACN backends on their
// shared batches and real sockets, counted by a replacement operator new that counts only
// while the calling thread asks it to.

#include "dmx/engine/dmx_engine.h"
#include "dmx/output/artnet_output_backend.h"
#include "dmx/output/sacn_output_backend.h"
#include "dmx/output/testing/recording_udp_transport.h"
#include "dmx/output/udp_send_batch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

thread_local bool tickAllocationsCounting = false;
thread_local long tickAllocationsCounted = 0;

}  // namespace

void* operator new(std::size_t size) {
    if (tickAllocationsCounting)
        ++tickAllocationsCounted;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace velumbra {
namespace {

long allocationsDuring(DMXEngine& engine) {
    tickAllocationsCounted = 0;
    tickAllocationsCounting = true;
    engine.tick();
    tickAllocationsCounting = false;
    return tickAllocationsCounted;
}

TEST(OutputTickAllocations, NoneWithNetworkBackendsOnTheirBatches) {
    testing::LoopbackUdpReceiver artNetNode, sacnNode;
    auto clock = std::make_shared<ManualClock>(100.0);
    auto artNetBatch = std::make_shared<UdpSendBatch>();
    auto sacnBatch = std::make_shared<UdpSendBatch>();
    constexpr int kUniverses = 80;  // more than one segmentation message to the node
    DMXEngine engine(kUniverses, clock);
    for (int u = 0; u < kUniverses; ++u) {
        ArtNetOutputBackend::Options a;
        a.port = artNetNode.port();
        a.clock = clock;
        a.batch = artNetBatch;
        SACNOutputBackend::Options s;
        s.port = sacnNode.port();
        s.clock = clock;
        s.batch = sacnBatch;
        auto artNet = std::make_shared<ArtNetOutputBackend>("127.0.0.1", std::uint16_t(u), false, std::nullopt,
                                                            std::move(a));
        auto sacn = std::make_shared<SACNOutputBackend>(std::uint16_t(u + 1), 100, "Velumbra", QUuid::createUuid(),
                                                        "127.0.0.1", std::nullopt, std::move(s));
        artNet->start();
        sacn->start();
        engine.outputRegistry().setBackends({artNet, sacn}, u);
    }
    // The hook counts (so a zero below means something).
    tickAllocationsCounting = true;
    auto* probe = new int(1);
    tickAllocationsCounting = false;
    delete probe;
    ASSERT_EQ(tickAllocationsCounted, 1);

    std::vector<std::uint64_t> seen;
    engine.tick();  // first use of loggers and statics

    // Changed frames (with visualisation frames offered), a running crossfade, unchanged
    // frames within the second and their refresh after it.
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE(step);
        clock->advance(step == 5 ? 1.5 : DMXConstants::frameInterval * 2);
        if (step < 3)
            for (int u = 0; u < kUniverses; ++u)
                engine.setChannel(1 + step, std::uint8_t(10 * step + 1), u);
        if (step == 2)
            engine.beginTransition(1.0, [](int, DMXUniverseBuffer& buffer) { buffer.writeChannelLocked(9, 200); });
        EXPECT_EQ(allocationsDuring(engine), 0);
        engine.collectVisualizationFrames(seen, [](const UniverseFrameUpdate&) {});
    }
    EXPECT_GT(artNetBatch->sendCalls(), 0u);
    EXPECT_GT(sacnBatch->sendCalls(), 0u);
    EXPECT_GT(artNetBatch->segmentedMessages(), 0u);
}

}  // namespace
}  // namespace velumbra
