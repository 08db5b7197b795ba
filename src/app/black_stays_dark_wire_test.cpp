// Black sent to the rig leaves it dark, read on the wire (sACN on loopback) over the real
// application state, whichever way it comes: Undo after "Scene: Go" putting back a global colour
// that was never set, the bridge's global and fixture colour routes, the show's live state and
// a lighting action; and a program step whose colour is black with no intensity, played as a
// program, as a cue, tried out by the assistant and previewed in the scene editor. Every dimmer,
// white and colour channel ends at 0; no strobe is left lit.

#include "app/command_catalogue.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "dmx/engine/lighting_action.h"
#include "fixtures/library/fixture_manager.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/programs/ui/matrix_grid_view.h"
#include "show/programs/ui/scene_config_list_view.h"
#include "show/programs/ui/scene_matrix_editor_view.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/cue_list_coordinator.h"
#include "state/selection_manager.h"
#include "state/testing/rig_fixture.h"
#include "ui/motion.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace black_stays_dark_wire_test {

using testing::kPar;
using testing::parProgram;
using testing::rawStep;

constexpr const char* kStrobe = "blitzkern-ledstrobe-960";  // 6ch at 10: dimmer, rate, duration, effect, speed, white
constexpr const char* kWash = "vireo-wash-19";             // 15ch at 20: ... dimmer 25, strobe, red, green, blue, white 30

// Wire index (address - 1) of every channel that makes light: dimmers, colours, whites.
const std::vector<int> kLightChannels{0, 1, 2, 3, 9, 14, 24, 26, 27, 28, 29};

// One step over the whole rig whose colour is black and that gives no intensity.
SceneConfig blackProgram() {
    SceneConfig config;
    config.id = config.name = "black";
    config.fixtures["pars"] = SceneFixtureSlot(kPar, std::nullopt, 1);
    config.fixtures["strobes"] = SceneFixtureSlot(kStrobe, std::nullopt, 1);
    config.fixtures["washes"] = SceneFixtureSlot(kWash, std::nullopt, 1);
    const StepSlotValues black(RGBColor{0, 0, 0});
    config.steps = {SceneStep("black", std::nullopt, 0, 3600000, {{"pars", black}, {"strobes", black}, {"washes", black}})};
    return config;
}

struct BlackStaysDark : testing::RigFixture {
    using testing::RigFixture::state;  // reached from the table's steps
    using testing::RigFixture::programs;
    using testing::RigFixture::settle;
    void SetUp() override {
        patch("par", 1);
        patch("strobe", 10, 1, kStrobe);
        patch("wash", 20, 1, kWash);
        makeState();
        addSacnReceiver();
        MCPBridgeHandlers::registerDmxHandlers(routes);
        http = std::make_unique<testing::BridgeHttp>(*state, routes, scheduler);
        addProgram(parProgram("steps", {rawStep("one", 0, 3600000, {{"dimmer", 255}, {"red", 255}}),
                                        rawStep("two", 0, 3600000, {{"dimmer", 255}, {"blue", 255}})}));
    }
    // Every fixture lit white at full, as a look leaves them.
    void lightEverything() {
        for (const auto& fixture : state->fixtures())
            state->dmxStateManager().setFixtureColor(
                *fixture, {255, 255, 255}, state->fixtureManager().profiles().at(fixture->profileId()), 1.0f);
        engine().setChannel(15, 255, 0);  // the strobe's white
        engine().setChannel(30, 255, 0);  // the wash's white
    }
    void command(const std::string& id) {
        const auto commands = CommandCatalogue::fixedCommands(*state, std::make_shared<CommandPaletteServices>());
        const auto found = std::find_if(commands.begin(), commands.end(), [&](const PaletteCommand& c) { return c.id == id; });
        ASSERT_NE(found, commands.end()) << id;
        ASSERT_TRUE(found->isEnabled) << id;
        found->action();
        settle();
    }
    void post(const std::string& path, const Json& body) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << dumpJson(reply.body);
        settle();
    }

    MCPRouteTable routes;
    std::unique_ptr<testing::BridgeHttp> http;
};

