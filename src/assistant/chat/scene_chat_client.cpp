// The tool loop and the answers to tool calls. The request with its retries is in
// scene_chat_request.cpp; the reply reading and the history upkeep in scene_chat_wire.cpp.

#include "assistant/chat/scene_chat_client.h"

#include "assistant/chat/prompt_template.h"
#include "assistant/chat/scene_chat_client_private.h"
#include "assistant/tools/scene_editing_functions.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/text_characters.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace velumbra {

namespace {

const Logger& sceneChatClientLog() {
    static const Logger logger("com.velumbra", "SceneChat");
    return logger;
}

QString chatText(const std::string& text) { return QString::fromStdString(text); }

// These actions fetch information. answerToolCall() does not count them as productive even when
// they succeed, so a model that only looks things up still runs into the no-progress guard.
bool chatActionIsLookup(SceneEditAction::Case kind) {
    return kind == SceneEditAction::Case::getAvailableProfiles || kind == SceneEditAction::Case::getFixtureDetails;
}

// A text as the inside of a JSON string (quotes and backslashes escaped, "/" left alone).
std::string jsonEscapedInner(const std::string& text) {
    // With the replace handler, invalid UTF-8 becomes a replacement character instead of an
    // exception from dump().
    const std::string quoted = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    // Drops the outer quotes that dump() puts around a string: a"b is dumped as "a\"b" and comes
    // back as a\"b.
    return quoted.substr(1, quoted.size() - 2);
}

constexpr const char* kSkippedAnswer = R"({"status": "skipped", "reason": "disambiguation_in_progress"})";
constexpr const char* kWaitingAnswer =
    R"({"status": "waiting_for_user_selection", "message": "Options displayed to user. Awaiting their choice."})";
constexpr const char* kNoOptionsAnswer =
    R"({"status": "no_options", "message": "No options were provided. Do NOT ask the user to choose — proceed with your single best matching profile instead."})";
// Head and tail are two halves of one JSON text, joined around the ids in answerToolCall(). The
// head ends just after an escaped opening quote that the caller must close: for the id p1 the
// message reads profile_id \"p1\": add the fixture(s). Editing one half alone can leave invalid
// JSON.
constexpr const char* kSingleCandidateHead =
    R"({"status": "single_candidate", "message": "Only one option was provided, so there is nothing for the user to choose. Do NOT ask. Proceed NOW using profile_id \")";
constexpr const char* kSingleCandidateTail =
    R"(: add the fixture(s) the user asked for (honor the requested quantity and positions), then tell the user what you picked and note any type substitution (e.g. a PAR used as a wash)."})";

}  // namespace

// ---------------------------------------------------------------------------------------
// The task handle

class SceneChatClient::Task final : public SceneChatTask {
public:
    // Both references are weak, because the caller may keep the handle longer than the client or
    // the send lives. Cancelling then does nothing.
    Task(QPointer<SceneChatClient> client, std::weak_ptr<Send> send) : client_(std::move(client)), send_(std::move(send)) {}
    void cancel() override {
        auto send = send_.lock();
        if (client_ && send)
            client_->cancelSend(send);
    }
    bool isFinished() const override {
        // A send that no longer exists counts as finished, so a caller polling the handle does not
        // wait forever.
        auto send = send_.lock();
        return !send || send->finished;
    }

private:
    QPointer<SceneChatClient> client_;
    std::weak_ptr<Send> send_;
};

// ---------------------------------------------------------------------------------------

SceneChatClient::SceneChatClient(Environment environment, std::string model, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), model_(std::move(model)) {
    // Hooks left empty get the real implementation here, once, so later code can call the
    // scheduler without testing for it. The apiKey and tools hooks may stay empty and are tested
    // where they are used.
    if (!environment_.scheduler)
        environment_.scheduler = DelayedTaskScheduler::mainThread();
    if (!environment_.wallClock)
        environment_.wallClock = [] { return QDateTime::currentDateTimeUtc(); };
    if (!environment_.jitter)
        environment_.jitter = [] { return sceneChatJitter(); };
    for (const Json& schema : SceneEditingFunctions::allTools())
        defaultTools_.push_back(SceneChatWire::wrapTool(schema));
    // Owned through the Qt parent, so it needs no delete in the destructor.
    network_ = new QNetworkAccessManager(this);
}

