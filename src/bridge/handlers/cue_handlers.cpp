// The cue-list routes: lists created and removed, their cues added, removed, changed and
// reordered (show edits, saved through the show's sync before the reply), a list made the
// active queue and a jump in it (live).

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "show/scenes/cue_list.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/scenes/lighting_coordinator.h"
#include "state/app_state.h"
#include "state/scene_config_sync_service.h"

#include <QUuid>

#include <algorithm>
#include <climits>

namespace velumbra::MCPBridgeHandlers {

namespace {

using namespace MCPBridgeParams;
using MCPBridgeReplies::okResponse;

// Ids are compared as exact text, so upper and lower case matter here, unlike for console widgets.
// The returned pointer shares ownership, which keeps the list alive if the published lists are
// replaced during the edit.
CueListPtr cueListNamed(AppState& state, const std::string& id) {
    for (const auto& list : state.cueLists())
        if (list->id() == id)
            return list;
    throw MCPHandlerError("Cue list not found: " + id);
}

// An empty id is a cue without a program; any other must name one of the show's programs.
void cueRequireProgram(AppState& state, const std::string& sceneConfigId) {
    const SceneProgramCatalog& programs = state.sceneConfigSyncManager();
    if (!sceneConfigId.empty() && !programs.config(sceneConfigId))
        throw MCPHandlerError("Scene not found: " + sceneConfigId);
}

Json cueListCount(AppState& state) {
    return Json{{"cueCount", state.cueLists().size()}};
}

// Writes the list's changed cues (stamping updatedAt) and saves: store, cloud, the published
// lists and the running queue.
template <typename Change>
void cueEditList(AppState& state, const CueListPtr& list, Change&& change) {
    // The change runs first and the save follows unconditionally, even when the change returned
    // early, as it does for an unknown cue id. Checks that should prevent a save therefore belong
    // before this call.
    list->changeCues(std::forward<Change>(change));
    state.saveCueList(list);
}

Json cuesCreate(const Json& params, AppState& state) {
    // Checked first, so without a show no list is built or tracked.
    if (!state.syncManager().currentShowId())
        throw MCPHandlerError("No active show — select a show before creating a cue list");
    const std::string name = requireString("name", params);
    auto list = std::make_shared<CueList>(MCPBridgeParams::uuidText(QUuid::createUuid()), name, std::vector<Cue>{}, false,
                                          CueListEndBehavior::holdLastScene);
    // The new list is not put into state.cueLists() here: it is tracked, saved and then picked up
    // by the refresh. The count in the reply must be taken after that to include it.
    state.syncManager().trackCueListChange(*list);
    state.syncManager().save();
    state.refreshCueLists();
    Json result = cueListCount(state);
    result["id"] = list->id();
    return result;
}

Json cuesAddCue(const Json& params, AppState& state) {
    const std::string listId = requireString("listId", params);
    const std::string sceneConfigId = requireString("sceneConfigId", params);
    // Refused before the list is looked up or changed, so a cue naming an unknown program is never
    // added.
    cueRequireProgram(state, sceneConfigId);
    // The cue is filled in from the body before the edit starts, so a failed read cannot leave the
    // list half changed. Without the optional keys it plays once, waits 0 and has no transition
    // override.
    Cue cue;
    cue.sceneConfigId = sceneConfigId;
    cue.name = optionalString("name", params).value_or("Cue");
    cue.loopCount = optionalTruncatedInt("loopCount", params).value_or(1);
    cue.waitTime = optionalDouble("waitTime", params).value_or(0);
    cue.transitionOverride = optionalTruncatedInt("transitionOverride", params);
    const CueListPtr list = cueListNamed(state, listId);
    cue.id = MCPBridgeParams::uuidText(QUuid::createUuid());
    cueEditList(state, list, [&](std::vector<Cue>& cues) {
        // One above the highest number, wherever that cue stands, and not the count plus one:
        // after cues numbered 1, 3 and 7 comes 8. An empty list starts at 1 and must skip the
        // search, which would return end().
        cue.number = 1;
        if (!cues.empty())
            cue.number = std::max_element(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) {
                             return a.number < b.number;
                         })->number + 1;
        // A copy goes in, since the reply below still needs the cue's id.
        cues.push_back(cue);
    });
    return Json{{"cueId", cue.id}};
}

Json cuesRemoveCue(const Json& params, AppState& state) {
    const std::string listId = requireString("listId", params);
    const std::string cueId = requireString("cueId", params);
    // The remaining cues keep their numbers, so removing 2 from 1, 2, 3 leaves 1 and 3. An unknown
    // cue id removes nothing and gets the same empty reply.
    cueEditList(state, cueListNamed(state, listId), [&](std::vector<Cue>& cues) {
        cues.erase(std::remove_if(cues.begin(), cues.end(), [&](const Cue& cue) { return cue.id == cueId; }),
                   cues.end());
    });
    return Json::object();
}

Json cuesUpdateCue(const Json& params, AppState& state) {
    const std::string listId = requireString("listId", params);
    const std::string cueId = requireString("cueId", params);
    const auto sceneConfigId = optionalString("sceneConfigId", params);
    // Checked outside the change, so an unknown program stops the request before any field of the
    // cue is written. An empty id passes and leaves the cue without a program.
    if (sceneConfigId)
        cueRequireProgram(state, *sceneConfigId);
    const CueListPtr list = cueListNamed(state, listId);
    cueEditList(state, list, [&](std::vector<Cue>& cues) {
        // When no cue has this id the change ends without touching the list, and the client still
        // gets the empty success reply.
        const auto cue = std::find_if(cues.begin(), cues.end(), [&](const Cue& c) { return c.id == cueId; });
        if (cue == cues.end())
            return;
        if (auto name = optionalString("name", params))
            cue->name = std::move(*name);
        if (sceneConfigId)
            cue->sceneConfigId = *sceneConfigId;
        if (const auto loops = optionalTruncatedInt("loopCount", params))
            cue->loopCount = *loops;
        if (const auto wait = optionalDouble("waitTime", params))
            cue->waitTime = *wait;
        // Present but not a number (null included) clears the override.
        if (params.contains("transitionOverride"))
            cue->transitionOverride = optionalTruncatedInt("transitionOverride", params);
    });
    return Json::object();
}

// Exchanges the cue with the one dir places away; the cues between them stay put. Moving A by 2 in
// A B C D gives C B A D, not B C A D.
Json cuesMoveCue(const Json& params, AppState& state) {
    const std::string listId = requireString("listId", params);
    const std::string cueId = requireString("cueId", params);
    const std::int64_t dir = requireInt("dir", params);
    cueEditList(state, cueListNamed(state, listId), [&](std::vector<Cue>& cues) {
        const auto found = std::find_if(cues.begin(), cues.end(), [&](const Cue& c) { return c.id == cueId; });
        if (found == cues.end())
            return;
        // With four cues and from = 1, dir -1 gives 0 >= 1 and goes on to index 0, while -2 gives
        // 1 >= 1 and stops. Upwards, dir 2 reaches index 3 and dir 3 stops.
        const auto from = std::int64_t(found - cues.begin());
        // dir is at most 2^63 - 1 in size: compared against the ends rather than added.
        if ((dir < 0 && -(dir + 1) >= from) || (dir > 0 && dir >= std::int64_t(cues.size()) - from))
            return;
        std::swap(cues[std::size_t(from)], cues[std::size_t(from + dir)]);
        // The whole list is renumbered from 1 by position, which also closes gaps: 1, 3, 7 become
        // 1, 2, 3. A move past either end returned earlier and leaves the numbers alone.
        for (std::size_t i = 0; i < cues.size(); ++i)
            cues[i].number = double(i + 1);
    });
    return Json::object();
}

}  // namespace

