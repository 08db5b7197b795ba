/*
 * Pushes stage scenes and visualisation frames to WebSocket clients on the loopback address. A
 * connection moves through three tables: upgrades_ while its HTTP request is peeked at and
 * checked, handshaking_ while Qt answers it, and clients_ once it is a WebSocket. Its TCP accept
 * time travels along and fixes its deadline. After admission, onSnapshot refreshes the scene if
 * its signature changed, encodes the frame once and offers both texts to the clients. A busy
 * client stores them, and sendCompleted releases them one by one. The tables have no locks, so
 * everything must run on one thread's event loop.
 */
#include "bridge/mcp_stage_stream_server.h"

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_policy.h"
#include "bridge/mcp_bridge_server.h"
#include "bridge/mcp_request_reader.h"
#include "platform/environment.h"
#include "platform/format.h"
#include "stage/layout/layout_provider.h"
#include "stage/visualization/visualization_engine.h"
#include "stage/visualization/web_frame_packet.h"
#include "state/app_state.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include <algorithm>

namespace velumbra {

// State of one TCP connection whose HTTP request is still being read. It lives from acceptTcp
// until the request is refused, handed to Qt or dropped.
struct MCPStageStreamServer::Upgrade {
    MCPRequestReader reader;
    // Bytes of the socket's buffer already given to reader. Peeking leaves them in the buffer, so
    // without this offset they would be fed again.
    qint64 fed = 0;
    DelayedTaskScheduler::TaskId timeout = 0;
    // Scheduler clock time in seconds, taken at the TCP accept; readUpgrade passes it on so that
    // later stages do not restart the deadline.
    double acceptedAt = 0;
};

const Logger& MCPStageStreamServer::log() {
    static const Logger logger("com.velumbra", "StageStream");
    return logger;
}

MCPStageStreamServer::MCPStageStreamServer() : MCPStageStreamServer(Options{}) {}

MCPStageStreamServer::MCPStageStreamServer(Options options)
    : options_(std::move(options)),
      scheduler_(options_.scheduler ? options_.scheduler : DelayedTaskScheduler::mainThread()) {
    // Starting from now rather than 0 keeps the first statistics line at least one interval away
    // from construction.
    lastStatLog_ = scheduler_->clock().now();
}

// The scheduler is shared and can outlive this object, so the deadlines still pending are
// cancelled here.
MCPStageStreamServer::~MCPStageStreamServer() {
    QObject::disconnect(snapshotConnection_);
    for (auto& [socket, upgrade] : upgrades_)
        scheduler_->cancel(upgrade->timeout);
    for (auto& [socket, client] : clients_)
        scheduler_->cancel(client.authTimeout);
}

std::uint16_t MCPStageStreamServer::streamPortFor(const std::optional<std::string>& setting,
                                                  std::uint16_t bridgePort) {
    if (const auto parsed = MCPBridgePolicy::parsePort(setting))
        return *parsed;
    // The highest bridge port wraps: 65535 + 1 is 65536, which gives 0, and start refuses a
    // derived port of 0.
    return std::uint16_t((std::uint32_t(bridgePort) + 1) % 65536);
}

std::uint16_t MCPStageStreamServer::streamPort() {
    // The static is initialised by the first call, so a later change of the environment variable
    // has no effect in this process.
    static const std::uint16_t port = [] {
        const auto setting = EnvironmentSwitches::value(QStringLiteral("VELUMBRA_STAGE_WS_PORT"));
        return streamPortFor(setting ? std::optional(setting->toStdString()) : std::nullopt,
                             MCPBridgeServer::bridgePort());
    }();
    return port;
}

std::string MCPStageStreamServer::message(std::string_view type, std::string_view json) {
    std::string text;
    // The fixed text takes 19 characters, so 20 covers it without a second allocation. A
    // 13-character record of type "frame" needs 37 and reserves 38. Nothing is escaped: json must
    // already be valid JSON, and type must need no escaping.
    text.reserve(json.size() + type.size() + 20);
    text += R"({"type":")";
    text += type;
    text += R"(","data":)";
    text += json;
    text += '}';
    return text;
}

