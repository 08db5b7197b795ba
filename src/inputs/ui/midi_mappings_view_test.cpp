/*
 * Drives a real MIDIMappingsView over a real manager and mapping store, and checks what the panel
 * shows and what it saves. The fixture replaces the edges: a source list the tests edit, an
 * in-memory database, a hand-moved clock and a context of plain vectors. A test acts through the
 * view, a menu entry or a simulated MIDI event, lets the event loop run, then reads widgets by
 * object name or the store's mappings. Widgets are looked up again after a change, since the panel
 * may have replaced its content by then. A published, loaded show has to exist before bindings can
 * be edited, so the setup waits for it.
 */
#include "inputs/ui/midi_mappings_view.h"
#include "ui/markdown_view.h"

#include "ui/ui_test_support.h"
#include "inputs/ui/midi_mappings_texts.h"
#include "platform/document_database_in_memory.h"
#include "show/scenes/current_show_source.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace velumbra {
namespace {

using testing::waitUntil;
using namespace MIDIMappingsTexts;
using Kind = MIDIMappingAction::Kind;

// The vectors are public so that a test can change the show's content in place. The view holds
// this object by reference, so a menu built afterwards sees the new lists, while one built earlier
// keeps its entries.
class ShowContext : public MIDIMappingsContext {
public:
    std::vector<NamedItem> lists{{"list-1", "Main"}};
    std::vector<NamedItem> configs{{"cfg-1", "Intro"}};
    std::vector<ConsoleWidget> widgets;
    std::vector<NamedItem> cueLists() const override { return lists; }
    std::vector<NamedItem> sceneConfigs() const override { return configs; }
    std::vector<ConsoleWidget> consoleWidgets() const override { return widgets; }
};

// A MIDI service that lists the sources the test names.
class ListedSources : public MIDIInputClient {
public:
    // Holds a reference to the fixture's vector, not a copy: a test edits the names and then calls
    // refreshSources() on the manager to have them read again.
    explicit ListedSources(std::vector<std::string>& names) : names_(names) {}
    std::string apiName() const override { return "Test"; }
    std::vector<std::string> sourceNames() override { return names_; }
    // Succeeds for whatever source is asked for, and the connection carries no data. Events reach
    // the manager through simulateEvent() instead.
    std::unique_ptr<MIDIInputConnection> connect(const std::string&, const std::string&, BytesHandler, int& status) override {
        status = 0;
        return std::make_unique<MIDIInputConnection>();
    }

private:
    std::vector<std::string>& names_;
};

// Depth-first search by exact text. An entry's own text is compared before its submenu is entered,
// so a submenu title wins over an equal entry inside it. Returns null when nothing matches;
// callers that expect an entry rely on its being there.
QAction* findAction(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
        if (action->menu())
            if (QAction* inner = findAction(*action->menu(), text))
                return inner;
    }
    return nullptr;
}

class MIDIMappingsViewTest : public ViewTest {
protected:
    // The order matters: the show is published and the store has finished loading before the view
    // is built, so each test starts with an editable, empty set of mappings.
    void SetUp() override {
        ViewTest::SetUp();
        MIDIManager::Dependencies managerDeps;
        managerDeps.createClient = [this](int& status) -> std::unique_ptr<MIDIInputClient> {
            status = 0;
            return std::make_unique<ListedSources>(sources);
        };
        managerDeps.scheduler = std::make_shared<ManualDelayedTaskScheduler>();
        // The manager and the view read the same variable, so adding seconds to it ages a received
        // note for both without waiting.
        managerDeps.wallClock = [this] { return now; };
        manager = std::make_unique<MIDIManager>(managerDeps);
        MIDIMappingStore::Dependencies storeDeps;
        storeDeps.database = std::make_shared<InMemoryDocumentDatabase>();
        store = std::make_unique<MIDIMappingStore>(storeDeps);
        show.publish("show-1");
        store->observeCurrentShow(&show);
        // Loading completes through the event loop, so it is waited for; without this the first
        // edits could run against a store that has not loaded.
        ASSERT_TRUE(waitUntil([&] { return store->hasLoaded(); }));
        view = std::make_unique<MIDIMappingsView>(*manager, *store, context, [this] { return now; });
        view->resize(360, 720);
        view->show();
    }
    // Rebuilds of the panel are scheduled rather than done inside the change, so the event loop
    // must turn before widgets are inspected.
    void settle() { QTest::qWait(1); QCoreApplication::processEvents(); }
    // Settles first, so the pointer belongs to the content shown now. Don't keep it across a
    // change that can rebuild the pads; call this again instead.
    MIDIPadCell* cell(int i) {
        settle();
        return view->padCell(i);
    }
    template <typename T>
    T* part(const char* name) {
        // Same rule as for cells: let a pending rebuild finish, then search the current content.
        // The result is null when no such part is shown, which some tests check for.
        settle();
        return view->contentWidget()->findChild<T*>(QString::fromUtf8(name));
    }

