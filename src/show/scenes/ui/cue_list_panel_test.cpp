/*
 * Drives a CueListPanel the way an operator would and checks its texts, marks, button states and
 * look against the coordinators behind it. The fixture wires the parts in a loop: a button calls
 * an action, the action moves the CueListCoordinator, the cue's program is activated in the
 * playback coordinator, and the engine renders it. Time passes only when a test advances the
 * shared manual scheduler, so fades and waits can be checked at exact moments. Lists reach the
 * panel through the store, and a list has to be chosen in the menu before GO has anything to run.
 */
#include "show/scenes/ui/cue_list_panel.h"

#include "ui/ui_test_support.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/testing/profiles.h"
#include "platform/local_object_store.h"
#include "show/programs/model/scene_program_catalog.h"
#include "show/programs/playback/playback_engine_binding.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/lighting_coordinator.h"
#include "show/scenes/show_record_store.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QAction>
#include <QImage>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// One slot and one step make the result easy to predict: the wash dimmer goes to `level`, with no
// fade of its own and a hold of 1000 ms. A cue's fade is laid over this by programForCue in SetUp.
SceneConfig dimmerProgram(std::string id, std::string name, std::uint8_t level) {
    SceneConfig config;
    config.id = std::move(id);
    config.name = std::move(name);
    config.fixtures["wash"] = SceneFixtureSlot("rgbd", std::nullopt, 1);
    config.steps = {SceneStep("s", std::nullopt, 0, 1000,
                              {{"wash", StepSlotValues(std::nullopt, std::nullopt, {{"dimmer", level}})}})};
    return config;
}

// `wait` is in seconds but `fade` in milliseconds, so a wait of 1.5 and a fade of 1500 both read
// "1.5s". Leaving out the fade is not the same as passing 0, as TextsTable shows.
Cue cue(std::string id, double number, std::string name, std::string program, std::int64_t loops = 1, double wait = 0,
        std::optional<std::int64_t> fade = std::nullopt) {
    return Cue{std::move(id), number, std::move(name), std::move(program), loops, wait, fade};
}

// A panel over a real SQLite store file, real coordinators on a manual clock and a real engine.
struct CueListPanelTest : ViewTest {
    // Members are built in this order and destroyed in reverse. The folder has to exist before the
    // store opens its file in it, and must outlast the store.
    QTemporaryDir folder;
    std::unique_ptr<LocalObjectStore> store =
        LocalObjectStore::openFile(folder.filePath("LocalStore.sqlite"), {cueListEntitySchema()});
    // The one time source: the manager, the engine and the coordinators all get this scheduler or
    // its clock, so a single advance() moves them together.
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    DMXStateManager manager{nullptr, nullptr, nullptr, scheduler->sharedClock()};
    DMXEngine engine{1, scheduler->sharedClock()};
    LightingCoordinator lighting{manager, nullptr, scheduler};
    SceneConfigPlaybackCoordinator playback{scheduler};
    CueListCoordinator cues{scheduler};
    SettableSceneProgramCatalog catalog;
    std::vector<PatchedFixturePtr> fixtures{std::make_shared<PatchedFixture>("p1", "Par 1", "rgbd", 1, 1)};
    std::map<std::string, FixtureProfile> profiles{{"rgbd", velumbra::testing::rgbdPar()}};
    int goes = 0;
    int backs = 0;
    // Declared last so that it is destroyed first, while the store, coordinators and catalog
    // handed to it still exist.
    std::unique_ptr<CueListPanel> panel;

