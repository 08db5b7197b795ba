/*
 * Holds the route list and carries a request from its method and path to one reply. Handlers are
 * registered first, each checked against the list, from which its access level is copied. A
 * request then passes through body parsing, key lookup and the edit permission check in that
 * order, and the first step that fails answers it. Only after these does the handler run, through
 * a completion that lets one reply out. The shared table is filled on first use and afterwards
 * mainly read.
 */
#include "bridge/mcp_route_table.h"

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "state/app_state.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace velumbra {

namespace {

// A completion that passes on only its first call, so a handler that answers twice (or
// answers and throws) still sends one reply.
MCPCompletion once(MCPCompletion done) {
    // The flag lives on the heap because std::function is copied freely: the async handler gets
    // one copy and the error path in route uses another, and all of them must see the same flag.
    // It is a plain bool without locking, so the copies have to be called on one thread.
    auto called = std::make_shared<bool>(false);
    return [called, done = std::move(done)](HTTPResponse response) {
        // Later replies are dropped silently. If a handler answers 200 and then throws, the catch
        // block in route calls the completion again with an error reply, and that second call ends
        // here.
        if (*called)
            return;
        *called = true;
        // The flag is already set at this point, so if done itself throws or leads back into the
        // completion, no second reply is sent.
        done(std::move(response));
    };
}

}  // namespace

// Picks the call by the position of the handler in the variant. The sync and read kinds return
// their reply, which is passed on at once; the two async kinds receive the completion and may
// answer after this method has returned.
void MCPRoute::call(const Json& params, AppState& state, MCPCompletion done) const {
    // The numbers follow the order of the variant's types, which is also the order of the
    // MCPRouteKind enumerators, since kind() casts the index straight to the enum. Reordering
    // either one means changing the factories, the enum and these cases together.
    switch (handler_.index()) {
    case 0:
        // If the handler throws, done has not been called yet, so the error reply sent by route is
        // the one that goes out.
        done(std::get<0>(handler_)(params, state));
        break;
    case 1:
        // params refers to a local variable of route. A handler that answers later must copy what
        // it needs before it returns, because the object is gone once route ends.
        std::get<1>(handler_)(params, state, done);
        break;
    case 2:
        // The parameters are left out for this kind, though route has still parsed them: a POST to
        // "/beat/tap" with a malformed body is refused with 400 before it gets here.
        done(std::get<2>(handler_)(state));
        break;
    case 3:
        // An exception thrown after this call has returned, in work the handler started, is no
        // longer caught by route; such work has to report its failure through done.
        std::get<3>(handler_)(state, done);
        break;
    }
}

