// A pad controller on a private JACK server drives the running application state and its
// mappings view: a pad of another bank moves the view to that bank, a knob on the controller's
// channel moves the fader the picker bound it to, and a learned knob still works after the
// state and its stores are made again over the same files.

#include "inputs/ui/midi_mappings_view.h"

#include "inputs/testing/jack_server.h"
#include "inputs/testing/virtual_midi_controller.h"
#include "platform/midi_input.h"
#include "state/testing/rig_fixture.h"
#include "view_snapshot.h"


namespace velumbra {
namespace midi_controller_app_test {

using testing::waitUntil;
using Key = MIDITrigger::TriggerKey;

struct ControllerApp : testing::RigFixture {
    void SetUp() override {
        if (!testing::JackServer::installed())
            GTEST_SKIP() << "jackd is not installed";
        server = std::make_unique<testing::JackServer>();
        ASSERT_TRUE(server->isRunning());
        controller = std::make_unique<testing::VirtualMIDIController>("Test Controller", "MPD218 Test");
        ASSERT_TRUE(controller->isOpen());
        adjustServices = [](AppStateServices& services) {
            services.midi.createClient = [](int& status) {
                return createMIDIInputClient(MIDIManager::clientName, MIDIInputOptions{"/nonexistent/snd/seq"}, status);
            };
        };
        patch("par-a", 1);
        shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        start();
    }
    void TearDown() override {
        view.reset();
        if (state)
            state->midiManager().stop();
    }

    // The state over the files, listening to the controller, with its mappings view shown.
    void start() {
        makeState();
        ASSERT_TRUE(waitUntil([&] { return state->midiMappingStore().hasLoaded(); }));
        addSacnReceiver();
        view = std::make_unique<MIDIMappingsView>(state->midiManager(), state->midiMappingStore(),
                                                  state->midiMappingsContext());
        view->resize(420, 760);
        view->show();
        auto& midi = state->midiManager();
        midi.start();
        ASSERT_TRUE(waitUntil([&] { return !midi.connectedDevices().empty(); }, std::chrono::seconds(5)));
        ASSERT_EQ(midi.connectedDevices().front().modelHint, MIDIDeviceModel::akaiMPD218);
        // A new connection carries data from the next JACK cycle on: an unbound controller is
        // sent until it arrives.
        bool primed = false;
        for (int attempt = 0; attempt < 50 && !primed; ++attempt) {
            send({0xB9, 100, 0});
            primed = waitUntil([&] { return midi.lastEvent().has_value(); }, std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(primed);
    }
    // The state and its stores go; new ones open the same object store and document file.
    void restart() {
        view.reset();
        state->midiManager().stop();
        backend->stop();
        backend.reset();
        state.reset();
        store.reset();
        database.reset();
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
        database = testing::openDocumentFile(documentFile, 10);
        start();
    }
    void send(std::vector<unsigned char> message) { ASSERT_TRUE(controller->send(message)); }
    // A non-real-time JACK server can skip a cycle and lose its events: the message is sent
    // again while its effect does not show within a second.
    bool sendUntil(std::vector<unsigned char> message, const std::function<bool()>& effect) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            send(message);
            if (waitUntil(effect, std::chrono::seconds(1)))
                return true;
        }
        return false;
    }
    float intensity() { return state->dmxStateManager().globalIntensity(); }

    std::unique_ptr<testing::JackServer> server;
    std::unique_ptr<testing::VirtualMIDIController> controller;
    std::unique_ptr<MIDIMappingsView> view;
};

TEST_F(ControllerApp, BankFollowsThePadKnobOnChannelTenAndALearnedKnobSurvivesARestart) {
    const auto layout = MIDIDeviceCatalog::layout(MIDIDeviceModel::akaiMPD218).value();
    ASSERT_EQ(layout.defaultChannel, 9);
    const std::uint8_t noteOn = 0x90 | layout.defaultChannel, controlChange = 0xB0 | layout.defaultChannel;

    // Bank B's first pad: the state and the view move to bank B.
    EXPECT_EQ(view->activeBank(), 0);
    ASSERT_TRUE(sendUntil({noteOn, layout.padNotesByBank[1][0], 100}, [&] { return view->activeBank() == 1; }));
    EXPECT_EQ(state->activeMidiBank(), 1);
    testing::snapshotView(*view, "velumbra_midi_controller_bank_b");
    ASSERT_TRUE(sendUntil({noteOn, layout.padNotesByBank[2][3], 100}, [&] { return view->activeBank() == 2; }));

    // Q1 bound with the picker to the global intensity, on the channel the knob sends on.
    view->setTab(MIDIMappingsTab::knobs);
    view->setKnobAction(0, "setGlobalIntensity");
    ASSERT_EQ(state->midiMappingStore().mappings().size(), 1u);
    EXPECT_EQ(state->midiMappingStore().mappings()[0].trigger.key, Key::controlChange(9, layout.knobCCs[0]));
    // The par's dimmer, lit by hand, goes out scaled by the knob's master (at full to start).
    state->setChannel(1, 255, 0);
    ASSERT_TRUE(sendUntil({controlChange, layout.knobCCs[0], 0}, [&] { return intensity() == 0.0f; }));
    EXPECT_EQ(onWire(1)[0], 0);
    ASSERT_TRUE(sendUntil({controlChange, layout.knobCCs[0], 127}, [&] { return intensity() == 1.0f; }));
    EXPECT_EQ(onWire(1)[0], 255);

    // Q2 learned from the controller: its binding keeps the channel it came on.
    view->toggleKnobLearn(1);
    ASSERT_TRUE(sendUntil({controlChange, layout.knobCCs[1], 64},
                          [&] { return state->midiMappingStore().mappings().size() == 2; }));
    const MIDIMapping learned = state->midiMappingStore().mappings()[1];
    EXPECT_EQ(learned.trigger, (MIDITrigger{"akai-mpd218", Key::controlChange(9, layout.knobCCs[1]), std::nullopt}));
    QApplication::processEvents();
    testing::snapshotView(*view, "velumbra_midi_controller_knobs");

    restart();
    ASSERT_EQ(state->midiMappingStore().mappings().size(), 2u);
    EXPECT_EQ(state->midiMappingStore().mappings()[1].id, learned.id);
    EXPECT_EQ(state->midiMappingStore().mappings()[1].trigger, learned.trigger);
    EXPECT_EQ(state->midiMappingStore().mappings()[1].action, MIDIMappingAction::globalIntensity(MIDIValueAxis{0, 1, false}));
    ASSERT_TRUE(sendUntil({controlChange, layout.knobCCs[1], 0}, [&] { return intensity() == 0.0f; }));
    EXPECT_EQ(onWire(1)[0], 0);
    ASSERT_TRUE(sendUntil({controlChange, layout.knobCCs[1], 127}, [&] { return intensity() == 1.0f; }));
    ASSERT_TRUE(sendUntil({controlChange, layout.knobCCs[1], 0}, [&] { return intensity() == 0.0f; }));
    // The picker's Q1 binding fires too, and knobs on another channel fire nothing.
    ASSERT_TRUE(sendUntil({controlChange, layout.knobCCs[0], 127}, [&] { return intensity() == 1.0f; }));
    const MIDIEvent otherChannel = MIDIEvent::controlChange(0, layout.knobCCs[0], 0);
    ASSERT_TRUE(sendUntil({0xB0, layout.knobCCs[0], 0}, [&] { return state->midiManager().lastEvent() == otherChannel; }));
    EXPECT_EQ(intensity(), 1.0f);
}

}  // namespace midi_controller_app_test
}  // namespace velumbra
