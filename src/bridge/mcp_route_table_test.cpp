/*
 * Drives the bridge's route table with hand-built requests, with no server in between, and checks
 * the replies it hands to a completion callback. The table is filled from a fixed list of keys,
 * then route() turns a request into a reply, including the refusals for unknown paths, unreadable
 * bodies and handlers that throw. Handlers reach the application through the state passed to
 * route() and through a services struct, which tests fill with recording objects to see what was
 * asked and in what order. The parameter readers and reply writers that handlers build on are also
 * tested directly.
 */
#include "bridge/mcp_route_table.h"

#include "assistant/chat/api_key_manager.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_bridge_test_support.h"
#include "dmx/engine/dmx_state_manager.h"
#include "log_capture.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/shows/show_manager.h"
#include "platform/keychain.h"
#include "state/managed_show_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace velumbra {
namespace {

// The body may be left out: a POST with an empty body is read as an empty JSON object, so a test
// need not send {}.
HTTPRequest request(std::string method, std::string path, std::string body = {}) {
    HTTPRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = std::move(body);
    return r;
}

// Gives each test a fresh state, an empty services struct and a table that holds the route-file
// handlers but not the state handlers. That is why GET /state/fixtures answers 404 here although
// it is a listed key.
class MCPRouteTableTest : public ::testing::Test {
protected:
    // Registration happens before a test has put anything into services, so handlers have to look
    // services up when they run. A copy taken here would miss the recording objects that a test
    // assigns later.
    MCPRouteTableTest() { MCPBridgeHandlers::registerRouteFileHandlers(table, services); }

    // Counts the answers as well as keeping the last one, because a handler that answers twice, or
    // not at all, breaks the contract of route(). The reply is read as soon as route() returns, so
    // this helper suits handlers that answer before then. With no answer the count fails the test
    // and a default response lets it run on.
    HTTPResponse call(const HTTPRequest& r) {
        std::optional<HTTPResponse> reply;
        int calls = 0;
        table.route(r, *fixture.state, [&](HTTPResponse response) {
            ++calls;
            reply = std::move(response);
        });
        EXPECT_EQ(calls, 1);
        return reply.value_or(HTTPResponse{});
    }
    Json body(const HTTPResponse& response) { return parseJson(response.jsonData); }

