#include "dmx/engine/playback_compositor.h"
#include "dmx/engine/dmx_engine.h"
#include "log_capture.h"
#include "dmx/engine/testing/profiles.h"
#include "model/patched_fixture.h"

#include <gtest/gtest.h>

#include "test_environment.h"

#include <limits>

namespace velumbra {
namespace {

using testing::channel;
using testing::profile;

class FakeCoordinator final : public PlaybackLayerCoordinator {
public:
    std::set<int> started;
    int starts = 0;
    void startLayerPlayback(const std::set<int>& addresses) override {
        started = addresses;
        ++starts;
    }
};

// Dimmer, red, pan at indexes 0...2.
FixtureProfile drp() {
    return profile("drp",
                   {channel(0, ChannelType::dimmer), channel(1, ChannelType::red), channel(2, ChannelType::pan)});
}

class CompositorTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(50.0);
    DMXEngine engine{4, clock};
    PlaybackCompositor compositor{clock};
    std::map<std::string, FixtureProfile> profiles{{"drp", drp()}};
    PatchedFixture fixture{"f", "f", "drp", 1, 1};

    void SetUp() override { compositor.setEngine(&engine); }

    // A layer owning the fixture at address 1 (dimmer 1, red 2, pan 3) with these values.
    std::shared_ptr<PlaybackLayer> layer(std::uint8_t dimmer, std::uint8_t red, std::uint8_t pan, float level = 1.0f) {
        auto l =
            PlaybackLayer::create(QUuid::createUuid(), QUuid::createUuid(), std::make_unique<FakeCoordinator>(), clock);
        l->activateSceneConfig({&fixture}, profiles);
        l->coordinator().onApplyChannels("f", 1, 0, {{0, dimmer}, {1, red}, {2, pan}}, 0);
        l->coordinator().onCommitTransition(0);
        l->masterLevel = level;
        return l;
    }
    std::vector<int> out() { return {engine.getChannel(1, 0), engine.getChannel(2, 0), engine.getChannel(3, 0)}; }
};

TEST_F(CompositorTest, ActivationOwnsTheFixtureChannelsAndStartsTheCoordinator) {
    PatchedFixture lost("x", "x", "unknown", 100, 1);
    PatchedFixture second("s", "s", "drp", 10, 3);
    auto l =
        PlaybackLayer::create(QUuid::createUuid(), QUuid::createUuid(), std::make_unique<FakeCoordinator>(), clock);
    l->activateSceneConfig({&fixture, &lost, &second}, profiles);
    const std::map<DMXAddressKey, bool> expected{{{0, 1}, true},  {{0, 2}, true},  {{0, 3}, false},
                                                 {{2, 10}, true}, {{2, 11}, true}, {{2, 12}, false}};
    EXPECT_EQ(l->ownedAddresses(), expected);
    EXPECT_TRUE(l->hasBuffer(0));
    EXPECT_TRUE(l->hasBuffer(2));
    EXPECT_FALSE(l->hasBuffer(1));
    auto& coordinator = static_cast<FakeCoordinator&>(l->coordinator());
    EXPECT_EQ(coordinator.starts, 1);
    EXPECT_EQ(coordinator.started, (std::set<int>{1, 2, 3, 10, 11, 12}));
}

TEST_F(CompositorTest, MergeRules) {
    struct Case {
        const char* name;
        std::vector<std::tuple<int, int, int, float>> layers;  // dimmer, red, pan, level
        std::vector<int> expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"highest dimmer wins", {{200, 0, 0, 1.0f}, {120, 0, 0, 1.0f}}, {200, 0, 0}},
        {"order does not matter for HTP", {{120, 0, 0, 1.0f}, {200, 0, 0, 1.0f}}, {200, 0, 0}},
        {"level scales before comparing", {{200, 0, 0, 0.5f}, {120, 0, 0, 1.0f}}, {120, 0, 0}},
        {"later layer wins pan", {{0, 0, 10, 1.0f}, {0, 0, 250, 1.0f}}, {0, 0, 250}},
        {"swapped", {{0, 0, 250, 1.0f}, {0, 0, 10, 1.0f}}, {0, 0, 10}},
        {"half level rounds halves up, pan unscaled", {{1, 255, 255, 0.5f}}, {1, 128, 255}},
        {"negative level", {{200, 255, 77, -0.3f}}, {0, 0, 77}},
        {"NaN level is 0", {{200, 255, 77, nan}}, {0, 0, 77}},
        {"level above 1 changes nothing", {{100, 100, 100, 2.0f}}, {100, 100, 100}},
    };
    for (const auto& c : cases) {
        compositor.activeLayers.clear();
        for (const auto& [d, r, p, level] : c.layers)
            compositor.activeLayers.push_back(layer(d, r, p, level));
        compositor.tick();
        EXPECT_EQ(out(), c.expected) << c.name;
    }
}

