// The command palette's looks at a relaunch: one chosen while the show's look is still coming
// back waits for it and its cue list, then acts on that stage, read back by an sACN receiver on
// loopback over the real application state.

#include "app/app_console_view_context.h"
#include "app/command_catalogue.h"
#include "cloud/shows/testing/steered_document_database.h"
#include "app/fixture_inspector_overlay.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "inputs/midi_manager.h"
#include "inputs/ui/midi_mappings_view.h"
#include "model/ui/color_wheel_view.h"
#include "show/console/virtual_console_dispatcher.h"
#include "show/console/virtual_console_layout.h"
#include "show/console/ui/controllers_section_view.h"
#include "show/console/ui/vc_stage_preview.h"
#include "show/console/ui/vc_grid_view.h"
#include "show/console/virtual_console_store.h"
#include "inputs/midi_mapping_store.h"
#include "show/scenes/palette_store.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/ui/cue_list_panel.h"
#include "show/scenes/ui/palettes_panel_view.h"
#include "show/timeline/show_runner.h"
#include "show/timeline/ui/show_timeline_dock_view.h"
#include "show/timeline/ui/timeline_transport_bar.h"
#include "state/navigation.h"
#include "state/selection_manager.h"
#include "state/testing/relaunch_fixture.h"
#include "ui/segmented_control.h"
#include "ui/view_factories.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>


