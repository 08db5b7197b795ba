// The command palette's looks at a relaunch: one chosen while the show's look is still coming
// back waits for it and its cue list, then acts on that stage, read back by an sACN receiver on
// loopback over the real application state.

#include "app/command_catalogue.h"
#include "app/fixture_inspector_overlay.h"
#include "model/ui/color_wheel_view.h"
#include "show/console/virtual_console_dispatcher.h"
#include "show/console/virtual_console_layout.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/cue_list_coordinator.h"
#include "state/selection_manager.h"
#include "state/testing/relaunch_fixture.h"
#include "ui/view_factories.h"

#include <gtest/gtest.h>


namespace velumbra {
namespace palette_at_relaunch_wire_test {

using testing::parProgram;
using testing::rawStep;

class PaletteAtRelaunch : public testing::RelaunchFixture {
public:
    // Cue 1 lights both pars in blue and holds.
    void cueList() {
        addProgram(parProgram("wash", {rawStep("s", 0, 0, {{"dimmer", 255}, {"blue", 255}})}, 2, true));
        state->saveCueList(std::make_shared<CueList>("list", "Evening",
                                                     std::vector<Cue>{Cue{"c1", 1, "Wash", "wash", 1, 0, std::nullopt}},
                                                     false, CueListEndBehavior::holdLastScene));
        settle();
        ASSERT_FALSE(state->cueLists().empty());
    }
    void startList() {
        state->cueListCoordinator().activate(state->cueLists().front());
        state->cueListCoordinator().go();
    }
    void palette(const std::string& id) {
        for (const auto& command : CommandCatalogue::fixedCommands(*state, std::make_shared<CommandPaletteServices>()))
            if (command.id == id)
                return command.action();
        ADD_FAILURE() << "no command " << id;
    }

};

// "All Lights: Red", an intensity or the blackout chosen before the show's look is back end as
// they do chosen on the stage as left, the cue list still standing, and an undo after them
// (none of them records one) leaves the stage as it does there.
TEST_F(PaletteAtRelaunch, ALookChosenBeforeTheShowsLookIsBackActsOnThatStage) {
    firstLaunch();
    cueList();
    if (HasFatalFailure())
        return;
    struct Evening {
        std::vector<int> look, afterUndo;
        std::optional<std::string> list;
        bool blackout = false;
    };
    const auto rest = [&] {
        Evening e;
        run(2.0);
        e.look = onWire(14);
        e.list = state->cueListCoordinator().activeCueListId();
        e.blackout = engine().isBlackout();
        palette("system.undo");
        run(2.0);
        e.afterUndo = onWire(14);
        return e;
    };
    for (const char* id : {"lighting.color.red", "lighting.int.50", "lighting.blackout"}) {
        SCOPED_TRACE(id);
        firstLaunch();
        startList();
        run(2.0);
        palette(id);
        const Evening without = rest();

        firstLaunch();
        startList();
        run(2.0);
        state->saveDMXStateForTermination();
        bool waited = false;
        launch([&] {
            palette(id);
            waited = state->hasActionsWaitingForStage();
        });
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(waited) << "acted before the look was back";
        const Evening with = rest();
        EXPECT_EQ(with.look, without.look);
        EXPECT_EQ(with.list, std::optional<std::string>("list"));
        EXPECT_EQ(with.list, without.list);
        EXPECT_EQ(with.blackout, without.blackout);
        EXPECT_EQ(with.afterUndo, without.afterUndo);
    }
}

// Transport presses chosen before the show's look is back (GO, BACK, Stop, Restart of the cue
// list, the program's step, pause and stop, the console's speed) wait for it and act on that
// stage as on the stage left; the undo state a press takes is the look as it acts.
TEST_F(PaletteAtRelaunch, ATransportPressBeforeTheShowsLookIsBackActsOnThatStage) {
    firstLaunch();
    addProgram(parProgram("wash", {rawStep("s", 0, 0, {{"dimmer", 255}, {"blue", 255}})}, 2, true));
    addProgram(parProgram("red", {rawStep("a", 0, 0, {{"dimmer", 255}, {"red", 255}}),
                                  rawStep("b", 0, 0, {{"dimmer", 128}, {"green", 255}})},
                          2, true));
    state->saveCueList(std::make_shared<CueList>(
        "list", "Evening",
        std::vector<Cue>{Cue{"c1", 1, "Wash", "wash", 1, 0, std::nullopt}, Cue{"c2", 2, "Red", "red", 1, 0, std::nullopt}},
        false, CueListEndBehavior::holdLastScene));
    settle();
    ASSERT_FALSE(state->cueLists().empty());
    const auto speed = [this](double position) {
        VCWidget slider;
        slider.type = VCWidgetType::slider;
        slider.action = VCWidgetAction::slider(VCSliderTarget::sceneSpeed);
        EXPECT_TRUE(VirtualConsoleDispatcher::setSlider(slider, position, state->virtualConsoleContext()).ok());
    };
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Case> cases{
        {"cue GO", [&] { palette("cue.go"); }},
        {"cue GO then BACK",
         [&] {
             palette("cue.go");
             palette("cue.back");
         }},
        {"cue list Stop", [&] { palette("cue.stop"); }},
        {"cue list Restart", [&] { palette("cue.restart"); }},
        {"the program's next step", [&] { palette("playback.go"); }},
        {"the program paused", [&] { palette("playback.pause"); }},
        {"the program stopped", [&] { palette("playback.stop"); }},
        {"the console's speed", [&] { speed(0.9); }},
        // The inspector's wheel over the pars, closed before the look is back: its colour acts.
        {"a colour from the wheel",
         [&] {
             state->selectionManager().selectFixtures({"par-a", "par-b"});
             ViewFactories factories;
             auto overlay = std::make_unique<FixtureInspectorOverlay>(*state, factories);
             auto* wheel = overlay->findChild<ColorWheelView*>();
             ASSERT_NE(wheel, nullptr);
             wheel->setSaturation(1.0);
             wheel->setHue(1.0 / 3.0);
         }},
    };
    struct Evening {
        std::vector<int> look, afterUndo;
        std::optional<std::string> list, program;
        int cue = -1;
        bool paused = false;
        float speed = 0;
    };
    const auto rest = [&] {
        Evening e;
        run(2.0);
        e.look = onWire(14);
        e.list = state->cueListCoordinator().activeCueListId();
        e.cue = state->cueListCoordinator().currentCueIndex();
        e.program = state->sceneConfigPlayback().activeConfigId();
        e.paused = state->sceneConfigPlayback().isPaused();
        e.speed = state->sceneConfigPlayback().speedMultiplier();
        palette("system.undo");
        run(2.0);
        e.afterUndo = onWire(14);
        return e;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        startList();
        run(2.0);
        c.act();
        const Evening without = rest();

        firstLaunch();
        startList();
        run(2.0);
        state->saveDMXStateForTermination();
        bool waited = false;
        launch([&] {
            c.act();
            waited = state->hasActionsWaitingForStage();
        });
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(waited) << "acted before the look was back";
        const Evening with = rest();
        EXPECT_EQ(with.look, without.look);
        EXPECT_EQ(with.list, without.list);
        EXPECT_EQ(with.cue, without.cue);
        EXPECT_EQ(with.program, without.program);
        EXPECT_EQ(with.paused, without.paused);
        EXPECT_EQ(with.speed, without.speed);
        EXPECT_EQ(with.afterUndo, without.afterUndo);
    }
}

}  // namespace palette_at_relaunch_wire_test
}  // namespace velumbra
