// The scene-program routes: a program stored from its JSON document or deleted (show edits whose
// write runs after the reply; its outcome lands in the state's lastSyncError), started on the
// stage, and one step previewed live.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "platform/date_codec.h"
#include "platform/format.h"
#include "show/programs/model/scene_config_json.h"
#include "show/programs/playback/scene_editor_preview_coordinator.h"
#include "state/app_state.h"
#include "state/scene_config_sync_service.h"

#include <algorithm>
#include <climits>

namespace velumbra::MCPBridgeHandlers {

namespace {

using namespace MCPBridgeParams;
using MCPBridgeReplies::okResponse;

// The program's id names its document in the show's collection: a path piece of its own.
bool sceneIsDocumentId(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos;
}

// Saves and deletes store nothing without a current show; the client hears it at once rather
// than from a success that did nothing.
void sceneRequireCurrentShow(AppState& state, const char* failure) {
    if (!state.syncManager().currentShowId())
        throw MCPHandlerError(failure);
}

SceneConfig sceneDecodeProgram(const Json& params) {
    if (!params.is_object() || !params.contains("config"))
        throw MCPHandlerError("Missing 'config' (SceneConfig JSON)");
    SceneConfig config;
    try {
        config = SceneConfigJson::decodeSceneConfig(params.at("config"), DateForm::referenceSeconds);
    } catch (const std::exception& e) {
        throw MCPHandlerError(std::string("Invalid SceneConfig JSON: ") + e.what());
    }
    // The show's listener skips programs below the current schema: stored, they would never
    // be listed.
    if (config.schemaVersion < SceneConfig::currentSchemaVersion)
        throw MCPHandlerError(fmt::format("Invalid SceneConfig JSON: schemaVersion {} is not supported (current: {})",
                                          config.schemaVersion, SceneConfig::currentSchemaVersion));
    if (!sceneIsDocumentId(config.id))
        throw MCPHandlerError("Invalid SceneConfig JSON: invalid id");
    return config;
}

int sceneStepIndex(std::int64_t index) {
    return int(std::clamp<std::int64_t>(index, INT_MIN, INT_MAX));
}

}  // namespace

void registerSceneHandlers(MCPRouteTable& table) {
    table.registerHandler("POST /scenes/save", MCPRoute::asyncBody([](const Json& params, AppState& state,
                                                                         MCPCompletion done) {
        const SceneConfig config = sceneDecodeProgram(params);
        sceneRequireCurrentShow(state, "Failed to save scene: no active show");
        requireEditorNotHolding(state, config.id);
        // The write's outcome reaches lastSyncError, not this reply.
        state.saveSceneConfig(config);
        done(okResponse({{"id", config.id}}));
    }));
    table.registerHandler("POST /scenes/delete", MCPRoute::sync([](const Json& params, AppState& state) {
        const std::string id = requireString("id", params);
        sceneRequireCurrentShow(state, "Failed to delete scene: no active show");
        requireEditorNotHolding(state, id);
        // No stored program can have an id that is not a document id; it names nothing.
        if (sceneIsDocumentId(id))
            state.deleteSceneConfig(id);
        return okResponse();
    }));
    table.registerHandler("POST /scenes/activate", MCPRoute::sync([](const Json& params, AppState& state) {
        // An id that names no program changes nothing, and the client hears so.
        const std::string id = requireString("id", params);
        if (!state.activateSceneConfig(id))
            throw MCPHandlerError("Scene not found: " + id);
        return okResponse();
    }));
    table.registerHandler("POST /scenes/previewStep", MCPRoute::sync([](const Json& params, AppState& state) {
        const std::string configId = requireString("configId", params);
        const std::int64_t stepIndex = requireInt("stepIndex", params);
        const SceneConfig* found = state.sceneConfigSyncManager().config(configId);
        if (!found)
            throw MCPHandlerError("Scene not found: " + configId);
        const double fadeSeconds = optionalDouble("fadeDuration", params).value_or(0);
        const SceneConfig program = *found;  // the preview may republish the catalogue
        state.editorPreview().previewStep(program, sceneStepIndex(stepIndex), fadeSeconds);
        return okResponse();
    }));
}

}  // namespace velumbra::MCPBridgeHandlers
