// MIDI learn, bind and dispatch; beat routing; console triggers; manual writes; groups and
// cue lists, through a real application state.

#include "state/app_state.h"

#include "inputs/microphone_bpm_engine.h"
#include "inputs/midi_device_catalog.h"
#include "inputs/midi_mapping_store.h"
#include "inputs/tap_tempo_engine.h"
#include "log_capture.h"
#include "model/vc_page.h"
#include "show/console/virtual_console_store.h"
#include "show/scenes/cue_list_coordinator.h"
#include "state/midi_hookup.h"
#include "state/testing/rig_fixture.h"

namespace velumbra {
namespace {

using testing::parProgram;
using testing::rawStep;
using testing::waitUntil;
using Kind = MIDIMappingAction::Kind;
using Key = MIDITrigger::TriggerKey;

// Checks how control input becomes action: MIDI events into mappings, mappings and console widgets
// into playback and output, beats into program steps, and edits of groups and cue lists into
// stored rows. The first tests call the mapping and beat-source functions directly, without a
// state. The others use the Controls fixture, which builds a real state on a document file and
// waits for its stores to load before a test body runs. Stores finish their writes in later turns,
// so tests wait for a callback or a changed list; the scheduler's clock moves only when a test
// advances it.
const MIDIDeviceInfo kMPD{1, "MPD218 Port", "AKAI", MIDIDeviceModel::akaiMPD218};
const MIDIDeviceInfo kGeneric{2, "Keys", "Acme", MIDIDeviceModel::generic};

// Unwrapped on the spot: the pad tests cannot run without this layout, so a catalogue lacking it
// fails them here.
MIDIDeviceLayout mpd218() { return MIDIDeviceCatalog::layout(MIDIDeviceModel::akaiMPD218).value(); }

TEST(MIDIHookupMappings, LearnMakesDefaultActionsAndIgnoresOtherEvents) {
    // The target names bank 2 and pad 5, the event note 40 on channel 9. The trigger takes the
    // bank from the target and the note from the event; the pad index leaves no trace in it.
    const auto pad = MIDIHookup::learnedMapping(MIDILearnTarget::pad(MIDIDeviceModel::akaiMPD218, 2, 5),
                                                MIDIEvent::noteOn(9, 40, 100));
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->trigger, (MIDITrigger{"akai-mpd218", Key::note(9, 40), 2}));
    EXPECT_EQ(pad->action.kind, Kind::goNextCue);
    EXPECT_FALSE(pad->label);

    const auto knob = MIDIHookup::learnedMapping(MIDILearnTarget::knob(MIDIDeviceModel::generic, 1),
                                                 MIDIEvent::controlChange(0, 74, 10));
    ASSERT_TRUE(knob);
    // A knob's trigger has no bank, which is what lets it be found whichever bank is active.
    EXPECT_EQ(knob->trigger, (MIDITrigger{"generic", Key::controlChange(0, 74), std::nullopt}));
    EXPECT_EQ(knob->action, MIDIMappingAction::globalIntensity(MIDIValueAxis{0, 1, false}));

    // A program change or the release of a pad must yield no mapping, whether a learn or a bind is
    // waiting; otherwise letting go of a pad could be captured in place of a press.
    for (const MIDIEvent& ignored : {MIDIEvent::programChange(0, 3), MIDIEvent::noteOff(0, 40)}) {
        EXPECT_FALSE(MIDIHookup::learnedMapping(MIDILearnTarget::pad(MIDIDeviceModel::akaiMPD218, 0, 0), ignored));
        EXPECT_FALSE(MIDIHookup::boundMapping({MIDIMappingAction::simple(Kind::toggleBlackout), "B"}, ignored, kMPD));
    }
}

TEST(MIDIHookupMappings, BindTakesTheBankOfThePadInTheModelsLayout) {
    // A bind already carries its action and label; the event contributes just the trigger.
    const PendingActionBind bind{MIDIMappingAction::activateSceneConfig("p"), std::string("Go p")};
    const auto layout = mpd218();
    // Guards the index 2 used on the next line.
    ASSERT_GE(layout.padNotesByBank.size(), 3u);
    const int note = layout.padNotesByBank[2][0];
    // The expected bank is asked of the layout, so the test does not assume that banks are
    // numbered by their position in the list.
    const auto bank = layout.locatePad(note)->bank;

    const auto bound = MIDIHookup::boundMapping(bind, MIDIEvent::noteOn(9, std::uint8_t(note), 90), kMPD);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->trigger.bank, std::optional<std::int64_t>(bank));
    EXPECT_EQ(bound->action, bind.action);
    EXPECT_EQ(bound->label, bind.label);
    // No layout, or a control change: no bank.
    EXPECT_EQ(MIDIHookup::boundMapping(bind, MIDIEvent::noteOn(9, std::uint8_t(note), 90), kGeneric)->trigger.bank,
              std::nullopt);
    // The same device as in the pad case, but a control change has no pad to locate, so the bank
    // stays empty.
    const auto cc = MIDIHookup::boundMapping(bind, MIDIEvent::controlChange(0, 7, 1), kMPD);
    EXPECT_EQ(cc->trigger, (MIDITrigger{"akai-mpd218", Key::controlChange(0, 7), std::nullopt}));
}

