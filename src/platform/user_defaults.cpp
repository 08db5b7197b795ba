#include "platform/user_defaults.h"

#include "platform/log.h"
#include "platform/serial_queue.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velumbra {

namespace {

const Logger& defaultsLog() {
    static const Logger log("com.velumbra", "UserDefaults");
    return log;
}

// How soon a write the lock kept from the file is tried again.
constexpr std::chrono::seconds retryInterval{1};

std::int64_t modifiedMs(const struct stat& info) {
    return std::int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

std::string errorText() {
    return std::strerror(errno);
}

}  // namespace

UserDefaults::UserDefaults() = default;

UserDefaults::UserDefaults(const QString& iniPath, QObject* parent)
    : QObject(parent),
      settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)),
      writer_(std::make_unique<SerialQueue>("velumbra.settings")),
      retry_(new QTimer(this)) {
    retry_->setSingleShot(true);
    retry_->setInterval(retryInterval);
    connect(retry_, &QTimer::timeout, this, &UserDefaults::flush);
    noteFileRead();
}

UserDefaults::~UserDefaults() {
    if (!settings_)
        return;
    if (!sync())
        defaultsLog().error(QStringLiteral("Settings set since the last write are lost: %1 stayed locked")
                                .arg(fileName()));
    writer_.reset();
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults* instance = [] {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                             + QStringLiteral("/velumbra/velumbra.ini");
        return new UserDefaults(path);
    }();
    return *instance;
}

std::unique_ptr<UserDefaults> UserDefaults::inMemory() {
    return std::unique_ptr<UserDefaults>(new UserDefaults());
}

// QSettings treats "/" as a group separator and folds "//"; escape both it and the escape
// character so that every key maps to exactly one entry.
QString UserDefaults::encodeKey(const QString& key) {
    QString encoded = key;
    encoded.replace(QLatin1Char('%'), QStringLiteral("%25"));
    encoded.replace(QLatin1Char('/'), QStringLiteral("%2F"));
    encoded.replace(QLatin1Char('\\'), QStringLiteral("%5C"));
    return encoded;
}

std::optional<std::optional<QVariant>> UserDefaults::unwritten(const QString& key) const {
    const std::lock_guard lock(mutex_);
    const auto found = unwritten_.find(key);
    if (found == unwritten_.end())
        return std::nullopt;
    return found->second.value;
}

bool UserDefaults::contains(const QString& key) const {
    if (!settings_)
        return memory_.contains(key);
    if (const auto here = unwritten(key))
        return here->has_value();
    return settings_->contains(encodeKey(key));
}

QVariant UserDefaults::value(const QString& key, const QVariant& fallback) const {
    if (!settings_)
        return memory_.value(key, fallback);
    if (const auto here = unwritten(key))
        return here->value_or(fallback);
    return settings_->value(encodeKey(key), fallback);
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    if (settings_)
        changedHere(key, value);
    else
        memory_.insert(key, value);
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString& key) {
    if (settings_)
        changedHere(key, std::nullopt);
    else
        memory_.remove(key);
    Q_EMIT changed(key);
}

void UserDefaults::changedHere(const QString& key, std::optional<QVariant> value) {
    {
        const std::lock_guard lock(mutex_);
        unwritten_[key] = Unwritten{std::move(value), ++changes_};
        if (flushQueued_)
            return;
        flushQueued_ = true;
    }
    // Everything set in this turn goes in one write.
    QMetaObject::invokeMethod(this, &UserDefaults::flush, Qt::QueuedConnection);
}

UserDefaults::Changes UserDefaults::unwrittenChanges(std::uint64_t& upTo) const {
    const std::lock_guard lock(mutex_);
    Changes changes;
    changes.reserve(unwritten_.size());
    for (const auto& [key, entry] : unwritten_)
        changes.emplace_back(key, entry.value);
    upTo = changes_;
    return changes;
}

void UserDefaults::flush() {
    {
        const std::lock_guard lock(mutex_);
        flushQueued_ = false;
    }
    if (writing_) {
        writeAgain_ = true;  // once this one has ended: one write for all set meanwhile
        return;
    }
    std::uint64_t upTo = 0;
    Changes changes = unwrittenChanges(upTo);
    if (changes.empty())
        return;
    writing_ = true;
    writer_->async([this, changes = std::move(changes), upTo] {
        auto error = writeThrough(changes);
        // Queued to this object: dropped with it (it drains the writer first).
        QMetaObject::invokeMethod(this, [this, upTo, error = std::move(error)] {
            writing_ = false;
            written(upTo, error);
            if (std::exchange(writeAgain_, false) && !error)
                flush();
        }, Qt::QueuedConnection);
    });
}

