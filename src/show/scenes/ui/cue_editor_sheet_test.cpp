/*
 * Drives the cue sheet through its public edits, its fields and simulated mouse and key input,
 * then checks the working copy and what reached a real store file. The sheet writes only through
 * the two callbacks in the fixture, which store the list and count the call, so a test can tell a
 * create from a save and prove that a cancel wrote nothing. Lists under edit are first written and
 * fetched back, so they pass through the store's own encoding. Geometry tests must show the sheet
 * and let the layout settle before reading row positions.
 */
#include "show/scenes/ui/cue_editor_sheet.h"

#include "ui/ui_test_support.h"
#include "platform/format.h"
#include "platform/local_object_store.h"
#include "show/programs/model/scene_program_catalog.h"
#include "show/scenes/show_record_store.h"
#include "view_snapshot.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Fills in only the id and the name and leaves the rest at its defaults; a test that needs steps
// or a hold adds them to the result.
SceneConfig named(std::string id, std::string name) {
    SceneConfig config;
    config.id = std::move(id);
    config.name = std::move(name);
    return config;
}

// Member order matters: the folder is made before the store opens its file there, and is removed
// only after the store has been destroyed.
struct CueEditorSheetTest : ViewTest {
    QTemporaryDir folder;
    std::unique_ptr<LocalObjectStore> store =
        LocalObjectStore::openFile(folder.filePath("LocalStore.sqlite"), {cueListEntitySchema()});
    SettableSceneProgramCatalog catalog;
    int saves = 0;
    int creates = 0;
    // Both callbacks write the list the same way and differ only in their counter, so a wrong
    // choice between create and save shows up in the counts.
    CueEditorSheet::Actions actions{
        [this](const CueListPtr& list) {
            ++saves;
            storeCueList(*store, *list);
            store->save();
        },
        [this](const CueListPtr& list) {
            ++creates;
            storeCueList(*store, *list);
            store->save();
        }};

    void SetUp() override {
        ViewTest::SetUp();
        // Given out of alphabetical order, so the sorted result cannot come from simply passing
        // the catalogue through.
        catalog.setSceneConfigs({named("b", "beta"), named("a", "Alpha"), named("g", "gamma")});
    }

    // Returns the list as fetched, not the object built here. It is active and goes to black, and
    // a test can check that an edit keeps the first and loads the second. front() relies on this
    // being the only list in the fresh store.
    CueListPtr stored(std::vector<Cue> cues) {
        auto list = std::make_shared<CueList>("L1", "Show", cues, true, CueListEndBehavior::goToBlack);
        storeCueList(*store, *list);
        store->save();
        return fetchCueLists(*store).front();
    }
};

TEST_F(CueEditorSheetTest, CreatesAListFromTheSortedPrograms) {
    CueEditorSheet sheet(nullptr, catalog, actions);
    EXPECT_EQ(sheet.titleText(), "New Queue");
    EXPECT_EQ(sheet.confirmButton()->text(), "Create");
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());
    EXPECT_EQ(sheet.emptyTexts(), (QStringList{"No scenes in queue", "Add scenes from the menu below"}));
    std::vector<std::string> order;
    for (const auto* config : sheet.availableScenes())
        order.push_back(config->name);
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "beta", "gamma"}));

    sheet.setName("  ");  // spaces count as a name
    EXPECT_TRUE(sheet.confirmButton()->isEnabled());
    sheet.setName("Opening");
    sheet.addCue("a", "Alpha");
    ASSERT_EQ(sheet.cues().size(), 1u);
    const Cue& first = sheet.cues()[0];
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(first.name, "Alpha");
    EXPECT_EQ(first.sceneConfigId, "a");
    EXPECT_EQ(first.loopCount, 1);
    EXPECT_EQ(first.waitTime, 0);
    EXPECT_FALSE(first.transitionOverride);
    // 36 upper-case characters fit a UUID written without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(first.id.size(), 36u);
    EXPECT_EQ(QString::fromStdString(first.id), QString::fromStdString(first.id).toUpper());
    // The cue has no fade override, yet the field shows a zero instead of staying blank.
    EXPECT_EQ(sheet.fadeField(0)->text(), QLocale().toString(0.0, 'f', 1));
    sheet.setEndBehavior(CueListEndBehavior::goToBlack);
    velumbra::testing::snapshotView(sheet, "velumbra_cue_editor_sheet", QSize(650, 500));
    sheet.confirmButton()->click();
    EXPECT_EQ(creates, 1);
    const auto lists = fetchCueLists(*store);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]->name(), "Opening");
    EXPECT_FALSE(lists[0]->isActive());
    EXPECT_EQ(lists[0]->endBehaviorRaw(), "goToBlack");
    // The cues compare equal after a round trip through the store, so the encoding loses none of
    // the compared fields.
    EXPECT_EQ(lists[0]->cues(), sheet.cues());
}

