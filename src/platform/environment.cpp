/*
 * Looks up named switches in three sources, the first match winning. The argument list and the
 * override map are shared by all callers and guarded by one mutex; the process environment is read
 * before it is taken.
 */
#include "platform/environment.h"

#include <QHash>

#include <mutex>

namespace velumbra::EnvironmentSwitches {
namespace {

std::mutex mutex;
QStringList arguments;
QHash<QString, QString> overrides;

}  // namespace

std::optional<QString> value(const QString& name) {
    // Empty values in the environment and on the command line count as absent; overrides
    // are returned as they are.
    const QByteArray key = name.toUtf8();
    if (!qEnvironmentVariableIsEmpty(key.constData()))
        return qEnvironmentVariable(key.constData());
    std::lock_guard lock(mutex);
    const QString flag = QLatin1Char('-') + name;
    // The bound leaves out the last argument, which has no value after it. A flag followed by an
    // empty string does not end the search, so a later repeat can still match.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == flag && !arguments[i + 1].isEmpty())
            return arguments[i + 1];
    }
    if (auto it = overrides.constFind(name); it != overrides.constEnd())
        return *it;
    return std::nullopt;
}

bool isSet(const QString& name) {
    // An override may be an empty string: `value` returns it, but the switch counts as not set.
    const auto v = value(name);
    return v && !v->isEmpty();
}

void setArguments(const QStringList& args) {
    std::lock_guard lock(mutex);
    arguments = args;
}

void setOverride(const QString& name, std::optional<QString> v) {
    std::lock_guard lock(mutex);
    if (v)
        overrides.insert(name, *v);
    else
        overrides.remove(name);
}

}  // namespace velumbra::EnvironmentSwitches
