// The scene-program list and the matrix grid over a real application state: programs kept
// by the in-memory catalogue, two pars on the rig, output to an sACN receiver on loopback and
// a manual clock for the scheduler and the engine.

#include "show/programs/ui/scene_config_list_view.h"

#include "show/programs/ui/matrix_grid_view.h"
#include "show/programs/ui/scene_config_player_view.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/cue_list_coordinator.h"
#include "state/selection_manager.h"
#include "state/testing/relaunch_fixture.h"
#include "state/testing/rig_fixture.h"
#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace velumbra {
namespace scene_list_view_test {

using testing::kPar;
using testing::rawValues;

// Builds a step whose channel values sit under the one slot "pars", the same key listConfig
// declares. Only the channels given are stored, so a step made with {{"dimmer", 50}} leaves red
// unset, which the tool tip test below relies on.
SceneStep listStep(std::string id, std::optional<std::string> name, std::map<std::string, std::uint8_t> channels) {
    return SceneStep(std::move(id), std::move(name), 0, 60000, {{"pars", rawValues(std::move(channels))}});
}

// Uses updatedAt for the creation time as well, so sorting by either date gives the same order.
// The slot asks for one fixture, which is where "1 fixture" in the row texts comes from; the grid
// tests raise the count in their own copy.
SceneConfig listConfig(std::string id, std::string name, std::vector<SceneStep> steps, double updatedAt, bool builtIn = false) {
    SceneConfig config;
    config.id = std::move(id);
    config.name = std::move(name);
    config.fixtures["pars"] = SceneFixtureSlot(kPar, std::nullopt, 1);
    config.steps = std::move(steps);
    config.createdAt = updatedAt;
    config.updatedAt = updatedAt;
    config.isBuiltIn = builtIn;
    return config;
}

// The stage for the list tests, and through GridOnTheRig for the grid tests: two pars at addresses
// 1 and 11, two own programs, one built-in example and the list shown over them. The helpers end
// with settle(), so a test can check the outcome on its next line.
struct ProgramsOnTheRig : testing::RigFixture {
    void SetUp() override {
        // Animations and the forced light look are switched globally, not per widget, so TearDown
        // has to put both back or later tests would run with them.
        Motion::setAnimationsEnabled(false);
        Theme::shared().setForcedAppearance(Appearance::light);
        patch("par-a", 1);
        patch("par-b", 11);
        makeState();
        addSacnReceiver();
        // Red is dated 60 before wallClockStart and Blue 3600 before it. Newest first therefore
        // gives Red, Blue, while the alphabet gives Blue, Red, so a change of sort order shows in
        // the listed names.
        addProgram(listConfig("red", "Red",
                              {listStep("s1", std::string("Intro"), {{"dimmer", 200}, {"red", 255}}),
                               listStep("s2", std::nullopt, {{"dimmer", 50}})},
                              wallClockStart - 60));
        addProgram(listConfig("blue", "Blue", {listStep("b1", std::nullopt, {{"dimmer", 90}, {"blue", 255}})},
                              wallClockStart - 3600));
        // Dated 0, so a copy stamped with the current time can be told from its source in the
        // duplicate test.
        addProgram(listConfig("ex", "Example", {listStep("e1", std::nullopt, {{"dimmer", 10}})}, 0, true));
        // The list's keys act only while the scenes section is the active one, so it is chosen
        // before the list is built and shown.
        state->selectionManager().setActiveSection(SidebarSection::scenes);
        list = std::make_unique<SceneConfigListView>(*state);
        list->resize(300, 520);
        list->show();
        settle();
    }
    void TearDown() override {
        // The list holds a reference to the application state and goes first, while that state
        // still exists.
        list.reset();
        Theme::shared().setForcedAppearance(std::nullopt);
        Motion::setAnimationsEnabled(true);
    }
    SelectionManager& selection() { return state->selectionManager(); }
    // Looks the row up by id on each call, because rows are replaced when the list is rebuilt and
    // a kept pointer would go stale. The ASSERT leaves only this helper; the calling test goes on
    // with the failure recorded.
    void clickRow(const std::string& id, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* row = list->rowWidget(id);
        ASSERT_NE(row, nullptr) << id;
        QTest::mouseClick(row, Qt::LeftButton, modifiers, QPoint(20, row->height() / 2));
        settle();
    }
    // Play and stop are the same button, so a second call for a running program stops it. The id
    // has to name a row that is listed at that moment.
    void playButton(const std::string& id) {
        auto* button = list->rowWidget(id)->findChild<QAbstractButton*>(QStringLiteral("playButton"));
        ASSERT_NE(button, nullptr);
        button->click();
        settle();
    }
    // Sends the key to the list widget itself, with no row or button needing the focus.
    void key(int code, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(list.get(), Qt::Key(code), modifiers);
        settle();
    }
    // Finds the button by its visible text. It returns straight after the click rather than going
    // on through the buttons of a box that the click has just closed, and a text that no button
    // has fails the test.
    void answer(QMessageBox* box, const QString& text) {
        ASSERT_NE(box, nullptr);
        for (auto* button : box->buttons())
            if (button->text() == text) {
                button->click();
                settle();
                return;
            }
        FAIL() << "no button " << text.toStdString();
    }
    // Empty when no editor is open, so the tests can use it both as a yes/no check and for
    // comparing which program is open.
    std::optional<LevelTwoContent> editor() { return selection().activeLevelTwo(); }