    double now = 1000;
    // Declared before the manager, so it outlives the MIDI client that refers to it.
    std::vector<std::string> sources;
    std::unique_ptr<MIDIManager> manager;
    std::unique_ptr<MIDIMappingStore> store;
    ShowContext context;
    CurrentShowSource show;
    // Declared last and therefore destroyed first, while the manager, store and context it refers
    // to still exist.
    std::unique_ptr<MIDIMappingsView> view;
};

TEST_F(MIDIMappingsViewTest, HeaderAndConnectionFollowTheManager) {
    EXPECT_EQ(view->headerNote(), "MIDI is disabled. Toggle on above to start listening.");
    EXPECT_EQ(part<QLabel>("connectionState")->text(), "Not connected");
    manager->start();
    settle();
    EXPECT_EQ(view->headerNote(), "No MIDI devices detected. Connect one via USB.");

    // A generic controller appears: the picker follows it and it counts as connected.
    sources = {"USB Keys"};
    // Changing the vector alone tells nobody; this call makes the manager compare the sources
    // again.
    manager->refreshSources();
    settle();
    EXPECT_EQ(view->selectedDeviceModel(), MIDIDeviceModel::generic);
    EXPECT_EQ(view->headerNote(), "");
    EXPECT_EQ(part<QLabel>("connectionState")->text(), "Connected");
    // Connection is judged for the chosen model: "USB Keys" is still present, but it counts as a
    // generic controller and not as an MPD218.
    view->setSelectedDeviceModel(MIDIDeviceModel::akaiMPD218);
    EXPECT_EQ(part<QLabel>("connectionState")->text(), "Not connected");
    // Unplugging everything leaves the choice alone.
    sources.clear();
    manager->refreshSources();
    settle();
    EXPECT_EQ(view->selectedDeviceModel(), MIDIDeviceModel::akaiMPD218);
    manager->stop();
}

// Two rounds are needed: the first shows that a reopened panel takes over the device's state, the
// second that this happens on later showings too. Each round first moves model and bank away from
// the expected values, so leftovers from the round before cannot pass.
TEST_F(MIDIMappingsViewTest, EachShowingTakesTheFirstDevicesModelAndTheDeviceBank) {
    manager->start();
    sources = {"USB Keys"};
    manager->refreshSources();
    settle();
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        view->setSelectedDeviceModel(MIDIDeviceModel::akaiMPD218);
        view->setActiveBank(2);
        context.setActiveMidiBank(1);
        // The device stays on bank 1 while the view goes to 3, so finding 1 after the next show()
        // means that the bank was read from the context again.
        view->setActiveBank(3);  // the operator's own choice after the device's bank
        view->hide();
        settle();
        view->show();
        settle();
        EXPECT_EQ(view->selectedDeviceModel(), MIDIDeviceModel::generic);
        EXPECT_EQ(view->activeBank(), 1);
    }
    manager->stop();
}

