// The scene-program editor over a real application state: two pars and a moving head on the
// rig, programs saved to the document file, the engine read back after previews.

#include "show/programs/ui/scene_matrix_editor_view.h"

#include "fixtures/library/fixture_manager.h"
#include "fixtures/ui/profile_picker_sheet.h"
#include "inputs/midi_manager.h"
#include "inputs/midi_mapping_store.h"
#include "show/programs/playback/scene_editor_preview_coordinator.h"
#include "show/programs/ui/scene_step_control_store.h"
#include "show/programs/ui/scene_step_slot_inspector.h"
#include "state/app_state_stage.h"
#include "state/navigation.h"
#include "state/scene_chat_view_model.h"
#include "state/selection_manager.h"
#include "state/testing/rig_fixture.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "ui/toggle_chip.h"
#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

namespace velumbra {
namespace program_editor_test {

using testing::kPar;
using testing::rawValues;

// Profile id shared by the patched moving head and the program's "head" slot, so that slot has a
// matching fixture on the rig.
constexpr const char* kHead = "vireo-wash-19";

// A stored program with id "p" and two slots. Only "pars" in the first step carries values; "head"
// has none in either step. "pars" is added first, but slots are ordered by name, so "head" comes
// first and is where the cursor lands on opening.
SceneConfig editorProgram() {
    SceneConfig config;
    config.id = "p";
    config.name = "Pars";
    config.fixtures["pars"] = SceneFixtureSlot(kPar, std::nullopt, 1);
    config.fixtures["head"] = SceneFixtureSlot(kHead, std::nullopt, 1);
    // The first step has no name, so its title falls back to "Step 1", while the second shows its
    // own name. Both start with a fade of 0, which the fade cases rely on as the unchanged value.
    config.steps = {SceneStep("s1", std::nullopt, 0, 1000, {{"pars", rawValues({{"dimmer", 200}, {"red", 255}})}}),
                    SceneStep("s2", std::string("Second"), 0, 1000)};
    config.createdAt = config.updatedAt = 100;
    return config;
}

// Base for the tests below: a patched rig, an application state over it and at most one editor at
// a time. Tests drive the editor through its real buttons and fields, then read back the document,
// the stored program or the output channels.
struct EditorOnTheRig : testing::RigFixture {
    void SetUp() override {
        // The animation switch and the forced appearance are shared by the whole process, so
        // TearDown puts both back for the tests that follow.
        Motion::setAnimationsEnabled(false);
        Theme::shared().setForcedAppearance(Appearance::light);
        // par-a sits at address 1, so channel 1 is its dimmer and channels 2 to 4 are red, green
        // and blue. The channel checks below count on this address.
        patch("par-a", 1);
        patch("head-a", 40, 1, kHead);
        makeState();
    }
    void TearDown() override {
        // The editor keeps a reference to the application state, so it is destroyed here, while
        // the fixture's state is still alive.
        editor.reset();
        Theme::shared().setForcedAppearance(std::nullopt);
        Motion::setAnimationsEnabled(true);
    }
    // Replaces the current editor with one for `id`, or for a new program when there is no id.
    // References and part pointers taken from the previous editor dangle after this call; go
    // through `editor` again instead.
    SceneMatrixEditorView& open(std::optional<std::string> id, std::shared_ptr<SceneChatViewModel> chat = nullptr) {
        // Without this reset the assignment below would build the new editor while the old one
        // still lived, and two editors would work on the same state.
        editor.reset();
        // Navigation names the program before the editor is built, as when the window opens it.
        // The closing tests then read this entry to see whether the editor left the second level.
        state->selectionManager().setActiveLevelTwo(LevelTwoContent::sceneEditor(id));
        editor = std::make_unique<SceneMatrixEditorView>(*state, id, std::move(chat));
        editor->resize(640, 900);
        // The editor has to be on screen: Qt reports children of a hidden parent as not visible,
        // so the isVisible checks would fail without it.
        editor->show();
        settle();
        return *editor;
    }
    // Call this only while a slot is open in the inspector. It uses EXPECT because GoogleTest's
    // fatal assertions need a function returning void, and this one returns a reference.
    SceneStepSlotInspector& inspector() {
        EXPECT_NE(editor->inspector(), nullptr);
        return *editor->inspector();
    }
    // Sends real key events, so the field reports an edit by the user, which a plain setText would
    // not. Selecting everything first makes the typed text replace the old name instead of
    // extending it.
    void rename(const QString& text) {
        editor->nameField()->selectAll();
        QTest::keyClicks(editor->nameField(), text);
        settle();
    }
    // The show's copy of a program, not the editor's. It is null until the program is stored, so
    // waiting code tests the pointer before reading through it.
    const SceneConfig* saved(const std::string& id) { return state->sceneConfigSyncManager().config(id); }