    std::unique_ptr<SceneConfigListView> list;
};

// Walks through three sort orders, then folds the list and opens it again. The example keeps its
// own section on top in both checked orders, so sorting happens within a section and not across
// them.
TEST_F(ProgramsOnTheRig, ListsSectionsSortedAndFoldsIntoTheRail) {
    EXPECT_EQ(list->listedTexts(), (QStringList{"EXAMPLES", "Example", "MY SCENES", "Red", "Blue"}));
    EXPECT_EQ(list->rowDetailTexts("blue").front(), "1 step · 1 fixture");
    EXPECT_TRUE(list->rowDetailTexts("blue").back().startsWith("Edited "));
    // The option contains an en dash, not a hyphen, and must match character for character; hence
    // the conversion from UTF-8.
    list->setSortOrder(QString::fromUtf8("A–Z"));
    settle();
    EXPECT_EQ(list->listedTexts(), (QStringList{"EXAMPLES", "Example", "MY SCENES", "Blue", "Red"}));
    list->setSortOrder("Created");
    settle();
    EXPECT_TRUE(list->rowDetailTexts("blue").back().startsWith("Created "));
    // The choice is written to the stored defaults, not just held by the widget.
    EXPECT_EQ(defaults->string("sceneListSortOrder"), "Created");
    EXPECT_TRUE(list->isKeyMonitorInstalled());

    // The accessor returns a plain QWidget, so the cast is needed to reach click(). It is
    // unchecked and holds only as long as the list makes this control a QAbstractButton.
    static_cast<QAbstractButton*>(list->collapseButton())->click();
    settle();
    EXPECT_TRUE(selection().isSceneListCollapsed());
    EXPECT_TRUE(list->isCollapsedLayout());
    // The folded rail gives up the key monitor; it comes back when the list is expanded at the end
    // of this test.
    EXPECT_FALSE(list->isKeyMonitorInstalled());
    // The rail keeps the published order (the catalogue's, by name), unsorted and unsectioned.
    EXPECT_EQ(list->listedTexts(), (QStringList{"Blue", "Example", "Red"}));
    // One plain click on a rail name opens that program in the editor, even though the list is
    // folded.
    QTest::mouseClick(list->railItem("red"), Qt::LeftButton);
    settle();
    EXPECT_EQ(editor(), LevelTwoContent::sceneEditor("red"));
    testing::snapshotView(*list, QStringLiteral("scene-list-rail"), QSize(60, 360));
    static_cast<QAbstractButton*>(list->expandButton())->click();
    settle();
    EXPECT_FALSE(list->isCollapsedLayout());
    EXPECT_TRUE(list->isKeyMonitorInstalled());
}

TEST_F(ProgramsOnTheRig, PlayPutsTheFirstStepOnTheWireAndStopPushesTheLiveState) {
    playButton("red");
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), "red");
    // Activation plays step 1 itself: no second GO that would skip to step 2.
    EXPECT_EQ(state->sceneConfigPlayback().currentStepIndex(), 0);
    // The manual clock has to advance before the engine's output is read. The expected 200 and 255
    // are the dimmer and red of step s1 on par-a at address 1; a skip to step s2 would show a
    // dimmer of 50.
    run(0.1);
    EXPECT_EQ(onWire(2), (std::vector<int>{200, 255}));
    EXPECT_TRUE(state->lightingCoordinator().canUndo());
    // While a program runs, its row shows one line with the step position in place of the step
    // count and the date. The index is counted from 0 and shown from 1, so index 0 of two steps
    // reads "Step 1/2".
    EXPECT_EQ(list->rowDetailTexts("red"), (QStringList{"Step 1/2 · Intro"}));
    EXPECT_TRUE(list->isPlayerShown());
    testing::snapshotView(*list, QStringLiteral("scene-list"), QSize(300, 520));

    run(1.0);
    // Counted only after a full second of playing, so pushes caused by the start are already in
    // the number and the growth checked below belongs to the stop.
    const auto pushes = sink->pushes.size();
    playButton("red");  // now the stop button
    EXPECT_FALSE(state->sceneConfigPlayback().activeConfigId());
    run(1.0);
    EXPECT_GT(sink->pushes.size(), pushes);
    EXPECT_FALSE(list->isPlayerShown());

    // A program deleted elsewhere between drawing and clicking plays nothing.
    list->playConfig(listConfig("gone", "Gone", {}, 0));
    EXPECT_FALSE(state->sceneConfigPlayback().activeConfigId());
}

