#include "app/velumbra_app.h"

#include "app/app_console_view_context.h"
#include "app/command_catalogue.h"
#include "app/data_store_error_view.h"
#include "app/main_window.h"
#include "bridge/mcp_app_state_services.h"
#include "bridge/mcp_bridge_handlers.h"
#include "dmx/engine/dmx_state_manager.h"
#include "logging/error_logger.h"
#include "logging/log_collector.h"
#include "logging/ui/error_logging_settings_view.h"
#include "logging/ui/log_settings_view.h"
#include "model/patched_fixture_store.h"
#include "cloud/auth/auth_manager.h"
#include "platform/log.h"
#include "show/scenes/built_in_scenes.h"
#include "show/scenes/show_record_store.h"

#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace velumbra {

namespace {

const Logger& velumbraAppLog() {
    static const Logger logger("com.velumbra", "App");
    return logger;
}

// What the palette can do today: sign out through the auth manager, as the menu does. The
// show manager's commands keep the defaults (disabled) until it exists.
class AppPaletteServices final : public CommandPaletteServices {
public:
    explicit AppPaletteServices(std::weak_ptr<AuthManager> auth) : auth_(std::move(auth)) {}

    bool canSignOut() const override {
        const auto manager = auth_.lock();
        return manager && manager->authState().isSignedIn();
    }
    // Its error (never configured) is dropped: nothing changes then.
    void signOut() override {
        if (const auto manager = auth_.lock())
            (void)manager->signOut();
    }

private:
    std::weak_ptr<AuthManager> auth_;
};

}  // namespace

std::vector<StoreEntitySchema> VelumbraApp::storeSchema() {
    return {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(),
            cueListEntitySchema()};
}

VelumbraApp::VelumbraApp(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      auth_(options_.auth ? options_.auth : AuthManager::shared()) {
    auth_->configure();
    MCPBridgeHandlers::sharedServices().auth = auth_;
    connect(auth_.get(), &AuthManager::authStateChanged, this, &VelumbraApp::signInGuestIfSignedOut);
    signInGuestIfSignedOut();

    LocalObjectStore::OpenResult opened =
        options_.openStore ? options_.openStore() : LocalObjectStore::openDefault(storeSchema());
    store_ = std::move(opened.store);
    if (!store_)
        store_ = LocalObjectStore::inMemory(storeSchema());
    if (opened.error) {
        // The data of this run lives in memory only; the window says why and offers Quit.
        initError_ = opened.error;
        velumbraAppLog().error(QStringLiteral("[VelumbraApp] Local store could not be opened: %1").arg(*opened.error));
        appState_ = std::make_unique<AppState>(*store_, options_.services);
        MCPBridgeHandlers::useAppState(MCPBridgeHandlers::sharedServices(), *appState_);
        return;
    }
    appState_ = std::make_unique<AppState>(*store_, options_.services);
    MCPBridgeHandlers::useAppState(MCPBridgeHandlers::sharedServices(), *appState_);
    consoleContext_ = std::make_unique<AppConsoleViewContext>(*appState_);
    ConsoleViewContext::setProvider([this](AppState& state) -> ConsoleViewContext* {
        return &state == appState_.get() ? consoleContext_.get() : nullptr;
    });
    seedDefaultScenesIfNeeded(*store_);
    appState_->refreshScenes();
    if (options_.headless) {
        delegate_.appState = appState_.get();
        delegate_.startHeadlessOnLaunch = true;
    }
}

VelumbraApp::~VelumbraApp() {
    if (paletteServices_ && CommandPaletteServices::shared() == paletteServices_)
        CommandPaletteServices::setShared(nullptr);
    if (MCPBridgeHandlers::sharedServices().auth == auth_)
        MCPBridgeHandlers::sharedServices().auth.reset();
    delete settings_.data();
    delete window_.data();
    MCPBridgeHandlers::useDefaultServices(MCPBridgeHandlers::sharedServices());
    ConsoleViewContext::setProvider({});
    consoleContext_.reset();
    appState_.reset();
}

void VelumbraApp::showWindows() {
    if (options_.headless)
        return;
    if (initError_) {
        auto* window = new QWidget;
        window->setWindowTitle(QStringLiteral("Velumbra"));
        auto* layout = new QVBoxLayout(window);
        layout->addWidget(new DataStoreErrorView(*initError_, window));
        window->resize(900, 700);
        window_ = window;
        window->show();
        return;
    }
    // The menu and the palette sign out the same way.
    auto palette = std::make_shared<AppPaletteServices>(auth_);
    paletteServices_ = palette;
    CommandPaletteServices::setShared(palette);
    MainWindow::Actions actions;
    actions.openSettings = [this] { openSettings(); };
    actions.signOut = [palette] { palette->signOut(); };
    actions.isSignedIn = [palette] { return palette->canSignOut(); };
    DrawerServices services;
    services.auth = auth_;
    auto* window = new MainWindow(*appState_, std::move(actions), std::move(services));
    window_ = window;
    delegate_.appState = appState_.get();
    connect(auth_.get(), &AuthManager::authStateChanged, window, &MainWindow::refreshMenus);
    window->show();
}

void VelumbraApp::signInGuestIfSignedOut() {
    if (launchSignInDone_ || auth_->authState().kind() == AuthState::Case::unknown)
        return;
    launchSignInDone_ = true;
    if (!auth_->authState().isSignedIn())
        auth_->signInAnonymously();
}

void VelumbraApp::openSettings() {
    if (options_.headless || initError_)
        return;
    if (!settings_) {
        auto* window = new QWidget;
        window->setWindowTitle(QStringLiteral("Settings"));
        auto* scroll = new QScrollArea(window);
        scroll->setWidgetResizable(true);
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(new LogSettingsView(LogCollector::shared(), LogExporter::Options{}, content));
        layout->addWidget(new ErrorLoggingSettingsView(ErrorLogger::shared(), content));
        layout->addStretch();
        scroll->setWidget(content);
        auto* outer = new QVBoxLayout(window);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(scroll);
        window->resize(560, 640);
        settings_ = window;
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void VelumbraApp::handleOpenURL(const QUrl& url) {
    const QString scheme = url.scheme();
    // Sign-in redirects go to the sign-in client only on an exact scheme match.
    if (!scheme.isEmpty() && !options_.signInRedirectScheme.isEmpty() && scheme == options_.signInRedirectScheme)
        return;
    if (scheme != QLatin1String("velumbra") || url.host() != QLatin1String("invite"))
        return;
    // The last path component; the root "/" counts as a component of its own.
    const QString path = url.path();
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString component = parts.isEmpty() ? (path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString())
                                               : parts.last();
    if (component.isEmpty())
        return;
    if (!pendingInvite_.captureCode(component.toStdString())) {
        // The refused text is not logged: it may be someone's valid code mistyped.
        velumbraAppLog().error(QStringLiteral("[VelumbraApp] Invalid invite code format (%1 characters)").arg(component.size()));
    }
}

void VelumbraApp::handleActivation(const QString& message) {
    if (auto* window = window_.data()) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    velumbraAppLog().info(QStringLiteral("[VelumbraApp] Activated by another copy"));
    if (message.startsWith(QLatin1String("velumbra:")))
        handleOpenURL(QUrl(message));
}

}  // namespace velumbra
