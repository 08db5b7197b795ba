/*
 * Stores a record of one assistant chat turn as a document under chatLogs/, named by its turn id,
 * with known secrets replaced. The pure rules derive values such as the outcome and the counts,
 * cap the payload and build the redacted fields. A turn enters through logTurn on the main thread,
 * waits for a token refresh if a user is signed in, is encoded on a serial queue and returns to
 * the main thread for the write. Success and failure both end in finishWrite, which updates the
 * counters and emits changed().
 */
#include "assistant/chat/chat_turn_log.h"

#include "assistant/chat/api_key_manager.h"
#include "platform/auth_client.h"
#include "platform/document_database.h"
#include "platform/document_path.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "platform/text_characters.h"
#include "platform/user_defaults.h"

#include <QPointer>

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>

namespace velumbra {

namespace {
const Logger& chatTurnLog() {
    static const Logger logger("com.velumbra", "ChatTurnLogger");
    return logger;
}

const QString kEnabledKey = QStringLiteral("chatTurnLoggingEnabled");

constexpr const char* kRedacted = "[redacted]";

// Replaces every occurrence of each secret in `text`; true when anything changed.
bool redactText(std::string& text, const std::vector<std::string>& secrets) {
    bool changed = false;
    for (const std::string& secret : secrets) {
        // An empty secret would match at every position, and as each replacement makes the text
        // longer, the loop below would not end.
        if (secret.empty())
            continue;
        // The search resumes behind the inserted marker. A secret that is itself part of
        // "[redacted]", such as "act", would otherwise be found again inside each new marker
        // without end.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + std::strlen(kRedacted))) {
            text.replace(at, secret.size(), kRedacted);
            changed = true;
        }
    }
    return changed;
}

// Walks arrays and objects down to their strings and changes those in place through a reference;
// numbers, booleans and nulls pass through.
void redactValue(Json& value, const std::vector<std::string>& secrets) {
    if (value.is_string())
        redactText(value.get_ref<std::string&>(), secrets);
    else if (value.is_array() || value.is_object())
        for (auto& element : value)
            redactValue(element, secrets);
}
}  // namespace

// The JSON library finds this by argument type when a record is assigned to a Json, as
// documentFields does. The key names are the stored document's format and have to match those in
// from_json.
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
    // Written only when set, so the absence of the key is what says there was no failure.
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

// Every key but failureKind is required: at() throws on a missing one and get_to on a wrong type.
// A throw leaves the fields read so far filled, so the record should not be used after one.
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
    // Only a missing key gives nullopt; a key that is present with null throws, as null is no
    // string.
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

std::string preview(const std::string& text) { return leadingCharacters(text, kPreviewCharacters); }

// The bytes are decoded as UTF-8 before counting, so "é" does not count as its two bytes.
std::int64_t characterCount(const std::string& text) { return graphemeCount(QString::fromStdString(text)); }

// Whole seconds are added and the nanoseconds carried over, so they stay in range without a carry.
Timestamp expiry(const Timestamp& timestamp) {
    return Timestamp{timestamp.seconds + kTimeToLiveSeconds, timestamp.nanoseconds};
}

// The order of the tests is the rule, the first match wins. With 3 actions applied,
// "noProgressLoopBreak" gives "success", yet "maxIterations" gives "partial", because the limits
// are tested before the applied actions count. With none applied, both give "partial".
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
    // Tool calls count as activity even when nothing was applied, as in a turn that just looked
    // something up. What remains for "noAction" is a reply without calls, or no reply at all.
    if (actionsApplied != 0 || (reply && !reply->toolCallRecords.empty()))
        return "success";
    return "noAction";
}

// Judged from the records, not from the wording: the reply has text, nothing was applied, and at
// least one call that was not a context lookup failed. A turn that asks the operator to choose a
// fixture is exempt.
bool suspectedHallucinatedConfirmation(std::string_view outcome, const SceneChatResponse* reply,
                                       std::int64_t actionsApplied) {
    if (!reply || outcome == "fixtureDisambiguation" || reply->text.empty() || actionsApplied != 0)
        return false;
    return std::any_of(reply->toolCallRecords.begin(), reply->toolCallRecords.end(),
                       [](const ChatToolCallRecord& r) { return !r.success && !r.isContextLookup; });
}

// The set drops repeats and sorts: calls named b, a, b give a, b, so the order of the calls is not
// kept.
std::vector<std::string> actionTypes(const std::vector<ChatToolCallRecord>& records) {
    std::set<std::string> names;
    for (const auto& record : records)
        names.insert(record.name);
    return {names.begin(), names.end()};
}

