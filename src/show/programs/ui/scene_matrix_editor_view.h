#pragma once
// The editor of one scene program, in the drawer's second level: name, Save and close; the
// option bar (Loop, Hold, MIDI pad, Visual/Raw, assistant); the step-by-slot grid or, without
// slots, the starter templates; and under the grid the resizable step/slot inspector. It edits
// a private copy: edits mark it dirty (mirrored into the selection manager) and reach the
// show only through Save. The assistant's conversation works on the same copy: the editor links
// to the application's current conversation whenever it changes, hands it every edit, and
// adopts what a turn stores.

#include "show/programs/ui/matrix_empty_state.h"
#include "show/programs/ui/matrix_grid_edits.h"
#include "show/programs/ui/matrix_grid_view.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QLineEdit;
class QMessageBox;
class QVBoxLayout;

namespace velumbra {

class AppState;
class ProfilePickerSheet;
class SceneChatViewModel;
class SceneStepSlotInspector;
class ThemedLabel;
class ToggleChip;

class SceneMatrixEditorView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kCoachKey = "hasSeenSceneMatrixCoach";
    static constexpr const char* kInspectorHeightKey = "sceneInspectorHeight";
    static constexpr double kMinInspectorHeight = 150;
    static constexpr double kMaxInspectorHeight = 800;

    // `configId` names a program of the show's catalogue, or else the conversation's unsaved
    // program of that id; without an id (or finding neither) a new "New Scene" is made.
    SceneMatrixEditorView(AppState& state, const std::optional<std::string>& configId,
                          std::shared_ptr<SceneChatViewModel> chatViewModel, QWidget* parent = nullptr);
    ~SceneMatrixEditorView() override;

    const matrix::GridDocument& document() const { return doc_; }
    bool isNewConfig() const { return isNewConfig_; }
    bool isDirty() const { return isDirty_; }
    MatrixGridView::DisplayMode displayMode() const { return mode_; }
    void setDisplayMode(MatrixGridView::DisplayMode mode);

    void refreshPreview();
    void save();
    void requestClose();
    // The editor's "Discard Changes?" question; `answer` gets true for Discard.
    void askDiscard(std::function<void(bool discard)> answer);
    void closeEditor();
    void showAddSlotSheet();
    void addSlot(const FixtureProfile& profile);
    void applyTemplate(MatrixEmptyState::Template chosen);
    // The assistant changed the program: it becomes the clean copy. A program of another id
    // (a new scene the operator asked for) is followed, and the navigation names it.
    void adoptConfig(const SceneConfig& config);
    // The grid or someone else moved the cursor or changed the program.
    void cursorChanged();

    // The inspector pane's height, and a drag of the handle by `translation` points (down > 0).
    double inspectorHeight() const;
    void dragInspectorHandle(double translation);
    void endInspectorDrag();
    bool isResizingInspector() const { return dragStartHeight_.has_value(); }

    enum class MidiChipState { unbound, awaiting, bound };
    MidiChipState midiChipState() const;
    QString midiChipText() const;
    void pressMidiChip();

    // Parts, for tests and the window.
    MatrixGridView* grid() const { return grid_; }
    MatrixEmptyState* emptyState() const { return emptyState_; }
    SceneStepSlotInspector* inspector() const { return inspector_; }
    MatrixCoachMarks* coachMarks() const { return coach_; }
    QLineEdit* nameField() const { return name_; }
    QAbstractButton* saveButton() const { return save_; }
    QAbstractButton* closeButton() const { return close_; }
    ToggleChip* loopChip() const { return loop_; }
    ToggleChip* holdChip() const { return hold_; }
    // What the program does after its steps ("Goes dark after 2.0 s", "Holds the last step", ...).
    QString endText() const;
    // Shown while a program plays: the preview leaves the stage to it and says so.
    ThemedLabel* previewNotice() const { return previewNotice_; }
    QAbstractButton* midiChip() const { return midi_; }
    QAbstractButton* visualButton() const { return visual_; }
    QAbstractButton* rawButton() const { return raw_; }
    QAbstractButton* assistantButton() const { return assistant_; }
    QWidget* resizeHandle() const { return handle_; }
    QMessageBox* discardAlert() const { return discardAlert_; }
    ProfilePickerSheet* addSlotSheet() const { return addSlotSheet_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setDirty(bool dirty);
    // The show's copy of this program changed: taken when nothing was edited here, else merged.
    void takeStoredChange();
    void documentChanged();
    void updateBody();
    void refreshHeader();
    void refreshEnd();
    void refreshPreviewNotice();
    void refreshMidiChip();
    // Loads the copy into the current conversation and takes its stored programs.
    void linkChat();
    // Follows the application's current conversation: a newer one is linked once shown.
    void followChat();
    bool navigationHoldsEditor() const;
    // Hands an edit of the copy to the linked conversation, so a turn starts from it.
    void shareWithChat();
    void unlinkChat();
    void firstSlotIfNone();

    AppState& state_;
    matrix::GridDocument doc_;
    std::weak_ptr<SceneChatViewModel> chat_;
    bool chatLinked_ = false;
    // Opened as the window's second level: closed there, it follows no new conversation.
    bool openedByNavigation_ = false;
    // The show's copy this editor's copy started from (or last took); none for a new program.
    std::optional<SceneConfig> base_;
    bool isNewConfig_ = false;
    bool createdAtSaved_ = false;
    bool isDirty_ = false;
    bool shownOnce_ = false;
    bool chatShown_ = false;
    MatrixGridView::DisplayMode mode_ = MatrixGridView::DisplayMode::visual;
    std::optional<double> dragStartHeight_;

    QVBoxLayout* body_ = nullptr;
    QLineEdit* name_ = nullptr;
    QAbstractButton* save_ = nullptr;
    QAbstractButton* close_ = nullptr;
    ToggleChip* loop_ = nullptr;
    ToggleChip* hold_ = nullptr;
    ThemedLabel* end_ = nullptr;
    ThemedLabel* previewNotice_ = nullptr;
    QAbstractButton* midi_ = nullptr;
    QAbstractButton* visual_ = nullptr;
    QAbstractButton* raw_ = nullptr;
    QAbstractButton* assistant_ = nullptr;
    MatrixGridView* grid_ = nullptr;
    MatrixEmptyState* emptyState_ = nullptr;
    QWidget* handle_ = nullptr;
    SceneStepSlotInspector* inspector_ = nullptr;
    MatrixCoachMarks* coach_ = nullptr;
    QPointer<QMessageBox> discardAlert_;
    std::vector<std::function<void(bool discard)>> discardAnswers_;
    QPointer<ProfilePickerSheet> addSlotSheet_;
};

}  // namespace velumbra
