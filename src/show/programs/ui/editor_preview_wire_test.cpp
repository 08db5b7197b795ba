// The scene editor's preview read back on the wire (sACN on loopback) over the real application
// state: opening a saved look from the scene list while a cue runs takes nothing from the
// show and says so in the editor; without a program the preview shows its step and, on hover
// end and on close, gives back exactly what it took and leaves alone what it never wrote.

#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/programs/playback/scene_editor_preview_coordinator.h"
#include "show/programs/ui/scene_config_list_view.h"
#include "show/programs/ui/scene_matrix_editor_view.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/cue_list_coordinator.h"
#include "fixtures/library/fixture_manager.h"
#include "state/navigation.h"
#include "state/selection_manager.h"
#include "state/testing/rig_fixture.h"
#include "ui/motion.h"
#include "ui/themed_label.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace editor_preview_wire_test {

using testing::kPar;
using testing::parProgram;
using testing::rawStep;

constexpr const char* kSpot = "vireo-spot-230";  // pan, pan fine, tilt, tilt fine, speed, dimmer, shutter, wheel...

struct EditorPreviewOnTheWire : testing::RigFixture {
    void SetUp() override {
        Motion::setAnimationsEnabled(false);
        defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
        patch("par-a", 1);  // dimmer, red, green, blue, strobe, macro, speed
        patch("par-b", 8);
        patch("spot", 20, 1, kSpot);
        makeState();
        addSacnReceiver();
        // The show's cue: both pars red. The saved look opened in the editor: the first par blue.
        addProgram(parProgram("show-red", {rawStep("red", 0, 3600000, {{"dimmer", 255}, {"red", 200}})}, 2));
        addProgram(parProgram("blue-look", {rawStep("blue", 0, 1000, {{"dimmer", 180}, {"blue", 255}})}, 1));
        list = std::make_unique<SceneConfigListView>(*state);
    }
    void TearDown() override {
        editor.reset();
        list.reset();
        Motion::setAnimationsEnabled(true);
    }

    // The spot aimed and lit by hand, as the inspector does.
    void aimSpotByHand() {
        const auto& fixtures = state->fixtures();
        const auto spot = std::find_if(fixtures.begin(), fixtures.end(), [](const auto& f) { return f->id() == "spot"; });
        ASSERT_NE(spot, fixtures.end());
        const FixtureProfile& profile = state->fixtureManager().profiles().at(kSpot);
        state->dmxStateManager().setFixturePanTilt(**spot, 0.25f, 0.75f, std::nullopt, profile);
        state->dmxStateManager().setFixtureColor(**spot, RGBColor{255, 255, 255}, profile, 0.5f);
    }
    void colorPar(const std::string& id, RGBColor color) {
        for (const auto& fixture : state->fixtures())
            if (fixture->id() == id)
                state->dmxStateManager().setFixtureColor(*fixture, color, state->fixtureManager().profiles().at(kPar), 1.0f);
    }

    // The row of the scene list clicked, and the editor the drawer then shows.
    SceneMatrixEditorView& openFromList(const std::string& id) {
        const SceneConfig* config = programs->config(id);
        EXPECT_NE(config, nullptr);
        list->handleRowTap(*config, false, {});
        settle();
        EXPECT_EQ(state->selectionManager().activeLevelTwo(), LevelTwoContent::sceneEditor(id));
        editor = std::make_unique<SceneMatrixEditorView>(*state, id, nullptr);
        editor->resize(640, 900);
        editor->show();
        settle();
        return *editor;
    }
    void closeEditor() {
        editor->closeEditor();
        editor.reset();
        settle();
    }
    std::vector<int> wire() { return onWire(34); }

    std::unique_ptr<SceneConfigListView> list;
    std::unique_ptr<SceneMatrixEditorView> editor;
};

