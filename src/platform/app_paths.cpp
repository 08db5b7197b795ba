/*
 * Resolves the support root in a fixed order: override, then environment variable, then the
 * platform's data location. The folder functions ask for that root at each call, so a changed
 * override applies from the next call.
 */
#include "platform/app_paths.h"

#include <QDir>
#include <QStandardPaths>

#include <mutex>

namespace velumbra::AppPaths {
namespace {

std::mutex overrideMutex;
QString overridePath;

}  // namespace

QString supportRoot() {
    {
        std::lock_guard lock(overrideMutex);
        if (!overridePath.isEmpty())
            return overridePath;
    }
    if (const QString env = qEnvironmentVariable("VELUMBRA_APP_SUPPORT_DIR"); !env.isEmpty())
        return env;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString appFolder() {
    return appSubfolder(QString());
}

QString appSubfolder(const QString& name) {
    QString path = supportRoot() + QStringLiteral("/com.velumbra");
    if (!name.isEmpty())
        path += QLatin1Char('/') + name;
    // Creates missing parents too and accepts an existing folder, so each call can repeat it.
    QDir().mkpath(path);
    return path;
}

void setOverrideSupportRoot(const QString& path) {
    std::lock_guard lock(overrideMutex);
    overridePath = path;
}

QString overrideSupportRoot() {
    std::lock_guard lock(overrideMutex);
    return overridePath;
}

}  // namespace velumbra::AppPaths
