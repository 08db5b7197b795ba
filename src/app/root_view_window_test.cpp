// The running window's root view over the real state, the embedded sign-in and a show manager
// on a document file of the test's own: the screens and "GET /state/app" agreeing on each, the
// reactions to the current show, to sign-out and to invite links, new shows and the quick start
// from "Get Started" and from the bridge route.

#include "app/command_catalogue.h"
#include "app/drawer_container_view.h"
#include "app/root_screens.h"
#include "app/root_view.h"
#include "app/window_test_support.h"
#include "bridge/mcp_route_table.h"
#include "cloud/auth/ui/account_settings_section.h"
#include "cloud/auth/ui/login_view.h"
#include "cloud/auth/ui/user_profile_button.h"
#include "cloud/auth/ui/upgrade_account_sheet.h"
#include "cloud/shows/pending_invite.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/testing/steered_document_database.h"
#include "cloud/shows/ui/join_show_sheet.h"
#include "cloud/shows/ui/show_list_view.h"
#include "cloud/shows/ui/show_row_view.h"
#include "cloud/shows/ui/show_settings_view.h"
#include "model/festival_names.h"
#include "show/programs/model/scene_config_json.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/programs/ui/matrix_grid_view.h"
#include "show/programs/ui/scene_matrix_editor_view.h"
#include "show/scenes/current_show_source.h"
#include "state/managed_show_service.h"
#include "state/scene_chat_view_model.h"
#include "ui/themed_label.h"
#include "log_capture.h"
#include "view_snapshot.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace velumbra::window_test {
namespace {

// Each test starts as a signed-in guest on the show list, over a document file of its own. The
// tests act through the show manager, the widgets or the bridge routes, and read the result from
// the root view, the app state and the sync manager. Much of the work finishes later on the event
// loop, so an effect is awaited with waitUntil before it is checked.
class RootWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The setting is static and outlives this fixture's objects, so TearDown has to turn it on
        // again for whatever runs next in the process. GoogleTest calls TearDown even when an
        // assertion in here ends SetUp early.
        Motion::setAnimationsEnabled(false);
        auto client = AuthClient::shared();
        client->signInAnonymously();
        ASSERT_TRUE(testing::waitUntil([&] { return client->currentUser().has_value(); }));
        database = testing::openDocumentFile(testing::newDocumentFile());
        ShowManager::Options options;
        // Wraps the same database that the app's services get unwrapped below. A failure set on
        // the wrapper therefore meets only what the show manager does; the scene program sync,
        // seedShow and direct deletions still reach the file.
        steered = std::make_shared<testing::SteeredDocumentDatabase>(database);
        options.database = steered;
        options.defaults = defaults.get();
        // The manager is shared with the app through ManagedShowService below. What a test does on
        // this pointer, such as selecting or renaming a show, is thus done to the very manager the
        // window is watching.
        manager = std::make_shared<ShowManager>(std::move(options));
        VelumbraApp::Options o;
        // The object store lives in memory, so nothing kept there carries over from one test to
        // the next.
        o.openStore = [] {
            return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}};
        };
        o.services.defaults = defaults.get();
        o.services.database = database;
        o.services.scenePrograms = std::make_shared<SceneConfigSyncManager>(database);
        o.services.shows = std::make_shared<ManagedShowService>(manager);
        o.services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                      std::make_shared<SIUDIInterface>());
        app = std::make_unique<VelumbraApp>(std::move(o));
        app->showWindows();
        // The cast gives null if the app's main window is of another type, and the assertions stop
        // here before root or window is used. Both are plain pointers obtained from the app and
        // are good only as long as it lives.
        window = qobject_cast<MainWindow*>(app->mainWindow());
        ASSERT_NE(window, nullptr);
        root = window->rootView();
        ASSERT_NE(root, nullptr);
        // Every screen the root shows, with what the route said at that moment.
        QObject::connect(root, &RootView::screenChanged, root, [this](RootScreen screen) {
            // The route is asked inside the signal, so the bridge has to agree at the moment of
            // the change and not merely some time later. The connection is made before the guest
            // signs in, which puts the screens on the way to the show list into the record too.
            seen.emplace_back(screen, routeScreen());
        });
        ASSERT_TRUE(signInAsGuest(*app));
        // The starting point the tests rely on: the root has settled on the show list, and no show
        // is current yet.
        ASSERT_TRUE(testing::waitUntil([&] { return root->screen() == RootScreen::showList; }, std::chrono::seconds(10)));
    }
    // The app goes first, while the defaults, the database and the manager it was given still
    // exist. After the reset neither window nor root may be used.
    void TearDown() override {
        app.reset();
        Motion::setAnimationsEnabled(true);
    }

    // Calls the route table directly, without a network connection. A reply may come after route()
    // has returned, so it is caught in an optional and awaited for up to 20 seconds; without one
    // the expectation fails and the caller gets a default-constructed Json. A POST carries an
    // empty JSON object, any other method an empty body.
    Json route(const std::string& method, const std::string& path) {
        HTTPRequest request;
        request.method = method;
        request.path = path;
        request.body = method == "POST" ? "{}" : "";
        std::optional<HTTPResponse> reply;
        MCPRouteTable::shared().route(request, app->appState(), [&](HTTPResponse r) { reply = std::move(r); });
        EXPECT_TRUE(testing::waitUntil([&] { return reply.has_value(); }, std::chrono::seconds(20))) << path;
        return reply ? parseJson(reply->jsonData) : Json();
    }
    std::string routeScreen() { return route("GET", "/state/app")["currentScreen"]; }
    // A POST with a body; the reply's status.
    int post(const std::string& path, const Json& body) {
        HTTPRequest request;
        request.method = "POST";
        request.path = path;
        request.body = dumpJson(body);
        std::optional<HTTPResponse> reply;
        MCPRouteTable::shared().route(request, app->appState(), [&](HTTPResponse r) { reply = std::move(r); });
        EXPECT_TRUE(testing::waitUntil([&] { return reply.has_value(); }, std::chrono::seconds(20))) << path;
        // Without a reply the result is 0, which is no HTTP status, so a comparison with 200 or
        // 409 fails as well.
        return reply ? reply->status : 0;
    }
    AppState& state() { return app->appState(); }
    AuthManager& auth() { return app->authManager(); }
    // Dereferences the optional user id, so it may be called only while someone is signed in.
    // seedShow depends on it and has the same condition.
    std::string uid() { return *auth().currentUserId(); }
    // The show the sync manager is really on, as opposed to root->lastSyncedShowId(), which is
    // what the root view remembers. Tests that check both notice when the two drift apart.
    std::optional<std::string> syncedShowId() { return state().syncManager().currentShowId(); }
    bool waitForScreen(RootScreen screen) {
        return testing::waitUntil([&] { return root->screen() == screen; }, std::chrono::seconds(10));
    }
    // A show of the signed-in user written straight into the document file.
    void seedShow(const std::string& id, const std::string& name, bool wait = true) {
        const Json added = Timestamp::fromSecondsSince1970(1.7e9);
        // The signed-in user is entered twice, as ownerId and as an accepted collaborator with the
        // role of owner, as of the moment of the call. The document goes straight to the database,
        // so the show manager learns of it only by listening; callers wait until it is listed
        // before they select it.
        Json data{{"name", name},
                  {"ownerId", uid()},
                  {"schemaVersion", 2},
                  {"createdAt", added},
                  {"updatedAt", added},
                  {"collaborators", {{uid(), {{"role", "owner"}, {"status", "accepted"}, {"addedAt", added}}}}}};
        // With wait the write has finished without an error on return. Without it the call only
        // starts the write, which suits a test that seeds many shows and then waits once for the
        // whole list. A failed assertion leaves only this helper, not the test that called it.
        if (wait)
            ASSERT_FALSE(testing::setAndWait(*database, DocumentPath::fromString("shows/" + id), std::move(data)));
        else
            database->setData(DocumentPath::fromString("shows/" + id), std::move(data), {});
    }
    // Handling one event can post further ones, hence several passes. Objects given to
    // deleteLater() are not reliably destroyed by processEvents() alone when no event loop is
    // running, so the deferred deletions are delivered explicitly; otherwise closed dialogs and
    // editors could still be found afterwards.
    static void settle() {
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Serves both as the test for being listed and as the argument of selectShow. An id that is
    // not listed gives nullopt, and selecting that means no show at all, so a caller first waits
    // for the show to appear.
    std::optional<FirestoreShow> listed(const std::string& id) {
        for (const FirestoreShow& show : manager->shows())
            if (show.id == id)
                return show;
        return std::nullopt;
    }
    void signOutAndBackInAsGuest() {
        ASSERT_FALSE(auth().signOut());
        ASSERT_TRUE(waitForScreen(RootScreen::login));
        ASSERT_NE(root->loginView(), nullptr);
        root->loginView()->guestButton()->click();
        ASSERT_TRUE(testing::waitUntil([&] { return auth().authState().isSignedIn(); }));
    }

    // Lent by raw pointer or reference to the manager and the app's services, so it must outlive
    // them. Members are destroyed in reverse order, which makes this first one the last to go;
    // keep it above the others.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<DocumentDatabase> database;
    // The show manager's way to the file; a test may fail its writes.
    std::shared_ptr<testing::SteeredDocumentDatabase> steered;
    std::shared_ptr<ShowManager> manager;
    std::unique_ptr<VelumbraApp> app;
    MainWindow* window = nullptr;
    RootView* root = nullptr;
    // Pairs of the screen shown and the route's answer at that moment, in order of appearance. The
    // first test compares each pair with routeNameOf.
    std::vector<std::pair<RootScreen, std::string>> seen;
};

