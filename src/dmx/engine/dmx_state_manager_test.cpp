#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/testing/profiles.h"
#include "dmx/engine/testing/recording_output_backend.h"
#include "model/patched_fixture.h"
#include "platform/main_thread.h"
#include "log_capture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "test_environment.h"

#include <deque>
#include <limits>

namespace velumbra {
namespace {

using testing::RecordingOutputBackend;

// Patches per universe: each patch becomes a fresh recording backend named "<universe>.<n>".
class FakeOutputs final : public DMXOutputProvider {
public:
    // A universe with count 0 differs from one with no entry: it is still reported as patched and
    // gets an empty backend list.
    std::map<int, int> patchCounts;
    std::vector<int> built;  // universes asked for
    // Holds backends in build order across rebuilds. Sharing ownership keeps replaced ones alive,
    // so their stop counts can be read after the manager has let go of them.
    std::vector<std::shared_ptr<RecordingOutputBackend>> all;
    int detections = 0, closes = 0;
    // Empty until the manager installs its handler; calling it plays the provider announcing that
    // its outputs changed.
    std::function<void()> changed;

    // The map yields universes in ascending order, so the positions in `all` are predictable:
    // patches on 0, 2 and 3 put universe 2's backend at index 1.
    std::vector<int> patchedUniverses() const override {
        std::vector<int> u;
        for (const auto& [universe, n] : patchCounts)
            u.push_back(universe);
        return u;
    }
    std::vector<DMXOutputBackendPtr> makeBackends(int universe) override {
        built.push_back(universe);
        std::vector<DMXOutputBackendPtr> list;
        // Numbering restarts at 0 on each call, so a rebuild of an unchanged patch gives new
        // objects under the old ids. Tests must compare pointers to tell the generations apart.
        for (int i = 0; i < patchCounts[universe]; ++i) {
            auto b = std::make_shared<RecordingOutputBackend>(fmt::format("{}.{}", universe, i));
            all.push_back(b);
            list.push_back(b);
        }
        return list;
    }
    void detectHardware() override { ++detections; }
    void closeInterfaces() override { ++closes; }
    void setOutputsChangedHandler(std::function<void()> handler) override { changed = std::move(handler); }
};

class FakeVisualization final : public DMXVisualizationService {
public:
    int starts = 0, stops = 0, lastCount = 0;
    // Copied from the last start. Empty means either that no start has happened or that it came
    // without an initial frame; `starts` tells the two apart.
    std::optional<std::vector<std::uint8_t>> lastInitial;
    void start(const std::vector<PatchedFixture*>&, const std::map<std::string, FixtureProfile>&, int universeCount,
               const std::optional<std::vector<std::uint8_t>>& initial, int) override {
        ++starts;
        lastCount = universeCount;
        lastInitial = initial;
    }
    void stop() override { ++stops; }
};

class FakeLasers final : public DMXLaserService {
public:
    // Borrowed from the manager and null until it attaches its engine.
    DMXEngine* engine = nullptr;
    int stops = 0;
    void attachEngine(DMXEngine* e) override { engine = e; }
    void stopEffects() override { ++stops; }
};

// Keeps the list's order, so comparing the result checks the order of registration as well as the
// membership.
std::vector<std::string> ids(const std::vector<DMXOutputBackendPtr>& list) {
    std::vector<std::string> out;
    for (const auto& b : list)
        out.push_back(b->id());
    return out;
}

// The services and the clock are declared before the manager because its initialiser passes them
// in, and members are built in declaration order. Destruction runs in reverse, so the manager goes
// first while the fakes still exist.
class DMXStateManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeOutputs> outputs = std::make_shared<FakeOutputs>();
    std::shared_ptr<FakeLasers> lasers = std::make_shared<FakeLasers>();
    std::shared_ptr<FakeVisualization> visualization = std::make_shared<FakeVisualization>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(5.0);
    DMXStateManager manager{outputs, lasers, visualization, clock};
    UniverseOutputRegistry& registry() { return manager.dmxEngine().outputRegistry(); }
};

TEST_F(DMXStateManagerTest, RebuildRegistersStartedBackendsPerUniverse) {
    outputs->patchCounts = {{0, 2}, {1, 0}, {5, 1}};
    manager.rebuildLiveBackends();
    EXPECT_EQ(ids(registry().backends(0)), (std::vector<std::string>{"0.0", "0.1"}));
    // Universe 1 has no outputs yet must have an entry in the snapshot. Looking only at
    // backends(1) would not show this, since a universe without an entry can also read as an empty
    // list.
    EXPECT_EQ(registry().snapshot()->count(1), 1u);
    EXPECT_TRUE(registry().backends(1).empty());
    EXPECT_EQ(registry().snapshot()->count(5), 0u);
    EXPECT_EQ(outputs->built, (std::vector<int>{0, 1}));  // universe 5 is beyond the count: not built
    EXPECT_EQ(manager.liveBackendsByUniverse().size(), 2u);
    for (const auto& b : outputs->all)
        EXPECT_EQ(b->startCount(), 1);

    // The provider asks for a rebuild: the old backends stop, new ones replace them.
    const auto first = outputs->all;
    outputs->changed();
    for (const auto& b : first)
        EXPECT_EQ(b->stopCount(), 1);
    // Both generations are called "0.0", so only the pointer shows that a replacement took place.
    EXPECT_NE(registry().backends(0)[0], first[0]);
    EXPECT_EQ(registry().backends(0), manager.liveBackendsByUniverse().at(0));
}

TEST_F(DMXStateManagerTest, ARebuildEndsOnlyTheOutputsThatGoAway) {
    outputs->patchCounts = {{0, 2}, {1, 1}};
    manager.rebuildLiveBackends();
    const auto first = outputs->all;  // 0.0, 0.1, 1.0
    // Dropping the key for universe 1 removes it from the patched list altogether, so the rebuild
    // has to clear an output it is no longer told about.
    outputs->patchCounts = {{0, 1}};  // 0.1 and universe 1's output removed
    outputs->changed();
    for (const auto& b : first)
        EXPECT_EQ(b->stopCount(), 1) << b->id();
    // Each old backend stops once, but the kind of stop differs: 0.0 has a successor with the same
    // id and gets the replacement stop, while 0.1 and 1.0 have none and get the ordinary one.
    EXPECT_EQ(first[0]->replacementStopCount(), 1);  // a new 0.0 takes over quietly
    EXPECT_EQ(first[1]->replacementStopCount(), 0);
    EXPECT_EQ(first[2]->replacementStopCount(), 0);
    EXPECT_EQ(ids(registry().backends(0)), (std::vector<std::string>{"0.0"}));
    EXPECT_EQ(registry().backends(0)[0]->isConnected(), true);
    EXPECT_TRUE(registry().backends(1).empty());
}

TEST_F(DMXStateManagerTest, UniverseCountFollowsTheShow) {
    outputs->patchCounts = {{0, 1}, {2, 1}, {3, 1}, {5, 1}};
    manager.rebuildLiveBackends();
    // With the starting count of 4, universe 5 is not built, so `all` holds 0.0, 2.0 and 3.0 in
    // that order.
    const auto onTwo = outputs->all[1], onThree = outputs->all[2];

    manager.showUniverseCountChanged(2);
    EXPECT_EQ(manager.dmxEngine().universeCount(), 2);
    // A removed universe's backend is stopped twice, so a backend's stop must tolerate being
    // repeated.
    EXPECT_EQ(onTwo->stopCount(), 2);  // by the engine, then by the rebuild
    EXPECT_EQ(onThree->stopCount(), 2);
    EXPECT_TRUE(registry().backends(2).empty());
    EXPECT_EQ(manager.liveBackendsByUniverse().count(2), 0u);

    manager.showUniverseCountChanged(6);
    // Universe 5 was patched from the beginning; raising the count to 6 is enough to build it,
    // without the provider announcing a change.
    EXPECT_EQ(ids(registry().backends(5)), (std::vector<std::string>{"5.0"}));

    // No show (or no rig template) means 4; an empty plan never reaches the engine as 0.
    manager.showUniverseCountChanged(std::nullopt);
    EXPECT_EQ(manager.dmxEngine().universeCount(), 4);
    manager.showUniverseCountChanged(0);
    EXPECT_EQ(manager.dmxEngine().universeCount(), 1);
    // Cleared so that any rebuild caused by the repeated count would show up as a new entry.
    outputs->built.clear();
    manager.showUniverseCountChanged(0);  // repeated count: nothing
    EXPECT_TRUE(outputs->built.empty());
}

TEST_F(DMXStateManagerTest, StartThenShutdown) {
    outputs->patchCounts = {{0, 1}};
    // Written before the start, so that the visualisation's initial frame can be shown to carry
    // the engine's existing state: channel 1 is byte 0, hence the 77 below.
    manager.dmxEngine().setChannel(1, 77, 0);
    bool readyWithBackends = false;
    // The callback samples the registry when it is called, which proves that the backends are
    // registered before the caller is told that the engine is ready.
    manager.start({}, {}, [&] { readyWithBackends = !registry().backends(0).empty(); });
    EXPECT_EQ(outputs->detections, 1);
    EXPECT_FALSE(manager.isEngineRunning());  // the rest runs on the next turn of the loop
    ASSERT_TRUE(velumbra::testing::waitUntil([&] { return manager.isEngineRunning(); }));
    EXPECT_TRUE(manager.dmxEngine().isRunning());
    EXPECT_TRUE(readyWithBackends);
    EXPECT_EQ(lasers->engine, &manager.dmxEngine());
    EXPECT_EQ(visualization->starts, 1);
    EXPECT_EQ(visualization->lastCount, 4);
    ASSERT_TRUE(visualization->lastInitial);
    EXPECT_EQ(visualization->lastInitial->size(), 512u);
    EXPECT_EQ((*visualization->lastInitial)[0], 77);

    manager.start({}, {}, {});  // running: nothing, not even detection
    EXPECT_EQ(outputs->detections, 1);

    manager.shutdown();
    EXPECT_FALSE(manager.isEngineRunning());
    EXPECT_FALSE(manager.dmxEngine().isRunning());
    // Exactly one stop here, unlike a shrinking universe count, where the engine and the rebuild
    // both stop the backend.
    EXPECT_EQ(outputs->all[0]->stopCount(), 1);
    EXPECT_TRUE(registry().snapshot()->empty());
    EXPECT_TRUE(manager.liveBackendsByUniverse().empty());
    EXPECT_EQ(outputs->closes, 1);
    EXPECT_EQ(lasers->stops, 1);
    EXPECT_EQ(visualization->stops, 1);
}

class OutputTestRamp : public DMXStateManagerTest {
protected:
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    // Must be in place before a test runs the ramp, so that its steps wait for runNext() instead
    // of real time.
    void SetUp() override { manager.setScheduler(scheduler); }
    // Runs the queued first step, then every scheduled one, recording channel 1 after each.
    std::vector<int> drain(int universe) {
        std::vector<int> seen;
        QCoreApplication::processEvents();
        while (scheduler->pendingCount() > 0) {
            // Read before running the next task, so the value belongs to the step just done. The
            // last task restores the channels, and nothing is pending after it, so the restored
            // value is not in the list.
            seen.push_back(manager.dmxEngine().getChannel(1, universe));
            scheduler->runNext();
        }
        return seen;
    }
};

TEST_F(OutputTestRamp, RampsAndRestores) {
    manager.dmxEngine().setChannelsImmediately({{1, 5}, {2, 6}, {3, 7}, {4, 8}}, 1);
    manager.runOutputTest(1, 3.0);
    const auto seen = drain(1);
    // A 3 second test makes 30 steps, and step i writes 255 * i / 30 rounded down: step 1 gives
    // 8.5, so 8; step 2 gives 17; step 29 gives 246.5, so 246. The ramp therefore ends just short
    // of 255.
    ASSERT_EQ(seen.size(), 30u);
    EXPECT_EQ(seen[0], 0);
    EXPECT_EQ(seen[1], 8);
    EXPECT_EQ(seen[2], 17);
    EXPECT_EQ(seen[29], 246);
    for (int channel = 1; channel <= 4; ++channel)
        EXPECT_EQ(manager.dmxEngine().getChannel(channel, 1), channel + 4);
}

TEST_F(OutputTestRamp, TwoTestsOfOneUniverseLeaveNoRampValueBehind) {
    manager.dmxEngine().setChannelsImmediately({{1, 50}, {2, 60}, {3, 70}, {4, 80}}, 0);
    manager.runOutputTest(0, 3.0);
    QCoreApplication::processEvents();
    // Step 0 ran with the events above, so ten more leave the channels at 255 * 10 / 30 = 85. If
    // the second test saved what it found now, it would put back 85 instead of 50.
    for (int i = 0; i < 10; ++i)  // the first test is a third through
        scheduler->runNext();
    manager.runOutputTest(0, 3.0);
    drain(0);
    EXPECT_EQ(manager.dmxEngine().getChannel(1, 0), 50);
    EXPECT_EQ(manager.dmxEngine().getChannel(4, 0), 80);
}

TEST_F(DMXStateManagerTest, FixtureOperationsResolveTheFixture) {
    const auto par = testing::rgbdPar();
    PatchedFixture enabled("a", "a", "rgbd", 10, 2), disabled("b", "b", "rgbd", 20, 0, false);
    manager.setFixtureColor(enabled, {1, 2, 3}, par, 1.0f);
    // The fixture's universe counts from 1 and the engine's from 0, so universe 2 is read at index
    // 1.
    EXPECT_EQ(manager.dmxEngine().getChannel(10, 1), 1);
    EXPECT_EQ(manager.fixtureColor(enabled, par), (RGBColor{1, 2, 3}));
    manager.setFixtureColor(disabled, {9, 9, 9}, par, 1.0f);
    EXPECT_EQ(manager.dmxEngine().getChannel(20, 0), 0);  // universe 0 maps to index 0; disabled: no write

    // Position writes ignore the enabled flag.
    const auto head = testing::movingHead();
    MovingHeadSettings inverted;
    inverted.invertPan = true;
    PatchedFixture mover("m", "m", "head", 100, 1, false, FixtureSettingsContainer(inverted));
    manager.setFixturePanTilt(mover, 0.25f, 1.2f, std::nullopt, head);
    // Inverted pan turns 0.25 into 0.75, and 0.75 * 255 = 191.25 is stored as 191. The tilt of 1.2
    // is limited to full scale, 255.
    EXPECT_EQ(manager.dmxEngine().getChannel(100, 0), 191);
    EXPECT_EQ(manager.dmxEngine().getChannel(102, 0), 255);
    // Reading back gives the pan as it is on the wire, with the inversion still in it: about 0.75,
    // not the 0.25 that was set.
    EXPECT_NEAR(manager.fixturePanTilt(mover, head).pan, 0.75f, 0.01f);
}

TEST_F(DMXStateManagerTest, ActionsMirrorGlobalColourAndBlackoutToggles) {
    PatchedFixture a("a", "a", "rgbd", 1, 1);
    const std::map<std::string, FixtureProfile> profiles{{"rgbd", testing::rgbdPar()}};
    manager.applyLightingAction(
        {LightingActionType::setColor, {"a"}, RGBColor{4, 5, 6}, 0.5f, TransitionType::instant, 0}, {&a}, profiles, {});
    EXPECT_EQ(manager.globalColor(), (RGBColor{4, 5, 6}));
    EXPECT_EQ(manager.globalIntensity(), 1.0f) << "the action's intensity is on its dimmers, not the master";
    const int before = manager.dmxEngine().getChannel(4, 0);
    // Half intensity on the dimmer, channel 4: 0.5 * 255 = 127.5, cut to 127.
    EXPECT_EQ(before, 127);

    manager.toggleBlackout();
    EXPECT_TRUE(manager.isBlackout());
    manager.toggleBlackout();
    EXPECT_FALSE(manager.isBlackout());
    // A blackout must not overwrite the stored level, or lifting it could not bring the look back.
    EXPECT_EQ(manager.dmxEngine().getChannel(4, 0), before);
}

TEST_F(DMXStateManagerTest, ObservedFramesArriveOnTheMainThread) {
    std::vector<std::pair<int, int>> seen;
    manager.observeFrames([&](int universe, const std::vector<std::uint8_t>& channels) {
        EXPECT_TRUE(isMainThread());
        seen.emplace_back(universe, channels.at(0));
    });
    manager.dmxEngine().setChannel(1, 12, 2);
    // The engine has not been started, so this tick publishes the frame; the manager's timer then
    // picks it up once the event loop turns.
    manager.dmxEngine().tick();
    ASSERT_TRUE(velumbra::testing::waitUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{2, 12}}));
}

