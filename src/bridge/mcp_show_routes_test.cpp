// The show routes over real HTTP on loopback: two signed-in guests, each with an application
// state whose show manager works on its own connection to one document file under the show
// access rules; the documents are seeded and read back on a third, unguarded connection.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "bridge/mcp_route_table.h"
#include "cloud/auth/auth_manager.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/shows/show_access_policy.h"
#include "cloud/shows/show_manager.h"
#include "platform/auth_client_local.h"
#include "state/managed_show_service.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using testing::waitUntil;

// Drives the show routes from request to stored document and back. A request posted to a session's
// server goes through its route table to its show manager, whose writes pass the access rules into
// the shared file; the other session learns of them through its own connection. Replies and the
// raw connection can be checked straight after a request, but a manager's list follows later, so
// tests wait on it before relying on it. The fixture's file and clock must exist before the
// sessions, which use both while they are built.
constexpr auto kShowRoutesWait = std::chrono::seconds(30);
// Invitation expiry is counted from this fixed value, which makes it exact: 800000000 + 86400 =
// 800086400. It has a different epoch from kTenOClock, so the two need different Timestamp
// factories.
constexpr double kShowRoutesNow = 800000000;  // seconds since 2001, the invitations' clock
// The seeded update times are offsets from this: + 3600 gives 11:00 for Gamma and + 7200 gives
// 12:00 for Delta.
constexpr double kTenOClock = 1767261600;     // 2026-01-01 10:00 UTC, seconds since 1970
// Refusals with status 403 carry this text as it is; where the operation itself fails, the reply
// is a 500 with "Failed: " in front of it.
constexpr const char* kNoPermission = "You don't have permission to perform this action.";

// One user's application: local guest sign-in, a show manager on its own guarded connection,
// the state over it and the show and state routes behind a loopback server.
struct ShowRoutesSession {
    // The sign-in finishes before the manager is built, so uid is known from the start. EXPECT is
    // used because ASSERT cannot return from a constructor; after a failed sign-in uid stays empty
    // and SetUp stops the test.
    explicit ShowRoutesSession(const QString& file, const double& clock) {
        auth = testing::configuredManager(client);
        EXPECT_TRUE(testing::awaitManager([&](auto done) { auth->signInAnonymously(done); }).ok());
        uid = auth->currentUserId().value_or(std::string());
        ShowManager::Options options;
        // The access rules get the same client that backs auth, so they and the manager go by one
        // signed-in user. Each session opens the file for itself and shares no connection with the
        // other.
        options.database = ShowAccessPolicy::wrap(testing::openDocumentFile(file), client);
        options.defaults = defaults.get();
        options.auth = auth;
        options.scheduler = scheduler;
        // The clock is held by reference, so the double passed in must outlive the session; a
        // change to it would be seen on the next call.
        options.clock = [&clock] { return clock; };
        manager = std::make_shared<ShowManager>(std::move(options));
        fixture = std::make_unique<testing::BridgeTestState>(std::make_shared<ManagedShowService>(manager));
        MCPBridgeHandlers::registerShowHandlers(table);
        MCPBridgeHandlers::registerStateHandlers(table, services);
        // The server comes last because it works on the state and the filled table. As the last
        // member it is also destroyed first, before what it refers to.
        http = std::make_unique<testing::BridgeHttp>(*fixture->state, table, serverScheduler);
    }

    testing::BridgeHttp::Reply post(const std::string& route, const Json& body) { return http->post(route, body); }
    // The pointer leads into the manager's own list, so use it at once and do not keep it across a
    // wait, during which a snapshot may replace the list. It is null if the show is not listed.
    const FirestoreShow* listed(const std::string& showId) const {
        for (const FirestoreShow& show : manager->shows())
            if (show.id == showId)
                return &show;
        return nullptr;
    }
    bool lists(const std::string& showId) const { return listed(showId) != nullptr; }
    // Gives nullopt both without a current show and for a current show that has no id.
    std::optional<std::string> currentId() const {
        return manager->currentShow() ? manager->currentShow()->id : std::nullopt;
    }
    SelectionManager& selection() { return fixture->state->selectionManager(); }

