#pragma once
// The main window's working area below the toolbar, from left to right: the icon rail, the
// first-level drawer of the open section, the second-level panel, the stage area with the
// fixture inspector floating over its leading edge, and the assistant column. It shows the
// sheets and overlays that the application state's flags ask for, keeps the assistant's
// conversation, and holds the window-wide key monitor while it is shown. The contents of the
// regions come from the view factories; a region without one stays empty.

#include "app/drawer_layout.h"
#include "ui/toast.h"
#include "ui/view_factories.h"
#include "state/scene_chat_view_model.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velumbra {

class AppState;
class FixtureInspectorOverlay;
class KeyboardShortcutMonitor;
class ResizableL1Region;
class SceneChatViewModelHolder;
class ShowTimelineStore;
class SidebarNavigationView;
class AuthManager;
class UserDefaults;

// What the drawer reads beside the application state; empty members read the state's own.
struct DrawerServices {
    // The virtual console store's edit mode (the console section shows a drawer only then).
    std::function<bool()> consoleEditMode;
    // The show timeline store, for Delete in the timeline section; null when there is none.
    std::function<ShowTimelineStore*()> timelineStore;
    // Shows a toast over the window.
    std::function<void(const ToastData&)> showToast;
    // Null: the shared ones.
    UserDefaults* defaults = nullptr;
    std::shared_ptr<AuthManager> auth;
};

class DrawerContainerView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double levelOnePresence READ levelOnePresence WRITE setLevelOnePresence)
    Q_PROPERTY(double levelTwoPresence READ levelTwoPresence WRITE setLevelTwoPresence)
    Q_PROPERTY(double inspectorPresence READ inspectorPresence WRITE setInspectorPresence)
    Q_PROPERTY(double assistantPresence READ assistantPresence WRITE setAssistantPresence)
public:
    DrawerContainerView(AppState& state, DrawerServices services = {}, ViewFactories* factories = nullptr,
                        QWidget* parent = nullptr);
    ~DrawerContainerView() override;

    DrawerLayout::Navigation navigation() const;
    // The stored first-level width ("l1DrawerWidth", 280 when unset).
    double l1ExpandedWidth() const;

    // The regions, for tests and snapshots: null (or hidden) when absent.
    SidebarNavigationView* rail() const { return rail_; }
    QWidget* levelOneContent() const;
    bool isLevelOneShown() const { return levelOneShown_; }
    ResizableL1Region* levelOneRegion() const { return region_; }
    QWidget* levelTwoContent() const { return levelTwoContent_; }
    bool isLevelTwoShown() const { return levelTwoShown_; }
    QWidget* stageArea() const { return stageHost_; }
    FixtureInspectorOverlay* inspector() const { return inspector_; }
    bool isAssistantShown() const { return assistantShown_; }
    QWidget* assistantPanel() const { return assistantHost_; }
    // Folded to its strip while the window is too narrow for it beside the stage's floor.
    bool isAssistantFolded() const { return assistantFolded_; }
    QWidget* assistantStrip() const { return assistantStrip_; }
    // The stage's least width now: its floor, raised for what it shows and the inspector over it.
    double stageFloor() const;
    // The window's width before it grew to hold what is shown; none when it has not grown.
    std::optional<int> windowWidthBeforeGrowth() const { return grownFrom_; }
    // Where the window stood before growing pushed it back onto the screen; none when it was
    // not pushed, or has been moved since.
    std::optional<QPoint> windowPosBeforeGrowth() const;
    QWidget* overlay(OverlayKind kind) const;
    QDialog* sheet(SheetKind kind) const;
    SceneChatViewModelHolder& chatHolder() const { return *holder_; }
    KeyboardShortcutMonitor* keyboardMonitor() const { return monitor_.get(); }
    // Widths as laid out now.
    int levelOneWidth() const;
    int levelTwoWidth() const;
    int assistantWidth() const;

    // The cue list panel (the cues section's drawer) is on screen: its GO keeps Ctrl+Shift+G.
    bool isCueListPanelShown() const;

    // Reads the state again and lays out; runs on every change of it.
    void refresh();

    double levelOnePresence() const { return levelOnePresence_; }
    void setLevelOnePresence(double value);
    double levelTwoPresence() const { return levelTwoPresence_; }
    void setLevelTwoPresence(double value);
    double inspectorPresence() const { return inspectorPresence_; }
    void setInspectorPresence(double value);
    double assistantPresence() const { return assistantPresence_; }
    void setAssistantPresence(double value);

