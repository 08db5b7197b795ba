// What the operator's controls put on the wire, read back by an sACN receiver on loopback:
// a program's end, two slots of one profile, blackout while a program plays, the console's
// master and a colour written at part intensity.

#include "dmx/engine/dmx_state_storage.h"
#include "fixtures/library/fixture_manager.h"
#include "show/console/virtual_console_layout.h"
#include "show/console/virtual_console_dispatcher.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "state/testing/rig_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace rig_wire_test {

using testing::kPar;
using testing::parProgram;
using testing::rawStep;
using testing::rawValues;

constexpr const char* kSpot = "vireo-spot-230";  // pan, ..., dimmer 6, shutter 7, colour wheel 8

class RigWire : public testing::RigFixture {
protected:
    void SetUp() override {
        patch("par-a", 1);   // dimmer, red, green, blue, strobe, program, speed
        patch("par-b", 8);
        patch("spot", 20, 1, kSpot);
        makeState();
        addSacnReceiver();
    }
    SceneConfigPlaybackCoordinator& playback() { return state->sceneConfigPlayback(); }
    // Channels first...first + n - 1 as the wire has them now.
    std::vector<int> wire(int first, int n) {
        const auto all = onWire(64);
        return {all.begin() + first - 1, all.begin() + first - 1 + n};
    }
    const PatchedFixture& fixture(const std::string& id) {
        for (const auto& f : state->fixtures())
            if (f->id() == id)
                return *f;
        throw std::runtime_error("no fixture " + id);
    }
};

TEST_F(RigWire, AProgramsEndDarkensOnlyTheFixturesItDrove) {
    // par-b and the spot are lit by hand; the program drives par-a alone.
    for (const auto& [address, value] : std::map<int, std::uint8_t>{{8, 180}, {10, 90}, {25, 255}, {26, 8}})
        state->setChannel(address, value, 0);
    SceneConfig once = parProgram("once", {rawStep("a", 0, 500, {{"dimmer", 255}, {"red", 200}})});
    once.holdLastStep = false;
    addProgram(once);
    ASSERT_TRUE(state->activateSceneConfig("once"));
    EXPECT_EQ(wire(1, 2), (std::vector<int>{255, 200}));

    run(1.0);  // fade 0 + hold 0.5 s: the program ends itself
    ASSERT_FALSE(playback().activeConfigId());
    EXPECT_EQ(wire(1, 7), std::vector<int>(7, 0));
    EXPECT_EQ(wire(8, 3), (std::vector<int>{180, 0, 90}));
    EXPECT_EQ(wire(25, 2), (std::vector<int>{255, 8}));
}

