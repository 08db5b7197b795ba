#include "assistant/chat/chat_turn_log.h"

#include "platform/document_database.h"
#include "platform/document_path.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/main_thread.h"
#include "platform/user_defaults.h"

#include <algorithm>
#include <exception>
#include <set>

namespace velumbra {

namespace {
const Logger& chatTurnLog() {
    static const Logger logger("com.velumbra", "ChatTurnLogger");
    return logger;
}

const QString kEnabledKey = QStringLiteral("chatTurnLoggingEnabled");
}  // namespace

void to_json(Json& j, const ChatTurnRecord& r) {
    j = Json::object();
    j["turnId"] = r.turnId;
    j["sessionId"] = r.sessionId;
    j["timestamp"] = r.timestamp;
    j["ttlAt"] = r.ttlAt;
    j["source"] = r.source;
    j["userId"] = r.userId;
    j["showId"] = r.showId;
    j["showName"] = r.showName;
    j["appVersion"] = r.appVersion;
    j["build"] = r.build;
    j["promptVersion"] = r.promptVersion;
    j["model"] = r.model;
    j["userMessagePreview"] = r.userMessagePreview;
    j["userMessageLength"] = r.userMessageLength;
    j["assistantTextPreview"] = r.assistantTextPreview;
    j["outcome"] = r.outcome;
    if (r.failureKind)
        j["failureKind"] = *r.failureKind;
    j["iterationCount"] = r.iterationCount;
    j["exitReason"] = r.exitReason;
    j["latencyMs"] = r.latencyMs;
    j["toolCallCount"] = r.toolCallCount;
    j["actionsApplied"] = r.actionsApplied;
    j["actionFailures"] = r.actionFailures;
    j["parseFailureCount"] = r.parseFailureCount;
    j["applierWarningCount"] = r.applierWarningCount;
    j["playbackWarningCount"] = r.playbackWarningCount;
    j["unresolvedChannelCount"] = r.unresolvedChannelCount;
    j["suspectedHallucinatedConfirmation"] = r.suspectedHallucinatedConfirmation;
    j["sceneMutated"] = r.sceneMutated;
    j["actionTypes"] = r.actionTypes;
    j["promptTokens"] = r.promptTokens;
    j["completionTokens"] = r.completionTokens;
    j["totalTokens"] = r.totalTokens;
    j["fixtureCount"] = r.fixtureCount;
    j["stepCount"] = r.stepCount;
    j["fixtureSlotCount"] = r.fixtureSlotCount;
    j["status"] = r.status;
    j["payloadJSON"] = r.payloadJSON;
    j["payloadBytes"] = r.payloadBytes;
    j["payloadTruncated"] = r.payloadTruncated;
}

void from_json(const Json& j, ChatTurnRecord& r) {
    j.at("turnId").get_to(r.turnId);
    j.at("sessionId").get_to(r.sessionId);
    j.at("timestamp").get_to(r.timestamp);
    j.at("ttlAt").get_to(r.ttlAt);
    j.at("source").get_to(r.source);
    j.at("userId").get_to(r.userId);
    j.at("showId").get_to(r.showId);
    j.at("showName").get_to(r.showName);
    j.at("appVersion").get_to(r.appVersion);
    j.at("build").get_to(r.build);
    j.at("promptVersion").get_to(r.promptVersion);
    j.at("model").get_to(r.model);
    j.at("userMessagePreview").get_to(r.userMessagePreview);
    j.at("userMessageLength").get_to(r.userMessageLength);
    j.at("assistantTextPreview").get_to(r.assistantTextPreview);
    j.at("outcome").get_to(r.outcome);
    r.failureKind = j.contains("failureKind") ? std::optional(j.at("failureKind").get<std::string>()) : std::nullopt;
    j.at("iterationCount").get_to(r.iterationCount);
    j.at("exitReason").get_to(r.exitReason);
    j.at("latencyMs").get_to(r.latencyMs);
    j.at("toolCallCount").get_to(r.toolCallCount);
    j.at("actionsApplied").get_to(r.actionsApplied);
    j.at("actionFailures").get_to(r.actionFailures);
    j.at("parseFailureCount").get_to(r.parseFailureCount);
    j.at("applierWarningCount").get_to(r.applierWarningCount);
    j.at("playbackWarningCount").get_to(r.playbackWarningCount);
    j.at("unresolvedChannelCount").get_to(r.unresolvedChannelCount);
    j.at("suspectedHallucinatedConfirmation").get_to(r.suspectedHallucinatedConfirmation);
    j.at("sceneMutated").get_to(r.sceneMutated);
    j.at("actionTypes").get_to(r.actionTypes);
    j.at("promptTokens").get_to(r.promptTokens);
    j.at("completionTokens").get_to(r.completionTokens);
    j.at("totalTokens").get_to(r.totalTokens);
    j.at("fixtureCount").get_to(r.fixtureCount);
    j.at("stepCount").get_to(r.stepCount);
    j.at("fixtureSlotCount").get_to(r.fixtureSlotCount);
    j.at("status").get_to(r.status);
    j.at("payloadJSON").get_to(r.payloadJSON);
    j.at("payloadBytes").get_to(r.payloadBytes);
    j.at("payloadTruncated").get_to(r.payloadTruncated);
}

// ---------------------------------------------------------------------------------------

namespace ChatTurnRules {

std::string outcome(const std::optional<std::string>& forced, const SceneChatResponse* reply,
                    std::string_view exitReason, std::int64_t actionsApplied) {
    if (forced)
        return *forced;
    if (reply && reply->fixtureOptions)
        return "fixtureDisambiguation";
    if (exitReason == "noProgressLoopBreak")
        return actionsApplied > 0 ? "success" : "partial";
    if (exitReason == "budgetExceeded" || exitReason == "budgetExceededBeforeStart" || exitReason == "maxIterations")
        return "partial";
    if (actionsApplied != 0 || (reply && !reply->toolCallRecords.empty()))
        return "success";
    return "noAction";
}

bool suspectedHallucinatedConfirmation(std::string_view outcome, const SceneChatResponse* reply,
                                       std::int64_t actionsApplied) {
    if (!reply || outcome == "fixtureDisambiguation" || reply->text.empty() || actionsApplied != 0)
        return false;
    return std::any_of(reply->toolCallRecords.begin(), reply->toolCallRecords.end(),
                       [](const ChatToolCallRecord& r) { return !r.success && !r.isContextLookup; });
}

std::vector<std::string> actionTypes(const std::vector<ChatToolCallRecord>& records) {
    std::set<std::string> names;
    for (const auto& record : records)
        names.insert(record.name);
    return {names.begin(), names.end()};
}

std::int64_t unresolvedChannelCount(const std::vector<ChatToolCallRecord>& records) {
    std::int64_t count = 0;
    for (const auto& record : records)
        for (const auto& [owner, channels] : record.unresolvedChannels)
            count += std::int64_t(channels.size());
    return count;
}

std::int64_t actionFailures(const std::vector<ChatToolCallRecord>& records) {
    return std::count_if(records.begin(), records.end(), [](const auto& r) { return r.parseSucceeded && !r.success; });
}

std::int64_t parseFailureCount(const std::vector<ChatToolCallRecord>& records) {
    return std::count_if(records.begin(), records.end(), [](const auto& r) { return !r.parseSucceeded; });
}

namespace {
// nlohmann's object keeps its keys sorted, nested objects included.
std::optional<std::string> writeCapped(const Json& object) {
    try {
        std::string text = writeJson(object, /*strictUtf8=*/true);
        if (text.size() <= kMaxPayloadBytes)
            return text;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}
}  // namespace

Payload payload(const Json& object) {
    if (auto text = writeCapped(object))
        return {*text, std::int64_t(text->size()), false};
    Json reduced = object;
    if (reduced.is_object())
        reduced.erase("rawOpenAIMessages");
    if (auto text = writeCapped(reduced))
        return {*text, std::int64_t(text->size()), true};
    return {"{}", 2, true};
}

}  // namespace ChatTurnRules

// ---------------------------------------------------------------------------------------

ChatTurnLogger& ChatTurnLogger::shared() {
    static ChatTurnLogger* logger = new ChatTurnLogger();  // lives for the process
    return *logger;
}

ChatTurnLogger::ChatTurnLogger() {
    auto& defaults = UserDefaults::standard();
    if (!defaults.contains(kEnabledKey))
        defaults.setValue(kEnabledKey, true);
    enabled_ = defaults.boolValue(kEnabledKey, true);
}

void ChatTurnLogger::setEnabled(bool enabled) {
    runOnMainThread(this, [this, enabled] {
        enabled_ = enabled;
        UserDefaults::standard().setValue(kEnabledKey, enabled);
        Q_EMIT changed();
    });
}

void ChatTurnLogger::logTurn(ChatTurnRecord record, std::function<void(const std::string&)> completion) {
    if (!enabled_)
        return;
    Json fields;
    try {
        fields = record;
        fields.erase("turnId");  // the document's identifier
    } catch (const std::exception& error) {
        finishWrite(record.turnId, std::string(error.what()), completion);
        return;
    }
    const auto path = DocumentPath::fromString("chatLogs/" + record.turnId);
    if (!path.isValid()) {
        finishWrite(record.turnId, path.error(), completion);
        return;
    }
    DocumentDatabase::shared()->setData(
        path, std::move(fields),
        [this, turnId = record.turnId, completion = std::move(completion)](const std::optional<DocumentDatabaseError>& error) {
            std::optional<std::string> message;
            if (error)
                message = error->message;
            runOnMainThread(this, [this, turnId, message, completion] { finishWrite(turnId, message, completion); });
        });
}

void ChatTurnLogger::finishWrite(const std::string& turnId, const std::optional<std::string>& error,
                                 const std::function<void(const std::string&)>& completion) {
    if (error) {
        chatTurnLog().error(QStringLiteral("Could not log the chat turn %1: %2")
                                .arg(QString::fromStdString(turnId), QString::fromStdString(*error)));
        lastError_ = error;
        Q_EMIT changed();
        return;
    }
    ++turnsLogged_;
    lastError_.reset();
    Q_EMIT changed();
    if (completion)
        completion(turnId);
}

}  // namespace velumbra
