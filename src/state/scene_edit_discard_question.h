#pragma once
// Before an unsaved scene edit is lost (the window closes, the application quits, the navigation
// closes or replaces the editor) the open scene editor asks the operator its own question. The
// editor installs it while it exists; whoever would end the edit asks through here, and the
// selection manager does so for every navigation change. One per application state, owned by it.

#include <QObject>

#include <functional>

namespace velumbra {

class AppState;

class SceneEditDiscardQuestion : public QObject {
    Q_OBJECT
public:
    // `answer` gets true once the operator chose to discard, false when they kept editing.
    using Answer = std::function<void(bool discard)>;
    using Question = std::function<void(Answer answer)>;

    static SceneEditDiscardQuestion& of(AppState& state);

    void install(const QObject* editor, Question question);
    // Only the editor that installed the question removes it.
    void remove(const QObject* editor);
    // True when no unsaved edit is at stake (`answer` is not called); otherwise the question
    // is put and false returned.
    bool ask(Answer answer);

private:
    SceneEditDiscardQuestion(AppState& state);

    AppState& state_;
    const QObject* editor_ = nullptr;
    Question question_;
};

}  // namespace velumbra
