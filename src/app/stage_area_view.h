#pragma once
// The middle of the main window: the console stage, the semantic test's stage, the stage with
// the timeline dock under it, or the plain stage with its "Stage" settings button and panel;
// the "Assistant" pill on the trailing edge while the assistant is hidden. The stage view's
// callbacks go to the application state.

#include "stage/visualization/ui/stage_visualization_view.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace velumbra {

class AppState;
class ChangeThrottle;
class DelayedTaskScheduler;
enum class SidebarSection;
class StageSettingsFloatingPanel;
class UserDefaults;

// The places on screen that belong to the stage settings panel (boxes of views gone are
// dropped; a view registered twice keeps one box).
class StageSettingsHitRegions {
public:
    void add(QWidget* view);
    void prune();
    // True when a marked view of `window` contains the global point.
    bool contains(QWidget* window, QPoint globalPoint) const;
    std::size_t size() const { return boxes_.size(); }

private:
    std::vector<QPointer<QWidget>> boxes_;
};

// While the panel is open: Escape closes it and is swallowed; a mouse press outside every
// marked region of a window that is no tool, dialog or popup closes it and passes on.
class StageSettingsMonitor : public QObject {
public:
    // `escapeTaken`: Escape belongs to another view right now (the shortcut overlay) and passes on.
    StageSettingsMonitor(const StageSettingsHitRegions& regions, std::function<void()> close, QObject* parent = nullptr,
                         std::function<bool()> escapeTaken = {});
    ~StageSettingsMonitor() override;
    void install();
    void remove();
    bool isInstalled() const { return installed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const StageSettingsHitRegions& regions_;
    std::function<void()> close_;
    std::function<bool()> escapeTaken_;
    bool installed_ = false;
};

class StageAreaView : public QWidget {
    Q_OBJECT
public:
    enum class Content { console, semanticTest, timeline, plainStage };

    static constexpr double dockHandleHeight = 10;
    static constexpr double minimumDockHeight = 160;
    static constexpr double maximumDockHeight = 600;
    static constexpr const char* dockHeightKey = "timelineDockHeight";
    // The stage's 2D/3D choice, kept across launches ("2D" or "3D").
    static constexpr const char* viewModeKey = "stageViewMode";

    // `defaults` null: the standard ones; `sceneFactory` empty: the 3D page; `scheduler` null:
    // the main thread's (it paces the live snapshots).
    explicit StageAreaView(AppState& state, UserDefaults* defaults = nullptr, QWidget* parent = nullptr,
                           StageSceneFactory sceneFactory = {}, std::shared_ptr<DelayedTaskScheduler> scheduler = {});
    ~StageAreaView() override;

    Content content() const { return content_; }
    StageVisualizationView* stageView() const { return stageView_; }
    StageSettingsFloatingPanel* settingsPanel() const { return settingsPanel_; }
    QPushButton* stageButton() const { return stageButton_; }
    QPushButton* assistantPill() const { return pill_; }
    QWidget* dockHandle() const { return dockHandle_; }
    QWidget* dockHost() const { return dockHost_; }
    // The controllers section (the console stage); null until the console section opens.
    QWidget* consoleStage() const { return console_; }
    QLabel* emptyTestLabel() const { return emptyTestLabel_; }
    // The semantic test's stage (the virtual fixture alone); null while there is none.
    StageVisualizationView* testStageView() const { return testStageView_; }
    const StageSettingsHitRegions& hitRegions() const { return regions_; }
    bool isMonitorInstalled() const { return monitor_->isInstalled(); }

    // Published snapshots reach the stage views at most once per display frame: the first of a
    // quiet spell at once, the last of a burst at the end of its frame.
    double snapshotIntervalSeconds() const { return snapshotInterval_; }

    // The dock's height ("timelineDockHeight", 280 when unset; written on every change).
    double dockHeight() const;
    // A drag of the handle: `translation` is the pointer's vertical travel from the press.
    void dragDock(double translation);
    void endDockDrag() { dockDragStartHeight_.reset(); }

    // The timeline dock's maker (none: the show timeline dock over the state's store and runner).
    static void setTimelineDockFactory(std::function<QWidget*(AppState&, QWidget*)> factory);

    // The least width that shows what the stage area holds whole: the controllers' header, the
    // timeline's transport, the stage settings panel; 0 for the bare stage.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshStageInputs();
    void refreshTestStage();
    void followSnapshot();
    void layoutChildren();
    void updatePanel();
    // Tells the drawer when the least width changed.
    void noteMinimumWidth();
    void closePanel();

    AppState& state_;
    UserDefaults& defaults_;
    Content content_ = Content::plainStage;
    StageVisualizationView* stageView_ = nullptr;
    QWidget* dockHandle_ = nullptr;
    QWidget* dockHost_ = nullptr;
    QWidget* dock_ = nullptr;
    QWidget* console_ = nullptr;
    QLabel* emptyTestLabel_ = nullptr;
    StageVisualizationView* testStageView_ = nullptr;
    std::string testStageIdentity_;
    StageSceneFactory sceneFactory_;
    bool semanticDetailWasActive_ = false;
    std::optional<SidebarSection> lastSection_;
    StageSettingsFloatingPanel* settingsPanel_ = nullptr;
    QPushButton* stageButton_ = nullptr;
    QPushButton* pill_ = nullptr;
    StageSettingsHitRegions regions_;
    QObject* monitorOwner_ = nullptr;
    StageSettingsMonitor* monitor_ = nullptr;
    std::optional<double> dockDragStartHeight_;
    int minimumWidthShown_ = -1;
    std::optional<double> dockPressY_;
    double snapshotInterval_ = 1.0 / 60;
    std::unique_ptr<ChangeThrottle> snapshotThrottle_;
    // Built while the launch holds the output for the restored look: the rig shows once the
    // wire carries what is on stage, with that look.
    bool awaitingLook_ = false;
    // What the stage inputs were last filled with of the state's flags and sets, so a change
    // of any of them (a show switch ending, hover, editing) reaches the stage.
    struct StateInputs {
        bool isSwitchingShow = false;
        bool isEditing = false;
        std::set<std::string> hovered;
        std::set<std::string> aiTargeted;
        bool operator==(const StateInputs&) const = default;
    };
    StateInputs stateInputs() const;
    StateInputs lastStateInputs_;
    // A press on the Stage button while the panel is open: the monitor lets it through and the
    // button's own action closes the panel once.
};

}  // namespace velumbra