    void SetUp() override {
        ViewTest::SetUp();
        catalog.setSceneConfigs({dimmerProgram("red", "Red Wash", 200), dimmerProgram("blue", "Blue Wash", 100)});
        PlaybackEngineBinding::bindPlayback(playback, &engine, &cues);
        PlaybackEngineBinding::bindCueList(cues, playback, [this](const std::string& id, std::optional<std::int64_t> fade) {
            // A cue may name a program the catalog lacks. Nothing is activated then, yet the cue
            // list still moves on to that cue.
            const SceneConfig* program = catalog.config(id);
            if (!program)
                return;
            playback.activate(PlaybackEngineBinding::programForCue(*program, fade), std::nullopt, fixtures, profiles, {},
                              std::nullopt, {}, true, std::nullopt);
            // Has to follow activate(), since it acts on the program activated just before.
            playback.goNext();
        });
        CueListPanel::Actions actions;
        // The undo state is saved before go(), so it holds the look from before the cue. The
        // counters `goes` and `backs` let a test tell that a button came through its action.
        actions.onCueGo = [this] {
            ++goes;
            lighting.saveUndoState();
            cues.go();
        };
        actions.onCueBack = [this] {
            ++backs;
            cues.back();
        };
        // Reads the lists from the store again instead of keeping them, so the list activated is
        // the stored one. An id that is not found leaves the coordinator as it was.
        actions.activateCueList = [this](const std::string& id) {
            for (const auto& list : fetchCueLists(*store))
                if (list->id() == id)
                    cues.activate(list);
        };
        panel = std::make_unique<CueListPanel>(CueListPanel::Objects{*store, cues, playback, lighting, catalog},
                                               std::move(actions));
        panel->resize(420, 520);
    }

    // Stores and saves a list that holds its last scene at the end. The panel is not told
    // directly; it has to notice the change in the store.
    CueListPtr storeList(std::string id, std::string name, std::vector<Cue> list) {
        auto record = std::make_shared<CueList>(std::move(id), std::move(name), list, false,
                                                CueListEndBehavior::holdLastScene);
        storeCueList(*store, *record);
        store->save();
        return record;
    }
};

TEST_F(CueListPanelTest, ThreeVariantsFollowTheStoreAndTheActiveList) {
    EXPECT_EQ(panel->variant(), CueListPanel::Variant::empty);
    EXPECT_EQ(panel->contentTexts(), (QStringList{"No Cue Lists", "Create a cue list to sequence scenes"}));
    EXPECT_EQ(panel->menuLabel(), "");
    EXPECT_TRUE(panel->editButton()->isHidden());
    velumbra::testing::snapshotView(*panel, "velumbra_cue_list_panel_empty", QSize(420, 520));

    // Stored in the reverse of the expected menu order, so "First" before "Second" below cannot
    // come from the order of storing.
    storeList("b", "Second", {});
    storeList("a", "First", {cue("1", 1, "One", "red")});
    EXPECT_EQ(panel->variant(), CueListPanel::Variant::selectionPrompt);
    EXPECT_EQ(panel->contentTexts(), (QStringList{"Select a cue list from the menu above"}));
    EXPECT_EQ(panel->menuLabel(), "Select Cue List");
    EXPECT_EQ(panel->menuEntries(), (QStringList{"First", "Second"}));
    EXPECT_TRUE(panel->editButton()->isHidden());

    // The index counts menu entries, not stored records. The tick in menuEntries() marks the
    // active list.
    panel->chooseList(0);
    EXPECT_EQ(panel->variant(), CueListPanel::Variant::list);
    EXPECT_EQ(panel->menuLabel(), "First");
    EXPECT_EQ(panel->menuEntries(), (QStringList{"\u2713 First", "Second"}));
    EXPECT_FALSE(panel->editButton()->isHidden());

    // Deleting the active list leaves the selection prompt.
    deleteCueList(*store, "a");
    // The checks follow save() with no event loop pass between, so the panel has to react to the
    // store at once.
    store->save();
    EXPECT_EQ(panel->variant(), CueListPanel::Variant::selectionPrompt);
    EXPECT_EQ(panel->menuLabel(), "Select Cue List");
}