std::string MCPStageStreamServer::computeSceneSignature(const std::vector<PatchedFixturePtr>& fixtures,
                                                        const StageLayout& layout) {
    std::vector<const PatchedFixture*> enabled;
    for (const auto& fixture : fixtures)
        if (fixture->isEnabled())
            enabled.push_back(fixture.get());
    // Sorting by id makes the signature independent of the order in which the fixtures are listed;
    // otherwise a mere reordering would send a new scene.
    std::sort(enabled.begin(), enabled.end(), [](const auto* a, const auto* b) { return a->id() < b->id(); });
    std::string text;
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        const PatchedFixture& f = *enabled[i];
        const FixturePosition p = layout.position(f.id());
        if (i)
            text += ';';
        // One entry per fixture, such as "a|p1||0.5,0.5,3,0,0,true". A fixture without a selected
        // mode leaves its field empty but keeps the separator, so the later fields do not shift.
        fmt::format_to(std::back_inserter(text), "{}|{}|{}|{},{},{},{},{},{}", f.id(), f.profileId(),
                       f.selectedModeId().value_or(std::string()), p.x, p.y, p.height, p.rotation, p.tilt,
                       p.isOverhead ? "true" : "false");
    }
    const StageConfiguration& c = layout.stageConfig;
    // The two # signs fence the stage settings off from the fixtures before and the elements
    // after, as in "#12x8x1|0.5#".
    fmt::format_to(std::back_inserter(text), "#{}x{}x{}|{}#", c.width, c.depth, c.gridSize, c.ambientLevel);
    std::vector<const StageElement*> elements;
    for (const auto& [id, element] : layout.stageElements)
        elements.push_back(&element);
    // Elements are ordered by their own id too, so the container's iteration order does not show
    // in the text.
    std::sort(elements.begin(), elements.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const StageElement& e = *elements[i];
        if (i)
            text += ';';
        fmt::format_to(std::back_inserter(text), "{}|{}|{},{},{}|{}", e.id, enumName(e.type), e.position.x,
                       e.position.y, e.position.z, e.rotation);
    }
    return text;
}

LayoutProvider& MCPStageStreamServer::layouts() {
    return (options_.services ? *options_.services : MCPBridgeHandlers::sharedServices()).layoutProvider();
}

// ---------------------------------------------------------------------------------------
// Starting and admitting clients

void MCPStageStreamServer::start(AppState& state) {
    if (started_)
        return;
    // Set before anything can fail, so a second call does nothing even when the first one could
    // not listen.
    started_ = true;
    appState_ = &state;
    secret_ = options_.secret ? *options_.secret : MCPBridgeServer::sharedSecret();
    const std::uint16_t port = options_.port ? *options_.port : streamPort();
    // Only a derived port of 0 is refused. A 0 given in the options goes through to listen, where
    // the system picks a free port.
    if (!options_.port && port == 0) {
        log().error(QStringLiteral("Invalid stage-stream port %1").arg(port));
        return;
    }
    // This server never listens itself; it receives its connections from readUpgrade through
    // handleConnection, after the request checks.
    webSockets_ = new QWebSocketServer(QStringLiteral("Velumbra stage stream"), QWebSocketServer::NonSecureMode, this);
    webSockets_->setHandshakeTimeout(int(kAuthTimeoutSeconds * 1000));
    connect(webSockets_, &QWebSocketServer::newConnection, this, &MCPStageStreamServer::acceptWebSocket);
    listener_ = new QTcpServer(this);
    if (!listener_->listen(QHostAddress::LocalHost, port)) {
        log().error(QStringLiteral("Failed to create stage-stream listener: %1").arg(listener_->errorString()));
        return;
    }
    // Read back from the listener because a requested port of 0 differs from the one actually
    // bound. It stays empty when start fails.
    listeningPort_ = listener_->serverPort();
    connect(listener_, &QTcpServer::newConnection, this, &MCPStageStreamServer::acceptTcp);
    connect(listener_, &QTcpServer::acceptError, this, [this] {
        log().error(QStringLiteral("Stage WS listener failed: %1").arg(listener_->errorString()));
    });
    log().info(QStringLiteral("Stage WS server listening on %1:%2")
                   .arg(QString::fromUtf8(MCPBridgePolicy::kLoopbackHostName.data(),
                                          qsizetype(MCPBridgePolicy::kLoopbackHostName.size())))
                   .arg(*listeningPort_));
    // Connected last, so a server that could not listen does no work for snapshots.
    snapshotConnection_ = connect(&state.visualizationEngine(), &VisualizationEngine::currentSnapshotChanged, this,
                                  &MCPStageStreamServer::onSnapshot);
}

