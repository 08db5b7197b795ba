/*
 * Tests the stage stream over real loopback sockets, with server and clients on one thread. The
 * test fixture gives the server a free port, a known secret and a scheduler whose clock moves only
 * through advance, so ten-second deadlines pass at once. Snapshots come from updateSnapshot calls
 * and from the engine's own timer, which shapes how the tests wait. QWebSocket clients cover
 * normal use; RawWebSocket covers refused requests, half-open connections and a reader that
 * stalls. The tests without a fixture check the message text, the port rule and the scene
 * signature alone.
 */
#include "bridge/mcp_stage_stream_server.h"

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "log_capture.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/visualization/visualization_engine.h"

#include <QCoreApplication>
#include <QtWebSockets/QWebSocket>

#include <gtest/gtest.h>

namespace velumbra {
namespace mcp_stage_stream_server_test {

using testing::waitUntil;

const std::string kSecret = "stage-secret";

// A WebSocket client on a plain socket, for what QWebSocket cannot do: send any Host, and stop
// reading (a small receive buffer makes the server's writes back up soon).
class RawWebSocket {
public:
    // The receive buffer is set before connecting, because TCP settles its window scaling during
    // the connection set-up. The connect itself blocks, but the kernel completes it through the
    // listen backlog, before the server's accept on this same thread. Only then does the socket
    // become non-blocking.
    explicit RawWebSocket(std::uint16_t port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~RawWebSocket() { ::close(fd_); }

    // A given originLine must bring its own line end, since the blank line that closes the request
    // follows it directly.
    void sendHandshake(const std::string& host, const std::string& originLine = {}) {
        write("GET / HTTP/1.1\r\nHost: " + host +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n" + originLine + "\r\n");
    }
    void sendText(const std::string& text) {
        // 0x81 marks a final text frame, and 0x80 is the mask bit that RFC 6455 requires from
        // clients. The length shares that byte, so text may have at most 125 bytes; the 12 bytes
        // of kSecret give 0x8C.
        std::string frame{char(0x81), char(0x80 | text.size())};
        const char mask[4] = {1, 2, 3, 4};
        frame.append(mask, 4);
        // Each byte is combined with the mask byte at its index modulo 4, so byte 5 uses mask[1].
        for (std::size_t i = 0; i < text.size(); ++i)
            frame.push_back(char(text[i] ^ mask[i % 4]));
        write(frame);
    }
    // Reads what is there; true once the peer closed.
    bool pump() {
        char buffer[65536];
        while (true) {
            // Zero means an orderly close, and EAGAIN only that nothing is there yet. Other
            // errors, such as the reset after an abort, count as closed too.
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                received_.append(buffer, std::size_t(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                closed_ = true;
            return closed_;
        }
    }
    const std::string& received() const { return received_; }
    // The text messages after the handshake reply.
    std::vector<std::string> messages() const {
        // Parses everything received from the start on each call. An incomplete frame at the end
        // is left out and appears in a later call, once its bytes are in.
        std::vector<std::string> out;
        std::size_t at = received_.find("\r\n\r\n");
        if (at == std::string::npos)
            return out;
        at += 4;
        while (at + 2 <= received_.size()) {
            const auto byte = [&](std::size_t i) { return std::uint8_t(received_[i]); };
            // Frames from a server are not masked, so the payload follows the length with no mask
            // bytes between.
            std::uint64_t length = byte(at + 1) & 0x7f;
            std::size_t header = 2;
            // The value 126 means that the real length is in the next two bytes, high byte first:
            // 0x01 0x2C is 300. The value 127 announces eight such bytes instead.
            if (length == 126) {
                if (at + 4 > received_.size())
                    break;
                length = (std::uint64_t(byte(at + 2)) << 8) | byte(at + 3);
                header = 4;
            } else if (length == 127) {
                if (at + 10 > received_.size())
                    break;
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | byte(at + 2 + std::size_t(i));
                header = 10;
            }
            if (at + header + length > received_.size())
                break;
            // Opcode 1 is a text frame; close and control frames are stepped over. Each text frame
            // is taken as one whole message.
            if ((byte(at) & 0x0f) == 1)
                out.push_back(received_.substr(at + header, length));
            at += header + length;
        }
        return out;
    }

private:
    void write(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would end the test process.
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += std::size_t(n);
            else
                waitUntil([] { return false; }, std::chrono::milliseconds(1));
        }
    }
    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
};

std::string typeOf(const std::string& message) { return parseJson(message)["type"]; }

class MCPStageStreamTest : public ::testing::Test {
protected:
    MCPStageStreamTest() {
        services.layoutSource = layouts;
        MCPStageStreamServer::Options options;
        // A free port keeps the tests from clashing with a running application or with each other.
        options.port = 0;
        options.secret = kSecret;
        // The server takes its deadlines and statistics times from this clock, so they pass only
        // when a test advances it.
        options.scheduler = fixture.scheduler;
        options.services = &services;
        server = std::make_unique<MCPStageStreamServer>(options);
    }
    // Stopped before the members go, so that the engine's timer publishes nothing during the
    // teardown.
    ~MCPStageStreamTest() override { engine().stop(); }

    VisualizationEngine& engine() { return fixture.state->visualizationEngine(); }
    // Valid only after start succeeded; before that the optional is empty.
    std::uint16_t port() const { return *server->listeningPort(); }

    // `count` enabled fixtures of one profile, known to the state and the engine.
    void patch(int count, std::uint8_t level = 200) {
        // Fixtures sit 20 channels apart, 25 to a universe of 512 channels. Number 26 gets address
        // 21 in universe 2, and 200 fixtures fill eight universes.
        for (int i = 0; i < count; ++i)
            storePatchedFixture(*fixture.store, PatchedFixture(fmt::format("f{:03}", i), fmt::format("Wash {}", i),
                                                               "vireo-wash-19", 1 + (i % 25) * 20, 1 + i / 25));
        fixture.store->save();
        fixture.state->refreshFixtures();
        std::vector<PatchedFixtureAttributes> attributes;
        for (const auto& f : fixture.state->fixtures())
            attributes.push_back(f->attributes());
        // Every channel at `level`: lit rows (and strobing, so the engine's timer publishes too).
        const std::vector<std::uint8_t> channels(512, level);
        // Starts the engine directly with the patched fixtures, without the state's services.
        // These channels are for universe 0, counted from zero here; the loop below fills the
        // other fifteen.
        engine().start(attributes, fixture.state->profiles(), 16, channels, 0);
        for (int u = 1; u < 16; ++u)
            engine().setChannels(channels, u);
    }
    void start() {
        server->start(*fixture.state);
        // The server only logs a failed listen, so the port is the sign that it really started.
        ASSERT_TRUE(server->listeningPort().has_value());
    }

    // An admitted QWebSocket client collecting its messages.
    struct Client {
        QWebSocket socket;
        std::vector<std::string> messages;
        bool closed = false;
        explicit Client(std::uint16_t port, const QString& origin = {}) : socket(origin) {
            QObject::connect(&socket, &QWebSocket::textMessageReceived,
                             [this](const QString& text) { messages.push_back(text.toStdString()); });
            QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
            socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        }
        // Also stops waiting when the connection closes, so a refused client fails at once instead
        // of after the full timeout.
        bool waitOpen() {
            return waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState || closed; }) && !closed;
        }
    };

    // Declaration order matters here: layouts is initialised from fixture, and server, declared
    // last, is destroyed first, while the scheduler, state and services it uses still exist.
    testing::BridgeTestState fixture;
    std::shared_ptr<LayoutCoordinator> layouts = std::make_shared<LayoutCoordinator>(
        nullptr, LayoutStorage(fixture.defaults.get()), fixture.scheduler);
    MCPBridgeServices services;
    std::unique_ptr<MCPStageStreamServer> server;
};

// The record must arrive as written, with no reformatting, because the frames are encoded once and
// only wrapped.
TEST(MCPStageStream, MessagesWrapTheRecordTextUnchanged) {
    EXPECT_EQ(MCPStageStreamServer::message("frame", R"j({"t":1,"n":0})j"), R"j({"type":"frame","data":{"t":1,"n":0}})j");
    EXPECT_EQ(MCPStageStreamServer::message("scene", "{}"), R"j({"type":"scene","data":{}})j");
}

TEST(MCPStageStream, PortFollowsItsSettingElseTheBridgePort) {
    using Setting = std::optional<std::string>;
    EXPECT_EQ(MCPStageStreamServer::streamPortFor(std::nullopt, 19519), 19520);
    EXPECT_EQ(MCPStageStreamServer::streamPortFor(std::nullopt, 20000), 20001);
    EXPECT_EQ(MCPStageStreamServer::streamPortFor(Setting("19700"), 20000), 19700);
    // A leading plus sign is accepted by the bridge's port rule, while the leading space further
    // down is not.
    EXPECT_EQ(MCPStageStreamServer::streamPortFor(Setting("+19700"), 20000), 19700);
    // A value above 65535 is no port, so the result falls back to the bridge port plus one.
    EXPECT_EQ(MCPStageStreamServer::streamPortFor(Setting("70000"), 20000), 20001);
    EXPECT_EQ(MCPStageStreamServer::streamPortFor(Setting(" 19700"), 20000), 20001);
    EXPECT_EQ(MCPStageStreamServer::streamPortFor(std::nullopt, 65535), 0);  // refused at start
    // This parses as 0, which counts as a valid setting, so there is no fallback to 20001; the
    // resulting 0 is left for start to refuse.
    EXPECT_EQ(MCPStageStreamServer::streamPortFor(Setting("-0"), 20000), 0);
}

TEST(MCPStageStream, SignatureFollowsWhatTheSceneShowsOnly) {
    auto wash = std::make_shared<PatchedFixture>("a", "Wash", "p1", 1, 1);
    auto spot = std::make_shared<PatchedFixture>("b", "Spot", "p1", 30, 1);
    // Listed as b before a on purpose; the expected text below begins with a, which shows the
    // sorting.
    std::vector<PatchedFixturePtr> fixtures{spot, wash};
    StageLayout layout("L", "Layout", StageConfiguration{});
    const std::string base = MCPStageStreamServer::computeSceneSignature(fixtures, layout);
    // The empty field after p1 is the unset mode. The closing # has nothing behind it because the
    // layout has no elements.
    EXPECT_EQ(base, "a|p1||0.5,0.5,3,0,0,true;b|p1||0.5,0.5,3,0,0,true#12x8x1|0.5#");

    // One edit to the set-up, with changes telling whether the signature has to differ from base
    // afterwards.
    struct Change {
        const char* name;
        std::function<void(PatchedFixture&, StageLayout&)> apply;
        bool changes;
    };
    const std::vector<Change> changes = {
        {"rename", [](PatchedFixture& f, StageLayout&) { f.setName("Other"); }, false},
        {"address", [](PatchedFixture& f, StageLayout&) { f.setDmxAddress(100); }, false},
        {"grid visibility", [](PatchedFixture&, StageLayout& l) { l.stageConfig.showGrid = false; }, false},
        {"move", [](PatchedFixture&, StageLayout& l) { l.setPosition(FixturePosition(0.1, 0.2, 0, 0, 3, true), "a"); }, true},
        {"profile", [](PatchedFixture& f, StageLayout&) { f.setProfileId("p2"); }, true},
        {"mode", [](PatchedFixture& f, StageLayout&) { f.setSelectedModeId("m"); }, true},
        {"disable", [](PatchedFixture& f, StageLayout&) { f.setIsEnabled(false); }, true},
        {"stage size", [](PatchedFixture&, StageLayout& l) { l.stageConfig.width = 14.5; }, true},
        {"ambient", [](PatchedFixture&, StageLayout& l) { l.stageConfig.ambientLevel = 0.25; }, true},
        {"element", [](PatchedFixture&, StageLayout& l) {
             // The element is stored under its own id; the signature sorts and prints the id
             // inside the element, not the map key.
             StageElement e;
             e.id = "e1";
             e.type = StageElementType::riser;
             e.position = Simd3{0.1f, 0, 2};
             l.stageElements[e.id] = e;
         }, true},
    };
    for (const Change& change : changes) {
        // Fixture "a" and the layout are made afresh for each case, so an edit cannot leak into
        // the next one. Spot is shared, but no case edits it.
        PatchedFixture copy("a", "Wash", "p1", 1, 1);
        StageLayout changed = layout;
        change.apply(copy, changed);
        const auto signature =
            MCPStageStreamServer::computeSceneSignature({spot, std::make_shared<PatchedFixture>(copy.attributes())}, changed);
        EXPECT_EQ(signature != base, change.changes) << change.name << ": " << signature;
    }
}

TEST_F(MCPStageStreamTest, TheSecretAdmitsAClientToTheSceneAndThenFrames) {
    patch(2);
    start();
    // onSnapshot returns before encoding while clients_ is empty, so the frame text must still be
    // missing.
    engine().updateSnapshot();  // no client yet: nothing is built
    EXPECT_FALSE(server->latestFrameJSON().has_value());

    Client wrong(port());
    ASSERT_TRUE(wrong.waitOpen());
    // One wrong message is enough to be closed; the empty message list then proves that nothing
    // was sent before the check.
    wrong.socket.sendTextMessage(QStringLiteral("not the secret"));
    EXPECT_TRUE(waitUntil([&] { return wrong.closed; }));
    EXPECT_TRUE(wrong.messages.empty());

    Client client(port(), QStringLiteral("http://127.0.0.1:5173"));
    ASSERT_TRUE(client.waitOpen());
    // The connected client makes onSnapshot build and keep a frame, though sendFrame skips it.
    // That kept frame is what can follow the scene right after admission.
    engine().updateSnapshot();  // not admitted yet: nothing is sent
    // The newline is there to show that whitespace around the secret is trimmed before the
    // comparison.
    client.socket.sendTextMessage(QString::fromStdString(kSecret + "\n"));
    ASSERT_TRUE(waitUntil([&] { return client.messages.size() >= 2; }));
    EXPECT_EQ(typeOf(client.messages[0]), "scene");
    EXPECT_EQ(parseJson(client.messages[0])["data"]["fixtures"].size(), 2u);
    EXPECT_EQ(typeOf(client.messages[1]), "frame");
    // receive returns early for an admitted client, so this text neither closes the connection nor
    // is compared with the secret.
    client.socket.sendTextMessage(QStringLiteral("later messages are ignored"));
    engine().updateSnapshot();
    ASSERT_TRUE(waitUntil([&] { return client.messages.size() >= 3; }));
    EXPECT_EQ(typeOf(client.messages[2]), "frame");
    EXPECT_FALSE(client.closed);
    EXPECT_EQ(server->clientCount(), 1u);
}

TEST_F(MCPStageStreamTest, ForeignOriginOrHostIsRefusedBeforeTheHandshake) {
    start();
    testing::LogCapture log;
    RawWebSocket foreignOrigin(port());
    foreignOrigin.sendHandshake("127.0.0.1", "Origin: https://evil.example\r\n");
    RawWebSocket foreignHost(port());
    foreignHost.sendHandshake("evil.example:" + std::to_string(port()));
    // The second socket is read only once the first has closed; the wait simply repeats until both
    // have.
    ASSERT_TRUE(waitUntil([&] { return foreignOrigin.pump() && foreignHost.pump(); }));
    // The refusal is a plain HTTP reply, so the client sees status 403 and never gets a WebSocket.
    EXPECT_TRUE(foreignOrigin.received().starts_with("HTTP/1.1 403"));
    EXPECT_NE(foreignOrigin.received().find(R"j({"error":"Origin not allowed"})j"), std::string::npos);
    EXPECT_TRUE(foreignHost.received().starts_with("HTTP/1.1 403"));
    EXPECT_NE(foreignHost.received().find(R"j({"error":"Host not allowed"})j"), std::string::npos);
    // Exactly one line may name this origin; the refused Host is logged with a text of its own and
    // does not count here.
    EXPECT_EQ(log.count("com.velumbra.StageStream", "Stage WS upgrade rejected: disallowed Origin https://evil.example"), 1);

    // No Origin at all is a local tool, and welcome.
    RawWebSocket local(port());
    // The request carries no Origin line, and localhost is accepted as Host beside 127.0.0.1.
    local.sendHandshake("localhost");
    ASSERT_TRUE(waitUntil([&] {
        local.pump();
        return local.received().find("\r\n\r\n") != std::string::npos;
    }));
    EXPECT_TRUE(local.received().starts_with("HTTP/1.1 101"));
}

TEST_F(MCPStageStreamTest, AClientSilentForTenSecondsIsClosed) {
    start();
    const std::size_t others = fixture.scheduler->pendingCount();  // the application's own tasks
    Client silent(port());
    ASSERT_TRUE(silent.waitOpen());
    // The client can see the connection open before the server has stored it, so the clock may
    // move only after this wait.
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
    // At 9.5 s the deadline is still half a second away. The following check has to wait out its
    // full 100 ms of real time to show that nothing closes.
    fixture.scheduler->advance(MCPStageStreamServer::kAuthTimeoutSeconds - 0.5);
    EXPECT_FALSE(waitUntil([&] { return silent.closed; }, std::chrono::milliseconds(100)));
    fixture.scheduler->advance(0.5);
    EXPECT_TRUE(waitUntil([&] { return silent.closed; }));
    EXPECT_EQ(server->clientCount(), 0u);

    // Half a request is also given up.
    RawWebSocket half(port());
    // This socket sends no byte, so the only sign that the server accepted it is the new deadline
    // task. Advancing earlier would start its ten seconds too late.
    ASSERT_TRUE(waitUntil([&] { return fixture.scheduler->pendingCount() > others; }));
    fixture.scheduler->advance(MCPStageStreamServer::kAuthTimeoutSeconds);
    EXPECT_TRUE(waitUntil([&] { return half.pump(); }));
}

TEST_F(MCPStageStreamTest, TheSecretIsDueTenSecondsAfterAcceptHoweverLateTheHandshake) {
    start();
    const std::size_t others = fixture.scheduler->pendingCount();  // the application's own tasks
    RawWebSocket late(port());
    ASSERT_TRUE(waitUntil([&] { return fixture.scheduler->pendingCount() > others; }));
    // At 9 s the request is still missing. Completing it now leaves one second for the secret, not
    // a new ten.
    fixture.scheduler->advance(9);
    late.sendHandshake("127.0.0.1");
    // The server counts the client before its reply has reached this socket.
    ASSERT_TRUE(waitUntil([&] {
        late.pump();
        return server->clientCount() == 1 && late.received().find("\r\n\r\n") != std::string::npos;
    }));
    EXPECT_TRUE(late.received().starts_with("HTTP/1.1 101"));
    // This brings the clock to 9.9 s after the accept, so the client must still be open; the 0.1 s
    // further down reaches the deadline exactly.
    fixture.scheduler->advance(0.9);
    EXPECT_FALSE(waitUntil([&] { return late.pump(); }, std::chrono::milliseconds(100)));
    fixture.scheduler->advance(0.1);
    EXPECT_TRUE(waitUntil([&] { return late.pump(); }));
    // The client count falls together with the close, so a client past its deadline does not hold
    // a place.
    EXPECT_EQ(server->clientCount(), 0u);
}

TEST_F(MCPStageStreamTest, AtMost64ConnectionsTheNextIsClosedAtOnce) {
    start();
    // Tasks of the application's own (the look keeper's check) stay pending throughout.
    const std::size_t others = fixture.scheduler->pendingCount();
    std::vector<std::unique_ptr<RawWebSocket>> open;
    // One at a time: the server accepts on this thread, and connecting beyond the listen
    // backlog would block. One upgrade deadline per accepted connection.
    for (std::size_t i = 0; i < MCPStageStreamServer::kMaxConnections; ++i) {
        open.push_back(std::make_unique<RawWebSocket>(port()));
        // Each connection that is accepted adds one deadline, so the count shows that this one has
        // arrived. After the third it must be others + 3.
        ASSERT_TRUE(waitUntil([&] { return fixture.scheduler->pendingCount() == others + i + 1; }));
    }
    RawWebSocket refused(port());  // closed before it could send anything
    EXPECT_TRUE(waitUntil([&] { return refused.pump(); }));
    // The surplus socket is aborted without an HTTP reply, so no bytes may arrive.
    EXPECT_EQ(refused.received(), "");
    // Refusing the newcomer must not cost an earlier connection its place; the oldest and the
    // newest stand for the rest.
    EXPECT_FALSE(open.front()->pump());
    EXPECT_FALSE(open.back()->pump());

    // A place that frees up is taken again.
    open.pop_back();
    // Closing the socket makes the server drop that upgrade and cancel its deadline, so 63 tasks
    // of its own remain. Connecting before that would be refused again.
    ASSERT_TRUE(waitUntil([&] { return fixture.scheduler->pendingCount() == others + MCPStageStreamServer::kMaxConnections - 1; }));
    RawWebSocket next(port());
    next.sendHandshake("127.0.0.1");
    EXPECT_TRUE(waitUntil([&] {
        next.pump();
        return next.received().starts_with("HTTP/1.1 101");
    }));
}

TEST_F(MCPStageStreamTest, MovingAFixtureSendsANewSceneRenamingDoesNot) {
    patch(3);
    layouts->createLayout("Stage");
    start();
    Client client(port());
    ASSERT_TRUE(client.waitOpen());
    client.socket.sendTextMessage(QString::fromStdString(kSecret));
    ASSERT_TRUE(waitUntil([&] { return client.messages.size() == 1; }));
    const auto countScenes = [&] {
        return std::count_if(client.messages.begin(), client.messages.end(),
                             [](const std::string& m) { return typeOf(m) == "scene"; });
    };
    // The engine's own timer publishes too; each step waits for the frame of its own snapshot.
    const auto nextFrame = [&] {
        // A changed scene is offered ahead of its frame and sendCompleted keeps that order. With a
        // frame as the last message, a new scene caused by the same snapshot is therefore already
        // in the list.
        const std::size_t before = client.messages.size();
        engine().updateSnapshot();
        return waitUntil([&] { return client.messages.size() > before && typeOf(client.messages.back()) == "frame"; });
    };

    // Name and address are not part of the signature, so the next snapshot must bring a frame
    // only.
    fixture.state->fixtures()[0]->setName("Renamed");
    fixture.state->fixtures()[1]->setDmxAddress(300);
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(countScenes(), 1);

    layouts->setFixturePosition(FixturePosition(0.9, 0.1, 45, 0, 3, true), fixture.state->fixtures()[0]->id());
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(countScenes(), 2);
    // Searched from the back to get the newest scene; the first one still shows the old position.
    const auto scene = std::find_if(client.messages.rbegin(), client.messages.rend(),
                                    [](const std::string& m) { return typeOf(m) == "scene"; });
    const Json placed = parseJson(*scene)["data"]["fixtures"];
    // Looks through all fixtures because the test assumes nothing about their order in the scene.
    EXPECT_TRUE(std::any_of(placed.begin(), placed.end(), [](const Json& f) { return f["x"] == 0.9; }));
}

TEST_F(MCPStageStreamTest, ANewClientBringsAPendingSceneToEveryoneAndStatsComeEveryFiveSeconds) {
    patch(2, 0);  // dark: after its first, the engine publishes only the snapshots asked for here
    layouts->createLayout("Stage");
    start();
    // The engine's timer publishes what it was started with once; that frame must not come
    // between the admissions below, whenever the timer gets its turn.
    ASSERT_TRUE(waitUntil([&] { return engine().currentSnapshot().has_value(); }));
    Client first(port());
    ASSERT_TRUE(first.waitOpen());
    first.socket.sendTextMessage(QString::fromStdString(kSecret));
    // Only the scene arrives: the engine's snapshot came before there was a client, so onSnapshot
    // built no frame that could follow it.
    ASSERT_TRUE(waitUntil([&] { return first.messages.size() == 1; }));

    // The stage changes with no snapshot since; the next admission sends the new scene to both.
    layouts->setFixturePosition(FixturePosition(0.2, 0.2, 0, 0, 3, true), "f000");
    Client second(port());
    ASSERT_TRUE(second.waitOpen());
    second.socket.sendTextMessage(QString::fromStdString(kSecret));
    ASSERT_TRUE(waitUntil([&] { return first.messages.size() >= 2 && !second.messages.empty(); }));
    EXPECT_EQ(typeOf(first.messages[1]), "scene");
    // Both clients get the same sceneMessage_ text, so the messages must be equal to the last
    // character.
    EXPECT_EQ(first.messages[1], second.messages[0]);

    testing::LogCapture log;
    engine().updateSnapshot();
    // The test clock has not moved since the server was constructed, so the interval has not begun
    // to run out.
    EXPECT_EQ(log.count("com.velumbra.StageStream", "Stage WS: "), 0);
    // Moves the clock by exactly five seconds, which is enough because the server skips the line
    // only for less. The first snapshot then logs and the second, at the same instant, does not.
    fixture.scheduler->advance(MCPStageStreamServer::kStatsIntervalSeconds);
    engine().updateSnapshot();
    engine().updateSnapshot();
    EXPECT_EQ(log.count("com.velumbra.StageStream", "Stage WS: 2 client(s) · sent="), 1);
}

// Through the running engine: lit channels reach the frames, and the blackout darkens the next ones.
TEST_F(MCPStageStreamTest, TheBlackoutShowsInTheNextFrames) {
    // A single fixture at address 1, so its intensity is the first entry of the frame's list.
    storePatchedFixture(*fixture.store, PatchedFixture("f-1", "Wash", "vireo-wash-19", 1, 1));
    fixture.store->save();
    fixture.state->refreshFixtures();
    // Unlike patch, this starts the application's own services, so channel values travel through
    // the DMX engine to the visualisation.
    fixture.state->startServices();
    start();
    Client client(port());
    ASSERT_TRUE(client.waitOpen());
    client.socket.sendTextMessage(QString::fromStdString(kSecret));
    ASSERT_TRUE(waitUntil([&] { return !client.messages.empty(); }));
    // Gives -1 when the last message is a scene or has no intensities, so that such a message
    // cannot pass for the 0.0 of a blackout.
    const auto lastIntensity = [&] {
        const Json last = parseJson(client.messages.back());
        return last["type"] == "frame" && !last["data"]["int"].empty() ? last["data"]["int"][0].get<double>() : -1.0;
    };
    DMXEngine& dmx = fixture.state->dmxStateManager().dmxEngine();
    // Sets the fixture's channels 1 to 19 to full; universe 0 here is the one the fixture counts
    // as 1.
    for (int channel = 1; channel <= 19; ++channel)
        dmx.setChannel(channel, 255, 0);
    EXPECT_TRUE(waitUntil([&] { return lastIntensity() > 0.5; }, std::chrono::milliseconds(5000)));
    fixture.state->dmxStateManager().toggleBlackout();
    // Compared with exactly 0.0, so a merely dimmed output would not pass. The channels keep their
    // 255; only the blackout has changed.
    EXPECT_TRUE(waitUntil([&] { return lastIntensity() == 0.0; }, std::chrono::milliseconds(5000)));
    fixture.state->dmxStateManager().shutdown();
}

TEST_F(MCPStageStreamTest, AClientThatStopsReadingGetsOnlyTheNewestFrame) {
    // Many fixtures make large frames, and with the 4096-byte receive buffer below the server's
    // writes back up sooner.
    patch(200);
    start();
    RawWebSocket slow(port(), 4096);
    slow.sendHandshake("127.0.0.1");
    ASSERT_TRUE(waitUntil([&] {
        slow.pump();
        return slow.received().find("\r\n\r\n") != std::string::npos;
    }));
    slow.sendText(kSecret);
    // Admitted once the scene is here; from now on the client reads nothing.
    ASSERT_TRUE(waitUntil([&] {
        slow.pump();
        return !slow.messages().empty();
    }, std::chrono::milliseconds(5000)));

    // Publish until the client's socket backs up and frames start waiting. The engine's own
    // timer publishes too (the channels strobe), so every snapshot is counted.
    int published = 0;
    const auto counter = QObject::connect(&engine(), &VisualizationEngine::currentSnapshotChanged,
                                          [&published] { ++published; });
    // Backed up once most frames find the client busy.
    const auto backedUp = [&] { return published > 100 && server->totalCoalesced() > published * 3 / 4; };
    for (int i = 0; !backedUp() && i < 20000; ++i) {
        engine().updateSnapshot();
        // Lets the server's sockets write and report their progress between snapshots. The bound
        // on the loop ends the test if the client never backs up.
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(backedUp()) << published << " published, " << server->totalCoalesced() << " coalesced";
    // Once the client reads again it gets what is in flight, then the newest frame, and no more.
    ASSERT_TRUE(waitUntil(
        [&] {
            slow.pump();
            // Works on the raw bytes because server frames are unmasked and the payload comes
            // last. If the timer publishes again meanwhile, the next round compares with that
            // newer frame.
            return slow.received().ends_with(MCPStageStreamServer::message("frame", *server->latestFrameJSON()));
        },
        std::chrono::milliseconds(10000)));
    // Stops the counting before the figures are compared, and before published goes out of scope.
    QObject::disconnect(counter);
    const auto messages = slow.messages();
    EXPECT_EQ(typeOf(messages.front()), "scene");
    // Frames that found the client busy waited (each counted) and only the newest went out:
    // nothing queued up behind the client.
    const std::int64_t delivered = std::int64_t(messages.size()) - 1;
    // The scene is taken off the message count, and the rest are frames. Fewer of them than
    // snapshots shows that waiting frames were replaced.
    EXPECT_LT(delivered, published);
    // A published frame was either sent at once or counted as waiting, so 400 published and 60
    // delivered mean at least 340 waits. The count may be higher, because a frame that waited and
    // was then sent appears in both figures.
    EXPECT_GE(server->totalCoalesced(), published - delivered);
}

}  // namespace
}  // namespace velumbra
