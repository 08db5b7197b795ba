#pragma once
// Tests only: a chat client on the loopback fake endpoint and a manual scheduler, the replies the
// tests script, and the waits that drive a send (network on the event loop, back-offs and
// time-outs by hand).

#include "assistant/chat/scene_chat_client.h"
#include "fake_chat_endpoint.h"
#include "log_capture.h"
#include "test_environment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace velumbra::testing {

inline constexpr const char* kChatTestKey = "sk-proj-TESTKEY-4f9a2c7e1b";

struct ScriptedCall {
    std::string name;
    std::string arguments;  // JSON text as the model sends it
};

// A 200 body with the calls (ids "call_<tag>_<k>") and an optional text.
inline QByteArray toolCallReply(const std::vector<ScriptedCall>& calls, std::optional<std::string> content = std::nullopt,
                                const std::string& finishReason = "tool_calls", const std::string& tag = "x") {
    Json toolCalls = Json::array();
    for (std::size_t k = 0; k < calls.size(); ++k)
        toolCalls.push_back(Json{{"id", "call_" + tag + "_" + std::to_string(k)},
                                 {"type", "function"},
                                 {"function", Json{{"name", calls[k].name}, {"arguments", calls[k].arguments}}}});
    Json message{{"role", "assistant"}, {"content", content ? Json(*content) : Json(nullptr)}};
    if (!calls.empty())
        message["tool_calls"] = toolCalls;
    const Json body{{"choices", Json::array({Json{{"index", 0}, {"message", message}, {"finish_reason", finishReason}}})},
                    {"usage", Json{{"prompt_tokens", 100}, {"completion_tokens", 10}, {"total_tokens", 110}}}};
    return QByteArray::fromStdString(body.dump());
}

inline QByteArray textReply(const std::string& text, const std::string& finishReason = "stop") {
    return toolCallReply({}, text, finishReason);
}

class SceneChatClientFixture : public ::testing::Test {
protected:
    SceneChatClientFixture() { makeClient(endpoint.baseURL()); }

    void makeClient(const QString& baseURL, std::optional<QSslConfiguration> tls = std::nullopt) {
        SceneChatClient::Environment env;
        env.apiKey = [this] { return std::optional<std::string>(key); };
        env.baseURL = baseURL;
        env.scheduler = scheduler;
        env.wallClock = [this] { return wallNow; };
        env.tls = std::move(tls);
        env.jitter = [] { return 1.0; };
        client = std::make_unique<SceneChatClient>(std::move(env));
    }

    // Starts a send whose outcome lands in `outcome`.
    void start(const std::string& message) {
        outcome.reset();
        task = client->sendMessage(message, inputs, [this](const SceneEditAction& action) { return apply(action); },
                                   [this](SceneChatOutcome result) { outcome = std::move(result); });
    }
    // Waits until the send ends or sits in a back-off (the only task then pending); runs the
    // back-off and returns its length, or none when the send ended.
    std::optional<double> runBackoff() {
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value() || scheduler->pendingCount() == 1; }, std::chrono::seconds(20)));
        if (outcome)
            return std::nullopt;
        const double before = scheduler->clock().now();
        scheduler->runNext();
        return scheduler->clock().now() - before;
    }
    // Drives the send to its end through every back-off; returns the waits.
    std::vector<double> finish() {
        std::vector<double> waits;
        while (auto wait = runBackoff())
            waits.push_back(*wait);
        return waits;
    }
    SceneChatOutcome send(const std::string& message) {
        start(message);
        finish();
        EXPECT_TRUE(outcome.has_value());
        return outcome ? *outcome : SceneChatOutcome(SceneChatCancelled{});
    }
    // The response of a send expected to end by a stop rule.
    SceneChatResponse respond(const std::string& message) {
        auto result = send(message);
        if (auto* response = std::get_if<SceneChatResponse>(&result))
            return *response;
        ADD_FAILURE() << "the send did not end with a response (variant " << result.index() << ")";
        return {};
    }

    // The caller's handler: every action succeeds with a description naming its case, unless
    // `onApply` answers.
    ActionResult apply(const SceneEditAction& action) {
        applied.push_back(action.kind());
        if (onApply)
            return onApply(action);
        ActionResult result;
        result.success = true;
        result.description = "Applied " + std::string(caseName(action.kind()));
        return result;
    }

    FakeChatEndpoint endpoint;
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    QDateTime wallNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC);
    std::string key = kChatTestKey;
    SceneChatClient::PromptInputs inputs;
    std::unique_ptr<SceneChatClient> client;
    std::shared_ptr<SceneChatTask> task;
    std::optional<SceneChatOutcome> outcome;
    std::vector<SceneEditAction::Case> applied;
    std::function<ActionResult(const SceneEditAction&)> onApply;
};

}  // namespace velumbra::testing