TEST_F(MIDIMappingsViewTest, UnboundPadLastPadLineAndUnrecognizedNotes) {
    ASSERT_TRUE(cell(2));
    EXPECT_EQ(cell(2)->toolTip(), "Pad 3 \u2014 Unmapped. Click to bind.");
    auto menu = view->makePadMenu(2);
    EXPECT_EQ(menu->actions().front()->text(), "Learn");
    // The enter event is sent by hand, so the test does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(cell(2), &enter);
    settle();
    EXPECT_EQ(view->hoveredPadIndex(), 2);
    // Hovering is recorded for an unbound pad as well, but the floating tooltip appears only when
    // there is a binding to describe.
    EXPECT_FALSE(view->hoverTooltip());

    // Channel 9 on the wire is channel 10. Pad 1 of bank A sends note 36, so note 38 is pad index
    // 2, shown as pad 3.
    manager->simulateEvent(MIDIEvent::noteOn(9, 38, 100), "MPD218 Test");
    EXPECT_EQ(part<QLabel>("lastPad")->text(), "Last pad: Bank A \u00B7 Pad 3 (note 38) \u00B7 just now");
    now += 75;
    // Leaving the tab and coming back redraws the line with the moved clock: 75 seconds are one
    // whole minute, hence "1m ago".
    view->setTab(MIDIMappingsTab::knobs);
    view->setTab(MIDIMappingsTab::pads);
    EXPECT_EQ(part<QLabel>("lastPad")->text(), "Last pad: Bank A \u00B7 Pad 3 (note 38) \u00B7 1m ago");

    // Note 20 lies below the layout's first pad note, 36, so it belongs to no pad and raises the
    // notice instead.
    manager->simulateEvent(MIDIEvent::noteOn(9, 20, 100), "MPD218 Test");
    EXPECT_TRUE(part<QWidget>("unrecognizedNotes"));
    // The notice is temporary: 30 seconds after the note it is no longer drawn.
    now += 30;
    view->setTab(MIDIMappingsTab::knobs);
    view->setTab(MIDIMappingsTab::pads);
    EXPECT_FALSE(part<QWidget>("unrecognizedNotes"));

    // Grid order: the top row holds pads 13 to 16.
    EXPECT_EQ(padDisplayOrder(6), (std::vector<int>{4, 5, 0, 1, 2, 3}));
    // Index 12 is pad 13 and index 0 is pad 1; y grows downwards, so the smaller value is the
    // higher row. With six pads, the short row of pads 5 and 6 comes first and pads 1 to 4 follow.
    EXPECT_LT(cell(12)->y(), cell(0)->y());
}

TEST_F(MIDIMappingsViewTest, BindingAPadThroughItsMenuAndClearingIt) {
    auto menu = view->makePadMenu(0);
    QAction* main = findAction(*menu, "Main");
    ASSERT_TRUE(main);
    main->trigger();
    ASSERT_EQ(store->mappings().size(), 1u);
    // A copy, because it is used again below, after the store has dropped the mapping.
    const MIDIMapping bound = store->mappings().front();
    // On the channel the layout's pads send on (channel 10 is 9 on the wire).
    EXPECT_EQ(bound.trigger, (MIDITrigger{"akai-mpd218", MIDITrigger::TriggerKey::note(9, 36), 0}));
    EXPECT_EQ(bound.action, MIDIMappingAction::activateCueList("list-1"));
    EXPECT_EQ(bound.label, "Main");

    EXPECT_EQ(cell(0)->toolTip(), "Pad 1 \u2014 Cue List: Main");
    EXPECT_TRUE(cell(0)->isMapped());
    EXPECT_EQ(cell(0)->fillColor(), themeColor(ColorToken::success));
    // A menu reflects the binding at the time it is built, so a new one is needed to see the
    // binding's title and the clear entry.
    menu = view->makePadMenu(0);
    EXPECT_EQ(menu->actions()[0]->text(), "Cue List: Main");
    EXPECT_EQ(menu->actions()[1]->text(), "Clear Binding");

    // Hovering a bound pad shows its tooltip over the cell's top edge, letting clicks through.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(cell(0), &enter);
    settle();
    QLabel* tip = view->hoverTooltip();
    ASSERT_TRUE(tip);
    EXPECT_EQ(view->hoveredPadIndex(), 0);
    EXPECT_EQ(tip->text(), "Pad 1 \u2014 Cue List: Main");
    // Both positions are in the content widget's coordinates; the cell sits deeper in the layout,
    // so its corner has to be mapped there first. The tooltip starts 28 pixels above it.
    EXPECT_EQ(tip->y(), view->padCell(0)->mapTo(view->contentWidget(), QPoint(0, 0)).y() - 28);
    EXPECT_TRUE(tip->testAttribute(Qt::WA_TransparentForMouseEvents));
    testing::snapshotView(*view, "velumbra_midi_mappings_pads");

    // Deleting the cue list falls back to the label; clearing unbinds.
    context.lists.clear();
    EXPECT_EQ(padActionLabel(bound, context), "Main");
    // With neither the list nor a stored label left, the title can only say that the target is
    // missing.
    MIDIMapping unlabeled = bound;
    unlabeled.label.reset();
    EXPECT_EQ(padMenuSectionTitle(unlabeled, padActionLabel(unlabeled, context)), "Cue List: Cue List (missing)");
    findAction(*menu, "Clear Binding")->trigger();
    EXPECT_TRUE(store->mappings().empty());
    EXPECT_FALSE(cell(0)->isMapped());
    EXPECT_EQ(cell(0)->toolTip(), "Pad 1 \u2014 Unmapped. Click to bind.");
}

