#include "bridge/mcp_route_table.h"

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace velumbra {

namespace {

// A completion that passes on only its first call, so a handler that answers twice (or
// answers and throws) still sends one reply.
MCPCompletion once(MCPCompletion done) {
    auto called = std::make_shared<bool>(false);
    return [called, done = std::move(done)](HTTPResponse response) {
        if (*called)
            return;
        *called = true;
        done(std::move(response));
    };
}

}  // namespace

void MCPRoute::call(const Json& params, AppState& state, MCPCompletion done) const {
    switch (handler_.index()) {
    case 0:
        done(std::get<0>(handler_)(params, state));
        break;
    case 1:
        std::get<1>(handler_)(params, state, done);
        break;
    case 2:
        done(std::get<2>(handler_)(state));
        break;
    case 3:
        std::get<3>(handler_)(state, done);
        break;
    }
}

const std::array<MCPRouteKey, 151>& MCPRouteTable::keys() {
    static const std::array<MCPRouteKey, 151> list = {{
    {"GET /health", MCPRouteKind::sync},
    {"POST /nav/toggleSection", MCPRouteKind::sync},
    {"POST /nav/openLevelTwo", MCPRouteKind::sync},
    {"POST /nav/closeLevelTwo", MCPRouteKind::sync},
    {"POST /nav/closeAll", MCPRouteKind::sync},
    {"POST /nav/selectFixture", MCPRouteKind::sync},
    {"POST /nav/selectFixtures", MCPRouteKind::sync},
    {"POST /nav/clearSelection", MCPRouteKind::sync},
    {"POST /nav/toggleAIChat", MCPRouteKind::sync},
    {"POST /fixtures/add", MCPRouteKind::sync},
    {"POST /fixtures/addAtPosition", MCPRouteKind::sync},
    {"POST /fixtures/remove", MCPRouteKind::sync},
    {"POST /fixtures/update", MCPRouteKind::sync},
    {"POST /fixtures/copySelected", MCPRouteKind::sync},
    {"POST /fixtures/paste", MCPRouteKind::sync},
    {"POST /fixtures/addGroup", MCPRouteKind::sync},
    {"POST /fixtures/updateGroup", MCPRouteKind::sync},
    {"POST /fixtures/removeGroup", MCPRouteKind::sync},
    {"POST /fixtures/manual", MCPRouteKind::asyncBody},
    {"POST /dmx/setFixtureColor", MCPRouteKind::sync},
    {"POST /dmx/setGlobalColor", MCPRouteKind::sync},
    {"POST /dmx/setGlobalIntensity", MCPRouteKind::sync},
    {"POST /dmx/setPanTilt", MCPRouteKind::sync},
    {"POST /dmx/setLaserState", MCPRouteKind::sync},
    {"POST /dmx/setChannel", MCPRouteKind::sync},
    {"POST /dmx/toggleBlackout", MCPRouteKind::sync},
    {"POST /dmx/transition", MCPRouteKind::sync},
    {"GET /state/output/universes", MCPRouteKind::sync},
    {"POST /output/addArtNet", MCPRouteKind::sync},
    {"POST /output/addSACN", MCPRouteKind::sync},
    {"POST /output/removeBackend", MCPRouteKind::sync},
    {"POST /scenes/save", MCPRouteKind::asyncBody},
    {"POST /scenes/delete", MCPRouteKind::sync},
    {"POST /scenes/activate", MCPRouteKind::sync},
    {"POST /scenes/deactivate", MCPRouteKind::sync},
    {"POST /scenes/go", MCPRouteKind::sync},
    {"POST /scenes/back", MCPRouteKind::sync},
    {"POST /scenes/pause", MCPRouteKind::sync},
    {"POST /scenes/resume", MCPRouteKind::sync},
    {"POST /scenes/previewStep", MCPRouteKind::sync},
    {"POST /cues/create", MCPRouteKind::sync},
    {"POST /cues/remove", MCPRouteKind::sync},
    {"POST /cues/activate", MCPRouteKind::sync},
    {"POST /cues/go", MCPRouteKind::sync},
    {"POST /cues/back", MCPRouteKind::sync},
    {"POST /cues/jump", MCPRouteKind::sync},
    {"POST /cues/deactivate", MCPRouteKind::sync},
    {"POST /cues/restart", MCPRouteKind::sync},
    {"POST /cues/addCue", MCPRouteKind::sync},
    {"POST /cues/removeCue", MCPRouteKind::sync},
    {"POST /cues/updateCue", MCPRouteKind::sync},
    {"POST /cues/moveCue", MCPRouteKind::sync},
    {"POST /layouts/updatePosition", MCPRouteKind::sync},
    {"POST /layouts/create", MCPRouteKind::sync},
    {"POST /layouts/delete", MCPRouteKind::sync},
    {"POST /layouts/setActive", MCPRouteKind::sync},
    {"POST /layouts/setStageConfig", MCPRouteKind::sync},
    {"POST /layouts/autoLayout", MCPRouteKind::sync},
    {"GET /state/elementCatalog", MCPRouteKind::read},
    {"POST /layouts/addElement", MCPRouteKind::sync},
    {"POST /layouts/removeElement", MCPRouteKind::sync},
    {"POST /layouts/updateElement", MCPRouteKind::sync},
    {"POST /layouts/mountFixture", MCPRouteKind::sync},
    {"POST /shows/create", MCPRouteKind::asyncBody},
    {"POST /shows/setCurrent", MCPRouteKind::sync},
    {"POST /shows/selectMostRecent", MCPRouteKind::read},
    {"POST /shows/updateName", MCPRouteKind::asyncBody},
    {"POST /shows/delete", MCPRouteKind::asyncBody},
    {"POST /shows/addCollaborator", MCPRouteKind::asyncBody},
    {"POST /shows/removeCollaborator", MCPRouteKind::asyncBody},
    {"POST /shows/updateCollaboratorRole", MCPRouteKind::asyncBody},
    {"POST /shows/createInvitation", MCPRouteKind::asyncBody},
    {"POST /shows/inviteByEmail", MCPRouteKind::asyncBody},
    {"POST /chat/send", MCPRouteKind::asyncBody},
    {"POST /chat/new", MCPRouteKind::asyncRead},
    {"POST /chat/setConfigMetadata", MCPRouteKind::sync},
    {"POST /chat/submitFeedback", MCPRouteKind::asyncBody},
    {"GET /state/fixtures", MCPRouteKind::read},
    {"GET /state/profiles", MCPRouteKind::read},
    {"GET /state/scenes", MCPRouteKind::read},
    {"GET /state/cues", MCPRouteKind::read},
    {"GET /state/layouts", MCPRouteKind::read},
    {"GET /state/dmx", MCPRouteKind::read},
    {"GET /state/app", MCPRouteKind::read},
    {"GET /state/shows", MCPRouteKind::read},
    {"GET /state/screenshot", MCPRouteKind::asyncRead},
    {"GET /state/visual", MCPRouteKind::read},
    {"GET /state/inspector", MCPRouteKind::read},
    {"GET /state/connections", MCPRouteKind::read},
    {"GET /state/settings", MCPRouteKind::read},
    {"POST /settings/setApiKey", MCPRouteKind::sync},
    {"POST /settings/clearApiKey", MCPRouteKind::read},
    {"GET /state/chat", MCPRouteKind::read},
    {"GET /chat/messages", MCPRouteKind::read},
    {"GET /chat/config", MCPRouteKind::read},
    {"GET /state/semantic-test", MCPRouteKind::read},
    {"POST /semantic-test/selectProfile", MCPRouteKind::sync},
    {"POST /semantic-test/deactivate", MCPRouteKind::sync},
    {"POST /semantic-test/runPreset", MCPRouteKind::sync},
    {"POST /semantic-test/setPosition", MCPRouteKind::sync},
    {"POST /semantic-test/generateSequence", MCPRouteKind::sync},
    {"POST /semantic-test/applySequenceStep", MCPRouteKind::sync},
    {"POST /camera/setPreset", MCPRouteKind::sync},
    {"POST /system/undo", MCPRouteKind::sync},
    {"POST /system/save", MCPRouteKind::sync},
    {"POST /system/reload", MCPRouteKind::sync},
    {"POST /system/quickStart", MCPRouteKind::sync},
    {"POST /system/signOut", MCPRouteKind::sync},
    {"GET /state/midi", MCPRouteKind::read},
    {"POST /midi/start", MCPRouteKind::read},
    {"POST /midi/stop", MCPRouteKind::read},
    {"POST /midi/simulateEvent", MCPRouteKind::sync},
    {"POST /midi/beginLearn", MCPRouteKind::sync},
    {"POST /midi/cancelLearn", MCPRouteKind::read},
    {"POST /midi/removeMapping", MCPRouteKind::asyncBody},
    {"POST /midi/clearMappings", MCPRouteKind::asyncRead},
    {"GET /state/vc", MCPRouteKind::read},
    {"POST /vc/trigger", MCPRouteKind::sync},
    {"POST /vc/setSlider", MCPRouteKind::sync},
    {"POST /vc/setXY", MCPRouteKind::sync},
    {"POST /vc/addWidget", MCPRouteKind::asyncBody},
    {"POST /vc/removeWidget", MCPRouteKind::asyncBody},
    {"POST /vc/updateWidget", MCPRouteKind::asyncBody},
    {"POST /vc/duplicateWidget", MCPRouteKind::asyncBody},
    {"POST /vc/moveWidget", MCPRouteKind::asyncBody},
    {"POST /vc/clear", MCPRouteKind::asyncBody},
    {"POST /vc/setEditMode", MCPRouteKind::sync},
    {"GET /state/bpm", MCPRouteKind::read},
    {"GET /state/playback", MCPRouteKind::read},
    {"POST /beat/tap", MCPRouteKind::read},
    {"POST /beat/stop", MCPRouteKind::read},
    {"POST /scenes/setBeatSync", MCPRouteKind::sync},
    {"GET /state/timeline", MCPRouteKind::read},
    {"POST /timeline/addTrack", MCPRouteKind::asyncBody},
    {"POST /timeline/setTrackFixtures", MCPRouteKind::asyncBody},
    {"POST /timeline/renameTrack", MCPRouteKind::asyncBody},
    {"POST /timeline/setTrackMuted", MCPRouteKind::asyncBody},
    {"POST /timeline/removeTrack", MCPRouteKind::asyncBody},
    {"POST /timeline/addClip", MCPRouteKind::asyncBody},
    {"POST /timeline/updateClip", MCPRouteKind::asyncBody},
    {"POST /timeline/removeClip", MCPRouteKind::asyncBody},
    {"POST /timeline/clear", MCPRouteKind::asyncBody},
    {"POST /timeline/play", MCPRouteKind::read},
    {"POST /timeline/pause", MCPRouteKind::read},
    {"POST /timeline/stop", MCPRouteKind::read},
    {"POST /timeline/seek", MCPRouteKind::sync},
    {"GET /state/palettes", MCPRouteKind::read},
    {"POST /palettes/create", MCPRouteKind::asyncBody},
    {"POST /palettes/update", MCPRouteKind::asyncBody},
    {"POST /palettes/remove", MCPRouteKind::asyncBody},
    {"POST /palettes/assign", MCPRouteKind::asyncBody},
    }};
    return list;
}

void MCPRouteTable::registerHandler(std::string_view key, MCPRoute route) {
    const auto& list = keys();
    const auto listed = std::find_if(list.begin(), list.end(), [&](const MCPRouteKey& k) { return k.key == key; });
    if (listed == list.end())
        throw std::logic_error("No bridge route " + std::string(key));
    if (listed->kind != route.kind())
        throw std::logic_error("Bridge route " + std::string(key) + " takes another kind of handler");
    if (!handlers_.emplace(std::string(key), std::move(route)).second)
        throw std::logic_error("Bridge route " + std::string(key) + " registered twice");
}

void MCPRouteTable::route(const HTTPRequest& request, AppState& state, MCPCompletion done) const {
    done = once(std::move(done));
    Json params = Json::object();
    if (request.method == "POST" && !request.body.empty()) {
        try {
            params = parseJson(request.body);
        } catch (const std::exception&) {
            params = nullptr;
        }
        if (!params.is_object()) {
            done(MCPBridgeReplies::failure(400, "Request body is not valid JSON"));
            return;
        }
    }
    std::string path = request.path;
    if (path.rfind("/api/v1", 0) == 0)
        path.erase(0, 7);
    const std::string key = request.method + " " + path;
    const auto it = handlers_.find(key);
    if (it == handlers_.end()) {
        done(MCPBridgeReplies::failure(404, "Not found: " + key));
        return;
    }
    try {
        it->second.call(params, state, done);
    } catch (...) {
        done(MCPBridgeReplies::errorResponse(std::current_exception()));
    }
}

MCPRouteTable& MCPRouteTable::shared() {
    static MCPRouteTable* table = [] {
        auto* t = new MCPRouteTable;
        MCPBridgeHandlers::registerRouteFileHandlers(*t, MCPBridgeHandlers::sharedServices());
        MCPBridgeHandlers::registerStateHandlers(*t, MCPBridgeHandlers::sharedServices());
        return t;
    }();
    return *table;
}

}  // namespace velumbra
