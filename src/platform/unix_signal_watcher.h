#pragma once
// Turns SIGINT and SIGTERM into a Qt signal on the main thread (self-pipe), so the
// application can quit its event loop cleanly instead of being killed mid-write.

#include <QObject>

class QSocketNotifier;

namespace velumbra {

class UnixSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit UnixSignalWatcher(QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readPending();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace velumbra