namespace velumbra {
namespace palette_at_relaunch_wire_test {

using testing::parProgram;
using testing::rawStep;
using testing::waitUntil;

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
        const auto services = std::make_shared<CommandPaletteServices>();
        for (const auto& list : {CommandCatalogue::fixedCommands(*state, services), CommandCatalogue::contentCommands(*state, services)})
            for (const auto& command : list)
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
        {"a program played", [&] { palette("scene.activate.red"); }},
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

// A program played from the palette before the show's look is back, deleted before the press
// acts: it plays nothing and says so, as the Scenes list's play does.
TEST_F(PaletteAtRelaunch, AProgramGoneBeforeItsPlayActsIsNotPlayedAndSaysSo) {
    firstLaunch();
    addProgram(parProgram("red", {rawStep("a", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 2, true));
    state->saveDMXStateForTermination();
    launch([&] {
        palette("scene.activate.red");
        ASSERT_TRUE(state->hasActionsWaitingForStage()) << "acted before the look was back";
        bool deleted = false;
        programs->deleteConfig("red", [&](std::optional<std::string> error) {
            EXPECT_EQ(error, std::nullopt);
            deleted = true;
        });
        ASSERT_TRUE(waitUntil([&] { return deleted && !programs->config("red"); }));
    });
    if (HasFatalFailure())
        return;
    run(1.0);
    EXPECT_FALSE(state->hasActionsWaitingForStage());
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::nullopt);
    EXPECT_EQ(onWire(4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(state->lastSyncError(),
              std::optional<std::string>("\u201Cred\u201D was not played: it is no longer in the show"));
}

// A GO then an undo chosen while a held relaunch brings the show's look back: with the look
// back in time, both act on it in turn as on the stage left; once waiting for it was given up,
// the undo finds nothing to undo and claims none, the stage it left is not kept over the look
// coming back, and the GO, waiting for its list, goes on from the kept cue.
TEST_F(PaletteAtRelaunch, AnUndoWhileTheLookIsHeldUndoesOnlyWhatWasDone) {
    firstLaunch();
    addProgram(parProgram("wash", {rawStep("s", 0, 0, {{"dimmer", 255}, {"blue", 255}})}, 2, true));
    addProgram(parProgram("red", {rawStep("s", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 2, true));
    addProgram(parProgram("green", {rawStep("s", 0, 0, {{"dimmer", 255}, {"green", 255}})}, 2, true));
    state->saveCueList(std::make_shared<CueList>(
        "list", "Evening",
        std::vector<Cue>{Cue{"c1", 1, "Wash", "wash", 1, 0, std::nullopt}, Cue{"c2", 2, "Red", "red", 1, 0, std::nullopt},
                         Cue{"c3", 3, "Green", "green", 1, 0, std::nullopt}},
        false, CueListEndBehavior::holdLastScene));
    settle();
    ASSERT_FALSE(state->cueLists().empty());
    struct Evening {
        std::vector<int> look;
        std::optional<std::string> list;
        int cue = -1;
        bool operator==(const Evening&) const = default;
    };
    const auto atCueTwo = [&] {
        firstLaunch();
        startList();
        state->cueListCoordinator().go();
        run(1.0);
    };
    const auto rest = [&] {
        run(2.0);
        return Evening{onWire(14), state->cueListCoordinator().activeCueListId(),
                       state->cueListCoordinator().currentCueIndex()};
    };
    for (const bool givenUp : {false, true}) {
        SCOPED_TRACE(givenUp ? "waiting given up" : "the look back in time");
        atCueTwo();
        palette("cue.go");
        if (!givenUp)
            palette("system.undo");
        const Evening without = rest();

        atCueTwo();
        state->saveDMXStateForTermination();
        // The engine is ready before the show is followed: its look and owner are still to come.
        endRun();
        makeState();
        keepTimelines();
        addSacnReceiver();
        state->stateRestorationCoordinator().restoreFixturesOnEngineReady();
        settle();
        palette("cue.go");
        palette("system.undo");
        EXPECT_TRUE(state->hasActionsWaitingForStage());
        if (givenUp) {
            run(AppState::launchOutputHold + 0.5);
            EXPECT_FALSE(state->hasActionsWaitingForStage());
            EXPECT_FALSE(state->lightingCoordinator().canUndo()) << "an undo of a stage not the show's";
            EXPECT_TRUE(state->ownerOnItsWay());
        }
        state->switchToShow("show-1", "user");
        waitForTheLook();
        if (HasFatalFailure())
            return;
        EXPECT_EQ(rest(), without);
        if (givenUp) {
            // The GO's own undo state was taken as it acted: an undo now gives cue 2 back.
            palette("system.undo");
            run(1.0);
            EXPECT_EQ(state->cueListCoordinator().currentCueIndex(), 1);
        }
    }
}

// An undo after a GO that waited for the relaunch's look puts the cue before it back without a
// dark frame: the output thread ticking while the undo stops the GO's program and stands up
// the one before it sends nothing until the look is back whole.
TEST_F(PaletteAtRelaunch, AnUndoAfterAGoThatWaitedSendsNoDarkFrame) {
    firstLaunch();
    addProgram(parProgram("wash", {rawStep("s", 0, 0, {{"dimmer", 255}, {"blue", 255}})}, 2, true));
    addProgram(parProgram("red", {rawStep("s", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 2, true));
    state->saveCueList(std::make_shared<CueList>(
        "list", "Evening",
        std::vector<Cue>{Cue{"c1", 1, "Wash", "wash", 1, 0, std::nullopt}, Cue{"c2", 2, "Red", "red", 1, 0, std::nullopt}},
        false, CueListEndBehavior::holdLastScene));
    settle();
    ASSERT_FALSE(state->cueLists().empty());
    startList();
    run(1.0);
    state->saveDMXStateForTermination();
    launch([&] { palette("cue.go"); });
    if (HasFatalFailure())
        return;
    run(2.0);
    ASSERT_EQ(state->cueListCoordinator().currentCueIndex(), 1);
    ASSERT_EQ(onWire(4), (std::vector<int>{255, 255, 0, 0}));
    std::vector<std::vector<int>> sentMeanwhile;
    const auto connection = QObject::connect(&state->sceneConfigPlayback(), &SceneConfigPlaybackCoordinator::activeConfigIdChanged,
                                             [&] {
                                                 engine().tick();
                                                 takeArrived();
                                                 sentMeanwhile.emplace_back(last.begin(), last.begin() + 4);
                                             });
    palette("system.undo");
    QObject::disconnect(connection);
    ASSERT_FALSE(sentMeanwhile.empty()) << "the undo stopped no program";
    for (const auto& frame : sentMeanwhile)
        EXPECT_EQ(frame[0], 255) << "a dark frame went out during the undo";
    EXPECT_EQ(onWire(4), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(state->cueListCoordinator().currentCueIndex(), 0);
}

// The window's panels while a held launch brings the show's look back: what they show is the
// stage that comes back, or that it is loading, never a failure that is none.
class WindowAtRelaunch : public PaletteAtRelaunch {
public:
    void SetUp() override {
        PaletteAtRelaunch::SetUp();
        adjustServices = [this](AppStateServices& services) { services.database = cloud; };
    }
    std::unique_ptr<QWidget> section(SidebarSection which) {
        const SectionViewFactory* make = ViewFactories::shared().section(which);
        return std::unique_ptr<QWidget>(make ? (*make)(*state, nullptr) : nullptr);
    }
    static QStringList shownTexts(QWidget* view) {
        QStringList texts;
        for (QLabel* label : view->findChildren<QLabel*>())
            if (label->isVisibleTo(view) && !label->text().isEmpty())
                texts << label->text();
        return texts;
    }
    std::shared_ptr<testing::SteeredDocumentDatabase> cloud = std::make_shared<testing::SteeredDocumentDatabase>(database);
};

// The cue panel shows the list a relaunch brings back at the cue it comes back at, and a pick
// or a GO made meanwhile as they will act; once the look is back it shows where the list is.
TEST_F(WindowAtRelaunch, TheCuePanelShowsTheListComingBackAtItsCue) {
    firstLaunch();
    addProgram(parProgram("wash", {rawStep("s", 0, 0, {{"dimmer", 255}, {"blue", 255}})}, 2, true));
    addProgram(parProgram("red", {rawStep("s", 0, 0, {{"dimmer", 255}, {"red", 255}})}, 2, true));
    addProgram(parProgram("green", {rawStep("s", 0, 0, {{"dimmer", 255}, {"green", 255}})}, 2, true));
    state->saveCueList(std::make_shared<CueList>(
        "list", "Evening",
        std::vector<Cue>{Cue{"c1", 1, "Wash", "wash", 1, 0, std::nullopt}, Cue{"c2", 2, "Red", "red", 1, 0, std::nullopt},
                         Cue{"c3", 3, "Green", "green", 1, 0, std::nullopt}},
        false, CueListEndBehavior::holdLastScene));
    settle();
    ASSERT_FALSE(state->cueLists().empty());
    const QStringList atRed{"Current 2.0 Red", "Next 3.0 Green"};
    const QStringList atStart{"Next 1.0 Wash"};
    struct Case {
        const char* name;
        int gos;                                  // GOs before the quit (0: the list selected only)
        std::function<void(CueListPanel&)> act;  // on the panel while the look is on its way
        QStringList meanwhile, after;
        int cueAfter;
    };
    const std::vector<Case> cases{
        {"standing at its cue", 2, {}, atRed, atRed, 1},
        {"selected at no cue", 0, {}, atStart, atStart, -1},
        {"a GO meanwhile", 2, [](CueListPanel& p) { p.goButton()->click(); }, atRed, {"Current 3.0 Green"}, 2},
        // Picking the list returns it to its start, as on the stage left.
        {"the list picked meanwhile", 2, [](CueListPanel& p) { p.chooseList(0); }, atStart, atStart, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        state->cueListCoordinator().activate(state->cueLists().front());
        for (int i = 0; i < c.gos; ++i)
            state->cueListCoordinator().go();
        run(1.0);
        state->saveDMXStateForTermination();
        std::unique_ptr<QWidget> view;
        CueListPanel* panel = nullptr;
        launch([&] {
            view = section(SidebarSection::cues);
            panel = qobject_cast<CueListPanel*>(view.get());
            ASSERT_NE(panel, nullptr);
            ASSERT_TRUE(state->stageOnItsWay());
            EXPECT_EQ(panel->menuLabel(), "Evening");
            EXPECT_EQ(panel->menuEntries(), QStringList{"\u2713 Evening"});
            if (c.act)
                c.act(*panel);
            QCoreApplication::processEvents();
            EXPECT_EQ(panel->statusTexts(), c.meanwhile);
        });
        if (HasFatalFailure())
            return;
        run(1.0);
        EXPECT_FALSE(state->stageOnItsWay());
        EXPECT_EQ(state->cueListCoordinator().currentCueIndex(), c.cueAfter);
        EXPECT_EQ(panel->menuLabel(), "Evening");
        EXPECT_EQ(panel->statusTexts(), c.after);
        view.reset();
    }
}

// The timeline's panel and dock read "loading" while the cloud is out of reach for the show's
// timeline, and show it once it is read; a read the cloud refuses is still a failure.
TEST_F(WindowAtRelaunch, TheTimelineLoadsWhileTheCloudIsOutOfReach) {
    firstLaunch();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return state->showTimelineStore().hasLoaded();
    }));
    bool added = false;
    state->showTimelineStore().addTrack(std::string("Front"), std::vector<std::string>{"par-a"},
                                        ShowTimelineStore::Done([&](std::optional<std::string> error) {
                                            EXPECT_EQ(error, std::nullopt);
                                            added = true;
                                        }));
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return added;
    }));
    const QString loading = QStringLiteral("Loading timeline\u2026");
    for (const auto code : {DocumentDatabaseErrorCode::unavailable, DocumentDatabaseErrorCode::permissionDenied}) {
        const bool outOfReach = code == DocumentDatabaseErrorCode::unavailable;
        SCOPED_TRACE(outOfReach ? "out of reach" : "refused");
        int refused = 0;
        // The show's documents each store follows: its timeline, palettes, console and MIDI mappings.
        const std::vector<std::string> followed{"/timeline/", "/palettes/", "/midi/",
                                                VirtualConsoleStore::consoleDocument("show-1").toString()};
        cloud->fail = [&](const std::string& operation, const std::string& path) -> std::optional<DocumentDatabaseError> {
            if (operation != "listen"
                || std::none_of(followed.begin(), followed.end(),
                                [&](const std::string& part) { return path.find(part) != std::string::npos; }))
                return std::nullopt;
            ++refused;
            return DocumentDatabaseError::make(code, outOfReach ? "The cloud service cannot be reached right now."
                                                                : "Missing or insufficient permissions.");
        };
        cloud->hold = [](const std::string& path) { return path.find("/timeline/") != std::string::npos; };
        state->saveDMXStateForTermination();
        std::unique_ptr<QWidget> panel, dock;
        ShowTimelineDockView* dockView = nullptr;
        launch([&] {
            panel = section(SidebarSection::timeline);
            ASSERT_NE(panel, nullptr);
            dock = std::make_unique<ShowTimelineDockView>(&state->showTimelineStore(), &state->showRunner(),
                                                          TimelineViewSource::of(*state));
            dockView = static_cast<ShowTimelineDockView*>(dock.get());
            ASSERT_TRUE(waitUntil([&] { return refused >= int(followed.size()); }));
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();  // the answer, then the panel's refresh
            ASSERT_TRUE(state->stageOnItsWay());
            const QStringList texts = shownTexts(panel.get());
            const bool failed = std::any_of(texts.begin(), texts.end(), [](const QString& t) {
                return t.startsWith("Failed to load timeline");
            });
            EXPECT_EQ(failed, !outOfReach) << texts.join(" | ").toStdString();
            EXPECT_EQ(texts.contains(loading), outOfReach);
            EXPECT_EQ(texts.contains("No tracks. Add one to start composing."), !outOfReach);
            EXPECT_EQ(shownTexts(dock.get()).contains(loading), outOfReach);
            EXPECT_EQ(shownTexts(dock.get()).contains("No tracks yet"), !outOfReach);
            EXPECT_EQ(dockView->addTrackButton()->isVisibleTo(dock.get()), !outOfReach);
            // The other stores of the show say the same: a failure only when the read failed.
            for (const auto& error : {state->paletteStore().lastError(), state->virtualConsoleStore().lastError(),
                                      state->midiMappingStore().lastError()})
                EXPECT_EQ(error.has_value() && error->starts_with("Failed to load "), !outOfReach) << error.value_or("none");
        });
        if (HasFatalFailure())
            return;
        cloud->fail = nullptr;
        cloud->hold = nullptr;
        if (!outOfReach)
            break;
        // Until it is read there is no timeline to play: a press (the dock's, the bridge's) does
        // not take the stage with an empty one.
        ASSERT_FALSE(state->showTimelineStore().hasLoaded());
        state->showRunner().play();
        EXPECT_FALSE(state->showRunner().isPlaying());
        // The cloud reached: the listener that waited reads the timeline.
        cloud->releaseHeld();
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return state->showTimelineStore().hasLoaded() && !dockView->showsEmptyState();
        }));
        settle();
        EXPECT_FALSE(shownTexts(panel.get()).contains(loading));
        EXPECT_TRUE(shownTexts(panel.get()).contains("Front")) << shownTexts(panel.get()).join(" | ").toStdString();
        EXPECT_FALSE(shownTexts(dock.get()).contains(loading));
        EXPECT_EQ(state->showTimelineStore().lastError(), std::nullopt);
        state->showRunner().play();
        EXPECT_TRUE(state->showRunner().isPlaying()) << "once read, it plays";
        state->showRunner().stop();
    }
}

// While the cloud is out of reach for the show's documents, an edit of its timeline, palettes,
// console or MIDI mappings is refused as still loading (nothing is written over documents not
// read), the window offers none, and once they are read the refusal is gone and edits are taken.
TEST_F(WindowAtRelaunch, EditsOfTheShowsStoresWaitTillTheyAreRead) {
    firstLaunch();
    const std::vector<std::string> followed{"/timeline/", "/palettes/", "/midi/",
                                            VirtualConsoleStore::consoleDocument("show-1").toString()};
    const auto isFollowed = [followed](const std::string& path) {
        return std::any_of(followed.begin(), followed.end(),
                           [&](const std::string& part) { return path.find(part) != std::string::npos; });
    };
    int refused = 0;
    cloud->fail = [&](const std::string& operation, const std::string& path) -> std::optional<DocumentDatabaseError> {
        if (operation != "listen" || !isFollowed(path))
            return std::nullopt;
        ++refused;
        return DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable,
                                           "The cloud service cannot be reached right now.");
    };
    cloud->hold = isFollowed;
    state->saveDMXStateForTermination();
    launch();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return refused >= int(followed.size());
    }));

    AppConsoleViewContext console(*state);
    ControllersSectionView controllers(console, *defaults);
    PalettesPanelView palettes(state->paletteStore(), state->sceneConfigSyncManager(), false);
    const auto offered = [&] {
        QStringList what;
        if (controllers.grid()->emptyState()->addButton())
            what << "Add Widget";
        if (controllers.editSwitch()->isEnabled())
            what << "Edit";
        if (palettes.findChild<QToolButton*>(QStringLiteral("addColorPalette")))
            what << "New palette";
        return what;
    };
    EXPECT_EQ(offered(), QStringList{}) << "offered while loading";

    VCWidget widget;
    widget.id = QUuid::createUuid();
    widget.type = VCWidgetType::button;
    widget.pageId = state->virtualConsoleStore().layout().firstPage().id;
    Palette palette;
    palette.id = "P-1";
    palette.name = "Amber";
    palette.kind = PaletteKind::color;
    palette.color = RGBColor{255, 160, 0};
    MIDIMapping mapping;
    mapping.id = QUuid::createUuid();
    mapping.trigger.deviceModel = "generic";
    mapping.trigger.key = MIDITrigger::TriggerKey::note(0, 36);
    mapping.action = MIDIMappingAction::activateCueList("list");
    struct Store {
        const char* name;
        std::function<void(StoreWriteDone)> edit;
        std::function<std::optional<std::string>()> lastError;
        std::string loading;
    };
    const std::vector<Store> stores{
        {"timeline", [&](StoreWriteDone done) { state->showTimelineStore().addTrack(std::string("Front"), {"par-a"}, std::move(done)); },
         [&] { return state->showTimelineStore().lastError(); }, ShowTimelineStore::notLoadedMessage},
        {"palettes", [&](StoreWriteDone done) { state->paletteStore().upsert(palette, std::move(done)); },
         [&] { return state->paletteStore().lastError(); }, PaletteStore::notLoadedMessage},
        {"console", [&](StoreWriteDone done) { state->virtualConsoleStore().upsertWidget(widget, std::move(done)); },
         [&] { return state->virtualConsoleStore().lastError(); }, VirtualConsoleStore::loadingMessage},
        {"MIDI mappings", [&](StoreWriteDone done) { state->midiMappingStore().upsert(mapping, std::move(done)); },
         [&] { return state->midiMappingStore().lastError(); }, MIDIMappingStore::notLoadedMessage},
    };
    const auto edit = [&](const Store& store) {
        std::optional<std::optional<std::string>> answer;
        store.edit([&](std::optional<std::string> error) { answer = std::move(error); });
        EXPECT_TRUE(waitUntil([&] {
            settle();
            return answer.has_value();
        }));
        return answer.value_or(std::string("no answer"));
    };
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        EXPECT_EQ(edit(store), store.loading);
        EXPECT_EQ(store.lastError(), store.loading);
    }

    // The cloud reached: each store reads its document, the refusal goes and edits are taken.
    cloud->fail = nullptr;
    cloud->hold = nullptr;
    cloud->releaseHeld();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return state->showTimelineStore().hasLoaded() && state->paletteStore().hasLoaded()
               && state->virtualConsoleStore().isLoaded() && state->midiMappingStore().hasLoaded();
    }));
    settle();
    EXPECT_EQ(offered(), (QStringList{"Add Widget", "Edit", "New palette"}));
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        EXPECT_EQ(store.lastError(), std::nullopt) << "the refusal stuck";
        EXPECT_EQ(edit(store), std::nullopt);
    }
    EXPECT_NE(state->paletteStore().collection().palette("P-1"), nullptr);
    EXPECT_NE(state->virtualConsoleStore().layout().widget(widget.id), nullptr);
}

