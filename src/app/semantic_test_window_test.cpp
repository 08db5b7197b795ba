// The semantic test tool in the running application: the rail's "Test" shows only for the
// developer account's address; it opens the grouped profile list, a chosen profile opens its
// detail panel with only the virtual fixture on the stage, and closing the panel gives the rig
// back to the visualisation.

#include "app/sidebar_navigation_view.h"
#include "app/window_test_support.h"
#include "cloud/auth/testing/rest_auth_test_support.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "show/programs/ui/semantic_test_detail_view.h"
#include "show/programs/ui/semantic_test_fixture_list_view.h"
#include "show/programs/ui/semantic_test_widgets.h"
#include "stage/visualization/ui/babylon_stage_view.h"
#include "stage/visualization/ui/stage_visualization_view.h"
#include "stage/visualization/visualization_engine.h"
#include "state/app_state_stage.h"
#include "state/semantic_test_state.h"
#include "state/selection_manager.h"
#include "view_snapshot.h"

#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using namespace window_test;

// Each test gets a complete application built over in-memory stores, a scripted auth client and a
// new document file, then drives it with real mouse clicks. Members are declared so that what the
// app borrows comes before the app itself, and SetUp and TearDown handle the process-wide state
// (animations, shared defaults, shared auth client).
class SemanticTestWindow : public ::testing::Test {
protected:
    // The developer address and the stored session are in place before the app is constructed,
    // because the app is meant to find them at launch. The two addresses must match: the first
    // test asserts isDeveloperAccount() on the rail.
    void SetUp() override {
        Motion::setAnimationsEnabled(false);
        UserDefaults::standard().setValue(QString::fromLatin1(SidebarNavigationView::developerAccountKey),
                                          QStringLiteral("dev@example.org"));
        // A signed-in account as a launch finds it: a stored session with its address.
        scope.emplace(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1"), QString(),
                      Keychain::inMemory(), restDefaults.get());
        Keychain::shared()->write(FirebaseRESTAuth::kKeychainService, FirebaseRESTAuth::kIdTokenAccount, "stored-id");
        Keychain::shared()->write(FirebaseRESTAuth::kKeychainService, FirebaseRESTAuth::kRefreshTokenAccount, "stored-refresh");
        restDefaults->setValue(QStringLiteral("com.tovavelumbra.auth.userId"), QStringLiteral("dev"));
        restDefaults->setValue(QStringLiteral("com.tovavelumbra.auth.userEmail"), QStringLiteral("dev@example.org"));
        restDefaults->setValue(QStringLiteral("com.tovavelumbra.auth.provider"), QStringLiteral("password"));
        client = std::make_shared<testing::ScriptedAuthClient>();
        // Id and address repeat those of the stored session above, so the scripted client and the
        // stored values describe one user.
        client->user = AuthUser{"dev", false, std::string("dev@example.org")};
        AuthClient::setShared(client);
        auth = testing::configuredManager(client);
        shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        VelumbraApp::Options o;
        // The store is opened through a callback, so each app built here starts on an empty
        // in-memory store with the app's own schema.
        o.openStore = [] { return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}}; };
        // Only a raw pointer is handed over. The fixture keeps ownership, so defaults has to
        // outlive app.
        o.services.defaults = defaults.get();
        o.services.shows = shows;
        o.services.database = testing::openDocumentFile(testing::newDocumentFile());
        o.services.scenePrograms = std::make_shared<SceneConfigSyncManager>(o.services.database);
        o.services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        o.auth = auth;
        app = std::make_unique<VelumbraApp>(std::move(o));
        app->showWindows();
        window = qobject_cast<MainWindow*>(app->mainWindow());
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown, so
        // the tests can use window without checking it again.
        ASSERT_NE(window, nullptr);
        // Sign-in is not assumed to be complete when the windows appear; without this wait a test
        // could click the rail before the account is known.
        ASSERT_TRUE(testing::waitUntil([&] { return auth->authState().isSignedIn(); }));
        settle();
    }
    // The app goes first, while the defaults, the auth manager and the auth scope it was built on
    // still exist. After that the process-wide settings are put back, so the next test does not
    // inherit them.
    void TearDown() override {
        app.reset();
        Motion::setAnimationsEnabled(true);
        UserDefaults::standard().remove(QString::fromLatin1(SidebarNavigationView::developerAccountKey));
        AuthClient::setShared(nullptr);
        auth.reset();
        scope.reset();
    }
    // processEvents() alone does not reliably deliver deleteLater() requests, so they are sent
    // explicitly; otherwise a replaced panel could linger. Several rounds run because handling one
    // event may post another. Work that depends on a timer or another process can still be pending
    // afterwards, which is why the tests also use waitUntil.
    static void settle() {
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Ids come back in the engine's own order, so comparing two results checks order as well as
    // content.
    std::vector<std::string> drawnFixtureIds() {
        std::vector<std::string> ids;
        for (const auto& fixture : app->appState().visualizationEngine().fixtures())
            ids.push_back(fixture.id);
        return ids;
    }

    testing::ScopedAppSupportFolder support;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<UserDefaults> restDefaults = UserDefaults::inMemory();
    std::optional<testing::RESTAuthScope> scope;
    std::shared_ptr<DrivenShows> shows = std::make_shared<DrivenShows>();
    std::shared_ptr<testing::ScriptedAuthClient> client;
    std::shared_ptr<AuthManager> auth;
    std::unique_ptr<VelumbraApp> app;
    // Borrowed from app and dangling once TearDown has reset it.
    MainWindow* window = nullptr;
};

