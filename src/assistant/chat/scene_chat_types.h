#pragma once
// The values of an assistant conversation that the chat panel, the bridge's chat routes and the
// turn log share: the visible chat's messages, why a send failed, the result of one send and the
// record of one tool call. Plain values, main thread.

#include "model/fixture_option.h"
#include "platform/json_coding.h"

#include <QUuid>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velumbra {

enum class SceneChatFailureKind : std::uint8_t { rateLimit, network, server, promptMissing, unknown };
// The case name ("rateLimit"), as the turn log stores it.
std::string_view failureKindName(SceneChatFailureKind kind);

// One message of the visible chat.
struct SceneChatMessage {
    enum class Role : std::uint8_t { user, assistant, system };

    SceneChatMessage(Role role, std::string content)
        : id(QUuid::createUuid()), role(role), content(std::move(content)) {}

    QUuid id;
    Role role;
    std::string content;
    bool isLoading = false;  // the placeholder while a reply is awaited
    std::vector<std::string> appliedActions;
    std::vector<std::string> warnings;
    std::vector<std::string> playbackWarnings;
    std::optional<std::vector<FixtureOption>> fixtureOptions;
    std::optional<std::string> fixtureOptionsQuestion;
    bool fixtureOptionsResolved = false;
    std::optional<std::string> sceneName;
    std::optional<std::string> failedUserMessage;  // kept so the send can be repeated
    std::optional<SceneChatFailureKind> failureKind;
    // A closing line whose Undo puts back what its turn stored over (the conversation keeps
    // the previous versions); false once used.
    bool offersUndo = false;
};

// The record of one tool call the client handled; JSON keys are the field names.
struct ChatToolCallRecord {
    std::int64_t iteration = 0;
    std::string id;
    std::string name;
    std::string argumentsString;
    bool parseSucceeded = false;
    bool success = false;
    std::string actionDescription;
    std::optional<std::string> stateSnapshot;  // left out of the JSON when absent
    std::vector<std::string> warnings;
    std::map<std::string, std::vector<std::string>> unresolvedChannels;
    bool isSceneMutation = false;
    bool isContextLookup = false;
    std::string toolResultJSON;

    bool operator==(const ChatToolCallRecord&) const = default;
};
void to_json(Json& j, const ChatToolCallRecord& record);
void from_json(const Json& j, ChatToolCallRecord& record);

// The question and the options a send stopped on so that the operator can choose.
struct SceneChatFixtureChoice {
    std::string question;
    std::vector<FixtureOption> options;
};

// The result of one send that ended by a stop rule.
struct SceneChatResponse {
    std::string text;
    std::vector<std::string> actionDescriptions;
    std::optional<SceneChatFixtureChoice> fixtureOptions;
    std::int64_t iterationCount = 0;
    std::string exitReason;
    std::int64_t promptTokens = 0;
    std::int64_t completionTokens = 0;
    std::int64_t totalTokens = 0;
    std::vector<ChatToolCallRecord> toolCallRecords;
};

// The conversation's own errors, with the texts shown for them.
struct SceneChatError {
    enum class Case : std::uint8_t {
        apiError,
        httpError,
        rateLimited,
        serverError,
        invalidConfiguration,
        invalidResponse,
        noAPIKey,
        promptTemplateMissing,
    };
    Case kind = Case::invalidResponse;
    std::string message;  // apiError, rateLimited, serverError (the key never appears in it)
    int code = 0;         // httpError, serverError

    std::string errorDescription() const;
};

// A request that got no HTTP reply. `code` follows the URL loading codes: -1005 connection lost
// (closed or cut reply), -1001 timed out, -1200 secure connection failed, -1004 cannot connect,
// -1003 host not found, -1 anything else.
struct SceneChatTransportError {
    static constexpr int kNetworkConnectionLost = -1005;
    static constexpr int kTimedOut = -1001;
    static constexpr int kSecureConnectionFailed = -1200;
    int code = -1;
    std::string description;
};

struct SceneChatCancelled {};

using SceneChatOutcome = std::variant<SceneChatResponse, SceneChatError, SceneChatTransportError, SceneChatCancelled>;

}  // namespace velumbra
