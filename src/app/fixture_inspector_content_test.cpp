// The fixture inspector of the drawer with the views registered in the shared registry: the
// selection's control cards, and their writes reaching every selected fixture.

#include "app/drawer_container_view.h"
#include "app/fixture_inspector_overlay.h"
#include "app/window_test_support.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/ui/cards/color_card.h"
#include "fixtures/ui/cards/gradient_slider.h"
#include "fixtures/ui/cards/output_card.h"
#include "fixtures/ui/cards/quick_color_button.h"
#include "fixtures/ui/fixture_control_store.h"
#include "fixtures/ui/fixture_inspector_content.h"
#include "state/selection_manager.h"

#include <QTest>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

class InspectorDrawerTest : public WindowTest {
protected:
    std::unique_ptr<DrawerContainerView> makeDrawer() {
        DrawerServices services;
        services.defaults = defaults.get();
        auto drawer = std::make_unique<DrawerContainerView>(*state, std::move(services), &ViewFactories::shared());
        drawer->resize(1600, 900);
        drawer->show();
        settle();
        return drawer;
    }
    std::uint8_t channel(int address) { return state->dmxStateManager().dmxEngine().getChannel(address, 0); }
};

TEST_F(InspectorDrawerTest, TwoSelectedFixturesShowTheCardsAndASwatchWritesBoth) {
    storeFixture("par-a", "Par A", 1, 1, "lumora-par-7x10-rgb");
    storeFixture("par-b", "Par B", 11, 1, "lumora-par-7x10-rgb");
    makeState();
    auto drawer = makeDrawer();
    state->selectionManager().selectFixture(std::string("par-a"), false);
    state->selectionManager().selectFixture(std::string("par-b"), true);  // Shift or Ctrl on the stage
    settle();
    ASSERT_TRUE(drawer->inspector()->isVisible());
    auto* content = qobject_cast<FixtureInspectorContent*>(drawer->inspector()->inspector());
    ASSERT_NE(content, nullptr);
    ASSERT_NE(content->colorCard(), nullptr);
    ASSERT_NE(content->outputCard(), nullptr);
    EXPECT_TRUE(content->colorCard()->isVisible());
    EXPECT_TRUE(content->outputCard()->isVisible());
    EXPECT_EQ(content->store()->fixtures().size(), 2u);
    // The generic output card has neither strobe nor white, whatever the profile has.
    EXPECT_EQ(content->outputCard()->strobeSlider(), nullptr);

    // Full intensity first (unlit pars read 0), then a swatch: both pars, their own addresses.
    Q_EMIT content->outputCard()->intensitySlider()->valueChanged(1.0);
    QuickColorButton* red = content->colorCard()->quickButtons().front();
    QTest::mouseClick(red, Qt::LeftButton);
    settle();
    for (int start : {1, 11}) {
        EXPECT_EQ(channel(start), 255) << start;
        EXPECT_EQ(channel(start + 1), 255) << start;
        EXPECT_EQ(channel(start + 2), 0) << start;
        EXPECT_EQ(channel(start + 3), 0) << start;
    }
    EXPECT_TRUE(red->isSelected());

    // Another selection builds cards for it; none closes the inspector.
    state->selectionManager().selectFixture(std::string("par-b"), false);
    settle();
    EXPECT_EQ(content->store()->fixtures().size(), 1u);
    state->selectionManager().selectFixture(std::nullopt, false);
    settle();
    EXPECT_FALSE(drawer->inspector()->isVisible());
}

}  // namespace
}  // namespace velumbra::window_test
