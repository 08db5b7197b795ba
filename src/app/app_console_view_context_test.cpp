// The console views read the running state's store, groups, programs and MIDI objects.
#include "app/app_console_view_context.h"
#include "app/content_view.h"
#include "app/drawer_container_view.h"
#include "app/stage_area_view.h"
#include "ui/segmented_control.h"
#include "app/window_test_support.h"
#include "inputs/ui/midi_mappings_view.h"
#include "show/console/ui/controllers_section_view.h"
#include "show/console/ui/vc_grid_view.h"
#include "show/console/virtual_console_store.h"
#include "show/scenes/fixture_group.h"
#include "show/scenes/show_record_store.h"

#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using window_test::WindowTest;

class AppConsoleViewContextTest : public WindowTest {};

// Stands where the stage's 3D scene would be: it takes the inputs and drops them, so the window
// can be built and clicked through without a web page behind it.
class ConsoleSwitchStandInScene : public StageSceneWidget {
public:
    explicit ConsoleSwitchStandInScene(QWidget* parent) : StageSceneWidget(parent) {}
    void setInputs(BabylonStageInputs) override {}
};

// The context must hand out the state's own objects. The expectations on the store and the MIDI
// objects compare addresses, so a copy with equal content would fail them.
TEST_F(AppConsoleViewContextTest, ReadsTheStatesObjectsAndGroups) {
    FixtureGroup front(FixtureGroupAttributes{});
    front.setId("g-front");
    front.setName("Front");
    storeFixtureGroup(*store, front);
    // The group is saved before the state is made, so the list expected below can only come from
    // the state's own reading of the store.
    store->save();
    makeState();
    state->refreshGroups();

    AppConsoleViewContext context(*state);
    EXPECT_EQ(&context.consoleStore(), &state->virtualConsoleStore());
    EXPECT_EQ(context.midiManager(), &state->midiManager());
    EXPECT_EQ(context.midiMappingStore(), &state->midiMappingStore());
    EXPECT_EQ(context.fixtureGroups(), (std::vector<ConsoleViewContext::NamedItem>{{"g-front", "Front"}}));
    EXPECT_EQ(context.dispatchContext().scenePrograms, state->virtualConsoleContext().scenePrograms);

    int changes = 0;
    QObject::connect(&context, &ConsoleViewContext::contentChanged, [&] { ++changes; });
    // The count is checked with no pass of the event loop in between, so the context has to relay
    // the signal directly. A queued relay would still show 0 here, and a doubled connection would
    // show 2.
    emit state->changed();
    EXPECT_EQ(changes, 1);

    // MIDI mode shows the mappings view over the state's MIDI objects.
    QWidget holder;
    // The holder owns the view as its parent and is declared after the context, so the view is
    // destroyed before the context and the state it reads.
    auto* midi = qobject_cast<MIDIMappingsView*>(context.makeMidiMappingsView(&holder));
    ASSERT_NE(midi, nullptr);
    EXPECT_EQ(midi->parentWidget(), &holder);
}

