// The colour strobe on the seed laser, out through a real sACN backend to a receiver on
// loopback: what arrives on the wire alternates colour and black at the effect's 50 ms steps.

#include "dmx/engine/dmx_engine.h"
#include "dmx/output/sacn_output_backend.h"
#include "dmx/output/testing/recording_udp_transport.h"
#include "fixtures/library/rich_profile_decoder.h"
#include "lasers/laser_controller.h"
#include "lasers/laser_effects_engine.h"
#include "model/patched_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(LaserEffectsOverSACN, ColorStrobeAlternatesInReceivedFramesAtFiftyMillisecondSteps) {
    QFile file(":/profiles/strahlwerk-rgb-2000.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto seed = RichProfileDecoder::decode(file.readAll().toStdString());
    ASSERT_TRUE(seed);
    const FixtureProfile profile = seed->applyingMode(std::nullopt);
    const auto red = profile.channelIndex(ChannelType::laserRed);
    ASSERT_TRUE(red && profile.channelIndex(ChannelType::laserGreen) == *red + 1
                && profile.channelIndex(ChannelType::laserBlue) == *red + 2);

    const double start = 100.0;
    auto clock = std::make_shared<ManualClock>(start);
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>(clock);
    DMXEngine engine(1, clock);
    testing::LoopbackUdpReceiver receiver;
    SACNOutputBackend::Options options;
    options.port = receiver.port();
    options.clock = clock;
    auto backend = std::make_shared<SACNOutputBackend>(1, 100, "Velumbra", QUuid::createUuid(),
                                                       std::string("127.0.0.1"), std::nullopt, std::move(options));
    backend->start();
    engine.outputRegistry().addBackend(backend, 0);

    auto controller = std::make_shared<LaserController>();
    controller->setDmxEngine(&engine);
    LaserEffectsEngine effects(scheduler);
    effects.setDmxEngine(&engine);
    effects.setLaserController(controller);
    PatchedFixture laser("seed", "Seed laser", profile.id, 1, 1);
    effects.play("color-strobe", {{&laser, profile}});

    // Each effects tick is followed by an output tick; the backend sends a frame only when it
    // changed (its keep-alive is a second away), so every change is one datagram.
    struct Received {
        double ms;
        std::array<int, 3> rgb;
    };
    std::vector<Received> changes;
    std::array<std::uint8_t, 512> last{};
    for (int tick = 0; tick <= 650 / 22; ++tick) {
        if (tick > 0)
            scheduler->advance(LaserEffectsEngine::tickInterval);
        engine.tick();
        const DMXFrame frame = engine.currentFrame(0);
        std::array<std::uint8_t, 512> now{};
        std::copy_n(frame.channels().begin(), 512, now.begin());
        if (tick > 0 && now == last)
            continue;
        last = now;
        const auto packet = receiver.receive();
        ASSERT_TRUE(packet) << "no datagram at tick " << tick;
        const std::size_t at = SACNPacketizer::kSlotsOffset + std::size_t(*red);
        changes.push_back({(clock->now() - start) * 1000.0, {(*packet)[at], (*packet)[at + 1], (*packet)[at + 2]}});
    }

    const std::array<int, 3> expected[] = {{255, 0, 0}, {0, 0, 0}, {0, 255, 0}, {0, 0, 0}, {0, 0, 255}, {0, 0, 0}};
    ASSERT_GE(changes.size(), 13u);
    for (std::size_t k = 0; k < changes.size(); ++k) {
        EXPECT_EQ(changes[k].rgb, expected[k % 6]) << "change " << k;
        // Each step shows at the first 22 ms tick at or after its nominal start, k x 50 ms.
        EXPECT_GE(changes[k].ms, k * 50.0 - 1e-6) << "change " << k;
        EXPECT_LT(changes[k].ms, k * 50.0 + 22.0) << "change " << k;
    }
}

}  // namespace
}  // namespace velumbra