// Covers which console widgets a pad can trigger. Buttons are offered, an unnamed one under the
// name of its kind ("Blackout"), and a slider is left out because it takes a value, not a press.
TEST_F(MIDIMappingsViewTest, MenuOffersConsoleButtonsAndEmptyListsSayWhy) {
    const QUuid hit = QUuid::createUuid();
    context.widgets = {{hit, std::string("Hit"), MIDIMappingsContext::ConsoleWidget::Kind::cueGo},
                       {QUuid::createUuid(), std::nullopt, MIDIMappingsContext::ConsoleWidget::Kind::toggleBlackout},
                       {QUuid::createUuid(), std::string("Fader"), MIDIMappingsContext::ConsoleWidget::Kind::slider}};
    context.configs.clear();
    auto menu = view->makePadMenu(1);
    EXPECT_TRUE(findAction(*menu, "Blackout"));
    EXPECT_FALSE(findAction(*menu, "Fader"));
    QAction* none = findAction(*menu, "No scenes in this show");
    ASSERT_TRUE(none);
    // An empty category keeps one disabled line as its explanation, so there is nothing to trigger
    // by mistake.
    EXPECT_FALSE(none->isEnabled());
    findAction(*menu, "Hit")->trigger();
    EXPECT_EQ(store->mappings().front().action, MIDIMappingAction::triggerVCWidget(uuidText(hit)));
    // The tooltip names only the type of action, while the menu title looks up the widget's own
    // name in the context.
    EXPECT_EQ(cell(1)->toolTip(), "Pad 2 \u2014 Virtual Console Widget");
    EXPECT_EQ(view->makePadMenu(1)->actions()[0]->text(), "Hit");

    // "Next Cue" on pad 4, then a second action on the same pad leaves one mapping there.
    findAction(*view->makePadMenu(3), "Next Cue")->trigger();
    EXPECT_EQ(cell(3)->toolTip(), "Pad 4 \u2014 Next Cue");
    findAction(*view->makePadMenu(3), "Toggle Blackout")->trigger();
    // Two mappings remain: "Hit" on pad 2 and "Toggle Blackout" on pad 4. The second choice on pad
    // 4 replaced "Next Cue" instead of being added beside it.
    EXPECT_EQ(store->mappings().size(), 2u);
    EXPECT_EQ(cell(3)->fillColor(), themeColor(ColorToken::danger));
}