// MIDI while a held launch has not read the show's mappings yet: a pad pressed meanwhile waits
// for them and then acts as it would have, in the order pressed; the bridge says the event
// waits rather than that it was handled, and neither it nor the window offers to learn a mapping
// the store would refuse.
TEST_F(WindowAtRelaunch, MIDIWhileTheMappingsLoadWaitsForThem) {
    firstLaunch();
    cueList();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return state->midiMappingStore().hasLoaded();
    }));
    const auto map = [&](int note, MIDIMappingAction action) {
        MIDIMapping mapping;
        mapping.id = QUuid::createUuid();
        mapping.trigger.deviceModel = "generic";
        mapping.trigger.key = MIDITrigger::TriggerKey::note(0, note);
        mapping.action = std::move(action);
        std::optional<std::optional<std::string>> answer;
        state->midiMappingStore().upsert(mapping, [&](std::optional<std::string> error) { answer = std::move(error); });
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return answer.has_value();
        }));
        EXPECT_EQ(*answer, std::nullopt);
    };
    map(60, MIDIMappingAction::activateCueList("list"));
    map(61, MIDIMappingAction::simple(MIDIMappingAction::Kind::goNextCue));

    int refused = 0;
    cloud->fail = [&](const std::string& operation, const std::string& path) -> std::optional<DocumentDatabaseError> {
        if (operation != "listen" || path.find("/midi/") == std::string::npos)
            return std::nullopt;
        ++refused;
        return DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable,
                                           "The cloud service cannot be reached right now.");
    };
    cloud->hold = [](const std::string& path) { return path.find("/midi/") != std::string::npos; };
    state->saveDMXStateForTermination();
    launch();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return refused >= 1;
    }));
    ASSERT_TRUE(state->midiMappingStore().isLoading());
    MIDIMappingsView window(state->midiManager(), state->midiMappingStore(), state->midiMappingsContext());
    window.show();
    const auto learnOffered = [&] {
        settle();
        auto* pad = window.findChild<QWidget*>(QStringLiteral("padCell0"));
        return pad && pad->isEnabled();
    };
    EXPECT_FALSE(learnOffered()) << "a pad offered to learn while the mappings load";

    MCPRouteTable routes;
    MCPBridgeHandlers::registerMidiHandlers(routes);
    testing::BridgeHttp http(*state, routes, scheduler);
    for (int note : {60, 61}) {
        const auto reply = http.post("/midi/simulateEvent", {{"type", "noteOn"}, {"note", note}});
        EXPECT_EQ(reply.status, 202) << dumpJson(reply.body);
        EXPECT_EQ(reply.body.value("waitsForMappings", false), true) << dumpJson(reply.body);
    }
    settle();
    EXPECT_EQ(state->cueListCoordinator().activeCueList(), nullptr) << "acted before the mappings were read";

    const auto learn = http.post("/midi/beginLearn", {{"action", "toggleBlackout"}});
    EXPECT_EQ(learn.status, 400);
    EXPECT_EQ(learn.body, (Json{{"ok", false}, {"error", MIDIMappingStore::notLoadedMessage}}));
    EXPECT_FALSE(state->midiManager().pendingActionBind());

    cloud->fail = nullptr;
    cloud->hold = nullptr;
    cloud->releaseHeld();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return state->cueListCoordinator().activeCueList() && state->cueListCoordinator().currentCueIndex() == 0;
    })) << "the pads pressed meanwhile were lost";
    EXPECT_EQ(state->cueListCoordinator().activeCueList()->id(), "list");
    EXPECT_TRUE(waitUntil([&] {
        settle();
        return onWire(4) == std::vector<int>{255, 0, 0, 255};
    }));
    EXPECT_TRUE(learnOffered());
}

