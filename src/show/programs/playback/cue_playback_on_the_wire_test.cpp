// A cue list driving scene programs through the engine binding into a real DMX engine whose
// sACN backend sends to a receiver on loopback; the clock and the scheduler move by hand, one
// output frame (1/44 s) at a time, and every assertion reads the bytes that arrived.

#include "dmx/engine/dmx_engine.h"
#include "dmx/output/sacn_output_backend.h"
#include "dmx/output/testing/recording_udp_transport.h"
#include "fixtures/library/rich_profile_decoder.h"
#include "show/programs/playback/playback_engine_binding.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list_coordinator.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace velumbra {
namespace {

constexpr const char* kPar = "lumora-par-7x10-rgb";  // 7 channels: dimmer, red, green, blue, ...
constexpr std::size_t kDmxData = 126;                 // offset of channel 1 in an E1.31 data packet

FixtureProfile seedProfile() {
    QFile file(QStringLiteral(":/profiles/%1.json").arg(QString::fromLatin1(kPar)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return RichProfileDecoder::decode(file.readAll().toStdString()).value();
}

StepSlotValues raw(std::map<std::string, std::uint8_t> channels) {
    return StepSlotValues(std::nullopt, std::nullopt, std::move(channels));
}

SceneConfig program(std::string id, std::vector<SceneStep> steps) {
    SceneConfig config;
    config.id = id;
    config.name = id;
    config.fixtures["pars"] = SceneFixtureSlot(kPar, std::nullopt, 2);
    config.steps = std::move(steps);
    return config;
}

// Channels 1...14 (both pars) of one received frame.
using Bytes = std::array<int, 14>;

struct OnTheWire : ::testing::Test {
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    DMXEngine engine{1, scheduler->sharedClock()};
    velumbra::testing::LoopbackUdpReceiver receiver;
    std::shared_ptr<SACNOutputBackend> backend;
    std::vector<PatchedFixturePtr> fixtures{std::make_shared<PatchedFixture>("par-a", "Par A", kPar, 1, 1),
                                            std::make_shared<PatchedFixture>("par-b", "Par B", kPar, 8, 1)};
    std::map<std::string, FixtureProfile> profiles{{kPar, seedProfile()}};
    Bytes onWire{};
    std::uint8_t sequence = 0;  // of the packet onWire came in
    int frame = 0;

    void SetUp() override {
        SACNOutputBackend::Options options;
        options.port = receiver.port();
        options.clock = scheduler->sharedClock();
        backend = std::make_shared<SACNOutputBackend>(1, 100, "Velumbra", QUuid::createUuid(), std::string("127.0.0.1"),
                                                      std::nullopt, std::move(options));
        backend->start();
        engine.outputRegistry().addBackend(backend, 0);
    }
    void TearDown() override { backend->stop(); }

    // Moves the clock to frame k (tasks due by then run first), renders and sends that frame,
    // and keeps the last data that arrived (an unchanged frame may not be sent again).
    const Bytes& toFrame(int k) {
        const auto keep = [this](const std::vector<std::uint8_t>& packet) {
            if (packet.size() != kDmxData + 512)
                return;
            for (std::size_t i = 0; i < onWire.size(); ++i)
                onWire[i] = packet[kDmxData + i];
            sequence = packet[SACNPacketizer::kSequenceOffset];
        };
        for (; frame <= k; ++frame) {
            scheduler->advance(frame / 44.0 - scheduler->clock().now());
            engine.tick();
            while (const auto packet = receiver.receiveNow())
                keep(*packet);
        }
        // The last frame sent, though loopback hands it over late.
        const std::uint8_t sentLast = backend->lastSequence();
        receiver.receiveUntil(keep, [&] { return sequence == sentLast; });
        return onWire;
    }
    // The seven channels of one par: dimmer, red, green, blue, strobe, macro, speed.
    std::array<int, 4> par(int index) const {
        const std::size_t o = index == 0 ? 0 : 7;
        return {onWire[o], onWire[o + 1], onWire[o + 2], onWire[o + 3]};
    }
};

TEST_F(OnTheWire, ThreeCuesPlayFadesAdvancesLoopsWaitsAndGoToBlack) {
    std::map<std::string, SceneConfig> programs{
        {"warm", program("warm", {SceneStep("w", std::nullopt, 1000, 500, {{"pars", raw({{"dimmer", 255}, {"red", 200}})}})})},
        {"chase", program("chase", {SceneStep("a", std::nullopt, 0, 200, {{"pars", raw({{"dimmer", 255}, {"blue", 100}})}}),
                                    SceneStep("b", std::nullopt, 0, 200, {{"pars", raw({{"dimmer", 255}, {"green", 100}})}},
                                              StepTrackingMode::block)})},
        {"half", program("half", {SceneStep("h", std::nullopt, 0, 1000, {{"pars", raw({{"dimmer", 128}})}})})},
    };
    SceneConfigPlaybackCoordinator playback(scheduler);
    CueListCoordinator cues(scheduler);
    PlaybackEngineBinding::bindPlayback(playback, &engine, &cues);
    PlaybackEngineBinding::bindCueList(cues, playback, [&](const std::string& id, std::optional<std::int64_t> fade) {
        playback.activate(PlaybackEngineBinding::programForCue(programs.at(id), fade), std::nullopt, fixtures, profiles,
                          {}, std::nullopt, {}, true, std::nullopt);
        playback.goNext();
    });
    cues.activate(std::make_shared<CueList>(
        "main", "Main",
        std::vector<Cue>{Cue{"1", 1, "Warm", "warm", 1, 0, std::nullopt}, Cue{"2", 2, "Chase", "chase", 2, 1.5, std::nullopt},
                         Cue{"3", 3, "Half", "half", 1, 0, std::nullopt}},
        false, CueListEndBehavior::goToBlack));

    cues.go();  // at frame 0: cue 1 fades in over one second
    for (int k = 1; k <= 44; ++k) {
        toFrame(k);
        const double t = k / 44.0;
        for (int p = 0; p < 2; ++p) {
            EXPECT_NEAR(par(p)[0], 255 * t, 1.0) << "frame " << k;
            EXPECT_NEAR(par(p)[1], 200 * t, 1.0) << "frame " << k;
        }
    }
    EXPECT_TRUE(cues.isTransitioning() || cues.transitionProgress() == 1.0);
    EXPECT_EQ(toFrame(65)[1], 200);

    // Fade + hold = 1.5 s: cue 2 starts by itself; its second step comes on frame 75 (1.7 s).
    EXPECT_EQ(par(1), (std::array<int, 4>{255, 200, 0, 0}));
    toFrame(66);
    EXPECT_EQ(cues.currentCueIndex(), 1);
    EXPECT_EQ(par(0), (std::array<int, 4>{255, 0, 0, 100}));
    toFrame(74);
    EXPECT_EQ(par(0)[3], 100);
    toFrame(75);
    EXPECT_EQ(par(0), (std::array<int, 4>{255, 0, 100, 0}));
    EXPECT_EQ(par(1), (std::array<int, 4>{255, 0, 100, 0}));

    // A loop of 2: the program plays again at 1.9 s, then a 1.5 s wait from 2.3 s.
    toFrame(88);
    EXPECT_EQ(par(0)[3], 100);
    EXPECT_EQ(cues.currentLoopIteration(), 1);
    toFrame(99);
    EXPECT_EQ(par(0)[2], 100);
    toFrame(132);  // 3.0 s
    EXPECT_NEAR(cues.waitTimeRemaining(), 0.8, 0.22);
    toFrame(167);
    EXPECT_EQ(par(0), (std::array<int, 4>{255, 0, 100, 0}));
    toFrame(168);  // 3.8 s: the wait's GO
    EXPECT_EQ(cues.currentCueIndex(), 2);
    EXPECT_EQ(par(0), (std::array<int, 4>{128, 0, 0, 0}));

    // BACK at 4.5 s plays cue 2 again from its first loop.
    toFrame(197);
    scheduler->advance(4.5 - scheduler->clock().now());
    cues.back();
    toFrame(198);
    EXPECT_EQ(cues.currentCueIndex(), 1);
    EXPECT_EQ(par(0), (std::array<int, 4>{255, 0, 0, 100}));
    toFrame(234);  // 5.3 s: both loops done, the wait starts
    toFrame(299);
    EXPECT_EQ(par(1)[0], 255);
    toFrame(300);  // 6.8 s
    EXPECT_EQ(par(1), (std::array<int, 4>{128, 0, 0, 0}));

    // The last cue plays through at 7.8 s: the queue goes to black.
    toFrame(343);
    EXPECT_EQ(par(1)[0], 128);
    toFrame(344);
    EXPECT_EQ(onWire, Bytes{});
    EXPECT_FALSE(playback.activeConfigId());
    EXPECT_EQ(cues.currentCueIndex(), 2);
}

TEST_F(OnTheWire, ACompositorLayerPlaysTheProgramIntoItsOwnBuffers) {
    auto coordinator = std::make_unique<SceneConfigPlaybackCoordinator>(scheduler);
    SceneConfigPlaybackCoordinator& playback = *coordinator;
    playback.setLayerProgram(
        program("chase", {SceneStep("a", std::nullopt, 0, 200, {{"pars", raw({{"dimmer", 255}, {"blue", 100}})}}),
                          SceneStep("b", std::nullopt, 500, 200, {{"pars", raw({{"green", 100}})}},
                                    StepTrackingMode::block)}),
        std::nullopt, fixtures, profiles);
    const auto layer = PlaybackLayer::create(QUuid::createUuid(), QUuid::createUuid(), std::move(coordinator),
                                             scheduler->sharedClock());
    layer->activateSceneConfig({fixtures[0].get(), fixtures[1].get()}, profiles);
    EXPECT_TRUE(playback.ownsAddress(14) && !playback.ownsAddress(15));
    EXPECT_EQ(layer->renderFrames(0).at(0).channel(11), 100);  // par B's blue

    scheduler->advance(0.2);  // step b fades for 0.5 s in the layer
    auto frames = layer->renderFrames(0.45);
    EXPECT_EQ(frames.at(0).channel(1), 127);
    EXPECT_EQ(frames.at(0).channel(3), 50);
    scheduler->advance(10);  // the layer holds its last step
    frames = layer->renderFrames(10);
    EXPECT_EQ(frames.at(0).channel(3), 100);
    EXPECT_EQ(frames.at(0).channel(1), 0);
    EXPECT_EQ(playback.currentStepIndex(), 1);
    EXPECT_TRUE(playback.isPlaying());
    EXPECT_EQ(engine.getChannel(3, 0), 0);  // the engine saw none of it
}

}  // namespace
}  // namespace velumbra
