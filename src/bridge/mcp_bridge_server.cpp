#include "bridge/mcp_bridge_server.h"

#include "bridge/bridge_secret.h"
#include "bridge/mcp_bridge_policy.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_request_reader.h"
#include "bridge/mcp_route_table.h"
#include "platform/environment.h"
#include "platform/main_thread.h"
#include "platform/user_defaults.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/owner_coming_back.h"
#include "state/settled_look_keeper.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velumbra {

namespace {
// A pause or a resume of what plays: the program, or the timeline (a play of one paused).
bool pausesOrResumes(AppState& state, const std::string& path) {
    if (path == "/scenes/pause" || path == "/scenes/resume" || path == "/timeline/pause")
        return true;
    if (path != "/timeline/play")
        return false;
    const auto owner = ownerComingBack(state);
    return owner && owner->timeline && owner->timeline->paused;
}
}  // namespace

// Lives on the bridge thread: the listener and every connection.
class MCPBridgeNetworkWorker : public QObject {
public:
    MCPBridgeNetworkWorker(MCPBridgeServer* server, std::optional<std::string> secret, const MonotonicClock& clock)
        : server_(server), secret_(std::move(secret)), clock_(clock) {}

    // Returns the bound port, or the error text.
    std::variant<std::uint16_t, QString> listen(std::uint16_t port) {
        listener_ = new QTcpServer(this);
        listener_->setMaxPendingConnections(int(MCPBridgeServer::kMaxConnections));
        connect(listener_, &QTcpServer::newConnection, this, &MCPBridgeNetworkWorker::accept);
        connect(listener_, &QTcpServer::acceptError, this, [](QAbstractSocket::SocketError) {
            // Accepting failed for one connection (out of descriptors, say); the listener goes on.
        });
        if (!listener_->listen(QHostAddress::LocalHost, port)) {
            const QString error = listener_->errorString();
            delete listener_;
            listener_ = nullptr;
            return error;
        }
        return std::uint16_t(listener_->serverPort());
    }

    void shutDown() {
        // Deleting a socket emits its signals; none of them may reach `end` now.
        auto connections = std::move(connections_);
        connections_.clear();
        for (auto& [id, connection] : connections) {
            if (connection.socket) {
                // A last answer (a request the quit left unapplied) goes out before the close.
                connection.socket->flush();
                connection.socket->disconnect(this);
                delete connection.socket;
            }
            delete connection.writable;
            if (connection.spare >= 0)
                ::close(connection.spare);
        }
        delete listener_;
        listener_ = nullptr;
    }

    void sendResponse(std::uint64_t id, HTTPResponse response) {
        const auto it = connections_.find(id);
        if (it == connections_.end() || it->second.replied)
            return;
        Connection& connection = it->second;
        if (connection.spare < 0) {
            if (connection.socket)
                reply(connection, response);
            return;
        }
        // Written from the reply's own body, never joined to the head nor copied into the
        // socket's buffer: a body can be tens of megabytes.
        connection.replied = true;
        connection.unsent = response.head();
        connection.body = std::move(response.jsonData);
        writeThroughSpare(id);
    }

    void timeOut(std::uint64_t id) {
        const auto it = connections_.find(id);
        if (it == connections_.end() || (it->second.dispatched && !it->second.replied))
            return;
        if (it->second.replied) {
            // Answered, but the client has not closed: stop waiting for it.
            end(id);
            return;
        }
        const auto outcome = it->second.reader.timedOut();
        if (outcome.kind == MCPRequestReader::Outcome::Kind::reply)
            reply(it->second, outcome.response);
    }

private:
    static constexpr std::size_t kSendSliceBytes = 256 * 1024;

    struct Connection {
        std::uint64_t id = 0;
        // None once the client closed its side while its handler ran.
        QTcpSocket* socket = nullptr;
        MCPRequestReader reader;
        bool dispatched = false;
        bool replied = false;
        // From dispatch to reply, a second descriptor of the connection: Qt closes its own at
        // the client's end of stream, and a client that only half-closed still awaits the reply.
        int spare = -1;
        // The reply's head, then its body.
        std::string unsent;
        std::string body;
        std::size_t sentBytes = 0;
        QSocketNotifier* writable = nullptr;
    };