TEST_F(EditorPreviewOnTheWire, ASavedLookOpenedDuringACueTakesNothingFromTheShowAndSaysSo) {
    aimSpotByHand();
    state->saveCueList(std::make_shared<CueList>(
        "list", "Show", std::vector<Cue>{Cue{"c1", 1, "Red", "show-red", 1, 0, std::nullopt}}, false,
        CueListEndBehavior::holdLastScene));
    settle();
    ASSERT_FALSE(state->cueLists().empty());
    state->cueListCoordinator().activate(state->cueLists().front());
    state->cueListCoordinator().go();
    run(0.5);
    const auto show = wire();
    ASSERT_EQ((std::vector<int>{show[0], show[1], show[7], show[8]}), (std::vector<int>{255, 200, 255, 200}));

    auto& e = openFromList("blue-look");
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("show-red"));
    EXPECT_TRUE(state->cueListCoordinator().activeCueListId().has_value());
    ASSERT_NE(e.previewNotice(), nullptr);
    EXPECT_TRUE(e.previewNotice()->isVisible());
    EXPECT_EQ(e.previewNotice()->text(),
              QStringLiteral("Not previewed on stage while \u201Cshow-red\u201D plays. Stop it to see this scene."));

    // Every frame of the editor's life carries the show: open, hovered, clicked, closed.
    for (int frame = 0; frame < 6; ++frame)
        ASSERT_EQ(wire(), show) << "open, frame " << frame;
    e.grid()->hoverTo({MatrixGridView::Hit::Kind::cell, 0, "pars"});
    EXPECT_EQ(wire(), show);
    e.grid()->clickAt({MatrixGridView::Hit::Kind::cell, 0, "pars"}, {});
    EXPECT_EQ(wire(), show);
    e.grid()->hoverTo({});
    run(0.2);
    EXPECT_EQ(wire(), show);
    closeEditor();
    for (int frame = 0; frame < 6; ++frame)
        ASSERT_EQ(wire(), show) << "closed, frame " << frame;
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("show-red"));

    // Once nothing plays, the notice goes.
    auto& again = openFromList("blue-look");
    state->cueListCoordinator().deactivate();
    state->sceneConfigPlayback().deactivate();
    settle();
    EXPECT_FALSE(again.previewNotice()->isVisible());
}

TEST_F(EditorPreviewOnTheWire, WithoutAProgramThePreviewGivesBackExactlyWhatItTook) {
    aimSpotByHand();
    colorPar("par-a", {0, 255, 0});
    colorPar("par-b", {0, 0, 255});
    const auto live = wire();
    const auto others = [](const std::vector<int>& w) { return std::vector<int>(w.begin() + 7, w.end()); };

    auto& e = openFromList("blue-look");
    EXPECT_FALSE(e.previewNotice()->isVisible());
    EXPECT_EQ(wire(), live);
    // The hovered step shows on the first par; nothing else on stage moves.
    e.grid()->hoverTo({MatrixGridView::Hit::Kind::cell, 0, "pars"});
    const auto previewed = wire();
    EXPECT_EQ((std::vector<int>{previewed[0], previewed[1], previewed[2], previewed[3]}),
              (std::vector<int>{180, 0, 0, 255}));
    EXPECT_EQ(others(previewed), others(live));
    // A hover that ends gives the stage back after the grid's short pause.
    e.grid()->hoverTo({});
    run(0.3);
    EXPECT_EQ(wire(), live);

    e.grid()->clickAt({MatrixGridView::Hit::Kind::cell, 0, "pars"}, {});
    EXPECT_EQ(wire()[3], 255);
    closeEditor();
    run(0.1);
    EXPECT_EQ(wire(), live);
}

TEST_F(EditorPreviewOnTheWire, ClosingAnEditorThatNeverPreviewedLeavesALiveColourAlone) {
    ASSERT_TRUE(state->activateSceneConfig("show-red"));
    run(0.2);
    openFromList("blue-look");  // nothing previewed: a program plays
    state->sceneConfigPlayback().deactivate();
    settle();
    colorPar("par-a", {0, 255, 0});  // set live once the program stopped
    const auto live = wire();
    ASSERT_EQ((std::vector<int>{live[0], live[2]}), (std::vector<int>{255, 255}));
    closeEditor();
    run(0.2);
    EXPECT_EQ(wire(), live);
}

TEST_F(EditorPreviewOnTheWire, AProgramTakingTheStageGetsItBackFromThePreviewFirst) {
    colorPar("par-b", {0, 0, 255});
    auto& e = openFromList("blue-look");
    e.grid()->clickAt({MatrixGridView::Hit::Kind::cell, 0, "pars"}, {});
    ASSERT_EQ(wire()[3], 255);  // the first par previews blue
    EXPECT_TRUE(state->editorPreview().holdsChannels());
    // A program over the second par alone: the first par goes back to dark, not left blue.
    addProgram(parProgram("second", {rawStep("amber", 0, 3600000, {{"dimmer", 90}, {"red", 255}, {"green", 120}})}, 1));
    SceneBinding binding;
    binding.sceneConfigId = "second";
    binding.slotBindings["pars"] = {"par-b"};
    state->saveSceneBinding(binding);
    ASSERT_TRUE(testing::waitUntil([&] { return state->sceneConfigSyncManager().binding("second") != nullptr; }));
    ASSERT_TRUE(state->activateSceneConfig("second"));
    EXPECT_FALSE(state->editorPreview().holdsChannels());
    const auto frame = wire();
    EXPECT_EQ((std::vector<int>{frame[0], frame[1], frame[2], frame[3]}), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ((std::vector<int>{frame[7], frame[8], frame[9]}), (std::vector<int>{90, 255, 120}));
    EXPECT_TRUE(e.previewNotice()->isVisible());
}

}  // namespace editor_preview_wire_test
}  // namespace velumbra
