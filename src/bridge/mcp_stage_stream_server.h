#pragma once
// The stage stream: a WebSocket server on 127.0.0.1 that sends each admitted client a "scene"
// message whenever the stage set-up changes and a "frame" message for every visualisation
// snapshot. The upgrade request is read and checked (Host, Origin) by the bridge's own reader
// before Qt's WebSocket layer takes the socket; a client's first message must be the bridge's
// secret, within 10 s of the TCP accept. At most 64 connections are open. Each client has at
// most one message in flight and keeps only the newest waiting scene and frame. Lives on the
// main thread: Qt's writes never block.

#include "platform/delayed_task_scheduler.h"
#include "platform/log.h"
#include "stage/visualization/web_scene_records.h"
#include "state/app_state_seams.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace velumbra {

class AppState;
class LayoutProvider;
class MCPRequestReader;
struct MCPBridgeServices;
struct VisualizationSnapshot;

class MCPStageStreamServer : public QObject, public LiveService {
    Q_OBJECT
public:
    // A client that has not sent the secret this long after its TCP accept is closed.
    static constexpr double kAuthTimeoutSeconds = 10.0;
    // Open connections (upgrading or admitted); a further one is closed at once.
    static constexpr std::size_t kMaxConnections = 64;
    // The secret is the only message read; nothing longer is accepted.
    static constexpr quint64 kMaxIncomingMessageBytes = 4096;
    static constexpr double kStatsIntervalSeconds = 5.0;

    struct Options {
        // None: `streamPort()`. 0 picks a free port (tests).
        std::optional<std::uint16_t> port;
        // None: the bridge's shared secret.
        std::optional<std::string> secret;
        // Auth timeouts and the statistics clock; none: the main-thread scheduler.
        std::shared_ptr<DelayedTaskScheduler> scheduler;
        // Where the layouts come from; none: the shared bridge services.
        MCPBridgeServices* services = nullptr;
    };

    MCPStageStreamServer();
    explicit MCPStageStreamServer(Options options);
    ~MCPStageStreamServer() override;

    // Listens and follows the visualisation engine's snapshots; failures are logged. Once.
    void start(AppState& state) override;

    // `VELUMBRA_STAGE_WS_PORT`, else the bridge port + 1 (modulo 65536); decided once.
    static std::uint16_t streamPort();
    // The rule behind it: the setting by the bridge's port rule, else `bridgePort` + 1.
    static std::uint16_t streamPortFor(const std::optional<std::string>& setting, std::uint16_t bridgePort);
    // {"type":"<type>","data":<json>} with the record's text inserted as it is.
    static std::string message(std::string_view type, std::string_view json);
    // The inputs of the scene that change what it looks like: enabled fixtures with their
    // profile, mode and place, the stage's size, grid and ambient level, and the elements.
    static std::string computeSceneSignature(const std::vector<PatchedFixturePtr>& fixtures, const StageLayout& layout);

    std::optional<std::uint16_t> listeningPort() const { return listeningPort_; }
    std::size_t clientCount() const { return clients_.size(); }
    std::int64_t totalSent() const { return totalSent_; }
    std::int64_t totalCoalesced() const { return totalCoalesced_; }
    const std::optional<std::string>& sceneJSON() const { return sceneJSON_; }
    const std::optional<std::string>& latestFrameJSON() const { return latestFrameJSON_; }

    static const Logger& log();

private:
    struct Upgrade;
    struct Client {
        QWebSocket* socket = nullptr;
        bool sending = false;
        // Whole message texts; one text is shared by every client it goes to.
        std::optional<QString> pendingScene;
        std::optional<QString> pendingFrame;
        bool authed = false;
        DelayedTaskScheduler::TaskId authTimeout = 0;
    };

    void acceptTcp();
    std::size_t handshakingCount();
    void readUpgrade(QTcpSocket* socket);
    void dropUpgrade(QTcpSocket* socket);
    void acceptWebSocket();
    void receive(QWebSocket* socket, const QByteArray& payload, bool validText);
    void removeClient(QWebSocket* socket, bool close);
    void onSnapshot();
    bool refreshSceneIfNeeded();
    void offerSceneToAll();
    void sendScene(Client& client);
    void sendFrame(Client& client);
    void sendInitial(QWebSocket* socket);
    void send(Client& client, const QString& text);
    void sendCompleted(QWebSocket* socket);
    void logStatsIfDue();
    LayoutProvider& layouts();

    Options options_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    std::string secret_;
    QPointer<AppState> appState_;
    QTcpServer* listener_ = nullptr;
    QWebSocketServer* webSockets_ = nullptr;
    std::optional<std::uint16_t> listeningPort_;
    QMetaObject::Connection snapshotConnection_;
    std::unordered_map<QTcpSocket*, std::unique_ptr<Upgrade>> upgrades_;
    std::unordered_map<QWebSocket*, Client> clients_;
    // Sockets in Qt's handshake by their (loopback) peer port, with their accept time.
    std::unordered_map<quint16, double> handshaking_;
    SlotTable slotTable_;
    std::string sceneSignature_;
    std::optional<std::string> sceneJSON_;
    std::optional<std::string> latestFrameJSON_;
    // The messages of the two, written once.
    QString sceneMessage_;
    QString frameMessage_;
    std::int64_t totalSent_ = 0;
    std::int64_t totalCoalesced_ = 0;
    double lastStatLog_ = 0;
    bool started_ = false;
};

}  // namespace velumbra
