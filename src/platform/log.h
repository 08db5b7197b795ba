#pragma once
// The unified log: Qt logging categories named "<subsystem>.<category>", for example
// "com.velumbra.DMXEngine". Messages are passed through exactly as written.

#include <QLoggingCategory>
#include <QString>

#include <string>
#include <string_view>

namespace velumbra {

class Logger {
public:
    Logger(std::string_view subsystem, std::string_view category);

    const QLoggingCategory& category() const { return *category_; }

    void debug(const QString& message) const;
    void info(const QString& message) const;
    void notice(const QString& message) const;  // same level as info in Qt
    void warning(const QString& message) const;
    void error(const QString& message) const;
    void fault(const QString& message) const;

    void debug(std::string_view m) const { debug(QString::fromUtf8(m.data(), qsizetype(m.size()))); }
    void info(std::string_view m) const { info(QString::fromUtf8(m.data(), qsizetype(m.size()))); }
    void notice(std::string_view m) const { notice(QString::fromUtf8(m.data(), qsizetype(m.size()))); }
    void warning(std::string_view m) const { warning(QString::fromUtf8(m.data(), qsizetype(m.size()))); }
    void error(std::string_view m) const { error(QString::fromUtf8(m.data(), qsizetype(m.size()))); }
    void fault(std::string_view m) const { fault(QString::fromUtf8(m.data(), qsizetype(m.size()))); }
    void debug(const char* m) const { debug(std::string_view(m)); }
    void info(const char* m) const { info(std::string_view(m)); }
    void notice(const char* m) const { notice(std::string_view(m)); }
    void warning(const char* m) const { warning(std::string_view(m)); }
    void error(const char* m) const { error(std::string_view(m)); }
    void fault(const char* m) const { fault(std::string_view(m)); }

private:
    const QLoggingCategory* category_;
};

// Text from outside (device and source names) as it may reach the log: control characters
// become escapes (\n, \x1B) and a backslash is doubled, so nobody can forge lines.
std::string escapeControlCharacters(std::string_view text);

// The category object for a full name; categories live for the whole process.
const QLoggingCategory& logCategory(std::string_view fullName);

}  // namespace velumbra