TEST(BeatRouting, PriorityTable) {
    struct Case {
        bool tap, djListening, djPlayers, mic;
        BeatSource expected;
    };
    // The rows fix the order. Tapping beats everything; a listening DJ link wins over the
    // microphone only when players are there; without players it still serves if the microphone is
    // off; players count for nothing when the link is not listening, as in the fifth row.
    for (const Case& c : {Case{true, true, true, true, BeatSource::tapTempo},
                          Case{false, true, true, true, BeatSource::proDJLink},
                          Case{false, true, false, true, BeatSource::microphone},
                          Case{false, true, false, false, BeatSource::proDJLink},
                          Case{false, false, true, true, BeatSource::microphone},
                          Case{false, false, false, false, BeatSource::none}})
        EXPECT_EQ(selectBeatSource(c.tap, c.djListening, c.djPlayers, c.mic), c.expected)
            << c.tap << c.djListening << c.djPlayers << c.mic;
}

struct Controls : testing::RigFixture {
    // The fixture is patched and the show published before the state is made, so the state starts
    // with both in place. Waiting for the two stores here lets test bodies write to them at once.
    void SetUp() override {
        patch("par-a", 1);
        shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        makeState();
        // The stores read a real document file: on a loaded machine that can take seconds.
        ASSERT_TRUE(waitUntil([&] {
            return state->midiMappingStore().hasLoaded() && state->virtualConsoleStore().isLoaded();
        }, kStoreDeadline));
    }
    static constexpr std::chrono::seconds kStoreDeadline{15};
    // Returns once the store has confirmed the write, so a test can send the matching MIDI event
    // on its next line.
    void upsert(MIDIMapping mapping) {
        bool done = false;
        state->midiMappingStore().upsert(std::move(mapping), [&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }, kStoreDeadline));
    }
    // Takes a fresh id every time, so two mappings built here are never the same one by id.
    static MIDIMapping mapping(MIDITrigger trigger, MIDIMappingAction action) {
        return MIDIMapping{QUuid::createUuid(), std::move(trigger), std::move(action), std::nullopt, Timestamp::now()};
    }
    // Adds a widget to the first page, waits for the write and returns its id. It has a return
    // value, so it uses EXPECT, as ASSERT works only in void functions.
    QUuid addWidget(VCWidgetType type, VCWidgetAction action) {
        const QUuid id = QUuid::createUuid();
        bool done = false;
        auto& console = state->virtualConsoleStore();
        // The first of the four numbers is the count of widgets already there, so widgets added in
        // turn get 0, 1, 2 and do not land on one spot.
        console.upsertWidget(VCWidget(id, console.layout().pages.front().id, type, std::move(action),
                                      std::int64_t(console.layout().widgets.size()), 0, 1, 1),
                             [&] { done = true; });
        // Console writes are coalesced on the scheduler's clock.
        EXPECT_TRUE(waitUntil([&] {
            // Waiting in real time would not be enough: the clock stands still unless advanced, so
            // every poll moves it by 0.05.
            scheduler->advance(0.05);
            return done;
        }, kStoreDeadline));
        return id;
    }
};

