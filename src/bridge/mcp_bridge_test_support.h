#pragma once
// Test-only: an application state on a temporary store, and a raw loopback HTTP client that
// keeps the main thread's event loop turning while it waits (routes run there).

#include "bridge/mcp_bridge_server.h"
#include "bridge/mcp_route_table.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"
#include "test_environment.h"

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace velumbra::testing {


struct BridgeTestState {
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<AppState> state;

    // `shows`: the show seam; none: the state's default.
    explicit BridgeTestState(std::shared_ptr<ShowService> shows = nullptr) {
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        services.shows = std::move(shows);
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        state = std::make_unique<AppState>(*store, std::move(services));
    }
};

// One connection to 127.0.0.1:port.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Half-closes: the server sees the end of the request stream, the client still reads.
    void shutdownSending() { ::shutdown(fd_, SHUT_WR); }
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += std::size_t(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The server reads on its own thread; let the main loop turn meanwhile.
                waitUntil([] { return false; }, std::chrono::milliseconds(1));
            } else {
                return false;
            }
        }
        return true;
    }
    // Reads until the server closes or the time is up; true when it closed.
    bool readUntilClosed(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        return waitUntil([this] { return pump(); }, timeout);
    }
    // Reads what is there; true once the server has closed.
    bool pump() {
        if (closed_)
            return true;
        char buffer[65536];
        while (true) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                received_.append(buffer, std::size_t(n));
                continue;
            }
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                closed_ = true;
            return closed_;
        }
    }
    const std::string& received() const { return received_; }
    std::string body() const {
        const auto at = received_.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : received_.substr(at + 4);
    }
    std::string statusLine() const { return received_.substr(0, received_.find("\r\n")); }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

// A bridge server on a free loopback port over a real state and a route table, and requests
// to it one at a time over a raw socket.
class BridgeHttp {
public:
    BridgeHttp(AppState& state, const MCPRouteTable& routes, std::shared_ptr<DelayedTaskScheduler> scheduler,
               std::string secret = "routes-secret")
        : secret_(std::move(secret)) {
        MCPBridgeServer::Options options;
        options.port = 0;
        options.secret = secret_;
        options.scheduler = std::move(scheduler);
        options.routes = &routes;
        server_ = std::make_unique<MCPBridgeServer>(options);
        server_->start(state);
    }

    struct Reply {
        int status = 0;
        Json body;
    };

    // `body`: the JSON text sent as is (empty: no body).
    Reply request(const std::string& method, const std::string& path, const std::string& body = {}) {
        RawClient client(*server_->listeningPort());
        client.send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: " + secret_
                    + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
                    + "\r\n\r\n" + body);
        client.readUntilClosed(std::chrono::milliseconds(20000));
        Reply reply;
        const std::string line = client.statusLine();
        if (line.size() >= 12)
            reply.status = std::stoi(line.substr(9, 3));
        const std::string text = client.body();
        reply.body = text.empty() ? Json() : parseJson(text);
        return reply;
    }
    std::uint16_t port() const { return *server_->listeningPort(); }
    Reply post(const std::string& path, const Json& body) { return request("POST", path, dumpJson(body)); }
    Reply get(const std::string& path) { return request("GET", path); }

private:
    std::string secret_;
    std::unique_ptr<MCPBridgeServer> server_;
};

}  // namespace velumbra::testing
