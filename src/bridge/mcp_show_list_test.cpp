// "GET /state/shows" and "GET /state/app" over the state's real show manager on a document
// file: "loading" until its first snapshot, the user's shows, then the selected one.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "bridge/mcp_route_table.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/shows/show_manager.h"
#include "state/managed_show_service.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Writes two shows to a document file, puts a real show manager and application state over it, and
// asks the two state routes what they report as the manager moves from loading, to a listed show,
// to a selected one. Requests go straight into the route table, with no server between. The
// documents must be stored and the loading hook connected before the sign-in, because signing in
// is what starts the manager listening.
TEST(BridgeShowListOverTheManager, ScreensAndShowsFollowTheManager) {
    const QString file = testing::newDocumentFile();
    auto db = testing::openDocumentFile(file);
    const Json added = Timestamp::fromSecondsSince1970(1.7e9);
    // setAndWait gives back an error, so a false result means the write succeeded. The u1 entry
    // has no address and the u2 entry has one, which covers both the null and the filled "email"
    // in the reply below.
    ASSERT_FALSE(testing::setAndWait(*db, DocumentPath::fromString("shows/s1"),
                                     Json{{"name", "Tour"},
                                          {"ownerId", "u1"},
                                          {"collaborators", {{"u1", {{"role", "owner"}, {"status", "accepted"}, {"addedAt", added}}},
                                                             {"u2", {{"role", "viewer"}, {"status", "pending"},
                                                                     {"addedAt", added}, {"email", "b@c.d"}}}}},
                                          {"createdAt", Timestamp::fromSecondsSince1970(1.7e9)},
                                          {"schemaVersion", 2}}));
    // u1 has no entry in this show, so the count expected below is 1 although two shows are
    // stored.
    ASSERT_FALSE(testing::setAndWait(*db, DocumentPath::fromString("shows/s2"),
                                     Json{{"name", "Someone else's"},
                                          {"ownerId", "u3"},
                                          {"collaborators", {{"u3", {{"role", "owner"}, {"status", "accepted"}, {"addedAt", added}}}}},
                                          {"createdAt", Timestamp::fromSecondsSince1970(1.7e9)}}));
    auto client = std::make_shared<testing::ScriptedAuthClient>();
    auto auth = testing::configuredManager(client);
    auto defaults = UserDefaults::inMemory();
    ShowManager::Options options;
    options.database = db;
    // A raw pointer goes into the options; defaults is declared before the manager and so outlives
    // it.
    options.defaults = defaults.get();
    options.auth = auth;
    auto manager = std::make_shared<ShowManager>(std::move(options));
    testing::BridgeTestState fixture(std::make_shared<ManagedShowService>(manager));

    MCPBridgeServices services;
    MCPRouteTable table;
    MCPBridgeHandlers::registerStateHandlers(table, services);
    // The reply is read as soon as route() returns and no event loop runs here, so a state route
    // that answered later would fail the status check.
    auto get = [&](const std::string& path) {
        HTTPRequest r;
        r.method = "GET";
        r.path = path;
        std::optional<HTTPResponse> reply;
        table.route(r, *fixture.state, [&](HTTPResponse response) { reply = std::move(response); });
        EXPECT_TRUE(reply && reply->status == 200) << path;
        return reply ? parseJson(reply->jsonData) : Json();
    };

    // The screen while the manager waits for its first snapshot.
    std::optional<Json> whileLoading;
    // The request is made inside the signal because the loading phase may be over by the time a
    // wait outside it looks. The first answer is kept.
    QObject::connect(manager.get(), &ShowManager::isLoadingChanged, manager.get(), [&] {
        if (manager->isLoading() && !whileLoading)
            whileLoading = get("/state/app")["currentScreen"];
    });
    client->nextUser = AuthUser{"u1", false};
    ASSERT_TRUE(testing::awaitManager([&](auto done) { auth->signInAnonymously(done); }).ok());
    ASSERT_TRUE(testing::waitUntil([&] { return manager->currentListeningUserId() == "u1"; }));
    // An empty optional also fails here, so this proves that the manager did announce a loading
    // phase.
    EXPECT_EQ(whileLoading, Json("loading"));
    ASSERT_TRUE(testing::waitUntil([&] { return get("/state/app")["currentScreen"] == "showList"; }));
    EXPECT_EQ(get("/state/app")["availableShowCount"], 1);
    // The whole body is compared, so an extra key would fail too. A pending collaborator is listed
    // along with the accepted one.
    EXPECT_EQ(get("/state/shows"), parseJson(R"j({"ok": true, "offline": false, "currentShowId": null, "currentShowSynced": false, "currentUserId": "u1",
        "shows": [{"id": "s1", "name": "Tour", "ownerId": "u1", "collaborators": [
          {"userId": "u1", "role": "owner", "status": "accepted", "email": null},
          {"userId": "u2", "role": "viewer", "status": "pending", "email": "b@c.d"}]}]})j"));

    // Nothing is waited for after the selection: both routes must report it at once.
    manager->selectShow(manager->shows().front());
    const Json app = get("/state/app");
    EXPECT_EQ(app["currentScreen"], "main");
    EXPECT_EQ(app["currentShowId"], "s1");
    EXPECT_EQ(app["currentShowName"], "Tour");
    EXPECT_EQ(get("/state/shows")["currentShowId"], "s1");
}

}  // namespace
}  // namespace velumbra