SceneChatClient::~SceneChatClient() {
    if (active_ && !active_->finished)
        cancelSend(active_);
}

// An empty key is treated like no key, so callers have one case to test for.
std::optional<std::string> SceneChatClient::apiKey() const {
    auto key = environment_.apiKey ? environment_.apiKey() : std::nullopt;
    if (key && key->empty())
        key.reset();
    return key;
}

// nullopt removes the list set earlier, while an empty vector stays in place as a list without
// tools. The two must not be merged.
void SceneChatClient::setTools(const std::optional<std::vector<Json>>& tools) {
    if (!tools) {
        currentTools_.reset();
        return;
    }
    std::vector<Json> wrapped;
    wrapped.reserve(tools->size());
    for (const Json& schema : *tools)
        wrapped.push_back(SceneChatWire::wrapTool(schema));
    currentTools_ = std::move(wrapped);
}

// Prepares one send and starts the tool loop: it sets up the shared Send, rebuilds the two system
// messages from the current inputs, trims the history, appends the user message and calls
// requestNext(). The outcome reaches the completion later through the event loop, even when the
// send is refused here, so the caller has the task in hand first.
std::shared_ptr<SceneChatTask> SceneChatClient::sendMessage(const std::string& message, const PromptInputs& in,
                                                            ApplyAction applyAction, Completion completion) {
    if (active_ && !active_->finished)
        cancelSend(active_);
    // The hook is asked again for each send, so a changed tool set takes effect with the next
    // message. A list given through setTools() is kept apart and is not touched here.
    if (environment_.tools) {
        defaultTools_.clear();
        for (const Json& schema : environment_.tools())
            defaultTools_.push_back(SceneChatWire::wrapTool(schema));
    }
    auto send = std::make_shared<Send>();
    send->apply = std::move(applyAction);
    send->completion = std::move(completion);
    active_ = send;
    auto task = std::make_shared<Task>(QPointer<SceneChatClient>(this), send);

    // Tested before the history is touched, so a refused message leaves the conversation as it
    // was.
    if (PromptTemplateLoader::isFallback()) {
        logError(QStringLiteral("[SceneChat] Refusing to send — prompt template fallback active (%1)")
                     .arg(QString::fromLatin1(PromptTemplateLoader::kFallbackVersion)));
        finish(send, SceneChatError{SceneChatError::Case::promptTemplateMissing, {}, 0});
        return task;
    }

    const auto prompt = SceneChatPrompt::buildSplitPrompt(in.scene, in.profiles, in.fixtures, in.stageElements,
                                                          in.stageConfig, in.fixturePositions, in.universes,
                                                          in.playbackWarnings, in.showName, in.showNameIsAuto,
                                                          in.consoleScenes, in.consoleGroups);
    Json staticMessage{{"role", "system"}, {"content", prompt.staticInstructions}};
    Json dynamicMessage{{"role", "system"}, {"content", prompt.dynamicState}};
    // The history keeps the static instructions at index 0 and the dynamic state at index 1. Both
    // are replaced on each send, so the model sees the present state and old copies do not pile
    // up.
    if (messages_.empty()) {
        messages_.push_back(std::move(staticMessage));
        messages_.push_back(std::move(dynamicMessage));
    } else {
        messages_[0] = std::move(staticMessage);
        // The second entry is overwritten only if it really is a system message. Otherwise the
        // state is inserted, so that [system, user, assistant] becomes [system, system, user,
        // assistant] and no turn is lost. is_object() comes first because value() throws on other
        // JSON types.
        const bool secondIsSystem = messages_.size() >= 2 && messages_[1].is_object()
                                    && messages_[1].value("role", Json()).is_string()
                                    && messages_[1]["role"].get<std::string>() == "system";
        if (secondIsSystem)
            messages_[1] = std::move(dynamicMessage);
        else
            messages_.insert(messages_.begin() + 1, std::move(dynamicMessage));
    }
    // Pruning can part a tool answer from the call it belongs to, so the orphan pass has to come
    // second. The new user message is added after both, where neither can drop it.
    SceneChatWire::pruneConversation(messages_, kMaxConversationMessages);
    SceneChatWire::removeOrphanedToolMessages(messages_);
    messages_.push_back(Json{{"role", "user"}, {"content", message}});
    if (const auto key = environment_.apiKey ? environment_.apiKey() : std::nullopt; key && !key->empty())
        lastKey_ = *key;  // kept out of the log line below, should the operator paste it
    logInfo(QStringLiteral("[SceneChat] Sending message: %1").arg(chatText(message)));

    send->startTime = scheduler().clock().now();
    // The normal limit. handleReply() doubles it for the request that follows a truncated reply
    // and then returns to this value.
    send->maxTokens = 4096;
    requestNext(send);
    return task;
}

