#include "app/velumbra_app.h"

#include "assistant/chat/api_key_manager.h"
#include "app/app_console_view_context.h"
#include "app/command_catalogue.h"
#include "app/data_store_error_view.h"
#include "app/main_window.h"
#include "app/settings_view.h"
#include "app/stage_screen_capture.h"
#include "bridge/mcp_app_state_services.h"
#include "bridge/mcp_bridge_handlers.h"
#include "dmx/engine/dmx_state_manager.h"
#include "logging/error_logger.h"
#include "logging/log_collector.h"
#include "model/patched_fixture_store.h"
#include "cloud/auth/auth_manager.h"
#include "cloud/shows/show_manager.h"
#include "platform/app_notifications.h"
#include "platform/app_paths.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "show/timeline/show_timeline_store.h"
#include "show/scenes/built_in_scenes.h"
#include "show/scenes/show_record_store.h"
#include "state/cloud_show_sync_service.h"
#include "state/managed_show_service.h"
#include "state/selection_manager.h"
#include "cloud/sync/scene_config_sync_manager.h"
#include "cloud/sync/sync_outbox.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace velumbra {

namespace {

const Logger& velumbraAppLog() {
    static const Logger logger("com.velumbra", "App");
    return logger;
}

// The state asks the key store's copy (never the keyring over D-Bus) whether the assistant has a key.
class KeyStoreAssistantService final : public AssistantService {
public:
    bool hasOpenAIKey() const override { return APIKeyManager::openAIKey().has_value(); }
};

// The palette's sign-out (the menu's too) and its show commands, over the auth manager and the
// state's show manager; without a manager the show commands stay disabled.
class AppPaletteServices final : public CommandPaletteServices {
public:
    AppPaletteServices(std::weak_ptr<AuthManager> auth, ShowManager* shows) : auth_(std::move(auth)), shows_(shows) {}

    bool canSignOut() const override {
        const auto manager = auth_.lock();
        return manager && manager->authState().isSignedIn();
    }
    // Its error (never configured) is dropped: nothing changes then. The window's root view
    // stops the shows' listener, clears the current show and stops its sync.
    void signOut() override {
        if (const auto manager = auth_.lock())
            (void)manager->requestSignOut();
    }

    bool canCreateNewShow() const override { return shows_ && userId(); }
    void createNewShow(AppState& state) override { state.createNewShow(); }
    bool canQuickStart() const override { return shows_ && shows_->currentShow(); }
    void quickStart(AppState& state) override { state.quickStart(); }
    bool isCurrentShowOwner() const override {
        const auto user = userId();
        if (!shows_ || !user || !shows_->currentShow())
            return false;
        const auto& collaborators = shows_->currentShow()->collaborators;
        const auto it = collaborators.find(*user);
        return it != collaborators.end() && it->second.role == CollaboratorRole::owner &&
               it->second.status == CollaboratorStatus::accepted;
    }
    void deleteShow(const std::string& showId) override {
        if (!shows_)
            return;
        // Leaving the show closes a changed scene editor: the operator is asked first.
        shows_->requestDeleteShow(showId, [](const std::optional<DocumentDatabaseError>& error) {
            if (error)
                ErrorLogger::shared().logMessage(error->message, "sync", ErrorSeverity::error, std::nullopt,
                                                 ErrorLogger::Context{{"operation", "deleteShow"}});
        });
    }
    std::vector<PaletteShow> shows() const override {
        std::vector<PaletteShow> listed;
        const auto user = userId();
        if (!shows_ || !user)
            return listed;
        for (const FirestoreShow& show : shows_->joinedShows(*user))
            listed.push_back(PaletteShow{show.id, show.name});
        return listed;
    }
    void selectShow(const PaletteShow& wanted) override {
        if (!shows_ || !wanted.id)
            return;
        for (const FirestoreShow& show : shows_->shows()) {
            if (show.id == wanted.id) {
                shows_->requestShow(show);
                return;
            }
        }
    }

private:
    std::optional<std::string> userId() const {
        const auto manager = auth_.lock();
        return manager ? manager->currentUserId() : std::nullopt;
    }

