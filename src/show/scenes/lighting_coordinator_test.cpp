/*
 * Checks the lighting coordinator against a real state manager and engine, with time moved by hand
 * and pushes caught in memory. Fixtures are patched in a small rig, a coordinator call is made,
 * and the result is read back as raw channel values or as the pushes the sink recorded. One manual
 * clock drives both crossfades and push spacing, so a test must advance it, and tick the engine
 * for a fade, before it reads what time should have changed. Patched universes count from 1 while
 * the engine's count from 0, so a fixture in universe 2 is read at index 1.
 */
#include "show/scenes/lighting_coordinator.h"

#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/testing/profiles.h"
#include "lasers/standard_laser_patterns.h"
#include "log_capture.h"
#include "test_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velumbra {
namespace {

using velumbra::testing::channel;
using velumbra::testing::LogCapture;

// The coordinator keeps a pointer to this provider, so a test that edits `list` or `byId` after
// SetUp changes what the next call sees, without setting the provider again.
class Rig : public FixtureProvider {
public:
    std::vector<PatchedFixturePtr> list;
    std::map<std::string, FixtureProfile> byId;
    std::vector<FixtureGroupPtr> groups;
    const std::vector<PatchedFixturePtr>& fixtures() const override { return list; }
    const std::map<std::string, FixtureProfile>& profiles() const override { return byId; }
    const std::vector<FixtureGroupPtr>& fixtureGroups() const override { return groups; }
};

// Finishes each push within the call itself, so `done` counts and `syncedAt` can be checked
// straight after a write. Resetting `show` stands for having no current show.
class RecordingSink : public LiveStateSink {
public:
    std::optional<std::string> show = std::string("show-1");
    std::vector<FirestoreLiveState> pushes;
    std::optional<double> syncedAt;
    std::optional<std::string> currentShowId() const override { return show; }
    std::optional<std::string> currentUserId() const override { return std::string("user-1"); }
    std::optional<std::string> deviceId() const override { return std::string("device-1"); }
    void pushLiveState(const FirestoreLiveState& state, const std::string&, std::function<void()> done) override {
        pushes.push_back(state);
        done();
    }
    std::optional<double> lastSyncTime() const override { return syncedAt; }
    void setLastSyncTime(double t) override { syncedAt = t; }
};

// Offsets 0 to 5 follow one another, so six bytes read from a laser's address come out as pattern,
// red, green, blue, rotation and size, in that order.
FixtureProfile laserProfile() {
    return velumbra::testing::profile("laser",
                                      {channel(0, ChannelType::laserPattern), channel(1, ChannelType::laserRed),
                                       channel(2, ChannelType::laserGreen), channel(3, ChannelType::laserBlue),
                                       channel(4, ChannelType::laserRotation), channel(5, ChannelType::laserSize)},
                                      FixtureCategory::laser);
}

struct Lighting : ::testing::Test {
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    // Takes its clock from the scheduler, so one `advance` moves fades and push intervals
    // together. The scheduler has to be declared before the manager, and the manager and sink
    // before the coordinator, because each initialiser uses the earlier members.
    DMXStateManager manager{nullptr, nullptr, nullptr, scheduler->sharedClock()};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    LightingCoordinator lighting{manager, sink, scheduler};
    Rig rig;
    DMXEngine& engine = manager.dmxEngine();

    void SetUp() override {
        rig.byId = {{"rgbd", velumbra::testing::rgbdPar()}, {"laser", laserProfile()}};
        // The two enabled pars sit in different universes, so a write sent to the wrong one shows
        // up. The third fixture is disabled: colour writes must pass it by, while snapshots still
        // include it.
        rig.list = {std::make_shared<PatchedFixture>("par-1", "Par 1", "rgbd", 1, 1),
                    std::make_shared<PatchedFixture>("par-2", "Par 2", "rgbd", 10, 2),
                    std::make_shared<PatchedFixture>("off", "Off", "rgbd", 20, 1, false)};
        lighting.setFixtureProvider(&rig);
    }
    void TearDown() override { manager.shutdown(); }

