// The bridge's show routes in the running application over the real show manager: the window
// opens the show the bridge created or chose, and keeps its open section through the switch.

#include "app/window_test_support.h"
#include "bridge/mcp_route_table.h"
#include "cloud/shows/show_manager.h"
#include "show/scenes/current_show_source.h"
#include "state/managed_show_service.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velumbra::window_test {
namespace {

class ShowRoutesWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Motion::setAnimationsEnabled(false);
        auto client = AuthClient::shared();
        client->signInAnonymously();
        ASSERT_TRUE(testing::waitUntil([&] { return client->currentUser().has_value(); }));
        // A document file of the test's own: the shows and the profile's preferred show it writes
        // would otherwise be restored by the next test's manager.
        auto database = testing::openDocumentFile(testing::newDocumentFile());
        ShowManager::Options options;
        options.database = database;
        options.defaults = defaults.get();
        manager = std::make_shared<ShowManager>(std::move(options));
        VelumbraApp::Options o;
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
        ASSERT_NE(qobject_cast<MainWindow*>(app->mainWindow()), nullptr);
        ASSERT_TRUE(signInAsGuest(*app));
        ASSERT_TRUE(
            testing::waitUntil([&] { return manager->currentListeningUserId() && manager->initialLoadCompleted(); }));
    }
    void TearDown() override { Motion::setAnimationsEnabled(true); }

    Json post(const std::string& path, const Json& body) {
        HTTPRequest request;
        request.method = "POST";
        request.path = path;
        request.body = dumpJson(body);
        std::optional<HTTPResponse> reply;
        MCPRouteTable::shared().route(request, app->appState(), [&](HTTPResponse r) { reply = std::move(r); });
        EXPECT_TRUE(testing::waitUntil([&] { return reply.has_value(); }, std::chrono::seconds(20))) << path;
        return reply ? parseJson(reply->jsonData) : Json();
    }
    std::optional<std::string> openShowId() { return app->appState().currentShowSource().currentShowId(); }

    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ShowManager> manager;
    std::unique_ptr<VelumbraApp> app;
};

TEST_F(ShowRoutesWindowTest, TheWindowOpensTheBridgesShowAndKeepsItsSection) {
    SelectionManager& selection = app->appState().selectionManager();
    selection.setActiveSection(SidebarSection::cues);

    const Json first = post("/shows/create", Json{{"name", "Matinee"}});
    ASSERT_EQ(first["ok"], true) << first.dump();
    const Json second = post("/shows/create", Json{{"name", "Evening"}});
    ASSERT_EQ(second["ok"], true) << second.dump();
    const std::string firstId = first["showId"], secondId = second["showId"];
    EXPECT_TRUE(testing::waitUntil([&] { return openShowId() == secondId; }));
    ASSERT_TRUE(testing::waitUntil([&] {
        return std::any_of(manager->shows().begin(), manager->shows().end(),
                           [&](const FirestoreShow& show) { return show.id == firstId; });
    }));
    EXPECT_EQ(post("/shows/setCurrent", Json{{"showId", firstId}}), (Json{{"ok", true}}));
    EXPECT_TRUE(testing::waitUntil([&] { return openShowId() == firstId; }));

    // The window took each switch as the bridge's: the section stays and the flag is spent.
    // The switch runs on the turn after the show became current.
    EXPECT_TRUE(testing::waitUntil([&] { return !selection.preserveNavigationOnShowSwitch(); }));
    EXPECT_EQ(selection.activeSection(), SidebarSection::cues);
}

}  // namespace
}  // namespace velumbra::window_test
