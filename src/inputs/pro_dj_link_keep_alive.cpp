/*
 * Splits the work between two threads: the main thread keeps running_ and the pending timer, while
 * the socket and its destination are handled in jobs on queue_. Starting queues the open and then
 * the first send, and arms a one-shot timer that queues a send and arms itself again. Stopping
 * cancels the timer and queues the close behind whatever is already waiting.
 */
#include "inputs/pro_dj_link_keep_alive.h"

#include "inputs/pro_dj_link_packets.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velumbra {

ProDJLinkKeepAlive::ProDJLinkKeepAlive(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {}

ProDJLinkKeepAlive::~ProDJLinkKeepAlive() {
    if (sendTask_ != 0)
        settings_.scheduler->cancel(sendTask_);
    // Waits, because the queued jobs capture this: the close runs after them and before the
    // members go away.
    queue_.sync([this] {
        if (connection_)
            connection_->close();
        connection_.reset();
    });
}

void ProDJLinkKeepAlive::start() {
    if (running_)
        return;
    running_ = true;
    queue_.async([this, host = settings_.host, port = settings_.port] {
        connection_ = settings_.makeTransport ? settings_.makeTransport() : nullptr;
        destinationValid_ = makeIPv4Destination(host.c_str(), port, destination_);
        // Sending to 255.255.255.255 needs the broadcast permission; errors show at each send.
        if (connection_ && connection_->open() == 0)
            (void)connection_->enableBroadcast();
    });
    // Runs after the open, since the queue is serial.
    queue_.async([this] { sendKeepAlive(); });
    scheduleSend(interval);
    log_.info(fmt::format("Keep-alive broadcaster started (device #{})", ProDJLink::applicationDeviceNumber));
}

void ProDJLinkKeepAlive::scheduleSend(double delay) {
    sendTask_ = settings_.scheduler->schedule(delay, this, [this] {
        // The task has fired, so stop() must not find its id and cancel it.
        sendTask_ = 0;
        if (!running_)
            return;
        queue_.async([this] { sendKeepAlive(); });
        scheduleSend(interval);
    });
}

void ProDJLinkKeepAlive::sendKeepAlive() {
    if (!connection_)
        return;
    const auto packet = makeKeepAlivePacket();
    // An unusable host is reported as EINVAL at each attempt, without using the socket.
    const int error = destinationValid_ ? connection_->sendTo(packet.data(), packet.size(), destination_) : EINVAL;
    if (error != 0)
        log_.debug(fmt::format("Keep-alive send error: {}", std::system_category().message(error)));
}

void ProDJLinkKeepAlive::stop() {
    if (sendTask_ != 0)
        settings_.scheduler->cancel(sendTask_);
    sendTask_ = 0;
    running_ = false;
    queue_.async([this] {
        if (connection_)
            connection_->close();
        connection_.reset();
    });
    log_.info("Keep-alive broadcaster stopped");
}

}  // namespace velumbra