// Runs one turn of the tool loop: it checks the time budget, sends the history and hands the
// result to handleReply(), which either ends the send or calls back here. An error of either kind
// ends the send.
void SceneChatClient::requestNext(const std::shared_ptr<Send>& send) {
    if (send->finished)
        return;
    // The budget is tested only here, between turns, so this check does not interrupt a request or
    // a tool call that is already running.
    if (scheduler().clock().now() - send->startTime > kToolLoopBudgetSeconds) {
        logError(QStringLiteral("[SceneChat] Tool loop budget (%1s) exceeded after %2 iterations — stopping")
                     .arg(QString::fromStdString(fmt::format("{:f}", kToolLoopBudgetSeconds)))
                     .arg(send->iteration));
        // A budget used up before the first request gets its own exit reason, though stop() gives
        // both the same text.
        stop(send, send->iteration == 0 ? "budgetExceededBeforeStart" : "budgetExceeded", send->iteration);
        return;
    }
    // The callback holds the send weakly, so a result that arrives after the end finds it gone or
    // finished and is dropped.
    std::weak_ptr<Send> weak = send;
    sendRequest(send, send->maxTokens, [this, weak](auto result) {
        auto send = weak.lock();
        if (!send || send->finished)
            return;
        if (auto* reply = std::get_if<SceneChatWire::APIResponse>(&result))
            handleReply(send, *reply);
        else if (auto* error = std::get_if<SceneChatError>(&result))
            finish(send, *error);
        else
            finish(send, std::get<SceneChatTransportError>(result));
    });
}

