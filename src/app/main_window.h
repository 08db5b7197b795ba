#pragma once
// The main window: for now the current show's DMX output settings, with the application menu
// (Settings, Blackout, Sign Out). Showing it starts the live services; it follows the current
// show as the root view does.

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QAction;

namespace velumbra {

class AppState;
class DMXOutputSection;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> blackout;
        std::function<void()> openSettings;
        std::function<void()> signOut;
        std::function<bool()> isSignedIn;
    };

    MainWindow(AppState& state, Actions actions, QWidget* parent = nullptr);
    ~MainWindow() override;

    QAction* blackoutAction() const { return blackoutAction_; }
    QAction* signOutAction() const { return signOutAction_; }
    DMXOutputSection* outputSection() const;
    // Sign-in state changed: the "Sign Out" item is shown only while someone is signed in.
    void refreshMenus();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void currentShowChanged();
    void rebuildContent();

    AppState& state_;
    Actions actions_;
    QAction* blackoutAction_ = nullptr;
    QAction* signOutAction_ = nullptr;
    QPointer<DMXOutputSection> section_;
    std::optional<std::string> shownShowId_;
};

}  // namespace velumbra