// Playing a program over a standing cue is one undo step: the cue's program comes back at
// its step, with its look, and a program gone before the click takes no undo state.
TEST_F(ProgramsOnTheRig, PlayOverAStandingCueIsUndoneInOne) {
    // The single cue refers to the program "red" by its id. The list is saved and settled before
    // activate(), which takes the first entry of cueLists() and so needs it to be there.
    state->saveCueList(std::make_shared<CueList>("list", "Evening",
                                                 std::vector<Cue>{Cue{"c1", 1, "Red", "red", 1, 0, std::nullopt}}, false,
                                                 CueListEndBehavior::holdLastScene));
    settle();
    state->cueListCoordinator().activate(state->cueLists().front());
    state->cueListCoordinator().go();
    // Moves Red on to its second step, index 1. Starting the program afresh would give index 0, so
    // the check after the undo can tell a restored position from a restart.
    state->sceneConfigPlayback().goNext();
    run(0.5);
    const auto cueLook = onWire(4);
    auto& lighting = state->lightingCoordinator();
    // Taken as a starting depth, because the set-up above may have left undo entries of its own;
    // only the difference matters.
    const std::size_t depth = lighting.undoStack().size();

    playButton("blue");
    run(0.5);
    ASSERT_EQ(state->sceneConfigPlayback().activeConfigId(), "blue");
    EXPECT_NE(onWire(4), cueLook);
    // Exactly one more entry, although the play replaces the running program while a cue list is
    // standing: a second entry would make the operator undo twice.
    EXPECT_EQ(lighting.undoStack().size(), depth + 1);

    lighting.undo();
    run(0.5);
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), "red");
    EXPECT_EQ(state->sceneConfigPlayback().currentStepIndex(), 1);
    // The cue list is still at its first cue, so the undo restored the program without moving the
    // cue list.
    EXPECT_EQ(state->cueListCoordinator().currentCueIndex(), 0);
    EXPECT_EQ(onWire(4), cueLook);

    list->playConfig(listConfig("gone", "Gone", {}, 0));
    // The undo above took its entry off again, so the depth is back at the starting value. A play
    // that is refused must not add one, or the next undo would appear to do nothing.
    EXPECT_EQ(lighting.undoStack().size(), depth);
}

// Creates no list in a set-up step: the list needs the application state of the second launch, so
// the test builds it inside the launch callback. TearDown drops it before the fixture's state
// goes.
struct ListAtRelaunch : testing::RelaunchFixture {
    void TearDown() override { list.reset(); }
    std::unique_ptr<SceneConfigListView> list;
};