    std::weak_ptr<AuthManager> auth_;
    QPointer<ShowManager> shows_;
};

}  // namespace

std::vector<StoreEntitySchema> VelumbraApp::storeSchema() {
    return {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(),
            cueListEntitySchema(), syncOutboxEntitySchema()};
}

VelumbraApp::VelumbraApp(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      auth_(options_.auth ? options_.auth : AuthManager::shared()) {
    auth_->configure();
    // Older versions' keys move into the keyring, and the key store takes its copy of both
    // accounts, before anything asks for a key.
    APIKeyManager::migrateLegacyKeysV2();
    if (!options_.services.assistant)
        options_.services.assistant = std::make_shared<KeyStoreAssistantService>();
    // The shows follow this application's auth manager (the shared one follows the shared one).
    if (!options_.services.shows && options_.auth && options_.auth != AuthManager::shared()) {
        ShowManager::Options shows;
        shows.auth = auth_;
        shows.defaults = options_.services.defaults;
        options_.services.shows = std::make_shared<ManagedShowService>(std::make_shared<ShowManager>(std::move(shows)));
    }
    if (!options_.services.sync) {
        // The show's cloud sync (on the process-wide authentication client).
        SyncManager::Dependencies sync;
        sync.database = options_.services.database;
        sync.scheduler = options_.services.scheduler;
        sync.defaults = options_.services.defaults;
        sync.onPermissionDenied = [auth = std::weak_ptr<AuthManager>(auth_)] {
            if (auto manager = auth.lock())
                manager->markRealtimeSyncDegradedIfNeeded();
        };
        sync.onListenerDelivered = [auth = std::weak_ptr<AuthManager>(auth_)] {
            if (auto manager = auth.lock())
                manager->noteRealtimeSyncDelivered();
        };
        auto cloud = std::make_shared<CloudShowSyncService>(std::make_shared<SyncManager>(std::move(sync)));
        options_.services.sync = cloud;
        // Collaborators see this user leave at once: presence goes offline while the session
        // that may write it still stands.
        auth_->setBeforeSignOut([manager = std::weak_ptr<SyncManager>(cloud->sharedManager())](std::function<void()> done) {
            if (const auto sync = manager.lock())
                sync->presence().stopTracking(std::move(done));
            else
                done();
        });
        if (!options_.services.liveStateSink)
            options_.services.liveStateSink = cloud->liveStateSink();
        if (!options_.services.liveStates)
            options_.services.liveStates = cloud->sharedManager()->liveStateHandler();
    }
    // A headless run has no sign-in screen: a guest is signed in once the launch restore found
    // nobody (unless the operator signed out). The window's root view shows the sign-in screen
    // instead. Either way a launch that stays signed out goes on with the show kept on stage.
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
    // Signing out leaves the show, and the scene editor with it: unsaved edits are asked about
    // first, as for a show switch.
    auth_->setSignOutGuard(this, [state = appState_.get()](std::function<void()> retry) {
        return state->selectionManager().mayCloseSceneEditor(std::move(retry));
    });
    // The show's programs wait for upload with the rest of its edits, offline too.
    // Every listener of the show, the show list's too, lives the show sync's lifecycle; the
    // programs are kept on this computer with the show for a launch without the cloud.
    if (auto* cloud = dynamic_cast<CloudShowSyncService*>(options_.services.sync.get())) {
        if (auto* programs = qobject_cast<SceneConfigSyncManager*>(&appState_->sceneConfigSyncManager())) {
            programs->setKeptCopiesFolder(AppPaths::appSubfolder(QStringLiteral("ShowPrograms")));
            programs->setOutbox(cloud->sharedManager());
            // The show's timeline plays on from here as its programs do.
            appState_->showTimelineStore().setKeptCopiesFolder(AppPaths::appSubfolder(QStringLiteral("ShowTimelines")));
        }
        if (auto* shows = appState_->showManager().manager())
            shows->setListenerLifecycle(cloud->sharedManager());
    }
    // The first frame on the wire is the restored look, not a dark one before it.
    appState_->holdOutputUntilLookRestored(AppState::launchOutputHold);
    MCPBridgeHandlers::useAppState(MCPBridgeHandlers::sharedServices(), *appState_);
    MCPBridgeHandlers::sharedServices().capture = std::make_shared<StageScreenCapture>(*appState_);
    // The assistant's key: the same store the key routes and the settings write to.
    appState_->setSceneChatKeyProvider([] { return APIKeyManager::openAIKey(); });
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
    if (launchSignedOut_)
        continueSignedOut();
}

VelumbraApp::~VelumbraApp() {
    auth_->setSignOutGuard(this, {});
    if (paletteServices_ && CommandPaletteServices::shared() == paletteServices_)
        CommandPaletteServices::setShared(nullptr);
    delete settings_.data();
    delete window_.data();
    MCPBridgeHandlers::useDefaultServices(MCPBridgeHandlers::sharedServices());
    ConsoleViewContext::setProvider({});
    consoleContext_.reset();
    appState_.reset();
}

void VelumbraApp::applicationWillTerminate() {
    if (auto* window = qobject_cast<MainWindow*>(window_.data()))
        window->keepFrameNow();
    delegate().applicationWillTerminate();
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
    auto palette = std::make_shared<AppPaletteServices>(auth_, appState_->showManager().manager());
    paletteServices_ = palette;
    CommandPaletteServices::setShared(palette);
    MainWindow::Actions actions;
    actions.openSettings = [this] { openSettings(); };
    // The profile popover's "Account Settings..." asks for the window this way.
    connect(&AppNotifications::shared(), &AppNotifications::posted, this,
            [this](const QString& name, const QVariant&) {
                if (name == AppNotifications::openSettingsRequested)
                    openSettings();
            });
    actions.signOut = [palette] { palette->signOut(); };
    actions.isSignedIn = [palette] { return palette->canSignOut(); };
    actions.pendingInvite = &pendingInvite_;
    DrawerServices services;
    services.auth = auth_;
    auto* window = new MainWindow(*appState_, std::move(actions), std::move(services));
    window_ = window;
    delegate_.appState = appState_.get();
    connect(auth_.get(), &AuthManager::authStateChanged, window, &MainWindow::refreshMenus);
    window->show();
}

void VelumbraApp::signInGuestIfSignedOut() {
    const AuthState::Case kind = auth_->authState().kind();
    if (kind == AuthState::Case::unknown)
        return;
    UserDefaults& defaults = options_.services.defaults ? *options_.services.defaults : UserDefaults::standard();
    if (launchSignInDone_) {
        // A sign-out is how the operator left the app: the next launch stays signed out too.
        if (kind == AuthState::Case::signedIn)
            defaults.remove(QLatin1String(signedOutKey));
        else
            defaults.setValue(QLatin1String(signedOutKey), true);
        return;
    }
    launchSignInDone_ = true;
    if (auth_->authState().isSignedIn())
        return;
    // Only the operator's own sign-out counts as leaving signed out: a launch that finds nobody
    // for another reason (a session still being restored) waits for its sign-in.
    if (!defaults.boolValue(QLatin1String(signedOutKey), false)) {
        if (options_.headless)
            auth_->signInAnonymously();
        return;
    }
    launchSignedOut_ = true;
    continueSignedOut();
}

void VelumbraApp::continueSignedOut() {
    // Before the state exists the constructor calls this again once it does.
    if (!appState_ || initError_ || !appState_->continueKeptShowSignedOut())
        return;
    // The sign-in screen starts no output of its own: the kept show's stage goes on without it.
    if (!options_.headless) {
        QPointer<AppState> state(appState_.get());
        QTimer::singleShot(0, this, [state] {
            if (state)
                state->startServices();
        });
    }
}

void VelumbraApp::openSettings() {
    if (options_.headless || initError_)
        return;
    if (!settings_)
        settings_ = new SettingsView(*appState_, auth_);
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
        return;
    }
    // A code admits whoever holds it: its length only.
    velumbraAppLog().info(QStringLiteral("[VelumbraApp] Invite code pending (%1 characters)").arg(component.size()));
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