std::uint64_t UserDefaults::changeCount() const {
    const std::lock_guard lock(mutex_);
    return changes_;
}

void UserDefaults::whenWritten(std::uint64_t change, std::function<void(std::optional<std::string>)> done) {
    if (!settings_)
        return done(std::nullopt);
    {
        const std::lock_guard lock(mutex_);
        const bool pending = std::any_of(unwritten_.begin(), unwritten_.end(),
                                         [change](const auto& entry) { return entry.second.change <= change; });
        if (pending) {
            waiters_.push_back(Waiter{change, std::move(done)});
            return;
        }
    }
    done(std::nullopt);
}

void UserDefaults::written(std::uint64_t upTo, const std::optional<std::string>& error) {
    // Those waiting for what this write took are told how it went; later changes wait on.
    std::vector<Waiter> answered;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        if (it->change <= upTo) {
            answered.push_back(std::move(*it));
            it = waiters_.erase(it);
        } else {
            ++it;
        }
    }
    const auto tell = qScopeGuard([&] {
        for (auto& waiter : answered)
            waiter.done(error);
    });
    if (error) {
        bool news = false;
        {
            const std::lock_guard lock(mutex_);
            news = lastError_ != error;
            lastError_ = error;
        }
        if (news)
            defaultsLog().warning(fmt::format("Settings kept in memory for now: {}", *error));
        QMetaObject::invokeMethod(this, [this] {
            if (!retry_->isActive())
                retry_->start();
        }, Qt::QueuedConnection);
        return;
    }
    reload();
    const std::lock_guard lock(mutex_);
    if (lastError_) {
        defaultsLog().info(QStringLiteral("Settings kept in memory are written to %1").arg(fileName()));
        lastError_.reset();
    }
    // What was set again meanwhile stays for the next write.
    for (auto it = unwritten_.begin(); it != unwritten_.end();)
        it = it->second.change <= upTo ? unwritten_.erase(it) : std::next(it);
}

void UserDefaults::reload() {
    // QSettings forgets what it read before it finds that the file cannot be read.
    if (settings_ && QFileInfo(settings_->fileName()).isFile() && QFileInfo(settings_->fileName()).isReadable()) {
        settings_->sync();  // never holds a change of its own: only reads
        noteFileRead();
    }
}

UserDefaults::FileIdentity UserDefaults::identity() const {
    struct stat info {};
    if (!settings_ || ::stat(QFile::encodeName(settings_->fileName()).constData(), &info) != 0)
        return {};
    return FileIdentity{true, std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::int64_t(info.st_size),
                        modifiedMs(info)};
}

void UserDefaults::noteFileRead() {
    const FileIdentity now = identity();
    const std::lock_guard lock(mutex_);
    known_ = now;
}

