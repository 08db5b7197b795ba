#pragma once
// The window's own hold on the assistant conversation: made when the chat panel or the
// scene-program editor needs one, shared by both, dropped (its request cancelled) when neither
// does, and replaced by a conversation the application state hands over. The state keeps only
// a weak reference to the one in use.

#include "state/scene_chat_view_model.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace velumbra {

class AppState;

class SceneChatViewModelHolder : public QObject {
    Q_OBJECT
public:
    struct EditorState {
        bool active = false;
        std::optional<std::string> configId;  // the program open in the editor
    };

    // `editor` tells whether the scene-program editor is open, and on which program.
    SceneChatViewModelHolder(AppState& state, std::function<EditorState()> editor, QObject* parent = nullptr);

    const SceneChatViewModelPtr& viewModel() const { return viewModel_; }

    // The rules, each run after the change that triggers it.
    void drawerShown();
    void chatShownChanged(bool shown);
    void sceneEditorActiveChanged(bool active);
    void replacedGenerationChanged();

Q_SIGNALS:
    void viewModelChanged();

private:
    void create();
    void tearDown();
    void set(SceneChatViewModelPtr viewModel);

    AppState& state_;
    std::function<EditorState()> editor_;
    SceneChatViewModelPtr viewModel_;
};

}  // namespace velumbra
