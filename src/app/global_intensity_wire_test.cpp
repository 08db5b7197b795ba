// The global intensity as the MIDI knob, the palette's "Intensity" commands and the bridge set
// it, read back by an sACN receiver on loopback over the real application state: each drives
// the console's master, which scales the dimmers on the way out and writes no channel.

#include "app/command_catalogue.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "dmx/engine/dmx_state_storage.h"
#include "inputs/midi_manager.h"
#include "inputs/midi_mapping_store.h"
#include "show/console/virtual_console_resolver.h"
#include "show/console/virtual_console_store.h"
#include "state/testing/rig_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace global_intensity_wire_test {

using testing::waitUntil;

// Patches two pars and a spot, changes the global level by each route and compares what arrives on
// the wire with the frame, the saved state, the pushed state and the bridge's own report. SetUp
// must finish storing the knob mapping before a test turns the knob. The helpers midiKnob, palette
// and bridge set the level, while wire and consoleMasterPosition read the result back, usually
// after a settle.
constexpr const char* kSpot = "vireo-spot-230";  // dimmer, shutter and colour wheel among its 15 channels

class GlobalIntensityWire : public testing::RigFixture {
public:
    // Fixtures and the current show are in place before makeState runs. The mapping is added only
    // once the store has loaded, and SetUp then waits for its callback, so no test can send a knob
    // event before the mapping exists.
    void SetUp() override {
        patch("par-a", 1);  // dimmer, red, green, blue, strobe, program, speed
        patch("par-b", 8);
        patch("spot", 20, 1, kSpot);
        shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        makeState();
        addSacnReceiver();
        ASSERT_TRUE(waitUntil([&] { return state->midiMappingStore().hasLoaded(); }, std::chrono::seconds(15)));
        bool stored = false;
        // The trigger's channel 0 and controller 3 must match the event midiKnob sends. The axis
        // runs from 0 to 1, so a knob value of 64 becomes 64/127, about 0.504.
        state->midiMappingStore().upsert(
            MIDIMapping{QUuid::createUuid(),
                        MIDITrigger{"akai-mpd218", MIDITrigger::TriggerKey::controlChange(0, 3), std::nullopt},
                        MIDIMappingAction::globalIntensity(MIDIValueAxis{0, 1, false}), std::nullopt, Timestamp::now()},
            [&] { stored = true; });
        ASSERT_TRUE(waitUntil([&] { return stored; }, std::chrono::seconds(15)));
        MCPBridgeHandlers::registerDmxHandlers(routes);
        http = std::make_unique<testing::BridgeHttp>(*state, routes, scheduler);
    }
    // Takes a DMX address counted from 1, while the vector counts from 0: wire(8, 7) copies
    // indexes 7 to 13. The range must end within the 64 channels fetched.
    std::vector<int> wire(int first, int n) {
        const auto all = onWire(64);
        return {all.begin() + first - 1, all.begin() + first - 1 + n};
    }
    // Runs the first command with this id and returns, so the failure is reached only when none
    // matches. That failure does not stop the test.
    void palette(const std::string& id) {
        for (const auto& command : CommandCatalogue::fixedCommands(*state, std::make_shared<CommandPaletteServices>()))
            if (command.id == id)
                return command.action();
        ADD_FAILURE() << "no command " << id;
    }
    void midiKnob(std::uint8_t value) {
        state->midiManager().simulateEvent(MIDIEvent::controlChange(0, 3, value), "MPD218 Port");
    }
    void bridge(double level) {
        const auto reply = http->post("/dmx/setGlobalIntensity", {{"intensity", level}});
        EXPECT_EQ(reply.status, 200) << dumpJson(reply.body);
    }
    // Resolves a master slider made up on the spot, so no console layout has to contain one.
    std::optional<double> consoleMasterPosition() {
        VCWidget master;
        master.type = VCWidgetType::slider;
        master.action = VCWidgetAction::slider(VCSliderTarget::masterIntensity);
        return VirtualConsoleResolver::liveValue(master, state->virtualConsoleContext());
    }

    MCPRouteTable routes;
    MCPBridgeServices services;
    // Declared after the route table, so it is destroyed before it.
    std::unique_ptr<testing::BridgeHttp> http;
};