TEST_F(CompositorTest, ReleasedAddressesDropToZeroUnlessStillOwned) {
    PatchedFixture other("o", "o", "drp", 3, 1);  // shares address 3 (its dimmer) with the first
    auto first = layer(200, 100, 50);
    auto l2 =
        PlaybackLayer::create(QUuid::createUuid(), QUuid::createUuid(), std::make_unique<FakeCoordinator>(), clock);
    l2->activateSceneConfig({&other}, profiles);
    l2->coordinator().onApplyChannels("o", 3, 0, {{0, 90}, {1, 91}, {2, 92}}, 0);
    l2->coordinator().onCommitTransition(0);
    compositor.activeLayers = {first, l2};
    compositor.tick();
    EXPECT_EQ(engine.getChannel(3, 0), 90);  // pan of the first against the later layer's dimmer: HTP flag joins

    compositor.activeLayers = {l2};
    compositor.tick();
    EXPECT_EQ(out(), (std::vector<int>{0, 0, 90}));
    EXPECT_EQ(engine.getChannel(5, 0), 92);

    compositor.pause();
    compositor.resume();
    compositor.pause();
    EXPECT_EQ(engine.getChannel(5, 0), 92);  // pausing releases nothing
    compositor.stop();
    EXPECT_EQ(engine.getChannel(3, 0), 0);
    EXPECT_EQ(engine.getChannel(5, 0), 0);
    EXPECT_TRUE(compositor.activeLayers.empty());
    EXPECT_TRUE(compositor.previouslyOwned().empty());
}

// What the layers let go of in a blackout (a layer that ended, Stop) stays dark when the light
// comes back: Restore does not bring back a look nobody plays any more. A hand's red set before
// the blackout comes back with a layer that ended; one set in the dark is not what Restore brings
// back, and the layer's red under it goes as well, as does the hand's hold on it.
TEST_F(CompositorTest, WhatIsLetGoOfInTheDarkStaysDarkAfterRestore) {
    enum class Hand { none, before, inTheDark };
    for (const Hand hand : {Hand::none, Hand::before, Hand::inTheDark})
        for (const bool byStop : {false, true}) {
            SCOPED_TRACE(std::string(byStop ? "Stop" : "a layer that ended") + ", hand red "
                         + (hand == Hand::none ? "none" : hand == Hand::before ? "before" : "in the dark"));
            compositor.activeLayers = {layer(200, 100, 50)};
            compositor.tick();
            ASSERT_EQ(out(), (std::vector<int>{200, 100, 50}));
            if (hand == Hand::before) {
                engine.setChannel(2, 60, 0);
                compositor.tick();
            }
            engine.blackout();
            if (hand == Hand::inTheDark)
                engine.setChannel(2, 60, 0);
            if (byStop) {
                compositor.stop();
            } else {
                compositor.activeLayers.clear();
                compositor.tick();
            }
            engine.restoreFromBlackout();
            // Stop takes back what was set by hand over the layers, as it does in the light.
            EXPECT_EQ(out(), (std::vector<int>{0, hand == Hand::before && !byStop ? 60 : 0, 0}));
            if (hand != Hand::before) {
                // Nor does the dark hand's hold on red outlast the blackout: the next layer drives it.
                compositor.activeLayers = {layer(10, 20, 30)};
                compositor.tick();
                EXPECT_EQ(out(), (std::vector<int>{10, 20, 30}));
            }
            compositor.stop();
            engine.releaseByHandChannels();
        }
}