// Adds up the channel lists of each owner in each record: owners with 2 and 1 channels make 3. A
// channel listed in two records counts twice.
std::int64_t unresolvedChannelCount(const std::vector<ChatToolCallRecord>& records) {
    std::int64_t count = 0;
    for (const auto& record : records)
        for (const auto& [owner, channels] : record.unresolvedChannels)
            count += std::int64_t(channels.size());
    return count;
}

// Counts calls that were understood but did not succeed. A call that could not be parsed is left
// to parseFailureCount, so no call is counted in both.
std::int64_t actionFailures(const std::vector<ChatToolCallRecord>& records) {
    return std::count_if(records.begin(), records.end(), [](const auto& r) { return r.parseSucceeded && !r.success; });
}

std::int64_t parseFailureCount(const std::vector<ChatToolCallRecord>& records) {
    return std::count_if(records.begin(), records.end(), [](const auto& r) { return !r.parseSucceeded; });
}

namespace {
// nlohmann's object keeps its keys sorted, nested objects included.
std::optional<std::string> writeCapped(const Json& object) {
    // An exception from the writer gives the same empty result as a text over the limit, so
    // payload() moves on to its next attempt in both cases. The limit is in bytes and inclusive.
    try {
        std::string text = writeJson(object, /*strictUtf8=*/true);
        if (text.size() <= kMaxPayloadBytes)
            return text;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}
}  // namespace

// Tries three forms in turn: the whole object, the object without its raw messages, and a bare
// "{}". The last two are marked truncated, and the size given is that of the text returned, hence
// 2 for "{}".
Payload payload(const Json& object) {
    if (auto text = writeCapped(object))
        return {*text, std::int64_t(text->size()), false};
    Json reduced = object;
    // Erasing by key throws on a Json that is not an object, so the type is tested first.
    if (reduced.is_object())
        reduced.erase("rawOpenAIMessages");
    if (auto text = writeCapped(reduced))
        return {*text, std::int64_t(text->size()), true};
    return {"{}", 2, true};
}

Json documentFields(const ChatTurnRecord& record, const std::vector<std::string>& secrets) {
    Json fields = record;
    if (secrets.empty())
        return fields;
    // The payload is the one big text: redact it in place rather than through a copy. Inside it
    // a key may also stand as JSON escapes it ("/" as "\\/").
    std::vector<std::string> payloadForms = secrets;
    for (const std::string& secret : secrets) {
        // The forms start as a copy of the secrets, so a secret that cannot be written as JSON is
        // still searched for as it stands.
        try {
            const std::string quoted = writeJson(Json(secret));
            // The written form has a quote at each end, so the comparison skips both. Only a form
            // that differs is added: "a/b" escaped as "a\/b" is, while a plain "abc" would just be
            // searched for twice.
            if (quoted.size() >= 2 && quoted.compare(1, quoted.size() - 2, secret) != 0)
                payloadForms.push_back(quoted.substr(1, quoted.size() - 2));
        } catch (const std::exception&) {
        }
    }
    std::string& payloadText = fields["payloadJSON"].get_ref<std::string&>();
    const bool payloadChanged = redactText(payloadText, payloadForms);
    // The payload is skipped here because it has already been searched, with the escaped forms as
    // well.
    for (auto& [key, value] : fields.items())
        if (key != "payloadJSON")
            redactValue(value, secrets);
    // The marker is 10 bytes long and a secret rarely is: one 40-byte key replaced shortens the
    // text by 30. The stored size has to follow.
    if (payloadChanged)
        fields["payloadBytes"] = std::int64_t(payloadText.size());
    return fields;
}

}  // namespace ChatTurnRules

// ---------------------------------------------------------------------------------------

struct ChatTurnLogger::PendingTurn {
    // One turn's data, held by shared pointer so that it outlives each asynchronous step until the
    // last callback lets go of it.
    ChatTurnRecord record;
    // Called with the turn id after a successful write; may be empty.
    std::function<void(const std::string&)> completion;
    std::vector<std::string> secrets;
};

ChatTurnLogger& ChatTurnLogger::shared() {
    static ChatTurnLogger* logger = new ChatTurnLogger(UserDefaults::standard());  // lives for the process
    return *logger;
}

ChatTurnLogger::ChatTurnLogger(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults), queue_(std::make_unique<SerialQueue>("com.velumbra.chat-turn-log")) {
    // The first start stores the default, so the setting exists from then on; later starts leave
    // the stored choice alone.
    if (!defaults_.contains(kEnabledKey))
        defaults_.setValue(kEnabledKey, true);
    enabled_ = defaults_.boolValue(kEnabledKey, true);
}

