/*
 * Drives the bridge's HTTP server over real loopback sockets and checks the bytes that come back.
 * A test starts a server on a free port with the fixture's routes, state and manual scheduler,
 * then sends raw text through `RawClient`, in one piece or several. Two clocks are at work:
 * deadlines move when a test calls `advance` on the scheduler, while socket traffic takes real
 * time and is awaited with `waitUntil`, which keeps the main loop turning so that handlers can
 * run. Tests that need a slow handler keep its completion and call it later.
 */
#include "bridge/mcp_bridge_server.h"

#include "bridge/mcp_app_state_services.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_bridge_test_support.h"
#include "bridge/mcp_route_table.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <memory>

namespace velumbra {
namespace mcp_bridge_server_test {

using testing::RawClient;

constexpr const char* kSecret = "test-secret";
// Spells out the value of `kSecret` by hand, so the two must change together; otherwise requests
// meant to be authorized would get 401.
const std::string kAuth = "X-Velumbra-Secret: test-secret\r\n";

class MCPBridgeServerTest : public ::testing::Test {
protected:
    // `services` is handed over while it still holds its defaults; a test may fill it later and
    // the registered routes then act on the new contents.
    MCPBridgeServerTest() {
        MCPBridgeHandlers::registerRouteFileHandlers(routes, services);
        // Echoes the body it was given, to show what the server read.
        routes.registerHandler("POST /dmx/setChannel", MCPRoute::sync([](const Json& params, AppState&) {
            return MCPBridgeReplies::okResponse(Json{{"params", params}});
        }));
        // Answers with the length of `data` instead of the text, so the 1 MiB test can tell that
        // the whole body arrived from a short reply. A body without `data` counts as 0.
        routes.registerHandler("POST /fixtures/add", MCPRoute::sync([](const Json& params, AppState&) {
            return MCPBridgeReplies::okResponse(Json{{"size", params.value("data", std::string()).size()}});
        }));
    }

    // Port 0 lets the system pick a free port, so tests do not collide with each other or a
    // running bridge. The server gets a bare pointer to `routes`, so the table must outlive it;
    // tests hold the server in a local, which is gone before the fixture's members are.
    std::unique_ptr<MCPBridgeServer> startServer(std::string secret = kSecret) {
        MCPBridgeServer::Options options;
        options.port = 0;
        options.secret = std::move(secret);
        options.scheduler = fixture.scheduler;
        options.routes = &routes;
        auto server = std::make_unique<MCPBridgeServer>(options);
        server->start(*fixture.state);
        EXPECT_TRUE(server->listeningPort());
        return server;
    }

    // Sends one request and waits for the reply and the close.
    std::unique_ptr<RawClient> exchange(MCPBridgeServer& server, const std::string& bytes) {
        auto client = std::make_unique<RawClient>(*server.listeningPort());
        EXPECT_TRUE(client->connected());
        client->send(bytes);
        // Waiting here turns the main event loop, where the routes run. A plain blocking read
        // would stop the very handler whose reply it waits for.
        EXPECT_TRUE(client->readUntilClosed());
        client->close();  // the server waits for the client to close after its reply
        return client;
    }