// Walks one session from start to end: a rig with one fixture, the list, a first profile, a second
// profile, then close. The later steps rely on the state left by the earlier ones.
TEST_F(SemanticTestWindow, TestOpensTheListAndAProfileItsDetailOnTheStageAlone) {
    AppState& state = app->appState();
    DrawerContainerView* drawer = window->contentView()->drawer();
    auto* rail = drawer->rail();
    ASSERT_TRUE(rail->isDeveloperAccount());
    SidebarIconButton* testButton = rail->sectionButton(SidebarSection::semanticTest);
    ASSERT_NE(testButton, nullptr);
    state.addFixture("Par", "lumora-par-7x10-rgb", 1, std::nullopt, std::nullopt, 1);
    state.refreshFixtures();
    settle();
    // The stage redraws on its own schedule: wait for what it draws rather than one settle.
    ASSERT_TRUE(testing::waitUntil([&] { return drawnFixtureIds().size() == 1u; }));
    // Kept as the reference for the last step, where the stage must show exactly these ids again.
    const auto rig = drawnFixtureIds();

    QTest::mouseClick(testButton, Qt::LeftButton);
    settle();
    auto* list = qobject_cast<SemanticTestFixtureListView*>(drawer->levelOneContent());
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    const QStringList headings = list->headings();
    // Fatal, because first() below must not be called on an empty list.
    ASSERT_FALSE(headings.isEmpty());
    EXPECT_EQ(headings.first(), QStringLiteral("PAR LIGHTS"));
    EXPECT_TRUE(headings.contains(QStringLiteral("MOVING HEADS")));
    // indexOf gives -1 for a missing heading. If LASERS were absent the comparison would be
    // against -1 and fail; an absent MOVING HEADS would slip through here, but the check above
    // catches it.
    EXPECT_LT(headings.indexOf(QStringLiteral("MOVING HEADS")), headings.indexOf(QStringLiteral("LASERS")));
    testing::snapshotView(*list, QStringLiteral("velumbra_semantic_test_list"), QSize(300, 900));

    SemanticTestRow* head = list->row("vireo-wash-19");
    ASSERT_NE(head, nullptr);
    QTest::mouseClick(head, Qt::LeftButton);
    settle();
    EXPECT_TRUE(head->isSelected());
    SemanticTestState& test = state.stage().semanticTestState();
    EXPECT_EQ(test.selectedProfileId(), "vireo-wash-19");
    // Selecting a profile must also have created the virtual fixture; the stage check that follows
    // depends on it.
    ASSERT_NE(test.virtualFixture(), nullptr);
    // Equality with a one-element list proves two things at once: the virtual fixture is drawn and
    // the Par added earlier is not.
    EXPECT_TRUE(testing::waitUntil(
        [&] { return drawnFixtureIds() == std::vector<std::string>{"semantic-test-fixture"}; }));
    auto* detail = qobject_cast<SemanticTestDetailView*>(drawer->levelTwoContent());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->profileId(), "vireo-wash-19");
    EXPECT_TRUE(detail->isVisible());
    // This row depends on the profile: it exists for the wash selected here and must be missing
    // for the par selected below.
    ASSERT_NE(detail->scenarioRow("Aim: Center"), nullptr);

    // Another profile builds a fresh panel for it.
    SemanticTestRow* parRow = list->row("lumora-par-7x10-rgb");
    ASSERT_NE(parRow, nullptr);
    QTest::mouseClick(parRow, Qt::LeftButton);
    settle();
    EXPECT_FALSE(head->isSelected());
    // Fetched again rather than reusing detail, since settle() runs deferred deletions and the
    // earlier panel may be gone by now.
    auto* par = qobject_cast<SemanticTestDetailView*>(drawer->levelTwoContent());
    ASSERT_NE(par, nullptr);
    EXPECT_EQ(par->profileId(), "lumora-par-7x10-rgb");
    EXPECT_EQ(par->scenarioRow("Aim: Center"), nullptr);

    // Closing hands the rig back; the virtual fixture stays.
    auto* close = par->findChild<QAbstractButton*>(QStringLiteral("semanticTestClose"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    settle();
    // An empty second level is how the selection manager reports that no detail panel is open.
    EXPECT_EQ(state.selectionManager().activeLevelTwo(), std::nullopt);
    EXPECT_TRUE(testing::waitUntil([&] { return drawnFixtureIds() == rig; }));
    EXPECT_NE(test.virtualFixture(), nullptr);
}

// Checks the layout at a wide and a narrow window size while the panel stays open, so it also
// covers resizing a panel that is already built.
TEST_F(SemanticTestWindow, TheSequencesTabFitsItsPanel) {
    DrawerContainerView* drawer = window->contentView()->drawer();
    QTest::mouseClick(drawer->rail()->sectionButton(SidebarSection::semanticTest), Qt::LeftButton);
    settle();
    auto* list = qobject_cast<SemanticTestFixtureListView*>(drawer->levelOneContent());
    ASSERT_NE(list, nullptr);
    SemanticTestRow* par = list->row("lumora-bar-8-rgb");  // several heads: every preset sequence
    ASSERT_NE(par, nullptr);
    QTest::mouseClick(par, Qt::LeftButton);
    settle();
    auto* detail = qobject_cast<SemanticTestDetailView*>(drawer->levelTwoContent());
    ASSERT_NE(detail, nullptr);
    for (const QSize size : {QSize(1440, 900), QSize(900, 700)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        detail->setSelectedTab(2);
        settle();
        // Nothing of the tab reaches past the panel's right edge.
        for (QWidget* child : detail->findChildren<QWidget*>()) {
            // Hidden children may hold stale geometry, and a child that is its own window is not
            // laid out inside the panel, so neither says anything about the fit.
            if (!child->isVisible() || child->isWindow())
                continue;
            // The mapped point is one past the child's last column. A child 100 wide at x 200
            // gives 300, which still fits a panel 300 wide.
            const int right = child->mapTo(detail, QPoint(child->width(), 0)).x();
            // Not fatal, so one run reports each widget that sticks out, with its class and object
            // name.
            EXPECT_LE(right, detail->width()) << child->metaObject()->className() << " "
                                              << child->objectName().toStdString();
        }
        // Screenshots are taken only when this variable names a folder. The folder has to exist,
        // as saving does not create it. The name carries the requested size, for example
        // sequences-tab-1440x900.png.
        const QString folder = qEnvironmentVariable("VELUMBRA_WINDOW_SHOTS");
        if (!folder.isEmpty())
            window->grab().save(QStringLiteral("%1/sequences-tab-%2x%3.png").arg(folder).arg(size.width()).arg(size.height()));
    }
}

// Ends the test through its state instead of the close button, so the panel can disappear only if
// the interface follows that state.
TEST_F(SemanticTestWindow, EndingTheTestClosesItsPanel) {
    AppState& state = app->appState();
    DrawerContainerView* drawer = window->contentView()->drawer();
    QTest::mouseClick(drawer->rail()->sectionButton(SidebarSection::semanticTest), Qt::LeftButton);
    settle();
    auto* list = qobject_cast<SemanticTestFixtureListView*>(drawer->levelOneContent());
    ASSERT_NE(list, nullptr);
    QTest::mouseClick(list->row("vireo-wash-19"), Qt::LeftButton);
    settle();
    ASSERT_NE(qobject_cast<SemanticTestDetailView*>(drawer->levelTwoContent()), nullptr);

    // What "/semantic-test/deactivate" does.
    state.stage().semanticTestState().deactivate();
    settle();
    // The selection and the drawer are checked separately: one could be cleared while the other
    // still held the old panel. The list on the first level must remain open.
    EXPECT_EQ(state.selectionManager().activeLevelTwo(), std::nullopt);
    EXPECT_EQ(drawer->levelTwoContent(), nullptr);
    EXPECT_TRUE(list->isVisible());
}

// The test's own 3D stage never takes the app's stage reference: the camera presets and the
// stage screenshot go on reaching the main stage while the test is open and after it closed.
TEST_F(SemanticTestWindow, TheAppStageKeepsItsReferenceThroughTheTest) {
    AppState& state = app->appState();
    // Tells the two stages apart by object name: true looks for the test's stage, false for one
    // with another name. Null means that no matching stage with a scene view exists yet or any
    // more, so callers can poll on it.
    const auto stageView = [&](bool test) -> QObject* {
        for (auto* view : window->findChildren<StageVisualizationView*>())
            if ((view->objectName() == QStringLiteral("semanticTestStage")) == test)
                if (auto* scene = view->findChild<BabylonStageView*>())
                    return scene->webView();
        return nullptr;
    };
    ASSERT_TRUE(testing::waitUntil([&] { return stageView(false) != nullptr; }));
    QObject* appStage = stageView(false);
    // Compares object identity, so a different web view in the same role would not pass.
    ASSERT_TRUE(testing::waitUntil([&] { return state.stage().stageWebView() == appStage; }));

    DrawerContainerView* drawer = window->contentView()->drawer();
    QTest::mouseClick(drawer->rail()->sectionButton(SidebarSection::semanticTest), Qt::LeftButton);
    settle();
    auto* list = qobject_cast<SemanticTestFixtureListView*>(drawer->levelOneContent());
    ASSERT_NE(list, nullptr);
    QTest::mouseClick(list->row("vireo-wash-19"), Qt::LeftButton);
    settle();
    // The test's stage must exist before the reference is compared; otherwise the check would pass
    // simply because nothing had been there to replace it.
    ASSERT_TRUE(testing::waitUntil([&] { return stageView(true) != nullptr; }));
    EXPECT_EQ(state.stage().stageWebView(), appStage);

    auto* detail = qobject_cast<SemanticTestDetailView*>(drawer->levelTwoContent());
    ASSERT_NE(detail, nullptr);
    QTest::mouseClick(detail->findChild<QAbstractButton*>(QStringLiteral("semanticTestClose")), Qt::LeftButton);
    settle();
    // Waiting until the second stage is destroyed brings its teardown into the test, where the
    // app's reference could also be cleared by mistake.
    ASSERT_TRUE(testing::waitUntil([&] { return stageView(true) == nullptr; }));
    EXPECT_EQ(state.stage().stageWebView(), appStage);
    // The main stage has to be the very same object, not one rebuilt after the test closed.
    EXPECT_EQ(stageView(false), appStage);
}

}  // namespace
}  // namespace velumbra
