// Two tracks of clips played by the show runner through the real compositor and DMX engine to
// an Art-Net receiver on loopback; the clock moves by hand one output frame at a time.

#include "dmx/engine/dmx_engine.h"
#include "dmx/output/artnet_output_backend.h"
#include "dmx/output/testing/recording_udp_transport.h"
#include "fixtures/library/rich_profile_decoder.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/timeline/show_runner.h"

#include <QFile>

#include <gtest/gtest.h>

namespace velumbra {
namespace show_runner_on_the_wire_test {

constexpr const char* kPar = "lumora-par-7x10-rgb";  // dimmer, red, green, blue, ...
constexpr std::size_t kArtDmxData = 18;               // offset of channel 1 in an ArtDmx packet

struct WireContext : ShowRunnerContext {
    ShowTimeline current;
    std::vector<PatchedFixturePtr> patched{std::make_shared<PatchedFixture>("par", "Par", kPar, 1, 1)};
    std::map<std::string, FixtureProfile> profileMap;
    std::map<std::string, SceneConfig> programs;

    const ShowTimeline* timeline() const override { return &current; }
    std::vector<PatchedFixturePtr> fixtures() const override { return patched; }
    std::map<std::string, FixtureProfile> profiles() const override { return profileMap; }
    std::optional<SceneConfig> sceneConfig(const std::string& id) const override {
        auto it = programs.find(id);
        return it == programs.end() ? std::nullopt : std::optional(it->second);
    }
};

SceneConfig program(std::string id, std::map<std::string, std::uint8_t> channels) {
    SceneConfig config;
    config.id = id;
    config.name = id;
    config.fixtures["pars"] = SceneFixtureSlot(kPar, std::nullopt, 1);
    config.steps = {SceneStep("s", std::nullopt, 0, 1000,
                              {{"pars", StepSlotValues(std::nullopt, std::nullopt, std::move(channels))}})};
    return config;
}

// The manual clock, an engine sending Art-Net to a receiver on loopback, and a context that
// knows the par's profile.
struct WireRig {
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    DMXEngine engine{1, scheduler->sharedClock()};
    testing::LoopbackUdpReceiver receiver;
    std::shared_ptr<ArtNetOutputBackend> backend;
    std::shared_ptr<WireContext> context = std::make_shared<WireContext>();
    PlaybackCompositor compositor{scheduler->sharedClock()};
    ShowRunner runner{scheduler, scheduler->sharedClock()};