    std::unique_ptr<SceneMatrixEditorView> editor;
};

TEST_F(EditorOnTheRig, ANewProgramSavesOnlyWithAShowStampsCreatedOnceAndStaysDirtyWhenRefused) {
    // Records the coach marks as already seen, so they do not cover the editor. Tests that are not
    // about the tips start this way.
    defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
    auto& e = open(std::nullopt);
    EXPECT_TRUE(e.isNewConfig());
    EXPECT_EQ(e.document().config.name, "New Scene");
    ASSERT_EQ(e.document().config.steps.size(), 1u);
    EXPECT_EQ(e.document().config.steps[0].name, std::optional<std::string>("Step 1"));
    EXPECT_EQ(e.document().config.steps[0].holdMs, 2000);
    // A program without slots shows the starter templates in place of the grid, and with no slot
    // for the cursor there is no inspector either.
    EXPECT_TRUE(e.emptyState()->isVisible());
    EXPECT_FALSE(e.grid()->isVisible());
    EXPECT_FALSE(e.saveButton()->isVisible());
    EXPECT_EQ(e.inspector(), nullptr);
    // The preview starts with the editor, even though this program has no slot to light yet.
    EXPECT_TRUE(state->isPreviewingSceneStep());

    // No show: the refusal lands in lastSyncError and the editor is dirty again.
    rename(QStringLiteral("Opening"));
    EXPECT_TRUE(e.saveButton()->isVisible());
    EXPECT_TRUE(state->selectionManager().isSceneEditorDirty());
    e.saveButton()->click();
    settle();
    EXPECT_EQ(state->lastSyncError(), std::optional<std::string>("Failed to save scene: no active show"));
    // The refused save leaves the edit marked as unsaved, so Save comes back and closing would
    // still ask.
    EXPECT_TRUE(e.isDirty());
    EXPECT_TRUE(e.saveButton()->isVisible());

    // With a show: Save hides at once; createdAt is stamped by the first successful save only.
    programs->startSync("show-1", "user");
    // The test clock moves by hand. Reading it just before the click gives the exact stamp the
    // save must carry.
    scheduler->advance(10);
    const double firstSave = state->now();
    e.saveButton()->click();
    // There is deliberately no settle() before this check: the button must hide within the click
    // itself, not once the write has been confirmed.
    EXPECT_FALSE(e.saveButton()->isVisible());
    // A new program gets its id from the editor, so the test has to read it from the document to
    // find the stored copy.
    const std::string id = e.document().config.id;
    ASSERT_TRUE(testing::waitUntil([&] { return saved(id) && saved(id)->name == "Opening"; }));
    // The successful save also clears the refusal left by the attempt without a show.
    EXPECT_FALSE(state->lastSyncError());
    EXPECT_FALSE(e.isDirty());
    EXPECT_EQ(saved(id)->createdAt, firstSave);
    EXPECT_FALSE(saved(id)->isBuiltIn);
    // Ten seconds between the saves tell the two stamps apart: createdAt stays at firstSave while
    // updatedAt becomes firstSave + 10.
    scheduler->advance(10);
    rename(QStringLiteral("Opening Two"));
    e.saveButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return saved(id) && saved(id)->name == "Opening Two"; }));
    EXPECT_EQ(saved(id)->createdAt, firstSave);
    EXPECT_EQ(saved(id)->updatedAt, firstSave + 10);
}

