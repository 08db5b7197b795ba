#pragma once
// One assistant conversation with the chat-completions endpoint: the history in the endpoint's
// message form, the tool loop (post, answer every tool call through the dispatcher and the
// caller's handler, post again until a stop rule), the request with its retries, and the
// upkeep of the history. Main thread only; nothing blocks it: replies arrive through the event
// loop and every wait (back-off, time-outs, the loop's budget) runs on the injected scheduler.
//
// The key is asked for per request and goes only into the Authorization header, only over HTTPS
// with certificate checks (plain HTTP to a loopback host alone); no header is logged and every
// log line and error text has the key replaced by "[redacted]".

#include "assistant/actions/action_result.h"
#include "assistant/chat/scene_chat_prompt.h"
#include "assistant/chat/scene_chat_types.h"
#include "assistant/tools/scene_edit_action.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/json_coding.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace velumbra {

class UserDefaults;

// The pieces of one reply the loop reads.
namespace SceneChatWire {

struct ToolCall {
    std::string id;
    std::string name;
    Json arguments;               // an object
    std::string argumentsString;  // as received
};
struct TokenUsage {
    std::int64_t prompt = 0;
    std::int64_t completion = 0;
    std::int64_t total = 0;
};
struct APIResponse {
    std::optional<std::string> content;
    std::vector<ToolCall> toolCalls;
    std::optional<std::string> finishReason;
    std::optional<TokenUsage> usage;
};

// Replies larger than this are not read.
inline constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;

// The body of a 200 reply; none for anything that is not a reply with a first message.
std::optional<APIResponse> parseResponse(std::string_view body);
// error.message of an error reply's body.
std::optional<std::string> apiErrorMessage(std::string_view body);
// The wait a "Retry-After" value asks for, 1 to 30 s; a number or an HTTP date (GMT) against
// `now`; none when the value is neither (NaN included).
std::optional<double> retryAfterDelay(const std::optional<std::string>& header, const QDateTime& now);
// "loop_guard" added to a JSON object answer when `unproductiveCount` is 4 or more.
std::string addLoopGuard(const std::string& answer, std::int64_t unproductiveCount);
// The history's upkeep before a send; each returns the number of messages removed and logs.
std::size_t pruneConversation(std::vector<Json>& messages, std::size_t window = 40);
std::size_t removeOrphanedToolMessages(std::vector<Json>& messages);
// {"type": "function", "function": schema}
Json wrapTool(const Json& schema);
// The request body, compact: model, messages, tools, "auto", temperature 0.1, max_tokens.
QByteArray requestBody(const std::string& model, const std::vector<Json>& messages, const std::vector<Json>& tools,
                       int maxTokens);
// The setting "sceneChatBaseURL" when present, else the public endpoint's origin.
QString baseURLSetting(const UserDefaults& defaults);

}  // namespace SceneChatWire

// A running send; `cancel` aborts its request or wait and completes it with SceneChatCancelled.
class SceneChatTask {
public:
    virtual ~SceneChatTask() = default;
    virtual void cancel() = 0;
    virtual bool isFinished() const = 0;
};

class SceneChatClient : public QObject {
public:
    static constexpr int kMaxToolIterations = 30;
    static constexpr double kToolLoopBudgetSeconds = 90.0;
    static constexpr std::size_t kMaxConversationMessages = 40;
    static constexpr int kMaxTransientRetries = 3;
    static constexpr double kTransferTimeoutSeconds = 60.0;
    static constexpr double kOverallTimeoutSeconds = 120.0;
    static constexpr const char* kDefaultBaseURL = "https://api.openai.com";
    static constexpr const char* kCompletionsPath = "/v1/chat/completions";
    static constexpr const char* kBaseURLSettingKey = "sceneChatBaseURL";
    static constexpr const char* kDefaultModel = "gpt-4.1";

    struct Environment {
        // The bearer key, asked for before each request; none or empty refuses to send.
        std::function<std::optional<std::string>()> apiKey;
        // Scheme, host and port; the path is appended.
        QString baseURL = QString::fromLatin1(kDefaultBaseURL);
        // Back-off, time-outs and the loop's budget (the main thread's when empty).
        std::shared_ptr<DelayedTaskScheduler> scheduler;
        // The wall clock "Retry-After" dates are read against (the system's when empty).
        std::function<QDateTime()> wallClock;
        // The TLS settings of every request (the system's trust store when empty).
        std::optional<QSslConfiguration> tls;
        // The back-off factor, 0.75 to 1.25 (uniformly random when empty).
        std::function<double()> jitter;
        // The tool definitions of a turn, asked for as each send prepares its requests (the
        // full catalogue when empty); `setTools` overrides it.
        std::function<std::vector<Json>()> tools;
    };