// A play pressed in the list while a relaunch still brings the show's look and its owner back
// plays once they are back, over the cue list standing at its cue: played at once, the restore
// would put the kept look and owner back over it. One gone by then is refused, saying so.
TEST_F(ListAtRelaunch, APlayPressedBeforeTheLookIsBackPlaysOnceTheOwnerIs) {
    using testing::parProgram;
    using testing::rawStep;
    firstLaunch();
    addProgram(parProgram("wash", {rawStep("s", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 2, true));
    addProgram(parProgram("blue", {rawStep("s", 0, 0, {{"dimmer", 90}, {"blue", 255}})}, 2, true));
    addProgram(parProgram("extra", {rawStep("s", 0, 0, {{"dimmer", 30}})}, 2, true));
    state->saveCueList(std::make_shared<CueList>("list", "Evening", std::vector<Cue>{Cue{"c1", 1, "Wash", "wash", 1, 0, std::nullopt}},
                                                 false, CueListEndBehavior::holdLastScene));
    settle();
    startList();
    run(1.0);
    // An ASSERT, because this look is what the relaunch has to bring back; without it the rest of
    // the test would prove nothing.
    ASSERT_EQ(onWire(4), (std::vector<int>{255, 255, 0, 0}));
    // Stores the look as it is when the application quits, giving the next launch something to
    // restore.
    state->saveDMXStateForTermination();

    // The callback runs while the new state is up but the kept look is not yet back, which is the
    // moment the test is about. An ASSERT in here leaves just the lambda, so the test checks
    // HasFatalFailure() afterwards before going on.
    launch([&] {
        list = std::make_unique<SceneConfigListView>(*state);
        ASSERT_TRUE(programs->config("blue"));
        // Three presses in a row, blue, wash, blue, all made too early. They have to be kept in
        // order and each be played, not merged into the last one, as the undo steps at the end
        // show.
        list->playConfig(*programs->config("blue"));
        list->playConfig(*programs->config("wash"));
        list->playConfig(*programs->config("blue"));
        // Deleted before the stage is back: that press cannot play.
        list->playConfig(*programs->config("extra"));
        // Deletion finishes later, through the event loop. The wait therefore processes events and
        // asks for both the callback and the program's disappearance from the catalogue.
        bool deleted = false;
        programs->deleteConfig("extra", [&](std::optional<std::string>) { deleted = true; });
        ASSERT_TRUE(testing::waitUntil([&] {
            QCoreApplication::processEvents();
            return deleted && !programs->config("extra");
        }));
    });
    if (HasFatalFailure())
        return;
    run(1.0);
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("blue"));
    // The list is still active under the program played by hand, so the presses came on top of the
    // restored owner and not before it.
    EXPECT_EQ(cues().activeCueListId(), std::optional<std::string>("list")) << "the owner did not come back first";
    // Blue's look, the last of the three presses: dimmer 90 on the first channel and 255 on the
    // fourth. The kept look of wash would read 255, 255, 0, 0.
    EXPECT_EQ(onWire(4), (std::vector<int>{90, 0, 0, 255}));
    EXPECT_NE(state->lastSyncError().value_or("").find("extra"), std::string::npos) << "refused without a word";
    // Each press is one undo step over the owner brought back.
    for (const char* program : {"wash", "blue", "wash"}) {
        // Over the restored wash came blue, wash, blue. Undoing the last leaves wash, the next
        // blue, and the third the restored wash, which is the order of names in the loop.
        state->lightingCoordinator().undo();
        run(0.5);
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>(program));
    }
}