TEST_F(CueEditorSheetTest, NumberingAfterAddRemoveAndMove) {
    CueEditorSheet sheet(stored({Cue{"1", 1, "x", "a"}, Cue{"2", 2, "y", "b"}, Cue{"7", 7, "z", "g"}}), catalog, actions);
    EXPECT_EQ(sheet.titleText(), "Edit Queue");
    sheet.addCue("a", "Alpha");
    auto numbers = [&] {
        std::vector<double> n;
        for (const auto& c : sheet.cues())
            n.push_back(c.number);
        return n;
    };
    // Adding leaves the existing numbers and their gap alone: the new cue gets 8, one past the 7
    // before it. Moves and removals, in contrast, renumber the whole list from 1.
    EXPECT_EQ(numbers(), (std::vector<double>{1, 2, 7, 8}));
    sheet.moveCues({3}, 0);
    EXPECT_EQ(sheet.cues()[0].name, "Alpha");
    EXPECT_EQ(numbers(), (std::vector<double>{1, 2, 3, 4}));
    // Offsets and destination count positions before the move, so 4 means the end of four cues.
    // Alpha, x, y, z becomes y, z, Alpha, x, with the moved pair keeping its order.
    sheet.moveCues({0, 1}, 4);
    EXPECT_EQ(sheet.cues()[0].name, "y");
    EXPECT_EQ(sheet.cues()[3].name, "x");
    sheet.removeCue(1);
    EXPECT_EQ(numbers(), (std::vector<double>{1, 2, 3}));
    // Both offsets refer to the list before the deletion. From y, Alpha, x only Alpha remains,
    // where deleting one by one with shifting positions would miss x.
    sheet.deleteCues({0, 2});
    EXPECT_EQ(numbers(), (std::vector<double>{1}));

    // Picking a program renames the cue; "None" keeps the name.
    sheet.pickScene(0, "b");
    EXPECT_EQ(sheet.cues()[0].name, "beta");
    sheet.pickScene(0, "");
    EXPECT_EQ(sheet.cues()[0].sceneConfigId, "");
    EXPECT_EQ(sheet.cues()[0].name, "beta");
    sheet.pickScene(5, "a");  // a row that is gone changes nothing
    EXPECT_EQ(sheet.cues().size(), 1u);
}

