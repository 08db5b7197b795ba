// The running drawer's fixture inspector over a real rig, watched on the wire (sACN on
// loopback): every bundled profile's panel drives its fixture through its main control, its
// colour swatches colour the beam and its pattern tiles show a pattern, judged by what the
// stage derives from the bytes sent, and nothing leaves the fixture's footprint; a mode
// change builds the laser panel anew, so no
// control of the old mode writes into the next fixture; "Enable RGB" writes the profile's own
// manual colour value.

#include "app/drawer_container_view.h"
#include "app/fixture_inspector_overlay.h"
#include "fixtures/library/fixture_manager.h"
#include "fixtures/library/fixture_profile_store.h"
#include "log_capture.h"
#include "platform/app_paths.h"
#include "platform/json_coding.h"
#include "fixtures/ui/cards/effect_card.h"
#include "fixtures/ui/cards/card_rows.h"
#include "fixtures/ui/cards/color_card.h"
#include "fixtures/ui/cards/quick_color_button.h"
#include "fixtures/ui/cards/gradient_slider.h"
#include "fixtures/ui/cards/moving_head_control_panel.h"
#include "fixtures/ui/cards/output_card.h"
#include "fixtures/ui/fixture_control_cards.h"
#include "fixtures/ui/fixture_inspector_content.h"
#include "fixtures/ui/inspector_card.h"
#include "fixtures/ui/inspector/fixture_inspector_panel.h"
#include "fixtures/ui/inspector/horizontal_channel_fader.h"
#include "fixtures/ui/inspector/inline_channel_faders.h"
#include "fixtures/ui/panels/dimmer_control_panel.h"
#include "fixtures/ui/panels/effect_control_panel.h"
#include "fixtures/ui/panels/effect_device_controllers.h"
#include "fixtures/ui/panels/flame_control_panel.h"
#include "fixtures/ui/panels/haze_control_panel.h"
#include "fixtures/ui/panels/led_bar_control_panel.h"
#include "fixtures/ui/panels/led_strobe_control_panel.h"
#include "fixtures/ui/panels/smoke_control_panel.h"
#include "fixtures/ui/panels/strobe_control_panel.h"
#include "fixtures/ui/setup/fixture_setup_view.h"
#include "lasers/laser_service.h"
#include "lasers/ui/laser_bar_card.h"
#include "lasers/ui/laser_bar_control_panel.h"
#include "lasers/ui/laser_card.h"
#include "lasers/ui/laser_components.h"
#include "lasers/ui/laser_control_panel.h"
#include "lasers/ui/pattern_selector_grid.h"
#include "state/selection_manager.h"
#include "stage/visualization/visual_state_derivation.h"
#include "state/testing/rig_fixture.h"
#include "ui/continuous_slider.h"
#include "ui/switch_toggle.h"
#include "ui/value_range_selector.h"
#include "ui/view_factories.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <typeinfo>

namespace velumbra {
namespace {

// Buttons that pick what the other controls edit rather than a channel's value.
bool picksWhatOthersEdit(const QAbstractButton& button) {
    // typeid on a reference to a polymorphic type gives the dynamic class, so a plain
    // QAbstractButton& is enough here. The spelling of name() is up to the compiler and may be
    // mangled, hence the search for a substring below rather than a comparison for equality.
    const std::string type = typeid(button).name();
    // Renaming one of these button classes silently takes it off the list; driveEveryCard would
    // then press it like an ordinary button.
    for (const char* picker : {"LEDStrobeModeButton", "LaserHeadModeButton", "HeadIndicatorButton", "LEDBarModeButton"})
        if (type.find(picker) != std::string::npos)
            return true;
    return false;
}

// Shared steps of the tests below. A test calls openDrawer() first, since `inspector` is null
// until then, and then patches with addFixture(), selects with click(), acts on a widget, lets the
// result travel with settleAll() and reads the outcome with frame(). Reading the wire without
// settling could catch the bytes from before the action.
class FixturePanelsWireTest : public testing::RigFixture {
protected:
    // The drawer was built on a reference to `*state`, so it is torn down here, while everything
    // the base class holds is still alive.
    ~FixturePanelsWireTest() override { drawer.reset(); }

    // The state, the sACN receiver and the drawer with the views of the shared registries.
    void openDrawer() {
        // The state has to come first: the laser service and the drawer below are both reached
        // through `state`.
        makeState();
        addSacnReceiver();
        // Output has started, as in the window: the laser controller writes into the engine from
        // then on (the rig never starts the output thread, so it is handed the engine here).
        LaserService::of(state->dmxStateManager())->attachEngine(&engine());
        settleAll();
        DrawerServices services;
        services.defaults = defaults.get();
        drawer = std::make_unique<DrawerContainerView>(*state, std::move(services), &ViewFactories::shared());
        drawer->resize(1600, 1000);
        drawer->show();
        settleAll();
        // The cast gives null when the drawer holds some other kind of inspector; the drawer keeps
        // ownership, and this is just a typed view of its widget.
        inspector = qobject_cast<FixtureInspectorPanel*>(drawer->inspector()->inspector());
        // gtest's fatal assertions return from the enclosing function, so helpers that use them,
        // like this one, have to return void.
        ASSERT_NE(inspector, nullptr);
    }
    // Brings the application to rest without real time passing. One round handles queued events,
    // then deletions asked for with deleteLater(), then steps the scheduler by zero. Deferred
    // deletions need their own call because processEvents() outside a running event loop does not
    // carry them out, and a replaced panel would otherwise still be found by findChildren().
    void settleAll() {
        // Several rounds, because handling one event can post another, or a scheduler step can
        // queue a repaint or a deletion that a single pass would leave pending.
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            scheduler->advance(0);
        }
    }
    // A click on the fixture on the 2D stage, then the panel's entrance. The inspector slides in
    // on the wall clock: its panel reads the fixture's values once it shows, and only then is it
    // what a user drives.
    void click(const std::string& id) {
        // Selecting through the state's selection manager stands in for the click on the stage;
        // the inspector then reacts to the selection by itself.
        state->selectionManager().selectFixture(id, false);
        settleAll();
        scheduler->advance(0.5);
        settleAll();
        // A non-fatal check: if the inspector never shows, the failure is recorded and the test
        // goes on to its own checks.
        EXPECT_TRUE(testing::waitUntil([this] { return inspector->isVisible(); }));
        settleAll();
    }
    // Searches the state's present list on each call, so a caller gets the object as it stands
    // after the latest refresh; an unknown id, including the empty one addFixture() returns on
    // failure, gives null.
    PatchedFixturePtr fixture(const std::string& id) {
        for (const auto& f : state->fixtures())
            if (f->id() == id)
                return f;
        return nullptr;
    }
    // Patches one fixture at a start address and returns its id, or an empty string when the state
    // refuses it. The profile id is passed for the first two arguments alike.
    std::string addFixture(const std::string& profileId, std::int64_t address) {
        const auto added = state->addFixture(profileId, profileId, address, std::nullopt, std::nullopt, 1);
        // Saved, refreshed and settled before returning, so that a caller can go straight on to
        // click() or fixture() with the id.
        state->syncManager().save();
        state->refreshFixtures();
        settleAll();
        return added ? added->id() : std::string();
    }
    // The whole universe as received, one int per slot. DMX addresses count from 1 and the vector
    // from 0, so address a is found at index a - 1 throughout these tests.
    std::vector<int> frame() { return onWire(512); }

