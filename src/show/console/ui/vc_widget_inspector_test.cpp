/*
 * Runs the inspector against the store inside a test context, acting through its controls or
 * through the operations behind them, then compares the stored widget with what the panel shows.
 * An edit reaches the layout only after context.settle(), so the tests settle between an edit and
 * the read that checks it. Selecting a widget needs no such wait: the panel is read straight after
 * select(). The MIDI test waits on the button's text instead, because learning and unbinding
 * finish at a time the test doesn't control.
 */
#include "show/console/ui/vc_widget_inspector.h"

#include "ui/ui_test_support.h"
#include "show/console/ui/console_view_test_support.h"
#include "show/console/ui/vc_editor_drawer.h"
#include "view_snapshot.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace velumbra {
namespace {

using Kind = VCWidgetInspector::ButtonKind;

class ConsoleInspector : public ViewTest {
protected:
    // The context must be loaded before the inspector is built, because the inspector takes the
    // store and the context by reference.
    void SetUp() override {
        ViewTest::SetUp();
        context.load();
        inspector = std::make_unique<VCWidgetInspector>(*context.store, context);
        inspector->resize(280, 600);
    }
    VirtualConsoleStore& store() { return *context.store; }
    // Dereferences the lookup directly, so call it only for a widget still in the layout; a
    // deleted id gives a null pointer, as LabelTintAndDelete checks.
    VCWidget stored(const QUuid& id) { return *store().layout().widget(id); }
    // Adds a widget and makes it the selection, which brings up its panel. The returned copy dates
    // from before any edit: use its id, and read current values through stored().
    VCWidget select(VCWidgetType type, std::optional<VCWidgetAction> action = std::nullopt) {
        const VCWidget widget = context.addWidget(type, 0, 0, 2, 1, action);
        store().setSelectedWidgetId(widget.id);
        return widget;
    }

