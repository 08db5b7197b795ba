#pragma once
// The user's preferences under documented keys ("dmxState", "appTheme", ...), kept in an
// INI file under the XDG config folder. Keys are used exactly as given; a key may hold "/"
// (such as "dmx.portProtocol./dev/ttyUSB0") without being split into groups.

#include <QByteArray>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace velumbra {

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // The process-wide store (QSettings in INI format, organisation "velumbra").
    static UserDefaults& standard();

    // A store backed by the given INI file (tests, secondary instances).
    explicit UserDefaults(const QString& iniPath, QObject* parent = nullptr);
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

    // Writes pending changes to disk.
    void sync();
    // The INI file behind the store; empty for the in-memory store. Another store opened on
    // it (on another thread, say) reads and writes the same values.
    QString fileName() const { return settings_ ? settings_->fileName() : QString(); }

Q_SIGNALS:
    void changed(const QString& key);

private:
    UserDefaults();
    static QString encodeKey(const QString& key);

    std::unique_ptr<QSettings> settings_;       // null for the in-memory store
    QVariantMap memory_;
};

}  // namespace velumbra