TEST_F(EditorOnTheRig, ClosingAsksOnlyWhenDirtyAndTheOptionsMarkDirtyButTheDisplayModeDoesNot) {
    defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
    addProgram(editorProgram());
    auto& e = open(std::string("p"));
    // Visual or Raw decides how the grid is drawn and is not part of the program, so switching
    // leaves nothing to save.
    e.rawButton()->click();
    EXPECT_EQ(e.displayMode(), MatrixGridView::DisplayMode::raw);
    EXPECT_FALSE(e.isDirty());
    e.holdChip()->click();
    EXPECT_TRUE(e.document().config.holdLastStep);
    EXPECT_TRUE(e.isDirty());
    EXPECT_EQ(e.holdChip()->toolTip(), QStringLiteral("Stay on the last step instead of deactivating"));
    EXPECT_TRUE(e.loopChip()->toolTip().isEmpty());

    // The click returns while the question is still open, because the answer arrives later through
    // a callback. That lets the test pick up the alert and press its buttons.
    e.closeButton()->click();
    settle();
    QMessageBox* alert = e.discardAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Discard Changes?"));
    EXPECT_EQ(alert->text(), QStringLiteral("Discard Changes?"));  // the body asks too
    for (auto* button : alert->buttons())
        if (button->text() == QStringLiteral("Cancel"))
            button->click();
    settle();
    // Cancel keeps both the edit and the place in the navigation, so the operator carries on where
    // they were.
    EXPECT_TRUE(e.isDirty());
    EXPECT_EQ(state->selectionManager().activeLevelTwo(), LevelTwoContent::sceneEditor("p"));
    // Closing again asks a new question. The alert is fetched afresh, since the earlier pointer
    // may refer to a message box that is gone.
    e.closeButton()->click();
    settle();
    ASSERT_NE(e.discardAlert(), nullptr);
    for (auto* button : e.discardAlert()->buttons())
        if (button->text() == QStringLiteral("Discard"))
            button->click();
    settle();
    // Discard clears the navigation entry. The editor object itself stays until the test replaces
    // it, because the test owns it.
    EXPECT_EQ(state->selectionManager().activeLevelTwo(), std::nullopt);
    EXPECT_FALSE(saved("p")->holdLastStep);  // nothing was saved

    // A clean editor closes at once.
    auto& clean = open(std::string("p"));
    clean.closeButton()->click();
    settle();
    EXPECT_EQ(clean.discardAlert(), nullptr);
    EXPECT_EQ(state->selectionManager().activeLevelTwo(), std::nullopt);
}

// The seen flag is left unset here, so the tips appear on the first showing.
TEST_F(EditorOnTheRig, CoachMarksShowUntilDismissedOnce) {
    auto& e = open(std::nullopt);
    MatrixCoachMarks* coach = e.coachMarks();
    ASSERT_NE(coach, nullptr);
    EXPECT_EQ(coach->positionText(), QStringLiteral("Tip 1 of 3"));
    EXPECT_EQ(coach->nextButton()->text(), QStringLiteral("Next"));
    coach->nextButton()->click();
    QTest::mouseClick(coach, Qt::LeftButton, {}, QPoint(2, 2));  // the backdrop advances too
    EXPECT_EQ(coach->positionText(), QStringLiteral("Tip 3 of 3"));
    EXPECT_EQ(coach->nextButton()->text(), QStringLiteral("Done"));
    EXPECT_EQ(MatrixCoachMarks::tipBody(2),
              QStringLiteral("Click any square to set its look — color, intensity, position. Hold Alt to edit without "
                             "moving the playhead."));
    // Reaching the last tip does not count as dismissal; the flag is still false until the tips
    // are finished or skipped.
    EXPECT_FALSE(defaults->boolValue(QLatin1String(SceneMatrixEditorView::kCoachKey)));
    open(std::nullopt);  // not dismissed: shown again
    ASSERT_NE(editor->coachMarks(), nullptr);
    // Skip counts as dismissal: it removes the tips and stores the flag, so the next editor opens
    // without them.
    editor->coachMarks()->skipButton()->click();
    settle();
    EXPECT_EQ(editor->coachMarks(), nullptr);
    EXPECT_TRUE(defaults->boolValue(QLatin1String(SceneMatrixEditorView::kCoachKey)));
    open(std::nullopt);
    EXPECT_EQ(editor->coachMarks(), nullptr);
}

TEST_F(EditorOnTheRig, TheInspectorOpensOnTheFirstSlotResizesWithinBoundsAndKeepsItsHeight) {
    defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
    addProgram(editorProgram());
    auto& e = open(std::string("p"));
    // Opening puts the cursor on the first slot by name, "head", although the program's first step
    // has values for "pars" alone.
    EXPECT_EQ(e.document().editCursorSlot, std::optional<std::string>("head"));
    ASSERT_NE(e.inspector(), nullptr);
    EXPECT_EQ(e.inspector()->height(), 288);
    // Dragging up is negative and enlarges the pane below the handle. From 288 an upward drag of
    // 5000 goes far past the limit and stops at 800; the downward drag after it would end below
    // zero and stops at 150.
    e.dragInspectorHandle(-5000);
    EXPECT_TRUE(e.isResizingInspector());
    EXPECT_EQ(e.inspectorHeight(), 800);
    e.dragInspectorHandle(5000);
    EXPECT_EQ(e.inspectorHeight(), 150);
    e.endInspectorDrag();
    EXPECT_FALSE(e.isResizingInspector());
    // The height is a stored setting, not a property of one editor, so a newly opened editor
    // starts at the 150 the drag ended with.
    open(std::string("p"));
    ASSERT_NE(editor->inspector(), nullptr);
    EXPECT_EQ(editor->inspector()->height(), 150);

    // The inspector's close button hides it; a cell click opens it on that cell.
    editor->inspector()->closeButton()->click();
    settle();
    EXPECT_EQ(editor->inspector(), nullptr);
    const int pars = 1;  // slots in name order: head, pars
    // The click hits step index 1, which is the second step, in a cell without values. An empty
    // cell opens the inspector just like a filled one.
    editor->grid()->clickAt({MatrixGridView::Hit::Kind::cell, 1, "pars"}, {});
    settle();
    ASSERT_NE(editor->inspector(), nullptr);
    EXPECT_EQ(editor->inspector()->slotName(), "pars");
    EXPECT_EQ(editor->inspector()->stepTitle(), QStringLiteral("Second"));
    (void)pars;
}