TEST_F(CueListPanelTest, TextsTable) {
    struct Row {
        Cue cue;
        const char* number;
        const char* fade;
        const char* wait;
        const char* loop;
    };
    // Each row holds an edge of the formatting. An absent fade gives no text but a fade of 0 gives
    // "Fade: 0.0s"; a wait of 0 gives none. One loop needs no badge, 0 loops means endless, and a
    // negative count is shown as it stands.
    const Row rows[] = {
        {cue("1", 1, "a", "", 1, 0, std::nullopt), "1.0", "", "", ""},
        {cue("2", 2.5, "b", "", 0, 1.5, 1500), "2.5", "Fade: 1.5s", "Wait: 1.5s", "Loop: \u221E"},
        {cue("3", 3, "c", "", 4, 0, 0), "3.0", "Fade: 0.0s", "", "Loop: 4x"},
        {cue("4", 4, "d", "", -2, 2.5, 2000), "4.0", "Fade: 2.0s", "Wait: 2.5s", "Loop: -2x"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CueListPanel::numberText(row.cue.number), row.number);
        // The formatters return no value where nothing is to be shown; value_or("") lets the table
        // write that as an empty text.
        EXPECT_EQ(CueListPanel::fadeText(row.cue).value_or(""), row.fade);
        EXPECT_EQ(CueListPanel::waitText(row.cue).value_or(""), row.wait);
        EXPECT_EQ(CueListPanel::loopBadge(row.cue).value_or(""), row.loop);
    }
    // The pass counts from 0 and the text from 1, so pass 1 of 3 reads "Loop 2/3". A cue that runs
    // once has no pass text.
    EXPECT_EQ(CueListPanel::loopPassText(1, 3).value_or(""), "Loop 2/3");
    EXPECT_EQ(CueListPanel::loopPassText(0, 0).value_or(""), "Loop 1/\u221E");
    EXPECT_FALSE(CueListPanel::loopPassText(0, 1));
    EXPECT_FALSE(CueListPanel::remainingWaitText(0));
    // 2.25 lies exactly halfway between two tenths, and the text expected is 2.2, not 2.3.
    EXPECT_EQ(CueListPanel::remainingWaitText(2.25).value_or(""), "Wait: 2.2s");
    // Percentages are cut, not rounded: 0.456 gives 45%, so 100% appears only when the transition
    // is complete.
    EXPECT_EQ(CueListPanel::percentText(0.456), "45%");
    EXPECT_EQ(CueListPanel::percentText(1.0), "100%");
    EXPECT_EQ(CueListPanel::percentText(0.5), "50%");
}

// In the drawer's narrowest column every text stays inside the panel: the prompt wraps, long
// cue and program names shorten with "…", and the list never scrolls sideways.
TEST_F(CueListPanelTest, AtTheNarrowestColumnEveryTextStaysInside) {
    // The first cue has a long name, three loops, a wait and a fade, so its row carries every
    // optional text at once and is the hardest to fit.
    storeList("q", "Queue", {cue("1", 1, "Opening look for the whole stage", "red", 3, 2.0, 1500),
                             cue("2", 2, "Two", "blue")});
    storeList("r", "Other", {});
    catalog.setSceneConfigs({dimmerProgram("red", "Red Wash Across Every Truss", 200), dimmerProgram("blue", "Blue", 100)});
    panel->resize(220, 520);
    // The panel has to be shown, because isVisible() on the scroll bars below would be false in a
    // hidden window whatever the layout.
    panel->show();
    const auto expectInside = [&](const char* where) {
        SCOPED_TRACE(where);
        // Lets pending layout work finish; without it the labels could be measured at their old
        // sizes.
        QApplication::processEvents();
        for (const QLabel* label : panel->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(panel.get()) || label->text().isEmpty())
                continue;
            // Label positions are relative to their own parents, so they are mapped to the panel
            // first. QRect::right() is left + width - 1, hence the limit of width() - 1: 219 for a
            // panel 220 wide.
            const QRect box(label->mapTo(panel.get(), QPoint(0, 0)), label->size());
            EXPECT_GE(box.left(), 0) << label->text().toStdString();
            EXPECT_LE(box.right(), panel->width() - 1) << label->text().toStdString();
            // A wrapped label can fit in width and still lose its last lines, so its height is
            // checked against what its text needs at that width.
            if (label->wordWrap())
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
        for (const QScrollArea* scroll : panel->findChildren<QScrollArea*>())
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    };
    ASSERT_EQ(panel->variant(), CueListPanel::Variant::selectionPrompt);
    expectInside("the prompt");
    panel->chooseList(1);  // "Queue", after "Other"
    ASSERT_EQ(panel->variant(), CueListPanel::Variant::list);
    panel->goButton()->click();
    expectInside("the list");
    const auto rows = panel->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].program, "Red Wash Across Every Truss");  // whole in the row's state and tooltip
    EXPECT_TRUE(panel->goButton()->isEnabled());
}