    // The order of these members matters: client is initialised from *defaults, and initialisers
    // run in order of declaration.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<LocalAuthClient> client = std::make_shared<LocalAuthClient>(*defaults);
    std::shared_ptr<AuthManager> auth;
    std::string uid;
    // The manager and the server get separate manual schedulers, so advancing one does not run the
    // other's tasks. The state in the fixture has a further one, which the create test advances.
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::shared_ptr<ManualDelayedTaskScheduler> serverScheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::shared_ptr<ShowManager> manager;
    std::unique_ptr<testing::BridgeTestState> fixture;
    MCPBridgeServices services;
    MCPRouteTable table;
    std::unique_ptr<testing::BridgeHttp> http;
};

// Entries share one addedAt, so two of them differ in role and status alone.
Json showRoutesEntry(const std::string& role, const std::string& status) {
    return Json{{"role", role}, {"status", status}, {"addedAt", Timestamp::fromSecondsSince1970(kTenOClock)}};
}

// Googletest builds a new fixture for each test, so each starts with its own file, two fresh
// guests and the four shows below, and no test sees what another wrote.
class ShowRoutesTest : public ::testing::Test {
protected:
    // Alpha: A owns it, 10:00. Beta: B owns it, A edits, never updated. Gamma: A owns it, 11:00.
    // Delta: B owns it, A is invited (pending), 12:00.
    void SetUp() override {
        // The seeds use both ids as keys and as owners. With equal or empty ids the shows would
        // not have the roles that the tests count on, so the test stops here.
        ASSERT_FALSE(a.uid.empty());
        ASSERT_FALSE(b.uid.empty());
        ASSERT_NE(a.uid, b.uid);
        // Seeding goes through raw, which has no access rules, so one connection can write shows
        // of both owners.
        seedShow("alpha", "Alpha", a.uid, {{a.uid, showRoutesEntry("owner", "accepted")}}, kTenOClock);
        seedShow("beta", "Beta", b.uid,
                 {{b.uid, showRoutesEntry("owner", "accepted")}, {a.uid, showRoutesEntry("editor", "accepted")}},
                 std::nullopt);
        seedShow("gamma", "Gamma", a.uid, {{a.uid, showRoutesEntry("owner", "accepted")}}, kTenOClock + 3600);
        seedShow("delta", "Delta", b.uid,
                 {{b.uid, showRoutesEntry("owner", "accepted")}, {a.uid, showRoutesEntry("viewer", "pending")}},
                 kTenOClock + 7200);
        // inviteByEmail finds an account by the address in its user document, so both guests need
        // one.
        ASSERT_FALSE(
            testing::setAndWait(*raw, DocumentPath::fromString("users/" + a.uid), Json{{"email", "ada@example.com"}}));
        ASSERT_FALSE(
            testing::setAndWait(*raw, DocumentPath::fromString("users/" + b.uid), Json{{"email", "bo@example.com"}}));
        // A is in all four shows, the pending one included; B is in Beta and Delta. Without this
        // wait a request could come before its show is listed and be answered with a 404.
        ASSERT_TRUE(waitUntil([&] { return a.manager->shows().size() == 4 && b.manager->shows().size() == 2; },
                              kShowRoutesWait));
    }

    // Without updatedAt the key is left out altogether, which is how Beta becomes a show that was
    // never updated. A failed ASSERT in here leaves this helper but not SetUp.
    void seedShow(const std::string& id, const std::string& name, const std::string& owner, Json collaborators,
                  std::optional<double> updatedAt) {
        Json data{{"name", name},
                  {"ownerId", owner},
                  {"collaborators", std::move(collaborators)},
                  {"createdAt", Timestamp::fromSecondsSince1970(kTenOClock)},
                  {"schemaVersion", 2}};
        if (updatedAt)
            data["updatedAt"] = Timestamp::fromSecondsSince1970(*updatedAt);
        ASSERT_FALSE(testing::setAndWait(*raw, FirestorePath::showDocument(id), std::move(data)));
    }