// A kept owner whose cue list or program a collaborator deleted while the application was away
// is not resumed once the show's documents arrive: not when the show's live state is read
// before them, nor when the copy here resumed it while the cloud was out of reach. The stage
// keeps the look, owned by nobody, a GO starts nothing, and the cue panel shows no deleted list;
// a list whose cue's program was deleted stays at that cue, as when the delete comes while it plays.
TEST_F(WindowAtRelaunch, AnOwnerDeletedMeanwhileIsNotResumed) {
    const auto deleteList = [&] {
        // Gone from the store the show's documents fill; the state has not read it again yet.
        state->syncManager().deleteCueList(*state->cueLists().front());
        state->syncManager().save();
    };
    const auto deleteProgram = [&] {
        bool deleted = false;
        programs->deleteConfig("wash", [&](std::optional<std::string> error) {
            EXPECT_EQ(error, std::nullopt);
            deleted = true;
        });
        EXPECT_TRUE(waitUntil([&] { return deleted; }));
    };
    struct Case {
        const char* name;
        std::function<void()> deleteIt;
        bool resumedFirst;  // resumed from the copy here, the delete read later
        bool staysAtCue;    // the list is there, its cue's program not
    };
    const std::vector<Case> cases{
        {"the cue list, its live state read first", deleteList, false, false},
        {"the cue's program, its live state read first", deleteProgram, false, true},
        {"the cue list, resumed from the copy here", deleteList, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firstLaunch();
        cueList();
        if (HasFatalFailure())
            return;
        startList();
        run(1.0);
        const std::vector<int> look = onWire(14);
        ASSERT_NE(look, std::vector<int>(14, 0));
        state->saveDMXStateForTermination();
        if (c.resumedFirst) {
            launch();
            if (HasFatalFailure())
                return;
            ASSERT_EQ(state->cueListCoordinator().currentCueIndex(), 0);
            c.deleteIt();
            state->refreshCueLists();  // the show's documents, read once the cloud is reached
        } else {
            // The show's live state, older than the look kept here, is read before its documents.
            const FirestoreLiveState older;
            launch([&] { c.deleteIt(); }, &older);
            if (HasFatalFailure())
                return;
        }
        run(AppState::keptOwnerWait + 1.0);
        EXPECT_FALSE(state->stageOnItsWay());
        // A list still there comes back selected, at no cue.
        EXPECT_EQ(state->cueListCoordinator().activeCueListId(),
                  state->cueLists().empty() ? std::nullopt : std::optional<std::string>("list"));
        EXPECT_EQ(state->cueListCoordinator().currentCueIndex(), c.staysAtCue ? 0 : -1);
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::nullopt);
        const auto owner = state->lookOwner();
        if (c.staysAtCue)
            EXPECT_TRUE(owner && owner->cueListId == std::optional<std::string>("list") && owner->cueIndex == 0 && !owner->programId);
        else
            EXPECT_EQ(owner, std::nullopt);
        EXPECT_EQ(onWire(14), look) << "the look stays";
        const auto view = section(SidebarSection::cues);
        auto* panel = qobject_cast<CueListPanel*>(view.get());
        ASSERT_NE(panel, nullptr);
        if (state->cueLists().empty())
            EXPECT_EQ(panel->menuEntries(), QStringList{});
        EXPECT_EQ(panel->statusTexts(), state->cueLists().empty() ? QStringList{}
                                        : c.staysAtCue          ? QStringList{"Current 1.0 Wash"}
                                                                : QStringList{"Next 1.0 Wash"});
        palette("cue.go");
        run(1.0);
        EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::nullopt) << "a GO played what was deleted";
        EXPECT_EQ(onWire(14), look);
    }
}