// The expected mapping from screens to the route's names. It is not one to one: restoration and
// loading both read "loading" on the bridge, so a client there cannot tell them apart.
const char* routeNameOf(RootScreen screen) {
    switch (screen) {
    case RootScreen::loading:
    case RootScreen::showRestoration:
        return "loading";
    case RootScreen::login:
        return "login";
    case RootScreen::showList:
        return "showList";
    case RootScreen::content:
        return "main";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // with switch warnings on can point at a newly added screen that lacks a name.
    return "";
}

// One long walk whose steps build on each other: the degraded list, the sign-out from its banner,
// a new guest, a new show and the popovers of its switcher. A step moved elsewhere would find the
// window on another screen.
TEST_F(RootWindowTest, ScreensFollowSignInRestorationDegradedSyncAndTheShowAndTheRouteAgrees) {
    EXPECT_EQ(root->currentWidget(), root->noShowLayout());
    EXPECT_FALSE(root->degradedBanner()->isVisible());
    EXPECT_FALSE(root->syncErrorLabel()->isVisible());
    EXPECT_EQ(root->showList()->content(), ShowListView::Content::welcome);

    // Degraded sync: the banner above the list; the sync's own error above it as well.
    auth().markRealtimeSyncDegraded();
    state().setLastSyncError("Documents are kept in memory only");
    // Lets the window take in both changes before it is looked at. Neither the degraded sync nor
    // the error may move the root away from the show list; they only add to it.
    QApplication::processEvents();
    EXPECT_EQ(root->screen(), RootScreen::showList);
    EXPECT_EQ(routeScreen(), "showList");
    EXPECT_TRUE(root->degradedBanner()->isVisible());
    EXPECT_TRUE(root->syncErrorLabel()->isVisible());
    EXPECT_EQ(root->syncErrorLabel()->text(), QStringLiteral("Documents are kept in memory only"));
    testing::snapshotView(*root->noShowLayout(), QStringLiteral("root-show-list-degraded"), QSize(900, 700));
    testing::snapshotView(*root->degradedBanner(), QStringLiteral("root-degraded-banner"), QSize(600, 130));
    // Clears the error only. The degraded state stays, since the next step needs the banner and
    // its button.
    state().setLastSyncError(std::nullopt);

    // The banner's "Sign Out": the sign-in screen, no shows listened to, no show current.
    root->degradedBanner()->signOutButton()->click();
    ASSERT_TRUE(waitForScreen(RootScreen::login));
    EXPECT_EQ(routeScreen(), "login");
    ASSERT_NE(root->loginView(), nullptr);
    EXPECT_EQ(root->currentWidget(), root->loginView());
    // The degraded state belongs to the session that ended, so signing out has to clear it; the
    // next guest would otherwise meet the banner again.
    EXPECT_FALSE(auth().realtimeSyncDegraded());
    QApplication::processEvents();
    EXPECT_FALSE(manager->currentListeningUserId());
    testing::snapshotView(*root->loginView(), QStringLiteral("root-login"), QSize(900, 700));

    // A guest: restoration, then the list; a new show: its content with switcher and pill.
    root->loginView()->guestButton()->click();
    ASSERT_TRUE(waitForScreen(RootScreen::showList));
    // The accessor gives null once the sign-in screen is gone, so a pointer to it must not be kept
    // across a sign-in. The test asks the root for it afresh each time.
    EXPECT_EQ(root->loginView(), nullptr);
    root->showList()->createNewShow();
    ASSERT_TRUE(waitForScreen(RootScreen::content));
    EXPECT_EQ(routeScreen(), "main");
    ASSERT_TRUE(manager->currentShow());
    // The content screen can be up before the sync has followed to the new show, so the sync's id
    // is awaited separately.
    ASSERT_TRUE(testing::waitUntil([&] { return syncedShowId() == manager->currentShow()->id; }));
    EXPECT_EQ(root->showSwitcher()->nameButton()->text(), QString::fromStdString(manager->currentShow()->name));
    EXPECT_TRUE(root->guestPill()->isVisible());
    EXPECT_EQ(root->guestPill()->text(), QStringLiteral("Guest — Save Your Work"));
    EXPECT_EQ(root->guestPill()->toolTip(),
              QStringLiteral("You're using a guest account. Sign up to keep your work and sync across devices."));
    root->guestPill()->click();
    ASSERT_NE(root->guestPill()->upgradeSheet(), nullptr);
    EXPECT_TRUE(root->guestPill()->upgradeSheet()->isVisible());
    // Closes the upgrade sheet without upgrading, so the guest stays a guest and the sheet is out
    // of the way of the popovers opened below.
    root->guestPill()->upgradeSheet()->reject();

    // Every screen shown on the way was the route's answer too, the restoration included.
    std::set<RootScreen> kinds;
    for (const auto& [screen, answer] : seen) {
        kinds.insert(screen);
        EXPECT_EQ(answer, routeNameOf(screen)) << int(screen);
    }
    // Restoration is left out of the required screens, as this walk does not insist on having
    // caught it. Where it was recorded, the loop above has already compared it with "loading".
    EXPECT_TRUE(kinds.count(RootScreen::login) && kinds.count(RootScreen::showList) && kinds.count(RootScreen::content));

    // The switcher's popovers: the show list at 500 × 400 and the settings of its show.
    root->showSwitcher()->openShowList();
    ASSERT_NE(root->showSwitcher()->showListPopover(), nullptr);
    EXPECT_EQ(root->showSwitcher()->showListPopover()->size(), QSize(500, 400));
    EXPECT_TRUE(root->showSwitcher()->showListPopover()->windowFlags().testFlag(Qt::Popup));
    EXPECT_NE(root->showSwitcher()->showListPopover()->findChild<ShowListView*>(), nullptr);
    // Each is a window of its own, named as its sheet is (not the program's name).
    EXPECT_EQ(root->showSwitcher()->showListPopover()->windowTitle(), QStringLiteral("My Shows"));
    root->showSwitcher()->showListPopover()->close();
    root->showSwitcher()->openSettings();
    ASSERT_NE(root->showSwitcher()->settingsPopover(), nullptr);
    EXPECT_EQ(root->showSwitcher()->settingsPopover()->windowTitle(), QStringLiteral("Show Settings"));
    auto* settings = root->showSwitcher()->settingsPopover()->findChild<ShowSettingsView*>();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->show().id, manager->currentShow()->id);
    root->showSwitcher()->settingsPopover()->close();
}