Q_SIGNALS:
    void layoutChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleRefresh();
    void updateLevelOne(const DrawerLayout::Navigation& n);
    void updateLevelTwo(const DrawerLayout::Navigation& n);
    void updateInspector(const DrawerLayout::Navigation& n);
    void updateAssistant();
    void updateOverlays();
    void updateSheets();
    void runHolderRules(const DrawerLayout::Navigation& n);
    void relayout();
    void holdShownRegions(const DrawerLayout::Navigation& n);
    void forgetGrowth();
    // The window's width once the pending fit has run, for a need of `required`.
    int windowWidthAboutToBe(int required) const;
    // The window width that holds what is shown unfolded, as far as the screen allows.
    int windowWidthNeeded(const DrawerLayout::Navigation& n) const;
    void scheduleWindowFit();
    // Folds the scenes list when the columns need its room, and unfolds it when they no longer
    // do; true when that changed the state.
    bool followFold(bool needed);
    void setAssistantFolded(bool folded);
    // The drawer's width as the user left it (the live drag width while dragging).
    double l1ExpandedWidthNow() const;
    // The assistant's least width beside (or without) a second level.
    double assistantLeast(bool levelTwoShown) const;
    // Moves a region in or out: the snappy spring, or the smooth one for the assistant.
    void animatePresence(const char* property, bool shown, bool smooth);
    QDialog* openSheet(SheetKind kind);

    AppState& state_;
    DrawerServices services_;
    ViewFactories& factories_;
    UserDefaults& defaults_;

    SidebarNavigationView* rail_ = nullptr;
    QWidget* levelOneHost_ = nullptr;   // clips the sliding first-level region
    ResizableL1Region* region_ = nullptr;
    QWidget* collapsedHost_ = nullptr;
    QPointer<QWidget> levelOneContent_;
    std::optional<SidebarSection> levelOneSection_;
    bool levelOneShown_ = false;
    bool levelOneCollapsed_ = false;

    QWidget* levelTwoHost_ = nullptr;
    QPointer<QWidget> levelTwoContent_;
    std::optional<LevelTwoContent> levelTwoKey_;
    bool levelTwoShown_ = false;
    double levelTwoTargetWidth_ = 0;

    QWidget* stageHost_ = nullptr;
    QPointer<QWidget> stageContent_;
    FixtureInspectorOverlay* inspector_ = nullptr;
    bool inspectorShown_ = false;

    QWidget* assistantHost_ = nullptr;
    QWidget* assistantStrip_ = nullptr;
    bool assistantFolded_ = false;
    QPointer<QWidget> chatPanel_;
    SceneChatViewModelPtr chatPanelModel_;
    bool assistantShown_ = false;

    std::map<OverlayKind, QPointer<QWidget>> overlays_;
    std::map<SheetKind, QPointer<QDialog>> sheets_;

    std::unique_ptr<SceneChatViewModelHolder> holder_;
    std::unique_ptr<KeyboardShortcutMonitor> monitor_;
    // Values the holder rules watch, as last seen.
    std::optional<bool> seenChatShown_;
    std::optional<bool> seenEditorActive_;
    int seenGeneration_ = 0;

    double levelOnePresence_ = 0;
    double levelTwoPresence_ = 0;
    double inspectorPresence_ = 0;
    double assistantPresence_ = 0;
    bool refreshQueued_ = false;
    bool windowFitQueued_ = false;
    bool foldNeeded_ = false;
    bool foldedForRoom_ = false;
    // The window's width before it grew for room, and the width it grew to; where it stood
    // then, and where growing pushed it to stay on the screen.
    std::optional<int> grownFrom_;
    std::optional<int> grownTo_;
    std::optional<QPoint> grownFromPos_;
    std::optional<QPoint> pushedTo_;
    // The width the shown regions asked for last: the window grows only when the need rises,
    // so a user who narrows it afterwards keeps it narrow (the regions fold instead).
    int heldNeed_ = 0;
};

}  // namespace velumbra
