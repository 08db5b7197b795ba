#pragma once
// Process start: which copy of the application this process is. The first copy from an
// executable path holds a per-user lock and a local socket; a second copy from the same path
// hands its arguments to the first and exits; a copy from another path (a development build
// beside an installed one) runs as a secondary test instance with its own bridge port.

#include <QLocalServer>
#include <QLockFile>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velumbra {

// Another running copy as the instance lock names it.
struct RunningInstance {
    qint64 pid = 0;
    // Canonical executable path; empty when it cannot be read (the copy counts as located
    // nowhere, like an application without a bundle location).
    QString bundlePath;
};

class InstanceRegistry {
public:
    // `$XDG_RUNTIME_DIR/velumbra` (a private folder), else the platform's runtime location.
    static QString defaultRuntimeFolder();

    explicit InstanceRegistry(QString runtimeFolder = defaultRuntimeFolder());
    ~InstanceRegistry();

    // The copy holding the lock, when it is alive and is not this process.
    std::optional<RunningInstance> otherRunningInstance();
    // Takes the lock and listens for activation messages; false when another copy got it first.
    bool becomePrimary(std::function<void(const QString& message)> onMessage);
    // Sends one message ("activate", or the URL to open) to the primary copy.
    static bool activate(const QString& runtimeFolder, const QString& message);
    // Hands `message` to the copy running, waiting for it while it cannot take it (not listening
    // yet, or on its way out): false when no copy runs any more (this one is to start), true once
    // it took the message or held the lock past `patience` without taking it.
    bool handOver(const QString& message, std::chrono::milliseconds patience);
    // A copy on its way out takes no more messages: a copy launched meanwhile waits for it to go.
    void stopListening();

    QString lockPath() const;
    QString socketPath() const;

private:
    bool leftByADeadCopy() const;

    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};

namespace AppLauncher {

// 19560 + 2 × (32-bit FNV-1a of the path's UTF-8 bytes modulo 40).
quint16 secondaryBridgePort(const QString& bundlePath);
// This process's canonical executable path.
QString ownBundlePath();
// Enters auto-secondary mode when another copy runs from a different path: sets the overrides
// VELUMBRA_TEST_INSTANCE = "auto" and, unless given, VELUMBRA_BRIDGE_PORT.
void detectAutoSecondaryInstance(const std::optional<RunningInstance>& other, const QString& ownPath);

}  // namespace AppLauncher
}  // namespace velumbra
