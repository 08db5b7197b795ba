// The route-file services of the running application reach the state's own objects, and
// handing them back leaves the routes harmless.
#include "bridge/mcp_app_state_services.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "bridge/mcp_route_table.h"
#include "dmx/engine/dmx_state_manager.h"
#include "show/programs/model/scene_program_catalog.h"
#include "show/scenes/lighting_coordinator.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state_stage.h"
#include "state/scene_config_sync_service.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Sends one bodyless POST through the table and returns the parsed reply. The callback writes into
// a local by reference, so this suits only routes that answer before `route` returns. With no
// reply the result is a null Json, which also fails the caller's comparison.
Json post(MCPRouteTable& table, AppState& state, const std::string& path, int status = 200) {
    HTTPRequest request;
    request.method = "POST";
    request.path = path;
    std::optional<HTTPResponse> reply;
    table.route(request, state, [&](HTTPResponse response) { reply = std::move(response); });
    EXPECT_TRUE(reply && reply->status == status) << path;
    return reply ? parseJson(reply->jsonData) : Json();
}

TEST(MCPAppStateServices, UndoAndScenesGoThroughTheStateUntilHandedBack) {
    testing::BridgeTestState fixture;
    AppState& state = *fixture.state;
    MCPBridgeServices services;
    MCPRouteTable table;
    MCPBridgeHandlers::registerRouteFileHandlers(table, services);
    MCPBridgeHandlers::registerStateHandlers(table, services);

    // Done after registration on purpose of the check: the handlers must see services that were
    // swapped in once the table was already built.
    MCPBridgeHandlers::useAppState(services, state);
    EXPECT_EQ(services.scenePrograms.get(), static_cast<SceneProgramCatalog*>(&state.sceneConfigSyncManager()));
    EXPECT_EQ(services.layoutSource.get(), static_cast<LayoutProvider*>(&state.stage().layoutCoordinator()));
    // Two saves, so the first undo leaves one entry (`canUndo` true) and the second leaves none
    // (`canUndo` false).
    state.lightingCoordinator().saveUndoState();
    state.lightingCoordinator().saveUndoState();
    EXPECT_EQ(post(table, state, "/system/undo"), (Json{{"ok", true}, {"undone", true}, {"canUndo", true}}));
    EXPECT_EQ(post(table, state, "/system/undo"), (Json{{"ok", true}, {"undone", true}, {"canUndo", false}}));
    EXPECT_FALSE(state.lightingCoordinator().canUndo());
    // With nothing left (as after a relaunch) the route says that nothing was undone.
    state.dmxStateManager().setGlobalColor({0, 0, 255});
    // The blue was set after the history ran out, so finding it unchanged below shows that this
    // call restored nothing.
    EXPECT_EQ(post(table, state, "/system/undo"), (Json{{"ok", true}, {"undone", false}, {"canUndo", false}}));
    EXPECT_EQ(state.dmxStateManager().globalColor(), (RGBColor{0, 0, 255}));

    MCPBridgeHandlers::useDefaultServices(services);
    // A fresh entry makes the next check meaningful: the 501 cannot come from an empty history,
    // and the entry must still be there afterwards.
    state.lightingCoordinator().saveUndoState();
    EXPECT_EQ(post(table, state, "/system/undo", 501), (Json{{"ok", false}, {"error", "Not available"}}));
    EXPECT_TRUE(state.lightingCoordinator().canUndo()) << "the defaults touch nothing";
    EXPECT_EQ(services.scenePrograms, nullptr);
    EXPECT_EQ(services.layoutSource, nullptr);
}

}  // namespace
}  // namespace velumbra
