/*
 * Application-wide key events pass through here, and a few of them become actions on the main
 * window's state. The event filter first checks that the main window has the keys, then lets
 * decide() pick an action from the key, the modifiers, the focused widget and the current state. A
 * claimed key can arrive twice: as a shortcut override, which is only accepted, and then as the
 * key press, which queues run(). Since run() executes later, it works on the state as it is by
 * then, not as decide() saw it.
 */
#include "app/keyboard_shortcut_monitor.h"

#include "show/scenes/lighting_coordinator.h"
#include "show/timeline/show_timeline_store.h"
#include "state/app_state.h"
#include "ui/key_focus.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocument>
#include <QTextEdit>

namespace velumbra {

KeyboardShortcutMonitor::KeyboardShortcutMonitor(AppState& state, Context context, QObject* parent)
    : QObject(parent), state_(state), context_(std::move(context)) {}

KeyboardShortcutMonitor::~KeyboardShortcutMonitor() {
    remove();
}

void KeyboardShortcutMonitor::install() {
    remove();
    qApp->installEventFilter(this);
    installed_ = true;
}

void KeyboardShortcutMonitor::remove() {
    // Makes remove() harmless to repeat, which install() and the destructor rely on: both call it
    // without checking.
    if (!installed_)
        return;
    qApp->removeEventFilter(this);
    installed_ = false;
}

bool KeyboardShortcutMonitor::isTextView(const QWidget* widget) {
    return KeyFocus::isTextEntry(widget);
}

// A null widget fails every cast and gives false, so Ctrl+Z without a focused widget can reach the
// look undo. A line edit typed into and then emptied also gives false, although its own history is
// still available.
bool KeyboardShortcutMonitor::hasTextUndo(const QWidget* widget) {
    // An empty field counts as having nothing to undo: its history may hold no more than the
    // clearing after a sent message.
    if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        return line->isUndoAvailable() && !line->text().isEmpty();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return text->document()->isUndoAvailable() && !text->document()->isEmpty();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return plain->document()->isUndoAvailable() && !plain->document()->isEmpty();
    return qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

// A modal or popup anywhere in the application blocks the keys, whichever window the target
// belongs to. Without a target the active window is judged instead, and having no window at all
// counts as the main window.
bool KeyboardShortcutMonitor::isMainWindowKey(const QWidget* target) {
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    const QWidget* window = target ? target->window() : QApplication::activeWindow();
    // Compared for equality because dialog, popup and tool types contain the Qt::Window bit too; a
    // bit test would let them through.
    return !window || window->windowType() == Qt::Window;
}

KeyboardShortcutMonitor::Action KeyboardShortcutMonitor::decide(int key, Qt::KeyboardModifiers modifiers,
                                                                const QWidget* focus) const {
    // The modifiers must match exactly, so Ctrl+Shift+Z is not taken for Ctrl+Z.
    const bool exactlyCtrl = modifiers == Qt::ControlModifier;
    const bool noModifiers = modifiers == Qt::NoModifier;
    const bool textFocused = isTextView(focus);
    if (key == Qt::Key_H && exactlyCtrl)
        return Action::toggleShortcutOverlay;
    if (key == Qt::Key_K && exactlyCtrl)
        return Action::toggleCommandPalette;
    // With nothing selected the rule does not match and the result is none, so Ctrl+C stays
    // available to other handlers.
    if (key == Qt::Key_C && exactlyCtrl && !textFocused && !state_.selectionManager().selectedFixtureIds().empty())
        return Action::copyFixtures;
    if (key == Qt::Key_V && exactlyCtrl && !textFocused && !state_.fixtureClipboard().entries().empty())
        return Action::pasteFixtures;
    // Asks for text undo rather than text focus: a focused but empty field blocks copy and paste,
    // yet lets the look undo through.
    if (key == Qt::Key_Z && exactlyCtrl && !hasTextUndo(focus) && state_.lightingCoordinator().canUndo())
        return Action::undoLook;
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && noModifiers && !textFocused &&
        state_.selectionManager().activeSection() == SidebarSection::timeline) {
        ShowTimelineStore* store = context_.timelineStore ? context_.timelineStore() : nullptr;
        if (store && store->selectedClipId())
            return Action::removeTimelineClip;
    }
    return Action::none;
}

bool KeyboardShortcutMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // The window's keys act in the window: a sheet, dialog or popup in front keeps its keys, so
    // nothing opens behind it.
    const QWidget* target = KeyFocus::keyTarget(watched);
    if (!isMainWindowKey(target))
        return QObject::eventFilter(watched, event);
    // Evaluated anew for the override and for the press, so the press acts only if its rule still
    // holds then.
    const Action action = decide(key->key(), key->modifiers(), target);
    if (action == Action::none)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Keeps the key from any shortcut, so that it arrives here as a key press.
        event->accept();
        return true;
    }
    // Runs after the handler has returned.
    QPointer<KeyboardShortcutMonitor> self(this);
    // The action is captured by value; the event is not captured, as it need not outlive this
    // handler.
    QMetaObject::invokeMethod(this, [self, action] {
        if (self)
            self->run(action);
    }, Qt::QueuedConnection);
    return true;
}

void KeyboardShortcutMonitor::run(Action action) {
    switch (action) {
    case Action::none:
        return;
    case Action::toggleShortcutOverlay:
        state_.setFlag(AppState::Flag::showKeyboardShortcuts, !state_.flag(AppState::Flag::showKeyboardShortcuts));
        return;
    case Action::toggleCommandPalette:
        state_.setFlag(AppState::Flag::showCommandPalette, !state_.flag(AppState::Flag::showCommandPalette));
        return;
    case Action::copyFixtures:
        state_.fixtureClipboard().copy(state_);
        return;
    case Action::pasteFixtures: {
        const auto result = state_.fixtureClipboard().paste(state_);
        if (context_.pasted)
            context_.pasted(result);
        return;
    }
    case Action::undoLook: {
        // As the bridge's undo: of the stage once a relaunch's look is back.
        AppState* state = &state_;
        // The callback holds the state and not the monitor, so it does not need the monitor to
        // exist when it runs.
        state_.whenStageIsBack([state] { state->lightingCoordinator().undo(); });
        return;
    }
    case Action::removeTimelineClip: {
        // Store and selection are looked up again, since either may have changed while the call
        // was queued.
        ShowTimelineStore* store = context_.timelineStore ? context_.timelineStore() : nullptr;
        if (store && store->selectedClipId())
            store->removeClip(*store->selectedClipId());
        return;
    }
    }
}

}  // namespace velumbra