    // Declared ahead of the table so that the state and the services outlive it: members are
    // destroyed in reverse order.
    testing::BridgeTestState fixture;
    MCPBridgeServices services;
    MCPRouteTable table;
};

// The four kind counts are taken per entry and add up to the number of distinct keys, 82 + 33 + 33
// + 3 = 151, so a key listed twice would upset one side. A route added to the list has to be added
// to the totals here as well.
TEST_F(MCPRouteTableTest, TheListHas151DistinctKeysOfTheirKinds) {
    std::set<std::string_view> keys;
    std::map<MCPRouteKind, int> kinds;
    int gets = 0;
    for (const auto& entry : MCPRouteTable::keys()) {
        keys.insert(entry.key);
        ++kinds[entry.kind];
        gets += entry.key.starts_with("GET ") ? 1 : 0;
    }
    EXPECT_EQ(keys.size(), 151u);
    // The method and the kind are separate things: 33 read and 3 asyncRead routes make 36, more
    // than the 26 GET keys, so at least ten reads use another method.
    EXPECT_EQ(gets, 26);
    EXPECT_EQ(kinds[MCPRouteKind::sync], 82);
    EXPECT_EQ(kinds[MCPRouteKind::asyncBody], 33);
    EXPECT_EQ(kinds[MCPRouteKind::read], 33);
    EXPECT_EQ(kinds[MCPRouteKind::asyncRead], 3);
}

TEST_F(MCPRouteTableTest, RegistrationKeepsToTheList) {
    MCPRouteTable other;
    auto noop = MCPRoute::sync([](const Json&, AppState&) { return HTTPResponse{}; });
    // Three mistakes each throw std::logic_error at registration: a key outside the list, a
    // handler of another kind than the list gives, and a second handler for the same key.
    EXPECT_THROW(other.registerHandler("GET /nope", noop), std::logic_error);
    EXPECT_THROW(other.registerHandler("GET /state/fixtures", noop), std::logic_error);  // a read route
    // This first registration has to succeed for the next line to test the duplicate.
    other.registerHandler("POST /dmx/setChannel", noop);
    EXPECT_THROW(other.registerHandler("POST /dmx/setChannel", noop), std::logic_error);
}

TEST_F(MCPRouteTableTest, UnknownAndUnbuiltRoutesAnswer404WithEscapedSlashes) {
    // Matching is exact: the method is case-sensitive and a trailing slash makes another path. The
    // message keeps the query string, but the /api/v1 prefix is removed first, so the bare prefix
    // leaves an empty path after "GET ".
    for (const auto& [method, path, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"GET", "/state/fixtures?x=1", R"(Not found: GET \/state\/fixtures?x=1)"},
             {"GET", "/state/fixtures", R"(Not found: GET \/state\/fixtures)"},  // listed, no handler yet
             {"get", "/health", R"(Not found: get \/health)"},
             {"POST", "/health", R"(Not found: POST \/health)"},
             {"GET", "/health/", R"(Not found: GET \/health\/)"},
             {"GET", "/api/v1", "Not found: GET "},
             {"DELETE", "/health", R"(Not found: DELETE \/health)"}}) {
        const HTTPResponse reply = call(request(method, path));
        EXPECT_EQ(reply.status, 404) << path;
        // Compared as text, since parsing would turn \/ back into / and hide whether the slashes
        // were escaped.
        EXPECT_EQ(reply.jsonData, R"({"error":")" + text + R"(","ok":false})") << path;
    }
}

TEST_F(MCPRouteTableTest, PostBodiesMustBeJsonObjects) {
    // The first two are valid JSON but not objects. The others have text after the object, end too
    // early or stop inside a literal.
    for (const char* bad : {"[1]", "\"text\"", "{} x", "{", "nul"}) {
        // The last path has no route and still answers 400, not 404, so the body of a POST is
        // parsed before the route is looked up.
        for (const char* path : {"/dmx/toggleBlackout", "/beat/tap", "/no/such"}) {
            const HTTPResponse reply = call(request("POST", path, bad));
            EXPECT_EQ(reply.status, 400) << bad << path;
            EXPECT_EQ(body(reply), (Json{{"ok", false}, {"error", "Request body is not valid JSON"}}));
        }
    }
    // GET ignores its body, and an empty POST body is an empty object.
    EXPECT_EQ(call(request("GET", "/api/v1/health", "not json")).status, 200);
    EXPECT_EQ(call(request("POST", "/nav/clearSelection", "")).status, 200);
}

TEST_F(MCPRouteTableTest, HealthAndBlackoutAndChat) {
    const Json health = body(call(request("GET", "/health")));
    EXPECT_EQ(health, (Json{{"ok", true}, {"version", "1.0"}, {"bridgePort", 19519}, {"instance", "primary"}}));

    // The first toggle uses the bare path and the second the /api/v1 path. The flag going true and
    // then back to false shows that both reach the same handler and the same state.
    EXPECT_EQ(body(call(request("POST", "/dmx/toggleBlackout"))), (Json{{"ok", true}, {"isBlackout", true}}));
    EXPECT_TRUE(fixture.state->dmxStateManager().isBlackout());
    EXPECT_EQ(body(call(request("POST", "/api/v1/dmx/toggleBlackout", "{}"))),
              (Json{{"ok", true}, {"isBlackout", false}}));

    // Read first, so the test holds whichever value the flag starts with; two toggles bring it
    // back.
    const bool before = fixture.state->flag(AppState::Flag::showSceneAIChat);
    EXPECT_EQ(body(call(request("POST", "/nav/toggleAIChat")))["showAIChat"], !before);
    EXPECT_EQ(body(call(request("POST", "/nav/toggleAIChat")))["showAIChat"], before);
}

