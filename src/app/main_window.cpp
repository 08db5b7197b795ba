#include "app/main_window.h"

#include "app/content_view.h"
#include "app/sign_in_gate.h"
#include "cloud/shows/ui/show_rename_celebration_view.h"
#include "platform/auth_client.h"
#include "state/app_state.h"

#include <QAction>
#include <QMenuBar>

namespace velumbra {

MainWindow::MainWindow(AppState& state, Actions actions, DrawerServices services, QWidget* parent)
    : QMainWindow(parent), state_(state), actions_(std::move(actions)) {
    setWindowTitle(QStringLiteral("Velumbra"));
    resize(900, 700);

    QMenu* appMenu = menuBar()->addMenu(QStringLiteral("Velumbra"));
    QAction* settings = appMenu->addAction(QStringLiteral("Settings…"));
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    connect(settings, &QAction::triggered, this, [this] {
        if (actions_.openSettings)
            actions_.openSettings();
    });
    auto auth = services.auth;
    content_ = new ContentView(state_, std::move(services), nullptr, this);
    installRenameCelebration(content_, state_);
    // With an auth manager the sign-in screen stands in for the content while nobody is signed in.
    if (auth) {
        gate_ = new SignInGate(content_, std::move(auth), this);
        setCentralWidget(gate_);
    } else {
        setCentralWidget(content_);
    }
    // One action for the menu and the toolbar button: the same undo state, push and toast.
    appMenu->addAction(content_->blackoutAction());
    appMenu->addSeparator();
    signOutAction_ = appMenu->addAction(QStringLiteral("Sign Out"));
    connect(signOutAction_, &QAction::triggered, this, [this] {
        if (actions_.signOut)
            actions_.signOut();
    });
    refreshMenus();

    connect(&state_.showManager(), &ShowService::currentShowChanged, this, &MainWindow::currentShowChanged);
}

MainWindow::~MainWindow() = default;

QAction* MainWindow::blackoutAction() const { return content_->blackoutAction(); }

void MainWindow::refreshMenus() {
    signOutAction_->setVisible(actions_.isSignedIn && actions_.isSignedIn());
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    currentShowChanged();
}

void MainWindow::currentShowChanged() {
    const auto& show = state_.showManager().currentShow();
    const std::optional<std::string> id = show ? std::optional(show->id) : std::nullopt;
    if (shownShowId_ && *shownShowId_ == id)
        return;
    const bool first = !shownShowId_;
    shownShowId_ = id;
    const auto user = AuthClient::shared()->currentUser();
    auto& selection = state_.selectionManager();
    if (selection.preserveNavigationOnShowSwitch()) {
        selection.setPreserveNavigationOnShowSwitch(false);
    } else if (!first) {
        // A different show: its navigation and conversation start afresh.
        selection.closeAll();
        state_.startNewSceneChat();
    }
    if (id && user)
        state_.switchToShow(*id, user->uid);
    else
        state_.stopShowSync();
}

}  // namespace velumbra