// Tasks on the queue use a plain this, so the queue has to be finished before the other members
// are destroyed.
ChatTurnLogger::~ChatTurnLogger() {
    queue_.reset();  // finishes the encodings under way; their results are dropped with this object
}

void ChatTurnLogger::setEnabled(bool enabled) {
    // The flag, the stored setting and the signal change together on the main thread, where
    // logTurn reads the flag.
    runOnMainThread(this, [this, enabled] {
        enabled_ = enabled;
        defaults_.setValue(kEnabledKey, enabled);
        Q_EMIT changed();
    });
}

void ChatTurnLogger::logTurn(ChatTurnRecord record, std::function<void(const std::string&)> completion) {
    // The flag is looked at only here. A turn already accepted is still written after logging is
    // switched off, and a turn turned away here does not get its completion called.
    if (!enabled_)
        return;
    // The keys are taken here, on the main thread, from the key store's copy.
    auto turn = std::make_shared<PendingTurn>(
        PendingTurn{std::move(record), std::move(completion), APIKeyManager::knownSecrets()});
    const auto auth = AuthClient::shared();
    if (!auth || !auth->currentUser()) {
        encodeAndWrite(std::move(turn));
        return;
    }
    // A fresh token first, so the write does not stall on an expired one; failing is harmless.
    QPointer<ChatTurnLogger> self(this);
    // Both results are ignored, so the write goes ahead with or without a new token. The logger
    // may be gone by the time the answer comes, hence the guarded pointer, which is tested on the
    // main thread.
    auth->getIdToken(true, [self, turn](const std::optional<std::string>&, const std::optional<AuthClientError>&) {
        runOnMainThread([self, turn] {
            if (self)
                self->encodeAndWrite(turn);
        });
    });
}

void ChatTurnLogger::encodeAndWrite(std::shared_ptr<PendingTurn> turn) {
    // Converting and searching a large payload takes time, so it runs on the queue and not on the
    // main thread.
    queue_->async([this, turn = std::move(turn)] {
        std::optional<Json> fields;
        std::optional<std::string> error;
        // The exception is caught inside the task and carried on as text: empty fields tell the
        // next step that encoding failed.
        try {
            fields = ChatTurnRules::documentFields(turn->record, turn->secrets);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The lambda is mutable because the fields are moved out of it into the write; a const
        // capture would be copied instead.
        runOnMainThread(this, [this, turn, fields = std::move(fields), error]() mutable {
            if (!fields) {
                finishWrite(turn->record.turnId, error, turn->completion);
                return;
            }
            const auto path = DocumentPath::fromString("chatLogs/" + turn->record.turnId);
            // An id that does not make a valid document path ends as a failed write with the
            // path's own message, before the database is touched.
            if (!path.isValid()) {
                finishWrite(turn->record.turnId, path.error(), turn->completion);
                return;
            }
            QPointer<ChatTurnLogger> self(this);
            DocumentDatabase::shared()->setData(
                path, std::move(*fields), [self, turn](const std::optional<DocumentDatabaseError>& failure) {
                    std::optional<std::string> message;
                    if (failure)
                        message = failure->message;
                    // The message is copied out because the failure is only a reference. The hop
                    // to the main thread comes before finishWrite, which changes state and emits a
                    // signal.
                    runOnMainThread([self, turn, message] {
                        if (self)
                            self->finishWrite(turn->record.turnId, message, turn->completion);
                    });
                });
        });
    });
}

// A failed encoding, a bad path and the database's answer all arrive here, on the main thread, so
// a turn is counted or reported in one place.
void ChatTurnLogger::finishWrite(const std::string& turnId, const std::optional<std::string>& error,
                                 const std::function<void(const std::string&)>& completion) {
    if (error) {
        chatTurnLog().error(QStringLiteral("Could not log the chat turn %1: %2")
                                .arg(QString::fromStdString(turnId), QString::fromStdString(*error)));
        // The error stays until a later turn succeeds. The completion is not called on this path,
        // so a caller learns of the failure through changed() and the stored error.
        lastError_ = error;
        Q_EMIT changed();
        return;
    }
    ++turnsLogged_;
    lastError_.reset();
    Q_EMIT changed();
    // Called last, so the completion already finds the new count and the cleared error.
    if (completion)
        completion(turnId);
}

}  // namespace velumbra
