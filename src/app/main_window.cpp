#include "app/main_window.h"

#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/ui/dmx_output_section.h"
#include "platform/auth_client.h"
#include "state/app_state.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QScrollArea>

namespace velumbra {

MainWindow::MainWindow(AppState& state, Actions actions, QWidget* parent)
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
    blackoutAction_ = appMenu->addAction(QStringLiteral("Blackout"));
    blackoutAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+B")));
    blackoutAction_->setShortcutContext(Qt::ApplicationShortcut);
    addAction(blackoutAction_);
    connect(blackoutAction_, &QAction::triggered, this, [this] {
        if (actions_.blackout)
            actions_.blackout();
    });
    appMenu->addSeparator();
    signOutAction_ = appMenu->addAction(QStringLiteral("Sign Out"));
    connect(signOutAction_, &QAction::triggered, this, [this] {
        if (actions_.signOut)
            actions_.signOut();
    });
    refreshMenus();

    connect(&state_.showManager(), &ShowService::currentShowChanged, this, &MainWindow::currentShowChanged);
    rebuildContent();
}

MainWindow::~MainWindow() = default;

DMXOutputSection* MainWindow::outputSection() const {
    return section_.data();
}

void MainWindow::refreshMenus() {
    signOutAction_->setVisible(actions_.isSignedIn && actions_.isSignedIn());
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    state_.startServices();
    currentShowChanged();
}

void MainWindow::currentShowChanged() {
    const auto& show = state_.showManager().currentShow();
    const std::optional<std::string> id = show ? std::optional(show->id) : std::nullopt;
    if (id != shownShowId_) {
        shownShowId_ = id;
        const auto user = AuthClient::shared()->currentUser();
        auto& selection = state_.selectionManager();
        if (selection.preserveNavigationOnShowSwitch())
            selection.setPreserveNavigationOnShowSwitch(false);
        else
            selection.closeAll();
        if (id && user)
            state_.switchToShow(*id, user->uid);
        else
            state_.stopShowSync();
        rebuildContent();
        return;
    }
    if (section_ && show)
        section_->showRecordChanged(show->id, show->rigTemplate);
}

void MainWindow::rebuildContent() {
    const auto& show = state_.showManager().currentShow();
    if (!show) {
        auto* empty = new QLabel(QStringLiteral("No show is open."), this);
        empty->setAlignment(Qt::AlignCenter);
        setCentralWidget(empty);
        section_ = nullptr;
        return;
    }
    DMXOutputSection::Host host;
    host.fixtureCountOnUniverse = [this](int universeNumber) {
        int count = 0;
        for (const auto& fixture : state_.fixtures())
            count += fixture->universe() == universeNumber ? 1 : 0;
        return count;
    };
    host.saveRigTemplate = [this](const std::string& showId, const RigTemplate& plan,
                                  std::function<void(std::optional<QString>)> done) {
        state_.showManager().updateRigTemplate(showId, plan, [done](std::optional<std::string> error) {
            if (done)
                done(error ? std::optional(QString::fromStdString(*error)) : std::nullopt);
        });
    };
    host.isScenePlaying = [this] { return state_.sceneConfigPlayback().activeConfigId().has_value(); };
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    section_ = new DMXOutputSection(show->id, show->rigTemplate, /*canEdit*/ true,
                                    state_.physicalOutputs().physicalOutputs(), state_.dmxStateManager(),
                                    std::move(host));
    scroll->setWidget(section_);
    setCentralWidget(scroll);
}

}  // namespace velumbra