    Json read(const std::string& path) { return testing::getAndWait(*raw, DocumentPath::fromString(path)).data; }
    // Gives an empty Json if the show, its collaborators or the user's entry is missing, so
    // comparing with Json() checks that an entry is gone. The keys are tested first because show
    // is const and a lookup cannot add a missing one.
    Json entry(const std::string& showId, const std::string& userId) {
        const Json show = read("shows/" + showId);
        return show.contains("collaborators") && show["collaborators"].contains(userId) ? show["collaborators"][userId]
                                                                                        : Json();
    }
    // Every document of the shows, invitations and users, to see that a refusal wrote nothing.
    std::string digest() {
        // The users must stay last: one test cuts the text at the first "users/" to compare shows
        // and invitations alone.
        std::string text;
        for (const char* collection : {"shows", "invitations", "users"})
            for (const DocumentSnapshot& document :
                 testing::queryAndWait(*raw, Query(CollectionPath::fromString(collection))))
                text += document.path.toString() + "=" + document.data.dump() + "\n";
        return text;
    }

    // These stay above the sessions, which take the file name and a reference to clock in their
    // constructors. Destruction runs the other way, so the sessions go before the clock they read.
    double clock = kShowRoutesNow;
    QString file = testing::newDocumentFile();
    std::shared_ptr<EmbeddedDocumentDatabase> raw = testing::openDocumentFile(file);
    ShowRoutesSession a{file, clock};
    ShowRoutesSession b{file, clock};
};

// Cases are written as brace lists, so the order of the fields is part of how the tables below are
// read.
struct ShowRouteRefusal {
    const char* route;
    Json body;
    int status;
    std::string error;
};

