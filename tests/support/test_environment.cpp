/*
 * Implements helpers that change process-wide state for a scope and put it back, a wait that keeps
 * the event loop turning, and a lock held by a second process. For the lock, the constructor
 * starts this same executable with a variable set, and runIfAsked is the part that runs in that
 * child. The two talk through the child's standard streams: a line of output reports the result,
 * and the end of input asks it to let go.
 */
#include "test_environment.h"

#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLockFile>
#include <QProcess>
#include <QThread>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace velumbra::testing {

// The previous root is read before the body replaces it. The destructor body restores it before
// dir_ is destroyed and its folder removed.
ScopedAppSupportFolder::ScopedAppSupportFolder() : previous_(AppPaths::overrideSupportRoot()) {
    AppPaths::setOverrideSupportRoot(dir_.path());
}

ScopedAppSupportFolder::~ScopedAppSupportFolder() {
    AppPaths::setOverrideSupportRoot(previous_);
}

// The name is copied into a string because later setlocale calls may overwrite the storage it
// points to.
ScopedCommaDecimalLocale::ScopedCommaDecimalLocale() : previousC_(std::setlocale(LC_ALL, nullptr)) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "es_ES.UTF-8"}) {
        // setlocale returns null for a locale that isn't installed. A successful try does change
        // the C locale, hence the reset after the loop.
        if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point == std::string_view(",")) {
            name_ = name;
            break;
        }
    }
    std::setlocale(LC_ALL, previousC_.c_str());
    if (active())
        previousCpp_ = std::locale::global(std::locale(name_));  // a named locale sets the C one too
}

ScopedCommaDecimalLocale::~ScopedCommaDecimalLocale() {
    if (!active())
        return;
    std::locale::global(previousCpp_);
    // Comes last because setting the global C++ locale may also set the C one.
    std::setlocale(LC_ALL, previousC_.c_str());
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    // An unset TZ leaves previous_ without a value, so the destructor unsets it rather than
    // setting it to an empty string.
    if (const char* previous = std::getenv("TZ"))
        previous_ = previous;
    setenv("TZ", zone, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (previous_)
        setenv("TZ", previous_->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout.count());
    while (!done()) {
        // One last check, as the final round of events may have brought the state about.
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

namespace {

constexpr const char* kHoldLockVariable = "VELUMBRA_TEST_HOLD_LOCK";

}  // namespace

LockHeldElsewhere::LockHeldElsewhere(const QString& lockFile) : process_(std::make_unique<QProcess>()) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kHoldLockVariable), lockFile);
    process_->setProcessEnvironment(environment);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QCoreApplication::applicationFilePath(), {});
    if (!process_->waitForStarted(10000))
        return;
    QDeadlineTimer deadline(20000);
    QByteArray said;
    // Waits for a whole line in slices of 100 ms. The 20 s limit leaves room for the child's own
    // 10 s try for the lock.
    while (!said.contains('\n') && !deadline.hasExpired() && process_->state() == QProcess::Running) {
        process_->waitForReadyRead(100);
        said += process_->readAllStandardOutput();
    }
    held_ = said.startsWith("held");
}

LockHeldElsewhere::~LockHeldElsewhere() {
    release();
}

qint64 LockHeldElsewhere::processId() const {
    return process_->processId();
}

void LockHeldElsewhere::release() {
    // Makes a second call harmless, such as the destructor's after an explicit release().
    if (process_->state() == QProcess::NotRunning)
        return;
    // The child's read loop then meets the end of input, unlocks and exits; it is killed only if
    // that takes over 10 s.
    process_->closeWriteChannel();
    if (!process_->waitForFinished(10000)) {
        process_->kill();
        process_->waitForFinished(10000);
    }
}

std::optional<int> LockHeldElsewhere::runIfAsked(int argc, char** argv) {
    const char* path = std::getenv(kHoldLockVariable);
    // No value means this is an ordinary test run and the caller should carry on.
    if (!path || !*path)
        return std::nullopt;
    // Named as the executable, as the lock records it, so the waiter sees a live holder.
    QCoreApplication app(argc, argv);
    QLockFile lock(QString::fromLocal8Bit(path));
    if (!lock.tryLock(10000)) {
        std::printf("failed %d\n", int(lock.error()));
        std::fflush(stdout);
        return 1;
    }
    std::printf("held\n");
    // Output to a pipe is buffered, so without the flush the parent would not see the line while
    // the child waits below.
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    lock.unlock();
    return 0;
}

QString testHome() {
    return qEnvironmentVariable("HOME");
}

}  // namespace velumbra::testing
