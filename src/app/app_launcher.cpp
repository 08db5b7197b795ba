/*
 * Settles at process start whether this copy runs as the primary, passes its message to the copy
 * already running, or goes on beside it on another bridge port. Processes meet in one runtime
 * folder: the lock file there says who is primary, and the socket beside it carries one-line
 * messages to that copy. A false result from handOver means that nobody holds the lock, and
 * becomePrimary then has to win it before it touches the socket. Secondary mode leaves the lock
 * and socket alone and is passed on through process-wide environment overrides.
 */
#include "app/app_launcher.h"

#include "platform/environment.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace velumbra {

namespace {

const Logger& appLauncherLog() {
    static const Logger logger("com.velumbra", "App");
    return logger;
}

// Resolves the link Linux keeps to a process's executable. The result is empty when the process is
// gone or its link cannot be read, and callers take that as an unknown location.
QString canonicalExecutable(qint64 pid) {
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath();
}

}  // namespace

QString InstanceRegistry::defaultRuntimeFolder() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(base).filePath(QStringLiteral("velumbra"));
}

InstanceRegistry::InstanceRegistry(QString runtimeFolder) : folder_(std::move(runtimeFolder)) {
    QDir().mkpath(folder_);
    // Runs on every construction, so a folder that already existed with wider rights is narrowed
    // to its owner too.
    QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The server is declared after the lock and so is destroyed before it: the socket is gone by the
// time another copy can take the lock.
InstanceRegistry::~InstanceRegistry() {
    if (server_)
        server_->close();
}

QString InstanceRegistry::lockPath() const {
    return QDir(folder_).filePath(QStringLiteral("velumbra.lock"));
}

QString InstanceRegistry::socketPath() const {
    return QDir(folder_).filePath(QStringLiteral("velumbra.sock"));
}

// Tests the lock by trying to take it without waiting, and gives it back at once. The answer holds
// only for that moment; two copies can both see nobody, and becomePrimary decides between them.
std::optional<RunningInstance> InstanceRegistry::otherRunningInstance() {
    QLockFile probe(lockPath());
    // A lock left by a copy that died is stale and taken over here.
    if (probe.tryLock(0)) {
        probe.unlock();
        return std::nullopt;
    }
    qint64 pid = 0;
    QString host, application;
    if (!probe.getLockInfo(&pid, &host, &application) || pid <= 0 || pid == QCoreApplication::applicationPid())
        return std::nullopt;
    return RunningInstance{pid, canonicalExecutable(pid)};
}

bool InstanceRegistry::leftByADeadCopy() const {
    // A copy ended between making the lock and writing itself into it leaves it empty (or torn,
    // by a crash of the machine), and no owner's check can ever call it stale. Another copy
    // writes itself in at once: a lock a second old that names nobody is nobody's.
    const QFileInfo lock(lockPath());
    // A lock changed 400 ms ago may still be getting its owner's name, one changed 5 s ago is
    // examined further. A time in the future gives a negative age and counts as fresh.
    if (!lock.exists() || lock.lastModified().msecsTo(QDateTime::currentDateTime()) <= 1000)
        return false;
    QLockFile probe(lockPath());
    qint64 pid = 0;
    QString host, application;
    return lock.size() == 0 || !probe.getLockInfo(&pid, &host, &application) || pid <= 0;
}

bool InstanceRegistry::becomePrimary(std::function<void(const QString&)> onMessage) {
    lock_ = std::make_unique<QLockFile>(lockPath());
    // The primary keeps the lock for its whole run, so age alone must not make it stale; an owner
    // that has died still does.
    lock_->setStaleLockTime(0);
    // The fallback removes a file only when it names nobody and is over a second old. The last
    // attempt can still lose to another copy doing the same.
    if (!lock_->tryLock(0) && !(leftByADeadCopy() && lock_->removeStaleLockFile() && lock_->tryLock(0))) {
        lock_.reset();
        return false;
    }
    // A socket file left by a crash would make listen fail. Removing it is right only with the
    // lock held, since before that it could be a running primary's.
    QLocalServer::removeServer(socketPath());
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath())) {
        appLauncherLog().error(QStringLiteral("[AppLauncher] Cannot listen for other copies: %1").arg(server_->errorString()));
        // The lock alone makes this copy primary, so it runs on without hearing the others.
        return true;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, onMessage] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, onMessage] {
                while (socket->canReadLine()) {
                    // One short line per message; anything longer is not ours.
                    const QByteArray line = socket->readLine(4096).trimmed();
                    if (onMessage)
                        onMessage(QString::fromUtf8(line));
                }
                // An unfinished line waits in the buffer for its end; past 4096 bytes the
                // connection is dropped, so the buffer cannot grow without limit.
                if (socket->bytesAvailable() > 4096)
                    socket->abort();
            });
        }
    });
    return true;
}

