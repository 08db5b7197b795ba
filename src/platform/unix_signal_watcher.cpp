/*
 * The signal handler writes the signal's number as one byte into a socket pair, and a notifier on
 * the other end has the event loop read it, announce it and quit the main loop. The pair outlives
 * any watcher, so a byte can wait there for the next one.
 */
#include "platform/unix_signal_watcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velumbra {
namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int number) {
    const unsigned char byte = static_cast<unsigned char>(number);
    // A handler may call only async-signal-safe functions such as write(). The write end does not
    // block, so a full buffer drops the byte instead of hanging the process.
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// The pipe and the handlers, once: what a signal writes waits in the pipe for the watcher.
bool catchSignals() {
    // The pair is made once, but the handlers are installed on each call because a watcher's
    // destructor restores the defaults.
    if (signalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
            return false;
        ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return true;
}

}  // namespace

void UnixSignalWatcher::catchEarly() {
    catchSignals();
}

UnixSignalWatcher::UnixSignalWatcher(QObject* parent) : QObject(parent) {
    if (!catchSignals())
        return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &UnixSignalWatcher::readPending);
}

UnixSignalWatcher::~UnixSignalWatcher() {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
}

void UnixSignalWatcher::readPending() {
    unsigned char byte = 0;
    if (::read(signalPipe[0], &byte, 1) != 1)
        return;
    requested_ = true;
    Q_EMIT terminationRequested(byte);
    // Before the main loop runs, a quit would only end the nested loop that read the signal.
    if (mainLoopRunning_)
        QCoreApplication::quit();
}

int UnixSignalWatcher::runMainLoop(QCoreApplication& app) {
    // The zero timer fires only inside a running loop, where quit() takes effect.
    QTimer::singleShot(0, this, [this] {
        mainLoopRunning_ = true;
        if (requested_)
            QCoreApplication::quit();
    });
    const int status = app.exec();
    mainLoopRunning_ = false;
    return status;
}

}  // namespace velumbra
