// The assistant chat routes: a conversation started, a message sent, the panel's state, the
// messages and the program the conversation edits read, the program's name and flags changed,
// feedback filed. Everything acts on the state's current chat view model. Windowed, the chat
// panel brings that model up once it is shown, so the routes that need one open the panel and
// look for the model every 50 ms on the state's scheduler (never blocking the main thread);
// headless, they make one themselves. A send never waits for the assistant's answer: clients
// poll "GET /state/chat" and "GET /chat/messages".

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_models.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/text_characters.h"
#include "show/programs/model/scene_config_json.h"
#include "state/app_state.h"
#include "state/scene_chat_view_model.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velumbra::MCPBridgeHandlers {

namespace {

constexpr double kChatSleepSeconds = 0.05;
constexpr int kChatMaxSleeps = 60;
constexpr int kChatPreviewCharacters = 500;
constexpr const char* kNoViewModel = "Chat not active — no ViewModel";
constexpr const char* kPanelNotActive = "AI chat panel not active. Open it first with chat_new, then retry.";

const Logger& chatLog() {
    static const Logger logger("com.velumbra", "MCPBridgeHandlers.Chat");
    return logger;
}

bool isHeadlessRun() {
    return EnvironmentSwitches::value(QStringLiteral("VELUMBRA_HEADLESS")) == QStringLiteral("1");
}

void openChat(AppState& state) {
    if (!state.flag(AppState::Flag::showSceneAIChat))
        state.setFlag(AppState::Flag::showSceneAIChat, true);
}

// A fresh conversation with a new untitled program, installed as the current one.
void installNewViewModel(AppState& state) {
    state.replaceSceneChatViewModel(state.makeSceneChatViewModel(std::nullopt));
}

// Runs `then` with the view model present at the last look: one look after each 50 ms sleep,
// at most 60 sleeps (none after the last: the wait failed). Each waiting request looks for
// itself. What `then` throws becomes the request's error reply.
void waitForViewModel(AppState& state, MCPCompletion done, std::function<void(SceneChatViewModelPtr)> then,
                      int sleeps = 0) {
    state.scheduler()->schedule(kChatSleepSeconds, &state,
                                [&state, done = std::move(done), then = std::move(then), sleeps]() mutable {
                                    auto viewModel = state.sceneChatViewModel();
                                    if (!viewModel && sleeps + 1 < kChatMaxSleeps) {
                                        waitForViewModel(state, std::move(done), std::move(then), sleeps + 1);
                                        return;
                                    }
                                    try {
                                        then(std::move(viewModel));
                                    } catch (...) {
                                        done(MCPBridgeReplies::errorResponse(std::current_exception()));
                                    }
                                });
}

const char* roleName(SceneChatMessage::Role role) {
    switch (role) {
    case SceneChatMessage::Role::user: return "user";
    case SceneChatMessage::Role::assistant: return "assistant";
    case SceneChatMessage::Role::system: return "system";
    }
    return "system";
}

SceneChatViewModelPtr requireViewModel(AppState& state) {
    auto viewModel = state.sceneChatViewModel();
    if (!viewModel)
        throw MCPHandlerError(kNoViewModel);
    return viewModel;
}

HTTPResponse handOver(SceneChatViewModel& viewModel, const std::string& message) {
    // Unchanged: the view model trims what it sends.
    viewModel.setInputText(message);
    viewModel.send();
    return MCPBridgeReplies::okResponse({{"sent", true}});
}

void chatSend(const Json& params, AppState& state, MCPCompletion done) {
    const std::string message = MCPBridgeParams::requireString("message", params);
    // The view model sends nothing for blank text; a reply of "sent" would be false.
    if (QString::fromStdString(message).trimmed().isEmpty())
        throw MCPHandlerError("Missing or invalid 'message'");
    openChat(state);
    if (auto viewModel = state.sceneChatViewModel()) {
        done(handOver(*viewModel, message));
        return;
    }
    waitForViewModel(state, done, [&state, message, done](SceneChatViewModelPtr viewModel) {
        if (!viewModel && isHeadlessRun()) {
            if (!state.sceneChatViewModel()) {
                installNewViewModel(state);
                state.setFlag(AppState::Flag::showSceneAIChat, true);
            }
            viewModel = state.sceneChatViewModel();
        }
        if (!viewModel) {
            chatLog().error(QStringLiteral("chat_send: VM did not appear after 3s polling. showSceneAIChat=%1")
                                .arg(state.flag(AppState::Flag::showSceneAIChat) ? QStringLiteral("true")
                                                                                 : QStringLiteral("false")));
            done(MCPBridgeReplies::failure(400, kPanelNotActive));
            return;
        }
        done(handOver(*viewModel, message));
    });
}

void chatNew(AppState& state, MCPCompletion done) {
    if (auto current = state.sceneChatViewModel()) {
        // The panel stays as it is; it switches to the new conversation.
        current->cancelActiveTask();
        installNewViewModel(state);
        done(MCPBridgeReplies::okResponse({{"chatOpen", true}, {"hasViewModel", true}}));
        return;
    }
    state.setFlag(AppState::Flag::showSceneAIChat, true);
    waitForViewModel(state, done, [&state, done](SceneChatViewModelPtr viewModel) {
        // A model the panel brought up meanwhile stays; otherwise one is made, windowed or not.
        if (!viewModel)
            state.startNewSceneChat();
        done(MCPBridgeReplies::okResponse(
            {{"chatOpen", true}, {"hasViewModel", state.sceneChatViewModel() != nullptr}}));
    });
}

void submitTo(const SceneChatViewModelPtr& viewModel, const std::string& comment, MCPCompletion done) {
    // The model is held until its submission has answered.
    viewModel->submitFeedback(comment, [viewModel, done](SceneChatViewModel::FeedbackResult result) {
        const bool submitted = result != SceneChatViewModel::FeedbackResult::notSubmitted;
        done(MCPBridgeReplies::okResponse({{"submitted", submitted}}));
    });
}

void chatSubmitFeedback(const Json& params, AppState& state, MCPCompletion done) {
    const std::string comment = MCPBridgeParams::optionalString("comment", params).value_or("");
    openChat(state);
    if (auto viewModel = state.sceneChatViewModel()) {
        submitTo(viewModel, comment, done);
        return;
    }
    waitForViewModel(state, done, [comment, done](SceneChatViewModelPtr viewModel) {
        if (!viewModel) {
            done(MCPBridgeReplies::failure(400, kNoViewModel));
            return;
        }
        submitTo(viewModel, comment, done);
    });
}

HTTPResponse chatSetConfigMetadata(const Json& params, AppState& state) {
    const SceneChatViewModelPtr viewModel = requireViewModel(state);
    // One write per key, as the panel's own fields would make them.
    if (const auto loop = MCPBridgeParams::optionalBoolean("loop", params)) {
        SceneConfig config = viewModel->config();
        config.loop = *loop;
        viewModel->setConfig(std::move(config));
    }
    if (const auto hold = MCPBridgeParams::optionalBoolean("holdLastStep", params)) {
        SceneConfig config = viewModel->config();
        config.holdLastStep = *hold;
        viewModel->setConfig(std::move(config));
    }
    if (auto name = MCPBridgeParams::optionalString("name", params)) {
        SceneConfig config = viewModel->config();
        config.name = std::move(*name);
        viewModel->setConfig(std::move(config));
    }
    return MCPBridgeReplies::okResponse({{"updated", true}});
}

ChatStateDTO chatState(AppState& state) {
    ChatStateDTO dto;
    dto.isOpen = state.flag(AppState::Flag::showSceneAIChat);
    const auto viewModel = state.sceneChatViewModel();
    dto.hasViewModel = viewModel != nullptr;
    if (!viewModel)
        return dto;
    dto.isProcessing = viewModel->isProcessing();
    dto.statusText = viewModel->statusText();
    const auto& messages = viewModel->messages();
    dto.messageCount = std::int64_t(messages.size());
    if (!messages.empty()) {
        dto.lastMessageRole = roleName(messages.back().role);
        dto.lastMessagePreview = leadingCharacters(messages.back().content, kChatPreviewCharacters);
    }
    return dto;
}

ChatMessageDTO messageDTO(const SceneChatMessage& message) {
    ChatMessageDTO dto;
    dto.id = MCPBridgeParams::uuidText(message.id);
    dto.role = roleName(message.role);
    dto.content = message.content;
    dto.isLoading = message.isLoading;
    dto.appliedActions = message.appliedActions;
    dto.fixtureOptionsQuestion = message.fixtureOptionsQuestion;
    dto.fixtureOptionsResolved = message.fixtureOptionsResolved;
    dto.sceneName = message.sceneName;
    return dto;
}

HTTPResponse stateChat(AppState& state) {
    return MCPBridgeReplies::okResponse(encodableToDict(chatState(state), "ChatStateDTO"));
}

HTTPResponse chatMessages(AppState& state) {
    const SceneChatViewModelPtr viewModel = requireViewModel(state);
    std::vector<ChatMessageDTO> messages;
    messages.reserve(viewModel->messages().size());
    for (const SceneChatMessage& message : viewModel->messages())
        messages.push_back(messageDTO(message));
    return MCPBridgeReplies::okResponse({{"messages", encodableToArray(messages, "ChatMessageDTO")}});
}

HTTPResponse chatConfig(AppState& state) {
    const SceneChatViewModelPtr viewModel = requireViewModel(state);
    return MCPBridgeReplies::okResponse(
        {{"config", Json(SceneConfigJson::encode(viewModel->config(), DateForm::referenceSeconds))}});
}

}  // namespace

void registerChatHandlers(MCPRouteTable& table) {
    table.registerHandler("POST /chat/send", MCPRoute::asyncBody(chatSend));
    table.registerHandler("POST /chat/new", MCPRoute::asyncRead(chatNew));
    table.registerHandler("POST /chat/setConfigMetadata", MCPRoute::sync(chatSetConfigMetadata));
    table.registerHandler("POST /chat/submitFeedback", MCPRoute::asyncBody(chatSubmitFeedback));
    table.registerHandler("GET /state/chat", MCPRoute::read(stateChat));
    table.registerHandler("GET /chat/messages", MCPRoute::read(chatMessages));
    table.registerHandler("GET /chat/config", MCPRoute::read(chatConfig));
}

}  // namespace velumbra::MCPBridgeHandlers