TEST_F(EditorOnTheRig, TheAssistantsProgramReplacesTheCopyKeepingOrMovingTheCursor) {
    defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
    addProgram(editorProgram());
    // The test holds the owning pointer and the editor only a weak one, so the conversation
    // outlives the editor and can be examined after its removal.
    auto chat = std::make_shared<SceneChatViewModel>(std::string("p"));
    auto& e = open(std::string("p"), chat);
    // Opening links the two: the conversation receives the editor's copy to work on, and its
    // change hook now leads back to the editor.
    ASSERT_TRUE(chat->workingConfig());
    EXPECT_EQ(chat->workingConfig()->id, "p");
    ASSERT_TRUE(chat->onConfigChanged);
    // The edit comes first so that the adoption has something to override. The name "Edited" must
    // give way to the assistant's, with no merge and no question.
    rename(QStringLiteral("Edited"));
    ASSERT_TRUE(e.isDirty());

    SceneConfig changed = editorProgram();
    changed.name = "From chat";
    changed.fixtures["zeta"] = SceneFixtureSlot(kPar, std::nullopt, 1);
    // Calling the hook directly plays the part of a turn that has stored a changed program.
    chat->onConfigChanged(changed);
    settle();
    EXPECT_FALSE(e.isDirty());
    EXPECT_EQ(e.nameField()->text(), QStringLiteral("From chat"));
    EXPECT_EQ(e.document().editCursorSlot, std::optional<std::string>("head"));  // still there: kept

    // The slot under the cursor disappears. Of the remaining "pars" and "zeta", the cursor takes
    // the first by name.
    changed.fixtures.erase("head");
    chat->onConfigChanged(changed);
    settle();
    EXPECT_EQ(e.document().editCursorSlot, std::optional<std::string>("pars"));  // first by name

    changed.fixtures.clear();
    // The step values go together with the slots, so no step still refers to a slot that the
    // program no longer has.
    for (auto& step : changed.steps)
        step.values.clear();
    chat->onConfigChanged(changed);
    settle();
    EXPECT_EQ(e.document().editCursorSlot, std::nullopt);
    EXPECT_TRUE(e.emptyState()->isVisible());
    EXPECT_EQ(e.inspector(), nullptr);

    // Opening the assistant loads the latest copy again; removal unhooks the conversation.
    state->setFlag(AppState::Flag::showSceneAIChat, false);
    e.assistantButton()->click();
    EXPECT_TRUE(state->flag(AppState::Flag::showSceneAIChat));
    EXPECT_EQ(chat->workingConfig()->name, "From chat");
    // The conversation is still alive after this, so its hook has to be empty; a later turn would
    // otherwise call into a destroyed editor.
    editor.reset();
    EXPECT_FALSE(chat->onConfigChanged);
}

