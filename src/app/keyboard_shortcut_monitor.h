#pragma once
// The window-wide keys that work wherever the keyboard focus is: Ctrl+H (shortcut overlay),
// Ctrl+K (command palette), Ctrl+C and Ctrl+V (fixture copy and paste), Ctrl+Z (undo of the
// global look) and, in the timeline section, Backspace or Delete (remove the selected clip).
// Copy, paste and delete leave a focused text field alone; undo leaves one that has its own. An application event filter, installed while the drawer is shown.

#include "state/fixture_clipboard_manager.h"

#include <QObject>

#include <functional>

class QKeyEvent;
class QWidget;

namespace velumbra {

class AppState;
class ShowTimelineStore;

class KeyboardShortcutMonitor : public QObject {
    Q_OBJECT
public:
    enum class Action { none, toggleShortcutOverlay, toggleCommandPalette, copyFixtures, pasteFixtures, undoLook, removeTimelineClip };

    struct Context {
        std::function<ShowTimelineStore*()> timelineStore;
        // After a paste, with what it did (entries a full universe left out get a toast).
        std::function<void(const FixtureClipboardManager::PasteResult&)> pasted;
    };

    KeyboardShortcutMonitor(AppState& state, Context context, QObject* parent = nullptr);
    ~KeyboardShortcutMonitor() override;

    // Removes an installed filter first, so at most one is active.
    void install();
    void remove();
    bool isInstalled() const { return installed_; }

    // The first rule that applies to a key press with these modifiers while `focus` has the
    // keyboard focus (none: the window itself).
    Action decide(int key, Qt::KeyboardModifiers modifiers, const QWidget* focus) const;
    // Focus in a line edit, text edit, plain text edit or spin box keeps copy, paste and delete.
    static bool isTextView(const QWidget* widget);
    // A focused text view holding text with edits of its own to undo keeps Ctrl+Z (a spin box
    // always does); an empty or untouched one lets the window's undo act.
    static bool hasTextUndo(const QWidget* widget);
    // False while a sheet, dialog, popup or modal window has the keys (`target`: the widget the
    // key reaches).
    static bool isMainWindowKey(const QWidget* target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void run(Action action);

    AppState& state_;
    Context context_;
    bool installed_ = false;
};

}  // namespace velumbra