// A cue list picked while a held relaunch brings back a paused timeline (from the cue panel's
// menu, or as the palette, MIDI and the bridge pick one) acts on the stage as it comes back,
// as the same pick does on the stage left: the timeline comes back paused, owning its look,
// and the list stands picked at no cue; so too once waiting for the look was given up.
TEST_F(WindowAtRelaunch, AListPickedWhileAPausedTimelineComesBackActsOnIt) {
    firstLaunch();
    cueList();
    if (HasFatalFailure())
        return;
    clipOver({"par-a", "par-b"});
    if (HasFatalFailure())
        return;
    struct Evening {
        std::vector<int> look;
        bool playing = false, paused = false;
        std::optional<std::string> list;
        int cue = -2;
        bool operator==(const Evening&) const = default;
    };
    const auto pausedTimeline = [&] {
        firstLaunch();
        // Only a timeline read plays.
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return state->showTimelineStore().hasLoaded();
        }));
        state->showRunner().play();
        run(2.5);
        state->showRunner().pause();
        run(0.5);
        ASSERT_TRUE(state->showRunner().isPlaying() && state->showRunner().isPaused());
    };
    const auto rest = [&] {
        run(2.0);
        return Evening{onWire(14), state->showRunner().isPlaying(), state->showRunner().isPaused(),
                       state->cueListCoordinator().activeCueListId(), state->cueListCoordinator().currentCueIndex()};
    };
    pausedTimeline();
    if (HasFatalFailure())
        return;
    state->activateCueList("list");
    const Evening without = rest();
    ASSERT_TRUE(without.playing && without.paused);

    struct Case {
        const char* name;
        bool givenUp;
        bool fromPanel;
    };
    for (const Case& c : {Case{"the panel's menu", false, true}, Case{"the panel's menu, waiting given up", true, true},
                          Case{"a pick elsewhere", false, false}, Case{"a pick elsewhere, waiting given up", true, false}}) {
        SCOPED_TRACE(c.name);
        pausedTimeline();
        if (HasFatalFailure())
            return;
        state->saveDMXStateForTermination();
        endRun();
        makeState();
        keepTimelines();
        addSacnReceiver();
        state->stateRestorationCoordinator().restoreFixturesOnEngineReady();
        settle();
        std::unique_ptr<QWidget> view;
        if (c.fromPanel) {
            view = section(SidebarSection::cues);
            auto* panel = qobject_cast<CueListPanel*>(view.get());
            ASSERT_NE(panel, nullptr);
            panel->chooseList(0);
        } else {
            state->activateCueList("list");
        }
        EXPECT_EQ(state->cueListCoordinator().activeCueListId(), std::nullopt) << "picked before the stage was back";
        if (c.givenUp)
            run(AppState::launchOutputHold + 0.5);
        state->switchToShow("show-1", "user");
        waitForTheLook();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return state->showRunner().isPlaying();
        })) << "the timeline did not come back";
        EXPECT_EQ(rest(), without);
        view.reset();
    }
}