TEST_F(RootWindowTest, TheCurrentShowIsSyncedOnANewIdOnlyAndSignOutLetsGoOfIt) {
    seedShow("A", "Alpha");
    seedShow("B", "Beta");
    ASSERT_TRUE(testing::waitUntil([&] { return listed("A") && listed("B"); }, std::chrono::seconds(10)));
    SelectionManager& selection = state().selectionManager();

    // The root compares the current show's id with the last one it synced. Here the id goes from
    // none to "A", so a sync starts; the rename below keeps "A" and must start none.
    manager->selectShow(listed("A"));
    ASSERT_TRUE(testing::waitUntil([&] { return syncedShowId() == "A"; }));
    EXPECT_EQ(root->lastSyncedShowId(), "A");
    // Sets up traces that a fresh start would wipe out: an open section and the present
    // conversation. Checking both after the rename shows whether the root took the change for a
    // switch.
    selection.setActiveSection(SidebarSection::cues);
    const auto conversation = state().sceneChatViewModel();

    // A rename of the same show: the switcher follows, nothing is switched or reset.
    manager->renameShow("A", "Alpha Renamed", false);
    // The new name on the switcher proves that the change has reached the root. Without this wait
    // the checks for unchanged navigation could pass simply because nothing had happened yet.
    ASSERT_TRUE(testing::waitUntil(
        [&] { return root->showSwitcher()->nameButton()->text() == QStringLiteral("Alpha Renamed"); }));
    testing::snapshotView(*window, QStringLiteral("root-content"), QSize(1100, 700));
    EXPECT_EQ(selection.activeSection(), SidebarSection::cues);
    EXPECT_EQ(state().sceneChatViewModel(), conversation);
    EXPECT_EQ(syncedShowId(), "A");

    // Kept on purpose once: the navigation stays and the flag goes down.
    selection.setPreserveNavigationOnShowSwitch(true);
    manager->selectShow(listed("B"));
    ASSERT_TRUE(testing::waitUntil([&] { return syncedShowId() == "B"; }));
    EXPECT_EQ(selection.activeSection(), SidebarSection::cues);
    // The flag covers a single switch. If it stayed up, the switch back to "A" would keep the
    // navigation too.
    EXPECT_FALSE(selection.preserveNavigationOnShowSwitch());
    // The next switch starts afresh with a new conversation; the assistant stays closed, as
    // the operator left it.
    state().setFlag(AppState::Flag::showSceneAIChat, false);
    // Replaced conversations are counted, so the test compares the count before and after the
    // switch. It asks only for a larger number, which leaves open how many replacements one switch
    // makes.
    const int generation = state().chatViewModelReplacedGeneration();
    manager->selectShow(listed("A"));
    ASSERT_TRUE(testing::waitUntil([&] { return syncedShowId() == "A"; }));
    EXPECT_FALSE(selection.activeSection());
    EXPECT_GT(state().chatViewModelReplacedGeneration(), generation);
    EXPECT_FALSE(state().flag(AppState::Flag::showSceneAIChat));

    // No show: the sync stops; the same show chosen again is synced afresh.
    manager->selectShow(std::nullopt);
    ASSERT_TRUE(waitForScreen(RootScreen::showList));
    EXPECT_FALSE(syncedShowId());
    // Forgetting the id is what makes the next selection work. In the sequence "A", none, "A" a
    // remembered "A" would look already synced, and the sync stopped here would not start again.
    EXPECT_FALSE(root->lastSyncedShowId());
    manager->selectShow(listed("A"));
    ASSERT_TRUE(testing::waitUntil([&] { return syncedShowId() == "A"; }));

    // Sign-out: the listener stops, no show stays current, the sync stops.
    ASSERT_FALSE(auth().signOut());
    ASSERT_TRUE(testing::waitUntil([&] { return !manager->currentShow() && !syncedShowId(); }));
    EXPECT_FALSE(manager->currentListeningUserId());
    EXPECT_FALSE(root->lastSyncedShowId());
    EXPECT_EQ(root->screen(), RootScreen::login);
}

