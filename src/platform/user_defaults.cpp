#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace velumbra {

UserDefaults::UserDefaults() = default;

UserDefaults::UserDefaults(const QString& iniPath, QObject* parent)
    : QObject(parent), settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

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

bool UserDefaults::contains(const QString& key) const {
    return settings_ ? settings_->contains(encodeKey(key)) : memory_.contains(key);
}

QVariant UserDefaults::value(const QString& key, const QVariant& fallback) const {
    if (settings_)
        return settings_->value(encodeKey(key), fallback);
    return memory_.value(key, fallback);
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    if (settings_)
        settings_->setValue(encodeKey(key), value);
    else
        memory_.insert(key, value);
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString& key) {
    if (settings_)
        settings_->remove(encodeKey(key));
    else
        memory_.remove(key);
    Q_EMIT changed(key);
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

void UserDefaults::sync() {
    if (settings_)
        settings_->sync();
}

}  // namespace velumbra