bool UserDefaults::fileReplaced() const {
    const FileIdentity now = identity();
    const std::lock_guard lock(mutex_);
    return known_ && *known_ != now;
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const {
    const QVariant v = value(key);
    if (!v.isValid())
        return fallback;
    // INI files give back text: "true"/"false" as well as numbers.
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("yes"))
            return true;
        if (s == QLatin1String("false") || s == QLatin1String("no"))
            return false;
        bool ok = false;
        const double d = s.toDouble(&ok);
        return ok ? d != 0.0 : fallback;
    }
    return v.toBool();
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const QVariant v = value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    const QVariant v = value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toByteArray();
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const {
    const QVariant v = value(key);
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

std::optional<qint64> UserDefaults::integer(const QString& key) const {
    const QVariant v = value(key);
    bool ok = false;
    const qint64 i = v.toLongLong(&ok);
    return ok ? std::optional<qint64>(i) : std::nullopt;
}

bool UserDefaults::sync() {
    if (!settings_)
        return true;
    std::optional<std::string> error;
    std::uint64_t upTo = 0;
    writer_->sync([&] {
        const Changes changes = unwrittenChanges(upTo);
        // Deleted or put in place from outside while nothing was set: the file would otherwise
        // stay without what this store holds.
        const bool restore = fileReplaced() && (!changes.empty() || !settings_->allKeys().isEmpty());
        if (!changes.empty() || restore)
            error = write(changes, restore);
    });
    written(upTo, error);
    return !error;
}

bool UserDefaults::syncWithin(std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!sync()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        // A failure that is not the lock (a full disk) answers at once: no spinning on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::optional<std::string> UserDefaults::writeThrough(const Changes& changes) const {
    return write(changes, false);
}

std::optional<std::string> UserDefaults::write(const Changes& changes, bool restoreMissing) const {
    if (!settings_)
        return std::string("the store has no file");
    const QFileInfo info(settings_->fileName());
    const QString path = info.absoluteFilePath();
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return fmt::format("the folder {} could not be made", folder.toStdString());
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(lockWait)) {
        if (lock.error() != QLockFile::LockFailedError)
            return fmt::format("{}.lock could not be made", path.toStdString());
        qint64 pid = 0;
        QString host, application;
        lock.getLockInfo(&pid, &host, &application);
        return fmt::format("{} is locked by another process ({} {})", path.toStdString(), application.toStdString(),
                           pid);
    }
    // The file as it stands, changed on a copy beside it by QSettings's own INI code, which then
    // takes its place whole: a crash leaves the old file or the new, and every key the file held
    // and no change touched stays as it was.
    const QByteArray name = QFile::encodeName(path);
    // Another file in place of the one this store last wrote or read (put there from outside):
    // what this store holds and the file lacks goes back, as for a file gone.
    const bool replaced = fileReplaced();
    struct stat before {};
    const bool exists = ::stat(name.constData(), &before) == 0;
    QByteArray text;
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                           | QFileDevice::ReadOther;
    if (exists) {
        QFile current(path);
        if (!current.open(QIODevice::ReadOnly))
            return fmt::format("{} could not be read: {}", path.toStdString(), current.errorString().toStdString());
        text = current.readAll();
        if (current.error() != QFileDevice::NoError)
            return fmt::format("{} could not be read: {}", path.toStdString(), current.errorString().toStdString());
        permissions = current.permissions();
    }
    QTemporaryFile copy(path + QStringLiteral(".XXXXXX"));
    if (!copy.open() || copy.write(text) != text.size() || !copy.flush())
        return fmt::format("a copy of {} could not be written: {}", path.toStdString(), copy.errorString().toStdString());
    const QString copyPath = copy.fileName();
    copy.close();
    {
        QSettings edit(copyPath, QSettings::IniFormat);
        if (restoreMissing || replaced || text.trimmed().isEmpty()) {
            // Gone, emptied or replaced behind this store's back: what it holds goes back; a
            // key the file holds keeps the file's value unless changed here.
            for (const QString& key : settings_->allKeys())
                if (!edit.contains(key))
                    edit.setValue(key, settings_->value(key));
            const std::lock_guard hold(mutex_);
            for (const auto& [key, entry] : unwritten_) {
                if (entry.value)
                    edit.setValue(encodeKey(key), *entry.value);
                else
                    edit.remove(encodeKey(key));
            }
        }
        for (const auto& [key, value] : changes) {
            if (value)
                edit.setValue(encodeKey(key), *value);
            else
                edit.remove(encodeKey(key));
        }
        edit.sync();
        if (edit.status() == QSettings::AccessError)
            return fmt::format("{} could not be written", path.toStdString());
    }
    QFile::setPermissions(copyPath, permissions);
    const QByteArray copyName = QFile::encodeName(copyPath);
    const int fd = ::open(copyName.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fmt::format("{} could not be written: {}", path.toStdString(), errorText());
    // Readers see a change by size and time (to the millisecond): the new file's time is after
    // the old one's even when both came within one millisecond.
    struct stat after {};
    if (exists && ::fstat(fd, &after) == 0 && modifiedMs(after) <= modifiedMs(before)) {
        const std::int64_t ms = modifiedMs(before) + 1;
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
        ::futimens(fd, times);
    }
    const bool synced = ::fsync(fd) == 0;
    const std::string syncError = synced ? std::string() : errorText();
    ::close(fd);
    if (!synced)
        return fmt::format("{} could not be synced to disk: {}", path.toStdString(), syncError);
    if (::rename(copyName.constData(), name.constData()) != 0)
        return fmt::format("{} could not be replaced: {}", path.toStdString(), errorText());
    // The rename reaches the disk too.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_CLOEXEC);
    if (folderFd < 0 || ::fsync(folderFd) != 0) {
        const std::string why = errorText();
        if (folderFd >= 0)
            ::close(folderFd);
        return fmt::format("{} could not be synced to disk: {}", folder.toStdString(), why);
    }
    ::close(folderFd);
    {
        // This store's own file from now on, before the store reads it back.
        const FileIdentity now = identity();
        const std::lock_guard hold(mutex_);
        known_ = now;
    }
    return std::nullopt;
}

}  // namespace velumbra