// Records what the route-file handlers asked of the later subsystems.
struct RecordingServices : BridgeScenePlayback, BridgeCueLists, BridgeLightingUndo {
    // One list for all three interfaces, so the order of calls across services can be checked and
    // not just the calls to each.
    std::vector<std::string> calls;
    // Empty means that no cue list is active, which is the case in which a restart must not call
    // reset().
    std::optional<std::string> cueList;
    void goNext() override { calls.push_back("goNext"); }
    void goBack() override { calls.push_back("goBack"); }
    std::optional<std::string> activeCueListId() const override { return cueList; }
    void reset() override { calls.push_back("reset"); }
    void go() override { calls.push_back("go"); }
    void saveUndoState() override { calls.push_back("saveUndo"); }
};

TEST_F(MCPRouteTableTest, RouteFileHandlersCallTheirServices) {
    auto recording = std::make_shared<RecordingServices>();
    // The same object stands in for three services, and it is set after the handlers were
    // registered.
    services.scenePlayback = recording;
    services.cueLists = recording;
    services.undo = recording;
    auto keychain = Keychain::inMemory();
    // The shared keychain is process-wide, so it is replaced before the first request and put back
    // to null further down. Otherwise later tests in this process would find the keys written
    // here.
    Keychain::setShared(keychain);
    keychain->write(APIKeyManager::kService, "openai", "sk-old");
    keychain->write(APIKeyManager::kService, "tavily", "tv-kept");

    EXPECT_EQ(body(call(request("POST", "/scenes/go"))), (Json{{"ok", true}}));
    call(request("POST", "/scenes/back"));
    call(request("POST", "/cues/go"));
    call(request("POST", "/cues/restart"));  // no active cue list: nothing
    recording->cueList = "list";
    call(request("POST", "/cues/restart"));
    EXPECT_EQ(body(call(request("POST", "/settings/clearApiKey"))), (Json{{"ok", true}, {"cleared", true}}));
    // The undo state is saved before each of goNext, goBack and go, so that the saved state is the
    // one from before the change. The first restart leaves no trace and the second adds a lone
    // reset with no undo step.
    EXPECT_EQ(recording->calls,
              (std::vector<std::string>{"saveUndo", "goNext", "saveUndo", "goBack", "saveUndo", "go", "reset"}));
    // Clearing the key removes the openai entry alone; the tavily entry under the same service
    // name stays.
    EXPECT_EQ(keychain->read(APIKeyManager::kService, "openai"), std::nullopt);
    EXPECT_EQ(APIKeyManager::readKeychainKey("openai"), std::nullopt);
    EXPECT_EQ(keychain->read(APIKeyManager::kService, "tavily"), "tv-kept");
    Keychain::setShared(nullptr);
    // The default keeps no history: an undo is not available, never answered as done.
    const HTTPResponse undo = call(request("POST", "/system/undo"));
    EXPECT_EQ(undo.status, 501);
    EXPECT_EQ(body(undo), (Json{{"ok", false}, {"error", "Not available"}}));
}

