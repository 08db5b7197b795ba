// Running a small show in the real main window over the real application state: the cue list's
// GO stays under the pointer, an unsaved scene edit is asked about before the window closes or
// the application quits, the palette's activate command plays, new fixtures never share a name,
// and the stage builder puts the stage into edit mode until Done.

#include "app/command_palette_view.h"
#include "app/content_view.h"
#include "app/drawer_container_view.h"
#include "app/main_window.h"
#include "app/stage_area_view.h"
#include "app/window_test_support.h"
#include "bridge/mcp_route_table.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/sacn_output_backend.h"
#include "dmx/output/testing/recording_udp_transport.h"
#include "fixtures/library/fixture_manager.h"
#include "fixtures/ui/patch/add_fixture_sheet.h"
#include "fixtures/ui/patch/fixture_patch_sheet.h"
#include "show/programs/model/scene_config.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/programs/ui/scene_config_list_view.h"
#include "show/programs/ui/matrix_grid_view.h"
#include "show/programs/ui/scene_matrix_editor_view.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/ui/cue_list_panel.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/ui/fixture_icons_layer.h"
#include "stage/visualization/ui/stage_canvas_layers.h"
#include "stage/visualization/ui/stage_visualization_view.h"
#include "state/app_state_stage.h"
#include "state/selection_manager.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Builds the smallest playable program, one slot and one step that sets only a dimmer level, so a
// test can recognise a running program by a single channel value. The test class below stores two
// of these, at 200 and 100, in a running application and puts its window in front with the
// keyboard. The tests then act through clicks, keys, menu actions and a bridge request, and read
// the result back from the shared application state, the widgets or received network packets.
// Changes are asynchronous, so steps are separated by settle() or a bounded wait; reading earlier
// may show the old state.
SceneConfig dimmerProgram(const std::string& id, const std::string& name, std::int64_t level) {
    SceneConfig config;
    config.id = id;
    config.name = name;
    config.fixtures["wash"] = SceneFixtureSlot("vireo-wash-19", std::nullopt, 1);
    config.steps = {SceneStep("s", std::nullopt, 0, 1000, {{"wash", StepSlotValues(std::nullopt, std::nullopt, {{"dimmer", level}})}})};
    return config;
}

class ShowOperationWindowTest : public window_test::RunningWindowTest {
protected:
    // The base set-up uses fatal assertions, which return only from the base function. Without the
    // HasFatalFailure() check this body would go on with a null app or window.
    void SetUp() override {
        RunningWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        defaults->setValue(QStringLiteral("hasSeenSceneMatrixCoach"), true);
        state().setFlag(AppState::Flag::showSceneAIChat, false);
        state().saveSceneConfig(dimmerProgram("red-wash", "Red Wash", 200));
        state().saveSceneConfig(dimmerProgram("blue-wash", "Blue Wash", 100));
        // Saving does not guarantee that the sync manager already lists the program. Waiting for
        // the program saved last keeps the tests from opening or playing one that is not there
        // yet.
        ASSERT_TRUE(testing::waitUntil([&] { return state().sceneConfigSyncManager().config("blue-wash") != nullptr; }));
        activate();
    }

    // The editor open on "Red Wash" with a step added and not saved.
    SceneMatrixEditorView* dirtyEditor() {
        // Gives null when the level-two content is not a scene editor or has no grid, so callers
        // must check the result. The checks here are EXPECT because gtest's ASSERT macros cannot
        // be used in a function that returns a value.
        state().selectionManager().openLevelTwo(LevelTwoContent::sceneEditor("red-wash"));
        settle();
        auto* editor = qobject_cast<SceneMatrixEditorView*>(drawer->levelTwoContent());
        EXPECT_NE(editor, nullptr);
        if (!editor || !editor->grid())
            return nullptr;
        editor->grid()->addStep();
        settle();
        EXPECT_TRUE(state().selectionManager().isSceneEditorDirty());
        return editor;
    }


