#pragma once
// Shared set-up of the main window's view tests: an application state over a temporary
// store, in-memory settings, a show service the test drives and a registry of its own.

#include "ui/ui_test_support.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/sync/scene_config_sync_manager.h"
#include "ui/view_factories.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"
#include "app/drawer_container_view.h"
#include "app/content_view.h"
#include "app/main_window.h"
#include "app/velumbra_app.h"
#include "bridge/mcp_route_table.h"
#include "cloud/auth/auth_manager.h"
#include "platform/auth_client.h"
#include "ui/motion.h"
#include "test_environment.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <QApplication>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace velumbra::window_test {

// The scene-program sync on a document file of the test's own, so that programs saved to
// "show-1" by one test are not listed in the next.
inline std::shared_ptr<SceneConfigSyncManager> ownScenePrograms() {
    return std::make_shared<SceneConfigSyncManager>(testing::openDocumentFile(testing::newDocumentFile()));
}

class DrivenShows final : public ShowService {
public:
    void publish(std::optional<CurrentShow> show) { setCurrentShow(std::move(show)); }
};

class WindowTest : public ViewTest {
protected:
    WindowTest() {
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
    }

    void makeState() {
        AppStateServices services;
        services.defaults = defaults.get();
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        services.shows = shows;
        services.liveStates = liveStates;
        services.scenePrograms = ownScenePrograms();
        state = std::make_unique<AppState>(*store, std::move(services));
    }

    void storeFixture(const std::string& id, const std::string& name, std::int64_t address, std::int64_t universe = 1,
                      const std::string& profile = "vireo-wash-19") {
        storePatchedFixture(*store, PatchedFixture(id, name, profile, address, universe));
        store->save();
    }

    static void settle(int passes = 4) {
        for (int i = 0; i < passes; ++i)
            QApplication::processEvents();
    }

    testing::ScopedAppSupportFolder support;
    QTemporaryDir folder;
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<DrivenShows> shows = std::make_shared<DrivenShows>();
    // Live states "from other devices" the test publishes.
    std::shared_ptr<LiveStateSyncHandler> liveStates = std::make_shared<LiveStateSyncHandler>();
    ViewFactories factories;
    std::unique_ptr<AppState> state;
};

// The scene editor's "Discard Changes?" question on screen, whoever put it; none when none is.
inline QMessageBox* discardQuestion() {
    for (QWidget* shown : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(shown);
            box && box->isVisible() && box->windowTitle() == QStringLiteral("Discard Changes?"))
            return box;
    return nullptr;
}

// Signs the application's auth manager in as a guest unless someone already is (a manager
// signed out by an earlier test shows the sign-in screen, as a fresh machine does).
inline bool signInAsGuest(VelumbraApp& app) {
    AuthManager& auth = app.authManager();
    if (!testing::waitUntil([&] { return auth.authState().kind() != AuthState::Case::unknown; }))
        return false;
    if (!auth.authState().isSignedIn())
        auth.signInAnonymously();
    return testing::waitUntil([&] { return auth.authState().isSignedIn(); });
}

// The running application's own main window over its real state and the views registered with
// the shared registry, signed in as a guest with one show followed.
class RunningWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Motion::setAnimationsEnabled(false);
        auto auth = AuthClient::shared();
        auth->signInAnonymously();
        ASSERT_TRUE(testing::waitUntil([&] { return auth->currentUser().has_value(); }));
        shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        VelumbraApp::Options o;
        o.openStore = [] { return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}}; };
        o.services.defaults = defaults.get();
        o.services.shows = shows;
        // A document file of the test's own: the show sync would otherwise pull "show-1" as
        // earlier tests of this process left it.
        o.services.database = testing::openDocumentFile(testing::newDocumentFile());
        o.services.scenePrograms = std::make_shared<SceneConfigSyncManager>(o.services.database);
        o.services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        app = std::make_unique<VelumbraApp>(std::move(o));
        app->showWindows();
        window = qobject_cast<MainWindow*>(app->mainWindow());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(signInAsGuest(*app));
        // The show's first sync replaces what the store holds of it: records a test stores
        // before it ends could be pulled away again.
        ASSERT_TRUE(testing::waitUntil([&] { return app->appState().syncManager().initialSyncCompleted(); },
                                       std::chrono::seconds(20)));
        settle();
        drawer = window->contentView()->drawer();
    }
    void TearDown() override { Motion::setAnimationsEnabled(true); }

    static void settle() {
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    AppState& state() { return app->appState(); }

    // The window in front with the keyboard, as a user's keys reach it.
    void activate() {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        settle();
    }
    // A key as the user types it: to the focused widget, else to the window.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, key, modifiers);
        settle();
    }

    // One route of the bridge's table on the running state, as a client's POST reaches it.
    Json post(const std::string& path, const Json& body) {
        HTTPRequest request;
        request.method = "POST";
        request.path = path;
        request.body = dumpJson(body);
        std::optional<HTTPResponse> reply;
        MCPRouteTable::shared().route(request, state(), [&](HTTPResponse r) { reply = std::move(r); });
        EXPECT_TRUE(testing::waitUntil([&] { return reply.has_value(); }));
        return reply ? parseJson(reply->jsonData) : Json();
    }

    testing::ScopedAppSupportFolder support;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<DrivenShows> shows = std::make_shared<DrivenShows>();
    std::unique_ptr<VelumbraApp> app;
    MainWindow* window = nullptr;
    DrawerContainerView* drawer = nullptr;
};

// Runs this test program again on a private Xvfb display (the xcb platform), limited to
// `filter`, with `flag` set so the test knows it is the inner run; checks that one test passed.
inline void rerunOnPrivateXvfb(const QString& xvfb, const QString& screen, const QString& flag,
                               const QString& filter, int timeoutMs) {
    QProcess server;
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                        screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QByteArray number;
    ASSERT_TRUE(testing::waitUntil([&] {
        number += server.readAllStandardOutput();
        return number.contains('\n');
    }, std::chrono::seconds(15))) << "Xvfb did not start";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
    environment.insert(flag, QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    const bool finished = child.waitForFinished(timeoutMs);
    const QString output = QString::fromUtf8(child.readAll());
    server.terminate();
    server.waitForFinished(5000);
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// True inside the run on a private X server with a screen of `screen` ("1024x768x24"), marked
// by `flag`; otherwise runs the current test there and gives false.
inline bool onOwnScreen(const char* screen, const char* flag) {
    if (qEnvironmentVariableIsSet(flag))
        return true;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        ADD_FAILURE() << "Needs Xvfb (scripts/debian-packages.txt lists it)";
        return false;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    rerunOnPrivateXvfb(xvfb, QString::fromLatin1(screen), QString::fromLatin1(flag),
                       QStringLiteral("%1.%2").arg(QString::fromLatin1(info->test_suite_name()),
                                                   QString::fromLatin1(info->name())),
                       600000);
    return false;
}

}  // namespace velumbra::window_test
