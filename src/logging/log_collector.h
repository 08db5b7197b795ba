#pragma once
// The persistent log: entries buffered in memory and appended in batches, on a serial
// queue, to JSON-lines files in "logs" under the application folder. "current.jsonl"
// rotates at 10 MiB into "log-yyyyMMdd-HHmmss.jsonl"; five rotated files are kept.

#include "logging/log_entry.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>


namespace velumbra {

class SerialQueue;
class UserDefaults;

class LogCollector : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(qint64 currentLogSize READ currentLogSize NOTIFY currentLogSizeChanged)
    Q_PROPERTY(int totalLogFiles READ totalLogFiles NOTIFY totalLogFilesChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    static constexpr std::int64_t maxFileSize = 10 * 1024 * 1024;
    static constexpr int maxFiles = 5;
    static constexpr int batchSize = 50;
    static constexpr std::chrono::milliseconds flushInterval{500};
    static inline const QString enabledDefaultsKey = QStringLiteral("persistentLoggingEnabled");
    static inline const QString currentFileName = QStringLiteral("current.jsonl");

    struct Options {
        // The log folder; empty means "logs" in the application folder, found on first use.
        QString directory;
        // Where the switch is remembered; null means UserDefaults::standard().
        UserDefaults* defaults = nullptr;
        // Wall clock for entry time stamps and rotated file names; empty means the system clock.
        std::function<QDateTime()> now;
        std::chrono::milliseconds flushInterval = LogCollector::flushInterval;
    };

    // The process-wide collector, created on first use and never destroyed.
    static LogCollector& shared();

    explicit LogCollector(Options options);
    // Writes what is already queued, then stops the queue. Entries still buffered are lost,
    // as at process exit; call flush() first to keep them.
    ~LogCollector() override;

    // Records an entry while collection is on. Any thread; never touches the disk.
    void log(LogLevel level, std::string category, std::string message,
             std::optional<LogMetadata> metadata = std::nullopt);
    // Hands the buffer to the queue and returns at once.
    void flush();
    // Switch collection on or off; the choice is remembered under "persistentLoggingEnabled".
    // The published value changes on the main thread.
    void enable();
    void disable();
    // Writes out the buffer, then deletes every item of the log folder (on the queue).
    void clearLogs();

    // The ".jsonl" files of the log folder, ascending by name. Caller's thread.
    QStringList logFiles() const;
    // Every readable entry of the log files, ascending by time stamp (stable). Caller's thread;
    // entries still buffered are not included.
    std::vector<LogEntry> readAllEntries() const;
    QString logDirectory() const;

    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    qint64 currentLogSize() const { return currentLogSize_; }
    int totalLogFiles() const { return totalLogFiles_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    QString lastErrorText() const { return lastError_.value_or(QString()); }

    // The serial queue that does all file work; tests wait on it with drain().
    SerialQueue& queue() const { return *queue_; }
    QDateTime now() const;

Q_SIGNALS:
    void isEnabledChanged(bool enabled);
    void currentLogSizeChanged(qint64 size);
    void totalLogFilesChanged(int count);
    void lastErrorChanged();

private:
    void setEnabledState(bool enabled);
    void startFlushTimer();
    void stopFlushTimer();
    void writeEntries(const std::vector<LogEntry>& entries);
    bool shouldRotate() const;
    void rotateLogs();
    void updateStats();
    void computeStats();
    void removeAllLogFiles();
    void setLastError(std::optional<QString> error);
    void onMainThread(std::function<void()> work);

    Options options_;
    UserDefaults* defaults_;
    std::atomic<bool> enabled_{false};
    qint64 currentLogSize_ = 0;
    int totalLogFiles_ = 0;
    std::optional<QString> lastError_;

    std::mutex bufferLock_;
    std::vector<LogEntry> buffer_;

    QPointer<QTimer> flushTimer_;  // main thread only

    mutable std::once_flag directoryOnce_;
    mutable QString directory_;

    // Last member: destroyed first, so queued work never outlives the fields it uses.
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace velumbra