// Another show opened by the operator closes the scene editor: with unsaved edits they are asked
// first, Cancel keeps the show and the edit, Discard opens the other show.
TEST_F(RootWindowTest, AnotherShowOverAChangedEditorAsksFirst) {
    seedShow("A", "Alpha");
    seedShow("B", "Beta");
    ASSERT_TRUE(testing::waitUntil([&] { return listed("A") && listed("B"); }, std::chrono::seconds(10)));
    SelectionManager& selection = state().selectionManager();
    // Waits for the sync as well as the screen, because the steps that follow save and open
    // programs of this show. An assertion in a lambda leaves only the lambda, so the calls are
    // wrapped in ASSERT_NO_FATAL_FAILURE to end the test as well.
    const auto backToA = [&] {
        manager->selectShow(listed("A"));
        ASSERT_TRUE(testing::waitUntil([&] { return syncedShowId() == "A" && root->screen() == RootScreen::content; }));
    };
    ASSERT_NO_FATAL_FAILURE(backToA());
    SceneConfig look;
    look.id = "LOOK";
    look.name = "Look";
    look.steps = {SceneStep("Step 1", std::nullopt, 0, 2000, {})};
    state().saveSceneConfig(look);
    DrawerContainerView* drawer = window->contentView()->drawer();
    // Asks the drawer afresh at each call, since its level-two content changes as editors open and
    // close. The result is null when nothing is open there or when it is something other than a
    // scene editor.
    const auto editor = [&] { return qobject_cast<SceneMatrixEditorView*>(drawer->levelTwoContent()); };
    const auto openChangedEditor = [&] {
        // In later rounds the window has been on another show and back, so the program has to be
        // present again before an editor can open on it.
        ASSERT_TRUE(testing::waitUntil([&] { return state().sceneConfigSyncManager().config("LOOK") != nullptr; }));
        selection.setActiveSection(SidebarSection::scenes);
        selection.openLevelTwo(LevelTwoContent::sceneEditor("LOOK"));
        // The editor and its grid need not appear together, so the condition asks for both and
        // lets events run at each try.
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return editor() && editor()->grid();
        }));
        editor()->grid()->addStep();
        settle();
        // Confirms that the selection manager knows of the added step. Without unsaved edits there
        // would be nothing to ask about, and the rounds below would test nothing.
        ASSERT_TRUE(selection.isSceneEditorDirty());
    };
    const auto answer = [&](const QString& text) {
        QMessageBox* box = discardQuestion();
        ASSERT_NE(box, nullptr) << "left the edit without asking";
        for (QAbstractButton* button : box->buttons())
            if (button->text() == text) {
                button->click();
                settle();
                // Leaves the loop at once: the click closes the box and settle() may already have
                // deleted it along with its buttons. FAIL is therefore reached only when no button
                // bears this exact text.
                return;
            }
        FAIL() << "no button " << text.toStdString();
    };
    const auto showList = [&]() -> ShowListView* {
        root->showSwitcher()->openShowList();
        settle();
        QWidget* popover = root->showSwitcher()->showListPopover();
        return popover ? popover->findChild<ShowListView*>() : nullptr;
    };

    // One way for the operator to leave the show: take starts it and taken tells when the other
    // show has really been opened. The steps are kept as data so that each way goes through the
    // same Cancel and Discard round.
    struct Way {
        const char* name;
        std::function<void()> take;
        std::function<bool()> taken;
    };
    const auto isB = [&] { return syncedShowId() == "B"; };
    const std::vector<Way> ways = {
        {"a show's row in the switcher's list",
         [&] {
             ShowListView* list = showList();
             ASSERT_NE(list, nullptr);
             for (ShowRowView* row : list->rows())
                 if (row->show().id == "B")
                     QTest::mouseClick(row, Qt::LeftButton);
             settle();
         },
         isB},
        {"the palette's \"Switch to Beta\"",
         [&] {
             // The commands are built from the state at each call, and a show's switch command
             // carries the show's id in its own: "show.switch.B" leads to show "B".
             for (const PaletteCommand& command : CommandCatalogue::contentCommands(state(), CommandPaletteServices::shared()))
                 if (command.id == "show.switch.B")
                     command.action();
             settle();
         },
         isB},
        {"\"New Show\" in the switcher's list",
         [&] {
             ShowListView* list = showList();
             ASSERT_NE(list, nullptr);
             list->headerNewButton()->click();
             settle();
         },
         [&] { return syncedShowId() && *syncedShowId() != "A" && *syncedShowId() != "B"; }},
    };
    // Each round takes the way twice from the same starting point, first answering Cancel, then
    // Discard. The editor's pointer and the number of shows are noted beforehand, so that staying
    // can be told from closing and reopening.
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_NO_FATAL_FAILURE(openChangedEditor());
        SceneMatrixEditorView* open = editor();
        const std::size_t showCount = manager->shows().size();
        ASSERT_NO_FATAL_FAILURE(way.take());
        ASSERT_NO_FATAL_FAILURE(answer(QStringLiteral("Cancel")));
        settle();
        EXPECT_EQ(manager->currentShow()->id, "A");
        EXPECT_EQ(syncedShowId(), "A");
        EXPECT_EQ(editor(), open);
        EXPECT_TRUE(selection.isSceneEditorDirty());
        // Matters most for "New Show": the question has to come before the show is made, or Cancel
        // would leave an extra show in the list.
        EXPECT_EQ(manager->shows().size(), showCount) << "a show was made although the operator stayed";

        ASSERT_NO_FATAL_FAILURE(way.take());
        ASSERT_NO_FATAL_FAILURE(answer(QStringLiteral("Discard")));
        EXPECT_TRUE(testing::waitUntil(way.taken));
        EXPECT_EQ(editor(), nullptr);
        EXPECT_EQ(discardQuestion(), nullptr) << "asked twice";
        // The next round needs show "A" again, as its editor opens on that show's program. The
        // last way ends on a newly made show, which is why it counts as taken on an id that is
        // neither "A" nor "B".
        ASSERT_NO_FATAL_FAILURE(backToA());
    }
}

