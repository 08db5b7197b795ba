#include "test_environment.h"

#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace velumbra::testing {

ScopedAppSupportFolder::ScopedAppSupportFolder() : previous_(AppPaths::overrideSupportRoot()) {
    AppPaths::setOverrideSupportRoot(dir_.path());
}

ScopedAppSupportFolder::~ScopedAppSupportFolder() {
    AppPaths::setOverrideSupportRoot(previous_);
}

ScopedCommaDecimalLocale::ScopedCommaDecimalLocale() : previousC_(std::setlocale(LC_ALL, nullptr)) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "es_ES.UTF-8"}) {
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
    std::setlocale(LC_ALL, previousC_.c_str());
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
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
