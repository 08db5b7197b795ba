/*
 * Turns conversation values into text: JSON for tool call records, a stored name for each failure
 * kind and the sentence shown for an error. The two JSON functions mirror each other key by key,
 * so a key renamed or added in one has to change in the other as well, or records stop reading
 * back.
 */
#include "assistant/chat/scene_chat_types.h"

namespace velumbra {

std::string_view failureKindName(SceneChatFailureKind kind) {
    switch (kind) {
    case SceneChatFailureKind::rateLimit: return "rateLimit";
    case SceneChatFailureKind::network: return "network";
    case SceneChatFailureKind::server: return "server";
    case SceneChatFailureKind::promptMissing: return "promptMissing";
    // Leaves the switch to share the final return, which also covers a value outside the
    // enumeration. Without a default label, compilers can warn when a new kind is not handled
    // here.
    case SceneChatFailureKind::unknown: break;
    }
    return "unknown";
}

void to_json(Json& j, const ChatToolCallRecord& r) {
    j = Json::object();
    j["iteration"] = r.iteration;
    j["id"] = r.id;
    j["name"] = r.name;
    j["argumentsString"] = r.argumentsString;
    j["parseSucceeded"] = r.parseSucceeded;
    j["success"] = r.success;
    j["actionDescription"] = r.actionDescription;
    putOptional(j, "stateSnapshot", r.stateSnapshot);
    j["warnings"] = r.warnings;
    j["unresolvedChannels"] = r.unresolvedChannels;
    j["isSceneMutation"] = r.isSceneMutation;
    j["isContextLookup"] = r.isContextLookup;
    j["toolResultJSON"] = r.toolResultJSON;
}

void from_json(const Json& j, ChatToolCallRecord& r) {
    r.iteration = requireField<std::int64_t>(j, "iteration");
    r.id = requireField<std::string>(j, "id");
    r.name = requireField<std::string>(j, "name");
    r.argumentsString = requireField<std::string>(j, "argumentsString");
    r.parseSucceeded = requireField<bool>(j, "parseSucceeded");
    r.success = requireField<bool>(j, "success");
    r.actionDescription = requireField<std::string>(j, "actionDescription");
    // The one field read as optional, because its key is left out when there is no snapshot.
    r.stateSnapshot = optionalField<std::string>(j, "stateSnapshot");
    r.warnings = requireField<std::vector<std::string>>(j, "warnings");
    r.unresolvedChannels = requireField<std::map<std::string, std::vector<std::string>>>(j, "unresolvedChannels");
    r.isSceneMutation = requireField<bool>(j, "isSceneMutation");
    r.isContextLookup = requireField<bool>(j, "isContextLookup");
    r.toolResultJSON = requireField<std::string>(j, "toolResultJSON");
}

std::string SceneChatError::errorDescription() const {
    switch (kind) {
    // Passed on word for word, so an empty `message` gives an empty description.
    case Case::apiError: return message;
    case Case::httpError: return "HTTP error " + std::to_string(code);
    case Case::rateLimited: return "OpenAI is rate-limiting requests. Try again in a moment.";
    // With code 503 this reads "OpenAI returned a server error (503). Try again in a moment."
    case Case::serverError: return "OpenAI returned a server error (" + std::to_string(code) + "). Try again in a moment.";
    case Case::invalidConfiguration: return "Invalid API configuration";
    case Case::invalidResponse: return "Invalid response from OpenAI";
    case Case::noAPIKey: return "Set your OpenAI API key in Settings to use AI scene editing";
    case Case::promptTemplateMissing:
        return "Prompt template not loaded — the AI would operate without instructions. Please reinstall Velumbra.";
    }
    // Reached only when `kind` holds a value outside the enumeration.
    return {};
}

}  // namespace velumbra
