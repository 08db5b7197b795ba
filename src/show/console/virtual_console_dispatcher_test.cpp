/*
 * Sends interactions through the dispatcher against a console rig and checks what reaches the DMX
 * channels and which context callbacks ran, as recorded in order in rig.calls. The shared setup
 * mixes usable fixtures with one that has no profile and an id that is not patched, so skipping
 * and failing can both be seen. Cloud pushes wait for the main thread's event loop, so a test has
 * to drain it before it can expect a push or rule one out.
 */
#include "show/console/virtual_console_dispatcher.h"

#include "show/console/testing/console_rig.h"
#include "show/console/virtual_console_resolver.h"
#include "show/scenes/lighting_coordinator.h"
#include "test_environment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace velumbra {
namespace virtual_console_dispatcher_test {

using Calls = std::vector<std::string>;

// Action and type are set independently, which lets a test build a widget whose two halves
// disagree. Page and cell are mere filler, as the dispatcher does not read them.
VCWidget widgetWith(VCWidgetAction action, VCWidgetType type = VCWidgetType::button) {
    return VCWidget(QUuid::createUuid(), VCPage::defaultPage().id, type, std::move(action), 0, 0, 1, 1);
}

VCWidget xyPad(const std::string& group) {
    return widgetWith(VCWidgetAction::xyPad(VCXYTarget{group}), VCWidgetType::xyPad);
}

MovingHeadSettings invertedPan() {
    MovingHeadSettings settings;
    settings.invertPan = true;
    return settings;
}

struct Dispatcher : ::testing::Test {
    testing::ConsoleRig rig;
    DMXEngine& engine = rig.dmx.dmxEngine();

    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so a missing profile shows up
        // here and not as puzzling channel values.
        ASSERT_TRUE(rig.fixtureManager->profiles().count("vireo-spot-230"));
        // The start addresses lie 100 apart, far more than the 15 channels of a head, so no
        // fixture's output can be mistaken for another's. The second head differs from the first
        // by its inverted pan.
        rig.list = {
            std::make_shared<PatchedFixture>("spot-1", "Spot 1", "vireo-spot-230", 1, 1, true, std::nullopt, "15ch"),
            std::make_shared<PatchedFixture>("spot-2", "Spot 2", "vireo-spot-230", 101, 1, true,
                                             FixtureSettingsContainer(invertedPan()), "15ch"),
            std::make_shared<PatchedFixture>("ghost", "Ghost", "no-such-profile", 201, 1),
        };
        // The two ids that cannot be driven sit between the heads, so reaching the second head
        // proves that the walk goes on past them.
        rig.addGroup("heads", "Heads", {"spot-1", "missing", "ghost", "spot-2"});
        rig.addGroup("empty", "Empty", {});
        rig.addGroup("ghosts", "Ghosts", {"ghost", "missing"});
    }
    // Pan coarse, pan fine, tilt coarse, tilt fine of the fixture at `address`.
    std::vector<int> position(int address) {
        std::vector<int> out;
        for (int i = 0; i < 4; ++i)
            out.push_back(engine.getChannel(address + i, 0));
        return out;
    }
    // Runs the deferred cloud push, if one was started.
    void drainMainThread() { QCoreApplication::processEvents(); }
};

