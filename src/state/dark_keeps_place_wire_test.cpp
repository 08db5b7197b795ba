// Taking light away leaves heads where they are, read frame by frame on the wire (sACN on
// loopback) over the real application state: a head a cue leaves fades dark in place and comes
// back from there, its colour wheel switches rather than sweeping through the colours between,
// a program stopped leaves it in place, and a blackout keeps pan, tilt and focus while the light
// goes and comes back.

#include "dmx/engine/lighting_action.h"
#include "fixtures/library/fixture_manager.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/cue_list_coordinator.h"
#include "state/testing/rig_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace dark_keeps_place_wire_test {

using testing::kPar;
using testing::rawValues;

constexpr const char* kSpot = "vireo-spot-230";  // 15ch at 20: pan, pan fine, tilt, tilt fine, speed, dimmer...

// The spot's channels on the wire (address 20 is index 19).
struct Spot {
    int pan, tilt, dimmer, wheel, gobo, focus;
    static Spot of(const std::vector<int>& w) { return {w[19], w[21], w[24], w[26], w[27], w[30]}; }
};

SceneConfig spotProgram(std::string id, std::map<std::string, std::uint8_t> channels) {
    SceneConfig config;
    config.id = config.name = std::move(id);
    config.fixtures["spot"] = SceneFixtureSlot(kSpot, std::nullopt, 1);
    config.steps = {SceneStep("s", std::nullopt, 0, 3600000, {{"spot", rawValues(std::move(channels))}})};
    return config;
}

struct DarkKeepsPlace : testing::RigFixture {
    using testing::RigFixture::state;  // reached from the table's steps
    void SetUp() override {
        patch("par", 1);
        patch("spot", 20, 1, kSpot);
        makeState();
        addSacnReceiver();
    }
    std::vector<int> wire() { return onWire(34); }
    Spot spot() { return Spot::of(wire()); }
    const PatchedFixture& fixture(const std::string& id) {
        for (const auto& f : state->fixtures())
            if (f->id() == id)
                return *f;
        throw std::runtime_error("no fixture " + id);
    }
    void aimSpot(float pan, float tilt) {
        state->dmxStateManager().setFixturePanTilt(fixture("spot"), pan, tilt, std::nullopt,
                                                   state->fixtureManager().profiles().at(kSpot));
    }
};

TEST_F(DarkKeepsPlace, AHeadACueLeavesFadesDarkInPlaceAndItsWheelSwitches) {
    addProgram(spotProgram("aim", {{"pan", 200}, {"tilt", 60}, {"dimmer", 255}, {"colorWheel", 40}, {"focus", 90}}));
    addProgram(testing::parProgram("wash", {testing::rawStep("red", 0, 3600000, {{"dimmer", 255}, {"red", 255}})}));
    addProgram(spotProgram("yellow", {{"pan", 150}, {"dimmer", 255}, {"colorWheel", 200}}));
    state->saveCueList(std::make_shared<CueList>(
        "list", "Show",
        std::vector<Cue>{Cue{"c1", 1, "Aim", "aim", 1, 0, std::nullopt}, Cue{"c2", 2, "Wash", "wash", 1, 0, 2000},
                         Cue{"c3", 3, "Yellow", "yellow", 1, 0, 2000}},
        false, CueListEndBehavior::holdLastScene));
    settle();
    ASSERT_FALSE(state->cueLists().empty());
    CueListCoordinator& cues = state->cueListCoordinator();
    cues.activate(state->cueLists().front());
    cues.go();
    run(0.2);
    const Spot aimed = spot();
    ASSERT_EQ((std::vector<int>{aimed.pan, aimed.tilt, aimed.dimmer, aimed.wheel, aimed.focus}),
              (std::vector<int>{200, 60, 255, 40, 90}));

    // The wash takes the stage; the head fades out where it points.
    cues.go();
    int lastDimmer = 255;
    for (int frame = 0; frame < 2 * 44 + 4; ++frame) {
        const Spot s = spot();
        ASSERT_EQ((std::vector<int>{s.pan, s.tilt, s.wheel, s.focus}), (std::vector<int>{200, 60, 40, 90}))
            << "frame " << frame;
        ASSERT_LE(s.dimmer, lastDimmer) << "frame " << frame;
        lastDimmer = s.dimmer;
    }
    EXPECT_EQ(lastDimmer, 0);

    // The next cue brings it back from there: it moves from 200 towards 150 as it fades up,
    // and the wheel is on yellow from the first frame, never on a colour between.
    cues.go();
    for (int frame = 0; frame < 2 * 44 + 4; ++frame) {
        const Spot s = spot();
        ASSERT_EQ(s.wheel, 200) << "frame " << frame;
        ASSERT_GE(s.pan, 150) << "frame " << frame;
        ASSERT_LE(s.pan, 200) << "frame " << frame;
    }
    const Spot back = spot();
    EXPECT_EQ((std::vector<int>{back.pan, back.dimmer, back.wheel}), (std::vector<int>{150, 255, 200}));

    // Stopped, the program takes the light and leaves the head in place.
    cues.deactivate();
    state->sceneConfigPlayback().deactivate();
    const Spot stopped = spot();
    EXPECT_EQ((std::vector<int>{stopped.pan, stopped.tilt, stopped.dimmer, stopped.wheel}),
              (std::vector<int>{150, back.tilt, 0, 200}));
}

