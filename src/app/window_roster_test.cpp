// The fixture roster in the running window with the shared registry: Ctrl+Shift+F and the
// rail's Fixtures button show it, its "Add" opens the library, and a row click selects the
// fixture on the 2D stage and opens the inspector.

#include "app/fixture_inspector_overlay.h"
#include "app/sidebar_navigation_view.h"
#include "app/stage_area_view.h"
#include "app/window_test_support.h"
#include "fixtures/ui/roster/fixture_roster_content.h"
#include "fixtures/ui/roster/roster_rows.h"
#include "stage/layout/ui/fixture_icons_layer.h"
#include "stage/visualization/ui/stage_canvas_layers.h"
#include "stage/visualization/ui/stage_visualization_view.h"
#include "state/navigation.h"

#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

class WindowRosterTest : public window_test::RunningWindowTest {
protected:
    void SetUp() override {
        RunningWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        settle();
    }
    FixtureRosterContent* roster() const { return qobject_cast<FixtureRosterContent*>(drawer->levelOneContent()); }
};

TEST_F(WindowRosterTest, ShortcutAndRailShowTheRosterWhoseRowsSelectOnTheStage) {
    // Patched as the library does: marked for upload, so the show's sync keeps it.
    const auto fixture = state().addFixture("Front Par", "generic-rgb-par", 1, std::nullopt, std::nullopt, 1);
    ASSERT_NE(fixture, nullptr);
    const std::string id = fixture->id();
    state().syncManager().save();
    state().refreshFixtures();
    settle();

    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(target, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    ASSERT_NE(roster(), nullptr);
    EXPECT_TRUE(roster()->isVisible());
    EXPECT_TRUE(testing::waitUntil([&] { return roster() && roster()->countText() == QStringLiteral("1/1"); }))
        << (roster() ? roster()->countText().toStdString() : std::string("no roster"));

    // The rail's button closes and opens it again.
    SidebarIconButton* button = drawer->rail()->sectionButton(SidebarSection::fixtures);
    ASSERT_NE(button, nullptr);
    button->click();
    settle();
    EXPECT_EQ(roster(), nullptr);
    button->click();
    settle();
    ASSERT_NE(roster(), nullptr);

    // A row click selects the fixture on the 2D stage and opens the inspector.
    auto* area = drawer->stageArea()->findChild<StageAreaView*>();
    ASSERT_NE(area, nullptr);
    area->stageView()->setViewMode(StageViewMode::topDown2D);
    settle();
    RosterFixtureRow* row = roster()->fixtureRow(id);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row->selectButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(state().selectionManager().selectedFixtureIds(), std::set<std::string>{id});
    auto* canvas = dynamic_cast<StageCanvasLayers*>(area->stageView()->canvasWidget());
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->iconsLayer()->selectedFixtureIds(), std::set<std::string>{id});
    ASSERT_NE(drawer->inspector(), nullptr);
    EXPECT_TRUE(drawer->inspector()->isVisible());
    EXPECT_NE(roster(), nullptr);  // the drawer keeps the roster

    // "Add" opens the library section.
    ASSERT_NE(roster()->addButton(), nullptr);
    roster()->addButton()->click();
    settle();
    EXPECT_EQ(state().selectionManager().activeSection(), SidebarSection::fixtureLibrary);
}

}  // namespace
}  // namespace velumbra
