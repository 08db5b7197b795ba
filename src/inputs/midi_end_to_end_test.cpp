// A controller on a JACK port drives a real DMX engine whose Art-Net output reaches a socket
// on loopback: the road from a pad press to light on the wire.

#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/artnet_output_backend.h"
#include "dmx/output/testing/recording_udp_transport.h"
#include "inputs/midi_action_executor.h"
#include "inputs/midi_manager.h"
#include "inputs/midi_mapping_store.h"
#include "inputs/testing/jack_server.h"
#include "inputs/testing/virtual_midi_controller.h"
#include "platform/document_database_in_memory.h"
#include "show/scenes/current_show_source.h"
#include "test_environment.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace midi_end_to_end_test {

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
using Key = MIDITrigger::TriggerKey;

class EngineTarget : public MIDIActionTarget {
public:
    DMXStateManager dmx;
    DMXStateManager* dmxStateManager() override { return &dmx; }
};

constexpr std::size_t kArtDmxHeader = 18;

// The data bytes of the next Art-Net packets until one satisfies `accept` (or none in time).
bool receiveUntil(testing::LoopbackUdpReceiver& receiver, const std::function<bool(const std::uint8_t*)>& accept) {
    for (int i = 0; i < 200; ++i) {
        const auto packet = receiver.receive();
        if (!packet)
            return false;
        if (packet->size() >= kArtDmxHeader + 3 && accept(packet->data() + kArtDmxHeader))
            return true;
    }
    return false;
}

TEST(MIDIEndToEnd, APadBlacksOutTheEngineAndAKnobSetsTheIntensity) {
    if (!testing::JackServer::installed())
        GTEST_SKIP() << "jackd is not installed";
    testing::JackServer server;
    ASSERT_TRUE(server.isRunning());

    // The engine: one Art-Net universe to a loopback receiver, channels 1-3 lit.
    EngineTarget target;
    testing::LoopbackUdpReceiver receiver;
    ArtNetOutputBackend::Options options;
    options.port = receiver.port();
    auto backend = std::make_shared<ArtNetOutputBackend>("127.0.0.1", 0, false, std::nullopt, std::move(options));
    backend->start();
    DMXEngine& engine = target.dmx.dmxEngine();
    engine.outputRegistry().addBackend(backend, 0);
    const std::uint8_t lit[] = {255, 128, 64};
    engine.setChannels(1, lit, 0);
    engine.start();
    auto isLit = [](const std::uint8_t* d) { return d[0] == 255 && d[1] == 128 && d[2] == 64; };
    auto isDark = [](const std::uint8_t* d) { return d[0] == 0 && d[1] == 0 && d[2] == 0; };
    ASSERT_TRUE(receiveUntil(receiver, isLit));

    // The show's bindings: bank A pad 3 toggles the blackout, knob Q1 sets the intensity.
    MIDIMappingStore::Dependencies deps;
    deps.database = std::make_shared<InMemoryDocumentDatabase>();
    MIDIMappingStore store(deps);
    CurrentShowSource show;
    show.publish("show-1");
    store.observeCurrentShow(&show);
    ASSERT_TRUE(waitUntil([&] { return store.hasLoaded(); }));
    int saved = 0;
    store.upsert(MIDIMapping{QUuid::createUuid(), MIDITrigger{"akai-mpd218", Key::note(9, 38), 0},
                             MIDIMappingAction::simple(MIDIMappingAction::Kind::toggleBlackout), std::nullopt, {}},
                 [&] { ++saved; });
    store.upsert(MIDIMapping{QUuid::createUuid(), MIDITrigger{"akai-mpd218", Key::controlChange(9, 3), std::nullopt},
                             MIDIMappingAction::globalIntensity(), std::nullopt, {}},
                 [&] { ++saved; });
    ASSERT_TRUE(waitUntil([&] { return saved == 2; }));

    // The dispatch the application state installs: resolve, then execute.
    MIDIManager::Dependencies managerDeps;
    managerDeps.createClient = [](int& status) {
        return createMIDIInputClient(MIDIManager::clientName, MIDIInputOptions{"/nonexistent/snd/seq"}, status);
    };
    MIDIManager manager(managerDeps);
    manager.onMIDIEvent = [&](const MIDIEvent& event, const MIDIDeviceInfo& device) {
        if (auto mapping = store.resolveMapping(event, device.modelHint, 0))
            MIDIActionExecutor::execute(mapping->action, event, target);
    };
    testing::VirtualMIDIController controller("Test Controller", "MPD218 Test");
    ASSERT_TRUE(controller.isOpen());
    manager.start();
    ASSERT_TRUE(waitUntil([&] { return !manager.connectedDevices().empty(); }, std::chrono::seconds(5)));
    ASSERT_TRUE(primeConnection(controller, manager, {0xB9, 3, 64}));
    EXPECT_FLOAT_EQ(target.dmx.globalIntensity(), float(64 / 127.0));
    ASSERT_TRUE(sendUntil(controller, {0xB9, 3, 127}, [&] { return target.dmx.globalIntensity() == 1.0f; }));

    ASSERT_TRUE(sendUntil(controller, {0x99, 38, 100}, [&] { return target.dmx.isBlackout(); }));
    EXPECT_TRUE(receiveUntil(receiver, isDark));

    send(controller, {0x89, 38, 0});  // the release does nothing
    ASSERT_TRUE(sendUntil(controller, {0x99, 38, 90}, [&] { return !target.dmx.isBlackout(); }));
    EXPECT_TRUE(receiveUntil(receiver, isLit));

    manager.stop();
    engine.stop();
    backend->stop();
}

}  // namespace
}  // namespace velumbra
