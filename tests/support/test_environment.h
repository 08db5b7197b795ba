#pragma once
// Helpers shared by the test executables.

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <locale>
#include <memory>
#include <optional>
#include <string>

class QProcess;

namespace velumbra::testing {

// The absolute path of a file of the source tree, from a path relative to its root
// ("src/show/..."), for tests that read sample files kept beside the code.
QString sourceTreePath(const QString& relative);

// Points the application-support folder at a fresh temporary folder for the lifetime
// of the object and restores the previous one afterwards.
class ScopedAppSupportFolder {
public:
    ScopedAppSupportFolder();
    ~ScopedAppSupportFolder();
    ScopedAppSupportFolder(const ScopedAppSupportFolder&) = delete;
    ScopedAppSupportFolder& operator=(const ScopedAppSupportFolder&) = delete;

    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Switches the C library and the C++ global locale to a real comma-decimal locale (such as
// de_DE.UTF-8, which scripts/install-deps generates) and restores both afterwards. When the
// machine has none, `active()` is false and nothing changes; skip with `kNoCommaLocale`.
class ScopedCommaDecimalLocale {
public:
    static constexpr const char* kNoCommaLocale =
        "no comma-decimal locale on this machine (scripts/install-deps generates de_DE.UTF-8)";

    ScopedCommaDecimalLocale();
    ~ScopedCommaDecimalLocale();
    ScopedCommaDecimalLocale(const ScopedCommaDecimalLocale&) = delete;
    ScopedCommaDecimalLocale& operator=(const ScopedCommaDecimalLocale&) = delete;

    bool active() const { return !name_.empty(); }

private:
    std::string name_;
    std::string previousC_;
    std::locale previousCpp_;
};

// Sets TZ (e.g. "Europe/Berlin") for the lifetime of the object and restores it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

// Runs the Qt event loop until `done` returns true or the timeout passes.
// Returns the final value of `done`. The default deadline is generous: on a loaded machine a
// database answer or a window's reaction can take seconds, and a healthy run returns as soon
// as the state holds.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A lock file (Qt's QLockFile, as QSettings takes "<ini>.lock" while it writes) held by another
// live process until release() or destruction: this test executable, started again, holding it
// as another instance of the application would while it writes its settings.
class LockHeldElsewhere {
public:
    // Returns once the other process holds the lock, or has failed to.
    explicit LockHeldElsewhere(const QString& lockFile);
    ~LockHeldElsewhere();
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

    bool held() const { return held_; }
    // The holding process, for a thread that must end it while this one waits.
    qint64 processId() const;
    // Returns once the other process has let go of the lock and ended.
    void release();

    // The entry point's part: with the variable set, this process only holds the lock it names
    // until its standard input closes, and gives the exit code.
    static std::optional<int> runIfAsked(int argc, char** argv);

private:
    std::unique_ptr<QProcess> process_;
    bool held_ = false;
};

// The root of the per-process temporary home that the test entry point set up.
QString testHome();

}  // namespace velumbra::testing