TEST_F(DarkKeepsPlace, BlackoutTakesTheLightAndLeavesPanTiltAndFocus) {
    struct Way {
        const char* name;
        std::function<void(DarkKeepsPlace&)> toggle;
    };
    const std::vector<Way> ways{
        {"the lighting control", [](DarkKeepsPlace& t) { t.state->lightingCoordinator().toggleBlackout(); }},
        {"a lighting action",
         [](DarkKeepsPlace& t) {
             LightingAction action;
             action.action = t.state->dmxStateManager().isBlackout() ? LightingActionType::restore : LightingActionType::blackout;
             action.fixtures = {"all"};
             t.state->applyDirectCommand(action);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        aimSpot(0.8f, 0.3f);
        engine().setChannel(25, 255, 0);  // the spot's dimmer
        engine().setChannel(31, 77, 0);   // its focus
        state->dmxStateManager().setFixtureColor(fixture("par"), {255, 0, 0}, state->fixtureManager().profiles().at(kPar), 1.0f);
        const auto lit = wire();
        const Spot before = Spot::of(lit);

        way.toggle(*this);
        ASSERT_TRUE(state->dmxStateManager().isBlackout());
        for (int frame = 0; frame < 4; ++frame) {
            const auto dark = wire();
            const Spot s = Spot::of(dark);
            EXPECT_EQ((std::vector<int>{s.pan, s.tilt, s.focus, dark[20], dark[22]}),
                      (std::vector<int>{before.pan, before.tilt, 77, lit[20], lit[22]}));
            EXPECT_EQ(s.dimmer, 0);
            EXPECT_EQ((std::vector<int>{dark[0], dark[1], dark[2], dark[3]}), (std::vector<int>{0, 0, 0, 0}));
        }
        // Moved in the dark, it stays where it was sent: Restore brings the light back without a swing.
        aimSpot(0.2f, 0.5f);
        const Spot moved = spot();
        EXPECT_NE(moved.pan, before.pan);
        way.toggle(*this);
        ASSERT_FALSE(state->dmxStateManager().isBlackout());
        const auto restored = wire();
        const Spot r = Spot::of(restored);
        EXPECT_EQ((std::vector<int>{r.pan, r.tilt, r.dimmer, r.focus}), (std::vector<int>{moved.pan, moved.tilt, 255, 77}));
        EXPECT_EQ((std::vector<int>{restored[0], restored[1]}), (std::vector<int>{255, 255}));
    }
}

}  // namespace dark_keeps_place_wire_test
}  // namespace velumbra
