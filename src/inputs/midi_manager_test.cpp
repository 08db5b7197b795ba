#include "inputs/midi_manager.h"

#include "inputs/testing/jack_server.h"
#include "inputs/testing/virtual_midi_controller.h"
#include "log_capture.h"
#include "test_environment.h"

#include <rtmidi/RtMidi.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace velumbra {
namespace midi_manager_test {

using testing::waitUntil;

void send(testing::VirtualMIDIController& out, const std::vector<unsigned char>& message) {
    out.send(message);
}

// A new connection carries data from the next JACK cycle on; the message is sent again every
// 100 ms until it arrives (a burst would overflow a cycle's buffer and lose messages).
bool primeConnection(testing::VirtualMIDIController& out, MIDIManager& manager, std::vector<unsigned char> message) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        send(out, message);
        if (waitUntil([&] { return manager.lastEvent().has_value(); }, std::chrono::milliseconds(100)))
            return true;
    }
    return false;
}

// A non-real-time JACK server on a loaded machine can skip a cycle and lose its events; a
// message whose effect does not show within a second is sent again (never a duplicate in time).
bool sendUntil(testing::VirtualMIDIController& out, std::vector<unsigned char> message, const std::function<bool()>& effect) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        send(out, message);
        if (waitUntil(effect, std::chrono::seconds(1)))
            return true;
    }
    return false;
}
using Kind = MIDIMappingAction::Kind;

struct Hooks {
    std::vector<std::string> calls;
    void install(MIDIManager& manager) {
        manager.onMIDIEvent = [this](const MIDIEvent& e, const MIDIDeviceInfo& d) {
            calls.push_back("event " + e.description() + " from " + d.name);
        };
        manager.onLearnCaptured = [this](const MIDILearnTarget&, const MIDIEvent& e, const MIDIDeviceInfo&) {
            calls.push_back("learn " + e.description());
        };
        manager.onActionBindCaptured = [this](const PendingActionBind& b, const MIDIEvent& e, const MIDIDeviceInfo&) {
            calls.push_back("bind " + b.action.identifier() + " " + e.description());
        };
    }
};

TEST(MIDIManager, SimulatedEventsTakeTheRoadOfRealOnes) {
    MIDIManager manager;
    Hooks hooks;
    hooks.install(manager);
    MIDIDeviceInfo seen;
    manager.onMIDIEvent = [&](const MIDIEvent&, const MIDIDeviceInfo& d) { seen = d; };
    manager.simulateEvent(MIDIEvent::noteOn(9, 38, 0), "MPD218 Pads");
    EXPECT_EQ(seen, (MIDIDeviceInfo{-1, "MPD218 Pads", "Test", MIDIDeviceModel::akaiMPD218}));
    EXPECT_EQ(manager.lastEvent(), MIDIEvent::noteOn(9, 38, 0));
    EXPECT_EQ(manager.lastEventSource(), "MPD218 Pads");
    ASSERT_EQ(manager.activityLog().entries().size(), 1u);
    EXPECT_EQ(manager.activityLog().entries()[0].sourceName, "MPD218 Pads");
}

TEST(MIDIManager, CapturesBindBeforeLearnAndNeverAProgramChange) {
    MIDIManager manager;
    Hooks hooks;
    hooks.install(manager);
    const auto pad = MIDILearnTarget::pad(MIDIDeviceModel::akaiMPD218, 1, 4);
    manager.setLearnTarget(pad);
    manager.setPendingActionBind(PendingActionBind{MIDIMappingAction::vcSlider("W"), std::string("Fader")});

    // A pad press does not fill a slider bind: it fills the learn target instead.
    manager.simulateEvent(MIDIEvent::programChange(0, 1), "Keys");
    manager.simulateEvent(MIDIEvent::noteOn(0, 60, 0), "Keys");
    manager.simulateEvent(MIDIEvent::noteOn(0, 60, 90), "Keys");
    EXPECT_FALSE(manager.learnTarget());
    EXPECT_TRUE(manager.pendingActionBind());
    // The knob turn fills the bind.
    manager.simulateEvent(MIDIEvent::controlChange(2, 7, 10), "Keys");
    EXPECT_FALSE(manager.pendingActionBind());

    // With both armed, an event that fills both goes to the bind; learn stays armed.
    manager.setLearnTarget(MIDILearnTarget::knob(MIDIDeviceModel::generic, 0));
    manager.setPendingActionBind(PendingActionBind{MIDIMappingAction::globalIntensity(), std::nullopt});
    manager.simulateEvent(MIDIEvent::controlChange(0, 1, 5), "Keys");
    EXPECT_TRUE(manager.learnTarget());

    EXPECT_EQ(hooks.calls, (std::vector<std::string>{
                               "event PC1 ch1 from Keys",
                               "event noteOn ch1 note60 vel0 from Keys",
                               "learn noteOn ch1 note60 vel90",
                               "bind setVCSlider CC7 ch3 = 10",
                               "bind setGlobalIntensity CC1 ch1 = 5",
                           }));
}

