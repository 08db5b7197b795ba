// The fixture inspector of the drawer with the views registered in the shared registry: the
// panel with its pickers, the selection's control cards and list, and their writes reaching
// every selected fixture.

#include "app/drawer_container_view.h"
#include "app/fixture_inspector_overlay.h"
#include "app/window_test_support.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/ui/cards/color_card.h"
#include "fixtures/ui/cards/gobo_card.h"
#include "fixtures/ui/cards/gobo_wheel_selector.h"
#include "fixtures/ui/cards/moving_head_control_panel.h"
#include "fixtures/ui/fixture_control_cards.h"
#include "fixtures/ui/cards/gradient_slider.h"
#include "fixtures/ui/cards/output_card.h"
#include "fixtures/ui/cards/quick_color_button.h"
#include "fixtures/ui/fixture_control_store.h"
#include "fixtures/ui/fixture_inspector_content.h"
#include "fixtures/ui/inspector/fixture_inspector_panel.h"
#include "fixtures/ui/inspector/inspector_header.h"
#include "fixtures/ui/inspector/inspector_pickers.h"
#include "fixtures/ui/inspector/selected_fixtures_list.h"
#include "fixtures/ui/setup/behavior_section.h"
#include "fixtures/ui/setup/fixture_setup_view.h"
#include "model/patched_fixture_store.h"
#include "ui/segmented_control.h"
#include "state/selection_manager.h"
#include "view_snapshot.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

// Adds the drawer and a DMX reading to the shared window test. The tests keep one order: store the
// fixtures, make the state, make the drawer, then select and settle before looking at the widgets.
class InspectorDrawerTest : public WindowTest {
protected:
    // Needs makeState to have run, since it dereferences the state. The shared registry supplies
    // the real inspector views. The drawer is shown because Qt reports a child as visible only
    // when its window is, and the tests ask isVisible throughout.
    std::unique_ptr<DrawerContainerView> makeDrawer() {
        DrawerServices services;
        services.defaults = defaults.get();
        auto drawer = std::make_unique<DrawerContainerView>(*state, std::move(services), &ViewFactories::shared());
        drawer->resize(1600, 900);
        drawer->show();
        settle();
        return drawer;
    }
    // Reads the engine's value for universe index 0, which is where fixtures stored with universe
    // 1 end up; the address is the one the fixture was patched with.
    std::uint8_t channel(int address) { return state->dmxStateManager().dmxEngine().getChannel(address, 0); }
};

// Two different profiles are selected on purpose: the shared cards must find each fixture's own
// channels for dimmer and colour.
TEST_F(InspectorDrawerTest, TwoSelectedFixturesShowTheCardsAndASwatchWritesBoth) {
    storeFixture("par-a", "Par A", 1, 1, "lumora-par-7x10-rgb");
    storeFixture("wash", "Wash", 11, 1, "vireo-wash-19");
    makeState();
    auto drawer = makeDrawer();
    // The second argument tells whether to add: false replaces the selection, true extends it.
    state->selectionManager().selectFixture(std::string("par-a"), false);
    state->selectionManager().selectFixture(std::string("wash"), true);  // Shift or Ctrl on the stage
    settle();
    ASSERT_TRUE(drawer->inspector()->isVisible());
    // The drawer hands out the inspector as a general widget. The cast succeeds only if the
    // registry built the real panel, so a null here points at the registration.
    auto* panel = qobject_cast<FixtureInspectorPanel*>(drawer->inspector()->inspector());
    ASSERT_NE(panel, nullptr);
    FixtureInspectorContent* content = panel->outputContent();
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
    // The first quick colour is red, which the channel checks below rely on.
    QuickColorButton* red = content->colorCard()->quickButtons().front();
    QTest::mouseClick(red, Qt::LeftButton);
    settle();
    // Dimmer, red, green of each: the par from 1, the wash from 11 (dimmer 16, red 18).
    for (auto [dimmer, red] : {std::pair{1, 2}, std::pair{16, 18}}) {
        // The offsets differ by profile: the par has its dimmer at its first address and red right
        // after it, while the wash patched at 11 has its dimmer five channels on, at 16, and red
        // at 18. A write that used one fixture's layout for both would miss here.
        EXPECT_EQ(channel(dimmer), 255) << dimmer;
        EXPECT_EQ(channel(red), 255) << red;
        // Green follows red in both profiles, and its 0 shows that the swatch wrote pure red and
        // not white.
        EXPECT_EQ(channel(red + 1), 0) << red;
    }
    // This is the button again; the loop's number of the same name is gone.
    EXPECT_TRUE(red->isSelected());

    // The moving head alone shows its own panel; none closes the inspector.
    state->selectionManager().selectFixture(std::string("wash"), false);
    settle();
    // The panel keeps its shared content but hides it while a type panel is up, so the content
    // pointer taken earlier can still be asked.
    EXPECT_NE(qobject_cast<MovingHeadControlPanel*>(panel->typePanel()), nullptr);
    EXPECT_FALSE(content->isVisible());
    state->selectionManager().selectFixture(std::nullopt, false);
    settle();
    EXPECT_FALSE(drawer->inspector()->isVisible());
}