TEST_F(Controls, LearnedAndBoundMappingsAreStoredAfterTheCallback) {
    auto& midi = state->midiManager();
    // Armed directly on the manager, as the event below is, so the path from captured event to
    // stored mapping is the state's own.
    midi.setLearnTarget(MIDILearnTarget::pad(MIDIDeviceModel::akaiMPD218, 1, 0));
    midi.simulateEvent(MIDIEvent::noteOn(9, 44, 100), "MPD218 Port");
    EXPECT_TRUE(state->midiMappingStore().mappings().empty());  // a later turn
    ASSERT_TRUE(waitUntil([&] { return state->midiMappingStore().mappings().size() == 1; }));
    EXPECT_EQ(state->midiMappingStore().mappings()[0].action.kind, Kind::goNextCue);
}

// A quit while a learnt mapping's save is pending answers whoever waits for it at once, saying
// the change may not have been kept: before the store took the mapping, and while its write runs.
TEST_F(Controls, ALearnWhoseSaveIsPendingAtQuitIsAnsweredAtOnce) {
    // Both rounds use the same rig. The first ends by destroying the state, so the second has to
    // build another.
    struct Case {
        const char* name;
        bool taken;  // by the store before the quit
    };
    for (const Case& c : {Case{"before the store took it", false}, Case{"while its write runs", true}}) {
        SCOPED_TRACE(c.name);
        if (!state) {
            makeState();
            // A bind captured before the mappings are loaded would be refused, so the new state
            // has to finish loading first.
            ASSERT_TRUE(waitUntil([&] { return state->midiMappingStore().hasLoaded(); }, kStoreDeadline));
        }
        state->midiManager().setPendingActionBind(PendingActionBind{MIDIMappingAction::simple(Kind::toggleBlackout), std::nullopt});
        std::vector<std::optional<std::string>> answers;
        // The call returns true when the event was captured; the callback gets the outcome of the
        // save later, with no value for success and a message for failure.
        ASSERT_TRUE(MIDIHookup::simulateEvent(*state, MIDIEvent::noteOn(0, 60, 100), "Port",
                                              [&](std::optional<std::string> error) { answers.push_back(std::move(error)); }));
        if (c.taken) {
            // The mapping shows up in the store's list once the store has taken it, which can be
            // before its write has finished. That gap is the one this round quits in.
            ASSERT_TRUE(waitUntil([&] { return state->midiMappingStore().mappings().size() == 1; }));
        }
        // A write quick enough to have answered already is answered by its outcome alone.
        const bool answeredBefore = !answers.empty();
        state.reset();
        // Asserted with no wait after the reset: the answer must be given during destruction, and
        // once only, whether it came before the quit or because of it.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], answeredBefore ? std::nullopt : std::optional<std::string>(MIDIMappingStore::quitBeforeSavedMessage));
    }
}

// A learn or a bind armed when a show switch starts reading the next show's mappings is dropped:
// what it captured would be refused by the store still reading them, and the press lost.
TEST_F(Controls, AnArmedLearnIsDroppedWhenTheNextShowsMappingsLoad) {
    auto& midi = state->midiManager();
    // Pairs the arming of a capture with the question whether it is still armed, so learn and bind
    // go through the same steps.
    struct Armed {
        const char* name;
        std::function<void()> arm;
        std::function<bool()> armed;
    };
    const std::vector<Armed> cases{
        {"learn", [&] { midi.setLearnTarget(MIDILearnTarget::pad(MIDIDeviceModel::generic, 0, 0)); },
         [&] { return midi.learnTarget().has_value(); }},
        {"bind", [&] { midi.setPendingActionBind(PendingActionBind{MIDIMappingAction::simple(Kind::toggleBlackout), std::nullopt}); },
         [&] { return midi.pendingActionBind().has_value(); }},
    };
    std::string show = "show-1";
    for (const Armed& c : cases) {
        SCOPED_TRACE(c.name);
        // In the second round the load started by the first may still be running, and the test
        // needs an armed capture that a new load then interrupts.
        ASSERT_TRUE(waitUntil([&] { return state->midiMappingStore().hasLoaded(); }, kStoreDeadline));
        c.arm();
        ASSERT_TRUE(c.armed());
        // Alternates between two shows, so that every publish is a real change of show and sets
        // off a load.
        show = show == "show-1" ? "show-2" : "show-1";
        shows->publish(CurrentShow{show, "Show", std::nullopt});
        // Checked right after publish, without a wait: the capture must be gone while the load is
        // still running, not when it ends.
        ASSERT_TRUE(state->midiMappingStore().isLoading());
        EXPECT_FALSE(c.armed());
    }
}