TEST_F(CueEditorSheetTest, FieldTable) {
    CueEditorSheet sheet(nullptr, catalog, actions);
    sheet.addCue("a", "Alpha");
    // A negative count is clamped to 0, which the outcome line treats as looping until GO.
    sheet.setLoopCount(0, -3);
    EXPECT_EQ(sheet.cues()[0].loopCount, 0);
    struct Fade {
        double seconds;
        std::optional<std::int64_t> stored;
    };
    // Seconds become whole milliseconds, so 1.25 gives 1250. Any value above zero is an override,
    // even 0.0004 s, which is stored as 0 ms; zero or less clears the override instead.
    for (const Fade f : {Fade{1.25, 1250}, Fade{0.0004, 0}, Fade{0, std::nullopt}, Fade{2.0, 2000}, Fade{-1, std::nullopt}}) {
        EXPECT_TRUE(sheet.setFadeSeconds(0, f.seconds));
        EXPECT_EQ(sheet.cues()[0].transitionOverride, f.stored) << f.seconds;
    }
    // Unlike a fade, a negative wait is stored as it was entered.
    EXPECT_TRUE(sheet.setWaitSeconds(0, -2));
    EXPECT_EQ(sheet.cues()[0].waitTime, -2);
    // Not finite or beyond a day either way: refused, nothing stored.
    for (const double bad : {std::numeric_limits<double>::infinity(), std::nan(""), 86400.5, -1e300}) {
        EXPECT_FALSE(sheet.setFadeSeconds(0, bad));
        EXPECT_FALSE(sheet.setWaitSeconds(0, bad));
    }
    EXPECT_EQ(sheet.cues()[0].waitTime, -2);

    // The fields read and write in the user's locale.
    sheet.fadeField(0)->setText(QLocale().toString(1.25, 'f', 2));
    // setText does not emit editingFinished, so the test emits it to commit the text as leaving
    // the field would.
    emit sheet.fadeField(0)->editingFinished();
    EXPECT_EQ(sheet.cues()[0].transitionOverride, 1250);
    // The field goes back to one decimal while the cue keeps the full 1250 ms.
    EXPECT_EQ(sheet.fadeField(0)->text(), QLocale().toString(1.25, 'f', 1));
    sheet.loopField(0)->setText("-3");
    emit sheet.loopField(0)->editingFinished();
    EXPECT_EQ(sheet.loopField(0)->text(), "0");
}

TEST_F(CueEditorSheetTest, EachRowSaysWhatItsCueDoesOnceItsScenePlayed) {
    SceneConfig plays = named("a", "Alpha");
    plays.steps.push_back(SceneStep("s", std::nullopt, 0, 2000));
    SceneConfig holds = plays;
    holds.id = "h";
    holds.name = "Holding";
    holds.holdLastStep = true;
    // Replaces the fixture's programs, so the sheet finds the playing and the holding scene by the
    // ids a and h.
    catalog.setSceneConfigs({plays, holds});
    CueEditorSheet sheet(nullptr, catalog, actions);
    sheet.addCue("a", "Alpha");
    sheet.addCue("h", "Holding");
    sheet.addCue("a", "Alpha");
    EXPECT_EQ(sheet.outcomeText(0), "Plays once, then starts the next cue");
    // The middle cue has a successor and one loop, but the scene's own hold wins over moving on.
    EXPECT_EQ(sheet.outcomeText(1), "Holds its look until GO (the scene holds)");
    EXPECT_EQ(sheet.outcomeText(2), "Plays once, then holds its last step");
    // The line follows the fields and the end behaviour as they change.
    sheet.setLoopCount(0, 3);
    ASSERT_TRUE(sheet.setWaitSeconds(0, 2.5));
    EXPECT_EQ(sheet.outcomeText(0),
              QStringLiteral("Plays 3 times, waits %1 s, then starts the next cue").arg(QLocale().toString(2.5, 'f', 1)));
    // With endless loops the 2.5 s wait set above is never reached, so the line no longer mentions
    // it.
    sheet.setLoopCount(0, 0);
    EXPECT_EQ(sheet.outcomeText(0), "Loops its scene until GO");
    sheet.setEndBehavior(CueListEndBehavior::goToBlack);
    EXPECT_EQ(sheet.outcomeText(2), "Plays once, then goes to black");
    // An empty id finds no program, and that outcome also replaces the end behaviour of the last
    // cue.
    sheet.pickScene(2, "");
    EXPECT_EQ(sheet.outcomeText(2), "No scene: waits for GO");

    struct Case {
        Cue cue;
        const SceneConfig* program;
        bool last;
        const char* text;
    };
    // Two loops and a wait of 0.1 s, which is too short to be mentioned. In the second case the
    // holding scene hides the loops as well, and "until GO" is dropped because no cue follows.
    Cue brief{"1", 1, "Alpha", "a", 2, 0.1, std::nullopt};
    for (const Case& k : {Case{brief, &plays, false, "Plays 2 times, then starts the next cue"},  // a wait under 0.2 s
                          Case{brief, &holds, true, "Holds its look (the scene holds)"}})
        EXPECT_EQ(CueEditorSheet::cueOutcomeText(k.cue, k.program, k.last, CueListEndBehavior::holdLastScene), k.text);
    velumbra::testing::snapshotView(sheet, "velumbra_cue_editor_sheet_outcomes", QSize(650, 500));
}