// Follows a spot from the cards its panel offers down to the byte that one gobo slot writes.
TEST_F(InspectorDrawerTest, ASpotShowsItsPanelsCategoryCardsAndAGoboSlotWritesItsByte) {
    storeFixture("spot", "Spot", 101, 1, "vireo-spot-230");
    makeState();
    auto drawer = makeDrawer();
    state->selectionManager().selectFixture(std::string("spot"), false);
    settle();
    auto* panel = qobject_cast<FixtureInspectorPanel*>(drawer->inspector()->inspector());
    ASSERT_NE(panel, nullptr);
    // A moving head: its own panel holds the category's cards.
    auto* head = qobject_cast<MovingHeadControlPanel*>(panel->typePanel());
    ASSERT_NE(head, nullptr);
    ASSERT_NE(head->controlCards(), nullptr);
    // Collects the titles of the visible cards in display order. Hidden cards are left out, so the
    // comparison covers both which cards show and how they are arranged.
    QStringList shown;
    for (QWidget* card : head->controlCards()->cards())
        if (card->isVisible())
            if (auto* framed = qobject_cast<InspectorCard*>(card))
                shown << framed->title().value_or(QString());
    EXPECT_EQ(shown, (QStringList{"Color", "Output", "Position", "Gobo", "Optics", "Mode"}));

    // Found by type and not by position, so that reordering the cards breaks only the title check
    // above.
    GoboCard* gobo = nullptr;
    for (QWidget* card : head->controlCards()->cards())
        if (auto* g = qobject_cast<GoboCard*>(card))
            gobo = g;
    ASSERT_NE(gobo, nullptr);
    ASSERT_FALSE(gobo->rows().empty());
    // The row's wheel is used on the next line, so the test stops here if the first row is another
    // kind of control.
    ASSERT_EQ(gobo->rows().front().control, GoboCard::Control::wheel);
    GoboSlotButton* slot = gobo->rows().front().wheel->buttons().at(2);
    QTest::mouseClick(slot, Qt::LeftButton);
    settle();
    // The spot starts at 101 and its gobo wheel lies 8 channels further, at 109. The expected
    // value is the middle of the slot's range, which keeps clear of the neighbouring slots.
    EXPECT_EQ(channel(101 + 8), slot->range().midValue());
    EXPECT_TRUE(slot->isSelected());
}

// Grows one selection in three steps, one par, two pars of one profile, then a wash as well, and
// checks what the panel keeps at each step.
TEST_F(InspectorDrawerTest, ASelectedParShowsThePanelWithPickersAndAMixedSelectionTheList) {
    storeFixture("par-a", "Par A", 1, 1, "lumora-par-7x10-rgb");
    storeFixture("par-b", "Par B", 17, 1, "lumora-par-7x10-rgb");
    storeFixture("wash", "Wash", 33, 1, "vireo-wash-19");
    makeState();
    auto drawer = makeDrawer();
    // Asks the drawer again on each call instead of keeping a pointer, so the checks hold even if
    // a new selection brings a new panel.
    const auto panel = [&] { return qobject_cast<FixtureInspectorPanel*>(drawer->inspector()->inspector()); };
    const auto snapshot = [&](const char* name) {
        testing::snapshotView(*panel(), QString::fromLatin1(name), panel()->size());
    };

    state->selectionManager().selectFixture(std::string("par-a"), false);  // a click on the stage
    settle();
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(panel()->kind(), InspectorPanelKind::generic);
    EXPECT_EQ(panel()->header()->titleLabel()->text(), "Par A");
    ASSERT_TRUE(panel()->modePicker()->isVisible());
    QStringList modes;
    for (auto* button : panel()->modePicker()->buttons())
        modes << button->text();
    // Both the names and their order matter: the mapping test below picks its mode by index.
    EXPECT_EQ(modes, (QStringList{"Output", "Stage", "DMX Mapping"}));
    ASSERT_NE(panel()->outputContent()->tabPicker(), nullptr);
    EXPECT_TRUE(panel()->outputContent()->tabPicker()->isVisible());
    EXPECT_NE(panel()->outputContent()->controlCards(), nullptr);
    snapshot("velumbra_fixture_inspector_single");

    state->selectionManager().selectFixture(std::string("par-b"), true);  // Shift or Ctrl adds
    settle();
    // With more than one fixture the header shows the count in place of a name.
    EXPECT_EQ(panel()->header()->titleLabel()->text(), "2 Fixtures Selected");
    EXPECT_NE(panel()->outputContent()->controlCards(), nullptr);
    ASSERT_NE(panel()->outputContent()->listCard(), nullptr);
    snapshot("velumbra_fixture_inspector_same_profile");

    state->selectionManager().selectFixture(std::string("wash"), true);
    settle();
    // The mixed selection treats the two pickers differently: the mode picker still exists but is
    // hidden, while the tab picker is not there at all. Hence one check on visibility and one on
    // null.
    EXPECT_FALSE(panel()->modePicker()->isVisible());
    EXPECT_EQ(panel()->outputContent()->tabPicker(), nullptr);
    ASSERT_NE(panel()->outputContent()->selectedList(), nullptr);
    EXPECT_TRUE(panel()->outputContent()->listCard()->isVisible());
    EXPECT_EQ(panel()->outputContent()->selectedList()->rows().size(), 3u);
    snapshot("velumbra_fixture_inspector_mixed");
}