TEST_F(Controls, PadsSwitchTheBankAndAreLookedUpInIt) {
    const auto layout = mpd218();
    // Any pad of the second bank would do; the first one is taken.
    const int bank2Note = layout.padNotesByBank[1][0];
    const auto bank2 = layout.locatePad(bank2Note)->bank;
    // Stored under the pad's own bank, so the lookup succeeds only if the bank has been switched
    // before it is made.
    upsert(mapping({"akai-mpd218", Key::note(9, std::uint8_t(bank2Note)), bank2},
                   MIDIMappingAction::simple(Kind::toggleBlackout)));
    upsert(mapping({"akai-mpd218", Key::controlChange(0, 3), std::nullopt},
                   MIDIMappingAction::globalIntensity(MIDIValueAxis{0, 1, false})));
    // Starts in a bank other than the pad's, or the switch below could not be seen.
    state->setActiveMidiBank(bank2 == 0 ? 1 : 0);

    auto& midi = state->midiManager();
    midi.simulateEvent(MIDIEvent::noteOff(9, std::uint8_t(bank2Note)), "MPD218 Port");
    EXPECT_NE(state->activeMidiBank(), bank2);  // a release never switches
    midi.simulateEvent(MIDIEvent::noteOn(9, std::uint8_t(bank2Note), 100), "MPD218 Port");
    EXPECT_EQ(state->activeMidiBank(), bank2);
    EXPECT_TRUE(engine().isBlackout());  // the same press ran in the new bank

    // Knobs are looked up without a bank, so they work in every bank.
    midi.simulateEvent(MIDIEvent::controlChange(0, 3, 127), "MPD218 Port");
    EXPECT_FLOAT_EQ(state->dmxStateManager().globalIntensity(), 1.0f);
    midi.simulateEvent(MIDIEvent::controlChange(0, 3, 0), "MPD218 Port");
    EXPECT_FLOAT_EQ(state->dmxStateManager().globalIntensity(), 0.0f);
}

TEST_F(Controls, ConsoleTriggersAndSliders) {
    addProgram(parProgram("p", {rawStep("a", 0, 1000, {{"dimmer", 255}})}));
    const QUuid speed = addWidget(VCWidgetType::slider, VCWidgetAction::slider(VCSliderTarget::sceneSpeed));
    const QUuid button = addWidget(VCWidgetType::button, VCWidgetAction::button(VCButtonAction::activateScene("p")));
    // Points to a program that was never added, to exercise the failure path further down.
    const QUuid missing = addWidget(VCWidgetType::button, VCWidgetAction::button(VCButtonAction::activateScene("gone")));

    testing::LogCapture logs;
    // An id that matches no widget is logged and otherwise ignored.
    state->triggerVCWidget("x");
    EXPECT_EQ(logs.count(QStringLiteral("VC widget not found: x")), 1);
    logs.clear();
    // The slider exists, so this is not the lookup failure above: triggering it has to be a quiet
    // no-op.
    state->triggerVCWidget(consoleUUIDText(speed));  // a slider: nothing, no error
    // Only the trigger's own lines: other parts may log from their threads meanwhile.
    for (const auto& e : logs.entries())
        if (e.category == "com.velumbra.AppState") {
            EXPECT_NE(e.type, QtCriticalMsg) << e.message.toStdString();
        }
    // Here the widget is found and its target is not, which gives a different line from an unknown
    // widget.
    state->triggerVCWidget(consoleUUIDText(missing));
    EXPECT_EQ(logs.count(QStringLiteral("VC trigger failed: unresolved target: scene gone")), 1);

    state->triggerVCWidget(consoleUUIDText(button).c_str());
    EXPECT_EQ(state->sceneConfigPlayback().activeConfigId(), std::optional<std::string>("p"));
    // 1.7 lies beyond the end of the slider and gives the speed 4; the middle position, 0.5, gives
    // normal speed, 1.
    state->setVCSlider(consoleUUIDText(speed), 1.7);
    EXPECT_FLOAT_EQ(state->sceneConfigPlayback().speedMultiplier(), 4.0f);
    state->setVCSlider(consoleUUIDText(speed), 0.5);
    EXPECT_FLOAT_EQ(state->sceneConfigPlayback().speedMultiplier(), 1.0f);
    state->setVCSlider("not-a-uuid", 0.0);  // ignored without a line
    EXPECT_FLOAT_EQ(state->sceneConfigPlayback().speedMultiplier(), 1.0f);
}