// Connections handed to Qt's handshake that may still become clients: until their deadline.
std::size_t MCPStageStreamServer::handshakingCount() {
    const double now = scheduler_->clock().now();
    // A handshake that Qt refuses never reaches acceptWebSocket, so nothing else would remove its
    // entry. One accepted at 100 s still counts at 109.9 s and is gone at 110 s.
    std::erase_if(handshaking_, [now](const auto& entry) { return entry.second + kAuthTimeoutSeconds <= now; });
    return handshaking_.size();
}

void MCPStageStreamServer::acceptTcp() {
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        // The limit spans all three stages. Counting clients_ alone would let unfinished
        // connections grow without bound.
        if (upgrades_.size() + clients_.size() + handshakingCount() >= kMaxConnections) {
            // Full: end it at once rather than let idle sockets pile up.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto upgrade = std::make_unique<Upgrade>();
        upgrade->acceptedAt = scheduler_->clock().now();
        // The task outlives this loop pass and the socket may be deleted before it runs; the
        // QPointer then reads as null.
        QPointer<QTcpSocket> weak(socket);
        upgrade->timeout = scheduler_->schedule(kAuthTimeoutSeconds, this, [this, weak] {
            if (weak)
                dropUpgrade(weak);
        });
        upgrades_.emplace(socket, std::move(upgrade));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readUpgrade(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropUpgrade(socket); });
        // Bytes that arrived before the connect above raise no further readyRead by themselves, so
        // they are read now. This comes last because readUpgrade may remove the entry.
        if (socket->bytesAvailable() > 0)
            readUpgrade(socket);
    }
}

void MCPStageStreamServer::dropUpgrade(QTcpSocket* socket) {
    const auto it = upgrades_.find(socket);
    if (it == upgrades_.end())
        return;
    scheduler_->cancel(it->second->timeout);
    // The entry goes first and our handlers next, so the disconnected signal that abort can raise
    // does not lead back into this method.
    upgrades_.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

// Reads the upgrade request without taking it from the socket, so that Qt's WebSocket layer
// finds it whole once the request passed the bridge's checks.
void MCPStageStreamServer::readUpgrade(QTcpSocket* socket) {
    const auto it = upgrades_.find(socket);
    if (it == upgrades_.end())
        return;
    Upgrade& upgrade = *it->second;
    // Peeking returns the buffer from its start each time. With 40 bytes fed and 100 buffered,
    // only the last 60 are passed to the reader below.
    const QByteArray buffered = socket->peek(socket->bytesAvailable());
    if (buffered.size() <= upgrade.fed)
        return;
    const QByteArray fresh = buffered.mid(upgrade.fed);
    upgrade.fed = buffered.size();
    const auto outcome = upgrade.reader.feed(std::string_view(fresh.constData(), std::size_t(fresh.size())));
    // The entry and its running deadline stay as they are; the next readyRead continues from fed.
    if (outcome.kind == MCPRequestReader::Outcome::Kind::needMore)
        return;
    if (outcome.kind == MCPRequestReader::Outcome::Kind::reply) {
        if (outcome.response.status == 403) {
            // The request head is parsed again here only to name the refused value in the log; the
            // decision was already made by the reader.
            const auto head = buffered.left(buffered.indexOf("\r\n\r\n"));
            const auto request = HTTPRequest::parse(std::string_view(head.constData(), std::size_t(head.size())), {});
            // The refusal's JSON body names the header at fault, for example "Origin not allowed";
            // without that word the refusal is logged as one of the Host.
            const bool origin = outcome.response.jsonData.find("Origin") != std::string::npos;
            const auto value = request ? request->header(origin ? "origin" : "host") : std::nullopt;
            // The value is the client's; keep control characters out of the log line.
            QString shown = value ? QString::fromStdString(*value) : QStringLiteral("<none>");
            for (QChar& c : shown)
                if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                    c = QLatin1Char('?');
            log().error(QStringLiteral("Stage WS upgrade rejected: disallowed %1 %2")
                            .arg(origin ? QStringLiteral("Origin") : QStringLiteral("Host"), shown));
        }
        scheduler_->cancel(upgrade.timeout);
        upgrades_.erase(it);
        socket->disconnect(this);
        const std::string reply = outcome.response.serialized();
        socket->write(reply.data(), qint64(reply.size()));
        // Unlike abort, this lets the reply just written go out before the connection closes.
        socket->disconnectFromHost();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    // A whole request that passed: Qt completes the handshake (and refuses what is no upgrade)
    // within what is left of the connection's 10 s; the client's secret is due by then too.
    const double acceptedAt = upgrade.acceptedAt;
    scheduler_->cancel(upgrade.timeout);
    // Erasing frees the object that upgrade refers to, which is why acceptedAt was copied out
    // above.
    upgrades_.erase(it);
    // Our handlers must be off before the handover, or readUpgrade and dropUpgrade would still
    // react to a socket that Qt's layer now drives.
    socket->disconnect(this);
    // Qt later hands back a QWebSocket, not this QTcpSocket, so the pointer cannot link the two.
    // The peer port can, since all peers share the loopback address.
    handshaking_[socket->peerPort()] = acceptedAt;
    const double left = acceptedAt + kAuthTimeoutSeconds - scheduler_->clock().now();
    // Set anew for each handover because the time left differs. Accepted at 100 s and complete at
    // 109 s leaves 1000 ms; the lower bound of 1 keeps the value positive when nothing is left.
    webSockets_->setHandshakeTimeout(std::max(1, int(left * 1000)));
    webSockets_->handleConnection(socket);
}

void MCPStageStreamServer::acceptWebSocket() {
    while (QWebSocket* socket = webSockets_->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
        socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
        Client client;
        client.socket = socket;
        // With no secret configured, a client counts as admitted at once and gets no deadline.
        client.authed = secret_.empty();
        QPointer<QWebSocket> weak(socket);
        // The deadline counts from the TCP accept, not from the end of the handshake.
        const auto accepted = handshaking_.find(socket->peerPort());
        // The entry may have been expired by handshakingCount in the meantime; the deadline then
        // counts from now.
        const double acceptedAt = accepted != handshaking_.end() ? accepted->second : scheduler_->clock().now();
        if (accepted != handshaking_.end())
            handshaking_.erase(accepted);
        if (!client.authed) {
            client.authTimeout = scheduler_->scheduleAt(acceptedAt + kAuthTimeoutSeconds, this, [this, weak] {
                const auto found = weak ? clients_.find(weak.data()) : clients_.end();
                if (found != clients_.end() && !found->second.authed)
                    removeClient(weak, true);
            });
        }
        // Stored before the signals are connected, since the handlers find their client through
        // clients_.
        clients_.emplace(socket, std::move(client));
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { receive(socket, text.toUtf8(), true); });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray& bytes) {
            // Decoding replaces invalid UTF-8 with U+FFFD, so encoding the result again gives
            // different bytes. A binary message can thus carry the secret, but only as valid text.
            receive(socket, bytes, QString::fromUtf8(bytes).toUtf8() == bytes);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { removeClient(socket, false); });
        connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket] { removeClient(socket, true); });
        connect(socket, &QWebSocket::bytesWritten, this, [this, socket] { sendCompleted(socket); });
        if (secret_.empty())
            sendInitial(socket);
    }
}

