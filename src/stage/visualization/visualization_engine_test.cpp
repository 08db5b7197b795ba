/*
 * Drives the engine by hand and checks which ticks lead to a published snapshot and what it holds.
 * Most cases share a fixture that builds the engine without its display timer, counts change
 * signals and pairs a tick with the event processing that runs the queued build. Bytes enter
 * through start or setChannels under a universe index counted from 0, while fixtures carry
 * universe numbers counted from 1. The last case lets a real DMX state manager feed the engine
 * instead.
 */
#include "stage/visualization/visualization_engine.h"

#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/testing/profiles.h"
#include "test_environment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace velumbra {
namespace visualization_engine_test {

using testing::channel;
using testing::profile;

// The defaults put a fixture at address 1 of universe 1, which reads the bytes stored under index
// 0.
PatchedFixtureAttributes fixture(std::string id, std::string profileId, std::int64_t address = 1,
                                 std::int64_t universe = 1) {
    PatchedFixtureAttributes f;
    f.id = std::move(id);
    f.name = f.id;
    f.profileId = std::move(profileId);
    f.dmxAddress = address;
    f.universe = universe;
    return f;
}

// Builds a full 512-byte frame from 1-based addresses, so {4, 255} sets bytes[3]. An empty list
// gives 512 zeros, a real blackout frame and not a missing one. Address 0 or 513 makes at() throw.
std::vector<std::uint8_t> frame(std::initializer_list<std::pair<int, std::uint8_t>> values) {
    std::vector<std::uint8_t> bytes(512, 0);
    for (const auto& [address, value] : values)
        bytes.at(std::size_t(address - 1)) = value;
    return bytes;
}

class VisualizationEngineTest : public ::testing::Test {
protected:
    // False turns the display timer off, so no build can slip in between two expectations.
    VisualizationEngine engine{false};
    int published = 0;
    std::map<std::string, FixtureProfile> profiles{
        {"rgbd", testing::rgbdPar()},
        {"haze", profile("haze", {channel(0, ChannelType::haze)}, FixtureCategory::hazeMachine)},
        {"flame", profile("flame", {channel(0, ChannelType::flame)}, FixtureCategory::flameThrower)},
        {"strobe", profile("strobe", {channel(0, ChannelType::dimmer), channel(1, ChannelType::strobe)},
                           FixtureCategory::strobe)},
    };

