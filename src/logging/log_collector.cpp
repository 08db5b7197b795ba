/*
 * Log calls from any thread append to a buffer under a lock, and a full batch or a timer hands
 * that buffer to a serial queue. On the queue, each batch first rotates the current file if it is
 * too large, then is encoded and appended. Errors and size figures travel back to the main thread,
 * which owns the published values and the timer. Reading back works straight from the files on the
 * caller's thread, so it sees what has been written but not what is still buffered or queued.
 */
#include "logging/log_collector.h"

#include "platform/app_paths.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velumbra {
namespace {

// The logging subsystem's own failures go to standard output.
void printLine(const QString& line) {
    // The line is built whole and written in one call, so output from other threads doesn't land
    // in the middle of it.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString describeErrno(int code) {
    return QString::fromStdString(std::system_category().message(code));
}

// Lack of disk space or of write permission: collection switches itself off.
bool isSpaceOrPermissionError(int code) {
    return code == ENOSPC || code == EDQUOT || code == EACCES || code == EPERM || code == EROFS;
}

// Whether the file's last byte is something other than a line feed.
bool endsMidLine(const QByteArray& path) {
    // Uses its own read-only descriptor, because the one used for appending can't be read from. If
    // anything fails here, or the file is empty or not a regular file, the answer is false and no
    // extra line feed is written.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    char last = '\n';
    const bool cut = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0
                     && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
    ::close(fd);
    return cut;
}

}  // namespace

LogCollector& LogCollector::shared() {
    // The local static is set up once even when several threads make the first call together.
    static LogCollector* const instance = new LogCollector(Options{});
    return *instance;
}