    template <class T>
    T* visible(QWidget* root) {
        // The search goes through all descendants and takes the first that would show if `root`
        // were shown. Cards on a hidden page are thus skipped, while the state of the window
        // around `root` does not matter.
        for (T* child : root->findChildren<T*>())
            if (child->isVisibleTo(root))
                return child;
        return nullptr;
    }

    // Each control card shown under `root` (cards inside another card belong to it), driven
    // through its sliders, then its range buttons, then its other buttons until the fixture's
    // bytes move: a card whose controls move none of them drives nothing. Cards that only read
    // out (no control) are passed over, as are buttons that pick what the other controls edit
    // (the patch's DMX mode, a head, all heads or one, a bar's segment mode); `keepAsIs` (a flame
    // machine's arm switch) stays as set.
    void driveEveryCard(QWidget* root, int start, std::int64_t count, const QWidget* keepAsIs = nullptr,
                        const std::function<void()>& fromRest = {}) {
        // Cuts the fixture's own slots out of the frame: with start 5 and count 3 it returns
        // indices 4 to 6, which are addresses 5 to 7. Changes elsewhere in the universe do not
        // count as the card's doing.
        const auto footprint = [&] {
            const std::vector<int> all = frame();
            return std::vector<int>(all.begin() + start - 1, all.begin() + start - 1 + count);
        };
        // Held as QPointers because driving one card can rebuild the panel and delete the others;
        // a deleted card then reads as null instead of dangling.
        std::vector<QPointer<InspectorCard>> cards;
        for (InspectorCard* card : root->findChildren<InspectorCard*>()) {
            if (!card->isVisibleTo(root))
                continue;
            bool nested = false;
            // Climbs from the card's parent until it meets another card or reaches `root`. `root`
            // itself is not examined, so its own class cannot make the cards in it count as
            // nested.
            for (QWidget* up = card->parentWidget(); up && up != root && !nested; up = up->parentWidget())
                nested = qobject_cast<InspectorCard*>(up) != nullptr;
            if (!nested)
                cards.emplace_back(card);
        }
        for (const QPointer<InspectorCard>& card : cards) {
            // Asked again for each card, since a control driven on an earlier one may have removed
            // or hidden this one in the meantime.
            if (!card || !card->isVisibleTo(root))
                continue;
            // Copied before anything is driven: the card may be gone by the time the failure
            // message needs its title.
            const QString title = card->title().value_or(QString());
            // A card that acts only from rest (a dimmer's preheat) gets a second pass from there.
            bool controls = false;
            // `controls` records that something was tried and `moved` that the bytes changed. The
            // two are judged together at the end, which is how a read-out card without controls
            // passes.
            bool moved = false;
            for (int pass = 0; pass < 2 && !moved; ++pass) {
                if (pass == 1) {
                    // A second pass makes sense only if the first one tried something and the
                    // caller supplied a way back to rest; an empty std::function tests as false
                    // here.
                    if (!controls || !fromRest)
                        break;
                    // Runs before the baseline is taken, so the bytes that change on going to rest
                    // are not credited to the card.
                    fromRest();
                    settleAll();
                }
                const std::vector<int> before = footprint();
                // Runs one action and compares the footprint with this pass's baseline. Once the
                // bytes have moved, or the card has been deleted, further calls do nothing, so the
                // loops below can run out without pressing more controls than needed.
                const auto attempt = [&](auto&& act) {
                    if (moved || !card)
                        return;
                    controls = true;
                    act();
                    settleAll();
                    moved = footprint() != before;
                };
                // The controls are collected anew in each pass, because going to rest may have
                // enabled, hidden or replaced some. QPointers again, as one attempt can delete the
                // widgets of the next.
                std::vector<QPointer<ContinuousSlider>> sliders;
                for (auto* slider : card->findChildren<ContinuousSlider*>())
                    if (slider->isVisibleTo(card) && slider->isEnabled())
                        sliders.emplace_back(slider);
                std::vector<QPointer<GradientSlider>> gradients;
                for (auto* slider : card->findChildren<GradientSlider*>())
                    if (slider->isVisibleTo(card) && slider->isEnabled())
                        gradients.emplace_back(slider);
                // Range buttons are kept apart from the other buttons so they are tried first; the
                // filter further down leaves them out of `buttons` so that they are not pressed
                // twice.
                std::vector<QPointer<QAbstractButton>> ranges, buttons;
                for (auto* selector : card->findChildren<ValueRangeSelector*>())
                    if (selector->isVisibleTo(card))
                        for (auto* button : selector->buttons())
                            ranges.emplace_back(button);
                // Disabled or hidden buttons are left out too. Without the last two conditions,
                // the arm switch or a head picker could move bytes by itself and hide that the
                // card's real controls do nothing.
                for (auto* button : card->findChildren<QAbstractButton*>())
                    if (button->isVisibleTo(card) && button->isEnabled() && !qobject_cast<ValueRangeButton*>(button)
                        && button != keepAsIs && !picksWhatOthersEdit(*button))
                        buttons.emplace_back(button);
                std::vector<QPointer<LaserXYPad>> pads;
                for (auto* pad : card->findChildren<LaserXYPad*>())
                    if (pad->isVisibleTo(card))
                        pads.emplace_back(pad);
                // Three positions, because a slider already resting at one of them may change
                // nothing there. With bounds 0 and 255 the values are 127.5, 255 and 0. The signal
                // is emitted directly, so this exercises what is connected to the slider, not its
                // mouse handling.
                for (const auto& slider : sliders)
                    for (const double at : {0.5, 1.0, 0.0})
                        attempt([&] {
                            if (slider)
                                Q_EMIT slider->valueChanged(slider->lower() + at * (slider->upper() - slider->lower()));
                        });
                // Gradient sliders are sent the level itself, with no lower and upper bound to
                // scale by.
                for (const auto& slider : gradients)
                    for (const double level : {0.5, 1.0, 0.0})
                        attempt([&] {
                            if (slider)
                                Q_EMIT slider->valueChanged(level);
                        });
                for (const auto& pad : pads)
                    attempt([&] {
                        if (pad)
                            Q_EMIT pad->dragged(QPointF(0, 0), double(pad->width()));
                    });
                for (const auto& button : ranges)
                    attempt([&] {
                        if (button)
                            QTest::mouseClick(button, Qt::LeftButton);
                    });
                // Pressed and held, then let go: a hold-to-fire button sends while it is down.
                for (const auto& button : buttons) {
                    // The press is an attempt of its own, so bytes that change while the button is
                    // held are seen before the release can put them back. Visibility is asked
                    // again because an earlier button may have hidden this one.
                    attempt([&] {
                        if (button && button->isVisible())
                            QTest::mousePress(button, Qt::LeftButton);
                    });
                    // Nothing to let go: the press was skipped because the card had already moved
                    // its bytes, or the handler deleted the button or left it up.
                    if (!button || !button->isDown())
                        continue;
                    // If the press moved the bytes, `attempt` would now ignore the release and the
                    // button would stay held, perhaps still firing into the next card; so it is
                    // released directly.
                    if (moved) {
                        QTest::mouseRelease(button, Qt::LeftButton);
                        settleAll();
                    } else {
                        // The press alone changed nothing, so the release, which completes an
                        // ordinary click, counts as a further attempt.
                        attempt([&] { QTest::mouseRelease(button, Qt::LeftButton); });
                    }
                }
            }
            if (controls)
                EXPECT_TRUE(moved) << "the \"" << title.toStdString() << "\" card changes nothing on the wire";
        }
    }