TEST(MIDIManager, ActivityLogKeepsTheNewestTwenty) {
    MIDIManager manager;
    int changes = 0;
    QObject::connect(&manager, &MIDIManager::changed, [&] { ++changes; });
    for (int i = 0; i < 21; ++i)
        manager.simulateEvent(MIDIEvent::controlChange(0, 1, std::uint8_t(i)), "K");
    const auto& entries = manager.activityLog().entries();
    ASSERT_EQ(entries.size(), 20u);
    EXPECT_EQ(entries.front().event, MIDIEvent::controlChange(0, 1, 20));
    EXPECT_EQ(entries.back().event, MIDIEvent::controlChange(0, 1, 1));
    EXPECT_NE(entries[0].id, entries[1].id);
    EXPECT_GT(changes, 21);
}

// A MIDI service whose sources the test lists, and whose deliveries it makes.
class FakeClient : public MIDIInputClient {
public:
    struct State {
        std::vector<std::string> names;
        std::map<std::string, BytesHandler> handlers;
        std::map<std::string, int> failures;  // name -> status of the next connect
        int connects = 0;
    };
    class Connection : public MIDIInputConnection {
    public:
        Connection(State& state, std::string name) : state_(state), name_(std::move(name)) {}
        ~Connection() override { state_.handlers.erase(name_); }

    private:
        State& state_;
        std::string name_;
    };
    explicit FakeClient(State& state) : state_(state) {}
    std::string apiName() const override { return "Fake"; }
    std::vector<std::string> sourceNames() override { return state_.names; }
    std::unique_ptr<MIDIInputConnection> connect(const std::string& name, const std::string&, BytesHandler handler,
                                                 int& status) override {
        ++state_.connects;
        if (auto it = state_.failures.find(name); it != state_.failures.end()) {
            status = it->second;
            state_.failures.erase(it);
            return nullptr;
        }
        status = 0;
        state_.handlers[name] = std::move(handler);
        return std::make_unique<Connection>(state_, name);
    }

private:
    State& state_;
};

class FakeServiceTest : public ::testing::Test {
protected:
    std::unique_ptr<MIDIManager> makeManager() {
        MIDIManager::Dependencies deps;
        deps.createClient = [this](int& status) -> std::unique_ptr<MIDIInputClient> {
            status = 0;
            return std::make_unique<FakeClient>(state);
        };
        deps.scheduler = scheduler;
        return std::make_unique<MIDIManager>(deps);
    }
    // Bytes delivered on a thread of the service's own.
    void deliver(const std::string& name, std::vector<std::uint8_t> bytes) {
        auto handler = state.handlers.at(name);
        std::thread([handler, bytes] { handler(bytes.data(), bytes.size()); }).join();
    }
    FakeClient::State state;
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
};

TEST_F(FakeServiceTest, ConnectsSourcesFollowsTheListAndStops) {
    state.names = {"Pads\n MPD218", "Keys", "Keys"};
    state.failures["Keys"] = 8;
    auto manager = makeManager();
    testing::LogCapture log;
    manager->start();
    manager->start();
    EXPECT_TRUE(manager->isListening());
    EXPECT_EQ(log.count("com.velumbra.MIDI", "MIDIPortConnectSource failed for source 1: 8"), 1);
    EXPECT_EQ(log.count("com.velumbra.MIDI", "Connected MIDI source: Pads\\n MPD218"), 1);
    // The first "Keys" failed and is left out; the second, of the same name and so the same
    // identifier, is connected in its place.
    ASSERT_EQ(manager->connectedDevices().size(), 2u);
    EXPECT_EQ(manager->connectedDevices()[0].modelHint, MIDIDeviceModel::akaiMPD218);
    EXPECT_EQ(manager->connectedDevices()[0].id, MIDIManager::sourceId("Pads\n MPD218"));
    EXPECT_EQ(manager->connectedDevices()[1].name, "Keys");
    EXPECT_EQ(log.count("com.velumbra.MIDI", "MIDIManager started \u2014 listening to 2 source(s)"), 1);

    deliver("Keys", {0x90, 60, 0});
    deliver("Keys", {0xE0, 0, 64});
    ASSERT_TRUE(waitUntil([&] { return manager->lastEvent().has_value(); }));
    EXPECT_EQ(manager->lastEvent(), MIDIEvent::noteOff(0, 60));
    EXPECT_EQ(manager->lastEventSource(), "Keys");

    // A removed source is dropped at the next poll; its late events come from "Unknown".
    auto padsHandler = state.handlers.at("Pads\n MPD218");
    state.names = {"Keys"};
    scheduler->advance(1.0);
    ASSERT_EQ(manager->connectedDevices().size(), 1u);
    EXPECT_FALSE(state.handlers.contains("Pads\n MPD218"));
    const std::uint8_t late[] = {0xB0, 1, 2};
    padsHandler(late, 3);
    ASSERT_TRUE(waitUntil([&] { return manager->lastEventSource() == "Unknown"; }));

    manager->stop();
    EXPECT_FALSE(manager->isListening());
    EXPECT_TRUE(manager->connectedDevices().empty());
    EXPECT_TRUE(state.handlers.empty());
    manager->stop();
    EXPECT_EQ(log.count("com.velumbra.MIDI", "MIDIManager stopped"), 1);
}

