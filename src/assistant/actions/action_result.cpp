/*
 * Builds one JSON object from an edit's outcome and writes it with strict UTF-8 checking. The
 * success flag picks the description's key and decides whether a snapshot is written.
 */
#include "assistant/actions/action_result.h"

#include "platform/json_writer.h"

#include <exception>

namespace velumbra {

std::string ActionResult::toolResultJSON() const {
    try {
        Json out = Json::object();
        out["success"] = success;
        out[success ? "result" : "error"] = description;
        if (success && stateSnapshot)
            out["scene_state"] = *stateSnapshot;
        if (!warnings.empty())
            out["warnings"] = warnings;
        if (!unresolvedChannels.empty()) {
            Json unresolved = Json::object();
            for (const auto& [name, channels] : unresolvedChannels)
                unresolved[name] = channels;
            out["unresolved_channels"] = std::move(unresolved);
        }
        if (!notes.empty())
            out["info"] = notes;
        return writeJson(out, /*strictUtf8=*/true);
    } catch (const std::exception&) {
        // Constant text, so this path needs none of the strings that may have made writing throw.
        return success ? R"({"success": true})" : R"({"success": false})";
    }
}

}  // namespace velumbra
