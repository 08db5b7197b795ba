#pragma once
// Announces the application on the Pro DJ Link network as device 7: the 54-byte keep-alive,
// once at start and then every 1.5 seconds until stop. Socket work runs on its own serial
// queue "com.velumbra.proDJLink.keepalive", so a stop never interleaves with a send; the
// 1.5-second rhythm comes from the injected main-thread scheduler.

#include "dmx/output/udp_transport.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/log.h"
#include "platform/serial_queue.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace velumbra {

struct ProDJLinkKeepAliveSettings {
    // The limited broadcast address in production; tests use 127.0.0.1.
    std::string host = "255.255.255.255";
    std::uint16_t port = 50000;
    std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread();
    std::function<std::unique_ptr<UdpTransport>()> makeTransport = makePosixUdpTransport;
};

class ProDJLinkKeepAlive : public QObject {
    Q_OBJECT

public:
    static constexpr double interval = 1.5;

    using Settings = ProDJLinkKeepAliveSettings;

    explicit ProDJLinkKeepAlive(Settings settings = {}, QObject* parent = nullptr);
    ~ProDJLinkKeepAlive() override;

    // Main thread. A second start while running does nothing.
    void start();
    // Main thread; does not wait for the socket to close.
    void stop();
    bool isRunning() const { return running_; }

    // Waits until the sends queued so far have left.
    void flush() { queue_.drain(); }

private:
    void scheduleSend(double delay);
    void sendKeepAlive();  // on queue_

    Logger log_{"com.velumbra", "ProDJLinkKeepAlive"};
    Settings settings_;
    bool running_ = false;
    DelayedTaskScheduler::TaskId sendTask_ = 0;

    // Touched only on queue_.
    std::unique_ptr<UdpTransport> connection_;
    sockaddr_in destination_{};
    bool destinationValid_ = false;

    SerialQueue queue_{"com.velumbra.proDJLink.keepalive"};
};

}  // namespace velumbra