TEST_F(CueListPanelTest, EnabledStatesMarksAndTheStatusBarFollowTheCoordinator) {
    // The three cues differ on purpose: the first loops, the second has a wait, and the third
    // names a program that is not in the catalog.
    storeList("q", "Queue", {cue("1", 1, "One", "red", 3), cue("2", 2, "Two", "blue", 1, 2.0), cue("3", 3, "Three", "missing")});
    panel->chooseList(0);
    auto rows = panel->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].program, "Red Wash");
    EXPECT_EQ(rows[2].program, "");  // no such program
    EXPECT_FALSE(rows[0].current);
    EXPECT_TRUE(rows[0].next);
    EXPECT_FALSE(panel->backButton()->isEnabled());
    EXPECT_TRUE(panel->goButton()->isEnabled());
    EXPECT_TRUE(panel->goAction()->isEnabled());
    // isVisibleTo() asks whether the button would show if the panel did; the panel itself is never
    // shown in this test.
    EXPECT_FALSE(panel->restartButton()->isVisibleTo(panel.get()));
    EXPECT_EQ(panel->statusTexts(), (QStringList{"Next 1.0 One"}));

    panel->goButton()->click();
    EXPECT_EQ(goes, 1);
    rows = panel->rows();
    EXPECT_TRUE(rows[0].current);
    EXPECT_TRUE(rows[1].next);
    // The first cue is current, but there is none before it to go back to, so BACK stays disabled.
    EXPECT_FALSE(panel->backButton()->isEnabled());
    EXPECT_TRUE(panel->restartButton()->isVisibleTo(panel.get()));
    EXPECT_EQ(panel->statusTexts(), (QStringList{"Current 1.0 One", "Loop 1/3", "Next 2.0 Two"}));
    velumbra::testing::snapshotView(*panel, "velumbra_cue_list_panel_list", QSize(420, 520));

    // The shortcut's action and the button must do the same thing: from index 0, one GO through
    // each leads to index 2.
    panel->goAction()->trigger();  // Ctrl+Shift+G
    panel->goButton()->click();
    EXPECT_EQ(cues.currentCueIndex(), 2);
    EXPECT_TRUE(panel->backButton()->isEnabled());
    // On the last cue there is no next one, so button and action are both disabled and the status
    // bar ends without a "Next" text.
    EXPECT_FALSE(panel->goButton()->isEnabled());
    EXPECT_FALSE(panel->goAction()->isEnabled());
    EXPECT_FALSE(panel->statusTexts().last().startsWith("Next"));
    panel->backButton()->click();
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(cues.currentCueIndex(), 1);
}

