#pragma once
// What one assistant turn leaves behind: a `ChatTurnRecord` written by `ChatTurnLogger` to the
// document "chatLogs/<turnId>", and the pure rules the chat view model fills it with (outcome,
// counts, previews, the capped payload).

#include "assistant/chat/scene_chat_types.h"
#include "platform/document_value.h"
#include "platform/build_number.h"
#include "platform/json_coding.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

class SerialQueue;
class UserDefaults;

// One turn; field order is the document's. Times are stored as time stamps.
struct ChatTurnRecord {
    std::string turnId;
    std::string sessionId;
    Timestamp timestamp;
    Timestamp ttlAt;
    std::string source = "auto";
    std::string userId;
    std::string showId;
    std::string showName;
    std::string appVersion = VELUMBRA_VERSION;
    std::string build = kVelumbraBuild;
    std::string promptVersion;
    std::string model;
    std::string userMessagePreview;
    std::int64_t userMessageLength = 0;
    std::string assistantTextPreview;
    std::string outcome;
    std::optional<std::string> failureKind;  // left out of the document when absent
    std::int64_t iterationCount = 0;
    std::string exitReason;
    std::int64_t latencyMs = 0;
    std::int64_t toolCallCount = 0;
    std::int64_t actionsApplied = 0;
    std::int64_t actionFailures = 0;
    std::int64_t parseFailureCount = 0;
    std::int64_t applierWarningCount = 0;
    std::int64_t playbackWarningCount = 0;
    std::int64_t unresolvedChannelCount = 0;
    bool suspectedHallucinatedConfirmation = false;
    bool sceneMutated = false;
    std::vector<std::string> actionTypes;
    std::int64_t promptTokens = 0;
    std::int64_t completionTokens = 0;
    std::int64_t totalTokens = 0;
    std::int64_t fixtureCount = 0;
    std::int64_t stepCount = 0;
    std::int64_t fixtureSlotCount = 0;
    std::string status = "new";
    std::string payloadJSON;
    std::int64_t payloadBytes = 0;
    bool payloadTruncated = false;
};
void to_json(Json& j, const ChatTurnRecord& record);
void from_json(const Json& j, ChatTurnRecord& record);

namespace ChatTurnRules {

inline constexpr std::int64_t kTimeToLiveSeconds = 2'592'000;  // 30 days
inline constexpr int kPreviewCharacters = 120;
inline constexpr std::size_t kMaxPayloadBytes = 700'000;

// The first rule that applies: the forced outcome ("cancelled", "error"); a reply asking for a
// fixture choice; "noProgressLoopBreak" ("success" with an applied action, else "partial"); a
// budget or iteration stop ("partial"); then "success" when anything was applied or called, else
// "noAction".
std::string outcome(const std::optional<std::string>& forced, const SceneChatResponse* reply,
                    std::string_view exitReason, std::int64_t actionsApplied);
// The reply claims something though nothing was applied and a non-look-up call failed.
bool suspectedHallucinatedConfirmation(std::string_view outcome, const SceneChatResponse* reply,
                                       std::int64_t actionsApplied);
// The first 120 user-perceived characters, and the number of them.
std::string preview(const std::string& text);
std::int64_t characterCount(const std::string& text);
// When a record made at `timestamp` expires ("ttlAt").
Timestamp expiry(const Timestamp& timestamp);
// Distinct tool names, ascending.
std::vector<std::string> actionTypes(const std::vector<ChatToolCallRecord>& records);
// Channel names (not keys) over all records.
std::int64_t unresolvedChannelCount(const std::vector<ChatToolCallRecord>& records);
std::int64_t actionFailures(const std::vector<ChatToolCallRecord>& records);
std::int64_t parseFailureCount(const std::vector<ChatToolCallRecord>& records);

struct Payload {
    std::string json;
    std::int64_t bytes = 0;
    bool truncated = false;
};
// Compact JSON with sorted keys; over the cap (or unwritable) it drops "rawOpenAIMessages" and
// is flagged; still over the cap it is "{}".
Payload payload(const Json& object);

// The record's document fields (all 40, "failureKind" only when set) with every occurrence of
// each secret in any text replaced by "[redacted]"; "payloadBytes" follows a changed payload.
Json documentFields(const ChatTurnRecord& record, const std::vector<std::string>& secrets);

}  // namespace ChatTurnRules

// Writes one document per turn in the background when logging is on (the user default
// "chatTurnLoggingEnabled", on when never set). Its state changes on the main thread only.
// Before each write it refreshes the signed-in user's ID token (its failure is ignored), then
// encodes the record on a queue of its own, free of any known key, and sets "chatLogs/<turnId>"
// of the shared document database.
class ChatTurnLogger : public QObject {
    Q_OBJECT
public:
    static ChatTurnLogger& shared();

    // A logger over these defaults (the shared one uses the standard ones). Destroying it waits
    // for the encodings under way.
    explicit ChatTurnLogger(UserDefaults& defaults, QObject* parent = nullptr);
    ~ChatTurnLogger() override;

    bool isEnabled() const { return enabled_; }
    std::int64_t turnsLoggedThisSession() const { return turnsLogged_; }
    const std::optional<std::string>& lastError() const { return lastError_; }

    // Applied on the main thread's next turn, and stored.
    void setEnabled(bool enabled);
    // Nothing happens while logging is off. `completion` gets the turn id on the main thread
    // after the document was written, and only then.
    void logTurn(ChatTurnRecord record, std::function<void(const std::string& turnId)> completion = {});

Q_SIGNALS:
    void changed();

private:
    struct PendingTurn;
    void encodeAndWrite(std::shared_ptr<PendingTurn> turn);
    void finishWrite(const std::string& turnId, const std::optional<std::string>& error,
                     const std::function<void(const std::string&)>& completion);

    UserDefaults& defaults_;
    std::unique_ptr<SerialQueue> queue_;
    bool enabled_ = true;
    std::int64_t turnsLogged_ = 0;
    std::optional<std::string> lastError_;
};

}  // namespace velumbra