void registerCueHandlers(MCPRouteTable& table) {
    // Takes a plain function pointer, so the lambdas below must not capture anything. The inner
    // lambda copies that pointer because the table keeps it after this function returns; the table
    // reference is used only during registration.
    auto route = [&table](std::string_view key, Json (*handler)(const Json&, AppState&)) {
        table.registerHandler(key, MCPRoute::sync([handler](const Json& params, AppState& state) {
            return okResponse(handler(params, state));
        }));
    };
    route("POST /cues/create", cuesCreate);
    route("POST /cues/remove", [](const Json& params, AppState& state) {
        // The lookup that follows is made only for its exception: an unknown id is refused before
        // anything is removed.
        const std::string id = requireString("id", params);
        (void)cueListNamed(state, id);
        // The list that plays stops before its record goes.
        state.removeCueList(id);
        return cueListCount(state);
    });
    route("POST /cues/activate", [](const Json& params, AppState& state) {
        state.activateCueList(requireString("id", params));
        return Json(Json::object());
    });
    route("POST /cues/jump", [](const Json& params, AppState& state) {
        const std::int64_t index = requireInt("index", params);
        // The undo state is taken before the jump, so that it holds the look being left, and after
        // the index is read, so that a bad body adds no undo step.
        state.lightingCoordinator().saveUndoState();
        // Clamped before narrowing: 4294967297 cast straight to a 32-bit int would typically wrap
        // to 1 and jump to a real cue, whereas here it becomes INT_MAX.
        state.cueListCoordinator().jump(int(std::clamp<std::int64_t>(index, INT_MIN, INT_MAX)));
        return Json(Json::object());
    });
    route("POST /cues/addCue", cuesAddCue);
    route("POST /cues/removeCue", cuesRemoveCue);
    route("POST /cues/updateCue", cuesUpdateCue);
    route("POST /cues/moveCue", cuesMoveCue);
}

}  // namespace velumbra::MCPBridgeHandlers