TEST_F(Controls, RemovingAWidgetRemovesItsMappingsAndPendingBind) {
    // Both sliders have the same type and target, so the clean-up can tell them apart by id alone.
    const QUuid doomed = addWidget(VCWidgetType::slider, VCWidgetAction::slider(VCSliderTarget::masterIntensity));
    const QUuid kept = addWidget(VCWidgetType::slider, VCWidgetAction::slider(VCSliderTarget::masterIntensity));
    const std::string text = consoleUUIDText(doomed);
    // Two kinds of action name the doomed widget, one moving it and one triggering it; both must
    // go, while the mapping of the kept widget stays.
    upsert(mapping({"generic", Key::controlChange(0, 1), std::nullopt}, MIDIMappingAction::vcSlider(text)));
    upsert(mapping({"generic", Key::note(0, 2), std::nullopt}, MIDIMappingAction::triggerVCWidget(text)));
    upsert(mapping({"generic", Key::controlChange(0, 3), std::nullopt},
                   MIDIMappingAction::vcSlider(consoleUUIDText(kept))));
    state->midiManager().setPendingActionBind(PendingActionBind{MIDIMappingAction::vcSlider(text), std::nullopt});

    state->virtualConsoleStore().removeWidget(doomed);
    // The waiting bind is dropped before removeWidget returns, whereas the mappings disappear
    // after a store write and need the wait below.
    EXPECT_FALSE(state->midiManager().pendingActionBind());
    ASSERT_TRUE(waitUntil([&] { return state->midiMappingStore().mappings().size() == 1; }));
    EXPECT_EQ(state->midiMappingStore().mappings()[0].action.widgetId, consoleUUIDText(kept));
}

TEST_F(Controls, AManualWriteToAnOwnedAddressPausesTheProgramOnce) {
    addProgram(parProgram("p", {rawStep("a", 0, 1000, {{"dimmer", 255}})}));
    // Pausing can be observed only while a program runs, so a failed activation ends the test
    // here.
    ASSERT_TRUE(state->activateSceneConfig("p"));
    int pauses = 0;
    QObject counting;  // the count goes with the test, before the state stops the program
    QObject::connect(&state->sceneConfigPlayback(), &SceneConfigPlaybackCoordinator::isPausedChanged, &counting,
                     [&] { ++pauses; });
    // The arguments are address, value and universe: address 100 gets 5 in universe 0.
    state->setChannel(100, 5, 0);  // not owned
    EXPECT_FALSE(state->sceneConfigPlayback().isPaused());
    state->setChannel(2, 5, 3);  // owned address, another universe: the program runs on
    EXPECT_FALSE(state->sceneConfigPlayback().isPaused());
    // The address the program drives, in its own universe: the hand takes over and the program
    // stops advancing.
    state->setChannel(2, 6, 0);
    EXPECT_TRUE(state->sceneConfigPlayback().isPaused());
    EXPECT_EQ(pauses, 1);
    // Both writes to address 2 arrive in their own universe, 5 in universe 3 and 6 in universe 0;
    // pausing does not swallow the write that caused it.
    EXPECT_EQ(channel(2, 3), 5);
    EXPECT_EQ(channel(2), 6);
}

TEST_F(Controls, OnlyTheActiveBeatSourceAdvancesThePlayback) {
    // Steps differ in dimmer value and have zero times, and beat sync is switched on below, so the
    // step index follows beats.
    addProgram(parProgram("p", {rawStep("a", 0, 0, {{"dimmer", 1}}), rawStep("b", 0, 0, {{"dimmer", 2}}),
                                rawStep("c", 0, 0, {{"dimmer", 3}})}));
    ASSERT_TRUE(state->activateSceneConfig("p"));
    state->sceneConfigPlayback().enableBeatSync(beat_sync::EveryBeat{});
    settle();
    EXPECT_EQ(state->activeBeatSource(), BeatSource::none);
    // Calls the beat handler directly, without a tap. The tap engine is not the active source yet,
    // so the step must stay at 0.
    state->tapTempoEngine().onBeat(1, 120);  // not the source
    EXPECT_EQ(state->sceneConfigPlayback().currentStepIndex(), 0);

    state->tapTempoEngine().tap();
    // Half a second between two taps makes 120 beats a minute and turns tap tempo into the active
    // source.
    scheduler->advance(0.5);
    state->tapTempoEngine().tap();
    // The change of source is settled before it is read, here and after the stop below.
    settle();
    ASSERT_EQ(state->activeBeatSource(), BeatSource::tapTempo);
    state->microphoneBPMEngine().onBeat(1, 120);  // another engine's beat is dropped
    EXPECT_EQ(state->sceneConfigPlayback().currentStepIndex(), 0);
    // The same call as the one dropped earlier, now from the active engine: the step goes from 0
    // to 1.
    state->tapTempoEngine().onBeat(2, 120);
    EXPECT_EQ(state->sceneConfigPlayback().currentStepIndex(), 1);
    state->tapTempoEngine().stop();
    settle();
    EXPECT_EQ(state->activeBeatSource(), BeatSource::none);
}