// A collaborator changes the open program: the editor takes it while nothing was edited here,
// merges it with an edit here (their name, this loop), and when both renamed it keeps this
// name and says so; Save then puts back nothing unannounced.
TEST_F(EditorOnTheRig, AnOpenEditorTakesACollaboratorsChangeAndItsSaveKeepsIt) {
    defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
    addProgram(editorProgram());
    auto& e = open(std::string("p"));
    // A second sync manager with its own handle on the same document file acts as the other user,
    // so changes reach the editor through the file as they would from elsewhere.
    SceneConfigSyncManager collaborator(testing::openDocumentFile(documentFile, 10), noBuiltInPrograms.path());
    collaborator.startSync("show-1", "other");
    // Returns only after the write has been confirmed. The callback sets a local flag by
    // reference, so leaving earlier would also let it write to a variable that no longer exists.
    const auto write = [&](const SceneConfig& config) {
        bool written = false;
        collaborator.saveConfig(config, [&](std::optional<std::string> error) {
            EXPECT_EQ(error, std::nullopt);
            written = true;
        });
        ASSERT_TRUE(testing::waitUntil([&] { return written; }));
    };
    // Each poll lets the event loop run, because the stored change reaches the name field through
    // events and would not appear while the test merely waited.
    const auto shownName = [&](const QString& name) {
        return testing::waitUntil([&] {
            settle();
            return e.nameField()->text() == name;
        });
    };

    SceneConfig theirs = editorProgram();
    theirs.name = "Warm Pars";
    write(theirs);
    ASSERT_TRUE(shownName(QStringLiteral("Warm Pars")));
    EXPECT_FALSE(e.isDirty());

    // An edit here makes the next incoming change a merge. Against the common start "Warm Pars"
    // without loop, this side changed the loop and the other side changes the name.
    e.loopChip()->click();
    settle();
    ASSERT_TRUE(e.isDirty());
    theirs.name = "Warm Pars Two";
    write(theirs);
    ASSERT_TRUE(shownName(QStringLiteral("Warm Pars Two")));
    // The merge takes "Warm Pars Two" from the show and keeps the loop from here. The editor stays
    // dirty because the show lacks the loop, and there is no message because the two edits do not
    // collide.
    EXPECT_TRUE(e.isDirty());
    EXPECT_TRUE(e.document().config.loop);
    EXPECT_FALSE(state->lastSyncError());
    e.saveButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return saved("p") && saved("p")->loop && saved("p")->name == "Warm Pars Two"; }));

    rename(QStringLiteral("Mine"));
    // Starting from the stored program leaves the name as the only thing the other side changes;
    // the older `theirs` would also have switched the loop off again.
    theirs = *saved("p");
    theirs.name = "Theirs";
    write(theirs);
    // The name field does not change in this case, so the message is what shows that the other
    // side's change has arrived.
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return state->lastSyncError().has_value();
    }));
    EXPECT_EQ(e.nameField()->text(), QStringLiteral("Mine"));
    EXPECT_NE(state->lastSyncError()->find("Save keeps your name"), std::string::npos) << *state->lastSyncError();
    EXPECT_TRUE(e.isDirty());
}

TEST_F(EditorOnTheRig, PreviewLightsThePlayheadStepAndRemovalClearsIt) {
    defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
    addProgram(editorProgram());
    auto& e = open(std::string("p"));
    // A plain click moves the playhead to the first step as well as the cursor, so the stage shows
    // that step: 200 on par-a's dimmer and 255 on its red.
    e.grid()->clickAt({MatrixGridView::Hit::Kind::cell, 0, "pars"}, {});
    settle();
    EXPECT_EQ(channel(1), 200);
    EXPECT_EQ(channel(2), 255);
    // A hovered fixture is set first so that its clearing can be seen; with an empty set the wait
    // below would end at once, before the clean-up had run.
    state->setHoveredFixtureIds({"par-a"});
    editor.reset();  // the clean-up runs on a later turn of the event loop
    ASSERT_TRUE(testing::waitUntil([&] { return state->hoveredFixtureIds().empty(); }));
    EXPECT_EQ(channel(1), 0);
    EXPECT_EQ(channel(2), 0);
    EXPECT_FALSE(state->isPreviewingSceneStep());
    EXPECT_FALSE(state->selectionManager().isSceneEditorDirty());
    EXPECT_TRUE(state->hoveredFixtureIds().empty());
}

TEST_F(EditorOnTheRig, SoloLightsTheOpenSlotFollowsTheCursorAndGoesDarkOnClose) {
    defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
    // Solo is a stored setting, so it is set before opening and the inspector starts with it on.
    defaults->setValue(QLatin1String(SceneStepSlotInspector::kSoloKey), true);
    addProgram(editorProgram());
    auto& e = open(std::string("p"));
    e.grid()->clickAt({MatrixGridView::Hit::Kind::cell, 0, "pars"}, Qt::AltModifier);  // no playhead move
    settle();
    ASSERT_NE(e.inspector(), nullptr);
    // The record names program, slot and step index. It follows the cell under the cursor, even
    // though Alt kept the playhead where it was.
    EXPECT_EQ(state->soloPreviewSlot(), (SoloPreviewSlot{"p", "pars", 0}));
    EXPECT_EQ(channel(1), 200);

    // Another slot: the old one goes dark, the new one is soloed.
    e.grid()->clickAt({MatrixGridView::Hit::Kind::cell, 0, "head"}, Qt::AltModifier);
    settle();
    EXPECT_EQ(state->soloPreviewSlot(), (SoloPreviewSlot{"p", "head", 0}));
    // "head" has no values in this step and par-a belongs to the slot just left, so its dimmer
    // must fall back from 200 to 0.
    EXPECT_EQ(channel(1), 0);

    // Turning solo off while another program's slot is recorded leaves that record.
    state->setSoloPreviewSlot(SoloPreviewSlot{"other", "x", 0});
    e.inspector()->soloButton()->click();
    EXPECT_EQ(state->soloPreviewSlot(), (SoloPreviewSlot{"other", "x", 0}));
    EXPECT_FALSE(defaults->boolValue(QLatin1String(SceneStepSlotInspector::kSoloKey)));
    // Switching solo on claims the record for the open slot, replacing the entry of the other
    // program that switching off had left alone.
    e.inspector()->soloButton()->click();
    EXPECT_EQ(state->soloPreviewSlot(), (SoloPreviewSlot{"p", "head", 0}));
    e.grid()->clickAt({MatrixGridView::Hit::Kind::cell, 0, "pars"}, Qt::AltModifier);
    settle();
    EXPECT_EQ(channel(1), 200);
    // Closing the inspector leaves no slot to solo, so the record is cleared and the light goes
    // out.
    e.inspector()->closeButton()->click();
    settle();
    EXPECT_EQ(state->soloPreviewSlot(), std::nullopt);
    EXPECT_EQ(channel(1), 0);
}