    // Reads consecutive channels; `universe` is the engine's index, counted from 0. The values are
    // widened to int so that a failed comparison prints numbers rather than characters.
    std::vector<int> bytes(int address, int count, int universe) {
        std::vector<int> out;
        for (int i = 0; i < count; ++i)
            out.push_back(engine.getChannel(address + i, universe));
        return out;
    }
};

TEST_F(Lighting, UndoKeepsTheLastTwentyLooksAndRestoresBlackout) {
    for (int i = 1; i <= 25; ++i) {
        manager.setGlobalColor({std::uint8_t(i), 0, 0});
        lighting.saveUndoState();
    }
    // Of 25 saves the oldest five fall out, which leaves reds 6 to 25 with 6 at the front. Undo
    // takes from the back, so the loop below meets 25 first and 6 last.
    ASSERT_EQ(lighting.undoStack().size(), 20u);
    EXPECT_EQ(lighting.undoStack().front().color.r, 6);
    for (int i = 25; i >= 6; --i) {
        lighting.undo();
        EXPECT_EQ(manager.globalColor().r, i);
    }
    EXPECT_FALSE(lighting.canUndo());
    // Lets any push still waiting for its interval go out before the count is taken; otherwise a
    // late one would look like a push from the empty undo.
    scheduler->advance(10);
    const auto pushed = sink->pushes.size();
    lighting.undo();
    scheduler->advance(10);
    EXPECT_EQ(sink->pushes.size(), pushed);  // an empty stack pushes nothing

    // A look saved in blackout toggles blackout back once; agreeing states toggle nothing.
    lighting.toggleBlackout(false);
    lighting.saveUndoState();
    lighting.toggleBlackout(false);
    lighting.saveUndoState();
    // The newest state was saved with the blackout off, as it is now, so nothing changes. The next
    // undo reaches the state saved in the dark and turns the blackout on.
    lighting.undo();
    EXPECT_FALSE(engine.isBlackout());
    lighting.undo();
    EXPECT_TRUE(engine.isBlackout());
    lighting.setBlackout(true);
    EXPECT_TRUE(engine.isBlackout());
    lighting.setBlackout(false);
    EXPECT_FALSE(engine.isBlackout());
}

// Undo after a GO: the stage as it was before it (a look by hand in two universes, the global
// colour black), not the global colour painted over every fixture; a crossfade the GO began
// brings nothing back after it.
TEST_F(Lighting, UndoGivesBackTheStageAsItWasNotTheGlobalColourOverIt) {
    const std::vector<std::uint8_t> red{255, 0, 0, 255}, blue{0, 0, 255, 180};
    engine.setChannels(1, red, 0);
    engine.setChannels(10, blue, 1);
    lighting.saveUndoState();
    // The fade heads for green alone, {0, 255, 0, 0}, on both pars, so any trace of it differs
    // from the red and blue looks saved before it.
    engine.beginTransition(4.0, [](int universe, DMXUniverseBuffer& buffer) {
        for (int c = 0; c < 4; ++c)
            buffer.writeChannelLocked((universe == 0 ? 1 : 10) + c, c == 1 ? 255 : 0);
    });
    scheduler->advance(1.5);
    engine.tick();
    // At 1.5 of 4 seconds the fade must already have changed the stage; without this the checks
    // after the undo could pass although nothing had needed restoring.
    ASSERT_NE(bytes(1, 4, 0), (std::vector<int>{255, 0, 0, 255}));
    lighting.undo();
    // Checked at once and again 5 seconds later, past the fade's 4 second end, so a fade that had
    // survived the undo would have written its target by then.
    for (const double later : {0.0, 5.0}) {
        scheduler->advance(later);
        engine.tick();
        EXPECT_EQ(bytes(1, 4, 0), (std::vector<int>{255, 0, 0, 255})) << later;
        EXPECT_EQ(bytes(10, 4, 1), (std::vector<int>{0, 0, 255, 180})) << later;
    }
    EXPECT_FALSE(engine.isFading());
    EXPECT_EQ(manager.globalColor(), (RGBColor{0, 0, 0}));

    // Saved in blackout: the dark comes back, and Restore the look under it.
    lighting.toggleBlackout(false);
    lighting.saveUndoState();
    lighting.toggleBlackout(false);
    // Changes the look after the save, so lifting the blackout at the end shows whether the saved
    // red or this blue lies under it.
    engine.setChannels(1, blue, 0);
    lighting.undo();
    EXPECT_TRUE(engine.isBlackout());
    lighting.toggleBlackout(false);
    EXPECT_EQ(bytes(1, 4, 0), (std::vector<int>{255, 0, 0, 255}));
}

TEST_F(Lighting, ColourWritesGoToEachEnabledFixtureInItsOwnUniverse) {
    lighting.setColor({255, 128, 0}, false);
    EXPECT_EQ(bytes(1, 4, 0), (std::vector<int>{255, 128, 0, 255}));
    EXPECT_EQ(bytes(10, 4, 1), (std::vector<int>{255, 128, 0, 255}));
    // Address 10 belongs to par-2 only in the second universe; the same address in the first must
    // stay dark.
    EXPECT_EQ(bytes(10, 4, 0), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(bytes(20, 4, 0), (std::vector<int>{0, 0, 0, 0}));  // disabled

    // The global intensity is the master, which scales on the way out: colours are written at
    // full under it, or at the intensity given.
    manager.setGlobalIntensity(0.5f);
    EXPECT_EQ(bytes(1, 4, 0), (std::vector<int>{255, 128, 0, 255}));
    lighting.applyColor({0, 0, 255}, {"par-2"}, std::nullopt);
    EXPECT_EQ(bytes(10, 4, 1), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(bytes(1, 4, 0), (std::vector<int>{255, 128, 0, 255}));
    lighting.applyColor({0, 255, 0}, {"par-2"}, 0.5f);
    EXPECT_EQ(bytes(10, 4, 1), (std::vector<int>{0, 255, 0, 127}));  // 127.5, truncated
    // Only par-1 is in the map, so par-2 takes the fallback colour.
    lighting.restoreFixtureColors({{"par-1", {1, 2, 3}}}, {9, 9, 9});
    EXPECT_EQ(bytes(1, 3, 0), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(bytes(10, 3, 1), (std::vector<int>{9, 9, 9}));

    lighting.setFixtureProvider(nullptr);
    lighting.applyColorAndIntensityToAllFixtures({7, 7, 7}, 1.0f);
    EXPECT_EQ(bytes(1, 3, 0), (std::vector<int>{1, 2, 3}));
}

TEST_F(Lighting, SnapshotsAreAbsentWhenNothingQualifies) {
    // Leaves par-1 alone: it has a colour, but neither pan and tilt nor laser channels, so just
    // the colour snapshot is present.
    rig.list.pop_back();
    rig.list.erase(rig.list.begin() + 1);
    EXPECT_FALSE(lighting.collectPanTiltSnapshots());
    EXPECT_FALSE(lighting.collectLaserSnapshots());
    const auto colors = lighting.collectColorSnapshots();
    ASSERT_TRUE(colors);
    EXPECT_EQ(colors->size(), 1u);
    rig.byId["head"] = velumbra::testing::movingHead();
    rig.list.push_back(std::make_shared<PatchedFixture>("head-1", "Head", "head", 100, 1, false));
    const auto positions = lighting.collectPanTiltSnapshots();
    ASSERT_TRUE(positions);  // disabled fixtures are read back too
    EXPECT_EQ(positions->front().fixtureId, "head-1");
    lighting.setFixtureProvider(nullptr);
    EXPECT_FALSE(lighting.collectColorSnapshots());
}

TEST_F(Lighting, LaserRestoreWritesItsOwnUniverseWithClampedPower) {
    LogCapture log;
    LaserSettings settings;
    settings.maxPowerPercent = 150;
    rig.list.push_back(std::make_shared<PatchedFixture>("laser-1", "Laser", "laser", 50, 2, true,
                                                        FixtureSettingsContainer(settings)));
    // The settings object is reused: laser-1 was built with 150 percent, laser-2 gets 50. The
    // expected bytes show 150 treated as 100, so red 200 stays 200 on laser-1 and becomes 100 on
    // laser-2.
    settings.maxPowerPercent = 50;
    rig.list.push_back(std::make_shared<PatchedFixture>("laser-2", "Laser 2", "laser", 60, 1, true,
                                                        FixtureSettingsContainer(settings)));
    const LaserPatternDefinition circle = StandardLaserPatterns::all().at(1);
    FixtureLaserSnapshot bright;
    bright.fixtureId = "laser-1";
    bright.patternId = circle.id;
    bright.colorR = 200;
    bright.colorG = 10;
    bright.rotation = 2.0f;
    bright.size = 0.5f;
    // Copies the colour and size of `bright`, so the two lasers differ just in power limit,
    // pattern and rotation.
    FixtureLaserSnapshot half = bright;
    half.fixtureId = "laser-2";
    half.patternId = "unknown";
    half.rotation = NAN;

    // The engine has not been started yet, so the restore logs once and leaves the red channel at
    // 0.
    lighting.restoreLaserStates({bright});
    EXPECT_EQ(log.count("[LaserController] DMX engine not configured"), 1);
    EXPECT_EQ(engine.getChannel(51, 1), 0);

    manager.start({}, {});
    ASSERT_TRUE(velumbra::testing::waitUntil([&] { return manager.isEngineRunning(); }));
    lighting.restoreLaserStates({bright, half});
    // Rotation 2.0 is held to full, 255, and size 0.5 gives 127.5, cut to 127.
    EXPECT_EQ(bytes(50, 6, 1), (std::vector<int>{circle.centerValue(), 200, 10, 0, 255, 127}));
    EXPECT_EQ(bytes(50, 6, 0), (std::vector<int>{0, 0, 0, 0, 0, 0}));
    // The NaN rotation comes out as 0, and half power turns red 200 and green 10 into 100 and 5.
    EXPECT_EQ(bytes(60, 6, 0), (std::vector<int>{0, 100, 5, 0, 0, 127}));  // unknown pattern: left alone
}

TEST_F(Lighting, PushesCoalesceAndAlwaysWriteTheLastState) {
    manager.setGlobalColor({1, 2, 3});
    int done = 0;
    lighting.pushCurrentStateToCloud([&] { ++done; });
    ASSERT_EQ(sink->pushes.size(), 1u);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(sink->syncedAt);
    // Refers into the sink's vector, which may move its elements when it grows, so it must not be
    // read after the next push.
    const FirestoreLiveState& first = sink->pushes[0];
    EXPECT_EQ(first.globalColor(), (RGBColor{1, 2, 3}));
    EXPECT_EQ(first.updatedBy, "user-1");
    EXPECT_EQ(first.updatedByDevice, "device-1");
    EXPECT_FALSE(first.updatedAt);
    EXPECT_FALSE(first.cueState || first.sceneConfigState);
    ASSERT_TRUE(first.fixtureColors);
    // Three, because the disabled fixture's colour is published too.
    EXPECT_EQ(first.fixtureColors->size(), 3u);

    // Five pushes within the interval become one write, with the state of its moment.
    for (int i = 0; i < 5; ++i) {
        // The calls fall 0.04 to 0.20 seconds after the first push, inside the 0.25 second
        // interval. The 0.05 advanced below completes it, and one write then carries all five
        // `done` callbacks, the last step index 4 and the colour set after the final call.
        scheduler->advance(0.04);
        FirestoreSceneConfigState state;
        state.currentStepIndex = i;
        lighting.pushStateToCloud(std::nullopt, state, [&] { ++done; });
    }
    manager.setGlobalColor({9, 9, 9});
    EXPECT_EQ(sink->pushes.size(), 1u);
    scheduler->advance(0.05);
    ASSERT_EQ(sink->pushes.size(), 2u);
    EXPECT_EQ(done, 6);
    EXPECT_EQ(sink->pushes[1].globalColor(), (RGBColor{9, 9, 9}));
    EXPECT_EQ(sink->pushes[1].sceneConfigState->currentStepIndex, 4);
    scheduler->advance(0.3);
    lighting.pushCurrentStateToCloud();
    EXPECT_EQ(sink->pushes.size(), 3u);  // after a quiet interval the push is immediate
}

TEST_F(Lighting, WithoutAShowAPushOnlyLogs) {
    LogCapture log;
    sink->show.reset();
    int done = 0;
    // Pushes by default, so together with the explicit push below it accounts for the two log
    // lines expected at the end.
    lighting.setColor({5, 5, 5});
    lighting.pushCurrentStateToCloud([&] { ++done; });
    scheduler->advance(1);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(sink->pushes.empty());
    EXPECT_FALSE(sink->syncedAt);
    EXPECT_EQ(log.count("com.velumbra.LightingCoordinator", "Pushing state to cloud"), 2);
}

}  // namespace
}  // namespace velumbra