// Posts the cases one after another in the same session and compares the full body, so a refusal
// with an extra key fails as well.
void expectShowRefusals(ShowRoutesSession& session, const std::vector<ShowRouteRefusal>& cases) {
    for (const ShowRouteRefusal& c : cases) {
        // The body is cut to 200 characters because one test sends ids of about a million, which
        // would flood a failure message.
        SCOPED_TRACE(std::string(c.route) + " " + c.body.dump().substr(0, 200));
        const auto reply = session.post(c.route, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", c.error}}));
    }
}

// Follows addCollaborator through the checks: an empty body gives 400 for showId; "alpha" while
// signed out gives 401, although userId is missing too; signed in, "nope" gives 404 and "beta"
// 403; "alpha" then gives 400 for userId. For updateName the missing name is found earlier, before
// the sign-in is looked at.
TEST_F(ShowRoutesTest, ChecksRunInOrderMissingKeyThenSignInThenListedShowThenOwner) {
    const std::string before = digest();
    const std::string notListed = "Show not found: nope. It may not have synced yet — wait 1-2 seconds and retry.";
    const char* owned[] = {"/shows/addCollaborator", "/shows/removeCollaborator", "/shows/updateCollaboratorRole",
                           "/shows/createInvitation", "/shows/inviteByEmail"};

    // Signed out: a missing key still comes first, then the sign-in.
    ASSERT_FALSE(a.auth->signOut());
    // Waits for the manager as well as for auth, since the manager drops its user separately and
    // the routes should meet a session that is fully signed out.
    ASSERT_TRUE(
        waitUntil([&] { return !a.manager->currentListeningUserId() && !a.auth->currentUserId(); }, kShowRoutesWait));
    std::vector<ShowRouteRefusal> signedOut{
        {"/shows/create", Json::object(), 400, "Missing or invalid 'name'"},
        {"/shows/create", Json{{"name", "X"}}, 401, "Not authenticated"},
        {"/shows/selectMostRecent", Json::object(), 401, "Not authenticated"},
        {"/shows/updateName", Json{{"showId", "alpha"}}, 400, "Missing or invalid 'name'"},
        {"/shows/updateName", Json{{"showId", "alpha"}, {"name", "X"}}, 401, "Not authenticated"},
        {"/shows/delete", Json{{"showId", "alpha"}}, 401, "Not authenticated"},
    };
    // The second case leaves out userId or email where the route needs one, and still expects 401:
    // those keys are checked after the sign-in.
    for (const char* route : owned) {
        signedOut.push_back({route, Json::object(), 400, "Missing or invalid 'showId'"});
        signedOut.push_back({route, Json{{"showId", "alpha"}}, 401, "Not authenticated"});
    }
    expectShowRefusals(a, signedOut);

    ASSERT_TRUE(testing::awaitManager([&](auto done) { a.auth->signInAnonymously(done); }).ok());
    // The guest must come back under the same id, or Alpha and Gamma would belong to someone else
    // and the owner cases below would fail.
    ASSERT_EQ(a.auth->currentUserId(), a.uid);
    // The list has to be full again first: as long as Beta is not listed, the answer would be 404
    // instead of the expected 403.
    ASSERT_TRUE(
        waitUntil([&] { return a.manager->currentListeningUserId() == a.uid && a.manager->shows().size() == 4; },
                  kShowRoutesWait));
    // Deleting asks for the owner, renaming for a role that may edit. Delta is listed for A but
    // only as a pending viewer, so renaming it gets the general permission text.
    std::vector<ShowRouteRefusal> signedIn{
        {"/shows/delete", Json{{"showId", "nope"}}, 404, notListed},
        {"/shows/delete", Json{{"showId", "beta"}}, 403, "Only the show owner can delete a show"},
        {"/shows/updateName", Json{{"showId", "nope"}, {"name", "X"}}, 404, notListed},
        {"/shows/updateName", Json{{"showId", "delta"}, {"name", "X"}}, 403, kNoPermission},
        {"/shows/addCollaborator", Json{{"showId", "alpha"}}, 400, "Missing or invalid 'userId'"},
        {"/shows/removeCollaborator", Json{{"showId", "alpha"}}, 400, "Missing or invalid 'userId'"},
        {"/shows/updateCollaboratorRole", Json{{"showId", "alpha"}}, 400, "Missing or invalid 'userId'"},
        {"/shows/updateCollaboratorRole", Json{{"showId", "alpha"}, {"userId", "u9"}}, 400,
         "Missing or invalid 'role'"},
        {"/shows/updateCollaboratorRole", Json{{"showId", "alpha"}, {"userId", "u9"}, {"role", "admin"}}, 400,
         "Invalid role \"admin\" — expected owner, editor, or viewer"},
        {"/shows/inviteByEmail", Json{{"showId", "alpha"}}, 400, "Missing or invalid 'email'"},
    };
    for (const char* route : owned) {
        // Not listed comes before the missing user or address; not the owner likewise.
        signedIn.push_back({route, Json{{"showId", "nope"}}, 404, notListed});
        // A is an accepted editor of Beta, so this shows that editing rights do not extend to
        // managing collaborators.
        signedIn.push_back({route, Json{{"showId", "beta"}}, 403, "Only the show owner can manage collaborators"});
    }
    expectShowRefusals(a, signedIn);
    // Signing in again rewrites the profile's login time; no show or invitation changed.
    auto showsAndInvitations = [](const std::string& text) { return text.substr(0, text.find("users/")); };
    EXPECT_EQ(showsAndInvitations(digest()), showsAndInvitations(before));
}

// The ids here are malformed or huge, the values of the wrong type. Apart from the refusals
// themselves, what counts is that the stored text is identical before and after.
TEST_F(ShowRoutesTest, HostileIdsAndWrongTypesWriteNothing) {
    const std::string before = digest();
    // The id is 1048512 characters long; {"showId":""} around it adds 13 when written compactly,
    // so that body has 1048525 and stays below 1 MiB.
    const std::string huge(1048576 - 64, 'x');
    // The wording depends on the route: setCurrent says "The show" and answers 400, while the
    // others say "It" and answer 404.
    auto notListed = [](const std::string& id, const char* subject) {
        return "Show not found: " + id + ". " + subject + " may not have synced yet — wait 1-2 seconds and retry.";
    };
    std::vector<ShowRouteRefusal> cases{
        {"/shows/setCurrent", Json{{"showId", "../x"}}, 400, notListed("../x", "The show")},
        {"/shows/setCurrent", Json{{"showId", huge}}, 400, notListed(huge, "The show")},
        {"/shows/addCollaborator", Json{{"showId", "../x"}, {"userId", "u9"}}, 404, notListed("../x", "It")},
        {"/shows/createInvitation", Json{{"showId", huge}}, 404, notListed(huge, "It")},
        {"/shows/delete", Json{{"showId", "../x"}}, 404, notListed("../x", "It")},
        {"/shows/create", Json{{"name", 5}}, 400, "Missing or invalid 'name'"},
        {"/shows/setCurrent", Json{{"showId", nullptr}}, 400, "Missing or invalid 'showId'"},
        {"/shows/updateName", Json{{"showId", "alpha"}, {"name", Json::array()}}, 400, "Missing or invalid 'name'"},
        {"/shows/addCollaborator", Json{{"showId", "alpha"}, {"userId", true}}, 400, "Missing or invalid 'userId'"},
        {"/shows/updateCollaboratorRole", Json{{"showId", "alpha"}, {"userId", "u9"}, {"role", 5}}, 400,
         "Missing or invalid 'role'"},
        {"/shows/inviteByEmail", Json{{"showId", "alpha"}, {"email", Json::object()}}, 400,
         "Missing or invalid 'email'"},
    };
    // Adds three routes times four ids, 12 cases. The role is valid in all of them, so the id is
    // what gets refused. A dot or backtick has a meaning in a Firestore field path and a slash in
    // a document path; an empty id names nobody.
    for (const char* route : {"/shows/addCollaborator", "/shows/removeCollaborator", "/shows/updateCollaboratorRole"})
        for (const char* userId : {"a.b", "a/b", "", "`x`"})
            cases.push_back({route, Json{{"showId", "alpha"}, {"userId", userId}, {"role", "viewer"}}, 400,
                             "Missing or invalid 'userId'"});
    expectShowRefusals(a, cases);
    // Nobody signed in since the first digest, so here the users can be compared too.
    EXPECT_EQ(digest(), before);
    EXPECT_EQ(a.currentId(), std::nullopt);
}

// A manages Alpha through the routes while the stored entries are read on raw, and B's manager
// shows that the changes reach another connection. The steps build on each other: the count of six
// needs the five users added first.
TEST_F(ShowRoutesTest, TheOwnerManagesCollaboratorsAndTheOtherSessionFollows) {
    // Roles are matched lower-cased; a missing or unknown one is an editor.
    const std::vector<std::pair<Json, std::string>> roles{
        {"Viewer", "viewer"}, {"OWNER", "owner"}, {"admin", "editor"}, {5, "editor"}, {nullptr, "editor"}};
    // The index makes a new user id for each role. A null role stands for a body without the key.
    // "admin" becomes an editor here, whereas updateCollaboratorRole refuses it with a 400.
    for (std::size_t i = 0; i < roles.size(); ++i) {
        SCOPED_TRACE(roles[i].first.dump());
        Json body{{"showId", "alpha"}, {"userId", "made-up-" + std::to_string(i)}};
        if (!roles[i].first.is_null())
            body["role"] = roles[i].first;
        EXPECT_EQ(a.post("/shows/addCollaborator", body).body, (Json{{"ok", true}}));
        // Read without waiting: once the route has replied, the entry has to be stored.
        const Json added = entry("alpha", "made-up-" + std::to_string(i));
        EXPECT_EQ(added["role"], roles[i].second);
        EXPECT_EQ(added["status"], "accepted");
    }
    EXPECT_EQ(
        a.post("/shows/updateCollaboratorRole", Json{{"showId", "alpha"}, {"userId", "made-up-0"}, {"role", "OWNER"}})
            .body,
        (Json{{"ok", true}}));
    EXPECT_EQ(entry("alpha", "made-up-0")["role"], "owner");
    // Six is A and the five made-up users; the role change replaced an entry and added none. The
    // route below reads the manager's list, so that has to catch up first.
    ASSERT_TRUE(
        waitUntil([&] { return a.lists("alpha") && a.listed("alpha")->collaborators.size() == 6; }, kShowRoutesWait));
    const auto listed = a.http->get("/state/shows");
    std::size_t alphaEntries = 0;
    for (const Json& show : listed.body["shows"])
        if (show["id"] == "alpha")
            alphaEntries = show["collaborators"].size();
    EXPECT_EQ(alphaEntries, 6u);

    // The owner's own entry stays, whatever the owner asks.
    const Json ownEntry = entry("alpha", a.uid);
    // A passes the owner check, so the refusal comes from the operation itself: a 500 with
    // "Failed: " instead of a plain 403. The role in the body is valid and cannot be the cause.
    for (const char* route : {"/shows/addCollaborator", "/shows/removeCollaborator", "/shows/updateCollaboratorRole"}) {
        SCOPED_TRACE(route);
        const auto reply = a.post(route, Json{{"showId", "alpha"}, {"userId", a.uid}, {"role", "viewer"}});
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body["error"], std::string("Failed: ") + kNoPermission);
    }
    // Compares the complete entry, so a changed role, status or addedAt would show.
    EXPECT_EQ(entry("alpha", a.uid), ownEntry);

    // B sees itself added as a viewer; as one it may neither rename nor delete.
    EXPECT_EQ(a.post("/shows/addCollaborator", Json{{"showId", "alpha"}, {"userId", b.uid}, {"role", "viewer"}}).status,
              200);
    // B must list the show before it asks: an unlisted one would give 404, and the 403 below would
    // not be tested.
    ASSERT_TRUE(waitUntil([&] { return b.lists("alpha"); }, kShowRoutesWait));
    EXPECT_EQ(b.listed("alpha")->collaborators.at(b.uid).role, CollaboratorRole::viewer);
    EXPECT_EQ(b.listed("alpha")->collaborators.at(b.uid).status, CollaboratorStatus::accepted);
    // Taken after B was added, so that only a write by the two refused requests could make a
    // difference.
    const std::string before = digest();
    expectShowRefusals(b, {{"/shows/updateName", Json{{"showId", "alpha"}, {"name", "Mine"}}, 403, kNoPermission},
                           {"/shows/delete", Json{{"showId", "alpha"}}, 403, "Only the show owner can delete a show"}});
    EXPECT_EQ(digest(), before);

    EXPECT_EQ(a.post("/shows/removeCollaborator", Json{{"showId", "alpha"}, {"userId", b.uid}}).body,
              (Json{{"ok", true}}));
    // The entry itself is gone, not merely given another status, and B's manager then drops the
    // show.
    EXPECT_EQ(entry("alpha", b.uid), Json());
    EXPECT_TRUE(waitUntil([&] { return !b.lists("alpha"); }, kShowRoutesWait));
}