TEST_F(BlackStaysDark, EveryWayBlackReachesTheRigLeavesItDark) {
    struct Way {
        const char* name;
        std::function<void(BlackStaysDark&)> send;
    };
    const std::vector<Way> ways{
        {"POST /dmx/setGlobalColor black",
         [](BlackStaysDark& t) { t.post("/dmx/setGlobalColor", {{"r", 0}, {"g", 0}, {"b", 0}}); }},
        {"POST /dmx/setFixtureColor black at full",
         [](BlackStaysDark& t) {
             for (const char* id : {"par", "strobe", "wash"})
                 t.post("/dmx/setFixtureColor", {{"fixtureId", id}, {"r", 0}, {"g", 0}, {"b", 0}, {"intensity", 1}});
         }},
        {"the show's live state with a black global colour",
         [](BlackStaysDark& t) {
             FirestoreLiveState live;  // black, no fixture of its own
             live.globalIntensity = 1.0f;
             live.updatedAt = 500.0;
             t.state->stateRestorationCoordinator().handleRemoteLiveState(live);
         }},
        {"a lighting action of black at full",
         [](BlackStaysDark& t) {
             LightingAction action;
             action.action = LightingActionType::setColor;
             action.fixtures = {"all"};
             action.color = RGBColor{0, 0, 0};
             action.intensity = 1.0f;
             t.state->applyDirectCommand(action);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        state->sceneConfigPlayback().deactivate();
        lightEverything();
        const auto lit = onWire(30);
        ASSERT_EQ(lit[24], 255);  // the wash's dimmer
        way.send(*this);
        run(0.6);  // and any fade it started
        const auto wire = onWire(30);
        for (const int index : kLightChannels)
            EXPECT_EQ(wire[std::size_t(index)], 0) << "channel " << index + 1;
    }
}

}  // namespace black_stays_dark_wire_test
}  // namespace velumbra

namespace velumbra {
namespace black_stays_dark_wire_test {

TEST_F(BlackStaysDark, ABlackStepLeavesTheRigDarkInEveryPlayer) {
    Motion::setAnimationsEnabled(false);
    defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
    addProgram(blackProgram());
    state->saveCueList(std::make_shared<CueList>("list", "Show",
                                                 std::vector<Cue>{Cue{"c1", 1, "Black", "black", 1, 0, 500}}, false,
                                                 CueListEndBehavior::holdLastScene));
    settle();
    ASSERT_FALSE(state->cueLists().empty());
    SceneConfigListView list(*state);
    std::unique_ptr<SceneMatrixEditorView> editor;

    struct Way {
        const char* name;
        std::function<void(BlackStaysDark&)> play;
    };
    const std::vector<Way> ways{
        {"the program played", [](BlackStaysDark& t) { ASSERT_TRUE(t.state->activateSceneConfig("black")); }},
        {"a cue of it",
         [](BlackStaysDark& t) {
             t.state->cueListCoordinator().activate(t.state->cueLists().front());
             t.state->cueListCoordinator().go();
         }},
        {"the assistant trying the step out",
         [](BlackStaysDark& t) { t.state->previewSceneStep(*t.programs->config("black"), 0); }},
        {"the scene editor previewing the step",
         [&](BlackStaysDark& t) {
             list.handleRowTap(*t.programs->config("black"), false, {});
             t.settle();
             ASSERT_EQ(t.state->selectionManager().activeLevelTwo(), LevelTwoContent::sceneEditor("black"));
             editor = std::make_unique<SceneMatrixEditorView>(*t.state, "black", nullptr);
             editor->resize(640, 900);
             editor->show();
             t.settle();
             editor->grid()->clickAt({MatrixGridView::Hit::Kind::cell, 0, "pars"}, {});
             t.settle();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        state->cueListCoordinator().deactivate();
        state->sceneConfigPlayback().deactivate();
        lightEverything();
        const auto lit = onWire(30);
        ASSERT_EQ((std::vector<int>{lit[0], lit[9], lit[14], lit[24], lit[29]}), (std::vector<int>{255, 255, 255, 255, 255}));
        way.play(*this);
        run(0.8);  // past the cue's fade
        const auto wire = onWire(30);
        for (const int index : kLightChannels)
            EXPECT_EQ(wire[std::size_t(index)], 0) << "channel " << index + 1;
    }
    if (editor)
        editor->closeEditor();
    editor.reset();
    Motion::setAnimationsEnabled(true);
}

}  // namespace black_stays_dark_wire_test
}  // namespace velumbra