TEST_F(DMXStateManagerTest, ASubscriptionReceivesFramesUntilCancelled) {
    int kept = 0;
    int cancelled = 0;
    Subscription keep = manager.subscribeFrames([&](int, const std::vector<std::uint8_t>&) { ++kept; });
    Subscription gone = manager.subscribeFrames([&](int, const std::vector<std::uint8_t>&) { ++cancelled; });
    gone.cancel();
    manager.dmxEngine().setChannel(1, 12, 0);
    manager.dmxEngine().tick();
    // Waiting for the kept subscription proves that a delivery took place; without that, a zero
    // count for the cancelled one would mean nothing.
    ASSERT_TRUE(velumbra::testing::waitUntil([&] { return kept > 0; }));
    EXPECT_EQ(cancelled, 0);
}

TEST_F(DMXStateManagerTest, HugeStoredUniversesAndAddressesWriteNowhereElse) {
    const FixtureProfile profile = velumbra::testing::rgbdPar();
    // Installed before the first write, because the warning is expected once although two calls
    // below target the missing universe.
    velumbra::testing::LogCapture log;
    // Universe 2^32 + 2 is index 2^32 + 1, which must not fold onto universe 0 or 1.
    PatchedFixture farUniverse("u", "par", "rgbd", 1, (std::int64_t(1) << 32) + 2);
    manager.setFixtureColor(farUniverse, {255, 255, 255}, profile, 1.0f);
    manager.setFixtureColorAndPosition(farUniverse, profile, {255, 0, 0}, 1.0f);
    // Address 2^32 + 10 must not fold onto channels 10 to 13.
    PatchedFixture farAddress("a", "par", "rgbd", (std::int64_t(1) << 32) + 10, 1);
    manager.setFixtureColor(farAddress, {255, 255, 255}, profile, 1.0f);
    // The position path is checked as well as the colour path, since each has to reject the
    // oversized address.
    manager.setFixturePanTilt(farAddress, 0.5f, 0.5f, std::nullopt, profile);
    EXPECT_EQ(manager.fixtureColor(farAddress, profile), (RGBColor{0, 0, 0}));

    // Comparing whole frames catches a stray write on any channel of the four universes, not just
    // where a truncated address would land.
    for (int u = 0; u < manager.dmxEngine().universeCount(); ++u)
        EXPECT_EQ(manager.dmxEngine().currentFrame(u), DMXFrame()) << "universe " << u;
    // The missing universe is reported once, under the largest index the engine can name.
    EXPECT_EQ(log.count(QString::fromStdString(fmt::format(
                  "[DMXEngine] dropping writes to universe {}: out of range (have 4 universes). A fixture is likely "
                  "patched to a universe that was removed \u2014 re-add it in DMX Output settings.",
                  std::numeric_limits<int>::max()))),
              1);
}

}  // namespace
}  // namespace velumbra