TEST_F(MCPRouteTableTest, SignOutGoesThroughTheManager) {
    // The auth manager the state's show manager follows is the one signed out.
    auto defaults = UserDefaults::inMemory();
    // Builds a whole state around the given auth manager and sends the request with that state,
    // not the fixture's. The table is shared, so the handler has to find the manager through the
    // state it is handed.
    auto signOutThrough = [&](std::shared_ptr<AuthManager> auth) {
        ShowManager::Options options;
        options.database = testing::openDocumentFile(testing::newDocumentFile());
        // A raw pointer: defaults belongs to the test body and outlives each state built in this
        // lambda.
        options.defaults = defaults.get();
        options.auth = std::move(auth);
        testing::BridgeTestState state(std::make_shared<ManagedShowService>(std::make_shared<ShowManager>(std::move(options))));
        std::optional<HTTPResponse> reply;
        table.route(request("POST", "/system/signOut"), *state.state, [&](HTTPResponse r) { reply = std::move(r); });
        return reply.value_or(HTTPResponse{});
    };
    // Before the manager is configured signing out fails; the reply says why.
    auto client = std::make_shared<testing::ScriptedAuthClient>();
    AuthManager::Options options;
    options.client = client;
    // This manager has a client but was never configured, which is what makes the sign-out fail.
    HTTPResponse reply = signOutThrough(std::make_shared<AuthManager>(options));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(body(reply), (Json{{"ok", false},
                                 {"error", "Sign out failed: Cloud sign-in is not set up on this computer. Place its settings file, "
                                           "GoogleService-Info.plist, in ~/.config/velumbra and restart Velumbra."}}));
    // A client whose sign-out fails does not fail the manager's.
    client->failures["signOut"] = AuthClientError{AuthClientErrorCode::networkError, "offline"};
    auto auth = testing::configuredManager(client);
    // Signs in first so that there is a session to end; otherwise the signed-out state below would
    // prove nothing.
    ASSERT_TRUE(testing::awaitManager([&](auto d) { auth->signInAnonymously(d); }).ok());
    reply = signOutThrough(auth);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(auth->authState(), AuthState::signedOut());
    // Both managers share this client, so a total of one means that only one of the two sign-outs
    // reached it.
    EXPECT_EQ(client->calls["signOut"], 1);
}

TEST_F(MCPRouteTableTest, HandlerErrorsBecomeReplies) {
    MCPRouteTable own;
    // Has two ways to fail: the reader throws an MCPHandlerError, which keeps its own status 400,
    // while another exception becomes a 500 with its text after "Internal error: ".
    own.registerHandler("POST /dmx/setChannel", MCPRoute::sync([](const Json& params, AppState&) -> HTTPResponse {
        (void)MCPBridgeParams::requireFloat("value", params);
        throw std::runtime_error("disk full");
    }));
    // An async handler that answers twice is heard once.
    own.registerHandler("POST /scenes/save", MCPRoute::asyncBody([](const Json&, AppState&, MCPCompletion done) {
        // Carries a false "ok" on purpose: okResponse overwrites it with true, and the field n
        // shows that this first answer is the one delivered.
        done(MCPBridgeReplies::okResponse(Json{{"ok", false}, {"n", 1}}));
        done(MCPBridgeReplies::okResponse());
    }));
    // Collects every answer, so four replies to four requests show that the second completion was
    // dropped.
    std::vector<HTTPResponse> replies;
    auto collect = [&](HTTPResponse r) { replies.push_back(std::move(r)); };
    // 1e39 is a valid JSON number but lies beyond the largest float, about 3.4e38, so it is
    // refused like a missing value. The string "1" is refused as well, while true reads as 1,
    // passes the reader and reaches the throw.
    own.route(request("POST", "/dmx/setChannel", R"({"value":1e39})"), *fixture.state, collect);
    own.route(request("POST", "/dmx/setChannel", R"({"value":"1"})"), *fixture.state, collect);
    own.route(request("POST", "/dmx/setChannel", R"({"value":true})"), *fixture.state, collect);
    own.route(request("POST", "/scenes/save"), *fixture.state, collect);
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].status, 400);
    EXPECT_EQ(body(replies[0]), (Json{{"ok", false}, {"error", "Missing or invalid 'value' (number)"}}));
    EXPECT_EQ(replies[1].status, 400);
    EXPECT_EQ(replies[2].status, 500);
    EXPECT_EQ(body(replies[2]), (Json{{"ok", false}, {"error", "Internal error: disk full"}}));
    EXPECT_EQ(body(replies[3]), (Json{{"ok", true}, {"n", 1}}));  // "ok" replaced
}