    // The names are sorted so that comparisons do not depend on the order in which the state holds
    // its fixtures. Duplicates are kept, so two fixtures sharing a name would show up as a
    // mismatch.
    std::vector<std::string> fixtureNames() {
        std::vector<std::string> names;
        for (const auto& fixture : state().fixtures())
            names.push_back(fixture->name());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Runs the whole sequence at a small and a large window size, since the position of GO depends on
// the layout. Each pass saves its own list, "show-900" and then "show-1440", because both passes
// share one application state.
TEST_F(ShowOperationWindowTest, GoStaysWhereItWasWhenTheListStartsSoASecondGoAdvances) {
    for (const QSize& size : {QSize(900, 700), QSize(1440, 900)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        state().saveCueList(std::make_shared<CueList>(
            "show-" + std::to_string(size.width()), "Show",
            std::vector<Cue>{Cue{"c1", 1, "Open", "red-wash", 0, 0, std::nullopt},
                             Cue{"c2", 2, "Blue", "blue-wash", 0, 0, std::nullopt},
                             Cue{"c3", 3, "Red", "red-wash", 0, 0, std::nullopt}},
            false, CueListEndBehavior::holdLastScene));
        state().selectionManager().setActiveSection(SidebarSection::cues);
        settle();
        auto* panel = qobject_cast<CueListPanel*>(drawer->levelOneContent());
        ASSERT_NE(panel, nullptr);
        // Picks the last entry, so the second pass relies on "show-1440" being listed after
        // "show-900". A change to the panel's ordering would make this choose the wrong list.
        panel->chooseList(int(panel->cueLists().size()) - 1);
        settle();
        ASSERT_EQ(panel->variant(), CueListPanel::Variant::list);
        ASSERT_TRUE(panel->goButton()->isEnabled());

        // The operator's pointer rests on GO and clicks there twice.
        const QPoint spot = panel->goButton()->mapTo(window, panel->goButton()->rect().center());
        for (int go = 0; go < 2; ++go) {
            // Looks up the widget under the point anew for each click instead of clicking the GO
            // button directly. If starting the list had moved another button there, that button
            // would get the second click, as it would for a real pointer.
            QWidget* under = window->childAt(spot);
            ASSERT_NE(under, nullptr);
            QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(window, spot));
            settle();
            EXPECT_EQ(panel->goButton()->mapTo(window, panel->goButton()->rect().center()), spot) << "after GO " << go + 1;
            EXPECT_TRUE(panel->stopButton()->isVisible());
            // geometry() is relative to the button's parent, so the point is mapped from the
            // window into the parent before the test. STOP appearing under the resting pointer
            // would turn a second GO into a stop.
            EXPECT_FALSE(panel->stopButton()->geometry().contains(panel->stopButton()->parentWidget()->mapFrom(window, spot)));
        }
        // Cue indexes start at 0: the first GO starts "Open" at index 0 and the second moves to
        // "Blue" at index 1, which plays "blue-wash". Index 0 here would mean that the second
        // click did not advance the list.
        EXPECT_EQ(state().cueListCoordinator().currentCueIndex(), 1);
        EXPECT_TRUE(state().cueListCoordinator().activeCueListId().has_value());
        EXPECT_EQ(state().sceneConfigPlayback().activeConfigId(), std::optional<std::string>("blue-wash"));

        // Stopped, the second line goes and GO is still where it was.
        panel->stopButton()->click();
        settle();
        EXPECT_FALSE(panel->stopButton()->isVisible());
        EXPECT_EQ(panel->goButton()->mapTo(window, panel->goButton()->rect().center()), spot);
        // Closes the cue section so that the next window size opens it again and starts from the
        // same drawer state as the first.
        state().selectionManager().setActiveSection(std::nullopt);
        settle();
    }
}

TEST_F(ShowOperationWindowTest, ClosingTheWindowWithAnUnsavedEditAsksTheEditorsQuestion) {
    SceneMatrixEditorView* editor = dirtyEditor();
    ASSERT_NE(editor, nullptr);
    // Counted after dirtyEditor() has added its step, so the later comparison shows that Cancel
    // kept the edit and did not go back to the saved program.
    const std::size_t steps = editor->document().config.steps.size();

    // Cancel keeps the window and the edit.
    EXPECT_FALSE(window->close());
    settle();
    ASSERT_NE(editor->discardAlert(), nullptr);
    EXPECT_EQ(editor->discardAlert()->windowTitle(), QStringLiteral("Discard Changes?"));
    EXPECT_TRUE(window->isVisible());
    editor->discardAlert()->reject();
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(editor->document().config.steps.size(), steps);
    EXPECT_TRUE(state().selectionManager().isSceneEditorDirty());

    // Discard lets it close.
    EXPECT_FALSE(window->close());
    settle();
    ASSERT_NE(editor->discardAlert(), nullptr);
    QAbstractButton* discard = nullptr;
    for (QAbstractButton* button : editor->discardAlert()->buttons())
        if (button->text() == QStringLiteral("Discard"))
            discard = button;
    ASSERT_NE(discard, nullptr);
    // There is no further close() after this click: answering Discard must itself carry on with
    // the close that was refused earlier.
    discard->click();
    settle();
    EXPECT_FALSE(window->isVisible());
}

// Covers the shortcut and the menu action separately. The shortcut run is cancelled, so the same
// editor is still dirty when the action is triggered for the real quit.
TEST_F(ShowOperationWindowTest, QuitInTheAppMenuIsCtrlQAndAsksAboutAnUnsavedEdit) {
    QMenu* appMenu = nullptr;
    for (QAction* action : window->menuBar()->actions())
        if (action->text() == QStringLiteral("Velumbra"))
            appMenu = action->menu();
    ASSERT_NE(appMenu, nullptr);
    QAction* quit = nullptr;
    for (QAction* action : appMenu->actions())
        if (action->text() == QStringLiteral("Quit Velumbra"))
            quit = action;
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(appMenu->actions().back(), quit);

    SceneMatrixEditorView* editor = dirtyEditor();
    ASSERT_NE(editor, nullptr);
    press(Qt::Key_Q, Qt::ControlModifier);
    ASSERT_NE(editor->discardAlert(), nullptr);
    EXPECT_TRUE(window->isVisible());
    editor->discardAlert()->reject();
    settle();
    EXPECT_TRUE(window->isVisible());

    // Quitting for real ends the event loop, after the answer.
    bool ended = false;
    // Quitting needs a running event loop, so the trigger is queued before exec() and fires inside
    // it. The nested zero timer gives the question a turn of the loop to appear before it is
    // answered. A failed ASSERT in the lambda leaves only the lambda, and the loop keeps running
    // until the guard ends it.
    QTimer::singleShot(0, window, [&] {
        quit->trigger();
        QTimer::singleShot(0, window, [&] {
            ASSERT_NE(editor->discardAlert(), nullptr);
            for (QAbstractButton* button : editor->discardAlert()->buttons())
                if (button->text() == QStringLiteral("Discard"))
                    button->click();
        });
    });
    QTimer guard;
    guard.setSingleShot(true);
    // If the quit never completes, the guard ends the loop after 20 seconds with code 7. The check
    // for 0 then fails and the test run does not hang.
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    guard.start(20000);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, [&] { ended = true; });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(window->isVisible());
}

// Follows one dimmer value through the real output path: 102 from the show, 200 while the edit is
// previewed, and 102 again as the last value received after the application is gone.
TEST_F(ShowOperationWindowTest, QuitDiscardingAPreviewedEditLeavesTheShowsFrameLastOnTheWire) {
    const auto wash = state().addFixture("Wash", "vireo-wash-19", 1, std::nullopt, std::nullopt, 1);
    state().syncManager().save();
    state().refreshFixtures();
    settle();
    DMXEngine& engine = state().dmxStateManager().dmxEngine();
    ASSERT_TRUE(engine.isRunning());
    // Sending to a loopback receiver on its own port lets the test read what actually leaves the
    // engine, including packets sent during shutdown, when the application state can no longer be
    // asked.
    testing::LoopbackUdpReceiver receiver;
    SACNOutputBackend::Options options;
    options.port = receiver.port();
    auto backend = std::make_shared<SACNOutputBackend>(1, 100, "Velumbra", QUuid::createUuid(),
                                                       std::string("127.0.0.1"), std::nullopt, std::move(options));
    backend->start();
    engine.outputRegistry().addBackend(backend, 0);
    // The wash's dimmer (channel 6) in the newest data packet that arrived.
    std::optional<int> lastDimmer;
    const auto drain = [&] {
        // Empties the socket, so a later packet overwrites the value of an earlier one. An sACN
        // data packet has 126 bytes up to and including the start code, followed by the channels;
        // channel 1 is at offset 126 and channel 6 at 126 + 5 = 131. Packets of another size are
        // skipped.
        while (const auto packet = receiver.receiveNow())
            if (packet->size() == 126 + 512)
                lastDimmer = (*packet)[126 + 5];
    };
    const auto waitForDimmer = [&](int value) {
        return testing::waitUntil([&] {
            drain();
            return lastDimmer == value;
        });
    };

    // The show: the wash at 40 %. The edit: "Red Wash" previewed at 200, then discarded at Quit.
    state().dmxStateManager().setFixtureColor(*wash, {255, 255, 255}, state().fixtureManager().profiles().at("vireo-wash-19"),
                                              0.4f);
    ASSERT_TRUE(waitForDimmer(102));
    SceneMatrixEditorView* editor = dirtyEditor();
    ASSERT_NE(editor, nullptr);
    editor->grid()->clickAt({MatrixGridView::Hit::Kind::cell, 0, "wash"}, {});
    // Waits until the preview has really been sent. Without this the quit could come first, and
    // the last value would be 102 without anything having been restored.
    ASSERT_TRUE(waitForDimmer(200));

    QAction* quit = nullptr;
    for (QAction* action : window->menuBar()->actions())
        if (action->text() == QStringLiteral("Velumbra"))
            for (QAction* item : action->menu()->actions())
                if (item->text() == QStringLiteral("Quit Velumbra"))
                    quit = item;
    ASSERT_NE(quit, nullptr);
    // Ties the delegate's termination step to this exec(), so that it runs when the loop is about
    // to quit. The connection is removed before the application is destroyed below.
    const auto connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, &app->delegate(),
                                             &AppDelegate::applicationWillTerminate);
    QTimer::singleShot(0, window, [&] {
        quit->trigger();
        QTimer::singleShot(0, window, [&] {
            ASSERT_NE(editor->discardAlert(), nullptr);
            for (QAbstractButton* button : editor->discardAlert()->buttons())
                if (button->text() == QStringLiteral("Discard"))
                    button->click();
        });
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    guard.start(20000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    QObject::disconnect(connection);
    // Destroys the application, so state(), window, drawer, editor and the engine reference must
    // not be used after this line. Only the receiver and the local values are read from here on.
    app.reset();  // the engine stops with the application
    // Gives packets sent during shutdown time to reach the socket before the final drain; the last
    // one received decides the result.
    QThread::msleep(50);
    drain();
    EXPECT_EQ(lastDimmer, 102);
}

TEST_F(ShowOperationWindowTest, ThePalettesActivateCommandPlaysTheProgram) {
    auto wash = state().addFixture("Wash", "vireo-wash-19", 1, std::nullopt, std::nullopt, 1);
    state().syncManager().save();
    state().refreshFixtures();
    press(Qt::Key_K, Qt::ControlModifier);
    auto* palette = qobject_cast<CommandPaletteView*>(drawer->overlay(OverlayKind::commandPalette));
    ASSERT_NE(palette, nullptr);
    // The operator types the program's name and presses Return.
    QTest::keyClicks(palette->searchField(), QStringLiteral("Blue Wash"));
    settle();
    ASSERT_FALSE(palette->results().empty());
    // Return is pressed without moving the selection, so the activate command has to be the first
    // result for the typed name.
    ASSERT_EQ(palette->results().front().id, "scene.activate.blue-wash");
    press(Qt::Key_Return);
    settle();
    EXPECT_EQ(state().sceneConfigPlayback().activeConfigId(), std::optional<std::string>("blue-wash"));
    EXPECT_TRUE(state().sceneConfigPlayback().isPlaying());
    // No level-two content means that the command played the program without opening its editor.
    EXPECT_EQ(state().selectionManager().activeLevelTwo(), std::nullopt);
    // The fixture starts at address 1 and its dimmer is its sixth channel, so Blue Wash's level of
    // 100 is expected on channel 6. The engine may write it a little later, hence the wait.
    EXPECT_TRUE(testing::waitUntil([&] { return state().dmxStateManager().dmxEngine().getChannel(6, 0) == 100; }))
        << int(state().dmxStateManager().dmxEngine().getChannel(6, 0));
}

// Tries a name that is already taken through the add sheet and through the bridge, then checks the
// name that the sheet suggests by itself. The steps build on each other, so the fixtures left by
// one decide the numbers expected in the next.
TEST_F(ShowOperationWindowTest, ANewFixtureTakesTheNextFreeNameOnEveryPath) {
    state().addFixture("PAR 1", "generic-rgb-par", 1, std::nullopt, std::nullopt, 1);
    state().syncManager().save();
    state().refreshFixtures();

    // The add sheet of the patch window, with the name typed as the first one's.
    state().setFlag(AppState::Flag::showFixturePatch, true);
    settle();
    QDialog* sheet = drawer->sheet(SheetKind::fixturePatch);
    ASSERT_NE(sheet, nullptr);
    auto* patch = sheet->findChild<FixturePatchSheet*>();
    ASSERT_NE(patch, nullptr);
    auto* add = qobject_cast<AddFixtureSheetStyled*>(patch->patchView()->openAddFixtureSheet());
    ASSERT_NE(add, nullptr);
    add->selectProfile("generic-rgb-par");
    add->useSuggestedAddress();
    // The field may already hold a suggested name, and typed keys would be added to it, so it is
    // cleared first.
    add->nameField()->clear();
    QTest::keyClicks(add->nameField(), QStringLiteral("PAR 1"));
    add->addButton()->click();
    settle();
    EXPECT_EQ(fixtureNames(), (std::vector<std::string>{"PAR 1", "PAR 2"}));

    // The bridge's route.
    const Json reply = post("/fixtures/add", {{"name", "PAR 2"}, {"profileId", "generic-rgb-par"}, {"dmxAddress", 30}});
    ASSERT_EQ(reply["ok"], true) << dumpJson(reply);
    EXPECT_EQ(fixtureNames(), (std::vector<std::string>{"PAR 1", "PAR 2", "PAR 3"}));

    // The sheet's suggestion counts the pars ("RGB Par" and one more); a par already named that
    // way moves it on to the next free number.
    for (const auto& fixture : std::vector<PatchedFixturePtr>(state().fixtures()))
        if (fixture->name() != "PAR 3")
            state().removeFixture(fixture->id());
    ASSERT_EQ(post("/fixtures/add", {{"name", "RGB Par 3"}, {"profileId", "generic-rgb-par"}, {"dmxAddress", 60}})["ok"], true);
    state().syncManager().save();
    state().refreshFixtures();
    settle();
    ASSERT_EQ(fixtureNames(), (std::vector<std::string>{"PAR 3", "RGB Par 3"}));
    add = qobject_cast<AddFixtureSheetStyled*>(patch->patchView()->openAddFixtureSheet());
    ASSERT_NE(add, nullptr);
    add->selectProfile("generic-rgb-par");
    // Two pars are patched, so counting them and adding one gives "RGB Par 3". That name is taken
    // by the fixture just added, so the suggestion moves on to 4.
    EXPECT_EQ(add->suggestedName(), "RGB Par 4");
    add->reject();
    settle();
}

TEST_F(ShowOperationWindowTest, TheStageBuilderShortcutEntersEditModeWhereAFixtureDragsUntilDone) {
    state().stage().layoutCoordinator().createLayout("Main");
    auto wash = state().addFixture("Wash", "vireo-wash-19", 1, std::nullopt, std::nullopt, 1);
    state().syncManager().save();
    state().refreshFixtures();
    state().stage().layoutCoordinator().setFixturePosition(FixturePosition(0.5, 0.5, 0, 0, 3, true), wash->id());
    auto* area = window->findChild<StageAreaView*>();
    ASSERT_NE(area, nullptr);
    StageVisualizationView* stage = area->stageView();
    // press() sends keys to the focused widget, so the stage needs the focus before the view
    // shortcut is typed.
    stage->setFocus();
    press(Qt::Key_2, Qt::ControlModifier);
    ASSERT_EQ(stage->viewMode(), StageViewMode::topDown2D);
    auto* layers = dynamic_cast<StageCanvasLayers*>(stage->canvasWidget());
    ASSERT_NE(layers, nullptr);
    FixtureIconsLayer* icons = layers->iconsLayer();

    // Looks up the icon's centre on each call, because an earlier drag or a new layout may have
    // moved it. The move is sent in two parts, halfway and then the full distance, so the layer
    // sees movement while the button is held.
    auto drag = [&](QPoint by) {
        const auto centre = icons->iconCenter(wash->id());
        ASSERT_TRUE(centre.has_value());
        const QPoint from = centre->toPoint();
        QTest::mousePress(icons, Qt::LeftButton, {}, from);
        QTest::mouseMove(icons, from + by / 2);
        QTest::mouseMove(icons, from + by);
        QTest::mouseRelease(icons, Qt::LeftButton, {}, from + by);
        settle();
    };
    auto placed = [&] { return state().stage().layoutCoordinator().activeLayout().position(wash->id()); };

    // Outside edit mode a drag moves nothing.
    drag(QPoint(80, 0));
    EXPECT_EQ(placed().x, 0.5);

    // Ctrl+Shift+G opens the stage builder: its settings and edit mode with the editing bar.
    press(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(state().stage().showStageSettingsPanel());
    EXPECT_TRUE(state().isEditingLayout());
    ASSERT_TRUE(stage->editingBar()->isVisible());
    drag(QPoint(80, 0));
    EXPECT_GT(placed().x, 0.5);
    // Kept so that the last drag can be compared with the place reached in edit mode, not with the
    // starting 0.5.
    const double moved = placed().x;

    QAbstractButton* done = nullptr;
    for (auto* button : stage->editingBar()->findChildren<QAbstractButton*>())
        if (button->toolTip() == QStringLiteral("Done"))
            done = button;
    ASSERT_NE(done, nullptr);

    // Done and the 2D/3D switcher never cover each other, whatever the window and the stage's
    // shape (the bar shows in 2D only).
    const auto onScreen = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    auto& layouts = state().stage().layoutCoordinator();
    // A copy taken after the drag, so it holds the fixture's moved position. Restoring it after
    // the loop keeps the final comparison with that position valid.
    const StageLayout original = layouts.activeLayout();
    for (const QSize& size : {QSize(1440, 900), QSize(900, 700)}) {
        window->resize(size);
        // Five stage shapes, two window sizes and two view modes give 20 combinations. The stage's
        // proportions affect how it fits the window, so a single shape could miss an overlap.
        for (const auto& [width, depth] : {std::pair{12.0, 8.0}, std::pair{20.0, 12.0}, std::pair{16.0, 9.0},
                                           std::pair{15.0, 10.0}, std::pair{6.0, 4.0}}) {
            StageLayout shaped = original;
            shaped.stageConfig.width = width;
            shaped.stageConfig.depth = depth;
            layouts.setActiveLayout(shaped);
            for (StageViewMode mode : {StageViewMode::topDown2D, StageViewMode::scene3D}) {
                stage->setViewMode(mode);
                settle();
                SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height() << ", " << width << "x"
                                                  << depth << (mode == StageViewMode::topDown2D ? " 2D" : " 3D"));
                EXPECT_EQ(done->isVisible(), mode == StageViewMode::topDown2D);
                EXPECT_TRUE(stage->modeSwitcher()->isVisible());
                // In 3D the bar is hidden and the position of Done means nothing, so the overlap
                // is checked only while the button is visible.
                if (done->isVisible())
                    EXPECT_FALSE(onScreen(done).intersects(onScreen(stage->modeSwitcher())))
                        << "Done " << onScreen(done).x() << "," << onScreen(done).y() << " switcher "
                        << onScreen(stage->modeSwitcher()).x() << "," << onScreen(stage->modeSwitcher()).y();
            }
        }
    }
    layouts.setActiveLayout(original);
    stage->setViewMode(StageViewMode::topDown2D);
    settle();

    // Done leaves edit mode and closes the settings; drags move nothing again.
    QTest::mouseClick(done, Qt::LeftButton);
    settle();
    EXPECT_FALSE(state().isEditingLayout());
    EXPECT_FALSE(state().stage().showStageSettingsPanel());
    EXPECT_FALSE(stage->editingBar()->isVisible());
    // Drags the opposite way by the same 80 pixels. If edit mode were still on, x would drop below
    // the stored value, so exact equality shows that the drag was ignored.
    drag(QPoint(-80, 0));
    EXPECT_EQ(placed().x, moved);
}

}  // namespace
}  // namespace velumbra
