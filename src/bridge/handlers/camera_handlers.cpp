// "POST /camera/setPreset": turns the 3D stage's camera to one of the five presets. Replies at
// once; a page that cannot run the call only reaches the error log.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "logging/error_logger.h"
#include "stage/visualization/camera_preset.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"

#include <QString>

#include <cmath>

namespace velumbra::MCPBridgeHandlers {

namespace {

constexpr const char* kMissingPreset =
    "Missing 'preset'. Use: 1 (audience), 2 (topDown), 3 (stageLeft), 4 (stageRight), 5 (backstage), or a name string.";
constexpr const char* kInvalidPreset =
    "Invalid preset. Use 1-5 or a name: audience, topDown, stageLeft, stageRight, backstage.";

std::string lowered(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toLower().toStdString();
}

// By number 1...5, or by display name case-blind with or without its spaces; the client's own
// text is neither trimmed nor stripped of spaces.
CameraPreset requirePreset(const Json& params) {
    const auto found = params.find("preset");
    if (found == params.end())
        throw MCPHandlerError(kMissingPreset);
    const Json& value = *found;
    if (value.is_number() && !value.is_boolean()) {
        const Json one{{"preset", value}};
        std::int64_t n = 0;
        try {
            n = MCPBridgeParams::requireInt("preset", one);
        } catch (const MCPHandlerError&) {
            throw MCPHandlerError(kInvalidPreset);
        }
        if (n < 1 || n > 5)
            throw MCPHandlerError("Invalid preset number " + std::to_string(n) + ". Use 1-5.");
        return CameraPresets::allCases[std::size_t(n - 1)];
    }
    if (value.is_string()) {
        const std::string text = lowered(value.get<std::string>());
        for (const CameraPreset preset : CameraPresets::allCases) {
            const std::string name = lowered(CameraPresets::rawValue(preset));
            std::string joined = name;
            std::erase(joined, ' ');
            if (text == name || text == joined)
                return preset;
        }
    }
    throw MCPHandlerError(kInvalidPreset);
}

}  // namespace

void registerCameraHandlers(MCPRouteTable& table, ErrorLogger* reporter) {
    table.registerHandler("POST /camera/setPreset", MCPRoute::sync([reporter](const Json& params, AppState& state) {
        const CameraPreset preset = requirePreset(params);
        AppStageState& stage = state.stage();
        if (!stage.stageWebView())
            throw MCPHandlerError("Stage 3D WebView not mounted (e.g. Virtual Console is showing). Open the 3D stage first.");
        const std::string script(CameraPresets::scriptName(preset));
        stage.setCameraPreset(preset, [script, reporter](const std::string& error) {
            // The logger drops a repeat of the same text within a minute, so a page that keeps
            // failing is reported once a minute however often clients ask.
            (reporter ? *reporter : ErrorLogger::shared()).logMessage("Camera preset '" + script + "' failed (stage bridge not ready?): " + error,
                                             "general", ErrorSeverity::error);
        });
        return MCPBridgeReplies::okResponse({{"preset", std::string(CameraPresets::rawValue(preset))}});
    }));
}

}  // namespace velumbra::MCPBridgeHandlers