    // Members are destroyed in reverse order: the routes first, then the services they were
    // registered with, then the state and scheduler.
    testing::BridgeTestState fixture;
    MCPBridgeServices services;
    MCPRouteTable routes;
};

TEST_F(MCPBridgeServerTest, HealthOnTheWire) {
    auto server = startServer();
    const auto client = exchange(*server, "GET /health?probe=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The query string is part of the path: only the secret check ignores it.
    EXPECT_EQ(client->statusLine(), "HTTP/1.1 404 Not Found");

    const auto health = exchange(*server, "GET /api/v1/health HTTP/1.1\r\nHost: localhost:1\r\n\r\n");
    // The body names 19519, the default port, although this server listens on one the system
    // picked: the field does not follow the socket in use.
    const std::string body = R"({"bridgePort":19519,"instance":"primary","ok":true,"version":"1.0"})";
    // Compares the complete reply, so header order, spelling and the closing blank line are all
    // pinned. No Access-Control-Allow-Origin appears because the request sent no Origin.
    EXPECT_EQ(health->received(), "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                      + std::to_string(body.size())
                                      + "\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                                        "Access-Control-Allow-Headers: Content-Type, X-Velumbra-Secret, Authorization\r\n"
                                        "Connection: close\r\n\r\n"
                                      + body);
    // The count drops on the server's side some time after the client has closed, so it is polled
    // and not read once.
    EXPECT_TRUE(testing::waitUntil([&] { return server->activeConnectionCount() == 0; }));
}

TEST_F(MCPBridgeServerTest, SecretOriginAndPreflight) {
    auto server = startServer();
    const std::string origin = "Origin: http://127.0.0.1:5173\r\n";
    // Lacks the secret but has an allowed origin. The 401 must still name that origin, or a
    // browser would hide the error from the page that asked.
    auto reply = exchange(*server, "POST /dmx/toggleBlackout HTTP/1.1\r\n" + origin + "\r\n");
    EXPECT_EQ(reply->statusLine(), "HTTP/1.1 401 Unauthorized");
    EXPECT_NE(reply->received().find("Access-Control-Allow-Origin: http://127.0.0.1:5173\r\nVary: Origin\r\n"),
              std::string::npos);
    EXPECT_EQ(reply->body(), R"({"error":"Unauthorized"})");

    // Two spellings of the secret, with header names in odd case. Both act on the same state, so
    // the blackout goes on and then off again; a request applied twice or not at all would show up
    // in `isBlackout`.
    reply = exchange(*server, "POST /dmx/toggleBlackout HTTP/1.1\r\nx-velumbra-secret: test-secret\r\n\r\n");
    EXPECT_EQ(reply->body(), R"({"isBlackout":true,"ok":true})");
    reply = exchange(*server, "POST /dmx/toggleBlackout HTTP/1.1\r\nAUTHORIZATION: Bearer test-secret\r\n\r\n");
    EXPECT_EQ(reply->body(), R"({"isBlackout":false,"ok":true})");

    // A browser's preflight does not carry the secret header, so OPTIONS has to succeed without
    // it, even on a path that is not public.
    reply = exchange(*server, "OPTIONS /state/app HTTP/1.1\r\n" + origin + "\r\n");
    EXPECT_EQ(reply->received(),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
              "Access-Control-Allow-Origin: http://127.0.0.1:5173\r\nVary: Origin\r\n"
              "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
              "Access-Control-Allow-Headers: Content-Type, X-Velumbra-Secret, Authorization\r\n"
              "Connection: close\r\n\r\n{}");

    for (const char* foreign : {"Origin: null\r\n", "Origin: http://127.0.0.10\r\n", "Host: attacker.example\r\n"}) {
        reply = exchange(*server, std::string("GET /health HTTP/1.1\r\n") + foreign + "\r\n");
        EXPECT_EQ(reply->statusLine(), "HTTP/1.1 403 Forbidden") << foreign;
        EXPECT_EQ(reply->received().find("Access-Control-Allow-Origin"), std::string::npos);
    }
    reply = exchange(*server, "GET\r\n\r\n");
    EXPECT_EQ(reply->statusLine(), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(reply->body(), R"({"error":"Bad request"})");
}

TEST_F(MCPBridgeServerTest, HeadsAndBodiesInPieces) {
    auto server = startServer();
    // The head split across segments, the blank line too, and a body after a pause.
    RawClient client(*server->listeningPort());
    // The piece ends between the CR and LF of a header line, and the header has a lower-case name
    // and no space after its colon. The server has to keep the partial line and join it to the
    // next segment.
    client.send("POST /dmx/setChannel HTTP/1.1\r\n" + kAuth + "content-length:11\r");
    // A condition that never holds makes this a fixed pause that still turns the main loop, giving
    // the server time to read this piece on its own.
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(30));
    client.send("\n\r\n{\"a\":");
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(30));
    // Five of the 11 declared bytes are in, so the server must still be waiting, with the
    // connection open.
    EXPECT_FALSE(client.pump());
    // The first six bytes, `[1,2]}`, complete the 11. The request behind them lies past the
    // declared length and must neither spoil the JSON nor be answered.
    client.send("[1,2]}GET /health HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client.readUntilClosed());
    client.close();
    EXPECT_EQ(client.body(), R"({"ok":true,"params":{"a":[1,2]}})");

    // Without a length, only what came with the head is the body.
    RawClient noLength(*server->listeningPort());
    // Head and body leave in a single send, because without a length a body that came later would
    // not be waited for.
    noLength.send("POST /dmx/setChannel HTTP/1.1\r\n" + kAuth + "\r\n{\"b\":1}");
    ASSERT_TRUE(noLength.readUntilClosed());
    EXPECT_EQ(noLength.body(), R"({"ok":true,"params":{"b":1}})");

    // A pipelined second request inside the declared length is body, so not JSON.
    const std::string both = "{}GET /health HTTP/1.1\r\n\r\n";
    // The declared length is 26: two bytes of `{}` and 24 of the second request. The route's
    // refusal carries `"ok":false`, unlike the plain `Bad request` given to a malformed request
    // line.
    const auto pipelined = exchange(
        *server, "POST /dmx/setChannel HTTP/1.1\r\n" + kAuth + "Content-Length: " + std::to_string(both.size()) + "\r\n\r\n" + both);
    EXPECT_EQ(pipelined->statusLine(), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(pipelined->body(), R"({"error":"Request body is not valid JSON","ok":false})");
}

TEST_F(MCPBridgeServerTest, BytesBehindTheRequestDoNotCostTheReply) {
    MCPCompletion held;
    // Keeps the completion instead of calling it, so the test decides when the reply is made. Once
    // `held` is set, the request is known to have reached its handler.
    routes.registerHandler("POST /scenes/save", MCPRoute::asyncBody([&](const Json&, AppState&, MCPCompletion done) {
        held = std::move(done);
    }));
    auto server = startServer();
    RawClient client(*server->listeningPort());
    client.send("POST /scenes/save HTTP/1.1\r\n" + kAuth + "Content-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(testing::waitUntil([&] { return bool(held); }));
    // More bytes arrive behind the request before the reply; they are discarded and the
    // reply still arrives whole before the close.
    client.send(std::string(200000, 'z'));
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    held(MCPBridgeReplies::okResponse(Json{{"saved", true}}));
    ASSERT_TRUE(client.readUntilClosed());
    EXPECT_EQ(client.body(), R"({"ok":true,"saved":true})");
    client.close();
    EXPECT_TRUE(testing::waitUntil([&] { return server->activeConnectionCount() == 0; }));
}

TEST_F(MCPBridgeServerTest, OneMebibyteBoundary) {
    auto server = startServer();
    // The 11 bytes are the wrapping: nine for `{"data":"` and two for `"}`. That leaves 1,048,565
    // for the text, the size the route reports back.
    const std::string data(1048576 - 11, 'x');  // {"data":"..."} is exactly 1 MiB
    const std::string json = "{\"data\":\"" + data + "\"}";
    ASSERT_EQ(json.size(), 1048576u);
    const auto accepted = exchange(*server, "POST /fixtures/add HTTP/1.1\r\n" + kAuth + "Content-Length: 1048576\r\n\r\n" + json);
    EXPECT_EQ(accepted->body(), R"({"ok":true,"size":1048565})");

    RawClient over(*server->listeningPort());
    // One byte over the limit is declared but a single body byte is sent. The 413 must come from
    // the declared length, since waiting for the rest would never end here.
    over.send("POST /fixtures/add HTTP/1.1\r\n" + kAuth + "Content-Length: 1048577\r\n\r\n{");
    ASSERT_TRUE(over.readUntilClosed());
    EXPECT_EQ(over.statusLine(), "HTTP/1.1 413 Payload Too Large");
}

// A head may take 65,536 bytes before its blank line. Past that it is refused as soon as its
// bytes show it, not at the read deadline (which never comes here: the clock stands still).
TEST_F(MCPBridgeServerTest, AHeadPastTheLimitIsRefusedAtOnce) {
    auto server = startServer();
    const std::string refused =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 23\r\n"
        "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
        "Access-Control-Allow-Headers: Content-Type, X-Velumbra-Secret, Authorization\r\n"
        "Connection: close\r\n\r\n{\"error\":\"Bad request\"}";
    const std::string line = "GET /health HTTP/1.1\r\nX: ";
    // No size here includes a blank line. 65,537 is the first length past the limit; 65,539 is the
    // limit plus three, where a head could lack just the last byte of its blank line, but these
    // bytes are all `a`, so it is refused as well.
    for (const std::size_t size : {std::size_t(65537), std::size_t(65539), std::size_t(70000)}) {
        RawClient client(*server->listeningPort());
        client.send(line + std::string(size - line.size(), 'a'));
        EXPECT_TRUE(client.readUntilClosed()) << size;
        EXPECT_EQ(client.received(), refused) << size;
    }
    // 65,536 bytes and the first byte of the blank line: the head may still end in time.
    RawClient atLimit(*server->listeningPort());
    // This is 65,537 bytes, as many as the first refused case, yet it must be kept open: the last
    // byte is a CR that may begin the blank line. Counting bytes without looking at them would get
    // one of the two cases wrong.
    atLimit.send(line + std::string(65536 - line.size(), 'a') + "\r");
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(atLimit.pump());
    atLimit.send("\n\r\n");
    ASSERT_TRUE(atLimit.readUntilClosed());
    EXPECT_EQ(atLimit.statusLine(), "HTTP/1.1 200 OK");
}

TEST_F(MCPBridgeServerTest, IncompleteRequestsTimeOutThirtySecondsAfterAccept) {
    auto server = startServer();
    // Tasks of the application's own (the look keeper's check) stay pending throughout.
    const std::size_t others = fixture.scheduler->pendingCount();
    // The three clients stall at different points: inside the head, one byte into a ten-byte body,
    // and before sending anything.
    RawClient head(*server->listeningPort());
    head.send("GET /health HTTP/1.1\r\n");
    RawClient body(*server->listeningPort());
    body.send("POST /dmx/setChannel HTTP/1.1\r\n" + kAuth + "Origin: http://localhost:3000\r\nContent-Length: 10\r\n\r\n{");
    RawClient silent(*server->listeningPort());
    // Connections are accepted on the server's own thread. Advancing the clock before all three
    // deadlines are registered would let a late one start from the later time and miss the 30 s
    // mark.
    ASSERT_TRUE(testing::waitUntil([&] { return server->pendingDeadlineCount() == 3; }));
    EXPECT_EQ(fixture.scheduler->pendingCount(), others + 1);  // the deadlines share one timer

    // 29 s must change nothing; the one second added below reaches 30 exactly.
    fixture.scheduler->advance(29);
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(head.pump());
    EXPECT_FALSE(body.pump());
    fixture.scheduler->advance(1);
    ASSERT_TRUE(head.readUntilClosed());
    ASSERT_TRUE(body.readUntilClosed());
    ASSERT_TRUE(silent.readUntilClosed());
    head.close();
    body.close();
    silent.close();
    EXPECT_EQ(head.body(), R"({"error":"Request header read timed out"})");
    EXPECT_EQ(body.statusLine(), "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(body.body(), R"({"error":"Request body read timed out"})");
    // The head had been read in full, so even the timeout reply knows which origin to name.
    EXPECT_NE(body.received().find("Access-Control-Allow-Origin: http://localhost:3000"), std::string::npos);
    EXPECT_TRUE(testing::waitUntil([&] { return server->activeConnectionCount() == 0; }));
    EXPECT_EQ(fixture.scheduler->pendingCount(), others);
}

TEST_F(MCPBridgeServerTest, ClientsThatLeaveGetNothingAndAreForgotten) {
    auto server = startServer();
    const std::size_t others = fixture.scheduler->pendingCount();
    {
        RawClient quiet(*server->listeningPort());
        RawClient partial(*server->listeningPort());
        partial.send("POST /dmx/setChannel HTTP/1.1\r\n" + kAuth + "Content-Length: 10\r\n\r\n{");
        ASSERT_TRUE(testing::waitUntil([&] { return server->activeConnectionCount() == 2; }));
    }
    // Leaving the block closes both sockets. The clock is never advanced, so the deadlines must
    // have been cancelled, not have run out.
    EXPECT_TRUE(testing::waitUntil([&] { return server->activeConnectionCount() == 0; }));
    EXPECT_TRUE(testing::waitUntil([&] { return fixture.scheduler->pendingCount() == others; }));
}

TEST_F(MCPBridgeServerTest, AtMost256OpenConnections) {
    auto server = startServer();
    std::vector<std::unique_ptr<RawClient>> held;
    for (std::size_t i = 0; i < MCPBridgeServer::kMaxConnections; ++i)
        held.push_back(std::make_unique<RawClient>(*server->listeningPort()));
    // The limit must be reached before the next client connects, or that client might not be the
    // one over it.
    ASSERT_TRUE(testing::waitUntil([&] { return server->activeConnectionCount() == MCPBridgeServer::kMaxConnections; }));
    RawClient refused(*server->listeningPort());
    refused.send("GET /health HTTP/1.1\r\n\r\n");
    // The connect itself succeeds, then the server closes without writing a byte: no status line,
    // not even an error.
    ASSERT_TRUE(refused.readUntilClosed());
    EXPECT_EQ(refused.received(), "");
    refused.close();
    held.clear();
    ASSERT_TRUE(testing::waitUntil([&] { return server->activeConnectionCount() == 0; }));
    EXPECT_EQ(exchange(*server, "GET /health HTTP/1.1\r\n\r\n")->statusLine(), "HTTP/1.1 200 OK");
}

// A route whose service does nothing yet says so instead of reporting success; once the state
// fills the service, the route works.
TEST_F(MCPBridgeServerTest, RoutesOverDoNothingServicesAnswer501UntilFilled) {
    auto server = startServer();
    auto post = [&](const std::string& path) {
        return exchange(*server, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuth + "\r\n");
    };
    for (const char* path : {"/system/quickStart", "/semantic-test/deactivate", "/layouts/autoLayout", "/system/reload",
                             "/api/v1/system/save"}) {
        // Adds the path to any failure in this pass of the loop, as the checks below do not name
        // it.
        SCOPED_TRACE(path);
        const auto reply = post(path);
        EXPECT_EQ(reply->statusLine(), "HTTP/1.1 501 Not Implemented");
        EXPECT_EQ(parseJson(reply->body()), (Json{{"ok", false}, {"error", "Not available"}}));
    }

    // The routes were registered and the server started before this call, so the handlers must
    // look into `services` when a request arrives and not keep what it held at registration.
    MCPBridgeHandlers::useAppState(services, *fixture.state);
    EXPECT_EQ(parseJson(post("/semantic-test/deactivate")->body()), (Json{{"ok", true}, {"isActive", false}}));
    for (const char* path : {"/layouts/autoLayout", "/system/reload", "/system/quickStart"})
        EXPECT_EQ(post(path)->statusLine(), "HTTP/1.1 200 OK") << path;
    MCPBridgeHandlers::useDefaultServices(services);
}

TEST_F(MCPBridgeServerTest, ListensOnLoopbackOnlyAndLogsNoSecret) {
    // Has to exist before the server starts, or the listening line checked below would not be
    // captured.
    testing::LogCapture log;
    auto server = startServer();
    exchange(*server, "GET /state/app HTTP/1.1\r\nX-Velumbra-Secret: wrong\r\n\r\n");
    for (const auto& entry : log.entries())
        EXPECT_FALSE(entry.message.contains(QLatin1String(kSecret)));
    const QStringList lines = log.messages("com.velumbra.MCPBridge");
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.front(), QStringLiteral("MCP bridge server listening on localhost:%1").arg(*server->listeningPort()));

    // A second server on the same port fails with a logged line and no listener.
    MCPBridgeServer::Options options;
    // The first server still holds this port, so the bind has to fail. `start` reports that
    // through the log and an empty `listeningPort()`.
    options.port = *server->listeningPort();
    options.secret = std::string(kSecret);
    options.scheduler = fixture.scheduler;
    options.routes = &routes;
    MCPBridgeServer second(options);
    second.start(*fixture.state);
    EXPECT_FALSE(second.listeningPort());
    EXPECT_TRUE(log.messages("com.velumbra.MCPBridge").last().startsWith(QStringLiteral("Failed to create MCP bridge listener: ")));
}


TEST_F(MCPBridgeServerTest, AClientThatHalfClosesAfterItsRequestStillGetsTheReply) {
    MCPCompletion held;
    routes.registerHandler("POST /scenes/save", MCPRoute::asyncBody([&](const Json&, AppState&, MCPCompletion done) {
        held = std::move(done);
    }));
    auto server = startServer();
    RawClient client(*server->listeningPort());
    client.send("POST /scenes/save HTTP/1.1\r\n" + kAuth + "Content-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(testing::waitUntil([&] { return bool(held); }));
    client.shutdownSending();
    // The server sees the end of the stream while the handler still runs.
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    // End of stream after a complete request means the client has finished sending, not that it
    // has left. Dropping the connection here would lose the reply, in contrast to the clients
    // above that leave with a request unfinished.
    EXPECT_EQ(server->activeConnectionCount(), 1u);
    // The long reply may not fit the socket's buffer at once, so the server has to keep writing to
    // a half-closed connection until it is all out.
    held(MCPBridgeReplies::okResponse(Json{{"saved", std::string(300000, 's')}}));
    ASSERT_TRUE(client.readUntilClosed());
    EXPECT_EQ(client.statusLine(), "HTTP/1.1 200 OK");
    EXPECT_EQ(parseJson(client.body())["saved"].get<std::string>().size(), 300000u);
    client.close();
    EXPECT_TRUE(testing::waitUntil([&] { return server->activeConnectionCount() == 0; }));
}

TEST_F(MCPBridgeServerTest, AHandlerSilentForSixtySecondsGets504AndItsLateReplyIsDropped) {
    testing::LogCapture log;
    MCPCompletion held;
    routes.registerHandler("POST /scenes/save", MCPRoute::asyncBody([&](const Json&, AppState&, MCPCompletion done) {
        held = std::move(done);
    }));
    auto server = startServer();
    RawClient client(*server->listeningPort());
    client.send("POST /scenes/save HTTP/1.1\r\n" + kAuth + "Origin: http://localhost:1420\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(testing::waitUntil([&] { return bool(held); }));
    // The 30 s read deadline passes on the way and must not end a connection whose request is
    // already with a handler. Half a second more makes the 60 s.
    fixture.scheduler->advance(59.5);
    EXPECT_FALSE(testing::waitUntil([&] { return client.pump(); }, std::chrono::milliseconds(100)));
    fixture.scheduler->advance(0.5);
    ASSERT_TRUE(client.readUntilClosed());
    EXPECT_EQ(client.statusLine(), "HTTP/1.1 504 Gateway Timeout");
    EXPECT_EQ(client.body(), R"({"error":"Handler timed out","ok":false})");
    EXPECT_NE(client.received().find("Access-Control-Allow-Origin: http://localhost:1420"), std::string::npos);

    // The 504 has already answered this request. A second reply must not reach the connection; it
    // leaves one log line instead.
    held(MCPBridgeReplies::okResponse());
    EXPECT_EQ(log.messages("com.velumbra.MCPBridge").filter(QStringLiteral("late reply")).size(), 1);

    // The client never closes: the connection is ended 30 s after the reply.
    EXPECT_EQ(server->activeConnectionCount(), 1u);
    // The read deadline had passed before the 504 went out, so the reply must have set a new one.
    // Without it, this client, which stays connected, would hold its place among the 256 for good.
    fixture.scheduler->advance(MCPBridgeServer::kRequestTimeoutSeconds);
    EXPECT_TRUE(testing::waitUntil([&] { return server->activeConnectionCount() == 0; }));
}

}  // namespace
}  // namespace velumbra
