#include "state/scene_edit_discard_question.h"

#include "state/app_state.h"
#include "state/selection_manager.h"

namespace velumbra {

SceneEditDiscardQuestion::SceneEditDiscardQuestion(AppState& state) : QObject(&state), state_(state) {}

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
