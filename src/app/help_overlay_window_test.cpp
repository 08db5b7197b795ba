// The help views in the real main window over the real application state and the shared view
// registry: the shortcut panel from Ctrl+H and the rail's Help button, closed by Escape and
// its close button; Ctrl+Shift+L for the library section; the MIDI instructions as a markdown view.

#include "app/content_view.h"
#include "app/drawer_container_view.h"
#include "app/main_window.h"
#include "app/sidebar_navigation_view.h"
#include "ui/help_menu_overlay.h"
#include "ui/markdown_view.h"
#include "ui/motion.h"
#include "app/velumbra_app.h"
#include "app/window_test_support.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "inputs/midi_mapping_store.h"
#include "inputs/ui/midi_mappings_view.h"
#include "platform/auth_client.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/navigation.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using namespace std::chrono_literals;

class HelpWindowTest : public window_test::RunningWindowTest {
protected:
    void SetUp() override {
        RunningWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        activate();
    }

    HelpMenuOverlay* overlay() const {
        return qobject_cast<HelpMenuOverlay*>(drawer->overlay(OverlayKind::keyboardShortcuts));
    }

    // Shown along the drawer's full width, resting on its bottom edge.
    void expectAtTheBottom() {
        HelpMenuOverlay* shown = overlay();
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->geometry().bottom(), drawer->height() - 1);
        EXPECT_EQ(shown->width(), drawer->width());
        EXPECT_LT(shown->height(), drawer->height() / 2);
    }
};

TEST_F(HelpWindowTest, CtrlHAndTheHelpButtonShowTheShortcutPanelEscapeAndCloseHideIt) {
    press(Qt::Key_H, Qt::ControlModifier);
    ASSERT_TRUE(state().flag(AppState::Flag::showKeyboardShortcuts));
    expectAtTheBottom();
    testing::snapshotView(*drawer, "velumbra_window_keyboard_shortcuts", drawer->size());
    // The panel takes focus; Escape clears the flag and goes no further.
    EXPECT_TRUE(overlay()->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == overlay());
    press(Qt::Key_Escape);
    EXPECT_FALSE(state().flag(AppState::Flag::showKeyboardShortcuts));
    EXPECT_EQ(overlay(), nullptr);

    drawer->rail()->helpButton()->click();
    settle();
    ASSERT_TRUE(state().flag(AppState::Flag::showKeyboardShortcuts));
    expectAtTheBottom();
    overlay()->closeButton()->click();
    settle();
    EXPECT_FALSE(state().flag(AppState::Flag::showKeyboardShortcuts));
    EXPECT_EQ(overlay(), nullptr);

    // Escape belongs to the panel even while the stage settings panel is open.
    state().stage().setShowStageSettingsPanel(true);
    settle();
    press(Qt::Key_H, Qt::ControlModifier);
    ASSERT_NE(overlay(), nullptr);
    press(Qt::Key_Escape);
    EXPECT_FALSE(state().flag(AppState::Flag::showKeyboardShortcuts));
    EXPECT_TRUE(state().stage().showStageSettingsPanel());
}

TEST_F(HelpWindowTest, CtrlShiftLTogglesTheLibrarySection) {
    press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(state().selectionManager().activeSection(), SidebarSection::fixtureLibrary);
    press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_NE(state().selectionManager().activeSection(), SidebarSection::fixtureLibrary);
}

TEST_F(HelpWindowTest, TheMidiInstructionsTabShowsTheBlocksOfTheInstructionsFile) {
    press(Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    auto* midi = window->findChild<MIDIMappingsView*>();
    ASSERT_NE(midi, nullptr);
    auto* tab = midi->findChild<QPushButton*>(QStringLiteral("tab_Instructions"));
    ASSERT_NE(tab, nullptr);
    tab->click();
    settle();
    auto* view = midi->findChild<MarkdownView*>(QStringLiteral("instructions"));
    ASSERT_NE(view, nullptr);
    // No device is connected, so the view shows the model it starts with.
    ASSERT_EQ(midi->selectedDeviceModel(), MIDIDeviceModel::akaiMPD218);
    QFile file(QStringLiteral(":/midi/akai-mpd218-instructions.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(view->blocks(), markdown::parseBlocks(QString::fromUtf8(file.readAll())));
    EXPECT_TRUE(view->isVisible());
}

// The MIDI view's knob rows: the "Action" picker opens under a click as a user's does (the view
// rebuilt its rows on every state change and took the list away as it opened), and the chosen
// row becomes the knob's mapping.
TEST_F(HelpWindowTest, TheKnobActionPickerOpensUnderAClickAndSetsTheKnob) {
    press(Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    auto* midi = window->findChild<MIDIMappingsView*>();
    ASSERT_NE(midi, nullptr);
    QTest::mouseClick(midi->findChild<QPushButton*>(QStringLiteral("tab_Knobs")), Qt::LeftButton);
    settle();

    const std::pair<const char*, MIDIMappingAction::Kind> choices[] = {
        {"Global Color Hue", MIDIMappingAction::Kind::setGlobalColorHue},
        {"Global Color Saturation", MIDIMappingAction::Kind::setGlobalColorSaturation},
        {"Unmapped", MIDIMappingAction::Kind::setGlobalIntensity},  // the kind is unused: no mapping
    };
    for (const auto& [title, kind] : choices) {
        SCOPED_TRACE(title);
        QWidget* row = midi->contentWidget()->findChild<QWidget*>(QStringLiteral("knobRow0"));
        ASSERT_NE(row, nullptr);
        auto* picker = row->findChild<QComboBox*>(QStringLiteral("knobAction"));
        ASSERT_NE(picker, nullptr);
        ASSERT_TRUE(picker->isVisible());
        QTest::mouseClick(picker, Qt::LeftButton);
        ASSERT_TRUE(testing::waitUntil([&] { return picker && picker->view()->isVisible(); }, 5s))
            << "the picker's list did not open";
        // The list stays open until a row is chosen, whatever else in the show changes meanwhile
        // (a running show changes something many times a second).
        Q_EMIT state().changed();
        settle();
        // A release this soon after the list opened would be taken as the end of the opening click.
        QTest::qWait(QApplication::doubleClickInterval() + 200);
        settle();
        ASSERT_TRUE(picker && picker->view()->isVisible()) << "the picker's list closed by itself";
        QAbstractItemView* list = picker->view();
        const QModelIndex index = list->model()->index(picker->findText(QString::fromUtf8(title)), 0);
        ASSERT_TRUE(index.isValid());
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(index).center());
        const auto& mappings = state().midiMappingStore().mappings();
        if (std::string(title) == "Unmapped") {
            EXPECT_TRUE(testing::waitUntil([&] { return mappings.empty(); }, 5s));
        } else {
            EXPECT_TRUE(testing::waitUntil(
                [&] { return mappings.size() == 1u && mappings.front().action.kind == kind; }, 5s));
        }
        settle();
    }
}

}  // namespace
}  // namespace velumbra