    // Declared before the inspector so that it is destroyed after it; the inspector holds
    // references into it.
    testing::TestConsoleViewContext context;
    std::unique_ptr<VCWidgetInspector> inspector;
};

TEST_F(ConsoleInspector, LabelTintAndDelete) {
    EXPECT_TRUE(inspector->showsEmptyState());
    const VCWidget widget = select(VCWidgetType::slider);
    EXPECT_FALSE(inspector->showsEmptyState());
    EXPECT_EQ(inspector->headerText(), "Slider Settings");

    // A label of spaces is kept exactly as typed, while a cleared field removes the label. Return
    // commits in both cases.
    inspector->labelField()->setText("   ");
    QTest::keyClick(inspector->labelField(), Qt::Key_Return);
    context.settle();
    EXPECT_EQ(stored(widget.id).label, "   ");
    inspector->labelField()->clear();
    QTest::keyClick(inspector->labelField(), Qt::Key_Return);
    context.settle();
    EXPECT_FALSE(stored(widget.id).label);

    EXPECT_EQ(inspector->tintColor(), QColor("#2563EB"));
    // The alpha of 100 is dropped on saving, since the stored tint has only three channels: 255,
    // 128, 0 becomes FF, 80, 00.
    inspector->setTintColor(QColor(255, 128, 0, 100));
    context.settle();
    EXPECT_EQ(stored(widget.id).tintHex, "#FF8000");
    testing::snapshotView(*inspector, "velumbra_vc_widget_inspector", QSize(280, 600));

    // Deleting must also clear the selection, otherwise the panel would stay open for a widget
    // that is gone.
    inspector->deleteButton()->click();
    context.settle();
    EXPECT_EQ(store().layout().widget(widget.id), nullptr);
    EXPECT_FALSE(store().selectedWidgetId());
    EXPECT_TRUE(inspector->showsEmptyState());
}

TEST_F(ConsoleInspector, ButtonKindAndScenePickers) {
    // The scenes are in place before the selection, so the panel finds them when it fills the
    // picker.
    context.scenes = {{"cfg-1", "Intro"}, {"cfg-2", "Drop"}};
    const VCWidget widget = select(VCWidgetType::button);
    EXPECT_EQ(inspector->kindPicker()->currentText(), "Blackout");
    EXPECT_TRUE(inspector->scenePicker()->isHidden());

    // Switching to the scene kind saves a scene action before any scene is chosen; the picker
    // appears and rests on its placeholder.
    inspector->setButtonKind(Kind::scene);
    context.settle();
    EXPECT_EQ(stored(widget.id).action, VCWidgetAction::button(VCButtonAction::activateScene("")));
    EXPECT_FALSE(inspector->scenePicker()->isHidden());
    EXPECT_EQ(inspector->scenePicker()->currentText(), QString::fromUtf8("\u2014 Select \u2014"));
    // Two scenes plus the placeholder entry make three.
    EXPECT_EQ(inspector->scenePicker()->count(), 3);

    inspector->setSceneSelection(std::string("cfg-2"));
    context.settle();
    // Picking the kind the button already has must keep the chosen scene and not reset it to the
    // placeholder.
    inspector->setButtonKind(Kind::scene);
    context.settle();
    EXPECT_EQ(stored(widget.id).action, VCWidgetAction::button(VCButtonAction::activateScene("cfg-2")));
    EXPECT_EQ(inspector->scenePicker()->currentText(), "Drop");
    // Clearing the scene leaves the widget a scene button; it does not fall back to another kind.
    inspector->setSceneSelection(std::nullopt);
    context.settle();
    EXPECT_EQ(stored(widget.id).action, VCWidgetAction::button(VCButtonAction::activateScene("")));

    inspector->setButtonKind(Kind::cueGo);
    context.settle();
    EXPECT_EQ(stored(widget.id).action, VCWidgetAction::button(VCButtonAction::cueGo()));
    EXPECT_TRUE(inspector->scenePicker()->isHidden());

    // A button holding a slider action shows "Blackout".
    select(VCWidgetType::button, VCWidgetAction::slider(VCSliderTarget::sceneSpeed));
    EXPECT_EQ(inspector->buttonKind(), Kind::blackout);
}

TEST_F(ConsoleInspector, SliderTargetAndGroupPicker) {
    // A slider holding a button action reads as "Master Intensity", and choosing a target then
    // replaces the mismatched action.
    const VCWidget slider = select(VCWidgetType::slider, VCWidgetAction::button(VCButtonAction::cueGo()));
    EXPECT_EQ(inspector->targetPicker()->currentText(), "Master Intensity");
    inspector->setSliderTarget(VCSliderTarget::sceneSpeed);
    context.settle();
    EXPECT_EQ(stored(slider.id).action, VCWidgetAction::slider(VCSliderTarget::sceneSpeed));

    const VCWidget pad = select(VCWidgetType::xyPad);
    // With no groups the picker holds just its placeholder, and the note is visible.
    EXPECT_EQ(inspector->groupPicker()->count(), 1);
    EXPECT_FALSE(inspector->noGroupsNote()->isHidden());
    // An XY pad gets a MIDI note in place of the learn button, so midiButton() is null here and
    // must not be dereferenced.
    EXPECT_NE(inspector->midiNote(), nullptr);
    EXPECT_EQ(inspector->midiButton(), nullptr);
    context.groups = {{"g-1", "Front"}};
    // The signal alone refreshes the open panel, with no new selection: one group plus the
    // placeholder gives two entries.
    emit context.contentChanged();
    EXPECT_EQ(inspector->groupPicker()->count(), 2);
    EXPECT_TRUE(inspector->noGroupsNote()->isHidden());
    inspector->setGroupSelection(std::string("g-1"));
    context.settle();
    EXPECT_EQ(stored(pad.id).action, VCWidgetAction::xyPad(VCXYTarget{"g-1"}));
    inspector->setGroupSelection(std::nullopt);
    context.settle();
    EXPECT_EQ(stored(pad.id).action, VCWidgetAction::xyPad(VCXYTarget{""}));
}

TEST_F(ConsoleInspector, MidiLearnCancelAndUnbindWithTheRealManager) {
    const VCWidget slider = select(VCWidgetType::slider);
    EXPECT_EQ(inspector->midiStatusText(), "Not mapped");
    EXPECT_EQ(inspector->midiButton()->text(), "Learn");
    EXPECT_FALSE(inspector->midiHint()->isHidden());

    inspector->midiButton()->click();
    EXPECT_EQ(inspector->midiStatusLabel()->text(), QString::fromUtf8("Turn a knob\u2026"));
    EXPECT_EQ(inspector->midiButton()->text(), "Cancel");
    EXPECT_EQ(inspector->midiStatusColor(), themeColor(ColorToken::warning));
    EXPECT_TRUE(inspector->midiHint()->isHidden());
    // The mapping names its widget by the UUID as upper-case text without braces. The comparison
    // is on exact text, so the test has to build the same form.
    const std::string idText = slider.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
    ASSERT_TRUE(context.midi->pendingActionBind());
    EXPECT_EQ(context.midi->pendingActionBind()->action, MIDIMappingAction::vcSlider(idText, MIDIValueAxis{0, 1, false}));

    // While learning, the same button cancels and drops the pending bind.
    inspector->midiButton()->click();
    EXPECT_FALSE(context.midi->pendingActionBind());
    EXPECT_EQ(inspector->midiButton()->text(), "Learn");

    // Learn, then a knob turns on the controller.
    inspector->midiButton()->click();
    // The simulated event completes the pending bind. The new mapping shows up later, hence the
    // wait for "Unbind" before the mappings are read.
    context.midi->simulateEvent(MIDIEvent::controlChange(0, 7, 64), "Some Controller");
    ASSERT_TRUE(testing::waitUntil([&] { return inspector->midiButton()->text() == "Unbind"; }));
    ASSERT_EQ(context.mappings->mappings().size(), 1u);
    EXPECT_EQ(inspector->midiStatusText().toStdString(), context.mappings->mappings().front().trigger.displayLabel());
    EXPECT_EQ(inspector->midiStatusColor(), themeColor(ColorToken::accent));

    // A button widget ignores the slider's mapping.
    select(VCWidgetType::button);
    EXPECT_EQ(inspector->midiStatusText(), "Not mapped");
    EXPECT_EQ(inspector->midiButton()->text(), "Learn");
    // The prompt follows the widget type: a button asks for a pad, the slider above asked for a
    // knob.
    inspector->midiButton()->click();
    EXPECT_EQ(inspector->midiStatusText(), QString::fromUtf8("Press a pad\u2026"));

    // Going back to the slider finds its mapping again, so the button offers "Unbind" although a
    // learn was just started on the other widget.
    store().setSelectedWidgetId(slider.id);
    EXPECT_EQ(inspector->midiButton()->text(), "Unbind");
    inspector->midiButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return inspector->midiButton()->text() == "Learn"; }));
    EXPECT_TRUE(context.mappings->mappings().empty());
}

TEST_F(ConsoleInspector, DrawerHoldsPaletteAndInspectorInBothModes) {
    VCEditorDrawer drawer(context);
    EXPECT_EQ(drawer.headerText(), "Console");
    // Edit mode leaves the drawer's title unchanged.
    store().setEditMode(true);
    EXPECT_EQ(drawer.headerText(), "Console");
    select(VCWidgetType::button);
    testing::snapshotView(drawer, "velumbra_vc_editor_drawer", QSize(300, 720));
}

}  // namespace
}  // namespace velumbra
