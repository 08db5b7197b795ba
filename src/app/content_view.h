#pragma once
// The signed-in main window's content: the toolbar (connection status, show settings,
// blackout), the drawer with every panel, the window's toast, the Ctrl+Shift shortcuts of the
// sections, console modes and stage settings panel, the toast for cloud sync errors, and the
// start of the live services when it is shown.

#include "app/drawer_container_view.h"
#include "ui/toast.h"

#include <QAction>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QToolButton;

namespace velumbra {

class AppState;
class BlackoutToolbarButtonStyled;
class ConnectionsStatusIndicator;

class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(AppState& state, DrawerServices services = {}, ViewFactories* factories = nullptr,
                QWidget* parent = nullptr,
                std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread());

    DrawerContainerView* drawer() const { return drawer_; }
    ToastContainer* toastContainer() const { return toasts_; }
    const std::optional<ToastData>& toast() const { return toasts_->toast(); }
    void setToast(std::optional<ToastData> toast);

    BlackoutToolbarButtonStyled* blackoutButton() const { return blackout_; }
    ConnectionsStatusIndicator* connectionsIndicator() const { return connections_; }
    // Ctrl+Shift+B: the one blackout action of the toolbar button and the window's menu.
    QAction* blackoutAction() const { return blackoutAction_; }
    QToolButton* settingsButton() const { return settings_; }
    // An item in the toolbar's trailing group, before the show settings and blackout buttons.
    void addToolbarTrailingItem(QWidget* item);
    // An item at the toolbar's leading edge, before the connection indicator.
    void addToolbarLeadingItem(QWidget* item);
    // While off, a sync error stays in the state for the screen that shows instead (the root
    // view's show list); turned on, a waiting one is toasted.
    void setSyncErrorToastsEnabled(bool enabled);
    // The shortcut actions by key letter ('S', 'Q', 'F', 'T', 'L', 'G', 'V', 'M').
    QAction* shortcutAction(char key) const;

    // The toolbar's blackout: records the look for undo, toggles, pushes the live state unless
    // a remote state is being applied, and tells what the rig shows now.
    void toggleBlackout();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void stateChanged();
    void addShortcut(char key, std::function<void()> action);

    AppState& state_;
    DrawerContainerView* drawer_ = nullptr;
    ToastContainer* toasts_ = nullptr;
    QWidget* toolbar_ = nullptr;
    bool syncErrorToasts_ = true;
    ConnectionsStatusIndicator* connections_ = nullptr;
    QToolButton* settings_ = nullptr;
    BlackoutToolbarButtonStyled* blackout_ = nullptr;
    QAction* blackoutAction_ = nullptr;
    std::map<char, QAction*> shortcuts_;
    std::optional<std::string> seenSyncError_;
};

}  // namespace velumbra