TEST_F(Controls, GroupsTakeTheNextSortOrderAndKeepTheirStampOnRename) {
    EXPECT_EQ(state->addGroup("First", {})->sortOrder(), 0);
    // Removed again, so that the three orders stored below are the complete list.
    state->removeGroup(state->fixtureGroups()[0]->id());
    // Orders with gaps and out of sequence: the next one must be the highest plus one, 5 + 1 = 6,
    // and not the count, 3.
    for (std::int64_t order : {0, 5, 2})
        storeFixtureGroup(*store, *std::make_shared<FixtureGroup>("g" + std::to_string(order), "G", std::vector<std::string>{}, order));
    store->save();
    // The rows were written past the state, which has to read them before it can work out the next
    // order.
    state->refreshGroups();
    const auto added = state->addGroup("Next", {"par-a"});
    EXPECT_EQ(added->sortOrder(), 6);

    // The new group has the highest order and is therefore the last in the list.
    const double stamp = state->fixtureGroups().back()->updatedAt();
    // Moves the clock on, so a stamp renewed by the rename would differ from the one kept.
    scheduler->advance(5);
    state->updateGroup(added->id(), std::string("Renamed"), std::nullopt);
    EXPECT_EQ(state->fixtureGroups().back()->name(), "Renamed");
    EXPECT_EQ(state->fixtureGroups().back()->updatedAt(), stamp);
    // Counting starts after the real edits, so it sees just the calls with unknown ids, which must
    // not announce a change.
    int changes = 0;
    QObject::connect(state.get(), &AppState::changed, [&] { ++changes; });
    state->updateGroup("unknown", std::string("x"), std::nullopt);
    state->removeGroup("unknown");
    EXPECT_EQ(changes, 0);
}

TEST_F(Controls, RemovingThePlayingCueListStopsItFirst) {
    addProgram(parProgram("p", {rawStep("a", 0, 1000, {{"dimmer", 255}})}));
    // Both lists play the same program, so the list id alone decides what the removals below
    // affect.
    for (const char* id : {"main", "other"}) {
        CueList list(id, id, {Cue{"1", 1, "One", "p", 1, 0, std::nullopt}}, false, CueListEndBehavior::holdLastScene);
        storeCueList(*store, list);
    }
    store->save();
    // The lists were stored directly, so the state must reread them before one can be activated.
    state->refreshCueLists();
    state->activateCueList("main");
    state->activateCueList("unknown");  // leaves the current list playing
    auto& cues = state->cueListCoordinator();
    ASSERT_EQ(cues.activeCueListId(), std::optional<std::string>("main"));
    // Removing a list that is not playing must leave playback alone.
    state->removeCueList("other");
    EXPECT_EQ(cues.activeCueListId(), std::optional<std::string>("main"));
    // A marker value tells a signal that never came from one that reported no active list.
    std::optional<std::string> activeWhenDeleted = std::string("unset");
    QObject::connect(&cues, &CueListCoordinator::activeCueListIdChanged, [&] {
        activeWhenDeleted = cues.activeCueListId();
        // With "other" already gone, a count of 1 means the row of "main" is still there when
        // playback stops, so nothing plays from a deleted list.
        EXPECT_EQ(fetchCueLists(*store).size(), 1u);  // still stored when it stops
    });
    state->removeCueList("main");
    EXPECT_EQ(activeWhenDeleted, std::nullopt);
    EXPECT_TRUE(state->cueLists().empty());
}

}  // namespace
}  // namespace velumbra