TEST(MCPBridgeParams, ReadersByJsonKind) {
    // One key for each JSON kind the readers tell apart. A boolean counts as a number, a whole 2.0
    // counts as an integer and 2.5 does not, and text is never converted, so "true" is neither a
    // number nor a boolean.
    const Json params = parseJson(R"({"t":true,"n":2,"z":0,"f":2.5,"w":2.0,"s":"true","big":1e39,"nul":null})");
    EXPECT_EQ(MCPBridgeParams::requireDouble("t", params), 1.0);
    EXPECT_EQ(MCPBridgeParams::requireDouble("big", params), 1e39);
    EXPECT_THROW(MCPBridgeParams::requireFloat("big", params), MCPHandlerError);
    EXPECT_THROW(MCPBridgeParams::requireDouble("s", params), MCPHandlerError);
    EXPECT_THROW(MCPBridgeParams::requireDouble("nul", params), MCPHandlerError);
    EXPECT_EQ(MCPBridgeParams::requireInt("w", params), 2);
    EXPECT_THROW(MCPBridgeParams::requireInt("f", params), MCPHandlerError);
    EXPECT_EQ(MCPBridgeParams::requireString("s", params), "true");
    // For an optional boolean a number other than zero is true and zero is false. A value of the
    // wrong kind gives nullopt, the same as a missing key, and does not throw.
    EXPECT_EQ(MCPBridgeParams::optionalBool("n", params), true);
    EXPECT_EQ(MCPBridgeParams::optionalBool("z", params), false);
    EXPECT_EQ(MCPBridgeParams::optionalBool("s", params), std::nullopt);
    EXPECT_EQ(MCPBridgeParams::optionalBool("missing", params), std::nullopt);
    // Caught by hand because the message and the status are checked too; FAIL() covers the case
    // where nothing is thrown.
    try {
        MCPBridgeParams::requireString("id", params);
        FAIL();
    } catch (const MCPHandlerError& e) {
        EXPECT_EQ(std::string(e.what()), "Missing or invalid 'id'");
        EXPECT_EQ(e.status(), 400);
    }
}

struct Sample {
    float level = 0;
};
// Found by argument-dependent lookup, so it has to stay in the namespace of Sample.
void to_json(Json& j, const Sample& s) {
    j = Json{{"level", s.level}};
}

TEST(MCPBridgeReplies, RecordsThatCannotBeWrittenFailTheRoute) {
    // Has to exist before the conversions below, since it collects the lines they log.
    testing::LogCapture log;
    // 0.5 has an exact binary form, so the float in the record equals the double in the expected
    // JSON.
    EXPECT_EQ(encodableToDict(Sample{0.5f}, "Sample"), (Json{{"level", 0.5}}));
    EXPECT_THROW(encodableToDict(Sample{std::numeric_limits<float>::quiet_NaN()}, "Sample"), EncodeError);
    // One element that cannot be written fails the whole array; the good first element is not
    // returned alone.
    EXPECT_THROW(encodableToArray(std::vector<Sample>{{1}, {INFINITY}}, "Sample"), EncodeError);
    const auto lines = log.messages("com.velumbra.MCPBridgeModels");
    // Two failures give two lines, so the successful conversion logged nothing.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("encodableToDict failed for Sample: ")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("encodableToArray failed for Sample: ")));

    // JSON has no form for NaN. Unlike the encodable helpers, okResponse does not throw here but
    // returns a 500 reply that can itself be written.
    const HTTPResponse unwritable = MCPBridgeReplies::okResponse(Json{{"x", std::nan("")}});
    EXPECT_EQ(unwritable.status, 500);
    EXPECT_TRUE(parseJson(unwritable.jsonData)["error"].get<std::string>().starts_with("Internal error: "));
    EXPECT_EQ(MCPBridgeReplies::okResponse().jsonData, R"({"ok":true})");
    EXPECT_EQ(MCPBridgeReplies::okResponse(Json{{"url", "a/b"}}).jsonData, R"({"ok":true,"url":"a\/b"})");
}