// The settings pointer is taken from options_, not from the parameter, which has been moved from
// by then. This relies on options_ being declared before defaults_.
LogCollector::LogCollector(Options options)
    : options_(std::move(options)),
      defaults_(options_.defaults ? options_.defaults : &UserDefaults::standard()),
      queue_(std::make_unique<SerialQueue>("com.velumbra.logcollector")) {
    // The published values and the timer belong to the main thread, whoever creates us.
    if (auto* app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
    // Loads the remembered choice directly, without writing it back or emitting a signal.
    enabled_.store(defaults_->boolValue(enabledDefaultsKey, false));
    updateStats();
    if (enabled_.load())
        startFlushTimer();
}

LogCollector::~LogCollector() {
    // Nulls queue_ before the queue runs what is left: queued work must never touch it.
    queue_.reset();
}

QDateTime LogCollector::now() const {
    return options_.now ? options_.now() : QDateTime::currentDateTimeUtc();
}

QString LogCollector::logDirectory() const {
    // Both the queue and readers may ask first; call_once lets one of them find the folder while
    // the others wait. Later calls return the stored path and don't create the folder again.
    std::call_once(directoryOnce_, [this] {
        if (!options_.directory.isEmpty()) {
            QDir().mkpath(options_.directory);
            directory_ = options_.directory;
        } else {
            directory_ = AppPaths::appSubfolder(QStringLiteral("logs"));
        }
    });
    return directory_;
}

void LogCollector::onMainThread(std::function<void()> work) {
    // Without an application there is no event loop to deliver the work, so it runs right here on
    // the calling thread.
    if (!QCoreApplication::instance()) {
        work();
        return;
    }
    runOnMainThread(this, std::move(work));
}

// ---------------------------------------------------------------------------------------
// Logging and flushing

void LogCollector::log(LogLevel level, std::string category, std::string message,
                       std::optional<LogMetadata> metadata) {
    if (!isEnabled())
        return;
    // The entry is built, and its time taken, before the lock, which keeps the locked part short.
    // Two threads may therefore append slightly out of time order; reading back sorts that out.
    LogEntry entry = LogEntry::make(level, std::move(category), std::move(message), std::move(metadata), now());
    std::size_t count;
    {
        std::lock_guard lock(bufferLock_);
        buffer_.push_back(std::move(entry));
        count = buffer_.size();
    }
    // flush takes the same non-recursive lock, so it must be called after the block above has
    // released it. If another thread empties the buffer in between, flush finds nothing and
    // returns.
    if (count >= std::size_t(batchSize))
        flush();
}

void LogCollector::flush() {
    std::vector<LogEntry> taken;
    {
        std::lock_guard lock(bufferLock_);
        // Swapping takes the whole batch in constant time and leaves an empty buffer, so loggers
        // are barely held up.
        taken.swap(buffer_);
    }
    if (taken.empty())
        return;
    // Shared ownership means that copying the queued closure doesn't copy the entries.
    auto batch = std::make_shared<std::vector<LogEntry>>(std::move(taken));
    queue_->async([this, batch] { writeEntries(*batch); });
}

// ---------------------------------------------------------------------------------------
// Switching

void LogCollector::setEnabledState(bool enabled) {
    // exchange returns the previous value, so the signal goes out on a real change, while the
    // choice is saved either way.
    const bool changed = enabled_.exchange(enabled) != enabled;
    defaults_->setValue(enabledDefaultsKey, enabled);
    if (changed)
        Q_EMIT isEnabledChanged(enabled);
}

void LogCollector::enable() {
    if (isEnabled())
        return;
    // Called from another thread, this takes effect once the main thread gets to it; until then
    // isEnabled still returns false and entries are ignored.
    onMainThread([this] { setEnabledState(true); });
    startFlushTimer();
}

void LogCollector::disable() {
    if (!isEnabled())
        return;
    // Comes first because the timer that would have flushed these entries is about to go.
    flush();
    stopFlushTimer();
    onMainThread([this] { setEnabledState(false); });
}

void LogCollector::startFlushTimer() {
    onMainThread([this] {
        // Replacing an existing timer means that starting twice still leaves one. Deleting it also
        // clears the QPointer, so a further delete, here or in stopFlushTimer, acts on null and
        // does nothing.
        delete flushTimer_;
        auto* timer = new QTimer(this);
        timer->setInterval(options_.flushInterval);
        connect(timer, &QTimer::timeout, this, &LogCollector::flush);
        timer->start();
        flushTimer_ = timer;
    });
}

void LogCollector::stopFlushTimer() {
    onMainThread([this] { delete flushTimer_; });
}

void LogCollector::clearLogs() {
    // The buffered entries must be queued ahead of the removal. Otherwise they would be written
    // after it and reappear in a log that was just cleared.
    flush();
    queue_->async([this] { removeAllLogFiles(); });
}

// ---------------------------------------------------------------------------------------
// Work on the queue

void LogCollector::setLastError(std::optional<QString> error) {
    // Runs on the main thread, where lastError_ is read and written without a lock.
    if (lastError_ == error)
        return;
    lastError_ = std::move(error);
    Q_EMIT lastErrorChanged();
}

void LogCollector::writeEntries(const std::vector<LogEntry>& entries) {
    if (shouldRotate())
        rotateLogs();

    std::string bytes;
    for (const auto& entry : entries) {
        try {
            // If encoding throws, nothing has been appended yet, so a bad entry leaves no partial
            // line behind.
            bytes += entry.jsonLine();
            bytes += '\n';
        } catch (const std::exception&) {
            // An entry that cannot be encoded is left out.
        }
    }

    const QByteArray path = QFile::encodeName(logDirectory() + QLatin1Char('/') + currentFileName);
    int failure = 0;
    // The folder is not made again here: when it was removed, writing fails until relaunch.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        failure = errno;
    } else {
        // A line cut short by a crash would swallow the first entry of this batch.
        if (!bytes.empty() && endsMidLine(path))
            bytes.insert(bytes.begin(), '\n');
        // write may accept fewer bytes than offered. With 300 bytes left and 120 written, the
        // pointer moves on by 120 and the loop offers the remaining 180.
        const char* data = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written < 0) {
                // A signal interrupted the call before anything was written, so the same bytes are
                // tried again.
                if (errno == EINTR)
                    continue;
                // Saved at once, because close may overwrite errno. The rest of the batch is given
                // up; if it stopped mid-line, the next batch starts with a line feed.
                failure = errno;
                break;
            }
            data += written;
            left -= std::size_t(written);
        }
        ::close(fd);
    }

    if (failure != 0) {
        const QString message = QStringLiteral("Error writing logs: ") + describeErrno(failure);
        printLine(message);
        // Other errors leave collection on, so the next batch tries the file again.
        const bool switchOff = isSpaceOrPermissionError(failure);
        onMainThread([this, message, switchOff] {
            setLastError(message);
            if (switchOff)
                disable();
        });
        return;
    }
    // Already on the queue: the figures are computed here rather than queued, since work
    // that queues more would reach for queue_ while the destructor is taking it down.
    computeStats();
    onMainThread([this] { setLastError(std::nullopt); });
}

bool LogCollector::shouldRotate() const {
    const QFileInfo current(logDirectory() + QLatin1Char('/') + currentFileName);
    // The check comes before a batch is written, and batches aren't split. A file one byte short
    // of 10,485,760 therefore still takes a whole batch and rotates at the next one.
    return current.exists() && current.size() >= maxFileSize;
}