void MCPStageStreamServer::receive(QWebSocket* socket, const QByteArray& payload, bool validText) {
    const auto it = clients_.find(socket);
    if (it == clients_.end() || it->second.authed)
        return;
    // Surrounding whitespace is dropped, so a secret sent with a trailing newline still matches.
    const QByteArray trimmed = payload.trimmed();
    if (validText
        && MCPBridgeServer::constantTimeEquals(std::string_view(trimmed.constData(), std::size_t(trimmed.size())),
                                               secret_)) {
        // Must be set before sendInitial, which ignores clients that are not admitted.
        it->second.authed = true;
        scheduler_->cancel(it->second.authTimeout);
        sendInitial(socket);
        return;
    }
    // There is one attempt only: a first message that does not match ends the connection.
    removeClient(socket, true);
}

// Closing as well as forgetting: a client dropped after an error would otherwise keep its
// socket open for as long as the peer does.
void MCPStageStreamServer::removeClient(QWebSocket* socket, bool close) {
    const auto it = clients_.find(socket);
    if (it == clients_.end())
        return;
    scheduler_->cancel(it->second.authTimeout);
    clients_.erase(it);
    // Without our handlers, the abort below cannot call back into this method. Deletion is
    // deferred because the call may come from one of the socket's own signals.
    socket->disconnect(this);
    if (close)
        socket->abort();
    socket->deleteLater();
}

// ---------------------------------------------------------------------------------------
// Scene and frames