TEST_F(Dispatcher, SetXYWritesSixteenBitPanAndTiltToEachResolvableFixture) {
    // Both inputs are out of range: -0.2 clamps to 0 and 1.7 to 1. In sixteen bits these are 0 and
    // 65535, so the coarse and fine bytes are 0, 0 and 255, 255; the inverted pan turns 0 into
    // 255, 255.
    const auto result = VirtualConsoleDispatcher::setXY(xyPad("heads"), -0.2, 1.7, rig.context);
    ASSERT_TRUE(result.ok()) << result.error->message();
    EXPECT_EQ(position(1), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(position(101), (std::vector<int>{255, 255, 255, 255}));  // pan inverted
    EXPECT_EQ(position(201), (std::vector<int>{0, 0, 0, 0}));          // no profile: untouched
    // One pause for each driven head, in group order. The counting pass that comes first leaves no
    // trace here.
    EXPECT_EQ(rig.calls, (Calls{"pause spot-1", "pause spot-2"}));

    ASSERT_TRUE(VirtualConsoleDispatcher::setXY(xyPad("heads"), 0.25, 0.75, rig.context).ok());
    // The position is read back as fractions, with a tolerance that leaves room for rounding to
    // channel steps.
    const auto read = rig.dmx.fixturePanTilt(*rig.list[0], *rig.fixtureManager->profile(*rig.list[0]));
    EXPECT_NEAR(read.pan, 0.25f, 0.005f);
    EXPECT_NEAR(read.tilt, 0.75f, 0.005f);
    // Channel 5 comes right after the four position channels of the head at address 1.
    EXPECT_EQ(engine.getChannel(5, 0), 0) << "the speed channel is left alone";
}

TEST_F(Dispatcher, FailuresCarryTheirMessageAndChangeNothing) {
    // With no scenes in the catalogue, the id used below cannot resolve.
    rig.scenePrograms.setSceneConfigs({});
    struct Case {
        VCDispatchResult result;
        std::string message;
    };
    // The type says slider but the action is a button. Both setSlider and setXY must refuse it,
    // which shows that they go by the action.
    const VCWidget button = widgetWith(VCWidgetAction::button(VCButtonAction::cueGo()), VCWidgetType::slider);
    // The dispatches run while this array is being built, so the loop below only reads results,
    // and the checks after it cover the side effects of all the cases together.
    const Case cases[] = {
        {VirtualConsoleDispatcher::setSlider(button, 0.5, rig.context),
         "widget type does not match the requested interaction"},
        {VirtualConsoleDispatcher::setXY(button, 0.5, 0.5, rig.context),
         "widget type does not match the requested interaction"},
        {VirtualConsoleDispatcher::trigger(widgetWith(VCWidgetAction::button(VCButtonAction::activateScene("gone"))),
                                           rig.context),
         "unresolved target: scene gone"},
        {VirtualConsoleDispatcher::setXY(xyPad("nope"), 0.5, 0.5, rig.context), "unresolved target: group nope"},
        {VirtualConsoleDispatcher::setXY(xyPad("empty"), 0.5, 0.5, rig.context),
         "unresolved target: group empty has no resolvable fixtures"},
        {VirtualConsoleDispatcher::setXY(xyPad("ghosts"), 0.5, 0.5, rig.context),
         "unresolved target: group ghosts has no resolvable fixtures"},
    };
    for (const auto& c : cases) {
        // This has to be an ASSERT, because the next line dereferences the error, which a success
        // does not hold.
        ASSERT_FALSE(c.result.ok()) << c.message;
        EXPECT_EQ(c.result.error->message(), c.message);
    }
    // Drained first so that a push wrongly queued by a failed dispatch would show up in the calls.
    drainMainThread();
    EXPECT_TRUE(rig.calls.empty());
    EXPECT_EQ(position(1), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_FLOAT_EQ(rig.dmx.globalIntensity(), 1.0f);
}

TEST_F(Dispatcher, ButtonsRunTheirAction) {
    SceneConfig intro;
    intro.id = "intro";
    intro.name = "Intro";
    rig.scenePrograms.setSceneConfigs({intro});
    auto fire = [&](VCButtonAction action) {
        return VirtualConsoleDispatcher::trigger(widgetWith(VCWidgetAction::button(std::move(action))), rig.context);
    };
    EXPECT_TRUE(fire(VCButtonAction::cueGo()).ok());
    EXPECT_TRUE(fire(VCButtonAction::cueBack()).ok());
    EXPECT_TRUE(fire(VCButtonAction::activateScene("intro")).ok());
    // Each cue is preceded by its own undo state, while activating a scene saves none from the
    // dispatcher.
    EXPECT_EQ(rig.calls, (Calls{"undo", "go", "undo", "back", "activate intro"}));

    // Continuous widgets ignore a trigger.
    rig.calls.clear();
    // The result is still a success, so the empty call list is what shows that nothing happened.
    EXPECT_TRUE(VirtualConsoleDispatcher::trigger(
                    widgetWith(VCWidgetAction::slider(VCSliderTarget::masterIntensity), VCWidgetType::slider),
                    rig.context)
                    .ok());
    EXPECT_TRUE(rig.calls.empty());
}

TEST_F(Dispatcher, BlackoutPushesOnlyWhenNoRemoteStateIsApplied) {
    const VCWidget blackout = widgetWith(VCWidgetAction::button(VCButtonAction::toggleBlackout()));
    ASSERT_TRUE(VirtualConsoleDispatcher::trigger(blackout, rig.context).ok());
    EXPECT_TRUE(rig.dmx.isBlackout());
    EXPECT_TRUE(rig.calls.empty()) << "the push runs later";
    drainMainThread();
    EXPECT_EQ(rig.calls, (Calls{"push"}));

    rig.calls.clear();
    rig.applyingRemote = true;
    // The second toggle lifts the blackout, so the write itself still goes through while a remote
    // state is applied; only the push is held back.
    ASSERT_TRUE(VirtualConsoleDispatcher::trigger(blackout, rig.context).ok());
    drainMainThread();
    EXPECT_FALSE(rig.dmx.isBlackout());
    EXPECT_TRUE(rig.calls.empty());
}

TEST_F(Dispatcher, MasterIntensitySetsTheMasterLevelAndWritesNoFixture) {
    // This replaces the heads from the setup. The new fixtures start at 1 and 21, inside the range
    // of 40 addresses checked below.
    rig.list = {std::make_shared<PatchedFixture>("par-1", "Par 1", "lumora-par-12x8-rgbw", 1, 1),
                std::make_shared<PatchedFixture>("par-off", "Par off", "lumora-par-12x8-rgbw", 21, 1, false)};
    rig.dmx.setGlobalColor({255, 255, 255});

    const VCWidget master = widgetWith(VCWidgetAction::slider(VCSliderTarget::masterIntensity), VCWidgetType::slider);
    // 1.3 clamps to 1 and -1 to 0. The order counts, since the last entry leaves the master at 0
    // for the global intensity check after the loop.
    for (const auto& [position, level] : std::vector<std::pair<double, float>>{{1.3, 1.0f}, {0.4, 0.4f}, {-1, 0.0f}}) {
        ASSERT_TRUE(VirtualConsoleDispatcher::setSlider(master, position, rig.context).ok());
        EXPECT_FLOAT_EQ(rig.dmx.masterIntensity(), level) << position;
        // The level is compared as a float widened to double, because 0.4f widened is not equal to
        // the double 0.4.
        EXPECT_EQ(VirtualConsoleResolver::liveValue(master, rig.context), std::optional<double>(double(level)));
    }
    EXPECT_FLOAT_EQ(rig.dmx.globalIntensity(), 0.0f) << "the shared global intensity is the master";
    for (int address = 1; address <= 40; ++address)
        EXPECT_EQ(engine.getChannel(address, 0), 0) << address;
    drainMainThread();
    // Nothing is drained inside the loop, so three entries show that waiting pushes are not merged
    // into one.
    EXPECT_EQ(rig.calls, (Calls{"push", "push", "push"})) << "each move pushes the shared live state";

    rig.calls.clear();
    rig.applyingRemote = true;
    ASSERT_TRUE(VirtualConsoleDispatcher::setSlider(master, 0.6, rig.context).ok());
    drainMainThread();
    EXPECT_FLOAT_EQ(rig.dmx.masterIntensity(), 0.6f);
    EXPECT_TRUE(rig.calls.empty());
}

TEST_F(Dispatcher, SceneSpeedMapsEachQuarterToADoubling) {
    const VCWidget speed = widgetWith(VCWidgetAction::slider(VCSliderTarget::sceneSpeed), VCWidgetType::slider);
    // The values follow 0.25 x 2^(4v): 0.75 gives 0.25 x 8 = 2. The positions -2 and 7 clamp to
    // the ends, 0.25 and 4.
    const std::pair<double, float> table[] = {{0.5, 1.0f}, {0, 0.25f}, {0.25, 0.5f}, {0.75, 2.0f},
                                              {1, 4.0f},   {-2, 0.25f}, {7, 4.0f}};
    for (const auto& [position, multiplier] : table) {
        ASSERT_TRUE(VirtualConsoleDispatcher::setSlider(speed, position, rig.context).ok());
        EXPECT_FLOAT_EQ(rig.speed, multiplier) << position;
    }
    drainMainThread();
    // Only pushes are counted, so other recorded calls would not fail the test; a speed change
    // must not send the live state to the cloud.
    EXPECT_EQ(std::count(rig.calls.begin(), rig.calls.end(), "push"), 0);
}

}  // namespace
}  // namespace velumbra