TEST_F(CueEditorSheetTest, SaveKeepsIdentityAndCancelChangesNothing) {
    auto list = stored({Cue{"1", 1, "x", "a"}});
    const double createdAt = list->createdAt();
    const double updatedAt = list->updatedAt();
    {
        // The block destroys the cancelled sheet before the store is read again.
        CueEditorSheet sheet(list, catalog, actions);
        sheet.setName("Changed");
        sheet.addCue("g", "gamma");
        sheet.cancelButton()->click();
    }
    EXPECT_EQ(saves, 0);
    auto reread = fetchCueLists(*store).front();
    EXPECT_EQ(reread->name(), "Show");
    EXPECT_EQ(reread->cues().size(), 1u);

    CueEditorSheet sheet(reread, catalog, actions);
    EXPECT_EQ(sheet.endBehavior(), CueListEndBehavior::goToBlack);
    // The trailing space must survive, as names are stored untrimmed.
    sheet.setName("Renamed ");
    sheet.setEndBehavior(CueListEndBehavior::holdLastScene);
    sheet.confirmButton()->click();
    EXPECT_EQ(saves, 1);
    auto saved = fetchCueLists(*store).front();
    EXPECT_EQ(saved->id(), "L1");
    EXPECT_EQ(saved->name(), "Renamed ");
    EXPECT_EQ(saved->createdAt(), createdAt);
    EXPECT_TRUE(saved->isActive());
    // Not strictly greater, since both times may fall on the same clock reading.
    EXPECT_GE(saved->updatedAt(), updatedAt);
    EXPECT_EQ(saved->endBehaviorRaw(), "holdLastScene");
}

TEST_F(CueEditorSheetTest, UnreadableStoredCuesAreNotSavedOver) {
    auto list = stored({Cue{"1", 1, "x", "a"}});
    // Valid JSON, but the id is a number and the other fields are absent, so it does not decode
    // into cues.
    list->setCuesData(QByteArray("[{\"id\": 3}]"));
    storeCueList(*store, *list);
    store->save();
    CueEditorSheet sheet(fetchCueLists(*store).front(), catalog, actions);
    EXPECT_TRUE(sheet.storedCuesUnreadable());
    EXPECT_FALSE(sheet.warningText().isEmpty());
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());
    // Called past the disabled button, because save() has to refuse on its own.
    sheet.save();
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(fetchCueLists(*store).front()->cuesData(), QByteArray("[{\"id\": 3}]"));
}

// Joins name and number, as in "B#1", so one comparison covers both the order and the renumbering.
std::vector<std::string> cueNames(const CueEditorSheet& sheet) {
    std::vector<std::string> names;
    for (const auto& cue : sheet.cues())
        names.push_back(cue.name + "#" + fmt::format("{:.0f}", cue.number));
    return names;
}