// The Console/MIDI switch, the shortcuts and the sidebar share the selection manager's mode;
// the editor drawer shows only for the console in edit mode.
TEST_F(AppConsoleViewContextTest, SwitchAndShortcutsShareTheModeAndMIDIClosesTheEditor) {
    makeState();
    AppConsoleViewContext context(*state);
    // The provider hands out the address of a local object; it is taken back at the end of the
    // test, before that object goes.
    ConsoleViewContext::setProvider([&](AppState&) { return &context; });
    // The stage area without its 3D page, and the console without its 3D preview.
    defaults->setValue(QString::fromLatin1(ControllersSectionView::showStagePreviewKey), false);
    factories.registerStageArea([this](AppState& appState, QWidget* parent) -> QWidget* {
        return new StageAreaView(appState, defaults.get(), parent,
                                 [](BabylonStageInputs, QWidget* scene) { return new ConsoleSwitchStandInScene(scene); });
    });
    // A drawer region opens only with a view in it: the editor drawer's place.
    factories.registerSection(SidebarSection::virtualConsole,
                              [](AppState&, QWidget* parent) -> QWidget* { return new QWidget(parent); });
    DrawerServices services;
    services.defaults = defaults.get();
    ContentView view(*state, std::move(services), &factories);
    view.resize(1400, 800);
    view.show();
    view.activateWindow();
    // Shortcuts reach only an active window, so the key rows below would do nothing before this
    // point.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.drawer()->setFocus();
    auto& selection = state->selectionManager();
    auto& console = state->virtualConsoleStore();
    // Looked up afresh on each call: one row closes the section and a later one opens it again, so
    // a pointer kept across rows might no longer be valid.
    auto section = [&] { return view.findChild<ControllersSectionView*>(); };
    auto shortcut = [&](Qt::Key key) {
        // Closing the section can leave no widget with the focus; the key then goes to the window
        // itself.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &view;
        QTest::keyClick(target, key, Qt::ControlModifier | Qt::ShiftModifier);
    };
    // Clicks the middle of one of two equal segments: at a width of 200, segment 0 is hit at x =
    // 50 and segment 1 at x = 150.
    auto modeSwitch = [&](int segment) {
        SegmentedControl* control = section()->modeSwitch();
        QTest::mouseClick(control, Qt::LeftButton, {},
                          QPoint(control->width() * (2 * segment + 1) / 4, control->height() / 2));
    };

    // One step and the state expected after it. An empty section means that the sidebar shows
    // none.
    struct Row {
        const char* step;
        std::function<void()> act;
        std::optional<SidebarSection> section;
        ControlMode mode;
        bool editorDrawer;
    };
    // The rows run in order on one window, each starting from what the one before left, so a row
    // cannot be moved or dropped alone. Edit mode, for instance, is switched on in the second row
    // and still decides the drawer in the row where V reopens the console.
    const std::vector<Row> rows = {
        // The setting made elsewhere is what the section opens with.
        {"MIDI set, then the sidebar opens the section",
         [&] {
             selection.setControlMode(ControlMode::midi);
             selection.setActiveSection(SidebarSection::virtualConsole);
         },
         SidebarSection::virtualConsole, ControlMode::midi, false},
        {"edit mode while MIDI is shown", [&] { console.setEditMode(true); }, SidebarSection::virtualConsole,
         ControlMode::midi, false},
        {"the switch to Console", [&] { modeSwitch(0); }, SidebarSection::virtualConsole, ControlMode::console, true},
        {"the switch to MIDI in edit mode closes the editor", [&] { modeSwitch(1); }, SidebarSection::virtualConsole,
         ControlMode::midi, false},
        {"V shows the console", [&] { shortcut(Qt::Key_V); }, SidebarSection::virtualConsole, ControlMode::console,
         true},
        {"M shows MIDI", [&] { shortcut(Qt::Key_M); }, SidebarSection::virtualConsole, ControlMode::midi, false},
        {"M again closes the section", [&] { shortcut(Qt::Key_M); }, std::nullopt, ControlMode::midi, false},
        {"V opens it on the console", [&] { shortcut(Qt::Key_V); }, SidebarSection::virtualConsole,
         ControlMode::console, true},
        {"operate mode", [&] { console.setEditMode(false); }, SidebarSection::virtualConsole, ControlMode::console,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        row.act();
        settle();
        EXPECT_EQ(selection.activeSection(), row.section);
        EXPECT_EQ(selection.controlMode(), row.mode);
        EXPECT_EQ(view.drawer()->isLevelOneShown(), row.editorDrawer);
        // With the section closed there are no console widgets to compare. The mode was checked
        // above all the same: after the second M it is still MIDI, though nothing shows it.
        if (!row.section)
            continue;
        ASSERT_TRUE(section());
        const bool midi = row.mode == ControlMode::midi;
        // The context names its mode type in its own scope, so both sides are reduced to whether
        // they mean MIDI.
        EXPECT_EQ(context.controlMode() == ConsoleViewContext::ControlMode::midi, midi);
        EXPECT_EQ(section()->modeSwitch()->currentIndex(), midi ? 1 : 0);
        EXPECT_EQ(section()->headerSymbol(), midi ? "pianokeys" : "square.grid.3x3");
        EXPECT_EQ(section()->midiHolder()->isVisible(), midi);
        EXPECT_EQ(section()->grid()->isVisible(), !midi);
    }
    // The provider outlives this test, so it must not keep pointing at the local context.
    ConsoleViewContext::setProvider({});
}

}  // namespace
}  // namespace velumbra