TEST_F(EditorOnTheRig, FadeAndHoldFieldsStoreWholeMillisecondsAndTheStepTitleFollowsTheName) {
    defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
    addProgram(editorProgram());
    auto& e = open(std::string("p"));
    auto& i = inspector();
    EXPECT_EQ(i.stepTitle(), QStringLiteral("Step 1"));
    // Each row gives the typed text, the stored fade and whether it counts as an edit. A negative
    // such as -200 is stored as 0, and typing 0 over 0 still marks the program dirty, while
    // letters and an empty field are ignored.
    const struct {
        QString text;
        std::int64_t fade;
        bool dirty;
    } cases[] = {{"-200", 0, true}, {"abc", 0, false}, {"0", 0, true}, {"750", 750, true}, {"", 750, false}};
    for (const auto& c : cases) {
        // Reopening the stored program gives each case a clean copy with a fade of 0. It also ends
        // the life of `e` and `i`, which belong to the first editor.
        open(std::string("p"));
        editor->inspector()->commitFade(c.text);
        // For ignored input the expected fade is the program's own 0, so the last row's 750 is not
        // used.
        EXPECT_EQ(editor->document().config.steps[0].fadeMs, c.dirty ? c.fade : 0) << c.text.toStdString();
        EXPECT_EQ(editor->isDirty(), c.dirty) << c.text.toStdString();
    }
    // Hold follows the same lower limit: the stored 1000 becomes 0 for an entry of -1.
    editor->inspector()->commitHold(QStringLiteral("-1"));
    EXPECT_EQ(editor->document().config.steps[0].holdMs, 0);
    (void)e;
}

TEST_F(EditorOnTheRig, TemplatesAndAddedSlotsFillTheProgramKeepingItsIdAndName) {
    defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
    auto& e = open(std::nullopt);
    const std::string id = e.document().config.id;
    e.applyTemplate(MatrixEmptyState::Template::colorCycle);
    // A template replaces the contents but not the identity, so a later Save still writes to the
    // same program under the name the operator sees.
    EXPECT_EQ(e.document().config.id, id);
    EXPECT_EQ(e.document().config.name, "New Scene");
    EXPECT_EQ(e.document().config.fixtures.size(), 2u);
    EXPECT_EQ(e.document().config.steps.size(), 4u);
    for (const auto& [slot, fixture] : e.document().config.fixtures)
        EXPECT_EQ(fixture.profileId, kPar) << "the rig's par, not the library's first";
    EXPECT_TRUE(e.document().config.loop);
    EXPECT_TRUE(e.isDirty());
    EXPECT_EQ(e.document().editCursorSlot, matrix::slotOrder(e.document().config).front());
    EXPECT_TRUE(e.grid()->isVisible());
    ASSERT_NE(e.inspector(), nullptr);

    // Adding a slot: defaults in every step, existing entries kept, colour keeps rgb out.
    const auto& profile = state->fixtureManager().profiles().at(kPar);
    // This must be a copy, since addSlot changes the document's own map and the check for a new
    // slot name would otherwise compare the map with itself.
    const auto slotsBefore = e.document().config.fixtures;
    e.addSlot(profile);
    ASSERT_TRUE(e.document().editCursorSlot);
    // The cursor moves to the slot just added, which is how the test learns the name the editor
    // chose for it.
    const std::string name = *e.document().editCursorSlot;
    EXPECT_FALSE(slotsBefore.count(name));
    EXPECT_EQ(e.document().config.fixtures.at(name), SceneFixtureSlot(kPar, std::nullopt, 1));
    // Every step of the template is seeded, not just the one at the playhead, so the new slot is
    // lit throughout the program.
    for (const auto& step : e.document().config.steps)
        EXPECT_EQ(step.values.at(name).channels,
                  (std::map<std::string, std::uint8_t>{{"blue", 255}, {"dimmer", 200}, {"green", 255}, {"red", 255}, {"strobe", 8}}));
    const std::string first = matrix::slotOrder(e.document().config).front();
    SceneConfig before = e.document().config;
    // A second slot with an already used profile must get a name of its own; reusing one would
    // overwrite an existing slot, which the loop below would notice.
    e.addSlot(state->fixtureManager().profiles().at(e.document().config.fixtures.at(first).profileId));
    for (const auto& [slot, unused] : before.fixtures)
        EXPECT_EQ(e.document().config.fixtures.at(slot), before.fixtures.at(slot));
}