// Takes in one reply: it adds usage and text to the response, stores the assistant message,
// answers the tool calls in order and then decides how to go on. The order of those decisions
// matters: a pending fixture choice wins over the no-progress guard, which wins over the iteration
// limit; only then does another request follow.
void SceneChatClient::handleReply(const std::shared_ptr<Send>& send, const SceneChatWire::APIResponse& reply) {
    // Counts from 0, so the exits below report i + 1 as the number of iterations done.
    const std::int64_t i = send->iteration;
    auto& response = send->response;
    // Summed over the whole send, as each iteration is a request of its own: totals of 100 and 150
    // are reported as 250.
    if (reply.usage) {
        response.promptTokens += reply.usage->prompt;
        response.completionTokens += reply.usage->completion;
        response.totalTokens += reply.usage->total;
    }
    // The truncated reply is still processed as it is; the higher limit only helps the next
    // request. Without tool calls there is no next one, since the send ends below.
    if (reply.finishReason == "length") {
        logError(QStringLiteral(
                     "[SceneChat] Iteration %1: response truncated (finish_reason=length), increasing max_tokens to 8192")
                     .arg(i));
        send->maxTokens = 8192;
    } else {
        send->maxTokens = 4096;
    }
    if (reply.content && !reply.content->empty()) {
        // Text from several iterations is kept and joined by line breaks, so "A" and then "B"
        // gives "A\nB".
        if (!response.text.empty())
            response.text += '\n';
        response.text += *reply.content;
        logInfo(QStringLiteral("[SceneChat] Iteration %1: text=%2").arg(i).arg(chatText(leadingCharacters(*reply.content, 100))));
    }
    if (reply.toolCalls.empty()) {
        logInfo(QStringLiteral("[SceneChat] Iteration %1: text-only response (no tool calls)").arg(i));
        // A reply without any content leaves no assistant message in the history, whereas an empty
        // text does.
        if (reply.content)
            messages_.push_back(Json{{"role", "assistant"}, {"content", *reply.content}});
        stop(send, "text", i + 1);
        return;
    }

    // This message must go in before the tool answers, which refer to its call ids. The arguments
    // are returned as the string the model sent, not as the parsed value, so even unparsable ones
    // stay as they were.
    Json assistant{{"role", "assistant"}};
    if (reply.content)
        assistant["content"] = *reply.content;
    Json calls = Json::array();
    for (const auto& call : reply.toolCalls)
        calls.push_back(Json{{"id", call.id},
                             {"type", "function"},
                             {"function", Json{{"name", call.name}, {"arguments", call.argumentsString}}}});
    assistant["tool_calls"] = std::move(calls);
    messages_.push_back(std::move(assistant));

    // All calls of one reply see the count as it stood on arrival; it is changed only after the
    // loop.
    const std::int64_t unproductiveAtArrival = send->unproductive;
    bool productive = false;
    std::optional<SceneChatFixtureChoice> choice;
    for (const auto& call : reply.toolCalls) {
        // Calls after a fixture choice are not run, since they may depend on what the user picks.
        // They still need an answer each, because the chat API expects a tool message for every
        // call id. Calls before the choice have already been applied, and skipped ones leave no
        // record.
        if (choice) {
            messages_.push_back(Json{{"role", "tool"}, {"tool_call_id", call.id}, {"content", kSkippedAnswer}});
            continue;
        }
        auto answer = answerToolCall(call, i, unproductiveAtArrival, productive, send->apply);
        if (send->finished)  // the handler cancelled the send
            return;
        // Only productive actions are listed here, so the counts and summaries in stop() leave out
        // lookups and failures. Those appear in toolCallRecords instead.
        if (answer.productive)
            response.actionDescriptions.push_back(answer.record.actionDescription);
        productive = productive || answer.productive;
        choice = std::move(answer.choice);
        messages_.push_back(Json{{"role", "tool"}, {"tool_call_id", call.id}, {"content", answer.content}});
        response.toolCallRecords.push_back(std::move(answer.record));
    }

    if (choice) {
        // The question serves as the text only if the model wrote none itself.
        if (response.text.empty())
            response.text = choice->question;
        response.fixtureOptions = std::move(choice);
        stop(send, "disambiguation", i + 1);
        return;
    }
    if (productive) {
        send->unproductive = 0;
    } else if (++send->unproductive > 7) {
        logError(QStringLiteral("[SceneChat] No-progress loop guard tripped (%1 iterations without productive action) at "
                                "iteration %2 — stopping")
                     .arg(send->unproductive)
                     .arg(i));
        stop(send, "noProgressLoopBreak", i + 1);
        return;
    }
    // With a limit of N the last index is N - 1. The tool calls of that iteration have been
    // applied by now, but the model gets no further request in which to sum up, so stop() may have
    // to supply the text.
    if (i + 1 == kMaxToolIterations) {
        stop(send, "maxIterations", kMaxToolIterations);
        return;
    }
    send->iteration = i + 1;
    requestNext(send);
}

