// The application state's side of the assistant: which conversation is current, the hand-over
// to the window, and the assistant's rename of the current show.

#include "assistant/chat/api_key_manager.h"
#include "assistant/chat/scene_chat_client.h"
#include "assistant/tools/scene_editing_functions.h"
#include "logging/error_logger.h"
#include "platform/environment.h"
#include "state/app_assistant_context.h"
#include "state/app_state.h"

#include <QPointer>
#include <QTimer>

#include <source_location>

namespace velumbra {

// Created on first use and then reused. AppState keeps the owning pointer and callers get a weak
// one, so holding the result does not keep the context alive and it must be locked for each use.
std::weak_ptr<AssistantAppContext> AppState::assistantContext() {
    if (!assistantContext_)
        assistantContext_ = std::make_shared<AppAssistantContext>(*this);
    return assistantContext_;
}

// Only a weak reference is kept, so the caller must own the model. An expired reference locks to
// null, so passing null then counts as no change and emits nothing.
void AppState::setSceneChatViewModel(const SceneChatViewModelPtr& viewModel) {
    if (sceneChatViewModel_.lock() == viewModel)
        return;
    sceneChatViewModel_ = viewModel;
    Q_EMIT changed();
}

// The slot is emptied before changed() goes out, so a listener that asks again gets null. A second
// call returns null and emits nothing.
SceneChatViewModelPtr AppState::takeChatViewModelReplacement() {
    auto taken = std::exchange(chatViewModelReplacementVM_, nullptr);
    if (taken)
        Q_EMIT changed();
    return taken;
}

// An empty function brings back the default construction in makeSceneChatViewModel().
void AppState::setSceneChatViewModelFactory(SceneChatViewModelFactory factory) {
    sceneChatViewModelFactory_ = std::move(factory);
}

// An installed factory gets the id as it came, without a store lookup, and its result is returned
// unchecked.
SceneChatViewModelPtr AppState::makeSceneChatViewModel(const std::optional<std::string>& configId) {
    if (sceneChatViewModelFactory_)
        return sceneChatViewModelFactory_(*this, configId);
    // Bound to a copy of a stored program; an id the store does not hold starts a fresh one.
    const SceneConfig* stored = configId ? scenePrograms_->config(*configId) : nullptr;
    return std::make_shared<SceneChatViewModel>(*this, stored ? std::optional<SceneConfig>(*stored) : std::nullopt);
}

// Unlike setSceneChatViewModel(), this does not compare with the current model: handing over the
// same one again still counts and emits. The replacement slot holds a strong pointer until
// takeChatViewModelReplacement() empties it.
void AppState::replaceSceneChatViewModel(const SceneChatViewModelPtr& viewModel) {
    sceneChatViewModel_ = viewModel;
    // Headless, nothing else holds the conversation the bridge talks to.
    if (EnvironmentSwitches::value(QStringLiteral("VELUMBRA_HEADLESS")) == QStringLiteral("1"))
        ownedChatViewModel_ = viewModel;
    chatViewModelReplacementVM_ = viewModel;
    // The count is raised before the signal and is not lowered when the model is taken, so a
    // listener can tell a new hand-over from one it has handled.
    ++chatViewModelReplacedGeneration_;
    Q_EMIT changed();
}

std::unique_ptr<SceneChatClient> AppState::makeSceneChatClient(const std::string& model) {
    SceneChatClient::Environment environment;
    // Looked up at each request: the provider in force then, not the one of this moment.
    environment.apiKey = [self = QPointer<AppState>(this)]() -> std::optional<std::string> {
        if (!self)
            return std::nullopt;
        // The key manager is asked only when no provider is set. A provider that returns nothing
        // is final: the request gets no key.
        return self->sceneChatKeyProvider_ ? self->sceneChatKeyProvider_() : APIKeyManager::openAIKey();
    };
    environment.baseURL = SceneChatWire::baseURLSetting(defaults_);
    environment.scheduler = scheduler_;
    // "complete_onboarding" is offered only while the show's guided set-up runs.
    environment.tools = [self = QPointer<AppState>(this)] {
        // Once AppState is gone the flag counts as off, so the definitions are still returned,
        // without the onboarding tool.
        return SceneEditingFunctions::toolDefinitions(self && self->flag(Flag::showOnboarding));
    };
    return std::make_unique<SceneChatClient>(std::move(environment), model);
}

void AppState::setSceneChatKeyProvider(std::function<std::optional<std::string>()> provider) {
    sceneChatKeyProvider_ = std::move(provider);
}

// The conversation is replaced before the panel is shown, so the panel opens on the new one.
void AppState::startNewSceneChat() {
    restartSceneChat();
    setFlag(Flag::showSceneAIChat, true);
}

// Cancelling comes first because the hand-over overwrites the only reference used here to reach
// the old model. If that model has already gone, there is nothing to cancel.
void AppState::restartSceneChat() {
    if (auto current = sceneChatViewModel_.lock())
        current->cancelActiveTask();
    replaceSceneChatViewModel(makeSceneChatViewModel(std::nullopt));
}

void AppState::setShowRenameCelebration(std::optional<ShowRenameCelebration> celebration) {
    if (showRenameCelebration_ == celebration)
        return;
    showRenameCelebration_ = std::move(celebration);
    Q_EMIT changed();
}

// Renames locally at once, queues the write, and undoes the local change if the write fails.
// Without a current show or with an empty id it does nothing.
void AppState::renameCurrentShowFromAI(const std::string& newName) {
    // Taken here so that a failure logged much later still points to this method and not to a
    // callback.
    const auto location = std::source_location::current();
    const auto& show = shows_->currentShow();
    if (!show || show->id.empty())
        return;
    // The id is copied and the names are compared before the local rename, because show may refer
    // to the very object that the rename changes.
    const std::string showId = show->id;
    const bool differs = QString::fromStdString(newName).compare(QString::fromStdString(show->name), Qt::CaseInsensitive) != 0;
    const auto rollback = shows_->renameShowLocally(showId, newName);
    if (!rollback)
        return;
    std::optional<QUuid> noticeId;
    // "Night Set" to "NIGHT SET" is still written, but raises no notice.
    if (differs) {
        ShowRenameCelebration notice{QUuid::createUuid(), newName, rollback->previousName};
        noticeId = notice.id;
        setShowRenameCelebration(std::move(notice));
    }
    // The write completes later; its outcome is handled on the main thread.
    QPointer<AppState> self(this);
    // Held weakly, so a queued or running write does not keep the service alive.
    std::weak_ptr<ShowService> shows = shows_;
    QTimer::singleShot(0, this, [self, shows, showId, newName, rollback = *rollback, noticeId, location] {
        auto service = shows.lock();
        if (!self || !service)
            return;
        service->writeShowName(showId, newName, [self, shows, rollback, noticeId, location](std::optional<std::string> error) {
            if (!error)
                return;
            // The completion only queues this step, which Qt runs in AppState's thread whichever
            // thread reported the error. Both pointers are checked again there, as either object
            // may have gone meanwhile.
            auto runOnMain = [self, shows, rollback, noticeId, location, message = *error] {
                auto service = shows.lock();
                if (!self)
                    return;
                if (service)
                    service->restoreRename(rollback);
                // The id ties the failure to its own notice: one already dismissed needs nothing,
                // and one from a later rename stays.
                if (noticeId && self->showRenameCelebration_ && self->showRenameCelebration_->id == *noticeId)
                    self->setShowRenameCelebration(std::nullopt);
                ErrorLogger::shared().logMessage(message, "sync", ErrorSeverity::error, std::nullopt, std::nullopt,
                                                 location);
            };
            if (self)
                QMetaObject::invokeMethod(self.data(), runOnMain, Qt::QueuedConnection);
        });
    });
}

}  // namespace velumbra
