#pragma once
// The bridge's HTTP/1.1 server on 127.0.0.1: one request per connection, read, checked and
// refused on its own thread "com.velumbra.mcpBridge"; whole requests go to the routes on the
// main thread and their replies come back to be written.

#include "bridge/http_message.h"
#include "bridge/mcp_deadlines.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/log.h"
#include "state/app_state_seams.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QThread;

namespace velumbra {

class AppState;
class MCPRouteTable;
class UserDefaults;
class MCPBridgeNetworkWorker;

class MCPBridgeServer : public QObject, public LiveService {
    Q_OBJECT
public:
    static constexpr double kRequestTimeoutSeconds = 30.0;
    static constexpr const char* kQuitBeforeTheLookMessage =
        "Velumbra quit before the show's look was back: the request was not applied";
    // A move on the stage that acted but whose copy for a relaunch did not reach the disk; the
    // reason follows.
    static constexpr const char* kMoveNotKeptMessage =
        "The move was made on stage but not kept for a relaunch (a crash now would lose it): ";
    // A request that changed a kept setting whose write to disk failed; the reason follows.
    static constexpr const char* kSettingNotKeptMessage =
        "The change was made but its setting was not kept on disk (a crash now would lose it): ";
    // A dispatched request whose handler has not answered this long after dispatch gets 504.
    static constexpr double kHandlerTimeoutSeconds = 60.0;
    static constexpr const char* kHandlerTimedOutMessage = "Handler timed out";
    static constexpr std::size_t kMaxConnections = 256;

    struct Options {
        // None: `bridgePort()`. 0 picks a free port (tests).
        std::optional<std::uint16_t> port;
        // None: `BridgeSecret::shared()`.
        std::optional<std::string> secret;
        // Times requests and handlers out; none: the main-thread scheduler.
        std::shared_ptr<DelayedTaskScheduler> scheduler;
        // None: `MCPRouteTable::shared()`.
        const MCPRouteTable* routes = nullptr;
    };

    MCPBridgeServer();
    explicit MCPBridgeServer(Options options);
    ~MCPBridgeServer() override;

    // Starts listening on 127.0.0.1 once; failures are logged. Main thread.
    void start(AppState& state) override;

    // The port being listened on, once listening.
    std::optional<std::uint16_t> listeningPort() const { return listeningPort_; }
    // Connections accepted and not yet ended.
    std::size_t activeConnectionCount() const { return activeConnections_.load(); }
    // Read and handler deadlines waiting on the main thread.
    std::size_t pendingDeadlineCount() const { return deadlines_->size(); }

    // `VELUMBRA_BRIDGE_PORT`, decided once: a decimal up to 65535, else 19519.
    static std::uint16_t bridgePort();
    // The checks the stage stream shares with the bridge.
    static const std::string& sharedSecret();
    static bool isOriginAllowed(const std::optional<std::string>& origin);
    static bool constantTimeEquals(std::string_view a, std::string_view b);
    static bool isAuthorized(const HTTPRequest& request);
    static const Logger& log();

private:
    friend class MCPBridgeNetworkWorker;
    // Main thread: the request passed every check; route it and send the reply back.
    void dispatch(std::uint64_t connection, HTTPRequest request, std::optional<std::string> origin);
    // The route's own answer, or 504 once its handler has run too long.
    void route(std::uint64_t connection, HTTPRequest request, std::optional<std::string> origin);
    static bool actsOnTheStage(const HTTPRequest& request);
    // Where a route's kept settings go: the state's store and the process's (one outside tests).
    static std::vector<UserDefaults*> settingsStores(AppState& state);
    void scheduleTimeout(std::uint64_t connection, double deadline);
    void cancelTimeout(std::uint64_t connection);
    // The reply went out: a connection whose read deadline has passed (a slow handler) gets a
    // new one, so a client that never closes does not hold it for ever.
    void replied(std::uint64_t connection);

    Options options_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    QPointer<AppState> appState_;
    QThread* thread_ = nullptr;
    QPointer<MCPBridgeNetworkWorker> worker_;
    std::optional<std::uint16_t> listeningPort_;
    std::atomic<std::size_t> activeConnections_{0};
    // Every connection's read deadline and every dispatched request's handler deadline.
    MCPDeadlines* deadlines_ = nullptr;
    std::unordered_map<std::uint64_t, MCPDeadlines::Id> timeouts_;
    // Requests waiting for a relaunch's look, with the origin their answer names: answered at a
    // quit that comes first, not dropped with the connection.
    std::unordered_map<std::uint64_t, std::optional<std::string>> waitingForStage_;
    bool started_ = false;
};

}  // namespace velumbra