    void accept() {
        while (QTcpSocket* socket = listener_->nextPendingConnection()) {
            if (connections_.size() >= MCPBridgeServer::kMaxConnections) {
                // Full: end it at once rather than let it wait unread.
                socket->abort();
                socket->deleteLater();
                continue;
            }
            const std::uint64_t id = nextId_++;
            socket->setReadBufferSize(qint64(MCPRequestReader::kReadChunkBytes));
            Connection& connection = connections_[id];
            connection.id = id;
            connection.socket = socket;
            connection.reader = MCPRequestReader(secret_);
            server_->activeConnections_.fetch_add(1);
            connect(socket, &QTcpSocket::readyRead, this, [this, id] { read(id); });
            connect(socket, &QTcpSocket::disconnected, this, [this, id] { peerClosed(id); });
            connect(socket, &QTcpSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError) {
                // A reset or a failed read ends the connection without a reply; a finished
                // reply closes through `disconnected`.
                const auto it = connections_.find(id);
                if (it != connections_.end() && !it->second.replied)
                    peerClosed(id);
            });
            const double deadline = clock_.now() + MCPBridgeServer::kRequestTimeoutSeconds;
            QPointer<MCPBridgeServer> server(server_);
            runOnMainThread(server_, [server, id, deadline] {
                if (server)
                    server->scheduleTimeout(id, deadline);
            });
            // Bytes may already be waiting.
            if (socket->bytesAvailable() > 0)
                read(id);
        }
    }

    void read(std::uint64_t id) {
        const auto it = connections_.find(id);
        if (it == connections_.end())
            return;
        Connection& connection = it->second;
        if (connection.reader.isFinished()) {
            // Bytes behind the request are never part of it.
            connection.socket->readAll();
            return;
        }
        while (!connection.reader.isFinished() && connection.socket->bytesAvailable() > 0) {
            const QByteArray bytes = connection.socket->read(qint64(connection.reader.readLimit()));
            if (bytes.isEmpty())
                break;
            auto outcome = connection.reader.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
            switch (outcome.kind) {
            case MCPRequestReader::Outcome::Kind::needMore:
                break;
            case MCPRequestReader::Outcome::Kind::reply:
                reply(connection, outcome.response);
                return;
            case MCPRequestReader::Outcome::Kind::dispatch: {
                connection.dispatched = true;
                connection.spare = ::fcntl(int(connection.socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
                QPointer<MCPBridgeServer> server(server_);
                runOnMainThread(server_, [server, id, request = std::move(outcome.request),
                                          origin = std::move(outcome.origin)]() mutable {
                    if (server)
                        server->dispatch(id, std::move(request), std::move(origin));
                });
                return;
            }
            }
        }
    }

    void reply(Connection& connection, const HTTPResponse& response) {
        connection.replied = true;
        const std::string bytes = response.serialized();
        connection.socket->write(bytes.data(), qint64(bytes.size()));
        // Closing with unread bytes from the client (a pipelined request) would reset the
        // connection and could destroy the reply before the client reads it. So once the reply
        // is out, only the sending side is shut; what still arrives is discarded until the
        // client closes, or until the connection's timer ends it.
        QTcpSocket* socket = connection.socket;
        connect(socket, &QTcpSocket::bytesWritten, this, [socket](qint64) {
            if (socket->bytesToWrite() == 0)
                ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        });
        socket->flush();
        if (socket->bytesToWrite() == 0)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        socket->readAll();
    }

    // The client closed (or reset) its side. While its handler runs the connection stays, with
    // only the spare descriptor, so that a client that merely half-closed gets its reply.
    void peerClosed(std::uint64_t id) {
        const auto it = connections_.find(id);
        if (it == connections_.end())
            return;
        Connection& connection = it->second;
        // A reply still being written goes on through the spare descriptor.
        if (!connection.dispatched || connection.spare < 0 || !connection.socket) {
            end(id);
            return;
        }
        QTcpSocket* socket = std::exchange(connection.socket, nullptr);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

    // Writes the rest of a reply through the spare descriptor (non-blocking like the socket it
    // was copied from), then shuts the sending side. Without the socket the client sent all it
    // will, and the connection ends; with it, what still arrives is discarded as after `reply`.
    void writeThroughSpare(std::uint64_t id) {
        const auto it = connections_.find(id);
        if (it == connections_.end())
            return;
        Connection& connection = it->second;
        const std::size_t total = connection.unsent.size() + connection.body.size();
        while (connection.sentBytes < total) {
            // At most kSendSliceBytes a call: on loopback one call can move tens of megabytes
            // while the reader keeps up, and the kernel does not preempt a thread inside it, so
            // a main thread woken on this core would wait for the whole of it.
            iovec parts[2];
            int count = 0;
            std::size_t room = kSendSliceBytes;
            std::size_t at = connection.sentBytes;
            if (at < connection.unsent.size()) {
                const std::size_t length = std::min(connection.unsent.size() - at, room);
                parts[count++] = iovec{connection.unsent.data() + at, length};
                room -= length;
                at = 0;
            } else {
                at -= connection.unsent.size();
            }
            if (room > 0 && at < connection.body.size())
                parts[count++] = iovec{connection.body.data() + at, std::min(connection.body.size() - at, room)};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = std::size_t(count);
            const ssize_t n = ::sendmsg(connection.spare, &message, MSG_NOSIGNAL);
            if (n > 0) {
                connection.sentBytes += std::size_t(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!connection.writable) {
                    connection.writable = new QSocketNotifier(qintptr(connection.spare), QSocketNotifier::Write, this);
                    connect(connection.writable, &QSocketNotifier::activated, this, [this, id] { writeThroughSpare(id); });
                }
                connection.writable->setEnabled(true);
                return;
            } else {
                end(id);  // the client is gone for good
                return;
            }
        }
        ::shutdown(connection.spare, SHUT_WR);
        if (!connection.socket) {
            end(id);
            return;
        }
        if (QSocketNotifier* writable = std::exchange(connection.writable, nullptr)) {
            // This may run from its own signal.
            writable->setEnabled(false);
            writable->deleteLater();
        }
        ::close(std::exchange(connection.spare, -1));
        std::string().swap(connection.unsent);
        std::string().swap(connection.body);
        connection.socket->readAll();
    }

    void end(std::uint64_t id) {
        const auto it = connections_.find(id);
        if (it == connections_.end())
            return;
        QTcpSocket* socket = it->second.socket;
        QSocketNotifier* writable = it->second.writable;
        const int spare = it->second.spare;
        connections_.erase(it);
        delete writable;
        if (spare >= 0)
            ::close(spare);
        if (socket) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
        server_->activeConnections_.fetch_sub(1);
        QPointer<MCPBridgeServer> server(server_);
        runOnMainThread(server_, [server, id] {
            if (server)
                server->cancelTimeout(id);
        });
    }

    MCPBridgeServer* server_;
    std::optional<std::string> secret_;
    const MonotonicClock& clock_;
    QTcpServer* listener_ = nullptr;
    std::unordered_map<std::uint64_t, Connection> connections_;
    std::uint64_t nextId_ = 1;
};

const Logger& MCPBridgeServer::log() {
    static const Logger logger("com.velumbra", "MCPBridge");
    return logger;
}

std::uint16_t MCPBridgeServer::bridgePort() {
    static const std::uint16_t port = [] {
        const auto value = EnvironmentSwitches::value(QStringLiteral("VELUMBRA_BRIDGE_PORT"));
        return MCPBridgePolicy::parseBridgePort(value ? std::optional<std::string>(value->toStdString()) : std::nullopt);
    }();
    return port;
}

const std::string& MCPBridgeServer::sharedSecret() {
    return BridgeSecret::shared();
}

bool MCPBridgeServer::isOriginAllowed(const std::optional<std::string>& origin) {
    return MCPBridgePolicy::isOriginAllowed(origin);
}

bool MCPBridgeServer::constantTimeEquals(std::string_view a, std::string_view b) {
    return MCPBridgePolicy::constantTimeEquals(a, b);
}

bool MCPBridgeServer::isAuthorized(const HTTPRequest& request) {
    return MCPBridgePolicy::isAuthorized(request, sharedSecret());
}

MCPBridgeServer::MCPBridgeServer() : MCPBridgeServer(Options{}) {}

MCPBridgeServer::MCPBridgeServer(Options options)
    : options_(std::move(options)),
      scheduler_(options_.scheduler ? options_.scheduler : DelayedTaskScheduler::mainThread()),
      deadlines_(new MCPDeadlines(scheduler_, this)) {}

MCPBridgeServer::~MCPBridgeServer() {
    if (thread_) {
        // A quit before the look came back: what waited for it was never applied, and says so.
        for (auto& [connection, origin] : waitingForStage_) {
            HTTPResponse response = MCPBridgeReplies::failure(503, kQuitBeforeTheLookMessage);
            response.allowOrigin = origin;
            if (worker_)
                QMetaObject::invokeMethod(worker_.data(), [worker = worker_.data(), connection, response]() mutable {
                    worker->sendResponse(connection, std::move(response));
                }, Qt::QueuedConnection);
        }
        if (worker_)
            QMetaObject::invokeMethod(worker_.data(), [worker = worker_.data()] { worker->shutDown(); },
                                      Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
        delete worker_.data();
        delete thread_;
    }
}

void MCPBridgeServer::start(AppState& state) {
    appState_ = &state;
    if (started_)
        return;
    started_ = true;
    const std::uint16_t port = options_.port ? *options_.port : bridgePort();
    if (port == 0 && !options_.port) {
        log().error(QStringLiteral("Invalid port %1").arg(port));
        return;
    }
    const std::optional<std::string> secret = options_.secret ? options_.secret : BridgeSecret::shared();

    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("com.velumbra.mcpBridge"));
    auto* worker = new MCPBridgeNetworkWorker(this, secret, scheduler_->clock());
    worker->moveToThread(thread_);
    worker_ = worker;
    thread_->start();

    // Binding is quick; waiting for it lets the caller know the port at once.
    std::variant<std::uint16_t, QString> result;
    QMetaObject::invokeMethod(worker, [&result, worker, port] { result = worker->listen(port); },
                              Qt::BlockingQueuedConnection);
    if (const auto* error = std::get_if<QString>(&result)) {
        log().error(QStringLiteral("Failed to create MCP bridge listener: %1").arg(*error));
        return;
    }
    listeningPort_ = std::get<std::uint16_t>(result);
    log().info(QStringLiteral("MCP bridge server listening on %1:%2")
                   .arg(QString::fromLatin1(MCPBridgePolicy::kLoopbackHostName.data(),
                                            qsizetype(MCPBridgePolicy::kLoopbackHostName.size())))
                   .arg(*listeningPort_));
}

void MCPBridgeServer::scheduleTimeout(std::uint64_t connection, double deadline) {
    cancelTimeout(connection);
    timeouts_[connection] = deadlines_->add(deadline, [this, connection] {
        timeouts_.erase(connection);
        if (QPointer<MCPBridgeNetworkWorker> worker = worker_)
            QMetaObject::invokeMethod(worker.data(), [worker, connection] {
                if (worker)
                    worker->timeOut(connection);
            }, Qt::QueuedConnection);
    });
}

void MCPBridgeServer::cancelTimeout(std::uint64_t connection) {
    const auto it = timeouts_.find(connection);
    if (it == timeouts_.end())
        return;
    deadlines_->cancel(it->second);
    timeouts_.erase(it);
}

void MCPBridgeServer::replied(std::uint64_t connection) {
    if (!timeouts_.count(connection))
        scheduleTimeout(connection, scheduler_->clock().now() + kRequestTimeoutSeconds);
}

void MCPBridgeServer::dispatch(std::uint64_t connection, HTTPRequest request, std::optional<std::string> origin) {
    QPointer<MCPBridgeServer> self(this);
    // An action on the stage sent while a launch or a show switch is still bringing the show's
    // look back waits for it, and then acts on that stage as it would have without the wait:
    // acted on first, the look and owner coming back would go out over it or drop it.
    // What comes after a waiting request waits behind it, so requests act in the order sent (a
    // show switch never overtakes a colour meant for the show being left).
    if (appState_ && request.method == "POST"
        && (appState_->hasActionsWaitingForStage() || (actsOnTheStage(request) && appState_->stageOnItsWay()))) {
        log().info(QStringLiteral("%1 waits for the show's look to come back")
                       .arg(QString::fromStdString(request.method + " " + request.path)));
        waitingForStage_[connection] = origin;
        // A hand write lays over what plays: it leaves a wait for a late program running, and
        // so does a pause or a resume, which pauses or resumes the owner coming back.
        // The console's widgets and MIDI events say themselves what they do to the stage once
        // they act (a blackout or the master lays over, a scene or a GO takes it).
        const bool saysItself = request.path.rfind("/vc/", 0) == 0 || request.path.rfind("/midi/", 0) == 0;
        const auto act = request.path.rfind("/dmx/", 0) == 0 || saysItself ? AppState::StageAct::laysOver
                         : pausesOrResumes(*appState_, request.path)       ? AppState::StageAct::pausesIt
                                                                           : AppState::StageAct::takesIt;
        appState_->whenStageIsBack([self, connection, request = std::move(request), origin = std::move(origin)]() mutable {
            if (!self)
                return;
            self->waitingForStage_.erase(connection);
            self->route(connection, std::move(request), std::move(origin));
        }, act);
        return;
    }
    route(connection, std::move(request), std::move(origin));
}

std::vector<UserDefaults*> MCPBridgeServer::settingsStores(AppState& state) {
    std::vector<UserDefaults*> stores{&state.defaults()};
    if (&UserDefaults::standard() != stores.front())
        stores.push_back(&UserDefaults::standard());
    return stores;
}

bool MCPBridgeServer::actsOnTheStage(const HTTPRequest& request) {
    if (request.method != "POST")
        return false;
    static const char* const prefixes[] = {"/cues/", "/scenes/", "/dmx/", "/timeline/", "/fixtures/",
                                           "/palettes/", "/vc/", "/beat/"};
    for (const char* prefix : prefixes)
        if (request.path.rfind(prefix, 0) == 0)
            return true;
    return request.path == "/system/undo" || request.path == "/midi/simulateEvent";
}

void MCPBridgeServer::route(std::uint64_t connection, HTTPRequest request, std::optional<std::string> origin) {
    QPointer<MCPBridgeServer> self(this);
    auto send = [self, connection, origin](HTTPResponse response) {
        if (!self || !self->worker_)
            return;
        self->replied(connection);
        response.allowOrigin = origin;
        QPointer<MCPBridgeNetworkWorker> worker = self->worker_;
        QMetaObject::invokeMethod(worker.data(), [worker, connection, response = std::move(response)]() mutable {
            if (worker)
                worker->sendResponse(connection, std::move(response));
        }, Qt::QueuedConnection);
    };
    if (!appState_) {
        HTTPResponse response;
        response.status = 503;
        response.jsonData = R"({"error":"App not ready"})";
        send(std::move(response));
        return;
    }
    const MCPRouteTable& routes = options_.routes ? *options_.routes : MCPRouteTable::shared();
    // One answer per request: the handler's, or 504 once it has run too long; whichever comes
    // second is dropped (a late handler's is logged).
    struct Outcome {
        bool answered = false;
        MCPDeadlines::Id deadline = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    const QString key = QString::fromStdString(request.method + " " + request.path);
    const bool onStage = actsOnTheStage(request);
    // Settings set from here on, until the handler answers, are on disk before the answer.
    std::vector<std::pair<QPointer<UserDefaults>, std::uint64_t>> settingsBefore;
    for (UserDefaults* store : settingsStores(*appState_))
        settingsBefore.emplace_back(store, store->changeCount());
    // A layout edit waits a moment for its save so that a drag is stored once; one made from
    // here is stored now, so that the wait for the disk below covers it.
    const std::uint64_t layoutSavesBefore = appState_->stage().layoutCoordinator().localSavesScheduled();
    routes.route(request, *appState_, [self, send, outcome, key, onStage, settingsBefore,
                                       layoutSavesBefore](HTTPResponse response) {
        if (outcome->answered) {
            log().warning(QStringLiteral("Dropped the late reply of %1: it had timed out").arg(key));
            return;
        }
        outcome->answered = true;
        if (self && self->appState_) {
            LayoutCoordinator& layouts = self->appState_->stage().layoutCoordinator();
            if (layouts.localSavesScheduled() != layoutSavesBefore)
                layouts.flushPendingSaves();
        }
        if (self)
            self->deadlines_->cancel(outcome->deadline);
        const bool succeeded = response.status >= 200 && response.status < 300;
        // A setting the request changed is answered as done once it is on disk, so a crash
        // right after the answer still has it; the write runs on the settings' own thread.
        auto keepSettings = [send, key, settingsBefore, succeeded](HTTPResponse response) mutable {
            auto pending = std::make_shared<int>(0);
            auto failure = std::make_shared<std::optional<std::string>>();
            auto answer = std::make_shared<HTTPResponse>(std::move(response));
            auto oneDone = [send, key, pending, failure, answer](std::optional<std::string> error) mutable {
                if (error && !*failure)
                    *failure = std::move(error);
                if (--*pending > 0)
                    return;
                if (!*failure)
                    return send(std::move(*answer));
                log().error(QStringLiteral("%1 changed a setting that was not kept: %2")
                                .arg(key, QString::fromStdString(**failure)));
                send(MCPBridgeReplies::failure(500, std::string(kSettingNotKeptMessage) + **failure));
            };
            std::vector<std::pair<UserDefaults*, std::uint64_t>> changed;
            for (const auto& [store, before] : settingsBefore)
                if (succeeded && store && store->changeCount() > before)
                    changed.emplace_back(store.data(), store->changeCount());
            if (changed.empty())
                return send(std::move(*answer));
            *pending = int(changed.size());
            for (const auto& [store, upTo] : changed)
                store->whenWritten(upTo, oneDone);
        };
        // A move on the stage is answered as done once the copy a relaunch brings back holds it:
        // a crash right after the answer still keeps it.
        SettledLookKeeper* keeper = self && self->appState_ && onStage && succeeded ? &self->appState_->lookKeeper()
                                                                                    : nullptr;
        if (!keeper) {
            keepSettings(std::move(response));
            return;
        }
        keeper->whenMovesKept([send, key, keepSettings, response = std::move(response)](
                                  std::optional<std::string> error) mutable {
            if (!error) {
                keepSettings(std::move(response));
                return;
            }
            log().error(QStringLiteral("%1 acted but was not kept: %2").arg(key, QString::fromStdString(*error)));
            send(MCPBridgeReplies::failure(500, std::string(kMoveNotKeptMessage) + *error));
        });
    });
    if (outcome->answered)
        return;
    outcome->deadline = deadlines_->add(scheduler_->clock().now() + kHandlerTimeoutSeconds, [send, outcome, key] {
        if (outcome->answered)
            return;
        outcome->answered = true;
        log().error(QStringLiteral("%1 timed out after %2 s").arg(key).arg(kHandlerTimeoutSeconds));
        send(MCPBridgeReplies::failure(504, kHandlerTimedOutMessage));
    });
}

}  // namespace velumbra