// One long sequence in which each part starts from the selection the part before left behind, so
// moving or removing a step changes what later checks see.
TEST_F(ProgramsOnTheRig, ClicksSelectOwnProgramsAndTheKeysActOnThem) {
    clickRow("red", Qt::ControlModifier);
    clickRow("blue", Qt::ControlModifier);
    EXPECT_EQ(selection().selectedSceneIds(), (std::set<std::string>{"red", "blue"}));
    // A Ctrl click only changes the selection; it does not open the program.
    EXPECT_FALSE(editor());
    // The row is part of a selection of two, so its delete item speaks for the whole selection.
    EXPECT_EQ(list->contextMenuTexts("red").back(), "Delete 2 Scenes");
    EXPECT_EQ(list->contextMenuTexts("ex").size(), 3);

    // Delete asks for the selection; Cancel keeps it.
    key(Qt::Key_Delete);
    ASSERT_NE(list->deleteConfirmation(), nullptr);
    EXPECT_EQ(list->deleteConfirmation()->windowTitle(), "Delete 2 Scenes?");
    EXPECT_EQ(list->deleteConfirmation()->text(), "Delete 2 Scenes?");
    EXPECT_EQ(list->deleteConfirmation()->informativeText(), "Are you sure you want to delete 2 scenes? This cannot be undone.");
    answer(list->deleteConfirmation(), "Cancel");
    EXPECT_EQ(selection().selectedSceneIds().size(), 2u);
    key(Qt::Key_Escape);
    EXPECT_TRUE(selection().selectedSceneIds().empty());
    // Select all takes the show's own programs and leaves out the example.
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selection().selectedSceneIds(), (std::set<std::string>{"red", "blue"}));

    // Not while typing, nor in another section.
    {
        // The field is made the active window and given the focus, so Delete belongs to text
        // editing. Two programs are still selected here, so a confirmation would have had
        // something to ask about. The braces end the field's life before the next keys are sent.
        QLineEdit field;
        field.show();
        QApplication::setActiveWindow(&field);
        field.setFocus();
        QTest::keyClick(&field, Qt::Key_Delete);
        settle();
        // Null also because the earlier box is gone: the list keeps it in a QPointer, which clears
        // itself when the box is destroyed.
        EXPECT_EQ(list->deleteConfirmation(), nullptr);
    }
    selection().setActiveSection(SidebarSection::cues);
    key(Qt::Key_Escape);
    EXPECT_EQ(selection().selectedSceneIds().size(), 2u);
    selection().setActiveSection(SidebarSection::scenes);

    // An example row clears the selection and opens; a plain own row does the same.
    clickRow("ex", Qt::ShiftModifier);
    // The Shift held during the click makes no difference on an example: it cannot be part of a
    // range, so the click acts like a plain one.
    EXPECT_TRUE(selection().selectedSceneIds().empty());
    EXPECT_EQ(editor(), LevelTwoContent::sceneEditor("ex"));
    // Sets the selection directly, with a built-in in it. The delete key must filter it out before
    // asking, which leaves one program and so the singular title and the name in the question.
    selection().setSelectedSceneIds({"ex", "blue"});
    key(Qt::Key_Backspace);
    ASSERT_NE(list->deleteConfirmation(), nullptr);
    EXPECT_EQ(selection().selectedSceneIds(), std::set<std::string>{"blue"});  // built-ins are dropped
    EXPECT_EQ(list->deleteConfirmation()->windowTitle(), "Delete Scene?");
    EXPECT_EQ(list->deleteConfirmation()->informativeText(), "Are you sure you want to delete \"Blue\"? This cannot be undone.");
    answer(list->deleteConfirmation(), "Delete");
    // The selection empties as soon as the deletion is confirmed, while the program leaves the
    // catalogue later; that is why only the latter is waited for.
    EXPECT_TRUE(selection().selectedSceneIds().empty());
    // The list follows the show's collection, so the removal shows once the listener delivers it.
    EXPECT_TRUE(testing::waitUntil([&] { return state->sceneConfigSyncManager().config("blue") == nullptr; }));
}

