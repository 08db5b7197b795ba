// A fixture given a new address, mode or universe moves its output, read on the wire (sACN on
// loopback) over the real application state, whichever way the patch changes: the DMX Mapping
// page, the bridge's update route and the assistant. The old footprint goes dark (nothing is
// left sending where no fixture listens); a fixture only re-addressed takes its own look to the
// new one, and one in another mode starts there at the profile's rest.

#include "assistant/actions/scene_chat_action_applier.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "fixtures/library/fixture_manager.h"
#include "fixtures/ui/setup/fixture_setup_view.h"
#include "state/testing/rig_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace repatch_wire_test {

constexpr const char* kSpot = "vireo-spot-230";  // modes 15ch and 10ch; pan, tilt and focus rest at 128

struct Repatch : testing::RigFixture {
    using testing::RigFixture::state;  // reached from the table's steps
    // A fresh launch with the spot at 20 in its 15-channel mode, aimed and lit by hand.
    void launch() {
        if (backend) {
            backend->stop();
            backend.reset();
        }
        http.reset();
        state.reset();
        last.clear();
        storePatchedFixture(*store, PatchedFixture("spot", "Spot", kSpot, 20, 1, true, std::nullopt, std::string("15ch")));
        store->save();
        makeState();
        addSacnReceiver();
        routes = std::make_unique<MCPRouteTable>();
        MCPBridgeHandlers::registerFixtureHandlers(*routes);
        http = std::make_unique<testing::BridgeHttp>(*state, *routes, scheduler);
        const FixtureProfile profile = state->fixtureManager().profiles().at(kSpot).applyingMode(std::string("15ch"));
        state->dmxStateManager().setFixturePanTilt(spot(), 0.9f, 0.1f, std::nullopt, profile);
        engine().setChannel(25, 255, 0);  // dimmer
        engine().setChannel(27, 60, 0);   // colour wheel
    }
    PatchedFixture& spot() {
        for (const auto& f : state->fixtures())
            if (f->id() == "spot")
                return *f;
        throw std::runtime_error("no spot");
    }
    std::unique_ptr<FixtureSetupView> mappingPage() {
        auto page = std::make_unique<FixtureSetupView>(*state, "spot", *state->fixtureManager().profile(spot()));
        page->show();
        settle();
        return page;
    }
    void post(const Json& body) {
        const auto reply = http->post("/fixtures/update", body);
        EXPECT_EQ(reply.status, 200) << dumpJson(reply.body);
        settle();
    }
    // Channels from..to (1-based) of universe 1 as received, and of another universe as sent.
    std::vector<int> wire(int from, int to) {
        const auto all = onWire(80);
        return std::vector<int>(all.begin() + (from - 1), all.begin() + to);
    }
    std::vector<int> sentIn(int universe, int from, int to) {
        const DMXFrame frame = engine().sentFrame(universe);
        std::vector<int> out;
        for (int a = from; a <= to; ++a)
            out.push_back(frame.channel(a));
        return out;
    }

    // The spot at rest in a mode, as a new fixture starts: its profile's resting values.
    std::vector<int> rest(const std::string& mode) {
        const auto bytes = state->fixtureManager().profiles().at(kSpot).applyingMode(mode).restingValues();
        return std::vector<int>(bytes.begin(), bytes.end());
    }

    std::unique_ptr<MCPRouteTable> routes;
    std::unique_ptr<testing::BridgeHttp> http;
};

TEST_F(Repatch, ANewAddressOrModeMovesTheOutputEveryWay) {
    struct Way {
        const char* name;
        std::function<void(Repatch&)> change;
        int newAddress;
        const char* mode;
        bool carriesLook;  // only re-addressed: the fixture takes its own look along
    };
    const std::vector<Way> ways{
        {"the DMX Mapping page's Save Address", [](Repatch& t) { t.mappingPage()->commitAddress(60); }, 60, "15ch", true},
        {"the DMX Mapping page's mode chip", [](Repatch& t) { t.mappingPage()->selectMode("10ch"); }, 20, "10ch", false},
        {"the bridge's update of the address", [](Repatch& t) { t.post({{"fixtureId", "spot"}, {"dmxAddress", 60}}); },
         60, "15ch", true},
        {"the bridge's update of the mode", [](Repatch& t) { t.post({{"fixtureId", "spot"}, {"modeId", "10ch"}}); }, 20,
         "10ch", false},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        launch();
        const auto lit = wire(20, 34);
        ASSERT_EQ((std::vector<int>{lit[0], lit[5], lit[7]}), (std::vector<int>{230, 255, 60}));
        way.change(*this);
        const auto atRest = rest(way.mode);
        ASSERT_EQ(atRest.front(), 128);  // a head at rest points level, not at 0/0
        const int end = way.newAddress + int(atRest.size()) - 1;
        const auto expected = way.carriesLook ? lit : atRest;
        EXPECT_EQ(wire(way.newAddress, end), expected);
        // Whatever of the old footprint the new one does not cover is dark.
        std::vector<int> left;
        for (int a = 20; a <= 34; ++a)
            if (a < way.newAddress || a > end)
                left.push_back(wire(a, a).front());
        EXPECT_EQ(left, std::vector<int>(left.size(), 0));
        run(1.0);
        EXPECT_EQ(wire(way.newAddress, end), expected);
    }
}

TEST_F(Repatch, AFixtureMovedToAnotherUniverseByTheAssistantOrThePageLeavesTheFirstDark) {
    struct Way {
        const char* name;
        std::function<void(Repatch&)> change;
    };
    const std::vector<Way> ways{
        {"the assistant",
         [](Repatch& t) {
             SceneChatActionApplier applier(t.state->assistantContext());
             SceneConfig program;
             const auto result = applier.apply(SceneEditAction{SceneEditAction::MoveFixtureToUniverse{"Spot", 2}}, program);
             EXPECT_TRUE(result.success) << result.toolResultJSON();
         }},
        {"the DMX Mapping page's universe menu", [](Repatch& t) { t.mappingPage()->selectUniverse(2); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        launch();
        const auto lit = wire(20, 34);
        way.change(*this);
        settle();
        ASSERT_EQ(spot().universe(), 2);
        EXPECT_EQ(wire(20, 34), std::vector<int>(15, 0));
        // It takes its own look along to the other universe.
        EXPECT_EQ(sentIn(1, 20, 34), lit);
    }
}

}  // namespace repatch_wire_test
}  // namespace velumbra