// This list is the authority on which routes exist. registerHandler refuses what is not in it and
// takes the access level from it, so changing an entry here changes who may call the route without
// touching the handler.
const std::array<MCPRouteKey, 151>& MCPRouteTable::keys() {
    // The size is part of the type and is repeated in the header. More than 151 entries do not
    // compile, but fewer do, leaving blank entries at the end, so the number has to be changed
    // together with the rows. The keys are views of string literals, which live as long as the
    // program.
    static const std::array<MCPRouteKey, 151> list = {{
    {"GET /health", MCPRouteKind::sync, MCPRouteAccess::read},
    {"POST /nav/toggleSection", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /nav/openLevelTwo", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /nav/closeLevelTwo", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /nav/closeAll", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /nav/selectFixture", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /nav/selectFixtures", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /nav/clearSelection", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /nav/toggleAIChat", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /fixtures/add", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /fixtures/addAtPosition", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /fixtures/remove", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /fixtures/update", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /fixtures/copySelected", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /fixtures/paste", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /fixtures/addGroup", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /fixtures/updateGroup", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /fixtures/removeGroup", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /fixtures/manual", MCPRouteKind::asyncBody, MCPRouteAccess::read},
    {"POST /dmx/setFixtureColor", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /dmx/setGlobalColor", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /dmx/setGlobalIntensity", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /dmx/setPanTilt", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /dmx/setLaserState", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /dmx/setChannel", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /dmx/toggleBlackout", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /dmx/transition", MCPRouteKind::sync, MCPRouteAccess::live},
    {"GET /state/output/universes", MCPRouteKind::sync, MCPRouteAccess::read},
    {"POST /output/addArtNet", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /output/addSACN", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /output/removeBackend", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /scenes/save", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /scenes/delete", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /scenes/activate", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /scenes/deactivate", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /scenes/go", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /scenes/back", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /scenes/pause", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /scenes/resume", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /scenes/previewStep", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /cues/create", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /cues/remove", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /cues/activate", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /cues/go", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /cues/back", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /cues/jump", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /cues/deactivate", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /cues/restart", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /cues/addCue", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /cues/removeCue", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /cues/updateCue", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /cues/moveCue", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /layouts/updatePosition", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /layouts/create", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /layouts/delete", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /layouts/setActive", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /layouts/setStageConfig", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /layouts/autoLayout", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"GET /state/elementCatalog", MCPRouteKind::read, MCPRouteAccess::read},
    {"POST /layouts/addElement", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /layouts/removeElement", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /layouts/updateElement", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /layouts/mountFixture", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /shows/create", MCPRouteKind::asyncBody, MCPRouteAccess::live},
    {"POST /shows/setCurrent", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /shows/selectMostRecent", MCPRouteKind::read, MCPRouteAccess::live},
    {"POST /shows/updateName", MCPRouteKind::asyncBody, MCPRouteAccess::live},
    {"POST /shows/delete", MCPRouteKind::asyncBody, MCPRouteAccess::live},
    {"POST /shows/addCollaborator", MCPRouteKind::asyncBody, MCPRouteAccess::live},
    {"POST /shows/removeCollaborator", MCPRouteKind::asyncBody, MCPRouteAccess::live},
    {"POST /shows/updateCollaboratorRole", MCPRouteKind::asyncBody, MCPRouteAccess::live},
    {"POST /shows/createInvitation", MCPRouteKind::asyncBody, MCPRouteAccess::live},
    {"POST /shows/inviteByEmail", MCPRouteKind::asyncBody, MCPRouteAccess::live},
    {"POST /chat/send", MCPRouteKind::asyncBody, MCPRouteAccess::live},
    {"POST /chat/new", MCPRouteKind::asyncRead, MCPRouteAccess::live},
    {"POST /chat/setConfigMetadata", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /chat/submitFeedback", MCPRouteKind::asyncBody, MCPRouteAccess::live},
    {"GET /state/fixtures", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /state/profiles", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /state/scenes", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /state/cues", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /state/layouts", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /state/dmx", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /state/app", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /state/shows", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /state/screenshot", MCPRouteKind::asyncRead, MCPRouteAccess::read},
    {"GET /state/visual", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /state/inspector", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /state/connections", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /state/settings", MCPRouteKind::read, MCPRouteAccess::read},
    {"POST /settings/setApiKey", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /settings/clearApiKey", MCPRouteKind::read, MCPRouteAccess::live},
    {"GET /state/chat", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /chat/messages", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /chat/config", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /state/semantic-test", MCPRouteKind::read, MCPRouteAccess::read},
    {"POST /semantic-test/selectProfile", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /semantic-test/deactivate", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /semantic-test/runPreset", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /semantic-test/setPosition", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /semantic-test/generateSequence", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /semantic-test/applySequenceStep", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /camera/setPreset", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /system/undo", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /system/save", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /system/reload", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /system/quickStart", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /system/signOut", MCPRouteKind::sync, MCPRouteAccess::live},
    {"GET /state/midi", MCPRouteKind::read, MCPRouteAccess::read},
    {"POST /midi/start", MCPRouteKind::read, MCPRouteAccess::live},
    {"POST /midi/stop", MCPRouteKind::read, MCPRouteAccess::live},
    {"POST /midi/simulateEvent", MCPRouteKind::asyncBody, MCPRouteAccess::live},
    {"POST /midi/beginLearn", MCPRouteKind::sync, MCPRouteAccess::showEdit},
    {"POST /midi/cancelLearn", MCPRouteKind::read, MCPRouteAccess::live},
    {"POST /midi/removeMapping", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /midi/clearMappings", MCPRouteKind::asyncRead, MCPRouteAccess::showEdit},
    {"GET /state/vc", MCPRouteKind::read, MCPRouteAccess::read},
    {"POST /vc/trigger", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /vc/setSlider", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /vc/setXY", MCPRouteKind::sync, MCPRouteAccess::live},
    {"POST /vc/addWidget", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /vc/removeWidget", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /vc/updateWidget", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /vc/duplicateWidget", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /vc/moveWidget", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /vc/clear", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /vc/setEditMode", MCPRouteKind::sync, MCPRouteAccess::live},
    {"GET /state/bpm", MCPRouteKind::read, MCPRouteAccess::read},
    {"GET /state/playback", MCPRouteKind::read, MCPRouteAccess::read},
    {"POST /beat/tap", MCPRouteKind::read, MCPRouteAccess::live},
    {"POST /beat/stop", MCPRouteKind::read, MCPRouteAccess::live},
    {"POST /scenes/setBeatSync", MCPRouteKind::sync, MCPRouteAccess::live},
    {"GET /state/timeline", MCPRouteKind::read, MCPRouteAccess::read},
    {"POST /timeline/addTrack", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /timeline/setTrackFixtures", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /timeline/renameTrack", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /timeline/setTrackMuted", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /timeline/removeTrack", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /timeline/addClip", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /timeline/updateClip", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /timeline/removeClip", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /timeline/clear", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /timeline/play", MCPRouteKind::read, MCPRouteAccess::live},
    {"POST /timeline/pause", MCPRouteKind::read, MCPRouteAccess::live},
    {"POST /timeline/stop", MCPRouteKind::read, MCPRouteAccess::live},
    {"POST /timeline/seek", MCPRouteKind::sync, MCPRouteAccess::live},
    {"GET /state/palettes", MCPRouteKind::read, MCPRouteAccess::read},
    {"POST /palettes/create", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /palettes/update", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /palettes/remove", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    {"POST /palettes/assign", MCPRouteKind::asyncBody, MCPRouteAccess::showEdit},
    }};
    return list;
}

// Each check throws std::logic_error, as a failure means a mistake in the program and not in a
// request. The handler is stored only if all three pass.
void MCPRouteTable::registerHandler(std::string_view key, MCPRoute route) {
    const auto& list = keys();
    // A linear search is enough, as it runs once per registration; requests are looked up in the
    // hash map instead.
    const auto listed = std::find_if(list.begin(), list.end(), [&](const MCPRouteKey& k) { return k.key == key; });
    if (listed == list.end())
        throw std::logic_error("No bridge route " + std::string(key));
    // For example, "POST /scenes/save" is listed as asyncBody, so offering MCPRoute::sync for it
    // throws. The kind must be read before the route is moved from below.
    if (listed->kind != route.kind())
        throw std::logic_error("Bridge route " + std::string(key) + " takes another kind of handler");
    // emplace leaves an existing entry alone and returns false in second, so the first handler
    // stays in place when a duplicate throws. The access comes from the list rather than from the
    // caller, so registering code cannot choose a laxer one.
    if (!handlers_.emplace(std::string(key), Registered{std::move(route), listed->access}).second)
        throw std::logic_error("Bridge route " + std::string(key) + " registered twice");
}

// The order of the checks decides which error a caller sees: a malformed body on an unknown path
// gives 400, not 404, and an unknown path gives 404 whether or not the user may edit the show.
void MCPRouteTable::route(const HTTPRequest& request, AppState& state, MCPCompletion done) const {
    // Wrapped before anything else, so every exit below goes through the same one-reply guard.
    done = once(std::move(done));
    // Handlers that take parameters receive a JSON object in every case; for a GET or a POST with
    // an empty body it is an empty one.
    Json params = Json::object();
    // A body sent with a method other than POST is ignored, not refused.
    if (request.method == "POST" && !request.body.empty()) {
        try {
            params = parseJson(request.body);
        } catch (const std::exception&) {
            // Null is not an object, so a parse failure falls into the same refusal as valid JSON
            // of the wrong shape, such as [1, 2].
            params = nullptr;
        }
        if (!params.is_object()) {
            done(MCPBridgeReplies::failure(400, "Request body is not valid JSON"));
            return;
        }
    }
    std::string path = request.path;
    // rfind with position 0 can match only at the start, which makes it a prefix test. The prefix
    // has 7 characters, so "/api/v1/scenes/go" becomes "/scenes/go", and a path without it is left
    // as it is.
    if (path.rfind("/api/v1", 0) == 0)
        path.erase(0, 7);
    // The method is part of the key and the match is exact, so "POST /scenes/go" is found while
    // "GET /scenes/go" is not.
    const std::string key = request.method + " " + path;
    const auto it = handlers_.find(key);
    if (it == handlers_.end()) {
        done(MCPBridgeReplies::failure(404, "Not found: " + key));
        return;
    }
    // The permission is asked only for showEdit routes and at the time of each request, so a
    // change of show or role counts from the next call. Without edit rights "POST /scenes/save"
    // stops here, while "POST /scenes/go", being live, goes on.
    if (it->second.access == MCPRouteAccess::showEdit && !state.showManager().canEditCurrentShow()) {
        done(MCPBridgeReplies::failure(403, kNoPermissionMessage));
        return;
    }
    try {
        // done is passed as a copy and must not be moved, because the catch block still needs it.
        it->second.route.call(params, state, done);
    } catch (...) {
        // Catching everything keeps exceptions of any type from leaving route; current_exception
        // hands the original one on, so the reply can be built from it.
        done(MCPBridgeReplies::errorResponse(std::current_exception()));
    }
}

// Built on the first call and the same object from then on. It is returned non-const, so further
// handlers can still be registered for listed keys that have none.
MCPRouteTable& MCPRouteTable::shared() {
    // The initialiser runs once if it succeeds. If a registration throws, the static stays
    // uninitialised, the exception reaches the caller, and the next call starts again with a new
    // table. The table is held by pointer and not destroyed at exit, so references to it stay
    // valid while other statics are torn down.
    static MCPRouteTable* table = [] {
        auto* t = new MCPRouteTable;
        // These first two groups are given the shared services; the groups after them receive only
        // the table.
        MCPBridgeHandlers::registerRouteFileHandlers(*t, MCPBridgeHandlers::sharedServices());
        MCPBridgeHandlers::registerStateHandlers(*t, MCPBridgeHandlers::sharedServices());
        // The order of the groups does not matter to the table: keys are unique, and two groups
        // claiming the same key throw whichever comes first. A new group has to be added to this
        // sequence, or its routes answer 404.
        MCPBridgeHandlers::registerDmxHandlers(*t);
        MCPBridgeHandlers::registerOutputHandlers(*t);
        MCPBridgeHandlers::registerFixtureHandlers(*t);
        MCPBridgeHandlers::registerLayoutHandlers(*t);
        MCPBridgeHandlers::registerMidiHandlers(*t);
        MCPBridgeHandlers::registerNavigationHandlers(*t);
        MCPBridgeHandlers::registerInspectorHandlers(*t);
        MCPBridgeHandlers::registerCameraHandlers(*t);
        MCPBridgeHandlers::registerSemanticTestHandlers(*t);
        MCPBridgeHandlers::registerSceneHandlers(*t);
        MCPBridgeHandlers::registerCueHandlers(*t);
        MCPBridgeHandlers::registerBeatHandlers(*t);
        MCPBridgeHandlers::registerTimelineHandlers(*t);
        MCPBridgeHandlers::registerPaletteHandlers(*t);
        MCPBridgeHandlers::registerConsoleHandlers(*t);
        MCPBridgeHandlers::registerShowHandlers(*t);
        MCPBridgeHandlers::registerChatHandlers(*t);
        return t;
    }();
    return *table;
}

}  // namespace velumbra
