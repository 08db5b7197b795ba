// The toolbar of the running application's main window over its real state: the connection
// indicator leads and opens its panel below itself; the blackout button trails and runs the one
// Ctrl+Shift+B action that the window's menu carries too.

#include "app/connections_popover.h"
#include "app/connections_status_indicator.h"
#include "app/content_view.h"
#include "app/main_window.h"
#include "app/ui/blackout_toolbar_button_styled.h"
#include "app/root_screens.h"
#include "app/root_view.h"
#include "app/window_test_support.h"
#include "state/state_restoration_coordinator.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "inputs/midi_manager.h"
#include "show/scenes/lighting_coordinator.h"
#include "view_snapshot.h"

#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

class ToolbarWindowTest : public RunningWindowTest {
protected:
    void SetUp() override {
        RunningWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        settle();
        content = window->contentView();
    }

    ContentView* content = nullptr;
};

TEST_F(ToolbarWindowTest, TheIndicatorLeadsAndOpensItsPanelBelowIt) {
    ConnectionsStatusIndicator* indicator = content->connectionsIndicator();
    ASSERT_NE(indicator, nullptr);
    auto* bar = indicator->parentWidget()->layout();
    ASSERT_NE(bar, nullptr);
    // The show switcher leads; the indicator follows it.
    EXPECT_EQ(bar->itemAt(0)->widget(), static_cast<QWidget*>(window->rootView()->showSwitcher()));
    EXPECT_EQ(bar->itemAt(1)->widget(), indicator);
    ASSERT_TRUE(testing::waitUntil([&] { return state().syncManager().syncStatus().kind == SyncStatus::Kind::synced; }));
    // The window starts MIDI with the live services; this case wants it stopped.
    state().midiManager().stop();
    settle();
    // A current show synced, no DMX interface, MIDI stopped.
    EXPECT_EQ(indicator->text(), QStringLiteral("Connections 1/2"));
    EXPECT_EQ(indicator->aggregateSeverity(), ConnectionRowState::Severity::degraded);
    EXPECT_EQ(indicator->toolTip(), QStringLiteral("Some connections are degraded \u2014 click to inspect"));
    testing::snapshotView(*indicator, QStringLiteral("velumbra_connections_indicator_degraded"));

    QTest::mouseClick(indicator, Qt::LeftButton, {}, indicator->rect().center());
    settle();
    ConnectionsPopover* popover = indicator->popover();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_GE(popover->geometry().top(), indicator->mapToGlobal(QPoint(0, indicator->height())).y() - 1);
    EXPECT_EQ(popover->syncRow()->detail(), QStringLiteral("All changes synced"));
    popover->close();
    settle();
    EXPECT_FALSE(indicator->showingPopover());
}

TEST_F(ToolbarWindowTest, BlackoutButtonShortcutAndMenuRunOneAction) {
    BlackoutToolbarButtonStyled* button = content->blackoutButton();
    auto* bar = button->parentWidget()->layout();
    EXPECT_EQ(bar->itemAt(bar->count() - 1)->widget(), button);
    EXPECT_EQ(button->text(), QStringLiteral("Blackout"));
    auto& engine = state().dmxStateManager().dmxEngine();
    // The show's first live state from the document store lands once; a blackout pressed before
    // it would be undone by it.
    testing::waitUntil([&] { return state().stateRestorationCoordinator().cloudStateRestored(); },
                       std::chrono::milliseconds(5000));
    settle();

    QTest::keyClick(window, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_TRUE(engine.isBlackout());
    EXPECT_EQ(button->text(), QStringLiteral("Restore"));
    EXPECT_FALSE(button->isPressed());
    ASSERT_TRUE(content->toast());
    EXPECT_EQ(content->toast()->message, QStringLiteral("Blackout activated"));
    EXPECT_EQ(state().lightingCoordinator().undoStack().size(), 1u);

    // The menu's item is the same action: undo state and toast as well.
    EXPECT_EQ(window->blackoutAction(), content->blackoutAction());
    window->blackoutAction()->trigger();
    settle();
    EXPECT_FALSE(engine.isBlackout());
    EXPECT_EQ(button->text(), QStringLiteral("Blackout"));
    EXPECT_EQ(content->toast()->message, QStringLiteral("Lights restored"));
    EXPECT_EQ(state().lightingCoordinator().undoStack().size(), 2u);

    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    settle();
    EXPECT_TRUE(engine.isBlackout());
    EXPECT_EQ(state().lightingCoordinator().undoStack().size(), 3u);
}

}  // namespace
}  // namespace velumbra::window_test