// Show "A" current with the program "LOOK" open in a scene editor holding an unsaved step.
class ChangedEditorWindowTest : public RootWindowTest {
protected:
    void SetUp() override {
        RootWindowTest::SetUp();
        // An assertion that fails in the base SetUp returns only from that function. Without this
        // check the code below would go on with a window or root that may be null.
        if (HasFatalFailure())
            return;
        seedShow("A", "Alpha");
        seedShow("B", "Beta");
        ASSERT_TRUE(testing::waitUntil([&] { return listed("A") && listed("B"); }, std::chrono::seconds(10)));
        manager->selectShow(listed("A"));
        ASSERT_TRUE(testing::waitUntil([&] { return syncedShowId() == "A" && root->screen() == RootScreen::content; }));
        SceneConfig look;
        look.id = "LOOK";
        look.name = "Look";
        look.steps = {SceneStep("Step 1", std::nullopt, 0, 2000, {})};
        state().saveSceneConfig(look);
        ASSERT_TRUE(testing::waitUntil([&] { return state().sceneConfigSyncManager().config("LOOK") != nullptr; }));
    }
    SelectionManager& selection() { return state().selectionManager(); }
    SceneMatrixEditorView* editor() {
        return qobject_cast<SceneMatrixEditorView*>(window->contentView()->drawer()->levelTwoContent());
    }
    // SetUp only stores the program; a test opens the editor itself. With changed set it gets an
    // unsaved step, which makes leaving subject to a question; without it the editor may close
    // unasked.
    void openEditor(bool changed) {
        selection().setActiveSection(SidebarSection::scenes);
        selection().openLevelTwo(LevelTwoContent::sceneEditor("LOOK"));
        ASSERT_TRUE(testing::waitUntil([&] {
            settle();
            return editor() && editor()->grid();
        }));
        if (changed) {
            editor()->grid()->addStep();
            settle();
            ASSERT_TRUE(selection().isSceneEditorDirty());
        }
    }
    void answer(const QString& text) {
        QMessageBox* box = discardQuestion();
        ASSERT_NE(box, nullptr) << "left the edit without asking";
        for (QAbstractButton* button : box->buttons())
            if (button->text() == text) {
                button->click();
                settle();
                return;
            }
        FAIL() << "no button " << text.toStdString();
    }
    // Return, as a user confirms a dialog without looking.
    void pressReturn() {
        QMessageBox* box = discardQuestion();
        ASSERT_NE(box, nullptr) << "left the edit without asking";
        // The key goes to the box itself and so triggers its default button. The callers then
        // expect the edit to be intact, which requires that default to be the one that stays.
        QTest::keyClick(box, Qt::Key_Return);
        settle();
    }
    // Nothing was lost: the same show, signed in, the editor open with its unsaved step.
    void expectKept(SceneMatrixEditorView* open) {
        // Compares the editor by pointer, since one closed and opened again would look alike but
        // would have lost its step. Expectations instead of assertions let one run report each
        // thing that was lost.
        EXPECT_EQ(discardQuestion(), nullptr);
        EXPECT_TRUE(auth().authState().isSignedIn());
        EXPECT_EQ(manager->currentShow()->id, "A");
        EXPECT_EQ(syncedShowId(), "A");
        EXPECT_EQ(editor(), open);
        EXPECT_TRUE(selection().isSceneEditorDirty());
    }
};