// BACK looks as usable as it is: white on a fill dark enough to read while enabled, and plainly
// faded while disabled (light appearance, where the pale fill once made both look the same).
TEST_F(CueListPanelTest, BackLooksEnabledExactlyWhenItWorks) {
    storeList("q", "Queue", {cue("1", 1, "One", "red"), cue("2", 2, "Two", "blue")});
    panel->show();
    panel->chooseList(0);
    const auto fill = [&] {
        QApplication::processEvents();
        // As the window shows it: the button over the panel's own background.
        QPushButton* back = panel->backButton();
        const QImage image = panel->grab(QRect(back->mapTo(panel.get(), QPoint(0, 0)), back->size())).toImage();
        // Takes one pixel, 12 in from the right edge and 6 down, as the fill, and reduces it to a
        // lightness from 0 (black) to 255 (white).
        return QColor(image.pixel(image.width() - 12, 6)).lightness();
    };
    // The first GO lands on cue 0, where BACK has nowhere to go; the second lands on cue 1, where
    // it does. The same button is thus measured in both states.
    panel->goButton()->click();
    ASSERT_FALSE(panel->backButton()->isEnabled());
    const int disabled = fill();
    panel->goButton()->click();
    ASSERT_TRUE(panel->backButton()->isEnabled());
    const int enabled = fill();
    EXPECT_LE(enabled, 160) << disabled;  // white text stays readable on it
    // The difference is signed: the disabled button must be the lighter one. With an enabled
    // lightness of 150, the disabled one must be at least 190.
    EXPECT_GE(disabled - enabled, 40) << disabled << " " << enabled;
    panel->backButton()->click();
    EXPECT_EQ(cues.currentCueIndex(), 0);
}

TEST_F(CueListPanelTest, ADoubleClickRecordsOneUndoStateAndJumps) {
    storeList("q", "Queue", {cue("1", 1, "One", "red"), cue("2", 2, "Two", "blue"), cue("3", 3, "Three", "red")});
    panel->chooseList(0);
    panel->show();
    // No GO came before, so a plain GO would land on index 0. Reaching index 2 shows that the
    // panel jumps straight to the clicked row.
    QTest::mouseDClick(panel->row(2), Qt::LeftButton);
    EXPECT_EQ(lighting.undoStack().size(), 1u);
    EXPECT_EQ(cues.currentCueIndex(), 2);
    EXPECT_TRUE(panel->rows()[2].current);
}

TEST_F(CueListPanelTest, RestartAndStop) {
    storeList("q", "Queue", {cue("1", 1, "One", "red"), cue("2", 2, "Two", "blue")});
    panel->chooseList(0);
    panel->goButton()->click();
    ASSERT_TRUE(playback.isPlaying());
    panel->restartButton()->click();
    EXPECT_FALSE(playback.isPlaying());
    // Restart stops playback and goes back to before the first cue (-1) but keeps the list active,
    // so GO can start it again. Stop, below, drops the list as well, and the panel returns to its
    // prompt.
    EXPECT_EQ(cues.currentCueIndex(), -1);
    EXPECT_TRUE(cues.activeCueListId());
    EXPECT_FALSE(panel->restartButton()->isVisibleTo(panel.get()));

    panel->goButton()->click();
    panel->stopButton()->click();
    EXPECT_FALSE(playback.isPlaying());
    EXPECT_FALSE(cues.activeCueListId());
    EXPECT_EQ(panel->variant(), CueListPanel::Variant::selectionPrompt);
}

TEST_F(CueListPanelTest, GoInThePanelPutsTheCueProgramIntoTheEngineFrame) {
    storeList("q", "Queue", {cue("1", 1, "One", "red"), cue("2", 2, "Two", "blue")});
    panel->chooseList(0);
    panel->goButton()->click();
    // The engine's frame is read after a tick, which renders it. The clock need not move, as these
    // cues have no fade and the level is reached at once.
    engine.tick();
    EXPECT_EQ(engine.currentFrame(0).channel(4), 200);  // the par's dimmer
    panel->goButton()->click();
    engine.tick();
    EXPECT_EQ(engine.currentFrame(0).channel(4), 100);
}

TEST_F(CueListPanelTest, TransitionProgressCoversTheCurrentRowAndReadsInTheStatusBar) {
    storeList("q", "Queue", {cue("1", 1, "One", "red", 1, 0, 2000), cue("2", 2, "Two", "blue")});
    panel->chooseList(0);
    panel->goButton()->click();
    // Half of the 2000 ms fade. The bar is compared with the coordinator's own progress; the loose
    // bound of 0.3 only makes sure it has really moved.
    scheduler->advance(1.0);
    ASSERT_TRUE(cues.isTransitioning());
    const auto rows = panel->rows();
    EXPECT_NEAR(rows[0].progressOverlay, cues.transitionProgress(), 1e-9);
    EXPECT_GT(rows[0].progressOverlay, 0.3);
    EXPECT_TRUE(panel->statusTexts().contains(CueListPanel::percentText(cues.transitionProgress())));
}