// A timeline's layers pass over what was set by hand (a fader, a palette) until the marks are
// released; a layer letting go of such a channel leaves it as set by hand too.
TEST_F(CompositorTest, ChannelsSetByHandStayOverTheLayers) {
    auto l = layer(200, 100, 50);
    compositor.activeLayers = {l};
    compositor.tick();
    engine.setChannel(2, 7, 0);
    compositor.tick();
    EXPECT_EQ(out(), (std::vector<int>{200, 7, 50}));
    compositor.activeLayers.clear();
    compositor.tick();
    EXPECT_EQ(out(), (std::vector<int>{0, 7, 0}));
    compositor.activeLayers = {l};
    engine.releaseByHandChannels();
    compositor.tick();
    EXPECT_EQ(out(), (std::vector<int>{200, 100, 50}));
}

TEST_F(CompositorTest, LayerCrossfadesFollowTheCompositorClockAndDeactivation) {
    auto l = layer(0, 0, 0);
    compositor.activeLayers = {l};
    l->coordinator().onApplyChannels("f", 1, 0, {{0, 200}, {5000, 1}}, 1.0);  // out-of-range index dropped
    l->coordinator().onCommitTransition(2.0);
    clock->advance(1.0);
    compositor.tick();
    EXPECT_EQ(engine.getChannel(1, 0), 100);
    clock->advance(1.0);
    compositor.tick();
    EXPECT_EQ(engine.getChannel(1, 0), 200);

    // Deactivation zeroes the layer's buffer; the engine follows at the next tick.
    l->coordinator().onDeactivate({{1, 0, 3}});
    compositor.tick();
    EXPECT_EQ(engine.getChannel(1, 0), 0);
}

TEST_F(CompositorTest, MergedValuesShowAtOnceDuringAnEngineCrossfade) {
    engine.setTargetChannel(1, 255, 0);
    engine.beginTransition(10.0);
    compositor.activeLayers = {layer(180, 0, 0)};
    compositor.tick();
    EXPECT_EQ(engine.getChannel(1, 0), 180);
    clock->advance(1.0);
    engine.tick();
    EXPECT_EQ(engine.getChannel(1, 0), 180);
}

TEST_F(CompositorTest, WithoutAnEngineNothingIsWrittenButOwnershipIsTracked) {
    PlaybackCompositor detached(clock);
    detached.activeLayers = {layer(200, 0, 0)};
    detached.tick();
    EXPECT_EQ(detached.previouslyOwned().size(), 3u);
    EXPECT_EQ(engine.getChannel(1, 0), 0);
}

TEST_F(CompositorTest, StartSnapsTheEngineAndTicksOnTheEventLoop) {
    velumbra::testing::LogCapture log;
    engine.setTargetChannel(7, 70, 0);
    engine.beginTransition(5.0);
    compositor.activeLayers = {layer(33, 0, 0)};
    compositor.start();
    EXPECT_EQ(engine.getChannel(7, 0), 70);  // crossfades ended at once
    compositor.start();                      // already running: nothing
    ASSERT_TRUE(velumbra::testing::waitUntil([&] { return engine.getChannel(1, 0) == 33; }));
    compositor.stop();
    EXPECT_FALSE(compositor.isTicking());
    EXPECT_EQ(log.messages("com.velumbra.PlaybackCompositor"),
              (QStringList{"Compositor started", "Compositor stopped"}));
}

}  // namespace
}  // namespace velumbra