    void SetUp() override {
        // Counts assignments of the snapshot and not differences between snapshots, so a rebuild
        // with an equal result still shows up here.
        QObject::connect(&engine, &VisualizationEngine::currentSnapshotChanged, [this] { ++published; });
    }
    // One display tick and the build it queued.
    void tick() {
        // tick() on the engine merely queues the build; without the event processing that follows,
        // currentSnapshot() would still be the old one.
        engine.tick();
        QCoreApplication::processEvents();
    }
};

TEST_F(VisualizationEngineTest, StoresFramesAndRebuildsOnlyOnChange) {
    // The frame lights the red channel at address 1 and the dimmer at address 4 of the fixture at
    // address 1.
    engine.start({fixture("a", "rgbd")}, profiles, 4, frame({{1, 255}, {4, 255}}), 0);
    EXPECT_TRUE(engine.isRunning());
    EXPECT_EQ(engine.channelsPerUniverse().size(), 4u);
    EXPECT_TRUE(engine.channelsDirty());
    tick();
    ASSERT_EQ(published, 1);
    // The pointer leads into the snapshot the engine holds, so the state is looked up again after
    // a later build.
    const auto* a = engine.currentSnapshot()->state("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->colorR, 255);
    EXPECT_EQ(a->intensity, 1.0f);

    engine.setChannels(frame({{1, 255}, {4, 255}}), 0);  // identical: idle
    EXPECT_FALSE(engine.channelsDirty());
    tick();
    EXPECT_EQ(published, 1);

    // One green step, 0 to 1, is enough to mark the channels dirty.
    engine.setChannels(frame({{1, 255}, {2, 1}, {4, 255}}), 0);
    EXPECT_TRUE(engine.channelsDirty());
    tick();
    EXPECT_EQ(published, 2);
    EXPECT_EQ(engine.currentSnapshot()->state("a")->colorG, 1);

    // Index 6 lies past the four stored universes, so the store grows to seven. The skipped
    // indexes 4 and 5 stay empty instead of being filled with zeros.
    engine.setChannels(frame({{1, 9}}), 6);
    ASSERT_EQ(engine.channelsPerUniverse().size(), 7u);
    EXPECT_TRUE(engine.channelsPerUniverse()[4].empty());
    EXPECT_TRUE(engine.channelsPerUniverse()[5].empty());
    EXPECT_EQ(engine.channelsPerUniverse()[6][0], 9);

    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(engine.currentSnapshot(), std::nullopt);
}

TEST_F(VisualizationEngineTest, StartEdgesAndFixtureSelection) {
    // The vector type is spelled out because a bare {} would fit both start overloads. A universe
    // count of 0 is raised to 1, and the frame for index 1 is dropped without marking anything
    // dirty.
    engine.start(std::vector<PatchedFixtureAttributes>{}, profiles, 0, frame({}), 1);  // index 1 is beyond a one-universe store
    EXPECT_EQ(engine.channelsPerUniverse().size(), 1u);
    EXPECT_FALSE(engine.channelsDirty());

    auto disabled = fixture("off", "rgbd");
    disabled.isEnabled = false;
    auto first = fixture("twin", "rgbd");
    auto later = fixture("twin", "rgbd", 5);
    // Of these five, the disabled fixture and the one with an unknown profile get no state, and
    // the two twins share one id, which leaves two states.
    engine.updateFixtures({disabled, fixture("nowhere", "missing"), fixture("far", "rgbd", 1, 9), first, later},
                          profiles);
    // Address 4 is the dimmer of the first twin and address 8 that of the later one, which starts
    // at 5. The expected 200/255 can therefore come from the later twin alone; the first would
    // give 1.0.
    engine.setChannels(frame({{1, 255}, {4, 255}, {8, 200}}), 0);
    tick();
    const auto& states = engine.currentSnapshot()->fixtureStates;
    EXPECT_EQ(states.size(), 2u);
    EXPECT_EQ(states.at("far").intensity, 0.0f);     // universe 9 is not stored: every channel 0
    EXPECT_EQ(states.at("twin").intensity, 200.0f / 255.0f);  // the later fixture wins
}

TEST_F(VisualizationEngineTest, NoBytesPublishesAnEmptySnapshot) {
    // No frame is passed, so both universes have no bytes. A build still publishes, but without a
    // state for the enabled fixture.
    engine.start({fixture("a", "rgbd")}, profiles, 2);
    engine.updateFixtures({fixture("a", "rgbd")}, profiles);
    tick();
    ASSERT_TRUE(engine.currentSnapshot());
    EXPECT_TRUE(engine.currentSnapshot()->fixtureStates.empty());
    EXPECT_FALSE(engine.strobeActive());
}

TEST_F(VisualizationEngineTest, HazeAndFlameDecayPerBuild) {
    engine.start({fixture("h", "haze", 1), fixture("f", "flame", 2)}, profiles, 1, frame({{1, 255}, {2, 204}}), 0);
    tick();
    // Full haze adds 0.01 and is decayed by 0.998 within the same build. Flame takes its level
    // directly, 204 / 255 = 0.8, and is not decayed while the channel holds it.
    EXPECT_EQ(engine.accumulatedHaze(), 0.01f * 0.998f);
    EXPECT_EQ(engine.accumulatedFlame(), 0.8f);
    engine.setChannels(frame({}), 0);

    // The expected levels are multiplied in float, step by step like the engine's, because the
    // comparisons below are exact.
    float haze = engine.accumulatedHaze();
    float flame = engine.accumulatedFlame();
    int builds = 0;
    // The build limit keeps the test from hanging if haze never reached zero.
    while (engine.accumulatedHaze() > 0 && builds < 10000) {
        const int before = published;
        tick();
        ASSERT_EQ(published, before + 1) << "every build publishes while haze lingers";
        haze *= 0.998f;
        flame *= 0.6f;
        // Levels under 0.001 snap to zero; otherwise haze would shrink for a very long time and
        // keep the engine building.
        EXPECT_EQ(engine.accumulatedHaze(), haze < 0.001f ? 0.0f : haze);
        EXPECT_EQ(engine.accumulatedFlame(), flame < 0.001f ? 0.0f : flame);
        ++builds;
    }
    // From 0.00998 it takes about 1150 builds at 0.998 each to fall below 0.001.
    EXPECT_GT(builds, 1000);
    EXPECT_EQ(engine.accumulatedHaze(), 0.0f);
    // With haze and flame at zero and unchanged bytes, the next tick has nothing to do.
    const int settled = published;
    tick();
    EXPECT_EQ(published, settled);
}

TEST_F(VisualizationEngineTest, FlameFallsBySixTenths) {
    engine.start({fixture("f", "flame")}, profiles, 1, frame({{1, 204}}), 0);
    tick();
    engine.setChannels(frame({}), 0);
    // Starts with the level from the lit build, so the list reads 0.8, 0.48, 0.288 in rounded
    // figures.
    std::vector<float> levels{engine.accumulatedFlame()};
    for (int i = 0; i < 2; ++i) {
        tick();
        levels.push_back(engine.accumulatedFlame());
    }
    EXPECT_EQ(levels, (std::vector<float>{0.8f, 0.8f * 0.6f, 0.8f * 0.6f * 0.6f}));
}

TEST_F(VisualizationEngineTest, StrobeKeepsPublishingUntilItStops) {
    // Dimmer full and strobe at 100: the bytes stay the same from here, so the running strobe is
    // what causes the three extra builds.
    engine.start({fixture("s", "strobe")}, profiles, 1, frame({{1, 255}, {2, 100}}), 0);
    tick();
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_EQ(published, 4);
    // The strobe channel falls to 0. This change brings the fifth build, which clears
    // strobeActive, and the tick after it publishes nothing.
    engine.setChannels(frame({{1, 255}}), 0);
    tick();
    EXPECT_FALSE(engine.strobeActive());
    tick();
    EXPECT_EQ(published, 5);
}

TEST_F(VisualizationEngineTest, KeepsOnePendingBuild) {
    engine.start({fixture("a", "rgbd")}, profiles, 1, frame({{1, 1}}), 0);
    // Calls the engine directly instead of the fixture's helper, so the queued build cannot run
    // until events are processed below.
    engine.tick();
    engine.setChannels(frame({{1, 2}}), 0);
    engine.tick();
    engine.tick();
    EXPECT_TRUE(engine.isBuildPending());
    QCoreApplication::processEvents();
    EXPECT_EQ(published, 1);  // one build, from the newest bytes
    EXPECT_EQ(engine.currentSnapshot()->state("a")->colorR, 2);
}

// On real parts: the DMX state manager drives the engine and its frame publisher feeds it.
TEST(VisualizationEngineLiveTest, SeedsEveryUniverseAndFollowsLiveWrites) {
    auto engine = std::make_shared<VisualizationEngine>(false);
    DMXStateManager manager(nullptr, nullptr, engine);
    manager.showUniverseCountChanged(4);
    ASSERT_EQ(manager.dmxEngine().universeCount(), 4);
    const FixtureProfile par = testing::rgbdPar();
    // Universe 3 is stored under index 2, so the seed must reach beyond the first universe.
    PatchedFixture onThree("p3", "par", "rgbd", 1, 3);
    // Written before the observer exists and before the start, so the first snapshot can show red
    // only if starting hands over the bytes already present.
    manager.setFixtureColor(onThree, {255, 0, 0}, par, 1.0f);
    manager.observeFrames([engine](int universe, const std::vector<std::uint8_t>& channels) {
        engine->setChannels(channels, universe);
    });
    manager.start({&onThree}, {{"rgbd", par}});
    ASSERT_TRUE(velumbra::testing::waitUntil([&] { return engine->isRunning(); }));
    // Builds at once, with no tick or queued event in between.
    engine->updateSnapshot();
    const auto* state = engine->currentSnapshot()->state("p3");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ((RGBColor{state->colorR, state->colorG, state->colorB}), (RGBColor{255, 0, 0}));
    EXPECT_EQ(state->intensity, 1.0f);

    // Blue has to arrive through the observer while the engine runs.
    manager.setFixtureColor(onThree, {0, 0, 255}, par, 1.0f);
    EXPECT_TRUE(velumbra::testing::waitUntil([&] {
        // Repeated in every poll, because a tick made before the new frame arrives would not show
        // it.
        engine->tick();
        const auto* s = engine->currentSnapshot() ? engine->currentSnapshot()->state("p3") : nullptr;
        return s && s->colorB == 255 && s->colorR == 0;
    }));
    // Shutting the manager down also stops the engine, which drops its snapshot.
    manager.shutdown();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(engine->currentSnapshot(), std::nullopt);
}

}  // namespace
}  // namespace velumbra