// Every sign-out the window offers asks first; Return and Cancel keep the edit and the session.
TEST_F(ChangedEditorWindowTest, EverySignOutAsksFirstAndReturnKeepsTheEdit) {
    struct Way {
        const char* name;
        std::function<void()> take;
    };
    const std::vector<Way> ways = {
        {"the app menu", [&] { window->signOutAction()->trigger(); }},
        {"the palette's \"Sign Out\"",
         [&] {
             // The sign-out command is among the fixed commands, whereas the commands for
             // switching shows come from contentCommands. If the id is not found nothing is run,
             // and the missing question then fails the round.
             for (const PaletteCommand& command : CommandCatalogue::fixedCommands(state(), CommandPaletteServices::shared()))
                 if (command.id == "system.signOut")
                     command.action();
         }},
        {"the profile popover",
         [&] {
             auto* button = window->findChild<UserProfileButton*>();
             ASSERT_NE(button, nullptr);
             button->click();
             settle();
             // The popover and its sign-out row are there only after the button has been clicked
             // and events have run, so both are looked up at this point and not before.
             ASSERT_NE(button->popover(), nullptr);
             ASSERT_NE(button->popover()->signOutRow(), nullptr);
             button->popover()->signOutRow()->click();
         }},
        {"the Settings card",
         [&] {
             // The account card sits in the settings window, not in the window that holds the
             // editor. Signing out there still has to ask about the edit.
             app->openSettings();
             settle();
             auto* card = app->settingsWindow()->findChild<AccountSettingsSection*>();
             ASSERT_NE(card, nullptr);
             card->signOutButton()->click();
         }},
    };
    ASSERT_NO_FATAL_FAILURE(openEditor(true));
    SceneMatrixEditorView* open = editor();
    // The same editor goes through the whole loop. Four ways with two answers each make eight
    // questions, and after each one the pointer noted above must still be the open editor with its
    // unsaved step.
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_NO_FATAL_FAILURE(way.take());
        settle();
        ASSERT_NO_FATAL_FAILURE(pressReturn());
        expectKept(open);
        ASSERT_NO_FATAL_FAILURE(way.take());
        settle();
        ASSERT_NO_FATAL_FAILURE(answer(QStringLiteral("Cancel")));
        expectKept(open);
    }
    window->signOutAction()->trigger();
    settle();
    // Discard comes last because it ends the session that the rounds above depend on. Reaching the
    // sign-in screen shows that the sign-out the operator asked for is carried out after the
    // answer.
    ASSERT_NO_FATAL_FAILURE(answer(QStringLiteral("Discard")));
    EXPECT_TRUE(waitForScreen(RootScreen::login));
    EXPECT_EQ(discardQuestion(), nullptr) << "asked twice";
}

// The bridge never leaves a changed editor: each way out is refused with 409 and changes
// nothing; the operator is asked, and "Discard" then closes the editor without carrying out any
// refused request. An editor without changes closes when the bridge opens another show.
TEST_F(ChangedEditorWindowTest, TheBridgeRefusesToLeaveAChangedEditorAndReplaysNothing) {
    ASSERT_NO_FATAL_FAILURE(openEditor(true));
    SceneMatrixEditorView* open = editor();
    const std::size_t showCount = manager->shows().size();
    // The save request's body is encoded while this list is built, from the stored program that
    // SetUp waited for; config() would otherwise give null to dereference. It holds the stored
    // version, without the step added in the editor.
    const std::vector<std::pair<std::string, Json>> refused = {
        {"/shows/setCurrent", {{"showId", "B"}}},
        {"/shows/create", {{"name", "Gamma"}}},
        {"/system/signOut", Json::object()},
        {"/nav/toggleSection", {{"section", "scenes"}}},
        {"/nav/toggleSection", {{"section", "scenes"}}},
        {"/nav/openLevelTwo", {{"content", "fixtureInspector"}}},
        // What the editor holds is neither stored over nor deleted under it.
        {"/scenes/delete", {{"id", "LOOK"}}},
        {"/scenes/save", {{"config", Json::parse(SceneConfigJson::encode(*state().sceneConfigSyncManager().config("LOOK"),
                                                                           DateForm::referenceSeconds)
                                                        .dump())}}},
    };
    // Nobody answers the question inside the loop, so from the second request on they arrive while
    // one is already open. They must be refused just the same, and the state is checked after each
    // so that a failure names its path.
    for (const auto& [path, body] : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(post(path, body), 409);
        settle();
        EXPECT_NE(discardQuestion(), nullptr) << "the operator was not asked";
        EXPECT_TRUE(auth().authState().isSignedIn());
        EXPECT_EQ(manager->currentShow()->id, "A");
        EXPECT_EQ(editor(), open);
        EXPECT_TRUE(selection().isSceneEditorDirty());
    }
    EXPECT_EQ(manager->shows().size(), showCount) << "a show was made over the edit";
    EXPECT_NE(state().sceneConfigSyncManager().config("LOOK"), nullptr) << "the edited program was deleted";
    ASSERT_NO_FATAL_FAILURE(answer(QStringLiteral("Discard")));
    EXPECT_TRUE(testing::waitUntil([&] { return editor() == nullptr; }));
    // Discard closes the level-two editor and nothing more. The section was "scenes" before the
    // requests to toggle it and has to be so afterwards.
    EXPECT_FALSE(selection().activeLevelTwo());
    EXPECT_EQ(selection().activeSection(), SidebarSection::scenes) << "a refused toggle was carried out later";
    EXPECT_TRUE(auth().authState().isSignedIn());
    // Gives a request that had been kept back the chance to run before the show and the number of
    // shows are compared.
    settle();
    EXPECT_EQ(manager->currentShow()->id, "A");
    EXPECT_EQ(syncedShowId(), "A");
    EXPECT_EQ(manager->shows().size(), showCount);

    // Unchanged, the editor goes with its show; the rest of the navigation stays.
    ASSERT_NO_FATAL_FAILURE(openEditor(false));
    EXPECT_EQ(post("/shows/setCurrent", {{"showId", "B"}}), 200);
    EXPECT_TRUE(testing::waitUntil([&] { return syncedShowId() == "B"; }));
    EXPECT_TRUE(testing::waitUntil([&] { return editor() == nullptr; }));
    EXPECT_FALSE(selection().activeLevelTwo());
    // Differs from the switch made directly on the show manager in the test of the current show,
    // where the section is cleared unless it is kept on purpose. Through the route the section
    // survives and only the editor goes.
    EXPECT_EQ(selection().activeSection(), SidebarSection::scenes);
}

