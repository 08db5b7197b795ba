#pragma once
// The application object: configures the auth manager (and, headless, signs a guest in when nobody is),
// opens the local object store (or falls back
// to memory and says so), builds the application state, seeds the built-in content, and owns
// the windows, the menu commands and the handling of opened URLs.

#include "app/app_delegate.h"
#include "cloud/shows/pending_invite.h"
#include "platform/local_object_store.h"
#include "state/app_state.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velumbra {

class AppConsoleViewContext;
class AuthManager;
class CommandPaletteServices;
class MainWindow;

class VelumbraApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool headless = false;
        // Opens the store; by default the file under the application folder.
        std::function<LocalObjectStore::OpenResult()> openStore;
        AppStateServices services;
        // Redirect scheme of the external sign-in client (none configured: none handled).
        QString signInRedirectScheme;
        // Who is signed in; none: AuthManager::shared().
        std::shared_ptr<AuthManager> auth;
    };

    // The four stored models of the local object store.
    static std::vector<StoreEntitySchema> storeSchema();

    explicit VelumbraApp(Options options, QObject* parent = nullptr);
    ~VelumbraApp() override;

    AppState& appState() { return *appState_; }
    AuthManager& authManager() { return *auth_; }
    AppDelegate& delegate() { return delegate_; }
    PendingInvite& pendingInvite() { return pendingInvite_; }
    const std::optional<QString>& initError() const { return initError_; }
    bool isHeadless() const { return options_.headless; }

    // Builds the main window (nothing in a headless run) and shows it.
    void showWindows();
    QWidget* mainWindow() const { return window_.data(); }
    // The application's end, however it came (a quit, SIGTERM, SIGINT): what the windows still
    // hold back is kept, then the state is saved. A signal closes no window.
    void applicationWillTerminate();
    void openSettings();
    QWidget* settingsWindow() const { return settings_.data(); }

    void handleOpenURL(const QUrl& url);
    // A message from a second copy started from the same path.
    void handleActivation(const QString& message);

private:
    // Once the launch restore has found who is signed in: headless, a guest when nobody is
    // (unless the operator signed out); a launch that stays signed out goes on with the show
    // whose look is kept (continueSignedOut).
    void signInGuestIfSignedOut();
    void continueSignedOut();
    // Set while the operator is signed out by their own sign-out.
    static constexpr const char* signedOutKey = "launch.signedOutByOperator";

    Options options_;
    std::shared_ptr<AuthManager> auth_;
    // The command palette's sign-out, installed as the shared services while the window lives.
    std::shared_ptr<CommandPaletteServices> paletteServices_;
    bool launchSignInDone_ = false;
    bool launchSignedOut_ = false;
    AppDelegate delegate_;
    PendingInvite pendingInvite_;
    std::unique_ptr<LocalObjectStore> store_;
    std::unique_ptr<AppState> appState_;
    std::unique_ptr<AppConsoleViewContext> consoleContext_;
    std::optional<QString> initError_;
    QPointer<QWidget> window_;
    QPointer<QWidget> settings_;
};

}  // namespace velumbra