TEST_F(GlobalIntensityWire, EachPathScalesTheDimmersThroughTheConsoleMasterAndWritesNoChannel) {
    struct Path {
        const char* name;
        float half;
        std::function<void(GlobalIntensityWire&)> toHalf, toFull;
    };
    // Each route has its own half level because a 7-bit knob cannot hit 0.5 exactly. Both levels
    // put a dimmer of 200 at 100 on the wire: 200 x 64/127 is 100.79, with the fraction dropped.
    const std::vector<Path> paths{
        {"MIDI Global Intensity", float(64 / 127.0), [](auto& t) { t.midiKnob(64); }, [](auto& t) { t.midiKnob(127); }},
        {"palette Intensity", 0.5f, [](auto& t) { t.palette("lighting.int.50"); },
         [](auto& t) { t.palette("lighting.int.100"); }},
        {"bridge /dmx/setGlobalIntensity", 0.5f, [](auto& t) { t.bridge(0.5); }, [](auto& t) { t.bridge(1.0); }},
    };
    // par-a red at dimmer 200, par-b off, the spot dark with its wheel at 0.
    state->setChannel(1, 200, 0);
    state->setChannel(2, 255, 0);
    const auto before = onWire(40);
    state->saveDMXStateForTermination();
    const auto savedBefore = DMXStateStorage::load(*defaults);
    ASSERT_TRUE(savedBefore);

    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        // Cleared for each route so that the last push checked below cannot come from an earlier
        // one.
        sink->pushes.clear();
        path.toHalf(*this);
        settle();
        EXPECT_FLOAT_EQ(state->dmxStateManager().masterIntensity(), path.half);
        EXPECT_FLOAT_EQ(state->dmxStateManager().globalIntensity(), path.half);
        EXPECT_EQ(consoleMasterPosition(), std::optional<double>(double(path.half))) << "the console's slider follows";
        // Only the dimmer in the first slot is halved; red stays at 255, since scaling it as well
        // would darken the par twice.
        EXPECT_EQ(wire(1, 7), (std::vector<int>{100, 255, 0, 0, 0, 0, 0}));
        EXPECT_EQ(wire(8, 7), std::vector<int>(7, 0)) << "a fixture that was off stays off";
        EXPECT_EQ(wire(20, 15), std::vector<int>(15, 0)) << "no wheel, shutter or dimmer written";
        EXPECT_EQ(channel(1), 200) << "the frame keeps its value; only the output is scaled";
        // The stored and shared level is the master's; the stored colours are as they were.
        state->saveDMXStateForTermination();
        const auto saved = DMXStateStorage::load(*defaults);
        ASSERT_TRUE(saved);
        EXPECT_FLOAT_EQ(saved->intensity, path.half);
        EXPECT_EQ(saved->fixtureColors, savedBefore->fixtureColors);
        // Moves the scheduler on a second so that the delayed push goes out before the sink is
        // read.
        scheduler->advance(1.0);
        settle();
        ASSERT_FALSE(sink->pushes.empty());
        EXPECT_FLOAT_EQ(sink->pushes.back().globalIntensity, path.half);

        // Back to full also resets the rig, so the next route starts from the same output.
        path.toFull(*this);
        settle();
        EXPECT_FLOAT_EQ(state->dmxStateManager().masterIntensity(), 1.0f);
        EXPECT_EQ(onWire(40), before) << "full level gives back exactly what was there";
    }
}

TEST_F(GlobalIntensityWire, StateDmxReportsWhatIsSent) {
    MCPBridgeHandlers::registerStateHandlers(routes, services);
    state->setChannel(1, 200, 0);
    state->setChannel(2, 255, 0);
    // Index i in the reply stands for address i + 1, the same layout as onWire, so the two lists
    // compare directly.
    const auto reported = [&] {
        const auto reply = http->get("/state/dmx");
        const auto& channels = reply.body["universes"][0]["channels"];
        std::vector<int> out;
        for (int i = 0; i < 40; ++i)
            out.push_back(channels[std::size_t(i)].get<int>());
        return out;
    };
    EXPECT_EQ(reported(), onWire(40));
    bridge(0.5);
    settle();
    // Pins a known scaled value first; otherwise the comparison below could pass with both sides
    // unscaled.
    EXPECT_EQ(onWire(40)[0], 100);
    EXPECT_EQ(reported(), onWire(40)) << "under the master";
    state->dmxStateManager().toggleBlackout();
    EXPECT_EQ(onWire(40), std::vector<int>(40, 0));
    EXPECT_EQ(reported(), onWire(40)) << "during a blackout";
}

}  // namespace global_intensity_wire_test
}  // namespace velumbra
