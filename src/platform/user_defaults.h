#pragma once
// The user's preferences under documented keys ("dmxState", "appTheme", ...), kept in an
// INI file under the XDG config folder. Keys are used exactly as given; a key may hold "/"
// (such as "dmx.portProtocol./dev/ttyUSB0") without being split into groups.
//
// Another process may hold the file's lock (another instance writing its settings) for as
// long as it likes: a value set is read back at once from memory and written on a thread of
// its own, which waits for the lock at most lockWait and tries again later, so neither a
// setter nor a reader ever waits on another process.

#include <QByteArray>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTimer;

namespace velumbra {

class SerialQueue;

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // The process-wide store (QSettings in INI format, organisation "velumbra").
    static UserDefaults& standard();

    // A store backed by the given INI file (tests, secondary instances).
    explicit UserDefaults(const QString& iniPath, QObject* parent = nullptr);
    // Writes what is still only in memory, if the lock lets it.
    ~UserDefaults() override;
    // An in-memory store that writes nothing to disk.
    static std::unique_ptr<UserDefaults> inMemory();

    bool contains(const QString& key) const;
    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    bool boolValue(const QString& key, bool fallback = false) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;

    // Writes what is set to disk now, once a write under way has ended; whether all of it is
    // there. What the lock kept from the file stays in memory and is written later. A file gone
    // or replaced since this store last wrote or read it is written even with nothing set, and
    // gets back every key it lacks, so what is set here is all on disk afterwards.
    bool sync();
    // sync() tried again until it gets through or `patience` has passed (at quit: what is set
    // and not written would end with the process); whether all of it is on disk.
    bool syncWithin(std::chrono::milliseconds patience);
    // The INI file behind the store; empty for the in-memory store.
    QString fileName() const { return settings_ ? settings_->fileName() : QString(); }
    // Reads the file again after writeThrough() changed it (a file gone or unreadable is not
    // read: what was read before stays).
    void reload();

    // Numbers what is set: the number of the newest change so far.
    std::uint64_t changeCount() const;
    // Runs `done` on this store's thread once every change up to `change` is on disk (at once
    // when it is), or with the reason when the write that was to take it there failed (the
    // change stays set and is written again later). Never waits itself.
    void whenWritten(std::uint64_t change, std::function<void(std::optional<std::string> error)> done);

    // The longest a write waits for the file's lock before it fails, to be tried again.
    static constexpr std::chrono::milliseconds lockWait{250};
    // Values by key as given (nothing: removed).
    using Changes = std::vector<std::pair<QString, std::optional<QVariant>>>;
    // Writes `changes` into the file now and syncs it to disk, under the lock other writers of
    // the file take (Qt's "<file>.lock"), waiting for it at most lockWait; the rest of the file
    // stays as it is (a file gone, emptied or put in place from outside gets back what this
    // store holds and it lacks). What kept the changes from the disk, if anything. Any thread;
    // reload() then reads them.
    std::optional<std::string> writeThrough(const Changes& changes) const;

Q_SIGNALS:
    void changed(const QString& key);

private:
    UserDefaults();
    static QString encodeKey(const QString& key);
    // A value set here and not yet in the file (nothing: removed).
    std::optional<std::optional<QVariant>> unwritten(const QString& key) const;
    void changedHere(const QString& key, std::optional<QVariant> value);
    // Writes what is unwritten on the writer thread.
    void flush();
    // `write` ended (as the `changes` numbered `upTo`), with `error` if it did not reach the file.
    void written(std::uint64_t upTo, const std::optional<std::string>& error);
    Changes unwrittenChanges(std::uint64_t& upTo) const;
    // writeThrough(), which with `restoreMissing` also puts back every key this store holds that
    // the file lacks.
    std::optional<std::string> write(const Changes& changes, bool restoreMissing) const;
    // Whether the file is no longer the one this store last wrote or read (gone, or another
    // in its place).
    bool fileReplaced() const;
    void noteFileRead();

    // Only ever read through (QSettings's own write waits on the lock with no end, holding a
    // mutex that every reader of the same file in this process needs).
    std::unique_ptr<QSettings> settings_;       // null for the in-memory store
    QVariantMap memory_;

    struct Unwritten {
        std::optional<QVariant> value;
        std::uint64_t change = 0;  // numbered in the order set
    };
    mutable std::mutex mutex_;  // for unwritten_, which any thread may set or read
    std::map<QString, Unwritten> unwritten_;
    std::uint64_t changes_ = 0;
    std::unique_ptr<SerialQueue> writer_;
    QTimer* retry_ = nullptr;
    bool flushQueued_ = false;  // under mutex_
    bool writing_ = false;      // a write queued by flush() has not ended
    bool writeAgain_ = false;   // something was set while it ran
    std::optional<std::string> lastError_;  // of the write that failed last
    struct FileIdentity {
        bool exists = false;
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0, modifiedMs = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    FileIdentity identity() const;
    mutable std::optional<FileIdentity> known_;  // under mutex_: the file as last written or read here
    struct Waiter {
        std::uint64_t change = 0;
        std::function<void(std::optional<std::string>)> done;
    };
    std::vector<Waiter> waiters_;  // this store's thread only
};

}  // namespace velumbra