// The timeline dock's transport shows a timeline a relaunch brings back where its playhead
// comes back, playing or paused, as the runner then goes on.
TEST_F(WindowAtRelaunch, TheTimelineDockShowsThePlayheadComingBack) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        firstLaunch();
        addProgram(parProgram("wash", {rawStep("s", 0, 0, {{"dimmer", 255}, {"blue", 255}})}, 2, true));
        clipOf("wash", {"par-a", "par-b"});
        if (HasFatalFailure())
            return;
        state->showRunner().play();
        run(2.5);
        if (paused)
            state->showRunner().pause();
        state->saveDMXStateForTermination();
        const auto kept = DMXStateStorage::load(*defaults);
        ASSERT_TRUE(kept && kept->owner && kept->owner->timeline);
        const QString keptAt = TimelineTransportBar::formatTime(kept->owner->timeline->positionMs);
        ASSERT_NE(keptAt, TimelineTransportBar::formatTime(0));
        const QString offered = paused ? "Play" : "Pause";
        std::unique_ptr<ShowTimelineDockView> dock;
        launch([&] {
            dock = std::make_unique<ShowTimelineDockView>(&state->showTimelineStore(), &state->showRunner(),
                                                          TimelineViewSource::of(*state));
            ASSERT_TRUE(state->stageOnItsWay());
            EXPECT_EQ(dock->transportBar()->positionLabel()->text(), keptAt);
            EXPECT_EQ(dock->transportBar()->playPauseButton()->toolTip(), offered);
        });
        if (HasFatalFailure())
            return;
        run(1.0);
        EXPECT_TRUE(state->showRunner().isPlaying());
        EXPECT_EQ(state->showRunner().isPaused(), paused);
        EXPECT_EQ(dock->transportBar()->playPauseButton()->toolTip(), offered);
        if (paused)
            EXPECT_EQ(dock->transportBar()->positionLabel()->text(), keptAt);
        else
            EXPECT_NE(dock->transportBar()->positionLabel()->text(), keptAt);
        dock.reset();
    }
}

}  // namespace palette_at_relaunch_wire_test
}  // namespace velumbra