    WireRig() {
        compositor.setEngine(&engine);
        runner.setContext(context);
        runner.setCompositor(&compositor);
        ArtNetOutputBackend::Options options;
        options.port = receiver.port();
        options.clock = scheduler->sharedClock();
        backend = std::make_shared<ArtNetOutputBackend>("127.0.0.1", 0, false, std::nullopt, std::move(options));
        backend->start();
        engine.outputRegistry().addBackend(backend, 0);
        QFile file(QStringLiteral(":/profiles/%1.json").arg(QString::fromLatin1(kPar)));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        context->profileMap = {{kPar, RichProfileDecoder::decode(file.readAll().toStdString()).value()}};
    }
};

TEST(ShowRunnerOnTheWire, ClipsRampChangeAtTheBoundaryAndGoDarkAfterStop) {
    WireRig rig;
    auto& [scheduler, engine, receiver, backend, context, compositor, runner] = rig;
    context->programs = {{"red", program("red", {{"dimmer", 255}, {"red", 255}})},
                         {"blue", program("blue", {{"dimmer", 255}, {"blue", 255}})}};
    context->current.tracks = {
        TimelineTrack{QUuid::createUuid(), "Red", {"par"}, {TimelineClip(QUuid::createUuid(), "red", 0, 2000, 1000, 0, "#E74C3C")}, false},
        TimelineTrack{QUuid::createUuid(), "Blue", {"par"}, {TimelineClip(QUuid::createUuid(), "blue", 2000, 2000, 1000, 0, "#3498DB")}, false}};


    std::array<int, 4> onWire{};  // dimmer, red, green, blue
    std::uint8_t sequence = 0;    // of the packet onWire came in
    const auto keep = [&](const std::vector<std::uint8_t>& packet) {
        if (packet.size() != kArtDmxData + 512)
            return;
        for (std::size_t i = 0; i < onWire.size(); ++i)
            onWire[i] = packet[kArtDmxData + i];
        sequence = packet[ArtNetPacketizer::kSequenceOffset];
    };
    int frame = 0;
    auto toFrame = [&](int k) {
        for (; frame <= k; ++frame) {
            scheduler->advance(frame / 44.0 - scheduler->clock().now());
            compositor.tick();
            engine.tick();
            while (const auto packet = receiver.receiveNow())
                keep(*packet);
        }
        // The last frame sent, though loopback hands it over late.
        const std::uint8_t sentLast = backend->lastSequence();
        receiver.receiveUntil(keep, [&] { return sequence == sentLast; });
        return onWire;
    };

    toFrame(2);
    runner.play();
    const int start = frame;
    auto at = [&](double seconds) { return toFrame(start + static_cast<int>(seconds * 44)); };

    auto quarter = at(0.25);
    EXPECT_NEAR(quarter[1], 64, 12) << "red ramps with the fade";
    EXPECT_EQ(quarter[3], 0);
    auto half = at(0.5);
    EXPECT_NEAR(half[1], 128, 12);
    EXPECT_GT(half[1], quarter[1]);
    auto full = at(1.5);
    EXPECT_EQ(full[0], 255);
    EXPECT_EQ(full[1], 255);
    EXPECT_EQ(full[3], 0);

    // The blue clip takes over at 2 s (the playhead runs about 1 % slow: 33 ms per tick) and fades in.
    auto after = at(2.3);
    EXPECT_EQ(after[1], 0);
    EXPECT_GT(after[3], 0);
    EXPECT_LT(after[3], 128);
    auto blue = at(3.5);
    EXPECT_EQ(blue[3], 255);
    EXPECT_EQ(blue[1], 0);

    runner.stop();
    auto dark = at(3.7);
    EXPECT_EQ(dark, (std::array<int, 4>{0, 0, 0, 0}));
    backend->stop();
}

// A timeline stood again at its playhead (a relaunch) inside a clip's step fade sends the look the
// clip had there from the first frame, before the compositor's next pass: faded in from where
// the steps before had taken it, as far back as the clip's program had run, however long its
// fades are against its holds.
TEST(ShowRunnerOnTheWire, AClipStoodAgainInsideItsFadeSendsTheLookItHadAtOnce) {
    struct Case {
        const char* name;
        std::int64_t fadeMs, holdMs;
        double at;  // seconds played
    };
    for (const Case& c : {Case{"fades three times their holds", 1200, 400, 8.3}, Case{"in its first steps", 1200, 400, 1.3},
                          Case{"fades within their holds", 300, 600, 8.5}}) {
        SCOPED_TRACE(c.name);
        WireRig rig;
        auto& [scheduler, engine, receiver, backend, context, compositor, runner] = rig;
        SceneConfig chase = program("chase", {});
        const auto step = [&](std::map<std::string, std::uint8_t> channels) {
            return SceneStep("s", std::nullopt, c.fadeMs, c.holdMs, {{"pars", StepSlotValues(std::nullopt, std::nullopt, std::move(channels))}});
        };
        chase.steps = {step({{"dimmer", 255}, {"red", 255}, {"green", 0}, {"blue", 0}}),
                       step({{"dimmer", 160}, {"red", 0}, {"green", 255}, {"blue", 0}}),
                       step({{"dimmer", 90}, {"red", 40}, {"green", 0}, {"blue", 255}})};
        chase.loop = true;
        context->programs = {{"chase", chase}};
        const QUuid clip = QUuid::createUuid();
        context->current.tracks = {TimelineTrack{QUuid::createUuid(), "Pars", {"par"}, {TimelineClip(clip, "chase", 0, 60000, 0, 0, "#E74C3C")}, false}};


        std::array<int, 4> onWire{};  // dimmer, red, green, blue
        std::uint8_t sequence = 0;    // of the packet onWire came in
        const auto keep = [&](const std::vector<std::uint8_t>& packet) {
            if (packet.size() != kArtDmxData + 512)
                return;
            for (std::size_t i = 0; i < onWire.size(); ++i)
                onWire[i] = packet[kArtDmxData + i];
            sequence = packet[ArtNetPacketizer::kSequenceOffset];
        };
        // One output frame, and the newest packet that arrived; waiting, the one the backend sent
        // last (an unchanged frame is not sent again at once), though loopback hands it over late.
        const auto send = [&](bool wait = true) {
            engine.tick();
            while (const auto packet = receiver.receiveNow())
                keep(*packet);
            if (wait) {
                const std::uint8_t sentLast = backend->lastSequence();
                receiver.receiveUntil(keep, [&] { return sequence == sentLast; });
            }
        };
        runner.play();
        for (int frame = 0; frame < int(c.at * 44); ++frame) {
            scheduler->advance(1.0 / 44.0);
            compositor.tick();
            send(false);
        }
        send();
        const auto stood = onWire;
        ASSERT_EQ(runner.layersByClip().size(), 1u);
        const auto& program = *runner.layersByClip().begin()->second.coordinator;
        const ShowRunner::ClipStep kept{program.currentStepIndex(), program.stepElapsed(), program.stepsRun()};
        const std::int64_t position = runner.positionMs();
        // Gone (the look with it), then stood again where it was.
        runner.stop();
        send();
        ASSERT_EQ(onWire, (std::array<int, 4>{0, 0, 0, 0}));
        ASSERT_TRUE(runner.resumeAt(position, false, {{clip, kept}}));
        send();
        for (std::size_t i = 0; i < onWire.size(); ++i)
            EXPECT_NEAR(onWire[i], stood[i], 1) << "channel " << i + 1;
        runner.stop();
        backend->stop();
    }
}

}  // namespace
}  // namespace velumbra