// The show seam as the show manager answers it for one role; none: no current show.
class RoleShows final : public ShowService {
public:
    // A role brings a current show with it. Without a role none is set, which is the "no show"
    // case.
    explicit RoleShows(std::optional<std::string> role) : role_(std::move(role)) {
        if (role_)
            setCurrentShow(CurrentShow{"show-1", "Club night", std::nullopt, false});
    }
    // Only a viewer is refused. With no current show editing is allowed, so work outside a show is
    // not blocked.
    bool canEditCurrentShow() const override { return !role_ || *role_ != "viewer"; }

private:
    std::optional<std::string> role_;
};

struct RecordingLayouts final : BridgeLayouts {
    int arranged = 0;
    void autoArrangeFixtures() override { ++arranged; }
};

TEST(MCPRouteTableAccess, ShowEditsAskTheShowSeamFirst) {
    for (const std::optional<std::string>& role :
         {std::optional<std::string>("owner"), std::optional<std::string>("editor"),
          std::optional<std::string>("viewer"), std::optional<std::string>()}) {
        SCOPED_TRACE(role.value_or("no show"));
        // A new state for each role keeps the blackout flag from carrying over, so a single toggle
        // below has to end in true.
        testing::BridgeTestState fixture(std::make_shared<RoleShows>(role));
        MCPBridgeServices services;
        auto layouts = std::make_shared<RecordingLayouts>();
        services.layouts = layouts;
        MCPRouteTable table;
        // Both calls are needed: the state handlers supply GET /state/fixtures, which is 404
        // without them.
        MCPBridgeHandlers::registerRouteFileHandlers(table, services);
        MCPBridgeHandlers::registerStateHandlers(table, services);
        auto call = [&](const char* method, const char* path, std::string body = {}) {
            std::optional<HTTPResponse> reply;
            table.route(request(method, path, std::move(body)), *fixture.state,
                        [&](HTTPResponse r) { reply = std::move(r); });
            return reply.value_or(HTTPResponse{});
        };
        // An empty optional never equals the text, so the "no show" case counts as a non-viewer.
        const bool viewer = role == "viewer";

        // A show edit: refused before the handler runs, whatever the body holds.
        for (const char* body : {"", R"({"anything":1})"}) {
            const HTTPResponse arranged = call("POST", "/layouts/autoLayout", body);
            EXPECT_EQ(arranged.status == 403, viewer);
            if (viewer) {
                EXPECT_EQ(parseJson(arranged.jsonData),
                          (Json{{"ok", false}, {"error", "You don't have permission to perform this action."}}));
            }
        }
        // Two requests were sent, one for each body: both reach the service for other roles, and
        // neither does for a viewer.
        EXPECT_EQ(layouts->arranged, viewer ? 0 : 2);

        // Live control and reads are anyone's.
        EXPECT_EQ(call("POST", "/dmx/toggleBlackout").status, 200);
        EXPECT_TRUE(fixture.state->dmxStateManager().isBlackout());
        EXPECT_EQ(call("GET", "/state/fixtures").status, 200);
    }
}

TEST_F(MCPRouteTableTest, NumbersTheParserCannotReadAreTheServersInvalidBody) {
    MCPRouteTable own;
    bool ran = false;
    own.registerHandler("POST /dmx/setChannel", MCPRoute::sync([&ran](const Json&, AppState&) {
        ran = true;
        return MCPBridgeReplies::okResponse();
    }));
    // NaN and Infinity are not JSON at all. 1e999 is well formed but exceeds the largest double,
    // about 1.8e308, so parsing fails there too; 1e39 still parses and is left to the readers.
    for (const char* body : {R"({"value":NaN})", R"({"value":1e999})", R"({"value":-1e999})", R"({"value":Infinity})"}) {
        std::optional<HTTPResponse> reply;
        own.route(request("POST", "/dmx/setChannel", body), *fixture.state, [&](HTTPResponse r) { reply = r; });
        ASSERT_TRUE(reply) << body;
        EXPECT_EQ(reply->status, 400) << body;
        EXPECT_EQ(parseJson(reply->jsonData), (Json{{"ok", false}, {"error", "Request body is not valid JSON"}}));
    }
    // The handler never ran, so these replies came from the table itself and not from a parameter
    // reader.
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velumbra