// The operator's deletion of the current show over a changed editor asks first (Cancel keeps the
// show and the edit; Return on the confirmation keeps the show); however the show goes away, its
// editor goes with it, so nothing of it guards the next show nor reaches its assistant.
TEST_F(ChangedEditorWindowTest, LeavingTheShowByDeletionTakesTheEditorWithIt) {
    // Returns a copy of the command, so the test can run it a second time after Cancel. The result
    // is nullopt when the palette does not offer it.
    const auto deleteCommand = [&]() -> std::optional<PaletteCommand> {
        for (const PaletteCommand& command : CommandCatalogue::fixedCommands(state(), CommandPaletteServices::shared()))
            if (command.id == "show.deleteCurrent")
                return command;
        return std::nullopt;
    };
    // Shared by both ways of losing the show. Apart from the screen it checks the dirty mark, the
    // open level-two content and the bridge's view of it, since a leftover in one of them could
    // still block or mislead what comes next.
    const auto expectGone = [&] {
        EXPECT_TRUE(waitForScreen(RootScreen::showList));
        settle();
        EXPECT_EQ(discardQuestion(), nullptr);
        EXPECT_FALSE(selection().isSceneEditorDirty());
        EXPECT_FALSE(selection().activeLevelTwo());
        EXPECT_TRUE(route("GET", "/state/app")["activeLevelTwo"].is_null()) << route("GET", "/state/app").dump();
        if (auto chat = state().sceneChatViewModel())
            for (const auto& message : chat->messages())
                EXPECT_EQ(message.content.find("Now editing"), std::string::npos) << message.content;
    };
    // A new show opens without a question about an editor nobody sees.
    const auto newShowOpens = [&] {
        // Creating a show is a request the bridge refuses with 409 over a changed editor, so the
        // 200 shows that the old editor no longer counts.
        EXPECT_EQ(post("/shows/create", {{"name", "Next"}}), 200);
        settle();
        EXPECT_EQ(discardQuestion(), nullptr) << "asked about the deleted show's editor";
        EXPECT_TRUE(testing::waitUntil([&] { return root->screen() == RootScreen::content && syncedShowId()
                                                    && *syncedShowId() != "A" && *syncedShowId() != "B"; }));
        // Further events run before the new conversation is read, so that a late message about the
        // deleted show's editor would be seen.
        settle();
        if (auto chat = state().sceneChatViewModel())
            for (const auto& message : chat->messages())
                EXPECT_EQ(message.content.find("Now editing"), std::string::npos) << message.content;
    };

    // The palette's "Delete Current Show…".
    ASSERT_NO_FATAL_FAILURE(openEditor(true));
    SceneMatrixEditorView* open = editor();
    std::optional<PaletteCommand> command = deleteCommand();
    // Checked before use because calling action() directly does not go through the palette, which
    // is where a disabled command would be held back.
    ASSERT_TRUE(command && command->isEnabled);
    command->action();
    settle();
    ASSERT_NO_FATAL_FAILURE(answer(QStringLiteral("Cancel")));
    settle();
    expectKept(open);
    EXPECT_TRUE(listed("A")) << "the show was deleted although the operator kept the edit";
    command->action();
    settle();
    ASSERT_NO_FATAL_FAILURE(answer(QStringLiteral("Discard")));
    // Listing follows the database, so the show leaves the list some time after the answer. The
    // screen and the editor are looked at only once it has.
    EXPECT_TRUE(testing::waitUntil([&] { return !listed("A"); }, std::chrono::seconds(10)));
    expectGone();
    ASSERT_NO_FATAL_FAILURE(newShowOpens());

    // A collaborator deletes the show under an open, changed editor: it closes without asking.
    manager->selectShow(listed("B"));
    ASSERT_TRUE(testing::waitUntil([&] { return syncedShowId() == "B" && root->screen() == RootScreen::content; }));
    SceneConfig look;
    look.id = "LOOK";
    look.name = "Look";
    look.steps = {SceneStep("Step 1", std::nullopt, 0, 2000, {})};
    // Stored again under the same id because show "B" has been given no program so far; the one
    // from SetUp was saved while "A" was current.
    state().saveSceneConfig(look);
    ASSERT_TRUE(testing::waitUntil([&] { return state().sceneConfigSyncManager().config("LOOK") != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(openEditor(true));
    std::optional<DocumentDatabaseError> deleted;
    bool done = false;
    // Deletes through the database and not through the manager, which therefore learns of it only
    // from its listener, as it would with another person's change. An empty error means success
    // but also that no answer has come yet, hence the separate done flag.
    database->deleteDocument(DocumentPath::fromString("shows/B"), [&](const std::optional<DocumentDatabaseError>& e) {
        deleted = e;
        done = true;
    });
    ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    ASSERT_FALSE(deleted);
    expectGone();
    ASSERT_NO_FATAL_FAILURE(newShowOpens());
}

TEST_F(RootWindowTest, AnInviteOpensTheJoinSheetSignedInAndAfterTheNextSignInWhenSignedOut) {
    PendingInvite& invite = app->pendingInvite();
    ASSERT_TRUE(invite.captureCode("abc123"));
    // The code has already been handed over when captureCode returns: no events have run in
    // between, yet the invite is empty. The sheet itself may come later and is awaited.
    EXPECT_FALSE(invite.code());
    ASSERT_TRUE(testing::waitUntil([&] { return root->joinSheet() != nullptr; }));
    // Captured as "abc123", the code shows as "ABC123" both in the field and in the root, so it is
    // put into upper case on the way.
    EXPECT_EQ(root->joinSheet()->codeField()->text(), QStringLiteral("ABC123"));
    EXPECT_EQ(root->pendingInviteCode(), "ABC123");
    root->joinSheet()->cancelButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return root->joinSheet() == nullptr; }));
    // Dismissed without joining: the last code stays.
    EXPECT_EQ(root->pendingInviteCode(), "ABC123");

    // Signed out the code waits; the next sign-in opens it (it used to be lost).
    ASSERT_FALSE(auth().signOut());
    ASSERT_TRUE(waitForScreen(RootScreen::login));
    ASSERT_TRUE(invite.captureCode("XYZ789"));
    // Gives the root the opportunity to open the sheet too early. While nobody is signed in the
    // code must stay with the invite, because taking it now would leave nothing for the next
    // sign-in.
    QApplication::processEvents();
    EXPECT_EQ(root->joinSheet(), nullptr);
    EXPECT_EQ(invite.code(), "XYZ789");
    root->loginView()->guestButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return root->joinSheet() != nullptr; }));
    EXPECT_EQ(root->joinSheet()->codeField()->text(), QStringLiteral("XYZ789"));
    // Taken only now, once somebody is signed in. Had it stayed with the invite, a later sign-in
    // could open the same sheet again.
    EXPECT_FALSE(invite.code());
}