// The cue's program paused: its fade's bar and its wait stand in the panel (the wire holds), and
// go on from where they stood at resume; the wait's GO comes as much later as the pause lasted.
TEST_F(CueListPanelTest, APausedCueStandsStillAndGoesOnFromThereAtResume) {
    // Fade 2 s and hold 1 s, then a wait of 2 s before the second cue.
    storeList("q", "Queue", {cue("1", 1, "One", "red", 1, 2.0, 2000), cue("2", 2, "Two", "blue")});
    panel->chooseList(0);
    panel->goButton()->click();
    scheduler->advance(0.5);
    ASSERT_TRUE(cues.isTransitioning());
    playback.pause();
    const double held = panel->rows()[0].progressOverlay;
    const QStringList heldTexts = panel->statusTexts();
    // 0.5 s of a 2 s fade is a quarter.
    EXPECT_NEAR(held, 0.25, 0.02);
    // Longer than fade and hold together, so a clock still running behind the pause would show at
    // once.
    scheduler->advance(4.0);
    EXPECT_EQ(panel->rows()[0].progressOverlay, held);
    EXPECT_EQ(panel->statusTexts(), heldTexts);

    playback.resume();
    scheduler->advance(0.5);
    EXPECT_NEAR(panel->rows()[0].progressOverlay, 0.5, 0.02) << "on from where it stood";
    // The fade has now had 0.5 + 0.5 + 1.1 = 2.1 s of running time, just over its 2 s; the 4 s of
    // pause do not count.
    scheduler->advance(1.1);
    EXPECT_FALSE(cues.isTransitioning());

    // 2.5 s of the program's pass run: its wait is 0.6 s in.
    scheduler->advance(1.5);
    ASSERT_GT(cues.waitTimeRemaining(), 0.0);
    playback.pause();
    const double waitLeft = cues.waitTimeRemaining();
    // Running time is 2.1 + 1.5 = 3.6 s. Fade and hold take 3 s of it, so 0.6 s of the 2 s wait is
    // gone and 1.4 s is left.
    EXPECT_NEAR(waitLeft, 1.4, 0.21);
    scheduler->advance(5.0);
    EXPECT_EQ(cues.currentCueIndex(), 0) << "the wait's GO came while paused";
    EXPECT_EQ(cues.waitTimeRemaining(), waitLeft);
    EXPECT_TRUE(panel->statusTexts().contains(*CueListPanel::remainingWaitText(waitLeft)));

    playback.resume();
    // 1.2 s is still short of the 1.4 s left, so the cue stays; the next 0.3 s makes 1.5 s and
    // brings the GO.
    scheduler->advance(1.2);
    EXPECT_EQ(cues.currentCueIndex(), 0);
    scheduler->advance(0.3);
    EXPECT_EQ(cues.currentCueIndex(), 1);
}

TEST_F(CueListPanelTest, PlusAndCreateOpenTheCreateSheetAndPencilTheEditSheet) {
    panel->show();
    panel->createButton()->click();
    ASSERT_TRUE(panel->sheet());
    EXPECT_EQ(panel->sheet()->titleText(), "New Queue");
    panel->sheet()->reject();
    // Closing the sheet may finish in the event loop, so one pass runs before the pointer is
    // expected to be null.
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->sheet());
    storeList("q", "Queue", {});
    panel->chooseList(0);
    panel->editButton()->click();
    ASSERT_TRUE(panel->sheet());
    EXPECT_EQ(panel->sheet()->titleText(), "Edit Queue");
    EXPECT_EQ(panel->sheet()->name(), "Queue");
    panel->sheet()->reject();
}

}  // namespace
}  // namespace velumbra
