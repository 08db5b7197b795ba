#pragma once
// The small route handlers that live beside the route table (health, navigation closers,
// blackout, playback GO/BACK, undo, save, reload, sign-out...), and the services of later
// subsystems they call, each a small interface whose default does nothing.

#include "bridge/http_message.h"
#include "platform/json_coding.h"

#include <memory>
#include <optional>
#include <string>

namespace velumbra {

class AppState;
class AuthClient;
class MCPRouteTable;

// Scene-program playback beyond what the state's own playback seam offers.
class BridgeScenePlayback {
public:
    virtual ~BridgeScenePlayback() = default;
    virtual void goNext() {}
    virtual void goBack() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void pushPlaybackStateToCloud() {}
};

class BridgeCueLists {
public:
    virtual ~BridgeCueLists() = default;
    virtual std::optional<std::string> activeCueListId() const { return std::nullopt; }
    virtual void go() {}
    virtual void back() {}
    virtual void deactivate() {}
    virtual void reset() {}
};

// The lighting coordinator's undo history.
class BridgeLightingUndo {
public:
    virtual ~BridgeLightingUndo() = default;
    virtual void saveUndoState() {}
    virtual void undo() {}
    virtual bool canUndo() const { return false; }
};

class BridgeLayouts {
public:
    virtual ~BridgeLayouts() = default;
    virtual void autoArrangeFixtures() {}
    virtual void loadLayouts() {}
};

class BridgeFixtureClipboard {
public:
    virtual ~BridgeFixtureClipboard() = default;
    virtual void copySelected(AppState& state) { (void)state; }
    virtual void paste(AppState& state) { (void)state; }
};

class BridgeApiKeys {
public:
    virtual ~BridgeApiKeys() = default;
    virtual void deleteKeychainKey(const std::string& account) { (void)account; }
};

class BridgeSemanticTest {
public:
    virtual ~BridgeSemanticTest() = default;
    virtual void deactivate() {}
};

class BridgeQuickStart {
public:
    virtual ~BridgeQuickStart() = default;
    virtual void quickStart(AppState& state) { (void)state; }
};

// What the route-file handlers are built with; the subsystems that build these services
// replace the defaults before the bridge serves.
struct MCPBridgeServices {
    std::shared_ptr<BridgeScenePlayback> scenePlayback = std::make_shared<BridgeScenePlayback>();
    std::shared_ptr<BridgeCueLists> cueLists = std::make_shared<BridgeCueLists>();
    std::shared_ptr<BridgeLightingUndo> undo = std::make_shared<BridgeLightingUndo>();
    std::shared_ptr<BridgeLayouts> layouts = std::make_shared<BridgeLayouts>();
    std::shared_ptr<BridgeFixtureClipboard> clipboard = std::make_shared<BridgeFixtureClipboard>();
    std::shared_ptr<BridgeApiKeys> apiKeys = std::make_shared<BridgeApiKeys>();
    std::shared_ptr<BridgeSemanticTest> semanticTest = std::make_shared<BridgeSemanticTest>();
    std::shared_ptr<BridgeQuickStart> quickStart = std::make_shared<BridgeQuickStart>();
    // None: AuthClient::shared().
    std::shared_ptr<AuthClient> auth;
};

namespace MCPBridgeHandlers {

// The services the shared route table's handlers use; they are read at each call.
MCPBridgeServices& sharedServices();

// Registers the twenty route-file handlers (25 routes). `services` must outlive the table.
void registerRouteFileHandlers(MCPRouteTable& table, MCPBridgeServices& services);

// {"version":"1.0","bridgePort":...,"instance":...} without "ok".
Json healthResult();

}  // namespace MCPBridgeHandlers

}  // namespace velumbra