// Walks the setup page through its life: opened for one fixture, used to edit it, kept for two
// fixtures on the same slot, and removed when the selection mixes profiles.
TEST_F(InspectorDrawerTest, DmxMappingShowsTheSetupPageForOneSlotAndNoneForAMixedPair) {
    // Stored directly and not through storeFixture because the test needs known PAR settings to
    // start from: a linear curve, and a 2.2 that the edit must leave alone.
    storePatchedFixture(*store, PatchedFixture("par-a", "Par A", "lumora-par-7x10-rgb", 1, 1, true,
                                               FixtureSettingsContainer(ParLightSettings{DimmerCurve::linear, 2.2f})));
    storeFixture("par-b", "Par B", 1, 2, "lumora-par-7x10-rgb");  // the same slot in universe 2
    storeFixture("wash", "Wash", 33, 1, "vireo-wash-19");
    makeState();
    auto drawer = makeDrawer();
    // The panel exists before anything is selected, so it can be fetched first and followed
    // through the selections.
    auto* panel = qobject_cast<FixtureInspectorPanel*>(drawer->inspector()->inspector());
    ASSERT_NE(panel, nullptr);
    state->selectionManager().selectFixture(std::string("par-a"), false);
    settle();
    // Index 2 is the third mode; the order is checked in the test above.
    panel->modePicker()->buttons()[2]->click();  // "DMX Mapping"
    settle();
    auto* setup = qobject_cast<FixtureSetupView*>(panel->modeContent());
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(setup->isVisible());
    EXPECT_EQ(setup->editTargets().size(), 1u);
    // The "Behavior" section edits the lead's stored PAR settings.
    auto* curve = setup->behaviorSection()->findChild<QWidget*>(QStringLiteral("Dimmer Curve"));
    ASSERT_NE(curve, nullptr);
    auto* segments = curve->findChild<SegmentedControl*>();
    ASSERT_NE(segments, nullptr);
    EXPECT_TRUE(segments->isVisible());
    // Clicks the centre of the fourth segment, counted from 0, which is the S-curve. Going through
    // the mouse also tests the control's own hit area.
    QTest::mouseClick(segments, Qt::LeftButton, {}, segments->segmentRect(3).center());
    settle();
    // Reads the settings back from the store, so the check covers the write and not just what the
    // control shows. A missing fixture gives an empty optional and fails the comparison. Both
    // returns need the same type, since the lambda's result is deduced.
    const auto stored = [&] {
        for (const auto& fixture : fetchPatchedFixtures(*store))
            if (fixture->id() == "par-a")
                return fixture->settings();
        return std::optional<FixtureSettingsContainer>();
    }();
    EXPECT_EQ(stored, std::optional<FixtureSettingsContainer>(ParLightSettings{DimmerCurve::sCurve, 2.2f}));
    // Looks up the page and its control afresh, because storing the edit may have rebuilt them and
    // the earlier pointers could be stale.
    setup = qobject_cast<FixtureSetupView*>(panel->modeContent());
    ASSERT_NE(setup, nullptr);
    curve = setup->behaviorSection()->findChild<QWidget*>(QStringLiteral("Dimmer Curve"));
    ASSERT_NE(curve, nullptr);
    ASSERT_NE(curve->findChild<SegmentedControl*>(), nullptr);
    EXPECT_EQ(curve->findChild<SegmentedControl*>()->currentIndex(), 3);

    state->selectionManager().selectFixture(std::string("par-b"), true);
    settle();
    setup = qobject_cast<FixtureSetupView*>(panel->modeContent());
    ASSERT_NE(setup, nullptr);
    // Both pars share profile and address and differ only in universe, so one page edits the two
    // together.
    EXPECT_EQ(setup->editTargets().size(), 2u);

    // A QPointer turns null when its object is destroyed, which lets the test see that the page is
    // deleted and not merely hidden.
    QPointer<FixtureSetupView> shown = setup;
    state->selectionManager().selectFixtures({"par-a", "wash"});
    settle();
    // An object passed to deleteLater normally waits for the event loop; this delivers the pending
    // deletions at once, so that the null check below does not depend on timing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // With no page for a mixed pair, the panel falls back to its output content although the mode
    // picked earlier was the mapping.
    EXPECT_EQ(panel->modeContent(), panel->outputContent());
    EXPECT_EQ(shown, nullptr);
}

}  // namespace
}  // namespace velumbra::window_test