TEST_F(MIDIMappingsViewTest, LearnArmingIsOneTargetAtATime) {
    findAction(*view->makePadMenu(1), "Learn")->trigger();
    // The target names model, bank and pad, which is why the pad stops showing as armed once
    // another bank is displayed.
    EXPECT_EQ(manager->learnTarget(), MIDILearnTarget::pad(MIDIDeviceModel::akaiMPD218, 0, 1));
    EXPECT_TRUE(cell(1)->isLearnTarget());
    EXPECT_EQ(cell(1)->fillColor(), themeColor(ColorToken::warning, 0.35));
    EXPECT_EQ(view->makePadMenu(1)->actions().front()->text(), "Cancel Learn");
    // The pad shows it only in its own bank.
    view->setActiveBank(1);
    EXPECT_FALSE(cell(1)->isLearnTarget());
    view->setActiveBank(0);

    view->setTab(MIDIMappingsTab::knobs);
    QPushButton* learn = part<QWidget>("knobRow0")->findChild<QPushButton*>("knobLearn");
    learn->click();
    EXPECT_EQ(manager->learnTarget(), MIDILearnTarget::knob(MIDIDeviceModel::akaiMPD218, 0));
    // The row is fetched again, since arming may have rebuilt it and left the earlier button
    // pointer stale.
    EXPECT_EQ(part<QWidget>("knobRow0")->findChild<QPushButton*>("knobLearn")->text(), "Cancel");
    view->setTab(MIDIMappingsTab::pads);
    // The manager holds a single learn target, so arming the knob has already released pad 2,
    // although it was never cancelled.
    EXPECT_FALSE(cell(1)->isLearnTarget());
}

TEST_F(MIDIMappingsViewTest, KnobPickerInvertAndSliderRow) {
    view->setTab(MIDIMappingsTab::knobs);
    // Fetches the combo box anew on each call, because edits to the store can rebuild the row
    // between two checks.
    auto picker = [&] { return part<QWidget>("knobRow1")->findChild<QComboBox*>("knobAction"); };
    EXPECT_EQ(picker()->currentText(), "Unmapped");
    // The empty identifier stands for "Unmapped". On a knob without a binding it must not create
    // one.
    view->setKnobAction(1, "");
    EXPECT_TRUE(store->mappings().empty());

    view->setKnobAction(1, "setGlobalIntensity");
    ASSERT_EQ(store->mappings().size(), 1u);
    // Remembered to show that choosing another action edits the same mapping: below, the id stays
    // and so does the inversion.
    const QUuid id = store->mappings()[0].id;
    // Knob index 1 is controller 9 on wire channel 9. Unlike a pad's trigger, a knob's leaves the
    // last field empty.
    EXPECT_EQ(store->mappings()[0].trigger, (MIDITrigger{"akai-mpd218", MIDITrigger::TriggerKey::controlChange(9, 9), std::nullopt}));
    EXPECT_EQ(picker()->currentText(), "Global Intensity");
    QCheckBox* invert = part<QWidget>("knobRow1")->findChild<QCheckBox*>("knobInvert");
    ASSERT_TRUE(invert);
    invert->click();
    EXPECT_TRUE(store->mappings()[0].action.axis.inverted);

    view->setKnobAction(1, "setGlobalColorHue");
    EXPECT_EQ(store->mappings()[0].id, id);
    EXPECT_EQ(store->mappings()[0].action, MIDIMappingAction::globalColorHue({0, 1, true}));
    view->setKnobAction(1, "");
    EXPECT_TRUE(store->mappings().empty());

    // A console slider on Q3, bound on another channel than the layout's: its name, a Clear
    // button and the invert box, no picker; edits keep its channel.
    const QUuid fader = QUuid::createUuid();
    context.widgets = {{fader, std::string("Fader"), MIDIMappingsContext::ConsoleWidget::Kind::slider}};
    store->upsert(MIDIMapping{QUuid::createUuid(),
                              MIDITrigger{"akai-mpd218", MIDITrigger::TriggerKey::controlChange(0, 12), std::nullopt},
                              MIDIMappingAction::vcSlider(uuidText(fader), {0.1, 0.9, false}), "old", {}});
    // Controller 12 belongs to knob index 2. The row finds the binding although it came in on
    // channel 0 and the layout uses channel 9.
    QWidget* row = part<QWidget>("knobRow2");
    EXPECT_EQ(row->findChild<QLabel*>("sliderBinding")->text(), "Console Slider: Fader");
    EXPECT_FALSE(row->findChild<QComboBox*>("knobAction"));
    row->findChild<QCheckBox*>("knobInvert")->click();
    // Only the inverted flag changes; the range 0.1 to 0.9, the label and the channel must survive
    // the edit.
    EXPECT_EQ(store->mappings()[0].action, MIDIMappingAction::vcSlider(uuidText(fader), {0.1, 0.9, true}));
    EXPECT_EQ(store->mappings()[0].label, "old");
    EXPECT_EQ(store->mappings()[0].trigger.key, MIDITrigger::TriggerKey::controlChange(0, 12));
    testing::snapshotView(*view, "velumbra_midi_mappings_knobs");
    part<QWidget>("knobRow2")->findChild<QPushButton*>("knobClear")->click();
    EXPECT_TRUE(store->mappings().empty());
}

