#include "test_environment.h"

#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace velumbra::testing {

ScopedAppSupportFolder::ScopedAppSupportFolder() : previous_(AppPaths::overrideSupportRoot()) {
    AppPaths::setOverrideSupportRoot(dir_.path());
}

ScopedAppSupportFolder::~ScopedAppSupportFolder() {
    AppPaths::setOverrideSupportRoot(previous_);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout.count());
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

QString testHome() {
    return qEnvironmentVariable("HOME");
}

}  // namespace velumbra::testing
