// What the wire carries for the operator's fixture controls, read back by an sACN receiver on
// loopback over the real state: a disabled fixture sends nothing whoever writes it and comes
// back as it was when enabled; a manual write pauses a program only when it touches a channel
// the program plays, in that universe.

#include "dmx/engine/apply_color_to_fixtures.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "state/testing/assistant_show_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace fixture_wire_controls_test {

using A = SceneEditAction;
using testing::kPar;
using testing::kSpot;

std::vector<int> slice(const std::vector<int>& all, int first, int n) {
    return {all.begin() + first - 1, all.begin() + first - 1 + n};
}

// Par 1 at 1, Par 2 at 8, Par 3 at 15 (seeded disabled), the bar at 22, the spot at 48.
class DisabledFixtureWire : public testing::ShowEditFixture {
protected:
    void SetUp() override { addSacnReceiver(); }
    std::vector<int> wire(int first, int n) { return slice(onWire(64), first, n); }
};

TEST_F(DisabledFixtureWire, ADisabledFixtureSendsNothingWhoeverWritesItAndEnablingShowsItsLookAgain) {
    // Seeded disabled: a write to its channels stays off the wire.
    state->setChannel(15, 255, 0);
    state->setChannel(16, 255, 0);
    EXPECT_EQ(wire(15, 2), (std::vector<int>{0, 0}));

    // Par 1 lit red, then switched off by the assistant: dark at once, and a program or a fader
    // writing it meanwhile does not light it.
    for (const auto& [address, value] : std::map<int, std::uint8_t>{{1, 255}, {2, 200}, {8, 180}})
        state->setChannel(address, value, 0);
    ASSERT_EQ(wire(1, 2), (std::vector<int>{255, 200}));
    const auto off = apply(A{A::SetFixtureEnabled{"Par 1", false}});
    ASSERT_TRUE(off.success) << off.description;
    EXPECT_EQ(off.description, "Disabled \"Par 1\"");
    EXPECT_EQ(wire(1, 7), std::vector<int>(7, 0));
    EXPECT_EQ(wire(8, 1), std::vector<int>{180}) << "its neighbour keeps its light";
    state->setChannel(3, 90, 0);
    EXPECT_EQ(wire(1, 7), std::vector<int>(7, 0));

    // The fixture list's switch (set, track, save, refresh) brings back what it holds now.
    PatchedFixturePtr par1;
    for (const auto& fixture : state->fixtures())
        if (fixture->name() == "Par 1")
            par1 = fixture;
    ASSERT_NE(par1, nullptr);
    par1->setIsEnabled(true);
    state->syncManager().trackFixtureChange(*par1);
    state->syncManager().save();
    state->refreshFixtures();
    EXPECT_EQ(wire(1, 3), (std::vector<int>{255, 200, 90}));

    // All off: the whole rig dark on the wire.
    ASSERT_TRUE(apply(A{A::SetFixtureEnabled{std::nullopt, false}}).success);
    EXPECT_EQ(wire(1, 64), std::vector<int>(64, 0));
}

// Three pars in universe 1 and a spot at address 1 of universe 2; the program's one slot of
// two pars plays Par A and Par B.
class ManualWritePause : public testing::RigFixture {
protected:
    void SetUp() override {
        patch("par-a", 1);
        patch("par-b", 8);
        patch("par-c", 15);
        patch("spot-x", 1, 2, kSpot);
        makeState();
        addProgram(testing::parProgram("two", {testing::rawStep("red", 0, -1, {{"dimmer", 255}, {"red", 255}})}, 2));
    }
    SceneConfigPlaybackCoordinator& playback() { return state->sceneConfigPlayback(); }
    PatchedFixture* fixture(const std::string& id) {
        for (const auto& f : state->fixtures())
            if (f->id() == id)
                return f.get();
        return nullptr;
    }
    void play() {
        if (playback().isPaused())
            playback().resume();
        ASSERT_TRUE(playback().isPlaying());
        ASSERT_FALSE(playback().isPaused());
    }
};

TEST_F(ManualWritePause, OnlyAWriteToAChannelTheProgramPlaysInThatUniversePausesIt) {
    ASSERT_TRUE(state->activateSceneConfig("two"));
    play();
    const struct {
        const char* what;
        std::function<void()> write;
        bool pauses;
    } cases[] = {
        {"a colour for the par it leaves alone",
         [&] { applyColorToFixtures({fixture("par-c")}, RGBColor{0, 0, 255}, state->dmxApplicationContext(), 1.0f); },
         false},
        {"a channel at the same address in another universe", [&] { state->setChannel(1, 200, 1); }, false},
        {"a write to the other universe's fixture at that address",
         [&] { state->pauseScenePlaybackIfControlling(*fixture("spot-x")); }, false},
        {"a channel of a par it plays", [&] { state->setChannel(9, 10, 0); }, true},
        {"a colour for a par it plays",
         [&] { applyColorToFixtures({fixture("par-b")}, RGBColor{0, 0, 255}, state->dmxApplicationContext(), 1.0f); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        play();
        c.write();
        EXPECT_EQ(playback().isPaused(), c.pauses);
    }
}

}  // namespace fixture_wire_controls_test
}  // namespace velumbra
