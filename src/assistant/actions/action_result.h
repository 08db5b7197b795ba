#pragma once
// The outcome of one applied edit action and its JSON text, the tool's answer to the model.
// A plain value; its key names are part of the conversation's vocabulary.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

struct ActionResult {
    bool success = false;
    std::string description;                  // what was done, or why not
    std::optional<std::string> stateSnapshot;  // rendered on success only
    std::vector<std::string> warnings;
    std::map<std::string, std::vector<std::string>> unresolvedChannels;
    std::vector<std::string> notes;

    // Compact JSON: "success", then "result" or "error", and "scene_state", "warnings",
    // "unresolved_channels", "info" only when they hold something. A text that cannot be
    // written (not valid UTF-8) gives {"success": true} or {"success": false} instead.
    std::string toolResultJSON() const;

    bool operator==(const ActionResult&) const = default;
};

}  // namespace velumbra