TEST_F(ProgramsOnTheRig, DuplicateDeleteAndTheDiscardAlert) {
    list->duplicateConfig(*state->sceneConfigSyncManager().config("ex"));
    // A reference to the live collection, so the wait below sees it grow from the three programs
    // of the set-up to four.
    const auto& configs = state->sceneConfigSyncManager().sceneConfigs();
    ASSERT_TRUE(testing::waitUntil([&] { return configs.size() == 4; }));
    // Searched by name, since the id of the copy is not known beforehand.
    const auto copy = std::find_if(configs.begin(), configs.end(), [](const SceneConfig& c) { return c.name == "Example Copy"; });
    ASSERT_NE(copy, configs.end());
    // A copy of a built-in example belongs to the show: it gets its own id and the current time as
    // creation date, where the example has 0, but the same steps.
    EXPECT_FALSE(copy->isBuiltIn);
    EXPECT_NE(copy->id, "ex");
    EXPECT_EQ(copy->createdAt, state->now());
    EXPECT_EQ(copy->steps, state->sceneConfigSyncManager().config("ex")->steps);
    const std::string copyId = copy->id;  // the list is rebuilt by every later change

    // Deleting the open, running program closes the editor and stops it; the stage it leaves
    // is published once, as any settled change of the look (so no copy brings the red back).
    ASSERT_TRUE(state->activateSceneConfig("red"));
    // Red is now both playing and open in the editor, so the deletion has two things to end.
    selection().setActiveLevelTwo(LevelTwoContent::sceneEditor("red"));
    // Lets the pushes caused by the activation go out before they are counted; otherwise they
    // would be mistaken for the push that follows the deletion.
    run(1.0);
    const auto pushes = sink->pushes.size();
    list->deleteConfigs({"red"});
    // The editor is closed and playback stopped before deleteConfigs returns; neither waits for
    // the catalogue to confirm the removal.
    EXPECT_FALSE(editor());
    EXPECT_FALSE(state->sceneConfigPlayback().activeConfigId());
    run(1.0);
    EXPECT_TRUE(testing::waitUntil([&] { return state->sceneConfigSyncManager().config("red") == nullptr; }));
    EXPECT_EQ(sink->pushes.size(), pushes + 1);

    // Opening another program with unsaved edits asks first; the playing program plays on.
    ASSERT_TRUE(state->activateSceneConfig("ex"));
    // The open program and the playing one differ on purpose. That way the checks can tell that
    // the alert concerns the editor's unsaved edits and leaves playback alone.
    selection().setActiveLevelTwo(LevelTwoContent::sceneEditor("blue"));
    selection().setSceneEditorDirty(true);
    settle();
    clickRow("blue");  // the active program: nothing happens
    EXPECT_EQ(list->discardAlert(), nullptr);
    list->openConfig(*state->sceneConfigSyncManager().config(copyId));
    settle();
    ASSERT_NE(list->discardAlert(), nullptr);
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("ex"));
    answer(list->discardAlert(), "Cancel");
    EXPECT_EQ(editor(), LevelTwoContent::sceneEditor("blue"));
    // The edits are still unsaved after Cancel, so starting a new scene raises the alert again
    // instead of going ahead.
    list->startNewScene();
    settle();
    answer(list->discardAlert(), "Discard");
    // A new scene: the editor opens on an id no program has.
    ASSERT_TRUE(editor());
    // configId is itself optional, so it is checked before use. std::get throws if the level-two
    // content is something other than the scene editor.
    const auto opened = std::get<LevelTwoContent::SceneEditor>(editor()->value).configId;
    ASSERT_TRUE(opened);
    EXPECT_EQ(state->sceneConfigSyncManager().config(*opened), nullptr);
    // Discarding also clears the unsaved mark; if it stayed, the untouched new scene would ask
    // again on the next switch.
    EXPECT_FALSE(selection().isSceneEditorDirty());
}

// --- The grid over the same rig -----------------------------------------------------------

struct GridOnTheRig : ProgramsOnTheRig {
    void SetUp() override {
        // Runs first, because the state and the program "red" copied below come from there.
        ProgramsOnTheRig::SetUp();
        // The document is a copy, so editing its steps does not touch the program in the
        // catalogue. Its count of 2 lets automatic binding take both pars.
        doc.config = *state->sceneConfigSyncManager().config("red");
        doc.config.fixtures["pars"].count = 2;
        MatrixGridView::Callbacks callbacks;
        // Both callbacks write to one list, which makes their order as well as their number
        // checkable.
        callbacks.onDirty = [this] { calls.push_back("dirty"); };
        callbacks.onRefreshPreview = [this] { calls.push_back("refresh"); };
        // The grid works on doc itself, not on a copy, as the tests read its edits from there. So
        // doc has to outlive the grid: it is declared before it, and TearDown destroys the grid
        // first.
        grid = std::make_unique<MatrixGridView>(*state, doc, callbacks);
        grid->resize(480, 400);
        grid->show();
        settle();
    }
    void TearDown() override {
        grid.reset();
        ProgramsOnTheRig::TearDown();
    }
    MatrixGridView::Hit rail(int step) { return {MatrixGridView::Hit::Kind::rail, step, {}}; }
    MatrixGridView::Hit cell(int step) { return {MatrixGridView::Hit::Kind::cell, step, "pars"}; }

