#pragma once
// Turns SIGINT and SIGTERM into a Qt signal on the main thread (self-pipe), so the
// application can quit its event loop cleanly instead of being killed mid-write.

#include <QObject>

class QCoreApplication;
class QSocketNotifier;

namespace velumbra {

class UnixSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit UnixSignalWatcher(QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

    // Catches SIGINT and SIGTERM from the first moment of the process, before any Qt object
    // exists: one that comes before the watcher is made waits for it, so an early signal ends
    // the launch as cleanly as a later one instead of killing it outright.
    static void catchEarly();

    // Runs the application's main loop until it quits or a termination signal comes. A signal
    // read before that loop runs (a nested loop of the launch can read it) ends the loop as soon
    // as it starts: exec() starts afresh and would forget a quit asked for earlier.
    int runMainLoop(QCoreApplication& app);

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readPending();
    QSocketNotifier* notifier_ = nullptr;
    bool requested_ = false;
    bool mainLoopRunning_ = false;
};

}  // namespace velumbra
