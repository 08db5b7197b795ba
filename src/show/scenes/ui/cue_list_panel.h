#pragma once
// The operator's view of the show's cue lists ("queues"): pick the active list, create and edit
// lists, and play the active one with GO, BACK, jumps, Restart and Stop, above a status bar with
// the live playback state. It keeps no playback state: where playback stands is read from the
// cue-list coordinator on every change, and the stored lists follow the object store.

#include "show/scenes/cue_list.h"
#include "show/scenes/ui/cue_editor_sheet.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace velumbra {

class CueListCoordinator;
class LightingCoordinator;
class LocalObjectStore;
class SceneConfigPlaybackCoordinator;
class SceneProgramCatalog;

class CueListPanel : public QWidget {
    Q_OBJECT
public:
    struct Objects {
        LocalObjectStore& store;
        CueListCoordinator& cues;
        SceneConfigPlaybackCoordinator& playback;
        LightingCoordinator& lighting;
        SceneProgramCatalog& catalog;
    };
    struct Actions {
        std::function<void()> onCueGo;
        std::function<void()> onCueBack;
        // Makes a list the active one (the application state's activateCueList).
        std::function<void(const std::string& id)> activateCueList;
        CueEditorSheet::Actions editor;
        // Runs what a press does to the stage when the application lets it (a relaunch's look
        // back); none runs it at once.
        std::function<void(std::function<void()>)> actOnStage;
        // While a relaunch or a show switch is bringing the stage back: the list and its cue
        // (-1: at none) it comes back at, shown until it is back. None: as the coordinator stands.
        std::function<std::optional<std::pair<std::string, int>>()> placeOnItsWay;
        // Calls `changed` in `receiver`'s context whenever that place may have changed.
        std::function<void(QObject* receiver, std::function<void()> changed)> observePlace;
    };

    CueListPanel(Objects objects, Actions actions, QWidget* parent = nullptr);
    ~CueListPanel() override;

    enum class Variant { empty, selectionPrompt, list };
    Variant variant() const;

    // The stored lists, sorted by name, as the panel last read them.
    const std::vector<CueListPtr>& cueLists() const { return cueLists_; }
    CueListPtr selectedCueList() const;

    // Texts, for tests and the status bar.
    static QString numberText(double number);
    static std::optional<QString> fadeText(const Cue& cue);
    static std::optional<QString> waitText(const Cue& cue);
    static std::optional<QString> loopBadge(const Cue& cue);
    static std::optional<QString> loopPassText(std::int64_t iteration, std::int64_t count);
    static std::optional<QString> remainingWaitText(double seconds);
    static QString percentText(double progress);

    struct RowState {
        QString number, name, fade, wait, loop, program;
        bool current = false;
        bool next = false;
        double progressOverlay = 0;  // fraction of the row's width covered by the fade overlay
    };
    std::vector<RowState> rows() const;
    // The status bar's items that are present now, in order: "Current …", the percentage, the loop
    // pass, the wait and "Next …".
    QStringList statusTexts() const;
    QString menuLabel() const;
    QStringList menuEntries() const;  // names, "✓ " before the active one
    void chooseList(int index);       // as a pick in the list menu

    QPushButton* goButton() const { return go_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* restartButton() const { return restart_; }
    QPushButton* stopButton() const { return stop_; }
    QAction* goAction() const { return goAction_; }
    QToolButton* newButton() const { return newButton_; }
    QToolButton* editButton() const { return editButton_; }
    QPushButton* createButton() const { return createButton_; }
    QWidget* row(int index) const;
    // The editor sheet now open, if any.
    CueEditorSheet* sheet() const { return sheet_; }
    QStringList contentTexts() const;  // the texts of the empty state or selection prompt

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Row;
    void applyTheme();
    void reloadLists();
    void rebuild();
    void refreshState();
    void jump(int index);
    void onStage(std::function<void()> act);
    std::optional<std::pair<std::string, int>> placeOnItsWay() const;
    std::optional<std::string> activeListId() const;
    void openSheet(CueListPtr editing);

    Objects o_;
    Actions a_;
    std::vector<CueListPtr> cueLists_;
    std::vector<Cue> shownCues_;
    std::optional<std::string> shownListId_;
    // A list picked while the stage was on its way, until the pick acts: it comes at its start.
    std::optional<std::string> pickWaiting_;

    QToolButton* listMenu_ = nullptr;
    QToolButton* newButton_ = nullptr;
    QToolButton* editButton_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QPushButton* createButton_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<Row*> rows_;
    QWidget* secondLine_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* go_ = nullptr;
    QPushButton* restart_ = nullptr;
    QPushButton* stop_ = nullptr;
    QAction* goAction_ = nullptr;
    QWidget* statusBar_ = nullptr;
    QWidget* currentBlock_ = nullptr;
    QLabel* currentText_ = nullptr;
    QWidget* transitionBlock_ = nullptr;
    QProgressBar* transitionBar_ = nullptr;
    QLabel* transitionText_ = nullptr;
    QLabel* loopText_ = nullptr;
    QLabel* waitText_ = nullptr;
    QWidget* nextBlock_ = nullptr;
    QLabel* nextText_ = nullptr;
    QPointer<CueEditorSheet> sheet_;
    // Labels drawn in a theme colour, recoloured when the appearance changes.
    std::vector<std::pair<QPointer<QLabel>, int>> themedLabels_;
};

}  // namespace velumbra