TEST_F(RigWire, TwoSlotsOfOneProfileEachLightAFixtureOfTheirOwn) {
    SceneConfig two;
    two.id = two.name = "two";
    two.fixtures["par"] = SceneFixtureSlot(kPar, std::nullopt, 1);
    two.fixtures["par2"] = SceneFixtureSlot(kPar, std::nullopt, 1);
    two.steps = {SceneStep("a", std::nullopt, 0, -1,
                           {{"par", rawValues({{"dimmer", 255}, {"red", 255}})},
                            {"par2", rawValues({{"dimmer", 255}, {"blue", 255}})}})};
    two.holdLastStep = true;
    addProgram(two);
    ASSERT_TRUE(state->activateSceneConfig("two"));
    EXPECT_EQ(wire(1, 4), (std::vector<int>{255, 255, 0, 0}));
    EXPECT_EQ(wire(8, 4), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_TRUE(playback().playbackWarnings().empty());

    // With one par left the two slots share it, as before.
    state->setFixturesEnabled({"par-b"}, false);
    ASSERT_TRUE(state->activateSceneConfig("two"));
    EXPECT_EQ(wire(1, 4), (std::vector<int>{255, 255, 0, 255}));
}

TEST_F(RigWire, BlackoutHoldsTheWireDarkWhileAProgramStepsOnUntilRestore) {
    addProgram(parProgram("loop", {rawStep("red", 0, 1000, {{"dimmer", 255}, {"red", 255}}),
                                   rawStep("blue", 0, 1000, {{"dimmer", 255}, {"red", 0}, {"blue", 255}})}));
    ASSERT_TRUE(state->activateSceneConfig("loop"));
    EXPECT_EQ(wire(1, 4), (std::vector<int>{255, 255, 0, 0}));

    state->lightingCoordinator().toggleBlackout(false);
    EXPECT_EQ(wire(1, 4), std::vector<int>(4, 0));
    run(1.3);  // the program moves on to "blue" in the dark
    ASSERT_EQ(playback().currentStepIndex(), 1);
    EXPECT_TRUE(engine().isBlackout());
    EXPECT_EQ(wire(1, 7), std::vector<int>(7, 0));

    state->lightingCoordinator().toggleBlackout(false);
    EXPECT_FALSE(engine().isBlackout());
    EXPECT_EQ(wire(1, 4), (std::vector<int>{255, 0, 0, 255}));  // the step it is on, not the one it left
}

TEST_F(RigWire, TheConsoleMasterScalesIntensityAndWritesNoChannel) {
    // par-a red at dimmer 200, par-b off, the spot dark with its wheel at 0.
    for (const auto& [address, value] : std::map<int, std::uint8_t>{{1, 200}, {2, 255}})
        state->setChannel(address, value, 0);
    const auto before = onWire(40);
    state->saveDMXStateForTermination();
    const auto savedBefore = DMXStateStorage::load(*defaults);
    ASSERT_TRUE(savedBefore);

    VCWidget master;
    master.type = VCWidgetType::slider;
    master.action = VCWidgetAction::slider(VCSliderTarget::masterIntensity);
    ASSERT_TRUE(VirtualConsoleDispatcher::setSlider(master, 0.5, state->virtualConsoleContext()).ok());
    EXPECT_EQ(wire(1, 7), (std::vector<int>{100, 255, 0, 0, 0, 0, 0}));
    EXPECT_EQ(wire(8, 7), std::vector<int>(7, 0));
    EXPECT_EQ(wire(20, 15), std::vector<int>(15, 0));
    EXPECT_EQ(channel(1), 200) << "the frame keeps its value; only the output is scaled";

    ASSERT_TRUE(VirtualConsoleDispatcher::setSlider(master, 1.0, state->virtualConsoleContext()).ok());
    EXPECT_EQ(onWire(40), before);
    state->saveDMXStateForTermination();
    const auto savedAfter = DMXStateStorage::load(*defaults);
    ASSERT_TRUE(savedAfter);
    EXPECT_EQ(savedAfter->fixtureColors, savedBefore->fixtureColors);
    EXPECT_EQ(savedAfter->intensity, savedBefore->intensity);
}

TEST_F(RigWire, AColourAtPartIntensityDimsOnTheDimmerAndOnTheColourOnlyWithoutOne) {
    // The par's three-channel mode: red, green, blue and no dimmer.
    storePatchedFixture(*store, PatchedFixture("par-3ch", "par-3ch", kPar, 40, 1, true, std::nullopt, std::string("3ch")));
    store->save();
    state->refreshFixtures();

    const auto& profiles = state->fixtureManager().profiles();
    const FixtureProfile par = profiles.at(kPar).applyingMode(std::nullopt);
    const FixtureProfile par3ch = profiles.at(kPar).applyingMode(std::string("3ch"));
    state->dmxStateManager().setFixtureColor(fixture("par-a"), {255, 128, 0}, par, 0.8f);
    state->dmxStateManager().setFixtureColor(fixture("par-3ch"), {255, 128, 0}, par3ch, 0.8f);
    // 0.8 × 255 = 204 on the dimmer with the colour at full; without a dimmer the colour carries it.
    EXPECT_EQ(wire(1, 4), (std::vector<int>{204, 255, 128, 0}));
    EXPECT_EQ(wire(40, 3), (std::vector<int>{204, 102, 0}));
}

}  // namespace rig_wire_test
}  // namespace velumbra