void LogCollector::rotateLogs() {
    const QString directory = logDirectory();
    const QString stamp = now().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A second rotation within the same second gets a suffix that sorts after the first.
    QString target = directory + QStringLiteral("/log-") + stamp + QStringLiteral(".jsonl");
    // A rotation at 14:07:09 on 5 March 2024 gives "log-20240305-140709.jsonl", and a second one
    // "log-20240305-140709_01.jsonl". The underscore sorts after the dot, which keeps the names in
    // time order. Suffixes run up to _99.
    for (int n = 1; n < 100 && QFileInfo::exists(target); ++n)
        target = directory + QStringLiteral("/log-") + stamp + QStringLiteral("_%1.jsonl").arg(n, 2, 10, QLatin1Char('0'));

    QFile current(directory + QLatin1Char('/') + currentFileName);
    // QFile::rename refuses a target that exists, so no older log is overwritten. On failure the
    // current file stays in place and the batch is appended to it.
    if (!current.rename(target)) {
        printLine(QStringLiteral("Error rotating logs: ") + current.errorString());
        return;
    }
    // The current file has just been renamed, so the list holds no "current.jsonl". Names ascend,
    // so the oldest come first: with seven files and a limit of five, the first two are removed.
    // With five or fewer the signed difference is zero or negative and the loop doesn't run.
    const QStringList files = logFiles();
    for (qsizetype i = 0; i < files.size() - maxFiles; ++i)
        QFile::remove(files[i]);
}

void LogCollector::updateStats() {
    queue_->async([this] { computeStats(); });
}

void LogCollector::computeStats() {
    // Includes "current.jsonl", so the count can be one above the number of rotated files kept.
    const QStringList files = logFiles();
    qint64 total = 0;
    for (const auto& file : files)
        total += std::max<qint64>(0, QFileInfo(file).size());
    const int count = int(files.size());
    // The totals are passed by value, since the published fields may be touched on the main thread
    // alone. Signals go out for the figures that changed.
    onMainThread([this, total, count] {
        if (currentLogSize_ != total) {
            currentLogSize_ = total;
            Q_EMIT currentLogSizeChanged(total);
        }
        if (totalLogFiles_ != count) {
            totalLogFiles_ = count;
            Q_EMIT totalLogFilesChanged(count);
        }
    });
}

void LogCollector::removeAllLogFiles() {
    const QDir directory(logDirectory());
    if (!directory.exists()) {
        printLine(QStringLiteral("Error clearing logs: the folder \"%1\" does not exist").arg(directory.path()));
        return;
    }
    // Takes in hidden and special items as well, not just log files; the folder itself stays, so
    // the next batch can create a new current file in it.
    const QFileInfoList items =
        directory.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const auto& item : items) {
        bool removed;
        QString why;
        // A link to a folder is removed as a link, which leaves the folder it points to untouched.
        if (item.isDir() && !item.isSymLink()) {
            removed = QDir(item.filePath()).removeRecursively();
            why = QStringLiteral("could not remove the folder \"%1\"").arg(item.fileName());
        } else {
            QFile file(item.filePath());
            removed = file.remove();
            why = file.errorString();
        }
        if (!removed) {
            // Stops at the first item that can't be removed. The zero figures below are not
            // published then, because files remain.
            printLine(QStringLiteral("Error clearing logs: ") + why);
            return;
        }
    }
    onMainThread([this] {
        if (currentLogSize_ != 0) {
            currentLogSize_ = 0;
            Q_EMIT currentLogSizeChanged(0);
        }
        if (totalLogFiles_ != 0) {
            totalLogFiles_ = 0;
            Q_EMIT totalLogFilesChanged(0);
        }
    });
}

// ---------------------------------------------------------------------------------------
// Reading back (caller's thread)

QStringList LogCollector::logFiles() const {
    const QDir directory(logDirectory());
    if (!directory.exists())
        return {};
    QStringList names;
    // Hidden files are not asked for, so names that begin with a dot don't appear.
    for (const auto& item : directory.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (item.suffix() == QLatin1String("jsonl"))
            names << item.fileName();
    }
    // Plain character order, so that rotated names sort in time order.
    std::sort(names.begin(), names.end());
    QStringList paths;
    paths.reserve(names.size());
    for (const auto& name : names)
        paths << directory.filePath(name);
    return paths;
}

std::vector<LogEntry> LogCollector::readAllEntries() const {
    std::vector<LogEntry> entries;
    // "current.jsonl" sorts before the "log-" names, so the newest entries are read first. The
    // sort at the end is what puts them in time order.
    for (const auto& path : logFiles()) {
        QFile file(path);
        // A file may be rotated away or deleted after it was listed; it is skipped.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        // Lines end at LF only: other line-break characters may sit inside a message.
        qsizetype start = 0;
        while (start < bytes.size()) {
            qsizetype end = bytes.indexOf('\n', start);
            // The last line may lack its line feed and is still read. For "a", two line feeds and
            // "b", the loop parses "a", skips the empty line, then takes "b" up to the end of the
            // data.
            if (end < 0)
                end = bytes.size();
            if (end > start) {
                // A line that can't be parsed, such as one cut short, is dropped without affecting
                // the others.
                if (auto entry = LogEntry::fromJsonLine(std::string_view(bytes.constData() + start, end - start)))
                    entries.push_back(std::move(*entry));
            }
            start = end + 1;
        }
    }
    std::stable_sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace velumbra