TEST_F(MIDIMappingsViewTest, BanksInstructionsAndClearAll) {
    context.setActiveMidiBank(1);
    settle();
    EXPECT_EQ(view->activeBank(), 1);
    // The operator can look at another bank than the device's; the view then stays on C and a hint
    // tells where the device is.
    view->setActiveBank(2);
    EXPECT_EQ(part<QLabel>("deviceBankHint")->text(), "Device is on B");
    EXPECT_EQ(part<QWidget>("bank1")->toolTip(), "Bank B \u2014 device is on this bank now");

    view->setTab(MIDIMappingsTab::instructions);
    auto* text = part<MarkdownView>("instructions");
    ASSERT_TRUE(text);
    ASSERT_FALSE(text->blocks().empty());
    EXPECT_EQ(text->blocks().front().kind, MarkdownBlock::Kind::heading);
    const auto labels = text->textLabels();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) { return label->text().contains("MPD218"); }));
    testing::snapshotView(*view, "velumbra_midi_mappings_instructions");

    view->setTab(MIDIMappingsTab::pads);
    findAction(*view->makePadMenu(0), "Next Cue")->trigger();
    show.publish(std::nullopt);
    settle();
    // Without a show the store would refuse it: no clear, learn or binding is offered.
    EXPECT_FALSE(part<QPushButton>("clearAllMappings")->isEnabled());
    EXPECT_FALSE(cell(0)->isEnabled());
}

TEST(MIDIMappingsTexts, SmallRules) {
    EXPECT_EQ(bankLetter(0), "A");
    EXPECT_EQ(bankLetter(25), "Z");
    // An index without a letter falls back to its one-based number: -70 + 1 = -69.
    EXPECT_EQ(bankLetter(-70), "-69");
    EXPECT_EQ(ageSuffix(100, 100.9), " \u00B7 just now");
    // Ages are cut, not rounded: 59.5 seconds read as 59s, and the 121 seconds below as two whole
    // minutes.
    EXPECT_EQ(ageSuffix(100, 159.5), " \u00B7 59s ago");
    EXPECT_EQ(ageSuffix(100, 221), " \u00B7 2m ago");
    MIDIMapping m{QUuid::createUuid(), {}, MIDIMappingAction::simple(Kind::goNextCue), std::string("ignored"), {}};
    // A simple action has a fixed name, so the stored label does not appear.
    EXPECT_EQ(padTooltip(3, m, std::string("ignored")), "Pad 4 \u2014 Next Cue");
    const auto current = MIDIMappingAction::vcSlider("w", {0.2, 0.8, true});
    // Switching the action keeps the current axis, here the range 0.2 to 0.8 and its inversion. A
    // console slider needs a widget id, which the identifier alone cannot give, so the next line
    // gets no action.
    EXPECT_EQ(knobActionForIdentifier("setGlobalIntensity", current), MIDIMappingAction::globalIntensity({0.2, 0.8, true}));
    EXPECT_FALSE(knobActionForIdentifier("setVCSlider", current));
}

}  // namespace
}  // namespace velumbra