    // Empty until openDrawer(); the inspector below belongs to it, so resetting the drawer also
    // ends the life of that pointer's target.
    std::unique_ptr<DrawerContainerView> drawer;
    FixtureInspectorPanel* inspector = nullptr;
};

// Finds a range by the exact text on its button, over all selectors under `root`, hidden ones
// included. Null means no selector offers that range, which the mode change test uses as proof
// that an old control is gone.
ValueRangeButton* rangeButton(QWidget* root, const QString& face) {
    for (auto* selector : root->findChildren<ValueRangeSelector*>())
        for (auto* button : selector->buttons())
            if (button->faceText() == face)
                return button;
    return nullptr;
}

// All profiles are patched before the first one is driven, so each fixture has real neighbours
// whose bytes would show a write beyond its footprint. Each is then selected, driven through the
// control that suits its panel kind, tried with a colour swatch, and compared with the frame taken
// before.
TEST_F(FixturePanelsWireTest, EveryBundledProfileIsDrivenByItsPanelsMainControl) {
    openDrawer();
    // Every profile shipped in the resources, side by side in universe 1.
    std::vector<std::pair<std::string, std::string>> patched;  // fixture id, profile id
    std::int64_t address = 1;
    // The ":/" prefix names Qt's compiled-in resources, not a directory on disk.
    const QStringList files = QDir(QStringLiteral(":/profiles")).entryList({QStringLiteral("*.json")}, QDir::Files);
    // Guards against a vacuous pass: with an empty listing the loops below would check nothing and
    // still succeed.
    ASSERT_GE(files.size(), 20);
    for (const QString& file : files) {
        // Drops the five characters of ".json", so "generic-rgb-par.json" becomes
        // "generic-rgb-par".
        const std::string profileId = file.chopped(5).toStdString();
        const auto profile = state->fixtureManager().effectiveProfile(profileId, std::nullopt);
        ASSERT_NE(profile, nullptr) << profileId;
        patched.emplace_back(addFixture(profileId, address), profileId);
        // Fixtures are packed without gaps: one of 13 channels at address 1 puts the next at 14. A
        // write one slot too far therefore lands on a neighbour.
        address += profile->channelCount;
    }
    // `address` is by now the first free slot, so 513 means the universe is exactly full and still
    // valid.
    ASSERT_LE(address, 513);

    for (const auto& [id, profileId] : patched) {
        SCOPED_TRACE(profileId);
        click(id);
        const PatchedFixturePtr lamp = fixture(id);
        ASSERT_NE(lamp, nullptr);
        // A copy, taken for this patched fixture rather than by profile id alone, so the channel
        // offsets used below match the mode it runs in.
        const FixtureProfile profile = *state->fixtureManager().effectiveProfile(*lamp);
        const int start = int(lamp->dmxAddress());
        // Taken after the fixture is selected and before its control is used; the effect check and
        // the final check for neighbours both compare with this frame.
        const std::vector<int> before = frame();
        // Reads one channel by its zero-based offset in the fixture: start 14 and offset 2 is
        // address 16, index 15. A channel the profile lacks gives -1, which no DMX byte equals and
        // which is not above 0, so the checks fail instead of passing by accident.
        const auto wire = [&](std::optional<std::int64_t> offset) {
            return offset ? frame().at(std::size_t(start - 1 + *offset)) : -1;
        };
        QWidget* panel = inspector->typePanel();
        // Shared by the kinds whose main control is the output card. The slider works in 0 to 1,
        // so full intensity has to arrive as 255 on the dimmer channel.
        const auto outputIntensity = [&](QWidget* root) {
            auto* card = root ? visible<OutputCard>(root) : nullptr;
            ASSERT_NE(card, nullptr);
            Q_EMIT card->intensitySlider()->valueChanged(1.0);
            settleAll();
            EXPECT_EQ(wire(profile.channelIndex(ChannelType::dimmer)), 255);
        };

        switch (inspector->kind()) {
        case InspectorPanelKind::generic:
            if (profile.hasDimmerChannel()) {
                outputIntensity(inspector->outputContent());
            } else {
                // Nothing but its own channels: the Channels tab is the control.
                inspector->setActiveTab(InspectorTab::channels);
                // The tab switch has to settle before the faders are looked up, since the widget
                // that holds them is asked for right after.
                settleAll();
                auto* faders = inspector->outputContent()->channelFaders();
                ASSERT_NE(faders, nullptr);
                ASSERT_FALSE(faders->faders().empty());
                HorizontalChannelFader* first = faders->faders().front();
                // Channel faders carry the raw byte, unlike the intensity sliders with their 0 to
                // 1, so 200 must arrive unchanged on the channel the fader names.
                Q_EMIT first->valueChanged(200);
                settleAll();
                EXPECT_EQ(wire(first->channel().index), 200);
                // Back to the controls, so the swatch check below and the next fixture do not
                // start on the Channels tab.
                inspector->setActiveTab(InspectorTab::controls);
            }
            break;
        case InspectorPanelKind::movingHead:
        case InspectorPanelKind::ledBar:
            outputIntensity(panel);
            break;
        case InspectorPanelKind::dimmer: {
            auto* dimmer = qobject_cast<DimmerControlPanel*>(panel);
            ASSERT_NE(dimmer, nullptr);
            // The fourth preset is the 75% one: 0.75 × 255 = 191.25, which arrives as 191.
            // Reordering the presets breaks this index.
            QTest::mouseClick(dimmer->presetButtons().at(3), Qt::LeftButton);
            settleAll();
            EXPECT_EQ(dimmer->readout()->text(), "75%");
            // The level the panel shows is the level the fixture gets.
            EXPECT_EQ(wire(profile.channelIndex(ChannelType::dimmer)), 191);
            break;
        }
        case InspectorPanelKind::flame: {
            auto* flame = qobject_cast<FlameControlPanel*>(panel);
            ASSERT_NE(flame, nullptr);
            QTest::mouseClick(flame->armSwitch(), Qt::LeftButton);
            Q_EMIT flame->levelSlider()->valueChanged(1.0);
            settleAll();
            // Armed at full level, no channel of the machine holds it back ("Safety locked", "No flame").
            const std::vector<int> now = frame();
            // Looks at each channel of the machine, not just the flame level, since a single one
            // left at a blocking value keeps the flame from firing.
            for (const auto& channel : profile.channels()) {
                const int value = now.at(std::size_t(start - 1 + channel.index));
                // Zero counts as holding back even without a range table. Otherwise the range
                // containing the value decides: its meaning must neither begin with "No " (rfind
                // at position 0 is a prefix test) nor contain "locked". Both matches are
                // case-sensitive.
                bool holdsBack = value == 0;
                for (const auto& range : channel.valueRanges.value_or(std::vector<ChannelValueRange>{}))
                    if (value >= range.minValue && value <= range.maxValue)
                        holdsBack = holdsBack || range.meaning.rfind("No ", 0) == 0
                                    || range.meaning.find("locked") != std::string::npos;
                EXPECT_FALSE(holdsBack) << channel.name << " = " << value;
            }
            QTest::mouseClick(flame->armSwitch(), Qt::LeftButton);  // disarmed before the next fixture
            settleAll();
            break;
        }
        case InspectorPanelKind::smoke: {
            auto* smoke = qobject_cast<SmokeControlPanel*>(panel);
            ASSERT_NE(smoke, nullptr);
            Q_EMIT smoke->levelSlider()->valueChanged(1.0);
            settleAll();
            // Asks just for some output, not an exact byte. A profile without the channel yields
            // -1 and fails as well.
            EXPECT_GT(wire(profile.channelIndex(ChannelType::smoke)), 0);
            break;
        }
        case InspectorPanelKind::haze: {
            auto* haze = qobject_cast<HazeControlPanel*>(panel);
            ASSERT_NE(haze, nullptr);
            Q_EMIT haze->levelSlider()->valueChanged(1.0);
            settleAll();
            EXPECT_GT(wire(profile.channelIndex(ChannelType::haze)), 0);
            break;
        }
        case InspectorPanelKind::strobe: {
            auto* strobe = qobject_cast<StrobeControlPanel*>(panel);
            ASSERT_NE(strobe, nullptr);
            Q_EMIT strobe->intensitySlider()->valueChanged(1.0);
            settleAll();
            EXPECT_EQ(wire(profile.channelIndex(ChannelType::dimmer)), 255);
            break;
        }
        case InspectorPanelKind::ledStrobe: {
            auto* strobe = qobject_cast<LEDStrobeControlPanel*>(panel);
            ASSERT_NE(strobe, nullptr);
            Q_EMIT strobe->dimmerSlider()->valueChanged(1.0);
            settleAll();
            EXPECT_EQ(wire(profile.channelIndex(ChannelType::dimmer)), 255);
            break;
        }
        case InspectorPanelKind::effect: {
            auto* effect = qobject_cast<EffectControlPanel*>(panel);
            ASSERT_NE(effect, nullptr);
            ASSERT_NE(effect->effectCard(), nullptr);
            // Its first range selector (the effect mode), set to its last range.
            ASSERT_FALSE(effect->effectCard()->selectors().empty());
            ASSERT_FALSE(effect->effectCard()->selectors().front()->buttons().empty());
            QTest::mouseClick(effect->effectCard()->selectors().front()->buttons().back(), Qt::LeftButton);
            settleAll();
            // The byte of an effect range differs between profiles, so the check is only that the
            // footprint is no longer what it was before the click.
            const std::vector<int> now = frame();
            EXPECT_NE(std::vector<int>(now.begin() + start - 1, now.begin() + start - 1 + profile.channelCount),
                      std::vector<int>(before.begin() + start - 1, before.begin() + start - 1 + profile.channelCount));
            break;
        }
        case InspectorPanelKind::laser: {
            auto* laser = qobject_cast<LaserControlPanel*>(panel);
            ASSERT_NE(laser, nullptr);
            // A pattern tile puts beams out: on the heads' pattern channels, or on the fixture's
            // own when its heads have none.
            ASSERT_NE(laser->card()->patternGrid(), nullptr);
            // The last tile: the top of the channel, never its "off" range.
            ASSERT_FALSE(laser->card()->patternGrid()->tiles().empty());
            // Kept so the wire can be compared with this very tile's pattern. The assertion after
            // it makes sure that its range does not start at 0.
            PatternTile* tile = laser->card()->patternGrid()->tiles().back();
            ASSERT_NE(tile->pattern().dmxRangeStart, 0);
            QTest::mouseClick(tile, Qt::LeftButton);
            settleAll();
            // Head channels are given relative to the head: an offset of 8 with a pattern index of
            // 2 is fixture offset 10. A laser with several heads contributes several offsets, and
            // each of them must carry the tile's value.
            std::vector<std::int64_t> patterns;
            if (profile.heads)
                for (const auto& head : *profile.heads)
                    if (const auto index = head.channelIndex(ChannelType::laserPattern))
                        patterns.push_back(head.channelOffset + *index);
            if (patterns.empty())
                if (const auto own = profile.channelIndex(ChannelType::laserPattern))
                    patterns.push_back(*own);
            // Without this, a laser for which no pattern channel was found would pass the loop
            // below untested.
            ASSERT_FALSE(patterns.empty());
            for (const std::int64_t offset : patterns)
                EXPECT_EQ(wire(offset), tile->pattern().centerValue()) << "pattern at offset " << offset;
            // The enum value serves as the button's index, so the order of the preset buttons has
            // to stay the order of LaserColorPreset.
            QTest::mouseClick(laser->card()->presetButtons().at(int(LaserColorPreset::white)), Qt::LeftButton);
            settleAll();
            // White on the beams' colour channels: each head's, else the laser's own.
            std::vector<std::int64_t> colour;
            // A generic lambda because heads and the profile are different types that both offer
            // channelIndex(). Colours an owner lacks are skipped: a laser with red and green alone
            // adds two offsets.
            const auto addColour = [&](const auto& owner, std::int64_t base) {
                for (const ChannelType type : {ChannelType::laserRed, ChannelType::laserGreen, ChannelType::laserBlue})
                    if (const auto index = owner.channelIndex(type))
                        colour.push_back(base + *index);
            };
            // Only two or more heads are taken as having colours of their own; a single head is
            // checked through the profile's own channels, which start at offset 0.
            if (profile.heads && profile.heads->size() > 1) {
                for (const auto& head : *profile.heads)
                    addColour(head, head.channelOffset);
            } else {
                addColour(profile, 0);
            }
            ASSERT_FALSE(colour.empty());
            const std::vector<int> now = frame();
            for (const std::int64_t offset : colour)
                EXPECT_EQ(now.at(std::size_t(start - 1 + offset)), 255) << "offset " << offset;
            break;
        }
        case InspectorPanelKind::laserBar: {
            auto* bar = qobject_cast<LaserBarControlPanel*>(panel);
            ASSERT_NE(bar, nullptr);
            ASSERT_NE(bar->card()->colorSlider("R"), nullptr);
            // The bar's colour slider carries the raw byte, so 180 is expected on the wire without
            // scaling.
            Q_EMIT bar->card()->colorSlider("R")->valueChanged(180);
            settleAll();
            EXPECT_EQ(wire(profile.channelIndex(ChannelType::red)), 180);
            break;
        }
        }

        // A colour swatch colours the beam the stage draws from the bytes sent (RGB, a wheel,
        // CMY or inverted CMY alike) on every fixture that has a colour system.
        QWidget* cardsRoot = panel ? panel : inspector->outputContent();
        // Profiles without a colour system skip the swatch check, and so do those whose panel
        // shows no colour card.
        const bool colours = profile.capabilities().colorMode != FixtureCapabilities::ColorMode::none;
        if (auto* colors = cardsRoot && colours ? visible<ColorCard>(cardsRoot) : nullptr) {
            const auto& quick = ColorCard::quickColors();
            const auto red = std::find(quick.begin(), quick.end(), QuickColor::red);
            ASSERT_NE(red, quick.end());
            // The buttons run parallel to quickColors(), so the position of red in that list picks
            // its button; looking it up keeps the test valid when the list is reordered.
            QTest::mouseClick(colors->quickButtons().at(std::size_t(red - quick.begin())), Qt::LeftButton);
            settleAll();
            // The derivation reads bytes, so the received ints are narrowed; the complete universe
            // is passed and the lamp's attributes tell it where to look.
            std::vector<std::uint8_t> bytes;
            for (const int value : frame())
                bytes.push_back(std::uint8_t(value));
            // Judged by the derived colour and not by channel values, because red is sent quite
            // differently through RGB, through a colour wheel and through CMY. The limits of 200
            // and 60 leave room for a red that is not exactly 255, 0, 0.
            const FixtureVisualizationState seen =
                fixtureState(lamp->attributes(), profile, ArrayChannelProvider(std::span<const std::uint8_t>(bytes)));
            EXPECT_GE(seen.colorR, 200) << "red swatch";
            EXPECT_LE(seen.colorG, 60) << "red swatch";
            EXPECT_LE(seen.colorB, 60) << "red swatch";
        }

        // Whatever the control did stayed inside the fixture.
        const std::vector<int> after = frame();
        // Covers the universe except the fixture's own slots: for a start of 14 and three
        // channels, 14 to 16 are skipped and 13 and 17 are the nearest ones checked. The swatch
        // click is covered too, since the frame is read after it.
        for (int a = 1; a <= 512; ++a) {
            if (a < start || a >= start + profile.channelCount) {
                EXPECT_EQ(after.at(std::size_t(a - 1)), before.at(std::size_t(a - 1))) << "address " << a;
            }
        }
    }
}

// The companion of the test above: rather than exact values for one control, it demands that each
// visible card with controls can change at least one byte of its fixture. The profiles are patched
// in the same way, and driveEveryCard() does the work.
TEST_F(FixturePanelsWireTest, EveryCardShownForEveryBundledProfileChangesTheWire) {
    openDrawer();
    std::vector<std::pair<std::string, std::string>> patched;  // fixture id, profile id
    std::int64_t address = 1;
    const QStringList files = QDir(QStringLiteral(":/profiles")).entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_GE(files.size(), 20);
    for (const QString& file : files) {
        const std::string profileId = file.chopped(5).toStdString();
        const auto profile = state->fixtureManager().effectiveProfile(profileId, std::nullopt);
        ASSERT_NE(profile, nullptr) << profileId;
        patched.emplace_back(addFixture(profileId, address), profileId);
        address += profile->channelCount;
    }
    for (const auto& [id, profileId] : patched) {
        SCOPED_TRACE(profileId);
        click(id);
        const PatchedFixturePtr lamp = fixture(id);
        ASSERT_NE(lamp, nullptr);
        const FixtureProfile profile = *state->fixtureManager().effectiveProfile(*lamp);
        // A flame machine is armed first; its switch stays as set.
        auto* flame = qobject_cast<FlameControlPanel*>(inspector->typePanel());
        // Armed before driveEveryCard() takes its first baseline, so the change made by arming is
        // not counted for a card.
        if (flame)
            QTest::mouseClick(flame->armSwitch(), Qt::LeftButton);
        settleAll();
        // Some kinds have no panel of their own; for those the type panel is null and the general
        // output content is driven instead.
        QWidget* shown = inspector->typePanel() ? static_cast<QWidget*>(inspector->typePanel())
                                                : static_cast<QWidget*>(inspector->outputContent());
        ASSERT_NE(shown, nullptr);
        // Stays empty for anything but a dimmer, and driveEveryCard() then makes a single pass.
        std::function<void()> fromRest;
        if (auto* dimmer = qobject_cast<DimmerControlPanel*>(inspector->typePanel()))
            fromRest = [dimmer] { QTest::mouseClick(dimmer->presetButtons().at(0), Qt::LeftButton); };
        // The arm switch goes along so it is not pressed: disarming would change bytes by itself
        // and shut off the controls still to be tried.
        driveEveryCard(shown, int(lamp->dmxAddress()), profile.channelCount, flame ? flame->armSwitch() : nullptr,
                       fromRest);
        // The pointers are compared before `flame` is used, as driving the cards may have put up
        // another panel. The switch is a toggle, so it is clicked only while on; otherwise the
        // click would arm the machine again.
        if (flame && inspector->typePanel() == flame && flame->armSwitch()->isOn())
            QTest::mouseClick(flame->armSwitch(), Qt::LeftButton);
        settleAll();
    }
}

// A document as the profile cache holds it: one mode "std" of `count` channels.
Json cachedDocument(const std::string& id, const std::string& category, std::int64_t count, Json channels) {
    // The id doubles as the name. `count` is what the document claims and is not checked against
    // the channels passed, which lets a test describe a mode whose claim and content disagree.
    return Json{{"id", id},
                {"name", id},
                {"manufacturer", "Elsewhere"},
                {"category", category},
                {"modes", Json{{"std", Json{{"id", "std"}, {"label", "Standard"}, {"channelCount", count},
                                            {"channels", std::move(channels)}}}}}};
}

// The name doubles as the label. A JSON null for `ranges`, the default, leaves the key out
// altogether instead of writing an empty table.
Json cachedChannel(std::int64_t index, const std::string& name, int byDefault, Json ranges = nullptr) {
    Json channel{{"index", index}, {"name", name}, {"label", name}, {"defaultValue", byDefault}};
    if (!ranges.is_null())
        channel["ranges"] = std::move(ranges);
    return channel;
}

// Writes seven documents with absurd or dangerous values into the profile cache, starts the
// application on them and follows each through three stages: the decoder logs its line once and
// loads or refuses the profile, patching sends resting bytes only, and opening the panel is quick,
// fits the inspector and sends nothing.
TEST_F(FixturePanelsWireTest, HostileCachedProfilesAreRefusedOrTrimmedAndPatchOnlyAtRest) {
    struct Case {
        std::string id;
        Json document;
        std::string line;  // the decoder's line naming what it refused or trimmed
        bool loads;
    };
    // 20,000 differently named channels whose indices alternate between 1 and 0, so each is within
    // the two-channel mode and only their number is out of order. The expected line counts 19,990
    // dropped, which leaves ten.
    Json manyHeads = Json::array();
    for (int i = 1; i <= 20'000; ++i)
        manyHeads.push_back(cachedChannel(i % 2, "head" + std::to_string(i) + "Red", 255));
    // The modulo keeps each one-value range within a byte, so the count of 20,000 against a limit
    // of 256 is the reason for the refusal.
    Json manyRanges = Json::array();
    for (int i = 0; i < 20'000; ++i)
        manyRanges.push_back(Json{{"min", i % 256}, {"max", i % 256}, {"label", "Gobo"}, {"description", "Gobo"}});
    // The safety channel's default of 200 falls in the range from 100 to 255, "Armed"; its rest
    // must therefore be 0 and not the default.
    const Json armed = Json::array({Json{{"min", 0}, {"max", 99}, {"label", "Safe"}, {"description", "Safe"}},
                                    Json{{"min", 100}, {"max", 255}, {"label", "Armed"}, {"description", "Armed"}}});
    // The order matters: the patch gives each case two addresses in turn, and the direct checks on
    // the first three slots rely on the flame machine being at 1 and 2 and the smoke machine at 3.
    const Case cases[] = {
        {"hostile-flame",
         cachedDocument("hostile-flame", "flameThrower", 2,
                        Json::array({cachedChannel(0, "safety", 200, armed), cachedChannel(1, "flame", 255)})),
         "[RichProfileDecoder] Channel 'safety' of mode 'std' in 'hostile-flame' defaults to 200; it rests at 0", true},
        {"hostile-smoke",
         cachedDocument("hostile-smoke", "smokeMachine", 2,
                        Json::array({cachedChannel(0, "smoke", 255), cachedChannel(1, "fan", 255)})),
         "[RichProfileDecoder] Channel 'smoke' of mode 'std' in 'hostile-smoke' defaults to 255; it rests at 0", true},
        {"hostile-heads", cachedDocument("hostile-heads", "laser", 2, manyHeads),
         "[RichProfileDecoder] Dropped 19990 more channels of mode 'std' in 'hostile-heads'", true},
        {"hostile-ranges",
         cachedDocument("hostile-ranges", "movingHead", 2,
                        Json::array({cachedChannel(0, "dimmer", 255), cachedChannel(1, "gobo", 0, manyRanges)})),
         "[RichProfileDecoder] Refusing mode 'std' of 'hostile-ranges': channel 'gobo' lists 20000 ranges (at most 256)",
         false},
        {"hostile-past",
         cachedDocument("hostile-past", "parLight", 2,
                        Json::array({cachedChannel(0, "dimmer", 255), cachedChannel(1, "red", 255),
                                     cachedChannel(7, "smoke", 255), cachedChannel(1, "strobe", 200)})),
         "[RichProfileDecoder] Dropping channel 'smoke' of mode 'std' in 'hostile-past': index 7 lies outside the "
         "mode's 2 channels",
         true},
        {"hostile-count", cachedDocument("hostile-count", "parLight", 100'000'000, Json::array()),
         "[RichProfileDecoder] Possible malformed rich profile (hostile-count.json)", false},
        {"hostile-negative", cachedDocument("hostile-negative", "hazeMachine", -5, Json::array()),
         "[RichProfileDecoder] Possible malformed rich profile (hostile-negative.json)", false},
    };

    // Seeded where the profile cache keeps its documents, before the application starts.
    const QString cache = AppPaths::appSubfolder(QStringLiteral("FixtureProfileCache"));
    // On a fresh machine or test directory the folder may not exist yet, and opening a file in it
    // would fail.
    QDir().mkpath(cache);
    QFile marker(cache + "/" + FixtureProfileStore::schemaVersionFileName);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("1");
    // This QFile lives to the end of the test, so it is closed by hand to put its content on disk
    // before the application starts. The document files below close by themselves at the end of
    // each loop turn.
    marker.close();
    // Set up before the first document is written, so the files are removed even when an assertion
    // ends the test halfway. A refused or odd profile left in the cache would otherwise be read by
    // whatever starts next on it.
    const auto removeSeeds = qScopeGuard([&] {
        for (const auto& c : cases)
            QFile::remove(cache + "/" + QString::fromStdString(c.id) + ".json");
    });
    for (const auto& c : cases) {
        QFile file(cache + "/" + QString::fromStdString(c.id) + ".json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(c.document.dump()));
    }
    // Has to exist before openDrawer(), as the decoder writes its lines while the application
    // starts up.
    testing::LogCapture log;
    openDrawer();

    std::int64_t address = 1;
    std::vector<std::pair<std::string, std::int64_t>> patched;  // fixture id, address
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Exactly one: a missing line means the problem went unreported, and a second one would
        // mean that the same document was reported twice.
        EXPECT_EQ(log.count("com.velumbra.RichProfileDecoder", c.line), 1) << c.line;
        const auto profile = state->fixtureManager().effectiveProfile(c.id, std::nullopt);
        EXPECT_EQ(profile != nullptr, c.loads);
        if (profile) {
            // At least one head is always allowed, whatever the channel count; beyond that, a
            // profile may not declare more heads than it has channels.
            EXPECT_LE(profile->declaredHeadCount(), std::max<std::int64_t>(profile->channelCount, 1));
            EXPECT_LE(profile->channels().size(), std::size_t(profile->channelCount));
        }
        // Refused profiles are patched as well. The checks below still look for a fixture under
        // each id, so the patch must succeed without a usable profile.
        patched.emplace_back(addFixture(c.id, address), address);
        address += 2;
    }

    // The patch sends each fixture's resting bytes: nothing lit, armed, fired or fogging.
    const std::vector<int> wire = frame();
    for (std::size_t i = 0; i < patched.size(); ++i) {
        SCOPED_TRACE(cases[i].id);
        const auto lamp = fixture(patched[i].first);
        ASSERT_NE(lamp, nullptr);
        const auto profile = state->fixtureManager().effectiveProfile(*lamp);
        // No profile means no resting values, and the fixture's two slots are then expected to be
        // 0.
        const std::vector<std::uint8_t> rest = profile ? profile->restingValues() : std::vector<std::uint8_t>{};
        for (std::int64_t offset = 0; offset < 2; ++offset) {
            // Slots beyond the resting values count as 0, so a short list does not read past its
            // end.
            const int expected = std::size_t(offset) < rest.size() ? rest[std::size_t(offset)] : 0;
            EXPECT_EQ(wire.at(std::size_t(patched[i].second - 1 + offset)), expected) << "offset " << offset;
        }
    }
    // Fixed expectations on top of the loop: the loop compares the wire with restingValues(), so
    // it would also agree if the resting value itself were the 200 or 255 from the document.
    EXPECT_EQ(wire.at(0), 0) << "safety";
    EXPECT_EQ(wire.at(1), 0) << "flame";
    EXPECT_EQ(wire.at(2), 0) << "smoke";

    // Each loaded one opens in the inspector at once; its panel stays inside the drawer.
    for (std::size_t i = 0; i < patched.size(); ++i) {
        if (!cases[i].loads)
            continue;
        SCOPED_TRACE(cases[i].id);
        // The time covers the whole of click(), including the wait for the inspector to show,
        // hence the generous five seconds.
        QElapsedTimer timer;
        timer.start();
        click(patched[i].first);
        EXPECT_LT(timer.elapsed(), 5000);
        QWidget* shown = inspector->typePanel() ? static_cast<QWidget*>(inspector->typePanel())
                                                : static_cast<QWidget*>(inspector->outputContent());
        ASSERT_NE(shown, nullptr);
        // The size hint states the width the content demands, so an oversized panel is caught even
        // if the layout has squeezed or clipped it.
        EXPECT_LE(shown->minimumSizeHint().width(), inspector->width());
        // Opening the panel sent nothing either.
        const std::vector<int> now = frame();
        // Compared with the frame taken before any of these panels was opened, so a panel that
        // writes a default on opening shows up here.
        for (std::int64_t offset = 0; offset < 2; ++offset)
            EXPECT_EQ(now.at(std::size_t(patched[i].second - 1 + offset)),
                      wire.at(std::size_t(patched[i].second - 1 + offset)));
    }
}

TEST_F(FixturePanelsWireTest, AModeChangeBuildsTheLaserPanelAnewSoNoOldControlReachesTheNeighbour) {
    openDrawer();
    const std::string laser = addFixture("strahlwerk-rgb-2000", 1);  // 13 channels, 1-13
    click(laser);
    auto* wide = qobject_cast<LaserControlPanel*>(inspector->typePanel());
    ASSERT_NE(wide, nullptr);
    // Shows that the wide mode does offer this range; its absence after the change would otherwise
    // prove nothing.
    ASSERT_NE(rangeButton(wide, QStringLiteral("Strobe slow to fast")), nullptr);

    // The 3-channel mode, chosen on the laser's setup page while its panel stays selected, then
    // a par at 10-13, lit.
    const auto* setup = InspectorPanelRegistry::shared().setupView();
    ASSERT_NE(setup, nullptr);
    // The factory returns a bare widget with no parent given, so the unique_ptr takes it over and
    // keeps it alive until the end of the test.
    std::unique_ptr<QWidget> page((*setup)(*state, fixture(laser), *state->fixtureManager().profile(*fixture(laser)),
                                           std::nullopt, nullptr));
    auto* setupView = qobject_cast<FixtureSetupView*>(page.get());
    ASSERT_NE(setupView, nullptr);
    // After the settle that follows, the old panel's deferred deletion has been carried out, so
    // `wide` must not be used from here on.
    setupView->selectMode("3ch");
    settleAll();
    // Address 10 lies inside the laser's former 13 channels but is free in the 3-channel mode. A
    // control left over from the old mode would therefore write straight into the par.
    addFixture("generic-rgb-par", 10);
    // Set on the engine directly, without a panel. Address 13 was the last channel of the laser's
    // old mode.
    engine().setChannel(13, 200, 0);  // the par's blue
    // The laser must still be selected. If the selection had changed, the new panel could be
    // explained by that and not by the mode change.
    ASSERT_EQ(state->selectionManager().selectedFixtureIds(), std::set<std::string>{laser});

    auto* narrow = qobject_cast<LaserControlPanel*>(inspector->typePanel());
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow->model().profile().channelCount, 3);
    EXPECT_EQ(rangeButton(narrow, QStringLiteral("Strobe slow to fast")), nullptr);
    // Every control the new panel offers stays within 1-3.
    const std::vector<int> before = frame();
    // Goes through the selectors without asking whether they are visible, so a hidden leftover is
    // clicked too. Nothing is settled until the sliders below are driven as well.
    for (auto* selector : narrow->findChildren<ValueRangeSelector*>())
        for (auto* button : selector->buttons())
            QTest::mouseClick(button, Qt::LeftButton);
    for (auto* slider : narrow->findChildren<ContinuousSlider*>())
        Q_EMIT slider->valueChanged(slider->upper());
    settleAll();
    const std::vector<int> after = frame();
    // Index 12 is address 13. The loop below would be content if the par's blue had been missing
    // from both frames; this check makes sure that it was really sent.
    EXPECT_EQ(after.at(12), 200);
    for (int a = 4; a <= 512; ++a)
        EXPECT_EQ(after.at(std::size_t(a - 1)), before.at(std::size_t(a - 1))) << "address " << a;
}

TEST_F(FixturePanelsWireTest, EnableRGBWritesTheRangeTheProfileNamesManual) {
    openDrawer();
    const std::string laser = addFixture("strahlwerk-rgb-2000", 1);
    click(laser);
    auto* panel = qobject_cast<LaserControlPanel*>(inspector->typePanel());
    ASSERT_NE(panel, nullptr);
    LaserCard* card = panel->card();
    ASSERT_NE(card->colorEffectSelector(), nullptr);
    // "Colour segments" (128-255) puts the built-in colours in charge.
    ValueRangeButton* segments = rangeButton(card, QStringLiteral("Colour segments"));
    ASSERT_NE(segments, nullptr);
    QTest::mouseClick(segments, Qt::LeftButton);
    settleAll();
    // Clicking a range sends its middle: (128 + 255) / 2 = 191.5, cut to 191. The colour effect
    // sits on the laser's third channel, index 2 of the frame.
    EXPECT_EQ(frame().at(2), 191);
    ASSERT_NE(card->presetsWarning(), nullptr);
    EXPECT_TRUE(card->presetsWarning()->isVisibleTo(card));

    QTest::mouseClick(card->enableRGBButton(), Qt::LeftButton);
    settleAll();
    // Manual RGB colour is 0-15 on this laser: the card, its selector and the wire agree.
    const int written = frame().at(2);
    // A span is checked instead of one byte, since any value in the manual range switches the
    // laser to manual colour; the last line of the test then ties the selector to the value really
    // sent.
    EXPECT_GE(written, 0);
    EXPECT_LE(written, 15);
    EXPECT_TRUE(card->manualRGBIndicator()->isVisibleTo(card));
    EXPECT_FALSE(card->presetsWarning()->isVisibleTo(card));
    EXPECT_EQ(card->colorEffectSelector()->currentValue(), written);
}

// The face of the range a selector shows as chosen, or nothing.
QString chosenFace(ValueRangeSelector* selector) {
    // Takes the first button marked as selected. With none selected the result is a null QString,
    // which equals none of the names the test compares with.
    for (auto* button : selector->buttons())
        if (button->isSelected())
            return button->faceText();
    return QString();
}

// Writes profile documents into the cache for a test to find. It must be called before
// openDrawer(), which starts the application that reads them.
void seedCache(const std::vector<Json>& documents) {
    const QString cache = AppPaths::appSubfolder(QStringLiteral("FixtureProfileCache"));
    QDir().mkpath(cache);
    QFile marker(cache + "/" + FixtureProfileStore::schemaVersionFileName);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("1");
    marker.close();
    for (const auto& document : documents) {
        // The file is named after the document's own "id", so each document needs one that is a
        // string. The destructor closes the file before the next turn, and thus before the
        // application starts.
        QFile file(cache + "/" + QString::fromStdString(document["id"].get<std::string>()) + ".json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(document.dump()));
    }
}

TEST_F(FixturePanelsWireTest, TheChannelsTabSaysWhichRestsCouldNotBeConfirmed) {
    // Both tables split the channel at the same place, 0 to 9 and 10 to 255, and both channels
    // default to 40. Any difference in the outcome comes from the words alone: "Aus" and "Ein" are
    // not recognised as a rest, while "Blackout" is.
    const Json words = Json::array({Json{{"min", 0}, {"max", 9}, {"label", "Aus"}, {"description", "Aus"}},
                                    Json{{"min", 10}, {"max", 255}, {"label", "Ein"}, {"description", "Ein"}}});
    const Json off = Json::array({Json{{"min", 0}, {"max", 9}, {"label", "Off"}, {"description", "Blackout"}},
                                  Json{{"min", 10}, {"max", 255}, {"label", "Auto"}, {"description", "Auto mode"}}});
    seedCache({cachedDocument("unsure-par", "parLight", 4,
                              Json::array({cachedChannel(0, "dimmer", 255), cachedChannel(1, "red", 255),
                                           cachedChannel(2, "control", 40, words),
                                           cachedChannel(3, "programme", 40, off)}))});
    openDrawer();
    const std::string par = addFixture("unsure-par", 1);
    EXPECT_EQ(frame().at(2), 40);  // nothing known: the profile's own default
    EXPECT_EQ(frame().at(3), 0);   // the blackout
    click(par);
    // The rest notes sit on the channel faders, which belong to this tab.
    inspector->setActiveTab(InspectorTab::channels);
    settleAll();
    auto* faders = inspector->outputContent()->channelFaders();
    ASSERT_NE(faders, nullptr);
    // One fader for each channel; the comparison below relies on their order being the channel
    // order.
    ASSERT_EQ(faders->faders().size(), 4u);
    std::vector<QString> notes;
    for (auto* fader : faders->faders())
        notes.push_back(fader->restNoteText());
    // Compares the list as a whole, so a note that is missing on the third channel fails just like
    // one that turns up on another. The programme channel has none, because its blackout range
    // settles its rest.
    EXPECT_EQ(notes, (std::vector<QString>{QString(), QString(), QStringLiteral("Rest not confirmed"), QString()}));
}

TEST_F(FixturePanelsWireTest, TheLaserCardsModeFollowsTheWireWhoeverWritesIt) {
    openDrawer();
    const std::string laser = addFixture("strahlwerk-rgb-2000", 1);  // mode at address 1
    click(laser);
    auto* panel = qobject_cast<LaserControlPanel*>(inspector->typePanel());
    ASSERT_NE(panel, nullptr);
    ValueRangeSelector* mode = panel->card()->modeSelector();
    ASSERT_NE(mode, nullptr);
    // The starting point is the resting value, whose range is the blackout. The steps below each
    // move to a different range from the one before, so a card that stopped following cannot pass
    // by chance.
    EXPECT_EQ(chosenFace(mode), QStringLiteral("Laser off (blackout)"));
    // Written elsewhere (the Channels tab, a programme): the card follows the engine's frames.
    for (const auto& step : {std::pair{120, "Auto program"}, std::pair{200, "Sound active"},
                             std::pair{60, "DMX manual control"}}) {
        const QString face = QString::fromUtf8(step.second);
        // Writes through the state and not through the selector, so the card learns of the value
        // only from what the engine reports.
        state->setChannel(1, std::uint8_t(step.first), 0);
        // Polled, as the value takes several hops. The output thread is not running, so each try
        // ticks the engine by hand, delivers the resulting events and moves the scheduler on by
        // 0.2 before looking at the card.
        EXPECT_TRUE(testing::waitUntil([&] {
            engine().tick();
            settleAll();
            scheduler->advance(0.2);
            return chosenFace(mode) == face;
        })) << step.second << ": shows " << chosenFace(mode).toStdString();
        // The card and the wire are checked separately: the card must show the range, and the
        // exact byte must have been sent.
        EXPECT_EQ(frame().at(0), step.first);
    }
}

TEST_F(FixturePanelsWireTest, LongRangeTextsKeepEveryPanelInsideTheInspector) {
    // Splits 0 to 255 into `count` adjoining ranges by integer division. With 40 the first is 0 to
    // 5, the second 6 to 11 and the last 249 to 255: each begins right after the one before, and
    // the last always ends at 255.
    const auto table = [](int count, const std::string& word) {
        Json ranges = Json::array();
        for (int i = 0; i < count; ++i) {
            // The 110 letters form one unbroken word, so wrapping at spaces cannot make the text
            // narrow. The number keeps the texts distinct.
            const std::string text = word + " " + std::to_string(i) + " " + std::string(110, 'w');
            ranges.push_back(Json{{"min", i * 256 / count}, {"max", (i + 1) * 256 / count - 1}, {"label", text},
                                  {"description", text}});
        }
        return ranges;
    };
    seedCache({
        cachedDocument("wide-laser", "laser", 5,
                       Json::array({cachedChannel(0, "control", 0, table(40, "Mode")),
                                    cachedChannel(1, "laserPattern", 0, table(20, "Pattern")),
                                    cachedChannel(2, "laserColorEffect", 0, table(20, "Colour")),
                                    cachedChannel(3, "laserRed", 0), cachedChannel(4, "laserGreen", 0)})),
        cachedDocument("wide-spot", "movingHead", 6,
                       Json::array({cachedChannel(0, "dimmer", 0), cachedChannel(1, "pan", 128),
                                    cachedChannel(2, "tilt", 128), cachedChannel(3, "colorWheel", 0, table(20, "Red")),
                                    cachedChannel(4, "gobo", 0, table(40, "Gobo")),
                                    cachedChannel(5, "effect", 0, table(20, "Effect"))})),
    });
    openDrawer();
    // Measured before any fixture is opened, so a panel that pushes the inspector wider is noticed
    // in the first turn of the loop.
    const int width = inspector->width();
    std::int64_t address = 1;
    // The first two ids are the documents seeded above, with long texts on many ranges. The other
    // two are not seeded here and stand for panels of other kinds.
    for (const char* id : {"wide-laser", "wide-spot", "strahlwerk-beambar-4", "blitzkern-ledstrobe-960"}) {
        SCOPED_TRACE(id);
        const auto profile = state->fixtureManager().effectiveProfile(id, std::nullopt);
        ASSERT_NE(profile, nullptr);
        click(addFixture(id, address));
        address += profile->channelCount;
        QWidget* shown = inspector->typePanel() ? static_cast<QWidget*>(inspector->typePanel())
                                                : static_cast<QWidget*>(inspector->outputContent());
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(inspector->width(), width);
        // Both the width asked for and the width given are checked: content can demand more than
        // it gets, or be laid out wider than the inspector that holds it.
        EXPECT_LE(shown->minimumSizeHint().width(), width);
        EXPECT_LE(shown->width(), width);
        // Every range control lies within the panel.
        for (auto* selector : shown->findChildren<ValueRangeSelector*>())
            if (selector->isVisibleTo(shown))
                EXPECT_LE(selector->mapTo(shown, QPoint(selector->width(), 0)).x(), shown->width());
    }
}

}  // namespace
}  // namespace velumbra