bool MCPStageStreamServer::refreshSceneIfNeeded() {
    if (!appState_)
        return false;
    const StageLayout layout = layouts().activeLayout();
    std::string signature = computeSceneSignature(appState_->fixtures(), layout);
    if (signature == sceneSignature_)
        return false;
    // Stored before encoding, so a scene that yields no record is not built again until its
    // signature changes.
    sceneSignature_ = std::move(signature);
    std::vector<PatchedFixtureAttributes> fixtures;
    fixtures.reserve(appState_->fixtures().size());
    for (const auto& fixture : appState_->fixtures())
        fixtures.push_back(fixture->attributes());
    // The scene and the frames in onSnapshot are built with the same slotTable_.
    const WebSceneStatic scene =
        WebSceneStatic::build(layout, fixtures, appState_->profiles(), "full", false, slotTable_);
    sceneJSON_ = encodeWebRecord(scene);
    sceneMessage_ = sceneJSON_ ? QString::fromStdString(message("scene", *sceneJSON_)) : QString();
    return true;
}

void MCPStageStreamServer::offerSceneToAll() {
    if (!sceneJSON_)
        return;
    for (auto& [socket, client] : clients_)
        sendScene(client);
}

void MCPStageStreamServer::onSnapshot() {
    // Without clients nothing is encoded, so latestFrameJSON_ can be older than the engine's
    // current snapshot.
    if (!appState_ || clients_.empty())
        return;
    const auto& snapshot = appState_->visualizationEngine().currentSnapshot();
    if (!snapshot)
        return;
    // The scene goes ahead of the frame, so a client receives the changed set-up before a frame
    // built after the change.
    if (refreshSceneIfNeeded())
        offerSceneToAll();
    auto frame = encodeWebRecord(WebFramePacket::build(*snapshot, slotTable_));
    if (!frame)
        return;
    latestFrameJSON_ = std::move(frame);
    frameMessage_ = QString::fromStdString(message("frame", *latestFrameJSON_));
    for (auto& [socket, client] : clients_)
        sendFrame(client);
    logStatsIfDue();
}

void MCPStageStreamServer::sendInitial(QWebSocket* socket) {
    const auto it = clients_.find(socket);
    if (it == clients_.end() || !it->second.authed)
        return;
    // A scene that turns out to have changed goes to everyone, this client included; an unchanged
    // one goes to the newcomer only.
    if (refreshSceneIfNeeded())
        offerSceneToAll();
    else if (sceneJSON_)
        sendScene(it->second);
    // When a scene has just been sent, the frame finds the client busy and waits as its pending
    // frame.
    if (latestFrameJSON_)
        sendFrame(it->second);
}

void MCPStageStreamServer::sendScene(Client& client) {
    if (!client.authed)
        return;
    if (client.sending)
        client.pendingScene = sceneMessage_;
    else
        send(client, sceneMessage_);
}

void MCPStageStreamServer::sendFrame(Client& client) {
    if (!client.authed)
        return;
    if (client.sending) {
        // Replaces a frame already waiting. The counter covers every frame that had to wait,
        // including the one finally sent: three frames during one send add 3, and one goes out.
        client.pendingFrame = frameMessage_;
        ++totalCoalesced_;
    } else {
        send(client, frameMessage_);
    }
}

void MCPStageStreamServer::send(Client& client, const QString& text) {
    // Set before the write, so that a bytesWritten signal raised during it already finds the
    // client busy.
    client.sending = true;
    client.socket->sendTextMessage(text);
}

// One message is done when the socket has handed all of it to the system.
void MCPStageStreamServer::sendCompleted(QWebSocket* socket) {
    const auto it = clients_.find(socket);
    // bytesWritten also arrives for parts of a message; only an empty write buffer ends the send.
    if (it == clients_.end() || !it->second.sending || socket->bytesToWrite() > 0)
        return;
    Client& client = it->second;
    client.sending = false;
    ++totalSent_;
    // One message per completion, the scene first. A waiting frame stays until the scene itself
    // has been written.
    if (client.pendingScene) {
        const QString scene = std::move(*client.pendingScene);
        // Moving the text out leaves the optional engaged, so without the reset an empty scene
        // would be sent next.
        client.pendingScene.reset();
        send(client, scene);
    } else if (client.pendingFrame) {
        const QString frame = std::move(*client.pendingFrame);
        client.pendingFrame.reset();
        send(client, frame);
    }
}

void MCPStageStreamServer::logStatsIfDue() {
    const double now = scheduler_->clock().now();
    // Checked only from onSnapshot, so no line appears while there are no snapshots or no clients.
    // The totals run since construction, not per interval.
    if (now - lastStatLog_ < kStatsIntervalSeconds)
        return;
    lastStatLog_ = now;
    log().info(QString::fromStdString(fmt::format("Stage WS: {} client(s) · sent={} coalesced={}", clients_.size(),
                                                  totalSent_, totalCoalesced_)));
}

}  // namespace velumbra