    matrix::GridDocument doc;
    std::vector<std::string> calls;
    std::unique_ptr<MatrixGridView> grid;
};

TEST_F(GridOnTheRig, EditsReportDirtyThenRefreshAndHitsFindTheirParts) {
    // Four calls but just two pairs of reports: the move and the rename change the document, a
    // binding is kept in the catalogue, and index 5 does not exist in a program of two steps.
    grid->moveStep("s2", 0);
    grid->renameStep("s2", " Drop ");
    grid->toggleBinding("par-b", "pars");
    grid->deleteStep(5);
    EXPECT_EQ(calls, (std::vector<std::string>{"dirty", "refresh", "dirty", "refresh"}));
    // The step s2 is first now, and the spaces around its new name have been trimmed.
    EXPECT_EQ(doc.config.steps[0].name, "Drop");

    EXPECT_EQ(grid->hitAt(grid->headerRect(0).center()).kind, MatrixGridView::Hit::Kind::header);
    // The expected positions come from the grid's own rectangles, so the test holds when sizes
    // change and checks that drawing geometry and hit testing agree.
    EXPECT_EQ(grid->hitAt(grid->cellRect(1, 0).center()), cell(1));
    EXPECT_EQ(grid->hitAt(grid->railRect(1).topLeft() + QPoint(5, 5)), rail(1));
    EXPECT_EQ(grid->hitAt(grid->addStepRect().center()).kind, MatrixGridView::Hit::Kind::addStep);
    // This part belongs to no step, which the -1 stands for.
    EXPECT_EQ(grid->toolTipAt({MatrixGridView::Hit::Kind::addSlot, -1, {}}), "Add Fixture Slot");
    // The dimmer of 50 out of 255 is 19.6 %, shown rounded.
    EXPECT_EQ(grid->toolTipAt(cell(0)), "20%");  // the moved step's own dimmer; its red is inherited

    // A drop names the first item; none is refused.
    EXPECT_FALSE(grid->dropOnRail(1, {}));
    // Only s2 is moved, back to index 1; s1 in the same drop is ignored.
    EXPECT_TRUE(grid->dropOnRail(1, {"s2", "s1"}));
    EXPECT_EQ(doc.config.steps[1].id, "s2");

    // The rail's menu.
    std::unique_ptr<QMenu> menu(grid->makeRailMenu(0));
    QStringList texts;
    // Separators have no text of their own and would put empty entries in the list.
    for (auto* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Rename Step", "Duplicate Step", "Tracking Mode", "Delete Step"}));
    EXPECT_TRUE(menu->actions().back()->isEnabled());
    // Step 0 is s1 again after the drop and carries the name "Intro". Entering only blanks removes
    // the name, leaving an empty optional and not an empty string.
    grid->startRename(0);
    ASSERT_NE(grid->renameField(), nullptr);
    grid->renameField()->setText("  ");
    QTest::keyClick(grid->renameField(), Qt::Key_Return);
    EXPECT_FALSE(doc.config.steps[0].name);
}

TEST_F(GridOnTheRig, TwoQuickBindingTogglesBothStay) {
    // The second toggle has to build on the first although the catalogue does not show it yet.
    // Starting from the published binding would drop par-a.
    grid->toggleBinding("par-a", "pars");
    grid->toggleBinding("par-b", "pars");  // before the catalogue has published the first
    const SceneBinding* published = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] {
        // Fetched again on every poll, since a pointer from before the change need not show the
        // new binding. The variable lives outside the lambda so the check below can use the last
        // result.
        published = state->sceneConfigSyncManager().binding("red");
        return published && published->slotBindings.count("pars") && published->slotBindings.at("pars").size() == 2;
    }));
    EXPECT_EQ(published->slotBindings.at("pars"), (std::vector<std::string>{"par-a", "par-b"}));
    std::unique_ptr<QMenu> menu(grid->makeHeaderMenu("pars"));
    // The first entry of the header menu is a submenu with one item per fixture. Each names the
    // fixture and its address, here 1 for par-a.
    const auto items = menu->actions().front()->menu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), "par-a — CH 1");
    EXPECT_EQ(grid->toolTipAt({MatrixGridView::Hit::Kind::header, -1, "pars"}), "pars — 2 fixtures: par-a, par-b");
}