    // The twelve inputs of the system prompt.
    struct PromptInputs {
        SceneConfig scene;
        SceneChatPrompt::ProfileMap profiles;
        std::vector<PatchedFixturePtr> fixtures;
        SceneChatPrompt::ElementMap stageElements;
        StageConfiguration stageConfig;
        SceneChatPrompt::PositionMap fixturePositions;
        std::vector<UniverseConfig> universes;
        std::vector<std::string> playbackWarnings;
        std::optional<std::string> showName;
        bool showNameIsAuto = false;
        std::vector<SceneChatPrompt::ChatSceneRef> consoleScenes;
        std::vector<SceneChatPrompt::ChatGroupRef> consoleGroups;
    };

    using ApplyAction = std::function<ActionResult(const SceneEditAction&)>;
    using Completion = std::function<void(SceneChatOutcome)>;

    SceneChatClient(Environment environment, std::string model = kDefaultModel, QObject* parent = nullptr);
    ~SceneChatClient() override;

    const std::string& model() const { return model_; }
    // The key the next request would carry; none when there is none.
    std::optional<std::string> apiKey() const;
    // The conversation in the endpoint's message form.
    const std::vector<Json>& messages() const { return messages_; }
    // Forgets the conversation (a different program entered the chat).
    void clearMessages() { messages_.clear(); }
    // None: the full catalogue; an empty list sends no tools.
    void setTools(const std::optional<std::vector<Json>>& tools);
    const std::vector<Json>& requestTools() const { return currentTools_ ? *currentTools_ : defaultTools_; }

    // Runs one turn. `completion` runs exactly once on the main thread, never inside this call:
    // the response, a SceneChatError, a transport error or SceneChatCancelled. One send at a
    // time: the caller cancels a running one before starting the next.
    std::shared_ptr<SceneChatTask> sendMessage(const std::string& message, const PromptInputs& inputs,
                                               ApplyAction applyAction, Completion completion);

    // What one tool call of a reply comes to: the answer sent back, its record, whether it
    // made progress, the description to collect, and a fixture choice that stops the loop.
    struct ToolAnswer {
        std::string content;
        ChatToolCallRecord record;
        bool productive = false;
        std::optional<SceneChatFixtureChoice> choice;
    };
    // The loop's handling of one call (`unproductiveCount` as the reply arrived, whether an
    // earlier call of the reply made progress); applies it through `applyAction`.
    ToolAnswer answerToolCall(const SceneChatWire::ToolCall& call, std::int64_t iteration,
                              std::int64_t unproductiveCount, bool earlierProductive,
                              const ApplyAction& applyAction) const;

private:
    struct Send;
    struct Attempt;
    class Task;
    friend class Task;

    void startLoop(const std::shared_ptr<Send>& send);
    void requestNext(const std::shared_ptr<Send>& send);
    void handleReply(const std::shared_ptr<Send>& send, const SceneChatWire::APIResponse& reply);
    void stop(const std::shared_ptr<Send>& send, const std::string& exitReason, std::int64_t iterationCount);
    void finish(const std::shared_ptr<Send>& send, SceneChatOutcome outcome);
    void cancelSend(const std::shared_ptr<Send>& send);

    // The request with its retries; `done` gets the decoded reply or the failure.
    using RequestDone = std::function<void(std::variant<SceneChatWire::APIResponse, SceneChatError,
                                                        SceneChatTransportError>)>;
    void sendRequest(const std::shared_ptr<Send>& send, int maxTokens, RequestDone done);
    void startAttempt(const std::shared_ptr<Send>& send, const std::shared_ptr<Attempt>& attempt);
    void attemptFinished(const std::shared_ptr<Send>& send, const std::shared_ptr<Attempt>& attempt);
    void retryAfter(const std::shared_ptr<Send>& send, const std::shared_ptr<Attempt>& attempt, double delay);
    // Stops the attempt's timers and lets go of its reply (aborted when still running) and manager.
    void abandonAttempt(const std::shared_ptr<Attempt>& attempt);
    double backoffDelay(int attempt) const;
    DelayedTaskScheduler& scheduler() const { return *environment_.scheduler; }

    QString redact(QString text) const;
    std::string redact(std::string text) const;
    void logInfo(const QString& message) const;
    void logError(const QString& message) const;

    Environment environment_;
    std::string model_;
    std::vector<Json> messages_;
    std::vector<Json> defaultTools_;
    std::optional<std::vector<Json>> currentTools_;
    QNetworkAccessManager* network_ = nullptr;
    std::string lastKey_;  // for redaction only
    std::shared_ptr<Send> active_;
};

}  // namespace velumbra
