// The show list in the running application's window: the state's flag opens it as a sheet over
// the real state and its show manager, and a click on a row makes that show current.

#include "app/window_test_support.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/ui/show_list_view.h"
#include "cloud/shows/ui/show_row_view.h"
#include "state/managed_show_service.h"

#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

// Seeds one show into a document file, runs the application over that file and opens the show list
// through the state's flag. The data goes from the seeding connection through the show manager's
// listener to the list's rows, and a click on a row goes back through the manager to the current
// show. Sign-in comes first, because the seeded show has to name the user's id as owner and
// collaborator.
TEST(ShowListSheet, TheFlagOpensTheListAndARowMakesItsShowCurrent) {
    Motion::setAnimationsEnabled(false);
    testing::ScopedAppSupportFolder support;
    auto client = AuthClient::shared();
    client->signInAnonymously();
    ASSERT_TRUE(testing::waitUntil([&] { return client->currentUser().has_value(); }));
    const std::string uid = client->currentUser()->uid;

    const QString file = testing::newDocumentFile();
    auto database = testing::openDocumentFile(file);
    // A second connection to the same file does the seeding, so the show reaches the application's
    // connection as stored data.
    auto seeding = testing::openDocumentFile(file);
    const Json added = Timestamp::fromSecondsSince1970(1.7e9);
    // setAndWait() yields an error on failure, hence ASSERT_FALSE. The write is finished before
    // any listener starts.
    ASSERT_FALSE(testing::setAndWait(
        *seeding, DocumentPath::fromString("shows/S"),
        Json{{"name", "Gala"},
             {"ownerId", uid},
             {"schemaVersion", 2},
             {"createdAt", added},
             {"updatedAt", added},
             {"collaborators", {{uid, {{"role", "owner"}, {"status", "accepted"}, {"addedAt", added}}}}}}));

    // The manager and the services hold raw pointers to these defaults, so they are declared
    // earlier and outlive both.
    auto defaults = UserDefaults::inMemory();
    ShowManager::Options shows;
    shows.database = database;
    shows.defaults = defaults.get();
    shows.auth = AuthManager::shared();
    auto manager = std::make_shared<ShowManager>(std::move(shows));
    // The manager may already be listening for the signed-in user, and then it is not started
    // again.
    if (!manager->currentListeningUserId())
        manager->startListening(uid);

    VelumbraApp::Options o;
    o.openStore = [] { return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}}; };
    o.services.defaults = defaults.get();
    // Wraps the manager made above, so the list and the state work on the same shows.
    o.services.shows = std::make_shared<ManagedShowService>(manager);
    o.services.database = database;
    o.services.scenePrograms = std::make_shared<SceneConfigSyncManager>(database);
    o.services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                  std::make_shared<SIUDIInterface>());
    VelumbraApp app(std::move(o));
    app.showWindows();
    auto* window = qobject_cast<MainWindow*>(app.mainWindow());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(signInAsGuest(app));
    DrawerContainerView* drawer = window->contentView()->drawer();
    ASSERT_NE(drawer, nullptr);

    app.appState().setFlag(AppState::Flag::showShowListSheet, true);
    ASSERT_TRUE(testing::waitUntil([&] { return drawer->sheet(SheetKind::showList) != nullptr; }));
    auto* list = drawer->sheet(SheetKind::showList)->findChild<ShowListView*>();
    ASSERT_NE(list, nullptr);
    // The row arrives through the listener some time after the sheet opens, hence the longer
    // limit.
    ASSERT_TRUE(testing::waitUntil([&] { return list->rows().size() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(list->countText(), QStringLiteral("1 show"));

    QTest::mouseClick(list->rows().front(), Qt::LeftButton);
    // Checked without waiting: the choice must take effect within the click itself.
    ASSERT_TRUE(app.appState().showManager().currentShow());
    EXPECT_EQ(app.appState().showManager().currentShow()->id, "S");
    // The list closes nothing of its own.
    EXPECT_TRUE(app.appState().flag(AppState::Flag::showShowListSheet));
    // Closing the sheet by hand must clear the flag too, or the state would still call for an open
    // sheet.
    drawer->sheet(SheetKind::showList)->reject();
    ASSERT_TRUE(testing::waitUntil([&] { return !app.appState().flag(AppState::Flag::showShowListSheet); }));
    // The animation setting is shared by the process, so it is turned back on for later tests.
    Motion::setAnimationsEnabled(true);
}

}  // namespace
}  // namespace velumbra::window_test