TEST_F(GridOnTheRig, HoverPreviewsAStepAndClearsItEightyMillisecondsAfterLeaving) {
    // Automatic binding with a count of 2 plays both pars.
    EXPECT_EQ(grid->boundFixtureIds("pars"), (std::set<std::string>{"par-a", "par-b"}));
    // Twelve channels are read because par-b starts at address 11: index 0 and index 10 are the
    // two dimmers, both at the 200 of step s1.
    grid->hoverTo(rail(0));
    run(0.05);
    auto wire = onWire(12);
    EXPECT_EQ(wire[0], 200);
    EXPECT_EQ(wire[10], 200);
    grid->hoverTo(cell(0));  // the next part within 80 ms keeps the preview
    EXPECT_EQ(state->hoveredFixtureIds(), (std::set<std::string>{"par-a", "par-b"}));
    // Runs well past 80 ms, so a clearing left pending by the move from rail to cell would show
    // here.
    run(0.2);
    EXPECT_EQ(onWire(1)[0], 200);
    // An empty hit means the pointer is over no part of the grid. The fixture highlight goes at
    // once; the light on stage follows later.
    grid->hoverTo({});
    EXPECT_TRUE(state->hoveredFixtureIds().empty());
    // The two runs bracket the delay: 50 ms after leaving the look is still there, 100 ms after
    // leaving it is gone.
    run(0.05);
    EXPECT_EQ(onWire(1)[0], 200);
    run(0.05);
    EXPECT_EQ(onWire(1)[0], 0);

    // Alt-click selects without previewing or moving the playhead.
    grid->clickAt(cell(1), Qt::AltModifier);
    run(0.05);
    // The edit cursor and the playhead are separate positions: the Alt click moves the first to
    // step 1 and leaves the second at 0.
    EXPECT_EQ(doc.editCursorStep, 1);
    EXPECT_EQ(doc.editCursorSlot, "pars");
    EXPECT_EQ(doc.playheadStep, 0);
    EXPECT_EQ(onWire(1)[0], 0);
    // The same click without Alt moves the playhead too and previews step 1, whose dimmer is 50.
    grid->clickAt(cell(1), {});
    run(0.05);
    EXPECT_EQ(doc.playheadStep, 1);
    EXPECT_EQ(onWire(1)[0], 50);
}

TEST_F(GridOnTheRig, SnapshotsInBothLooks) {
    // Gathers less common states in one picture: a blocking step, a fade, and a second slot with
    // another profile id and values in the first step only.
    doc.config.steps[1].trackingMode = StepTrackingMode::block;
    doc.config.steps[1].fadeMs = 1500;
    doc.config.fixtures["beam"] = SceneFixtureSlot("missing-profile", std::nullopt, 1);
    doc.config.steps[0].values["beam"] = rawValues({{"strobe", 200}, {"pan", 10}});
    // The document was changed directly, not through the grid's own edit methods, so the grid has
    // to be told before it is drawn.
    grid->documentChanged();
    testing::snapshotView(*grid, QStringLiteral("matrix-grid-visual"), QSize(420, 260));
    grid->setDisplayMode(MatrixGridView::DisplayMode::raw);
    testing::snapshotView(*grid, QStringLiteral("matrix-grid-raw"), QSize(420, 420));
    // Read after the switch, so 140 is the row height of the raw mode.
    EXPECT_EQ(grid->rowHeight(), 140);
}

}  // namespace scene_list_view_test
}  // namespace velumbra
