// The laser views in the running window's fixture inspector, with the views registered in the
// shared registry: pattern lasers show the laser card, the one known bar its own panel, and
// several bars the bar card.

#include "app/drawer_container_view.h"
#include "app/fixture_inspector_overlay.h"
#include "app/window_test_support.h"
#include "fixtures/ui/fixture_control_cards.h"
#include "fixtures/ui/fixture_inspector_content.h"
#include "fixtures/ui/inspector/fixture_inspector_panel.h"
#include "lasers/ui/laser_bar_card.h"
#include "lasers/ui/laser_bar_control_panel.h"
#include "lasers/ui/laser_card.h"
#include "state/selection_manager.h"

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

class LaserInspectorTest : public WindowTest {
protected:
    // Needs `state` and `defaults` to exist already. The caller owns the drawer; held as a local
    // of the test body, it is destroyed before the state it refers to.
    std::unique_ptr<DrawerContainerView> makeDrawer() {
        DrawerServices services;
        services.defaults = defaults.get();
        auto drawer = std::make_unique<DrawerContainerView>(*state, std::move(services), &ViewFactories::shared());
        drawer->resize(1600, 900);
        drawer->show();
        settle();
        return drawer;
    }
    void select(const std::vector<std::string>& ids) {
        // Only the first id is passed with false, so it starts a new selection and the later ones
        // extend it: bar-a and bar-b become (bar-a, false), (bar-b, true). An empty list leaves
        // the selection as it was.
        for (std::size_t i = 0; i < ids.size(); ++i)
            state->selectionManager().selectFixture(ids[i], i > 0);
        settle();
    }
    // Finds the first card of the requested type in the panel's output stack. Null means no
    // content, no card stack or no match, so callers assert on the result before using it.
    template <typename Card>
    Card* cardInStack(FixtureInspectorPanel* panel) {
        FixtureInspectorContent* content = panel->outputContent();
        if (!content || !content->controlCards())
            return nullptr;
        for (QWidget* card : content->controlCards()->cards())
            if (auto* found = qobject_cast<Card*>(card))
                return found;
        return nullptr;
    }
};

TEST_F(LaserInspectorTest, LasersShowTheirCardsAndTheKnownBarItsPanel) {
    storeFixture("laser-a", "Laser A", 1, 1, "strahlwerk-rgb-2000");
    storeFixture("laser-b", "Laser B", 20, 1, "strahlwerk-rgb-2000");
    storeFixture("bar-a", "Bar A", 101, 1, "lighting-plus-6-eyes-laser-bar");
    storeFixture("bar-b", "Bar B", 201, 1, "lighting-plus-6-eyes-laser-bar");
    makeState();
    auto drawer = makeDrawer();

    select({"laser-a", "laser-b"});
    // This one panel pointer serves all three selections below, so the test also relies on the
    // inspector keeping the same panel object while its contents change.
    auto* panel = qobject_cast<FixtureInspectorPanel*>(drawer->inspector()->inspector());
    ASSERT_NE(panel, nullptr);
    LaserCard* laserCard = cardInStack<LaserCard>(panel);
    ASSERT_NE(laserCard, nullptr);
    EXPECT_TRUE(laserCard->isVisible());
    EXPECT_TRUE(laserCard->sectionTitles().contains("Pattern"));

    // A single bar is looked up through the type panel, not through the card stack used for
    // several fixtures.
    select({"bar-a"});
    EXPECT_EQ(panel->kind(), InspectorPanelKind::laserBar);
    auto* barPanel = qobject_cast<LaserBarControlPanel*>(panel->typePanel());
    ASSERT_NE(barPanel, nullptr);
    EXPECT_TRUE(barPanel->isVisible());
    ASSERT_NE(barPanel->card(), nullptr);
    // The whole list is compared, so an added, missing or reordered section fails here, whereas
    // the laser card above only has to contain its one title.
    EXPECT_EQ(barPanel->card()->sectionTitles(), (QStringList{"Master", "Position", "Color", "Effects"}));
    ASSERT_NE(barPanel->utilitiesCard(), nullptr);
    EXPECT_TRUE(barPanel->utilitiesCard()->isVisible());

    // Going from one bar to two moves the lookup back to the card stack.
    select({"bar-a", "bar-b"});
    LaserBarCard* barCard = cardInStack<LaserBarCard>(panel);
    ASSERT_NE(barCard, nullptr);
    EXPECT_TRUE(barCard->isVisible());
}

}  // namespace
}  // namespace velumbra::window_test
