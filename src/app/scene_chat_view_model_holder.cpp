#include "app/scene_chat_view_model_holder.h"

#include "state/app_state.h"

namespace velumbra {

SceneChatViewModelHolder::SceneChatViewModelHolder(AppState& state, std::function<EditorState()> editor, QObject* parent)
    : QObject(parent), state_(state), editor_(std::move(editor)) {}

void SceneChatViewModelHolder::set(SceneChatViewModelPtr viewModel) {
    if (viewModel_ == viewModel)
        return;
    viewModel_ = std::move(viewModel);
    Q_EMIT viewModelChanged();
}

void SceneChatViewModelHolder::create() {
    const EditorState editor = editor_ ? editor_() : EditorState{};
    auto viewModel = state_.makeSceneChatViewModel(editor.active ? editor.configId : std::nullopt);
    set(viewModel);
    state_.setSceneChatViewModel(viewModel);
}

void SceneChatViewModelHolder::tearDown() {
    if (viewModel_)
        viewModel_->cancelActiveTask();
    set(nullptr);
    state_.setSceneChatViewModel(nullptr);
}

void SceneChatViewModelHolder::drawerShown() {
    if (state_.flag(AppState::Flag::showSceneAIChat) && !viewModel_)
        create();
}

void SceneChatViewModelHolder::chatShownChanged(bool shown) {
    if (shown) {
        if (!viewModel_)
            create();
        return;
    }
    // The open editor keeps using the conversation.
    if (editor_ && editor_().active)
        return;
    tearDown();
    state_.setPreviewingSceneStep(false);
}

void SceneChatViewModelHolder::sceneEditorActiveChanged(bool active) {
    if (active) {
        if (!viewModel_)
            create();
        return;
    }
    if (state_.flag(AppState::Flag::showSceneAIChat))
        return;
    tearDown();
}

void SceneChatViewModelHolder::replacedGenerationChanged() {
    auto replacement = state_.takeChatViewModelReplacement();
    if (!replacement)
        return;
    // A conversation made here meanwhile (the chat opening with the hand-over) goes, and
    // with it any turn it still runs.
    if (viewModel_ && viewModel_ != replacement)
        viewModel_->cancelActiveTask();
    set(replacement);
    // The state names the conversation on screen, not the one that just went.
    state_.setSceneChatViewModel(replacement);
}

}  // namespace velumbra