// Presses on a row's number (not a control), moves to `to` in the rows' coordinates and lets go.
void dragRow(CueEditorSheet& sheet, int row, QPoint to) {
    QWidget* widget = sheet.rowWidget(row);
    const QPoint start(40, widget->height() / 2);
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(widget, start + QPoint(0, 3));
    // Mouse events take the row's own coordinates while the target is given in those of the rows
    // area, hence the mapping.
    QTest::mouseMove(widget, widget->mapFrom(sheet.rowsArea(), to));
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, widget->mapFrom(sheet.rowsArea(), to));
    QApplication::processEvents();
}

TEST_F(CueEditorSheetTest, RowsReorderByDragAndTheSelectedOnesDeleteWithTheKey) {
    CueEditorSheet sheet(nullptr, catalog, actions);
    // Row positions come from the layout, so the sheet has to be on screen before the geometry is
    // used.
    sheet.show();
    for (const char* name : {"A", "B", "C", "D"})
        sheet.addCue("a", name);
    // The rows settle their height once their outcome lines are laid out.
    for (int i = 0; i < 5; ++i) {
        // Laying out one level can post a request for the next, so the requests are sent in
        // several rounds.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    const auto middleOf = [&](int row) { return sheet.rowWidget(row)->geometry().center().y(); };

    // Dragging the first row below the third: the same order as moveCues gives, renumbered.
    dragRow(sheet, 0, QPoint(40, middleOf(2) + 2));
    // The drop lies just below the middle of the third row, so three middles are above it and the
    // offset is 3: A lands between C and D.
    EXPECT_EQ(cueNames(sheet), (std::vector<std::string>{"B#1", "C#2", "A#3", "D#4"}));
    // The selection follows the dragged cue to its new position.
    EXPECT_EQ(sheet.selectedRows(), (std::set<int>{2}));

    // A click selects, Ctrl adds; a drag from a selected row carries the whole selection to the top.
    QTest::mouseClick(sheet.rowWidget(1), Qt::LeftButton, Qt::NoModifier, QPoint(40, 5));
    QTest::mouseClick(sheet.rowWidget(3), Qt::LeftButton, Qt::ControlModifier, QPoint(40, 5));
    EXPECT_EQ(sheet.selectedRows(), (std::set<int>{1, 3}));
    dragRow(sheet, 3, QPoint(40, 0));
    // The order was B, C, A, D with C and D selected. They go to offset 0 together and keep their
    // relative order.
    EXPECT_EQ(cueNames(sheet), (std::vector<std::string>{"C#1", "D#2", "B#3", "A#4"}));
    EXPECT_EQ(sheet.selectedRows(), (std::set<int>{0, 1}));

    // Delete removes the selected rows; in a field the key edits the text instead.
    sheet.loopField(2)->setFocus();
    QTest::keyClick(sheet.loopField(2), Qt::Key_Backspace);
    EXPECT_EQ(sheet.cues().size(), 4u);
    QTest::mouseClick(sheet.rowWidget(0), Qt::LeftButton, Qt::NoModifier, QPoint(40, 5));
    QTest::mouseClick(sheet.rowWidget(2), Qt::LeftButton, Qt::ShiftModifier, QPoint(40, 5));
    // Shift selects from the row of the last plain click, 0, through 2.
    EXPECT_EQ(sheet.selectedRows(), (std::set<int>{0, 1, 2}));
    // The key goes to the rows area rather than a field, so it removes rows.
    QTest::keyClick(sheet.rowsArea(), Qt::Key_Delete);
    QApplication::processEvents();
    EXPECT_EQ(cueNames(sheet), (std::vector<std::string>{"A#1"}));
    EXPECT_TRUE(sheet.selectedRows().empty());
}

TEST_F(CueEditorSheetTest, NoProgramsDisablesTheMenu) {
    SettableSceneProgramCatalog none;
    CueEditorSheet sheet(nullptr, none, actions);
    EXPECT_FALSE(sheet.addSceneButton()->isEnabled());
}

}  // namespace
}  // namespace velumbra
