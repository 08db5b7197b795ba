#include "app/velumbra_app.h"

#include "assistant/chat/api_key_manager.h"
#include "app/data_store_error_view.h"
#include "app/content_view.h"
#include "app/main_window.h"
#include "app/window_test_support.h"
#include "cloud/auth/auth_manager.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/testing/document_file.h"
#include "state/cloud_show_sync_service.h"
#include "dmx/output/ui/dmx_output_section.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/ui/physical_outputs_card.h"
#include "dmx/output/usb_dmx_interface.h"
#include "log_capture.h"
#include "platform/auth_client.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "test_environment.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

class FakeShows final : public ShowService {
public:
    void publish(std::optional<CurrentShow> show) { setCurrentShow(std::move(show)); }
};

class VelumbraAppTest : public ::testing::Test {
protected:
    VelumbraApp::Options options(bool inMemory = true) {
        VelumbraApp::Options o;
        if (inMemory)
            o.openStore = [] { return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}}; };
        o.services.defaults = defaults.get();
        o.services.shows = shows;
        o.services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        return o;
    }
    testing::ScopedAppSupportFolder support;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<FakeShows> shows = std::make_shared<FakeShows>();
};

TEST_F(VelumbraAppTest, InviteLinks) {
    VelumbraApp app(options());
    struct Case {
        const char* url;
        std::optional<std::string> code;
        int errorLines;
    };
    const Case cases[] = {
        {"velumbra://invite/abc123", "ABC123", 0},
        {"velumbra://invite/ab", std::nullopt, 1},
        {"velumbra://invite", std::nullopt, 0},
        {"velumbra://invite/", std::nullopt, 1},  // the root "/" is a component, and refused
        {"velumbra://other/ABC123", std::nullopt, 0},
        {"https://invite/ABC123", std::nullopt, 0},
        {"velumbra://invite/x/zyx987", "ZYX987", 0},
    };
    for (const auto& c : cases) {
        app.pendingInvite().clear();
        testing::LogCapture log;
        app.handleOpenURL(QUrl(QString::fromLatin1(c.url)));
        EXPECT_EQ(app.pendingInvite().code(), c.code) << c.url;
        EXPECT_EQ(log.count("com.velumbra.App", "Invalid invite code format"), c.errorLines) << c.url;
        for (const auto& entry : log.entries())
            EXPECT_FALSE(entry.message.contains(QStringLiteral("ab"), Qt::CaseSensitive) &&
                         entry.message.contains(QStringLiteral("Invalid")))
                << "the refused code itself is never logged";
    }
}

TEST_F(VelumbraAppTest, AnEmptyStoreIsSeededWithTheBuiltInScenesOnce) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("LocalStore.sqlite"));
    auto o = options(false);
    o.openStore = [path] {
        return LocalObjectStore::OpenResult{LocalObjectStore::openFile(path, VelumbraApp::storeSchema()), {}};
    };
    {
        VelumbraApp first(o);
        EXPECT_EQ(first.appState().scenes().size(), 6u);
    }
    VelumbraApp second(o);
    EXPECT_EQ(second.appState().scenes().size(), 6u);
}

TEST_F(VelumbraAppTest, TheApplicationsShowSyncUploadsEditsOfTheOpenedShow) {
    auto o = options();
    const QString file = testing::newDocumentFile();
    auto documents = testing::openDocumentFile(file);
    o.services.database = documents;
    VelumbraApp app(o);
    AppState& state = app.appState();
    auto* cloud = dynamic_cast<CloudShowSyncService*>(&state.syncManager());
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->layoutSyncService().get(), &cloud->manager().layoutHandler());
    // No guest is signed in at launch any more: this case signs one in itself.
    AuthClient::shared()->signInAnonymously();
    ASSERT_TRUE(testing::waitUntil([] { return AuthClient::shared()->currentUser().has_value(); }));

    shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
    state.switchToShow("show-1", AuthClient::shared()->currentUser()->uid);
    ASSERT_TRUE(testing::waitUntil([&] { return cloud->manager().listenersAttachedForShow() == "show-1"; }));
    const auto fixture = state.addFixture("Spot", "generic-par", 1, std::nullopt, std::nullopt, 1);
    state.syncManager().save();
    ASSERT_TRUE(testing::waitUntil([&] {
        return testing::getAndWait(*documents, FirestorePath::showDocument("show-1", "fixtures", fixture->id())).exists;
    }));
    state.stopShowSync();
}

// Headless, a launch that finds nobody signed in signs a guest in; but a sign-out is how the
// operator left the app, so the next launch stays signed out until someone signs in again.
TEST_F(VelumbraAppTest, AHeadlessRelaunchStaysSignedOutAfterASignOut) {
    auto o = options();
    o.headless = true;
    const auto auth = AuthManager::shared();
    const auto launch = [&] {
        auto app = std::make_unique<VelumbraApp>(o);
        EXPECT_TRUE(testing::waitUntil([&] { return auth->authState().kind() != AuthState::Case::unknown; }));
        return app;
    };
    auto app = launch();
    ASSERT_TRUE(testing::waitUntil([&] { return auth->authState().isSignedIn(); }));
    EXPECT_EQ(auth->signOut(), std::nullopt);
    ASSERT_TRUE(testing::waitUntil([&] { return auth->authState().kind() == AuthState::Case::signedOut; }));
    app.reset();

    app = launch();
    QCoreApplication::processEvents();  // a guest sign-in asked at launch is under way by now
    EXPECT_EQ(auth->authState().kind(), AuthState::Case::signedOut);
    EXPECT_FALSE(AuthClient::shared()->currentUser().has_value());
    bool signedIn = false;
    auth->signInAnonymously([&](auto) { signedIn = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return signedIn && auth->authState().isSignedIn(); }));
    app.reset();

    // Signed in again, then the session lost without a sign-out in the app: a launch that finds
    // nobody signs the guest in as before.
    EXPECT_EQ(auth->signOut(), std::nullopt);
    ASSERT_TRUE(testing::waitUntil([&] { return auth->authState().kind() == AuthState::Case::signedOut; }));
    app = launch();
    EXPECT_TRUE(testing::waitUntil([&] { return auth->authState().isSignedIn(); }));
    app.reset();
}