TEST_F(RootWindowTest, ANewShowTakesABuiltInNameNoListedShowUses) {
    std::set<std::string> taken;
    const auto& names = FestivalNames::names();
    // Writing i + 1 < size() and not i < size() - 1 avoids an unsigned wrap on an empty list. With
    // three names the loop takes indexes 0 and 1 and leaves the third free.
    for (std::size_t i = 0; i + 1 < names.size(); ++i)
        taken.insert(names[i]);
    // Every built-in name but the last is taken: the new show gets the last.
    int n = 0;
    for (const std::string& name : taken)
        seedShow("S" + std::to_string(n++), name, false);
    // The free name is sought among the listed shows, so the whole set has to be listed before the
    // new show is made. The count is that of the set, which holds a repeated name once, and one
    // show is seeded for each entry.
    ASSERT_TRUE(testing::waitUntil([&] { return manager->shows().size() == taken.size(); }, std::chrono::seconds(20)));

    state().createNewShow();
    ASSERT_TRUE(waitForScreen(RootScreen::content));
    EXPECT_EQ(manager->currentShow()->name, names.back());
    EXPECT_EQ(manager->currentShow()->nameIsAuto, true);
    EXPECT_EQ(manager->currentShow()->ownerId, uid());
}

TEST_F(RootWindowTest, AFailedNewShowIsLoggedAndTheCurrentShowStays) {
    seedShow("A", "Alpha");
    ASSERT_TRUE(testing::waitUntil([&] { return listed("A").has_value(); }, std::chrono::seconds(10)));
    manager->selectShow(listed("A"));
    ASSERT_TRUE(waitForScreen(RootScreen::content));
    // Returning an error makes the operation fail, and nullopt lets it through. Only adding to
    // "shows" is refused; it is set up after "A" has been seeded and opened, so the starting state
    // is sound.
    steered->fail = [](const std::string& operation, const std::string& path) -> std::optional<DocumentDatabaseError> {
        if (operation == "add" && path == "shows")
            return DocumentDatabaseError::make(DocumentDatabaseErrorCode::permissionDenied, "Writes refused");
        return std::nullopt;
    };
    // Set up before the call, so that the message is captured whenever it comes. The failure is
    // reported through the log, and the message tells the test that the attempt is over.
    testing::LogCapture log;
    state().createNewShow();
    ASSERT_TRUE(testing::waitUntil([&] {
        return log.messages("com.velumbra.AppState").contains(QStringLiteral("createNewShow failed: Writes refused"));
    }));
    // The log line alone does not show that nothing else follows. Events run once more before the
    // test concludes that "A" has stayed current.
    settle();
    EXPECT_EQ(manager->currentShow()->id, "A");
    EXPECT_EQ(root->screen(), RootScreen::content);
}

TEST_F(RootWindowTest, GetStartedAndTheRouteBothPatchTheStarterRigAndPlayColorCycle) {
    ASSERT_EQ(root->showList()->content(), ShowListView::Content::welcome);
    testing::snapshotView(*root->noShowLayout(), QStringLiteral("root-show-list"), QSize(900, 700));
    root->showList()->getStartedButton()->click();
    ASSERT_TRUE(waitForScreen(RootScreen::content));
    // The starter rig has eight fixtures, and they arrive after the content screen is up. The
    // program is awaited separately below, since it need not come at the same time.
    ASSERT_TRUE(testing::waitUntil([&] { return state().fixtures().size() == 8; }, std::chrono::seconds(10)));
    const std::string showId = *manager->currentShow()->id;
    EXPECT_EQ(syncedShowId(), showId);
    SceneConfigPlaybackCoordinator& playback = state().sceneConfigPlayback();
    // Counts by name because each quick start adds a program of its own with the same name: one
    // after "Get Started", two after the route.
    auto colorCycles = [&] {
        return std::count_if(state().sceneConfigSyncManager().sceneConfigs().begin(),
                             state().sceneConfigSyncManager().sceneConfigs().end(),
                             [](const SceneConfig& config) { return config.name == "Color Cycle"; });
    };
    ASSERT_TRUE(testing::waitUntil([&] { return colorCycles() == 1; }, std::chrono::seconds(10)));
    // Get Started lights the rig at once: the starter program plays from its first step.
    EXPECT_GE(playback.currentStepIndex(), 0);
    EXPECT_TRUE(playback.isPlaying());
    EXPECT_TRUE(state().flag(AppState::Flag::showSceneAIChat));
    // As many positions as fixtures: each one of the rig is to be found on the stage layout.
    EXPECT_EQ(state().activeStageLayout().fixturePositions.size(), 8u);
    for (const auto& fixture : state().fixtures())
        EXPECT_EQ(fixture->universe(), 1);
    // The show's own sync keeps the rig.
    settle();
    EXPECT_EQ(state().fixtures().size(), 8u);

    // The route does the same on the current show.
    EXPECT_EQ(route("POST", "/system/quickStart")["ok"], true);
    ASSERT_TRUE(testing::waitUntil([&] { return colorCycles() == 2; }, std::chrono::seconds(10)));
    // The route adds a second rig to the first and does not replace it: 8 + 8 = 16 fixtures. The
    // show id compared below shows that no new show was made for it.
    EXPECT_EQ(state().fixtures().size(), 16u);
    EXPECT_GE(playback.currentStepIndex(), 0);
    EXPECT_EQ(syncedShowId(), showId);
}

// Uses TEST and not the fixture, since both views can be built on their own without an app, a
// database or a signed-in user.
TEST(RootScreenSnapshots, LoadingAndRestorationViews) {
    LoadingView loading(64);
    testing::snapshotView(loading, QStringLiteral("root-loading"), QSize(900, 700));
    ShowRestorationLoadingView restoration;
    testing::snapshotView(restoration, QStringLiteral("root-show-restoration"), QSize(900, 700));
    auto* title = loading.findChild<ThemedLabel*>(QStringLiteral("rootScreenTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Velumbra"));
    // Both views give their title the same object name, so one lookup serves for either. The name
    // is thus relied on here, and changing it in a view makes findChild return null.
    title = restoration.findChild<ThemedLabel*>(QStringLiteral("rootScreenTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Loading Show"));
}

}  // namespace
}  // namespace velumbra::window_test