// Covers both ways to invite: a code stored as a document of its own, and an address that puts a
// pending entry straight into the show. The last step depends on the invitation sent just before
// it.
TEST_F(ShowRoutesTest, InvitationsByCodeAndByAddress) {
    auto reply = a.post("/shows/createInvitation", Json{{"showId", "alpha"}});
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    const std::string code = reply.body["code"];
    EXPECT_EQ(code.size(), 6u);
    // npos means that no character lies outside the alphabet; together with the size check this
    // fixes the form of the code.
    EXPECT_EQ(code.find_first_not_of(ShowManager::inviteCodeAlphabet), std::string::npos);
    // The code is the id of the invitation document, so whoever knows it can find the invitation
    // directly. No role was sent, hence "editor".
    const Json invitation = read("invitations/" + code);
    EXPECT_EQ(invitation["role"], "editor");
    EXPECT_EQ(invitation["showId"], "alpha");
    EXPECT_EQ(invitation["showName"], "Alpha");
    EXPECT_EQ(invitation["createdBy"], a.uid);
    // Expiry is one day after the session's clock, 800086400 in seconds since 2001. The exact
    // comparison works because the clock stands still.
    EXPECT_EQ(invitation["expiresAt"], Json(Timestamp::fromSecondsSinceReferenceDate(kShowRoutesNow + 86400)));
    reply = a.post("/shows/createInvitation", Json{{"showId", "alpha"}, {"role", "VIEWER"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(read("invitations/" + std::string(reply.body["code"]))["role"], "viewer");

    // An unknown address and that of an accepted collaborator, here the owner, fail with different
    // texts. Both count as failed operations and give 500, not 404 or 400.
    expectShowRefusals(a, {{"/shows/inviteByEmail", Json{{"showId", "alpha"}, {"email", "nobody@example.com"}}, 500,
                            "Failed: No Velumbra account found with that email address."},
                           {"/shows/inviteByEmail", Json{{"showId", "alpha"}, {"email", "ada@example.com"}}, 500,
                            "Failed: This user is already a collaborator on this show."}});
    // The stored address is lower-case and has no blanks, so this finds B only if the route or
    // what it calls trims the input and ignores case.
    EXPECT_EQ(
        a.post("/shows/inviteByEmail", Json{{"showId", "alpha"}, {"email", " Bo@Example.COM\n"}, {"role", "viewer"}})
            .body,
        (Json{{"ok", true}}));
    EXPECT_EQ(entry("alpha", b.uid)["status"], "pending");
    EXPECT_EQ(entry("alpha", b.uid)["role"], "viewer");
    // B's entry is now pending, which gets a text different from that for an accepted
    // collaborator.
    expectShowRefusals(a, {{"/shows/inviteByEmail", Json{{"showId", "alpha"}, {"email", "bo@example.com"}}, 500,
                            "Failed: This user already has a pending invitation to this show."}});
}

// Steps through changes of the current show, each starting from the one left by the step before.
// The navigation flag is set back to false by hand in between, so that it tells which requests set
// it.
TEST_F(ShowRoutesTest, SwitchingShowsKeepsTheNavigationAndSkipsPendingOnes) {
    SelectionManager& selection = a.selection();
    EXPECT_EQ(a.post("/shows/setCurrent", Json{{"showId", "alpha"}}).body, (Json{{"ok", true}}));
    EXPECT_EQ(a.currentId(), "alpha");
    EXPECT_TRUE(selection.preserveNavigationOnShowSwitch());

    // The current one again, and a show the user is only invited to: the flag stays as it is.
    selection.setPreserveNavigationOnShowSwitch(false);
    // Choosing the show that is already current succeeds but is no switch, so the flag must not
    // become true.
    EXPECT_EQ(a.post("/shows/setCurrent", Json{{"showId", "alpha"}}).body, (Json{{"ok", true}}));
    expectShowRefusals(a, {{"/shows/setCurrent", Json{{"showId", "delta"}}, 403, kNoPermission}});
    EXPECT_FALSE(selection.preserveNavigationOnShowSwitch());
    EXPECT_EQ(a.currentId(), "alpha");

    // 10:00, never, 11:00 and a pending 12:00: 11:00.
    auto reply = a.post("/shows/selectMostRecent", Json::object());
    EXPECT_EQ(reply.body, (Json{{"ok", true}, {"showId", "gamma"}, {"showName", "Gamma"}}));
    EXPECT_EQ(a.currentId(), "gamma");
    EXPECT_TRUE(selection.preserveNavigationOnShowSwitch());

    // A tie: the one earlier in the list.
    Json alpha = read("shows/alpha");
    // Alpha moves from 10:00 to Gamma's 11:00. The whole document is written back, so its other
    // fields keep their values.
    alpha["updatedAt"] = read("shows/gamma")["updatedAt"];
    ASSERT_FALSE(testing::setAndWait(*raw, FirestorePath::showDocument("alpha"), alpha));
    // The route picks from the manager's list, so both times must have arrived there, or Gamma
    // would still win alone.
    ASSERT_TRUE(
        waitUntil([&] { return a.listed("alpha")->updatedAt == a.listed("gamma")->updatedAt; }, kShowRoutesWait));
    std::string first;
    // Takes the winner from the list itself, so the test does not depend on how the manager sorts
    // shows of equal time.
    for (const FirestoreShow& show : a.manager->shows())
        if (first.empty() && (show.id == "alpha" || show.id == "gamma"))
            first = *show.id;
    EXPECT_EQ(a.post("/shows/selectMostRecent", Json::object()).body["showId"], first);

    // The current show is not deleted; others are, and the one never updated is left.
    expectShowRefusals(a, {{"/shows/delete", Json{{"showId", first}}, 400,
                            "Cannot delete the currently active show. Switch to another show first."}});
    // Leaves the winner of the tie, so that neither Alpha nor Gamma is current and both can be
    // deleted.
    EXPECT_EQ(a.post("/shows/setCurrent", Json{{"showId", "beta"}}).status, 200);
    for (const char* id : {"alpha", "gamma"}) {
        EXPECT_EQ(a.post("/shows/delete", Json{{"showId", id}}).body, (Json{{"ok", true}}));
        EXPECT_FALSE(testing::getAndWait(*raw, FirestorePath::showDocument(id)).exists);
    }
    ASSERT_TRUE(waitUntil([&] { return a.manager->shows().size() == 2; }, kShowRoutesWait));
    // Beta and Delta are left. Delta has the time 12:00 but is pending for A, so Beta is chosen
    // although it has no time at all.
    EXPECT_EQ(a.post("/shows/selectMostRecent", Json::object()).body["showId"], "beta");
}

// Interferes with a create request while it is under way: once the new show is current, Alpha is
// selected in its place and then the pause ends. The route has to select the new show again before
// the final check. The rename cases after it use Beta, where A is an editor.
TEST_F(ShowRoutesTest, CreateSelectsTheNewShowAgainAfterItsPause) {
    SelectionManager& selection = a.selection();
    std::optional<std::string> created;
    bool flagAtSwitch = false;
    // Declared after the variables that the handler writes, so it is destroyed first and the
    // connection ends before they do.
    QObject context;
    QObject::connect(a.manager.get(), &ShowManager::currentShowChanged, &context, [&] {
        const auto id = a.currentId();
        // Ignores changes to the seeded shows and everything after the first new id. Without the
        // test of created, the return to the new show would start the interference again.
        if (created || !id || *id == "alpha" || *id == "beta" || *id == "gamma" || *id == "delta")
            return;
        created = id;
        // Read inside the signal, since the flag has to be set before the switch is announced and
        // not just by the time of the reply.
        flagAtSwitch = selection.preserveNavigationOnShowSwitch();
        // Another show becomes current during the pause; then the pause ends.
        QTimer::singleShot(0, &context, [&] {
            // Runs from the event loop after the signal has returned, which gives the route time
            // to start its pause. Selecting Alpha comes before the advance, or the second
            // selection would have nothing to undo.
            for (const FirestoreShow& show : a.manager->shows())
                if (show.id == "alpha")
                    a.manager->selectShow(show);
            // This is the state's scheduler, not the one given to the manager or the server; the
            // pause of the route runs on it.
            a.fixture->scheduler->advance(0.5);
        });
    });
    const auto reply = a.post("/shows/create", Json{{"name", "Encore"}});
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    ASSERT_TRUE(created);
    EXPECT_EQ(reply.body, (Json{{"ok", true}, {"showId", *created}}));
    EXPECT_TRUE(flagAtSwitch);
    // Alpha was current in between, so this holds only if the route selected the new show a second
    // time.
    EXPECT_EQ(a.currentId(), created);
    const Json show = read("shows/" + *created);
    EXPECT_EQ(show["name"], "Encore");
    EXPECT_EQ(show["nameIsAuto"], false);
    EXPECT_EQ(show["ownerId"], a.uid);

    // An editor renames; the name is trimmed, and one of blanks alone is no name: refused,
    // the show keeps its name.
    const Json before = read("shows/beta");
    // The empty name and the blank one get the same answer as a missing key, so trimming has to
    // come before the check for an empty name.
    for (const char* blank : {"", "   "}) {
        const auto refused = a.post("/shows/updateName", Json{{"showId", "beta"}, {"name", blank}});
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.body, (Json{{"ok", false}, {"error", "Missing or invalid 'name'"}}));
    }
    EXPECT_EQ(read("shows/beta")["name"], before["name"]);
    // Blanks go from both ends while the one inside stays: "  Late Set " is stored as "Late Set".
    // As an accepted editor A may do this without being the owner.
    EXPECT_EQ(a.post("/shows/updateName", Json{{"showId", "beta"}, {"name", "  Late Set "}}).body, (Json{{"ok", true}}));
    EXPECT_EQ(read("shows/beta")["name"], "Late Set");
    EXPECT_EQ(read("shows/beta")["nameIsAuto"], false);
}

}  // namespace
}  // namespace velumbra
