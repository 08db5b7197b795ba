// The laser panel at a relaunch: a control moved and the motor reset pressed while the show's
// look is still coming back wait for it, act on that stage, and act though the panel closed
// meanwhile; the control shows what was set on it until then. Over the real application state.

#include "lasers/laser_effect.h"
#include "lasers/laser_effects_engine.h"
#include "lasers/laser_service.h"
#include "lasers/ui/laser_control_panel.h"
#include "lasers/ui/laser_control_panel_model.h"
#include "lasers/ui/laser_ui_test_support.h"
#include "state/testing/relaunch_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace laser_panel_at_relaunch_wire_test {

using T = ChannelType;

class LaserPanelAtRelaunch : public testing::RelaunchFixture {
public:
    PatchedFixturePtr laser() {
        for (const auto& f : state->fixtures())
            if (f->id() == "laser")
                return f;
        ADD_FAILURE() << "no laser";
        return nullptr;
    }
};

TEST_F(LaserPanelAtRelaunch, AControlAndTheResetBeforeTheShowsLookIsBackActOnThatStage) {
    storePatchedFixture(*store, PatchedFixture("laser", "laser", "strahlwerk-rgb-2000", 20, 1, true,
                                               FixtureSettingsContainer(LaserSettings{true, 100, 0.5f, false})));
    store->save();
    const auto profile = laserTestProfile({{T::strobe, "Strobe"}, {T::custom, "Reset"}});
    constexpr int strobe = 20;
    constexpr int reset = 21;
    firstLaunch();
    state->saveDMXStateForTermination();
    bool waited = false;
    double shown = -1;
    int onStageMeanwhile = -1;
    std::optional<std::string> effectMeanwhile;
    launch([&] {
        LaserService::of(state->dmxStateManager())->attachEngine(&engine());
        ASSERT_TRUE(state->stageOnItsWay());
        auto panel = std::make_unique<LaserControlPanel>(*state, laser(), profile);
        panel->model().setStrobeLevel(200);
        panel->model().sendResetCommand();
        panel->model().playEffect(LaserEffectsLibrary::slowWave());
        // A read of the stage before the writes act leaves the control where it was put.
        panel->model().syncFromDMX();
        shown = panel->model().values().strobeLevel;
        waited = state->hasActionsWaitingForStage();
        onStageMeanwhile = channel(strobe);
        effectMeanwhile = LaserService::of(state->dmxStateManager())->laserEffectsEngine().currentEffectId();
        // The panel closes before the look is back.
    });
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(waited) << "acted before the look was back";
    EXPECT_EQ(shown, 200);
    EXPECT_EQ(onStageMeanwhile, 0);
    EXPECT_EQ(effectMeanwhile, std::nullopt);
    settle();
    EXPECT_EQ(LaserService::of(state->dmxStateManager())->laserEffectsEngine().currentEffectId(),
              std::optional<std::string>(LaserEffectsLibrary::slowWave().id));
    EXPECT_EQ(channel(strobe), 200);
    // The reset's pulse is held its second on the stage that came back, then let go.
    EXPECT_EQ(channel(reset), 255);
    run(0.5);
    EXPECT_EQ(channel(reset), 255);
    run(1.0);
    EXPECT_EQ(channel(reset), 0);
    EXPECT_EQ(channel(strobe), 200);
}

}  // namespace laser_panel_at_relaunch_wire_test
}  // namespace velumbra
