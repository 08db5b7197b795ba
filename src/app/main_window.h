#pragma once
// The main window: the content view of the signed-in window (the sign-in screen in its place
// while nobody is signed in), with the application menu (Settings, Blackout, Sign Out). It
// follows the current show as the root view does: a new show resets the navigation, starts a
// fresh assistant conversation and switches the state.

#include "app/drawer_container_view.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QAction;

namespace velumbra {

class AppState;
class ContentView;
class SignInGate;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> signOut;
        std::function<bool()> isSignedIn;
    };

    MainWindow(AppState& state, Actions actions, DrawerServices services = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The toolbar's blackout action, also the menu's "Blackout".
    QAction* blackoutAction() const;
    QAction* signOutAction() const { return signOutAction_; }
    ContentView* contentView() const { return content_; }
    // The sign-in screen / content swap and the guest pill (none without an auth manager).
    SignInGate* signInGate() const { return gate_; }
    // Sign-in state changed: the "Sign Out" item is shown only while someone is signed in.
    void refreshMenus();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void currentShowChanged();

    AppState& state_;
    Actions actions_;
    QAction* signOutAction_ = nullptr;
    ContentView* content_ = nullptr;
    SignInGate* gate_ = nullptr;
    std::optional<std::optional<std::string>> shownShowId_;
};

}  // namespace velumbra