TEST_F(EditorOnTheRig, ANewSlotOpensItsOwnShutterAndClosingGivesTheStageBackAsItWas) {
    defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
    // The operator drops a Spot 230 on the stage and sets par-a green live.
    const auto spot = state->stage().addFixtureFromProfile("vireo-spot-230", FixturePosition(), std::nullopt, 1);
    ASSERT_NE(spot, nullptr);
    // This is a channel number counted from 1, while the wire readings are indexed from 0. The
    // dimmer, sixth in the list, is channel s + 5 and so index s + 4; the shutter after it is
    // index s + 5.
    const int s = int(spot->dmxAddress());  // pan, panFine, tilt, tiltFine, speed, dimmer, shutter, ...
    state->setChannel(1, 255, 0);
    state->setChannel(3, 180, 0);
    addSacnReceiver();
    // The reading covers the par and the spot with the live values in place. It is the picture the
    // stage must return to after closing.
    const auto before = onWire(s + 14);

    // Each slot's shutter takes its profile's open value: 8 opens the par, strobes the spot
    // and shuts the profile spot.
    auto& e = open(std::nullopt);
    const struct {
        const char* profile;
        std::uint8_t shutter;
    } cases[] = {{kPar, 8}, {"vireo-spot-230", 0}, {"quellon-profile-300-cmyi", 32}};
    for (const auto& c : cases) {
        e.addSlot(state->fixtureManager().profiles().at(c.profile));
        const std::string name = *e.document().editCursorSlot;
        EXPECT_EQ(e.document().config.steps[0].values.at(name).channels.at("strobe"), c.shutter) << c.profile;
    }
    settle();
    const auto previewed = onWire(s + 14);
    EXPECT_EQ(previewed[std::size_t(s + 4)], 200);  // the spot's dimmer
    EXPECT_EQ(previewed[std::size_t(s + 5)], 0) << "the spot's shutter stays open";

    // Closing the editor puts back the live green and the spot's resting position.
    editor.reset();
    // The clean-up runs after the editor is gone, so the test polls until the whole range matches,
    // not just the channels it touched.
    ASSERT_TRUE(testing::waitUntil([&] { return onWire(s + 14) == before; }));
    EXPECT_EQ(before[2], 180);
    // Index s - 1 is the spot's pan. Its resting 128 shows that the comparison was not made
    // against a dark, zeroed frame.
    EXPECT_EQ(before[std::size_t(s - 1)], 128);
}

TEST_F(EditorOnTheRig, AColourAndIntensityPickedForANewSlotPlayAsTheInspectorShowsThem) {
    defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
    programs->startSync("show-1", "user");
    auto& e = open(std::nullopt);
    e.addSlot(state->fixtureManager().profiles().at(kPar));  // seeds white at dimmer 200
    settle();
    SceneStepControlStore& store = inspector().store();
    // Colour and intensity are set one after the other to show that neither disturbs the other:
    // the colour stays full blue after the intensity is halved.
    store.setColor(RGBColor{0, 0, 255});
    store.setIntensity(0.5f);
    settle();
    EXPECT_EQ(store.color(), std::optional<RGBColor>(RGBColor{0, 0, 255}));
    EXPECT_EQ(store.intensity(), std::optional<float>(0.5f));

    const std::string id = e.document().config.id;
    e.saveButton()->click();
    // Activation by id plays the stored program, so the test waits until the saved copy with its
    // slot has arrived.
    ASSERT_TRUE(testing::waitUntil([&] { return saved(id) && !saved(id)->fixtures.empty(); }));
    addSacnReceiver();
    ASSERT_TRUE(state->activateSceneConfig(id));
    const auto wire = onWire(4);  // par-a: dimmer, red, green, blue
    // Half intensity is 0.5 × 255 = 127.5, sent as 127 on the dimmer. Blue stays at 255: the
    // intensity goes to the dimmer alone and is not applied to the colour a second time.
    EXPECT_EQ(wire, (std::vector<int>{127, 0, 0, 255}));
}

