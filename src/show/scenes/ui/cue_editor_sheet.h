#pragma once
// The sheet in which the operator creates a cue list (a "queue") or edits one: its name, what
// happens after the last cue, and the ordered cues, each playing one scene program. Everything
// is edited on a working copy; nothing reaches the stored list until "Create" / "Save".

#include "show/scenes/cue_list.h"

#include <QDialog>

#include <functional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;
class QStackedWidget;

namespace velumbra {

class SceneProgramCatalog;
class SegmentedControl;
struct SceneConfig;

class CueEditorSheet : public QDialog {
    Q_OBJECT
public:
    // Fade and wait entries are limited to this many seconds either way, so nothing overflows.
    static constexpr double maxEntrySeconds = 86400;

    struct Actions {
        // Stores an edited list (the application state's saveCueList: upload, save, refresh,
        // reload the playback when it is the active list).
        std::function<void(const CueListPtr&)> saveCueList;
        // Inserts a new list (the sync manager's addCueList and save, then a refresh).
        std::function<void(const CueListPtr&)> createCueList;
    };

    // `editing` null creates a new list.
    CueEditorSheet(CueListPtr editing, SceneProgramCatalog& catalog, Actions actions, QWidget* parent = nullptr);

    // The working copy.
    const std::string& name() const { return name_; }
    const std::vector<Cue>& cues() const { return cues_; }
    CueListEndBehavior endBehavior() const { return endBehavior_; }
    // The stored cue data is present but does not decode: saving would lose it, so the sheet
    // will not save.
    bool storedCuesUnreadable() const { return unreadable_; }

    // The catalogue's programs by name, case-insensitively in the user's locale (stable).
    std::vector<const SceneConfig*> availableScenes() const;

    void setName(const std::string& name);
    void setEndBehavior(CueListEndBehavior behavior);
    void addCue(const std::string& sceneConfigId, const std::string& name);
    void removeCue(int index);
    void deleteCues(const std::set<int>& offsets);
    void moveCues(const std::set<int>& offsets, int destination);
    void renumberCues();
    // Row edits; a position that no longer exists changes nothing.
    void pickScene(int index, const std::string& sceneConfigId);
    void setLoopCount(int index, long long loops);
    // Seconds as entered; false (and nothing stored) for a value that is not finite or out of range.
    bool setFadeSeconds(int index, double seconds);
    bool setWaitSeconds(int index, double seconds);

    bool canSave() const;
    void save();

    // Row selection (a click; Ctrl toggles, Shift extends), Delete/Backspace removes the
    // selected rows, and a drag of a row (with the other selected rows) reorders them.
    const std::set<int>& selectedRows() const { return selected_; }
    void selectRow(int index, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void deleteSelectedCues();
    // The offset a drop at `y` in the rows' coordinates moves to: the rows whose middle is above.
    int dropOffsetAt(int y) const;
    QWidget* rowWidget(int index) const { return index >= 0 && index < int(rows_.size()) ? rows_[std::size_t(index)] : nullptr; }
    QWidget* rowsArea() const { return rowsHost_; }

    // Controls, for tests.
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    QToolButton* addSceneButton() const { return addScene_; }
    QLineEdit* nameField() const { return nameField_; }
    QString titleText() const;
    QStringList emptyTexts() const;  // the two lines shown while there is no cue; empty otherwise
    QString warningText() const;     // the unreadable-cues notice, "" when none
    // The editors of one row: loops, fade, wait.
    QLineEdit* loopField(int row) const;
    QLineEdit* fadeField(int row) const;
    QLineEdit* waitField(int row) const;
    // The line under a row that says what the cue does once its scene has played.
    QString outcomeText(int row) const;
    // That line for a cue: its scene (null when none is found), whether it is the last cue,
    // and the list's end behaviour.
    static QString cueOutcomeText(const Cue& cue, const SceneConfig* program, bool isLast,
                                  CueListEndBehavior endBehavior);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadCueList();
    void paintSelection();
    void rebuildRows();
    void rebuildMenu();
    void refreshOutcomes();
    void updateConfirm();

    CueListPtr editing_;
    SceneProgramCatalog& catalog_;
    Actions actions_;
    std::string name_;
    std::vector<Cue> cues_;
    CueListEndBehavior endBehavior_ = CueListEndBehavior::holdLastScene;
    bool unreadable_ = false;

    QLabel* title_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    SegmentedControl* endPicker_ = nullptr;
    QLabel* warning_ = nullptr;
    QStackedWidget* cueArea_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QToolButton* addScene_ = nullptr;
    std::vector<QWidget*> rows_;
    std::set<int> selected_;
    int anchorRow_ = -1;
    // The row a press began on, where, and whether it has become a drag.
    int pressedRow_ = -1;
    QPoint pressPoint_;
    bool dragging_ = false;
    QWidget* dropIndicator_ = nullptr;
};

}  // namespace velumbra