// Turns one call into the answer for the model and the record for the caller; adding them to the
// history is left to handleReply(). There are three outcomes: arguments that do not parse, a
// fixture suggestion, and an action passed to the handler. Only the last can be productive.
SceneChatClient::ToolAnswer SceneChatClient::answerToolCall(const SceneChatWire::ToolCall& call, std::int64_t i,
                                                            std::int64_t unproductiveCount, bool earlierProductive,
                                                            const ApplyAction& applyAction) const {
    ToolAnswer answer;
    auto& record = answer.record;
    record.iteration = i;
    record.id = call.id;
    record.name = call.name;
    record.argumentsString = call.argumentsString;
    logInfo(QStringLiteral("[SceneChat] Iteration %1: tool_call id=%2 fn=%3 args=%4")
                .arg(i)
                .arg(chatText(call.id), chatText(call.name), chatText(leadingCharacters(call.argumentsString, 200))));
    const auto action = SceneEditingFunctions::handleToolCall(call.name, call.arguments);
    if (!action) {
        logError(QStringLiteral("[SceneChat] Failed to parse tool call: %1").arg(chatText(call.name)));
        // The model gets its own arguments back, cut to 500 characters, so it can correct the call
        // in the next iteration.
        const Json failure{{"success", false},
                           {"error", "Could not parse arguments for tool \"" + call.name
                                         + "\". Check the schema and re-issue the tool call with valid JSON."},
                           {"tool_name", call.name},
                           {"raw_arguments", leadingCharacters(call.argumentsString, 500)}};
        try {
            // The failure text carries model output, so writing it may throw. The fixed text then
            // takes its place and the call still gets an answer.
            answer.content = writeJson(failure, true);
        } catch (const std::exception&) {
            answer.content = R"({"success": false, "error": "parse_failure"})";
        }
        record.actionDescription = "Could not parse arguments";
    } else if (const auto* suggestion = action->as<SceneEditAction::SuggestFixtureOptions>()) {
        record.parseSucceeded = true;
        const auto count = suggestion->options.size();
        // With fewer than two options there is nothing to ask. The model is told to go on and the
        // loop continues; this does not count as productive, so repeating it leads to the
        // no-progress guard.
        if (count < 2) {
            logInfo(QStringLiteral("[SceneChat] suggest_fixture_options had %1 option(s) — auto-proceeding instead of asking")
                        .arg(count));
            if (count == 1) {
                const auto& option = suggestion->options.front();
                // The ids come from the model: escaped, so a quote cannot break the answer.
                answer.content = std::string(kSingleCandidateHead) + jsonEscapedInner(option.profileId) + "\\\"";
                // Extends the message inside the same JSON string, hence the escaped quotes. For
                // p1 with mode m1 it reads \"p1\" (mode_id \"m1\"): add the fixture(s).
                if (option.modeId)
                    answer.content += " (mode_id \\\"" + jsonEscapedInner(*option.modeId) + "\\\")";
                answer.content += kSingleCandidateTail;
            } else {
                answer.content = kNoOptionsAnswer;
            }
            record.actionDescription = "suggest_fixture_options ignored (<2 options) — steered to proceed";
        } else {
            logInfo(QStringLiteral("[SceneChat] Fixture disambiguation requested: %1 options").arg(count));
            answer.content = kWaitingAnswer;
            record.success = true;
            record.actionDescription = "Presented " + std::to_string(count) + " fixture option" + (count == 1 ? "" : "s");
            // A set choice is what makes handleReply() skip the remaining calls and end the send.
            answer.choice = SceneChatFixtureChoice{suggestion->question, suggestion->options};
        }
    } else {
        // Without a handler the action is not applied and a default-constructed result is
        // reported.
        const ActionResult result = applyAction ? applyAction(*action) : ActionResult{};
        const bool lookup = chatActionIsLookup(action->kind());
        answer.productive = result.success && !lookup;
        logInfo(QStringLiteral("[SceneChat] Action applied: success=%1, desc=%2")
                    .arg(result.success ? QStringLiteral("true") : QStringLiteral("false"))
                    .arg(chatText(leadingCharacters(result.description, 120))));
        answer.content = result.toolResultJSON();
        // The guard text is added only while nothing in this reply has been productive yet. If the
        // first call changes the scene and the second fails, the second answer stays plain; in the
        // opposite order the failed first call does get it.
        if (!answer.productive && !earlierProductive)
            answer.content = SceneChatWire::addLoopGuard(answer.content, unproductiveCount);
        record.parseSucceeded = true;
        record.success = result.success;
        record.actionDescription = result.description;
        record.stateSnapshot = result.stateSnapshot;
        record.warnings = result.warnings;
        record.unresolvedChannels = result.unresolvedChannels;
        record.isSceneMutation = SceneEditAction::changesSceneProgram(action->kind());
        record.isContextLookup = lookup;
    }
    // Copied last, so the record holds exactly what the model is told, guard text included.
    record.toolResultJSON = answer.content;
    return answer;
}

