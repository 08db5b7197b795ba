#pragma once
// The assistant conversation that the chat panel, the scene-program editor, the bridge and the
// headless run share. This is what the application state and the window hold of it: the
// program it works on and its running request, which a new conversation cancels.

#include "show/programs/model/scene_config.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velumbra {

class AppState;

class SceneChatViewModel : public QObject {
    Q_OBJECT
public:
    // `configId`: the scene program the conversation edits; none for a new one.
    explicit SceneChatViewModel(std::optional<std::string> configId = std::nullopt, QObject* parent = nullptr)
        : QObject(parent), configId_(std::move(configId)) {}

    const std::optional<std::string>& configId() const { return configId_; }

    bool hasActiveTask() const { return static_cast<bool>(cancelActiveTask_); }
    // Installs the running request's cancellation (an empty one clears it).
    void setActiveTask(std::function<void()> cancel) { cancelActiveTask_ = std::move(cancel); }
    // Cancels the running request, if any, and forgets it.
    void cancelActiveTask() {
        if (auto cancel = std::exchange(cancelActiveTask_, {}))
            cancel();
    }

    // The program the conversation works on: the editor's copy once loaded, or the
    // conversation's own unsaved one.
    const std::optional<SceneConfig>& workingConfig() const { return workingConfig_; }
    virtual void loadConfig(const SceneConfig& config) { workingConfig_ = config; }
    // Told the program whenever a turn of a conversation bound to the editor changed it.
    std::function<void(const SceneConfig&)> onConfigChanged;

protected:
    std::optional<SceneConfig> workingConfig_;

private:
    std::optional<std::string> configId_;
    std::function<void()> cancelActiveTask_;
};

using SceneChatViewModelPtr = std::shared_ptr<SceneChatViewModel>;
// Makes a conversation for the state, on the program with that id (none: a fresh program).
using SceneChatViewModelFactory =
    std::function<SceneChatViewModelPtr(AppState& state, const std::optional<std::string>& configId)>;

}  // namespace velumbra
