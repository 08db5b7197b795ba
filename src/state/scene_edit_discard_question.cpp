#include "state/scene_edit_discard_question.h"

#include "state/app_state.h"
#include "state/selection_manager.h"

namespace velumbra {

SceneEditDiscardQuestion::SceneEditDiscardQuestion(AppState& state) : QObject(&state), state_(state) {
    // Every way the navigation would close or replace the editor (the rail, the assistant's
    // strip, a stage click, a command, a key) asks here first, and goes ahead on "Discard".
    state_.selectionManager().setLeaveEditorGuard([this](std::function<void()> retry) {
        return ask([this, retry = std::move(retry)](bool discard) {
            if (!discard)
                return;
            state_.selectionManager().setSceneEditorDirty(false);
            retry();
        });
    });
}

SceneEditDiscardQuestion& SceneEditDiscardQuestion::of(AppState& state) {
    if (auto* found = state.findChild<SceneEditDiscardQuestion*>(QString(), Qt::FindDirectChildrenOnly))
        return *found;
    return *new SceneEditDiscardQuestion(state);
}

void SceneEditDiscardQuestion::install(const QObject* editor, Question question) {
    editor_ = editor;
    question_ = std::move(question);
}

void SceneEditDiscardQuestion::remove(const QObject* editor) {
    if (editor_ != editor)
        return;
    editor_ = nullptr;
    question_ = nullptr;
}

bool SceneEditDiscardQuestion::ask(Answer answer) {
    if (!state_.selectionManager().isSceneEditorDirty() || !question_)
        return true;
    question_(std::move(answer));
    return false;
}

}  // namespace velumbra