// Ends a send that ran its course and makes sure that, outside a fixture choice, the user gets
// some text. What the model wrote comes first, then a text for the exit reason, then the action
// descriptions, then a request to rephrase. The response is moved out of the send, so callers must
// return right after this.
void SceneChatClient::stop(const std::shared_ptr<Send>& send, const std::string& exitReason,
                           std::int64_t iterationCount) {
    auto response = std::move(send->response);
    response.exitReason = exitReason;
    response.iterationCount = iterationCount;
    const auto& descriptions = response.actionDescriptions;
    // Leaves before the substitute texts, because here the question is the text and the options go
    // with it.
    if (exitReason == "disambiguation") {
        finish(send, std::move(response));
        return;
    }
    if (response.text.empty()) {
        if (exitReason == "noProgressLoopBreak") {
            response.text = descriptions.empty()
                                ? "I couldn't make progress on that — I may be missing the right fixtures or details. "
                                  "Could you rephrase, or tell me exactly which fixtures and colors to use?"
                                : "Done — I've applied the changes.";
        } else if (exitReason == "budgetExceeded" || exitReason == "budgetExceededBeforeStart") {
            // The ending follows the count: "0 actions", "1 action", "2 actions".
            response.text = "I ran out of time partway through. " + std::to_string(descriptions.size()) + " action"
                            + (descriptions.size() == 1 ? "" : "s")
                            + " applied so far. Tell me to continue if there's more to do.";
        }
    }
    // Reached for the other exits, such as the iteration limit. One description is used as it
    // stands; two, "A" and "B", become "A, B.".
    if (response.text.empty()) {
        if (descriptions.size() == 1) {
            response.text = descriptions.front();
        } else if (descriptions.size() > 1) {
            for (std::size_t k = 0; k < descriptions.size(); ++k)
                response.text += (k ? ", " : "") + descriptions[k];
            response.text += ".";
        } else {
            response.text = "I wasn't able to complete that — could you rephrase, or tell me exactly which fixtures "
                            "and colors to use?";
        }
    }
    logInfo(QStringLiteral("[SceneChat] Final result: %1 actions, text=%2")
                .arg(descriptions.size())
                .arg(chatText(leadingCharacters(response.text, 80))));
    finish(send, std::move(response));
}

// Every outcome ends here, whether success, error or cancellation. The first one wins and later
// calls return at once, so the completion is not queued twice.
void SceneChatClient::finish(const std::shared_ptr<Send>& send, SceneChatOutcome outcome) {
    if (send->finished)
        return;
    // Set before the attempt is abandoned, so a result callback that still arrives sees a finished
    // send and returns.
    send->finished = true;
    // Zero means that no delayed task is pending. One left in the scheduler could still fire for a
    // send that is over.
    if (send->waitTask) {
        scheduler().cancel(send->waitTask);
        send->waitTask = 0;
    }
    if (send->attempt)
        abandonAttempt(send->attempt);
    send->attempt.reset();
    if (active_ == send)
        active_.reset();
    // Always later than the call that ended the send, and even when the client is gone.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [completion = std::move(send->completion), outcome = std::move(outcome)]() mutable {
            // A send may have been started without a completion; its outcome is then dropped.
            if (completion)
                completion(std::move(outcome));
        },
        Qt::QueuedConnection);
    send->apply = nullptr;
}

void SceneChatClient::cancelSend(const std::shared_ptr<Send>& send) { finish(send, SceneChatCancelled{}); }

QString SceneChatClient::redact(QString text) const {
    // The test is needed because replacing an empty string would insert the marker between all
    // characters.
    if (!lastKey_.empty())
        text.replace(QString::fromStdString(lastKey_), QStringLiteral("[redacted]"));
    return text;
}

std::string SceneChatClient::redact(std::string text) const { return redact(QString::fromStdString(text)).toStdString(); }

// Both log helpers pass through redact(), because messages contain user text, model output and
// tool arguments in which the key could appear. New log lines should use these helpers and not the
// logger itself.
void SceneChatClient::logInfo(const QString& message) const { sceneChatClientLog().info(redact(message)); }
void SceneChatClient::logError(const QString& message) const { sceneChatClientLog().error(redact(message)); }

}  // namespace velumbra