TEST_F(EditorOnTheRig, TheMidiChipPlacesAndWithdrawsABindRequestForThisProgram) {
    defaults->setValue(QLatin1String(SceneMatrixEditorView::kCoachKey), true);
    addProgram(editorProgram());
    auto& midi = state->midiManager();
    // Without a show the store would refuse what a press bound: the chip asks for none.
    open(std::string("p")).midiChip()->click();
    EXPECT_EQ(midi.pendingActionBind(), std::nullopt);
    EXPECT_EQ(editor->midiChipState(), SceneMatrixEditorView::MidiChipState::unbound);
    // Publishing a show lets the mapping store load, which happens later, so the test waits for it
    // before opening the editor whose chip may place requests.
    shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
    ASSERT_TRUE(testing::waitUntil([&] { return state->midiMappingStore().hasLoaded(); }));
    auto& e = open(std::string("p"));
    const struct {
        // A pending request counts as this chip's own only when it names this program; one for
        // "other" leaves the chip reading "MIDI".
        std::optional<PendingActionBind> pending;
        SceneMatrixEditorView::MidiChipState chip;
        QString text;
    } cases[] = {
        {std::nullopt, SceneMatrixEditorView::MidiChipState::unbound, "MIDI"},
        {PendingActionBind{MIDIMappingAction::activateSceneConfig("other"), std::nullopt},
         SceneMatrixEditorView::MidiChipState::unbound, "MIDI"},
        {PendingActionBind{MIDIMappingAction::activateSceneConfig("p"), std::nullopt},
         SceneMatrixEditorView::MidiChipState::awaiting, QStringLiteral("Press a pad…")},
    };
    for (const auto& c : cases) {
        midi.setPendingActionBind(c.pending);
        EXPECT_EQ(e.midiChipState(), c.chip);
        EXPECT_EQ(e.midiChip()->text(), c.text);
    }
    midi.setPendingActionBind(PendingActionBind{MIDIMappingAction::activateSceneConfig("other"), std::nullopt});
    e.midiChip()->click();  // replaces the other program's request
    // The request carries the program's name along with its id, and there is one pending request
    // at a time, so the one for "other" is gone.
    EXPECT_EQ(midi.pendingActionBind(),
              (std::optional<PendingActionBind>(PendingActionBind{MIDIMappingAction::activateSceneConfig("p"), "Pars"})));
    EXPECT_EQ(e.midiChip()->toolTip(),
              QStringLiteral("Cancel — press a pad on your MIDI controller to bind it to this scene"));
    // Pressing while the chip waits for a pad withdraws the request instead of placing it again.
    e.midiChip()->click();
    EXPECT_EQ(midi.pendingActionBind(), std::nullopt);
    // The pad binding is kept outside the program, so pressing the chip leaves nothing to save.
    EXPECT_FALSE(e.isDirty());
}

TEST_F(EditorOnTheRig, SnapshotsOfTheEmptyStateCoachMarksAndInspector) {
    auto& fresh = open(std::nullopt);
    ASSERT_NE(fresh.coachMarks(), nullptr);
    testing::snapshotView(fresh, QStringLiteral("program-editor-coach"), QSize(640, 700));
    // Skip stores the seen flag as well as clearing the picture, so the editor opened for the
    // inspector pictures below shows no tips.
    fresh.coachMarks()->skipButton()->click();
    settle();
    testing::snapshotView(fresh, QStringLiteral("program-editor-empty"), QSize(640, 700));
    addProgram(editorProgram());
    auto& e = open(std::string("p"));
    e.grid()->clickAt({MatrixGridView::Hit::Kind::cell, 0, "pars"}, {});
    settle();
    ASSERT_NE(e.inspector(), nullptr);
    testing::snapshotView(e, QStringLiteral("program-editor-inspector-visual"), QSize(640, 900));
    // The same cell stays open across the switch, so the two inspector pictures differ by display
    // mode and not by selection.
    e.rawButton()->click();
    settle();
    testing::snapshotView(e, QStringLiteral("program-editor-inspector-raw"), QSize(640, 900));
    EXPECT_EQ(e.displayMode(), MatrixGridView::DisplayMode::raw);
}

}  // namespace program_editor_test
}  // namespace velumbra