// The application's state asks the key store: with a key kept from an older version's settings,
// an empty rig opens the assistant once the show's first sync is in, and the chat client sends
// that key.
TEST_F(VelumbraAppTest, TheStateAsksTheKeyStoreWhichTheMigrationsFilledAtStart) {
    auto keychain = std::make_shared<InMemoryKeychain>();
    Keychain::setShared(keychain);
    UserDefaults::standard().setValue(APIKeyManager::kLegacyOpenAIDefault, "sk-app-legacy");
    auto o = options();
    o.services.database = testing::openDocumentFile(testing::newDocumentFile());
    {
        VelumbraApp app(o);
        // No keyring here: the key serves from memory, the setting stays for the next start.
        EXPECT_EQ(APIKeyManager::openAIKey(), "sk-app-legacy");
        EXPECT_FALSE(APIKeyManager::keysStoredSecurely());
        EXPECT_EQ(UserDefaults::standard().string(APIKeyManager::kLegacyOpenAIDefault), QStringLiteral("sk-app-legacy"));
        AppState& state = app.appState();
        state.setFlag(AppState::Flag::showSceneAIChat, false);
        AuthClient::shared()->signInAnonymously();
        ASSERT_TRUE(testing::waitUntil([] { return AuthClient::shared()->currentUser().has_value(); }));
        shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        state.switchToShow("show-1", AuthClient::shared()->currentUser()->uid);
        EXPECT_TRUE(testing::waitUntil([&] { return state.flag(AppState::Flag::showSceneAIChat); }));
        state.stopShowSync();
    }
    UserDefaults::standard().remove(APIKeyManager::kLegacyOpenAIDefault);
    Keychain::setShared(nullptr);
}

TEST_F(VelumbraAppTest, AnUnopenableStoreShowsUnableToStart) {
    auto o = options(false);
    o.openStore = [] {
        return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()),
                                            QStringLiteral("disk I/O error")};
    };
    VelumbraApp app(std::move(o));
    ASSERT_TRUE(app.initError());
    EXPECT_EQ(app.delegate().appState, nullptr);
    app.showWindows();
    ASSERT_NE(app.mainWindow(), nullptr);
    QStringList texts;
    for (auto* label : app.mainWindow()->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Unable to Start")));
    EXPECT_TRUE(texts.contains(QStringLiteral("The app's data store could not be initialized.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("disk I/O error")));
}

TEST_F(VelumbraAppTest, TheWindowListsTheShowsOutputsAndBlackoutToggles) {
    {
        PhysicalOutputStore outputs(*defaults);
        outputs.setActiveShow(QStringLiteral("show-1"));
        outputs.addPatch(UniverseOutputPatch::sacn(7, 100, "127.0.0.1"), 0);
    }
    auto auth = AuthClient::shared();
    auth->signInAnonymously();
    ASSERT_TRUE(testing::waitUntil([&] { return auth->currentUser().has_value(); }));
    shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
    VelumbraApp app(options());
    app.showWindows();
    auto* window = qobject_cast<MainWindow*>(app.mainWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velumbra"));
    EXPECT_EQ(window->size(), QSize(900, 700));
    ASSERT_TRUE(window_test::signInAsGuest(app));
    // The menu follows the auth manager once its launch restore has answered.
    EXPECT_TRUE(testing::waitUntil([&] { return window->signOutAction()->isVisible(); }));
    ASSERT_TRUE(testing::waitUntil([&] { return app.appState().dmxStateManager().isEngineRunning(); }));
    // The toolbar's gear opens the show's output settings.
    window->contentView()->settingsButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return window->findChild<DMXOutputSection*>() != nullptr; }));
    // Each output's status dot tells its live state.
    ASSERT_TRUE(testing::waitUntil([&] {
        for (auto* widget : window->findChildren<QWidget*>())
            if (widget->toolTip() == QStringLiteral("Sending"))
                return true;
        return false;
    }));

    // Pressed once the show's look is back (before it, the press waits for it).
    ASSERT_TRUE(testing::waitUntil([&] { return !app.appState().stageOnItsWay(); }));
    DMXEngine& engine = app.appState().dmxStateManager().dmxEngine();
    engine.setChannelsImmediately({{1, 200}}, 0);
    window->blackoutAction()->trigger();
    EXPECT_TRUE(engine.isBlackout());
    window->blackoutAction()->trigger();
    EXPECT_FALSE(engine.isBlackout());
    EXPECT_EQ(window->blackoutAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+B")));
}

}  // namespace
}  // namespace velumbra