bool InstanceRegistry::activate(const QString& runtimeFolder, const QString& message) {
    QLocalSocket socket;
    socket.connectToServer(QDir(runtimeFolder).filePath(QStringLiteral("velumbra.sock")));
    if (!socket.waitForConnected(1000))
        return false;
    // A line break ends a message, so breaks inside it become spaces.
    socket.write(message.toUtf8().replace('\n', ' ') + '\n');
    socket.flush();
    // A local socket usually takes the whole line at once; wait only for what is left.
    const bool written = socket.bytesToWrite() == 0 || socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return written;
}

bool InstanceRegistry::handOver(const QString& message, std::chrono::milliseconds patience) {
    QElapsedTimer waited;
    waited.start();
    while (otherRunningInstance()) {
        if (activate(folder_, message))
            return true;
        // Checked only after a failed attempt, so even zero patience tries once. An attempt can
        // itself block for a second or more, which may carry the wait past the limit.
        if (waited.elapsed() >= patience.count()) {
            appLauncherLog().error(QStringLiteral("[AppLauncher] The copy running took no message for %1 s")
                                       .arg(patience.count() / 1000));
            return true;  // it holds the lock: this copy cannot start either
        }
        QThread::msleep(100);
    }
    return false;
}

void InstanceRegistry::stopListening() {
    if (server_)
        server_->close();
}

namespace AppLauncher {

quint16 secondaryBridgePort(const QString& bundlePath) {
    std::uint32_t hash = 2166136261u;
    for (const char byte : bundlePath.toUtf8()) {
        hash ^= static_cast<std::uint8_t>(byte);
        hash *= 16777619u;
    }
    // Gives even ports from 19560 to 19638. For "a" the hash is 3826002220, which leaves 20 modulo
    // 40, hence 19600. Two paths can share a port.
    return static_cast<quint16>(19560 + 2 * (hash % 40));
}

QString ownBundlePath() {
    return canonicalExecutable(QCoreApplication::applicationPid());
}

void detectAutoSecondaryInstance(const std::optional<RunningInstance>& other, const QString& ownPath) {
    const QString testInstance = QStringLiteral("VELUMBRA_TEST_INSTANCE");
    const QString bridgePort = QStringLiteral("VELUMBRA_BRIDGE_PORT");
    if (EnvironmentSwitches::value(testInstance) || !other || ownPath.isEmpty())
        return;
    // Located nowhere, or at this very path: the single-instance rule applies instead.
    if (other->bundlePath.isEmpty() || other->bundlePath == ownPath)
        return;
    EnvironmentSwitches::setOverride(testInstance, QStringLiteral("auto"));
    // A port given by argument or environment is kept.
    if (!EnvironmentSwitches::value(bridgePort))
        EnvironmentSwitches::setOverride(bridgePort, QString::number(secondaryBridgePort(ownPath)));
    appLauncherLog().info(QStringLiteral("[AppLauncher] Another build is running; auto-secondary mode (memory cache, bridge port %1)")
                   .arg(EnvironmentSwitches::value(bridgePort).value_or(QStringLiteral("?"))));
}

}  // namespace AppLauncher
}  // namespace velumbra