TEST(MIDIManager, StartWithoutAMIDISystemReportsTheError) {
    ::setenv("JACK_DEFAULT_SERVER", "velumbra-no-such-server", 1);
    MIDIManager::Dependencies deps;
    deps.createClient = [](int& status) {
        return createMIDIInputClient(MIDIManager::clientName, MIDIInputOptions{"/nonexistent/snd/seq"}, status);
    };
    MIDIManager manager(deps);
    testing::LogCapture log;
    manager.start();
    ::unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_FALSE(manager.isListening());
    const std::string expected = "MIDIClientCreate failed: " + std::to_string(int(RtMidiError::DRIVER_ERROR));
    EXPECT_EQ(manager.lastError(), expected);
    EXPECT_EQ(log.count("com.velumbra.MIDI", expected), 1);
}

TEST(MIDIManager, HearsAVirtualControllerThroughJACK) {
    if (!testing::JackServer::installed())
        GTEST_SKIP() << "jackd is not installed";
    testing::JackServer server;
    ASSERT_TRUE(server.isRunning());

    MIDIManager::Dependencies deps;
    deps.createClient = [](int& status) {
        return createMIDIInputClient(MIDIManager::clientName, MIDIInputOptions{"/nonexistent/snd/seq"}, status);
    };
    MIDIManager manager(deps);
    auto controller = std::make_unique<testing::VirtualMIDIController>("Test Controller", "MPD218 Test");
    ASSERT_TRUE(controller->isOpen());
    manager.start();
    ASSERT_TRUE(manager.isListening());
    EXPECT_EQ(manager.apiName(), "JACK");
    ASSERT_TRUE(waitUntil([&] { return !manager.connectedDevices().empty(); }, std::chrono::seconds(5)));
    const MIDIDeviceInfo device = manager.connectedDevices().front();
    EXPECT_NE(device.name.find("MPD218 Test"), std::string::npos);
    EXPECT_EQ(device.modelHint, MIDIDeviceModel::akaiMPD218);
    // The connection needs a JACK cycle before it carries data.
    ASSERT_TRUE(primeConnection(*controller, manager, {0xB9, 1, 1}));

    MIDIDeviceInfo from;
    manager.onMIDIEvent = [&](const MIDIEvent&, const MIDIDeviceInfo& d) { from = d; };
    send(*controller, {0xE9, 0, 64});  // pitch bend: nothing
    ASSERT_TRUE(sendUntil(*controller, {0x99, 38, 100}, [&] { return manager.lastEvent() == MIDIEvent::noteOn(9, 38, 100); }));
    EXPECT_EQ(manager.lastEvent()->description(), "noteOn ch10 note38 vel100");
    EXPECT_EQ(from, device);
    // The pitch bend between the priming control change and the note left no entry.
    for (const auto& entry : manager.activityLog().entries())
        EXPECT_TRUE(entry.event.as<MIDIEvent::ControlChange>() || entry.event == MIDIEvent::noteOn(9, 38, 100));

    // A closed port leaves the list at the next poll (once a second; more time for a loaded machine).
    controller.reset();
    EXPECT_TRUE(waitUntil([&] { return manager.connectedDevices().empty(); }, std::chrono::seconds(5)));
    manager.stop();
}

}  // namespace
}  // namespace velumbra
